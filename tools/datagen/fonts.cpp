// Bitmap fonts rasterised from the system's DejaVu fonts with FreeType: the
// main text font and the two digit fonts of the number plates, each one
// band of glyph cells marked by separator pixels; and the text setting the
// HUD and title art use.
#include "art.h"
#include "datagen.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <cstring>

static const char* const font_files[FONT_COUNT] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
};

static FT_Library library;
static FT_Face faces[FONT_COUNT];

bool fonts_open() {
  if (library) return true;
  if (FT_Init_FreeType(&library)) {
    fprintf(stderr, "kestrix-datagen: can't start FreeType\n");
    return false;
  }
  for (int f = 0; f < FONT_COUNT; f++)
    if (FT_New_Face(library, font_files[f], 0, &faces[f])) {
      fprintf(stderr, "kestrix-datagen: can't open %s (scripts/setup installs the DejaVu fonts)\n", font_files[f]);
      fonts_close();
      return false;
    }
  return true;
}

void fonts_close() {
  for (int f = 0; f < FONT_COUNT; f++)
    if (faces[f]) FT_Done_Face(faces[f]), faces[f] = nullptr;
  if (library) FT_Done_FreeType(library), library = nullptr;
}

static FT_GlyphSlot render_glyph(ArtFont font, unsigned char ch, int pixel_size) {
  FT_Face face = faces[font];
  FT_Set_Pixel_Sizes(face, 0, pixel_size);
  if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) return nullptr;
  return face->glyph;
}

double text_width(ArtFont font, const char* text, int pixel_size) {
  double w = 0;
  for (const char* c = text; *c; c++) {
    FT_GlyphSlot g = render_glyph(font, (unsigned char)*c, pixel_size);
    if (g) w += g->advance.x / 64.0;
  }
  return w;
}

// Blends one rendered glyph with its pen at (x, baseline), clipped to the
// columns [clip0, clip1).
static void blit_glyph(Picture* pic, FT_GlyphSlot g, int x, int baseline, int clip0, int clip1, int r, int gr, int b,
                       double a) {
  const FT_Bitmap* bm = &g->bitmap;
  for (unsigned row = 0; row < bm->rows; row++)
    for (unsigned col = 0; col < bm->width; col++) {
      int px = x + g->bitmap_left + (int)col, py = baseline - g->bitmap_top + (int)row;
      if (px < clip0 || px >= clip1) continue;
      double cover = bm->buffer[row * bm->pitch + col] / 255.0;
      if (cover > 0) blend(pic, px, py, r, gr, b, a * cover);
    }
}

void draw_text(Picture* pic, ArtFont font, const char* text, int pixel_size, double x, double baseline, int r, int g,
               int b, double a) {
  double pen = x;
  for (const char* c = text; *c; c++) {
    FT_GlyphSlot glyph = render_glyph(font, (unsigned char)*c, pixel_size);
    if (!glyph) continue;
    blit_glyph(pic, glyph, (int)lround(pen), (int)lround(baseline), 0, pic->w, r, g, b, a);
    pen += glyph->advance.x / 64.0;
  }
}

void draw_text_centred(Picture* pic, ArtFont font, const char* text, int pixel_size, double cx, double cy, int r,
                       int g, int b, double a) {
  // Capitals and digits stand about 0.73 em above the baseline in DejaVu.
  double w = text_width(font, text, pixel_size);
  draw_text(pic, font, text, pixel_size, cx - w / 2, cy + 0.365 * pixel_size, r, g, b, a);
}

// One band of glyph cells. Pixel (0, 0) holds the separator colour; the top
// row marks the right end of every cell with a separator pixel, so a cell
// runs from one past the previous mark to just before the next. Rows 1 to
// the bottom are the band. Glyphs are white with their coverage as alpha.
static bool write_font_image(const char* root, const char* name, ArtFont font, const char* glyphs, int height,
                             int pixel_size, int baseline) {
  static const int sep[4] = {255, 0, 255, 255};
  int count = (int)strlen(glyphs);
  std::vector<int> cell(count);
  int width = 1;
  for (int k = 0; k < count; k++) {
    FT_GlyphSlot g = render_glyph(font, (unsigned char)glyphs[k], pixel_size);
    if (!g) {
      fprintf(stderr, "kestrix-datagen: %s has no glyph for '%c'\n", font_files[font], glyphs[k]);
      return false;
    }
    // A pixel of air each side keeps the mip levels from mixing neighbours.
    cell[k] = (int)lround(g->advance.x / 64.0) + 2;
    width += cell[k] + 1;
  }
  int w = 1;
  while (w < width) w *= 2;
  Picture pic = picture(w, height, 255, 255, 255, 0);
  auto mark = [&](int x, int y) {
    unsigned char* p = &pic.p[((size_t)y * w + x) * 4];
    for (int c = 0; c < 4; c++) p[c] = (unsigned char)sep[c];
  };
  mark(0, 0);
  int x = 1;
  for (int k = 0; k < count; k++) {
    FT_GlyphSlot g = render_glyph(font, (unsigned char)glyphs[k], pixel_size);
    blit_glyph(&pic, g, x + 1, 1 + baseline, x, x + cell[k], 255, 255, 255, 1);
    // Nothing of the glyph may sit on the marker row.
    for (int cx = x; cx < x + cell[k]; cx++) pic.p[(size_t)cx * 4 + 3] = 0;
    x += cell[k];
    mark(x, 0);
    x++;
  }
  return save_picture(root, name, &pic, true);
}

const char font_glyphs[] =
    "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

bool write_fonts(const char* root) {
  if (!fonts_open()) return false;
  // Main font: a 63-pixel band, ascender to descender of a 54-pixel em, so
  // a line of menu or HUD text at 1080p is drawn from a slightly larger glyph.
  bool ok = write_font_image(root, "font.png", FONT_SANS_BOLD, font_glyphs, 64, 54, 49);
  // Plate digits fill the band: caps height about 0.73 em.
  ok = write_font_image(root, "numbers.png", FONT_SANS_BOLD, "0123456789", 64, 68, 56) && ok;
  ok = write_font_image(root, "numbers-condensed.png", FONT_CONDENSED_BOLD, "0123456789", 64, 76, 60) && ok;
  return ok;
}
