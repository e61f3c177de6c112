// Fonts cut from small separator-marked images, text layout with escapes,
// and drawing under a real GL context.
#include "../render/gl_fixture.h"
#include "ui/font.h"
#include "ui/text.h"

#include <array>
#include <cstring>

namespace {

const unsigned char SEP[4] = {255, 0, 255, 255};

// 16 x 9, two bands. Band one (rows 1..3) has cells [1,4) and [5,7);
// band two starts at the separator at (0,4), rows 5..8, cells [1,3) and
// [4,9); columns past the last mark of a band are no cell.
Image two_band_image() {
  Image im{};
  EXPECT_TRUE(image_alloc(&im, 16, 9, 4));
  for (int i = 0; i < 16 * 9; i++) memcpy(im.pixels + i * 4, "\xff\xff\xff\xff", 4);
  auto mark = [&](int x, int y) { memcpy(im.pixels + (y * 16 + x) * 4, SEP, 4); };
  mark(0, 0);
  mark(4, 0);
  mark(7, 0);
  mark(0, 4);
  mark(3, 4);
  mark(9, 4);
  return im;
}

TEST(FontCut, GlyphRectanglesAdvancesAndSeparators) {
  Image im = two_band_image();
  Font font{};
  ASSERT_TRUE(font_from_image(&font, &im, "-AB!z"));
  struct Case {
    char c;
    int x0, x1, y0, y1;
  } cases[] = {{'-', 1, 4, 1, 4}, {'A', 5, 7, 1, 4}, {'B', 1, 3, 5, 9}, {'!', 4, 9, 5, 9}};
  for (const Case& k : cases) {
    unsigned char c = (unsigned char)k.c;
    SCOPED_TRACE(k.c);
    EXPECT_TRUE(font.has_glyph[c]);
    EXPECT_FLOAT_EQ(k.x0 / 16.0f, font.s0[c]);
    EXPECT_FLOAT_EQ(k.x1 / 16.0f, font.s1[c]);
    EXPECT_FLOAT_EQ(k.y0 / 9.0f, font.t0[c]);
    EXPECT_FLOAT_EQ(k.y1 / 9.0f, font.t1[c]);
    EXPECT_FLOAT_EQ((float)(k.x1 - k.x0) / (k.y1 - k.y0), font.advance[c]);
  }
  // More characters than cells: the rest keep the default advance.
  EXPECT_FALSE(font.has_glyph['z']);
  EXPECT_NEAR(0.6667f, font.advance['z'], 1e-6);
  EXPECT_FLOAT_EQ(font.advance['-'], font.advance[' ']);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 16; x++) {
      const unsigned char* p = font.image.pixels + (y * 16 + x) * 4;
      EXPECT_NE(0, memcmp(p, SEP, 4)) << x << "," << y;
    }
  const unsigned char* corner = font.image.pixels;
  EXPECT_EQ(0, corner[3]);
  EXPECT_TRUE(font.image.mips_built);
  font_free(&font);
}

TEST(FontCut, ImageWithoutCellsGivesAnEmptyFont) {
  Image im{};
  ASSERT_TRUE(image_alloc(&im, 8, 4, 4));
  memset(im.pixels, 0, 8 * 4 * 4);  // every pixel is the separator colour
  Font font{};
  EXPECT_FALSE(font_from_image(&font, &im, "AB"));
  EXPECT_FALSE(font.has_glyph['A']);
  font_free(&font);
}

Font layout_font() {
  Image im = two_band_image();
  Font font{};
  EXPECT_TRUE(font_from_image(&font, &im, "-AB!"));
  return font;
}

TEST(TextLayout, PositionsAndColours) {
  Font font = layout_font();  // '-' 1, 'A' 2/3, 'B' 1/2, '!' 5/4, space 1
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.8f};
  struct Case {
    const char* text;
    int flags;
    std::vector<float> x0;  // each glyph's left edge
    std::vector<float> line;
    std::vector<std::array<float, 3>> rgb;
  } cases[] = {
      {"  AB", 0, {0, 2.0f / 3}, {0, 0}, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"A B", 0, {0, 5.0f / 3}, {0, 0}, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"A\tB", 0, {0, 8}, {0, 0}, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"A\nB\rA", 0, {0, 0, 0}, {0, 1, 1}, {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {"\x1b[1;31mA", 0, {0}, {0}, {{1, 0, 0}}},
      {"\x1b[32mA\x1b[mB", 0, {0, 2.0f / 3}, {0, 0}, {{0, 0.75f, 0}, {0.5f, 0.5f, 0.5f}}},
      {"\x1b[1mA\x1b[22mB", 0, {0, 2.0f / 3}, {0, 0}, {{0.75f, 0.75f, 0.75f}, {0.5f, 0.5f, 0.5f}}},
      {"\x1b[1;30mA", 0, {0}, {0}, {{0, 0, 0}}},
      {"\x1b[44mA", 0, {0}, {0}, {{0.5f, 0.5f, 0.5f}}},
      {"\x1b[44mA", TEXT_BACKGROUNDS, {0}, {0}, {{0, 0, 0.75f}}},
      {"\x1b[31mA", TEXT_KEEP_COLOUR, {0}, {0}, {{0.5f, 0.5f, 0.5f}}},
      {"\x1b[2JA", 0, {0}, {0}, {{0.5f, 0.5f, 0.5f}}},
  };
  std::vector<GlyphQuad> quads;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    layout_text(&font, k.text, grey, k.flags, &quads, false);
    ASSERT_EQ(k.x0.size(), quads.size());
    for (size_t i = 0; i < quads.size(); i++) {
      EXPECT_NEAR(k.x0[i], quads[i].x0, 1e-5);
      EXPECT_NEAR(k.line[i], quads[i].y0, 1e-5);
      EXPECT_NEAR(quads[i].y0 + 1, quads[i].y1, 1e-5);
      for (int c = 0; c < 3; c++) EXPECT_NEAR(k.rgb[i][c], quads[i].colour[c], 1e-5);
      EXPECT_FLOAT_EQ(0.8f, quads[i].colour[3]);
    }
  }
  // Without a texture nothing is laid out for drawing.
  layout_text(&font, "AB", grey, 0, &quads, true);
  EXPECT_TRUE(quads.empty());
  font_free(&font);
}

TEST(TextLayout, WidthOfLastLine) {
  Font font = layout_font();
  struct Case {
    const char* text;
    float width;
  } cases[] = {{"AB", 2.0f / 3 + 0.5f}, {"\x1b[1;31mAB", 2.0f / 3 + 0.5f}, {"-!\nA", 2.0f / 3},
               {"A\t", 8}, {"B\r-", 1}, {"", 0}, {"A B", 2.0f / 3 + 1.5f}};
  for (const Case& k : cases) EXPECT_NEAR(k.width, text_width(&font, k.text), 1e-5) << k.text;
  font_free(&font);
}

// A 64 x 16 font: separator marks every 8 pixels on the top row; glyphs
// are solid white 7 x 15 blocks (RGB file, so opaque).
class TextDraw : public GlTest {
 protected:
  std::string put_block_font(const std::string& name) {
    return put_png(name, 64, 16, [](int x, int y, unsigned char* p) {
    bool sep = y == 0 && x % 8 == 0;
    p[0] = 255;
    p[1] = sep ? 0 : 255;
    p[2] = 255;
  });
  }
};

TEST_F(TextDraw, EscapeColoursReachThePixels) {
  std::string name = put_block_font("blocks.png");
  Font font{};
  ASSERT_TRUE(load_font(&font, name.c_str(), "ABCDEFG", true));
  ASSERT_NE(0u, font.texture);
  Offscreen target(256, 192);
  target.clear(0.5f, 0.5f, 0.5f);
  TextGrid grid = set_text_grid(256, 192, 8);
  EXPECT_FLOAT_EQ(24, grid.pixels_per_unit);
  const float white[4] = {1, 1, 1, 1};
  draw_text_at(&font, "\x1b[1;31mAB\x1b[0mC", 1, 1, 1, white);
  draw_text_shadowed(&font, "D", 1, 4, 2, 0.25f, white);
  std::vector<unsigned char> px = target.read();
  target.save("ui_text_escapes.png");
  // Glyph cells are 7 x 15: advance 7/15 of 24 pixels = 11.2 pixels. Line 1
  // spans pixel rows 24..48 from the top (GL rows 144..168).
  auto at = [&](int x, int y_top) { return pixel_at(px, 256, x, 191 - y_top); };
  for (int x : {27, 36}) {
    const unsigned char* p = at(x, 36);
    EXPECT_GT(p[0], 200) << x;
    EXPECT_LT(p[1], 40) << x;
    EXPECT_LT(p[2], 40) << x;
  }
  const unsigned char* plain = at(24 + 22 + 5, 36);
  EXPECT_GT(plain[1], 200);
  EXPECT_GT(plain[2], 200);
  // Nothing beyond the three glyphs on that line.
  EXPECT_NEAR(127, at(24 + 40, 36)[0], 6);
  // The shadowed "D": white glyph, then dark shadow strip below it.
  EXPECT_GT(at(30, 96 + 20)[1], 200);
  int shadow_row = 96 + 48 + 3;  // below the glyph, inside the shadow
  EXPECT_LT(at(34, shadow_row)[0], 10);
  font_free(&font);
}

TEST_F(TextDraw, MissingFontIsLoggedAndDrawsNothing) {
  Font font{};
  EXPECT_FALSE(load_font(&font, "@no-such-font.png", "AB", true));
  EXPECT_EQ(1, log_count("Can't open font '@no-such-font.png'"));
  Offscreen target(64, 64);
  target.clear(0, 0, 0);
  set_text_grid(64, 64, 4);
  const float white[4] = {1, 1, 1, 1};
  draw_text(&font, "AB", white);
  std::vector<unsigned char> px = target.read();
  int lit = 0;
  for (unsigned char v : px) lit += v > 0;
  EXPECT_EQ(0, lit);
}

// The plates show the buffer's first row at their top edge, the white span
// in the plate's background colour and black in its number colour: a "7"
// whose ink fills the top-left quarter of its cell leaves black there only,
// on white.
TEST_F(TextDraw, NumberRasteriserWritesDarkInkTopRowFirst) {
  const int w = 17, h = 16;  // one 15 x 15 cell between two marks
  std::vector<unsigned char> image((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char* p = &image[((size_t)y * w + x) * 4];
      bool sep = y == 0 && (x == 0 || x == 16), ink = x >= 1 && x < 8 && y >= 1 && y < 8;
      p[0] = 255, p[1] = sep ? 0 : 255, p[2] = 255;
      p[3] = sep || y == 0 || ink ? 255 : 0;
    }
  make_parents(home + "quarter.png");
  ASSERT_TRUE(write_png((home + "quarter.png").c_str(), image.data(), w, h, 4));
  data_rescan();
  ASSERT_TRUE(load_font(&font_numbers, "@quarter.png", "7", false));
  std::vector<unsigned char> rgba(32 * 32 * 4, 0);
  rasterise_number(rgba.data(), 32, 32, "7");
  auto at = [&](int x, int y) { return &rgba[((size_t)y * 32 + x) * 4]; };
  struct Case {
    int x, y;
    int value;  // of red, green and blue; alpha is 255 across the digit
  } cases[] = {{4, 4, 0}, {10, 10, 0}, {4, 27, 255}, {27, 4, 255}, {27, 27, 255}};
  for (const Case& c : cases) {
    const unsigned char* p = at(c.x, c.y);
    EXPECT_EQ(c.value, p[0]) << c.x << "," << c.y;
    EXPECT_EQ(c.value, p[2]) << c.x << "," << c.y;
    EXPECT_EQ(255, p[3]) << c.x << "," << c.y;
  }
  fonts_free();
}

TEST_F(TextDraw, NumberRasteriserCoversTheMiddle) {
  std::string name = put_block_font("digits.png");
  ASSERT_TRUE(load_font(&font_numbers, name.c_str(), "0123456", false));
  std::vector<unsigned char> rgba(64 * 32 * 4, 0);
  rasterise_number(rgba.data(), 64, 32, "12");
  auto alpha = [&](int x, int y) { return rgba[(y * 64 + x) * 4 + 3]; };
  EXPECT_EQ(255, alpha(32, 16));
  EXPECT_EQ(0, alpha(2, 16));  // two 7:15 digits 32 pixels high leave the sides clear
  fonts_free();
}

}  // namespace
