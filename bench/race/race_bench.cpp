// A 40-robot race on a shipped track, ten seconds after the start: the
// whole race tick, and the same tick split into its parts (contacts, world
// step, bike steps, robots, the rest) as they run inside it; and a whole
// 3-lap race from the gate to the final results with the same split. The
// bunched field after the start is the dearest moment of a race; the
// whole race is what the player waits for. Everything is thread CPU time;
// real_time_factor is simulated race seconds per CPU second, the target
// being at least 10.
#include <benchmark/benchmark.h>

#include <x86intrin.h>

#include <cmath>
#include <cstdlib>

#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/contacts.h"
#include "bike/world.h"
#include "core/settings.h"
#include "files/data.h"
#include "race/session.h"
#include "race/race_roost.h"
#include "robots/race_robots.h"
#include "../thread_clock.h"
#include "track/track.h"

static const char* const tracks[] = {"rabbithill", "harborarena"};

// A 40-robot Expert race of 3 laps on the gate of track `which`.
static bool start_race(int which) {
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
  // The program's default roost, which draws on the race's generator.
  config.roost_frequency = (int)lrint(settings.roost_density.value);
  race_init(&config);
  int lineup[RACE_SLOTS] = {};
  for (int i = 0; i < 40; i++) lineup[i] = LINEUP_ROBOT;
  return reset_race(lineup, false, false, 0, 3, 2);
}

// The field on the track, ten seconds into the race.
// -1 forgets the field, so that the next call starts it again.
static bool start_field(int which) {
  static int ready = -1;
  if (which < 0) return (ready = -1), true;
  if (ready == which) return true;
  ready = -1;
  if (!start_race(which)) return false;
  while (race.timing.tick < race.timing.start_tick + 10 * TICKS_PER_SECOND) race_step();
  ready = which;
  return true;
}

// --- The split: the race tick's calls into the bike and robot libraries
// are wrapped at link time (see CMakeLists.txt); while `splitting` is on,
// each wrapper adds its call's cycles to its part. A thread CPU clock read
// costs about half a microsecond here (a system call), and the tick makes
// some 250 wrapped calls: read per call, it would swell every part and the
// rest. The cycle counter costs nanoseconds; each part is reported as its
// share of the tick's cycles times the tick's thread CPU time. ---

struct Split {
  bool on;
  bool lone;  // bikes pass through each other: terrain and statues only
  unsigned long long contacts, world, bike_steps, robots, roost;
};
static Split split;

struct PartTimer {
  unsigned long long* part;
  unsigned long long start;
  explicit PartTimer(unsigned long long* p) : part(split.on ? p : nullptr), start(part ? __rdtsc() : 0) {}
  ~PartTimer() {
    if (part) *part += __rdtsc() - start;
  }
};

extern "C" {
void __real__Z13contacts_stepP5TrackPKP4Bikei(Track*, Bike* const*, int);
void __real__Z12physics_stepv();
void __real__Z9bike_stepP4Bike(Bike*);
void __real__Z15race_robot_stepP5TrackiP4BikePKcP10RaceTimingPKS2_iP7Mt19937(Track*, int, Bike*, const char*,
                                                                             RaceTiming*, Bike* const*, int,
                                                                             Mt19937*);
void __real__Z18race_robots_recordP5TrackiP4BikebP10RaceTiming(Track*, int, Bike*, bool, RaceTiming*);
void __real__Z15race_emit_roostP9RoostPoolPK11HeightFieldPKP4BikePKiiiP7Mt19937(RoostPool*, const HeightField*,
                                                                              Bike* const*, const int*, int, int,
                                                                              Mt19937*);
void __real__Z16update_particlesP9RoostPool(RoostPool*);

void __wrap__Z13contacts_stepP5TrackPKP4Bikei(Track* track, Bike* const* bikes, int count) {
  PartTimer t(&split.contacts);
  if (!split.lone) return __real__Z13contacts_stepP5TrackPKP4Bikei(track, bikes, count);
  for (int k = 0; k < count; k++) {
    Bike* bike = bikes[k];
    if (!bike || !bike_simulated(bike)) continue;
    bike->track = track;
    bike_contacts(bike, &track->terrain);
    bike_vs_statues(bike, track);
  }
}
void __wrap__Z12physics_stepv() {
  PartTimer t(&split.world);
  __real__Z12physics_stepv();
}
void __wrap__Z9bike_stepP4Bike(Bike* bike) {
  PartTimer t(&split.bike_steps);
  __real__Z9bike_stepP4Bike(bike);
}
void __wrap__Z15race_robot_stepP5TrackiP4BikePKcP10RaceTimingPKS2_iP7Mt19937(Track* track, int slot, Bike* bike,
                                                                             const char* personality,
                                                                             RaceTiming* timing, Bike* const* bikes,
                                                                             int count, Mt19937* random) {
  PartTimer t(&split.robots);
  __real__Z15race_robot_stepP5TrackiP4BikePKcP10RaceTimingPKS2_iP7Mt19937(track, slot, bike, personality, timing,
                                                                          bikes, count, random);
}
// Recording line points and failures is robot work too.
void __wrap__Z18race_robots_recordP5TrackiP4BikebP10RaceTiming(Track* track, int slot, Bike* bike, bool robot,
                                                                 RaceTiming* timing) {
  PartTimer t(&split.robots);
  __real__Z18race_robots_recordP5TrackiP4BikebP10RaceTiming(track, slot, bike, robot, timing);
}
// Roost emission and the particles' flight, a part of the rest.
void __wrap__Z15race_emit_roostP9RoostPoolPK11HeightFieldPKP4BikePKiiiP7Mt19937(RoostPool* pool,
                                                                              const HeightField* hf,
                                                                              Bike* const* bikes, const int* kinds,
                                                                              int slots, int tick, Mt19937* random) {
  PartTimer t(&split.roost);
  __real__Z15race_emit_roostP9RoostPoolPK11HeightFieldPKP4BikePKiiiP7Mt19937(pool, hf, bikes, kinds, slots, tick,
                                                                           random);
}
void __wrap__Z16update_particlesP9RoostPool(RoostPool* pool) {
  PartTimer t(&split.roost);
  __real__Z16update_particlesP9RoostPool(pool);
}
}

static void real_time_factor(benchmark::State& state, double cpu_seconds) {
  state.counters["real_time_factor"] = double(state.iterations()) * PHYSICS_STEP / cpu_seconds;
  state.counters["target"] = 10;
}

// One race tick, timed as the iteration's time; returns its thread CPU
// time and adds its cycles to `cycles`.
static double timed_race_step(benchmark::State& state, unsigned long long* cycles = nullptr) {
  double start = thread_cpu_seconds();
  unsigned long long c0 = __rdtsc();
  race_step();
  unsigned long long c1 = __rdtsc();
  double t = thread_cpu_seconds() - start;
  if (cycles) *cycles += c1 - c0;
  state.SetIterationTime(t);
  return t;
}

// A part's microseconds per tick: its share of the ticks' cycles.
static double part_us(unsigned long long part, unsigned long long cycles, double cpu_seconds, double runs) {
  return cycles ? double(part) / double(cycles) * cpu_seconds / runs * 1e6 : 0;
}

// The split's parts in microseconds per tick over `runs` ticks.
static void split_counters(benchmark::State& state, unsigned long long cycles, double cpu_seconds, double runs) {
  double contacts = part_us(split.contacts, cycles, cpu_seconds, runs),
         world = part_us(split.world, cycles, cpu_seconds, runs),
         bike_steps = part_us(split.bike_steps, cycles, cpu_seconds, runs),
         robots = part_us(split.robots, cycles, cpu_seconds, runs),
         roost = part_us(split.roost, cycles, cpu_seconds, runs);
  double tick = cpu_seconds / runs * 1e6;
  state.counters["tick_us"] = tick;
  state.counters["contacts_us"] = contacts;
  state.counters["world_us"] = world;
  state.counters["bike_steps_us"] = bike_steps;
  state.counters["robots_us"] = robots;
  state.counters["rest_us"] = tick - contacts - world - bike_steps - robots;
  state.counters["roost_us"] = roost;  // included in the rest
  // The ridden bikes' physics: what a tick costs without robots and race.
  state.counters["physics_us"] = contacts + world + bike_steps;
}

// The whole tick, nothing else timed.
static void BM_race_tick(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  double total = 0;
  for (auto _ : state) total += timed_race_step(state);
  real_time_factor(state, total);
}

// The same tick with its parts timed as they run (the timers' own cost
// lands in the rest). Bikes touching each other share one island of the
// world step, whose cost grows with the cube of its rows: `paired` counts
// the bikes that touched another bike in the tick.
static void BM_race_tick_split(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  split = {};
  split.on = true;
  double total = 0;
  unsigned long long cycles = 0;
  long paired = 0;
  for (auto _ : state) {
    total += timed_race_step(state, &cycles);
    for (int s = 0; s < RACE_SLOTS; s++)
      if (race.bikes[s] && race.bikes[s]->last_bike_contact_tick == race.timing.tick - 1) paired++;
  }
  split.on = false;
  double runs = (double)state.iterations();
  split_counters(state, cycles, total, runs);
  state.counters["paired"] = paired / runs;
  real_time_factor(state, total);
}

// The field of the split with the bikes passing through each other, so
// that every bike is an island of its own: the world step these 40 lone
// bikes cost is the floor the exact stepper sets for a 40-bike race. It
// changes the race, so the field starts again afterwards.
static void BM_race_tick_lone_bikes(benchmark::State& state) {
  if (!start_field((int)state.range(0))) return state.SkipWithError("no race");
  split = {};
  split.on = true;
  split.lone = true;
  double total = 0;
  unsigned long long cycles = 0;
  for (auto _ : state) total += timed_race_step(state, &cycles);
  split.on = false;
  split.lone = false;
  start_field(-1);
  double runs = (double)state.iterations();
  double world = part_us(split.world, cycles, total, runs);
  state.counters["tick_us"] = total / runs * 1e6;
  state.counters["world_us"] = world;
  state.counters["world_per_bike_us"] = world / 40;
  state.counters["budget_us"] = PHYSICS_STEP / 10 * 1e6;
  real_time_factor(state, total);
}

// Roost at density 1000 and wear at --erode 50 against a tick with both
// off, on the same field: each iteration times a plain tick, then the roost
// and wear work of that tick on its state. The ratio is the extra cost per
// tick; target at most 0.10.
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
    state.SetIterationTime(thread_cpu_seconds() - start);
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

// A whole race, gate to final results, as `--race --quit-after-race` runs
// it: one iteration, the race's ticks timed together (reading the thread
// clock per tick would cost more than the rest of the tick).
static void BM_whole_race(benchmark::State& state) {
  start_field(-1);
  if (!start_race((int)state.range(0))) return state.SkipWithError("no race");
  RaceLaunch launch = {};
  launch.quit_after_race = true;
  const long limit = 3600L * TICKS_PER_SECOND;  // a race that never ends is a fault, not a figure
  split = {};
  split.on = true;
  long ticks = 0, paired = 0;
  double total = 0;
  unsigned long long cycles = 0;
  bool over = false;
  for (auto _ : state) {
    double start = thread_cpu_seconds();
    unsigned long long c0 = __rdtsc();
    while (!over && ticks < limit) {
      race_step();
      ticks++;
      for (int s = 0; s < RACE_SLOTS; s++)
        if (race.bikes[s] && race.bikes[s]->last_bike_contact_tick == race.timing.tick - 1) paired++;
      over = race_frame_done(&launch);
    }
    cycles += __rdtsc() - c0;
    total += thread_cpu_seconds() - start;
    state.SetIterationTime(total);
  }
  split.on = false;
  if (!over) return state.SkipWithError("the race did not end");
  int finished = 0;
  for (int s = 0; s < RACE_SLOTS; s++) finished += race.bikes[s] && race.timing.riders[s].finished;
  split_counters(state, cycles, total, (double)ticks);
  state.counters["race_s"] = ticks * PHYSICS_STEP;
  state.counters["finished"] = finished;
  state.counters["paired"] = double(paired) / double(ticks);
  state.counters["real_time_factor"] = ticks * PHYSICS_STEP / total;
  state.counters["target_us"] = PHYSICS_STEP / 10 * 1e6;
}

BENCHMARK(BM_race_tick)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_race_tick_split)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_race_tick_lone_bikes)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_roost_and_wear)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_whole_race)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
