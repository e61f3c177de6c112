// Tracks from a seed: every style makes sound tracks from seeds 1 to 5,
// and the command writes the same bytes for the same seed into the home
// folder, where the game's loader takes them.
#include <gtest/gtest.h>

#include "../support/test_support.h"
#include "datagen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string bin_dir() { return getenv("KX_BIN_DIR"); }

// Whoops and rhythm mounds are ridden at 15-20 ft/s, wheels down: an
// outdoor lap with them on every straight without a jump spent 80 of its
// 136 s in them. One section of each at most, an eighth of the lap in all,
// each starting well clear of the turn before (30 ft on, riders still
// leant over fell on the first whoop).
void expect_few_bumps(const TrackDesign* d, const Course& c) {
  double bumped = 0;
  int sections[2] = {0, 0};
  for (int f = 0; f < d->feature_count; f++) {
    const Feature* ft = &d->features[f];
    if (ft->kind != WHOOPS && ft->kind != RHYTHM) continue;
    bumped += feature_length(ft);
    sections[ft->kind == WHOOPS]++;
    EXPECT_GE(ft->at, 50.0) << d->folder << " feature " << f;
  }
  EXPECT_LE(bumped, c.length / 8) << d->folder;
  EXPECT_LE(sections[0], 1) << d->folder << ": rhythm sections";
  EXPECT_LE(sections[1], 1) << d->folder << ": whoops sections";
}

TEST(SeededDesign, SandyHollowKeepsItsBumpsFew) {
  const TrackDesign* d = sandyhollow_design();
  ASSERT_NE(d, nullptr);
  Course c;
  char error[256];
  ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
  expect_few_bumps(d, c);
  free_course(&c);
}

TEST(SeededDesign, EveryStyleMakesSoundTracks) {
  for (int style = STYLE_OUTDOOR; style <= STYLE_SAND; style++) {
    for (uint32_t seed = 1; seed <= 5; seed++) {
      SCOPED_TRACE("style " + std::to_string(style) + " seed " + std::to_string(seed));
      SeededTrack track;
      char error[256] = "";
      ASSERT_TRUE(seeded_design(seed, (TrackStyle)style, "t", "T", &track, error, sizeof error)) << error;
      const TrackDesign* d = &track.design;
      EXPECT_EQ(d->start_gates, 40);
      Course c;
      ASSERT_TRUE(build_course(d, &c, error, sizeof error)) << error;
      double a, b;
      EXPECT_GT(course_clearance(&c, 150, &a, &b), 2 * d->width);
      double extent = (1 << (d->size_exponent + 1)) * d->spacing;
      for (int k = 0; k < c.count; k += 7) {
        ASSERT_GT(c.x[k], 40);
        ASSERT_GT(c.z[k], 40);
        ASSERT_LT(c.x[k], extent - 40);
        ASSERT_LT(c.z[k], extent - 40);
      }
      EXPECT_GE(c.width[course_index(&c, d->gate_line)], 39 * d->gate_spacing + 6);
      EXPECT_GT(d->feature_count, 0);
      // Riders' lines run up to 9 ft either side of the centre: such a line
      // stays 3 ft inside the edge and, on the inside of a turn, keeps a
      // radius a bike can ride (inside lines of 17-25 ft threw them down).
      EXPECT_GE(d->width * 0.5 - 9, 3.0);
      for (int m = 0; m < d->move_count; m++)
        if (d->moves[m].kind != STRAIGHT) {
          EXPECT_GE(d->moves[m].radius - 9, 25.0) << "turn " << m;
        }
      for (int f = 0; f < d->feature_count; f++) {
        double v_min, v_max;
        if (jump_speed_window(&d->features[f], &v_min, &v_max)) {
          EXPECT_LT(v_min, 0.9 * approach_speed(d, &d->features[f]));
        }
      }
      if (style != STYLE_STADIUM) expect_few_bumps(d, c);
      free_course(&c);
    }
  }
  // The same seed gives the same design, another seed another one.
  SeededTrack one, again, other;
  char error[256];
  ASSERT_TRUE(seeded_design(3, STYLE_OUTDOOR, "t", "T", &one, error, sizeof error));
  ASSERT_TRUE(seeded_design(3, STYLE_OUTDOOR, "t", "T", &again, error, sizeof error));
  ASSERT_TRUE(seeded_design(4, STYLE_OUTDOOR, "t", "T", &other, error, sizeof error));
  ASSERT_EQ(one.design.move_count, again.design.move_count);
  for (int m = 0; m < one.design.move_count; m++) EXPECT_EQ(one.moves[m].radius, again.moves[m].radius);
  EXPECT_NE(one.design.seed, other.design.seed);
}

int run(const std::string& home, const std::string& args) {
  std::string cmd = "XDG_DATA_HOME=" + home + " QV_HOME=" + bin_dir() + " " + bin_dir() + "/kestrix-datagen newtrack " +
                    args + " >/dev/null 2>&1";
  int status = system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NewTrack, SameSeedSameBytesAndTheGameLoadsIt) {
  TempFolder a{"kx_newtrack"}, b{"kx_newtrack"};
  ASSERT_EQ(run(a.root, "--seed 2 --name my_track --style sand"), 0);
  ASSERT_EQ(run(b.root, "--seed 2 --name my_track --style sand"), 0);
  for (const char* file : {"terrain.hf", "tilemap", "tileinfo", "timing_gates", "statues", "billboards", "flaggers",
                           "cameras", "map.png", "lighting", "desc", "lines_novice", "lines_amateur",
                           "lines_expert"}) {
    std::string one = read_file(a.path(std::string("Kestrix/my_track/") + file));
    EXPECT_GT(one.size(), 0u) << file;
    EXPECT_TRUE(one == read_file(b.path(std::string("Kestrix/my_track/") + file))) << file;
  }
  std::string cmd = "XDG_DATA_HOME=" + a.root + " QV_HOME=" + bin_dir() + " " + bin_dir() +
                    "/kestrix-data trackinfo my_track 2>&1";
  std::string report;
  EXPECT_EQ(run_command(cmd, &report), 0) << report;
  EXPECT_NE(report.find("startslots=40\n"), std::string::npos) << report;
  EXPECT_NE(report.find("messages=0\n"), std::string::npos) << report;
}

TEST(NewTrack, RefusesBadRequests) {
  TempFolder home{"kx_newtrack"};
  struct Case {
    const char* args;
    int status;
  } cases[] = {
      {"--seed 1", 2},
      {"--name x", 2},
      {"--seed one --name x", 2},
      {"--seed -1 --name x", 2},
      {"--seed 99999999999 --name x", 2},
      {"--seed 1 --name ../escape", 2},
      {"--seed 1 --name Upper", 2},
      {"--seed 1 --name x --style swamp", 2},
      {"--seed 1 --name x --style", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(run(home.root, c.args), c.status) << c.args;
  EXPECT_EQ(read_file(home.path("Kestrix/escape/desc"), ""), "");
}

}  // namespace
