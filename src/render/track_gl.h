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
//   (terrain renderer create)
//   finish_asset_generation()         "%d MB texture memory used", purge
#pragma once

struct Track;

// Fills every texture id of the track from the texture cache (0 where a
// name is missing or unreadable) and gives the model drawing the track's
// lighting. At debug level 1 logs the texture memory after the ground,
// flaggers, billboards and statues.
void track_gl_load(Track* track, int debug_level);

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
