// The texture cache, the CPU image cache, aliases from link files, texture
// animations, generations with the purge, companion maps and the number
// texture. Image files are read by the assets library; this file owns what
// lives in the GL context.
#include "render/textures.h"

#include "assets/image.h"
#include "assets/model.h"
#include "core/helpers.h"
#include "platform/kuvo.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/shaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

RenderOptions render_options = {0, 1, true, 1.0f, 0.0f, true};

// Each loaded name gets one record. The record owns its options and name strings:
// purge_stale_assets and texture_cache_reset free both strings together with the GL texture.
struct TextureRecord {
  unsigned tid;
  int generation;  // 0 = permanent
  size_t memory;   // bytes the upload counted
  int width, height;
  char* options;   // PNG options text, or null
  char* name;      // after "!" removal and alias substitution
};

// A decoded image kept on the CPU. load_image_rgba hands out pixels without copying, so the
// pointer stays valid only until the purge or texture_cache_reset frees it. Records made by
// load_image_rgba always have 4 channels.
struct ImageRecord {
  int width, height, channels;
  unsigned char* pixels;
  int generation;
  size_t bytes;
  char* name;
};

// Holds every decoded frame, so update_texture_animations can upload a new frame into the same
// texture id. current_image is the frame last uploaded, and start_tick is the tick that
// animation_image_at counts from.
struct TextureAnimation {
  unsigned tid;
  int current_image;
  int start_tick;
  int paused;
  ImageAnimation frames;
};

// Redirects a name before the texture cache is searched. load_texture substitutes the target only
// once, so a target is never looked up as an alias again.
struct Alias {
  char* name;
  char* target;
};

// One cache for the whole process. ensure_cache sets it up on first use, and texture_cache_reset
// returns it to the not-ready state while keeping the number rasteriser.
static struct {
  bool ready;
  Array textures;    // TextureRecord, load order
  Array images;      // ImageRecord
  Array animations;  // TextureAnimation
  Array aliases;     // Alias
  int generation;
  size_t memory;
  TextRasteriser number_rasteriser;
} cache;

// Only entry points that add to the cache call this. Lookups such as texture_record test ready
// instead, so they never allocate.
static void ensure_cache() {
  if (cache.ready) return;
  array_init(&cache.textures, sizeof(TextureRecord));
  array_init(&cache.images, sizeof(ImageRecord));
  array_init(&cache.animations, sizeof(TextureAnimation));
  array_init(&cache.aliases, sizeof(Alias));
  cache.ready = true;
}

// Drains errors left by earlier calls, so the glGetError checks after it see only the calls that
// follow. The cap of 64 bounds the loop if errors keep being reported.
static void clear_gl_errors() {
  for (int k = 0; k < 64 && glGetError() != GL_NO_ERROR; k++) {
  }
}

unsigned upload_texture(const unsigned char* pixels, int width, int height, int channels, int flags) {
  GLuint tid = 0;
  glGenTextures(1, &tid);
  if (!tid) return 0;
  glBindTexture(GL_TEXTURE_2D, tid);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL_CLAMP is set first as the wrap mode. The two calls below then try GL_CLAMP_TO_EDGE; if the
  // context rejects it, GL_CLAMP stays in place and the error is recorded in no_edge_clamp.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, flags & TEXTURE_REPEAT_S ? GL_REPEAT : GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, flags & TEXTURE_REPEAT_T ? GL_REPEAT : GL_CLAMP);
  clear_gl_errors();
  if (!(flags & TEXTURE_REPEAT_S)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  if (!(flags & TEXTURE_REPEAT_T)) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  bool no_edge_clamp = glGetError() != GL_NO_ERROR;
  bool single = flags & TEXTURE_SINGLE_LEVEL;
  // When edge clamping was rejected, filtering drops to nearest sampling. Mipmapped textures then
  // use GL_NEAREST_MIPMAP_NEAREST and single-level ones use GL_NEAREST.
  GLint min_filter = no_edge_clamp ? (single ? GL_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                   : (single ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

  GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  // Compression is used only with a GL major version of 2 or more. The generic compressed formats
  // let the driver pick the encoding, so the bytes each level takes are read back below instead of
  // computed.
  bool compressed = (flags & TEXTURE_COMPRESS) && gl_caps.major >= 2;
  GLint internal = compressed ? (channels == 4 ? GL_COMPRESSED_RGBA : GL_COMPRESSED_RGB) : (GLint)format;
  float border[4];
  // GL_CLAMP with linear filtering samples the border at the edges. The border colour is therefore
  // taken from the pixels by border_colour.
  border_colour(pixels, width, height, channels, border);
  glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);

  clear_gl_errors();
  // Walks the chain stored back to back in pixels, using mip_level_offset for each level's start.
  // It stops after level 0 when TEXTURE_SINGLE_LEVEL is set, otherwise at the 1 x 1 level.
  for (int level = 0;; level++) {
    int w, h;
    mip_level_size(width, height, level, &w, &h);
    glTexImage2D(GL_TEXTURE_2D, level, internal, w, h, 0, format, GL_UNSIGNED_BYTE,
                 pixels + mip_level_offset(width, height, channels, level));
    // Only the level-0 upload is checked. A failure there deletes the texture and returns 0;
    // errors on smaller levels are not examined.
    if (level == 0 && glGetError() != GL_NO_ERROR) {
      kuvo_log("Warning: texture upload of %dx%d failed\n", width, height);
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteTextures(1, &tid);
      return 0;
    }
    if (compressed) {
      GLint size = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
      // A size of 0 or less reported by the driver adds nothing. Uncompressed levels count w * h *
      // channels bytes.
      cache.memory += size > 0 ? (size_t)size : 0;
    } else {
      cache.memory += (size_t)w * h * channels;
    }
    if (single || (w == 1 && h == 1)) break;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return tid;
}

unsigned upload_texture_dropped(const unsigned char* pixels, int width, int height, int channels, int flags,
                                int drop) {
  int skip = level_drop_count(width, height, drop);
  // Without a reported limit, 1 << 30 stands in so that no further levels are forced. Example: an
  // 8192 x 4096 image with a limit of 4096 and no requested drop leaves the loop with skip 1 (4096
  // x 2048) and forced 1. The loop always keeps at least the last level.
  int limit = gl_caps.max_texture_size > 0 ? gl_caps.max_texture_size : 1 << 30;
  int levels = mip_level_count(width, height);
  int forced = 0;
  // A size the driver cannot take loses further levels instead of failing.
  while (skip < levels - 1 && ((width >> skip) > limit || (height >> skip) > limit)) skip++, forced++;
  if (forced)
    kuvo_log("Warning: %dx%d texture reduced by %d more levels to fit the limit of %d\n", width, height, forced,
             limit);
  int w, h;
  mip_level_size(width, height, skip, &w, &h);
  // The upload starts at the first kept level; the smaller levels behind it are the image's own
  // chain, so nothing is resampled here.
  return upload_texture(pixels + mip_level_offset(width, height, channels, skip), w, h, channels, flags);
}

// Linear search by id. Ids 0 and an unready cache give null.
static TextureRecord* texture_record(unsigned tid) {
  if (!cache.ready || !tid) return nullptr;
  for (int k = 0; k < cache.textures.count; k++) {
    TextureRecord* record = array_at<TextureRecord>(&cache.textures, k);
    if (record->tid == tid) return record;
  }
  return nullptr;
}

const char* texture_name(unsigned tid) {
  TextureRecord* record = texture_record(tid);
  return record ? record->name : nullptr;
}

const char* texture_options(unsigned tid) {
  TextureRecord* record = texture_record(tid);
  return record ? record->options : nullptr;
}

bool texture_size(unsigned tid, int* width, int* height) {
  TextureRecord* record = texture_record(tid);
  if (!record) return false;
  *width = record->width;
  *height = record->height;
  return true;
}

// Clamps the setting to 0..4; for example 7 gives 4 and -1 gives 0.
static int clipped_drop(int drop) { return drop < 0 ? 0 : drop > 4 ? 4 : drop; }

// "-repeat." sets both wrap flags. "-hrepeat." does not contain "-repeat.", so a horizontal-only
// name sets only TEXTURE_REPEAT_S.
static int repeat_flags(const char* name) {
  int flags = 0;
  if (strstr(name, "-hrepeat.")) flags |= TEXTURE_REPEAT_S;
  if (strstr(name, "-vrepeat.")) flags |= TEXTURE_REPEAT_T;
  if (strstr(name, "-repeat.")) flags |= TEXTURE_REPEAT_S | TEXTURE_REPEAT_T;
  return flags;
}

// Matches case-sensitively, unlike find_texture.
static Alias* find_alias(const char* name) {
  for (int k = 0; k < cache.aliases.count; k++) {
    Alias* alias = array_at<Alias>(&cache.aliases, k);
    if (!strcmp(alias->name, name)) return alias;
  }
  return nullptr;
}

// An existing alias just gets its target replaced. If appending a new alias fails, nothing is
// recorded.
static void set_alias(const char* name, const char* target) {
  Alias* alias = find_alias(name);
  if (!alias) {
    Alias added = {xstrdup(name), nullptr};
    if (!array_append(&cache.aliases, &added)) {
      free(added.name);
      return;
    }
    alias = array_at<Alias>(&cache.aliases, cache.aliases.count - 1);
  }
  free(alias->target);
  alias->target = xstrdup(target);
}

// The first record in load order whose name matches exactly or ignoring
// case; the second kind is reused with a warning.
static TextureRecord* find_texture(const char* name) {
  for (int k = 0; k < cache.textures.count; k++) {
    TextureRecord* record = array_at<TextureRecord>(&cache.textures, k);
    if (strcasecmp(record->name, name)) continue;
    if (strcmp(record->name, name)) kuvo_log("Warning: case mismatch on '%.900s'\n", name);
    return record;
  }
  return nullptr;
}

static void append_texture(unsigned tid, size_t memory, int width, int height, char* options, const char* name) {
  TextureRecord record = {tid, cache.generation, memory, width, height, options, xstrdup(name)};
  if (!array_append(&cache.textures, &record)) {
    free(record.name);
    free(options);
  }
}

static void warn_non_power_of_two(int width, int height, const char* name) {
  if (!is_power_of_two(width) || !is_power_of_two(height))
    kuvo_log("Warning: Non power of 2 texture '%.950s'\n", name);
}

static unsigned load_link(const char* name, const char* target) {
  // Until the target resolves, the link stands for white: a chain of links
  // that returns here ends there instead of looping.
  set_alias(name, "@colors/white.png");
  // The target is loaded under its own name, so a "!" on the link's request does not carry over to
  // it. On success the alias is pointed at the record's stored name, so later requests go straight
  // there. On failure the alias stays on white.
  unsigned tid = load_texture(target);
  TextureRecord* record = texture_record(tid);
  if (record) {
    char* resolved = xstrdup(record->name);
    set_alias(name, resolved);
    free(resolved);
  }
  return tid;
}

static unsigned load_animation(ImageFile* file, const char* name, int flags) {
  ImageAnimation* frames = &file->animation;
  int first = frames->frames[0];
  const Image* image = &frames->images[first];
  size_t before = cache.memory;
  unsigned tid = upload_texture(image->pixels, image->width, image->height, image->channels, flags);
  if (!tid) return 0;
  // Starts unpaused with start_tick 0, so the animation runs from tick 0 until
  // start_texture_animation restarts it.
  TextureAnimation animation = {tid, first, 0, 0, *frames};
  if (!array_append(&cache.animations, &animation)) {
    glDeleteTextures(1, &tid);
    return 0;
  }
  memset(frames, 0, sizeof *frames);  // the animation owns the images now
  warn_non_power_of_two(image->width, image->height, name);
  // The record takes the first frame's size, and its memory is the amount the upload added to the
  // counter.
  append_texture(tid, cache.memory - before, image->width, image->height, nullptr, name);
  return tid;
}

unsigned load_texture(const char* requested) {
  if (!requested || !requested[0]) return 0;
  ensure_cache();
  // A leading "!" forces full size and is stripped before any lookup. So "!a.png" and "a.png"
  // share one record, and whichever loads first sets its size.
  int drop = clipped_drop(render_options.texture_level_drop);
  if (requested[0] == '!') {
    drop = 0;
    requested++;
  }
  char name[1024];
  // The name is copied into a fixed buffer, which truncates names longer than 1023 characters.
  snprintf(name, sizeof name, "%s", requested);
  if (Alias* alias = find_alias(name)) snprintf(name, sizeof name, "%s", alias->target);

  if (TextureRecord* record = find_texture(name)) {
    // A record from an older generation is restamped and its bytes are counted again, because
    // begin_asset_generation zeroed the counter. Permanent records (generation 0) are never
    // counted again.
    if (record->generation != 0 && record->generation != cache.generation) {
      record->generation = cache.generation;
      cache.memory += record->memory;
    }
    return record->tid;
  }

  ImageFile file;
  if (!read_image_file(name, true, &file)) return 0;
  int flags = repeat_flags(name);
  unsigned tid = 0;
  if (file.kind == IMAGE_FILE_LINK) {
    char target[1024];
    // The target is copied out because image_file_free releases file before the link is followed.
    memcpy(target, file.link, sizeof target);
    image_file_free(&file);
    return load_link(name, target);
  }
  if (file.kind == IMAGE_FILE_ANIMATION) {
    tid = load_animation(&file, name, flags);
    image_file_free(&file);
    return tid;
  }
  Image* image = &file.image;
  int file_width = image->width, file_height = image->height;
  bool max_alpha = file.from_png && options_have(file.options, "[mip_max_alpha]");
  if (file.from_png) {
    // The "[compress]" tag is applied first, then the setting overrides it. With setting 0, a
    // tagged image is uploaded uncompressed; with setting 2, every PNG is compressed.
    if (options_have(file.options, "[compress]")) flags |= TEXTURE_COMPRESS;
    if (render_options.compression == 0) flags &= ~TEXTURE_COMPRESS;
    if (render_options.compression == 2) flags |= TEXTURE_COMPRESS;
  }
  size_t before = cache.memory;
  // upload_texture_dropped needs power-of-two sides, so the image is resampled first. The
  // non-power-of-two warning below uses the file's original size.
  if (image_resample_pow2(image, max_alpha))
    tid = upload_texture_dropped(image->pixels, image->width, image->height, image->channels, flags, drop);
  else
    kuvo_log("Warning: Can't resample texture '%.900s'\n", name);
  if (!tid) {
    image_file_free(&file);
    return 0;
  }
  warn_non_power_of_two(file_width, file_height, name);
  // The size GL holds, after the level drop and any cut to the driver's limit.
  GLint width = 0, height = 0;
  glBindTexture(GL_TEXTURE_2D, tid);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  char* options = file.options;
  // Ownership of the options text moves to the record; clearing the field keeps image_file_free
  // from freeing it.
  file.options = nullptr;
  append_texture(tid, cache.memory - before, width, height, options, name);
  image_file_free(&file);
  return tid;
}

bool load_image_rgba(const char* requested, const unsigned char** pixels, int* width, int* height) {
  if (!requested || !requested[0]) return false;
  ensure_cache();
  int drop = clipped_drop(render_options.texture_level_drop);
  if (requested[0] == '!') {
    drop = 0;
    requested++;
  }
  // Unlike load_texture, this lookup uses no aliases and does not add to the memory counter. A "!"
  // is stripped just the same, so both spellings share one record.
  for (int k = 0; k < cache.images.count; k++) {
    ImageRecord* record = array_at<ImageRecord>(&cache.images, k);
    if (strcasecmp(record->name, requested)) continue;
    if (strcmp(record->name, requested)) kuvo_log("Warning: case mismatch on '%.900s'\n", requested);
    if (record->generation != 0) record->generation = cache.generation;
    *pixels = record->pixels;
    *width = record->width;
    *height = record->height;
    return true;
  }
  ImageFile file;
  if (!read_image_file(requested, false, &file)) return false;
  Image* image = &file.image;
  bool max_alpha = file.from_png && options_have(file.options, "[mip_max_alpha]");
  // The drop is applied on the CPU here. The image is then widened to RGBA, so callers always
  // receive 4 channels.
  if (!image_apply_level_drop(image, drop, max_alpha)) {
    kuvo_log("Warning: Can't resample image '%.900s'\n", requested);
    image_file_free(&file);
    return false;
  }
  image_widen_to_rgba(image);
  ImageRecord record = {image->width, image->height, 4, image->pixels, cache.generation,
                        (size_t)image->width * image->height * 4, xstrdup(requested)};
  if (!array_append(&cache.images, &record)) {
    free(record.name);
    image_file_free(&file);
    return false;
  }
  // Ownership of the pixels moves to the record; clearing the field keeps image_file_free from
  // freeing them.
  image->pixels = nullptr;
  image_file_free(&file);
  *pixels = record.pixels;
  *width = record.width;
  *height = record.height;
  return true;
}

// Matches by pointer identity, so only pointers returned by load_image_rgba are found.
const char* image_name(const unsigned char* pixels) {
  if (!cache.ready || !pixels) return nullptr;
  for (int k = 0; k < cache.images.count; k++) {
    ImageRecord* record = array_at<ImageRecord>(&cache.images, k);
    if (record->pixels == pixels) return record->name;
  }
  return nullptr;
}

// Tries base[0..length) + kind + suffix + each extension.
static unsigned first_loaded(const char* base, size_t length, const char* kind, const char* suffix) {
  static const char* const extensions[] = {".seq", ".png", ".ppm"};
  // The extensions are tried in order (.seq, then .png, then .ppm), and the first one that loads
  // wins. Bases longer than 1000 characters give 0.
  for (const char* extension : extensions) {
    char name[1100];
    if (length > 1000) return 0;
    snprintf(name, sizeof name, "%.*s%s%s%s", (int)length, base, kind, suffix, extension);
    if (unsigned tid = load_texture(name)) return tid;
  }
  return 0;
}

// Example with kind "_norm": "rock-repeat.png" tries "rock_norm-repeat.seq", then ".png", then
// ".ppm". "wood.png" tries "wood_norm.*". If neither applies or none loads, a model "bike.obj"
// gives "bike_norm.*".
unsigned companion_map(const char* texture, const char* model, const char* kind) {
  if (!shader_state.in_use) return 0;
  if (texture) {
    unsigned tid = 0;
    if (strstr(texture, "-repeat.")) {
      const char* dash = strrchr(texture, '-');
      tid = first_loaded(texture, (size_t)(dash - texture), kind, "-repeat");
    } else if (const char* dot = strrchr(texture, '.')) {
      tid = first_loaded(texture, (size_t)(dot - texture), kind, "");
    }
    if (tid) return tid;
  }
  if (model)
    if (const char* dot = strrchr(model, '.')) return first_loaded(model, (size_t)(dot - model), kind, "");
  return 0;
}

// The fallback face: 3 x 5 digits, white with a dark outline, as a font
// with outlined glyphs would leave them.
static const char* const digit_rows[10] = {
    "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
    "111100111001111", "111100111101111", "111001010010010", "111101111101111", "111101111001111",
};

// Only digits are drawn; other characters are skipped. Example: "12" on 64 x 32 gives n 2 and cell
// min(64/9, 32/7) = 4. The text is then 28 wide, starting at x0 18 and y0 6.
static void builtin_rasteriser(unsigned char* rgba, int width, int height, const char* text) {
  int n = 0;
  for (const char* c = text; *c; c++) n += *c >= '0' && *c <= '9';
  if (!n) return;
  // Each glyph is 3 cells wide with one cell of space; one cell of outline around.
  int cell = width / (4 * n + 1);
  if (cell > height / 7) cell = height / 7;
  if (cell < 1) return;
  int total_width = (4 * n - 1) * cell, x0 = (width - total_width) / 2, y0 = (height - 5 * cell) / 2;
  auto put = [&](int x, int y, unsigned char value) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    unsigned char* p = rgba + ((size_t)y * width + x) * 4;
    // Both passes of one glyph run before the next glyph, so without this guard a later glyph's
    // outline would overwrite an earlier glyph's fill.
    if (p[3] == 255 && p[0] == 255 && value == 0) return;  // fill wins over outline
    p[0] = p[1] = p[2] = value;
    p[3] = 255;
  };
  int glyph = 0;
  for (const char* c = text; *c; c++) {
    if (*c < '0' || *c > '9') continue;
    const char* rows = digit_rows[*c - '0'];
    int gx = x0 + glyph * 4 * cell;
    for (int pass = 0; pass < 2; pass++)
      for (int r = 0; r < 5; r++)
        for (int q = 0; q < 3; q++) {
          if (rows[r * 3 + q] != '1') continue;
          // Rows are stored top first, as the buffer's rows run.
          int bx = gx + q * cell, by = y0 + r * cell;
          // Pass 0 draws black squares grown by the margin, which is 1 for a cell of 4. Pass 1
          // then draws the white cells over them.
          int margin = pass == 0 ? (cell + 3) / 4 : 0;
          for (int y = by - margin; y < by + cell + margin; y++)
            for (int x = bx - margin; x < bx + cell + margin; x++) put(x, y, pass == 0 ? 0 : 255);
        }
    glyph++;
  }
}

void set_number_rasteriser(TextRasteriser rasteriser) { cache.number_rasteriser = rasteriser; }

unsigned make_number_texture(const char* text, int width, int height, const float background[3],
                             const float foreground[3]) {
  ensure_cache();
  // Sizes outside 1..4096 give 0. A null text counts as empty, and longer text is cut to 7
  // characters by the 8-byte buffer.
  if (width < 1 || height < 1 || width > 4096 || height > 4096) return 0;
  char clipped[8];
  snprintf(clipped, sizeof clipped, "%s", text ? text : "");
  Image image;
  if (!image_alloc(&image, width, height, 4)) return 0;
  size_t level0 = (size_t)width * height;
  for (size_t i = 0; i < level0; i++) {
    unsigned char* p = image.pixels + i * 4;
    // Pixels the rasteriser leaves alone stay white with alpha 0, so they map to the background
    // colour and stay clear.
    p[0] = p[1] = p[2] = 255;
    p[3] = 0;
  }
  (cache.number_rasteriser ? cache.number_rasteriser : builtin_rasteriser)(image.pixels, width, height, clipped);
  for (size_t i = 0; i < level0; i++)
    for (int c = 0; c < 3; c++) {
      unsigned char* p = image.pixels + i * 4 + c;
      // Each colour channel is blended from foreground (value 0) to background (value 255); alpha
      // is left untouched. Example: foreground (0,0,1) and value 0 give blue (0,0,255).
      float value = foreground[c] + (background[c] - foreground[c]) * (float)*p / 255.0f;
      value = value < 0 ? 0 : value > 1 ? 1 : value;
      *p = (unsigned char)(value * 255.0f + 0.5f);
    }
  // The chain is built after the colour mapping, so the smaller levels average the final colours.
  build_mip_chain(image.pixels, width, height, 4, false);
  // A clear rim keeps the number from bleeding at the texture's edges.
  for (int level = 0; level < mip_level_count(width, height); level++) {
    int w, h;
    mip_level_size(width, height, level, &w, &h);
    unsigned char* base = image.pixels + mip_level_offset(width, height, 4, level);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
          unsigned char* p = base + ((size_t)y * w + x) * 4;
          p[0] = p[1] = p[2] = 255;
          p[3] = 0;
        }
  }
  // The texture is not recorded in the cache, so neither the purge nor texture_cache_reset deletes
  // it. Its bytes are still added to the memory counter.
  unsigned tid = upload_texture(image.pixels, width, height, 4, 0);
  image_free(&image);
  return tid;
}

void update_texture_animations(int tick) {
  if (!cache.ready) return;
  for (int k = 0; k < cache.animations.count; k++) {
    TextureAnimation* animation = array_at<TextureAnimation>(&cache.animations, k);
    if (animation->paused) continue;
    int shown = animation_image_at(&animation->frames, tick, animation->start_tick);
    if (shown == animation->current_image) continue;
    const Image* image = &animation->frames.images[shown];
    GLenum format = image->channels == 4 ? GL_RGBA : GL_RGB;
    glBindTexture(GL_TEXTURE_2D, animation->tid);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // glTexSubImage2D writes into the storage made for the first frame, so every frame must have
    // that frame's size and channel count.
    for (int level = 0; level < mip_level_count(image->width, image->height); level++) {
      int w, h;
      mip_level_size(image->width, image->height, level, &w, &h);
      glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE,
                      image->pixels + mip_level_offset(image->width, image->height, image->channels, level));
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    animation->current_image = shown;
  }
}

static TextureAnimation* find_animation(unsigned tid) {
  if (!cache.ready) return nullptr;
  for (int k = 0; k < cache.animations.count; k++) {
    TextureAnimation* animation = array_at<TextureAnimation>(&cache.animations, k);
    if (animation->tid == tid) return animation;
  }
  return nullptr;
}

// Unknown ids are ignored. The next update shows the frame that animation_image_at gives for the
// new start tick.
void start_texture_animation(unsigned tid, int tick) {
  if (TextureAnimation* animation = find_animation(tid)) {
    animation->paused = 0;
    animation->start_tick = tick;
  }
}

void pause_texture_animation(unsigned tid) {
  if (TextureAnimation* animation = find_animation(tid)) animation->paused = 1;
}

// Zeroing the counter is matched by load_texture, which adds a reused record's bytes back when it
// restamps it.
void begin_asset_generation() {
  ensure_cache();
  cache.generation++;
  set_model_generation(cache.generation);
  cache.memory = 0;
}

int asset_generation() { return cache.generation; }
size_t texture_memory_used() { return cache.memory; }

void finish_asset_generation() {
  // Shifting right by 20 truncates to whole megabytes, so less than 1 MB logs 0.
  kuvo_log("%d MB texture memory used\n", (int)(cache.memory >> 20));
  purge_stale_assets();
}

static bool stale(int generation) { return generation != 0 && generation != cache.generation; }

// Shifts the later elements down, which keeps load order. Callers iterate backward, so the indices
// they have not yet visited stay valid.
static void remove_at(Array* array, int index) {
  char* items = (char*)array->items;
  size_t size = array->element_size;
  memmove(items + index * size, items + (index + 1) * size, (size_t)(array->count - index - 1) * size);
  array->count--;
}

void purge_stale_assets() {
  if (cache.ready) {
    bool debug = assets_debug_level() != 0;
    // Textures are purged before animations, because the animation pass below keeps only
    // animations whose texture record still exists.
    for (int k = cache.textures.count - 1; k >= 0; k--) {
      TextureRecord* record = array_at<TextureRecord>(&cache.textures, k);
      if (!stale(record->generation)) continue;
      if (debug) kuvo_log("deleting tid %d (%.900s)\n", (int)record->tid, record->name);
      GLuint tid = record->tid;
      glDeleteTextures(1, &tid);
      free(record->options);
      free(record->name);
      remove_at(&cache.textures, k);
    }
    for (int k = cache.images.count - 1; k >= 0; k--) {
      ImageRecord* record = array_at<ImageRecord>(&cache.images, k);
      if (!stale(record->generation)) continue;
      if (debug) kuvo_log("deleting image %.900s\n", record->name);
      free(record->pixels);
      free(record->name);
      remove_at(&cache.images, k);
    }
    for (int k = cache.animations.count - 1; k >= 0; k--) {
      TextureAnimation* animation = array_at<TextureAnimation>(&cache.animations, k);
      if (texture_record(animation->tid)) continue;
      if (debug) kuvo_log("deleting anim %d for tid %d\n", k, (int)animation->tid);
      animation_free(&animation->frames);
      remove_at(&cache.animations, k);
    }
  }
  // Models are purged even when the texture cache was never set up.
  purge_models_gl();
}

void texture_cache_reset() {
  if (!cache.ready) return;
  for (int k = 0; k < cache.textures.count; k++) {
    TextureRecord* record = array_at<TextureRecord>(&cache.textures, k);
    GLuint tid = record->tid;
    glDeleteTextures(1, &tid);
    free(record->options);
    free(record->name);
  }
  for (int k = 0; k < cache.images.count; k++) {
    ImageRecord* record = array_at<ImageRecord>(&cache.images, k);
    free(record->pixels);
    free(record->name);
  }
  for (int k = 0; k < cache.animations.count; k++)
    animation_free(&array_at<TextureAnimation>(&cache.animations, k)->frames);
  for (int k = 0; k < cache.aliases.count; k++) {
    Alias* alias = array_at<Alias>(&cache.aliases, k);
    free(alias->name);
    free(alias->target);
  }
  array_free(&cache.textures);
  array_free(&cache.images);
  array_free(&cache.animations);
  array_free(&cache.aliases);
  TextRasteriser rasteriser = cache.number_rasteriser;
  // Zeroing clears ready and the generation, so the next load sets the cache up again. The
  // rasteriser is saved and restored so it survives the reset.
  memset(&cache, 0, sizeof cache);
  cache.number_rasteriser = rasteriser;
  set_model_generation(0);
}

// Before first use these counts report 0.
int texture_cache_count() { return cache.ready ? cache.textures.count : 0; }
int image_cache_count() { return cache.ready ? cache.images.count : 0; }
int texture_animation_count() { return cache.ready ? cache.animations.count : 0; }
