// The state history: ordered insertion into the rings, the records chosen
// to pose a slot at a tick (blend, carry-on, before the first record) and
// absence.
#include <gtest/gtest.h>

#include <vector>

#include "../support/test_support.h"
#include "core/helpers.h"
#include "demos/history.h"

namespace {

// A record whose first position field says which tick it was made for.
BikeState marked(int tick) {
  // The tick goes into the low two bytes, so marks are exact up to 65535: tick 300 gives bytes 44
  // and 1. Setting the swingarm byte to 1 gives the low bit that the blending test expects to be
  // lost.
  BikeState s = {};
  s.bytes[0] = (uint8_t)tick;
  s.bytes[1] = (uint8_t)(tick >> 8);
  s.bytes[STATE_SWINGARM] = 1;
  return s;
}

int mark_of(const BikeState& s) { return s.bytes[0] | s.bytes[1] << 8; }

// Ticks held by a slot, oldest first, with the record each carries.
std::vector<std::pair<int, int>> held(int slot) {
  const SlotHistory* h = slot_history(slot);
  std::vector<std::pair<int, int>> out;
  // Walks back from the newest entry, wrapping from index 0 to HISTORY_LENGTH - 1. It stops at a
  // negative tick, which marks an unused entry, or after one full ring, and inserts at the front
  // so the result is oldest first.
  int i = h->newest;
  for (int n = 0; n < HISTORY_LENGTH && h->entries[i].tick >= 0; n++, i = (i + HISTORY_LENGTH - 1) % HISTORY_LENGTH)
    out.insert(out.begin(), {h->entries[i].tick, mark_of(h->entries[i].state)});
  return out;
}

class History : public ::testing::Test {
 protected:
  LogCapture log;
  void SetUp() override { history_reset(); }
  void add(int slot, int tick, int mark) {
    BikeState s = marked(mark);
    add_state_to_history(slot, &s, tick);
  }
  // The mark defaults to the tick, so held() reports each record's own tick as its second value.
  void add(int slot, int tick) { add(slot, tick, tick); }
};

TEST_F(History, InsertionKeepsTicksInOrder) {
  struct Case {
    const char* name;
    std::vector<int> ticks;
    std::vector<int> expected;  // oldest first
    int newest;
  } cases[] = {
      {"appended in order", {0, 4, 8}, {0, 4, 8}, 8},
      {"same tick twice keeps the first", {4, 8, 8}, {4, 8}, 8},
      {"negative ticks are not stored", {4, -1, -7}, {4}, 4},
      {"earlier tick drops the later ones", {80, 90, 110, 100}, {80, 90, 100}, 100},
      {"earlier than all drops all", {50, 60, 10}, {10}, 10},
      {"older tick equal to a held one is ignored", {80, 90, 110, 90}, {80, 90, 110}, 110},
  };
  for (const Case& c : cases) {
    // All cases share slot 3, so the history is cleared before each one.
    history_reset();
    for (int t : c.ticks) add(3, t);
    std::vector<int> ticks;
    for (auto& e : held(3)) ticks.push_back(e.first);
    EXPECT_EQ(ticks, c.expected) << c.name;
    // After a later tick is dropped, newest must point at the entry that replaced it, such as 100
    // after 110 is removed.
    EXPECT_EQ(slot_history(3)->entries[slot_history(3)->newest].tick, c.newest) << c.name;
  }
}

TEST_F(History, SameTickTwiceKeepsTheFirstRecord) {
  add(0, 16, 1);
  add(0, 16, 2);
  ASSERT_EQ(held(0).size(), 1u);
  EXPECT_EQ(held(0)[0].second, 1);
}

TEST_F(History, RingHoldsTheLast128AndCountsPendingUpTo128) {
  // 300 records 4 ticks apart leave the last 128 in the ring: ticks 688 to 1196. Pending is capped
  // at 128 as well.
  for (int k = 0; k < 300; k++) add(7, k * 4);
  auto h = held(7);
  ASSERT_EQ(h.size(), 128u);
  EXPECT_EQ(h.front().first, (300 - 128) * 4);
  EXPECT_EQ(h.back().first, 299 * 4);
  EXPECT_EQ(slot_history(7)->pending, 128);
  static HistoryEntry out[HISTORY_LENGTH];
  ASSERT_EQ(history_pending(7, out, HISTORY_LENGTH), 128);
  EXPECT_EQ(out[0].tick, (300 - 128) * 4);
  EXPECT_EQ(out[127].tick, 299 * 4);
  // After pending records are taken, only records added later count as pending: just 5000 here.
  history_take_pending(7);
  add(7, 5000);
  ASSERT_EQ(history_pending(7, out, HISTORY_LENGTH), 1);
  EXPECT_EQ(out[0].tick, 5000);
}

TEST_F(History, SlotOutOfRangeIsReportedAndStoresNothing) {
  // Each bad slot must log the message as its newest line. The loop afterwards checks that no slot
  // received a record.
  for (int slot : {-1, 160, 100000}) {
    add(slot, 4);
    EXPECT_NE(std::string(message_line(0)).find("add_state_to_history: slot out of range"), std::string::npos);
  }
  for (int s = 0; s < HISTORY_SLOTS; s++) EXPECT_TRUE(held(s).empty());
}

// Records every 10 ticks from 100 to 140; positions rise by 1000 per tick so
// blending shows in the stored value.
class Posing : public History {
 protected:
  void SetUp() override {
    History::SetUp();
    for (int t = 100; t <= 140; t += 10) {
      BikeState s = marked(t);
      // x = 1000 * t fits in the 24-bit position (140000 is below 16777215). It overwrites the
      // tick mark in bytes 0 to 2 but keeps the swingarm byte.
      uint32_t x = 1000u * t;
      s.bytes[0] = (uint8_t)x, s.bytes[1] = (uint8_t)(x >> 8), s.bytes[2] = (uint8_t)(x >> 16);
      add_state_to_history(2, &s, t);
    }
  }
  static uint32_t x_of(const BikeState& s) { return state_u24(&s, STATE_POSITION); }
};

TEST_F(Posing, RecordsChosenForATick) {
  struct Case {
    const char* name;
    int tick;
    uint32_t x;      // stored x of the posing record
    int difference;  // ticks between the velocity pair
  } cases[] = {
      {"between two records", 115, 115000, 10},
      {"on a record", 120, 120000, 10},
      {"on the newest", 140, 140000, 10},
      {"40 ticks past the newest extrapolates", 180, 180000, 10},
      {"100 ticks past the newest stops 64 past it", 240, 204000, 10},
      {"before the first record holds it still", 50, 100000, 1},
      {"negative ticks count as 0", -5, 100000, 1},
      {"on the oldest", 100, 100000, 1},
  };
  for (const Case& c : cases) {
    HistoryPose pose;
    ASSERT_TRUE(history_pose(2, c.tick, 5, &pose)) << c.name;
    EXPECT_EQ(x_of(pose.state), c.x) << c.name;
    EXPECT_EQ(pose.tick_difference, c.difference) << c.name;
  }
}

// Version 4 takes the record at or before the tick without blending: 115 poses the record for 110.
TEST_F(Posing, VersionFourDemosAreNotBlended) {
  HistoryPose pose;
  ASSERT_TRUE(history_pose(2, 115, 4, &pose));
  EXPECT_EQ(x_of(pose.state), 110000u);
  ASSERT_TRUE(history_pose(2, 120, 4, &pose));
  EXPECT_EQ(x_of(pose.state), 120000u);
}

TEST_F(Posing, BlendedRecordsLoseTheEncodedMark) {
  HistoryPose pose;
  ASSERT_TRUE(history_pose(2, 115, 5, &pose));
  // The low swingarm bit survives only when the tick lands on a record: 115 is blended and clears
  // it, while 120 keeps it.
  EXPECT_EQ(pose.state.bytes[STATE_SWINGARM] & 1, 0);
  ASSERT_TRUE(history_pose(2, 120, 5, &pose));
  EXPECT_EQ(pose.state.bytes[STATE_SWINGARM] & 1, 1);
}

TEST_F(Posing, EmptySlotPosesNothing) {
  HistoryPose pose;
  // Slot 3 was never filled, and slots -1 and 160 are out of range, so all three return false.
  EXPECT_FALSE(history_pose(3, 100, 5, &pose));
  EXPECT_FALSE(history_pose(-1, 100, 5, &pose));
  EXPECT_FALSE(history_pose(160, 100, 5, &pose));
}

TEST_F(Posing, AbsenceFollowsTheRecordedSpan) {
  Bike* some_bike = reinterpret_cast<Bike*>(this);  // only its presence matters
  struct Case {
    const char* name;
    int slot;
    Bike* bike;
    int kind;
    int tick;
    bool absent;
  } cases[] = {
      {"no bike", 2, nullptr, SLOT_STATES, 120, true},
      {"within the records", 2, some_bike, SLOT_STATES, 120, false},
      {"a second before the first", 2, some_bike, SLOT_STATES, 100 - 128, false},
      {"more than a second before", 2, some_bike, SLOT_STATES, 100 - 129, true},
      {"a second after the last", 2, some_bike, SLOT_STATES, 140 + 128, false},
      {"more than a second after", 2, some_bike, SLOT_STATES, 140 + 129, true},
      {"no records", 3, some_bike, SLOT_STATES, 120, true},
      {"a robot never", 3, some_bike, SLOT_ROBOT, 120, false},
      {"the local rider never", 3, some_bike, SLOT_LOCAL, 120, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_absent(c.slot, c.bike, c.kind, c.tick), c.absent) << c.name;
}

}  // namespace
