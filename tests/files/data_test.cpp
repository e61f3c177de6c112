// The search folders and the data index: lookup priority, letter case,
// archive members and their offsets, bad archives, and writing by data name.
#include "files/archive.h"
#include "files/data.h"
#include "files/stream.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string read_name(const char* name) {
  Stream* s = data_open(name, "rb");
  if (!s) return "<none>";
  std::string out;
  for (int c; (c = stream_getc(s)) >= 0;) out += (char)c;
  data_close(s);
  return out;
}

// Builds the bytes of a .saf archive with its members in the given order: a "size name" line for
// each, then "-", then the bodies back to back.
std::string archive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string header, body;
  for (auto& [name, bytes] : members) {
    header += std::to_string(bytes.size()) + " " + name + "\n";
    body += bytes;
  }
  return header + "-\n" + body;
}

std::vector<std::string> file_list() {
  std::vector<std::string> names;
  // data_file_list returns an array that ends with a null entry.
  for (const char* const* p = data_file_list(); *p; p++) names.push_back(*p);
  return names;
}

TEST(DataFolders, HomeThenInstallationFolderNormalised) {
  TempFolder temp;
  // The doubled and trailing slashes and backslashes in these values must come back as single "/"
  // separators with one trailing "/".
  setenv("XDG_DATA_HOME", (temp.root + "//xdg\\").c_str(), 1);
  setenv("QV_HOME", (temp.root + "\\\\install").c_str(), 1);
  data_folders_init();
  ASSERT_EQ(data_folder_count(), 2);
  EXPECT_EQ(std::string(data_folder(0)), temp.root + "/xdg/Kestrix/");
  EXPECT_EQ(std::string(data_home_folder()), temp.root + "/xdg/Kestrix/");
  EXPECT_EQ(std::string(data_folder(1)), temp.root + "/install/");
  // Indexes outside 0..count-1 give null.
  EXPECT_EQ(data_folder(2), nullptr);
  EXPECT_EQ(data_folder(-1), nullptr);

  // Without XDG_DATA_HOME the home folder is under HOME; without QV_HOME the
  // installation folder is the executable's.
  std::string saved_home = getenv("HOME") ? getenv("HOME") : "";
  unsetenv("XDG_DATA_HOME");
  unsetenv("QV_HOME");
  setenv("HOME", temp.root.c_str(), 1);
  data_folders_init();
  EXPECT_EQ(std::string(data_folder(0)), temp.root + "/.local/share/Kestrix/");
  char exe[1024];
  // readlink does not terminate the string, so the terminator is added at n. The last "/" is then
  // cut to keep only the executable's folder.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  *strrchr(exe, '/') = 0;
  EXPECT_EQ(std::string(data_folder(1)), std::string(exe) + "/");

  // No home at all: the installation folder becomes folder 0.
  unsetenv("HOME");
  data_folders_init();
  EXPECT_EQ(data_folder_count(), 1);
  EXPECT_EQ(data_home_folder(), nullptr);
  // Without a home folder there is nowhere to create one.
  EXPECT_FALSE(data_create_home_folder());
  // The environment is restored and the folders are set up again.
  setenv("HOME", saved_home.c_str(), 1);
  setenv("XDG_DATA_HOME", temp.path("xdg").c_str(), 1);
  data_folders_init();
}

TEST(DataIndex, PriorityOrderAndLetterCase) {
  DataFolders folders;
  write_file(folders.home + "both.txt", "home");
  write_file(folders.install + "both.txt", "install");
  write_file(folders.install + "Tracks/Dunes/terrain.hf", "dunes terrain");
  write_file(folders.install + "install_only.txt", "loose install");
  write_file(folders.install + "aaa.saf", archive({{"both.txt", "aaa"}, {"shared.txt", "aaa shared"},
                                                  {"install_only.txt", "aaa"}, {"packed.txt.gz", gzip("from aaa gz")},
                                                  {"same.txt", "same plain"}, {"same.txt.gz", gzip("same gz")}}));
  write_file(folders.install + "zzzz.saf", archive({{"shared.txt", "zzzz shared"}, {"base.txt", "zzzz base"},
                                                   {"packed.txt", "zzzz plain"}}));
  write_file(folders.home + "only.txt.gz", gzip("decompressed"));
  data_rescan();
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"@both.txt", "home"},                          // home loose beats installation and archives
      {"@install_only.txt", "loose install"},         // loose beats archive
      {"@shared.txt", "aaa shared"},                  // archive sorting first beats zzzz.saf
      {"@base.txt", "zzzz base"},
      {"@tracks/dunes/TERRAIN.HF", "dunes terrain"},  // found by the index in any letter case
      {"@SHARED.TXT", "aaa shared"},
      {"@only.txt", "decompressed"},                  // only the ".gz" exists
      {"@packed.txt", "from aaa gz"},                 // a ".gz" of a better archive beats a plain name
      {"@same.txt", "same plain"},                    // at equal priority the plain name wins
      {"@missing.txt", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_name(c.name), c.expected) << c.name;
  // data_find takes the name without the "@" and matches it regardless of letter case.
  const DataEntry* entry = data_find("SHARED.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->priority, 2);  // two folders, then the first archive
  EXPECT_EQ(std::string(entry->path), folders.install + "aaa.saf");
}

TEST(DataIndex, ArchiveMemberOffsetsAndEnds) {
  DataFolders folders;
  // The header is 9 + 8 + 2 = 19 bytes, so a.txt starts at 19 and b.txt at 19 + 12 = 31.
  write_file(folders.install + "m.saf", "12 a.txt\n3 b.txt\n-\n" + std::string("hello world!") + "xyz");
  write_file(folders.install + "dup.saf", "2 dir//x.txt\n-\nok");
  data_rescan();
  const DataEntry* a = data_find("a.txt");
  const DataEntry* b = data_find("b.txt");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->offset, 19u);
  EXPECT_EQ(a->size, 12u);
  EXPECT_EQ(b->offset, 31u);
  EXPECT_EQ(b->size, 3u);
  EXPECT_EQ(read_name("@a.txt"), "hello world!");  // not a byte of b.txt
  EXPECT_EQ(read_name("@b.txt"), "xyz");
  EXPECT_EQ(read_name("@dir/x.txt"), "ok");        // repeated slashes collapsed
  Stream* s = data_open("@a.txt", "rb");
  char buffer[64];
  // A stream over an archive member ends at the member's own end. The first read gets 12 bytes,
  // the next gets 0 and stream_getc gives -1.
  EXPECT_EQ(stream_read(s, buffer, sizeof buffer), 12u);
  EXPECT_EQ(stream_read(s, buffer, sizeof buffer), 0u);
  EXPECT_EQ(stream_getc(s), -1);
  data_close(s);
}

// (A header whose sizes run past the end is a cut-off archive, not a bad
// one: its whole members are kept.)
TEST(DataIndex, BadArchivesContributeNothing) {
  // Each of these archives must fail saf_read_header with no members and a message. None of them
  // may add anything to the index, not even the good.txt listed before the bad line. A sound
  // archive beside them must still be served.
  DataFolders folders;
  struct Case {
    const char* file;
    std::string bytes;
  } cases[] = {
      {"no_number.saf", "5 good.txt\nabc bad.txt\n-\nhello"},
      {"no_end_line.saf", "5 good.txt\n"},
      {"cut_line.saf", "5 good.txt\n5 bad"},
      {"long_line.saf", "5 good.txt\n5 " + std::string(1100, 'n') + "\n-\nhello"},
      {"huge_size.saf", "5 good.txt\n99999999999 big.txt\n-\nhello"},
      {"parent.saf", "5 good.txt\n1 ../escape.txt\n-\nhellox"},
      {"absolute.saf", "5 good.txt\n1 /etc/escape.txt\n-\nhellox"},
      {"no_blank.saf", "5good.txt\n-\nhello"},
      {"empty.saf", ""},
  };
  for (const Case& c : cases) write_file(folders.install + c.file, c.bytes);
  write_file(folders.install + "fine.saf", "4 fine.txt\n-\nfine");
  data_rescan();
  for (const Case& c : cases) {
    Array members;
    char error[256] = "";
    EXPECT_FALSE(saf_read_header((folders.install + c.file).c_str(), &members, error, sizeof error)) << c.file;
    EXPECT_EQ(members.count, 0) << c.file;
    EXPECT_NE(error[0], 0) << c.file;
    saf_free_members(&members);
  }
  EXPECT_EQ(data_find("good.txt"), nullptr);
  EXPECT_EQ(data_find("../escape.txt"), nullptr);
  EXPECT_EQ(read_name("@fine.txt"), "fine");
}

TEST(DataIndex, LinkLoopsAreWalkedOnce) {
  DataFolders folders;
  write_file(folders.install + "tracks/desc", "d");
  // again points at its own folder and up points at the folder above. Following either would
  // repeat the walk.
  ASSERT_EQ(symlink(".", (folders.install + "tracks/again").c_str()), 0);
  ASSERT_EQ(symlink("..", (folders.install + "tracks/up").c_str()), 0);
  data_rescan();
  EXPECT_EQ(file_list(), (std::vector<std::string>{"tracks/desc"}));
}

TEST(DataFolders, EmptyQvHomeMeansTheExecutablesFolder) {
  DataFolders folders;
  setenv("QV_HOME", "", 1);
  data_folders_init();
  ASSERT_EQ(data_folder_count(), 2);
  // The folder must be the executable's own folder with a trailing "/", not the root.
  EXPECT_NE(std::string(data_folder(1)), "/");
  EXPECT_EQ(std::string(data_folder(1)).back(), '/');
}

TEST(DataIndex, FileListAndDescriptions) {
  DataFolders folders;
  write_file(folders.home + "Config", "x");
  write_file(folders.install + "config", "y");
  write_file(folders.install + "b/c.txt", "z");
  write_file(folders.install + "pack.saf", "1 CONFIG\n1 d.txt\n-\nqw");
  data_rescan();
  // Distinct names, letter case ignored, the best kept; then the null entry.
  std::vector<std::string> names = file_list();
  EXPECT_EQ(names, (std::vector<std::string>{"b/c.txt", "Config", "d.txt", "pack.saf"}));
  EXPECT_EQ(data_file_count(), 4);
  // The index keeps all six entries, both copies of the config name included, while the list shows
  // each name once.
  EXPECT_EQ(data_index_count(), 6);
  char line[256];
  ASSERT_TRUE(describe_data_file(1, line, sizeof line));
  EXPECT_EQ(std::string(line), "Config -> " + folders.home + "Config");
  char small[8];
  ASSERT_TRUE(describe_data_file(1, small, sizeof small));
  // With a buffer of 8, the description is cut to 7 characters plus the terminator.
  EXPECT_STREQ(small, "Config ");
  EXPECT_FALSE(describe_data_file(6, line, sizeof line));
  EXPECT_FALSE(describe_data_file(-1, line, sizeof line));
}

TEST(DataOpen, WritingCreatesTheHomeFolderAndLaterOpensFindIt) {
  DataFolders folders;
  // The home folder is removed first so that writing has to create it.
  std::string command = "rm -rf '" + folders.home + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  data_rescan();
  int before = data_file_count();
  Stream* s = data_open("@config", "wb");
  ASSERT_NE(s, nullptr);
  stream_puts(s, "volume=3\n");
  EXPECT_TRUE(data_close(s));
  EXPECT_EQ(read_file(folders.home + "config"), "volume=3\n");
  // Missing folders along the path are created as well.
  s = data_open("@setups/deep/one", "w");
  ASSERT_NE(s, nullptr);
  data_close(s);
  EXPECT_TRUE(exists(folders.home + "setups/deep/one"));
  // Found by the direct attempt though the list does not show it yet.
  EXPECT_EQ(read_name("@config"), "volume=3\n");
  // The list is not updated until data_rescan, which then adds the two new files.
  EXPECT_EQ(data_file_count(), before);
  data_rescan();
  EXPECT_EQ(data_file_count(), before + 2);
  EXPECT_NE(data_find("setups/deep/one"), nullptr);
}

TEST(DataOpen, OverlongNamesFailCleanly) {
  DataFolders folders;
  std::string name = "@" + std::string(600, 'n');
  EXPECT_EQ(data_open(name.c_str(), "rb"), nullptr);
  EXPECT_EQ(data_open(name.c_str(), "wb"), nullptr);
  std::string huge = "@" + std::string(5000, 'h');
  EXPECT_EQ(data_open(huge.c_str(), "rb"), nullptr);
  EXPECT_FALSE(data_rename(huge.c_str(), "@x"));
}

TEST(DataOpen, DataNamesNeverClimbOutOfTheirFolder) {
  DataFolders folders;
  write_file(folders.temp.path("xdg/secret"), "outside");  // beside the home folder
  write_file(folders.home + "a..b/x", "inside");
  data_rescan();
  // Reading must refuse any name that climbs out of its folder, including one written with a
  // backslash.
  for (const char* name : {"@../secret", "@sub/../../secret", "@..\\secret"}) {
    EXPECT_EQ(data_open(name, "rb"), nullptr) << name;
  }
  EXPECT_EQ(data_open("@../escape", "wb"), nullptr);
  EXPECT_EQ(data_open_replacing("@../escape", "wb"), nullptr);
  EXPECT_FALSE(exists(folders.temp.path("xdg/escape")));
  // The rename fails because of its destination, and the source is left in place.
  EXPECT_FALSE(data_rename("@a..b/x", "@../moved"));
  EXPECT_EQ(read_name("@a..b/x"), "inside");  // dots inside a name are fine
}

TEST(DataOpen, RenameResolvesInTheHomeFolder) {
  DataFolders folders;
  write_file(folders.home + "results.new", "fresh");
  write_file(folders.home + "results.txt", "stale");
  EXPECT_TRUE(data_rename("@results.new", "@results.txt"));
  EXPECT_EQ(read_file(folders.home + "results.txt"), "fresh");
  EXPECT_FALSE(exists(folders.home + "results.new"));
  // The second rename has no source, so it fails and leaves the destination untouched.
  EXPECT_FALSE(data_rename("@results.new", "@results.txt"));  // nothing to rename
  EXPECT_EQ(read_file(folders.home + "results.txt"), "fresh");
  // The rename creates the destination's subfolder.
  EXPECT_TRUE(data_rename("@results.txt", "@old/results.txt"));
  EXPECT_EQ(read_file(folders.home + "old/results.txt"), "fresh");
}

TEST(DataFolders, OpenHomeFolderCreatesItAndHandsItToXdgOpen) {
  DataFolders folders;
  std::string command = "rm -rf '" + folders.home + "'";
  ASSERT_EQ(system(command.c_str()), 0);
  std::string bin = folders.temp.path("bin/");
  std::string record = folders.temp.path("opened");
  write_file(bin + "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + "'\n");
  chmod((bin + "xdg-open").c_str(), 0755);
  std::string saved_path = getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  bool opened = open_home_folder();
  // PATH is restored before any assertion, so a failure cannot leave it changed.
  setenv("PATH", saved_path.c_str(), 1);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(exists(folders.home));
  // The home folder is passed without its trailing "/".
  std::string home = folders.home.substr(0, folders.home.size() - 1);
  EXPECT_EQ(read_file(record), home);
}

}  // namespace
