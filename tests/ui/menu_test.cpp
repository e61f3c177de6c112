// The menu screens over the build's own game data: focus limits, the list
// chooser's pages, the graphics presets, binding texts, a walk with keys
// from the main menu to a running race, and real frames of the main menu
// and New Race (written to the build folder) measured for their items.
#include "../render/gl_fixture.h"

#include "bike/world.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "files/data.h"
#include "net/session.h"
#include "platform/udp.h"
#include "race/series.h"
#include "race/session.h"
#include "render/track_gl.h"
#include "track/track.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/menu.h"
#include "ui/menu_screens.h"
#include "ui/widgets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Key codes the fixture hands to menu_keys in SetUp, counting up from 0x1101 so that none of them
// equals a plain character the tests also pass to menu_key, such as '1' to '4', 8 or 13.
enum { UP = 0x1101, DOWN, LEFT, RIGHT, ENTER, KP_ENTER, ESC, PAUSE, CLICK, RCLICK, PGUP, PGDN };

// GL fixture that installs the build's game archive, fills the settings and the track, demo and
// series lists, starts physics and the race, loads fonts and opens the menus, so that every test
// starts on the main menu with fresh settings.
class Menus : public GlTest {
 protected:
  // The order matters: the archive is written into the install folder before data_rescan so the
  // rescan finds it, and menu_init runs last, once the settings, lists, race and fonts are in
  // place.
  void SetUp() override {
    GlTest::SetUp();
    // The empty default means a missing or unreadable archive shows up as size 0, and the
    // assertion stops the test before anything is set up over no data.
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(folders.install + "zzzz.saf", archive);
    data_rescan();
    settings_reset();
    settings_list_graphics();
    // More than one track is needed because the track list and the walk to Harbor Arena choose
    // among several.
    ASSERT_GT(list_tracks(false), 1);
    list_demos(false);
    ASSERT_TRUE(physics_init());
    RaceConfig config = {};
    config.results_name = "@results.txt";
    // The race calls these GL hooks around each track load, so races started from the menus get
    // their GL resources.
    config.before_track_load = gl_before_track_load;
    config.after_track_load = gl_after_track_load;
    race_init(&config);
    load_installed_series(0);
    load_fonts();
    menu_keys = MenuKeys{UP, DOWN, LEFT, RIGHT, ENTER, KP_ENTER, ESC, PAUSE, CLICK, RCLICK, PGUP, PGDN};
    // The second field is 0 here, so races leave the gates alone; the rotation test calls
    // menu_init again with 3 and sees the gates move by three.
    MenuContext context = {nullptr, 0};
    menu_init(&context, true);
  }
  // Roughly the reverse of SetUp; GlTest::TearDown comes last, after every step that may still
  // touch GL state.
  void TearDown() override {
    net_reset();
    menu_close();
    free_series_list();
    race_shutdown();
    physics_shutdown();
    track_gl_reset();
    fonts_free();
    GlTest::TearDown();
  }

  // Presses "down" until the item with this label has the focus.
  void focus_on(const char* label) {
    // Takes the first item whose label matches and walks the focus there one key at a time, so the
    // real key handling is exercised; a label missing from the screen fails the test and names the
    // screen.
    for (int i = 0; i < menu_item_count(); i++)
      if (!strcmp(menu_item_label(i), label)) {
        while (menu.focus < i) menu_key(DOWN);
        while (menu.focus > i) menu_key(UP);
        return;
      }
    ADD_FAILURE() << "no item " << label << " on screen " << menu.screen;
  }
  // Returns menu_key's action so callers can check for a started race, a quit, or nothing.
  MenuAction choose(const char* label) {
    focus_on(label);
    return menu_key(ENTER);
  }
};

// One UP on a freshly opened screen must leave the focus at 0, and n + 3 DOWN presses must stop on
// the last item, n - 1, instead of wrapping or running past it.
TEST_F(Menus, FocusStopsAtTheFirstAndLastItemOfEveryScreen) {
  const int screens[] = {MENU_MAIN,       MENU_NEW_RACE,  MENU_TIME_TRIAL, MENU_BIKE_SETUP, MENU_SUSPENSION,
                         MENU_STABILITY,  MENU_CONTROLS,  MENU_GRAPHICS,   MENU_ADVANCED_GRAPHICS, MENU_PLAYBACK,
                         MENU_MULTIPLAYER};
  for (int screen : screens) {
    SCOPED_TRACE(screen);
    menu_open(screen);
    int n = menu_item_count();
    ASSERT_GT(n, 1);
    menu_key(UP);
    EXPECT_EQ(0, menu.focus);
    for (int i = 0; i < n + 3; i++) menu_key(DOWN);
    EXPECT_EQ(n - 1, menu.focus);
    // Every screen's first item leads back.
    EXPECT_TRUE(screen == MENU_MAIN || !strncmp(menu_item_label(0), "Back to", 7)) << menu_item_label(0);
  }
}

TEST_F(Menus, ScreensListTheirItemsInFocusOrder) {
  struct Case {
    int screen;
    int count;
    int index;
    const char* label;
  } cases[] = {
      {MENU_MAIN, 9, 0, "New Race"},
      {MENU_MAIN, 9, 2, "Points Series"},
      {MENU_MAIN, 9, 4, "Multiplayer"},
      {MENU_MAIN, 9, 8, "Quit"},
      {MENU_MULTIPLAYER, 4, 2, "Request Restart"},
      {MENU_MULTIPLAYER, 4, 3, "Server"},
      {MENU_SERIES, 4, 1, "Enter Next Event"},
      {MENU_SERIES, 4, 3, "Reset Points"},
      {MENU_NEW_RACE, 47, 1, "Start"},
      {MENU_NEW_RACE, 47, 6, "Laps"},
      {MENU_NEW_RACE, 47, 46, "Gate 40"},
      {MENU_TIME_TRIAL, 5, 3, "Ghost Fade Distance"},
      {MENU_BIKE_SETUP, 25, 3, "Bike"},
      {MENU_BIKE_SETUP, 25, 10, "Stability"},
      {MENU_BIKE_SETUP, 25, 24, "Lean Indicator"},
      {MENU_SUSPENSION, 17, 16, "Rider Mass Distribution"},
      {MENU_STABILITY, 16, 15, "Restricted Lock Angle"},
      {MENU_CONTROLS, 21, 1, "Throttle"},
      {MENU_CONTROLS, 21, 20, "Screenshot"},
      {MENU_GRAPHICS, 17, 6, "Video Mode"},
      {MENU_GRAPHICS, 17, 16, "Competitor Volume"},
      {MENU_ADVANCED_GRAPHICS, 13, 6, "Terrain Rendering Method"},
      {MENU_ADVANCED_GRAPHICS, 13, 12, "Enable Reflections"},
  };
  // Each case checks both the item count and one label at its index, so adding or reordering items
  // on a screen fails here.
  for (const Case& c : cases) {
    menu_open(c.screen);
    EXPECT_EQ(c.count, menu_item_count()) << c.screen;
    EXPECT_STREQ(c.label, menu_item_label(c.index)) << c.screen << " " << c.index;
  }
}

// With 45 bikes and 20 entries a page, page 2 holds entries 40 to 44; its 8 items are two before
// the entries (Prev Page the second), the five entries at 2 to 6, and Next Page at 7, so DOWN from
// entry 44 goes straight to Next Page.
TEST_F(Menus, ListChooserPagesSkipEmptyRowsAndPassTheIndexBack) {
  menu_open(MENU_BIKE_SETUP);
  ASSERT_EQ(45, settings.bike.count);
  choose("Bike");
  ASSERT_EQ(MENU_LIST, menu.screen);
  EXPECT_EQ(MENU_BIKE_SETUP, menu.list_return);
  // Three pages of 45: 20, 20, 5; the page cannot run past either end.
  for (int i = 0; i < 4; i++) menu_key(PGDN);
  EXPECT_EQ(2, menu.list_page);
  EXPECT_EQ(2 + 5 + 1, menu_item_count());
  focus_on("Prev Page");
  for (int i = 0; i < 5; i++) menu_key(DOWN);
  EXPECT_EQ(6, menu.focus);
  menu_key(DOWN);
  EXPECT_STREQ("Next Page", menu_item_label(menu.focus));
  menu_key(UP);
  EXPECT_EQ(6, menu.focus);
  // The last entry of page 2 is model 44.
  const char* name = menu_item_label(6);
  // Entry 44 is the fifth of page 2 (2 * 20 + 4), drawn at item 6.
  EXPECT_STREQ(settings.bike.options[44], name);
  // ENTER on an entry returns to list_return with the focus back at 0 and writes the entry's index
  // into the setting.
  menu_key(ENTER);
  EXPECT_EQ(MENU_BIKE_SETUP, menu.screen);
  EXPECT_EQ(0, menu.focus);
  EXPECT_EQ(44, settings.bike.index);
  // Cancel leaves the choice alone; Prev Page stops at the first page.
  choose("Bike");
  // Each choose walks the focus back to Prev Page, because the item list changes with the page.
  for (int i = 0; i < 4; i++) choose("Prev Page");
  EXPECT_EQ(0, menu.list_page);
  choose("Cancel");
  EXPECT_EQ(44, settings.bike.index);
}

TEST_F(Menus, PresetsSetTheirTwelveSettingsAndTheLineNamesThem) {
  struct Case {
    const char* button;
    const char* line;
    double ground_detail, roost;
    const char* method;
  } cases[] = {
      {"Use Compatibility Settings", "Current Settings: Compatibility", 70, 1000, "Software"},
      {"Use High FPS Settings", "Current Settings: High FPS", 50, 0, "Hardware/Direct"},
      {"Use Normal Settings", "Current Settings: Normal", 70, 1000, "Shaders/Direct"},
      {"Use High Detail Settings", "Current Settings: High Detail", 90, 1000, "Shaders/Direct"},
  };
  // The four presets are chosen in turn on one screen; each case checks the line and three of the
  // settings a preset writes.
  menu_open(MENU_GRAPHICS);
  for (const Case& c : cases) {
    choose(c.button);
    EXPECT_STREQ(c.line, current_settings_line());
    EXPECT_EQ(c.ground_detail, settings.ground_detail.value);
    EXPECT_EQ(c.roost, settings.roost_density.value);
    EXPECT_STREQ(c.method, settings.render_texture.options[settings.render_texture.index]);
  }
  // High Detail and Compatibility differ only in eight of the twelve; each
  // single change away from a preset makes it custom.
  choose("Use High FPS Settings");
  menu_open(MENU_ADVANCED_GRAPHICS);
  focus_on("Roost Density");
  // From High FPS, whose roost density is 0, one RIGHT gives 10; one LEFT back to 0 brings the
  // name back, so the line follows the current values rather than the last button pressed.
  menu_key(RIGHT);
  EXPECT_EQ(10, settings.roost_density.value);
  EXPECT_STREQ("Current Settings: Custom", current_settings_line());
  menu_key(LEFT);
  EXPECT_STREQ("Current Settings: High FPS", current_settings_line());
  focus_on("Enable Ground Mipmaps");
  menu_key(RIGHT);
  EXPECT_STREQ("Current Settings: Custom", current_settings_line());
}

TEST_F(Menus, AvailabilityLabelsFollowTheDriver) {
  struct Case {
    const char* extensions;
    int units;
    const char* method;
    bool method_ok, shaders_ok;
  } cases[] = {
      {"GL_ARB_fragment_shader GL_EXT_framebuffer_object", 4, "Hardware/Direct", true, true},
      {"GL_ARB_fragment_shader", 4, "Hardware/Direct", false, true},
      {"GL_ARB_fragment_shader", 4, "Software", true, true},
      {"GL_ARB_fragment_shader", 3, "Shaders/Copy", true, false},
      {"", 8, "Hardware/Copy", true, false},
  };
  // Saved so the real driver's caps can be put back at the end for the tests that follow.
  GlCaps read = gl_caps;  // owns the driver's strings; the parsed cases have none
  for (const Case& c : cases) {
    GlCaps caps = {};
    // Only the extension string and the unit count vary: Hardware/Direct needs the framebuffer
    // extension, Software needs neither, and shader programs need the fragment shader and at least
    // 4 units (3 units or no extension fail).
    parse_gl_caps(&caps, "2.1", c.extensions);
    caps.texture_units = c.units;
    gl_caps = caps;
    // Picks the method by name; a name not among the options would leave the previous index in
    // place.
    for (int i = 0; i < settings.render_texture.count; i++)
      if (!strcmp(settings.render_texture.options[i], c.method)) settings.render_texture.index = i;
    EXPECT_EQ(c.method_ok, terrain_method_available()) << c.extensions << " " << c.method;
    EXPECT_EQ(c.shaders_ok, shader_programs_available()) << c.extensions << " " << c.units;
  }
  gl_caps = read;
}

TEST_F(Menus, StabilitySliderPresetsTheAssists) {
  menu_open(MENU_BIKE_SETUP);
  focus_on("Stability");
  // 100 presses either way are more than the slider needs, so the value must clamp at 0 and at
  // 100, and the roll damping it presets must differ between the two ends.
  for (int i = 0; i < 100; i++) menu_key(LEFT);
  EXPECT_EQ(0, settings.stability.value);
  double low = settings.roll_damping.value;
  for (int i = 0; i < 100; i++) menu_key(RIGHT);
  EXPECT_EQ(100, settings.stability.value);
  EXPECT_NE(low, settings.roll_damping.value);
}

TEST_F(Menus, TextFieldsTakeTypedCharactersUpToTheirLimit) {
  menu_open(MENU_BIKE_SETUP);
  focus_on("Number");
  // The field is emptied and its cursor reset so the typed characters start from nothing.
  settings.number.text[0] = 0;
  settings.number.cursor = 0;
  // The field takes three characters: "1234" leaves "123", and character 8 removes the last one.
  for (char c : std::string("1234")) menu_key(c);
  EXPECT_STREQ("123", settings.number.text);
  menu_key(8);
  EXPECT_STREQ("12", settings.number.text);
  // "up" and "down" still move the focus away from a field.
  menu_key(DOWN);
  // The item right after Number; DOWN must move the focus even while a text field has it.
  EXPECT_STREQ("Riding Gear", menu_item_label(menu.focus));
}

TEST_F(Menus, QuitScreenEndsOnAKeyButNotOnItsTypedCharacter) {
  // Choosing Quit only opens the quit screen; the program is not told to quit yet.
  EXPECT_EQ(MENU_ACTION_NONE, choose("Quit"));
  ASSERT_EQ(MENU_QUIT, menu.screen);
  // Enter's character 13 trails the key that opened the screen.
  EXPECT_EQ(MENU_ACTION_NONE, menu_key(13));
  EXPECT_EQ(MENU_ACTION_QUIT, menu_key(ENTER));
}

TEST_F(Menus, WalkFromTheMainMenuToARaceOnHarborArena) {
  EXPECT_EQ(MENU_ACTION_NONE, choose("New Race"));
  ASSERT_EQ(MENU_NEW_RACE, menu.screen);
  // One robot beside the player keeps the race quick.
  for (int g = 0; g < GATE_COUNT; g++) settings.gates[g].index = GATE_EMPTY;
  settings.gates[0].index = GATE_HUMAN;
  settings.gates[1].index = GATE_ROBOT;
  choose("Track");
  ASSERT_EQ(MENU_LIST, menu.screen);
  int row = -1;
  for (int i = 0; i < menu_item_count(); i++)
    if (!strncmp(menu_item_label(i), "Harbor Arena", 12)) row = i;
  ASSERT_GE(row, 0) << "no Harbor Arena in the track list";
  while (menu.focus < row) menu_key(DOWN);
  // The keypad Enter must choose in the list just as ENTER does, and the chosen track must show up
  // as its folder name.
  menu_key(KP_ENTER);
  ASSERT_EQ(MENU_NEW_RACE, menu.screen);
  EXPECT_STREQ("harborarena", settings_track_folder());
  // Start closes the menus and loads the race on the chosen track.
  EXPECT_EQ(MENU_ACTION_RACE_STARTED, choose("Start"));
  EXPECT_FALSE(menu_is_open());
  EXPECT_STREQ("harborarena", current_track.folder);
  ASSERT_TRUE(race.bikes[0]);
  EXPECT_EQ(KIND_HUMAN, race.kind[0]);
  EXPECT_EQ(KIND_ROBOT, race.kind[1]);
  int start = race.timing.tick;
  // Each race_step advances the timing tick by one: 256 steps give start + 256, and both bikes
  // must still exist afterwards.
  for (int i = 0; i < 256; i++) race_step();
  EXPECT_EQ(start + 256, race.timing.tick);
  EXPECT_TRUE(race.bikes[0] && race.bikes[1]);
}

TEST_F(Menus, SeriesScreensPracticeEnterAndResetPoints) {
  choose("Points Series");
  ASSERT_EQ(MENU_SERIES_LIST, menu.screen);
  int row = -1;
  for (int i = 0; i < menu_item_count(); i++)
    if (!strcmp(menu_item_label(i), "Twin Track Trophy")) row = i;
  ASSERT_GE(row, 0);
  while (menu.focus < row) menu_key(DOWN);
  menu_key(ENTER);
  ASSERT_EQ(MENU_SERIES, menu.screen);
  const PointsSeries* s = &series.list[series.selected];
  ASSERT_STREQ("Twin Track Trophy", s->title);

  // Practice: the event's track and seats, nothing recorded afterwards.
  EXPECT_EQ(MENU_ACTION_RACE_STARTED, choose("Practice Next Event"));
  EXPECT_STREQ(track_at(s->events[0].track)->folder, current_track.folder);
  EXPECT_EQ(KIND_HUMAN, race.kind[s->rider_count]);
  EXPECT_EQ(KIND_ROBOT, race.kind[0]);
  EXPECT_EQ(-1, series.current_series);
  int lineup[RACE_SLOTS];
  // Builds the line-up the reset below restarts with, from the current gate settings.
  lineup_from_gate_settings(lineup);
  reset_race(lineup, false, false, 0, 1, 0);
  EXPECT_EQ(0, s->completed);

  // Entered: the next reset records it from the live standings.
  menu_open(MENU_SERIES);
  // Entering sets current_series to the selected series; a second Enter while that event is being
  // raced returns no action.
  EXPECT_EQ(MENU_ACTION_RACE_STARTED, choose("Enter Next Event"));
  EXPECT_EQ(series.selected, series.current_series);
  menu_open(MENU_SERIES);
  EXPECT_EQ(MENU_ACTION_NONE, choose("Enter Next Event")) << "the event already being raced";
  // This reset records the event from the live standings: completed becomes 1 and current_series
  // goes back to -1; the player, who never finished, is placed last, at rider_count.
  reset_race(lineup, false, false, 0, 1, 0);
  EXPECT_EQ(1, s->completed);
  EXPECT_EQ(-1, series.current_series);
  EXPECT_EQ(s->rider_count, s->events[0].results[s->rider_count]) << "the player never finished: last";

  const int W = 800, H = 600;
  Offscreen target(W, H);
  menu_open(MENU_SERIES);
  target.clear(0, 0, 0);
  menu_draw(W, H, 20);
  target.save("menu_series_standings.png");
  // Resetting the points clears the completed events back to 0.
  choose("Reset Points");
  EXPECT_EQ(0, s->completed);
}

TEST_F(Menus, RotateLineupMovesTheGatesAfterAMenuRace) {
  // A rotation of 3 moves each filled gate three places after a race started from the menus: gate
  // 0's human ends on gate 3 and gate 0 becomes empty.
  MenuContext context = {nullptr, 3};
  menu_init(&context, true);
  for (int g = 0; g < GATE_COUNT; g++) settings.gates[g].index = GATE_EMPTY;
  settings.gates[0].index = GATE_HUMAN;
  // Index 38 is the gate labelled Gate 39; three places on it lands at 41, beyond the forty gates
  // the menu keeps, and does not wrap round to the front.
  settings.gates[38].index = GATE_ROBOT;
  choose("New Race");
  EXPECT_EQ(MENU_ACTION_RACE_STARTED, choose("Start"));
  EXPECT_EQ(KIND_HUMAN, race.kind[0]);
  EXPECT_EQ(GATE_HUMAN, settings.gates[3].index);
  EXPECT_EQ(GATE_EMPTY, settings.gates[0].index);
  // Gate 39 moved past the forty the menu shows.
  EXPECT_EQ(GATE_EMPTY, settings.gates[1].index);
}

TEST_F(Menus, BindingsShowTheirKeyAxisOrCapture) {
  SettingBinding b = {};
  b.label = "Throttle";
  struct Case {
    const char* key;
    const char* axis;
    float maximum;
    bool capturing;
    const char* text;
  } cases[] = {
      {"x", nullptr, 1, false, "x"},
      {nullptr, "joy-y", -0.9375f, false, "joy-y (Negative)"},
      {nullptr, "joy-y", 0.9375f, false, "joy-y (Positive)"},
      {nullptr, nullptr, 0, false, "None"},
      {"x", nullptr, 1, true, "<<PRESS A KEY>>"},
  };
  // The cases set the key name, the axis name and the axis sign: a key name is shown as it is, an
  // axis gets "(Negative)" or "(Positive)" from the sign of its maximum, neither gives "None", and
  // capturing overrides all three.
  for (const Case& c : cases) {
    b.key_name = c.key;
    b.axis_name = c.axis;
    b.axis_maximum = c.maximum;
    char text[64];
    binding_value_text(&b, c.capturing, text, sizeof text);
    EXPECT_STREQ(c.text, text);
  }
}

// Mean brightness of a pixel rectangle (window coordinates, y down).
double brightness(const std::vector<unsigned char>& pixels, int width, int height, WidgetRect r) {
  // Leaves out two pixels on every side so the box's edges do not count, and flips y because
  // pixel_at takes GL's rows, bottom first; returns -1 when the inset leaves no pixels.
  double sum = 0;
  int n = 0;
  for (int y = r.top + 2; y < r.bottom - 2; y++)
    for (int x = r.left + 2; x < r.right - 2; x++) {
      const unsigned char* p = pixel_at(pixels, width, x, height - 1 - y);
      sum += p[0] + p[1] + p[2];
      n++;
    }
  return n ? sum / n / 3 : -1;
}

// Share of the rectangle's pixels that are light (label text on a dark box).
double light_share(const std::vector<unsigned char>& pixels, int width, int height, WidgetRect r) {
  // Counts the whole rectangle, no inset; a pixel is light only when all three channels are over
  // 160, and an empty rectangle gives 0.
  int light = 0, n = 0;
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++, n++) {
      const unsigned char* p = pixel_at(pixels, width, x, height - 1 - y);
      light += p[0] > 160 && p[1] > 160 && p[2] > 160;
    }
  return n ? (double)light / n : 0;
}

// Every screen at 4:3: items inside the window, none overlapping another.
TEST_F(Menus, EveryScreenLaysItsItemsOutWithoutOverlap) {
  const int W = 800, H = 600;
  Offscreen target(W, H);
  struct Shot {
    int screen;
    const char* picture;
  } shots[] = {{MENU_TIME_TRIAL, "menu_time_trial.png"},   {MENU_BIKE_SETUP, "menu_bike_setup.png"},
               {MENU_SUSPENSION, "menu_suspension.png"},   {MENU_STABILITY, "menu_stability.png"},
               {MENU_CONTROLS, "menu_controls.png"},       {MENU_GRAPHICS, "menu_graphics.png"},
               {MENU_ADVANCED_GRAPHICS, "menu_advanced_graphics.png"}, {MENU_PLAYBACK, "menu_playback.png"},
               {MENU_NEW_RACE, "menu_new_race_4x3.png"},  {MENU_QUIT, "menu_quit.png"},
               {MENU_MULTIPLAYER, "menu_multiplayer.png"}};
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.picture);
    menu_open(s.screen);
    target.clear(0, 0, 0);
    menu_draw(W, H, 20);
    target.save(s.picture);
    int n = menu_item_count();
    for (int i = 0; i < n; i++) {
      WidgetRect a = menu_item_rect(i);
      // Inside the window and at least one pixel wide, for every item of every screen listed.
      EXPECT_TRUE(a.left >= 0 && a.right <= W && a.top >= 0 && a.bottom <= H && a.right > a.left) << i;
      for (int j = i + 1; j < n; j++) {
        WidgetRect b = menu_item_rect(j);
        // The rectangles are half-open, so items whose edges only touch count as apart.
        bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << menu_item_label(i) << " overlaps " << menu_item_label(j);
      }
    }
  }
  // The list chooser, from the bike choice.
  menu_open(MENU_BIKE_SETUP);
  choose("Bike");
  target.clear(0, 0, 0);
  menu_draw(W, H, 20);
  target.save("menu_choose_bike.png");
  // The first page of the bike list holds 20 entries, with the two items before them and the one
  // after.
  EXPECT_EQ(2 + 20 + 1, menu_item_count());
}

// Menus open over a race: the HUD's pit board stays visible in the
// bottom-left corner (S = 0.6227179 v wide, from 0.125 S to 0.8125 S above
// the bottom edge), so the screens draw nothing there. (The main menu's
// notice sits at the bottom by design and fades within ten seconds.)
TEST_F(Menus, ScreensLeaveThePitBoardCornerClear) {
  struct Size {
    int w, h;
  } sizes[] = {{800, 600}, {1280, 720}, {1280, 1024}};
  for (const Size& size : sizes) {
    Offscreen target(size.w, size.h);
    // v is half the window height in pixels; at 800 x 600, S = 0.6227179 * 300, about 186.8,
    // giving the box columns 0 to 185 and rows 449 to 576.
    float S = 0.6227179f * size.h / 2;
    WidgetRect board = {0, size.h - (int)(0.8125f * S), (int)S, size.h - (int)(0.125f * S)};
    struct Shot {
      const char* name;
      std::function<void()> open;
    } shots[] = {{"choose_track", [&] { menu_open(MENU_NEW_RACE), choose("Track"); }},
                 {"playback", [] { menu_open(MENU_PLAYBACK); }},
                 {"series_list", [] { menu_open(MENU_SERIES_LIST); }},
                 {"series_standings", [&] { menu_open(MENU_SERIES_LIST), choose("Kestrix Cup"); }},
                 {"new_race", [] { menu_open(MENU_NEW_RACE); }},
                 {"time_trial", [] { menu_open(MENU_TIME_TRIAL); }},
                 {"bike_setup", [] { menu_open(MENU_BIKE_SETUP); }},
                 {"suspension", [] { menu_open(MENU_SUSPENSION); }},
                 {"stability", [] { menu_open(MENU_STABILITY); }},
                 {"controls", [] { menu_open(MENU_CONTROLS); }},
                 {"graphics", [] { menu_open(MENU_GRAPHICS); }},
                 {"advanced_graphics", [] { menu_open(MENU_ADVANCED_GRAPHICS); }},
                 {"multiplayer", [] { menu_open(MENU_MULTIPLAYER); }},
                 {"quit", [] { menu_open(MENU_QUIT); }}};
    for (const Shot& shot : shots) {
      // Each screen opens from whatever screen the previous shot left; the two that choose an item
      // first reach their list or standings through it.
      shot.open();
      target.clear(0, 0, 0);
      menu_draw(size.w, size.h, 20);
      std::string picture = std::string("menu_corner_") + shot.name + "_" + std::to_string(size.w) + "x" +
                            std::to_string(size.h) + ".png";
      target.save(picture.c_str());
      std::vector<unsigned char> pixels = target.read();
      // Anything drawn is brighter than the half-transparent grey backdrop.
      int drawn = 0;
      for (int y = board.top; y < board.bottom; y++)
        for (int x = board.left; x < board.right; x++) {
          const unsigned char* p = pixel_at(pixels, size.w, x, size.h - 1 - y);
          // Over 60 in any channel counts as drawn, above the backdrop's grey.
          drawn += std::max({p[0], p[1], p[2]}) > 60;
        }
      EXPECT_EQ(0, drawn) << picture;
    }
  }
}

// A menu opened over the title screen draws its version line exactly over
// the title screen's, in the bottom-right corner: one line, never two.
TEST_F(Menus, TheVersionLineOfMenusCoincidesWithTheTitleScreens) {
  const int W = 800, H = 600;
  Offscreen target(W, H);
  // The bounding box of the light grey text in the bottom sixteenth.
  auto version_box = [&](const char* picture) {
    target.save(picture);
    std::vector<unsigned char> pixels = target.read();
    // Starts inverted, so finding no light pixel leaves right below left, and the first assertion
    // below fails.
    WidgetRect box = {W, H, -1, -1};
    // At 800 x 600 the search covers rows 563 to 599 and columns 266 to 799, where the version
    // line sits.
    for (int y = H - H / 16; y < H; y++)
      for (int x = W / 3; x < W; x++) {
        const unsigned char* p = pixel_at(pixels, W, x, H - 1 - y);
        // Only pixels with all three channels at 120 or more count as the light grey text.
        if (std::min({p[0], p[1], p[2]}) < 120) continue;
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
    return box;
  };
  target.clear(0, 0, 0);
  draw_title_screen(W, H, 4.0f / 3, 1, 0, nullptr);
  WidgetRect title = version_box("version_title.png");
  menu_open(MENU_MAIN);
  target.clear(0, 0, 0);
  menu_draw(W, H, 20);
  WidgetRect menu_line = version_box("version_menu.png");
  // A box wider than W / 8, 100 pixels here, proves the title screen drew the line at all before
  // the two boxes are compared edge by edge.
  ASSERT_GT(title.right, title.left + W / 8) << "no version line on the title screen";
  EXPECT_GT(title.right, W - 8) << "right-aligned at the corner";
  EXPECT_EQ(title.left, menu_line.left);
  EXPECT_EQ(title.right, menu_line.right);
  EXPECT_EQ(title.top, menu_line.top);
  EXPECT_EQ(title.bottom, menu_line.bottom);
}

TEST_F(Menus, MultiplayerConnectsRemembersServersListsRidersAndLeavesForALocalRace) {
  // A socket standing in for the race server.
  int server = net_open_bound(0);
  ASSERT_NE(server, NET_NO_SOCKET);
  sockaddr_in bound = {};
  socklen_t length = sizeof bound;
  getsockname(server, (sockaddr*)&bound, &length);
  char address[64];
  snprintf(address, sizeof address, "127.0.0.1:%d", ntohs(bound.sin_port));
  NetConfig config = {"", 0, 0, true, nullptr};
  net_init(&config);

  choose("Multiplayer");
  ASSERT_EQ(MENU_MULTIPLAYER, menu.screen);
  EXPECT_STREQ("Connect", menu_item_label(1));

  // The page keys on the server field walk the remembered servers, skipping
  // the newest when the field already holds it and stopping at both ends.
  const char* remembered[] = {"alpha", "bravo", "charlie"};
  for (int i = 0; i < SERVER_HISTORY_COUNT; i++)
    snprintf(settings.server_history[i].text, sizeof settings.server_history[i].text, "%s", i < 3 ? remembered[i] : "");
  // The field already holds "alpha", the newest remembered server, so the first PGUP skips it and
  // lands on "bravo".
  snprintf(settings.server_name.text, sizeof settings.server_name.text, "alpha");
  focus_on("Server");
  struct Step {
    int key;
    const char* field;
  } steps[] = {{PGUP, "bravo"}, {PGUP, "charlie"}, {PGUP, "charlie"}, {PGDN, "bravo"}, {PGDN, "alpha"}, {PGDN, "alpha"}};
  for (const Step& step : steps) {
    menu_key(step.key);
    EXPECT_STREQ(step.field, settings.server_name.text);
  }
  // The page keys only change the field; the focus stays on Server.
  EXPECT_EQ(3, menu.focus);

  // Connecting remembers the server first and says hello to it.
  snprintf(settings.server_name.text, sizeof settings.server_name.text, "%s", address);
  // Connecting puts the address first in the history and pushes "alpha" down to the second entry.
  choose("Connect");
  net_tick();
  ASSERT_TRUE(net_connected());
  EXPECT_STREQ(address, settings.server_history[0].text);
  EXPECT_STREQ("alpha", settings.server_history[1].text);
  // A short wait so the hello sent to the local socket has arrived before it is read.
  usleep(20000);
  uint8_t datagram[NET_DATAGRAM_MAX + 2];
  NetAddress from;
  ASSERT_GT(net_receive(server, datagram, NET_DATAGRAM_MAX, &from), 0);
  EXPECT_EQ(PACKET_HELLO, datagram[0]);

  // While racing, the riders' table fills the space under the items.
  const int W = 800, H = 600;
  Offscreen target(W, H);
  // At 800 x 600 the table box is rows 275 to 349 of the left half, under the items.
  WidgetRect table = {0, H * 11 / 32, W / 2, H * 14 / 32};
  auto table_light = [&] {
    target.clear(0, 0, 0);
    menu_draw(W, H, 20);
    return light_share(target.read(), W, H, table);
  };
  double before = table_light();
  // Checked after the first draw: the label reads Disconnect by then.
  EXPECT_STREQ("Disconnect", menu_item_label(1));  // the label follows the connection by the next frame
  // The racing state and two slots, one being this player and one remote, are set by hand; no
  // server answer is needed to draw the table.
  net.state = NET_RACING;
  net.slots[1].kind = NET_KIND_SELF;
  net.slots[6].kind = NET_KIND_REMOTE;
  snprintf(net.slots[6].info.name, sizeof net.slots[6].info.name, "Remote Rider");
  snprintf(net.slots[6].info.bike, sizeof net.slots[6].info.bike, "kx125");
  double racing = table_light();
  target.save("menu_multiplayer_racing.png");
  // Before racing the box is dark; the riders' names must make at least one percent more of it
  // light.
  EXPECT_LT(before, 0.001);
  EXPECT_GT(racing, before + 0.01);

  // A local race started from the menus leaves the server first.
  menu_open(MENU_NEW_RACE);
  for (int g = 0; g < GATE_COUNT; g++) settings.gates[g].index = GATE_EMPTY;
  settings.gates[0].index = GATE_HUMAN;
  EXPECT_EQ(MENU_ACTION_RACE_STARTED, choose("Start"));
  EXPECT_FALSE(net_connected());
  EXPECT_FALSE(race.online);
  bool disconnect = false;
  usleep(20000);
  int n;
  while ((n = net_receive(server, datagram, NET_DATAGRAM_MAX, &from)) > 0) disconnect |= datagram[0] == PACKET_DISCONNECT;
  EXPECT_TRUE(disconnect);
  net_close(server);
}

TEST_F(Menus, MainMenuAndNewRaceFramesShowTheirItems) {
  const int W = 800, H = 600;
  Offscreen target(W, H);
  struct Shot {
    int screen;
    int plain;  // an unfocused item drawn in the plain colours
    const char* picture;
  } shots[] = {{MENU_MAIN, 1, "menu_main.png"}, {MENU_NEW_RACE, 2, "menu_new_race.png"}};
  for (const Shot& s : shots) {
    SCOPED_TRACE(s.picture);
    menu_open(s.screen);
    target.clear(0, 0, 0);
    // Drawn at 0, the third argument; the notice check below draws at 0 and at 11, either side of
    // its fade.
    menu_draw(W, H, 0);
    target.save(s.picture);
    std::vector<unsigned char> pixels = target.read();
    int n = menu_item_count();
    ASSERT_GT(n, 2);
    // Every item got a rectangle inside the window.
    for (int i = 0; i < n; i++) {
      WidgetRect r = menu_item_rect(i);
      EXPECT_TRUE(r.left >= 0 && r.right <= W && r.top >= 0 && r.bottom <= H && r.right > r.left + 10) << i;
    }
    // The focused box is drawn light, the others dark; both carry text.
    double focus = brightness(pixels, W, H, menu_item_rect(0));
    double other = brightness(pixels, W, H, menu_item_rect(s.plain));
    EXPECT_GT(focus, 150) << "focused item";
    EXPECT_LT(other, 110) << "unfocused item";
    EXPECT_GT(light_share(pixels, W, H, menu_item_rect(s.plain)), 0.02) << "no label text";
  }
  // The main menu's notice fades out between 9 and 10 seconds.
  menu_open(MENU_MAIN);
  // At 800 x 600 the notice box is rows 540 to 584 across the whole width.
  WidgetRect notice = {0, H - H / 10, W, H - H / 40};
  target.clear(0, 0, 0);
  menu_draw(W, H, 0);
  double shown = brightness(target.read(), W, H, notice);
  target.clear(0, 0, 0);
  menu_draw(W, H, 11);
  double gone = brightness(target.read(), W, H, notice);
  // The notice region must be more than 2 brighter at 0 than at 11, once the fade has ended.
  EXPECT_GT(shown, gone + 2);
}

}  // namespace
