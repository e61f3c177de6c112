// What the driving law does about the air: a landing is ridden with the bars
// straight and the lean let back in gradually; a hop off a bump the recorded
// rider did not fly gets part throttle, while a real flight has its pitch
// worked with the throttle and the rear brake.
#include "driving_fixture.h"
#include "terrain/height_field.h"

#include <cmath>
#include <cstdio>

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

// A jump on flat ground along -z: a take-off face curving up into a
// straight ramp to its lip, a short deck, and a long landing slope.
struct Jump {
  float start = 150;     // ft along the run where the face begins
  float height = 6;      // ft, the lip
  float lip = 0.55f;     // rad, the ramp's angle
  float straight = 8;    // ft of straight ramp below the lip
  float deck = 20;       // ft
  float landing = 0.35f; // rad, the landing slope's angle...
  float bottom = -14;    // ...down to this height
  float radius() const { return (height - straight * sinf(lip)) / (1 - cosf(lip)); }
  float arc() const { return radius() * sinf(lip); }
  float lip_at() const { return start + arc() + straight * cosf(lip); }
  float at(float s) const {
    float u = s - start;
    if (u <= 0) return 0;
    if (u < arc()) return radius() - sqrtf(radius() * radius() - u * u);
    if (s < lip_at()) return radius() * (1 - cosf(lip)) + (u - arc()) * tanf(lip);
    u = s - lip_at() - deck;
    return u < 0 ? height : fmaxf(height - u * tanf(landing), bottom);
  }
};

class Flight : public Air {
 public:
  Jump jump;
  float z0 = 500, x0 = 256;  // the run starts here and heads along -z

  void SetUp() override {
    Air::SetUp();
    HeightField* hf = &t.track.terrain;
    height_field_free(hf);
    height_field_create(hf, 7, 2.0f);  // 512 ft square
    for (int j = 0; j < hf->N; ++j)
      for (int i = 0; i < hf->N; ++i) hf->heights[j * hf->N + i] = jump.at(z0 - j * hf->s);
  }

  // A line recorded at speed v: a point every quarter second, those over
  // the gap along the flight off the lip (at 0.8 of its angle, as bikes
  // leave) with negative speeds.
  void record(float v) {
    std::vector<RobotLinePoint> points;
    float a = 0.8f * jump.lip;
    for (float s = 60; s < 420; s += v * 0.25f) {
      float y = jump.at(s) + 2, speed = v, u = s - jump.lip_at();
      float flight = jump.height + u * tanf(a) - 16 * u * u / (v * v * cosf(a) * cosf(a));
      if (u > 0 && flight > jump.at(s) + 0.3f) {
        y = flight + 2;
        speed = -v;
      }
      points.push_back({x0, y, z0 - s, speed, 0});
    }
    ride_along(points, 1);
  }

  // Rolling at v, wheels turning with the ground, as if it had been riding so.
  void roll(float v) {
    place_bike(bike, x0, 0, z0 - 70, 0);
    for (int k = 0; k < 400 && bike_collides(bike, &t.track); ++k) move_bike(bike, 0, 0.25, 0);
    set_rolling(bike, vec3(0, 0, -1), v);
    robot.ground_ticks = 1 << 20;
  }

  float pitch() const {
    dVector3 fw;
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, fw);
    return asinf(clamp(float(fw[1]), -1.0f, 1.0f));
  }
  float along() const { return z0 - float(dBodyGetPosition(bike->bodies[BIKE_FRAME])[2]); }
};

// Off the lip the bike pitches nose-down (its rear shock, loaded by the face,
// kicks the tail up after the front wheel has left); a law that follows the
// flight path on top of that lands on the front wheel. The robot must come
// down with the bike's pitch near the slope under it, and ride on.
TEST_F(Flight, a_robot_lands_a_jump_with_the_bike_pitched_like_the_ground_it_comes_down_on) {
  constexpr float DEG = float(180 / M_PI);
  for (float v : {35.0f, 40.0f, 45.0f}) {
    record(v);
    roll(v);
    float lip_speed = 0, landing_pitch = 0, slope = 0;
    int flown = 0, landed = -1, tick = 0;
    for (; tick < 6 * TICKS && (landed < 0 || tick < landed + TICKS); tick++) {
      bool was_flying = flown > 0;
      ride_tick(tick);
      bool flying = !wheel_touching(bike, WHEEL_FRONT) && !wheel_touching(bike, WHEEL_REAR);
      if (flying && !was_flying && along() > jump.start) lip_speed = length(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])));
      if (flying && along() > jump.start) flown++;
      if (!flying && was_flying && landed < 0) {
        landed = tick;
        landing_pitch = pitch();
        slope = atan2f(jump.at(along() + 1) - jump.at(along() - 1), 2.0f);
      }
    }
    char what[160];
    std::snprintf(what, sizeof what, "%.0f ft/s towards the lip, %.1f off it: %.2f s in the air, landed at %.0f deg on %.0f deg",
                  v, lip_speed, flown / float(TICKS), landing_pitch * DEG, slope * DEG);
    std::printf("[ flight ] %s\n", what);
    ASSERT_GT(flown, TICKS / 2) << what << ": it flew";
    EXPECT_LT(fabsf(landing_pitch - slope), 10 / DEG) << what;
    EXPECT_EQ(bike->crash_counter, 0) << what << ": ridden on";
    EXPECT_GT(length(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME]))), 25.0f) << what << ": ridden on";
  }
}

}  // namespace

