// Energy audits: a bike that only rolls, falls and lands (clutch pulled,
// throttle shut) can gain no energy from its suspension, its rider's
// springs or its contacts with the ground. Its kinetic and potential energy
// may rise above the start only by what its springs held then; a bump may
// throw it no faster upwards than the bump's steepest face turns its speed.
#include <cstdio>
#include <cstring>

#include "bike/setup.h"
#include "datagen.h"
#include "ride_fixture.h"

namespace {

using Energy = RideTest;

// One cosine bump of a rhythm section: 3 ft high, 19 ft long, across the
// field at z 300 ... 281, on a 1.25 ft grid as the shipped tracks have.
constexpr float BUMP_START = 300, BUMP_LENGTH = 19, BUMP_HEIGHT = 3;

float bump(float, float z) {
  float u = BUMP_START - z;
  if (u <= 0 || u >= BUMP_LENGTH) return 0;
  return BUMP_HEIGHT * (0.5f - 0.5f * std::cos(2 * (float)M_PI * u / BUMP_LENGTH));
}

// Kinetic (moving and turning) and potential energy of the seven bodies,
// ft lbf.
double mechanical_energy(const Bike* bike) {
  double e = 0;
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    dBodyID body = bike->bodies[b];
    dMass m;
    dBodyGetMass(body, &m);
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* w = dBodyGetAngularVel(body);
    dVector3 wb;
    dBodyVectorFromWorld(body, w[0], w[1], w[2], wb);
    double turning = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) turning += wb[i] * m.I[i * 4 + j] * wb[j];
    e += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + 0.5 * turning -
         m.mass * PHYSICS_GRAVITY * dBodyGetPosition(body)[1];
  }
  return e;
}

void default_setup(Bike* bike) {
  BikeSetup setup;
  bike_setup_defaults(&setup);
  stability_preset(&setup, setup.stability);
  ASSERT_TRUE(apply_setup(bike, &setup));
}

// Settled on its wheels, then rolling along its heading at `speed` with
// the wheels turning with the ground.
void roll(RideTest* t, Bike* bike, float speed) {
  for (int k = 0; k <= 128; ++k) {
    BikeControls c = {};
    // The last tick lets the brakes go, or they would still hold the
    // wheels in the first step of the ride.
    c.front_brake = c.rear_brake = k < 128 ? 1 : 0;
    set_controls(bike, &c);
    t->run_tick();
  }
  const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
  Vec3 v = Vec3{-(float)r[2], -(float)r[6], -(float)r[10]} * speed;
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) dBodySetLinearVel(bike->bodies[b], v.x, v.y, v.z);
  for (auto& slot : bike->rider_velocity) std::memcpy(slot, &v, sizeof slot);
  for (int w = 0; w < 2; ++w) {
    float spin = -speed / (bike->wheels[w].radius + bike->wheels[w].tire_radius);
    dBodySetAngularVel(bike->wheels[w].body, r[0] * spin, r[4] * spin, r[8] * spin);
  }
}

struct Coast {
  double start = 0, most = 0, end = 0;  // ft lbf
  float most_up_speed = 0;              // of the frame, ft/s
  float highest = -1e9f;                // frame height, ft
  int crash_tick = -1;
};

// Clutch pulled, throttle shut, bars left alone.
Coast coast(RideTest* t, Bike* bike, int ticks, const std::function<void(const Bike*, int)>& watch = nullptr) {
  Coast log;
  log.start = log.most = mechanical_energy(bike);
  for (int k = 0; k < ticks; ++k) {
    BikeControls c = {};
    set_controls(bike, &c);
    t->run_tick();
    double e = mechanical_energy(bike);
    log.most = std::max(log.most, e);
    log.most_up_speed = std::max(log.most_up_speed, RideTest::velocity(bike).y);
    log.highest = std::max(log.highest, RideTest::position(bike).y);
    if (bike->crash_counter > 0 && log.crash_tick < 0) log.crash_tick = k;
    if (watch) watch(bike, k);
  }
  log.end = mechanical_energy(bike);
  return log;
}

// What the springs of a bike standing on its wheels hold: its weight over
// a foot of sag is more than the fork, shock, tyres and rider's springs
// store at rest.
double spring_allowance(const Bike* bike) { return bike->total_mass * -PHYSICS_GRAVITY * 1.0; }

TEST_F(Energy, ABumpThrowsACoastingBikeNoHigherThanItsSpeedAllows) {
  track_deallocate(track);
  track_create_empty(track, "bump", 8, 1.25f);
  set_heights(bump);
  // The steepest face of the bump turns the speed upwards by at most this.
  float steepest = std::sin(std::atan(BUMP_HEIGHT * (float)M_PI / BUMP_LENGTH));
  struct Row {
    const char* model;
    float speed;
  } rows[] = {{"cr125", 24}, {"crf250(2013)", 24}, {"crf250(2013)", 30}, {"crf250(2013)", 36}, {"crf450(2013)", 30}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.model) + " at " + std::to_string(row.speed));
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Bike* bike = bike_at(320, 325, 0, row.model);
    default_setup(bike);
    roll(this, bike, row.speed);
    float ride_height = position(bike).y;
    Coast log = coast(this, bike, 384);
    std::printf("[ energy ] bump, %s at %.0f ft/s: in %.0f ft lbf, most %+.0f, out %+.0f; up at %.1f ft/s (face allows %.1f), "
                "frame %.2f ft over its ride height\n",
                row.model, row.speed, log.start, log.most - log.start, log.end - log.start, log.most_up_speed,
                row.speed * steepest, log.highest - ride_height);
    EXPECT_LE(log.most, log.start + spring_allowance(bike));
    EXPECT_LT(log.end, log.start);
    EXPECT_LE(log.most_up_speed, 1.05f * row.speed * steepest);
    EXPECT_LT(position(bike).z, BUMP_START - BUMP_LENGTH) << "it rolled over the bump";
    EXPECT_EQ(log.crash_tick, -1);
  }
}

TEST_F(Energy, ADroppedBikeLandsWithoutBouncingBackUp) {
  track_deallocate(track);
  track_create_empty(track, "flat", 8, 2.0f);
  for (float drop : {3.0f, 6.0f}) {
    SCOPED_TRACE(drop);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Bike* bike = bike_at(512, 900, 0, "crf250(2013)");
    default_setup(bike);
    roll(this, bike, 20);
    float ride_height = position(bike).y;
    move_bike(bike, 0, drop, 0);
    float rebound = -1e9f;
    bool landed = false;
    Coast log = coast(this, bike, 256, [&](const Bike* b, int) {
      landed = landed || wheel_touching(b, WHEEL_FRONT) || wheel_touching(b, WHEEL_REAR);
      if (landed) rebound = std::max(rebound, position(b).y - ride_height);
    });
    std::printf("[ energy ] %.0f ft drop at 20 ft/s: in %.0f ft lbf, out %+.0f, back up to %.2f ft over the ride height\n", drop,
                log.start, log.end - log.start, rebound);
    EXPECT_TRUE(landed);
    EXPECT_LE(log.most, log.start + spring_allowance(bike));
    EXPECT_LT(rebound, 0.25f * drop);
    EXPECT_EQ(log.crash_tick, -1);
  }
}

// A coasting bike's ride over the shipped tracks' features: from `back`
// ft before the feature, along the course's heading.
Coast coast_over(RideTest* t, const TrackDesign& design, const char* folder, const char* name, int feature, float back,
                 float speed) {
  Coast log;
  track_deallocate(t->track);
  TrackLoadOptions options = {};
  if (!track_load(t->track, folder, name, &options)) {
    ADD_FAILURE() << "no track " << folder;
    return log;
  }
  Course course;
  char error[256];
  if (!build_course(&design, &course, error, sizeof error)) {
    ADD_FAILURE() << error;
    return log;
  }
  const Feature& f = design.features[feature];
  int k = course_index(&course, course.move_start[f.move] + f.at - back);
  float angle = std::atan2(-(float)course.tx[k], -(float)course.tz[k]);
  for (Bike* b : t->bikes) destroy_bike(b);
  t->bikes.clear();
  Bike* bike = t->bike_at((float)course.x[k], (float)course.z[k], angle, "crf250(2013)");
  default_setup(bike);
  roll(t, bike, speed);
  log = coast(t, bike, 4 * 128);
  free_course(&course);
  EXPECT_LE(log.most, log.start + spring_allowance(bike));
  EXPECT_EQ(log.crash_tick, -1);
  return log;
}

TEST_F(Energy, LandingsAndWhoopsOnTheShippedTracksTakeEnergyAway) {
  // Rabbit Hill's first tabletop at its approach speed; Harbor Arena's
  // whoops.
  ASSERT_EQ(rabbithill_design.features[0].kind, TABLETOP);
  Coast table = coast_over(this, rabbithill_design, "rabbithill", "Rabbit Hill", 0, 60, 45);
  std::printf("[ energy ] Rabbit Hill tabletop at 45 ft/s: in %.0f ft lbf, most %+.0f, out %+.0f\n", table.start,
              table.most - table.start, table.end - table.start);
  ASSERT_EQ(harborarena_design.features[1].kind, WHOOPS);
  Coast whoops = coast_over(this, harborarena_design, "harborarena", "Harbor Arena", 1, 20, 30);
  std::printf("[ energy ] Harbor Arena whoops at 30 ft/s: in %.0f ft lbf, most %+.0f, out %+.0f\n", whoops.start,
              whoops.most - whoops.start, whoops.end - whoops.start);
}

}  // namespace
