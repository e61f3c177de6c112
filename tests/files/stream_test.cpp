// Streams: decoding gzip and scrambled data, stopping at a member's end,
// the read operations, and the writers with backups and replace-on-close.
#include "files/digest.h"
#include "files/scramble.h"
#include "files/stream.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <zlib.h>

namespace {

// Reads until stream_read returns 0, which the tests take as the end of the data.
std::string read_all(Stream* s) {
  std::string out;
  char buffer[777];
  size_t n;
  while ((n = stream_read(s, buffer, sizeof buffer)) > 0) out.append(buffer, n);
  return out;
}

std::string raw_deflate(const std::string& bytes) { return zlib_deflate(bytes, 9, -15); }

// Builds the header for the seed and transforms a copy of the bytes with a scramble state started
// from the same seed. Opening with the scrambled flag set is expected to undo both.
std::string scrambled(const std::string& bytes, uint32_t seed) {
  unsigned char header[SCRAMBLE_HEADER_SIZE];
  scramble_header(seed, header);
  std::string body = bytes;
  ScrambleState state;
  scramble_start(&state, seed);
  scramble_apply(&state, &body[0], body.size());
  return std::string((char*)header, sizeof header) + body;
}

// Alternates 4096-byte blocks: even blocks repeat an 8-byte text pattern and odd blocks take
// random bytes. For example, i = 100 is in block 0 and gets pattern byte 100 % 8 = 4, while i =
// 5000 is in block 1 and gets a random byte.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // Half text, half random, so it compresses but not to nothing.
  for (size_t i = 0; i < size; i++) out[i] = (i / 4096) % 2 ? (char)random() : "kestrix "[i % 8];
  return out;
}

TEST(Stream, GzipHeadersWithEveryOptionalField) {
  const std::string text = "the rider leans forward\n";
  const std::string body = raw_deflate(text) + std::string(8, '\0');  // trailer is not checked
  // base, a flag byte and rest6 make the 10-byte fixed gzip header. Each case sets the flag for
  // the optional field it appends after it, and "all fields" sets them together.
  const std::string base = std::string("\x1f\x8b\x08", 3);
  const std::string rest6(6, '\0');
  struct Case {
    const char* label;
    std::string header;
  } cases[] = {
      {"no flags", base + '\0' + rest6},
      {"extra field", base + '\x04' + rest6 + std::string("\x03\x00xyz", 5)},
      {"file name", base + '\x08' + rest6 + std::string("name.txt\0", 9)},
      {"comment", base + '\x10' + rest6 + std::string("a comment\0", 10)},
      {"header crc", base + '\x02' + rest6 + "cc"},
      {"all fields", base + '\x1e' + rest6 + std::string("\x01\x00" "e" "n\0" "c\0" "cc", 9)},
  };
  for (const Case& c : cases) {
    std::string file = c.header + body;
    // The third argument asks for the data to be decoded as gzip.
    Stream* s = stream_open_memory(file.data(), file.size(), true);
    ASSERT_NE(s, nullptr) << c.label;
    EXPECT_EQ(read_all(s), text) << c.label;
    // Past the end, stream_getc keeps returning -1.
    EXPECT_EQ(stream_getc(s), -1) << c.label;
    data_close(s);
  }
}

// Each of these must be refused when the stream is opened, not at the first read.
TEST(Stream, RefusesBadGzipHeaders) {
  const std::string body = raw_deflate("x");
  struct Case {
    const char* label;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"wrong magic", std::string("\x1f\x8c\x08\x00", 4) + std::string(6, '\0') + body},
      {"not deflate", std::string("\x1f\x8b\x07\x00", 4) + std::string(6, '\0') + body},
      {"reserved flag", std::string("\x1f\x8b\x08\x20", 4) + std::string(6, '\0') + body},
      {"cut in fixed part", std::string("\x1f\x8b\x08\x00\x00", 5)},
      {"cut in name", std::string("\x1f\x8b\x08\x08", 4) + std::string(6, '\0') + "name"},
      {"extra past end", std::string("\x1f\x8b\x08\x04", 4) + std::string(6, '\0') + std::string("\xff\x00", 2) + "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(stream_open_memory(c.file.data(), c.file.size(), true), nullptr) << c.label;
}

// A cut file must give back a true prefix of the text and then end. size - 12 removes the 8-byte
// trailer and four bytes of deflate data besides.
TEST(Stream, TruncatedOrCorruptGzipEndsTheDataCleanly) {
  const std::string text = noise(100000, 1);
  const std::string file = gzip(text);
  for (size_t cut : {file.size() / 3, file.size() - 12}) {
    Stream* s = stream_open_memory(file.data(), cut, true);
    ASSERT_NE(s, nullptr);
    std::string got = read_all(s);
    EXPECT_LT(got.size(), text.size());
    EXPECT_EQ(got, text.substr(0, got.size()));
    EXPECT_EQ(stream_getc(s), -1);
    data_close(s);
  }
  std::string corrupt = file;
  // XOR over bytes 40 to 79 damages the deflate data that follows the header.
  for (size_t i = 40; i < 80; i++) corrupt[i] ^= 0x5a;
  Stream* s = stream_open_memory(corrupt.data(), corrupt.size(), true);
  ASSERT_NE(s, nullptr);
  read_all(s);  // whatever comes out, it must end
  EXPECT_EQ(stream_getc(s), -1);
  data_close(s);
}

// Input that ends right after the deflate data (no trailer) while inflate
// still holds output: every byte must come out, without a warning.
TEST(Stream, GzipWhoseInputEndsWithOutputPendingDeliversItAll) {
  // LogCapture collects log output until stop(); this test requires none.
  LogCapture log;
  // Sizes step by 7 and three patterns are used: all 'k', a repeating pattern, or 'k' with a
  // letter at every 97th byte. Together they make the input end at many different points while
  // inflate still holds output.
  for (size_t size = 1000; size <= 6000; size += 7) {
    for (unsigned pattern = 0; pattern < 3; pattern++) {
      std::string text(size, 'k');
      for (size_t i = 0; i < size; i++)
        if (pattern == 1) text[i] = "kestrix "[i % 8];
        else if (pattern == 2 && i % 97 == 0) text[i] = (char)('a' + i % 23);
      std::string file = gzip(text);
      // Dropping the 8-byte trailer ends the input right after the deflate data.
      file.resize(file.size() - 8);  // the trailer is never read
      Stream* s = stream_open_memory(file.data(), file.size(), true);
      ASSERT_NE(s, nullptr);
      std::string got;
      for (int c; (c = stream_getc(s)) >= 0;) got += (char)c;
      data_close(s);
      ASSERT_EQ(got.size(), text.size()) << "size " << size << " pattern " << pattern;
    }
  }
  log.stop();
  EXPECT_EQ(log.text(), "");
}

// The whole file must decode silently. Cut or damaged data must log exactly one warning that names
// the path.
TEST(Stream, DamagedOrCutGzipIsLoggedWithItsFileName) {
  TempFolder temp;
  const std::string text = noise(50000, 4);
  const std::string file = gzip(text);
  std::string corrupt = file;
  for (size_t i = 40; i < 80; i++) corrupt[i] ^= 0x5a;
  struct Case {
    const char* label;
    std::string bytes;
    const char* said;  // in the log line after the name
  } cases[] = {
      {"whole", file, nullptr},
      {"cut in the middle", file.substr(0, file.size() / 2), "is cut short"},
      {"cut before the end block", file.substr(0, file.size() - 12), "is cut short"},
      {"damaged", corrupt, "is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = temp.write("data.bin.gz", c.bytes);
    LogCapture log;
    // Arguments are the path, the offset, the size, then the compressed and scrambled flags. Here
    // the member covers the whole file.
    Stream* s = stream_open_member(path.c_str(), 0, (int64_t)c.bytes.size(), true, false);
    ASSERT_NE(s, nullptr);
    std::string got = read_all(s);
    EXPECT_EQ(stream_getc(s), -1);
    data_close(s);
    log.stop();
    if (!c.said) {
      EXPECT_TRUE(got == text);
      EXPECT_EQ(log.text(), "");
      continue;
    }
    std::string line = "Warning: compressed data of '" + path + "' " + c.said;
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    // A second "Warning" after the expected line would mean the problem was reported twice.
    EXPECT_EQ(log.text().find("Warning", log.text().find(line) + 1), std::string::npos) << "said once";
  }
}

// A random mix of single bytes, small reads, 1024-byte reads and large reads, including reads of
// zero bytes, must still give back exactly the text.
TEST(Stream, LargeGzipReadsMatchWhateverTheReadSizes) {
  const std::string text = noise(300000, 2);
  const std::string file = gzip(text);
  Stream* s = stream_open_memory(file.data(), file.size(), true);
  ASSERT_NE(s, nullptr);
  std::string got;
  std::mt19937 random(3);
  char buffer[70000];
  for (;;) {
    int kind = random() % 4;
    if (kind == 0) {
      int c = stream_getc(s);
      if (c < 0) break;
      got += (char)c;
    } else {
      // kind 1 or 3 can ask for zero bytes. A zero return then is not the end, which is why the
      // loop only breaks when want is nonzero.
      size_t want = kind == 1 ? random() % 1500 : kind == 2 ? 1024 : random() % sizeof buffer;
      size_t n = stream_read(s, buffer, want);
      if (want && !n) break;
      got.append(buffer, n);
    }
  }
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text);
  // The position counts decoded bytes, not compressed input.
  EXPECT_EQ(stream_position(s), (int64_t)text.size());
  data_close(s);
}

// A member in the middle of a file: every read stops exactly at its end.
TEST(Stream, MemberReadsStopAtTheMemberEnd) {
  // The file is a 4-byte "HEAD", a plain member, a gzip member, a scrambled member, then tail
  // bytes. Each offset is 4 plus the sizes before it. The last case is an empty member at offset
  // 0, which must give nothing even though the file has bytes there.
  TempFolder temp;
  const std::string member = "line one\nline two";
  const std::string packed = gzip("compressed member\n");
  const std::string scram = scrambled("scrambled member", 77);
  const std::string file = "HEAD" + member + packed + scram + "TAIL-BYTES";
  write_file(temp.path("blob"), file);
  struct Case {
    int64_t offset, size;
    bool compressed, scrambled;
    std::string expected;
  } cases[] = {
      {4, (int64_t)member.size(), false, false, member},
      {4 + (int64_t)member.size(), (int64_t)packed.size(), true, false, "compressed member\n"},
      {4 + (int64_t)(member.size() + packed.size()), (int64_t)scram.size(), false, true, "scrambled member"},
      {0, 0, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Whole reads
    Stream* s = stream_open_member(temp.path("blob").c_str(), c.offset, c.size, c.compressed, c.scrambled);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), c.expected);
    EXPECT_EQ(stream_getc(s), -1);
    data_close(s);
    // Byte by byte and line by line
    s = stream_open_member(temp.path("blob").c_str(), c.offset, c.size, c.compressed, c.scrambled);
    std::string bytes;
    for (int b; (b = stream_getc(s)) >= 0;) bytes += (char)b;
    EXPECT_EQ(bytes, c.expected);
    data_close(s);
    s = stream_open_member(temp.path("blob").c_str(), c.offset, c.size, c.compressed, c.scrambled);
    std::string lines;
    // A 5-byte buffer makes stream_gets return pieces of at most four bytes. Joined together they
    // must still match the member.
    char line[5];
    while (stream_gets(s, line, sizeof line)) lines += line;
    EXPECT_EQ(lines, c.expected);
    data_close(s);
  }
}

TEST(Stream, ScrambledAndScrambledGzipRoundTrip) {
  const std::string text = noise(5000, 4);
  // Seed 0 is included with the others, and each seed must round-trip.
  for (uint32_t seed : {0u, 1u, 0xdeadbeefu}) {
    std::string once = scrambled(text, seed);
    // Scrambling must change the body; the header is skipped in this comparison.
    EXPECT_NE(once.substr(SCRAMBLE_HEADER_SIZE), text);
    Stream* s = stream_open_memory(once.data(), once.size(), false, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(read_all(s) == text);
    data_close(s);
    // The scramble is applied over the gzip file, so opening with both flags undoes the scramble
    // first and then inflates.
    std::string both = scrambled(gzip(text), seed);
    s = stream_open_memory(both.data(), both.size(), true, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(read_all(s) == text);
    data_close(s);
  }
  const std::string plain = "not scrambled at all";
  // With the scrambled flag set, data without a valid scramble header is refused at open, as is
  // the four-byte input below.
  EXPECT_EQ(stream_open_memory(plain.data(), plain.size(), false, true), nullptr);
  EXPECT_EQ(stream_open_memory("KXS1", 4, false, true), nullptr);
}

// Peeking does not move the position. The peeked byte is the next one returned by getc, gets or
// read.
TEST(Stream, PeekPushBackAndPosition) {
  Stream* s = stream_open_memory("ab\ncd", 5);
  EXPECT_EQ(stream_peekc(s), 'a');
  EXPECT_EQ(stream_position(s), 0);
  EXPECT_EQ(stream_peekc(s), 'a');
  EXPECT_EQ(stream_getc(s), 'a');
  EXPECT_EQ(stream_peekc(s), 'b');
  char buffer[8];
  EXPECT_STREQ(stream_gets(s, buffer, sizeof buffer), "b\n");  // the pushed byte comes first
  // Three bytes 'a', 'b' and '\n' have been taken.
  EXPECT_EQ(stream_position(s), 3);
  EXPECT_EQ(stream_peekc(s), 'c');
  EXPECT_EQ(stream_read(s, buffer, 8), 2u);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  EXPECT_EQ(stream_peekc(s), -1);
  EXPECT_EQ(stream_gets(s, buffer, sizeof buffer), nullptr);
  data_close(s);
}

// A 9-byte buffer holds eight bytes and the terminator. "exactly8" fills it, so its newline comes
// back alone as "[\n]" on the next call, as with fgets.
TEST(Stream, GetsFollowsFgets) {
  const char text[] = "short\nexactly8\nlast";
  Stream* s = stream_open_memory(text, strlen(text));
  char buffer[9];
  std::string pieces;
  while (char* line = stream_gets(s, buffer, sizeof buffer)) pieces += std::string("[") + line + "]";
  EXPECT_EQ(pieces, "[short\n][exactly8][\n][last]");
  data_close(s);
  s = stream_open_memory(text, strlen(text));
  // A size of 1 leaves room for the terminator only. The call returns nullptr and consumes
  // nothing, so 's' is still next.
  EXPECT_EQ(stream_gets(s, buffer, 1), nullptr);  // no room for a byte
  EXPECT_EQ(stream_getc(s), 's');
  data_close(s);
}

TEST(Stream, SeekOnlyWithinPlainData) {
  TempFolder temp;
  write_file(temp.path("blob"), "0123456789");
  // Positions are relative to the member's start: seek 3 lands on '5'. Seeking past the member's
  // size of 5 or before 0 fails, and so does any seek in gzip data.
  Stream* s = stream_open_member(temp.path("blob").c_str(), 2, 5, false, false);  // "23456"
  EXPECT_EQ(stream_peekc(s), '2');
  EXPECT_TRUE(stream_seek(s, 3));
  EXPECT_EQ(stream_getc(s), '5');
  EXPECT_EQ(stream_position(s), 4);
  EXPECT_EQ(stream_getc(s), '6');
  EXPECT_EQ(stream_getc(s), -1);
  EXPECT_FALSE(stream_seek(s, 6));
  EXPECT_FALSE(stream_seek(s, -1));
  EXPECT_TRUE(stream_seek(s, 0));
  EXPECT_EQ(stream_getc(s), '2');
  data_close(s);
  const std::string packed = gzip("abc");
  s = stream_open_memory(packed.data(), packed.size(), true);
  EXPECT_FALSE(stream_seek(s, 1));
  data_close(s);
}

// Digests the whole string at once, for comparison with the digest the tap builds piece by piece.
std::string digest_of(const std::string& bytes) {
  Digest digest;
  digest_init(&digest);
  digest_update(&digest, bytes.data(), bytes.size());
  unsigned char out[DIGEST_SIZE];
  digest_final(&digest, out);
  char hex[DIGEST_HEX_SIZE];
  digest_to_hex(out, hex);
  return hex;
}

// Finishes a digest that was fed elsewhere, here by a tap.
std::string final_hex(Digest* digest) {
  unsigned char out[DIGEST_SIZE];
  digest_final(digest, out);
  char hex[DIGEST_HEX_SIZE];
  digest_to_hex(out, hex);
  return hex;
}

// A parser's mix of reads, with bytes given back and read again, must leave
// the tap with each byte once and in order, whatever layer decodes them.
TEST(Stream, TapSeesEveryByteOnceWhateverTheReads) {
  // The leading "9 2.5 -1 7" is read by stream_scanf, which stops at ':'.
  const std::string text = "9 2.5 -1 7:" + noise(40000, 5) + "trailing";
  const std::string packed = gzip(text), scram = scrambled(text, 9), both = scrambled(gzip(text), 10);
  struct Case {
    const char* label;
    const std::string* bytes;
    bool compressed, scrambled;
  } cases[] = {{"plain", &text, false, false},
               {"gzip", &packed, true, false},
               {"scrambled", &scram, false, true},
               {"scrambled gzip", &both, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stream* s = stream_open_memory(c.bytes->data(), c.bytes->size(), c.compressed, c.scrambled);
    ASSERT_NE(s, nullptr);
    Digest digest;
    digest_init(&digest);
    // The tap is installed before any byte has been read, which stream_tap requires for a non-null
    // digest.
    ASSERT_TRUE(stream_tap(s, &digest));
    int n;
    float a, b, d;
    EXPECT_EQ(stream_scanf(s, "%d %f %f %f", &n, &a, &b, &d), 4);  // gives the ':' back
    EXPECT_EQ(stream_peekc(s), ':');
    // A repeated peek must not feed the same byte to the tap twice.
    EXPECT_EQ(stream_peekc(s), ':');
    char buffer[3000];
    // 3000 bytes are available, since the noise alone is 40000 bytes.
    EXPECT_EQ(stream_read(s, buffer, sizeof buffer), sizeof buffer);  // starts with the given-back byte
    EXPECT_EQ(buffer[0], ':');
    std::mt19937 random(6);
    // Peeks, single bytes and random-sized reads mixed together; the random reads may run into the
    // end.
    for (int k = 0; k < 200; k++) {
      if (k % 3 == 0) stream_peekc(s);
      if (k % 2) stream_getc(s);
      else stream_read(s, buffer, random() % sizeof buffer);
    }
    // Consuming the rest lets the tap see the whole text before the digest is finished.
    stream_skip_rest(s);
    EXPECT_EQ(stream_getc(s), -1);
    EXPECT_EQ(final_hex(&digest), digest_of(text));
    data_close(s);
  }
}

// A non-null tap is refused once a byte has left the stream, while a null tap is accepted. A seek
// is refused while a tap is set.
TEST(Stream, TapOnlyFromTheStartAndNeverWithSeeks) {
  TempFolder temp;
  write_file(temp.path("blob"), "0123456789");
  Digest digest;
  digest_init(&digest);
  Stream* s = stream_open_member(temp.path("blob").c_str(), 0, 10, false, false);
  EXPECT_EQ(stream_peekc(s), '0');
  EXPECT_FALSE(stream_tap(s, &digest)) << "a byte is already out";
  EXPECT_TRUE(stream_tap(s, nullptr));
  data_close(s);

  s = stream_open_member(temp.path("blob").c_str(), 0, 10, false, false);
  ASSERT_TRUE(stream_tap(s, &digest));
  EXPECT_EQ(stream_getc(s), '0');
  EXPECT_FALSE(stream_seek(s, 5)) << "the tap would see bytes twice or never";
  EXPECT_EQ(stream_getc(s), '1');
  stream_skip_rest(s);
  data_close(s);
  EXPECT_EQ(final_hex(&digest), digest_of("0123456789"));
}

// putc returns its byte and puts returns 0. printf returns the 6 bytes of "12;end". write counts
// the embedded NUL, and the collected bytes keep it.
TEST(Stream, MemoryWriterCollectsEveryWriter) {
  Stream* s = stream_open_memory_writer();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stream_putc(s, 'k'), 'k');
  EXPECT_EQ(stream_puts(s, "x="), 0);
  EXPECT_EQ(stream_printf(s, "%d;%s", 12, "end"), 6);
  EXPECT_EQ(stream_write(s, "\0z", 2), 2u);
  EXPECT_TRUE(stream_flush(s));
  size_t size;
  const char* bytes = stream_memory_bytes(s, &size);
  EXPECT_EQ(std::string(bytes, size), std::string("kx=12;end\0z", 11));
  EXPECT_EQ(stream_position(s), 11);
  EXPECT_EQ(stream_getc(s), -1);  // writers do not read
  EXPECT_TRUE(data_close(s));
  Stream* empty = stream_open_memory_writer();
  // An empty writer still gives a non-null pointer, with size 0. A reader gives nullptr.
  ASSERT_NE(stream_memory_bytes(empty, &size), nullptr);
  EXPECT_EQ(size, 0u);
  data_close(empty);
  Stream* reader = stream_open_memory("x", 1);
  EXPECT_EQ(stream_memory_bytes(reader, &size), nullptr);
  data_close(reader);
}

// Mode "~wb" moves an existing file to path + ".~N~" before writing. The first write has nothing
// to move, so the backups 1 and 2 hold "first" and "second".
TEST(Stream, BackupsAreNumberedFromOne) {
  TempFolder temp;
  const std::string path = temp.path("sub/demo.qvdemo");
  for (const char* content : {"first", "second", "third"}) {
    Stream* s = data_open(path.c_str(), "~wb");
    ASSERT_NE(s, nullptr);
    stream_puts(s, content);
    EXPECT_TRUE(data_close(s));
  }
  EXPECT_EQ(read_file(path), "third");
  EXPECT_EQ(read_file(path + ".~1~"), "first");
  EXPECT_EQ(read_file(path + ".~2~"), "second");
  EXPECT_FALSE(exists(path + ".~3~"));
  // A gap is filled first.
  remove((path + ".~1~").c_str());
  data_close(data_open(path.c_str(), "~wb"));
  EXPECT_EQ(read_file(path + ".~1~"), "third");
}

// data_open_replacing writes elsewhere and puts the new bytes in place only in data_close.
// stream_discard leaves the old file, and read or append modes are refused.
TEST(Stream, ReplacingWriterKeepsTheOldFileUntilClosed) {
  TempFolder temp;
  const std::string path = temp.path("setups/config");
  write_file(path, "old contents");
  Stream* s = data_open_replacing(path.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  stream_puts(s, "new contents");
  stream_flush(s);
  EXPECT_EQ(read_file(path), "old contents");  // a crash now leaves the old file whole
  EXPECT_TRUE(data_close(s));
  EXPECT_EQ(read_file(path), "new contents");
  s = data_open_replacing(path.c_str(), "wb");
  stream_puts(s, "abandoned");
  stream_discard(s);
  EXPECT_EQ(read_file(path), "new contents");
  // With "~" the old file is also kept as a numbered backup.
  s = data_open_replacing(path.c_str(), "~wb");
  stream_puts(s, "newest");
  EXPECT_TRUE(data_close(s));
  EXPECT_EQ(read_file(path), "newest");
  EXPECT_EQ(read_file(path + ".~1~"), "new contents");
  // No temporary files stay behind.
  DIR* dir = opendir(temp.path("setups").c_str());
  int files = 0;
  while (dirent* d = readdir(dir)) files += d->d_name[0] != '.';
  closedir(dir);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(data_open_replacing(path.c_str(), "rb"), nullptr);
  EXPECT_EQ(data_open_replacing(path.c_str(), "ab"), nullptr);
}

// For reading, data_open falls back to name.gz, name.scram and name.gz.scram. A plain file that
// exists wins over its .gz variant, as d.txt shows.
TEST(Stream, PathOpensFallBackToEncodedVariants) {
  TempFolder temp;
  write_file(temp.path("a.txt.gz"), gzip("from gz"));
  write_file(temp.path("b.txt.scram"), scrambled("from scram", 5));
  write_file(temp.path("c.txt.gz.scram"), scrambled(gzip("from both"), 6));
  write_file(temp.path("d.txt"), "plain");
  write_file(temp.path("d.txt.gz"), gzip("not this"));
  for (auto [name, expected] : {std::pair{"a.txt", "from gz"}, {"b.txt", "from scram"}, {"c.txt", "from both"},
                                {"d.txt", "plain"}}) {
    Stream* s = data_open(temp.path(name).c_str(), "rb");
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(read_all(s), expected);
    data_close(s);
  }
  EXPECT_EQ(data_open(temp.path("missing").c_str(), "rb"), nullptr);
  EXPECT_EQ(data_open(temp.root.c_str(), "rb"), nullptr);  // a folder is not a file
  // stream_open_file takes the path exactly.
  EXPECT_EQ(stream_open_file(temp.path("a.txt").c_str(), "rb"), nullptr);
}

}  // namespace
