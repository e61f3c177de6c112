// Robots among other bikes: the start from every gate place when start
// lines begin at every third, and the next line going on from where the
// path ends.
#include "robots/planner.h"
#include "robots/robot.h"

#include "../support/test_support.h"
#include "line_fixture.h"
#include "core/vec.h"

#include <cmath>
#include <vector>

namespace {

constexpr float GATE_SPACING = 3.25f;  // ft between gate places, as on the shipped tracks

struct RowTrack : LineTrack {
  RowTrack() : LineTrack({0, 1, 2}, {0}) {}
};

struct World {
  RowTrack t;
  Mt19937 rng;
  RobotWorld world;
  World() {
    mt_seed(&rng, 1);
    world = {&t.track, nullptr, &rng, 0, 1800, nullptr, 0};
  }
};

// A start line from the gate place at `z`: standing behind the gate, then
// along +x, straight for 40 ft and drawing in to half its distance from
// z = 0 over the next 100 ft.
std::vector<RobotLinePoint> start_line(float z) {
  std::vector<RobotLinePoint> points;
  for (int k = 0; k < 3; k++) points.push_back({0, 0, z, 0, 0});
  for (int k = 1; k <= 20; k++) {
    float x = 8.0f * k;
    points.push_back({x, 0, z * (1.0f - 0.5f * clamp((x - 40.0f) / 100.0f, 0.0f, 1.0f)), 20.0f + k, 0});
  }
  return points;
}

}  // namespace

// Start lines begin at every third gate place; the robots at the places
// between ride between them in proportion, so none swerves onto a line a
// neighbour rides too. Robots beyond the outermost line ride beside it.
TEST(Start, robots_from_every_gate_place_keep_apart_when_lines_start_at_every_third) {
  World w;
  const int places = 11;  // lines from places 0, 3, 6 and 9; 10 lies beyond them
  for (int g = 0, j = 0; g < places; g += 3) put_line(w.t, 0, j++, start_line(g * GATE_SPACING));
  std::vector<Robot> robots(places);
  for (int g = 0; g < places; g++) {
    robot_init(&robots[g], 1);
    float here[3] = {0, 0, g * GATE_SPACING}, forward[3] = {1, 0, 0};
    ASSERT_GE(choose_next_line(&robots[g], &w.world, 0, here, forward), 0) << g;
    EXPECT_NEAR(robots[g].path[0].z, g * GATE_SPACING, 0.01f) << "place " << g << " starts from its own place";
  }
  for (int g = 0; g + 1 < places; g++) {
    const Robot &a = robots[g], &b = robots[g + 1];
    ASSERT_EQ(a.path_count, b.path_count);
    for (int k = 0; k < a.path_count; k++) {
      // Drawn in to half, neighbours stay half a gate place apart at least.
      float apart = b.path[k].z - a.path[k].z;
      EXPECT_GT(apart, 0.45f * GATE_SPACING) << "places " << g << " and " << g + 1 << " at point " << k;
      EXPECT_NEAR(a.path[k].x, b.path[k].x, 0.5f) << "point " << k;
    }
  }
  // A place on a line rides that line unchanged.
  std::vector<RobotLinePoint> line = start_line(3 * GATE_SPACING);
  for (int k = 0; k < robots[3].path_count; k++) EXPECT_NEAR(robots[3].path[k].z, line[k].z, 1e-3f) << k;
  for (Robot& r : robots) robot_free(&r);
}

// The next line goes on from where the path ends when one does: at racing
// speed the match rates every line alike, and the least recently taken
// line may start on the far side of the track.
TEST(Choice, the_next_line_goes_on_from_where_the_path_ends) {
  struct Case {
    const char* what;
    float path_z;  // where the path ridden so far runs
    int picked;
  } cases[] = {
      {"the lane the path runs in, though just taken", 0, 0},
      {"a lane beside it, 5 ft across", 5, 0},
      {"no lane goes on from the path: the weights decide", 300, 1},
  };
  for (const Case& c : cases) {
    World w;
    RobotLine* near = put_line(w.t, 1, 0, straight_points(50, 0, 5, 40.0f, 10.0f));
    put_line(w.t, 1, 1, straight_points(50, 30, 5, 40.0f, 10.0f));
    w.world.tick = 1000;
    near->last_picked = 1000;  // another robot took it this moment
    Robot robot;
    robot_init(&robot, 1);
    std::vector<RobotLinePoint> before = straight_points(0, c.path_z, 5, 40.0f, 10.0f);
    RobotLine ridden = {};
    ridden.points = before.data();
    ridden.count = 5;
    float forward[3] = {1, 0, 0}, here[3] = {0, 0, c.path_z};
    append_line(&robot, &ridden, forward);
    robot.next_segment = 1;
    EXPECT_EQ(choose_next_line(&robot, &w.world, 0, here, forward), c.picked) << c.what;
    robot_free(&robot);
  }
}
