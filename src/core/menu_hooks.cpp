// The menus behind the main loop's hooks: each hook is one call into the
// menu layer, and the actions it returns become the program's.
#include "core/menu_hooks.h"

#include "core/console.h"
#include "core/controls.h"
#include "ui/console_screen.h"

static App* hooked_app;

void follow_menu_action(App* app, MenuAction action) {
  if (action == MENU_ACTION_QUIT) request_quit();
  if (action == MENU_ACTION_RACE_STARTED || action == MENU_ACTION_RACE_FAILED) {
    app->track_loaded = action == MENU_ACTION_RACE_STARTED;
    app->paused = false;
    app->view = app->track_loaded ? view_after_title() : TITLE_VIEW;
  }
}

static void open_main() { menu_open(MENU_MAIN); }
static void reset_selection() { menu.focus = 0; }
// The console screen is the menus' screen with keys and drawing of its own.
static void key(App* app, int code) {
  if (menu.screen == MENU_CONSOLE) console_key(code);
  else follow_menu_action(app, menu_key(code));
}
static void draw(int width, int height) {
  if (menu.screen == MENU_CONSOLE) draw_console_screen(width, height, &console.input, console.scroll);
  else menu_draw(width, height, hooked_app ? hooked_app->timing.target_time : 0);
}
static void open_chat() {
  menu_open(MENU_CONSOLE);
  console_open();
}

void plug_in_menus(App* app) {
  hooked_app = app;
  menu_hooks.is_open = menu_is_open;
  menu_hooks.open_main = open_main;
  menu_hooks.close = menu_close;
  menu_hooks.reset_selection = reset_selection;
  menu_hooks.key = key;
  menu_hooks.mouse = menu_mouse;
  menu_hooks.draw = draw;
  menu_hooks.open_chat = open_chat;
  console_init(app);
  MenuContext context = {game_window(), app->options.rotate_lineup};
  const LaunchOptions* o = &app->options;
  menu_init(&context, game_window() && !o->connect && !o->race && !o->series && !o->headless);
}
