// A whole physics tick on the shipped Rabbit Hill with its statues: the
// contacts of every bike, the world step and the bike steps, for fields of
// 1, 10 and 40 bikes standing behind the gate, rolling down the start
// straight with the rider held on the frame and the frame kept from rolling
// over (the bike alone), or ridden away from the gate by their riders with
// the default setup. Reported as bike ticks per second, as the share of one
// core that real time (128 ticks a second) takes, and the share of the tick
// the contacts and the world step take.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/setup.h"
#include "bike/world.h"
#include "files/data.h"
#include "terrain/height_field.h"
#include "track/track.h"

namespace {

double thread_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The shipped data lies in the build's bin folder beside bench/.
void use_shipped_data() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = 0;
  std::string path = exe;
  path = path.substr(0, path.rfind('/'));
  path = path.substr(0, path.rfind('/')) + "/bin";
  setenv("QV_HOME", path.c_str(), 1);
  data_folders_init();
}

struct Field {
  Track* track = nullptr;
  std::vector<Bike*> bikes;
  std::vector<dJointID> holds;

  enum Mode { STANDING, ROLLING, RIDDEN };

  bool build(int count, Mode mode) {
    use_shipped_data();
    if (!physics_init()) return false;
    track = (Track*)std::calloc(1, sizeof(Track));
    TrackLoadOptions options = {};
    if (!track_load(track, "rabbithill", "Rabbit Hill", &options) || track->start_slot_count == 0) return false;
    for (int i = 0; i < count; ++i) {
      const StartSlot& s = track->start_slots[i % track->start_slot_count];
      float back = ((float)(i / track->start_slot_count) + 0.0625f) * 10;
      float x = s.position[0] + std::sin(s.angle) * back, z = s.position[2] + std::cos(s.angle) * back;
      Bike* bike = create_bike("crf450(2013)", i, "1", nullptr, nullptr, nullptr, nullptr);
      const HeightField* hf = &track->terrain;
      float angle = mode == RIDDEN ? s.angle + (float)M_PI : s.angle;
      place_bike(bike, x, sample(hf, (int)std::lround(x / hf->s), (int)std::lround(z / hf->s)), z, angle);
      while (bike_collides(bike, track)) move_bike(bike, 0, 0.25, 0);
      bikes.push_back(bike);
      if (mode == RIDDEN) {
        BikeSetup setup;
        bike_setup_defaults(&setup);
        stability_preset(&setup, setup.stability);
        apply_setup(bike, &setup);
        continue;
      }
      if (mode == ROLLING) {
        // Turned round, away from the gate, down the start straight.
        float a = s.angle + (float)M_PI;
        for (int b = 0; b < BIKE_BODY_COUNT; ++b)
          dBodySetLinearVel(bike->bodies[b], -std::sin(a) * 20, 0, -std::cos(a) * 20);
      }
      dJointID j = dJointCreateFixed(physics_world(), 0);
      dJointAttach(j, bike->bodies[BIKE_RIDER], bike->bodies[BIKE_FRAME]);
      dJointSetFixed(j);
      dJointID m = dJointCreateAMotor(physics_world(), 0);
      dJointAttach(m, bike->bodies[BIKE_FRAME], 0);
      dJointSetAMotorNumAxes(m, 1);
      const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
      dJointSetAMotorAxis(m, 0, 1, r[2], r[6], r[10]);
      dJointSetAMotorParam(m, dParamFMax, 100000);
      holds.push_back(j);
      holds.push_back(m);
    }
    return true;
  }

  ~Field() {
    for (dJointID j : holds) dJointDestroy(j);
    for (Bike* b : bikes) destroy_bike(b);
    physics_shutdown();
    if (track) track_deallocate(track);
    std::free(track);
    shape_cache_reset();
    model_cache_reset();
  }
};

void BM_physics_tick(benchmark::State& state) {
  int count = (int)state.range(0);
  Field::Mode mode = (Field::Mode)state.range(1);
  Field field;
  if (!field.build(count, mode)) {
    state.SkipWithError("Rabbit Hill or the physics did not load");
    return;
  }
  int tick = 0;
  double contacts = 0, world = 0, steps = 0;
  for (auto _ : state) {
    physics_set_clock(tick, 0);
    double t0 = thread_seconds();
    contacts_step(field.track, field.bikes.data(), count);
    double t1 = thread_seconds();
    physics_step();
    double t2 = thread_seconds();
    for (Bike* bike : field.bikes) {
      if (mode == Field::RIDDEN) {
        // Away from the gate at a steady 30 ft/s, weaving a little.
        BikeControls c = {};
        float v = std::sqrt(length_sq(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME]))));
        c.throttle = std::fmin(1.0f, std::fmax(0.0f, (30 - v) * 0.2f + 0.3f));
        c.clutch = 1;
        c.steer = 0.2f * std::sin(tick * 0.01f + bike->slot);
        set_controls(bike, &c);
      }
      bike_step(bike);
    }
    double t3 = thread_seconds();
    contacts += t1 - t0;
    world += t2 - t1;
    steps += t3 - t2;
    ++tick;
  }
  double ticks = (double)state.iterations();
  double total = contacts + world + steps;
  state.counters["bike_ticks_per_s"] = benchmark::Counter(ticks * count, benchmark::Counter::kIsRate);
  // One core's share that 128 ticks a second of this field take.
  state.counters["core_share"] = total / ticks * 128;
  state.counters["contacts_share"] = contacts / total;
  state.counters["world_share"] = world / total;
}
BENCHMARK(BM_physics_tick)
    ->ArgsProduct({{1, 10, 40}, {Field::STANDING, Field::ROLLING, Field::RIDDEN}})
    ->ArgNames({"bikes", "mode"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
