// The race's robots and recorders, one per slot, and the plans of the race.
#include "robots/race_robots.h"

#include "bike/bike.h"
#include "core/helpers.h"

static struct {
  Robot robots[RACE_SLOTS];
  LineRecorder recorders[RACE_SLOTS];
  RobotPlans plans;
  int loaded_skill;  // -1 until lines were loaded for the store
  bool learn;
  // The field's views for the tick they were read in: read when the tick's
  // first robot needs them and renewed by a robot putting its bike back
  // (the bikes' own steps between robot steps only add forces).
  struct {
    BikeViews items;
    Bike* const* bikes;  // the array they were read from
    int count, tick;
    unsigned race;  // `races` when read
  } views;
  unsigned races;  // races prepared
} state = {{}, {}, {}, -1, false, {}, 0};

void race_robots_configure(int verbosity, bool learn) {
  lines_init(verbosity);
  state.learn = learn;
}

Robot* race_robot(int slot) { return slot >= 0 && slot < RACE_SLOTS ? &state.robots[slot] : nullptr; }
const RobotPlans* race_robot_plans() { return &state.plans; }

void race_robots_remember(Track* track) {
  for (int s = 0; s < RACE_SLOTS; s++) log_robot_trace(&state.robots[s], s);
  if (state.learn && state.loaded_skill >= 0 && track->robot_lines) save_lines(track, state.loaded_skill);
  lines_clear_store(track);
  state.loaded_skill = -1;
}

void race_robots_prepare(Track* track, int skill) {
  for (int s = 0; s < RACE_SLOTS; s++) {
    robot_free(&state.robots[s]);
    recorder_clear(&state.recorders[s]);
  }
  state.races++;
  lines_clear_store(track);
  load_lines(track, skill);
  state.loaded_skill = skill;
  show_message("Analyzing lines...");
  prune_lines(track);
  plan_lines(track, &state.plans, lines_verbosity());
  lines_mark_undriven(track);
}

static RiderPasses passes_of(const RaceTiming* timing, int slot) {
  const GateRecord* record = &timing->riders[slot];
  int count = record->pass_ticks.count < record->gates_passed ? record->pass_ticks.count : record->gates_passed;
  return RiderPasses{(const int*)record->pass_ticks.items, count, timing->start_tick};
}

void race_robot_step(Track* track, int slot, Bike* bike, const char* personality, RaceTiming* timing,
                     Bike* const* bikes, int bike_count, Mt19937* rng) {
  Robot* robot = &state.robots[slot];
  if (robot->personality == 0) set_personality(robot, personality);
  RiderPasses own = passes_of(timing, slot);
  int lead = 0;
  if (timing->live_count > 1 && timing->live[0].slot == slot) {
    RiderPasses second = passes_of(timing, timing->live[1].slot);
    lead = lead_over_second(&own, &second);
  }
  RobotWorld world = {track, &state.plans, rng, timing->tick, timing->start_tick, bikes, bike_count, nullptr, slot};
  if (bike_count <= ROBOT_VIEWS) {
    auto& v = state.views;
    if (v.bikes != bikes || v.count != bike_count || v.tick != timing->tick || v.race != state.races) {
      v.items.current = false;
      v.bikes = bikes;
      v.count = bike_count;
      v.tick = timing->tick;
      v.race = state.races;
    }
    world.views = &v.items;
  }
  robot_step(robot, bike, &world, &own, timing->riders[slot].finished, lead);
}

void race_robots_record(Track* track, int slot, Bike* bike, bool robot, RaceTiming* timing) {
  // What the rider's realignment after a fall reads of the race.
  const GateRecord* record = &timing->riders[slot];
  bike->race_link.gates_passed = record->gates_passed;
  bike->race_link.riding_lap = !record->finished && record->gates_passed > 0 && timing->tick >= timing->start_tick;
  if (timing->riders[slot].finished) return;
  RiderPasses own = passes_of(timing, slot);
  record_step(track, bike, robot ? &state.robots[slot] : nullptr, robot ? nullptr : &state.recorders[slot], &own,
              false, timing->tick);
}

void race_robots_gate_passed(Track* track, int slot, Bike* bike, bool robot, RaceTiming* timing) {
  RiderPasses own = passes_of(timing, slot);
  record_gate_pass(track, bike, robot ? &state.robots[slot] : nullptr, robot ? nullptr : &state.recorders[slot],
                   &own);
}

void race_robots_shutdown(Track* track) {
  if (state.learn && state.loaded_skill >= 0 && track->robot_lines) save_lines(track, state.loaded_skill);
  state.loaded_skill = -1;
  for (int s = 0; s < RACE_SLOTS; s++) {
    log_robot_trace(&state.robots[s], s);
    robot_free(&state.robots[s]);
    recorder_free(&state.recorders[s]);
  }
}
