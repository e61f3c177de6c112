// The rider rides: scripted rides on fixture terrains and the shipped Rabbit
// Hill with the default setup, each with the outcome a rider would notice
// first, and the rider's edge cases: steering presets, the bars in the air,
// crash delays, sticky sit/dab, backing up, the pose's reach and feet.
#include <cstdio>
#include <cstring>
#include <functional>

#include "bike/rider_control.h"
#include "bike/rider_pose.h"
#include "bike/setup.h"
#include "datagen.h"
#include "ride_fixture.h"

namespace {

using Ride = RideTest;
using Script = std::function<BikeControls(float t, const Bike* bike)>;

// What a ride showed.
struct RideLog {
  float top_speed = 0;
  float time_to_60 = -1;     // s
  float least_up = 1;        // smallest y of the frame's up axis
  int front_air_ticks = 0;   // front wheel off the ground, rear on it
  int ticks = 0;
  int crash_tick = -1;
  int recovered_tick = -1;
  int moving_after_crash = 0;  // ticks of the crash with the rider at 2 ft/s or more
  int solver_failures = 0;     // steps the physics solver gave up on
};

float frame_up_y(const Bike* bike) { return (float)dBodyGetRotation(bike->bodies[BIKE_FRAME])[5]; }

// 513 x 513 samples two feet apart: a flat field 1024 ft wide.
void big_flat(Ride* t) {
  track_deallocate(t->track);
  track_create_empty(t->track, "flat", 8, 2.0f);
}

// The default setup, or with Arcade Physics off the full steering model.
void default_setup(Bike* bike, bool arcade = true) {
  BikeSetup setup;
  bike_setup_defaults(&setup);
  stability_preset(&setup, setup.stability);
  setup.arcade = arcade ? SETUP_YES : SETUP_NO;
  ASSERT_TRUE(apply_setup(bike, &setup));
}

RideLog ride(Ride* t, Bike* bike, float seconds, const Script& script) {
  RideLog log;
  int failures = physics_solver_messages();
  for (int k = 0; k < (int)(seconds * 128); ++k) {
    float time = k / 128.0f;
    BikeControls c = script(time, bike);
    set_controls(bike, &c);
    t->run_tick();
    float v = length(RideTest::velocity(bike));
    log.top_speed = std::max(log.top_speed, v);
    if (log.time_to_60 < 0 && v >= 60) log.time_to_60 = time;
    log.least_up = std::min(log.least_up, frame_up_y(bike));
    if (!wheel_touching(bike, WHEEL_FRONT) && wheel_touching(bike, WHEEL_REAR)) log.front_air_ticks++;
    if (bike->crash_counter > 0) {
      if (log.crash_tick < 0) log.crash_tick = k;
      if (length(RideTest::velocity(bike, BIKE_RIDER)) >= 2) log.moving_after_crash++;
    } else if (log.crash_tick >= 0 && log.recovered_tick < 0) {
      log.recovered_tick = k;
    }
    log.ticks++;
  }
  log.solver_failures = physics_solver_messages() - failures;
  EXPECT_EQ(log.solver_failures, 0);
  return log;
}

// Throttle that holds a speed.
BikeControls cruise(const Bike* bike, float speed, float steer) {
  BikeControls c = {};
  float v = length(RideTest::velocity(bike));
  c.throttle = clamp((speed - v) * 0.2f + 0.3f, 0.0f, 1.0f);
  c.clutch = 1;
  c.steer = steer;
  return c;
}

TEST_F(Ride, StandingStartReachesItsClassSpeedUpright) {
  struct Row {
    const char* model;
    float lean;         // positive: the rider's weight back on the bike
    int stop_wheelies;  // the default setup has none
    bool arcade;
  } rows[] = {
      {"cr125", 1, STOP_WHEELIES_NO, true},
      {"crf250(2013)", 1, STOP_WHEELIES_NO, true},
      {"crf250(2013)", 0, STOP_WHEELIES_YES, true},
      {"crf450(2013)", 0, STOP_WHEELIES_YES, true},
      {"crf450(2013)", 0, STOP_WHEELIES_NO, true},
      {"cr125", 1, STOP_WHEELIES_NO, false},
      {"crf250(2013)", 0, STOP_WHEELIES_YES, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " lean " + std::to_string(row.lean) + (row.arcade ? "" : " arcade off"));
    big_flat(this);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Bike* bike = bike_at(512, 1000, 0, row.model);
    default_setup(bike, row.arcade);
    set_stop_wheelies(&bike->tuning, row.stop_wheelies);
    float z0 = position(bike).z;
    RideLog log = ride(this, bike, 10, [&](float, const Bike*) {
      BikeControls c = {};
      c.throttle = 1;
      c.clutch = 1;
      c.lean = row.lean;
      return c;
    });
    std::printf("[ ride ] %s, lean %.1f, stop wheelies %d, arcade %d: top speed %.1f ft/s, 60 ft/s at %.2f s, front wheel up "
                "%.0f%% of the time, %.0f ft\n",
                row.model, row.lean, row.stop_wheelies, row.arcade, log.top_speed, log.time_to_60,
                100.0 * log.front_air_ticks / log.ticks, z0 - position(bike).z);
    EXPECT_EQ(log.crash_tick, -1);
    EXPECT_GT(log.least_up, 0.9f);
    EXPECT_GT(log.top_speed, 60);
    EXPECT_GT(log.time_to_60, 0);
    EXPECT_LT(log.time_to_60, 6);
    EXPECT_LT(log.front_air_ticks, log.ticks / 4);
    // Straight on: little drift sideways.
    EXPECT_LT(std::fabs(position(bike).x - 512), 0.1f * (z0 - position(bike).z));
  }
}

// On ordinary dirt (grip 1.0, less while the tyre spins) the rear tyre
// breaks loose before the weight moves off the front: with the rider's mass
// mostly in the frame the bike's centre of mass sits about 2.1 ft up and
// 2.4 ft ahead of the rear axle, so the front only lifts once the rear
// pushes with more than about 1.1 times the bike's weight. On ground that
// grips that well a 450 in first gear pulls its front up and, left alone,
// goes over backwards; wheelie prevention keeps it down. Smaller engines
// stay down either way.
TEST_F(Ride, OnGrippyGroundFullThrottleLiftsTheFrontUnlessWheeliesAreStopped) {
  struct Row {
    const char* model;
    int stop_wheelies;
    bool lifts;
  } rows[] = {
      {"crf450(2013)", STOP_WHEELIES_NO, true},
      {"crf450(2013)", STOP_WHEELIES_YES, false},
      {"crf250(2013)", STOP_WHEELIES_NO, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " stop wheelies " + std::to_string(row.stop_wheelies));
    big_flat(this);
    for (FrictionPoint& p : track->terrain.surface_types[0].friction) p.value = 1.4f;
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Bike* bike = bike_at(512, 1000, 0, row.model);
    default_setup(bike);
    set_stop_wheelies(&bike->tuning, row.stop_wheelies);
    float first_lift = -1, pitch = 0, over = -1;
    RideLog log = ride(this, bike, 6, [&](float t, const Bike* b) {
      if (first_lift < 0 && !wheel_touching(b, WHEEL_FRONT) && wheel_touching(b, WHEEL_REAR)) first_lift = t;
      if (over < 0 && frame_up_y(b) < 0) over = t;
      // Nose up: the frame's up axis tips backwards (+z).
      pitch = std::max(pitch, std::asin(clamp((float)dBodyGetRotation(b->bodies[BIKE_FRAME])[9], -1.0f, 1.0f)));
      BikeControls c = {};
      c.throttle = 1;
      c.clutch = 1;
      return c;
    });
    std::printf("[ ride ] grippy ground, %s, stop wheelies %d: front first up at %.2f s, up %.2f s in all, most pitch %.1f deg, "
                "top speed %.1f ft/s, past vertical at %.2f s, rider down at %.2f s\n",
                row.model, row.stop_wheelies, first_lift, log.front_air_ticks / 128.0f, pitch * 180 / M_PI, log.top_speed, over,
                log.crash_tick / 128.0f);
    if (row.lifts) {
      EXPECT_GE(first_lift, 0);
      EXPECT_LT(first_lift, 1.5f);
      EXPECT_GT(pitch, 0.5f) << "left alone it goes up and over";
      // Over backwards the rider lands on his back and is down.
      EXPECT_GE(over, 0);
      EXPECT_GE(log.crash_tick, 0);
      EXPECT_LT(log.crash_tick / 128.0f - over, 0.5f);
    } else {
      EXPECT_LT(log.front_air_ticks, 32) << "the front stays down within a quarter second";
      EXPECT_LT(pitch, 0.2f);
      EXPECT_GT(log.least_up, 0.95f);
      EXPECT_EQ(log.crash_tick, -1);
      EXPECT_GT(log.top_speed, 60);
    }
  }
}

TEST_F(Ride, ConstantSteeringLeansIntoASteadyCircle) {
  for (bool arcade : {true, false}) {
  SCOPED_TRACE(arcade ? "arcade" : "arcade off");
  big_flat(this);
  for (Bike* b : bikes) destroy_bike(b);
  bikes.clear();
  Bike* bike = bike_at(512, 700, 0, "crf250(2013)");
  default_setup(bike, arcade);
  float yaw_rate = 0, speed = 0, lean = 0;
  int samples = 0;
  RideLog log = ride(this, bike, 16, [&](float t, const Bike* b) {
    if (t > 11) {
      yaw_rate += (float)dBodyGetAngularVel(b->bodies[BIKE_FRAME])[1];
      speed += length(RideTest::velocity(b));
      lean += lean_angle(b);
      samples++;
    }
    // Without arcade physics the steering is a torque on the bars: a
    // rider holds a turn with much less of it.
    return cruise(b, 25, t > 4 ? (arcade ? 0.5f : 0.1f) : 0.0f);
  });
  yaw_rate /= samples, speed /= samples, lean /= samples;
  float radius = speed / std::fabs(yaw_rate);
  std::printf("[ ride ] arcade %d, circle at %.1f ft/s: radius %.1f ft, lean %.1f deg\n", arcade, speed, radius, lean * 180 / M_PI);
  EXPECT_EQ(log.crash_tick, -1);
  EXPECT_GT(log.least_up, 0.5f);
  EXPECT_GT(speed, 20);
  EXPECT_LT(speed, 30);
  EXPECT_GT(radius, 15);
  EXPECT_LT(radius, 200);
  // The lean balances the turn: tan(lean) = v^2 / (g r), within a quarter.
  EXPECT_NEAR(std::tan(std::fabs(lean)), speed * speed / (32 * radius), 0.25f * speed * speed / (32 * radius));
  // Leaning into the turn: the turn's centre is on the low side.
  EXPECT_GT(lean * yaw_rate, 0);
  }
}

TEST_F(Ride, HardBrakingStopsAndTheRiderPutsAFootDown) {
  big_flat(this);
  Bike* bike = bike_at(512, 1000, 0, "crf250(2013)");
  default_setup(bike);
  ride(this, bike, 8, [](float, const Bike* b) { return cruise(b, 50, 0); });
  float v0 = length(velocity(bike));
  Vec3 p0 = position(bike);
  int stopped = -1;
  RideLog log = ride(this, bike, 8, [&](float t, const Bike* b) {
    BikeControls c = {};
    c.front_brake = 1;
    c.rear_brake = 1;
    if (stopped < 0 && length(RideTest::velocity(b)) < 0.5f) stopped = (int)(t * 128);
    return c;
  });
  Vec3 p1 = position(bike);
  float distance = length(Vec3{p1.x - p0.x, 0, p1.z - p0.z});
  std::printf("[ ride ] braking from %.1f ft/s: stopped in %.1f ft after %.2f s\n", v0, distance, stopped / 128.0f);
  EXPECT_GT(v0, 45);
  ASSERT_GE(stopped, 0);
  // No better than the tyres' grip allows, no worse than a third of it.
  EXPECT_GT(distance, v0 * v0 / (2 * 32 * 1.1f));
  EXPECT_LT(distance, v0 * v0 / (2 * 32 / 3.0f));
  EXPECT_EQ(log.crash_tick, -1);
  EXPECT_GT(log.least_up, 0.85f);
  EXPECT_GT(frame_up_y(bike), 0.85f);
  EXPECT_GT(bike->foot_down, 0);
}

TEST_F(Ride, RidingIntoAWallCrashesRestsAndRidesOn) {
  big_flat(this);
  // A wall of spheres across the way, 150 ft ahead.
  std::string wall = "30\n";
  for (int k = 0; k < 30; ++k) {
    char line[96];
    std::snprintf(line, sizeof line, "%d %d 0 1.5 0.8 20000 2000\n", -14 + (k % 15) * 2, 1 + (k / 15) * 3);
    wall += line;
  }
  put("wall.shp", wall);
  add_statue(track, 512, 0, 800, 0, nullptr, nullptr, "@wall.shp", false);
  rebuild_statue_grid(track);
  Bike* bike = bike_at(512, 1000, 0, "crf250(2013)");
  default_setup(bike);
  RideLog log = ride(this, bike, 30, [](float t, const Bike* b) { return t < 8 ? cruise(b, 40, 0) : BikeControls{}; });
  ASSERT_GE(log.crash_tick, 0);
  ASSERT_GE(log.recovered_tick, 0);
  int duration = log.recovered_tick - log.crash_tick;
  std::printf("[ ride ] wall crash at %.2f s: down for %.2f s, %.2f s of it still moving\n", log.crash_tick / 128.0f,
              duration / 128.0f, log.moving_after_crash / 128.0f);
  // Counted from the tick the crash began, which may itself count down.
  EXPECT_GE(duration, 511 + log.moving_after_crash);
  // Back on the seat, on the mount.
  EXPECT_EQ(dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0), bike->bodies[BIKE_RIDER]);
  Vec3 seat = RideTest::position(bike, BIKE_RIDER) - RideTest::position(bike, BIKE_FRAME);
  EXPECT_NEAR(length(seat), length(Vec3{0, 4.5f - 1.98f, 4.12f - 3.6f}), 0.75f);
  // And away: walk it back from the wall, then ride.
  ride(this, bike, 4, [](float, const Bike*) {
    BikeControls c = {};
    c.back_up = 1;
    return c;
  });
  RideLog away = ride(this, bike, 6, [](float t, const Bike* b) { return cruise(b, 20, t < 3 ? 0.4f : 0.0f); });
  EXPECT_GT(away.top_speed, 15);
  EXPECT_GT(frame_up_y(bike), 0.7f);
}

// A fixed scripted ride twice from the start gives the same bits.
TEST_F(Ride, TheSameRideTwiceGivesTheSameState) {
  std::string hashes[2];
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      for (dJointID j : holds) dJointDestroy(j);
      holds.clear();
      for (Bike* b : bikes) destroy_bike(b);
      bikes.clear();
      physics_shutdown();
      ASSERT_TRUE(physics_init());
      tick = 0;
    }
    big_flat(this);
    Bike* bike = bike_at(512, 512, 0, "cr125");
    default_setup(bike);
    ride(this, bike, 30, [](float t, const Bike* b) {
      BikeControls c = cruise(b, 30, 0.6f * std::sin(t * 0.7f));
      c.front_brake = std::fmod(t, 7.0f) > 6 ? 1 : 0;
      return c;
    });
    unsigned long long h = 1469598103934665603ull;
    auto mix = [&](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) h = (h ^ ((const unsigned char*)p)[i]) * 1099511628211ull;
    };
    for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
      mix(dBodyGetPosition(bike->bodies[b]), 3 * sizeof(dReal));
      mix(dBodyGetQuaternion(bike->bodies[b]), 4 * sizeof(dReal));
      mix(dBodyGetLinearVel(bike->bodies[b]), 3 * sizeof(dReal));
      mix(dBodyGetAngularVel(bike->bodies[b]), 3 * sizeof(dReal));
    }
    mix(&bike->engine_speed, sizeof bike->engine_speed);
    mix(&bike->gear, sizeof bike->gear);
    mix(&bike->foot_down, sizeof bike->foot_down);
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", h);
    hashes[run] = text;
    EXPECT_GT(length(position(bike) - Vec3{512, 0, 512}), 50) << "the ride went somewhere";
  }
  EXPECT_EQ(hashes[0], hashes[1]);
}

TEST_F(Ride, ATabletopOnRabbitHillLandsOnTheWheels) {
  track_deallocate(track);
  TrackLoadOptions options = {};
  ASSERT_TRUE(track_load(track, "rabbithill", "Rabbit Hill", &options));
  Course course;
  char error[256];
  ASSERT_TRUE(build_course(&rabbithill_design, &course, error, sizeof error)) << error;
  // The first tabletop: 40 ft into the straight after the first turn.
  const Feature& table = rabbithill_design.features[0];
  ASSERT_EQ(table.kind, TABLETOP);
  double face = course.move_start[table.move] + table.at;
  for (float speed : {35.0f, 45.0f}) {
    SCOPED_TRACE(speed);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    int k = course_index(&course, face - 60);
    float angle = std::atan2(-(float)course.tx[k], -(float)course.tz[k]);
    Bike* bike = bike_at((float)course.x[k], (float)course.z[k], angle, "crf250(2013)");
    default_setup(bike);
    // Rolling at the approach speed.
    set_rolling(bike, Vec3{(float)course.tx[k], 0, (float)course.tz[k]}, speed);
    int airborne = 0;
    RideLog log = ride(this, bike, 5, [&](float, const Bike* b) {
      if (!wheel_touching(b, WHEEL_FRONT) && !wheel_touching(b, WHEEL_REAR)) airborne++;
      return cruise(b, speed, 0);
    });
    std::printf("[ ride ] tabletop at %.0f ft/s: %.2f s in the air\n", speed, airborne / 128.0f);
    EXPECT_GT(airborne, 16) << "it jumped";
    EXPECT_EQ(log.crash_tick, -1);
    EXPECT_GT(log.least_up, 0.7f);
    EXPECT_TRUE(wheel_touching(bike, WHEEL_FRONT) && wheel_touching(bike, WHEEL_REAR));
  }
  free_course(&course);
}

// Full throttle from the first starting-gate place of each shipped track
// (its gate lying as after the drop), automatic shifting on. A 450 pinned in
// first breaks its rear tyre loose on the dirt (the wheel pushes with about
// 530 lbf at peak torque against some 300-350 lbf of grip), the sliding grip
// falls with the slip, and the engine settles near 11,500 rpm where its
// torque balances the slide. That is past its 10,500 rpm shift point, but
// the rule does not shift while the rear slides (a higher gear would only
// raise the wheel speed the slide settles at), so first gear stays in until
// the ground catches up with the wheel, some 4.5 s on. On Sandy Hollow's
// loose sand the 450's rear slides for 9 s or more, so it gets no further
// than second.
TEST_F(Ride, FullThrottleFromTheGateOnShippedDirtShiftsUp) {
  struct Row {
    const char* track;
    const char* model;
    int gear;  // reached within 10 s
  } rows[] = {
      {"rabbithill", "450sxf(2013)", 3},  {"rabbithill", "cr125", 3},  {"rabbithill", "crf250(2013)", 3},
      {"harborarena", "450sxf(2013)", 3}, {"harborarena", "cr125", 3}, {"harborarena", "crf250(2013)", 3},
      {"sandyhollow", "450sxf(2013)", 2}, {"sandyhollow", "cr125", 3}, {"sandyhollow", "crf250(2013)", 3},
  };
  const char* loaded = "";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.track) + " " + row.model);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    if (std::strcmp(loaded, row.track) != 0) {
      track_deallocate(track);
      TrackLoadOptions options = {};
      ASSERT_TRUE(track_load(track, row.track, row.track, &options));
      loaded = row.track;
    }
    ASSERT_GT(track->start_slot_count, 0);
    const StartSlot* slot = &track->start_slots[0];
    // Where race control sets the first row down.
    float back = 0.625f;
    Bike* bike = bike_at(slot->position[0] + std::sin(slot->angle) * back, slot->position[2] + std::cos(slot->angle) * back,
                         slot->angle, row.model);
    default_setup(bike);
    int gear_at[6] = {-1, -1, -1, -1, -1, -1};
    float spin_ends = -1;
    // The contact's slide is from before the last world step: single ticks
    // of bumps and landings differ, the bulk must not.
    std::vector<float> slide_errors;
    RideLog log = ride(this, bike, 10, [&](float t, const Bike* b) {
      if (gear_at[b->gear] < 0) gear_at[b->gear] = (int)std::lround(t * 128);
      const WheelContact* rc = &b->wheels[WHEEL_REAR].contact;
      if (rc->depth > 0) {
        // The slide the rule reads is the tyre surface's speed over the ground.
        Vec3 slide = vec3_from(rc->velocity);
        Vec3 n = vec3_from(rc->normal);
        Vec3 v = velocity(b, BIKE_REAR_WHEEL);
        Vec3 along = normalize(v - n * dot(v, n));
        float surface = (float)dJointGetHingeAngleRate(b->joints[JOINT_REAR_AXLE]) *
                        (b->wheels[WHEEL_REAR].radius + b->wheels[WHEEL_REAR].tire_radius);
        if (length(v) > 5 && n.y > 0.7f) slide_errors.push_back(std::fabs(dot(slide, along) - (length(v - n * dot(v, n)) - surface)));
        if (spin_ends < 0 && t > 0.5f && length_sq(slide) <= 4 && length(v) > 5) spin_ends = t;
      }
      BikeControls c = {};
      c.throttle = 1;
      c.clutch = 1;
      return c;
    });
    int top_gear = 0;
    for (int g = 0; g < 6; ++g)
      if (gear_at[g] >= 0) top_gear = g;
    std::printf("[ ride ] %s, %s from the gate: rear slides until %.2f s, gears 2-5 at %.2f %.2f %.2f %.2f s, 60 ft/s at %.2f s, "
                "top %.1f ft/s\n",
                row.track, row.model, spin_ends, gear_at[1] / 128.0f, gear_at[2] / 128.0f, gear_at[3] / 128.0f,
                gear_at[4] / 128.0f, log.time_to_60, log.top_speed);
    EXPECT_GE(top_gear + 1, row.gear) << "the gear reached within 10 s";
    EXPECT_GT(log.time_to_60, 0);
    EXPECT_LT(log.time_to_60, 10);
    ASSERT_GT(slide_errors.size(), 256u);
    std::nth_element(slide_errors.begin(), slide_errors.begin() + slide_errors.size() / 2, slide_errors.end());
    EXPECT_LT(slide_errors[slide_errors.size() / 2], 0.5f) << "the slide is the tyre surface's speed over the ground";
  }
}

// Beyond the map's edge the edge samples go on as flat ground: a rider who
// leaves the map rides on at the edge's height instead of falling for ever.
TEST_F(Ride, PastTheMapsEdgeTheGroundGoesOnAtTheEdgesHeight) {
  // The 64 ft fixture, raised to 10 ft along its far x edge.
  set_heights([](float x, float) { return x >= 64 ? 10.0f : 0.0f; });
  for (float beyond : {2.0f, 40.0f}) {
    SCOPED_TRACE(beyond);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Bike* bike = bike_at(64 + beyond, 32, 0, "cr125");
    default_setup(bike);
    ride(this, bike, 3, [](float, const Bike*) { return BikeControls{}; });
    EXPECT_TRUE(wheel_touching(bike, WHEEL_FRONT) && wheel_touching(bike, WHEEL_REAR));
    EXPECT_NEAR(position(bike, BIKE_REAR_WHEEL).y - bike->wheels[WHEEL_REAR].radius, 10, 0.5f);
  }
}

// --- Edge cases of the rider's controls ---

void spin_front_wheel(Bike* bike) {
  dBodySetAngularVel(bike->bodies[BIKE_FRONT_WHEEL], -3, 0, 0);
  WheelContact* c = &bike->wheels[WHEEL_FRONT].contact;
  c->depth = 0.05f;
  c->normal[1] = 1;
}

// Torque about the steering axis put on the upper fork.
float steering_torque_on_fork(const Bike* bike) {
  const BikeModel& m = bike->model;
  Vec3 n = normalize(Vec3{0, m.fork_upper_pos[1] - m.fork_lower_pos[1], m.fork_upper_pos[2] - m.fork_lower_pos[2]});
  return dot(vec3_from(dBodyGetTorque(bike->bodies[BIKE_FORK_UPPER])), n);
}

void clear_forces(Bike* bike) {
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    dBodySetForce(bike->bodies[b], 0, 0, 0);
    dBodySetTorque(bike->bodies[b], 0, 0, 0);
  }
}

TEST_F(Ride, DirectSteeringAtStabilityZeroIsStrengthTimesSteerPlusTheAssists) {
  Bike* bike = bike_at(32, 24);
  BikeSetup setup;
  bike_setup_defaults(&setup);
  stability_preset(&setup, 0);
  setup.arcade = SETUP_NO;
  ASSERT_TRUE(apply_setup(bike, &setup));
  ASSERT_EQ(bike->tuning.direct_steering, 1);
  struct Row {
    float steer, roll_rate;
    float torque;
  } rows[] = {
      {1, 0, 112.5f},        // 1.5 x 75
      {-0.5f, 0, -56.25f},
      {0, -2, -120},         // roll damping 40 x roll rate
      {1, 5, 400},           // 1.5 x (200 + 75) clamped to the max force
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.steer);
    place_bike(bike, 32, 0.2f, 24, 0);
    spin_front_wheel(bike);
    dBodySetAngularVel(bike->bodies[BIKE_FRAME], 0, 0, row.roll_rate);
    BikeControls c = {};
    c.steer = row.steer;
    set_controls(bike, &c);
    clear_forces(bike);
    steering_model(bike);
    EXPECT_NEAR(steering_torque_on_fork(bike), row.torque, 0.01f);
  }
}

TEST_F(Ride, InTheAirTheBarsReturnToCentre) {
  Bike* bike = make_bike();
  set_arcade(&bike->tuning, false);
  place_bike(bike, 32, 20, 24, 0);
  // Turn the front end 0.2 rad about the steering axis.
  const BikeModel& m = bike->model;
  Vec3 anchor = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FORK_UPPER]));
  Vec3 n = normalize(Vec3{0, m.fork_upper_pos[1] - m.fork_lower_pos[1], m.fork_upper_pos[2] - m.fork_lower_pos[2]});
  dMatrix3 r;
  dRFromAxisAndAngle(r, n.x, n.y, n.z, 0.2);
  for (int b : {BIKE_FORK_UPPER, BIKE_FORK_LOWER, BIKE_FRONT_WHEEL}) {
    Vec3 p = vec3_from(dBodyGetPosition(bike->bodies[b])) - anchor;
    Vec3 q = {(float)(r[0] * p.x + r[1] * p.y + r[2] * p.z), (float)(r[4] * p.x + r[5] * p.y + r[6] * p.z),
              (float)(r[8] * p.x + r[9] * p.y + r[10] * p.z)};
    q += anchor;
    dBodySetPosition(bike->bodies[b], q.x, q.y, q.z);
    dBodySetRotation(bike->bodies[b], r);
  }
  float angle = (float)dJointGetHingeAngle(bike->joints[JOINT_STEERING]);
  ASSERT_NEAR(std::fabs(angle), 0.2f, 1e-4);
  for (float steer : {0.0f, 1.0f}) {
    BikeControls c = {};
    c.steer = steer;
    set_controls(bike, &c);
    clear_forces(bike);
    steering_model(bike);
    EXPECT_NEAR(steering_torque_on_fork(bike), -75 * angle, 1e-3) << steer;
  }
}

TEST_F(Ride, CrashDelaysByCrashCount) {
  int delays[CRASH_DELAY_ENTRIES];
  for (int k = 0; k < CRASH_DELAY_ENTRIES; ++k) delays[k] = 10 * k;
  set_crash_delays(delays);
  Bike* bike = make_bike();
  struct Row {
    int count, counter;
  } rows[] = {{0, 512}, {4, 552}, {15, 662}, {40, 662}};
  for (const Row& row : rows) {
    reset_bike(bike);
    bike->crash_count = row.count;
    crash_start(bike);
    EXPECT_EQ(bike->crash_counter, row.counter) << row.count;
    EXPECT_EQ(bike->crash_count, row.count + 1);
  }
  int zero[CRASH_DELAY_ENTRIES] = {};
  set_crash_delays(zero);
}

TEST(RiderInputs, StickySitDabTogglesOnEachPress) {
  StickySitDab state = {};
  struct Step {
    float input, value;
  } steps[] = {{0, 0}, {0.6f, 1}, {1, 1}, {0.4f, 1}, {0.9f, 0}, {0.2f, 0}, {0.51f, 1}};
  for (const Step& s : steps) EXPECT_EQ(sticky_sit_dab(&state, s.input), s.value) << s.input;
}

TEST(RiderInputs, ClutchLetsGoAtOnceAndComesBackSlowly) {
  struct Row {
    float current, lever, out;
  } rows[] = {
      {1, 1, 0},             // pulled: free at once
      {1, 0.4375f, 0.5f},    // half way
      {0, 0, 1.0f / 32},     // released: 4 per second
      {0.5f, 0, 0.5f + 1.0f / 32},
      {0.99f, 0, 0.99f + 1.0f / 32},
  };
  for (const Row& row : rows) EXPECT_FLOAT_EQ(clutch_from_lever(row.current, row.lever), row.out);
}

TEST_F(Ride, BackingUpAt5FtPerSecondDoesNothing) {
  Bike* bike = bike_at(32, 24);
  set_auto_dab(&bike->tuning, false);
  for (float speed : {5.0f, 4.0f}) {
    SCOPED_TRACE(speed);
    place_bike(bike, 32, 0.2f, 24, 0);
    set_velocity(bike, Vec3{0, 0, -speed});
    BikeControls c = {};
    c.back_up = 1;
    set_controls(bike, &c);
    clear_forces(bike);
    physics_set_clock(64, 0);
    back_up_or_stop(bike);
    float push = length(vec3_from(dBodyGetForce(bike->bodies[BIKE_FRAME])));
    if (speed >= 5) {
      EXPECT_EQ(bike->controls.sit_dab, 0);
      EXPECT_EQ(push, 0);
    } else {
      EXPECT_EQ(bike->controls.sit_dab, 1);
      EXPECT_GT(push, 0);
    }
  }
}

// --- The pose ---

TEST(RiderPose, LimbReachIsLimitedAndBendsTowardsTheHint) {
  Vec3 root = {0, 0, 0}, hint = {0, 0, 1};
  struct Row {
    Vec3 target;
    Vec3 joint;
  } rows[] = {
      // At 0.95 of the reach (1.9 of 2) and beyond it: the same joint.
      {{1.9f, 0, 0}, {0.95f, 0, std::sqrt(1 - 0.95f * 0.95f)}},
      {{5, 0, 0}, {0.95f, 0, std::sqrt(1 - 0.95f * 0.95f)}},
      {{1, 0, 0}, {0.5f, 0, std::sqrt(0.75f)}},
  };
  for (const Row& row : rows) {
    Vec3 j = limb_joint(root, row.target, 1, 1, hint);
    EXPECT_NEAR(j.x, row.joint.x, 1e-5);
    EXPECT_NEAR(j.y, row.joint.y, 1e-5);
    EXPECT_NEAR(j.z, row.joint.z, 1e-5);
  }
}

TEST_F(Ride, FeetStandOnThePegsAndFollowTheLimbPointsWhenDown) {
  Bike* bike = make_bike();
  place_bike(bike, 32, 5, 24, 0.3f);
  const BikeModel& m = bike->model;
  FootPoints feet = foot_points(bike);
  for (int side = 0; side < 2; ++side) {
    dVector3 peg;
    dBodyGetRelPointPos(bike->bodies[BIKE_FRAME], m.pegs[side][0], m.pegs[side][1], m.pegs[side][2], peg);
    EXPECT_NEAR(feet.feet[side].x, peg[0], 1e-5);
    EXPECT_NEAR(feet.feet[side].y, peg[1], 1e-5);
    EXPECT_NEAR(feet.feet[side].z, peg[2], 1e-5);
    EXPECT_EQ(feet.weight[side], 0);
  }
  // Crashed: at 128 the feet are the limb points; at 64, 1/128 of the way.
  Vec3 limb[2] = {{10, 1, 10}, {12, 1, 10}};
  std::memcpy(bike->limb_points, limb, sizeof limb);
  bike->crash_counter = 128;
  feet = foot_points(bike);
  for (int side = 0; side < 2; ++side) {
    EXPECT_NEAR(length(feet.feet[side] - limb[side]), 0, 1e-5);
    EXPECT_EQ(feet.weight[side], 1);
  }
  // At 64 the legs are lifted 1.75 ft and 2/3 ft back off the pegs.
  bike->crash_counter = 64;
  feet = foot_points(bike);
  for (int side = 0; side < 2; ++side) {
    dVector3 lifted;
    dBodyGetRelPointPos(bike->bodies[BIKE_FRAME], m.pegs[side][0], m.pegs[side][1] + 1.75f, m.pegs[side][2] + 2.0f / 3,
                        lifted);
    Vec3 posed = vec3_from(lifted);
    EXPECT_NEAR(length(feet.feet[side] - (posed + (limb[side] - posed) / 128)), 0, 1e-4);
  }
}

}  // namespace

namespace {

// Gates 0..3 along x, 100 ft apart; the first lap 0, 1 (flagged), 2, 3; the
// normal lap 0, 2, 3. Rows of the line store: first lap 0..2, normal lap 3..5.
void gated_track(Track* track) {
  track->gate_count = 4;
  track->gates = (TimingGate*)calloc(4, sizeof(TimingGate));
  for (int g = 0; g < 4; ++g) {
    track->gates[g].position[0] = 10.0f + 100 * g;
    track->gates[g].position[2] = 50;
    track->gates[g].normal[0] = 1;
    track->gates[g].size = 20;
  }
  int first[] = {0, 1 + GATE_FLAG, 2, 3}, normal[] = {0, 2, 3};
  track->first_lap = (int*)malloc(sizeof first);
  memcpy(track->first_lap, first, sizeof first);
  track->first_lap_count = 4;
  track->first_lap_real = 3;
  track->normal_lap = (int*)malloc(sizeof normal);
  memcpy(track->normal_lap, normal, sizeof normal);
  track->normal_lap_count = 3;
  track->normal_lap_real = 3;
  track->robot_line_rows = 6;
  track->robot_lines = (RobotLine*)calloc(6 * ROBOT_LINES_PER_ROW, sizeof(RobotLine));
}

// A recorded line along z = 20 from x0, one point every 8 ft.
void record_line(Track* track, int row, int slot, float x0, int count, int time) {
  RobotLine* line = &track->robot_lines[row * ROBOT_LINES_PER_ROW + slot];
  line->points = (RobotLinePoint*)calloc(count, sizeof(RobotLinePoint));
  for (int k = 0; k < count; ++k) line->points[k] = {x0 + 8.0f * k, 0, 20, 30, 0};
  line->count = count;
  line->recorded_time = time;
}

TEST_F(Ride, TheRealignPointFollowsRobotPathsRecordedLinesOrTheGate) {
  gated_track(track);
  // Segment 1's best line (slot 2, faster than slot 0) and segment 2's.
  record_line(track, 1, 0, 200, 6, 900);
  record_line(track, 1, 2, 100, 10, 800);
  record_line(track, 2, 0, 500, 5, 700);
  RobotLinePoint path[3] = {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}, {7, 8, 9, 0, 0}};
  Bike* bike = make_bike();
  struct Row {
    const char* what;
    float frame_x;
    int gates_passed;
    bool robot;
    int target;
    Vec3 point;
  } rows[] = {
      {"robot on its path", 0, 2, true, 1, {4, 5, 6}},
      {"robot past its path's end: the gate, flag removed", 0, 1, true, 3, {110, 0, 50}},
      {"the best line, four points ahead", 125, 2, false, 0, {156, 0, 20}},
      {"near the line's end: on into the next row's line", 165, 2, false, 0, {516, 0, 20}},
      {"at the line's last point: the next segment", 172, 2, false, 0, {532, 0, 20}},
      {"no line in the row: the gate", 0, 0, false, 0, {10, 0, 50}},
      {"second lap: its row is empty, the gate of its position", 0, 5, false, 0, {210, 0, 50}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    place_bike(bike, row.frame_x, 0, 20 - 3.6f, 0);
    bike->race_link = {};
    bike->race_link.gates_passed = row.gates_passed;
    bike->race_link.robot = row.robot;
    if (row.robot) {
      bike->race_link.robot_path = path;
      bike->race_link.robot_path_count = 3;
      bike->race_link.robot_target = row.target;
    }
    Vec3 p;
    ASSERT_TRUE(realign_point(bike, track, &p));
    EXPECT_NEAR(p.x, row.point.x, 1e-4);
    EXPECT_NEAR(p.y, row.point.y, 1e-4);
    EXPECT_NEAR(p.z, row.point.z, 1e-4);
  }
}

}  // namespace

