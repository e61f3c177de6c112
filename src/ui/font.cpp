#include "ui/font.h"

#include "platform/kuvo.h"
#include "render/textures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Font font_main;
Font font_numbers;
Font font_numbers_condensed;

const char main_font_glyphs[] =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

static const float default_advance = 0.6667f;

static void font_reset(Font* font) {
  memset(font, 0, sizeof *font);
  for (int c = 0; c < 256; c++) font->advance[c] = default_advance;
}

void font_free(Font* font) {
  image_free(&font->image);
  // The texture belongs to the cache's context; a reset there deletes it.
  font_reset(font);
}

static bool same_pixel(const unsigned char* a, const unsigned char* b) { return memcmp(a, b, 4) == 0; }

bool font_from_image(Font* font, Image* image, const char* glyphs) {
  font_free(font);
  if (image->channels != 4) image_widen_to_rgba(image);
  font->image = *image;
  *image = Image{};
  Image* im = &font->image;
  const int w = im->width, h = im->height;
  unsigned char* px = im->pixels;
  unsigned char sep[4];
  memcpy(sep, px, 4);
  auto at = [&](int x, int y) { return px + ((size_t)y * w + x) * 4; };

  const char* next = glyphs;
  int band_top = 0;
  int cells = 0;
  // Each band starts on a separator row of the left column; its cells are
  // marked on that row and its pixels run to the next such row.
  while (*next && band_top < h - 1) {
    int band_bottom = band_top + 1;
    while (band_bottom < h && !same_pixel(at(0, band_bottom), sep)) band_bottom++;
    int x = 1;
    while (*next && x < w) {
      int x1 = x;
      while (x1 < w && !same_pixel(at(x1, band_top), sep)) x1++;
      // Columns after the last mark are no cell.
      if (x1 >= w) break;
      if (x1 > x && band_bottom > band_top + 1) {
        unsigned char c = (unsigned char)*next++;
        font->s0[c] = (float)x / w;
        font->s1[c] = (float)x1 / w;
        font->t0[c] = (float)(band_top + 1) / h;
        font->t1[c] = (float)band_bottom / h;
        font->advance[c] = (float)(x1 - x) / (float)(band_bottom - band_top - 1);
        font->has_glyph[c] = true;
        cells++;
      }
      x = x1 + 1;
    }
    band_top = band_bottom;
  }
  font->advance[' '] = font->advance['-'];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (same_pixel(at(x, y), sep)) memset(at(x, y), 0, 4);
  build_mip_chain(px, w, h, 4, false);
  im->mips_built = true;
  return cells > 0;
}

bool load_font(Font* font, const char* name, const char* glyphs, bool upload) {
  font_free(font);
  Image image{};
  if (!read_image_rgba(name, &image)) {
    kuvo_log("Can't open font '%.512s'\n", name);
    return false;
  }
  bool ok = font_from_image(font, &image, glyphs);
  if (!ok) kuvo_log("Warning: font '%.512s' has no glyph cells\n", name);
  if (upload && ok) {
    // Texture coordinates are fractions, so a power-of-two resample keeps them.
    if (image_resample_pow2(&font->image, false))
      font->texture = upload_texture(font->image.pixels, font->image.width, font->image.height, 4, 0);
  }
  return ok;
}

void load_fonts() {
  load_font(&font_main, "@font.png", main_font_glyphs, true);
  load_font(&font_numbers, "@numbers.png", "0123456789", false);
  load_font(&font_numbers_condensed, "@numbers-condensed.png", "0123456789", false);
  if (font_numbers.has_glyph['0']) set_number_rasteriser(rasterise_number);
}

void fonts_free() {
  font_free(&font_main);
  font_free(&font_numbers);
  font_free(&font_numbers_condensed);
}

// Three or more characters use the narrower digits. The digits are dark on
// an opaque light span, top row first: the plate models show the buffer's
// first row at their top edge, the span in the plate's background colour
// and the digits in its number colour.
void rasterise_number(unsigned char* rgba, int width, int height, const char* text) {
  size_t n = strlen(text);
  const Font* font = n >= 3 && font_numbers_condensed.has_glyph['0'] ? &font_numbers_condensed : &font_numbers;
  const Image* im = &font->image;
  if (!im->pixels || width <= 0 || height <= 0) return;
  double total = 0;
  for (size_t i = 0; i < n; i++) total += font->advance[(unsigned char)text[i]];
  if (total <= 0) return;
  // One line height fills the buffer's height unless the width is shorter.
  double scale = std::min((double)height, width / total);
  double pen = (width - total * scale) / 2;
  double top = (height - scale) / 2;
  int y0 = std::max(0, (int)floor(top)), y1 = std::min(height, (int)ceil(top + scale));
  for (int y = y0; y < y1; y++)
    for (int x = std::max(0, (int)floor(pen)); x < std::min(width, (int)ceil(pen + total * scale)); x++)
      memset(rgba + ((size_t)y * width + x) * 4, 255, 4);
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)text[i];
    double adv = font->advance[c] * scale;
    if (font->has_glyph[c]) {
      double sx0 = font->s0[c] * im->width, sx1 = font->s1[c] * im->width;
      double sy0 = font->t0[c] * im->height, sy1 = font->t1[c] * im->height;
      int x0 = std::max(0, (int)floor(pen)), x1 = std::min(width, (int)ceil(pen + adv));
      for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
          double u = (x + 0.5 - pen) / adv, v = (y + 0.5 - top) / scale;
          if (u < 0 || u >= 1 || v < 0 || v >= 1) continue;
          int ix = std::min((int)(sx0 + u * (sx1 - sx0)), im->width - 1);
          int iy = std::min((int)(sy0 + v * (sy1 - sy0)), im->height - 1);
          const unsigned char* s = im->pixels + ((size_t)iy * im->width + ix) * 4;
          unsigned char* d = rgba + ((size_t)y * width + x) * 4;
          // The glyph's coverage is ink.
          unsigned char ink = (unsigned char)(255 - s[3]);
          d[0] = d[1] = d[2] = std::min(d[0], ink);
        }
    }
    pen += adv;
  }
}
