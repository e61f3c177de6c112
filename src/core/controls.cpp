// The game window and the player's hands: opening and closing the window,
// frames, input events into bike controls and channels, key handling, the
// binding capture, player and camera controls, screenshots and video.
#include "core/controls.h"

#include "assets/image.h"
#include "core/app_gl.h"
#include "core/helpers.h"
#include "core/hud_frame.h"
#include "core/settings.h"
#include "core/world_view.h"
#include "core/vec.h"
#include "files/data.h"
#include "platform/input.h"
#include "platform/keynames.h"
#include "net/session.h"
#include "platform/kuvo.h"
#include "platform/window.h"
#include "race/race_demos.h"
#include "race/session.h"
#include "track/track.h"
#include "ui/widgets.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// KEY_ESC is the escape key's code in the key-code range. CHAR_TAB is the Tab character code.
// WINDOW_WAIT_ATTEMPTS counts the polls, each followed by a short sleep, before the window is
// given up as never drawable.
enum {
  KEY_ESC = KEY_CODE_BASE + 1,
  CHAR_TAB = 9,
  MENU_DRAG = 16,  // the menus' code for a drag with the left button held
  WINDOW_WAIT_ATTEMPTS = 162,
};

// Chase-camera distance change per tick while the closer or farther channel is held.
static const float CHASE_STEP = 1.0f / 64;

// State shared by the window set-up, frame drawing, input handling and camera code in this file.
// Zeroed at start; the camera fields get their start values in open_game_window.
static struct {
  KuvoWindow* window;
  InputAxis* cursor_x;
  InputAxis* cursor_y;
  int mouse_x, mouse_y;
  bool mouse_known;  // read at least once
  bool mouse_left;
  int control_binding[BIKE_CONTROL_COUNT];  // the settings binding behind each bike control
  int width, height;                         // of the last frame drawn
  int screenshot_counter;
  bool screenshot_pending;  // taken from the next frame before its swap
  bool sit_latch;
  float sit_previous;
  bool auto_switch;
  float auto_switch_previous;
  int trackside_camera;  // -1 = the free camera
  bool camera_changed;   // for the camera code, which eases into a new view
  // The chase camera's orbit around the bike, changed by camera_controls and passed to drawing
  // through view_controls.
  float orbit_yaw, orbit_distance, orbit_height;
} ui = {};

// Null when running headless and after close_game_window.
KuvoWindow* game_window() { return ui.window; }

MenuHooks menu_hooks;

// False while no menu code has installed its is_open hook.
bool menu_shown() { return menu_hooks.is_open && menu_hooks.is_open(); }

static bool choice_is_yes(const SettingChoice& c) {
  // An index outside the options counts as "No".
  return c.index >= 0 && c.index < c.count && !strcmp(c.options[c.index], "Yes");
}

static bool choice_has(const SettingChoice& c, const char* text) {
  for (int i = 0; i < c.count; i++)
    if (!strcmp(c.options[i], text)) return true;
  return false;
}

// The video-mode choice lists every fullscreen mode of the desktop's depth.
static void list_video_modes() {
  const DisplayMode* modes = display_modes();
  // The list ends at a mode of width 0. The first mode's bit depth is taken as the desktop's, and
  // modes already in the choice are not added twice.
  for (int i = 0; modes[i].width; i++) {
    if (modes[i].bits != modes[0].bits) continue;
    char text[32];
    snprintf(text, sizeof text, "%dx%d", modes[i].width, modes[i].height);
    if (!choice_has(settings.video_mode, text)) settings_add_video_mode(text);
  }
}

static void set_window_icon(KuvoWindow* window) {
  Image icon = {};
  // Without a readable icon.png the window keeps its default icon.
  if (!data_find("icon.png") || !read_image_rgba("@icon.png", &icon)) return;
  window_set_icon(window, icon.pixels, icon.width, icon.height);
  image_free(&icon);
}

void bind_configured_controls(KuvoWindow* window) {
  // Every binding is reset and any open axis closed first, so this can run again to rebind after
  // settings change. A key name wins over an axis name; a name that cannot be bound is logged and
  // left with key code 0 or a null axis.
  for (int i = 0; i < BINDING_COUNT; i++) {
    SettingBinding* b = &settings.bindings[i];
    b->key_code = 0;
    if (b->axis) close_axis(b->axis);
    b->axis = nullptr;
    if (b->key_name) {
      b->key_code = bind_key(window, b->key_name);
      if (!b->key_code) kuvo_log("%s: no key \"%.200s\", left unbound\n", b->label, b->key_name);
    } else if (b->axis_name) {
      b->axis = open_axis(window, b->axis_name);
      if (!b->axis) kuvo_log("%s: no axis \"%.200s\", left unbound\n", b->label, b->axis_name);
    }
  }
}

static void map_controls_to_bindings(App* app) {
  // Bike controls are paired with bindings by label; with two equal labels the later binding wins,
  // and -1 means the control has no binding.
  for (int i = 0; i < BIKE_CONTROL_COUNT; i++) {
    ui.control_binding[i] = -1;
    for (int j = 0; j < BINDING_COUNT; j++)
      if (!strcmp(app->controls[i].label, settings.bindings[j].label)) ui.control_binding[i] = j;
  }
}

// The window is gone with its display: what the player set up survives,
// and the log says why the game ended.
static void save_on_display_lost() {
  write_config();
  kuvo_log("Configuration saved after losing the display\n");
  kuvo_log(nullptr);
}

WindowStart open_game_window(App* app) {
  // Headless runs have no window, so ui.window stays null and the frame, input and control steps
  // return at once.
  if (app->options.headless) return WINDOW_STARTED;
  const LaunchOptions* o = &app->options;
  ui.trackside_camera = -1;
  ui.orbit_distance = 10;
  ui.orbit_height = 5;
  map_controls_to_bindings(app);
  input_set_debug(o->debug_level);
  list_video_modes();

  // The depth bits of the option also seed the window flags.
  int depth = o->depth & WINDOW_DEPTH_MASK;
  int width = o->width, height = o->height, flags = depth;
  const SettingChoice& mode = settings.video_mode;
  // Index 1 is a window of the command-line size. Any other index is fullscreen: index 0 leaves
  // 0x0, and higher indices read "WxH" from the option text.
  if (mode.index != 1) {
    flags |= WINDOW_FULLSCREEN;
    width = height = 0;
    if (mode.index > 1 && mode.index < mode.count) sscanf(mode.options[mode.index], "%dx%d", &width, &height);
  }
  ui.window = open_gl_window("Kestrix", width, height, flags, 0, o->zdepth, 0, 0);
  if (!ui.window) {
    fprintf(stderr, "Can't open the game window: %s\n", kuvo_last_error());
    return WINDOW_FAILED;
  }
  set_window_icon(ui.window);
  window_on_display_lost(save_on_display_lost);

  bool drawable = false;
  // The window is polled until it reports drawable; GL set-up must not run before that.
  for (int i = 0; i < WINDOW_WAIT_ATTEMPTS && !drawable; i++) {
    pump_messages(ui.window);
    drawable = window_drawable(ui.window);
    if (!drawable) sleep_precise(0, 1000000 / 16);
  }
  if (!drawable) return WINDOW_NOT_DRAWABLE;
  app_gl_startup(o, show_loading_screen);

  glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
  glEnable(GL_CULL_FACE);
  // An alignment of 1 makes read-back RGB rows exactly width*3 bytes, which write_video_frame and
  // take_screenshot rely on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (o->fugly) glShadeModel(GL_FLAT);
  // The first swap; failing here is reported the same as a window that never became drawable.
  if (!end_frame(ui.window)) return WINDOW_NOT_DRAWABLE;

  // The cursor axes and bindings are opened only after GL start-up succeeded.
  ui.cursor_x = open_axis(ui.window, "cursor-x");
  ui.cursor_y = open_axis(ui.window, "cursor-y");
  bind_configured_controls(ui.window);
  resolve_menu_keys(ui.window);
  return WINDOW_STARTED;
}

void close_game_window() {
  if (!ui.window) return;
  // Axes are closed before the window they were opened on.
  close_axis(ui.cursor_x);
  close_axis(ui.cursor_y);
  ui.cursor_x = ui.cursor_y = nullptr;
  for (SettingBinding& b : settings.bindings) {
    if (b.axis) close_axis(b.axis);
    b.axis = nullptr;
  }
  close_gl_window(ui.window);
  ui.window = nullptr;
}

// ---------------------------------------------------------------------------
// Frames

static int current_slot() {
  // Out-of-range slots map to RACE_SLOTS, so callers test for that one value instead of two
  // bounds.
  return race.current_slot >= 0 && race.current_slot < RACE_SLOTS ? race.current_slot : RACE_SLOTS;
}

static Bike* current_bike() {
  int slot = current_slot();
  return slot < RACE_SLOTS ? race.bikes[slot] : nullptr;
}

bool current_bike_live() {
  int slot = current_slot();
  // Live means a bike in the current slot that a human rides.
  return slot < RACE_SLOTS && race.bikes[slot] && race.kind[slot] == KIND_HUMAN;
}

bool write_video_frame(FILE* out, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  // Rows are width*3 bytes with no padding: 640 wide gives 1920-byte rows.
  size_t row = (size_t)width * 3;
  unsigned char* pixels = (unsigned char*)malloc(row * height);
  if (!pixels) return false;  // this frame is skipped
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  // Binary PPM ("P6"): header, then raw RGB.
  bool ok = fprintf(out, "P6\n%d %d\n255\n", width, height) > 0;
  // GL reads rows bottom-up, so they are written from height-1 down to 0, putting the image top
  // row first.
  for (int y = height - 1; y >= 0 && ok; y--) ok = fwrite(pixels + row * y, 1, row, out) == row;
  fflush(out);
  free(pixels);
  return ok;
}

static ViewControls* view_controls() {
  // A fresh snapshot of the camera fields on each call, reused storage included; callees cannot
  // change ui through it, and a new trackside camera comes back only through trackside_view_tick's
  // return value.
  static ViewControls v;
  v = {ui.orbit_yaw, ui.orbit_distance, ui.orbit_height, ui.trackside_camera, ui.auto_switch};
  return &v;
}

// A bike that no human rides is watched from the chase camera. Otherwise the rider view is chosen;
// with no bike at all, draw_game_frame then turns it into the trackside view.
ViewMode view_after_title() { return current_bike() && !current_bike_live() ? CHASE_VIEW : RIDER_VIEW; }

bool draw_game_frame(App* app) {
  // The view rules run in this order even without a window: no track forces the title; leaving the
  // title picks a view; a live bike forces the rider view unless the chase or editor view is on;
  // no bike forces the trackside view.
  if (!app->track_loaded) app->view = TITLE_VIEW;
  else if (app->view == TITLE_VIEW) app->view = view_after_title();
  if (app->track_loaded && current_bike_live() && app->view != CHASE_VIEW && app->view != EDITOR_VIEW)
    app->view = RIDER_VIEW;
  if (app->track_loaded && !current_bike()) app->view = TRACKSIDE_VIEW;
  if (!ui.window) return true;

  int width, height;
  // A frame that cannot begin is skipped, not treated as a failure.
  if (!begin_frame(ui.window, &width, &height)) return true;
  // In windowed mode the resolution settings follow the window's current size.
  if (settings.video_mode.index == 1) settings.xres = width, settings.yres = height;
  ui.width = width, ui.height = height;
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  draw_game_world(app, view_controls(), width, height);
  draw_game_hud(app, view_controls(), width, height);
  // Video frames go to stdout only while racing is shown and not paused.
  if (app->options.record_video && !app->paused && app->view != TITLE_VIEW) write_video_frame(stdout, width, height);
  if (menu_hooks.draw) menu_hooks.draw(width, height);
  // The screenshot is read after the menus are drawn, so it includes them, and before the swap.
  // The request is cleared even if the shot failed.
  if (ui.screenshot_pending) take_screenshot(width, height);
  ui.screenshot_pending = false;
  if (app->options.glfinish) glFinish();
  // The swap's result is the frame's result.
  return end_frame(ui.window);
}

void mouse_step(App* app) {
  if (!ui.window) return;
  int x = read_axis(ui.cursor_x), y = read_axis(ui.cursor_y);
  // Where the cursor starts is no movement.
  bool moved = ui.mouse_known && (x != ui.mouse_x || y != ui.mouse_y);
  ui.mouse_known = true;
  ui.mouse_x = x, ui.mouse_y = y;
  if (!moved || !menu_shown()) return;
  // With the left button held, a move is sent as a position followed by the menus' drag code.
  // Otherwise it is a plain move, whose last argument is false while a binding capture runs.
  if (ui.mouse_left) {
    if (menu_hooks.mouse) menu_hooks.mouse(x, y, false);
    if (menu_hooks.key) menu_hooks.key(app, MENU_DRAG);
  } else if (menu_hooks.mouse) {
    menu_hooks.mouse(x, y, !ui.window->capture_control);
  }
}

// Connecting counts as online: the handshake must go on under the Multiplayer menu.
bool tick_frozen(const App*) { return menu_shown() && current_bike_live() && !race.online && !net_connected(); }

// ---------------------------------------------------------------------------
// Screenshots

int next_screenshot_number(int* counter, const char* const* files) {
  // A counter below 1 means the files have not been scanned. The first call returns one past the
  // largest "screenshot<digits>" number under 1000000 and leaves the counter one further:
  // screenshot007 and screenshot012 give 13, then 14, 15, and so on. With no such files the first
  // number is 1.
  if (*counter < 1) {
    int largest = 0;
    for (int i = 0; files && files[i]; i++) {
      const char* name = files[i];
      if (strncmp(name, "screenshot", 10) || name[10] < '0' || name[10] > '9') continue;
      long n = strtol(name + 10, nullptr, 10);
      if (n > largest && n < 1000000) largest = (int)n;
    }
    *counter = largest + 2;
    return largest + 1;
  }
  return (*counter)++;
}

bool take_screenshot(int width, int height) {
  if (width <= 0 || height <= 0) return false;
  unsigned char* pixels = (unsigned char*)malloc((size_t)width * height * 3);
  if (!pixels) return false;  // skipped without a word
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
  int number = next_screenshot_number(&ui.screenshot_counter, data_file_list());
  char name[64];
  // At least three digits: 13 gives "@screenshot013.png"; numbers past 999 print in full.
  snprintf(name, sizeof name, "@screenshot%03d.png", number);
  bool ok = write_png_rgb(name, pixels, width, height);
  free(pixels);
  if (ok) show_messagef("Saved \"screenshot%03d.png\"", number);
  else kuvo_log("Can't write %s\n", name);
  return ok;
}

// ---------------------------------------------------------------------------
// Events and keys

static bool action_pressed(int binding, int code, bool pressed) {
  // A key code of 0 marks an unbound action, which no key matches.
  return pressed && settings.bindings[binding].key_code && settings.bindings[binding].key_code == code;
}

static void cycle_view(App* app) {
  switch (app->view) {
    // The editor view is in the cycle only when the editor option is on; the title view is never
    // left this way.
    case RIDER_VIEW: app->view = app->options.editor ? EDITOR_VIEW : CHASE_VIEW; break;
    case EDITOR_VIEW: app->view = CHASE_VIEW; break;
    case CHASE_VIEW: app->view = TRACKSIDE_VIEW; break;
    case TRACKSIDE_VIEW: app->view = RIDER_VIEW; break;
    case TITLE_VIEW: break;
  }
}

// Previous or next in the race order, clamped at the ends.
static void switch_bike(int direction) {
  const RaceTiming& t = race.timing;
  // A current bike missing from the live list moves to the first live bike; otherwise the move
  // stops at either end, e.g. with 3 live bikes, stepping +1 from the third stays there.
  if (t.live_count <= 0) return;
  int at = -1;
  for (int i = 0; i < t.live_count; i++)
    if (t.live[i].slot == race.current_slot) at = i;
  int to = at < 0 ? 0 : clamp(at + direction, 0, t.live_count - 1);
  race.current_slot = t.live[to].slot;
}

static int track_camera_count() {
  const Track* track = race.timing.track;
  return track ? track->cameras.count : 0;
}

static bool capture_binds_key(int code) {
  SettingBinding* binding = (SettingBinding*)ui.window->capture_control;
  // Esc, or a key with no name, leaves the binding as it was. The capture ends either way, and
  // returning true stops the key from doing anything else.
  if (code != KEY_ESC) {
    const char* name = key_name(ui.window, code);
    if (name) {
      if (binding->axis) close_axis(binding->axis);
      binding->axis = nullptr;
      binding->axis_name = nullptr;
      binding->key_name = intern_string(name);
      binding->key_code = code;
      binding->axis_minimum = 0;
      binding->axis_maximum = 1;
    }
  }
  stop_binding_capture(ui.window);
  return true;
}

void handle_key(App* app, int code, bool pressed) {
  bool bound = false;
  // Bike control keys take 1 on press and 0 on release before anything else, even while a menu is
  // open.
  for (int i = 0; i < BIKE_CONTROL_COUNT; i++) {
    int b = ui.control_binding[i];
    if (b >= 0 && settings.bindings[b].key_code == code) {
      app->controls[i].value = pressed ? 1.0f : 0.0f;
      bound = true;
    }
  }
  if (code == KEY_CODE_MOUSE_LEFT) ui.mouse_left = pressed;
  // Typed characters trail their key's press; only the key itself is bound.
  if (ui.window && ui.window->capture_control && pressed && code > 255 && capture_binds_key(code)) return;
  // Esc opens the main menu, or closes an open menu. If a menu is still shown afterwards the key
  // is used up; otherwise it goes on to the checks below.
  if (code == KEY_ESC && pressed && menu_hooks.is_open) {
    if (!menu_shown()) {
      if (menu_hooks.open_main) menu_hooks.open_main();
    } else if (menu_hooks.close) {
      menu_hooks.close();
    }
    if (menu_hooks.reset_selection) menu_hooks.reset_selection();
    if (menu_shown()) return;
  } else if (menu_shown()) {
    if (pressed && menu_hooks.key) menu_hooks.key(app, code);
    if (!app->track_loaded) app->view = TITLE_VIEW;
    return;
  }
  if (action_pressed(BIND_CHAT, code, pressed) && app->view != EDITOR_VIEW && menu_hooks.open_chat) {
    menu_hooks.open_chat();
    return;
  }

  // The close button counts as bound when a bike control or any binding from BIND_PAUSE on uses
  // its code.
  for (int b = BIND_PAUSE; b < BINDING_COUNT; b++) bound = bound || settings.bindings[b].key_code == code;
  // Until the menus can quit the game, the close button does when nothing
  // else is bound to it.
  if (code == KEY_CODE_CLOSE && pressed && !bound) {
    request_quit();
    return;
  }

  // Past this point keys act on the race, which the title screen does not have.
  if (app->view == TITLE_VIEW) return;
  // Pausing is only possible offline.
  if (action_pressed(BIND_PAUSE, code, pressed) && !race.online) app->paused = !app->paused;
  if (action_pressed(BIND_STEP, code, pressed) && app->paused) race_step();
  if (code == CHAR_TAB && pressed) cycle_view(app);
  if (action_pressed(BIND_REWIND, code, pressed)) race_demos_seek(-1, app->options.accurate_skip);
  if (action_pressed(BIND_SKIP, code, pressed)) race_demos_seek(+1, app->options.accurate_skip);
  // Bike switching is only for spectating, never while riding.
  bool switching_allowed = !current_bike_live();
  if (action_pressed(BIND_PREVIOUS_BIKE, code, pressed) && switching_allowed) switch_bike(-1);
  if (action_pressed(BIND_NEXT_BIKE, code, pressed) && switching_allowed) switch_bike(+1);
  // The swapped frame's pixels are not the program's to read any more; the
  // next frame is read before its swap instead.
  if (action_pressed(BIND_SCREENSHOT, code, pressed) && app->view != EDITOR_VIEW) ui.screenshot_pending = true;
  if (pressed && code >= '0' && code <= '9') {
    int digit = code - '0';
    int cameras = track_camera_count();
    // Digit d picks camera d-1, and '0' gives -1, the free camera. Digits past the track's cameras
    // give the last one: with 3 cameras, '5' picks camera 2. A track without cameras always gives
    // -1.
    ui.trackside_camera = (digit < cameras ? digit : cameras) - 1;
  }
}

int capture_axis_choice(const int* raw_values, int count, float* minimum, float* maximum) {
  int best = -1;
  float best_value = 0;
  for (int i = 0; i < count; i++) {
    // Raw axis values are scaled by 1/32768 to about -1..1; the axis moved furthest from centre is
    // the candidate.
    float v = raw_values[i] / 32768.0f;
    if (best < 0 || fabsf(v) > fabsf(best_value)) best = i, best_value = v;
  }
  // The axis must be past half travel (beyond 16384 raw) to be chosen.
  if (best < 0 || fabsf(best_value) <= 0.5f) return -1;
  float sign = best_value > 0 ? 1.0f : -1.0f;
  *minimum = 0.0625f * sign;
  *maximum = 0.9375f * sign;
  return best;
}

static void capture_tick() {
  KuvoWindow* w = ui.window;
  if (!w->capture_control || w->capture_axis_count <= 0) return;
  int raw[DEVICE_AXIS_LIMIT * 8];
  // At most the raw buffer's size of axes is read.
  int count = w->capture_axis_count < (int)std::size(raw) ? w->capture_axis_count : (int)std::size(raw);
  for (int i = 0; i < count; i++) raw[i] = read_axis(w->capture_axes[i]);
  float minimum, maximum;
  int chosen = capture_axis_choice(raw, count, &minimum, &maximum);
  if (chosen < 0) return;
  SettingBinding* binding = (SettingBinding*)w->capture_control;
  if (binding->axis) close_axis(binding->axis);
  // Choosing an axis clears any key binding. The axis is opened after the capture stops, under its
  // stored name.
  binding->key_name = nullptr;
  binding->key_code = 0;
  binding->axis_name = intern_string(w->capture_axis_names[chosen]);
  binding->axis_minimum = minimum;
  binding->axis_maximum = maximum;
  stop_binding_capture(w);
  binding->axis = open_axis(w, binding->axis_name);
}

void tick_input(App* app, double tick_real_time, double now) {
  if (!ui.window) return;
  long seconds = (long)floor(tick_real_time);
  // The deadline is split into whole seconds and microseconds, with rounding that carries:
  // 12.9999996 becomes 13 s and 0 µs, not 12 s and 1000000 µs.
  long microseconds = (long)llround((tick_real_time - seconds) * 1e6);
  if (microseconds >= 1000000) seconds++, microseconds -= 1000000;
  KuvoEvent event;
  // Events are handled one by one until none is returned.
  for (;;) {
    bool got = tick_real_time >= now ? next_event(ui.window, &event)
                                     : next_event_until(ui.window, seconds, microseconds, &event);
    if (!got) break;
    handle_key(app, event.code, event.pressed);
  }
  // A running axis capture is checked once per tick, after the events.
  capture_tick();
  for (int i = 0; i < BIKE_CONTROL_COUNT; i++) {
    int b = ui.control_binding[i];
    if (b < 0) continue;
    const SettingBinding& binding = settings.bindings[b];
    if (!binding.axis) continue;
    float range = binding.axis_maximum - binding.axis_minimum;
    if (range == 0) continue;
    // Maps the binding's range onto 0..1. For the range -0.0625..-0.9375 (span -0.875), a raw
    // value of -32768 gives (-1+0.0625)/-0.875 ≈ 1.07, clamped to 1, and a centred axis gives ≈
    // -0.07, clamped to 0.
    float v = (read_axis(binding.axis) / 32768.0f - binding.axis_minimum) / range;
    app->controls[i].value = clamp(v, 0.0f, 1.0f);
  }
}

// ---------------------------------------------------------------------------
// Player and camera controls

BikeControls player_controls_of(const float channels[CONTROL_CHANNELS], float clutch, bool reversed_steering,
                                bool sticky_sit, bool* sit_latch, float* sit_previous) {
  BikeControls c = {};
  // Channels: 0 steer, 1 throttle, 2 front brake, 3 rear brake, 4 shift, 5 clutch, 6 sit/dab, 7
  // back up, 8 lean.
  c.steer = reversed_steering ? -channels[0] : channels[0];
  c.throttle = channels[1];
  c.front_brake = channels[2];
  c.rear_brake = channels[3];
  if (sticky_sit) {
    // With sticky sit, each rise of channel 6 past 0.5 flips the latch, so one press sits and the
    // next stands.
    if (channels[6] > 0.5f && *sit_previous <= 0.5f) *sit_latch = !*sit_latch;
    c.sit_dab = *sit_latch ? 1.0f : 0.0f;
  } else {
    c.sit_dab = channels[6];
  }
  *sit_previous = channels[6];
  c.back_up = channels[7];
  c.lean = channels[8];
  // Channel 5 at 7/8 or more gives 0, and 0 gives 1: 0.4375 gives 0.5.
  float target = clamp(1.0f - channels[5] * 8.0f / 7.0f, 0.0f, 1.0f);
  // The clutch rises by at most 4*SIMULATION_STEP per tick from the bike's current value but drops
  // at once.
  c.clutch = target > clutch ? fminf(target, clutch + 4.0f * (float)SIMULATION_STEP) : target;
  // Shift is -1, 0 or +1 with a dead zone of ±0.5.
  c.shift = channels[4] > 0.5f ? 1 : channels[4] < -0.5f ? -1 : 0;
  return c;
}

// Automatic switching: the camera the track names for the gate the current
// bike must pass next; the free camera is never switched away from.
static void follow_gate_cameras() {
  const Track* track = race.timing.track;
  int slot = current_slot();
  // Acts only with automatic switching on, a track camera (not the free one) in use, and a bike in
  // the current slot.
  if (!ui.auto_switch || ui.trackside_camera < 0 || !track || slot >= RACE_SLOTS || !race.bikes[slot]) return;
  if (!track_has_gates(track)) return;
  int gate = race_gate(track, race.timing.riders[slot].gates_passed);
  // Gates beyond the gate-camera table, and gates naming no valid camera, keep the current camera.
  if (gate < 0 || gate >= CAMERA_GATE_TABLE) return;
  int camera = track->gate_camera[gate];
  if (camera < 0 || camera >= track->cameras.count || camera == ui.trackside_camera) return;
  ui.trackside_camera = camera;
  ui.camera_changed = true;
}

static void camera_controls(App* app) {
  const float* ch = app->channels;
  if (app->view == CHASE_VIEW) {
    // Channel 0 turns the orbit by ch0 * 2π/1024 per tick, and the angle is wrapped into (-π, π].
    float yaw = ui.orbit_yaw + ch[0] * 2.0f * (float)M_PI / 1024.0f;
    while (yaw > (float)M_PI) yaw -= 2.0f * (float)M_PI;
    while (yaw <= -(float)M_PI) yaw += 2.0f * (float)M_PI;
    ui.orbit_yaw = yaw;
    // Channels 1 and 2 move the camera closer, no nearer than 0.25, or farther, by CHASE_STEP per
    // tick; channel 4 raises or lowers it by SIMULATION_STEP per unit.
    if (ch[1] > 0.5f) ui.orbit_distance = fmaxf(0.25f, ui.orbit_distance - CHASE_STEP);
    if (ch[2] > 0.5f) ui.orbit_distance += CHASE_STEP;
    ui.orbit_height += (float)SIMULATION_STEP * ch[4];
  } else if (app->view == TRACKSIDE_VIEW) {
    // A rise of channel 6 past 0.5 toggles automatic switching.
    if (ch[6] > 0.5f && ui.auto_switch_previous <= 0.5f) ui.auto_switch = !ui.auto_switch;
    ui.auto_switch_previous = ch[6];
    follow_gate_cameras();
  }
  // The trackside code may pick another camera; its answer becomes the current one.
  if (app->view == TRACKSIDE_VIEW) ui.trackside_camera = trackside_view_tick(app, view_controls());
}

void tick_controls(App* app) {
  // No window, the title screen, or an open menu: the controls do nothing.
  if (!ui.window || app->view == TITLE_VIEW || menu_shown()) return;
  Bike* bike = current_bike();
  // Without a live bike, the channels steer the spectator cameras instead.
  if (!current_bike_live()) {
    camera_controls(app);
    return;
  }
  // The bike's own clutch value is passed in so the rise of the clutch can be limited from where
  // it is.
  BikeControls c = player_controls_of(app->channels, bike->controls.clutch, choice_is_yes(settings.reverse_steering),
                                      choice_is_yes(settings.sticky_dab), &ui.sit_latch, &ui.sit_previous);
  // In a time trial, holding back-up past 0.5 aborts the attempt when the setting allows it; the
  // controls are still passed to the bike.
  if (race.time_trial && c.back_up > 0.5f && choice_is_yes(settings.time_trial_abort)) abort_attempt();
  set_controls(bike, &c);
}
