// The shipped starting gate met by bikes: lying after the drop it is ridden
// over at racing speed like the ground; standing before the drop it holds
// a bike back without touching one that waits where race control puts it.
#include <algorithm>
#include <cmath>

#include "bike/rider_control.h"
#include "bike/setup.h"
#include "ride_fixture.h"

namespace {

using Gate = RideTest;

constexpr float kStanding = 0.5890486f;  // the gate's tilt before the drop (rad)
const Vec3 kHinge = {512, 0, 700};

void default_setup(Bike* bike) {
  BikeSetup setup;
  bike_setup_defaults(&setup);
  stability_preset(&setup, setup.stability);
  ASSERT_TRUE(apply_setup(bike, &setup));
}

// The flat 1024 ft field with one shipped gate, its hinge at kHinge and its
// grate reaching towards riders who face `angle`; tilted up by `tilt`.
Statue* gate_on_field(Gate* t, float angle, float tilt) {
  track_deallocate(t->track);
  track_create_empty(t->track, "flat", 8, 2.0f);
  int k = add_statue(t->track, kHinge.x, 0, kHinge.z, angle, nullptr, nullptr, "@startgate.shp", false);
  rebuild_statue_grid(t->track);
  Statue* gate = array_at<Statue>(&t->track->statues, k);
  float* o = gate->orientation;
  float c = std::cos(tilt), s = std::sin(tilt);
  for (int i = 0; i < 3; ++i) {
    float y = o[3 + i], z = o[6 + i];
    o[3 + i] = c * y - s * z;
    o[6 + i] = s * y + c * z;
  }
  return gate;
}

float heading_of(const Bike* bike) {
  Vec3 v = RideTest::velocity(bike);
  return std::atan2(-v.x, -v.z);
}

// Lying grates fill the start line that every lap crosses at full speed,
// square or at a slant, anywhere across a grate. The rider holds the
// throttle and the bars straight: the bike keeps its line, its wheels stay
// down and nothing throws it.
TEST_F(Gate, ALyingGateIsRiddenOverAtRacingSpeedLikeTheGround) {
  struct Case {
    float gate_angle;  // the riders' heading at the start (rad)
    float slant;       // the crossing's heading from it (degrees)
    float across;      // ft off the grate's centre line
    float speed;       // ft/s
  } cases[] = {
      {0, 0, 0, 50},          {0, 0, 0.35f, 50},   {0, 20, 0, 50},       {0, 30, 0.3f, 55},
      {0, -25, -0.6f, 45},    {-1.5707964f, 0, 0.8f, 50}, {-1.5707964f, 15, 0, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gate angle " << c.gate_angle << ", slant " << c.slant << ", across " << c.across
                                    << ", " << c.speed << " ft/s");
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Statue* gate = gate_on_field(this, c.gate_angle, 0);
    ASSERT_TRUE(gate->shape);
    float heading = c.gate_angle + c.slant * 3.14159265f / 180;
    Vec3 forward = {-std::sin(heading), 0, -std::cos(heading)};
    Vec3 riders = {std::sin(c.gate_angle), 0, std::cos(c.gate_angle)};  // from the hinge to the riders
    Vec3 side = {riders.z, 0, -riders.x};
    // The grate's middle, 1.3 ft from the hinge; the bike starts 100 ft before it.
    Vec3 middle = kHinge + riders * 1.3f + side * c.across;
    Vec3 start = middle - forward * 100.0f;
    Bike* bike = bike_at(start.x, start.z, heading, "crf250(2013)");
    default_setup(bike);
    set_rolling(bike, Vec3{-std::sin(heading), 0, -std::cos(heading)}, c.speed);
    int touched = 0, airborne = 0;
    float rest_front = 0, rest_rear = 0;
    float most_rise = 0, most_lean = 0, most_turn = 0, least_speed = 1e9f;
    // Rolling steadily by 60 ft before the grate; watched until 60 ft past it.
    for (int n = 0; n < 128 * 3; ++n) {
      BikeControls controls = {};
      float v = length(velocity(bike));
      controls.throttle = clamp((c.speed - v) * 0.2f + 0.3f, 0.0f, 1.0f);
      controls.clutch = 1;
      set_controls(bike, &controls);
      int before = gate->touch_tick;
      gate->touch_tick = -1;
      run_tick();
      if (gate->touch_tick == tick - 1) touched++;
      else gate->touch_tick = before;
      float to_middle = dot(position(bike) - middle, forward);
      float front = position(bike, BIKE_FRONT_WHEEL).y, rear = position(bike, BIKE_REAR_WHEEL).y;
      if (to_middle < -60) {
        rest_front = front, rest_rear = rear;
        continue;
      }
      if (to_middle > 60) break;
      if (!wheel_touching(bike, WHEEL_FRONT) || !wheel_touching(bike, WHEEL_REAR)) airborne++;
      most_rise = std::max({most_rise, front - rest_front, rear - rest_rear});
      most_lean = std::max(most_lean, std::fabs(lean_angle(bike)));
      float turn = std::remainder(heading_of(bike) - heading, 2 * 3.14159265f);
      most_turn = std::max(most_turn, std::fabs(turn));
      least_speed = std::min(least_speed, length(velocity(bike)));
    }
    ASSERT_GT(rest_front, 0) << "the bike reached the grate";
    EXPECT_EQ(bike->crash_counter, 0);
    EXPECT_EQ(airborne, 0) << "both wheels stay on the ground";
    EXPECT_LT(most_rise, 0.05f) << "no wheel is kicked up (ft)";
    EXPECT_LT(most_lean * 57.3f, 1.0f) << "degrees of lean";
    EXPECT_LT(most_turn * 57.3f, 1.0f) << "degrees off the line";
    EXPECT_GT(least_speed, c.speed - 1.5f) << "ft/s";
    EXPECT_EQ(touched, 0) << "ticks a loaded tyre met the grate";
  }
}

// Before the drop the standing grate's free edge holds the front wheel of
// a bike whose rider pins the throttle, and a bike that waits where race
// control sets the first row down does not touch it (a touched gate would
// not fall).
TEST_F(Gate, AStandingGateHoldsAPushingBikeAndClearsAWaitingOne) {
  for (float angle : {0.0f, -1.5707964f, 2.5f}) {
    SCOPED_TRACE(angle);
    for (Bike* b : bikes) destroy_bike(b);
    bikes.clear();
    Statue* gate = gate_on_field(this, angle, kStanding);
    Vec3 riders = {std::sin(angle), 0, std::cos(angle)};
    // The slot is 3 ft behind the hinge, the first row 0.625 ft behind that.
    Vec3 at = kHinge + riders * 3.625f;
    Bike* bike = bike_at(at.x, at.z, angle, "crf250(2013)");
    default_setup(bike);
    gate->touch_tick = -1;
    BikeControls waiting = {};
    waiting.front_brake = 1;
    waiting.rear_brake = 1;
    for (int n = 0; n < 128 * 2; ++n) {
      set_controls(bike, &waiting);
      run_tick();
    }
    EXPECT_EQ(gate->touch_tick, -1) << "the waiting bike does not touch the gate";
    float nearest = 1e9f;
    for (int n = 0; n < 128 * 4; ++n) {
      BikeControls pinned = {};
      pinned.throttle = 1;
      pinned.clutch = 1;
      set_controls(bike, &pinned);
      run_tick();
      nearest = std::min(nearest, dot(position(bike, BIKE_FRONT_WHEEL) - kHinge, riders));
    }
    EXPECT_GE(gate->touch_tick, 0) << "the pushing bike leans on the gate";
    // The standing grate's free edge is 2.6 cos(33.75 deg) = 2.16 ft out.
    EXPECT_GT(nearest, 2.16f) << "the front wheel's centre stays behind the free edge";
    EXPECT_EQ(bike->crash_counter, 0);
  }
}

}  // namespace

namespace {

// Every shipped track's fallen gates lie with their collision balls below
// the ground a loaded tyre rolls on (it sinks about 0.1 ft), wherever the
// start line's ground is not quite flat under a grate.
TEST_F(Gate, EveryShippedTracksFallenGatesLieBelowTheRiddenGround) {
  for (const char* name : {"rabbithill", "harborarena", "sandyhollow"}) {
    SCOPED_TRACE(name);
    track_deallocate(track);
    TrackLoadOptions options = {};
    ASSERT_TRUE(track_load(track, name, name, &options));
    ASSERT_GT(track->start_slot_count, 0);
    float highest = -1e9f;
    for (int g = 0; g < track->start_slot_count; ++g) {
      const Statue* gate = array_at<Statue>(&track->statues, track->start_slots[g].statue);
      ASSERT_TRUE(gate->shape);
      // As loaded, the gate's pose is the lying one the fall ends in.
      const float* o = gate->orientation;
      for (int k = 0; k < gate->shape->count; ++k) {
        const ShapeSphere& b = gate->shape->spheres[k];
        Vec3 c = {gate->x + o[0] * b.x + o[3] * b.y + o[6] * b.z, gate->y + o[1] * b.x + o[4] * b.y + o[7] * b.z,
                  gate->z + o[2] * b.x + o[5] * b.y + o[8] * b.z};
        highest = std::max(highest, c.y + b.r - height_at(&track->terrain, c.x, c.z));
      }
    }
    EXPECT_LT(highest, -0.12f) << "ft above the ground under a ball";
  }
}

}  // namespace
