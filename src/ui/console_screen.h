// The console screen: a see-through black sheet over the whole window, the
// newest message lines (scrolled back on request) and the input line below
// them, on a 53-line grid.
#pragma once
#include "core/settings.h"

enum {
  CONSOLE_SCREEN_LINES = 53,  // the grid
  CONSOLE_SHOWN_LINES = 50,   // message rows above the input line
};

// Draws the screen over whatever the frame holds; `scroll` message lines
// back from the newest.
void draw_console_screen(int width, int height, const SettingText* input, int scroll);

// Where message row `row` (0 = top ... 49 = bottom) or, for row 50, the
// input line lies in a width x height window, in pixels.
WidgetRect console_row_rect(int width, int height, int row);
