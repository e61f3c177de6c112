// Start-up, the main loop and shutdown, in the order the game depends on.
#include "core/app.h"

#include "assets/image.h"
#include "bike/catalogue.h"
#include "bike/world.h"
#include "core/app_gl.h"
#include "core/controls.h"
#include "core/data_lists.h"
#include "core/helpers.h"
#include "core/menu_hooks.h"
#include "core/settings.h"
#include "core/sound.h"
#include "demos/demo_file.h"
#include "files/data.h"
#include "files/digest.h"
#include "files/stream.h"
#include "gamedata_digests.h"
#include "net/session.h"
#include "platform/kuvo.h"
#include "platform/udp.h"
#include "race/series.h"
#include "race/session.h"
#include "render/terrain_render.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const BikeControl bike_control_table[BIKE_CONTROL_COUNT] = {
    {"Left", 0, +1, 0},          {"Right", 0, -1, 0},         {"Throttle", 1, +1, 0},
    {"Front Brake", 2, +1, 0},   {"Rear Brake", 3, +1, 0},    {"Upshift", 4, +1, 0},
    {"Downshift", 4, -1, 0},     {"Clutch", 5, +1, 0},        {"Sit/Dab", 6, +1, 0},
    {"Back up", 7, +1, 0},       {"Lean Forward", 8, -1, 0},  {"Lean Backward", 8, +1, 0},
};

void sum_control_channels(const BikeControl* controls, int count, float channels[CONTROL_CHANNELS]) {
  for (int i = 0; i < CONTROL_CHANNELS; i++) channels[i] = 0;
  for (int i = 0; i < count; i++) channels[controls[i].channel] += controls[i].weight * controls[i].value;
}

static bool stock_shapes = false;

static volatile sig_atomic_t quit_flag = 0;
void request_quit() { quit_flag = 1; }
bool quit_requested() { return quit_flag != 0; }
static void on_signal(int) { quit_flag = 1; }

static void install_signal_handlers() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// A headless run must never block on a message box, even one shown before
// the command line is parsed.
static bool wants_headless(int argc, char** argv) {
  for (int i = 1; i < argc && strcmp(argv[i], "--"); i++)
    if (!strcmp(argv[i], "--headless")) return true;
  return false;
}

// The race owns the bikes and the track; start-up hands it the options and
// starts the first race.
static void start_races(App* app) {
  const LaunchOptions* o = &app->options;
  RaceConfig config = {o->debug_level, o->practice, o->erode, "@results.txt", o->telemetry, nullptr, nullptr, false, o->learn,
                       o->roost_frequency, nullptr, o->robot_rider};
  if (game_window()) app_gl_race_hooks(&config);
  race_init(&config);
  // A demo on the command line is played when its header checks.
  bool demo = o->file && choose_demo(o->file);
  if (o->file && !demo) kuvo_log("Can't play demo %.900s\n", o->file);
  app->launch = {demo, o->race, o->warp, o->quit_after_race, o->rotate_lineup, find_series(o->series)};
  app->track_loaded = start_first_race(&app->launch);
  NetConfig net_config = {o->password, o->fake_lag, o->fake_loss, stock_shapes, menu_editing_setup};
  net_init(&net_config);
  if (o->connect) net_connect(o->connect);
}

// A demo or a server named on the command line that cannot be had ends the
// start with the reason, as an unknown series does: the run would otherwise
// look like a success doing something else.
static bool command_line_can_be_done(const LaunchOptions* o) {
  if (o->file) {
    Stream* demo = data_open(o->file, "rb");
    if (!demo) {
      fprintf(stderr, "Can't open demo \"%s\"\n", o->file);
      return false;
    }
    data_close(demo);
    if (!choose_demo(o->file)) {
      fprintf(stderr, "Can't play demo \"%s\": not a demo file (the log says why)\n", o->file);
      return false;
    }
  }
  NetAddress server;
  if (o->connect && !net_resolve(o->connect, NET_DEFAULT_PORT, &server)) {
    fprintf(stderr, "Can't resolve address \"%s\"\n", o->connect);
    return false;
  }
  return true;
}

static bool startup(App* app, int argc, char** argv, int* exit_status) {
  kuvo_set_headless(wants_headless(argc, argv));
  memcpy(app->controls, bike_control_table, sizeof app->controls);
  bike_catalogue_init();
  message_ring_clear();

  // The game data is the first search folder whose base archive carries the
  // digest of the data this build generated. Looking creates the home
  // folder and puts the log there unless KUVO_LOGFILE says otherwise.
  int data_folder_number = find_game_data(game_data_digest_hex);
  if (data_folder_number < 0) {
    message_box("Problem starting Kestrix", "Can't find game data\n");
    *exit_status = 1;
    return false;
  }
  kuvo_log("Game data in %s\n", data_folder(data_folder_number));
  // Only riders on the stock collision shapes may join a server.
  stock_shapes = stock_shapes_match(stock_shapes_digest_hex);

  // A physics library of the wrong precision cannot run the bikes at all.
  if (!physics_init()) {
    *exit_status = 1;
    return false;
  }

  // Settings: defaults, the stability preset, the graphics lists, then the file.
  settings_reset();
  apply_stability(100);
  settings_list_graphics();
  read_config();
  int lines = settings.message_lines;
  message_set_line_limit(lines < 0 ? 0 : lines > MESSAGE_RING_SIZE ? MESSAGE_RING_SIZE : lines);
  LaunchOptions* o = &app->options;
  derive_render_options(&settings, o);
  o->width = settings.xres, o->height = settings.yres;
  o->draw_fps = settings.draw_fps, o->draw_time = settings.draw_time, o->draw_ping = settings.draw_ping;

  if (parse_command_line(argc, argv, &app->options)) {
    *exit_status = 1;
    return false;
  }
  settings.xres = o->width, settings.yres = o->height;
  settings.draw_fps = o->draw_fps, settings.draw_time = o->draw_time, settings.draw_ping = o->draw_ping;
  assets_set_debug_level(o->debug_level);
  if (o->open_home) {
    *exit_status = open_home_folder() ? 0 : 1;
    return false;
  }

  bool debug = o->debug_level > 0;
  int tracks = list_tracks(debug);
  if (!tracks) {
    fputs("No tracks found\n", stderr);
    *exit_status = 1;
    return false;
  }
  int demos = list_demos(debug);
  kuvo_log("%d tracks, %d demos\n", tracks, demos);
  load_installed_series(o->debug_level);
  if (o->series && find_series(o->series) < 0) {
    fprintf(stderr, "No series \"%s\"\n", o->series);
    *exit_status = 1;
    return false;
  }
  if (!command_line_can_be_done(o)) {
    *exit_status = 1;
    return false;
  }
  if (o->track) settings_select_track_or_say(o->track, "--track");
  if (app->options.nommx) kuvo_log("Ignoring MMX\n");
  app->show_paused_text = !app->options.hidden_pause;
  app->show_hud = !app->options.hidden_hud;
  WindowStart window = open_game_window(app);
  if (window == WINDOW_FAILED) {
    *exit_status = 1;
    return false;
  }
  app->window_never_drawable = window == WINDOW_NOT_DRAWABLE;
  sound_startup(&app->options);
  start_races(app);
  plug_in_menus(app);
  return true;
}

static void run_tick(App* app, double tick_time, double now) {
  tick_input(app, tick_time, now);
  sum_control_channels(app->controls, BIKE_CONTROL_COUNT, app->channels);
  if (tick_frozen(app)) return;
  if (!app->track_loaded) app->view = TITLE_VIEW;
  tick_controls(app);
  net_tick();
  if (net_connected()) app->paused = false;
  if (!app->paused && app->view != TITLE_VIEW && !net_waiting_for_server_tick()) {
    race_step();
    sound_tick(app);
  }
}

static void main_loop(App* app) {
  frame_timing_start(&app->timing, &app->clock);
  FrameParams params = {};
  params.lock_fps = app->options.lock_fps;
  params.warp = app->options.warp;
  while (!quit_requested() && !app->window_never_drawable) {
    if (app->track_loaded && app->view == TITLE_VIEW) app->view = view_after_title();
    if (!draw_game_frame(app)) break;
    sound_frame(app);
    params.connected = net_connected();
    params.server_tick = net.server_tick_estimate;
    params.local_tick = race.timing.tick;
    params.race_start_tick = race.timing.start_tick;
    frame_grant(&app->timing, &params, &app->clock);
    mouse_step(app);
    double now = app->clock.now(app->clock.context);
    double tick_time;
    while (next_tick(&app->timing, now, &tick_time)) run_tick(app, tick_time, now);
    if (app->view != TITLE_VIEW && race_frame_done(&app->launch)) break;
    if (app->view != TITLE_VIEW) terrain_frame_update();
    if (app->view != TITLE_VIEW) message_expire_tick();
    if (app->options.quit_after > 0 && app->timing.target_time >= app->options.quit_after) break;
  }
}

static void shutdown(App* app) {
  net_settle(2.0);
  net_leave();
  // A run started for a series event counts it however the run ends.
  if (app->options.series) record_series_event();
  free_series_list();
  sound_shutdown();
  race_shutdown();
  physics_shutdown();
  app_gl_shutdown(game_window() != nullptr);
  close_game_window();
  kuvo_log("Shut down after %lld ticks\n", (long long)app->timing.ticks);
  write_config();
  kuvo_log(nullptr);
  // The pause lets a restored display mode settle; a headless run has none.
  if (!app->options.headless) sleep_precise(1, 0);
}

int app_main(int argc, char** argv) {
  static App app;
  app.clock = real_loop_clock();
  install_signal_handlers();
  int status = 0;
  if (!startup(&app, argc, argv, &status)) {
    if (physics_running()) physics_shutdown();
    kuvo_log(nullptr);
    return status;
  }
  main_loop(&app);
  shutdown(&app);
  return 0;
}
