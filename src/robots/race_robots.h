// The robots and line recorders of the race's slots, and the calls the race
// session makes into them: at the reset, every tick, on a gate pass and at
// shutdown.
#pragma once
#include "core/helpers.h"
#include "race/timing.h"
#include "robots/robot.h"

struct Bike;
struct Track;

// Once: log verbosity and --learn (lines are saved at the next reset and
// at shutdown).
void race_robots_configure(int verbosity, bool learn);
// Reset, "Remembering lines...": with learning on the lines learned so far
// are saved for the skill they were loaded for; the store is emptied.
void race_robots_remember(Track* track);
// Reset, after the track load: robots and recorders cleared, the skill's
// lines loaded, pruned and planned, every line not yet driven.
void race_robots_prepare(Track* track, int skill);
// Tick: a robot slot's controls, before its bike step.
void race_robot_step(Track* track, int slot, Bike* bike, const char* personality, RaceTiming* timing,
                     Bike* const* bikes, int bike_count, Mt19937* rng);
// Tick, every bike whose gates are tested: line points and crash failures.
void race_robots_record(Track* track, int slot, Bike* bike, bool robot, RaceTiming* timing);
// A real gate was passed.
void race_robots_gate_passed(Track* track, int slot, Bike* bike, bool robot, RaceTiming* timing);
// Shutdown: saved with learning on; recorders and paths freed.
void race_robots_shutdown(Track* track);

// The slot's robot (tests, the HUD).
Robot* race_robot(int slot);
const RobotPlans* race_robot_plans();
