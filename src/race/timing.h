// Timing gates, laps and standings: when a bike passes a gate, how passes
// become laps and lap times, the live and final order, the finish rule, the
// lap count of a time-limited race, the cutting penalty, and the online
// off-course and false-start rules. Everything counts simulation ticks.
#pragma once
#include "core/helpers.h"

struct Track;
struct BikeControls;

constexpr int RACE_SLOTS = 160;
constexpr int LAPS_UNKNOWN = 1000000;
constexpr int TICKS_PER_SECOND = 128;
constexpr int NO_SEGMENT_TIME = 60 * TICKS_PER_SECOND;  // expected time of a stretch nobody rode
constexpr int FALSE_START_TICKS = 15 * TICKS_PER_SECOND;

// One rider's passes. Position k of the race sequence was passed at
// pass tick k, or skipped (-1).
struct GateRecord {
  int gates_passed;  // the next position to pass
  Array pass_ticks;  // int
  bool finished;     // latched by the finish rule
};

void gate_record_init(GateRecord* record);
// Gives the ticks back; the record needs gate_record_init before it is used again.
void gate_record_free(GateRecord* record);
// Back to the start of a race: nothing passed, not finished.
void gate_record_clear(GateRecord* record);
// -1 when position k is beyond the record or was skipped.
int pass_tick(const GateRecord* record, int k);

// The race sequence: first-lap entries, then the normal lap over and over.
// The reference keeps its pass-only flag; race_gate drops it.
int race_gate_ref(const Track* track, int k);
int race_gate(const Track* track, int k);
bool track_has_gates(const Track* track);
// The position lap n (1, 2, ...) ends at.
int lap_end_position(const Track* track, int n);
bool is_lap_end(const Track* track, int k);
// Positions reduced to the first lap and one normal lap (for drawing and
// cameras): k below F stays, later ones fold into F ... F + L - 1.
int sequence_position(const Track* track, int k);

// The per-tick gate test for one bike with its front wheel at `front`.
// Returns the position passed this tick, or -1.
int update_gates(GateRecord* record, const Track* track, const float front[3], int tick);
// Puts a rider back to position k: later ticks dropped, the finished latch
// cleared when k goes back, the crash flag (when given) cleared.
void set_gates_passed(GateRecord* record, int k, int* crash_flag);

int laps_completed(const Track* track, int gates_passed);
// Lap n's time in ticks; 0 when the lap is not complete or a tick is unknown.
int lap_ticks(const Track* track, const GateRecord* record, int n, int start_tick);
double lap_time(const Track* track, const GateRecord* record, int n, int start_tick);
// The fastest of laps 2 ... completed (earlier wins ties), 0 for none.
int best_lap(const Track* track, const GateRecord* record, int start_tick);

struct StandingsEntry {
  int slot;
  int gates_passed;
  int last_tick;  // of the last passed position; 0 when none
};

// More gates first, then the earlier last tick, then the lower slot.
bool standings_before(const StandingsEntry& a, const StandingsEntry& b);
void sort_standings(StandingsEntry* entries, int count);

// The timing half of a race: its clock, the lap count, every rider's passes
// and the standings built from them.
struct RaceTiming {
  const Track* track;
  int tick;
  int start_tick;
  int duration;    // ticks; 0 = a lap race
  int extra_laps;  // laps of a lap race, or laps after the time limit
  int total_laps;  // LAPS_UNKNOWN until decided
  int half_time_lap;
  bool in_race[RACE_SLOTS];  // the slot has a bike
  bool waived[RACE_SLOTS];   // online: a silent rider that does not hold the results up
  GateRecord riders[RACE_SLOTS];
  StandingsEntry live[RACE_SLOTS];
  int live_count;
  StandingsEntry results[RACE_SLOTS];
  int results_count;
  bool results_final;
};

// For a record that owns nothing yet (new, or after race_timing_free).
void race_timing_init(RaceTiming* timing);
void race_timing_free(RaceTiming* timing);
// A new race: the clock and the lap values, every record cleared, nobody in
// the race, no results.
void race_timing_reset(RaceTiming* timing, const Track* track, int start_tick, int duration, int extra_laps);

StandingsEntry standings_entry(const RaceTiming* timing, int slot);
void update_live_standings(RaceTiming* timing);
// Decides the lap count of a time-limited race once time is up.
void update_total_laps(RaceTiming* timing);
// Remembers the leader's lap when half the time has run.
void update_half_time_lap(RaceTiming* timing);
// The finish rule; latches the rider's flag.
bool is_finished(RaceTiming* timing, int slot);
// Every rider in the live standings is finished (or waived).
bool all_riders_done(RaceTiming* timing);

// Mean ticks the riders took from position a to position b (a = -1 is the
// start), NO_SEGMENT_TIME when nobody rode it whole.
double average_segment_time(const RaceTiming* timing, int a, int b);
// The rider's final entry: the cutting penalty taken as whole laps while
// the best lap is shorter than what is left, the rest added to its tick.
// *laps_lost and *seconds (when given) say what was taken.
StandingsEntry penalised_entry(const RaceTiming* timing, int slot, int* laps_lost, double* seconds);
// Final results of every rider in the race, penalised and sorted.
void build_final_results(RaceTiming* timing);

// Live standings, lap count, half-time lap; then, when everybody is done,
// the final results. True on the call that made them final.
bool timing_update_standings(RaceTiming* timing);

// Online: the rider took too long between gates compared with the first
// rider ahead that rode the same gates.
bool is_off_course(const RaceTiming* timing, int slot, float bias_seconds, float scale);

// Online false start of the local rider.
struct FalseStart {
  float start_position[3];  // the frame after placing
  int hold;                 // ticks left
};
// Before the drop: true on the tick a hold begins (the rider rolled 3 units).
bool false_start_test(FalseStart* state, const float frame[3], int tick, int start_tick);
// While a hold lasts: brakes and sit/dab on, throttle, clutch and back-up
// off; counts the hold down. False when no hold is running.
bool false_start_hold(FalseStart* state, BikeControls* controls);
