// The player's hands: channels into bike controls, the capture's axis
// choice, screenshot numbering, and, in a real window, key presses reaching
// the channels, the binding capture, screenshots and video frames.
#include "core/controls.h"

#include "../support/test_support.h"
#include "../support/x_keys.h"
#include "assets/image.h"
#include "core/settings.h"
#include "platform/input.h"
#include "platform/keynames.h"
#include "platform/window.h"
#include "race/session.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// With the sticky flag off, each channel passes straight to its control. The indices follow from
// the assertions: 0 steer, 1 throttle, 2 front brake, 3 rear brake, 4 shift, 5 clutch, 6 sit/dab,
// 7 back up, 8 lean.
TEST(PlayerControls, ChannelsBecomeTheBikesControls) {
  float ch[CONTROL_CHANNELS] = {0.5f, 1, 0.25f, 0.75f, 1, 0, 0.3f, 0.6f, -1};
  bool latch = false;
  float previous = 0;
  // The second argument is the clutch's present value. The last two pointers carry the sticky-sit
  // state from call to call.
  BikeControls c = player_controls_of(ch, 1, false, false, &latch, &previous);
  EXPECT_FLOAT_EQ(c.steer, 0.5f);
  EXPECT_FLOAT_EQ(c.throttle, 1);
  EXPECT_FLOAT_EQ(c.front_brake, 0.25f);
  EXPECT_FLOAT_EQ(c.rear_brake, 0.75f);
  EXPECT_FLOAT_EQ(c.sit_dab, 0.3f);
  EXPECT_FLOAT_EQ(c.back_up, 0.6f);
  EXPECT_FLOAT_EQ(c.lean, -1);
  // A clutch channel of 0 with the clutch already at 1 leaves it at 1, so the output rises as the
  // channel falls.
  EXPECT_FLOAT_EQ(c.clutch, 1);
  EXPECT_EQ(c.shift, 1);
  // With the third argument true, only the steering comes out negated.
  c = player_controls_of(ch, 1, true, false, &latch, &previous);
  EXPECT_FLOAT_EQ(c.steer, -0.5f);

  // Shift thresholds and the clutch: pulled at once, let out gradually.
  struct Case {
    float shift_channel, clutch_channel, clutch_now;
    int shift;
    float clutch;
  } cases[] = {
      {0.5f, 0, 1, 0, 1},      {0.51f, 0, 1, 1, 1},         {-0.51f, 0, 1, -1, 1},
      {-0.5f, 0, 1, 0, 1},     {0, 1, 1, 0, 0},             {0, 0.875f, 1, 0, 0},
      {0, 0.4375f, 1, 0, 0.5f}, {0, 0, 0, 0, 4.0f / 128},   {0, 0, 0.99f, 0, 1},
      {0, 0.4375f, 0.48f, 0, 0.5f},  // never past the target
  };
  for (const Case& k : cases) {
    float channels[CONTROL_CHANNELS] = {};
    channels[4] = k.shift_channel;
    channels[5] = k.clutch_channel;
    // The latch and previous value are shared across cases, but with the sticky flag off they do
    // not affect the result.
    BikeControls out = player_controls_of(channels, k.clutch_now, false, false, &latch, &previous);
    EXPECT_EQ(out.shift, k.shift) << k.shift_channel;
    EXPECT_NEAR(out.clutch, k.clutch, 1e-6) << k.clutch_channel << " from " << k.clutch_now;
  }
}

// In sticky mode, sit/dab flips only when the channel crosses upward through a threshold somewhere
// between 0.4 and 0.6. Holding, releasing or a press below it changes nothing. In the table, entry
// 5 (0.6 after 0.4) turns it off and entry 8 turns it on again.
TEST(PlayerControls, StickySitTogglesOnRisingCrossings) {
  bool latch = false;
  float previous = 0;
  float presses[] = {0, 1, 1, 0, 0.4f, 0.6f, 0.6f, 0, 1};
  float want[] = {0, 1, 1, 1, 1, 0, 0, 0, 1};
  for (size_t i = 0; i < std::size(presses); i++) {
    float ch[CONTROL_CHANNELS] = {};
    ch[6] = presses[i];
    EXPECT_FLOAT_EQ(player_controls_of(ch, 1, false, true, &latch, &previous).sit_dab, want[i]) << i;
  }
}

// Raw axis values must exceed 16384 in magnitude to count. The largest magnitude wins, and a tie
// goes to the lower index. The range comes out as 0.0625 to 0.9375 with the sign of the winning
// value, and an empty list gives -1.
TEST(BindingCapture, TheAxisMovedFarthestPastHalfWins) {
  struct Case {
    std::vector<int> raw;
    int chosen;
    float minimum, maximum;
  } cases[] = {
      {{0, 16384, -100}, -1, 0, 0},          // exactly half is not past it
      {{0, 16385, -100}, 1, 0.0625f, 0.9375f},
      {{-30000, 20000}, 0, -0.0625f, -0.9375f},
      {{20000, -32767, 32767}, 1, -0.0625f, -0.9375f},  // first of equal magnitudes
      {{}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    float minimum = 0, maximum = 0;
    int chosen = capture_axis_choice(c.raw.data(), (int)c.raw.size(), &minimum, &maximum);
    EXPECT_EQ(chosen, c.chosen);
    // The range is only written when an axis is chosen, so it is only checked then.
    if (chosen >= 0) {
      EXPECT_FLOAT_EQ(minimum, c.minimum);
      EXPECT_FLOAT_EQ(maximum, c.maximum);
    }
  }
}

// Only top-level names of the form screenshot<digits>.png count, so the largest, 7, gives 8. The
// subfolder's 900 and the non-numeric names are ignored. After that the counter keeps counting on:
// 9, 10.
TEST(Screenshots, NumbersFollowTheLargestOnDisk) {
  const char* files[] = {"screenshot007.png", "screenshot3.png", "screenshots.txt", "demos/screenshot900.png",
                         "screenshotx.png", nullptr};
  int counter = 0;
  EXPECT_EQ(next_screenshot_number(&counter, files), 8);
  EXPECT_EQ(next_screenshot_number(&counter, files), 9);
  EXPECT_EQ(next_screenshot_number(&counter, files), 10);
  const char* none[] = {"config", nullptr};
  // A zeroed counter with no matching names starts at 1.
  counter = 0;
  EXPECT_EQ(next_screenshot_number(&counter, none), 1);
  EXPECT_EQ(next_screenshot_number(&counter, none), 2);
}

// A stand-in menu layer that records what the key handling asks of it.
struct FakeMenus {
  bool open;
  // These are counts of each hook call, plus every key code the menus received, in order.
  int opened_main, closed, resets, chats;
  std::vector<int> keys;
};
// A global, so the hook lambdas, which capture nothing, can reach it. Tests reset it after
// installing the hooks.
FakeMenus fake;

MenuHooks fake_hooks() {
  // Hooks left unset here, such as mouse and draw, stay zeroed.
  MenuHooks h = {};
  h.is_open = [] { return fake.open; };
  h.open_main = [] { fake.open = true, fake.opened_main++; };
  h.close = [] { fake.open = false, fake.closed++; };
  h.reset_selection = [] { fake.resets++; };
  h.key = [](App*, int code) { fake.keys.push_back(code); };
  h.open_chat = [] { fake.chats++; };
  return h;
}

TEST(MenuKeys, EscTogglesTheMenusWhichTakeKeysWhileOpenAndChatOpensTheChatLine) {
  settings_reset();
  const int esc = KEY_CODE_BASE + 1, chat = KEY_CODE_BASE + 0x14, pause = KEY_CODE_BASE + 0x19;
  settings.bindings[BIND_CHAT].key_code = chat;
  settings.bindings[BIND_PAUSE].key_code = pause;
  settings.bindings[BIND_THROTTLE].key_code = KEY_CODE_BASE + 0x2d;
  menu_hooks = fake_hooks();
  fake = {};
  App app;
  // Copying the bike control table gives handle_key its key-to-control entries.
  memcpy(app.controls, bike_control_table, sizeof app.controls);
  app.track_loaded = true;
  app.view = CHASE_VIEW;

  // Opening the menu resets its selection once. The same Esc is not forwarded as a menu key.
  handle_key(&app, esc, true);  // in game: the main menu opens
  EXPECT_TRUE(menu_shown());
  EXPECT_EQ(fake.opened_main, 1);
  EXPECT_EQ(fake.resets, 1);
  EXPECT_TRUE(fake.keys.empty()) << "the Esc that opened the menu is not also a menu key";

  // While open, presses go to the menus and not to the game; releases to neither.
  handle_key(&app, '\t', true);
  handle_key(&app, pause, true);
  handle_key(&app, pause, false);
  handle_key(&app, chat, true);
  // The pause release is absent because releases reach neither the menus nor the game.
  EXPECT_EQ(fake.keys, (std::vector<int>{'\t', pause, chat}));
  EXPECT_EQ(app.view, CHASE_VIEW);
  EXPECT_FALSE(app.paused);
  EXPECT_EQ(fake.chats, 0);
  // The bike controls still follow their keys, so none sticks after the menu.
  handle_key(&app, KEY_CODE_BASE + 0x2d, true);
  // Entry 2 of the copied table follows the throttle key even while the menus hold the keyboard.
  EXPECT_EQ(app.controls[2].value, 1.0f);

  // Closing resets the selection again, which brings the count to 2.
  handle_key(&app, esc, true);  // closes, and the game sees the rest
  EXPECT_FALSE(menu_shown());
  EXPECT_EQ(fake.closed, 1);
  EXPECT_EQ(fake.resets, 2);

  handle_key(&app, chat, true);
  EXPECT_EQ(fake.chats, 1);
  app.view = EDITOR_VIEW;
  // Outside the editor the chat binding opens the chat line. In EDITOR_VIEW it does nothing.
  handle_key(&app, chat, true);
  EXPECT_EQ(fake.chats, 1) << "no chat line over the editor";
  app.view = CHASE_VIEW;
  handle_key(&app, pause, true);
  EXPECT_TRUE(app.paused);

  // A menu over a track-less game falls back to the title.
  fake.open = true;
  app.track_loaded = false;
  // With the menus open and no track loaded, any key press sends the view to TITLE_VIEW.
  handle_key(&app, 'a', true);
  EXPECT_EQ(app.view, TITLE_VIEW);
  // Clearing the hooks keeps the fake from reaching later tests.
  menu_hooks = MenuHooks{};
}

// The tick freezes only when a menu is open, the current slot holds a KIND_HUMAN bike, and the
// race is offline. Flipping any one of these unfreezes it.
TEST(MenuKeys, OnlyAMenuOverTheRidersOwnOfflineBikeFreezesTheTick) {
  menu_hooks = fake_hooks();
  fake = {};
  App app;
  // The race globals are saved here and restored at the end, so later tests see them unchanged.
  int saved_slot = race.current_slot;
  Bike* saved_bike = race.bikes[0];
  int saved_kind = race.kind[0];
  bool saved_online = race.online;
  // Only the slot's occupancy and kind are looked at.
  alignas(Bike) static unsigned char stand_in[sizeof(Bike)];
  race.current_slot = 0;
  race.bikes[0] = reinterpret_cast<Bike*>(stand_in);
  struct Case {
    bool menu;
    int kind;
    bool online, frozen;
  } cases[] = {
      {true, KIND_HUMAN, false, true},  {false, KIND_HUMAN, false, false},
      {true, KIND_ROBOT, false, false}, {true, KIND_HUMAN, true, false},
  };
  for (const Case& c : cases) {
    fake.open = c.menu;
    race.kind[0] = c.kind;
    race.online = c.online;
    EXPECT_EQ(tick_frozen(&app), c.frozen) << c.menu << " " << c.kind << " " << c.online;
  }
  race.current_slot = saved_slot;
  race.bikes[0] = saved_bike;
  race.kind[0] = saved_kind;
  race.online = saved_online;
  menu_hooks = MenuHooks{};
}

// A windowed game window on the test display, settings at their defaults
// and data folders of its own.
class GameWindowTest : public ::testing::Test {
 protected:
  ScratchDataFolders folders{"kx_controls"};
  App app;
  void SetUp() override {
    // Every window test is skipped without an X display.
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    settings_reset();
    settings.video_mode.index = 1;
    memcpy(app.controls, bike_control_table, sizeof app.controls);
    app.options.width = 160;
    app.options.height = 120;
    app.options.depth = 24;
    ASSERT_EQ(open_game_window(&app), WINDOW_STARTED);
    ASSERT_NE(game_window(), nullptr);
    KuvoEvent e;
    // Draining the start-up events keeps them out of the first tick.
    while (next_event(game_window(), &e)) {
    }
  }
  void TearDown() override { close_game_window(); }

  // The synthetic event goes on SDL's queue and is read by the next tick_input.
  void push_key(SDL_Scancode scancode, bool down) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  // One tick at the present moment: every pending event, then the sum.
  void tick() {
    // Both time bounds are now, so every queued event is consumed in this tick.
    double now = get_time_seconds();
    tick_input(&app, now, now);
    sum_control_channels(app.controls, BIKE_CONTROL_COUNT, app.channels);
  }
};

TEST_F(GameWindowTest, ABoundKeySetsItsChannelInTheNextTick) {
  tick();
  EXPECT_EQ(app.channels[1], 0);
  // The comments on these pushes give the key bindings in the default settings.
  push_key(SDL_SCANCODE_X, true);   // Throttle
  push_key(SDL_SCANCODE_N, true);   // Lean Forward, weight -1
  tick();
  EXPECT_EQ(app.channels[1], 1);
  EXPECT_EQ(app.channels[8], -1);
  push_key(SDL_SCANCODE_X, false);
  // Lean Backward adds +1 against Lean Forward's -1 on channel 8, so the sum is 0.
  push_key(SDL_SCANCODE_M, true);   // Lean Backward cancels Lean Forward
  tick();
  EXPECT_EQ(app.channels[1], 0);
  EXPECT_EQ(app.channels[8], 0);
  // A tick before the events' stamps leaves them queued.
  push_key(SDL_SCANCODE_C, true);
  double now = get_time_seconds();
  // Events stamped after the earlier bound stay queued, so the front brake channel is still 0
  // until the next ordinary tick.
  tick_input(&app, now - 1.0, now + 1.0);
  sum_control_channels(app.controls, BIKE_CONTROL_COUNT, app.channels);
  EXPECT_EQ(app.channels[2], 0);
  tick();
  EXPECT_EQ(app.channels[2], 1);
}

TEST_F(GameWindowTest, TheCaptureBindsTheFirstKeyAndEscCancels) {
  SettingBinding* throttle = &settings.bindings[BIND_THROTTLE];
  start_binding_capture(game_window(), throttle);
  // Only Q is bound, and capture ends with it.
  push_key(SDL_SCANCODE_Q, true);
  push_key(SDL_SCANCODE_W, true);
  tick();
  EXPECT_EQ(game_window()->capture_control, nullptr);
  EXPECT_EQ(throttle->key_code, KEY_CODE_BASE + 16);
  ASSERT_NE(throttle->key_name, nullptr);
  // The stored key name maps back through bind_key to the same code.
  EXPECT_EQ(bind_key(game_window(), throttle->key_name), KEY_CODE_BASE + 16);
  // Q is released and pressed again so that a fresh press reaches the throttle channel.
  push_key(SDL_SCANCODE_Q, false);
  tick();
  push_key(SDL_SCANCODE_Q, true);
  tick();
  EXPECT_EQ(app.channels[1], 1);  // the new key drives the throttle

  start_binding_capture(game_window(), throttle);
  // Escape ends the capture without changing the binding.
  push_key(SDL_SCANCODE_ESCAPE, true);
  tick();
  EXPECT_EQ(game_window()->capture_control, nullptr);
  EXPECT_EQ(throttle->key_code, KEY_CODE_BASE + 16);
}

TEST_F(GameWindowTest, TheMenusGetTheCursorAndDrawLastOverTheFrame) {
  // Static, so the hook lambdas, which capture nothing, can append to it.
  static std::vector<std::string> calls;
  calls.clear();
  menu_hooks = fake_hooks();
  menu_hooks.mouse = [](int x, int y, bool select) {
    calls.push_back("mouse " + std::to_string(x) + "," + std::to_string(y) + (select ? " select" : ""));
  };
  menu_hooks.key = [](App*, int code) { calls.push_back("key " + std::to_string(code)); };
  menu_hooks.draw = [](int w, int h) { calls.push_back("draw " + std::to_string(w) + "x" + std::to_string(h)); };
  fake = {};
  // Each motion event carries the game window's ID. It is pumped at once so the window records the
  // cursor before mouse_step runs.
  auto move = [&](int x, int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(game_window()->sdl_window);
    e.motion.x = x, e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    pump_messages(game_window());
  };
  // No menu: the cursor is only tracked.
  move(10, 20);
  mouse_step(&app);
  EXPECT_TRUE(calls.empty());
  fake.open = true;
  move(30, 40);
  mouse_step(&app);
  // A second step with no movement adds no call.
  mouse_step(&app);  // not moved: nothing new
  handle_key(&app, KEY_CODE_MOUSE_LEFT, true);
  move(35, 40);
  mouse_step(&app);
  handle_key(&app, KEY_CODE_MOUSE_LEFT, false);
  std::vector<std::string> want = {"mouse 30,40 select", "key " + std::to_string(KEY_CODE_MOUSE_LEFT),
                                   "mouse 35,40", "key 16"};
  // Per these expectations, the first report after the menu opens carries select. The left button
  // reaches the menus as a key code, and later motion is reported without select.
  EXPECT_EQ(calls, want);

  calls.clear();
  app.track_loaded = false;
  // With no track loaded, the frame still calls the menus' draw hook with the window size, and
  // only that hook.
  ASSERT_TRUE(draw_game_frame(&app));
  ASSERT_EQ(calls, std::vector<std::string>{"draw 160x120"});
  menu_hooks = MenuHooks{};
}

TEST_F(GameWindowTest, ScreenshotIsAPngOfTheWindowsSize) {
  app.track_loaded = true;
  app.view = RIDER_VIEW;
  // Pressing the key only requests the screenshot. It is written during the next draw_game_frame.
  handle_key(&app, settings.bindings[BIND_SCREENSHOT].key_code, true);
  ASSERT_TRUE(draw_game_frame(&app));
  Image image = {};
  std::string path = folders.home + "screenshot001.png";
  ASSERT_TRUE(exists(path)) << path;
  ASSERT_TRUE(read_png(path.c_str(), &image, nullptr));
  EXPECT_EQ(image.width, 160);
  EXPECT_EQ(image.height, 120);
  // The start-up clear colour fills the frame.
  const unsigned char* p = image.pixels + (image.width * (image.height / 2) + image.width / 2) * image.channels;
  EXPECT_NEAR(p[0], 50, 3);
  EXPECT_NEAR(p[1], 153, 3);
  EXPECT_NEAR(p[2], 204, 3);
  image_free(&image);
  handle_key(&app, settings.bindings[BIND_SCREENSHOT].key_code, false);
  ASSERT_TRUE(draw_game_frame(&app));
  // A release writes no file, and only the next press produces screenshot002.png.
  EXPECT_FALSE(exists(folders.home + "screenshot002.png"));  // a release takes none
  handle_key(&app, settings.bindings[BIND_SCREENSHOT].key_code, true);
  ASSERT_TRUE(draw_game_frame(&app));
  EXPECT_TRUE(exists(folders.home + "screenshot002.png"));
}

TEST_F(GameWindowTest, VideoFramesAreWellFormedP6) {
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  TempFolder scratch{"kx_video"};
  std::string path = scratch.path("video.ppm");
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(write_video_frame(out, 160, 120));
  ASSERT_TRUE(write_video_frame(out, 160, 120));
  fclose(out);
  std::string bytes = read_file(path);
  std::string header = "P6\n160 120\n255\n";
  // The header is 15 bytes and the RGB data 57600, so each frame is 57615 bytes and two frames
  // make 115230.
  size_t frame = header.size() + 160 * 120 * 3;
  ASSERT_EQ(bytes.size(), 2 * frame);
  for (int f = 0; f < 2; f++) {
    EXPECT_EQ(bytes.substr(f * frame, header.size()), header);
    // The first pixel of each frame must be red from the clear, within a tolerance.
    unsigned char r = bytes[f * frame + header.size()], g = bytes[f * frame + header.size() + 1];
    EXPECT_GT(r, 200);
    EXPECT_LT(g, 50);
  }
  // A null file with zero width fails instead of writing.
  EXPECT_FALSE(write_video_frame(nullptr, 0, 120));
}

// The real program in a window: it opens, records video frames to
// standard output and shuts down in order.
TEST(WindowedProgram, OpensRecordsVideoAndShutsDownInOrder) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder scratch{"kx_windowed"};
  scratch.write("xdg/Kestrix/config", "video_mode=Windowed\n");
  std::string log = scratch.path("log.txt"), video = scratch.path("video.ppm");
  // Standard output goes to the video file, so every byte there must be a frame.
  std::string cmd = "XDG_DATA_HOME=" + scratch.path("xdg") + " KUVO_LOGFILE=" + log + " " +
                    std::string(getenv("KX_BIN_DIR")) +
                    "/kestrix --width 64 --height 48 --depth 32 --zdepth 24 --record-video --glfinish --quit-after 0.5 >" +
                    video + " 2>" + scratch.path("err");
  // system returns a wait status, which has to be decoded with the W macros.
  int raw = system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << scratch.read("err");
  std::string text = read_file(log);
  for (const char* line : {"] Creating window\n", "] Creating OpenGL context\n", "] Deleting OpenGL context\n",
                           "] Window shutdown complete\n", "] Finished deallocating bikes\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Bike deallocation is logged before window shutdown completes.
  EXPECT_LT(text.find("] Finished deallocating bikes\n"), text.find("] Window shutdown complete\n"));
  // The saved window size is the one used.
  EXPECT_NE(scratch.read("xdg/Kestrix/config").find("xres=64\n"), std::string::npos);
  std::string bytes = read_file(video);
  std::string header = "P6\n64 48\n255\n";
  // Each frame is the 13-byte header plus 9216 bytes of RGB data, 9229 in all. The file must hold
  // a whole number of frames, each starting with the header.
  size_t frame = header.size() + 64 * 48 * 3;
  ASSERT_GT(bytes.size(), 0u);
  EXPECT_EQ(bytes.size() % frame, 0u) << bytes.size();
  for (size_t at = 0; at + frame <= bytes.size(); at += frame) ASSERT_EQ(bytes.substr(at, header.size()), header) << at;
}

// The whole way from a real key on the display to the file: the program
// fullscreen, Esc closing the menus it starts in, S pressed, a screenshot of
// the screen's size, orderly end.
TEST(WindowedProgram, TheScreenshotKeyWritesTheScreen) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder scratch{"kx_shot"};
  std::string home = scratch.make_folder("xdg");
  std::string log = scratch.path("log.txt");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("KUVO_LOGFILE", log.c_str(), 1);
    std::string exe = std::string(getenv("KX_BIN_DIR")) + "/kestrix";
    // The child gets its own data folder and log through the environment. _exit avoids running the
    // test harness's exit code in the child if exec fails.
    execl(exe.c_str(), exe.c_str(), "--quit-after", "2", (char*)nullptr);
    _exit(127);
  }
  // Once the window is on the display it has the keyboard; a key pressed
  // while the race loads waits for the loop. (Loading holds log lines back.)
  for (int i = 0; i < 1000 && read_file(log, "").find("] WM_SIZE message") == std::string::npos; i++) usleep(10000);
  usleep(500000);
  // S is pressed only if Esc was, because of the short-circuit.
  bool pressed = press_x_key(XK_KEY_ESCAPE) && press_x_key(XK_KEY_S);
  int status = 0;
  // The child is reaped before any skip, so it is not left running.
  waitpid(pid, &status, 0);
  if (!pressed) GTEST_SKIP() << "no XTest on this display";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = read_file(log);
  EXPECT_NE(text.find("] Saved \"screenshot001.png\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Window shutdown complete\n"), std::string::npos) << text;
  std::string png = read_file(home + "/Kestrix/screenshot001.png");
  ASSERT_GT(png.size(), 24u);
  // Bytes 1 to 3 of the PNG signature spell PNG.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // This reads a big-endian 32-bit value. After the 8-byte signature and the IHDR chunk's 8-byte
  // length and type, the width is at offset 16 and the height at offset 20.
  auto be32 = [&](size_t at) {
    return (unsigned)(unsigned char)png[at] << 24 | (unsigned)(unsigned char)png[at + 1] << 16 |
           (unsigned)(unsigned char)png[at + 2] << 8 | (unsigned char)png[at + 3];
  };
  // Video is started only to read the desktop size the fullscreen screenshot must match, then shut
  // down.
  SDL_Init(SDL_INIT_VIDEO);
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  EXPECT_EQ(be32(16), (unsigned)desktop.w);
  EXPECT_EQ(be32(20), (unsigned)desktop.h);
}

}  // namespace
