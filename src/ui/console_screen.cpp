// The console screen's drawing: the sheet, the message rows with the
// scrolled-back marker, and the input line with its caret.
#include "ui/console_screen.h"

#include "core/helpers.h"
#include "ui/text.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

static const float SHEET[4] = {0, 0, 0, 0.75f};
static const float TEXT[4] = {1, 1, 1, 1};
static const float INPUT_BAND[4] = {0.3f, 0.3f, 0.3f, 0.5f};
static const float TEXT_SCALE = 0.8f;
static const float TOP = 0.5f;      // the first row's top, in lines
static const float INPUT_GAP = 1;   // between the last row and the input line

static float row_top(int row) { return TOP + row + (row >= CONSOLE_SHOWN_LINES ? INPUT_GAP : 0); }

WidgetRect console_row_rect(int width, int height, int row) {
  // The same arithmetic set_text_grid uses, without touching GL.
  float area_w = fminf((float)width, height * 4.0f / 3.0f);
  float per_unit = area_w * 0.75f / (float)CONSOLE_SCREEN_LINES;
  float origin_y = (height - area_w * 0.75f) / 2;
  float y0 = origin_y + row_top(row) * per_unit;
  return WidgetRect{0, (int)lroundf(y0), width, (int)lroundf(y0 + per_unit)};
}

void draw_console_screen(int width, int height, const SettingText* input, int scroll) {
  if (width <= 0 || height <= 0) return;
  begin_flat_screen();

  TextGrid grid = set_text_grid(width, height, CONSOLE_SCREEN_LINES);
  float left = grid.left_units, right = grid.left_units + grid.units_wide;
  // Past the 4:3 area above and below as well.
  draw_rectangle(left, -(float)CONSOLE_SCREEN_LINES, right, 2.0f * (float)CONSOLE_SCREEN_LINES, SHEET);

  float x = left + 0.5f;
  float inset = (1 - TEXT_SCALE) * 0.5f;
  for (int row = 0; row < CONSOLE_SHOWN_LINES; row++) {
    int age = scroll + (CONSOLE_SHOWN_LINES - 1 - row);
    // A view scrolled back says so where the newest line would be.
    const char* text = scroll > 0 && row == CONSOLE_SHOWN_LINES - 1 ? "^    ^    ^    ^    ^" : message_line(age);
    if (text && text[0]) draw_text_at(&font_main, text, x, row_top(row) + inset, TEXT_SCALE, TEXT);
  }

  float y = row_top(CONSOLE_SHOWN_LINES);
  draw_rectangle(left, y, right, y + 1, INPUT_BAND);
  const char* label = input->label ? input->label : "";
  draw_text_at(&font_main, label, x, y + inset, TEXT_SCALE, TEXT);
  float text_x = x + text_width(&font_main, label) * TEXT_SCALE;
  draw_text_at(&font_main, input->text, text_x, y + inset, TEXT_SCALE, TEXT);
  // The caret sits between characters: a bar at the cursor.
  int length = (int)strnlen(input->text, SETTING_TEXT_MAX);
  int n = input->cursor < 0 ? 0 : input->cursor > length ? length : input->cursor;
  char before[SETTING_TEXT_MAX + 1];
  snprintf(before, sizeof before, "%.*s", n, input->text);
  float cx = text_x + text_width(&font_main, before) * TEXT_SCALE;
  draw_rectangle(cx, y + 0.1f, cx + 0.08f, y + 0.9f, TEXT);

  end_flat_screen();
}
