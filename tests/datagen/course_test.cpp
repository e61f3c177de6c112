// The generator's own geometry: seamless noise, ridable feature profiles,
// closed and clear course layouts, and terrain whose ridden surface stays
// under the face angle a bike can take.
#include <gtest/gtest.h>

#include "datagen.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Lips up to 35 degrees; everything a bike rolls down no steeper than 30.
const double kMaxFace = tan(35.5 * 3.14159265358979 / 180.0);
const double kMaxDown = tan(30.0 * 3.14159265358979 / 180.0);
const TrackDesign* const designs[] = {&rabbithill_design, &harborarena_design, sandyhollow_design()};

TEST(Noise, PeriodicNoiseTilesAndStaysInRange) {
  for (int period : {4, 8, 32}) {
    for (double y = 0; y < period; y += 0.37) {
      for (double x = 0; x < period; x += 0.41) {
        double v = value_noise(x, y, 7u, period);
        EXPECT_GE(v, -1.0);
        EXPECT_LE(v, 1.0);
        EXPECT_NEAR(v, value_noise(x + period, y, 7u, period), 1e-9);
        EXPECT_NEAR(v, value_noise(x, y - period, 7u, period), 1e-9);
      }
    }
    // Octaves tile too: a texture painted with them has no seam.
    EXPECT_NEAR(fbm(0.25, 1.5, 3u, 4, period), fbm(0.25 + period, 1.5 + period, 3u, 4, period), 1e-9);
  }
  // Different seeds give different ground.
  EXPECT_NE(value_noise(1.5, 2.5, 1u, 0), value_noise(1.5, 2.5, 2u, 0));
}

TEST(Features, EveryShippedFeatureIsRidable) {
  for (const TrackDesign* d : designs) {
    for (int f = 0; f < d->feature_count; f++) {
      SCOPED_TRACE(std::string(d->folder) + " feature " + std::to_string(f));
      const Feature* feature = &d->features[f];
      double length = feature_length(feature);
      ASSERT_GT(length, 0);
      EXPECT_EQ(feature_height(feature, 0), 0);
      EXPECT_NEAR(feature_height(feature, length), 0, 1e-9);
      double up = 0, down = 0, highest = 0, step = 0.05;
      for (double u = 0; u < length; u += step) {
        double a = feature_height(feature, u), b = feature_height(feature, u + step);
        up = fmax(up, (b - a) / step);
        down = fmax(down, (a - b) / step);
        highest = fmax(highest, a);
      }
      EXPECT_LT(up, kMaxFace);
      EXPECT_LT(down, kMaxDown);
      EXPECT_GT(highest, 2.0);
    }
  }
}

// Every jump has a window of lip speeds that lands it safely, and the
// 250 four-stroke can carry the low end of it out of the turn before with
// speed to spare (so a climb or a slow exit still makes it).
TEST(Features, EveryShippedJumpIsClearable) {
  int jumps = 0;
  for (const TrackDesign* d : designs) {
    for (int f = 0; f < d->feature_count; f++) {
      SCOPED_TRACE(std::string(d->folder) + " feature " + std::to_string(f));
      const Feature* feature = &d->features[f];
      double v_min, v_max;
      if (!jump_speed_window(feature, &v_min, &v_max)) continue;
      jumps++;
      EXPECT_LT(v_min + 3, v_max);
      EXPECT_LT(v_min, 0.9 * approach_speed(d, feature));
      EXPECT_GE(feature->height, 4.0);  // faces of real jumps
      EXPECT_LE(feature->height, 10.0);
    }
  }
  EXPECT_GE(jumps, 8);
}

// The robot lines' riders take every designed jump, shipped or seeded, at
// a lip speed its flight window allows: not past a tabletop's landing, not
// into a double's or triple's landing mound, and over a step-up's gap when
// the bike is fast enough to clear it.
TEST(Features, LineRidersTakeJumpsAtSpeedsThatLand) {
  std::vector<SeededTrack> seeded(15);
  std::vector<const TrackDesign*> all(std::begin(designs), std::end(designs));
  for (int k = 0; k < 15; k++) {
    char error[256] = "";
    ASSERT_TRUE(seeded_design(k % 5 + 1, (TrackStyle)(k / 5), "t", "T", &seeded[k], error, sizeof error)) << error;
    all.push_back(&seeded[k].design);
  }
  int checked = 0;
  for (const TrackDesign* d : all) {
    Course c;
    char error[256] = "";
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    for (int f = 0; f < d->feature_count; f++) {
      const Feature* feature = &d->features[f];
      double v_min, v_max;
      if (!jump_speed_window(feature, &v_min, &v_max)) continue;
      // Riders take the slowest speed of the points about the lip.
      double lip = c.move_start[feature->move] + feature->at + feature->face;
      for (float top : {42.0f, 55.0f, 68.0f}) {
        SCOPED_TRACE(std::string(d->folder) + " seed " + std::to_string(d->seed) + " feature " + std::to_string(f) +
                     " top speed " + std::to_string(top));
        float v = top;
        for (double u = -3; u <= 3; u += c.ds) v = fminf(v, line_jump_speed(&c, course_index(&c, lip + u), top));
        checked++;
        if (feature->kind == STEP_UP) {
          // Beyond the plateau lies its own landing slope: fast is safe too.
          if (v_min + 1 < top) {
            EXPECT_GT(v, v_min - 1.5);
          }
          continue;
        }
        EXPECT_LT(v, v_max + 1.5);
        if (feature->kind != TABLETOP && v_min + 1 < top) {
          EXPECT_GT(v, v_min - 1.5);
        }
      }
    }
    free_course(&c);
  }
  EXPECT_GE(checked, 60);
}

// The line riders fly designed jumps on purpose and ride over whoops and
// rhythm mounds: only a jump's faces are marked as take-offs in their paths.
TEST(Features, LineRidersTakeOffOnlyFromJumps) {
  for (const TrackDesign* d : designs) {
    Course c;
    char error[256] = "";
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    for (int f = 0; f < d->feature_count; f++) {
      const Feature* feature = &d->features[f];
      double start = c.move_start[feature->move] + feature->at;
      bool jump = feature->kind != WHOOPS && feature->kind != RHYTHM;
      int marked = 0;
      for (double u = 0; u < feature_length(feature); u += c.ds) marked += line_take_off(&c, d, course_index(&c, start + u));
      if (jump) {
        EXPECT_GE(marked, (int)(0.5 * feature->face / c.ds)) << d->folder << " feature " << f;
      } else {
        EXPECT_EQ(marked, 0) << d->folder << " feature " << f;
      }
    }
    free_course(&c);
  }
}

// A start line from a wing of the start area leaves its own gate place and
// is drawn in before the area's edge comes in (it used to begin drawn in,
// 50 ft beside the outermost places, whose riders started lost).
TEST(Course, StartLinesLeaveTheirOwnGatePlaces) {
  SeededTrack seeded;
  char error[256] = "";
  ASSERT_TRUE(seeded_design(1, STYLE_STADIUM, "t", "T", &seeded, error, sizeof error)) << error;
  for (const TrackDesign* d : {&rabbithill_design, &harborarena_design, (const TrackDesign*)&seeded.design}) {
    Course c;
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    EXPECT_NEAR(start_line_share(&c, d, 0), 1.0, 0.01) << d->folder;
    double previous = 1.0;
    for (double along = 0; along < 400; along += c.ds) {
      double share = start_line_share(&c, d, along);
      EXPECT_LE(share, previous + 1e-6) << d->folder << " at " << along;
      previous = share;
      // Where the area has narrowed to the normal width, the line is in.
      if (c.width[course_index(&c, d->gate_line + along)] <= d->width + 0.01) {
        EXPECT_LT(share, 0.05) << d->folder << " at " << along;
      }
    }
    free_course(&c);
  }
}

TEST(Features, JumpFlightsFollowTheSpeed) {
  // Faster lands further; too slow a double lands in its gap, a triple's
  // middle mound catches the short, and a tabletop holds the casers.
  Feature dbl = {DOUBLE, 0, 0, 14, 6, 30, 6, 24, 0, 0, false};
  double v_min, v_max;
  ASSERT_TRUE(jump_speed_window(&dbl, &v_min, &v_max));
  EXPECT_LT(jump_landing(&dbl, 30), jump_landing(&dbl, 40));
  double gap_start = 14 + M_PI * 6 / (2 * 0.55), gap_end = gap_start + 30;
  double peak = feature_length(&dbl) - 24 - 2;
  EXPECT_LT(jump_landing(&dbl, v_min * 0.8), peak);
  EXPECT_GT(jump_landing(&dbl, v_min * 1.01), peak);
  double short_landing = jump_landing(&dbl, v_min * 0.6);
  EXPECT_LT(short_landing, gap_end);
  EXPECT_NEAR(feature_height(&dbl, short_landing), 0, 1.0);
  Feature triple = dbl;
  triple.kind = TRIPLE;
  EXPECT_GT(feature_height(&triple, 0.5 * (gap_start + gap_end)), 4.0);
  EXPECT_LT(jump_landing(&triple, v_min * 0.6), short_landing);
  Feature table = {TABLETOP, 0, 0, 14, 6, 40, 0, 24, 0, 0, false};
  EXPECT_NEAR(jump_landing(&table, 10), 14.0, 3.0);  // rolls off the lip onto the deck
  Feature whoops = {WHOOPS, 0, 0, 0, 2.4, 0, 0, 0, 14, 13, false};
  EXPECT_FALSE(jump_speed_window(&whoops, &v_min, &v_max));
}

TEST(Features, ShapesHaveTheirParts) {
  // A double dips back to the ground between take-off and landing; a
  // step-up lands higher than it took off; a tabletop holds its height.
  Feature dbl = {DOUBLE, 0, 0, 18, 6, 30, 6.5, 24, 0, 0, false};
  double lip = feature_height(&dbl, 18 - 1e-9);
  EXPECT_NEAR(lip, 6, 1e-6);
  double gap = feature_height(&dbl, 18 + M_PI * 6 / (2 * 0.55) + 15);
  EXPECT_EQ(gap, 0);
  Feature step = {STEP_UP, 0, 0, 16, 4.5, 60, 7.5, 40, 0, 0, false};
  double top = feature_height(&step, feature_length(&step) - 40 - 30);
  EXPECT_NEAR(top, 7.5, 1e-9);
  Feature table = {TABLETOP, 0, 0, 17, 5.5, 36, 0, 24, 0, 0, false};
  EXPECT_EQ(feature_height(&table, 17 + 18), 5.5);
  Feature whoops = {WHOOPS, 0, 0, 0, 1.4, 0, 0, 0, 14, 9, false};
  EXPECT_NEAR(feature_height(&whoops, 4.5), 1.4, 1e-9);
  EXPECT_NEAR(feature_height(&whoops, 9.0), 0, 1e-9);
  // A triple's middle mound stands clear of both of its neighbours.
  Feature triple = {TRIPLE, 0, 0, 14, 6, 40, 6, 24, 0, 0, false};
  double gap_start = 14 + M_PI * 6 / (2 * 0.55);
  EXPECT_EQ(feature_height(&triple, gap_start + 1), 0);
  EXPECT_NEAR(feature_height(&triple, gap_start + 20), 4.5, 1e-9);
  EXPECT_EQ(feature_height(&triple, gap_start + 39), 0);
}

TEST(Course, ShippedLayoutsCloseAndKeepTheirDistance) {
  for (const TrackDesign* d : designs) {
    Course c;
    char error[256] = "";
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    // The lap closes: the last point runs into the first, heading the same way.
    double dx = c.x[0] - c.x[c.count - 1], dz = c.z[0] - c.z[c.count - 1];
    EXPECT_NEAR(sqrt(dx * dx + dz * dz), c.ds, 0.05) << d->folder;
    EXPECT_NEAR(c.tx[0] * c.tx[c.count - 1] + c.tz[0] * c.tz[c.count - 1], 1.0, 1e-3) << d->folder;
    // Separate stretches of track never come close enough to merge.
    double a, b;
    double clear = course_clearance(&c, 150, &a, &b);
    EXPECT_GT(clear, 2 * d->width) << d->folder << " at " << a << " and " << b;
    // Everything stays on the terrain with room for trackside objects.
    double extent = (1 << (d->size_exponent + 1)) * d->spacing;
    for (int k = 0; k < c.count; k++) {
      double margin = c.width[k] * 0.5 + 15;
      ASSERT_GT(c.x[k], margin) << d->folder;
      ASSERT_GT(c.z[k], margin) << d->folder;
      ASSERT_LT(c.x[k], extent - margin) << d->folder;
      ASSERT_LT(c.z[k], extent - margin) << d->folder;
    }
    // Riders' lines run up to 9 ft either side of the centre: such a line
    // stays 3 ft inside the edge and, on the inside of a turn, keeps a radius
    // a bike can ride (inside lines of 18 ft threw them down).
    EXPECT_GE(d->width * 0.5 - 9, 3.0) << d->folder;
    for (int m = 0; m < d->move_count; m++)
      if (d->moves[m].kind != STRAIGHT) {
        EXPECT_GE(d->moves[m].radius - 9, 25.0) << d->folder << " turn " << m;
      }
    // Every track fills a gate of 40.
    EXPECT_EQ(d->start_gates, 40) << d->folder;
    // The start line holds every gate.
    int gate = course_index(&c, d->gate_line);
    EXPECT_GE(c.width[gate], (d->start_gates - 1) * d->gate_spacing + 6) << d->folder;
    free_course(&c);
  }
}

TEST(Course, RabbitHillIsAMileLong) {
  const TrackDesign* d = &rabbithill_design;
  Course c;
  char error[256] = "";
  ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
  EXPECT_GT(c.length, 4800);
  EXPECT_LT(c.length, 5800);
  EXPECT_GE(d->width, 25);
  EXPECT_LE(d->width, 30);
  EXPECT_EQ(d->start_gates, 40);
  EXPECT_EQ(d->size_exponent, 9);
  free_course(&c);
}

TEST(Course, BrokenLayoutsAreRefused) {
  static const Move no_closing[] = {{STRAIGHT, 100, 0, 0, true}, {LEFT, 0, 50, 180, false},
                                    {STRAIGHT, 100, 0, 0, true}, {LEFT, 0, 50, 180, false}};
  static const Move parallel[] = {{STRAIGHT, 100, 0, 0, true}, {LEFT, 0, 50, 180, false},
                                  {STRAIGHT, 100, 0, 0, true}, {LEFT, 0, 50, 0, false}};
  // Closing this one would shrink the first straight to 10 ft.
  static const Move too_short[] = {{STRAIGHT, 400, 0, 0, true}, {LEFT, 0, 50, 90, false},
                                   {STRAIGHT, 100, 0, 0, false}, {LEFT, 0, 50, 90, false},
                                   {STRAIGHT, 10, 0, 0, false},  {LEFT, 0, 50, 90, false},
                                   {STRAIGHT, 100, 0, 0, true},  {LEFT, 0, 50, 0, false}};
  static const Feature too_long[] = {{TABLETOP, 0, 40, 20, 5, 700, 0, 30, 0, 0, false}};
  static const Feature on_a_turn[] = {{TABLETOP, 1, 40, 20, 5, 20, 0, 30, 0, 0, false}};
  struct Case {
    const Move* moves;
    int count;
    const Feature* features;
    const char* message;
  } cases[] = {
      {no_closing, 4, nullptr, "closing arc"},
      {parallel, 4, nullptr, "parallel"},
      {too_short, 8, nullptr, "closing the lap needs"},
      {parallel + 0, 0, nullptr, "closing arc"},
      {rabbithill_design.moves, rabbithill_design.move_count, too_long, "does not fit"},
      {rabbithill_design.moves, rabbithill_design.move_count, on_a_turn, "not on a straight"},
  };
  for (const Case& k : cases) {
    TrackDesign d = rabbithill_design;
    d.moves = k.moves;
    d.move_count = k.count;
    d.features = k.features;
    d.feature_count = k.features ? 1 : 0;
    Course c;
    char error[256] = "";
    EXPECT_FALSE(build_course(&d, &c, error, sizeof error)) << k.message;
    EXPECT_NE(strstr(error, k.message), nullptr) << error;
  }
}

// Tight turns have berms built up on their outside, 3 to 6 ft tall with a
// face of 30 to 45 degrees, and the inside of the turn stays low.
TEST(Terrain, TightTurnsAreBermedOnTheirOutside) {
  for (const TrackDesign* d : designs) {
    Course c;
    char error[256] = "";
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    Terrain t;
    synthesize_terrain(d, &c, &t);
    for (int m = 0; m < d->move_count; m++) {
      if (d->moves[m].kind == STRAIGHT || d->moves[m].radius > 150) continue;
      SCOPED_TRACE(std::string(d->folder) + " turn " + std::to_string(m));
      double end = m + 1 < d->move_count ? c.move_start[m + 1] : c.length;
      double s = 0.5 * (c.move_start[m] + end);
      // Lateral offsets are positive to the left; a left turn's outside is on the right.
      double half = d->width * 0.5, outside = d->moves[m].kind == LEFT ? -1 : 1;
      int k = course_index(&c, s);
      auto height = [&](double lateral) {
        return terrain_height(&t, c.x[k] + lateral * c.tz[k], c.z[k] - lateral * c.tx[k]);
      };
      double centre = height(0);
      double top = height(outside * half) - centre;
      double inside = height(-outside * half) - centre;
      EXPECT_GE(top, 3.0);
      EXPECT_LE(top, 6.0);
      EXPECT_LT(inside, 1.0);
      // Face angle over the upper half of the berm.
      double foot = outside * (half - d->berm_face * 0.5);
      double face = atan((height(outside * half) - height(foot)) / (d->berm_face * 0.5)) * 180 / M_PI;
      EXPECT_GE(face, 30.0);
      EXPECT_LE(face, 45.0);
    }
    free_terrain(&t);
    free_course(&c);
  }
}

// Rabbit Hill lies on a real hill: 30 to 60 ft between the lowest and
// highest point of the lap, with a long climb and a long descent.
TEST(Terrain, RabbitHillClimbsAndDescends) {
  const TrackDesign* d = &rabbithill_design;
  Course c;
  char error[256] = "";
  ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
  Terrain t;
  synthesize_terrain(d, &c, &t);
  double low = 1e30, high = -1e30, climb = 0, descent = 0;
  int span = (int)lround(300 / c.ds);
  for (int k = 0; k < c.count; k++) {
    low = fmin(low, t.bed[k]);
    high = fmax(high, t.bed[k]);
    double rise = t.bed[(k + span) % c.count] - t.bed[k];
    climb = fmax(climb, rise);
    descent = fmax(descent, -rise);
  }
  EXPECT_GE(high - low, 30);
  EXPECT_LE(high - low, 60);
  EXPECT_GT(climb, 12);  // over 300 ft
  EXPECT_GT(descent, 12);
  free_terrain(&t);
  free_course(&c);
}

TEST(Terrain, RiddenSurfaceStaysUnderThirtyFiveDegrees) {
  for (const TrackDesign* d : designs) {
    Course c;
    char error[256] = "";
    ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
    Terrain t;
    synthesize_terrain(d, &c, &t);
    EXPECT_EQ(t.N, (1 << (d->size_exponent + 1)) + 1);
    double at;
    double slope = steepest_track_slope(d, &c, &t, &at);
    EXPECT_LT(slope, kMaxFace) << d->folder << " at " << at << " ft";
    // The track is cut into the ground: on the centreline the height is the
    // track's own, and far away the natural ground is untouched.
    for (int k = 0; k < c.count; k += 97) {
      double want = track_height(d, &c, &t, k * c.ds, 0);
      EXPECT_NEAR(terrain_height(&t, c.x[k], c.z[k]), want, 0.35) << d->folder << " at " << k * c.ds;
    }
    EXPECT_EQ(t.height[0], t.natural[0]);
    free_terrain(&t);
    free_course(&c);
  }
}

}  // namespace
