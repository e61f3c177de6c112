// The menu layer's engine: the current screen's items rebuilt from its
// table, key and mouse input through the widget rules, the actions the
// items take, and the drawing of items, titles and the background.
#include "ui/menu.h"

#include "bike/bike.h"
#include "core/data_lists.h"
#include "demos/demo_file.h"
#include "platform/input.h"
#include "platform/keynames.h"
#include "platform/window.h"
#include "race/session.h"
#include "render/gl_caps.h"
#include "ui/hud.h"
#include "ui/menu_screens.h"
#include "ui/text.h"
#include "ui/widgets.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

MenuState menu = {MENU_CLOSED, 0, MENU_MAIN, LIST_TRACKS, 0, 0, 0, 0};

// Menu state private to this file. `items` is rebuilt from the current screen's table, while
// `rects` and the bar fields are written by draw_item on each frame and read by the next key or
// mouse input.
static struct {
  MenuContext context;
  MenuItem items[MENU_ITEM_LIMIT];
  int count;
  int built_screen;  // the screen `items` was built for, -2 = none
  // Where each item was last drawn, for the mouse.
  WidgetRect rects[MENU_ITEM_LIMIT];
  // A slider's bar ends and middle line in window pixels, recorded when it is drawn, so
  // slider_input can map a mouse x to a value.
  float bar_left[MENU_ITEM_LIMIT], bar_right[MENU_ITEM_LIMIT], bar_y[MENU_ITEM_LIMIT];
} state = {{nullptr, 0}, {}, 0, -2, {}, {}, {}, {}};

// A negative screen (closed) builds no items. Focus is clamped into 0..count-1, or to 0 when there
// are none. Recording built_screen lets the lazy callers below skip rebuilding until the screen
// changes.
static void rebuild() {
  state.count = menu.screen >= 0 ? build_menu_screen(menu.screen, state.items) : 0;
  state.built_screen = menu.screen;
  if (menu.focus >= state.count) menu.focus = state.count > 0 ? state.count - 1 : 0;
  if (menu.focus < 0) menu.focus = 0;
}

// The context is copied, so later changes to the caller's struct are not seen. The hit rectangles
// are cleared so that areas from an earlier screen cannot catch clicks before the first draw.
void menu_init(const MenuContext* context, bool open) {
  state.context = *context;
  menu = MenuState{MENU_CLOSED, 0, MENU_MAIN, LIST_TRACKS, 0, 0, 0, 0};
  memset(state.rects, 0, sizeof state.rects);
  if (open) menu_open(MENU_MAIN);
  else state.count = 0;
}

bool menu_is_open() { return menu.screen != MENU_CLOSED; }

// Focus starts on the first item. Rects are cleared because the new screen's items are not drawn
// yet.
void menu_open(int screen) {
  menu.screen = screen;
  menu.focus = 0;
  memset(state.rects, 0, sizeof state.rects);
  rebuild();
}

// built_screen is left alone; any later query sees the mismatch and rebuilds.
void menu_close() {
  menu.screen = MENU_CLOSED;
  menu.focus = 0;
  state.count = 0;
}

KuvoWindow* menu_window() { return state.context.window; }
int menu_rotate_lineup() { return state.context.rotate_lineup; }

// Every accessor rebuilds lazily when the screen has changed since the last build.
int menu_item_count() {
  if (state.built_screen != menu.screen) rebuild();
  return state.count;
}

// An item without its own label borrows its setting record's label; the cast relies on `kind`
// matching the record's type.
const char* menu_item_label(int index) {
  if (state.built_screen != menu.screen) rebuild();
  if (index < 0 || index >= state.count) return "";
  const MenuItem& it = state.items[index];
  if (it.label) return it.label;
  switch (it.kind) {
    case ITEM_CHOICE: return ((SettingChoice*)it.record)->label;
    case ITEM_SLIDER: return ((SettingNumber*)it.record)->label;
    case ITEM_TEXT: return ((SettingText*)it.record)->label;
    case ITEM_BINDING: return ((SettingBinding*)it.record)->label;
    default: return "";
  }
}

// Bounded by the array, not by the item count, so indexes past the count can return rectangles
// left from an earlier draw.
WidgetRect menu_item_rect(int index) {
  return index >= 0 && index < MENU_ITEM_LIMIT ? state.rects[index] : WidgetRect{0, 0, 0, 0};
}

// ---------------------------------------------------------------------------
// Input

static bool activates(int code) {
  // A key code of 0 means unbound and never matches. Space always activates.
  return (menu_keys.enter && code == menu_keys.enter) || (menu_keys.keypad_enter && code == menu_keys.keypad_enter) ||
         code == ' ';
}

// This needs both the click code and a cursor inside the item's last drawn rectangle.
static bool clicked_inside(int index, int code) {
  return menu_keys.click && code == menu_keys.click && rect_contains(state.rects[index], menu.mouse_x, menu.mouse_y);
}

// Only buttons, go items, entries and list-opening choices return an action. The other kinds
// change their setting record in place, reporting to menu_record_changed only when the widget says
// something changed.
static MenuAction item_input(int index, int code) {
  MenuItem* it = &state.items[index];
  switch (it->kind) {
    case ITEM_BUTTON:
    case ITEM_GO:
    case ITEM_ENTRY:
      if (button_activated(state.rects[index], code, menu.mouse_x, menu.mouse_y)) return run_menu_action(it);
      return MENU_ACTION_NONE;
    case ITEM_CHOICE: {
      SettingChoice* c = (SettingChoice*)it->record;
      // A choice with a list opens it instead of stepping on "enter" or a click.
      if (it->action == ACT_OPEN_LIST && (activates(code) || clicked_inside(index, code)) && code != ' ')
        return run_menu_action(it);
      if (choice_input(c, code, menu.mouse_x, menu.mouse_y)) menu_record_changed(it->record);
      return MENU_ACTION_NONE;
    }
    case ITEM_SLIDER: {
      SettingNumber* s = (SettingNumber*)it->record;
      // A drag has no key, so it passes code 0 and the slider follows the mouse alone.
      bool drag = code == MENU_DRAG_CODE;
      if (slider_input(s, drag ? 0 : code, drag, menu.mouse_x, menu.mouse_y, state.bar_left[index],
                       state.bar_right[index], state.bar_y[index]))
        menu_record_changed(it->record);
      return MENU_ACTION_NONE;
    }
    case ITEM_TEXT: {
      SettingText* t = (SettingText*)it->record;
      if (text_input(t, code)) menu_record_changed(it->record);
      return MENU_ACTION_NONE;
    }
    case ITEM_BINDING: {
      // Only enter, keypad enter or a click start capturing a binding, and only with a window to
      // capture through.
      bool go = (menu_keys.enter && code == menu_keys.enter) ||
                (menu_keys.keypad_enter && code == menu_keys.keypad_enter) || clicked_inside(index, code);
      if (go && state.context.window) start_binding_capture(state.context.window, it->record);
      return MENU_ACTION_NONE;
    }
  }
  return MENU_ACTION_NONE;
}

// The steps run in this order: the quit screen; the screen's own key handler; focus movement; a
// click moving the focus; the focused item's input; and a rebuild.
MenuAction menu_key(int code) {
  if (!menu_is_open()) return MENU_ACTION_NONE;
  if (state.built_screen != menu.screen) rebuild();
  // On the quit screen, any key above 255 (not a typed character) and not a drag quits. For
  // example, a typed 'q' (113) is ignored.
  if (menu.screen == MENU_QUIT) {
    // Typed characters follow their key's press; only the key itself counts.
    return code > 255 && code != MENU_DRAG_CODE ? MENU_ACTION_QUIT : MENU_ACTION_NONE;
  }
  // A key the screen's handler consumed may change the screen or its lists, so the items are
  // rebuilt and nothing else sees the key.
  if (menu_screen_key(menu.screen, code)) {
    rebuild();
    return MENU_ACTION_NONE;
  }
  if (state.count == 0) return MENU_ACTION_NONE;
  // move_focus keeps the result inside 0..count-1, but it is applied only for the up and down
  // keys.
  int moved = move_focus(menu.focus, code, 0, state.count - 1);
  if ((menu_keys.up && code == menu_keys.up) || (menu_keys.down && code == menu_keys.down)) {
    menu.focus = moved;
    return MENU_ACTION_NONE;
  }
  // A click lands on the item under the cursor, whatever had the focus.
  if (menu_keys.click && code == menu_keys.click) {
    for (int i = 0; i < state.count; i++)
      if (rect_contains(state.rects[i], menu.mouse_x, menu.mouse_y)) menu.focus = i;
  }
  MenuAction action = item_input(menu.focus, code);
  // The screen, its labels or its lists may follow the change.
  if (menu_is_open()) rebuild();
  return action;
}

// The cursor is stored on every call so clicks and drags use its latest position. Hovering moves
// the focus only when `select` is set and no binding is being captured.
void menu_mouse(int x, int y, bool select) {
  menu.mouse_x = x;
  menu.mouse_y = y;
  if (!select || !menu_is_open()) return;
  if (state.context.window && state.context.window->capture_control) return;
  if (state.built_screen != menu.screen) rebuild();
  for (int i = 0; i < state.count; i++)
    if (rect_contains(state.rects[i], x, y)) menu.focus = i;
}

bool menu_binding_capturing(const SettingBinding* binding) {
  return state.context.window && state.context.window->capture_control == binding;
}

// ---------------------------------------------------------------------------
// Drawing

const float COLOUR_BUTTON_BOX[4] = {0.5f, 0.5f, 0.5f, 0.25f};
const float COLOUR_ITEM_TEXT[4] = {0.9f, 0.9f, 0.9f, 0.8f};
const float COLOUR_FOCUS_BOX[4] = {0.9f, 0.9f, 0.9f, 0.8f};
const float COLOUR_FOCUS_TEXT[4] = {0, 0, 0, 1};
const float COLOUR_LIST_BOX[4] = {0.3f, 0.3f, 0.3f, 0.25f};
const float COLOUR_FLAGGED_BOX[4] = {0.2f, 0.2f, 0.2f, 0.25f};
const float COLOUR_TITLE_BOX[4] = {0, 0, 0, 0.25f};
const float COLOUR_TITLE_TEXT[4] = {0.9f, 0.9f, 0.9f, 1};
const float COLOUR_GO_BOX[4] = {0, 1, 0, 0.3f};
const float COLOUR_GO_FOCUS_BOX[4] = {0, 1, 0, 0.8f};
const float COLOUR_AVAILABLE_BOX[4] = {0, 1, 0, 0.5f};
const float COLOUR_NOT_AVAILABLE_BOX[4] = {1, 0, 0, 0.5f};

// Both are in grid units: the text inset from a box's left and right edges, and the text height
// inside a one-unit box.
static const float BORDER = 0.125f;
static const float TEXT_SCALE = 0.75f;

// `align` places the text across the free width: 0 at the left, 0.5 centred, 1 at the right. A
// label wider than the box starts at the left inset. In a one-unit box, the text sits at y0 +
// 0.125.
void draw_menu_box(float x0, float y0, float x1, float y1, const float box[4], const float text[4], const char* label,
                   float align) {
  draw_rectangle(x0, y0, x1, y1, box);
  if (!label || !label[0]) return;
  float free_width = (x1 - x0) - 2 * BORDER - text_width(&font_main, label) * TEXT_SCALE;
  float x = x0 + BORDER + (free_width > 0 ? free_width * align : 0);
  draw_text_at(&font_main, label, x, y0 + (y1 - y0 - TEXT_SCALE) * 0.5f, TEXT_SCALE, text);
}

static TextGrid grid;

// Converts grid units to window pixels through the grid set by the last menu_draw, rounding each
// edge.
static WidgetRect pixel_rect(float x0, float y0, float x1, float y1) {
  return WidgetRect{(int)lroundf(grid.origin_x + x0 * grid.pixels_per_unit),
                    (int)lroundf(grid.origin_y + y0 * grid.pixels_per_unit),
                    (int)lroundf(grid.origin_x + x1 * grid.pixels_per_unit),
                    (int)lroundf(grid.origin_y + y1 * grid.pixels_per_unit)};
}

static void choice_value_text(const MenuItem& it, char* out, int size) {
  switch (it.kind) {
    case ITEM_CHOICE: {
      const SettingChoice* c = (const SettingChoice*)it.record;
      // An out-of-range choice index shows an empty value.
      snprintf(out, size, "%s", c->index >= 0 && c->index < c->count ? c->options[c->index] : "");
      break;
    }
    case ITEM_TEXT: {
      const SettingText* t = (const SettingText*)it.record;
      snprintf(out, size, "%s", t->text);
      break;
    }
    case ITEM_BINDING: binding_value_text((const SettingBinding*)it.record, menu_binding_capturing((const SettingBinding*)it.record), out, size); break;
    default: out[0] = 0;
  }
}

// Items are one grid unit tall. The pixel rectangle is stored here for the mouse and copied into
// the item's setting record, so hit areas are only as current as the last frame.
static void draw_item(int index, bool focus) {
  const MenuItem& it = state.items[index];
  float x0 = it.x, y0 = it.y, x1 = it.x + it.width, y1 = it.y + 1;
  const float* box = focus ? COLOUR_FOCUS_BOX : COLOUR_BUTTON_BOX;
  const float* text = focus ? COLOUR_FOCUS_TEXT : COLOUR_ITEM_TEXT;
  WidgetRect rect = pixel_rect(x0, y0, x1, y1);
  state.rects[index] = rect;
  switch (it.kind) {
    case ITEM_BUTTON: draw_menu_box(x0, y0, x1, y1, box, text, it.label, it.align); break;
    case ITEM_GO:
      draw_menu_box(x0, y0, x1, y1, focus ? COLOUR_GO_FOCUS_BOX : COLOUR_GO_BOX, focus ? COLOUR_TITLE_TEXT : COLOUR_ITEM_TEXT,
                    it.label, 0.5f);
      break;
    case ITEM_ENTRY:
      // An unfocused entry uses the list colour, or a darker box when it is flagged.
      if (!focus) box = it.flagged ? COLOUR_FLAGGED_BOX : COLOUR_LIST_BOX;
      draw_menu_box(x0, y0, x1, y1, box, text, it.label, 0);
      break;
    case ITEM_CHOICE:
    case ITEM_TEXT:
    case ITEM_BINDING: {
      // `split` is the fraction of the width given to the label box; the value box takes the rest.
      float split = x0 + it.width * it.split;
      const char* label = menu_item_label(index);
      draw_menu_box(x0, y0, split, y1, COLOUR_TITLE_BOX, COLOUR_TITLE_TEXT, label, 0);
      char value[160];
      choice_value_text(it, value, sizeof value);
      if (it.kind == ITEM_TEXT && focus) {
        // The caret sits between characters: a bar drawn at the cursor.
        const SettingText* t = (const SettingText*)it.record;
        draw_menu_box(split, y0, x1, y1, box, text, value, 0);
        char before[SETTING_TEXT_MAX + 1];
        // The cursor is clamped to 0..strlen. The caret's x is the width of the text before it,
        // and the caret is not drawn once it would pass the item's right edge.
        int n = t->cursor < 0 ? 0 : t->cursor > (int)strlen(t->text) ? (int)strlen(t->text) : t->cursor;
        snprintf(before, sizeof before, "%.*s", n, t->text);
        float cx = split + BORDER + text_width(&font_main, before) * TEXT_SCALE;
        if (cx < x1) draw_rectangle(cx, y0 + 0.1f, cx + 0.08f, y1 - 0.1f, COLOUR_FOCUS_TEXT);
      } else {
        draw_menu_box(split, y0, x1, y1, box, text, value, 0);
      }
      if (it.kind == ITEM_CHOICE) {
        SettingChoice* c = (SettingChoice*)it.record;
        c->rect = rect;
      } else if (it.kind == ITEM_TEXT) {
        ((SettingText*)it.record)->rect = rect;
      } else {
        SettingBinding* b = (SettingBinding*)it.record;
        b->rect = rect;
        float v;
        // The axis bar is 3 units wide, 0.25 units right of the item, and filled by the fraction
        // v.
        if (binding_axis_value(b, &v)) {
          // The live bar beside an axis binding.
          float bx0 = x1 + 0.25f, bx1 = x1 + 3.25f;
          draw_rectangle(bx0, y0 + 0.25f, bx1, y1 - 0.25f, COLOUR_LIST_BOX);
          draw_rectangle(bx0, y0 + 0.25f, bx0 + (bx1 - bx0) * v, y1 - 0.25f, COLOUR_GO_FOCUS_BOX);
        }
      }
      break;
    }
    case ITEM_SLIDER: {
      SettingNumber* s = (SettingNumber*)it.record;
      s->rect = rect;
      float split = x0 + it.width * it.split;
      // The value box is 3.5 units wide; the bar fills from 0.25 units after it to the item's
      // right edge.
      float value_end = split + 3.5f;
      draw_menu_box(x0, y0, split, y1, COLOUR_TITLE_BOX, COLOUR_TITLE_TEXT, s->label, 0);
      char value[32];
      snprintf(value, sizeof value, "%.2f", s->value);
      draw_menu_box(split, y0, value_end, y1, box, text, value, 1);
      float bx0 = value_end + 0.25f, bx1 = x1;
      float range = (float)(s->maximum - s->minimum);
      // With minimum 0, maximum 2 and value 0.5, f = 0.25. A zero or negative range gives 0, and f
      // is clamped to 0..1.
      float f = range > 0 ? (float)((s->value - s->minimum) / range) : 0;
      f = f < 0 ? 0 : f > 1 ? 1 : f;
      draw_rectangle(bx0, y0, bx1, y1, box);
      draw_rectangle(bx0, y0 + 0.25f, bx0 + (bx1 - bx0) * f, y1 - 0.25f, text);
      state.bar_left[index] = grid.origin_x + bx0 * grid.pixels_per_unit;
      state.bar_right[index] = grid.origin_x + bx1 * grid.pixels_per_unit;
      state.bar_y[index] = grid.origin_y + (y0 + 0.5f) * grid.pixels_per_unit;
      if (it.setup_key) {
        char shown[64];
        // The extra text right of the item appears only when menu_setup_display produces one.
        if (menu_setup_display(it.setup_key, s->value, shown, sizeof shown))
          draw_text_at(&font_main, shown, x1 + 0.5f, y0 + (1 - TEXT_SCALE) * 0.5f, TEXT_SCALE, COLOUR_TITLE_TEXT);
      }
      break;
    }
  }
}

// The box is the title width plus 2 units, 1.5 units tall, centred on the grid area; the title is
// drawn at full text scale.
void draw_menu_title(const char* title, float y) {
  float w = text_width(&font_main, title) + 2;
  float middle = grid_area_width() * 0.5f;
  draw_rectangle(middle - w * 0.5f, y, middle + w * 0.5f, y + 1.5f, COLOUR_TITLE_BOX);
  draw_text_at(&font_main, title, middle - (w - 2) * 0.5f, y + 0.25f, 1, COLOUR_TITLE_TEXT);
}

static int drawn_height;  // the window height menu_draw last laid out

// Expresses the HUD pit board's corner in menu grid units, using the height and grid of the last
// menu_draw. At 600 pixels high, S = 186.8 px and the top edge sits 151.8 px above the bottom.
// Before any draw, a pixels-per-unit of 1 stands in.
void pit_board_corner(float* right, float* top) {
  // The HUD's pit board: S = 0.6227179 v wide, its top 0.8125 S above the
  // window's bottom edge (v is half the window height).
  float S = 0.6227179f * 0.5f * (float)drawn_height;
  float ppu = grid.pixels_per_unit > 0 ? grid.pixels_per_unit : 1;
  *right = (S - grid.origin_x) / ppu;
  *top = ((float)drawn_height - 0.8125f * S - grid.origin_y) / ppu;
}

// Before any grid is set, a fixed width of 42.67 units is used.
float grid_area_width() { return grid.pixels_per_unit > 0 ? (grid.units_wide + 2 * grid.left_units) : 42.67f; }

// Pixel coordinates with y pointing down, then a half-transparent grey over the whole window. The
// version line uses u = aspect ratio and v = 1, the title screen's units.
static void draw_background(int width, int height) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const float shade[4] = {0.2f, 0.2f, 0.2f, 0.5f};
  draw_rectangle(0, 0, (float)width, (float)height, shade);
  // The title screen's own version line, so the two coincide when a menu
  // opens over the title.
  draw_version_line((float)width / (float)height, 1);
}

// The grid and drawn_height must be set before the screen extras and items are drawn, since
// pixel_rect and pit_board_corner read them. Drawing every item also refreshes all hit rectangles
// for the next input.
void menu_draw(int width, int height, double seconds) {
  if (!menu_is_open() || width <= 0 || height <= 0) return;
  if (state.built_screen != menu.screen) rebuild();
  begin_flat_screen();
  draw_background(width, height);
  grid = set_text_grid(width, height, menu_screen_lines(menu.screen));
  drawn_height = height;
  draw_menu_screen_extras(menu.screen, seconds);
  for (int i = 0; i < state.count; i++) draw_item(i, i == menu.focus);
  end_flat_screen();
}
