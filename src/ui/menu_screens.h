// Inside the menu layer: the item record every screen is built from, and
// what the engine (menu.cpp) and the screen tables (screens.cpp) ask of
// each other.
#pragma once
#include "ui/menu.h"

enum ItemKind { ITEM_BUTTON, ITEM_GO, ITEM_ENTRY, ITEM_CHOICE, ITEM_SLIDER, ITEM_TEXT, ITEM_BINDING };

// What activating a button, a list entry or a listed choice does.
enum ItemAction {
  ACT_NONE,
  ACT_OPEN,           // arg: the screen
  ACT_START_RACE,
  ACT_START_TIME_TRIAL,
  ACT_OPEN_LIST,      // arg: MenuList
  ACT_LIST_CANCEL,
  ACT_PREV_PAGE,
  ACT_NEXT_PAGE,
  ACT_LIST_ENTRY,     // arg: row on the page
  ACT_DEMO_ENTRY,     // arg: row on the page
  ACT_PRESET,         // arg: GraphicsPreset
  ACT_SWITCH_MODE,
  ACT_SCREEN,         // arg: handled by the screen's own action (series screens)
  ACT_MULTIPLAYER,    // arg: handled by the Multiplayer screen
};

// One item of the current screen, placed in text units of its grid. The
// settings records carry their own labels; buttons and entries carry one here.
struct MenuItem {
  ItemKind kind;
  const char* label;
  void* record;
  int action, arg;
  float x, y, width;
  float split;   // share of the width the label box takes (choices, sliders, fields, bindings)
  float align;   // button label placement, 0 left ... 1 right
  bool flagged;  // list entries the screen marks (the current choice)
  const char* setup_key;  // sliders showing a physical value beside them
};

// screens.cpp
int build_menu_screen(int screen, MenuItem* items);
int menu_screen_lines(int screen);
void draw_menu_screen_extras(int screen, double seconds);
// Keys a screen takes before the items (list pages); true when taken.
bool menu_screen_key(int screen, int code);
MenuAction run_menu_action(const MenuItem* item);
// A settings record the menus changed: the setup, presets and lists follow.
void menu_record_changed(void* record);
// "<<PRESS A KEY>>", the key's name, "axis (Negative)", or "None".
void binding_value_text(const SettingBinding* binding, bool capturing, char* out, int size);
// The live value 0 ... 1 of an axis binding; false when none is bound.
bool binding_axis_value(const SettingBinding* binding, float* value);
bool menu_setup_display(const char* key, double value, char* out, int size);

// multiplayer_screen.cpp
int build_multiplayer(MenuItem* items);
void draw_multiplayer_extras();
// The page keys on the server field walk the remembered servers.
bool multiplayer_key(int code);
MenuAction multiplayer_action(int arg);
// A local race, time trial, playback or series event started from the
// menus ends the online race first.
void leave_online_race();

// menu.cpp
KuvoWindow* menu_window();
int menu_rotate_lineup();
bool menu_binding_capturing(const SettingBinding* binding);
void draw_menu_box(float x0, float y0, float x1, float y1, const float box[4], const float text[4], const char* label,
                   float align);
void draw_menu_title(const char* title, float y);
// The 4:3 area's width in units of the current grid.
float grid_area_width();
// The HUD pit board's right and top edges in units of the current grid (a
// race behind the menu shows it in the window's bottom-left corner).
void pit_board_corner(float* right, float* top);

extern const float COLOUR_BUTTON_BOX[4], COLOUR_ITEM_TEXT[4], COLOUR_FOCUS_BOX[4], COLOUR_FOCUS_TEXT[4],
    COLOUR_LIST_BOX[4], COLOUR_FLAGGED_BOX[4], COLOUR_TITLE_BOX[4], COLOUR_TITLE_TEXT[4], COLOUR_GO_BOX[4],
    COLOUR_GO_FOCUS_BOX[4], COLOUR_AVAILABLE_BOX[4], COLOUR_NOT_AVAILABLE_BOX[4];
