// Every menu screen: its items in focus order and their places on the
// grid, the texts drawn around them, and the actions its buttons take
// (starting races, time trials and playback, the list chooser, presets,
// video modes).
#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/setup.h"
#include "core/data_lists.h"
#include "core/helpers.h"
#include "demos/demo_file.h"
#include "files/data.h"
#include "net/session.h"
#include "platform/input.h"
#include "platform/keynames.h"
#include "platform/kuvo.h"
#include "platform/window.h"
#include "race/series.h"
#include "race/session.h"
#include "render/gl_caps.h"
#include "ui/menu_screens.h"
#include "ui/text.h"
#include "ui/widgets.h"

#include <cstdio>
#include <cstring>

namespace {

// Items are written into the caller's array from index 0; count is both the next free slot and the
// final number of items.
struct Builder {
  MenuItem* items;
  int count;
};

// Fills the whole record: no action (arg 0), labels centred (align 0.5), not flagged, and no
// physical value beside a slider.
MenuItem* add(Builder* b, ItemKind kind, const char* label, void* record, float x, float y, float width,
              float split = 0.5f) {
  // Past MENU_ITEM_LIMIT the item is dropped and null returned, so every helper below checks the
  // result before setting fields on it.
  if (b->count >= MENU_ITEM_LIMIT) return nullptr;
  MenuItem* it = &b->items[b->count++];
  *it = MenuItem{kind, label, record, ACT_NONE, 0, x, y, width, split, 0.5f, false, nullptr};
  return it;
}

MenuItem* button(Builder* b, const char* label, int action, int arg, float x, float y, float width) {
  MenuItem* it = add(b, ITEM_BUTTON, label, nullptr, x, y, width);
  if (it) it->action = action, it->arg = arg;
  return it;
}

// A choice that opens the list chooser for `list` when activated, instead of stepping through its
// options in place.
MenuItem* listed_choice(Builder* b, SettingChoice* c, int list, float x, float y, float width, float split) {
  MenuItem* it = add(b, ITEM_CHOICE, nullptr, c, x, y, width, split);
  if (it) it->action = ACT_OPEN_LIST, it->arg = list;
  return it;
}

// Vertical distance in grid lines between stacked items; the page texts drawn around the lists use
// the same step.
const float PITCH = 1.5f;

// --- Lists -----------------------------------------------------------------

struct ListSource {
  const char* title;
  SettingChoice* choice;
};

// The title and the setting each list chooser kind fills. Any value not matched, LIST_TRACKS
// included, falls to the track list.
ListSource list_source(int kind) {
  switch (kind) {
    case LIST_BIKES: return {"Choose Bike", &settings.bike};
    case LIST_RIDING_GEAR: return {"Choose Riding Gear", &settings.rider_texture};
    case LIST_HELMETS: return {"Choose Helmet", &settings.head_texture};
    case LIST_BIKE_GRAPHICS: return {"Choose Bike Graphics", &settings.bike_texture};
    case LIST_WHEEL_GRAPHICS: return {"Choose Wheel Graphics", &settings.wheel_texture};
    default: return {"Choose Track", &settings.track};
  }
}

// Pages of MENU_PAGE_SIZE entries, rounded up, and never fewer than one, so an empty list still
// reads "Page 1 of 1". For example 41 entries give (41 + 19) / 20 = 3 pages.
int page_count(int entries) {
  int pages = (entries + MENU_PAGE_SIZE - 1) / MENU_PAGE_SIZE;
  return pages < 1 ? 1 : pages;
}

// Keeps a page within 0 ... last page; with 41 entries, page 5 becomes 2 and page -1 becomes 0.
int clamp_page(int page, int entries) {
  int last = page_count(entries) - 1;
  return page < 0 ? 0 : page > last ? last : page;
}

// --- Screens ---------------------------------------------------------------

const char* const screen_titles[MENU_SCREEN_COUNT] = {
    "Kestrix",       "New Race",          "",
    "Playback Race", "Points Series",     "Points Series",
    "Time Trial",    "Bike Setup",        "Suspension and Gearing",
    "Advanced Stability Setup", "Customize Controls", "Graphics/Sound Setup",
    "Advanced Graphics Setup",  "Multiplayer",        "",
    "",
};

void build_main(Builder* b) {
  // Centres a 15-unit column in a 42 2/3-unit area (the 4:3 width of the 32-line grid): x =
  // (42.667 - 15) / 2 = 13.83.
  float w = 15, x = (42.0f + 2.0f / 3 - w) / 2, y = 8;
  button(b, "New Race", ACT_OPEN, MENU_NEW_RACE, x, y, w);
  button(b, "Playback Race", ACT_OPEN, MENU_PLAYBACK, x, y += PITCH, w);
  button(b, "Points Series", ACT_OPEN, MENU_SERIES_LIST, x, y += PITCH, w);
  button(b, "Time Trial", ACT_OPEN, MENU_TIME_TRIAL, x, y += PITCH, w);
  button(b, "Multiplayer", ACT_OPEN, MENU_MULTIPLAYER, x, y += PITCH, w);
  button(b, "Bike Setup", ACT_OPEN, MENU_BIKE_SETUP, x, y += PITCH, w);
  button(b, "Graphics/Sound Setup", ACT_OPEN, MENU_GRAPHICS, x, y += PITCH, w);
  button(b, "Customize Controls", ACT_OPEN, MENU_CONTROLS, x, y += PITCH, w);
  button(b, "Quit", ACT_OPEN, MENU_QUIT, x, y += PITCH, w);
}

void build_new_race(Builder* b) {
  float x = 1, w = 17, y = 5;
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, x, y, w);
  MenuItem* go = add(b, ITEM_GO, "Start", nullptr, x, y += PITCH, w);
  go->action = ACT_START_RACE;
  // The track is chosen from the list chooser; the Record and Skill choices below step through
  // their options in place.
  listed_choice(b, &settings.track, LIST_TRACKS, x, y += PITCH, w, 0.3f);
  add(b, ITEM_CHOICE, nullptr, &settings.record, x, y += PITCH, w, 0.5f);
  add(b, ITEM_CHOICE, nullptr, &settings.skill, x, y += PITCH, w, 0.5f);
  add(b, ITEM_SLIDER, nullptr, &settings.minutes, x, y += PITCH, w, 0.3f);
  add(b, ITEM_SLIDER, nullptr, &settings.laps, x, y += PITCH, w, 0.3f);
  // The gates fill two columns of twenty on the 40-line grid: gate g < 20 at x 19.5, the rest at x
  // 36.5, each 1.25 lines apart. For example gate 23 sits at x 36.5, y 5 + 3 * 1.25 = 8.75.
  for (int g = 0; g < GATE_COUNT; g++)
    add(b, ITEM_CHOICE, nullptr, &settings.gates[g], g < 20 ? 19.5f : 36.5f, 5 + (g % 20) * 1.25f, 16, 0.35f);
}

void build_list(Builder* b) {
  ListSource src = list_source(menu.list_kind);
  int entries = src.choice->count;
  // Re-clamped on every build, so a page left over from a longer list cannot show past the end of
  // a shorter one.
  menu.list_page = clamp_page(menu.list_page, entries);
  button(b, "Cancel", ACT_LIST_CANCEL, 0, 1, 4, 10);
  button(b, "Prev Page", ACT_PREV_PAGE, 0, 1, 4 + PITCH, 10);
  // Entries come between Prev Page and Next Page in focus order: Cancel is item 0, Prev Page 1,
  // entries from 2, and Next Page last. The arg is the row on the page; the action adds the page
  // offset back.
  for (int i = 0; i < MENU_PAGE_SIZE; i++) {
    int n = menu.list_page * MENU_PAGE_SIZE + i;
    if (n >= entries) break;
    MenuItem* it = add(b, ITEM_ENTRY, src.choice->options[n], nullptr, 12, 4 + i * 1.25f, 29.5f);
    it->action = ACT_LIST_ENTRY, it->arg = i;
    // Marks the entry holding the setting's current index, on whichever page it falls.
    it->flagged = n == src.choice->index;
  }
  button(b, "Next Page", ACT_NEXT_PAGE, 0, 1, 4 + 2 * PITCH, 10);
}

// Same paging as the list chooser, but the page lives in demo_page and entries come from demo_at
// until it returns null. Focus order: Back 0, playback mode 1, Prev Page 2, demos from 3, then
// Next Page.
void build_playback(Builder* b) {
  int entries = demo_count();
  demo_page = clamp_page(demo_page, entries);
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, 1, 4, 16);
  add(b, ITEM_CHOICE, nullptr, &settings.playback_mode, 1, 4 + PITCH, 16, 0.45f);
  // Prev Page and Next Page stand 3 and 4 pitches down, leaving a gap below the playback mode
  // choice; the page text is drawn under Next Page.
  button(b, "Prev Page", ACT_PREV_PAGE, 0, 1, 4 + 3 * PITCH, 16);
  for (int i = 0; i < MENU_PAGE_SIZE; i++) {
    const DemoEntry* d = demo_at(demo_page * MENU_PAGE_SIZE + i);
    if (!d) break;
    MenuItem* it = add(b, ITEM_ENTRY, d->name, nullptr, 18.5f, 4 + i * 1.25f, 23);
    it->action = ACT_DEMO_ENTRY, it->arg = i;
  }
  button(b, "Next Page", ACT_NEXT_PAGE, 0, 1, 4 + 4 * PITCH, 16);
}

// Series actions ride in an ACT_SCREEN item's arg and are decoded by series_action.
enum SeriesAction { SERIES_CHOOSE, SERIES_ENTER, SERIES_PRACTICE, SERIES_RESET };

// Screen actions carry the series action in the low byte and a row above it.
int series_arg(int action, int row = 0) { return action | row << 8; }

// Focus order here differs from the list chooser: Back 0, the series entries from 1, then Prev
// Page and Next Page after them.
void build_series_list(Builder* b) {
  int entries = (int)series.list.size();
  menu.series_page = clamp_page(menu.series_page, entries);
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, 1, 4, 16);
  for (int i = 0; i < MENU_PAGE_SIZE; i++) {
    int n = menu.series_page * MENU_PAGE_SIZE + i;
    if (n >= entries) break;
    MenuItem* it = add(b, ITEM_ENTRY, series.list[n].title, nullptr, 18.5f, 4 + i * 1.25f, 23);
    it->action = ACT_SCREEN, it->arg = series_arg(SERIES_CHOOSE, i);
    // The series currently selected is flagged, even when it sits on another page.
    it->flagged = n == series.selected;
  }
  button(b, "Prev Page", ACT_PREV_PAGE, 0, 1, 4 + PITCH, 16);
  button(b, "Next Page", ACT_NEXT_PAGE, 0, 1, 4 + 2 * PITCH, 16);
}

// Four buttons only; the standings table is drawn beside them by draw_series_table, not built as
// items.
void build_series(Builder* b) {
  button(b, "Back to Points Series List", ACT_OPEN, MENU_SERIES_LIST, 1, 3, 16);
  MenuItem* go = add(b, ITEM_GO, "Enter Next Event", nullptr, 1, 3 + PITCH, 16);
  go->action = ACT_SCREEN, go->arg = series_arg(SERIES_ENTER);
  button(b, "Practice Next Event", ACT_SCREEN, series_arg(SERIES_PRACTICE), 1, 3 + 2 * PITCH, 16);
  button(b, "Reset Points", ACT_SCREEN, series_arg(SERIES_RESET), 1, 3 + 3 * PITCH, 16);
}

// Null when nothing is selected or the selection points past the end of the series list.
const PointsSeries* selected_series() {
  int i = series.selected;
  return i >= 0 && i < (int)series.list.size() ? &series.list[i] : nullptr;
}

// The selected series' heading, then one row per standing up to the space left on the 32-line
// grid. Draws nothing without a selection.
void draw_series_table() {
  const PointsSeries* s = selected_series();
  if (!s) return;
  char text[1024];
  series_heading(s, text, sizeof text);
  draw_menu_box(18.5f, 3, 41.5f, 4, COLOUR_TITLE_BOX, COLOUR_TITLE_TEXT, text, 0);
  // Static, so the table is not rebuilt on the stack every frame; series_table fills it and
  // returns the row count.
  static SeriesRow rows[SERIES_POSITIONS];
  int count = series_table(s, rows);
  int rounds = series_round_count(s);
  // Columns: number, rider, one per round, total; narrower rounds when many.
  const float scale = 0.6f, pitch = 0.75f;
  // Grid x positions of the columns; only the first three move when the table is shifted right,
  // Total stays at 39.
  float x_number = 1, x_rider = 3.5f, x_rounds = 11.5f, x_total = 39;
  // A long table would run into the pit board of the race behind the menu:
  // then it starts right of the board and the rounds share less room.
  float board_right, board_top;
  pit_board_corner(&board_right, &board_top);
  int shown = 0;
  while (shown < count && 10 + (shown + 2) * pitch < 32) shown++;
  // The shift that puts the table's left edge (the stripe starts 0.25 left of the numbers) half a
  // unit right of the pit board.
  float shift = board_right + 0.5f - (x_number - 0.25f);
  // Shifts only when the last shown row's bottom, 10 + (shown + 1) * 0.75, reaches below the
  // board's top, and only to the right.
  if (10 + (shown + 1) * pitch > board_top && shift > 0) x_number += shift, x_rider += shift, x_rounds += shift;
  // Rounds share the room between their first column and Total, at most 5 units each. Unshifted
  // with 8 rounds: (39 - 0.5 - 11.5) / 8 = 3.375.
  float round_width = rounds > 0 ? (x_total - 0.5f - x_rounds) / rounds : 0;
  if (round_width > 5) round_width = 5;
  float y = 10;
  draw_text_at(&font_main, "No.", x_number, y, scale, COLOUR_TITLE_TEXT);
  draw_text_at(&font_main, "Rider", x_rider, y, scale, COLOUR_TITLE_TEXT);
  for (int r = 0; r < rounds; r++) {
    snprintf(text, sizeof text, "Rd %d", r + 1);
    draw_text_at(&font_main, text, x_rounds + r * round_width, y, scale, COLOUR_TITLE_TEXT);
  }
  draw_text_at(&font_main, "Total", x_total, y, scale, COLOUR_TITLE_TEXT);
  for (int i = 0; i < shown; i++) {
    y += pitch;
    const SeriesRow& row = rows[i];
    // The player's row is the one whose rider index equals the series' rider count; it shows the
    // player's own number and name in the title colour.
    bool player = row.rider == s->rider_count;
    if (i % 2) draw_rectangle(x_number - 0.25f, y, x_total + 3.5f, y + pitch, COLOUR_FLAGGED_BOX);
    const float* colour = player ? COLOUR_TITLE_TEXT : COLOUR_ITEM_TEXT;
    if (player) snprintf(text, sizeof text, "%s", settings.number.text);
    else snprintf(text, sizeof text, "%d", s->rider_numbers[row.rider]);
    draw_text_at(&font_main, text, x_number, y, scale, colour);
    draw_text_at(&font_main, player ? settings.name.text : "Roborider", x_rider, y, scale, colour);
    for (int r = 0; r < rounds; r++) {
      series_cell(s, row.rider, r, text, sizeof text);
      draw_text_at(&font_main, text, x_rounds + r * round_width, y, scale, colour);
    }
    snprintf(text, sizeof text, "%d", row.total);
    draw_text_at(&font_main, text, x_total, y, scale, colour);
  }
}

MenuAction series_action(int arg) {
  // Undoes series_arg: 0x0302 gives action 2 and row 3.
  int action = arg & 0xff, row = arg >> 8;
  switch (action) {
    case SERIES_CHOOSE: {
      int n = menu.series_page * MENU_PAGE_SIZE + row;
      // The row is relative to the current page, as the list builder assigned it; a row past the
      // list's end does nothing.
      if (n < 0 || n >= (int)series.list.size()) return MENU_ACTION_NONE;
      series.selected = n;
      menu_open(MENU_SERIES);
      return MENU_ACTION_NONE;
    }
    case SERIES_ENTER:
      // The event already being raced for points is not entered twice.
      if (series.current_series == series.selected) return MENU_ACTION_NONE;
      [[fallthrough]];
    case SERIES_PRACTICE: {
      const PointsSeries* s = selected_series();
      // A series with every event completed starts nothing.
      if (!s || s->completed >= (int)s->events.size()) return MENU_ACTION_NONE;
      leave_online_race();
      choose_demo(nullptr);
      // Entering and practising share this path and differ only in the flag start_series_event
      // receives. The menus close whether the event loaded or not.
      bool ok = start_series_event(action == SERIES_ENTER);
      menu_close();
      return ok ? MENU_ACTION_RACE_STARTED : MENU_ACTION_RACE_FAILED;
    }
    // Resets the points of the selected series; the screen stays open.
    case SERIES_RESET: reset_series_points(series.selected); return MENU_ACTION_NONE;
  }
  return MENU_ACTION_NONE;
}

// One column 30.5 wide at x 6; the track again opens the list chooser.
void build_time_trial(Builder* b) {
  float x = 6, w = 30.5f, y = 6;
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, x, y, w);
  MenuItem* go = add(b, ITEM_GO, "Start", nullptr, x, y += PITCH, w);
  go->action = ACT_START_TIME_TRIAL;
  listed_choice(b, &settings.track, LIST_TRACKS, x, y += PITCH, w, 0.4f);
  add(b, ITEM_SLIDER, nullptr, &settings.ghost_fade_distance, x, y += PITCH, w, 0.4f);
  add(b, ITEM_CHOICE, nullptr, &settings.time_trial_abort, x, y += PITCH, w, 0.6f);
}

// Each helper adds its item with zero placement, and place() then sets x, y and width from the
// running count n.
void build_bike_setup(Builder* b) {
  Settings& s = settings;
  // Two columns on a 36-line grid: items 0-12 left, 13-24 right.
  int n = 0;
  // n advances only for items that were added, so a dropped item does not leave a gap. For example
  // n = 13 lands at x 24.5, y 4.
  auto place = [&](MenuItem* it) {
    if (!it) return;
    it->x = n < 13 ? 1 : 24.5f;
    it->y = 4 + (n < 13 ? n : n - 13) * PITCH;
    it->width = 22.5f;
    n++;
  };
  place(button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, 0, 0, 0));
  place(button(b, "Advanced Stability Setup", ACT_OPEN, MENU_STABILITY, 0, 0, 0));
  place(button(b, "Suspension and Gearing", ACT_OPEN, MENU_SUSPENSION, 0, 0, 0));
  place(listed_choice(b, &s.bike, LIST_BIKES, 0, 0, 0, 0.3f));
  place(add(b, ITEM_TEXT, nullptr, &s.name, 0, 0, 0, 0.3f));
  place(add(b, ITEM_TEXT, nullptr, &s.number, 0, 0, 0, 0.3f));
  place(listed_choice(b, &s.rider_texture, LIST_RIDING_GEAR, 0, 0, 0, 0.45f));
  place(listed_choice(b, &s.head_texture, LIST_HELMETS, 0, 0, 0, 0.45f));
  place(listed_choice(b, &s.bike_texture, LIST_BIKE_GRAPHICS, 0, 0, 0, 0.45f));
  place(listed_choice(b, &s.wheel_texture, LIST_WHEEL_GRAPHICS, 0, 0, 0, 0.45f));
  SettingNumber* sliders[] = {&s.stability, &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque, &s.max_dab_speed};
  for (SettingNumber* r : sliders) place(add(b, ITEM_SLIDER, nullptr, r, 0, 0, 0, 0.45f));
  SettingChoice* choices[] = {&s.arcade,   &s.front_brake, &s.rear_brake,  &s.stop_wheelies, &s.auto_shift,
                              &s.auto_dab, &s.sticky_dab,  &s.auto_align, &s.reverse_steering, &s.lean_indicator};
  for (SettingChoice* c : choices) place(add(b, ITEM_CHOICE, nullptr, c, 0, 0, 0, 0.6f));
}

// A suspension slider and the setup key for the physical value shown beside it (null for none).
struct SetupSlider {
  SettingNumber* record;
  const char* key;
};

void build_suspension(Builder* b) {
  Settings& s = settings;
  const SetupSlider sliders[] = {
      {&s.fork_compression_adjustment, nullptr},
      {&s.fork_rebound_adjustment, nullptr},
      {&s.fork_spring_rate_adjustment, "fork_spring_rate_adjustment"},
      {&s.fork_preload_adjustment, "fork_preload_adjustment"},
      {&s.fork_oil_level_adjustment, "fork_oil_level_adjustment"},
      {&s.shock_compression_adjustment, nullptr},
      {&s.shock_rebound_adjustment, nullptr},
      {&s.shock_spring_rate_adjustment, "shock_spring_rate_adjustment"},
      {&s.shock_preload_adjustment, "shock_preload_adjustment"},
      {&s.front_sprocket_adjustment, "front_sprocket_adjustment"},
      {&s.rear_sprocket_adjustment, "rear_sprocket_adjustment"},
      {&s.rider_yspring, nullptr},
      {&s.rider_ydamping, nullptr},
      {&s.rider_zspring, nullptr},
      {&s.rider_zdamping, nullptr},
      {&s.rider_mass_distribution, nullptr},
  };
  // On a 40-line grid so the last slider ends above the pit board of the
  // race behind the menu; the physical values follow at the right.
  float x = 1, w = 36, y = 3.5f;
  button(b, "Back to Bike Setup Menu", ACT_OPEN, MENU_BIKE_SETUP, x, y, w);
  // Sliders follow the button one pitch apart: the sixteenth ends at y 3.5 + 16 * 1.5 = 27.5 on
  // the 40-line grid.
  for (const SetupSlider& sl : sliders) {
    MenuItem* it = add(b, ITEM_SLIDER, nullptr, sl.record, x, y += PITCH, w, 0.45f);
    if (it) it->setup_key = sl.key;
  }
}

// The Back button and fifteen sliders, one pitch apart, in the order of the array.
void build_stability(Builder* b) {
  Settings& s = settings;
  SettingNumber* sliders[] = {&s.leveling,          &s.roll_damping,         &s.roll_limit_angle,
                              &s.roll_limit_factor, &s.steering_damping,     &s.steering_strength,
                              &s.max_steering_force, &s.direct_steering,     &s.slow_damping_speed,
                              &s.slow_damping_factor, &s.land_damping_falloff, &s.land_damping_factor,
                              &s.full_lock_speed,   &s.restricted_lock_speed, &s.restricted_lock};
  // 40 lines, like the suspension screen: clear of the pit board.
  float x = 5, w = 43, y = 3.5f;
  button(b, "Back to Bike Setup Menu", ACT_OPEN, MENU_BIKE_SETUP, x, y, w);
  for (SettingNumber* r : sliders) add(b, ITEM_SLIDER, nullptr, r, x, y += PITCH, w, 0.45f);
}

// Bindings 0-9 in a left column at x 1, the rest at x 22, from y 6.5 one pitch apart. For example
// binding 12 sits at x 22, y 6.5 + 2 * 1.5 = 9.5.
void build_controls(Builder* b) {
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, 1, 4, 16.5f);
  for (int i = 0; i < BINDING_COUNT; i++)
    add(b, ITEM_BINDING, nullptr, &settings.bindings[i], i < 10 ? 1 : 22, 6.5f + (i % 10) * PITCH, 16.5f, 0.45f);
}

void build_graphics(Builder* b) {
  Settings& s = settings;
  float x = 1, w = 20;
  button(b, "Back to Main Menu", ACT_OPEN, MENU_MAIN, x, 4, w);
  button(b, "Advanced Graphics Setup", ACT_OPEN, MENU_ADVANCED_GRAPHICS, x, 4 + PITCH, w);
  static const char* const preset_labels[PRESET_COUNT] = {"Use Compatibility Settings", "Use High FPS Settings",
                                                          "Use Normal Settings", "Use High Detail Settings"};
  for (int p = 0; p < PRESET_COUNT; p++) button(b, preset_labels[p], ACT_PRESET, p, x, 9 + p * PITCH, w);
  // Half a line below the last preset: 9 + 4 * 1.5 + 0.5 = 15.5, then the switch button at 17.
  add(b, ITEM_CHOICE, nullptr, &s.video_mode, x, 9 + 4 * PITCH + 0.5f, w, 0.4f);
  button(b, "Switch To Selected Mode Now", ACT_SWITCH_MODE, 0, x, 9 + 5 * PITCH + 0.5f, w);
  float rx = 22.5f, rw = 19.5f, y = 4;
  add(b, ITEM_CHOICE, nullptr, &s.hide_rider, rx, y, rw, 0.7f);
  add(b, ITEM_CHOICE, nullptr, &s.rigid_camera, rx, y += PITCH, rw, 0.7f);
  // The right column continues one pitch at a time below the two camera choices.
  SettingNumber* sliders[] = {&s.fov,         &s.first_person_height,   &s.first_person_angle, &s.third_person_height,
                              &s.third_person_distance, &s.volume, &s.comp_volume};
  for (SettingNumber* r : sliders) add(b, ITEM_SLIDER, nullptr, r, rx, y += PITCH, rw, 0.45f);
}

// Item order fixes the rows draw_menu_screen_extras marks: Terrain Rendering Method is item 6 and
// Use Shader Programs item 7.
void build_advanced_graphics(Builder* b) {
  Settings& s = settings;
  float x = 2, w = 30, y = 4;
  button(b, "Back to Graphics/Sound Menu", ACT_OPEN, MENU_GRAPHICS, x, y, w);
  add(b, ITEM_SLIDER, nullptr, &s.ground_detail, x, y += PITCH, w, 0.45f);
  add(b, ITEM_SLIDER, nullptr, &s.ground_texture_detail, x, y += PITCH, w, 0.45f);
  SettingChoice* choices[] = {&s.ground_texture_dim, &s.ground_mipmaps, &s.texture_compress, &s.render_texture,
                              &s.use_shader};
  for (SettingChoice* c : choices) add(b, ITEM_CHOICE, nullptr, c, x, y += PITCH, w, 0.55f);
  add(b, ITEM_SLIDER, nullptr, &s.model_detail, x, y += PITCH, w, 0.45f);
  add(b, ITEM_SLIDER, nullptr, &s.model_texture_detail, x, y += PITCH, w, 0.45f);
  add(b, ITEM_SLIDER, nullptr, &s.roost_density, x, y += PITCH, w, 0.45f);
  add(b, ITEM_CHOICE, nullptr, &s.lens_flare, x, y += PITCH, w, 0.55f);
  add(b, ITEM_CHOICE, nullptr, &s.reflections, x, y += PITCH, w, 0.55f);
}

// True only when the current option's text equals `text`; an index out of range gives false.
bool choice_says(const SettingChoice& c, const char* text) {
  return c.index >= 0 && c.index < c.count && !strcmp(c.options[c.index], text);
}

// The bike of the current race slot, only when that slot is a human rider; otherwise null.
Bike* local_bike() {
  int slot = race.current_slot;
  if (slot < 0 || slot >= RACE_SLOTS || race.kind[slot] != KIND_HUMAN) return nullptr;
  return race.bikes[slot];
}

// Linear search of the bike setup keys for the one whose record is `record`.
bool is_setup_record(void* record) {
  for (int i = 0; i < setup_key_count(); i++)
    if (setup_key_at(i)->record == record) return true;
  return false;
}

}  // namespace

// --- The engine's questions --------------------------------------------------

int build_menu_screen(int screen, MenuItem* items) {
  // Screens without a case, the quit screen among them, build no items.
  Builder b = {items, 0};
  switch (screen) {
    case MENU_MAIN: build_main(&b); break;
    case MENU_NEW_RACE: build_new_race(&b); break;
    case MENU_LIST: build_list(&b); break;
    case MENU_PLAYBACK: build_playback(&b); break;
    case MENU_SERIES_LIST: build_series_list(&b); break;
    case MENU_SERIES: build_series(&b); break;
    case MENU_TIME_TRIAL: build_time_trial(&b); break;
    case MENU_BIKE_SETUP: build_bike_setup(&b); break;
    case MENU_SUSPENSION: build_suspension(&b); break;
    case MENU_STABILITY: build_stability(&b); break;
    case MENU_CONTROLS: build_controls(&b); break;
    case MENU_GRAPHICS: build_graphics(&b); break;
    case MENU_ADVANCED_GRAPHICS: build_advanced_graphics(&b); break;
    // The Multiplayer screen fills the array itself and its count replaces the builder's.
    case MENU_MULTIPLAYER: b.count = build_multiplayer(items); break;
    default: break;
  }
  return b.count;
}

// The number of grid lines the screen is laid out on; taller screens use smaller text units. All
// unlisted screens use 32.
int menu_screen_lines(int screen) {
  switch (screen) {
    case MENU_NEW_RACE:
    case MENU_SUSPENSION:
    case MENU_STABILITY: return 40;
    case MENU_BIKE_SETUP: return 36;
    case MENU_QUIT: return 25;
    default: return 32;
  }
}

// Page Down steps +1 and Page Up -1; a key code of 0 means the page key is unbound and never
// matches. Any other key returns false for the items to handle.
bool menu_screen_key(int screen, int code) {
  int step = (menu_keys.page_down && code == menu_keys.page_down) ? 1
             : (menu_keys.page_up && code == menu_keys.page_up) ? -1
                                                                 : 0;
  if (!step) return false;
  // The Multiplayer screen gets the key itself and walks the remembered servers instead of pages.
  if (screen == MENU_MULTIPLAYER) return multiplayer_key(code);
  if (screen == MENU_LIST) {
    menu.list_page = clamp_page(menu.list_page + step, list_source(menu.list_kind).choice->count);
    return true;
  }
  if (screen == MENU_PLAYBACK) {
    demo_page = clamp_page(demo_page + step, demo_count());
    return true;
  }
  if (screen == MENU_SERIES_LIST) {
    menu.series_page = clamp_page(menu.series_page + step, (int)series.list.size());
    return true;
  }
  return false;
}

// The text after the label: the capture prompt first, then a key name, then an axis with its sign
// taken from axis_maximum, else "None".
void binding_value_text(const SettingBinding* b, bool capturing, char* out, int size) {
  if (capturing) snprintf(out, size, "<<PRESS A KEY>>");
  else if (b->key_name) snprintf(out, size, "%s", b->key_name);
  else if (b->axis_name) snprintf(out, size, "%s %s", b->axis_name, b->axis_maximum < 0 ? "(Negative)" : "(Positive)");
  else snprintf(out, size, "None");
}

bool binding_axis_value(const SettingBinding* b, float* value) {
  if (!b->axis) return false;
  // A binding whose minimum equals its maximum has no usable range and reports no value.
  float range = b->axis_maximum - b->axis_minimum;
  // The raw axis, scaled by 1/32768 into about -1 ... 1, is mapped so axis_minimum gives 0 and
  // axis_maximum gives 1, then clamped. With 0 ... 1, raw 16384 gives 0.5; with 0 ... -1, raw
  // -16384 gives -0.5 / -1 = 0.5.
  if (range == 0) return false;
  float v = (read_axis(b->axis) / 32768.0f - b->axis_minimum) / range;
  *value = v < 0 ? 0 : v > 1 ? 1 : v;
  return true;
}

// The model comes from the chosen bike's option text, or "" when the bike index is out of range.
// False when no model resolves or formatting fails.
bool menu_setup_display(const char* key, double value, char* out, int size) {
  const BikeModel* model = resolve_bike_model(
      settings.bike.index >= 0 && settings.bike.index < settings.bike.count ? settings.bike.options[settings.bike.index]
                                                                            : "");
  return model && format_setup_display(out, size, model, key, value);
}

// A record can hit several of the branches below; each is checked on its own.
void menu_record_changed(void* record) {
  Settings& s = settings;
  // The stability slider's value is truncated to an int before apply_stability sees it.
  if (record == &s.stability) apply_stability((int)s.stability.value);
  // A new bike relists the bike graphics choices.
  if (record == &s.bike) settings_list_bike_graphics();
  // The race server hears of a new setup, bike, number or look.
  if (is_setup_record(record) || record == &s.bike || record == &s.name || record == &s.number ||
      record == &s.rider_texture || record == &s.head_texture || record == &s.bike_texture ||
      record == &s.wheel_texture)
    net_setup_changed();
  if (is_setup_record(record)) {
    // The rider's bike takes the new setup at once when it stands still.
    Bike* bike = local_bike();
    if (bike) {
      BikeSetup setup;
      settings_bike_setup(&setup);
      apply_setup(bike, &setup);
    }
  }
}

// The menus close whether the reset succeeded or not; the result tells the caller which.
static MenuAction race_reset_result(bool ok) {
  menu_close();
  return ok ? MENU_ACTION_RACE_STARTED : MENU_ACTION_RACE_FAILED;
}

// Nothing without a window or with the mode index out of range.
static void switch_video_mode() {
  KuvoWindow* w = menu_window();
  const SettingChoice& m = settings.video_mode;
  if (!w || m.index < 0 || m.index >= m.count) return;
  // Option 1 asks for a window of the configured xres x yres, not full screen.
  if (m.index == 1) {
    request_mode(w, settings.xres, settings.yres, false);
    return;
  }
  int width = 0, height = 0;
  // Options past 1 are read as "WIDTHxHEIGHT", so "1024x768" requests 1024 by 768 full screen.
  // Option 0, or text that does not parse, leaves 0 x 0.
  if (m.index > 1) sscanf(m.options[m.index], "%dx%d", &width, &height);
  request_mode(w, width, height, true);
}

static void play_chosen_demo(int row) {
  const DemoEntry* d = demo_at(demo_page * MENU_PAGE_SIZE + row);
  if (!d) return;
  // Room for the "@" prefix and the terminator besides a full data path.
  char name[DATA_PATH_MAX + 2];
  snprintf(name, sizeof name, "@%s", d->file);
  if (!choose_demo(name)) {
    // On failure the demo's name, cut to 900 characters, is shown and nothing is chosen.
    show_messagef("Can't play demo %.900s", d->name);
    return;
  }
}

// Runs an activated item's action and reports what the program around the menus must do.
MenuAction run_menu_action(const MenuItem* it) {
  switch (it->action) {
    case ACT_OPEN: menu_open(it->arg); return MENU_ACTION_NONE;
    case ACT_START_RACE:
      // Starting a race or time trial leaves any online race and clears the chosen demo first.
      leave_online_race();
      choose_demo(nullptr);
      return race_reset_result(start_configured_race(menu_rotate_lineup()));
    case ACT_START_TIME_TRIAL:
      leave_online_race();
      choose_demo(nullptr);
      return race_reset_result(reset_race(nullptr, false, false, 0, 0, settings.skill.index));
    case ACT_OPEN_LIST: {
      // The list chooser remembers the screen to return to, so Cancel and choosing an entry go
      // back to it.
      menu.list_return = menu.screen;
      menu.list_kind = it->arg;
      SettingChoice* c = list_source(it->arg).choice;
      // Opens on the page holding the current choice: index 45 gives page 45 / 20 = 2; an index of
      // 0 or below opens page 0.
      menu.list_page = c->index > 0 ? c->index / MENU_PAGE_SIZE : 0;
      menu_open(MENU_LIST);
      return MENU_ACTION_NONE;
    }
    case ACT_LIST_CANCEL: menu_open(menu.list_return); return MENU_ACTION_NONE;
    case ACT_PREV_PAGE:
    case ACT_NEXT_PAGE: {
      int step = it->action == ACT_NEXT_PAGE ? 1 : -1;
      if (menu.screen == MENU_LIST)
        menu.list_page = clamp_page(menu.list_page + step, list_source(menu.list_kind).choice->count);
      else if (menu.screen == MENU_SERIES_LIST)
        menu.series_page = clamp_page(menu.series_page + step, (int)series.list.size());
      else
        demo_page = clamp_page(demo_page + step, demo_count());
      // The page button keeps the focus though the entries above it change.
      MenuItem items[MENU_ITEM_LIMIT];
      // The screen is rebuilt to find where the pressed page button now sits. On the list chooser
      // Next Page is item 22 with a full page, but item 7 on a page of five entries.
      int n = build_menu_screen(menu.screen, items);
      for (int i = 0; i < n; i++)
        if (items[i].action == it->action) menu.focus = i;
      return MENU_ACTION_NONE;
    }
    case ACT_LIST_ENTRY: {
      SettingChoice* c = list_source(menu.list_kind).choice;
      // The row is relative to the page, so row 4 on page 2 picks option 44. Out-of-range rows
      // change nothing, but still return to the remembered screen.
      int n = menu.list_page * MENU_PAGE_SIZE + it->arg;
      if (n >= 0 && n < c->count) {
        c->index = n;
        menu_record_changed(c);
      }
      menu_open(menu.list_return);
      return MENU_ACTION_NONE;
    }
    case ACT_DEMO_ENTRY: {
      play_chosen_demo(it->arg);
      // The race is reset only when a demo was actually chosen; a demo that failed to load leaves
      // the menu open.
      if (!chosen_demo() || !chosen_demo()[0]) return MENU_ACTION_NONE;
      leave_online_race();
      int lineup[RACE_SLOTS] = {};
      if (choice_says(settings.playback_mode, "Race Against")) {
        // The player rides where the race menu seats a human, else at the front.
        int human = 0;
        // Walking the gates from last to first leaves the lowest gate seated with a human; with
        // none, the player rides at gate 0. Every other seat stays zero.
        for (int g = GATE_COUNT - 1; g >= 0; g--)
          if (settings.gates[g].index == LINEUP_HUMAN) human = g;
        lineup[human] = LINEUP_HUMAN;
      }
      // The third argument is true when the Record choice is at its second option.
      return race_reset_result(reset_race(lineup, true, settings.record.index == 1, 0, 0, settings.skill.index));
    }
    case ACT_PRESET: apply_graphics_preset(it->arg); return MENU_ACTION_NONE;
    case ACT_SWITCH_MODE: switch_video_mode(); return MENU_ACTION_NONE;
    case ACT_SCREEN: return series_action(it->arg);
    case ACT_MULTIPLAYER: return multiplayer_action(it->arg);
    default: return MENU_ACTION_NONE;
  }
}

// Not available only when the hardware method is chosen without framebuffer objects; every other
// method reads as available.
bool terrain_method_available() {
  return !(choice_says(settings.render_texture, "Hardware/Direct") && !gl_caps.framebuffer_object);
}

// Needs fragment shaders and at least four texture units.
bool shader_programs_available() { return gl_caps.fragment_shader && gl_caps.texture_units > 3; }

// --- Texts around the items --------------------------------------------------

void draw_menu_screen_extras(int screen, double seconds) {
  const float white[4] = {1, 1, 1, 1};
  // Half of the grid area's width, so 2 * middle spans the whole area for the centred texts.
  float middle = grid_area_width() * 0.5f;
  // The quit screen draws its own two lines and no title.
  if (screen == MENU_QUIT) {
    draw_text_aligned(&font_main, "Kestrix", 0, 2 * middle, 9, 0.5f, white);
    draw_text_aligned(&font_main, "Press any key to exit or ESC to keep playing", 0, 2 * middle, 12, 0.5f, white);
    return;
  }
  // The list chooser takes the title of its list kind, and a series screen takes the selected
  // series' own title. Empty titles draw no box.
  const char* title = screen == MENU_LIST ? list_source(menu.list_kind).title : screen_titles[screen];
  if (screen == MENU_SERIES && selected_series()) title = selected_series()->title;
  if (title && title[0]) draw_menu_title(title, 1);
  if (screen == MENU_MAIN) {
    // Full strength for the first 9 seconds, then fading to nothing at 10: at 9.5 seconds alpha is
    // 0.5.
    float alpha = (float)(10 - seconds);
    alpha = alpha < 0 ? 0 : alpha > 1 ? 1 : alpha;
    if (alpha > 0) {
      const float fading[4] = {1, 1, 1, alpha};
      // The notice sits on the last lines of the screen's grid: 29 and 30 on the main menu's 32
      // lines.
      float lines = (float)menu_screen_lines(screen);
      draw_text_aligned(&font_main, "Although this software depicts real objects and places, it is not", 0, 2 * middle,
                        lines - 3, 0.5f, fading);
      draw_text_aligned(&font_main, "endorsed by or affiliated with any of the subjects depicted.", 0, 2 * middle,
                        lines - 2, 0.5f, fading);
    }
  } else if (screen == MENU_SERIES) {
    draw_series_table();
  } else if (screen == MENU_MULTIPLAYER) {
    draw_multiplayer_extras();
  } else if (screen == MENU_LIST || screen == MENU_PLAYBACK || screen == MENU_SERIES_LIST) {
    // Entries and the current page are taken from the same source each screen's builder paged.
    int entries = screen == MENU_LIST       ? list_source(menu.list_kind).choice->count
                  : screen == MENU_PLAYBACK ? demo_count()
                                            : (int)series.list.size();
    int page = screen == MENU_LIST ? menu.list_page : screen == MENU_PLAYBACK ? demo_page : menu.series_page;
    char text[64];
    snprintf(text, sizeof text, "Page %d of %d", page + 1, page_count(entries));
    // Under the page buttons: the bottom-left corner belongs to the pit board
    // of the race behind the menu.
    float next_page = screen == MENU_PLAYBACK ? 4 + 4 * PITCH : 4 + 2 * PITCH;
    draw_text_at(&font_main, text, 1.25f, next_page + PITCH, 0.75f, COLOUR_TITLE_TEXT);
    if (screen == MENU_PLAYBACK && entries == 0) draw_text_at(&font_main, "No demos", 18.5f, 4, 0.75f, COLOUR_TITLE_TEXT);
  } else if (screen == MENU_GRAPHICS) {
    draw_menu_box(1, 7.25f, 21, 8.25f, COLOUR_TITLE_BOX, COLOUR_TITLE_TEXT, current_settings_line(), 0);
    // Under the left column, above the pit board's corner.
    draw_text_at(&font_main, "Some settings will not take effect until next restart", 1, 19, 0.75f, COLOUR_TITLE_TEXT);
    char line[512];
    // Each driver string is cut to 150 characters, and a missing one prints as empty.
    snprintf(line, sizeof line, "Driver info: %.150s, %.150s, %.150s", gl_caps.vendor ? gl_caps.vendor : "",
             gl_caps.renderer ? gl_caps.renderer : "", gl_caps.version ? gl_caps.version : "");
    draw_text_at(&font_main, line, 1, 20.5f, 0.6f, COLOUR_TITLE_TEXT);
  } else if (screen == MENU_ADVANCED_GRAPHICS) {
    // Beside "Terrain Rendering Method" (item 6) and "Use Shader Programs" (item 7).
    const bool ok[2] = {terrain_method_available(), shader_programs_available()};
    for (int i = 0; i < 2; i++) {
      // Row of item 6 or 7: 4 + 6 * 1.5 = 13 and 14.5, in a box right of the items' 32-unit
      // column.
      float y = 4 + (6 + i) * PITCH;
      draw_menu_box(33, y, 41.5f, y + 1, ok[i] ? COLOUR_AVAILABLE_BOX : COLOUR_NOT_AVAILABLE_BOX,
                    ok[i] ? COLOUR_TITLE_TEXT : COLOUR_FOCUS_TEXT, ok[i] ? "Available" : "Not Available", 0.5f);
    }
  }
}
