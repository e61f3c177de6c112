// One race session: the reset that builds the field on the starting gate
// from a lineup, the fixed order of work in every simulation tick, the
// falling starting gate, time trials, standings and the results file.
#pragma once
#include "core/helpers.h"
#include "race/timing.h"
#include "terrain/deform.h"
#include "track/roost.h"

#include <cstdio>

struct Bike;
struct Stream;
struct Track;

// What a lineup entry asks for at a gate place.
enum LineupValue {
  LINEUP_EMPTY = 0,
  LINEUP_HUMAN = 1,
  LINEUP_ROBOT = 2,
  LINEUP_ROBOT_TWO_STROKE = 3,
  LINEUP_ROBOT_FOUR_STROKE = 4,
  LINEUP_PARTICIPANT = 5,  // described by the slot's rider info (online)
  LINEUP_ROSTER = 1000,    // + n: roster robot number n
};

// Who rides a slot. The values are recorded in demos and sent online.
enum SlotKind {
  KIND_HUMAN = 0,   // the local rider
  KIND_STATES = 1,  // not riding here: empty, played back or remote
  KIND_ROBOT = 2,
};

enum {
  ROSTER_SIZE = 80,
  RIDER_NAME_SIZE = 64,
  RIDER_NUMBER_SIZE = 4,  // 3 characters
  GATE_PLACES = 40,       // lineup entries the menu shows
  SKILL_COUNT = 3,
};

struct RiderInfo {
  char bike[64];  // model name, "" = the default
  char name[RIDER_NAME_SIZE];
  char number[RIDER_NUMBER_SIZE];
  char rider_texture[128], head_texture[128], bike_texture[128], wheel_texture[128];  // "" = default
  const char* personality;  // robots
};

struct RosterEntry {
  const char* number;
  const char* personality;
  const char* bike;
  const char* rider_texture;
  const char* head_texture;
  const char* bike_texture;   // null = the model's own
  const char* wheel_texture;  // null = the default
};
const RosterEntry* roster_entry(int index);
// "Novice", "Amateur", "Expert" -> "lines_novice", ...
const char* skill_lines_file(int skill);

// What the session needs of the program around it, given once.
struct RaceConfig {
  int debug_level;
  bool practice;           // robots use the "tester" personality
  float erode;             // terrain erosion amount, 0 = off
  const char* results_name;    // "@results.txt"
  const char* telemetry_name;  // null = none
  // The local rider's setup, name and graphics come from the settings.
  // With a window, the GL steps around each track load (null when headless):
  // before it the loading screen, after it the texture ids and the purge
  // (after_track_load gets null when the load failed).
  void (*before_track_load)(const char* folder);
  void (*after_track_load)(Track* track);
  bool shaders;  // shader programs in use: statues look for their companion maps
  bool learn;    // --learn: robot lines are saved at the next reset and at shutdown
  int roost_frequency;       // "Roost Density" or --roostfrequency, 0 ... 1000
  size_t (*texture_memory)();  // bytes the texture cache holds; null when headless
  bool robot_rider;  // --robot-rider: the local rider's bike is ridden by a robot
};

struct RaceState {
  RaceTiming timing;  // tick, start tick, laps, passes, standings, results
  int five_seconds;
  bool time_trial;
  // Set by the network session before it resets a race from the server's
  // participant table: the start tick is the server's, rider info and kinds
  // are kept, the track is locked against wear, the gate falls early.
  bool online;
  int server_start_tick;
  bool has_server_slot;  // the local rider has a grid slot
  int current_slot;
  int kind[RACE_SLOTS];
  RiderInfo riders[RACE_SLOTS];
  Bike* bikes[RACE_SLOTS];
  int lineup[RACE_SLOTS];  // the lineup the race was reset with
  int skill;
  FalseStart false_start;
  float gate_fall[160];
  float gate_base[160][9];  // each gate statue's upright orientation (rows)
  int best_lap, last_lap;  // time-trial lap records in ticks, 0 = none
  int time_trial_laps[2];  // laps of the player and the ghost before the tick
  bool reload_track;       // the next reset loads the track again
  Mt19937 random;          // the simulation's one generator
  RaceConfig config;
  FILE* telemetry;
  bool telemetry_failed;
  bool results_logged;
  RoostPool roost;  // its frequency is the roost density in use
  double roost_density_seen;  // the "Roost Density" setting when the frequency was last taken
  ErosionQueue erosion[RACE_SLOTS];  // per slot; a new bike starts with an empty ring
};

extern RaceState race;

void race_init(const RaceConfig* config);
// Frees the bikes, the track and the telemetry file.
void race_shutdown();

// A new race. lineup null = time trial. duration in ticks (0 = lap race).
// False when the track could not be loaded (no bikes then).
bool reset_race(const int* lineup, bool play_demo, bool record_demo, int duration, int extra_laps, int skill);
// One simulation tick in the fixed order.
void race_step();
// Live standings every tick; the final results and results.txt once all
// riders are done.
void update_standings();
// Time trial: back to the gate before the lap line for a new attempt.
void abort_attempt();

// Time trial: a finished lap replaces fastlap.qvdemo when there is none
// yet, or when the player ended it ahead of the ghost with a timed lap.
bool keeps_fast_lap(bool fast_lap_exists, int player_gates, int ghost_gates, int lap);
// Ticks of the first normal lap, 0 when a position of it was missed.
int first_normal_lap_ticks(const Track* track, const GateRecord* record);

// The leader of the race order has completed the race's laps.
bool race_leader_done();
// Entry i moves to slot (i + n) mod 160.
void rotate_lineup(int* lineup, int n);
// The lineup the race menu's gate settings describe.
void lineup_from_gate_settings(int* lineup);
void lineup_to_gate_settings(const int* lineup);

// results.txt and the log table, written from the final results.
void write_results(Stream* out, long date);
// The rows of the table (header, then one per finished rider), each
// without its line end; returns the count.
int results_table_row(int index, char* out, int size);
// "%3d:%02d.%03d" of a time in ticks.
void format_race_time(char* out, int size, int ticks);

// How the program starts and chains races (start-up and the main loop).
struct RaceLaunch {
  bool demo;             // a demo file was given: it is played
  bool configured_race;  // start the race menu's race instead of the title race
  bool warp;             // run race after race, the lineup rotated by one
  bool quit_after_race;  // end the run once the results are final
  int rotate_lineup;     // after a configured race starts, the gates move on by this
  int series = -1;       // start this points series' next event for points instead
};
// Start-up: the title race (one robot, 1000 laps), or the configured race.
// False when no track could be loaded.
bool start_first_race(const RaceLaunch* launch);
// The race the race menu's Start begins: the gate settings as lineup,
// "Record Demo", "Minutes", "Laps" and "Robot Skill".
bool start_configured_race(int rotate_by);
// After each frame's ticks: in warp mode the next race once this one is
// over. True when the run should end: with quit_after_race once the results
// are final, or a minute after the leader's finish while a rider who never
// comes (one standing at the gate) holds them up; a series event then
// counts from the live standings.
bool race_frame_done(const RaceLaunch* launch);
