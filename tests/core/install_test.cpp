// Installing the built game like a desktop program and removing it again.
#include "../support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// system gives a wait status; a shell that did not exit normally maps to -1, so it never passes as
// success or as an expected exit code.
int sh(const std::string& command) {
  int raw = system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(Install, InstallsARunnableGameWithEntryAndIconAndRemovesIt) {
  // The build folder is the parent of KX_BIN_DIR, and the script lives under KX_SOURCE_DIR.
  std::string script = std::string(getenv("KX_SOURCE_DIR")) + "/scripts/install-game";
  std::string build = std::string(getenv("KX_BIN_DIR")) + "/..";
  TempFolder scratch{"kx_install"};
  std::string prefix = scratch.path("usr");
  // Someone else's program of another name in the same bin folder.
  scratch.write("usr/bin/other", "#!/bin/sh\n");
  // Installs under a prefix inside the scratch folder, so nothing outside the test is touched.
  ASSERT_EQ(sh(script + " install " + build + " " + prefix + " >/dev/null"), 0);
  for (const char* f : {"bin/kestrix", "bin/kestrix-data", "lib/kestrix/kestrix", "lib/kestrix/zzzz.saf",
                        "share/applications/kestrix.desktop", "share/icons/hicolor/128x128/apps/kestrix.png"})
    EXPECT_TRUE(exists(prefix + "/" + f)) << f;
  std::string entry = read_file(prefix + "/share/applications/kestrix.desktop");
  for (std::string line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Kestrix\n", "\nIcon=kestrix\n",
                           "\nTerminal=false\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line << entry;
  EXPECT_NE(entry.find("\nExec=" + prefix + "/bin/kestrix\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nCategories=Game;"), std::string::npos) << entry;
  // A PNG file starts with one byte and then the letters "PNG", which substr(1, 3) picks out.
  EXPECT_EQ(read_file(prefix + "/share/icons/hicolor/128x128/apps/kestrix.png").substr(1, 3), "PNG");

  // The installed game finds its data through the link.
  std::string home = scratch.make_folder("home");
  // XDG_DATA_HOME points into the scratch folder, so the run keeps its data away from the real
  // home. If the run fails, the log is printed.
  EXPECT_EQ(sh("XDG_DATA_HOME=" + home + " KUVO_LOGFILE=" + scratch.path("log") + " " + prefix +
               "/bin/kestrix --headless --quit-after 0.1 >/dev/null 2>&1"),
            0)
      << read_file(scratch.path("log"));

  // Uninstall takes only the prefix, not the build folder.
  ASSERT_EQ(sh(script + " uninstall " + prefix + " >/dev/null"), 0);
  for (const char* f : {"bin/kestrix", "bin/kestrix-data", "lib/kestrix", "share/applications/kestrix.desktop",
                        "share/icons/hicolor/128x128/apps/kestrix.png"})
    EXPECT_FALSE(exists(prefix + "/" + f)) << f;
  // Uninstall removes only its own files: the unrelated program in the shared bin folder stays.
  EXPECT_TRUE(exists(prefix + "/bin/other"));

  // A relative prefix is refused before anything is written.
  EXPECT_NE(sh("cd " + scratch.root + " && " + script + " install " + build + " relative 2>/dev/null"), 0);
  // The cd makes "relative" resolve under scratch.root, so its absence shows that nothing was
  // created.
  EXPECT_FALSE(exists(scratch.path("relative")));
}

}  // namespace
