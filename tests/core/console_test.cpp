// The console: every kind of command match, the commands' messages and the
// settings they change, setup files, key frames, file listing, chat's spam
// rule, the line history and tab completion, on a small fixture track.
#include "core/console.h"

#include "../terrain/track_fixture.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/world.h"
#include "core/app.h"
#include "core/settings.h"
#include "core/world_view.h"
#include "net/session.h"
#include "platform/keynames.h"
#include "race/session.h"
#include "render/cameras.h"
#include "track/track.h"
#include "ui/widgets.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

class Console : public ::testing::Test {
 public:
  ScratchDataFolders folders{"kx_console"};
  LogCapture captured;
  App app;

  void SetUp() override {
    std::string dir = folders.home + "ring";
    // The track is flat: every height sample is zero and every shading texel is 100, so nothing
    // the commands do depends on the ground.
    write_binary_terrain(dir, FIXTURE_EXPONENT, 2.0f, 0.0f, 0.0f, [](int, int) { return (uint16_t)0; });
    write_ppm(dir, "shading.ppm", FIXTURE_N, FIXTURE_N, [](int, int, int) { return (uint8_t)100; });
    write_text(dir + "/texturelist", "dirt.png\n");
    write_tilemap(dir, FIXTURE_TILES, [](int, int) { return (uint8_t)0; });
    // A starting gate and one checkpoint with no lap rules, which is enough gate data for the
    // track to load in the tests below.
    write_text(dir + "/timing_gates",
               "startinggate:\n[ 4 0 40 ] 3.14159265 null null null\ncheckpoints:\n5 [ 30 0 60 ] [ 0 0 1 ]\n"
               "firstlap:\n0\nnormallap:\n0\n");
    // The upper-case extension is what listfiles_matches_any_letter_case searches for with ".PNG";
    // the file's content is never read.
    write_text(folders.home + "Pictures/Sky.PNG", "x");
    // One real setup key and one unknown key, so /readsetup soft shows that only the known key is
    // taken (the first test checks fork_spring_rate_adjustment becomes 0.5).
    write_text(folders.home + "setups/soft", "fork_spring_rate_adjustment=0.5\nnot_a_setup_key=1\n");
    // Runs only after every fixture file above has been written.
    data_rescan();
    // Settings are reset before the track list is set and ring is selected, so each test starts
    // from the same defaults; the range test's "stays 5" and "stays 0" rely on them.
    settings_reset();
    const char* names[] = {"ring"};
    settings_set_tracks(names, names, 1);
    ASSERT_TRUE(settings_select_track("ring"));
    ASSERT_TRUE(physics_init());
    RaceConfig config = {};
    config.results_name = "@results.txt";
    race_init(&config);
    // No server is given, so the chat test's Enter is refused with "Not connected to server".
    NetConfig net_config = {"", 0, 0, true, nullptr};
    net_init(&net_config);
    // The chat test adds one to this clock to send a second line and expects the spam refusal.
    game_clock = 1000;
    message_ring_clear();
    // The listfiles test reads back the 50 newest lines, and the ring must hold them all.
    message_set_line_limit(1000);
    // Tests call this again to get an empty input line, history and scroll between steps.
    console_init(&app);
    key_frames_clear();
    menu_keys.left = fixed_key_code("left");
    menu_keys.right = fixed_key_code("right");
  }
  // Shuts down in reverse order of SetUp and empties the shape and model caches, so the next test
  // loads its own.
  void TearDown() override {
    race_shutdown();
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
  }
  // One human in the first slot and the other slots zeroed; record starts a demo recording, which
  // /namedemo needs.
  void start_race(bool record) {
    int lineup[RACE_SLOTS] = {LINEUP_HUMAN};
    ASSERT_TRUE(reset_race(lineup, false, record, 0, 1, 0));
  }
  static std::string last_message() { return message_line(0); }
  // key sends a named key's fixed code, while type sends each character's own code; the unsigned
  // char cast keeps bytes above 127 from becoming negative.
  static void key(const char* name) { console_key(fixed_key_code(name)); }
  static void type(const std::string& text) {
    for (char c : text) console_key((unsigned char)c);
  }
};

TEST_F(Console, command_lines_match_by_whole_line_prefix_or_word_and_report) {
  start_race(false);
  settings.draw_ping = 0;  // each toggle below turns its display on
  // Because a folder already has the name, /writesetup blocked cannot create its file and must
  // report the failure.
  make_folders(folders.home + "setups/blocked");  // a folder where the setup file would go
  struct Case {
    const char* line;
    bool handled;
    const char* message;  // the newest message line, "" = none checked
  } cases[] = {
      {"/fov 200", true, "fov set"},
      {"/fov", true, "Usage: fov <degrees>"},
      {"/fovx", true, "Usage: fov <degrees>"},
      {"/savetrackinfo", true, "Track info saved to ring.trackinfo"},
      {"/savetrackinfo ", false, ""},
      {"/bbopt 12", true, "Billboard optimization window is now 12"},
      {"/bbopt=13", true, "Billboard optimization window is now 13"},
      {"/bbopt", true, "Billboard optimization window is now 13"},  // nothing read: unchanged
      {"\\togglespy", true, "Spy mode ON"},
      {"/togglespy", true, "Spy mode OFF"},
      {"/togglefps", true, "FPS display ON"},
      {"/toggletime", true, "Time display ON"},
      {"/toggleping", true, "Ping display ON"},
      {"/forcereload", true, "Track will be reloaded on next restart"},
      {"/  messagelines 7", true, "Maximum showing messages is now 7"},
      {"/messagelines7", false, ""},
      {"/demobackups 3", true, "Now keeping 3 demo backups"},
      {"/namedemo race1", true, "Not currently recording a demo"},
      {"/camangle 90 10", true, "Camera aimed"},
      {"/camangle 90", true, "Usage: camangle <yaw> <pitch>"},
      {"/pipe 2 0.5", true, "Pipe updated"},
      {"/writesetup mine  ", true, "Setup written"},
      {"/readsetup soft", true, "Setup updated"},
      {"/readsetup missing", true, "Error reading setup"},
      {"/readsetup", true, "Bad setup name"},
      {"/writesetup ../config", true, "Bad setup name"},
      {"/writesetup blocked", true, "Can't write setups/blocked"},
      {"/renderstats", true, ""},
      {"/nosuchcommand", false, ""},
      {"/TOGGLEFPS", false, ""},
      {"", false, ""},
  };
  // Messages are cleared before each line, so the newest line is that command's own reply or
  // nothing.
  for (const Case& c : cases) {
    message_ring_clear();
    EXPECT_EQ(console_execute(c.line), c.handled) << c.line;
    if (c.message[0]) {
      EXPECT_EQ(last_message(), c.message) << c.line;
    }
  }
  // /fov 200 is past the maximum and leaves fov at the maximum, not at 200.
  EXPECT_DOUBLE_EQ(settings.fov.value, settings.fov.maximum);  // 200 clamped to the range
  EXPECT_EQ(settings.billboard_optimize_lookahead, 13);
  EXPECT_EQ(settings.message_lines, 7);
  EXPECT_EQ(settings.demo_backups, 3);
  EXPECT_TRUE(race.reload_track);
  EXPECT_EQ(app.options.draw_render_stats, 1);
  std::string info = read_file(folders.home + "ring.trackinfo");
  // rfind from position 0 returning 0 means the file starts with these two keys, dir first.
  EXPECT_EQ(info.rfind("dir=ring\nlongname=", 0), 0u) << info;
  EXPECT_NE(info.find("\nhash="), std::string::npos) << info;
  EXPECT_NE(read_file(folders.home + "setups/mine").find("fork_spring_rate_adjustment="), std::string::npos);
  // "../config" is refused as a bad name, so no file is written outside setups.
  EXPECT_FALSE(exists(folders.home + "config"));
  // The setup read took its one setup key and told the server it changed.
  EXPECT_DOUBLE_EQ(settings.fork_spring_rate_adjustment.value, 0.5);
  EXPECT_TRUE(net.setup_changed);
  // The pipe: what was given, the defaults for the rest.
  EXPECT_FLOAT_EQ(console.pipe.a, 2.0f);
  EXPECT_FLOAT_EQ(console.pipe.b, 0.5f);
  // Only a and b were given to /pipe 2 0.5; 15 for last is the default.
  EXPECT_EQ(console.pipe.last, 15);
  TracksideCamera* camera = trackside_view_camera(-1);
  ASSERT_TRUE(camera);
  // /camangle 90 10 takes degrees and stores radians: yaw 90 becomes pi/2 and pitch 10 becomes
  // 10*pi/180.
  EXPECT_NEAR(camera->yaw, M_PI / 2, 1e-5);
  EXPECT_NEAR(camera->pitch, 10 * M_PI / 180, 1e-5);
}

// The console sets the same settings the configuration file does, so a value
// the file would refuse (a window that makes every frame take seconds, a
// message count past the ring) is refused here too, in the file's words.
TEST_F(Console, setting_commands_keep_the_configuration_ranges) {
  struct Case {
    const char* line;
    const char* message;
    int Settings::*field;
    int expected;
  } cases[] = {
      {"/bbopt 100", "Billboard optimization window is now 100", &Settings::billboard_optimize_lookahead, 100},
      {"/bbopt 100000",
       "billboard_optimize_lookahead=100000 ignored: too large (at most 100); stays 100",
       &Settings::billboard_optimize_lookahead, 100},
      {"/bbopt=-1", "billboard_optimize_lookahead=-1 ignored: too small (at least 0); stays 100",
       &Settings::billboard_optimize_lookahead, 100},
      {"/messagelines 2000", "message_lines=2000 ignored: too large (at most 1000); stays 5", &Settings::message_lines, 5},
      {"/messagelines 99999999999", "message_lines=99999999999 ignored: too large (at most 1000); stays 5",
       &Settings::message_lines, 5},
      {"/messagelines x", "Maximum showing messages is now 5", &Settings::message_lines, 5},
      {"/demobackups -3", "demo_backups=-3 ignored: too small (at least 0); stays 0", &Settings::demo_backups, 0},
      {"/demobackups 101", "demo_backups=101 ignored: too large (at most 100); stays 0", &Settings::demo_backups, 0},
      {"/demobackups 100", "Now keeping 100 demo backups", &Settings::demo_backups, 100},
  };
  // Each case runs after the one before it, so a refused value is reported against what the
  // previous case left, such as 100 after /bbopt 100.
  for (const Case& c : cases) {
    message_ring_clear();
    EXPECT_TRUE(console_execute(c.line)) << c.line;
    EXPECT_EQ(last_message(), c.message) << c.line;
    EXPECT_EQ(settings.*c.field, c.expected) << c.line;
  }
}

// NaN or infinite input is refused with the usage message for fov and camangle; /pipe accepts the
// line but must keep a, b and c finite and still take the later number 3 as first.
TEST_F(Console, numbers_that_are_not_finite_or_huge_leave_sane_values) {
  start_race(false);
  settings.fov.value = 90;
  TracksideCamera* camera = trackside_view_camera(-1);
  ASSERT_TRUE(camera);
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"/fov nan", "Usage: fov <degrees>"},
      {"/camangle nan 0", "Usage: camangle <yaw> <pitch>"},
      {"/camangle 0 inf", "Usage: camangle <yaw> <pitch>"},
      {"/pipe nan inf -inf 3 9", "Pipe updated"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(console_execute(c.line)) << c.line;
    EXPECT_EQ(last_message(), c.message) << c.line;
  }
  // The refused /fov nan leaves the value set just above.
  EXPECT_EQ(settings.fov.value, 90);
  EXPECT_TRUE(std::isfinite(camera->yaw) && std::isfinite(camera->pitch));
  EXPECT_TRUE(std::isfinite(console.pipe.a) && std::isfinite(console.pipe.b) && std::isfinite(console.pipe.c));
  EXPECT_EQ(console.pipe.first, 3);
  // A huge angle is whole turns plus the rest: 1e9 degrees is 280 past a turn.
  ASSERT_TRUE(console_execute("/camangle 1000000000 -720"));
  // 1e9 is exact as a float; 1e9 = 2777777 * 360 + 280, so yaw ends at 280 degrees in radians.
  EXPECT_NEAR(camera->yaw, fmodf(1e9f, 360) * M_PI / 180, 1e-4);
  EXPECT_NEAR(camera->pitch, 0, 1e-6);
  // The camera's next tick must finish with it.
  EXPECT_LE(fabsf(wrap_angle(camera->yaw)), (float)M_PI);
}

// The first word names the demo and the rest is ignored; ".qvdemo" is added only when the name
// lacks it, so race2.qvdemo is not doubled.
TEST_F(Console, namedemo_names_the_recording_with_its_extension_once) {
  struct Case {
    const char* line;
    const char* file;
  } cases[] = {{"/namedemo race1 extra", "race1.qvdemo"}, {"/namedemo race2.qvdemo", "race2.qvdemo"}};
  for (const Case& c : cases) {
    start_race(true);
    ASSERT_TRUE(console_execute(c.line));
    EXPECT_EQ(last_message(), "Demo name updated") << c.line;
    // Starting a race without recording ends the running demo, and the file must then exist under
    // the new name.
    start_race(false);  // the recording closes under its name
    EXPECT_TRUE(exists(folders.home + "demos/" + c.file)) << c.line;
  }
}

TEST_F(Console, listfiles_matches_any_letter_case) {
  ASSERT_TRUE(console_execute("/listfiles .PNG"));
  std::string shown;
  // The listing can run to many lines, so the 50 newest are joined for searching.
  for (int age = 0; age < 50; age++) shown += std::string(message_line(age)) + "\n";
  EXPECT_NE(shown.find("Pictures/Sky.PNG -> "), std::string::npos) << shown;
  // timing_gates has no ".PNG" in its name, so it must not appear.
  EXPECT_EQ(shown.find("timing_gates"), std::string::npos) << shown;
}

TEST_F(Console, deletekey_removes_the_key_frame_nearest_the_current_tick) {
  start_race(false);
  struct Case {
    int now;
    int kept;
  } cases[] = {{250, 100}, {150, 300}};
  for (const Case& c : cases) {
    key_frames_clear();
    // Keys are added out of order, 300 before 100, to show the list sorts them.
    for (int tick : {300, 100}) {
      race.timing.tick = tick;
      ASSERT_TRUE(console_execute("/addkey"));
    }
    ASSERT_EQ(key_frame_count(), 2);
    EXPECT_EQ(key_frame_list()[0].tick, 100);  // kept in tick order
    race.timing.tick = c.now;
    ASSERT_TRUE(console_execute("/deletekey"));
    ASSERT_EQ(key_frame_count(), 1) << c.now;
    EXPECT_EQ(key_frame_list()[0].tick, c.kept) << c.now;
  }
  // rmkey is also accepted as a name and removes the one key left after the loop.
  ASSERT_TRUE(console_execute("/rmkey"));  // the last one: the list is emptied
  EXPECT_EQ(key_frame_count(), 0);
  EXPECT_TRUE(console_execute("/togglekeycam"));
  EXPECT_EQ(last_message(), "Keycam mode ON");
  // Turned back off so keycam mode is not left on.
  console_execute("/togglekeycam");
}

TEST_F(Console, addkey_takes_the_free_cameras_aim_and_listkeys_shows_it) {
  start_race(false);
  settings.fov.value = 75;
  ASSERT_TRUE(console_execute("/camangle 90 -30"));
  TracksideCamera* camera = trackside_view_camera(-1);
  ASSERT_TRUE(camera);
  camera->position = vec3(1.5f, 2.25f, -3);
  race.timing.tick = 256;
  ASSERT_TRUE(console_execute("/addkey"));
  ASSERT_EQ(key_frame_count(), 1);
  const KeyFrame& k = key_frame_list()[0];
  // -30 degrees of pitch is -pi/6. With yaw/2 = pi/4 and pitch/2 = -pi/12 the four parts come to
  // about -0.18, 0.68, 0.18, 0.68, which /listkeys prints below.
  double yaw = M_PI / 2, pitch = -M_PI / 6;
  const double expected[4] = {cos(yaw / 2) * sin(pitch / 2), sin(yaw / 2) * cos(pitch / 2),
                              -sin(yaw / 2) * sin(pitch / 2), cos(yaw / 2) * cos(pitch / 2)};
  for (int i = 0; i < 4; i++) EXPECT_NEAR(k.quat[i], expected[i], 1e-5) << i;
  EXPECT_FLOAT_EQ(k.fov, 75);
  message_ring_clear();
  ASSERT_TRUE(console_execute("/listkeys"));
  // The position is printed to two places, and tick 256 is shown as time 2.00.
  EXPECT_EQ(last_message(), "pos = { 1.50, 2.25, -3.00 }, rot = { -0.18, 0.68, 0.18, 0.68 }, time = 2.00");
  ASSERT_TRUE(console_execute("/clearkeys"));
  EXPECT_EQ(last_message(), "Keyframes cleared");
  EXPECT_EQ(key_frame_count(), 0);
}

TEST_F(Console, fpshist_shows_the_eight_bands_and_clears_them) {
  // Band i is given 10*(i+1), so band 0 holds 10 and is printed under the label 128, down to band
  // 7 holding 80 under the label 1.
  for (int i = 0; i < 8; i++) app.timing.histogram[i] = 10 * (i + 1);
  ASSERT_TRUE(console_execute("/fpshist"));
  EXPECT_EQ(last_message(), "128=10 64=20 32=30 16=40 8=50 4=60 2=70 1=80 ");
  // Printing the histogram also zeroes every band.
  for (unsigned count : app.timing.histogram) EXPECT_EQ(count, 0u);
}

TEST_F(Console, chat_lines_and_the_history) {
  // Not connected: refused, and the line stays for another try.
  type("hello");
  key("Enter");
  EXPECT_EQ(last_message(), "Not connected to server");
  EXPECT_STREQ(console.input.text, "hello");
  // The first line was refused, yet a second line one clock unit later still trips the spam rule,
  // and the text stays in the line.
  game_clock += 1;  // a second after the refused one
  key("Enter");
  EXPECT_EQ(last_message(), "No one likes a spammer");
  EXPECT_STREQ(console.input.text, "hello");

  // Handled lines go into the history, newest first; up and down walk it.
  console_init(&app);
  for (const char* line : {"/togglefps", "/toggletime", "/toggleping"}) {
    type(line);
    key("Enter");
    EXPECT_STREQ(console.input.text, "") << line;
  }
  type("/tog");
  key("Up");
  EXPECT_STREQ(console.input.text, "/toggleping");
  key("Up");
  key("Up");
  // Three Ups reach the oldest of the three entries; the fourth has nothing older to show.
  key("Up");  // no older entry: stays
  EXPECT_STREQ(console.input.text, "/togglefps");
  key("Down");
  key("Down");
  key("Down");
  // Walking down past the newest entry restores the unsent "/tog" that was there before Up was
  // pressed.
  EXPECT_STREQ(console.input.text, "/tog");  // the line being edited comes back
  key("Page Up");
  key("Page Up");
  key("Page Down");
  // Two pages up and one page down leave the scroll one page from the bottom.
  EXPECT_EQ(console.scroll, 1);

  // Tab completes a unique command name, or the part several share.
  console_init(&app);
  type("/listk");
  console_key('\t');
  EXPECT_STREQ(console.input.text, "/listkeys");
  console_init(&app);
  type("/toggle");
  // "/toggle" alone is shared by several commands; the extra "t" leaves only toggletime to
  // complete to.
  type("t");
  console_key('\t');
  EXPECT_STREQ(console.input.text, "/toggletime");
  console_init(&app);
  type("/de");
  console_key('\t');
  EXPECT_STREQ(console.input.text, "/de");  // deletekey, demobackups: nothing more in common
}

TEST_F(Console, the_chat_keys_own_character_is_not_typed) {
  // The Chat key "t": its press opens the console, its character follows.
  console_open();
  // Opening with console_open and then typing "t" swallows that first "t" as the Chat key's
  // character, so only "hi" remains.
  type("thi");
  EXPECT_STREQ(console.input.text, "hi");
  // A Chat key that types nothing: the first character typed counts.
  console_init(&app);
  console_open();
  // F1 types no character, so nothing is swallowed and the "h" typed after it stays.
  key("F1");
  type("hi");
  EXPECT_STREQ(console.input.text, "hi");
  // Delete removes the character under the cursor.
  key("Left");
  key("Delete");
  EXPECT_STREQ(console.input.text, "h");
}

TEST_F(Console, the_history_keeps_a_hundred_entries) {
  // 150 handled lines alternate between two commands, so the history would pass its limit if
  // nothing dropped entries.
  for (int i = 0; i < 150; i++) {
    type(i % 2 ? "/togglefps" : "/toggletime");
    key("Enter");
  }
  EXPECT_EQ(console.history_count, CONSOLE_HISTORY);
  for (int i = 0; i < 200; i++) key("Up");
  // Up stops at the oldest kept entry, index CONSOLE_HISTORY - 1, however many times it is
  // pressed.
  EXPECT_EQ(console.history_cursor, CONSOLE_HISTORY - 1);
}

TEST_F(Console, a_command_that_matches_nothing_says_so_and_stays_in_the_line) {
  const struct {
    const char* line;
    const char* message;
  } cases[] = {
      {"/nosuchcommand", "Unknown command: /nosuchcommand"},
      {"/TOGGLEFPS", "Unknown command: /TOGGLEFPS"},  // names are case-sensitive
      {"/messagelines7", "Unknown command: /messagelines7"},
      {"\\", "Unknown command: \\"},
      {"/savetrackinfo ", "/savetrackinfo takes nothing after its name"},
      {"\\togglefps 1", "\\togglefps takes nothing after its name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case starts from a fresh console and an empty message ring.
    console_init(&app);
    message_ring_clear();
    type(c.line);
    key("Enter");
    EXPECT_EQ(last_message(), c.message);
    EXPECT_STREQ(console.input.text, c.line);  // left to be corrected
    EXPECT_EQ(console.history_count, 1);       // and not remembered
  }
  // An empty line and a handled one add no such message.
  console_init(&app);
  message_ring_clear();
  key("Enter");
  type("/togglefps");
  key("Enter");
  // The empty Enter added no message, so the only visible line is the /togglefps reply.
  EXPECT_EQ(message_visible_count(), 1);
  EXPECT_EQ(last_message(), "FPS display ON");
}

}  // namespace
