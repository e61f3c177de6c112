// Gates, laps, standings and penalties over the riders' pass ticks.
#include "race/timing.h"

#include "bike/bike.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Starts an empty record whose pass ticks are an array of int, one entry per race position.
void gate_record_init(GateRecord* record) {
  record->gates_passed = 0;
  record->finished = false;
  array_init(&record->pass_ticks, sizeof(int));
}

// Unlike gate_record_clear, this releases the tick array, so the record needs gate_record_init
// before it is used again.
void gate_record_free(GateRecord* record) {
  array_free(&record->pass_ticks);
  record->gates_passed = 0;
  record->finished = false;
}

// Empties the record by setting the array count to zero rather than calling array_free, so a reset
// reuses the same array.
void gate_record_clear(GateRecord* record) {
  record->gates_passed = 0;
  record->finished = false;
  record->pass_ticks.count = 0;
}

// -1 means the position was never reached, or was skipped and filled with the -1 placeholder by
// set_pass_tick.
int pass_tick(const GateRecord* record, int k) {
  if (k < 0 || k >= record->pass_ticks.count) return -1;
  return *array_at<int>(&record->pass_ticks, k);
}

bool track_has_gates(const Track* track) {
  return track && track->gate_count > 0 && track->first_lap_count > 0 && track->normal_lap_count > 0;
}

// Positions run through the first-lap sequence once and then repeat the normal lap; with
// first_lap_count 5 and normal_lap_count 4, position 7 reads normal_lap[2].
int race_gate_ref(const Track* track, int k) {
  int first = track->first_lap_count;
  if (k < first) return track->first_lap[k];
  return track->normal_lap[(k - first) % track->normal_lap_count];
}

// The remainder by GATE_FLAG is the index into track->gates.
int race_gate(const Track* track, int k) { return race_gate_ref(track, k) % GATE_FLAG; }

// The position of the last gate of lap n; with 5 first-lap gates and 4 per normal lap, lap 1 ends
// at 4 and lap 2 at 8.
int lap_end_position(const Track* track, int n) {
  return track->first_lap_count - 1 + (n - 1) * track->normal_lap_count;
}

// Same numbers: k = 8 gives d = 4, a multiple of 4, so position 8 ends a lap.
bool is_lap_end(const Track* track, int k) {
  int d = k - track->first_lap_count + 1;
  return d >= 0 && d % track->normal_lap_count == 0;
}

int sequence_position(const Track* track, int k) {
  int first = track->first_lap_count;
  return k < first ? k : first + (k - first) % track->normal_lap_count;
}

// A gate's zone is the half-disc of radius size on the side its normal
// points to, in x and z only.
static bool in_gate_zone(const TimingGate* gate, const float p[3]) {
  float dx = p[0] - gate->position[0], dz = p[2] - gate->position[2];
  if (dx * dx + dz * dz > gate->size * gate->size) return false;
  return dx * gate->normal[0] + dz * gate->normal[2] >= 0.0f;
}

// Pads the array with -1 up to k. If an append fails, the tick is not written; update_gates
// detects this by reading it back.
static void set_pass_tick(GateRecord* record, int k, int tick) {
  int unknown = -1;
  while (record->pass_ticks.count <= k)
    if (!array_append(&record->pass_ticks, &unknown)) return;
  *array_at<int>(&record->pass_ticks, k) = tick;
}

// Returns the position just passed, or -1. Offsets are tried in order, and missed latches once any
// checked position is unknown. So a gate behind counts only to fill a gap, while gates up to two
// ahead always count and leave -1 behind for those skipped. Filling a gap behind sets gates_passed
// back to k + 1; the ticks stored after k stay in place.
int update_gates(GateRecord* record, const Track* track, const float front[3], int tick) {
  if (!track_has_gates(track) || record->finished) return -1;
  // Offset -1 is the gate just passed: riding back through it must not
  // count again. Gates behind only count again when one was missed.
  static const int offsets[] = {-3, -2, 0, 1, 2};
  int p = record->gates_passed;
  bool missed = false;
  for (int i : offsets) {
    int k = p + i;
    if (k < 0) continue;
    bool known = pass_tick(record, k) != -1;
    if (!known) missed = true;
    if (in_gate_zone(&track->gates[race_gate(track, k)], front)) {
      if (i >= 0 || missed) {
        set_pass_tick(record, k, tick);
        if (pass_tick(record, k) != tick) return -1;  // no memory for the tick
        record->gates_passed = k + 1;
        return k;
      }
    } else if (is_lap_end(track, k) && !known) {
      return -1;  // a lap end is never skipped
    }
  }
  return -1;
}

// Moving back clears finished and truncates the ticks, so positions from k on read -1 again. A
// negative k becomes 0.
void set_gates_passed(GateRecord* record, int k, int* crash_flag) {
  if (k < 0) k = 0;
  if (k < record->gates_passed) record->finished = false;
  record->gates_passed = k;
  if (record->pass_ticks.count > k) record->pass_ticks.count = k;
  if (crash_flag) *crash_flag = 0;
}

// With 5 first-lap gates and 4 per lap: 5 passed gives 1 lap, 8 still 1, and 9 gives 2.
int laps_completed(const Track* track, int gates_passed) {
  int first = track->first_lap_count;
  if (!track_has_gates(track) || gates_passed < first) return 0;
  return (gates_passed - first) / track->normal_lap_count + 1;
}

// Lap 1 is timed from start_tick. An unfinished lap, or one whose end tick is unknown, gives 0.
int lap_ticks(const Track* track, const GateRecord* record, int n, int start_tick) {
  if (n < 1 || n > laps_completed(track, record->gates_passed)) return 0;
  int end = pass_tick(record, lap_end_position(track, n));
  int begin = n == 1 ? start_tick : pass_tick(record, lap_end_position(track, n - 1));
  if (end == -1 || begin == -1) return 0;
  return end - begin;
}

double lap_time(const Track* track, const GateRecord* record, int n, int start_tick) {
  return lap_ticks(track, record, n, start_tick) / double(TICKS_PER_SECOND);
}

// Returns the lap number, not its ticks, and 0 when there is none. Lap 1 is left out, and on a tie
// the earlier lap is kept.
int best_lap(const Track* track, const GateRecord* record, int start_tick) {
  int laps = laps_completed(track, record->gates_passed);
  int best = 0, best_ticks = 0;
  for (int n = 2; n <= laps; n++) {
    int t = lap_ticks(track, record, n, start_tick);
    if (t != 0 && (best == 0 || t < best_ticks)) best = n, best_ticks = t;
  }
  return best;
}

// More gates first, then the earlier last pass. The slot decides ties, so no two entries compare
// equal.
bool standings_before(const StandingsEntry& a, const StandingsEntry& b) {
  if (a.gates_passed != b.gates_passed) return a.gates_passed > b.gates_passed;
  if (a.last_tick != b.last_tick) return a.last_tick < b.last_tick;
  return a.slot < b.slot;
}

void sort_standings(StandingsEntry* entries, int count) { std::sort(entries, entries + count, standings_before); }

// The memset runs first because it would otherwise wipe the arrays the records set up.
void race_timing_init(RaceTiming* timing) {
  memset(timing, 0, sizeof *timing);
  for (GateRecord& r : timing->riders) gate_record_init(&r);
  timing->total_laps = LAPS_UNKNOWN;
  timing->half_time_lap = LAPS_UNKNOWN;
}

void race_timing_free(RaceTiming* timing) {
  for (GateRecord& r : timing->riders) gate_record_free(&r);
}

// A lap race (duration 0) runs extra_laps laps, with half time after (5 + 1) / 2 = 3 of 5. A timed
// race leaves both unknown until the clock decides them.
void race_timing_reset(RaceTiming* timing, const Track* track, int start_tick, int duration, int extra_laps) {
  timing->track = track;
  timing->tick = 0;
  timing->start_tick = start_tick;
  timing->duration = duration;
  timing->extra_laps = extra_laps;
  if (duration == 0) {
    timing->total_laps = extra_laps;
    timing->half_time_lap = (extra_laps + 1) / 2;
  } else {
    timing->total_laps = LAPS_UNKNOWN;
    timing->half_time_lap = LAPS_UNKNOWN;
  }
  for (int s = 0; s < RACE_SLOTS; s++) {
    timing->in_race[s] = false;
    timing->waived[s] = false;
    gate_record_clear(&timing->riders[s]);
  }
  timing->live_count = 0;
  timing->results_count = 0;
  timing->results_final = false;
}

// last_tick is 0 when nothing was passed or the latest position was missed.
StandingsEntry standings_entry(const RaceTiming* timing, int slot) {
  const GateRecord* r = &timing->riders[slot];
  int last = pass_tick(r, r->gates_passed - 1);
  return {slot, r->gates_passed, last < 0 ? 0 : last};
}

void update_live_standings(RaceTiming* timing) {
  int n = 0;
  for (int s = 0; s < RACE_SLOTS; s++)
    if (timing->in_race[s]) timing->live[n++] = standings_entry(timing, s);
  sort_standings(timing->live, n);
  timing->live_count = n;
}

// Valid only after update_live_standings has sorted the live entries for this tick.
static const GateRecord* leader(const RaceTiming* timing) {
  return timing->live_count ? &timing->riders[timing->live[0].slot] : nullptr;
}

// Once time is up, each lap end is checked for the earliest tick any live rider passed it.
// Example: limit 1000 and extra_laps 1; lap 2 first ended at tick 900, so the total is at least 4;
// lap 3 first ended at 1100, so it is at most 4 and the search stops. If nobody has passed lap n's
// end yet, the next tick tries again.
void update_total_laps(RaceTiming* timing) {
  const Track* track = timing->track;
  const GateRecord* first = leader(timing);
  if (!timing->duration || !first || !track_has_gates(track)) return;
  int limit = timing->start_tick + timing->duration;
  if (timing->tick < limit) return;
  int n = std::clamp(laps_completed(track, first->gates_passed) - 1, 1, std::max(timing->total_laps, 1));
  for (;; n++) {
    int end = lap_end_position(track, n), earliest = -1;
    for (int i = 0; i < timing->live_count; i++) {
      int t = pass_tick(&timing->riders[timing->live[i].slot], end);
      if (t != -1 && (earliest == -1 || t < earliest)) earliest = t;
    }
    if (earliest == -1) return;
    if (earliest < limit) {
      timing->total_laps = std::max(timing->total_laps, n + timing->extra_laps + 1);
    } else {
      timing->total_laps = std::min(timing->total_laps, n + timing->extra_laps);
      return;
    }
  }
}

// Set once, to the leader's lap plus one, on the first tick at or past half the duration.
void update_half_time_lap(RaceTiming* timing) {
  const GateRecord* first = leader(timing);
  if (!timing->duration || !first || timing->half_time_lap != LAPS_UNKNOWN) return;
  if (timing->tick >= timing->start_tick + timing->duration / 2)
    timing->half_time_lap = laps_completed(timing->track, first->gates_passed) + 1;
}

// A rider is done once the leader has passed the final lap end (the flag tick) and the rider's own
// latest lap end came at or after it. The flag then latches.
bool is_finished(RaceTiming* timing, int slot) {
  GateRecord* r = &timing->riders[slot];
  if (r->finished) return true;
  const Track* track = timing->track;
  const GateRecord* first = leader(timing);
  if (!first || !track_has_gates(track)) return false;
  int total = timing->total_laps;
  int end = total == 0 ? 0 : lap_end_position(track, total);
  int flag_tick = pass_tick(first, end);
  if (first->gates_passed <= end || flag_tick == -1) return false;
  int laps = laps_completed(track, r->gates_passed);
  if (laps == 0) return false;
  int own = pass_tick(r, lap_end_position(track, laps));
  if (own == -1 || own < flag_tick) return false;
  r->finished = true;
  return true;
}

bool all_riders_done(RaceTiming* timing) {
  // Every rider is asked, so each one's flag latches on the tick it ends its
  // lap, even while a rider ahead is still out: a finished bike passes no
  // more gates.
  bool done = true;
  for (int i = 0; i < timing->live_count; i++) {
    int slot = timing->live[i].slot;
    if (!is_finished(timing, slot) && !timing->waived[slot]) done = false;
  }
  return done;
}

// The rider's ticks from a to b when both are known and nothing between
// them was missed; -1 otherwise. Position -1 is the start.
static int segment_ticks(const RaceTiming* timing, const GateRecord* r, int a, int b) {
  // Every position from a + 1 through b must have a tick; one gap makes the stretch unusable.
  if (b >= r->gates_passed) return -1;
  for (int k = std::max(a + 1, 0); k <= b; k++)
    if (pass_tick(r, k) == -1) return -1;
  int begin = a < 0 ? timing->start_tick : pass_tick(r, a);
  return begin == -1 ? -1 : pass_tick(r, b) - begin;
}

// Stretches from the end of lap 1 on are shifted back by whole laps: with 5 first-lap gates and 4
// per lap, 10 to 12 becomes 6 to 8. Each rider's laps are averaged, then those averages are
// averaged over riders. NO_SEGMENT_TIME is returned when no rider has a clean stretch.
double average_segment_time(const RaceTiming* timing, int a, int b) {
  const Track* track = timing->track;
  int first = track->first_lap_count, lap = track->normal_lap_count;
  // A stretch that starts at or after the end of lap 1 repeats every lap.
  bool repeats = a >= first - 1;
  if (repeats) {
    int back = (a - (first - 1)) / lap * lap;
    a -= back, b -= back;
  }
  double sum = 0;
  int riders = 0;
  for (int i = 0; i < timing->live_count; i++) {
    const GateRecord* r = &timing->riders[timing->live[i].slot];
    double own = 0;
    int laps = 0;
    for (int shift = 0; b + shift < r->gates_passed; shift += lap) {
      int t = segment_ticks(timing, r, a + shift, b + shift);
      if (t >= 0) own += t, laps++;
      if (!repeats) break;
    }
    if (laps) sum += own / laps, riders++;
  }
  return riders ? sum / riders : double(NO_SEGMENT_TIME);
}

// For each run of missed positions, the expected time is the field average for that stretch plus
// one second. Arriving sooner adds the shortfall as penalty ticks. While the penalty exceeds the
// best lap's ticks, whole laps are removed, each one paying off one best lap, but never below the
// first lap. The rest is added to last_tick.
StandingsEntry penalised_entry(const RaceTiming* timing, int slot, int* laps_lost, double* seconds) {
  const Track* track = timing->track;
  const GateRecord* r = &timing->riders[slot];
  StandingsEntry entry = standings_entry(timing, slot);
  double penalty = 0;
  int last_known = -1, last_tick = timing->start_tick;
  bool gap = false;
  for (int k = 0; k < r->gates_passed; k++) {
    int t = pass_tick(r, k);
    if (t == -1) {
      gap = true;
      continue;
    }
    if (gap) {
      double expected = average_segment_time(timing, last_known, k) + TICKS_PER_SECOND;
      double actual = t - last_tick;
      if (actual < expected) penalty += expected - actual;
      gap = false;
    }
    last_known = k, last_tick = t;
  }
  int lost = 0;
  if (track_has_gates(track)) {
    int best = best_lap(track, r, timing->start_tick);
    int best_ticks = best ? lap_ticks(track, r, best, timing->start_tick) : 0;
    if (best && best_ticks < penalty) {
      while (entry.gates_passed > track->first_lap_count && best_ticks < penalty) {
        entry.gates_passed -= track->normal_lap_count;
        penalty -= best_ticks;
        lost++;
      }
    }
  }
  entry.last_tick += int(std::lround(penalty));
  if (laps_lost) *laps_lost = lost;
  if (seconds) *seconds = penalty / TICKS_PER_SECOND;
  return entry;
}

// Sets results_final, which timing_update_standings checks, so the final results are built only
// once.
void build_final_results(RaceTiming* timing) {
  int n = 0;
  for (int s = 0; s < RACE_SLOTS; s++)
    if (timing->in_race[s]) timing->results[n++] = penalised_entry(timing, s, nullptr, nullptr);
  sort_standings(timing->results, n);
  timing->results_count = n;
  timing->results_final = true;
}

// Live standings come first because leader() and is_finished read them.
bool timing_update_standings(RaceTiming* timing) {
  update_live_standings(timing);
  update_total_laps(timing);
  update_half_time_lap(timing);
  if (timing->results_final || !timing->live_count || !all_riders_done(timing)) return false;
  build_final_results(timing);
  return true;
}

// b is the last known tick among up to three positions before p, falling back to the start. c is
// the first known tick from p on, falling back to now. The reference is the first entry in
// standings order with both ticks known. If the first entry has not passed p, no one has, and the
// answer is false.
static bool off_course_at(const RaceTiming* timing, const GateRecord* r, int p, float bias, float scale) {
  int b = -1;
  for (int k = p - 1; k >= std::max(p - 3, 0) && b == -1; k--) b = pass_tick(r, k);
  if (b == -1) b = timing->start_tick;
  int c = -1;
  for (int k = p; k < r->gates_passed && c == -1; k++) c = pass_tick(r, k);
  if (c == -1) c = timing->tick;
  for (int i = 0; i < timing->live_count; i++) {
    if (timing->live[i].gates_passed <= p) return false;
    const GateRecord* ref = &timing->riders[timing->live[i].slot];
    int before = pass_tick(ref, p - 1), at = pass_tick(ref, p);
    if (before == -1 || at == -1) continue;
    double step = 1.0 / TICKS_PER_SECOND;
    return (c - b) * step >= scale * (at - before) * step + bias;
  }
  return false;
}

// Needs a second live rider and bias_seconds of race time, then checks up to the three latest
// positions and the one being ridden toward.
bool is_off_course(const RaceTiming* timing, int slot, float bias_seconds, float scale) {
  if (timing->live_count <= 1) return false;
  if (timing->tick - timing->start_tick < bias_seconds * TICKS_PER_SECOND) return false;
  const GateRecord* r = &timing->riders[slot];
  for (int p = std::max(r->gates_passed - 3, 1); p <= r->gates_passed; p++)
    if (off_course_at(timing, r, p, bias_seconds, scale)) return true;
  return false;
}

// Only before the start and while no hold is running: moving 3 units from the start position
// (squared distance 9) triggers. The hold then covers the ticks still left to the start plus
// FALSE_START_TICKS.
bool false_start_test(FalseStart* state, const float frame[3], int tick, int start_tick) {
  if (tick > start_tick || state->hold > 0) return false;
  float dx = frame[0] - state->start_position[0], dy = frame[1] - state->start_position[1],
        dz = frame[2] - state->start_position[2];
  if (dx * dx + dy * dy + dz * dz < 9.0f) return false;
  state->hold = FALSE_START_TICKS + (start_tick - tick);
  return true;
}

// Each call forces the bike to a braked stop for one tick and counts the hold down.
bool false_start_hold(FalseStart* state, BikeControls* controls) {
  if (state->hold <= 0) return false;
  controls->front_brake = 1;
  controls->rear_brake = 1;
  controls->sit_dab = 1;
  controls->throttle = 0;
  controls->clutch = 1;  // lever released: engaged
  controls->back_up = 0;
  state->hold--;
  return true;
}
