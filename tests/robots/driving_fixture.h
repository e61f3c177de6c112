// A bike on the flat fixture ground beside a path made in code, and a robot
// to drive it: what the driving law's tests stand on.
#pragma once
#include "robots/robot.h"

#include "../bike/physics_fixture.h"
#include "line_fixture.h"
#include "core/vec.h"
#include "bike/contacts.h"
#include "bike/rider_control.h"
#include "bike/world.h"

#include <utility>
#include <vector>

class Driving : public PhysicsTest {
 public:
  LineTrack t{{0, 1}, {0}};
  Robot robot;
  Bike* bike = nullptr;
  Bike* other = nullptr;
  Mt19937 rng;
  Vec3 here;

  void SetUp() override {
    PhysicsTest::SetUp();
    robot_init(&robot, 1);
    mt_seed(&rng, 5);
    bike = make_bike();
    // To the middle of the 128 ft square, facing -z as a new bike does.
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    move_bike(bike, 64 - p[0], 0, 64 - p[2]);
    here = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
  }
  void TearDown() override {
    robot_free(&robot);
    destroy_bike(bike);
    if (other) destroy_bike(other);
    PhysicsTest::TearDown();
  }

  // Points 10 ft apart along -z, the first 5 ft behind the bike.
  void path(const std::vector<float>& speeds) {
    std::vector<RobotLinePoint> points;
    for (size_t k = 0; k < speeds.size(); k++) points.push_back({here.x, here.y, here.z + 5 - 10.0f * k, speeds[k], 0});
    ride_along(points, 3);
  }

  // The robot's path becomes these points (heading along -z), aiming at `target`.
  void ride_along(std::vector<RobotLinePoint>& points, int target) {
    RobotLine line = {};
    line.points = points.data();
    line.count = int(points.size());
    float forward[3] = {0, 0, -1};
    robot.path_count = 0;
    append_line(&robot, &line, forward);
    robot.target = target;
  }

  // other_first: the other bike holds the earlier slot. views: the field
  // as a race hands it to its robots, read beforehand (null: the law reads
  // the bodies itself).
  DrivingQuantities measure(bool other_first = false, BikeViews* views = nullptr) {
    Bike* bikes[2] = {bike, other};
    if (other_first) std::swap(bikes[0], bikes[1]);
    RobotWorld world = {&t.track, nullptr, &rng, 0, 0, bikes, 2};
    world.views = views;
    world.own_index = other_first ? 1 : 0;
    DrivingQuantities q;
    driving_quantities(&robot, bike, &world, &q);
    return q;
  }

  // One race tick with the robot riding `bike`, alone on the ground.
  void ride_tick(int tick) {
    Bike* bikes[1] = {bike};
    RobotWorld world = {&t.track, nullptr, &rng, tick, 0, bikes, 1};
    physics_set_clock(tick, 0);
    contacts_step(&t.track, bikes, 1);
    physics_step();
    robot_assists(bike);
    float at[3], ahead[3];
    frame_heading(bike, at, ahead);
    follow_path(&robot, tick, at, ahead);
    BikeControls controls;
    drive(&robot, bike, &world, &controls);
    set_controls(bike, &controls);
    bike_step(bike);
  }

  void set_speed(Bike* b, float vz) {
    for (int k = 0; k < BIKE_BODY_COUNT; k++) dBodySetLinearVel(b->bodies[k], 0, 0, vz);
  }
};
