// The real program on the test display, driven by real key presses: from
// the main menu through New Race and the track list to a race on Harbor
// Arena, back to the menus with Esc, and out through the quit screen; the
// changed settings reach the configuration file.
#include "../support/test_support.h"
#include "../support/x_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
  return n;
}

TEST(MenuProgram, KeysWalkFromTheMainMenuToARaceAndOut) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder scratch{"kx_menu_walk"};
  std::string home = scratch.make_folder("xdg");
  std::string log = scratch.path("log.txt");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("KUVO_LOGFILE", log.c_str(), 1);
    std::string exe = std::string(getenv("KX_BIN_DIR")) + "/kestrix";
    execl(exe.c_str(), exe.c_str(), "--quit-after", "45", "--track", "rabbithill", (char*)nullptr);
    _exit(127);
  }
  for (int i = 0; i < 1000 && read_file(log, "").find("] WM_SIZE message") == std::string::npos; i++) usleep(10000);
  usleep(1000000);
  // Main menu: "New Race". New Race: "Track" opens the list, whose first
  // entry (by name) is Harbor Arena; back on New Race, "Robot Skill" one to
  // the right, then "Start".
  // The window may miss the very first keys while it takes the focus: "up"
  // on the main menu's first item changes nothing either way.
  const unsigned long walk[] = {XK_KEY_UP, XK_KEY_UP, XK_KEY_RETURN, XK_KEY_DOWN,  XK_KEY_DOWN,  XK_KEY_RETURN, XK_KEY_DOWN,
                                XK_KEY_DOWN,   XK_KEY_RETURN, XK_KEY_DOWN, XK_KEY_DOWN,   XK_KEY_DOWN,
                                XK_KEY_DOWN,   XK_KEY_RIGHT, XK_KEY_UP,    XK_KEY_UP,     XK_KEY_UP,
                                XK_KEY_RETURN};
  bool pressed = true;
  for (unsigned long key : walk) pressed = pressed && press_x_key(key);
  // Let the race load and run (an upshift on the way is harmless), then Esc
  // to the main menu, down past "Multiplayer" to "Quit" and any key on the quit screen.
  for (int i = 0; i < 3000 && count(read_file(log, ""), "] Resetting...") < 2; i++) usleep(10000);
  usleep(3000000);
  const unsigned long out[] = {XK_KEY_UP,   XK_KEY_ESCAPE, XK_KEY_DOWN, XK_KEY_DOWN, XK_KEY_DOWN,   XK_KEY_DOWN,
                               XK_KEY_DOWN, XK_KEY_DOWN,   XK_KEY_DOWN, XK_KEY_DOWN, XK_KEY_RETURN, XK_KEY_RETURN};
  for (unsigned long key : out) pressed = pressed && press_x_key(key);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!pressed) GTEST_SKIP() << "no XTest on this display";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = read_file(log);
  std::string config = read_file(home + "/Kestrix/config");
  EXPECT_NE(config.find("\ntrack=harborarena\n"), std::string::npos) << config;
  EXPECT_NE(config.find("\nskill=Amateur\n"), std::string::npos) << config;
  // Two resets: the title race and the one Start began; the program ended
  // from the quit screen long before --quit-after.
  EXPECT_EQ(2, count(text, "] Resetting...")) << text;
  EXPECT_NE(text.find("] Window shutdown complete\n"), std::string::npos) << text;
  size_t ticks_at = text.find("] Shut down after ");
  ASSERT_NE(ticks_at, std::string::npos);
  EXPECT_LT(atoi(text.c_str() + ticks_at + 18), 40 * 128) << text.substr(ticks_at);
}

}  // namespace
