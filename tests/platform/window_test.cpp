// The window under a real (virtual) display: opening at a size, frames,
// swaps, mode changes and the display-mode list.
#include "platform/input.h"
#include "platform/kuvo.h"
#include "platform/window.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <set>
#include <tuple>
#include <vector>

namespace {

// The mode list is unsorted, and the cases pin down the choice. 900x700 skips 800x600 and takes
// 1024x768 over the larger 1280x1024. 640x481 is one row too tall for 640x480, so it gets 800x600.
// 1025x10 is too wide for 1024x768. 4000x3000 fits nowhere and gets 1280x1024, the largest mode.
// 0x0 also gets 1280x1024, which is both the first and the largest listed mode.
TEST(FullscreenMode, TheSmallestListedModeThatHoldsTheRequest) {
  // The all-zero entry ends the list, so the function must stop there rather than read past the
  // array.
  const DisplayMode modes[] = {{1280, 1024, 24}, {800, 600, 24}, {1024, 768, 24}, {640, 480, 24}, {0, 0, 0}};
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {
      {800, 600, 800, 600},    {900, 700, 1024, 768},  {4000, 3000, 1280, 1024}, {0, 0, 1280, 1024},
      {640, 481, 800, 600},    {1, 1, 640, 480},       {1280, 1024, 1280, 1024}, {1025, 10, 1280, 1024},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes a call that leaves an output unwritten fail the check instead of
    // passing by accident.
    int w = -1, h = -1;
    choose_fullscreen_mode(modes, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

// Only the environment variable is checked, so a set but unreachable DISPLAY still runs the tests.
bool have_display() { return getenv("DISPLAY") != nullptr; }

// Used as the first statement of each test that needs a display; GTEST_SKIP returns from the test
// body.
#define NEED_DISPLAY() \
  if (!have_display()) GTEST_SKIP() << "no display"

TEST(DisplayModes, DesktopFirstNoDuplicatesEndsWithZero) {
  NEED_DISPLAY();
  // Resetting first makes the list be built against the current display within this test.
  display_modes_reset();
  const DisplayMode* modes = display_modes();
  ASSERT_NE(modes, nullptr);
  ASSERT_GT(modes[0].width, 0);
  SDL_DisplayMode desktop;
  ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
  // The first entry must be SDL's desktop mode of display 0.
  EXPECT_EQ(modes[0].width, desktop.w);
  EXPECT_EQ(modes[0].height, desktop.h);
  // Duplicates are judged on width, height and bits together, so one size may appear at several
  // depths.
  std::set<std::tuple<int, int, int>> seen;
  int n = 0;
  for (; modes[n].width; n++) {
    EXPECT_TRUE(seen.insert({modes[n].width, modes[n].height, modes[n].bits}).second) << n;
    EXPECT_TRUE(modes[n].bits == 8 || modes[n].bits == 15 || modes[n].bits == 16 || modes[n].bits == 24 ||
                modes[n].bits == 32);
  }
  EXPECT_EQ(modes[n].height, 0);
  // The same pointer on a second call shows the list is cached rather than rebuilt.
  EXPECT_EQ(display_modes(), modes);  // built once
}

// Closes the window when the scope ends, including when an ASSERT returns early from the test.
struct WindowScope {
  KuvoWindow* window;
  WindowScope(int w, int h, int flags = 24, int depth_bits = 16) {
    window = open_gl_window("Kestrix test", w, h, flags, 0, depth_bits, 0, 0);
  }
  ~WindowScope() { close_gl_window(window); }
};

// A frame must be drawable within a short wait after opening.
bool wait_drawable(KuvoWindow* window) {
  // Up to 100 passes of pumping events and sleeping 10 ms, so a window gets about one second to
  // become drawable.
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
    // One scope per case, so each window is closed before the next one opens.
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
    // At least the requested depth; the context may give more bits than were asked for.
    EXPECT_GE(depth, c.depth_bits);
    glViewport(0, 0, w, h);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[3] = {0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads the centre pixel. The margins of 200 and 50 leave room for rounding when the colour
    // depth is low.
    glReadPixels(w / 2, h / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, pixel);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[1], 50);
    EXPECT_TRUE(end_frame(window));
    // end_frame must clear in_frame, or the next begin_frame would see a frame still open.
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
  // Asks for a new 480x360 size. The loop below waits for begin_frame to report that size, within
  // about one second.
  request_mode(window, 480, 360, false);
  int w = 0, h = 0;
  bool resized = false;
  for (int i = 0; i < 100 && !resized; i++) {
    pump_messages(window);
    // Success needs both a started frame and the new size, checked in that order.
    resized = begin_frame(window, &w, &h) && w == 480 && h == 360;
    // Any started frame is ended before the next pass, so in_frame never carries over.
    if (window->in_frame) end_frame(window);
    if (!resized) SDL_Delay(10);
  }
  EXPECT_TRUE(resized) << w << "x" << h;
  // Once the resize has landed, the window must no longer be marked busy.
  EXPECT_FALSE(window->busy);
}

TEST(Window, BusyOrClosingWindowsDrawNoFrame) {
  NEED_DISPLAY();
  WindowScope scope(160, 120);
  KuvoWindow* window = scope.window;
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(wait_drawable(window));
  int w, h;
  // Setting busy by hand must make begin_frame refuse without opening a frame.
  window->busy = true;
  EXPECT_FALSE(begin_frame(window, &w, &h));
  EXPECT_FALSE(window->in_frame);
  window->busy = false;
  ASSERT_TRUE(begin_frame(window, &w, &h));
  // This end_frame closes a real frame. The one after it runs with no frame open.
  EXPECT_TRUE(end_frame(window));
  // A swap outside a frame (start-up's first one) must not release a lock
  // it does not hold.
  EXPECT_TRUE(end_frame(window));
}


// ---------------------------------------------------------------------------
// The display going away under a running window. The window runs in a fresh
// copy of this program (re-executed with the filter below) on a private X
// server that the test then kills.

const char* const LOSS_CHILD = "KX_DISPLAY_LOSS_CHILD";
// Stays -1 until the re-executed child reads the descriptor number from its environment.
int loss_report_fd = -1;

// Runs as the display-lost callback. Exit 3 on a failed write keeps that failure apart from the
// status 1 the parent expects.
void report_display_lost() {
  const char text[] = "saved\n";
  if (write(loss_report_fd, text, sizeof text - 1) < 0) _exit(3);
}

// The window side: opens, says so, and draws until the display dies.
[[noreturn]] void display_loss_child() {
  // The pipe's write end survives exec, and only its number travels in the variable.
  loss_report_fd = atoi(getenv(LOSS_CHILD));
  // Registered before the window opens, so a loss at any point reaches it.
  window_on_display_lost(report_display_lost);
  KuvoWindow* window = open_gl_window("Kestrix test", 160, 120, 24, 0, 16, 0, 0);
  // Exit codes 2, 3 and 0 each differ from 1, so every one of these paths fails the parent's
  // status check.
  if (!window) _exit(2);
  const char text[] = "open\n";
  if (write(loss_report_fd, text, sizeof text - 1) < 0) _exit(3);
  // About 30 s of frames. This is longer than the parent's roughly 10 s wait, so a child that
  // never notices the loss is caught as hung.
  for (int i = 0; i < 3000; i++) {
    pump_messages(window);
    int w, h;
    if (begin_frame(window, &w, &h)) {
      glClear(GL_COLOR_BUFFER_BIT);
      end_frame(window);
    }
    SDL_Delay(10);
  }
  _exit(0);  // the display never went away
}

// Reads until `want` has been seen or the pipe closes or 20 s pass.
bool read_until(int fd, std::string* seen, const char* want) {
  for (int i = 0; i < 200 && seen->find(want) == std::string::npos; i++) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen->append(buffer, n);
  }
  return seen->find(want) != std::string::npos;
}

TEST(Window, ADisplayThatGoesAwayEndsTheProgramWithStatusOneAfterSaving) {
  // In the re-executed copy the variable is set, and display_loss_child never returns. The parent
  // sees it unset or empty.
  if (const char* child = getenv(LOSS_CHILD); child && *child) display_loss_child();
  if (system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";

  int display_pipe[2];
  ASSERT_EQ(pipe(display_pipe), 0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    close(display_pipe[0]);
    std::string fd = std::to_string(display_pipe[1]);
    // With -displayfd, Xvfb picks a free display number and writes it, followed by a newline, to
    // the given descriptor.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp",
           (char*)nullptr);
    _exit(127);
  }
  // The parent closes its write end, so a server that dies makes the read see end of file instead
  // of waiting 20 s.
  close(display_pipe[1]);
  std::string number;
  read_until(display_pipe[0], &number, "\n");
  close(display_pipe[0]);
  ASSERT_FALSE(number.empty()) << "the X server did not start";
  // Drops the newline: "5\n" becomes "5", and the child gets DISPLAY ":5".
  number.pop_back();

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t game = fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    close(report[0]);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv(LOSS_CHILD, std::to_string(report[1]).c_str(), 1);
    execl("/proc/self/exe", "window_tests", "--gtest_filter=Window.ADisplayThatGoesAway*", (char*)nullptr);
    _exit(127);
  }
  // Without this close, the parent would hold the write end itself and never see end of file.
  close(report[1]);
  std::string seen;
  bool opened = read_until(report[0], &seen, "open\n");
  // The server is killed only after "open" arrives or the wait runs out, and it is reaped so no
  // zombie remains.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  // "saved" is only awaited when the window did open.
  bool saved = opened && read_until(report[0], &seen, "saved\n");
  close(report[0]);

  int status = 0;
  pid_t ended = 0;
  // Waits up to 200 times 50 ms, about 10 s, for the child to exit on its own.
  for (int i = 0; i < 200 && ended == 0; i++) {
    ended = waitpid(game, &status, WNOHANG);
    if (!ended) SDL_Delay(50);
  }
  // A child still running is killed and reaped before the failure is reported, so it never
  // outlives the test.
  if (ended == 0) {
    kill(game, SIGKILL);
    waitpid(game, &status, 0);
    FAIL() << "the program hung after its display went away";
  }
  ASSERT_TRUE(opened) << "the window never opened";
  EXPECT_TRUE(saved) << "the program did not get to save before ending";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // A lost display must end the program with status 1, after the save callback has run.
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
