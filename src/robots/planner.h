// Robot planning over the line store: personalities, the connection rule
// between lines of consecutive rows, the four cost modes, the cheapest
// chains and the per-race plans.
#pragma once
#include "track/track.h"

enum { PLAN_MODES = 3, COST_MODES = 4, MAX_ROBOT_ROWS = 2 * MAX_LAP_GATES };

// Index 0 means "not a robot"; looking up by name starts at 1.
struct RobotPersonality {
  const char* name;
  int mode_close;        // cost mode while the lead is small
  int mode_leading;      // cost mode once the lead exceeds the threshold
  float lead_threshold;  // seconds
  float reaction_min, reaction_max;  // seconds after the gate drops
};
enum { PERSONALITY_COUNT = 5 };
extern const RobotPersonality robot_personalities[PERSONALITY_COUNT];

// The index of a personality; an unknown name reports itself and gives
// "brisk" (1).
int find_personality(const char* name);

constexpr double LINE_COST_INFINITE = 1000000.0;

// A line's cost in seconds (mode 3: a preference, not a time).
double line_cost(const RobotLine* line, int mode);
// Whether `next` (a line of the following row) can continue `line`.
bool lines_connect(const RobotLine* line, const RobotLine* next);

// The rows of the lap a row belongs to: [first, end).
void lap_rows(const Track* track, int row, int* first, int* end);

// Cheapest chain cost from each slot of `row` to the end of its lap (or to
// the first empty row), in one mode; empty slots get LINE_COST_INFINITE.
void chain_costs(const Track* track, int row, int mode, double out[ROBOT_LINES_PER_ROW]);

// The line ids each of modes 0-2 would ride through every row (0 = none),
// computed once a race.
struct RobotPlans {
  int ids[PLAN_MODES][MAX_ROBOT_ROWS];
  double first_lap_time, normal_lap_time;  // mode 0's predicted times, seconds
};
void plan_lines(const Track* track, RobotPlans* plans, int verbosity);
