// What the driving law works from, measured on real bikes placed beside a
// path: the bike's place along the path, the speed it aims at (recorded,
// braking for a stop ahead, behind a bike in the way), the time to the next
// airborne stretch, and the lean a side slope and its grip allow.
#include "driving_fixture.h"

#include "terrain/height_field.h"
#include "bike/contacts.h"
#include "bike/rider_control.h"
#include "bike/world.h"

#include <algorithm>
#include <cmath>
#include <vector>

TEST_F(Driving, place_on_the_path_and_the_speed_aimed_at) {
  struct Case {
    const char* what;
    std::vector<float> speeds;
    float position, target, airborne;
  } cases[] = {
      {"between the first two points", {20, 30, 40, 50, 60, 60}, 0.5f, 25.0f, 1e6f},
      {"recorded in the air: the magnitude, and airborne now", {-20, -30, 40, 50, 60, 60}, 0.5f, 25.0f, 5.0f},
      // Airborne from point 3: 3 points of 0.25 s, plus 5 ft at a standstill (1 ft/s).
      {"an airborne stretch ahead", {40, 40, 40, -40, -40, 40}, 0.5f, 40.0f, 0.75f + 5.0f},
      // A stop at point 2, 15 ft on: braking at 16 ft/s^2 from 12 ft/s there.
      {"a stop ahead", {40, 40, 0, 40, 40, 40}, 0.5f, sqrtf(144.0f + 2 * 16 * 15), 1e6f},
  };
  for (const Case& c : cases) {
    path(c.speeds);
    DrivingQuantities q = measure();
    EXPECT_NEAR(q.path_position, c.position, 1e-3f) << c.what;
    EXPECT_NEAR(q.target_speed, c.target, 1e-2f) << c.what;
    EXPECT_NEAR(q.airborne_in, c.airborne, 1e-3f) << c.what;
  }
}

// Where two lines were joined the path swerves where neither rider did: the
// robot slows for the path's own bends, not only for the recorded speeds,
// and braking in time for them; a straight path keeps its recorded speed.
TEST_F(Driving, the_path_s_own_bends_ahead_lower_the_speed_aimed_at) {
  struct Case {
    const char* what;
    float jog;  // ft the path steps sideways at its fifth point
    bool slower;
  } cases[] = {{"straight", 0.0f, false}, {"a 6 ft jog 35 ft ahead", 6.0f, true}};
  for (const Case& c : cases) {
    path({60, 60, 60, 60, 60, 60, 60, 60, 60, 60});
    for (int k = 5; k < robot.path_count; k++) robot.path[k].x += c.jog;
    DrivingQuantities q = measure();
    if (c.slower) {
      // 6 ft over 10 ft bends at about 1/20 ft: round 21 ft/s at the lean
      // the law takes bends at, plus braking at 16 ft/s^2 over the 35 ft there.
      EXPECT_NEAR(q.target_speed, sqrtf(21.0f * 21.0f + 2 * 16 * 35), 3.0f) << c.what;
    } else {
      EXPECT_NEAR(q.target_speed, 60.0f, 1e-3f) << c.what;
    }
  }
}

TEST_F(Driving, a_bike_in_the_way_slows_the_robot_behind_it) {
  path({60, 60, 60, 60, 60, 60, 60, 60});
  set_speed(bike, -40);  // riding along the path at 40 ft/s
  struct Case {
    const char* what;
    float dx, dz;  // where the other bike stands
    float target;  // the speed the robot then aims at
  } cases[] = {
      // Room to stop 10 ft short of its near end, 3 ft before its frame: 17 ft at 16 ft/s^2.
      {"standing 30 ft ahead", 0, -30, sqrtf(2 * 16 * 17.0f)},
      {"standing 8 ft ahead", 0, -8, 10},       // passed slowly, not waited behind
      {"30 ft ahead, 25 ft to the side", 25, -30, 60},
      {"alongside, as at the gate", 4, -1, 60},
      {"behind", 0, 30, 60},
      {"far ahead", 0, -120, 60},
  };
  for (const Case& c : cases) {
    other = make_bike();
    const dReal* p = dBodyGetPosition(other->bodies[BIKE_FRAME]);
    move_bike(other, here.x + c.dx - p[0], 0, here.z + c.dz - p[2]);
    set_speed(other, 0);
    float target = measure().target_speed;
    EXPECT_NEAR(target, c.target, 0.1f) << c.what;
    destroy_bike(other);
    other = nullptr;
  }
}

// The way is the robot's path ahead, not the strip straight ahead of it: in
// a bend the bike on the path round it is in the way and the one straight
// on, on the outside, is not. A bike beside, drawing level, is given way to
// by one of the two only; a slower bike close ahead is dropped back from
// gently.
TEST_F(Driving, the_bike_in_the_way_is_the_one_on_the_path_ahead) {
  struct Case {
    const char* what;
    float bend;           // ft the path's point k lies to the right: bend x k^2
    float dx, dz;         // where the other bike is
    float their_speed;    // ft/s along the path
    bool other_first;     // the other bike holds the earlier slot
    float target;         // the speed then aimed at; 0: not lowered
  } cases[] = {
      // Its near end, 3 ft before its frame, lies 33 ft along the path.
      {"on the path round a bend, standing", 0.5f, 8, -35, 0, false, sqrtf(2 * 16 * 23.0f)},
      {"straight on, off the path round the bend", 0.5f, 0, -35, 0, false, 0},
      {"lying 5 ft beside a straight path", 0, 5, -20, 0, false, 0},
      {"20 ft ahead, slower", 0, 0, -20, 20, false, sqrtf(20 * 20 + 2 * 16 * 10)},
      {"5 ft ahead, slower: dropped back from", 0, 0, -5, 30, false, 30 - 0.5f * 5},
      {"level, 2 ft beside, the later slot", 0, 2, 0, 40, false, 0},
      {"level, 2 ft beside, the earlier slot", 0, 2, 0, 40, true, 40 - 0.5f * 10},
      // Far off but fast, a bike's own footprint reaches back into the way:
      // 96 ft at 75 ft/s, to 49 ft along the 54 ft way.
      {"145 ft ahead, coming at 75 ft/s", 0, 0, -145, -75, false, sqrtf(2 * 16 * 39.0f)},
      {"160 ft ahead, coming at 75 ft/s", 0, 0, -160, -75, false, 0},
  };
  for (const Case& c : cases) {
    path({60, 60, 60, 60, 60, 60, 60, 60, 60, 60});
    for (int k = 0; k < robot.path_count; k++) robot.path[k].x += c.bend * k * k;
    set_speed(bike, -40);
    other = make_bike();
    const dReal* p = dBodyGetPosition(other->bodies[BIKE_FRAME]);
    move_bike(other, here.x + c.dx - p[0], 0, here.z + c.dz - p[2]);
    set_speed(other, -c.their_speed);
    DrivingQuantities q = measure(c.other_first);
    if (c.target > 0)
      EXPECT_NEAR(q.target_speed, c.target, 1.0f) << c.what;
    else
      EXPECT_EQ(q.target_speed, q.free_speed) << c.what;
    EXPECT_EQ(q.target_speed < q.free_speed, c.target > 0) << c.what;
    // The race's views of the field decide the same, to the bit.
    Bike* field[2] = {c.other_first ? other : bike, c.other_first ? bike : other};
    static BikeViews views;
    view_bikes(&views, field, 2);
    EXPECT_EQ(measure(c.other_first, &views).target_speed, q.target_speed) << c.what;
    destroy_bike(other);
    other = nullptr;
  }
}

// A bike moved in the middle of a tick (put back on its path) is judged
// where it is once its view is renewed, not where the tick found it.
TEST_F(Driving, a_renewed_view_follows_a_bike_moved_in_the_tick) {
  path({60, 60, 60, 60, 60, 60, 60, 60, 60, 60});
  set_speed(bike, -40);
  other = make_bike();
  const dReal* p = dBodyGetPosition(other->bodies[BIKE_FRAME]);
  move_bike(other, here.x - p[0], 0, here.z - 20 - p[2]);
  set_speed(other, -20);
  Bike* field[2] = {bike, other};
  static BikeViews views;
  view_bikes(&views, field, 2);
  DrivingQuantities behind = measure(false, &views);
  ASSERT_LT(behind.target_speed, behind.free_speed) << "the bike 20 ft ahead is not in the way";

  move_bike(other, 40, 0, 0);  // off the path, beside the way
  review_bike(&views, other);
  DrivingQuantities moved = measure(false, &views);
  EXPECT_EQ(moved.target_speed, measure().target_speed);
  EXPECT_EQ(moved.target_speed, moved.free_speed) << "judged where the view was read";
}

TEST_F(Driving, a_side_slope_and_its_grip_bound_the_lean) {
  path({30, 30, 30, 30, 30, 30});
  DrivingQuantities flat = measure();
  // Flat ground of the default surface (friction 1): 45 degrees either way.
  EXPECT_FLOAT_EQ(flat.lean_low, -atanf(1.0f));
  EXPECT_FLOAT_EQ(flat.lean_high, atanf(1.0f));

  // Rising 1 in 2 to +x (the bike's right) with friction 0.5: tilt and grip
  // are both atan(0.5), so the bike may lean one way only.
  HeightField* hf = &t.track.terrain;
  for (int j = 0; j < hf->N; j++)
    for (int i = 0; i < hf->N; i++) hf->heights[j * hf->N + i] = 0.5f * i * hf->s;
  float friction = hf->surface_types[0].friction[0].value;
  hf->surface_types[0].friction[0].value = 0.5f;
  hf->terrain_version++;  // as every change of the ground does: robots keep the ground under their path
  DrivingQuantities slope = measure();
  hf->surface_types[0].friction[0].value = friction;
  bool one_side = (fabsf(slope.lean_low) < 1e-3f && slope.lean_high > 0.9f - 1e-3f) ||
                  (fabsf(slope.lean_high) < 1e-3f && slope.lean_low < -0.9f + 1e-3f);
  EXPECT_TRUE(one_side) << slope.lean_low << " ... " << slope.lean_high;
}

// The bar-steering law must balance a bike without arcade steering: a robot
// that steers into its lean ends on its side instead of on the path.
TEST_F(Driving, a_robot_steers_onto_a_path_beside_it_and_stays_upright_without_arcade_steering) {
  // The path runs 3 ft to the side, so the robot has to lean over to reach it.
  Vec3 start = here;
  here.x += 3;
  path({20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20});
  here = start;
  robot.target = 1;
  robot.last_advance_tick = 0;
  robot_assists(bike);
  bike->tuning.arcade = false;
  Bike* bikes[1] = {bike};
  RobotWorld world = {&t.track, nullptr, &rng, 0, 0, bikes, 1};
  float lowest_up = 1;
  for (int tick = 1; tick <= 3 * 128; tick++) {
    world.tick = tick;
    physics_set_clock(tick, 0);
    contacts_step(&t.track, bikes, 1);
    physics_step();
    robot_assists(bike);
    Vec3 at = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
    dVector3 fw, up;
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, fw);
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 1, 0, up);
    float here3[3] = {at.x, at.y, at.z}, ahead[3] = {float(fw[0]), float(fw[1]), float(fw[2])};
    follow_path(&robot, tick, here3, ahead);
    BikeControls controls;
    drive(&robot, bike, &world, &controls);
    set_controls(bike, &controls);
    bike_step(bike);
    lowest_up = std::min(lowest_up, float(up[1]));
  }
  Vec3 end = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
  EXPECT_GT(lowest_up, 0.8f) << "the bike leaned past 37 degrees";
  EXPECT_LT(end.z, here.z - 25) << "it did not ride along the path";
  EXPECT_LT(std::fabs(end.x - (here.x + 3)), 2.0f) << "it did not reach the path";
}

// After a bike's front end strikes another, its own roll damping turns
// against the rider for half a second at every touch; rubbing along another
// bike in a pack keeps it so. A law that leaves the balancing to its own
// bar torque then saturates the bars while the lean runs away.
TEST_F(Driving, a_robot_struck_off_balance_while_its_front_rubs_another_bike_stays_upright) {
  struct Case {
    float speed;  // ft/s
    float kick;   // rad/s of roll the touch gives the bike
  } cases[] = {{12, 0.3f}, {12, 0.6f}, {16, 0.3f}, {20, 0.6f}};
  for (const Case& c : cases) {
    path(std::vector<float>(30, c.speed));
    robot.target = 1;
    robot.last_advance_tick = 0;
    robot.ground_ticks = 1 << 20;
    place_bike(bike, here.x, 0, here.z, 0);
    Bike* bikes[1] = {bike};
    for (int k = 0; k < 16; k++) {
      contacts_step(&t.track, bikes, 1);
      physics_step();
    }
    set_rolling(bike, vec3(0, 0, -1), c.speed);
    float most = 0;
    for (int tick = 1; tick <= 2 * 128; tick++) {
      // Touching for a second from half a second on: the value a front-end
      // touch sets, renewed every tick.
      if (tick >= 64 && tick < 3 * 64) bike->collision = 256;
      if (tick == 64) {
        // A roll about the line the tyres touch the ground along.
        Vec3 base = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
        base.y = 0;
        Vec3 w = vec3(0, 0, -c.kick);
        for (int b = 0; b < BIKE_BODY_COUNT; b++) {
          Vec3 r = vec3_from(dBodyGetPosition(bike->bodies[b])) - base;
          Vec3 dv = vec3(w.y * r.z - w.z * r.y, w.z * r.x - w.x * r.z, w.x * r.y - w.y * r.x);
          const dReal* lv = dBodyGetLinearVel(bike->bodies[b]);
          const dReal* av = dBodyGetAngularVel(bike->bodies[b]);
          dBodySetLinearVel(bike->bodies[b], lv[0] + dv.x, lv[1] + dv.y, lv[2] + dv.z);
          dBodySetAngularVel(bike->bodies[b], av[0] + w.x, av[1] + w.y, av[2] + w.z);
        }
      }
      ride_tick(tick);
      most = std::max(most, std::fabs(lean_angle(bike)));
    }
    EXPECT_LT(most, 0.35f) << c.speed << " ft/s, kicked at " << c.kick << " rad/s: leaned " << most << " rad";
    EXPECT_LT(vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME])).z, here.z - 1.5f * c.speed)
        << c.speed << " ft/s: it did not ride on";
  }
}

// A robot lying still on its side, its path not moved on for a long time,
// is put back upright on its path before its target, clear of other bikes;
// one still moving on, one whose rider the crash rules are standing up, and
// one whose time without an advance was spent behind the gate are left
// alone; one that has held an open throttle without moving is put back soon.
TEST_F(Driving, a_stuck_robot_is_put_back_upright_on_its_path_clear_of_other_bikes) {
  path({20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20});
  const std::vector<RobotLinePoint> points(robot.path, robot.path + robot.path_count);
  other = make_bike();
  Bike* bikes[2] = {bike, other};
  struct Case {
    const char* name;
    int since;       // ticks since the target last moved on
    int dropped;     // ticks since the gate dropped
    int blocked;     // ticks the throttle has been open without moving the bike
    bool down;       // the rider is down
    int other_at;    // path point the other bike stands on (-1: far away)
    int put_at;      // path point the robot is put back at (-1: left alone)
  } cases[] = {
      {"moving on 5 s ago", 5 * 128, 60 * 128, 0, false, -1, -1},
      {"stuck for 20 s", 20 * 128, 60 * 128, 0, false, -1, 11},
      {"20 s without an advance, but the gate dropped 5 s ago", 20 * 128, 5 * 128, 0, false, -1, -1},
      {"stuck for 20 s with the rider down", 20 * 128, 60 * 128, 0, true, -1, -1},
      {"throttle open 4 s without moving, advanced 5 s ago", 5 * 128, 60 * 128, 4 * 128, false, -1, 11},
      // Its frame stands 3.6 ft behind that point: too close to the next one back.
      {"stuck, another bike on the point before the target", 20 * 128, 60 * 128, 0, false, 11, 9},
  };
  for (const Case& c : cases) {
    robot.target = 12;  // beyond the reach at which the target moves on
    robot.put_backs = 0;
    robot.blocked = c.blocked;
    bike->crash_flag = 0;
    // On its side, 20 ft beside the path.
    place_bike(bike, here.x + 20, 0, here.z, 0);
    bike->crash_counter = c.down ? 50 : 0;
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 0, 1, 1.4);
    dBodySetRotation(bike->bodies[BIKE_FRAME], r);
    Vec3 o = c.other_at >= 0 ? vec3(points[c.other_at].x, 0, points[c.other_at].z) : vec3(here.x - 60, 0, here.z);
    place_bike(other, o.x, 0, o.z, 0);
    int tick = 60 * 128;
    robot.last_advance_tick = tick - c.since;
    RobotWorld world = {&t.track, nullptr, &rng, tick, tick - c.dropped, bikes, 2};
    RiderPasses passes = {nullptr, 0, 0};
    robot_step(&robot, bike, &world, &passes, false, 0);
    dVector3 up;
    dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 1, 0, up);
    Vec3 at = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
    EXPECT_EQ(robot.put_backs, c.put_at >= 0 ? 1 : 0) << c.name;
    EXPECT_EQ(up[1] > 0.99, c.put_at >= 0) << c.name;
    if (c.put_at < 0) continue;
    EXPECT_NEAR(at.x, points[c.put_at].x, 1.0f) << c.name;
    EXPECT_NEAR(at.z, points[c.put_at].z + 3.6f, 0.5f) << c.name << ": the frame stands behind the point";
    EXPECT_EQ(bike->crash_flag, 1) << c.name << ": the line it rode counts as failed";
  }
  bike->crash_counter = 0;
}

// A bike that has not moved for a while under an open throttle is held
// against something: the robot closes the throttle rather than holding the
// engine at full revs; one just setting off keeps it open.
TEST_F(Driving, a_robot_held_still_under_an_open_throttle_closes_it) {
  path({30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30});
  Bike* bikes[1] = {bike};
  int tick = 60 * 128;
  RobotWorld world = {&t.track, nullptr, &rng, tick, 0, bikes, 1};
  RiderPasses passes = {nullptr, 0, 0};
  struct Case {
    int blocked;  // ticks already held still with the throttle open
    bool closed;
  } cases[] = {{0, false}, {2 * 128, true}};
  for (const Case& c : cases) {
    // Standing on its wheels: in the air the law works the throttle for the pitch.
    place_bike(bike, here.x, 0, here.z, 0);
    for (int k = 0; k < 16; k++) {
      contacts_step(&t.track, bikes, 1);
      physics_step();
    }
    set_speed(bike, 0);
    robot.blocked = c.blocked;
    robot.last_advance_tick = tick;
    robot_step(&robot, bike, &world, &passes, false, 0);
    if (c.closed)
      EXPECT_EQ(bike->controls.throttle, 0.0f) << c.blocked;
    else
      EXPECT_GT(bike->controls.throttle, 0.5f) << c.blocked;
  }
}
