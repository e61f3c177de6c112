/*
 * Exercises the core helpers one group at a time: the message ring that logs, keeps and expires
 * on-screen lines; the string interner; the large allocator with its huge-page alignment; and the
 * growable array with its replaceable reallocation hook. The ring tests share global state,
 * game_clock and the visible-line limit, so the wrap test clears the ring before it counts
 * anything. The array test swaps in a failing allocator and must put the default back before it
 * appends again.
 */
#include "core/helpers.h"

#include "../support/test_support.h"
#include "platform/kuvo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text without a final newline gets exactly one, and "Saved\n" is not given a second. A text
// with an escape sequence is logged with a colour reset after it.
TEST(MessageRing, LogsWithOneNewlineAndColourReset) {
  LogCapture captured;
  show_message("Saved\n");
  show_message("Saved");
  show_message("\x1b[31mred");
  captured.stop();
  std::string log = captured.text();
  EXPECT_NE(log.find("] Saved\n["), std::string::npos);
  EXPECT_EQ(log.find("Saved\n\n"), std::string::npos);
  EXPECT_NE(log.find("] \x1b[31mred\x1b[0m\n"), std::string::npos);
}

TEST(MessageRing, WrapsCutsAndExpires) {
  message_ring_clear();
  message_set_line_limit(5);
  game_clock = 10.0;
  for (int i = 0; i < 1001; i++) show_messagef("line %d", i);
  EXPECT_STREQ(message_line(0), "line 1000");  // 1001st overwrote the first entry
  EXPECT_STREQ(message_line(999), "line 1");
  EXPECT_EQ(message_visible_count(), 5);

  std::string long_text(300, 'x');
  show_message(long_text.c_str());
  // A 300-character message is cut to its first 127 characters.
  EXPECT_EQ(std::string(message_line(0)), std::string(127, 'x'));

  // Stays up two seconds after the last message, then one line every five.
  game_clock = 11.9;
  message_expire_tick();
  EXPECT_EQ(message_visible_count(), 5);
  // At 12.1 the two seconds after the message at 10.0 have passed, so one line goes. The next may
  // go only five seconds later, near 17.1, so 16.0 keeps four and 17.2 drops to three.
  game_clock = 12.1;
  message_expire_tick();
  EXPECT_EQ(message_visible_count(), 4);
  game_clock = 16.0;
  message_expire_tick();
  EXPECT_EQ(message_visible_count(), 4);
  game_clock = 17.2;
  message_expire_tick();
  EXPECT_EQ(message_visible_count(), 3);
}

TEST(InternString, StoresEachTextOnce) {
  const char* a = intern_string("abc");
  std::string copy = "abc";
  // Equal text from a different buffer gives the same pointer, and a case difference gives another
  // entry.
  EXPECT_EQ(intern_string(copy.c_str()), a);
  EXPECT_NE(intern_string("ABC"), a);
  EXPECT_STREQ(intern_string("ABC"), "ABC");

  // Many names, across the index's growth: each still found, once.
  std::vector<const char*> first;
  for (int i = 0; i < 5000; i++) first.push_back(intern_string(("name" + std::to_string(i)).c_str()));
  for (int i = 0; i < 5000; i++) {
    ASSERT_EQ(intern_string(("name" + std::to_string(i)).c_str()), first[i]) << i;
    ASSERT_STREQ(first[i], ("name" + std::to_string(i)).c_str());
  }
  // Pointers handed out before the 5000 insertions still resolve, so growth never moved stored
  // text.
  EXPECT_EQ(intern_string("abc"), a);
}

// Big arrays start on a huge page boundary, and stay ordinary heap memory:
// the image reader shrinks them with realloc and everyone frees them.
TEST(LargeAllocation, AlignedForHugePagesAndReallocatable) {
  for (size_t size : {(size_t)100, (size_t)(2u << 20), (size_t)(5u << 20) + 12345}) {
    SCOPED_TRACE(size);
    unsigned char* p = (unsigned char*)xmalloc_large(size);
    // The 100-byte request is below 2 MiB and is not held to the alignment.
    if (size >= (2u << 20)) {
      EXPECT_EQ((uintptr_t)p % (2u << 20), 0u);
    }
    // One byte per 4 KiB page, holding its page number, so a later read shows whether each page's
    // contents survived the shrink.
    for (size_t k = 0; k < size; k += 4096) p[k] = (unsigned char)(k >> 12);
    p[size - 1] = 7;
    p = (unsigned char*)xrealloc(p, size / 2 + 1);
    for (size_t k = 0; k <= size / 2; k += 4096) ASSERT_EQ(p[k], (unsigned char)(k >> 12));
    free(p);
  }
}

// Always reports failure, so array_append meets a growth that cannot be had.
static void* failing_realloc(void*, size_t) { return nullptr; }

TEST(GrowableArray, DoublesAndKeepsContentsWhenGrowthFails) {
  Array a;
  array_init(&a, sizeof(int));
  EXPECT_EQ(a.capacity, 16);
  // Capacity starts at 16, and the 17th append doubles it to 32.
  for (int i = 0; i < 17; i++) ASSERT_TRUE(array_append(&a, &i));
  EXPECT_EQ(a.capacity, 32);
  for (int i = 17; i < 32; i++) ASSERT_TRUE(array_append(&a, &i));

  array_set_realloc(failing_realloc);
  int extra = 99;
  // The 33rd element needs growth; with the hook failing, the append returns false and leaves
  // count, capacity and every element as they were.
  EXPECT_FALSE(array_append(&a, &extra));
  // Null puts back an allocator that works, as the append below shows.
  array_set_realloc(nullptr);
  EXPECT_EQ(a.count, 32);
  EXPECT_EQ(a.capacity, 32);
  for (int i = 0; i < 32; i++) EXPECT_EQ(*array_at<int>(&a, i), i);

  ASSERT_TRUE(array_append(&a, &extra));
  array_trim(&a);
  // Trimming brings capacity down to the 33 elements held.
  EXPECT_EQ(a.capacity, 33);
  EXPECT_EQ(*array_at<int>(&a, 32), 99);
  array_free(&a);
}

}  // namespace
