// Input through a real window: SDL events in, codes and stamps out; the
// queue's order and limit; control names; the cursor; controllers attached
// and pulled out while the window is open; the binding capture.
#include "platform/input.h"
#include "platform/keynames.h"
#include "platform/kuvo.h"
#include "platform/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ScanTable, EveryFixedKeyRoundTripsThroughSdl) {
  for (const KeyName& key : fixed_key_names) {
    int sdl = sdl_of_scan_value(key.value);
    ASSERT_NE(sdl, 0) << key.name;
    EXPECT_EQ(scan_value_of_sdl(sdl), key.value) << key.name;
  }
  struct Case {
    SDL_Scancode sdl;
    int scan;
  } cases[] = {{SDL_SCANCODE_X, 45},         {SDL_SCANCODE_ESCAPE, 1},     {SDL_SCANCODE_RCTRL, 0x11D},
               {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_PAUSE, 69},     {SDL_SCANCODE_NUMLOCKCLEAR, 325},
               {SDL_SCANCODE_KP_DIVIDE, 309}, {SDL_SCANCODE_LEFT, 331},     {SDL_SCANCODE_F12, 88},
               {SDL_SCANCODE_RETURN, 28},     {SDL_SCANCODE_NONUSHASH, 43}, {SDL_SCANCODE_UNKNOWN, 0}};
  for (const Case& c : cases) EXPECT_EQ(scan_value_of_sdl(c.sdl), c.scan) << SDL_GetScancodeName(c.sdl);
  // SDL_SCANCODE_NONUSHASH also maps to 43, and the reverse lookup gives backslash.
  EXPECT_EQ(sdl_of_scan_value(43), SDL_SCANCODE_BACKSLASH);
  // Scan values past the table and SDL codes below 0 or at SDL_NUM_SCANCODES all give 0, the same
  // as an unknown key.
  EXPECT_EQ(sdl_of_scan_value(512), 0);
  EXPECT_EQ(scan_value_of_sdl(-1), 0);
  EXPECT_EQ(scan_value_of_sdl(SDL_NUM_SCANCODES), 0);
}

TEST(DeviceNames, BlanksAndDotsGoDuplicatesGetANumber) {
  // Each name made is pushed into taken, so every case sees the names made before it.
  std::vector<std::string> taken;
  // is_taken gets the list back through its void* context, the pointer device_name_of passes
  // through.
  auto is_taken = [](void* context, const char* name) {
    for (const std::string& t : *(std::vector<std::string>*)context)
      if (t == name) return true;
    return false;
  };
  struct Case {
    const char* instance;
    const char* want;
  } cases[] = {{"Joystick 1", "Joystick1"},   {"Joystick 1", "Joystick1#2"}, {"Joy.stick 1", "Joystick1#3"},
               {"Pad v1.0", "Padv10"},        {"", ""},                      {" . ", "#2"}};
  // Blanks and dots are dropped before the check, and a taken name gets the first free #n from 2,
  // so a third "Joystick1" becomes #3; an all-blank name is empty the first time and #2 the next.
  for (const Case& c : cases) {
    char name[64];
    device_name_of(c.instance, is_taken, &taken, name, sizeof name);
    EXPECT_STREQ(name, c.want) << c.instance;
    taken.push_back(name);
  }
  // A long instance name keeps its number inside the limit.
  taken = {std::string(63, 'a')};
  char name[64];
  device_name_of(std::string(80, 'a').c_str(), is_taken, &taken, name, sizeof name);
  // 80 characters are cut to the 63 that fit with the terminator; that name is taken, so two more
  // go to make room for "#2" and the total stays at 63.
  EXPECT_EQ(std::string(name), std::string(61, 'a') + "#2");
}

TEST(DeviceNames, BaseSumsEvenAndOddCharacters) {
  // "AB": s = 65, t = 66 -> (65 + 256 * 66) % 32768 = 16961.
  EXPECT_EQ(device_base_of_name("AB"), 16961 * 65536);
  // Odd positions are kept to 8 bits: 300 -> 44.
  std::string odd = std::string(1, 'A') + char(150) + 'A' + char(150);
  // The two 'A's at even positions give s = 130, and the two 150s give t = 300.
  EXPECT_EQ(device_base_of_name(odd.c_str()), ((130 + 256 * 44) % 32768) * 65536);
  EXPECT_EQ(device_base_of_name(""), 0);
  // The sum is reduced below 32768 before the shift, so every base is non-negative with its low 16
  // bits free; the controller test puts button indexes there as base + n.
  for (const char* n : {"Joystick1", "Joystick1#2", "xyz", "cursor"}) {
    int base = device_base_of_name(n);
    EXPECT_EQ(base & 0xFFFF, 0) << n;
    EXPECT_GE(base, 0) << n;
  }
}

// Each test gets a fresh window; SetUp drains whatever events the opening produced, so tests see
// only the events they push.
class InputTest : public ::testing::Test {
 protected:
  KuvoWindow* window = nullptr;
  void SetUp() override {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    // Without a window manager the test window may never get the focus,
    // and SDL holds back controller input from unfocused programs.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    window = open_gl_window("Kestrix input test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    pump_messages(window);
    KuvoEvent e;
    while (next_event(window, &e)) {
    }
  }
  void TearDown() override {
    if (window) close_gl_window(window);
  }
  std::vector<KuvoEvent> drain() {
    std::vector<KuvoEvent> all;
    KuvoEvent e;
    while (next_event(window, &e)) all.push_back(e);
    return all;
  }
  // Posts a key event addressed to the test window; repeat marks it as an auto-repeat.
  void push_key(SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event e = {};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(window->sdl_window);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
};

// Folding seconds and microseconds into one count turns ordering and range checks into single
// comparisons.
long long micros(const KuvoEvent& e) { return (long long)e.seconds * 1000000 + e.microseconds; }
long long now_micros() {
  long s, us;
  get_time(&s, &us);
  return (long long)s * 1000000 + us;
}

// Expects one queued event per code: the repeat adds nothing, Tab gives its key code and character
// 9, the text gives one event per character it can carry, the right click gives 0x2002 and the
// close gives the code "Close" binds to.
TEST_F(InputTest, SdlEventsArriveWithTheirCodesAndStamps) {
  long long before = now_micros();
  push_key(SDL_SCANCODE_X, true);
  push_key(SDL_SCANCODE_X, true, true);  // auto-repeat: no second press
  push_key(SDL_SCANCODE_X, false);
  push_key(SDL_SCANCODE_RCTRL, true);
  push_key(SDL_SCANCODE_TAB, true);  // also types character 9
  SDL_Event text = {};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = SDL_GetWindowID(window->sdl_window);
  strcpy(text.text.text, "a\xc3\xa9\xe2\x82\xac");  // a, e acute, euro sign (not a character code)
  SDL_PushEvent(&text);
  SDL_Event mouse = {};
  mouse.type = SDL_MOUSEBUTTONDOWN;
  mouse.button.button = SDL_BUTTON_RIGHT;
  mouse.button.x = 17;
  mouse.button.y = 23;
  SDL_PushEvent(&mouse);
  SDL_Event close = {};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(window->sdl_window);
  SDL_PushEvent(&close);

  std::vector<KuvoEvent> got = drain();
  long long after = now_micros();
  struct Want {
    int code;
    bool pressed;
  } want[] = {{0x1000 + 45, true}, {0x1000 + 45, false}, {0x1000 + 0x11D, true}, {0x1000 + 15, true},
              {9, true},           {'a', true},          {0xE9, true},           {0x2002, true},
              {0xDEAD, true}};
  // Key events carry 0x1000 plus the scan value, so X is 0x1000 + 45 and right Ctrl is 0x1000 +
  // 0x11D.
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].code, want[i].code) << i;
    EXPECT_EQ(got[i].pressed, want[i].pressed) << i;
    // Millisecond clock: the stamp lies within the pushing, to the ms.
    EXPECT_GE(micros(got[i]), before - 1000) << i;
    EXPECT_LE(micros(got[i]), after) << i;
    if (i) {
      // Stamps never go backwards along the queue.
      EXPECT_GE(micros(got[i]), micros(got[i - 1])) << i;
    }
  }
}

TEST_F(InputTest, TheQueueKeepsStampOrderAndDropsWhenFull) {
  // Out of order in, in order out; equal stamps keep arrival order.
  struct In {
    int code;
    long s, us;
  } in[] = {{1, 10, 500}, {2, 10, 100}, {3, 10, 500}, {4, 9, 999999}, {5, 11, 0}, {6, 10, 100}};
  // Event 4, at 9 s 999999, sorts first although it was queued fourth; 2 and 6 share 10 s 100 and
  // keep their arrival order.
  for (const In& e : in) ASSERT_TRUE(queue_event(window, e.code, true, e.s, e.us));
  int order[] = {4, 2, 6, 1, 3, 5};
  KuvoEvent e;
  // Only events at or before the limit come out of next_event_until.
  ASSERT_TRUE(next_event_until(window, 10, 100, &e));
  EXPECT_EQ(e.code, 4);
  ASSERT_TRUE(next_event_until(window, 10, 100, &e));
  EXPECT_EQ(e.code, 2);
  ASSERT_TRUE(next_event_until(window, 10, 100, &e));
  EXPECT_EQ(e.code, 6);
  // 10 s 499 is before event 1 at 10 s 500, so the call returns false and leaves it queued for the
  // plain next_event below.
  EXPECT_FALSE(next_event_until(window, 10, 499, &e));
  for (int i = 3; i < 6; i++) {
    ASSERT_TRUE(next_event(window, &e));
    EXPECT_EQ(e.code, order[i]);
  }
  EXPECT_FALSE(next_event(window, &e));

  // Wrapping the ring: fill it, then one more is dropped, an earlier one too.
  for (int i = 0; i < 100; i++) queue_event(window, 7, true, 1, i), next_event(window, &e);
  for (int i = 0; i < EVENT_QUEUE_SIZE; i++) ASSERT_TRUE(queue_event(window, 1000 + i, i % 2, 20, i));
  // With the ring full, a new event is refused whether its stamp is later or earlier; nothing
  // already queued is evicted, as the reads below show.
  EXPECT_FALSE(queue_event(window, 99, false, 30, 0));
  EXPECT_FALSE(queue_event(window, 98, false, 1, 0));
  for (int i = 0; i < EVENT_QUEUE_SIZE; i++) {
    ASSERT_TRUE(next_event(window, &e));
    EXPECT_EQ(e.code, 1000 + i);
    EXPECT_EQ(e.pressed, (bool)(i % 2));
  }
  EXPECT_FALSE(next_event(window, &e));
}

TEST_F(InputTest, NamesBindToCodesAndBack) {
  struct Case {
    const char* name;
    int code;
  } cases[] = {
      {"x", 0x1000 + 45},     {"X", 0x1000 + 45},          {"0x1d", 0x101D},       {"0x200", 0},
      {"0x1ff", 0x11FF},      {"Close", 0xDEAD},           {"mouse left", 0x2000}, {"cursor-right", 0x2002},
      {"Right Ctrl", 0x111D}, {"right_ctrl", 0x111D},      {"Escape", 0x1001},     {"Esc", 0x1001},
      {"pause", 0x1000 + 69}, {"Keypad Enter", 0x111C},    {"", 0},                {"no such key", 0},
      {"Nobody.key[0]", 0},   {"cursor button 0", 0},      {"\\", 0x1000 + 43},    {" ", 0x1000 + 57},
  };
  // Names match without regard to case and treat space, dash and underscore alike; "0x" forms take
  // scan values up to 0x1ff, and 0x200, unknown names, the empty string and a cursor button number
  // all give 0.
  for (const Case& c : cases) EXPECT_EQ(bind_key(window, c.name), c.code) << '"' << c.name << '"';
  struct Back {
    int code;
    const char* name;
  } back[] = {{0x1000 + 45, "X"}, {0xDEAD, "Close"}, {0x2001, "Mouse Middle"}, {0x1000 + 0x1FF, "0x1ff"}};
  // A scan value with no fixed name comes back in hex form.
  for (const Back& b : back) EXPECT_STREQ(key_name(window, b.code), b.name) << b.code;
  EXPECT_EQ(key_name(window, 0x3000), nullptr);
  // EXPECT_EQ on two char pointers compares addresses, so repeated calls must return the same
  // stored string.
  EXPECT_EQ(key_name(window, 0x1000 + 45), key_name(window, 0x1000 + 45));  // one string
  // Every fixed key's name binds back to its own code.
  for (const KeyName& k : fixed_key_names) {
    const char* name = key_name(window, KEY_CODE_BASE + k.value);
    ASSERT_NE(name, nullptr) << k.name;
    EXPECT_EQ(bind_key(window, name), KEY_CODE_BASE + k.value) << k.name << " as " << name;
  }
}

TEST_F(InputTest, CursorAxesFollowTheMouse) {
  // The dash alias and the bracket form both open cursor axes; a third axis or an unknown device
  // gives null.
  InputAxis* x = open_axis(window, "cursor-x");
  InputAxis* y = open_axis(window, "cursor.axis[1]");
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(open_axis(window, "cursor axis 2"), nullptr);
  EXPECT_EQ(open_axis(window, "nobody axis 0"), nullptr);
  SDL_Event motion = {};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = SDL_GetWindowID(window->sdl_window);
  motion.motion.x = 123;
  motion.motion.y = 45;
  SDL_PushEvent(&motion);
  // The motion is read only when pump_messages runs; the axes then report its x and y.
  pump_messages(window);
  EXPECT_EQ(read_axis(x), 123);
  EXPECT_EQ(read_axis(y), 45);
  close_axis(x);
  close_axis(y);
}

TEST(Aliases, ASecondAliasIsIgnored) {
  // The alias table is global, so it is reset before and after; the first mapping for a name
  // stays, and an unknown name resolves to itself.
  aliases_reset();
  add_alias("gas", "X");
  add_alias("gas", "C");
  EXPECT_STREQ(resolve_alias("gas"), "X");
  EXPECT_STREQ(resolve_alias("brake"), "brake");
  aliases_reset();
  EXPECT_STREQ(resolve_alias("gas"), "gas");
}

// A virtual controller plugged in while the window is open.
int attach_pad(const char* name, int axes, int buttons, int hats) {
  SDL_VirtualJoystickDesc desc;
  // Zeroed so that the fields not set here stay empty; SDL checks the version field, and the call
  // returns the new device index, or a negative value on failure.
  memset(&desc, 0, sizeof desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = axes;
  desc.nbuttons = buttons;
  desc.nhats = hats;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

// The device keeps its SDL handle untyped; the cast lets the test drive the virtual axes, buttons
// and hat.
SDL_Joystick* joystick_of(InputDevice* device) { return (SDL_Joystick*)device->joystick; }

TEST_F(InputTest, ControllersPluggedInAreNamedBoundReadAndSurviveUnplugging) {
  // Two pads with the same name: the second becomes "Joystick1#2" with its own base, so their
  // button codes differ.
  int first = attach_pad("Joystick 1", 2, 4, 1);
  int second = attach_pad("Joystick 1", 3, 2, 0);
  ASSERT_GE(first, 0) << SDL_GetError();
  ASSERT_GE(second, 0) << SDL_GetError();
  pump_messages(window);
  InputDevice* a = find_device(window, "Joystick1");
  InputDevice* b = find_device(window, "Joystick1#2");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->base, b->base);
  EXPECT_EQ(a->buttons, 4 + 4);  // the hat counts as four buttons
  EXPECT_EQ(b->axes, 3);
  std::vector<std::string> watched;
  // Every axis of both pads is watched, including the third axis of the second.
  for (int i = 0; i < watched_axis_count(window); i++) watched.push_back(watched_axis(window, i));
  for (const char* n : {"Joystick1 axis 0", "Joystick1 axis 1", "Joystick1#2 axis 2"})
    EXPECT_NE(std::find(watched.begin(), watched.end(), n), watched.end()) << n;

  // Axes: full range, the alias, the bracket form.
  InputAxis* ax = open_axis(window, "joystick-a-x");
  InputAxis* bz = open_axis(window, "Joystick1#2.axis[2]");
  ASSERT_NE(ax, nullptr);
  ASSERT_NE(bz, nullptr);
  // The first pad has only axes 0 and 1.
  EXPECT_EQ(open_axis(window, "Joystick1 axis 2"), nullptr);
  SDL_JoystickSetVirtualAxis(joystick_of(a), 0, -32768);
  SDL_JoystickSetVirtualAxis(joystick_of(b), 2, 20000);
  pump_messages(window);
  // -32768 reads as -32767, so the range is the same on both sides of zero.
  EXPECT_EQ(read_axis(ax), -32767);
  EXPECT_EQ(read_axis(bz), 20000);

  // Buttons report once bound; their names come back.
  SDL_JoystickSetVirtualButton(joystick_of(b), 1, 1);
  pump_messages(window);
  // A button produces no events before a binding exists, so this press and release are dropped.
  EXPECT_TRUE(drain().empty());  // not bound yet
  SDL_JoystickSetVirtualButton(joystick_of(b), 1, 0);
  pump_messages(window);
  int code = bind_key(window, "Joystick1#2 button 1");
  // A button's code is its device base plus its index; button 2 does not exist on a two-button
  // pad.
  EXPECT_EQ(code, b->base + 1);
  EXPECT_EQ(bind_key(window, "Joystick1#2 button 2"), 0);
  EXPECT_STREQ(key_name(window, code), "Joystick1#2 button 1");
  SDL_JoystickSetVirtualButton(joystick_of(b), 1, 1);
  pump_messages(window);
  std::vector<KuvoEvent> got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, code);
  EXPECT_TRUE(got[0].pressed);
  // The hat's up and right are buttons 4 and 5.
  EXPECT_EQ(bind_key(window, "joystick-a-1"), a->base);
  SDL_JoystickSetVirtualHat(joystick_of(a), 0, SDL_HAT_RIGHTUP);
  pump_messages(window);
  got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, a->base + 4);
  EXPECT_EQ(got[1].code, a->base + 5);

  // Pulled out: reads give 0, the handle stays usable, nothing crashes.
  SDL_JoystickDetachVirtual(second);
  pump_messages(window);
  EXPECT_EQ(b->joystick, nullptr);
  EXPECT_EQ(read_axis(bz), 0);
  // Plugged back: the same device, its binding still good.
  second = attach_pad("Joystick 1", 3, 2, 0);
  pump_messages(window);
  EXPECT_EQ(find_device(window, "Joystick1#2"), b);
  ASSERT_NE(b->joystick, nullptr);
  SDL_JoystickSetVirtualAxis(joystick_of(b), 2, -100);
  pump_messages(window);
  EXPECT_EQ(read_axis(bz), -100);
  close_axis(ax);
  close_axis(bz);
  SDL_JoystickDetachVirtual(second);
  SDL_JoystickDetachVirtual(first);
  pump_messages(window);
}

TEST_F(InputTest, TheCaptureOpensOnlyCentredAxes) {
  int pad = attach_pad("Wheel", 3, 1, 0);
  ASSERT_GE(pad, 0) << SDL_GetError();
  pump_messages(window);
  InputDevice* wheel = find_device(window, "Wheel");
  ASSERT_NE(wheel, nullptr);
  // Axis 1 rests far from centre before the capture starts.
  SDL_JoystickSetVirtualAxis(joystick_of(wheel), 1, 30000);  // a pedal resting down
  pump_messages(window);
  int control;
  // Starting the capture records the control pointer and opens only the axes near centre at that
  // moment, so axis 1 is left out.
  start_binding_capture(window, &control);
  EXPECT_EQ(window->capture_control, &control);
  std::vector<std::string> names;
  for (int i = 0; i < window->capture_axis_count; i++) names.push_back(window->capture_axis_names[i]);
  EXPECT_EQ(names, (std::vector<std::string>{"Wheel axis 0", "Wheel axis 2"}));
  // While capturing, an unbound button is heard.
  SDL_JoystickSetVirtualButton(joystick_of(wheel), 0, 1);
  pump_messages(window);
  std::vector<KuvoEvent> got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, wheel->base);
  // Stopping clears the pointer and the list of opened axes.
  stop_binding_capture(window);
  EXPECT_EQ(window->capture_control, nullptr);
  EXPECT_EQ(window->capture_axis_count, 0);
  SDL_JoystickDetachVirtual(pad);
  pump_messages(window);
}

}  // namespace
