// The real program's frames with and without --hidden-hud: the same title
// race at a locked frame rate, read back with --record-video, differs where
// the HUD draws (the dial, the map) and nowhere else.
#include "../support/test_support.h"

#include "assets/image.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Picture {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;  // rows from the top
};

// The last frame of a --record-video stream.
Picture last_frame(const std::string& stream) {
  Picture last;
  size_t at = 0;
  while (at < stream.size()) {
    int w, h, used = 0;
    if (sscanf(stream.c_str() + at, "P6\n%d %d\n255\n%n", &w, &h, &used) != 2 || used == 0) break;
    size_t bytes = (size_t)w * h * 3;
    if (at + used + bytes > stream.size()) break;
    last.w = w, last.h = h;
    last.rgb.assign(stream.begin() + at + used, stream.begin() + at + used + bytes);
    at += used + bytes;
  }
  return last;
}

Picture run(const TempFolder& home, const std::string& args) {
  std::string out = home.path("frames.ppm");
  // A window of the asked size rather than the whole screen.
  write_file(home.path("Kestrix/config"), "video_mode=Windowed\n");
  std::string command = "XDG_DATA_HOME='" + home.root + "' KUVO_LOGFILE='" + home.path("log.txt") + "' '" +
                        getenv("KX_BIN_DIR") +
                        "/kestrix' --record-video --lock-fps 16 --quit-after 1.5 --width 320 --height 240 " + args +
                        " >'" + out + "' 2>/dev/null";
  EXPECT_EQ(0, system(command.c_str())) << command;
  return last_frame(read_file(out, ""));
}

// Mean per-pixel difference (sum over the channels) in a box given in
// fractions of the picture, y from the top.
double difference(const Picture& a, const Picture& b, double x0, double y0, double x1, double y1) {
  long sum = 0, n = 0;
  for (int y = (int)(y0 * a.h); y < (int)(y1 * a.h); y++)
    for (int x = (int)(x0 * a.w); x < (int)(x1 * a.w); x++, n++)
      for (int c = 0; c < 3; c++) sum += abs(a.rgb[((size_t)y * a.w + x) * 3 + c] - b.rgb[((size_t)y * a.w + x) * 3 + c]);
  return n ? (double)sum / n : 0;
}

TEST(HudProgram, HiddenHudLeavesTheDialAndMapOut) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  // Each run in a home of its own, so the first one's saved settings
  // cannot change the second.
  TempFolder home_shown{"kx_hud_program"}, home_hidden{"kx_hud_program"};
  Picture shown = run(home_shown, "");
  Picture hidden = run(home_hidden, "--hidden-hud");
  ASSERT_EQ(320, shown.w);
  ASSERT_EQ(240, shown.h);
  ASSERT_EQ(shown.w, hidden.w);
  ASSERT_EQ(shown.h, hidden.h);
  std::string pictures = std::string(getenv("KX_BIN_DIR")) + "/../test-pictures/";
  make_folders(pictures);
  // The PNG writer takes GL's rows, bottom first.
  auto save = [&](const Picture& p, const char* name) {
    std::vector<unsigned char> rows(p.rgb.size());
    size_t row = (size_t)p.w * 3;
    for (int y = 0; y < p.h; y++) memcpy(&rows[(p.h - 1 - y) * row], &p.rgb[y * row], row);
    write_png_rgb((pictures + name).c_str(), rows.data(), p.w, p.h);
  };
  save(shown, "hud_program.png");
  save(hidden, "hud_program_hidden.png");
  // At 320 x 240 the dial is the bottom-right square of 56 pixels, the map
  // the top-right one of 56.
  EXPECT_GT(difference(shown, hidden, 0.84, 0.77, 1.0, 1.0), 20) << "dial";
  EXPECT_GT(difference(shown, hidden, 0.84, 0.0, 1.0, 0.23), 20) << "map";
  EXPECT_LT(difference(shown, hidden, 0.4, 0.85, 0.6, 1.0), 1) << "between pit board and dial";
}

}  // namespace
