// stream_scanf against the C library's sscanf on the same text and format,
// plus the one-byte push-back that the C library cannot show.
#include "files/stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Each case runs the same text and format through sscanf and stream_scanf. The cases cover field
// widths, scansets that start with ']' or end with '-', suppressed conversions, %n, values too big
// for their type, empty and all-blank input, and length modifiers.
struct ScanCase {
  const char* input;
  const char* format;
};

const ScanCase scan_cases[] = {
    {"42 -7 0x1F", "%d %i %x"},      {"  +13abc", "%d%s"},          {"017 0x10 10", "%i %i %i"},
    {"0777 -0", "%o %o"},            {"ff FF 0Xa", "%x %X %x"},     {"3.5 -2e3 .25", "%f %lf %Lf"},
    {"1.5e+2x", "%f%c"},             {"hello world", "%s %s"},      {"hello", "%3s%s"},
    {"abc", "%c%c%c"},               {"key=value;rest", "%[^=]=%[^;];%s"},
    {"abc123", "%[a-c]%d"},          {"]]x-y", "%[]x]%c"},          {"a-b", "%[a-]%c"},
    {"12345", "%2d%3d"},             {"-12", "%u"},                 {"99999999999", "%lld"},
    {"300 -2", "%hhd %hd"},          {"100%", "%d%%"},              {"  ", "%d"},
    {"", "%d"},                      {"x", "%d"},                   {"1 2 3", "%d %*d %d"},
    {"7 8", "%d%n %d"},              {"12 ab", "%d %d"},            {"  word", "%c"},
    {"a\tb\nc", "%s%s%s"},           {"-1", "%hu"},                 {"1.25 7", "%lg %qd"},
    {"inf -nan 1", "%f %lf %d"},     {"5 x", "%d y"},               {"#hash", "#%s"},
    {"12 34", "%1d%d"},              {"3 4", "%ld %zd"},            {"0x1A", "%i"},
    {"1e5 2E-2", "%e %G"},           {"abc", "%2c%c"},              {"tab\there", "%[^\t]%*c%s"},
};

// Every conversion writes into one of four zeroed 64-byte slots.
struct Slots {
  // Zeroed so that bytes a conversion leaves untouched compare equal. The 16-byte alignment lets a
  // slot take any scalar, including the long double of %Lf. No format here has more than three
  // assigning conversions, so four slots are enough.
  alignas(16) unsigned char bytes[4][64];
};

TEST(StreamScanf, AgreesWithTheCLibrary) {
  for (const ScanCase& c : scan_cases) {
    SCOPED_TRACE(std::string("input \"") + c.input + "\" format \"" + c.format + "\"");
    // Both sides start from zero, so any byte that differs was written by only one of the two.
    Slots expected = {}, got = {};
    // Any slot the format does not use is passed but ignored, as the C library ignores extra
    // variadic arguments.
    int want = sscanf(c.input, c.format, expected.bytes[0], expected.bytes[1], expected.bytes[2], expected.bytes[3]);
    Stream* s = stream_open_memory(c.input, strlen(c.input));
    ASSERT_NE(s, nullptr);
    int have = stream_scanf(s, c.format, got.bytes[0], got.bytes[1], got.bytes[2], got.bytes[3]);
    data_close(s);
    EXPECT_EQ(have, want);
    // Comparing all 64 bytes, not just the value, catches a conversion that writes beyond its
    // width, such as %hhd storing more than one byte.
    for (int i = 0; i < 4; i++) EXPECT_EQ(memcmp(expected.bytes[i], got.bytes[i], 64), 0) << "slot " << i;
  }
}

// Against the C library reading a stream (fmemopen), which shows what is
// left unread too: numbers cut short, signs alone, hexadecimal floats.
TEST(StreamScanf, AgreesWithTheCLibraryOnWhatItLeaves) {
  // Inputs that stop after a sign or a hexadecimal prefix, where how much is consumed before the
  // match fails is the point.
  const char* int_inputs[] = {"+", "+x", "-", "- 1", "+5", "0x", "0xg", "0x1f", "08", "0X", " +", "-0x"};
  // Exponents with no digits, hexadecimal floats, inf and nan spellings, and lone dots or signs,
  // each checked for both the value and the bytes left over.
  const char* float_inputs[] = {"1e",     "1ex",  "1e+",    "1e+x",  "1e5",   "0x1p3",    "0x1.8p1", "0X1P-2",
                                "0x",     "0xg",  "0x1",    "0x1p",  "0x.8",  ".",        "-.",      "+",
                                ".e1",    "inf",  "infx",   "infin", "nan",   "nan(abc)", "na",      "1.5.",
                                "-0x1p3z", "0x1p+", "00x1", "0.5e-", "-0",   "1E+3x",  "0x.",     "0x.g",
                                "0xp1",   "0x.p1"};
  // %3f caps the field at three characters, so most of the float inputs are cut off mid-number.
  struct Form {
    const char* format;
    const char* const* inputs;
    size_t count;
  } forms[] = {
      {"%d", int_inputs, std::size(int_inputs)},   {"%i", int_inputs, std::size(int_inputs)},
      {"%x", int_inputs, std::size(int_inputs)},   {"%f", float_inputs, std::size(float_inputs)},
      {"%lf", float_inputs, std::size(float_inputs)}, {"%3f", float_inputs, std::size(float_inputs)},
  };
  for (const Form& form : forms) {
    for (size_t k = 0; k < form.count; k++) {
      const char* input = form.inputs[k];
      SCOPED_TRACE(std::string("input \"") + input + "\" format \"" + form.format + "\"");
      Slots expected = {}, got = {};
      // fmemopen gives a read-only FILE over the same bytes, so whatever fscanf did not consume
      // can be read back with getc. The cast only drops const.
      FILE* file = fmemopen((void*)input, strlen(input), "r");
      ASSERT_NE(file, nullptr);
      int want = fscanf(file, form.format, expected.bytes[0]);
      std::string want_rest;
      // Everything fscanf left in the FILE, including a byte it read and pushed back.
      for (int c; (c = getc(file)) != EOF;) want_rest += (char)c;
      fclose(file);
      Stream* s = stream_open_memory(input, strlen(input));
      ASSERT_NE(s, nullptr);
      int have = stream_scanf(s, form.format, got.bytes[0]);
      std::string rest;
      // stream_getc returns a negative value at the end, so this collects exactly the unread
      // bytes.
      for (int c; (c = stream_getc(s)) >= 0;) rest += (char)c;
      data_close(s);
      EXPECT_EQ(have, want);
      EXPECT_EQ(rest, want_rest);
      EXPECT_EQ(memcmp(expected.bytes[0], got.bytes[0], 64), 0);
    }
  }
}

// The first byte a conversion cannot use stays in the stream.
TEST(StreamScanf, LeavesTheFirstUnusedBytePushedBack) {
  // next is the byte the first stream_getc must return after the conversion. For "-q" with %d it
  // is 'q', so the sign is consumed and not given back.
  struct Case {
    const char* input;
    const char* format;
    int next;
  } cases[] = {
      {"123abc", "%d", 'a'}, {"12.5x", "%d", '.'}, {"0x1Fg", "%x", 'g'}, {"word  next", "%s", ' '},
      {"3.25;", "%f", ';'},  {"ab,c", "%[a-z]", ','}, {"5 ", "%d", ' '}, {"-q", "%d", 'q'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Stream* s = stream_open_memory(c.input, strlen(c.input));
    char buffer[64];
    // The count is not checked here; only where the stream was left matters.
    stream_scanf(s, c.format, buffer);
    EXPECT_EQ(stream_getc(s), c.next);
    data_close(s);
  }
}

// stream_read_int returns INT_MIN when no int can be read: letters, empty input or a sign alone.
// It skips leading blanks, as "  -42 9" gives -42.
TEST(StreamScanf, ReadsOneIntOrReportsNone) {
  struct Case {
    const char* input;
    int value;
  } cases[] = {{"  -42 9", -42}, {"2147483647", INT_MAX}, {"abc", INT_MIN}, {"", INT_MIN}, {"+", INT_MIN}};
  for (const Case& c : cases) {
    Stream* s = stream_open_memory(c.input, strlen(c.input));
    EXPECT_EQ(stream_read_int(s), c.value) << c.input;
    data_close(s);
  }
}

// A comment line starts with '#' after optional blank space and runs through its newline. A '#'
// after other text is kept, and a final comment with no newline leaves nothing.
TEST(StreamScanf, SkipsWhiteSpaceAndCommentLines) {
  struct Case {
    const char* input;
    const char* rest;
  } cases[] = {
      {"  # one\n#two\n\n  value 1", "value 1"},
      {"#\n#\nx", "x"},
      {"x # not a comment", "x # not a comment"},
      {"# only a comment", ""},
      {"\n\n\t5", "5"},
  };
  for (const Case& c : cases) {
    Stream* s = stream_open_memory(c.input, strlen(c.input));
    stream_skip_comments(s);
    char rest[64] = "";
    // At most 63 bytes, leaving room for the terminator written at rest[n].
    size_t n = stream_read(s, rest, sizeof rest - 1);
    rest[n] = 0;
    EXPECT_STREQ(rest, c.rest) << c.input;
    data_close(s);
  }
}

}  // namespace
