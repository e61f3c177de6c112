/*
 * Drives the command-line parser and the derivation of render options from settings through tables
 * of cases. Most tests build an argv from strings, with a program name first, and call
 * parse_command_line. They check the returned status (0 to run, 1 to refuse), the exact standard
 * error and the LaunchOptions it filled. match_option is driven directly through an OptionCursor
 * to show which arguments it consumes. derive_render_options reads the global settings, which each
 * case resets first.
 */
#include "core/options.h"

#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Parsed {
  int status;
  LaunchOptions options;
  std::string err;
};

// args is taken by value and owns the strings that argv points into for the length of the call.
Parsed parse(std::vector<std::string> args) {
  // The parser treats argv[0] as the program name, never as a file: the empty case below leaves
  // file null.
  args.insert(args.begin(), "kestrix");
  std::vector<char*> argv;
  // data() gives the writable char* that argv needs; args must not change size after this, or
  // these pointers would move.
  for (std::string& a : args) argv.push_back(a.data());
  // The null ends argv in the C way, and argc counts only the real entries.
  argv.push_back(nullptr);
  Parsed p;
  // Standard error is captured so that each message can be compared whole.
  testing::internal::CaptureStderr();
  p.status = parse_command_line((int)args.size(), argv.data(), &p.options);
  p.err = testing::internal::GetCapturedStderr();
  // Text values point into args, which dies here: keep copies where checked.
  return p;
}

// Each case must return 1 and print exactly its message. A valued option with nothing after it
// counts as a bad argument, not an unknown option.
TEST(Options, ErrorsPrintAndFail) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frobnicate"}, "bad option '--frobnicate'\n"},
      {{"a", "b"}, "Too many files!\n"},
      {{"--erode", "lots"}, "Bad arg for --erode\n"},
      {{"--texture-detail=x"}, "Bad arg for --texture-detail\n"},
      {{"--fake-loss", "?"}, "Bad arg for --fake-loss\n"},
      {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
      {{"--lock-fps"}, "Bad arg for --lock-fps\n"},  // valued option with no value
      {{"--quit-after", "-3"}, "Bad arg for --quit-after\n"},
      {{"-x"}, "bad option '-x'\n"},
      // A lock must give a real frame length.
      {{"--lock-fps", "inf"}, "Bad arg for --lock-fps\n"},
      {{"--lock-fps", "nan"}, "Bad arg for --lock-fps\n"},
      {{"--lock-fps", "0"}, "Bad arg for --lock-fps\n"},
      {{"--lock-fps=-30"}, "Bad arg for --lock-fps\n"},
      // NaN passes every clamp.
      {{"--lod-scale", "nan"}, "Bad arg for --lod-scale\n"},
      {{"--erode", "nan"}, "Bad arg for --erode\n"},
      {{"--fake-lag", "nan"}, "Bad arg for --fake-lag\n"},
      {{"--lod-bias", "-nan"}, "Bad arg for --lod-bias\n"},
      {{"--detail", "inf"}, "Bad arg for --detail\n"},
      // Sizes no window can have, never wrapped into 32 bits.
      {{"--width", "99999999999"}, "Bad arg for --width\n"},
      {{"--width=16385"}, "Bad arg for --width\n"},
      {{"--height", "0"}, "Bad arg for --height\n"},
      {{"--height", "-600"}, "Bad arg for --height\n"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status, 1) << c.args[0];
    EXPECT_EQ(p.err, c.message) << c.args[0];
  }
}

TEST(Options, ValuesAreReadAndClamped) {
  struct Case {
    std::vector<std::string> args;
    // A lambda without captures converts to this plain function pointer.
    bool (*check)(const LaunchOptions&);
  } cases[] = {
      {{"--width=800", "--height", "640"}, [](const LaunchOptions& o) { return o.width == 800 && o.height == 640; }},
      {{"--width", "wide"}, [](const LaunchOptions& o) { return o.width == LaunchOptions().width; }},
      {{"--width", "16384", "--height", "1"}, [](const LaunchOptions& o) { return o.width == 16384 && o.height == 1; }},
      {{"--lock-fps", "1e-30"}, [](const LaunchOptions& o) { return o.lock_fps == 1e-30f; }},
      {{"--erode", "inf"}, [](const LaunchOptions& o) { return o.erode == 100.0f; }},
      {{"--texture-detail", "9"},
       [](const LaunchOptions& o) { return o.texture_level_drop == 4 && o.ground_texture_level_drop == 4; }},
      {{"--texture-detail", "2", "--ground-texture-detail", "-1"},
       [](const LaunchOptions& o) { return o.texture_level_drop == 2 && o.ground_texture_level_drop == 0; }},
      {{"--fake-loss", "-5"}, [](const LaunchOptions& o) { return o.fake_loss == 0; }},
      {{"--fake-lag", "2500"}, [](const LaunchOptions& o) { return o.fake_lag == 1.0f; }},
      {{"--fake-lag=250"}, [](const LaunchOptions& o) { return o.fake_lag == 0.25f; }},
      {{"--roostfrequency", "5000"}, [](const LaunchOptions& o) { return o.roost_frequency == 1000; }},
      {{"--erode", "150"}, [](const LaunchOptions& o) { return o.erode == 100.0f; }},
      {{"--lod-scale", "0"}, [](const LaunchOptions& o) { return o.lod_scale == 1e-6f; }},
      {{"--lod-bias", "-7.5"}, [](const LaunchOptions& o) { return o.lod_bias == -7.5f; }},
      {{"--depth", "32bits", "--draw-fps", "x"}, [](const LaunchOptions& o) { return o.depth == 32 && o.draw_fps == 0; }},
      {{"--chase-center", "1,2.5,-3"},
       [](const LaunchOptions& o) { return o.chase_center[0] == 1 && o.chase_center[1] == 2.5f && o.chase_center[2] == -3; }},
      {{"--debug"}, [](const LaunchOptions& o) { return o.debug_level == 1; }},
      {{"--super-debug"}, [](const LaunchOptions& o) { return o.debug_level == 2; }},
      {{"--learn", "--nolearn"}, [](const LaunchOptions& o) { return !o.learn; }},
      {{"--headless", "--quit-after", "2"}, [](const LaunchOptions& o) { return o.headless && o.quit_after == 2.0; }},
      // Not taken for --quit-after with a value.
      {{"--quit-after-race", "--race"}, [](const LaunchOptions& o) { return o.race && o.quit_after_race && o.quit_after == 0; }},
      {{"--warp", "--editor", "--hidden-hud"}, [](const LaunchOptions& o) { return o.warp && o.editor && o.hidden_hud; }},
      {{}, [](const LaunchOptions& o) { return o.chase_center[1] == 2.52f && o.depth == 16 && !o.file; }},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.args);
    // The empty argument list has no args[0], so an empty label is printed instead.
    EXPECT_EQ(p.status, 0) << (c.args.empty() ? "" : c.args[0]) << p.err;
    EXPECT_TRUE(c.check(p.options)) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(Options, TextValuesFilesAndEndOfOptions) {
  std::vector<std::string> args = {"kestrix", "--track", "mudpit", "--", "-odd.qvdemo"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  LaunchOptions o;
  // argv here has no ending null, so the parser must rely on argc alone.
  ASSERT_EQ(parse_command_line((int)argv.size(), argv.data(), &o), 0);
  EXPECT_STREQ(o.track, "mudpit");
  // After "--", a word starting with a dash is the file name.
  EXPECT_STREQ(o.file, "-odd.qvdemo");

  // After "--" nothing matches, not even a known option.
  std::vector<std::string> args2 = {"kestrix", "--", "--warp"};
  // argv is rebuilt from args2; args still lives, but none of its pointers are kept.
  argv.clear();
  for (std::string& a : args2) argv.push_back(a.data());
  LaunchOptions o2;
  ASSERT_EQ(parse_command_line((int)argv.size(), argv.data(), &o2), 0);
  EXPECT_FALSE(o2.warp);
  EXPECT_STREQ(o2.file, "--warp");
}

TEST(Options, ConnectStripsSchemeAndDropsTrack) {
  for (const char* address : {"kestrix:race.example.org", "race.example.org"}) {
    std::vector<std::string> args = {"kestrix", "--track", "mudpit", "--connect", address};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    LaunchOptions o;
    ASSERT_EQ(parse_command_line((int)argv.size(), argv.data(), &o), 0);
    EXPECT_STREQ(o.connect, "race.example.org");
    // A --connect address loses its "kestrix:" prefix, and the --track given before it is dropped.
    EXPECT_EQ(o.track, nullptr);
  }
}

TEST(Options, BikesIsIgnoredWithANote) {
  // --bikes still consumes its value, so "8" is not taken as a file. The call succeeds with only
  // the note printed.
  Parsed p = parse({"--bikes", "8"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "--bikes doesn't do anything anymore\n");
}

TEST(MatchOption, ConsumesWhatItMatches) {
  std::vector<std::string> args = {"--width", "800", "--width=640", "--width"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // The cursor starts at argv[0]: match_option sees no program name.
  OptionCursor c = {(int)argv.size(), argv.data(), false};
  const char* v = nullptr;
  // A miss consumes nothing, so the next call still finds "--width" first.
  EXPECT_FALSE(match_option(&c, "--height", true, &v));
  // The value given as the next word consumes two arguments; "--width=640" consumes one.
  ASSERT_TRUE(match_option(&c, "--width", true, &v));
  EXPECT_STREQ(v, "800");
  ASSERT_TRUE(match_option(&c, "--width", true, &v));
  EXPECT_STREQ(v, "640");
  ASSERT_TRUE(match_option(&c, "--width", true, &v));
  // A trailing valued option still matches, gives a null value and uses up the last argument.
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(c.remaining, 0);
  EXPECT_FALSE(match_option(&c, "--width", true, &v));
}

TEST(RenderOptions, FollowTheConfiguration) {
  struct Case {
    double ground_levels, model_detail, model_texture, roost, ground_detail;
    int dim_index;
    int ground_drop, size, texture_drop, roost_frequency;
    float lod_scale, lod_bias, terrain_detail;
  } cases[] = {
      // The defaults: 9 levels, detail 50, texture 9, roost 250, ground 50, 128x128.
      {9, 50, 9, 250, 50, 2, 1, 128, 1, 250, 1.0f, 0.0f, 0.0025f},
      {0, 0, 0, 0, 100, 0, 10, 32, 10, 0, 8.0f, 50.0f, 0.00125f},     // x = 2 gives 2^3
      {10, 100, 10, 1000, 1, 5, 0, 1024, 0, 1000, 0.0f, 0.0f, 0.125f},
      {9.5, 20, 8.5, 10.5, 0, 3, 0, 256, 2, 10, 1.6f * 1.6f * 1.6f, 25.0f, 0.125f},  // no division by zero
  };
  // Every field is checked in every row, so one row shows the whole mapping. The texture size is
  // 32 shifted left by the index (2 gives 128, 5 gives 1024). terrain_detail is 0.125 divided by
  // the ground detail (50 gives 0.0025), with 0 treated like 1. The rows fit lod_scale = ((100 −
  // detail) / 50) cubed, so detail 20 gives 1.6 cubed.
  for (const Case& c : cases) {
    // settings is global; resetting it keeps fields set by the previous row from leaking into this
    // one.
    settings_reset();
    settings.ground_texture_detail.value = c.ground_levels;
    settings.model_detail.value = c.model_detail;
    settings.model_texture_detail.value = c.model_texture;
    settings.roost_density.value = c.roost;
    settings.ground_detail.value = c.ground_detail;
    settings.ground_texture_dim.index = c.dim_index;
    LaunchOptions o;
    derive_render_options(&settings, &o);
    EXPECT_EQ(o.ground_texture_level_drop, c.ground_drop) << c.ground_levels;
    EXPECT_EQ(o.ground_texture_size, c.size);
    EXPECT_EQ(o.texture_level_drop, c.texture_drop) << c.model_texture;
    EXPECT_EQ(o.roost_frequency, c.roost_frequency);
    EXPECT_FLOAT_EQ(o.lod_scale, c.lod_scale) << c.model_detail;
    EXPECT_FLOAT_EQ(o.lod_bias, c.lod_bias) << c.model_detail;
    EXPECT_FLOAT_EQ(o.terrain_detail, c.terrain_detail) << c.ground_detail;
  }
}

TEST(Options, TelemetryNamesItsFile) {
  // The value is given after "=", and the option after it is still parsed.
  std::vector<std::string> args = {"kestrix", "--telemetry=laps.csv", "--race"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  LaunchOptions o;
  ASSERT_EQ(parse_command_line((int)argv.size(), argv.data(), &o), 0);
  EXPECT_STREQ(o.telemetry, "laps.csv");
  EXPECT_TRUE(o.race);
}

}  // namespace
