// The window under a real (virtual) display: opening at a size, frames,
// swaps, mode changes and the display-mode list.
#include "platform/input.h"
#include "platform/kuvo.h"
#include "platform/window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

namespace {

TEST(FullscreenMode, TheSmallestListedModeThatHoldsTheRequest) {
  const DisplayMode modes[] = {{1280, 1024, 24}, {800, 600, 24}, {1024, 768, 24}, {640, 480, 24}, {0, 0, 0}};
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {
      {800, 600, 800, 600},    {900, 700, 1024, 768},  {4000, 3000, 1280, 1024}, {0, 0, 1280, 1024},
      {640, 481, 800, 600},    {1, 1, 640, 480},       {1280, 1024, 1280, 1024}, {1025, 10, 1280, 1024},
  };
  for (const Case& c : cases) {
    int w = -1, h = -1;
    choose_fullscreen_mode(modes, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

bool have_display() { return getenv("DISPLAY") != nullptr; }

#define NEED_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display"

TEST(DisplayModes, DesktopFirstNoDuplicatesEndsWithZero) {
  NEED_DISPLAY();
  display_modes_reset();
  const DisplayMode* modes = display_modes();
  ASSERT_NE(modes, nullptr);
  ASSERT_GT(modes[0].width, 0);
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  EXPECT_EQ(modes[0].width, desktop.w);
  EXPECT_EQ(modes[0].height, desktop.h);
  std::set<std::tuple<int, int, int>> seen;
  int n = 0;
  for (; modes[n].width; n++) {
    EXPECT_TRUE(seen.insert({modes[n].width, modes[n].height, modes[n].bits}).second) << n;
    EXPECT_TRUE(modes[n].bits == 8 || modes[n].bits == 15 || modes[n].bits == 16 || modes[n].bits == 24 ||
                modes[n].bits == 32);
  }
  EXPECT_EQ(modes[n].height, 0);
  EXPECT_EQ(display_modes(), modes);  // built once
}

struct WindowScope {
  KuvoWindow* window;
  WindowScope(int w, int h, int flags = 24, int depth_bits = 16) {
    window = open_gl_window("Kestrix test", w, h, flags, 0, depth_bits, 0, 0);
  }
  ~WindowScope() { close_gl_window(window); }
};

// A frame must be drawable within a short wait after opening.
bool wait_drawable(KuvoWindow* window) {
  for (int i = 0; i < 100; i++) {
    pump_messages(window);
    if (window_drawable(window)) return true;
    SDL_Delay(10);
  }
  return false;
}

TEST(Window, OpensAtTheRequestedSizeDrawsSwapsAndCloses) {
  NEED_DISPLAY();
  struct Case {
    int w, h, flags, depth_bits;
  } cases[] = {{320, 240, 16, 16}, {400, 300, 32, 24}, {200, 100, 24 | WINDOW_BORDERLESS, 16}};
  for (const Case& c : cases) {
    WindowScope scope(c.w, c.h, c.flags, c.depth_bits);
    KuvoWindow* window = scope.window;
    ASSERT_NE(window, nullptr) << c.w << "x" << c.h;
    ASSERT_TRUE(wait_drawable(window));
    int w = 0, h = 0;
    ASSERT_TRUE(begin_frame(window, &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    GLint depth = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    EXPECT_GE(depth, c.depth_bits);
    glViewport(0, 0, w, h);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(w / 2, h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[1], 50);
    EXPECT_TRUE(end_frame(window));
    EXPECT_FALSE(window->in_frame);
    // The compatibility context keeps the fixed pipeline.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  }
}

TEST(Window, AModeRequestResizesTheWindowAndTheClientSizeFollows) {
  NEED_DISPLAY();
  WindowScope scope(320, 240);
  KuvoWindow* window = scope.window;
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_drawable(window));
  request_mode(window, 480, 360, false);
  int w = 0, h = 0;
  bool resized = false;
  for (int i = 0; i < 100 && !resized; i++) {
    pump_messages(window);
    resized = begin_frame(window, &w, &h) && w == 480 && h == 360;
    if (window->in_frame) end_frame(window);
    if (!resized) SDL_Delay(10);
  }
  EXPECT_TRUE(resized) << w << "x" << h;
  EXPECT_FALSE(window->busy);
}

TEST(Window, BusyOrClosingWindowsDrawNoFrame) {
  NEED_DISPLAY();
  WindowScope scope(160, 120);
  KuvoWindow* window = scope.window;
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_drawable(window));
  int w, h;
  window->busy = true;
  EXPECT_FALSE(begin_frame(window, &w, &h));
  EXPECT_FALSE(window->in_frame);
  window->busy = false;
  ASSERT_TRUE(begin_frame(window, &w, &h));
  EXPECT_TRUE(end_frame(window));
  // A swap outside a frame (start-up's first one) must not release a lock
  // it does not hold.
  EXPECT_TRUE(end_frame(window));
}

}  // namespace
