// What state-driven riders cost per tick: packing a simulated bike into its
// record, and posing a bike from its history (choosing the records, blending
// them, setting seven bodies), each as a ratio against one bike step (the
// work of a simulated rider) measured in the same loop, in thread CPU time.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bike/bike.h"
#include "bike/world.h"
#include "demos/bike_state.h"
#include "demos/history.h"
#include "terrain/height_field.h"

namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

void BM_state_driven_rider(benchmark::State& state) {
  if (!physics_init()) {
    state.SkipWithError("physics did not start");
    return;
  }
  HeightField terrain = {};
  height_field_create(&terrain, 8, 4.0f);
  Bike* live = create_bike("crf450(2013)", 0, "1", nullptr, nullptr, nullptr, nullptr);
  Bike* shown = create_bike("crf450(2013)", 1, "2", nullptr, nullptr, nullptr, nullptr);
  move_bike(live, 500, 5, 500);
  // Records every 4 ticks of a bike moving on; posed at every tick between.
  history_reset();
  for (int k = 0; k < 128; k++) {
    move_bike(live, 0.5, 0, -2);
    BikeState s = encode_state(live, &terrain);
    add_state_to_history(1, &s, k * 4);
  }
  deactivate_bike(shown);
  BikeControls c = {};
  c.throttle = 0.5f;
  c.clutch = 1;
  double step = 0, encode = 0, pose = 0;
  int tick = 0;
  for (auto _ : state) {
    double t0 = thread_seconds();
    set_controls(live, &c);
    bike_step(live);
    double t1 = thread_seconds();
    BikeState s = encode_state(live, &terrain);
    benchmark::DoNotOptimize(s);
    double t2 = thread_seconds();
    apply_history(1, shown, &terrain, 256 + (tick++ & 255), 6);
    double t3 = thread_seconds();
    step += t1 - t0, encode += t2 - t1, pose += t3 - t2;
  }
  state.counters["encode_per_bike_step"] = encode / step;
  state.counters["pose_per_bike_step"] = pose / step;
  destroy_bike(shown);
  destroy_bike(live);
  height_field_free(&terrain);
  physics_shutdown();
}
BENCHMARK(BM_state_driven_rider)->Unit(benchmark::kMicrosecond);

}  // namespace
