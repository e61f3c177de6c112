// Fills the HUD's view record from the main loop and picks what each view
// mode shows over the world.
#include "core/hud_frame.h"

#include "core/settings.h"
#include "core/world_view.h"
#include "net/session.h"
#include "race/series.h"
#include "render/cameras.h"
#include "render/models_gl.h"
#include "render/terrain_render.h"
#include "render/track_gl.h"
#include "render/world_render.h"
#include "track/track.h"
#include "ui/hud.h"

#include <GL/gl.h>

// The ground count adds two per drawn fan to the plain triangle count; before the terrain renderer
// is ready the zero-filled info makes it 0. The decal counter is always written as 0.
static void frame_counters(HudView* view) {
  TerrainRenderInfo terrain = terrain_render_ready() ? terrain_render_info() : TerrainRenderInfo{};
  view->counters[HUD_GROUND] = terrain.triangles_drawn + 2 * terrain.fans_drawn;
  view->counters[HUD_MODELS] = render_stats.triangles;
  view->counters[HUD_BILLBOARDS] = world_stats.billboards_drawn;
  view->counters[HUD_DECALS] = 0;  // decals are composed into ground tiles, not drawn per frame
  view->counters[HUD_TEXTURES] = world_stats.texture_binds;
  view->counters[HUD_SHADERS] = world_stats.program_changes;
}

// The title view returns before the clock is sampled, so last_clock keeps the last non-title
// frame's time: leaving the title at 40 s after a HUD frame at 10 s gives a first frame_seconds of
// 30.
void draw_game_hud(const App* app, const ViewControls* controls, int width, int height) {
  HudView view = {};
  view.race = &race;
  view.track = current_track.loaded ? &current_track : nullptr;
  view.width = width, view.height = height;
  projection_extents(width, height, (float)settings.fov.value, &view.u, &view.v);
  if (app->view == TITLE_VIEW) {
    draw_title_screen(width, height, view.u, view.v, startup_textures.title, nullptr);
    return;
  }
  // frame_seconds is measured between this function's own calls from successive target_time
  // values, not taken from the loop; the very first call measures from 0.
  static double last_clock = 0;
  view.clock = app->timing.target_time;
  view.frame_seconds = view.clock - last_clock;
  last_clock = view.clock;
  view.draw_fps = settings.draw_fps, view.draw_time = settings.draw_time, view.draw_ping = settings.draw_ping;
  view.draw_render_stats = app->options.draw_render_stats;
  view.lean_indicator = settings.lean_indicator.index == 1;
  view.connected = net_connected();
  view.ping_ms = net_ping_ms();
  view.offset_ms = net_offset_ms();
  view.series_event = current_series_event_name()[0] ? current_series_event_name() : nullptr;
  frame_counters(&view);
  glViewport(0, 0, width, height);

  // The camera returned for -1 is treated as the free camera: the running order is drawn for every
  // other chosen camera, even with the HUD hidden, while the name and status lines need show_hud.
  if (app->view == TRACKSIDE_VIEW) {
    // The running order belongs to a track camera's picture, like the lap
    // board; the name line and the statistics to the HUD.
    TracksideCamera* free_camera = trackside_view_camera(-1);
    if (trackside_view_camera(controls->trackside_camera) != free_camera) draw_running_order(&view);
    if (app->show_hud && controls->auto_switch) draw_watched_name(&view);
    if (app->show_hud) draw_status_lines(&view);
  } else if (app->show_hud && (app->view == RIDER_VIEW || app->view == CHASE_VIEW)) {
    draw_race_board(&view);
    draw_rider_display(&view);
  }
  if (app->paused && app->show_paused_text) draw_paused_text(&view);
  int slot = race.current_slot;
  // The warmup text needs the current slot in range, holding a bike ridden by a human, in an
  // online race that has no server slot yet; the bounds check comes first so the arrays are never
  // read out of range.
  bool live = slot >= 0 && slot < RACE_SLOTS && race.bikes[slot] && race.kind[slot] == KIND_HUMAN;
  if (live && race.online && !race.has_server_slot) draw_warmup_text(&view);
}
