// The texture cache in the GL context: names to texture ids (0 = none),
// uploads with the mip chain, level drops and compression, generations and
// the purge after a track load, animated textures, companion normal and
// specular maps, the rider-number texture, and the CPU image cache that
// keeps RGBA pixels for code composing images itself.
#pragma once
#include <cstddef>

// What the renderer reads from the settings and the command line; the
// start-up code fills it before anything is loaded.
struct RenderOptions {
  int texture_level_drop;  // 0..4 (larger values are clipped)
  int compression;         // 0 never, 1 images tagged "[compress]", 2 always
  bool vertex_arrays;      // false with --novertexarrays: immediate mode
  float lod_scale;         // model level of detail (0 keeps the base model)
  float lod_bias;
  bool reflections;        // reflective passes drawn
};
// The debug log lines follow the assets library's debug level.
extern RenderOptions render_options;

// Upload flags.
enum {
  TEXTURE_REPEAT_S = 1,
  TEXTURE_REPEAT_T = 2,
  TEXTURE_COMPRESS = 4,
  TEXTURE_SINGLE_LEVEL = 8,  // level 0 only, no mipmaps
};

// Uploads level 0 and (unless TEXTURE_SINGLE_LEVEL) every level of the
// chain behind it; adds the bytes to the texture memory counter. Returns
// the new texture name, 0 when GL gives none.
unsigned upload_texture(const unsigned char* pixels, int width, int height, int channels, int flags);
// As above after skipping up to `drop` leading levels (each only while both
// sides exceed 128) and any further levels the driver's size limit needs.
// The size must already be a power of two.
unsigned upload_texture_dropped(const unsigned char* pixels, int width, int height, int channels, int flags,
                                int drop);

// The cached texture of a name (see the name rules in the README); 0 when
// it cannot be read. Stamps the record with the current generation.
unsigned load_texture(const char* name);
const char* texture_name(unsigned tid);
// The PNG options text of a texture, null when none.
const char* texture_options(unsigned tid);
// Texture size as uploaded (level 0), false for an unknown id.
bool texture_size(unsigned tid, int* width, int* height);

// The CPU image cache: RGBA pixels with their mip chain, after the level
// drop and power-of-two resampling. The data stays owned by the cache.
bool load_image_rgba(const char* name, const unsigned char** pixels, int* width, int* height);
const char* image_name(const unsigned char* pixels);

// A texture's normal ("_norm") or specular ("_spec") companion for a
// texture used on a model: beside the texture, then beside the model.
// 0 when shader programs are not in use or nothing is found.
unsigned companion_map(const char* texture, const char* model, const char* kind);

// The rider number: text (at most 7 characters) drawn over a clear
// background, colours 0..1. The rasteriser draws into level 0 of an RGBA
// buffer, top row first (the plates show the texture's first row at their
// top edge): white becomes the background colour, black the foreground, and
// alpha 0 stays clear. The fonts install theirs, and until then a small
// built-in digit face is used.
typedef void (*TextRasteriser)(unsigned char* rgba, int width, int height, const char* text);
void set_number_rasteriser(TextRasteriser rasteriser);
unsigned make_number_texture(const char* text, int width, int height, const float background[3],
                             const float foreground[3]);

// Animated textures: the image shown follows the tick (once per drawn frame).
void update_texture_animations(int tick);
void start_texture_animation(unsigned tid, int tick);
void pause_texture_animation(unsigned tid);

// Generations: assets loaded while no track has been loaded stay (0); a
// track change starts a new generation (textures, images and models) and
// zeroes the texture memory counter; after the load everything not
// stamped with it is purged.
void begin_asset_generation();
int asset_generation();
size_t texture_memory_used();
// Logs "%d MB texture memory used" and purges stale textures, images,
// animations and models.
void finish_asset_generation();
void purge_stale_assets();

// Deletes every cached texture and image and forgets aliases, animations
// and counters (shutdown, tests).
void texture_cache_reset();
int texture_cache_count();
int image_cache_count();
int texture_animation_count();
