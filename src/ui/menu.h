// The menu layer: which screen is shown and where the focus is, each
// screen's items in focus order (their records are the settings
// themselves), the keys and mouse turned into the items' input rules, the
// actions items take, and the drawing of the current screen.
#pragma once
#include "core/settings.h"

struct KuvoWindow;

// The screens. The order is the menu state's numbering; the main loop only
// asks whether one is shown.
enum MenuScreen {
  MENU_CLOSED = -1,
  MENU_MAIN,
  MENU_NEW_RACE,
  MENU_LIST,
  MENU_PLAYBACK,
  MENU_SERIES_LIST,
  MENU_SERIES,
  MENU_TIME_TRIAL,
  MENU_BIKE_SETUP,
  MENU_SUSPENSION,
  MENU_STABILITY,
  MENU_CONTROLS,
  MENU_GRAPHICS,
  MENU_ADVANCED_GRAPHICS,
  MENU_MULTIPLAYER,
  MENU_CONSOLE,
  MENU_QUIT,
  MENU_SCREEN_COUNT
};

// What the list chooser lists; each fills one choice.
enum MenuList { LIST_TRACKS, LIST_BIKES, LIST_RIDING_GEAR, LIST_HELMETS, LIST_BIKE_GRAPHICS, LIST_WHEEL_GRAPHICS };

// What a key or click asks of the program around the menus.
enum MenuAction {
  MENU_ACTION_NONE,
  MENU_ACTION_QUIT,          // the quit screen was answered: end the program
  MENU_ACTION_RACE_STARTED,  // a race, time trial or playback was reset (the menus closed)
  MENU_ACTION_RACE_FAILED,   // the reset could not load its track
};

enum { MENU_ITEM_LIMIT = 64, MENU_PAGE_SIZE = 20, MENU_DRAG_CODE = 16 };

struct MenuState {
  int screen;        // MenuScreen
  int focus;
  int list_return;   // the screen the list chooser returns to
  int list_kind;     // MenuList
  int list_page;     // of the list chooser
  int series_page;   // of the Points Series list
  int mouse_x, mouse_y;
};
extern MenuState menu;

// What the menus need of the program: the window (bindings, mode switches;
// null without one) and --rotate-lineup.
struct MenuContext {
  KuvoWindow* window;
  int rotate_lineup;
};

// Start-up: the menus at the main menu, or closed.
void menu_init(const MenuContext* context, bool open);
bool menu_is_open();
// The Bike Setup screen or the list chooser is shown: setup changes wait
// until it closes before the race server hears of them.
bool menu_editing_setup();
void menu_open(int screen);
void menu_close();

// One pressed key or character (released keys are not the menus'). The
// drag code moves the focused slider to the mouse.
MenuAction menu_key(int code);
// The cursor in window pixels; with `select` the item under it takes the
// focus (not while a binding is being captured).
void menu_mouse(int x, int y, bool select);

// Draws the background and the current screen over a width x height
// window; `seconds` since start-up fades the main menu's notice.
void menu_draw(int width, int height, double seconds);

// The current screen's items, for tests and the mouse: how many, and the
// label of one ("" for none).
int menu_item_count();
const char* menu_item_label(int index);
// The pixel rectangle an item had when last drawn.
WidgetRect menu_item_rect(int index);

// The labels beside "Terrain Rendering Method" and "Use Shader Programs":
// true for "Available", from the GL capabilities.
bool terrain_method_available();
bool shader_programs_available();

// Graphics presets: each sets twelve settings at once.
enum GraphicsPreset { PRESET_COMPATIBILITY, PRESET_HIGH_FPS, PRESET_NORMAL, PRESET_HIGH_DETAIL, PRESET_COUNT };
void apply_graphics_preset(int preset);
// The preset all twelve settings equal, or -1 (custom).
int current_graphics_preset();
// "Current Settings: Normal", ... or "Current Settings: Custom".
const char* current_settings_line();
