// Text drawing with a bitmap font in the current GL transform (one unit =
// one line height, x to the right, y down), with ANSI colour escapes.
#pragma once
#include "ui/font.h"

#include <vector>

enum {
  TEXT_NO_ESCAPES = 1,     // escape bytes are drawn as glyphs
  TEXT_BACKGROUNDS = 2,    // 40..47 set the colour too
  TEXT_KEEP_COLOUR = 4,    // escapes are skipped but change nothing (shadows)
};

// One laid-out glyph: its square in text units, texture rectangle and colour.
struct GlyphQuad {
  float x0, y0, x1, y1;
  float s0, t0, s1, t1;
  float colour[4];
  unsigned char ch;
};

// The layout draw_text uses; empty without a font texture unless
// `need_texture` is false (layout checks without GL).
void layout_text(const Font* font, const char* text, const float colour[4], int flags, std::vector<GlyphQuad>* quads,
                 bool need_texture = true);
// Width of the last line in text units, escapes skipped.
float text_width(const Font* font, const char* text, int flags = 0);

void draw_text(const Font* font, const char* text, const float colour[4], int flags = 0);
// Variants: pre-translated to (x, y) and scaled; aligned within [x0, x1] by
// `align` (0 left, 0.5 centred, 1 right); with a black shadow `offset` units
// down and to the right.
void draw_text_at(const Font* font, const char* text, float x, float y, float scale, const float colour[4],
                  int flags = 0);
void draw_text_aligned(const Font* font, const char* text, float x0, float x1, float y, float align,
                       const float colour[4], int flags = 0);
void draw_text_shadowed(const Font* font, const char* text, float x, float y, float scale, float offset,
                        const float colour[4], int flags = 0);

// Screen layout: a 4:3 area of `lines` text lines centred in a window of
// width x height pixels becomes the transform (origin its top left). Gives
// the pixel origin and pixels per unit for widget rectangles.
struct TextGrid {
  float origin_x, origin_y, pixels_per_unit;
  float units_wide;  // the whole window's width in units
  float left_units;  // the window's left edge in units (<= 0)
};
TextGrid set_text_grid(int width, int height, int lines);
// Flat drawing over whatever the frame holds: no depth, lighting, culling or
// fog; the end restores the GL state and transforms the begin saved.
void begin_flat_screen();
void end_flat_screen();
// A flat quad of a colour with alpha blending in the current transform.
void draw_rectangle(float x0, float y0, float x1, float y1, const float colour[4]);
