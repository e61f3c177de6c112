// The designer's no-shortcut check: on a small hairpin it finds the way
// across the infield unless a gate or a wall catches it, and no shipped
// track has such a way.
#include <gtest/gtest.h>

#include "../support/test_support.h"
#include "datagen.h"
#include "files/data.h"
#include "track/track.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Two 300 ft lanes 60 ft apart, joined by a hairpin of 30 ft radius at one
// end and two tight corners at the other.
const Move hairpin_moves[] = {
    {STRAIGHT, 300, 0, 0, true}, {LEFT, 0, 30, 180, false}, {STRAIGHT, 300, 0, 0, false},
    {LEFT, 0, 15, 90, false},    {STRAIGHT, 20, 0, 0, true}, {LEFT, 0, 15, 0, false},
};

struct Hairpin : ::testing::Test {
  Course course;
  void SetUp() override {
    TrackDesign d = rabbithill_design;
    d.moves = hairpin_moves;
    d.move_count = 6;
    d.features = nullptr;
    d.feature_count = 0;
    d.zones = nullptr;
    d.zone_count = 0;
    d.start_x = 100;
    d.start_z = 200;
    char error[256] = "";
    ASSERT_TRUE(build_course(&d, &course, error, sizeof error)) << error;
  }
  void TearDown() override { free_course(&course); }

  TimingGate gate_at(double s, float size) {
    int k = course_index(&course, s);
    TimingGate g = {};
    g.position[0] = (float)course.x[k];
    g.position[2] = (float)course.z[k];
    g.normal[0] = (float)course.tx[k];
    g.normal[2] = (float)course.tz[k];
    g.size = size;
    return g;
  }
  // Discs of radius 1 every `pitch` feet along the middle of the infield.
  std::vector<Obstacle> infield_wall(double pitch) {
    std::vector<Obstacle> wall;
    for (double x = 100; x <= 400; x += pitch) wall.push_back({x, 170, 1.0});
    return wall;
  }
  int shortcuts(const std::vector<TimingGate>& gates, const std::vector<Obstacle>& obstacles, Shortcut* worst) {
    return find_shortcuts(&course, gates.data(), (int)gates.size(), obstacles.data(), (int)obstacles.size(), 300,
                          70, 0.5, 4, worst);
  }
};

TEST_F(Hairpin, FindsTheWayAcrossUnlessCaught) {
  const double turn_apex = 300 + 30 * M_PI / 2;  // middle of the first hairpin
  struct Case {
    const char* what;
    std::vector<TimingGate> gates;
    std::vector<Obstacle> obstacles;
    bool open;
  } cases[] = {
      {"only a finish line", {gate_at(20, 20)}, {}, true},
      {"a gate in the hairpin", {gate_at(20, 20), gate_at(turn_apex, 20)}, {}, false},
      {"a gate so wide the way across runs through it", {gate_at(20, 20), gate_at(turn_apex, 200)}, {}, true},
      {"an unbroken wall", {gate_at(20, 20)}, infield_wall(2.5), false},
      {"a wall with 4 ft gaps", {gate_at(20, 20)}, infield_wall(6.0), true},
  };
  for (const Case& c : cases) {
    Shortcut worst = {};
    int found = shortcuts(c.gates, c.obstacles, &worst);
    if (!c.open) {
      EXPECT_EQ(found, 0) << c.what << ": " << worst.from << " -> " << worst.to;
      continue;
    }
    EXPECT_GT(found, 0) << c.what;
    // The way across: from one lane straight over to the other, which lie
    // 60 ft apart and skip at least the hairpin.
    EXPECT_NEAR(worst.straight, 60, 4.5) << c.what;
    EXPECT_GT(wrap_distance(&course, worst.to - worst.from), 300) << c.what;
  }
}

// The tracks as the game loads them, each with its course: the shipped
// ones from the build's game data, and a few made from seeds, written into
// the home folder as "kestrix-datagen newtrack" writes them.
struct CheckedTrack {
  const TrackDesign* design;
  Course course;
  Track* track;
};

class CheckedTracks : public ::testing::Test {
 protected:
  TempFolder home{"kx_checks"};
  DataFolderScope scope{home.root, getenv("KX_BIN_DIR")};
  std::vector<CheckedTrack> tracks;
  static SeededTrack seeded[3][2];

  void SetUp() override {
    std::vector<const TrackDesign*> designs = {&rabbithill_design, &harborarena_design, sandyhollow_design()};
    std::string root = home.path("Kestrix");
    make_folders(root);
    // Seeds 1 and 2 of every style.
    for (int style = STYLE_OUTDOOR; style <= STYLE_SAND; style++)
      for (int k = 0; k < 2; k++) {
        std::string name = "seed" + std::to_string(style) + std::to_string(k + 1);
        char error[256] = "";
        SeededTrack* t = &seeded[style][k];
        ASSERT_TRUE(seeded_design(k + 1, (TrackStyle)style, name.c_str(), name.c_str(), t, error, sizeof error))
            << error;
        ASSERT_TRUE(write_track(&t->design, root.c_str())) << name;
        designs.push_back(&t->design);
      }
    for (const TrackDesign* d : designs) {
      CheckedTrack t = {d, {}, (Track*)calloc(1, sizeof(Track))};
      char error[256] = "";
      ASSERT_TRUE(build_course(d, &t.course, error, sizeof error)) << error;
      TrackLoadOptions options = {};
      ASSERT_TRUE(track_load(t.track, d->folder, d->display_name, &options)) << d->folder;
      tracks.push_back(t);
    }
  }
  void TearDown() override {
    for (CheckedTrack& t : tracks) {
      track_deallocate(t.track);
      free(t.track);
      free_course(&t.course);
    }
  }
};
SeededTrack CheckedTracks::seeded[3][2];

// No shortcut of more than 300 ft whose way across is under 60 ft.
TEST_F(CheckedTracks, HaveNoShortcuts) {
  for (CheckedTrack& t : tracks) {
    int count = 0;
    Obstacle* obstacles = track_obstacles(t.track, &count);
    Shortcut worst = {};
    int found = find_shortcuts(&t.course, t.track->gates, t.track->gate_count, obstacles, count, 300, 60, 0.5, 4,
                               &worst);
    EXPECT_EQ(found, 0) << t.design->folder << ": from " << worst.from << " ft to " << worst.to << " ft, "
                        << worst.straight << " ft across";
    free(obstacles);
  }
}

// Every race fills the gate: 40 places on every track, side by side across
// the start line, facing down the course.
TEST_F(CheckedTracks, HoldAFullGateOfForty) {
  for (CheckedTrack& t : tracks) {
    ASSERT_EQ(t.track->start_slot_count, 40) << t.design->folder;
    const Course* c = &t.course;
    int k = course_index(c, t.design->gate_line);
    for (int s = 0; s < 40; s++) {
      const StartSlot* slot = &t.track->start_slots[s];
      // A bike's front is (-sin a, -cos a): down the course.
      EXPECT_NEAR(-sin(slot->angle) * c->tx[k] - cos(slot->angle) * c->tz[k], 1.0, 1e-3) << t.design->folder;
      if (s == 0) continue;
      const StartSlot* prev = &t.track->start_slots[s - 1];
      double apart = hypot(slot->position[0] - prev->position[0], slot->position[2] - prev->position[2]);
      EXPECT_GE(apart, 3.0 - 1e-3) << t.design->folder << " place " << s;
    }
  }
}

// Bales and blocks lie along the course edge (in the bikes' yaw convention,
// their long x axis along the course), off the ridden width, and every
// turn has some.
TEST_F(CheckedTracks, StatuesLineEveryTurnOffTheRiddenWidth) {
  for (CheckedTrack& t : tracks) {
    const Course* c = &t.course;
    std::vector<int> marked(t.design->move_count, 0);
    for (int i = t.track->first_track_statue; i < t.track->statues.count; i++) {
      const Statue* st = array_at<Statue>(&t.track->statues, i);
      int k = 0;
      double best = 1e30;
      for (int p = 0; p < c->count; p++) {
        double d2 = (c->x[p] - st->x) * (c->x[p] - st->x) + (c->z[p] - st->z) * (c->z[p] - st->z);
        if (d2 < best) best = d2, k = p;
      }
      double along = cos(st->angle) * c->tx[k] - sin(st->angle) * c->tz[k];
      EXPECT_GT(fabs(along), cos(10 * M_PI / 180)) << t.design->folder << " statue " << i;
      EXPECT_GT(sqrt(best), c->width[k] * 0.5 + 1.0) << t.design->folder << " statue " << i;
      int move = 0;
      while (move + 1 < t.design->move_count && k * c->ds >= c->move_start[move + 1]) move++;
      marked[move]++;
    }
    for (int m = 0; m < t.design->move_count; m++)
      if (t.design->moves[m].kind != STRAIGHT) {
        EXPECT_GT(marked[m], 0) << t.design->folder << " turn " << m;
      }
    // What a bike hits is the statues' collision spheres: none reaches
    // into the ridden width, the cross-sections of the course every foot.
    int count = 0;
    Obstacle* obstacles = track_obstacles(t.track, &count);
    EXPECT_GT(count, 0) << t.design->folder;
    for (int o = 0; o < count; o++) {
      const Obstacle* ob = &obstacles[o];
      double inside = 1e30;
      int at = 0;
      for (int p = 0; p < c->count; p++) {
        double dx = ob->x - c->x[p], dz = ob->z - c->z[p];
        if (fabs(dx * c->tx[p] + dz * c->tz[p]) > 0.5 * c->ds + ob->r) continue;
        double gap = fabs(dx * c->tz[p] - dz * c->tx[p]) - ob->r - c->width[p] * 0.5;
        if (gap < inside) inside = gap, at = p;
      }
      EXPECT_GT(inside, 0.0) << t.design->folder << ": a statue reaches " << -inside << " ft onto the track at "
                             << at * c->ds << " ft";
    }
    free(obstacles);
  }
}

}  // namespace
