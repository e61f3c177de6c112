/*
 * Applies one key or mouse event at a time to the settings records' widgets (buttons, choices,
 * sliders and text fields) and to focus movement in a list. Navigation keys come from the shared
 * menu_keys record, which resolve_menu_keys must fill first. Until then every field is zero, is()
 * rejects them all, and only space and printable characters act. Each input function reports
 * whether its record changed.
 */
#include "ui/widgets.h"

#include "platform/input.h"

#include <cmath>
#include <cstring>

MenuKeys menu_keys;

void resolve_menu_keys(KuvoWindow* window) {
  menu_keys.up = bind_key(window, "up");
  menu_keys.down = bind_key(window, "down");
  menu_keys.left = bind_key(window, "left");
  menu_keys.right = bind_key(window, "right");
  menu_keys.enter = bind_key(window, "enter");
  menu_keys.keypad_enter = bind_key(window, "keypad enter");
  menu_keys.esc = bind_key(window, "esc");
  menu_keys.pause = bind_key(window, "pause");
  menu_keys.click = bind_key(window, "cursor-left");
  menu_keys.right_click = bind_key(window, "cursor-right");
  menu_keys.page_up = bind_key(window, "page up");
  menu_keys.page_down = bind_key(window, "page down");
}

// A zero key counts as unbound, so an unresolved binding never matches, not even a zero code.
static bool is(int code, int key) { return key != 0 && code == key; }

bool rect_contains(const WidgetRect& r, int x, int y) { return x > r.left && x < r.right && y > r.top && y < r.bottom; }

// Clamps and never wraps: with focus 4 and last 4, down gives 5, which is cut back to 4. If first
// exceeds last, the later clamp wins and first is returned.
int move_focus(int focus, int code, int first, int last) {
  if (is(code, menu_keys.down)) focus++;
  else if (is(code, menu_keys.up)) focus--;
  if (focus > last) focus = last;
  if (focus < first) focus = first;
  return focus;
}

static bool activates(int code) { return is(code, menu_keys.enter) || is(code, menu_keys.keypad_enter) || code == ' '; }

bool button_activated(const WidgetRect& rect, int code, int mouse_x, int mouse_y) {
  return activates(code) || (is(code, menu_keys.click) && rect_contains(rect, mouse_x, mouse_y));
}

bool choice_input(SettingChoice* c, int code, int mouse_x, int mouse_y) {
  if (c->count <= 0) return false;
  int old = c->index;
  // Forward steps wrap from the last entry to 0. Left adds count - 1 so the sum stays
  // non-negative: with count 3 and index 0 it gives 2. The count check above keeps the modulo off
  // zero.
  if (activates(code) || is(code, menu_keys.right) || (is(code, menu_keys.click) && rect_contains(c->rect, mouse_x, mouse_y)))
    c->index = (c->index + 1) % c->count;
  else if (is(code, menu_keys.left))
    c->index = (c->index + c->count - 1) % c->count;
  return c->index != old;
}

bool slider_input(SettingNumber* s, int code, bool dragging, int mouse_x, int mouse_y, float bar_left,
                  float bar_right, float bar_y) {
  double old = s->value, v = s->value;
  if (is(code, menu_keys.left)) {
    v -= s->step;
  } else if (is(code, menu_keys.right)) {
    v += s->step;
  } else if ((dragging || is(code, menu_keys.click)) && rect_contains(s->rect, mouse_x, mouse_y) &&
             std::fabs(mouse_y - bar_y) <= 15 && bar_right > bar_left && s->step > 0) {
    double f = (mouse_x - bar_left) / (bar_right - bar_left);
    // Snaps to the nearest step counted from the minimum. With minimum 0, maximum 10, step 2, a
    // bar from 100 to 300 and the mouse at 190: f = 0.45, 0.45 * 10 / 2 + 0.5 = 2.75, floored to
    // 2, so v = 4.
    v = s->minimum + s->step * std::floor(f * (s->maximum - s->minimum) / s->step + 0.5);
  } else {
    return false;
  }
  if (v < s->minimum) v = s->minimum;
  if (v > s->maximum) v = s->maximum;
  s->value = v;
  return v != old;
}

bool text_input(SettingText* f, int code) {
  int len = (int)strnlen(f->text, SETTING_TEXT_MAX);
  // Typing stops at the smaller of the field's own maximum and the buffer limit. The cursor is
  // clamped into 0 ... len first so the moves below stay inside the text.
  int limit = f->max_length < SETTING_TEXT_MAX ? f->max_length : SETTING_TEXT_MAX;
  if (f->cursor < 0) f->cursor = 0;
  if (f->cursor > len) f->cursor = len;
  if (is(code, menu_keys.left)) {
    if (f->cursor == 0) return false;
    f->cursor--;
    return true;
  }
  if (is(code, menu_keys.right)) {
    if (f->cursor >= len) return false;
    f->cursor++;
    return true;
  }
  if (code == KEY_BACKSPACE_CHAR) {
    if (f->cursor == 0) return false;
    // The move includes the terminator (the + 1), shifting the tail left over the removed
    // character.
    memmove(f->text + f->cursor - 1, f->text + f->cursor, (size_t)(len - f->cursor + 1));
    f->cursor--;
    return true;
  }
  if (code == KEY_DELETE_CHAR) {
    if (f->cursor >= len) return false;
    memmove(f->text + f->cursor, f->text + f->cursor + 1, (size_t)(len - f->cursor));
    return true;
  }
  if (code < 32 || code > 126) return false;
  if (f->cursor >= limit) return false;
  if (f->insert) {
    // Inserting into a full field would push its last character past the limit.
    if (len >= limit) return false;
    memmove(f->text + f->cursor + 1, f->text + f->cursor, (size_t)(len - f->cursor + 1));
  } else if (f->cursor == len) {
    // Overwriting at the end lengthens the string, so the terminator moves one place on before the
    // character replaces the old one.
    f->text[len + 1] = 0;
  }
  f->text[f->cursor++] = (char)code;
  return true;
}
