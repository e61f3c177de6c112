// Start-up's GL steps between the window and the first race.
#include "core/app_gl.h"

#include "assets/model.h"
#include "core/controls.h"
#include "core/options.h"
#include "core/settings.h"
#include "platform/window.h"
#include "race/session.h"
#include "render/shaders.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "render/track_gl.h"
#include "render/world_render.h"
#include "ui/font.h"
#include "ui/text.h"

#include <GL/gl.h>

void app_gl_startup(const LaunchOptions* o, void (*show_loading_screen)()) {
  // "Shaders/Copy" and "Shaders/Direct" are the last two terrain methods.
  bool terrain_shaders = settings.render_texture.index >= 3;
  gl_startup(settings.use_shader.index == 1, terrain_shaders);
  render_options.texture_level_drop = o->texture_level_drop;
  render_options.compression = settings.texture_compress.index;
  render_options.vertex_arrays = !o->novertexarrays;
  render_options.lod_scale = o->lod_scale;
  render_options.lod_bias = o->lod_bias;
  render_options.reflections = settings.reflections.index == 1;
  terrain_settings = TerrainRenderSettings{settings.render_texture.index, o->ground_texture_size,
                                           o->ground_texture_level_drop < 4 ? o->ground_texture_level_drop : 4,
                                           settings.ground_mipmaps.index == 1, o->terrain_detail, !o->novertexarrays,
                                           shader_state.terrain_in_use};
  load_startup_textures();
  load_fonts();
  set_loading_screen(show_loading_screen);
}

void app_gl_race_hooks(RaceConfig* config) {
  config->before_track_load = gl_before_track_load;
  config->after_track_load = gl_after_track_load;
  config->shaders = shader_state.in_use;
}

// Centred on (x, y) in window pixels, one line one twentieth of the height.
static void draw_screen_text(const char* text, float x, float y, float scale) {
  KuvoWindow* window = game_window();
  if (!window) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, window->client_width, window->client_height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  float size = window->client_height / 20.0f * scale;
  const float white[4] = {1, 1, 1, 1};
  draw_text_at(&font_main, text, x - text_width(&font_main, text) * size * 0.5f, y - size * 0.5f, size, white);
}

void show_loading_screen() {
  KuvoWindow* window = game_window();
  int width, height;
  // A load started inside a frame shows on that frame's swap instead.
  if (!window || window->in_frame || !begin_frame(window, &width, &height)) return;
  // The fonts draw the text once they exist; until then the screen is only cleared.
  draw_loading_screen(width, height, draw_screen_text);
  end_frame(window);
}

void app_gl_shutdown(bool with_window) {
  if (with_window) {
    terrain_render_free();
    delete_programs();
    fonts_free();
    texture_cache_reset();
    forget_number_plates();
  }
  model_cache_reset();
}
