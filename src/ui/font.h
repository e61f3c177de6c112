// Bitmap fonts: one image of glyph cells marked by separator pixels, cut
// into per-byte glyph rectangles and advances. The main font is uploaded as
// a texture; the digit fonts stay as images for drawing on the CPU.
#pragma once
#include "assets/image.h"

struct Font {
  // Texture coordinates of each byte's glyph and its advance in line heights.
  float s0[256], t0[256], s1[256], t1[256];
  float advance[256];
  bool has_glyph[256];
  Image image;       // RGBA with its chain, separators cleared
  unsigned texture;  // 0 when not uploaded
};

extern Font font_main;
extern Font font_numbers;
extern Font font_numbers_condensed;
extern const char main_font_glyphs[];

// Cuts an RGBA image (level 0 read, chain rebuilt) into glyphs for the
// characters of `glyphs` in order; takes ownership of the image. False when
// the image holds no glyph cell at all (the font is then empty).
bool font_from_image(Font* font, Image* image, const char* glyphs);
// Reads and cuts a font by data name; logs "Can't open font '...'" when the
// image cannot be read. With `upload` the texture is made too.
bool load_font(Font* font, const char* name, const char* glyphs, bool upload);
// The three start-up fonts; also installs the number-plate rasteriser.
void load_fonts();
void font_free(Font* font);
void fonts_free();

// The number-plate rasteriser: the digits centred and scaled to the height
// into an RGBA buffer, top row first, dark (their coverage) on an opaque
// white span; the rest of the buffer is left as it was.
void rasterise_number(unsigned char* rgba, int width, int height, const char* text);
