/*
 * Lays out and draws bitmap-font text with legacy OpenGL, honouring ANSI-style escape sequences
 * that switch glyph colour and bold. layout_text walks the string once, sending each ESC sequence
 * through parse_escape into a TextState that recolours later glyphs, and emits one GlyphQuad per
 * drawable byte in font units where each line is one unit tall. text_width repeats the same
 * advance rules without emitting quads, so draw_text_aligned can place a line. draw_text renders
 * the quads under saved GL state, while set_text_grid and the begin/end_flat_screen pair set up
 * and restore the 2D projection these calls draw in.
 */
#include "ui/text.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

// Indexed by colour_index: bit 0 is red, bit 1 green and bit 2 blue, so index 1 is red and 6 is
// cyan.
static const float palette[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

// Parameters beyond this count are dropped, but the sequence is still parsed to its final byte.
enum { MAX_ESCAPE_PARAMS = 64 };

// Parses one escape at `p` (just past ESC); returns the byte after it and
// fills the parameters (count -1 for a final byte other than "m").
static const char* parse_escape(const char* p, int* params, int* count) {
  *count = 0;
  if (*p == '[') p++;
  bool any = false;
  int value = 0;
  while (*p) {
    unsigned char c = (unsigned char)*p;
    if (c >= '0' && c <= '9') {
      // Clamping keeps long digit runs from overflowing int, so "9999999" reads as 100000.
      value = std::min(value * 10 + (c - '0'), 100000);
      any = true;
    } else if (c == ';') {
      if (*count < MAX_ESCAPE_PARAMS) params[(*count)++] = value;
      value = 0;
      // An empty field still stores 0, so "[;31m" yields {0, 31}, while "[m" yields no parameters
      // at all.
      any = false;
    } else if (c >= '@' && c <= '~') {
      if (any && *count < MAX_ESCAPE_PARAMS) params[(*count)++] = value;
      if (c != 'm') *count = -1;
      return p + 1;
    } else {
      // Not a sequence after all: it ends here and the byte is drawn.
      *count = -1;
      return p;
    }
    p++;
  }
  *count = -1;
  return p;
}

// base holds the caller's RGBA; colour is the effective colour copied into each new glyph.
struct TextState {
  float base[4];
  float colour[4];
  bool bold = false;
  int colour_index = -1;  // palette index in use, -1 for the caller's colour
  void refresh() {
    if (colour_index < 0) {
      // Bold lightens the caller's colour by 0.25 per channel, capped at 1, so 0.9 becomes 1.0.
      for (int c = 0; c < 3; c++) colour[c] = bold ? std::min(1.0f, base[c] + 0.25f) : base[c];
    } else {
      // Plain palette colours are dimmed to 75%: code 31 gives (0.75, 0, 0), and adding bold gives
      // (1, 0, 0).
      for (int c = 0; c < 3; c++) colour[c] = palette[colour_index][c] * (bold ? 1.0f : 0.75f);
    }
    colour[3] = base[3];
  }
  void apply(const int* params, int count, int flags) {
    // An empty list, as from "ESC[m", resets just like parameter 0.
    if (count == 0) {
      colour_index = -1;
      bold = false;
    }
    for (int i = 0; i < count; i++) {
      int v = params[i];
      if (v == 0) colour_index = -1, bold = false;
      else if (v == 1) bold = true;
      else if (v == 22) bold = false;
      else if (v >= 30 && v <= 37) colour_index = v - 30;
      else if (v >= 40 && v <= 47 && (flags & TEXT_BACKGROUNDS)) colour_index = v - 40;
    }
    refresh();
  }
};

void layout_text(const Font* font, const char* text, const float colour[4], int flags, std::vector<GlyphQuad>* quads,
                 bool need_texture) {
  quads->clear();
  if (!font || !text || (need_texture && !font->texture)) return;
  TextState st;
  memcpy(st.base, colour, sizeof st.base);
  st.refresh();
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  float x = 0, line = 0;
  const float space = font->advance[' '];
  while (*p) {
    unsigned char c = (unsigned char)*p;
    // With TEXT_NO_ESCAPES, ESC falls through and is laid out as an ordinary byte.
    if (c == 27 && !(flags & TEXT_NO_ESCAPES)) {
      int params[MAX_ESCAPE_PARAMS], count;
      p = parse_escape(p + 1, params, &count);
      // TEXT_KEEP_COLOUR still consumes the sequence but ignores it, which keeps the shadow pass
      // uniformly black.
      if (count >= 0 && !(flags & TEXT_KEEP_COLOUR)) st.apply(params, count, flags);
      continue;
    }
    p++;
    if (c == ' ') {
      x += space;
    } else if (c == '\t') {
      // Tab stops are 8 spaces apart, and a tab always moves forward; with space 10, x 35 goes to
      // 80 and x 80 goes to 160. The 1e-4 absorbs float error at a stop, and a zero space width
      // leaves x unchanged instead of dividing by zero.
      if (space > 0) x = (float)((int)(x / (8 * space) + 1e-4f) + 1) * 8 * space;
    } else if (c == '\r') {
      x = 0;
    } else if (c == '\n') {
      x = 0;
      line += 1;
    } else {
      float adv = font->advance[c];
      // Bytes without a glyph still advance the pen.
      if (font->has_glyph[c]) {
        GlyphQuad q{x, line, x + adv, line + 1, font->s0[c], font->t0[c], font->s1[c], font->t1[c], {}, c};
        memcpy(q.colour, st.colour, sizeof q.colour);
        quads->push_back(q);
      }
      x += adv;
    }
  }
}

float text_width(const Font* font, const char* text, int flags) {
  if (!font || !text) return 0;
  const float space = font->advance[' '];
  float x = 0;
  // Returns the pen position after the last CR or LF, so "ab\nc" measures only "c".
  for (const char* p = text; *p;) {
    unsigned char c = (unsigned char)*p;
    if (c == 27 && !(flags & TEXT_NO_ESCAPES)) {
      int params[MAX_ESCAPE_PARAMS], count;
      p = parse_escape(p + 1, params, &count);
      continue;
    }
    p++;
    if (c == '\t') {
      if (space > 0) x = (float)((int)(x / (8 * space) + 1e-4f) + 1) * 8 * space;
    } else if (c == '\r' || c == '\n') {
      x = 0;
    } else {
      x += c == ' ' ? space : font->advance[c];
    }
  }
  return x;
}

void draw_text(const Font* font, const char* text, const float colour[4], int flags) {
  // Static so its capacity is reused across calls.
  static std::vector<GlyphQuad> quads;
  layout_text(font, text, colour, flags, &quads);
  if (quads.empty()) return;
  // Restored by glPopAttrib at the end, so callers keep their enable, blend and texture state.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT);
  glEnable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindTexture(GL_TEXTURE_2D, font->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  // Batches of 256 glyphs per draw call.
  for (size_t start = 0; start < quads.size(); start += 256) {
    size_t end = std::min(quads.size(), start + 256);
    glBegin(GL_QUADS);
    for (size_t i = start; i < end; i++) {
      const GlyphQuad& q = quads[i];
      // Vertices go top-left, bottom-left, bottom-right, top-right with matching texture corners.
      glColor4fv(q.colour);
      glTexCoord2f(q.s0, q.t0);
      glVertex2f(q.x0, q.y0);
      glTexCoord2f(q.s0, q.t1);
      glVertex2f(q.x0, q.y1);
      glTexCoord2f(q.s1, q.t1);
      glVertex2f(q.x1, q.y1);
      glTexCoord2f(q.s1, q.t0);
      glVertex2f(q.x1, q.y0);
    }
    glEnd();
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glPopAttrib();
}

void draw_text_at(const Font* font, const char* text, float x, float y, float scale, const float colour[4],
                  int flags) {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glTranslatef(x, y, 0);
  glScalef(scale, scale, 1);
  draw_text(font, text, colour, flags);
  glPopMatrix();
}

void draw_text_aligned(const Font* font, const char* text, float x0, float x1, float y, float align,
                       const float colour[4], int flags) {
  float w = text_width(font, text, flags);
  // align 0 is left, 1 right; x0 0, x1 100, width 40 and align 0.5 start the text at 30.
  draw_text_at(font, text, x0 + (x1 - x0 - w) * align, y, 1, colour, flags);
}

void draw_text_shadowed(const Font* font, const char* text, float x, float y, float scale, float offset,
                        const float colour[4], int flags) {
  const float black[4] = {0, 0, 0, colour[3]};
  // The shadow is drawn first, offset and forced black at the caller's alpha, so the main text
  // lands on top.
  draw_text_at(font, text, x + offset, y + offset, scale, black, flags | TEXT_KEEP_COLOUR);
  draw_text_at(font, text, x, y, scale, colour, flags);
}

void begin_flat_screen() {
  // Must be paired with end_flat_screen; saving the viewport lets set_text_grid's glViewport be
  // undone.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TRANSFORM_BIT | GL_VIEWPORT_BIT);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FOG);
}

void end_flat_screen() {
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
}

TextGrid set_text_grid(int width, int height, int lines) {
  TextGrid g{};
  // Picks the largest centred 4:3 area. For 1920x1080 and 30 lines: area 1440x1080, origin (240,
  // 0), 36 pixels per unit, 53.3 units wide, left edge at -6.67 units.
  float area_w = std::min((float)width, height * 4.0f / 3.0f);
  float area_h = area_w * 3.0f / 4.0f;
  g.origin_x = (width - area_w) / 2;
  g.origin_y = (height - area_h) / 2;
  g.pixels_per_unit = area_h / (float)std::max(1, lines);
  g.units_wide = width / g.pixels_per_unit;
  g.left_units = -g.origin_x / g.pixels_per_unit;
  glViewport(0, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Pixel coordinates with the origin at the top left and y growing downward.
  glOrtho(0, width, height, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(g.origin_x, g.origin_y, 0);
  glScalef(g.pixels_per_unit, g.pixels_per_unit, 1);
  return g;
}

void draw_rectangle(float x0, float y0, float x1, float y1, const float colour[4]) {
  // Draws an untextured, alpha-blended quad in the current transform, restoring enable and blend
  // state afterwards.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4fv(colour);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x0, y1);
  glVertex2f(x1, y1);
  glVertex2f(x1, y0);
  glEnd();
  glPopAttrib();
}
