// Gates, laps, standings and penalties on a small fixture track: six gates
// in a row, a first lap 0 1 2 and a normal lap 3 4 5 2, so laps end at
// positions 2, 6, 10, ...
#include "bike/bike.h"
#include "race/timing.h"
#include "track/track.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct TimingFixture : ::testing::Test {
  Track track;
  RaceTiming timing;

  void SetUp() override {
    track_create_empty(&track, "fixture", 3, 16.0f);
    set_layout({0, 1, 2}, {3, 4, 5, 2});
    race_timing_init(&timing);
  }
  void TearDown() override {
    race_timing_free(&timing);
    track_deallocate(&track);
  }

  void set_layout(std::vector<int> first, std::vector<int> normal) {
    free(track.gates), free(track.first_lap), free(track.normal_lap);
    track.gate_count = 6;
    track.gates = (TimingGate*)calloc(6, sizeof(TimingGate));
    for (int g = 0; g < 6; g++) {
      track.gates[g].position[0] = 100.0f * g;
      track.gates[g].normal[2] = 1.0f;  // the zone lies on the +z side
      track.gates[g].size = 10.0f;
    }
    track.first_lap_count = (int)first.size();
    track.first_lap = (int*)malloc(sizeof(int) * first.size());
    memcpy(track.first_lap, first.data(), sizeof(int) * first.size());
    track.normal_lap_count = (int)normal.size();
    track.normal_lap = (int*)malloc(sizeof(int) * normal.size());
    memcpy(track.normal_lap, normal.data(), sizeof(int) * normal.size());
  }

  // A point just inside gate g's zone.
  static std::vector<float> at(int g) { return {100.0f * g + 1.0f, 0.0f, 2.0f}; }

  // Rides through the gates in order, one per 10 ticks from tick 10; returns
  // the position each pass reported.
  std::vector<int> ride(GateRecord* r, const std::vector<int>& gates, int first_tick = 10) {
    std::vector<int> passed;
    int tick = first_tick;
    for (int g : gates) {
      passed.push_back(update_gates(r, &track, at(g).data(), tick));
      tick += 10;
    }
    return passed;
  }

  // Gives a rider exactly these pass ticks (-1 = skipped).
  void give(int slot, const std::vector<int>& ticks) {
    GateRecord* r = &timing.riders[slot];
    gate_record_clear(r);
    for (int t : ticks) array_append(&r->pass_ticks, &t);
    r->gates_passed = (int)ticks.size();
    timing.in_race[slot] = true;
  }

  std::vector<int> ticks(const GateRecord* r) {
    std::vector<int> out;
    for (int k = 0; k < r->pass_ticks.count; k++) out.push_back(pass_tick(r, k));
    return out;
  }
};

TEST_F(TimingFixture, race_sequence_and_lap_counts_follow_the_two_laps) {
  const int gates[] = {0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2};
  for (int k = 0; k < 11; k++) EXPECT_EQ(race_gate(&track, k), gates[k]) << k;
  // F = 3, L = 4: laps end at 2, 6, 10; seven positions passed are two laps.
  const int laps[] = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  for (int passed = 0; passed < 12; passed++) EXPECT_EQ(laps_completed(&track, passed), laps[passed]) << passed;
  EXPECT_EQ(lap_end_position(&track, 1), 2);
  EXPECT_EQ(lap_end_position(&track, 3), 10);
  EXPECT_TRUE(is_lap_end(&track, 6));
  EXPECT_FALSE(is_lap_end(&track, 5));
  EXPECT_EQ(sequence_position(&track, 9), 5);
}

TEST_F(TimingFixture, a_flagged_reference_names_the_same_gate) {
  set_layout({0, 100001, 2}, {3, 4, 5, 2});
  EXPECT_EQ(race_gate_ref(&track, 1), 100001);
  EXPECT_EQ(race_gate(&track, 1), 1);
  GateRecord r;
  gate_record_init(&r);
  EXPECT_EQ(ride(&r, {0, 1, 2}), (std::vector<int>{0, 1, 2}));
  gate_record_free(&r);
}

struct GateRide {
  const char* name;
  std::vector<int> gates;           // gate zones visited, one per 10 ticks from tick 10
  std::vector<int> reported;        // position each visit passed, -1 none
  int gates_passed;
  std::vector<int> pass_ticks;
};

TEST_F(TimingFixture, gate_test_cases) {
  const GateRide rides[] = {
      {"in order", {0, 1, 2, 3}, {0, 1, 2, 3}, 4, {10, 20, 30, 40}},
      {"a gate outside every zone is not a pass", {0, 4}, {0, -1}, 1, {10}},
      {"skipping one gate keeps its tick unknown", {0, 1, 2, 3, 5}, {0, 1, 2, 3, 5}, 6, {10, 20, 30, 40, -1, 50}},
      {"skipping two gates", {0, 1, 2, 4}, {0, 1, 2, 4}, 5, {10, 20, 30, -1, 40}},
      // The missed position is in the window, so coming back counts it.
      {"a missed gate can be ridden later",
       {0, 1, 2, 3, 5, 4},
       {0, 1, 2, 3, 5, 4},
       5,
       {10, 20, 30, 40, 60, 50}},
      // Position 2 ends lap 1: the scan stops there, gate 3 is not reached.
      {"a lap-end gate cannot be skipped", {0, 1, 3}, {0, 1, -1}, 2, {10, 20}},
      {"the lap end of a later lap either", {0, 1, 2, 3, 4, 5, 3}, {0, 1, 2, 3, 4, 5, -1}, 6, {10, 20, 30, 40, 50, 60}},
      {"riding back through the last gate changes nothing", {0, 1, 1}, {0, 1, -1}, 2, {10, 20}},
      {"a gate two behind counts only when one was missed", {0, 1, 2, 1}, {0, 1, 2, -1}, 3, {10, 20, 30}},
      {"the very first gate can be skipped", {1, 2}, {1, 2}, 3, {-1, 10, 20}},
  };
  for (const GateRide& c : rides) {
    GateRecord r;
    gate_record_init(&r);
    EXPECT_EQ(ride(&r, c.gates), c.reported) << c.name;
    EXPECT_EQ(r.gates_passed, c.gates_passed) << c.name;
    EXPECT_EQ(ticks(&r), c.pass_ticks) << c.name;
    gate_record_free(&r);
  }
}

TEST_F(TimingFixture, finished_riders_and_tracks_without_gates_pass_nothing) {
  GateRecord r;
  gate_record_init(&r);
  r.finished = true;
  EXPECT_EQ(update_gates(&r, &track, at(0).data(), 5), -1);
  r.finished = false;
  Track bare;
  track_create_empty(&bare, "bare", 3, 16.0f);
  EXPECT_EQ(update_gates(&r, &bare, at(0).data(), 5), -1);
  EXPECT_EQ(r.gates_passed, 0);
  EXPECT_EQ(laps_completed(&bare, 7), 0);
  track_deallocate(&bare);
  gate_record_free(&r);
}

TEST_F(TimingFixture, a_gate_zone_is_the_half_disc_its_normal_points_to) {
  struct Case {
    float x, z;
    bool passes;
  } cases[] = {{0, 0, true}, {0, 9.9f, true}, {7, 7, true}, {8, 8, false}, {0, -0.1f, false}, {-9, 1, true}};
  for (const Case& c : cases) {
    GateRecord r;
    gate_record_init(&r);
    float p[3] = {c.x, 123.0f, c.z};  // height plays no part
    EXPECT_EQ(update_gates(&r, &track, p, 1) == 0, c.passes) << c.x << "," << c.z;
    gate_record_free(&r);
  }
}

TEST_F(TimingFixture, set_gates_passed_drops_later_ticks_and_clears_the_latches) {
  GateRecord r;
  gate_record_init(&r);
  ride(&r, {0, 1, 2, 3, 4});
  r.finished = true;
  int crash = 2;
  set_gates_passed(&r, 5, &crash);
  EXPECT_TRUE(r.finished);  // not set back
  EXPECT_EQ(crash, 0);
  set_gates_passed(&r, 2, nullptr);
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(r.gates_passed, 2);
  EXPECT_EQ(ticks(&r), (std::vector<int>{10, 20}));
  // The rider goes on from position 2.
  EXPECT_EQ(update_gates(&r, &track, at(2).data(), 99), 2);
  gate_record_free(&r);
}

TEST_F(TimingFixture, lap_times_and_the_best_lap) {
  // Start at 0; lap 1 ends at 1000, lap 2 = 50 s, lap 3 = 48 s, lap 4 = 48 s.
  int l1 = 1000, l2 = l1 + 50 * 128, l3 = l2 + 48 * 128, l4 = l3 + 48 * 128;
  give(0, {100, 200, l1, 0, 0, 0, l2, 0, 0, 0, l3, 0, 0, 0, l4});
  const GateRecord* r = &timing.riders[0];
  EXPECT_DOUBLE_EQ(lap_time(&track, r, 1, 0), 1000 / 128.0);
  EXPECT_DOUBLE_EQ(lap_time(&track, r, 2, 0), 50.0);
  EXPECT_DOUBLE_EQ(lap_time(&track, r, 5, 0), 0.0);  // not complete
  EXPECT_EQ(best_lap(&track, r, 0), 3);              // ties keep the earlier lap

  give(1, {100, 200, 300});
  EXPECT_EQ(best_lap(&track, &timing.riders[1], 0), 0);  // one lap: none
  // Lap 1 is never the best, however fast.
  give(2, {1, 2, 3, 0, 0, 0, 5000});
  EXPECT_EQ(best_lap(&track, &timing.riders[2], 0), 2);
  // An unknown tick at a lap end gives no time.
  give(3, {1, 2, 3, 0, 0, 0, -1, 0, 0, 0, 9000});
  EXPECT_DOUBLE_EQ(lap_time(&track, &timing.riders[3], 2, 0), 0.0);
  EXPECT_EQ(best_lap(&track, &timing.riders[3], 0), 0);
}

TEST(Standings, order_is_gates_then_tick_then_slot) {
  std::vector<StandingsEntry> e = {{7, 5, 900}, {3, 5, 900}, {1, 4, 100}, {9, 6, 2000}, {2, 5, 800}};
  sort_standings(e.data(), (int)e.size());
  std::vector<int> slots;
  for (auto& x : e) slots.push_back(x.slot);
  EXPECT_EQ(slots, (std::vector<int>{9, 2, 3, 7, 1}));
}

TEST_F(TimingFixture, live_standings_list_only_riders_in_the_race) {
  race_timing_reset(&timing, &track, 0, 0, 3);
  give(4, {10, 20});
  give(2, {10, 25});
  give(9, {});
  timing.riders[50].gates_passed = 9;  // not in the race
  update_live_standings(&timing);
  ASSERT_EQ(timing.live_count, 3);
  EXPECT_EQ(timing.live[0].slot, 4);
  EXPECT_EQ(timing.live[1].slot, 2);
  EXPECT_EQ(timing.live[2].slot, 9);
  EXPECT_EQ(timing.live[2].last_tick, 0);
}

TEST_F(TimingFixture, a_lap_race_knows_its_laps_from_the_reset) {
  struct Case {
    int duration, laps, total, half;
  } cases[] = {{0, 3, 3, 2}, {0, 4, 4, 2}, {0, 1000, 1000, 500}, {60 * 128, 3, LAPS_UNKNOWN, LAPS_UNKNOWN}};
  for (const Case& c : cases) {
    race_timing_reset(&timing, &track, 1700, c.duration, c.laps);
    EXPECT_EQ(timing.total_laps, c.total) << c.duration << " " << c.laps;
    EXPECT_EQ(timing.half_time_lap, c.half) << c.duration << " " << c.laps;
  }
}

TEST_F(TimingFixture, a_timed_race_ends_one_extra_lap_after_the_lap_running_at_the_limit) {
  race_timing_reset(&timing, &track, 0, 1000, 1);
  // Lap ends: lap 1 at 400, lap 2 at 900, lap 3 at 1300.
  give(0, {100, 200, 400, 0, 0, 0, 900, 1000, 1100});
  give(1, {150, 250, 450});
  timing.tick = 999;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.total_laps, LAPS_UNKNOWN);
  timing.tick = 1000;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.total_laps, LAPS_UNKNOWN);  // nobody has ended lap 3 yet
  give(0, {100, 200, 400, 0, 0, 0, 900, 1000, 1100, 1200, 1300});
  timing.tick = 1301;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.total_laps, 4);  // lap 3 was running at the limit, plus one
}

TEST_F(TimingFixture, the_half_time_lap_is_the_leaders_lap_at_half_time) {
  race_timing_reset(&timing, &track, 100, 1000, 1);
  give(0, {200, 300, 400, 500});
  timing.tick = 599;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.half_time_lap, LAPS_UNKNOWN);
  timing.tick = 600;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.half_time_lap, 2);
  give(0, {200, 300, 400, 500, 600, 700, 800});
  timing.tick = 900;
  timing_update_standings(&timing);
  EXPECT_EQ(timing.half_time_lap, 2);  // remembered once
}

TEST_F(TimingFixture, after_the_leader_takes_the_flag_others_finish_at_their_next_lap_end) {
  race_timing_reset(&timing, &track, 0, 0, 2);  // two laps: the flag at position 6
  give(0, {10, 20, 30, 40, 50, 60, 1000});
  give(1, {15, 25, 35, 45, 55});
  give(2, {15, 25, 35, 45, 55, 65, 900});  // took the flag first
  timing_update_standings(&timing);
  ASSERT_EQ(timing.live[0].slot, 2);  // tick 900 beats 1000
  EXPECT_TRUE(is_finished(&timing, 2));
  EXPECT_TRUE(is_finished(&timing, 0));
  EXPECT_FALSE(is_finished(&timing, 1));
  EXPECT_FALSE(timing.results_final);
  give(1, {15, 25, 35, 45, 55, 65, 1200});
  EXPECT_TRUE(timing_update_standings(&timing));
  EXPECT_TRUE(timing.results_final);
  EXPECT_TRUE(timing.riders[1].finished);
  EXPECT_FALSE(timing_update_standings(&timing));  // made once
}

TEST_F(TimingFixture, a_lapped_rider_finishes_at_its_lap_end_while_a_rider_ahead_is_still_out) {
  race_timing_reset(&timing, &track, 0, 0, 2);
  give(0, {10, 20, 30, 40, 50, 60, 1000});  // the winner
  give(1, {15, 25, 35, 45, 55, 65});        // still out on its last lap
  give(2, {15, 25, 1100});                  // a lap down, ends lap 1 after the flag
  timing_update_standings(&timing);
  EXPECT_TRUE(timing.riders[2].finished);
  EXPECT_FALSE(timing.riders[1].finished);
  // Finished: the gates it rides through now do not count.
  EXPECT_EQ(update_gates(&timing.riders[2], &track, at(3).data(), 1200), -1);
  EXPECT_EQ(timing.riders[2].gates_passed, 3);
}

TEST_F(TimingFixture, the_finished_latch_holds_without_a_leader) {
  race_timing_reset(&timing, &track, 0, 0, 1);
  give(0, {10, 20, 30});
  timing_update_standings(&timing);
  EXPECT_TRUE(is_finished(&timing, 0));
  timing.live_count = 0;
  EXPECT_TRUE(is_finished(&timing, 0));
}

TEST_F(TimingFixture, a_silent_online_rider_does_not_hold_the_results_up) {
  race_timing_reset(&timing, &track, 0, 0, 1);
  give(0, {10, 20, 30});
  give(1, {15});
  EXPECT_FALSE(timing_update_standings(&timing));
  timing.waived[1] = true;
  EXPECT_TRUE(timing_update_standings(&timing));
}

TEST_F(TimingFixture, average_segment_time_over_riders_and_laps) {
  race_timing_reset(&timing, &track, 0, 0, 5);
  // Positions 3 -> 5 in lap 2 and 7 -> 9 in lap 3: rider 0 takes 1000 and
  // 1200 (its own mean 1100), rider 1 takes 1300 once and missed it in lap 3.
  give(0, {1, 2, 3, 100, 600, 1100, 1500, 2000, 2600, 3200});
  give(1, {1, 2, 3, 100, 700, 1400, 1800, 2000, -1, 2500});
  give(2, {1, 2, -1});  // never rode the stretch
  timing_update_standings(&timing);
  EXPECT_DOUBLE_EQ(average_segment_time(&timing, 3, 5), 1200.0);
  EXPECT_DOUBLE_EQ(average_segment_time(&timing, 7, 9), 1200.0);
  // A first-lap stretch does not repeat; from the start counts from the start tick.
  EXPECT_DOUBLE_EQ(average_segment_time(&timing, 0, 1), 1.0);
  EXPECT_DOUBLE_EQ(average_segment_time(&timing, -1, 0), 1.0);
  // Nobody rode 0 -> 2 whole.
  race_timing_reset(&timing, &track, 0, 0, 5);
  give(0, {1, -1, 3});
  update_live_standings(&timing);
  EXPECT_DOUBLE_EQ(average_segment_time(&timing, 0, 2), (double)NO_SEGMENT_TIME);
}

TEST_F(TimingFixture, cutting_penalty_takes_a_lap_when_the_best_lap_is_shorter) {
  race_timing_reset(&timing, &track, 0, 0, 2);
  // Rider 0 rides 0 -> 2 in 10 s; rider 1 skips position 1 and does it in 5 s.
  give(0, {100, 640, 100 + 1280, 3000, 4000, 5000, 6000});
  int cut_end = 100 + 640;
  give(1, {100, -1, cut_end, cut_end + 100, cut_end + 200, cut_end + 300, cut_end + 640});
  update_live_standings(&timing);
  int laps = -1;
  double seconds = -1;
  StandingsEntry e = penalised_entry(&timing, 1, &laps, &seconds);
  // 10 + 1 - 5 = 6 s; the 5 s best lap is taken away, 1 s remains.
  EXPECT_EQ(laps, 1);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
  EXPECT_EQ(e.gates_passed, 3);
  EXPECT_EQ(e.last_tick, cut_end + 640 + 128);
  // Without the short lap the whole 6 s is added.
  give(1, {100, -1, cut_end, cut_end + 400, cut_end + 800, cut_end + 1200, cut_end + 1600});
  e = penalised_entry(&timing, 1, &laps, &seconds);
  EXPECT_EQ(laps, 0);
  EXPECT_DOUBLE_EQ(seconds, 6.0);
  EXPECT_EQ(e.gates_passed, 7);
  EXPECT_EQ(e.last_tick, cut_end + 1600 + 768);
  // A clean rider is not penalised.
  e = penalised_entry(&timing, 0, &laps, &seconds);
  EXPECT_EQ(seconds, 0.0);
  EXPECT_EQ(e.last_tick, 6000);
}

TEST_F(TimingFixture, a_cut_that_was_slow_anyway_costs_nothing_and_penalties_reorder_the_results) {
  race_timing_reset(&timing, &track, 0, 0, 2);
  give(0, {100, 640, 1380, 3000, 4000, 5000, 6000});
  give(1, {100, -1, 2000, 3000, 4000, 5000, 5900});       // 1900 > 1280 + 128: no penalty
  give(2, {100, -1, 740, 1000, 2000, 3000, 5800});        // first over the line, 768 penalty
  timing_update_standings(&timing);
  ASSERT_TRUE(timing.results_final);
  std::vector<int> order;
  for (int i = 0; i < timing.results_count; i++) order.push_back(timing.results[i].slot);
  EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(timing.results[2].last_tick, 5800 + 768);
}

TEST_F(TimingFixture, off_course_compares_with_the_rider_ahead) {
  race_timing_reset(&timing, &track, 0, 0, 5);
  // The leader rode position 3 -> 4 in 1 s.
  give(0, {100, 200, 300, 1000, 1128, 1300, 1400});
  // Rider 1 passed position 3 at 1000 and has not reached 4: off course
  // once 1.5 x 1 s + 10 s have gone by.
  give(1, {100, 200, 300, 1000});
  update_live_standings(&timing);
  struct Case {
    int tick;
    bool off;
  } cases[] = {{1000 + 1471, false}, {1000 + 1472, true}, {1000 + 3000, true}};
  for (const Case& c : cases) {
    timing.tick = c.tick;
    EXPECT_EQ(is_off_course(&timing, 1, 10.0f, 1.5f), c.off) << c.tick;
  }
  // Not before the bias has passed since the start, nor alone.
  timing.tick = 1279;
  EXPECT_FALSE(is_off_course(&timing, 1, 10.0f, 1.5f));
  timing.tick = 5000;
  timing.live_count = 1;
  EXPECT_FALSE(is_off_course(&timing, 1, 10.0f, 1.5f));
}

TEST(FalseStart, rolling_three_units_before_the_drop_holds_the_rider_until_fifteen_seconds_after) {
  struct Case {
    float moved;
    int tick;
    bool held;
  } cases[] = {{2.0f, 500, false}, {2.99f, 500, false}, {3.0f, 500, true}, {3.0f, 1000, true}, {3.0f, 1001, false}};
  const int start = 1000;
  for (const Case& c : cases) {
    FalseStart fs = {{10, 5, 10}, 0};
    float frame[3] = {10 + c.moved, 5, 10};
    EXPECT_EQ(false_start_test(&fs, frame, c.tick, start), c.held) << c.moved << " at " << c.tick;
    if (!c.held) {
      EXPECT_EQ(fs.hold, 0);
      continue;
    }
    // Held every tick from the next one until 15 s after the drop.
    int tick = c.tick;
    BikeControls controls = {};
    controls.throttle = 1, controls.clutch = 0, controls.back_up = 1;
    while (false_start_hold(&fs, &controls)) tick++;
    EXPECT_EQ(tick, start + 15 * 128);
    EXPECT_EQ(controls.throttle, 0.0f);
    EXPECT_EQ(controls.front_brake, 1.0f);
    EXPECT_EQ(controls.rear_brake, 1.0f);
    EXPECT_EQ(controls.sit_dab, 1.0f);
    EXPECT_EQ(controls.clutch, 1.0f);
    EXPECT_EQ(controls.back_up, 0.0f);
  }
}

}  // namespace
