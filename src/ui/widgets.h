// Widget input rules over the settings records themselves: buttons,
// choices, sliders, text fields and key bindings, the focus movement and
// the navigation keys looked up by name.
#pragma once
#include "core/settings.h"

struct KuvoWindow;

struct MenuKeys {
  int up, down, left, right, enter, keypad_enter, esc, pause, click, right_click, page_up, page_down;
};
extern MenuKeys menu_keys;
// Looks the navigation keys up by their names (start-up, after the window).
void resolve_menu_keys(KuvoWindow* window);

enum { KEY_BACKSPACE_CHAR = 8, KEY_DELETE_CHAR = 127 };

// Strictly inside: a point on an edge misses.
bool rect_contains(const WidgetRect& rect, int x, int y);
// The focus index after "up"/"down", kept within first ... last.
int move_focus(int focus, int code, int first, int last);
// "enter", "keypad enter", space, or a click strictly inside.
bool button_activated(const WidgetRect& rect, int code, int mouse_x, int mouse_y);
// True when the choice changed.
bool choice_input(SettingChoice* choice, int code, int mouse_x, int mouse_y);
// Keys step the value; a click or drag inside the slider's rectangle within
// 15 pixels of the bar (left ... right at bar_y) sets it from the position.
// True when the value changed.
bool slider_input(SettingNumber* slider, int code, bool dragging, int mouse_x, int mouse_y, float bar_left,
                  float bar_right, float bar_y);
// Cursor keys, backspace, delete and printable characters. True when the
// text or cursor changed.
bool text_input(SettingText* field, int code);
