// A 40-robot race on a shipped track: the whole race tick, and its parts
// measured alone on the same field (the world step, the bike steps, the
// robots). sim_per_wall is simulated race seconds per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/world.h"
#include "core/settings.h"
#include "files/data.h"
#include "race/session.h"
#include "race/race_roost.h"
#include "robots/race_robots.h"
#include "../thread_clock.h"
#include "track/track.h"

static const char* const tracks[] = {"rabbithill", "harborarena"};

// The field on the track, ten seconds into the race.
static bool start_field(int which) {
  static int ready = -1;
  if (ready == which) return true;
  setenv("XDG_DATA_HOME", "/tmp/kx-bench-race-home", 1);
  setenv("QV_HOME", KX_BIN_DIR, 1);
  data_folders_init();
  data_rescan();
  if (!physics_init()) return false;
  bike_catalogue_init();
  settings_reset();
  settings_set_tracks(tracks, tracks, 2);
  if (!settings_select_track(tracks[which])) return false;
  static RaceConfig config = {};
  config.results_name = "@results.txt";
  race_init(&config);
  int lineup[RACE_SLOTS] = {};
  for (int i = 0; i < 40; i++) lineup[i] = LINEUP_ROBOT;
  if (!reset_race(lineup, false, false, 0, 3, 2)) return false;
  while (race.timing.tick < race.timing.start_tick + 10 * TICKS_PER_SECOND) race_step();
  ready = which;
  return true;
}

static void report(benchmark::State& state) {
  state.counters["sim_per_wall"] =
      benchmark::Counter(double(state.iterations()) * PHYSICS_STEP, benchmark::Counter::kIsRate);
}

static void BM_race_tick(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  for (auto _ : state) race_step();
  report(state);
}

static void BM_world_step(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  for (auto _ : state) physics_step();
  report(state);
}

static void BM_bike_steps(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  for (auto _ : state)
    for (int s = 0; s < RACE_SLOTS; s++)
      if (race.bikes[s]) bike_step(race.bikes[s]);
  report(state);
}

static void BM_robots(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  for (auto _ : state)
    for (int s = 0; s < RACE_SLOTS; s++)
      if (race.bikes[s] && race.kind[s] == KIND_ROBOT)
        race_robot_step(&current_track, s, race.bikes[s], race.riders[s].personality, &race.timing, race.bikes,
                        RACE_SLOTS, &race.random);
  report(state);
}

// Roost at density 1000 and wear at --erode 50 against a tick with both
// off, on the same field: each iteration times a plain tick, then the roost
// and wear work of that tick on its state (thread CPU time). The ratio is
// the extra cost per tick; target at most 0.10.
static void BM_roost_and_wear(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  double plain = 0, extra = 0;
  long particles = 0;
  for (auto _ : state) {
    race.roost.frequency = 0;
    race.config.erode = 0;
    double start = thread_cpu_seconds();
    race_step();
    plain += thread_cpu_seconds() - start;
    race.roost.frequency = 1000;
    start = thread_cpu_seconds();
    race_emit_roost(&race.roost, &current_track.terrain, race.bikes, race.kind, RACE_SLOTS, race.timing.tick,
                    &race.random);
    race_erode(race.erosion, &current_track.terrain, race.bikes, race.kind, RACE_SLOTS, 50);
    update_particles(&race.roost);
    extra += thread_cpu_seconds() - start;
    particles += race.roost.active_count;
  }
  double runs = (double)state.iterations();
  state.counters["plain_us"] = plain / runs * 1e6;
  state.counters["extra_us"] = extra / runs * 1e6;
  state.counters["particles"] = particles / runs;
  state.counters["ratio"] = extra / plain;
  state.counters["target"] = 0.10;
  state.counters["met"] = extra / plain <= 0.10;
}

BENCHMARK(BM_race_tick)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_world_step)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bike_steps)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_robots)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_roost_and_wear)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
