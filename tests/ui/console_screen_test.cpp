// The console screen on real frames: the see-through sheet, the newest
// message lines at the bottom, the scrolled-back marker and the input line,
// measured by rows (pictures go to the build folder).
#include "../render/gl_fixture.h"

#include "core/helpers.h"
#include "files/data.h"
#include "ui/console_screen.h"
#include "ui/font.h"

#include <cstring>
#include <string>

namespace {

const int W = 960, H = 600;  // wider than 4:3: the sheet still covers it all

double mean_brightness(const std::vector<unsigned char>& pixels, WidgetRect r) {
  double sum = 0;
  int n = 0;
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++, n++) {
      const unsigned char* p = pixel_at(pixels, W, x, H - 1 - y);
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
  return n ? sum / n : -1;
}

// Share of the rectangle's pixels that are near white (text on the sheet).
double text_share(const std::vector<unsigned char>& pixels, WidgetRect r) {
  int light = 0, n = 0;
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++, n++) {
      const unsigned char* p = pixel_at(pixels, W, x, H - 1 - y);
      light += p[0] > 160 && p[1] > 160 && p[2] > 160;
    }
  return n ? (double)light / n : 0;
}

// The left quarter of a row, where its text starts.
WidgetRect row(int index) {
  WidgetRect r = console_row_rect(W, H, index);
  r.right = W / 4;
  return r;
}

class ConsoleScreen : public GlTest {
 protected:
  SettingText input = {"> ", 119, "", 0, true, {}};

  void SetUp() override {
    GlTest::SetUp();
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(folders.install + "zzzz.saf", archive);
    data_rescan();
    load_fonts();
    message_ring_clear();
  }
  void TearDown() override {
    fonts_free();
    GlTest::TearDown();
  }
  std::vector<unsigned char> frame(int scroll, const char* picture) {
    Offscreen target(W, H);
    target.clear(1, 1, 1);
    draw_console_screen(W, H, &input, scroll);
    target.save(picture);
    return target.read();
  }
};

TEST_F(ConsoleScreen, RowsLieInsideTheWindowInOrder) {
  WidgetRect previous = console_row_rect(W, H, 0);
  EXPECT_GE(previous.top, 0);
  for (int row = 1; row <= CONSOLE_SHOWN_LINES; row++) {
    WidgetRect r = console_row_rect(W, H, row);
    EXPECT_GE(r.top, previous.bottom) << row;
    EXPECT_GT(r.bottom, r.top) << row;
    previous = r;
  }
  EXPECT_LE(previous.bottom, H);  // the input line, below the last row
}

TEST_F(ConsoleScreen, NewestMessagesSitAtTheBottomOverADarkenedFrame) {
  for (const char* m : {"first message line", "second message line", "Keyframe added"}) show_message(m);
  strcpy(input.text, "/listkeys");
  input.cursor = 9;
  std::vector<unsigned char> pixels = frame(0, "console_screen.png");
  // Black at 0.75 over white leaves a quarter of the light where nothing is written.
  double sheet = mean_brightness(pixels, console_row_rect(W, H, 10));
  EXPECT_NEAR(sheet, 255 * 0.25, 8);
  // The sheet covers the margins beside the 4:3 area too.
  WidgetRect margin = {0, 0, 40, 40};
  EXPECT_NEAR(mean_brightness(pixels, margin), 255 * 0.25, 8);
  for (int i = 0; i < CONSOLE_SHOWN_LINES; i++) {
    double share = text_share(pixels, row(i));
    if (i >= CONSOLE_SHOWN_LINES - 3) EXPECT_GT(share, 0.02) << "message row " << i;
    else EXPECT_EQ(share, 0) << "empty row " << i;
  }
  EXPECT_GT(text_share(pixels, row(CONSOLE_SHOWN_LINES)), 0.02) << "input line";
}

TEST_F(ConsoleScreen, ScrolledBackViewMovesTheLinesAndMarksTheLastRow) {
  for (int i = 0; i < 5; i++) show_message("a message line");
  std::vector<unsigned char> pixels = frame(3, "console_screen_scrolled.png");
  // Three lines back: the oldest of the five is on the row above the marker
  // row, which hides the next one; the newest three are out of view.
  int last = CONSOLE_SHOWN_LINES - 1;
  EXPECT_GT(text_share(pixels, row(last - 1)), 0.02);
  EXPECT_EQ(text_share(pixels, row(last - 2)), 0);
  double marker = text_share(pixels, row(last));
  EXPECT_GT(marker, 0);
  // The marker is five carets, far less ink than a line of text.
  EXPECT_LT(marker, text_share(pixels, row(last - 1)));
  // An empty input line still shows its label and caret.
  EXPECT_GT(text_share(pixels, row(CONSOLE_SHOWN_LINES)), 0);
}

}  // namespace
