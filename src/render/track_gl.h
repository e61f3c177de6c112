// A track's GL steps: texture ids for everything the loaded Track names
// (surfaces, roost, decals, sky, flares, billboards, statues, flaggers,
// map), the texture-memory log lines, the "Loading track..." screen and the
// start-up textures. The track library loads on the CPU; a headless run
// never calls these.
//
// A track load with a window, in order:
//   begin_asset_generation()          when the track differs from the last one
//   draw_loading_screen(...) + swap
//   track_load(...)                   CPU: files, terrain, models
//   track_gl_load(&track, debug)      this file
//   terrain_render_create(...)       ground tiles and level of detail
//   finish_asset_generation()         "%d MB texture memory used", purge
#pragma once

struct Track;

// Fills every texture id of the track from the texture cache (0 where a
// name is missing or unreadable) and gives the model drawing the track's
// lighting. At debug level 1 logs the texture memory after the ground,
// flaggers, billboards and statues.
void track_gl_load(Track* track, int debug_level);

// The two GL steps around a track load, in the shape the race session's
// hooks take. Before: a folder other than the last one starts a new asset
// generation, then the loading screen is shown. After: track_gl_load at the
// assets' debug level, then finish_asset_generation (also after a failed
// load, given null, so its assets do not linger).
void gl_before_track_load(const char* folder);
void gl_after_track_load(Track* track);
// What shows the loading screen at once (draw_loading_screen plus a buffer
// swap), installed by the program that owns the window; null shows nothing.
void set_loading_screen(void (*show)());
// Forgets the last folder (tests).
void track_gl_reset();

// Clears the screen of width x height pixels and, with a text drawer, puts
// "Loading track..." in its middle. The caller swaps the buffers.
typedef void (*ScreenTextDrawer)(const char* text, float x, float y, float scale);
void draw_loading_screen(int width, int height, ScreenTextDrawer draw_text);

// Start-up's HUD and title textures, loaded at full detail when present.
struct StartupTextures {
  unsigned tach, shifter, pitboard, title;
};
extern StartupTextures startup_textures;
void load_startup_textures();
