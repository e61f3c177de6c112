// What the driving law does about the air: a landing is ridden with the bars
// straight and the lean let back in gradually; a hop off a bump the recorded
// rider did not fly gets part throttle, while a real flight has its pitch
// worked with the throttle and the rear brake.
#include "driving_fixture.h"

#include <cmath>

namespace {

constexpr int TICKS = 128;

class Air : public Driving {
 public:
  Bike* bikes[1] = {nullptr};

  // On its wheels on the flat ground, then moving along -z.
  void stand_riding(float speed) {
    bikes[0] = bike;
    place_bike(bike, here.x, 0, here.z, 0);
    for (int k = 0; k < 16; k++) {
      contacts_step(&t.track, bikes, 1);
      physics_step();
    }
    set_speed(bike, -speed);
  }

  // 10 ft up, nose pitched down against a level flight along -z.
  void fly(float speed, float nose_down) {
    bikes[0] = bike;
    place_bike(bike, here.x, 10, here.z, 0);
    dMatrix3 r;
    dRFromAxisAndAngle(r, 1, 0, 0, -nose_down);
    dBodySetRotation(bike->bodies[BIKE_FRAME], r);
    for (int k = 0; k < BIKE_BODY_COUNT; k++) dBodySetAngularVel(bike->bodies[k], 0, 0, 0);
    contacts_step(&t.track, bikes, 1);
    set_speed(bike, -speed);
  }

  BikeControls drive_once() {
    RobotWorld world = {&t.track, nullptr, &rng, 60 * TICKS, 0, bikes, 1};
    robot.last_lean = lean_angle(bike);  // no roll rate of its own
    BikeControls c;
    drive(&robot, bike, &world, &c);
    return c;
  }
};

// The path runs 11 ft to the right: a bend that asks for a lean of about 0.3
// rad at 30 ft/s, which bar torque starts with a push of 2.5 per radian.
TEST_F(Air, a_landing_is_ridden_with_the_bars_straight_and_the_lean_let_back_in_over_0_4_s) {
  Vec3 start = here;
  here.x += 11;
  path(std::vector<float>(16, 30.0f));
  here = start;
  stand_riding(30);
  ASSERT_TRUE(wheel_touching(bike, WHEEL_FRONT) || wheel_touching(bike, WHEEL_REAR));

  robot.air_ticks = 0;
  robot.ground_ticks = 1 << 20;
  float settled = drive_once().steer;
  ASSERT_GT(fabsf(settled), 0.5f) << "the bend must ask for more than the landing allows";
  ASSERT_LT(fabsf(settled), 1.0f) << "the bend must not saturate the bars";

  struct Case {
    const char* what;
    float flown;     // s in the air before touching down
    float grounded;  // s on the ground since
    float share;     // of the settled steering (0: within the landing's bars)
  } cases[] = {
      {"touching down after a 0.6 s flight", 0.6f, 0.0f, 0},
      {"0.2 s after the landing", 0.6f, 0.2f, 0},
      {"0.3 s after the landing: three quarters of the lean", 0.6f, 0.3f, 0.75f},
      {"0.5 s after the landing: all of it", 0.6f, 0.5f, 1.0f},
      {"touching down after a 0.1 s hop: no landing", 0.1f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    robot.ground_ticks = 1 << 20;
    robot.air_ticks = int(c.flown * TICKS);
    float steer = 0;
    int ticks = int(c.grounded * TICKS);
    for (int k = 0; k <= ticks; k++) steer = drive_once().steer;
    if (c.share == 0) {
      EXPECT_LE(fabsf(steer), 0.2f + 1e-6f) << c.what;
    } else {
      EXPECT_NEAR(steer / settled, c.share, 0.05f) << c.what;
    }
  }
}

TEST_F(Air, a_hop_the_recorded_rider_did_not_fly_gets_part_throttle_a_flight_has_its_pitch_worked) {
  struct Case {
    const char* what;
    std::vector<float> speeds;  // the bike is between points 0 and 1
    float airborne;             // s since both wheels left the ground
    bool part_throttle;
  } cases[] = {
      {"one recorded point in the air here: a hop", {-40, 40, 40, 40, 40, 40}, 0.1f, true},
      {"one recorded point in the air just ahead: a hop", {40, -40, 40, 40, 40, 40}, 0.1f, true},
      {"no recorded point in the air: a hop", {40, 40, 40, 40, 40, 40}, 0.1f, true},
      {"two recorded points in the air here: a flight", {-40, -40, 40, 40, 40, 40}, 0.1f, false},
      {"two recorded points in the air ahead: a flight", {40, -40, -40, 40, 40, 40}, 0.1f, false},
      {"a hop that has lasted 0.6 s", {-40, 40, 40, 40, 40, 40}, 0.6f, false},
  };
  for (const Case& c : cases) {
    path(c.speeds);
    // Nose 0.3 rad down in level flight: worked, the pitch asks for full throttle.
    fly(40, 0.3f);
    ASSERT_FALSE(wheel_touching(bike, WHEEL_FRONT) || wheel_touching(bike, WHEEL_REAR)) << c.what;
    robot.air_ticks = int(c.airborne * TICKS);
    BikeControls controls = drive_once();
    if (c.part_throttle) {
      EXPECT_LE(controls.throttle, 0.3f + 1e-6f) << c.what;
      EXPECT_EQ(controls.rear_brake, 0.0f) << c.what;
    } else {
      EXPECT_EQ(controls.throttle, 1.0f) << c.what;
    }
    EXPECT_EQ(controls.steer, 0.0f) << c.what << ": bars straight in the air";
  }
}

}  // namespace
