// Texture ids for a loaded track, the loading screen and the start-up
// textures.
#include "render/track_gl.h"

#include "assets/image.h"

#include "platform/kuvo.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "render/world_render.h"
#include "track/track.h"

#include <cstdio>
#include <cstring>

// Set only by load_startup_textures; every field keeps whatever id load_texture returned for its
// file.
StartupTextures startup_textures;

// File-wide state shared by the load hooks: the folder of the last track whose asset generation
// began here, and the hook that shows the loading screen.
static struct {
  // An empty string means no last folder, so the next gl_before_track_load always begins a
  // generation; track_gl_reset and a failed load both empty it.
  char last_folder[TRACK_NAME_MAX];
  void (*show_loading_screen)();
} state;

// A null name gives id 0 without touching the texture cache, so every optional texture of the
// track can go through this one call.
static unsigned texture_or_none(const char* name) { return name ? load_texture(name) : 0; }

// Each line reports the running total, so the difference between two lines is the share of the
// steps between them.
static void log_memory(int debug_level, const char* step) {
  if (debug_level >= 1) kuvo_log("%lu bytes texture memory used after %s\n", (unsigned long)texture_memory_used(), step);
}

static void ground_textures(HeightField* hf) {
  for (int k = 0; k < hf->surface_type_count; k++) {
    SurfaceType* type = &hf->surface_types[k];
    type->texture_id = texture_or_none(type->texture);
    // Each surface type's roost emitters get their own ids, beside the surface's own texture.
    for (RoostEmitter& emitter : type->roost) emitter.texture_id = texture_or_none(emitter.texture);
  }
  for (int k = 0; k < hf->decals.count; k++) {
    TerrainDecal* decal = array_at<TerrainDecal>(&hf->decals, k);
    decal->texture_id = texture_or_none(decal->texture);
    decal->normal_map_id = texture_or_none(decal->normal_map);
    decal->specular_map_id = texture_or_none(decal->specular_map);
  }
}

static void lighting_textures(Lighting* lighting) {
  for (int face = 0; face < SKY_FACES; face++) lighting->sky_id[face] = texture_or_none(lighting->sky[face]);
  lighting->sky_env_id = texture_or_none(lighting->sky_env);
  for (int k = 0; k < lighting->flares.count; k++) {
    LensFlare* flare = array_at<LensFlare>(&lighting->flares, k);
    for (int e = 0; e < flare->element_count; e++)
      flare->elements[e].texture_id = texture_or_none(flare->elements[e].texture);
  }
  set_model_lighting(lighting->global_ambient, lighting->ambient);
}

// Loads the half-open range [from, to), also cut at the billboard count, so a
// first_track_billboard past the array end reads nothing extra.
static void billboard_textures(Track* track, int from, int to) {
  for (int k = from; k < to && k < track->billboards.count; k++) {
    Billboard* billboard = array_at<Billboard>(&track->billboards, k);
    billboard->texture_id = texture_or_none(billboard->texture);
  }
}

static void flagger_textures(Track* track) {
  for (SpecialFlagger& special : track->special_flaggers) {
    // A special flagger with a negative billboard index has no billboard, so none of its textures
    // are loaded; at most five are loaded whatever texture_count says.
    if (special.billboard < 0) continue;
    for (int k = 0; k < special.texture_count && k < 5; k++) special.texture_ids[k] = texture_or_none(special.textures[k]);
  }
  for (int k = 0; k < track->flaggers.count; k++) {
    Flagger* flagger = array_at<Flagger>(&track->flaggers, k);
    // Every ordinary flagger fills exactly two texture slots.
    for (int t = 0; t < 2; t++) flagger->texture_ids[t] = texture_or_none(flagger->textures[t]);
  }
}

static void statue_textures(Track* track) {
  for (int k = 0; k < track->statues.count; k++) {
    Statue* statue = array_at<Statue>(&track->statues, k);
    // Only a statue with a model draws its texture.
    if (!statue->model) continue;
    statue->texture_id = texture_or_none(statue->texture);
    statue->normal_map_id = texture_or_none(statue->normal_map);
    statue->specular_map_id = texture_or_none(statue->specular_map);
  }
}

// Lighting goes first so the models already have the track's ambient light; the later steps run in
// the order their log lines name, each line giving the total so far.
void track_gl_load(Track* track, int debug_level) {
  lighting_textures(&track->lighting);
  ground_textures(&track->terrain);
  log_memory(debug_level, "hf creation");
  // Flagger billboards lie before the first track billboard.
  flagger_textures(track);
  billboard_textures(track, 0, track->first_track_billboard);
  log_memory(debug_level, "flagger creation");
  billboard_textures(track, track->first_track_billboard, track->billboards.count);
  log_memory(debug_level, "billboard creation");
  statue_textures(track);
  log_memory(debug_level, "statue creation");
  track->map_texture_id = texture_or_none(track->map_texture);
}

// The viewport is set to the whole window first, so the clear covers all of it; the text goes at
// half width and half height at scale 1.
void draw_loading_screen(int width, int height, ScreenTextDrawer draw_text) {
  glViewport(0, 0, width, height);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (draw_text) draw_text("Loading track...", (float)width * 0.5f, (float)height * 0.5f, 1.0f);
}

void load_startup_textures() {
  startup_textures.tach = load_texture("!@tach.png");
  startup_textures.shifter = load_texture("!@shifter.png");
  startup_textures.pitboard = load_texture("!@pitboard.png");
  startup_textures.title = load_texture("!@title.png");
}

// Passing null turns the loading screen off.
void set_loading_screen(void (*show)()) { state.show_loading_screen = show; }

// With the folder emptied, the next load begins a new generation even for the same folder;
// forgetting the number plates makes every slot rebuild its plate and reload its textures on its
// next draw.
void track_gl_reset() {
  state.last_folder[0] = 0;
  forget_number_plates();
}

void gl_before_track_load(const char* folder) {
  // strcmp is nonzero only for a different folder; the folder is then copied with snprintf, so a
  // name of TRACK_NAME_MAX or more characters is cut to fit.
  if (strcmp(folder, state.last_folder)) {
    begin_asset_generation();
    snprintf(state.last_folder, sizeof state.last_folder, "%s", folder);
  }
  // The loading screen is shown on every call, whether or not the folder changed.
  if (state.show_loading_screen) state.show_loading_screen();
}

void gl_after_track_load(Track* track) {
  // A null track stands for a failed load.
  if (track) {
    track_gl_load(track, assets_debug_level());
    // The frame loop updates the ground only after drawing; without this
    // the first frame of every race would show the ground untextured.
    if (terrain_render_create(&track->terrain, &track->lighting)) terrain_frame_update();
    if (assets_debug_level() >= 1)
      kuvo_log("%lu bytes texture memory used after low detail ground textures\n", (unsigned long)texture_memory_used());
  } else {
    // The ground is freed and the folder forgotten, so a retry of the same folder begins a fresh
    // generation.
    terrain_render_free();
    state.last_folder[0] = 0;
  }
  // Runs on both paths, success and failure.
  finish_asset_generation();
}
