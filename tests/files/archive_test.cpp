// Packing and unpacking ".saf" archives: exact round trips, and unpacking
// that never writes outside its folder.
#include "files/archive.h"
#include "files/stream.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

TEST(SafArchive, PackUnpackPackGivesTheSameArchive) {
  TempFolder temp;
  // The length argument keeps the embedded NUL; a plain C string would end at the first byte.
  write_file(temp.path("src/terrain.hf"), std::string("\0\1\2\3binary\n", 11));
  write_file(temp.path("src/empty"), "");
  write_file(temp.path("src/Tracks/Dunes/desc"), "Dunes\n");
  write_file(temp.path("src/with space.txt"), "spaced name");
  char error[512] = "";
  ASSERT_TRUE(saf_pack_folder(temp.path("src").c_str(), temp.path("one.saf").c_str(), error, sizeof error)) << error;
  const std::string packed = read_file(temp.path("one.saf"));
  // The header is one "size name" line per member, sorted bytewise so that upper case sorts first,
  // followed by "-". The assertion compares only the part up to and including that end line.
  EXPECT_EQ(packed.substr(0, packed.find("-\n") + 2),
            "6 Tracks/Dunes/desc\n0 empty\n11 terrain.hf\n11 with space.txt\n-\n");
  ASSERT_TRUE(saf_unpack(temp.path("one.saf").c_str(), temp.path("out").c_str(), error, sizeof error)) << error;
  EXPECT_EQ(read_file(temp.path("out/terrain.hf")), read_file(temp.path("src/terrain.hf")));
  EXPECT_EQ(read_file(temp.path("out/Tracks/Dunes/desc")), "Dunes\n");
  EXPECT_EQ(read_file(temp.path("out/empty")), "");
  ASSERT_TRUE(saf_pack_folder(temp.path("out").c_str(), temp.path("two.saf").c_str(), error, sizeof error)) << error;
  // Repacking the unpacked folder must give the same bytes, so neither the member order nor the
  // content depends on how the files were written.
  EXPECT_TRUE(read_file(temp.path("two.saf")) == packed);
  // An archive written inside the folder it packs leaves itself out.
  ASSERT_TRUE(saf_pack_folder(temp.path("out").c_str(), temp.path("out/self.saf").c_str(), error, sizeof error));
  // At this second pack, out/self.saf already exists inside the folder, yet the archive still
  // equals the original.
  ASSERT_TRUE(saf_pack_folder(temp.path("out").c_str(), temp.path("out/self.saf").c_str(), error, sizeof error));
  EXPECT_TRUE(read_file(temp.path("out/self.saf")) == packed);
}

// Only whole ".." components count as climbing out of the folder, so "..hidden" and "a/b.." are
// allowed. "." components, empty names, empty components, absolute paths and carriage returns are
// refused.
TEST(SafArchive, MemberNamesThatLeaveTheFolderAreRefused) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"a.txt", true},        {"tracks/dunes/desc", true}, {"..hidden", true},   {"../x", false},
      {"a/../../x", false},   {"/etc/passwd", false},      {"a/./b", false},     {"", false},
      {"a/", false},          {"..", false},               {"a\rb", false},      {"a/b..", true},
  };
  for (const Case& c : cases) EXPECT_EQ(saf_name_is_safe(c.name), c.safe) << c.name;
}

TEST(SafArchive, UnpackStaysInsideTheFolder) {
  TempFolder temp;
  char error[512] = "";
  write_file(temp.path("evil.saf"), "3 ok.txt\n4 ../outside.txt\n-\nabcdefg");
  // The second member's name is unsafe, and no file is written at all, not even the first member
  // that precedes it.
  EXPECT_FALSE(saf_unpack(temp.path("evil.saf").c_str(), temp.path("out").c_str(), error, sizeof error));
  EXPECT_NE(std::string(error).find("unsafe member name"), std::string::npos) << error;
  EXPECT_FALSE(exists(temp.path("outside.txt")));
  EXPECT_FALSE(exists(temp.path("out/ok.txt")));
  // A link in the target folder does not lead the members out of it.
  mkdir(temp.path("elsewhere").c_str(), 0755);
  mkdir(temp.path("target").c_str(), 0755);
  // One link stands in for a directory and one for a file. Both point into a folder outside the
  // target, and each unpack through them must fail.
  ASSERT_EQ(symlink(temp.path("elsewhere").c_str(), temp.path("target/dir").c_str()), 0);
  ASSERT_EQ(symlink(temp.path("elsewhere/file").c_str(), temp.path("target/file").c_str()), 0);
  write_file(temp.path("links.saf"), "3 dir/x.txt\n-\nabc");
  EXPECT_FALSE(saf_unpack(temp.path("links.saf").c_str(), temp.path("target").c_str(), error, sizeof error));
  write_file(temp.path("links.saf"), "3 file\n-\nabc");
  EXPECT_FALSE(saf_unpack(temp.path("links.saf").c_str(), temp.path("target").c_str(), error, sizeof error));
  EXPECT_FALSE(exists(temp.path("elsewhere/x.txt")));
  EXPECT_FALSE(exists(temp.path("elsewhere/file")));
  // Sizes past the end of the archive.
  write_file(temp.path("short.saf"), "30 a.txt\n-\nabc");
  EXPECT_FALSE(saf_unpack(temp.path("short.saf").c_str(), temp.path("out2").c_str(), error, sizeof error));
  EXPECT_FALSE(exists(temp.path("out2/a.txt")));
}

TEST(SafArchive, PackFollowsNoLinkLoop) {
  TempFolder temp;
  write_file(temp.path("src/a/file"), "x");
  // loop points back to the source folder and self points to itself. Following either one would
  // walk the same files again.
  ASSERT_EQ(symlink("..", temp.path("src/a/loop").c_str()), 0);
  ASSERT_EQ(symlink(".", temp.path("src/self").c_str()), 0);
  char error[512] = "";
  ASSERT_TRUE(saf_pack_folder(temp.path("src").c_str(), temp.path("x.saf").c_str(), error, sizeof error)) << error;
  // The whole archive holds only the one real file.
  EXPECT_EQ(read_file(temp.path("x.saf")), "1 a/file\n-\nx");
}

TEST(SafArchive, PackReportsProblems) {
  TempFolder temp;
  char error[512] = "";
  EXPECT_FALSE(saf_pack_folder(temp.path("none").c_str(), temp.path("x.saf").c_str(), error, sizeof error));
  EXPECT_NE(error[0], 0);
  write_file(temp.path("src/line\nbreak"), "x");
  // A newline in a file name cannot be written as a header line. The pack fails and leaves no
  // partial archive behind.
  EXPECT_FALSE(saf_pack_folder(temp.path("src").c_str(), temp.path("x.saf").c_str(), error, sizeof error));
  EXPECT_FALSE(exists(temp.path("x.saf")));
}

// The header names three members; the file is cut at various lengths.
TEST(SafArchive, ACutOffArchiveKeepsTheMembersWhollyInside) {
  // The header is 8 + 8 + 8 + 2 = 26 bytes, so a fills bytes 26–28, b fills 29–32 and c fills
  // 33–34. The whole file is 35 bytes. Cutting it to 34 breaks c, cutting to 32 breaks b, and
  // cutting to 26 breaks a.
  const std::string whole = "3 a.txt\n4 b.txt\n2 c.txt\n-\nabcdefghi";  // data at 26
  struct Case {
    size_t length;
    const char* kept;     // member names, joined
    const char* dropped;  // the member the warning names, or ""
  } cases[] = {
      {whole.size(), "a.txt b.txt c.txt ", ""},
      {whole.size() - 1, "a.txt b.txt ", "'c.txt' runs past the end of the file; it and 0 after it"},
      {whole.size() - 3, "a.txt ", "'b.txt' runs past the end of the file; it and 1 after it"},
      {26, "", "'a.txt' runs past the end of the file; it and 2 after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    TempFolder temp;
    std::string path = temp.write("cut.saf", whole.substr(0, c.length));
    Array members;
    // The buffer starts as "unset" so the check below shows that a complete archive clears it.
    char error[256] = "unset";
    // A cut-off archive still reads successfully. Its whole members are returned and the warning
    // is left in error.
    ASSERT_TRUE(saf_read_header(path.c_str(), &members, error, sizeof error)) << error;
    std::string kept;
    for (int i = 0; i < members.count; i++) kept += std::string(array_at<SafMember>(&members, i)->name) + " ";
    saf_free_members(&members);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(std::string(error).substr(0, strlen(c.dropped)), c.dropped);
    if (!c.dropped[0]) {
      EXPECT_EQ(error[0], 0);
    }
  }
}

TEST(SafArchive, TheDataIndexServesTheWholeMembersOfACutOffArchive) {
  DataFolders folders;
  LogCapture log;
  // The data is 8 bytes where 9 are needed, so c.txt is cut off while b.txt, at offset 29, is
  // whole.
  write_file(folders.install + "zzzz.saf", "3 a.txt\n4 b.txt\n2 c.txt\n-\nabcdefgh");
  data_rescan();
  Stream* s = data_open("@b.txt", "rb");
  ASSERT_NE(s, nullptr);
  char text[8] = "";
  EXPECT_EQ(stream_read(s, text, sizeof text), 4u);
  EXPECT_EQ(std::string(text, 4), "defg");
  data_close(s);
  EXPECT_EQ(data_open("@c.txt", "rb"), nullptr);
  log.stop();
  EXPECT_NE(log.text().find("Warning: archive '" + folders.install + "zzzz.saf' is cut short: 'c.txt'"),
            std::string::npos)
      << log.text();
}

}  // namespace
