// Each widget kind's input rules as tables over settings records.
#include "../support/test_support.h"
#include "ui/widgets.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives each widget input function with a table of cases and prints the failing row's inputs. The
// enum gives distinct codes for menu keys and mouse buttons, which SetUp installs in menu_keys
// before every test, so rows can mix them with plain characters such as ' ' and 'a'.
enum { UP = 0x1101, DOWN, LEFT, RIGHT, ENTER, KP_ENTER, ESC, PAUSE, CLICK, RCLICK, PGUP, PGDN };

class Widgets : public ::testing::Test {
 protected:
  void SetUp() override { menu_keys = MenuKeys{UP, DOWN, LEFT, RIGHT, ENTER, KP_ENTER, ESC, PAUSE, CLICK, RCLICK, PGUP, PGDN}; }
};

TEST_F(Widgets, FocusStaysWithinTheScreen) {
  struct Case {
    int focus, code, expect;
  } cases[] = {{0, UP, 0}, {0, DOWN, 1}, {4, DOWN, 4}, {4, UP, 3}, {2, LEFT, 2}, {9, ENTER, 4}};
  // Focus runs over 0..4: UP at 0 and DOWN at 4 stay put, LEFT leaves it unchanged, and ENTER from
  // 9 is expected to come back as 4.
  for (const Case& k : cases) EXPECT_EQ(k.expect, move_focus(k.focus, k.code, 0, 4)) << k.focus << " " << k.code;
}

TEST_F(Widgets, ButtonsAndMouseHits) {
  // Corners (10, 20) and (110, 40): a click exactly on any edge is expected to miss while (11, 39)
  // hits. Enter, keypad Enter and space activate wherever the pointer is; a right click inside
  // does not.
  WidgetRect r{10, 20, 110, 40};
  struct Case {
    int code, x, y;
    bool hit;
  } cases[] = {{ENTER, 0, 0, true},      {KP_ENTER, 0, 0, true}, {' ', 0, 0, true},     {'a', 50, 30, false},
               {CLICK, 50, 30, true},    {CLICK, 10, 30, false}, {CLICK, 110, 30, false}, {CLICK, 50, 20, false},
               {CLICK, 50, 40, false},   {CLICK, 11, 39, true},  {RCLICK, 50, 30, false}};
  for (const Case& k : cases) EXPECT_EQ(k.hit, button_activated(r, k.code, k.x, k.y)) << k.code << " " << k.x << "," << k.y;
}

TEST_F(Widgets, ChoicesWrapBothWays) {
  static const char* const opts[] = {"Novice", "Amateur", "Expert"};
  struct Case {
    int index, code, x, y, expect;
  } cases[] = {{0, LEFT, 0, 0, 2},   {2, RIGHT, 0, 0, 0},  {2, ENTER, 0, 0, 0}, {1, ' ', 0, 0, 2},
               {1, CLICK, 50, 50, 2}, {1, CLICK, 500, 50, 1}, {1, UP, 0, 0, 1},  {0, KP_ENTER, 0, 0, 1}};
  for (const Case& k : cases) {
    // A fresh three-option choice per row over a 0..100 square: LEFT from 0 wraps to 2 and RIGHT
    // from 2 to 0; Enter, keypad Enter, space and a click inside advance by one, while UP and a
    // click at x 500 change nothing.
    SettingChoice c{"Robot Skill", opts, 3, k.index, {0, 0, 100, 100}};
    choice_input(&c, k.code, k.x, k.y);
    EXPECT_EQ(k.expect, c.index) << k.index << " " << k.code;
  }
}

TEST_F(Widgets, SlidersStepClickAndClamp) {
  struct Case {
    double value, step, minimum, maximum;
    int code;
    bool drag;
    int x, y;
    double expect;
  } cases[] = {
      {5, 1, 0, 50, LEFT, false, 0, 0, 4},
      {0, 1, 0, 50, LEFT, false, 0, 0, 0},
      {50, 1, 0, 50, RIGHT, false, 0, 0, 50},
      {0.96875, 0.03125, 0, 1, RIGHT, false, 0, 0, 1},
      // Bar from 100 to 600 at y 50: 37.6 % of a 0..40 bar is 15.
      {10, 1, 0, 40, CLICK, false, 288, 50, 15},
      {10, 1, 0, 40, 0, true, 288, 60, 15},
      {10, 1, 0, 40, CLICK, false, 288, 70, 10},   // more than 15 pixels off the bar
      {10, 1, 0, 40, CLICK, false, 650, 50, 10},   // outside the rectangle
      {10, 1, 0, 40, CLICK, false, 95, 50, 0},     // left of the bar: clamped
      {10, 10, 0, 1000, CLICK, false, 599, 50, 1000},
      {2, 0.25, 1, 10, CLICK, false, 350, 50, 5.5},
  };
  for (const Case& k : cases) {
    SettingNumber s{"Laps", k.value, k.step, k.minimum, k.maximum, {90, 30, 640, 80}};
    // The expected values sit on the nearest step: at x 599, 499/500 of 0..1000 is 998, which
    // becomes 1000 with step 10; at x 350 half of 1..10 is 5.5, already a multiple of 0.25.
    slider_input(&s, k.code, k.drag, k.x, k.y, 100, 600, 50);
    EXPECT_DOUBLE_EQ(k.expect, s.value) << k.value << " code " << k.code << " at " << k.x << "," << k.y;
  }
}

TEST_F(Widgets, TextFieldsEditWithinTheirLimit) {
  struct Case {
    const char* start;
    int cursor;
    bool insert;
    int max_length;
    std::vector<int> codes;
    const char* expect;
    int expect_cursor;
  } cases[] = {
      {"", 0, true, 3, {'1', '2', '3', '4'}, "123", 3},
      {"ab", 0, true, 63, {'X'}, "Xab", 1},
      {"ab", 0, false, 63, {'X'}, "Xb", 1},
      {"abc", 3, true, 3, {LEFT, 'X'}, "abc", 2},  // a full field refuses inserts
      {"abc", 3, false, 3, {LEFT, 'X'}, "abX", 3},
      {"abc", 2, true, 63, {KEY_BACKSPACE_CHAR}, "ac", 1},
      {"abc", 0, true, 63, {KEY_BACKSPACE_CHAR}, "abc", 0},
      {"abc", 1, true, 63, {KEY_DELETE_CHAR}, "ac", 1},
      {"abc", 3, true, 63, {KEY_DELETE_CHAR}, "abc", 3},
      {"abc", 0, true, 63, {LEFT, RIGHT, RIGHT, RIGHT, RIGHT}, "abc", 3},
      {"ab", 2, true, 63, {300, 9, ' ', '~'}, "ab ~", 4},
  };
  for (const Case& k : cases) {
    // Each row types its codes in order into a field holding `start`. With max_length 3 a fourth
    // key is dropped; Backspace at 0 and Delete at the end change nothing; RIGHT stops at the
    // text's end; 300 and tab are ignored while space and '~' are typed.
    SettingText f{"Name", k.max_length, {}, k.cursor, k.insert, {}};
    snprintf(f.text, sizeof f.text, "%s", k.start);
    for (int code : k.codes) text_input(&f, code);
    EXPECT_STREQ(k.expect, f.text) << k.start;
    EXPECT_EQ(k.expect_cursor, f.cursor) << k.start;
  }
}

}  // namespace
