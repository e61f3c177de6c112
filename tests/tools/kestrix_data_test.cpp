// The kestrix-data tool, run as a program: its output, files and exit codes.
#include "../files/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

namespace {

// status is the exit code, or -1 when popen fails or the tool ended without a normal exit; out
// holds standard output only.
struct ToolRun {
  int status;
  std::string out;
};

// Runs the tool with the search folders of `folders`; standard error is kept apart.
ToolRun run_tool(const DataFolders& folders, const std::string& arguments) {
  // The command first changes into the temporary root, so without KX_BIN_DIR the tool is looked
  // for in that root.
  const char* bin = getenv("KX_BIN_DIR");
  // XDG_DATA_HOME points inside the temporary folder and QV_HOME at the install folder; arguments
  // are pasted unquoted so the shell splits them, and each run overwrites the stderr file.
  std::string command = "cd '" + folders.temp.root + "' && XDG_DATA_HOME='" + folders.temp.path("xdg") +
                        "' QV_HOME='" + folders.install + "' '" + (bin ? bin : ".") + "/kestrix-data' " +
                        arguments + " 2>'" + folders.temp.path("stderr") + "'";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run = {-1, ""};
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the shell and returns its wait status, which is decoded below.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(KestrixData, DigestPrintsThePublishedValues) {
  DataFolders folders;
  write_file(folders.temp.path("empty"), "");
  write_file(folders.temp.path("abc"), "abc");
  // Each file prints as its hex digest, two spaces and the name as given.
  ToolRun run = run_tool(folders, "digest empty abc");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "9c1185a5c5e9fc54612808977ee8f548b2258d31  empty\n"
            "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc  abc\n");
  // A missing file makes the exit code 1, but the files before it are still printed and the
  // missing name goes to standard error.
  run = run_tool(folders, "digest abc missing");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc  abc\n");
  EXPECT_NE(read_file(folders.temp.path("stderr")).find("missing"), std::string::npos);
}

// Past 2 GiB a whole-file stream would stop; the digest must cover it all.
// The file is sparse: 2^31 zero bytes, then "abc". Hashing it takes seconds
// at full speed and far longer under the sanitizers, so it runs without them.
TEST(KestrixData, DigestCoversFilesPastTwoGiB) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  DataFolders folders;
  std::string path = folders.temp.path("big");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // Seeking to 2^31 before writing leaves a sparse file of 2^31 + 3 bytes without writing the
  // zeros.
  ASSERT_EQ(fseeko(f, (off_t)1 << 31, SEEK_SET), 0);
  ASSERT_EQ(fwrite("abc", 1, 3, f), 3u);
  ASSERT_EQ(fclose(f), 0);
  ToolRun run = run_tool(folders, "digest big");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "bdfe4684fdca746088a27974d32a602d233aad0f  big\n");
}

TEST(KestrixData, PackUnpackRoundTrip) {
  DataFolders folders;
  write_file(folders.temp.path("src/a.txt"), "alpha");
  write_file(folders.temp.path("src/sub/b.bin"), std::string("\0\xff\n", 3));
  ASSERT_EQ(run_tool(folders, "pack src one.saf").status, 0);
  ASSERT_EQ(run_tool(folders, "unpack one.saf out").status, 0);
  EXPECT_EQ(read_file(folders.temp.path("out/sub/b.bin")), std::string("\0\xff\n", 3));
  ASSERT_EQ(run_tool(folders, "pack out two.saf").status, 0);
  // Repacking the unpacked tree must give the same bytes as the first archive.
  EXPECT_EQ(read_file(folders.temp.path("one.saf")), read_file(folders.temp.path("two.saf")));
  // As in zzzz.saf below, an entry is a size and a name, a "-" line, then the data; here the name
  // climbs out of the target folder.
  write_file(folders.temp.path("evil.saf"), "1 ../x\n-\nx");
  // The unpack must fail with 1 and create nothing at the temporary root, where "../x" would land.
  EXPECT_EQ(run_tool(folders, "unpack evil.saf out3").status, 1);
  EXPECT_FALSE(exists(folders.temp.path("x")));
  EXPECT_EQ(run_tool(folders, "pack nothing-here x.saf").status, 1);
}

TEST(KestrixData, ListAndCatGoThroughTheDataLayer) {
  DataFolders folders;
  // list matches its filter without regard to case ("dunes" finds "Tracks/Dunes") and prints each
  // data name with the file that provides it.
  write_file(folders.install + "Tracks/Dunes/desc.gz", gzip("Desert Dunes\n"));
  write_file(folders.install + "zzzz.saf", "5 base.txt\n-\nbases");
  write_file(folders.home + "config", "x=1\n");
  ToolRun run = run_tool(folders, "list dunes");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Tracks/Dunes/desc.gz -> " + folders.install + "Tracks/Dunes/desc.gz\n");
  run = run_tool(folders, "list");
  EXPECT_NE(run.out.find("base.txt -> " + folders.install + "zzzz.saf\n"), std::string::npos);
  EXPECT_NE(run.out.find("config -> " + folders.home + "config\n"), std::string::npos);
  // cat finds desc.gz for "tracks/dunes/desc" and prints it decompressed, and it reads "@base.txt"
  // from inside zzzz.saf.
  EXPECT_EQ(run_tool(folders, "cat tracks/dunes/desc").out, "Desert Dunes\n");
  EXPECT_EQ(run_tool(folders, "cat @base.txt").out, "bases");
  EXPECT_EQ(run_tool(folders, "cat nothing").status, 1);
}

TEST(KestrixData, ScrambleRoundTripReadableByTheGame) {
  DataFolders folders;
  std::string text;
  for (int i = 0; i < 3000; i++) text += (char)(i * 7);
  write_file(folders.temp.path("plain.bin"), text);
  ASSERT_EQ(run_tool(folders, "scramble plain.bin '" + folders.install + "secret.bin.scram'").status, 0);
  std::string scrambled = read_file(folders.install + "secret.bin.scram");
  // The scrambled file is 8 bytes longer than the input, and no 16-byte run of the text appears in
  // it.
  EXPECT_EQ(scrambled.size(), text.size() + 8);
  EXPECT_EQ(scrambled.find(text.substr(100, 16)), std::string::npos);
  // Reading "secret.bin" through the data layer finds secret.bin.scram and returns the plain
  // bytes.
  EXPECT_EQ(run_tool(folders, "cat secret.bin").out, text);
  ASSERT_EQ(run_tool(folders, "unscramble '" + folders.install + "secret.bin.scram' back.bin").status, 0);
  EXPECT_EQ(read_file(folders.temp.path("back.bin")), text);
  // A file that was never scrambled is refused with 1 and leaves no output.
  EXPECT_EQ(run_tool(folders, "unscramble plain.bin again.bin").status, 1);
  EXPECT_FALSE(exists(folders.temp.path("again.bin")));
}

// A write that fails (here: the file size limit, as a full disk would) is
// reported as a write of the archive, never as a read of its input.
TEST(KestrixData, PackSaysWhichSideFailed) {
  DataFolders folders;
  write_file(folders.temp.path("src/big.bin"), std::string(200000, 'x'));
  write_file(folders.temp.path("src/small.txt"), "small");
  ToolRun run = run_tool(folders, "pack src ok.saf");
  EXPECT_EQ(run.status, 0);
  // trap '' XFSZ ignores the signal, so a write over the limit fails with "File too large" instead
  // of killing the tool; ulimit -f 64 caps the files the shell's children write, far below the
  // 200000-byte source.
  std::string command = "cd '" + folders.temp.root + "' && trap '' XFSZ && ulimit -f 64 && XDG_DATA_HOME='" +
                        folders.temp.path("xdg") + "' '" + getenv("KX_BIN_DIR") +
                        "/kestrix-data' pack src full.saf 2>'" + folders.temp.path("stderr") + "'";
  int status = system(("sh -c \"" + command + "\"").c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  std::string said = read_file(folders.temp.path("stderr"));
  EXPECT_EQ(said, "kestrix-data: can't write 'full.saf': File too large\n");
  // The partly written archive must be removed.
  EXPECT_FALSE(exists(folders.temp.path("full.saf")));
}

TEST(KestrixData, UsageErrors) {
  DataFolders folders;
  // Each argument list is malformed (empty, an unknown command, or too few operands), and each
  // must exit 2 with the usage text on standard error.
  for (const char* arguments : {"", "frobnicate", "cat", "pack onlyone", "digest", "scramble a"}) {
    ToolRun run = run_tool(folders, arguments);
    EXPECT_EQ(run.status, 2) << arguments;
    EXPECT_NE(read_file(folders.temp.path("stderr")).find("Usage: kestrix-data"), std::string::npos) << arguments;
  }
  // --help succeeds and prints the usage on standard output.
  ToolRun help = run_tool(folders, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("unpack ARCHIVE.saf FOLDER"), std::string::npos);
}

}  // namespace
