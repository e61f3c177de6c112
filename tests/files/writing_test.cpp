// Writing data names: the home folder or nothing, numbered backups that must
// exist before the write, links and read-only files respected, and the
// leftovers of a killed replacing write cleaned up.
#include "files/data.h"
#include "files/stream.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The ways the game writes a data name.
struct Writer {
  // Label used in the trace.
  const char* what;
  // data_open and data_open_replacing share this signature.
  Stream* (*open)(const char* name, const char* mode);
  // A leading '~' asks for a numbered backup.
  const char* mode;
};
// Both open functions in both modes.
const Writer writers[] = {
    {"data_open wb", data_open, "wb"},
    {"data_open ~wb", data_open, "~wb"},
    {"data_open_replacing wb", data_open_replacing, "wb"},
    {"data_open_replacing ~wb", data_open_replacing, "~wb"},
};

// Writes text through the writer; false when the open or the close failed.
bool write_with(const Writer& w, const char* name, const std::string& text, int* error = nullptr) {
  // Cleared so that an open that fails without setting errno reports 0, which the caller treats as
  // a failure to explain itself.
  errno = 0;
  Stream* s = w.open(name, w.mode);
  if (!s) {
    if (error) *error = errno;
    return false;
  }
  stream_puts(s, text.c_str());
  // data_close reports whether the write reached the file, so a failure there also returns false.
  return data_close(s);
}

// A name starting with '@' is written under the home data folder. If that folder cannot be made,
// the open must fail rather than fall back to the install folder, with no file or backup left
// there.
TEST(DataWriting, AnUnwritableHomeFailsInsteadOfWritingTheInstallation) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    TempFolder temp("kx-write");
    // A file where the home folder's parent should be: the home folder can
    // never be made, whoever runs the test.
    temp.write("xdg", "not a folder");
    std::string install = temp.make_folder("install/");
    DataFolderScope scope(temp.path("xdg"), install);
    ASSERT_EQ(data_folder_count(), 2);
    int error = 0;
    EXPECT_FALSE(write_with(w, "@config", "xres=1\n", &error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(exists(install + "config"));
    EXPECT_FALSE(exists(install + "config.~1~"));
  }
}

TEST(DataWriting, AHomeThatCannotBeDeterminedFailsToo) {
  TempFolder temp("kx-write");
  std::string install = temp.make_folder("install/");
  DataFolderScope scope(temp.path("xdg"), install);
  std::string xdg = getenv("XDG_DATA_HOME"), home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // Folders are found again after the variables are unset, so the home folder cannot be determined
  // and is null.
  data_folders_init();
  EXPECT_EQ(data_home_folder(), nullptr);
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    EXPECT_FALSE(write_with(w, "@config", "x\n"));
    EXPECT_FALSE(exists(install + "config"));
  }
  // Restores the environment that the unsetenv calls changed.
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

// DataFolders provides a home and an install folder. Writes land in home, creating "sub", while a
// read of "@shared.txt" still finds the installed copy.
TEST(DataWriting, AWritableHomeGetsTheFileAndReadsStillSearchBothFolders) {
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    DataFolders folders;
    write_file(folders.install + "shared.txt", "installed");
    EXPECT_TRUE(write_with(w, "@sub/config", "mine\n"));
    EXPECT_EQ(read_file(folders.home + "sub/config"), "mine\n");
    EXPECT_FALSE(exists(folders.install + "sub/config"));
    Stream* s = data_open("@shared.txt", "rb");
    ASSERT_NE(s, nullptr);
    data_close(s);
  }
}

TEST(DataWriting, NoFreeBackupNumberFailsTheOpenEverywhere) {
  DataFolders folders;
  write_file(folders.home + "config", "old\n");
  // Backups 1 to 9999 are all taken, so no backup number is free.
  for (int i = 1; i <= 9999; i++) {
    FILE* f = fopen((folders.home + "config.~" + std::to_string(i) + "~").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  for (const Writer& w : writers) {
    // Only '~' modes need a backup. They must fail and leave the old file, with nothing written to
    // the install folder.
    if (w.mode[0] != '~') continue;
    SCOPED_TRACE(w.what);
    EXPECT_FALSE(write_with(w, "@config", "new\n"));
    EXPECT_EQ(read_file(folders.home + "config"), "old\n");
    EXPECT_FALSE(exists(folders.install + "config"));
  }
}

// home/config is a symlink, relative or absolute, to a file outside the data folders. After a
// replacing write the link is still a link and its target holds the new text. A missing target is
// created.
TEST(DataWriting, ReplacingWritesThroughALinkToItsTarget) {
  struct Case {
    const char* what;
    bool absolute;
    bool target_exists;
  } cases[] = {{"relative link", false, true}, {"absolute link", true, true}, {"link to a missing file", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolders folders;
    std::string target = folders.temp.path("dotfiles/kestrix.conf");
    make_parents(target);
    if (c.target_exists) write_file(target, "old\n");
    std::string link_text = c.absolute ? target : "../../dotfiles/kestrix.conf";
    // The relative link text is resolved from the folder holding the link.
    ASSERT_EQ(symlink(link_text.c_str(), (folders.home + "config").c_str()), 0);
    Stream* s = data_open_replacing("@config", "wb");
    ASSERT_NE(s, nullptr);
    stream_puts(s, "new\n");
    ASSERT_TRUE(data_close(s));
    struct stat st;
    ASSERT_EQ(lstat((folders.home + "config").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(target), "new\n");
  }
}

// A file with mode 0444 counts as write-protected. A replacing open is refused and logged with
// "read-only", and both contents and mode stay as they were.
TEST(DataWriting, AReadOnlyFileIsLeftAloneAndLogged) {
  DataFolders folders;
  LogCapture log;
  std::string config = folders.home + "config";
  write_file(config, "pinned\n");
  ASSERT_EQ(chmod(config.c_str(), 0444), 0);
  EXPECT_TRUE(data_write_protected("@config"));
  EXPECT_EQ(data_open_replacing("@config", "wb"), nullptr);
  EXPECT_EQ(read_file(config), "pinned\n");
  struct stat st;
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  log.stop();
  EXPECT_NE(log.text().find("read-only"), std::string::npos) << log.text();

  // A writable file keeps its own permissions through the replacement.
  ASSERT_EQ(chmod(config.c_str(), 0600), 0);
  EXPECT_FALSE(data_write_protected("@config"));
  Stream* s = data_open_replacing("@config", "wb");
  ASSERT_NE(s, nullptr);
  stream_puts(s, "free\n");
  ASSERT_TRUE(data_close(s));
  EXPECT_EQ(read_file(config), "free\n");
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Stale temporaries are "config.new-" followed by exactly six characters. A longer or empty
// suffix, another base name and a backup are all kept, as is the file itself.
TEST(DataWriting, TemporariesOfAKilledWriteAreRemovedOthersKept) {
  DataFolders folders;
  write_file(folders.home + "config", "kept\n");
  const char* stale[] = {"config.new-a1B2c3", "config.new-XXXXXX"};
  const char* unrelated[] = {"config.new-toolong", "config.new-", "setup.new-a1B2c3", "config.~1~"};
  for (const char* name : stale) write_file(folders.home + name, "half");
  for (const char* name : unrelated) write_file(folders.home + name, "other");
  data_remove_stale_temps("@config");
  for (const char* name : stale) EXPECT_FALSE(exists(folders.home + name)) << name;
  for (const char* name : unrelated) EXPECT_TRUE(exists(folders.home + name)) << name;
  EXPECT_EQ(read_file(folders.home + "config"), "kept\n");
}

}  // namespace
