// The real program on the test display, driven by real key presses: the
// Chat key opens the console over the title race, a typed command runs and
// its message is shown (and logged), Esc closes the console and the quit
// screen ends the run; the toggled setting reaches the configuration file.
#include "../support/test_support.h"
#include "../support/x_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ConsoleProgram, ChatKeyOpensTheConsoleAndACommandRuns) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  TempFolder scratch{"kx_console_walk"};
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
  // "up" on the main menu's first item changes nothing, in case the window
  // misses the first keys while it takes the focus. Esc closes the menus;
  // the Chat key "t" opens the console, whose line must not start with the
  // key's own "t".
  const unsigned long keys[] = {XK_KEY_UP, XK_KEY_UP, XK_KEY_ESCAPE, 't', '/', 't', 'o', 'g', 'g', 'l',
                                'e',       'f',       'p',           's', XK_KEY_RETURN};
  bool pressed = true;
  for (unsigned long key : keys) pressed = pressed && press_x_key(key);
  for (int i = 0; i < 300 && read_file(log, "").find("] FPS display ON") == std::string::npos; i++) usleep(10000);
  // Esc closes the console; Esc again opens the main menu, down to its last
  // item "Quit" (the focus stops there, however many items come before it)
  // and any key on the quit screen.
  pressed = pressed && press_x_key(XK_KEY_ESCAPE) && press_x_key(XK_KEY_ESCAPE);
  for (int i = 0; i < 12; i++) pressed = pressed && press_x_key(XK_KEY_DOWN);
  pressed = pressed && press_x_key(XK_KEY_RETURN) && press_x_key(XK_KEY_RETURN);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!pressed) GTEST_SKIP() << "no XTest on this display";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = read_file(log);
  EXPECT_NE(text.find("] FPS display ON\n"), std::string::npos) << text;
  // The line was a command, not chat.
  EXPECT_EQ(text.find("Not connected to server"), std::string::npos) << text;
  std::string config = read_file(home + "/Kestrix/config");
  EXPECT_NE(config.find("\ndraw_fps=1\n"), std::string::npos) << config;
  // Ended from the quit screen, long before --quit-after.
  size_t ticks_at = text.find("] Shut down after ");
  ASSERT_NE(ticks_at, std::string::npos) << text;
  EXPECT_LT(atoi(text.c_str() + ticks_at + 18), 40 * 128) << text.substr(ticks_at);
}

}  // namespace
