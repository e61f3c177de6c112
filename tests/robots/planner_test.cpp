// Personalities, costs, connections, plans, the choice of the next line,
// the path it makes and following it.
#include "robots/planner.h"
#include "robots/robot.h"

#include "../support/test_support.h"
#include "line_fixture.h"

#include <cmath>

TEST(Personalities, names_and_the_mode_a_lead_gives) {
  LogCapture log;
  EXPECT_EQ(find_personality("steady"), 2);
  EXPECT_EQ(find_personality("tester"), 4);
  EXPECT_EQ(find_personality("empty"), 1) << "index 0 cannot be chosen by name";
  EXPECT_EQ(find_personality("speedy"), 1);
  EXPECT_NE(log.text().find("auto pilot personality 'speedy' not found"), std::string::npos);

  struct Case {
    const char* name;
    float lead_seconds;
    int mode;
  } cases[] = {
      {"steady", 12, 1}, {"steady", 8, 2}, {"steady", 10, 2},  // the threshold itself is still close
      {"brisk", 0, 0},   {"brisk", 30, 0}, {"gritty", 12, 0},  {"gritty", 8, 1},
      {"tester", 0, 3},  {"tester", 5, 3},
  };
  for (const Case& c : cases) {
    Robot robot;
    robot_init(&robot, 0);
    set_personality(&robot, c.name);
    EXPECT_EQ(robot_mode(&robot, int(c.lead_seconds * 128)), c.mode) << c.name << " leading by " << c.lead_seconds;
  }
}

TEST(Personalities, the_lead_over_the_second_rider) {
  int mine[] = {100, 200, 300, 400};
  struct Case {
    std::vector<int> theirs;
    int lead;
  } cases[] = {
      {{110, 260, 400}, 100},  // at their last position 2: 400 - 300
      {{110, 260}, 60},
      {{90}, 0},              // they were ahead there: no lead
      {{110, -1}, 0},         // their last position was missed
      {{}, 0},                // they passed nothing
      {{1, 2, 3, 4, 5}, 0},   // they are further than we are
  };
  for (const Case& c : cases) {
    RiderPasses own{mine, 4, 0}, second{c.theirs.data(), int(c.theirs.size()), 0};
    EXPECT_EQ(lead_over_second(&own, &second), c.lead);
  }
}

TEST(Planning, line_costs_by_mode) {
  RobotLinePoint p = {0, 0, 0, 10, 0};
  struct Case {
    int tests, failures, mode;
    double cost;
  } cases[] = {
      {4, 0, 0, LINE_COST_INFINITE},  // mode 0 wants 5 tests
      {5, 0, 0, 5.0},                 // mean 640 ticks
      {6, 2, 0, 5.0 + 0.25 * 5},
      {6, 2, 1, 5.0 + 0.25 * 5 * 8 / 7},
      {1, 1, 2, 5.0 + 0.5 * 20},      // one test suffices; failures x 4
      {0, 0, 2, LINE_COST_INFINITE},
      {0, 0, 3, 0.0},                 // never tried: the cheapest to explore
      {1, 0, 3, 1000.0 * 5},          // 1 binary digit
      {3, 1, 3, 1000.0 * 7},          // 3 + 4 = 7: 3 digits
      {1, 6, 3, 100000.0},            // failed far more than it was finished
  };
  for (const Case& c : cases) {
    RobotLine line = {};
    line.points = &p;
    line.count = 1;
    line.tests = c.tests;
    line.failures = c.failures;
    line.time_sum = 640 * c.tests;
    EXPECT_NEAR(line_cost(&line, c.mode), c.cost, 1e-9) << c.tests << "/" << c.failures << " mode " << c.mode;
  }
}

TEST(Planning, which_lines_connect) {
  LineTrack t({0, 1}, {0});
  RobotLine* a = put_line(t, 0, 0, straight_points(0, 0, 5, 40.0f, 10.0f));  // ends at x = 40, heading +x
  struct Case {
    const char* what;
    std::vector<RobotLinePoint> next;
    bool connects;
  } cases[] = {
      {"one step on", straight_points(50, 0, 4, 40.0f, 10.0f), true},
      {"starting where the other ended", straight_points(40, 0, 4, 40.0f, 10.0f), true},
      {"beside it, a little to the side", straight_points(48, 6, 4, 40.0f, 10.0f), true},
      {"too far ahead", straight_points(65, 0, 4, 40.0f, 10.0f), false},
      {"too far to the side", straight_points(50, 14, 4, 40.0f, 10.0f), false},
      {"much slower at its start", straight_points(50, 0, 4, 24.0f, 10.0f), false},
      {"a bit slower", straight_points(50, 0, 4, 26.0f, 10.0f), true},
      {"faster is fine", straight_points(50, 0, 4, 90.0f, 10.0f), true},
      {"heading back", straight_points(50, 0, 4, 40.0f, 10.0f, -1.0f, 0.0f), false},
      {"heading across", straight_points(50, 0, 4, 40.0f, 10.0f, 0.0f, 1.0f), false},
  };
  for (const Case& c : cases) {
    RobotLine* b = put_line(t, 1, 0, c.next);
    EXPECT_EQ(lines_connect(a, b), c.connects) << c.what;
  }
  // A curving line is extrapolated along its curve.
  RobotLine* bend = put_line(t, 0, 1, {{0, 0, 0, 40, 0}, {10, 0, 0, 40, 0}, {20, 0, 3, 40, 0}});
  RobotLine* on = put_line(t, 1, 1, straight_points(29.5f, 9.0f, 3, 40.0f, 10.0f, 0.95f, 0.3f));
  EXPECT_TRUE(lines_connect(bend, on));
}

// Three first-lap rows (gates 0, 1, 2) and one normal row; in each row a
// fast line and a slow one, all along z = 0 or z = 30.
struct PlanTrack : LineTrack {
  PlanTrack() : LineTrack({0, 1, 2}, {0}) {}
  RobotLine* lane(int row, int j, float z, int mean_ticks, int tests = 5) {
    return put_line(*this, row, j, straight_points(row * 50.0f, z, 5, 40.0f, 10.0f), 1000, tests, 0, mean_ticks);
  }
};

TEST(Planning, the_plan_takes_the_cheapest_connected_chain) {
  PlanTrack t;
  RobotLine* slow0 = t.lane(0, 0, 0, 700);
  t.lane(0, 1, 30, 600);
  RobotLine* a1 = t.lane(1, 0, 0, 500);
  t.lane(1, 1, 30, 900);
  RobotLine* a2 = t.lane(2, 0, 0, 600);
  t.lane(2, 1, 30, 600);
  // Lane z = 30 is faster in row 0 but leads only to row 1's slow line.
  RobotPlans plans;
  LogCapture log;
  plan_lines(&t.track, &plans, 1);
  EXPECT_EQ(plans.ids[0][0], slow0->id);
  EXPECT_EQ(plans.ids[0][1], a1->id);
  EXPECT_EQ(plans.ids[0][2], a2->id);
  EXPECT_NEAR(plans.first_lap_time, (700 + 500 + 600) / 128.0, 1e-9);
  EXPECT_EQ(plans.ids[0][3], 0) << "the normal-lap row is empty";
  EXPECT_NE(log.text().find("First lap: 14.062500"), std::string::npos) << log.text();

  // With too few tests mode 0 cannot tell the lines apart; mode 2 can.
  PlanTrack u;
  u.lane(0, 0, 0, 700, 1);
  RobotLine* b0 = u.lane(0, 1, 30, 600, 1);
  RobotLine* b1 = u.lane(1, 0, 30, 500, 1);
  u.lane(2, 0, 30, 500, 1);
  plan_lines(&u.track, &plans, 0);
  EXPECT_EQ(plans.ids[2][0], b0->id);
  EXPECT_EQ(plans.ids[2][1], b1->id);
}

// ---- Choosing lines and the path.

struct ChoiceFixture {
  PlanTrack t;
  RobotPlans plans = {};
  Mt19937 rng;
  RobotWorld world;
  Robot robot;
  float here[3] = {0, 0, 0}, forward[3] = {1, 0, 0};
  ChoiceFixture() {
    mt_seed(&rng, 1);
    world = {&t.track, &plans, &rng, 0, 1800, nullptr, 0};
    robot_init(&robot, 1);
  }
  ~ChoiceFixture() { robot_free(&robot); }
};

TEST(Choice, the_first_line_is_the_one_starting_nearest_the_robot) {
  ChoiceFixture f;
  RobotLine* far = f.t.lane(0, 0, 60, 600);
  RobotLine* near = f.t.lane(0, 1, 4, 600);
  f.here[2] = 5;
  EXPECT_EQ(choose_next_line(&f.robot, &f.world, 0, f.here, f.forward), 1);
  EXPECT_EQ(f.robot.ring[0], near->id);
  EXPECT_EQ(f.robot.next_segment, 1);
  EXPECT_EQ(near->last_picked, 0);
  EXPECT_EQ(far->last_picked, LINE_NEVER_PICKED);
  EXPECT_EQ(f.robot.path_count, 5);
  // Segment 0: aim at the first point more than 10 units from the start,
  // and no timeout before 30 s.
  EXPECT_EQ(f.robot.target, 2);
  EXPECT_EQ(f.robot.last_advance_tick, 30 * 128);
}

TEST(Choice, a_line_just_taken_waits_and_lines_ending_with_it_too) {
  ChoiceFixture f;
  RobotLine* a = f.t.lane(1, 0, 0, 600);
  RobotLine* twin = put_line(f.t, 1, 1, {{50, 0, 40, 40, 0}, {80, 0, 1, 40, 0}, {90, 0, 1, 40, 0}});
  RobotLine* b = f.t.lane(1, 2, 20, 700);
  f.robot.next_segment = 1;
  f.world.tick = 10000;
  int picked = choose_next_line(&f.robot, &f.world, 0, f.here, f.forward);
  EXPECT_EQ(picked, 0) << "cheapest first";
  EXPECT_EQ(a->last_picked, 10000);
  EXPECT_EQ(twin->last_picked, 10000) << "it ends within 3 units of the picked line";
  EXPECT_EQ(b->last_picked, LINE_NEVER_PICKED);
  // Another robot a second later: the recent picks count a third of their weight.
  Robot other;
  robot_init(&other, 1);
  other.next_segment = 1;
  f.world.tick = 10128;
  EXPECT_EQ(choose_next_line(&other, &f.world, 0, f.here, f.forward), 2);
  robot_free(&other);
}

TEST(Choice, the_plan_takes_over_from_forty_seconds) {
  struct Case {
    float seconds;
    int picked;
  } cases[] = {{30, 0}, {50, 1}, {61, 1}};
  for (const Case& c : cases) {
    ChoiceFixture f;
    RobotLine* fast = f.t.lane(1, 0, 0, 600);
    RobotLine* planned = f.t.lane(1, 1, 20, 1200);  // twice as slow: w = 0.5 before the plan counts
    f.plans.ids[0][1] = planned->id;
    f.robot.next_segment = 1;
    f.world.tick = int(c.seconds * 128);
    fast->last_picked = f.world.tick - 256;  // two thirds of its weight back
    // A path of 3+ points ending far away: no line matches, the weights decide.
    f.robot.path_count = 0;
    RobotLine far = {};
    std::vector<RobotLinePoint> pts = straight_points(-500, -500, 3, 40);
    far.points = pts.data();
    far.count = 3;
    append_line(&f.robot, &far, f.forward);
    EXPECT_EQ(choose_next_line(&f.robot, &f.world, 0, f.here, f.forward), c.picked) << c.seconds << " s";
  }
}

TEST(Path, appending_cuts_the_past_to_30_points_and_smooths_the_joint) {
  Robot robot;
  robot_init(&robot, 1);
  float forward[3] = {1, 0, 0};
  RobotLine first = {}, second = {};
  auto a = straight_points(0, 0, 40, 40.0f, 10.0f);
  auto b = straight_points(400, 12, 6, 30.0f, 10.0f);  // 12 to the side of where the first leads
  first.points = a.data();
  first.count = 40;
  second.points = b.data();
  second.count = 6;
  append_line(&robot, &first, forward);
  robot.target = 35;
  append_line(&robot, &second, forward);
  EXPECT_EQ(robot.target, 30);
  ASSERT_EQ(robot.path_count, 35 + 6);
  // The first 30 points before the target are the first line's points 5 on.
  EXPECT_FLOAT_EQ(robot.path[0].x, 50.0f);
  // The joint: points 30 ... 35 (k0 = max(35 - 5, 30) to k1 = 35) bend over
  // smoothly; the ends stay, the inside moves towards the new line.
  EXPECT_FLOAT_EQ(robot.path[30].z, 0.0f);
  EXPECT_FLOAT_EQ(robot.path[35].z, 12.0f);
  for (int k = 31; k < 35; k++) {
    EXPECT_GT(robot.path[k].z, robot.path[k - 1].z) << k;
    EXPECT_LT(robot.path[k].z, 12.0f) << k;
    EXPECT_LE(robot.path[k].speed, 40.0f) << k;
    EXPECT_GE(robot.path[k].speed, 30.0f) << k;
  }
  EXPECT_FLOAT_EQ(robot.path[34].speed, 32.0f) << "interpolated, below the recorded 40";
  robot_free(&robot);
}

TEST(Path, airborne_points_are_not_smoothed) {
  Robot robot;
  robot_init(&robot, 1);
  float forward[3] = {1, 0, 0};
  auto a = straight_points(0, 0, 10, -40.0f, 10.0f);  // in the air
  auto b = straight_points(100, 12, 4, 30.0f, 10.0f);
  RobotLine first = {}, second = {};
  first.points = a.data();
  first.count = 10;
  second.points = b.data();
  second.count = 4;
  append_line(&robot, &first, forward);
  append_line(&robot, &second, forward);
  for (int k = 0; k < 10; k++) EXPECT_FLOAT_EQ(robot.path[k].z, 0.0f);
  robot_free(&robot);
}

TEST(Following, the_target_advances_waits_and_recovers) {
  auto path = straight_points(0, 0, 20, 40.0f, 10.0f);
  struct Case {
    const char* what;
    float x, z;          // the robot
    float fx;            // its forward x
    int target, recovery, last_advance, tick;
    int expect_target, expect_recovery, expect_count;
  } cases[] = {
      {"within 60: advances", 0, 0, 1, 5, 0, 0, 10, 6, 0, 20},
      {"beyond 60: waits", -20, 0, 1, 5, 0, 0, 10, 5, 0, 20},
      {"a step against the heading waits", 10, 0, -1, 5, 0, 0, 10, 5, 0, 20},
      {"...until within 4", 48, 0, -1, 5, 0, 0, 10, 6, 0, 20},
      {"recovering reaches only 30", 0, 0, 1, 5, 3, 0, 10, 5, 3, 20},
      {"an advance counts recovery down", 30, 0, 1, 5, 3, 0, 10, 6, 2, 20},
      {"3 s without an advance", -200, 0, 1, 5, 0, 0, 3 * 128, 5, 3, 20},
      {"40 s: the target jumps to tick mod length", -200, 0, 1, 5, 0, 0, 40 * 128 + 7, (40 * 128 + 7) % 20, 3, 20},
      {"the end of the path empties it", 190, 0, 1, 19, 0, 0, 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Robot robot;
    robot_init(&robot, 1);
    RobotLine line = {};
    line.points = path.data();
    line.count = 20;
    float forward[3] = {c.fx, 0, 0};
    append_line(&robot, &line, forward);
    robot.target = c.target;
    robot.recovery = c.recovery;
    robot.last_advance_tick = c.last_advance;
    float here[3] = {c.x, 0, c.z};
    follow_path(&robot, c.tick, here, forward);
    EXPECT_EQ(robot.target, c.expect_target) << c.what;
    EXPECT_EQ(robot.recovery, c.expect_recovery) << c.what;
    EXPECT_EQ(robot.path_count, c.expect_count) << c.what;
    robot_free(&robot);
  }
}

TEST(Following, a_fallen_robot_turns_towards_its_target_point) {
  Robot robot;
  robot_init(&robot, 1);
  float out[3] = {-1, -1, -1}, forward[3] = {1, 0, 0};
  EXPECT_FALSE(robot_realign_point(&robot, out)) << "no path";
  auto points = straight_points(0, 3, 8, 30.0f, 10.0f);
  RobotLine line = {};
  line.points = points.data();
  line.count = 8;
  append_line(&robot, &line, forward);
  robot.target = 6;
  ASSERT_TRUE(robot_realign_point(&robot, out));
  EXPECT_FLOAT_EQ(out[0], 60.0f);
  EXPECT_FLOAT_EQ(out[2], 3.0f);
  robot.target = 8;
  EXPECT_FALSE(robot_realign_point(&robot, out)) << "past the end: the gate fallback";
  robot_free(&robot);
}
