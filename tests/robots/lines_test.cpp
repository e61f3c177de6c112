// The line store: segments and rows, what a finished segment stores, the
// eviction choice, robot statistics, pruning and the line files.
#include "robots/lines.h"

#include "../support/test_support.h"
#include "files/stream.h"
#include "line_fixture.h"

#include <cmath>
#include <string>

TEST(Segments, race_positions_map_to_segments_and_store_rows) {
  // First lap: gates 0, flagged 1, 2; normal lap: 3, flagged 4, 0 (Fr = 2, Lr = 2).
  LineTrack t({0, 100001, 2}, {3, 100004, 0});
  ASSERT_EQ(t.track.robot_line_rows, 4);
  struct Case {
    int position, segment, row;
  } cases[] = {
      {0, 0, 0}, {1, 1, 1}, {2, 1, 1}, {3, 2, 2},  // the flagged gate adds no segment
      {4, 3, 3}, {5, 3, 3}, {6, 4, 2}, {7, 5, 3},  // normal laps wrap onto rows 2 and 3
      {9, 6, 2}, {12, 8, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_of_position(&t.track, c.position), c.segment) << "position " << c.position;
    EXPECT_EQ(row_of_segment(&t.track, c.segment), c.row) << "segment " << c.segment;
  }
  EXPECT_FALSE(position_is_real(&t.track, 1));
  EXPECT_FALSE(position_is_real(&t.track, 4));
  EXPECT_TRUE(position_is_real(&t.track, 5));
}

// A human who just passed the third real gate: the first real segment
// (gate 0 to gate 1, row 1) is offered with times t1 - t0 and t2 - t0.
struct HumanPass {
  LineTrack t{{0, 1, 2}, {3, 0}};
  LineRecorder recorder;
  int ticks[3] = {2000, 2600, 3400};
  RiderPasses passes{ticks, 3, 1800};
  HumanPass() { recorder_init(&recorder); }
  ~HumanPass() { recorder_free(&recorder); }
  void record(const std::vector<RobotLinePoint>& points) {
    // Segment 1 was ridden with gates passed = 1 (position 1 next).
    RiderPasses riding{ticks, 1, 1800};
    for (size_t k = 0; k < points.size(); k++) record_point(&t.track, &recorder, &riding, int(k) * 32, &points[k]);
  }
  void finish(int crash_flag = 0) { segment_completed(&t.track, &passes, crash_flag, &recorder, nullptr); }
};

TEST(HumanLines, a_finished_segment_is_stored_with_its_times_and_fresh_statistics) {
  HumanPass h;
  h.record(straight_points(0, 0, 6, 40.0f));
  h.finish();
  RobotLine* line = h.t.slot(1, 0);
  ASSERT_EQ(line->count, 6);
  EXPECT_EQ(line->recorded_time, 600);
  EXPECT_EQ(line->recorded_time_next, 1400);
  EXPECT_EQ(line->tests, 0);
  EXPECT_EQ(line->best_time, LINE_NO_TIME);
  EXPECT_NE(line->id, 0);
  EXPECT_EQ(h.recorder.count[1], 0) << "the buffer is emptied";
}

TEST(HumanLines, the_first_segment_starts_at_the_gate_drop) {
  HumanPass h;
  RiderPasses riding{h.ticks, 0, 1800};
  auto points = straight_points(0, 0, 5, 30.0f);
  for (size_t k = 0; k < points.size(); k++) record_point(&h.t.track, &h.recorder, &riding, int(k) * 32, &points[k]);
  RiderPasses second{h.ticks, 2, 1800};
  segment_completed(&h.t.track, &second, 0, &h.recorder, nullptr);
  RobotLine* line = h.t.slot(0, 0);
  ASSERT_EQ(line->count, 5);
  EXPECT_EQ(line->recorded_time, 2000 - 1800);
  EXPECT_EQ(line->recorded_time_next, 2600 - 1800);
}

TEST(HumanLines, crashed_missed_and_repeated_segments_store_nothing_new) {
  LogCapture log;
  lines_init(1);
  {
    HumanPass h;  // empty buffer: nothing was recorded
    h.finish();
    EXPECT_EQ(row_line_count(&h.t.track, 1), 0);
  }
  {
    HumanPass h;  // crashed during the segment: passing its end gate with the crash flag cancels it
    h.record(straight_points(0, 0, 6, 40.0f));
    RiderPasses at_end{h.ticks, 2, 1800};
    segment_completed(&h.t.track, &at_end, 2, &h.recorder, nullptr);
    h.finish();
    EXPECT_EQ(row_line_count(&h.t.track, 1), 0);
    EXPECT_FALSE(h.recorder.canceled[1]) << "the cancel bit goes with the buffer";
  }
  {
    HumanPass h;  // a gate of the stretch was missed
    h.record(straight_points(0, 0, 6, 40.0f));
    h.ticks[1] = -1;
    h.finish();
    EXPECT_EQ(row_line_count(&h.t.track, 1), 0);
  }
  {
    HumanPass h;  // the same line twice is stored once
    h.record(straight_points(0, 0, 6, 40.0f));
    h.finish();
    h.record(straight_points(0.03f, 0, 6, 40.05f));
    h.finish();
    EXPECT_EQ(row_line_count(&h.t.track, 1), 1);
    h.record(straight_points(0.2f, 0, 6, 40.0f));  // 0.2 apart is another line
    h.finish();
    EXPECT_EQ(row_line_count(&h.t.track, 1), 2);
  }
  lines_init(0);
  std::string text = log.text();
  EXPECT_NE(text.find("auto pilot: 1 canceled"), std::string::npos) << text;
  EXPECT_NE(text.find("auto pilot: 1 rejected (duplicate)"), std::string::npos) << text;
  EXPECT_NE(text.find("auto pilot: evicting 1 (times: 0.00 0.00 tested (0 0): 0.00 0.00 repl: 4.687500 10.937500)"),
            std::string::npos)
      << text;
}

// A full row of 45 lines, `well_tested` of them tested without failures at
// tested_next ticks, the rest untested at untested_next; a candidate with
// candidate_next ticks to the end of the next segment is offered.
TEST(HumanLines, a_new_line_competes_for_a_full_row) {
  struct Case {
    int well_tested, tested_next, untested_next, candidate_next;
    bool stored, replaces_tested;
  } cases[] = {
      {23, 1000, 900, 900, true, false},     // untested victim: E = 1125 = 900 x 5/4
      {23, 1000, 900, 901, false, false},    // just slower than the victim
      {45, 1000, 0, 800, true, true},        // tested victim: must be 20 % faster
      {45, 1000, 0, 801, false, true},
      {22, 2000, 900, 900, true, false},     // 22 well tested: protected although slower
      {22, 2000, 900, 1000, false, false},
  };
  for (const Case& c : cases) {
    HumanPass h;
    for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
      // First points 1 unit apart: no line is unique.
      auto points = straight_points(0, float(j), 4, 30.0f);
      if (j < c.well_tested) put_line(h.t, 1, j, points, c.tested_next, 10, 0);
      else put_line(h.t, 1, j, points, c.untested_next);
    }
    // Candidate times: t2 - t0 = candidate_next.
    h.ticks[2] = h.ticks[0] + c.candidate_next;
    h.record(straight_points(0, 100.0f, 6, 40.0f));
    h.finish();
    int found = -1;
    for (int j = 0; j < ROBOT_LINES_PER_ROW; j++)
      if (h.t.slot(1, j)->count == 6) found = j;
    SCOPED_TRACE(testing::Message() << "well tested " << c.well_tested << ", candidate " << c.candidate_next);
    EXPECT_EQ(found >= 0, c.stored);
    if (found >= 0) {
      EXPECT_EQ(found < c.well_tested, c.replaces_tested) << "slot " << found;
    }
    EXPECT_EQ(row_line_count(&h.t.track, 1), ROBOT_LINES_PER_ROW);
  }
}

TEST(Eviction, effective_time_and_the_victim_of_a_row) {
  LineTrack t({0, 1}, {0});
  RobotLine line = {};
  struct Case {
    int tests, failures, recorded_next, next_sum;
    double expected;
  } cases[] = {
      {0, 0, 1000, 0, 1250.0},          // untested: own time x 5/4
      {0, 2, 1000, 0, 1250.0 + 640.0},  // failed only: plus 5 s
      {4, 0, 1000, 3200, 800.0},        // mean tested
      {3, 1, 1000, 3000, 1000.0 + 160.0},
  };
  for (const Case& c : cases) {
    line.count = 3;
    line.tests = c.tests;
    line.failures = c.failures;
    line.recorded_time_next = c.recorded_next;
    line.time_next_sum = c.next_sum;
    EXPECT_DOUBLE_EQ(effective_time(&line), c.expected);
  }
  line.count = 0;
  EXPECT_DOUBLE_EQ(effective_time(&line), LINE_NO_TIME);

  // A line alone counts 3/4 of its E: slot 2 (E 1500) gives way to slot 0 (E 1375).
  put_line(t, 0, 0, straight_points(0, 0, 4, 30), 1100);
  put_line(t, 0, 1, straight_points(0, 1, 4, 30), 960);     // 1200, starts within 1 of slot 0
  put_line(t, 0, 2, straight_points(0, 50, 4, 30), 1200);   // 1500 x 3/4
  EXPECT_EQ(eviction_choice(&t.track, 0), 0);
  put_line(t, 0, 3, straight_points(0, 51, 4, 30), 800);    // slot 2 is no longer alone
  EXPECT_EQ(eviction_choice(&t.track, 0), 2);
  EXPECT_EQ(eviction_choice(&t.track, 1), -1) << "an empty row has no victim";
}

TEST(RobotLines, a_robot_run_and_its_failures_become_statistics) {
  LineTrack t({0, 1, 2}, {3, 0});
  RobotLine* line = put_line(t, 1, 4, straight_points(0, 0, 4, 30));
  RobotLine* next = put_line(t, 2, 0, straight_points(0, 0, 4, 30));
  RobotLine* current = put_line(t, 3, 7, straight_points(0, 0, 4, 30));
  int ring[LINE_RING] = {0, line->id, next->id, current->id};
  int ticks[3] = {2000, 2600, 3400};
  RiderPasses passes{ticks, 3, 1800};
  segment_completed(&t.track, &passes, 0, nullptr, ring);
  EXPECT_EQ(line->tests, 1);
  EXPECT_EQ(line->best_time, 600);
  EXPECT_EQ(line->best_time_next, 1400);
  ticks[2] = 3300;
  segment_completed(&t.track, &passes, 0, nullptr, ring);
  EXPECT_EQ(line->tests, 2);
  EXPECT_EQ(line->best_time_next, 1300);
  EXPECT_EQ(line->time_next_sum, 2700);
  EXPECT_EQ(line->time_sum, 1200);

  // Three gates passed: the robot rides segment 3. A crash within a second
  // of the gate fails segment 2's line too; later only segment 3's.
  robot_line_failed(&t.track, &passes, ring, 3300 + 100);
  EXPECT_EQ(current->failures, 1);
  EXPECT_EQ(next->failures, 1);
  EXPECT_EQ(line->failures, 0);
  robot_line_failed(&t.track, &passes, ring, 3300 + 200);
  EXPECT_EQ(current->failures, 2);
  EXPECT_EQ(next->failures, 1);
}

TEST(Pruning, crowded_first_lap_rows_lose_their_most_crossing_lines) {
  LineTrack t({0, 1}, {0});
  // 44 parallel lines along x and one diagonal that crosses many of them.
  for (int j = 0; j < 44; j++) put_line(t, 0, j, straight_points(0, float(j) * 3, 6, 30), 1000, 10, 0);
  put_line(t, 0, 44, straight_points(0, -5, 10, 30, 10.0f, 0.7071f, 0.7071f), 1000, 10, 0);
  int diagonal = t.slot(0, 44)->id;
  // The normal-lap row is not pruned however full.
  for (int j = 0; j < 45; j++) put_line(t, 2, j, straight_points(0, float(j), 6, 30));
  prune_lines(&t.track);
  EXPECT_EQ(row_line_count(&t.track, 0), 43) << "one round: the crosser and the eviction choice";
  EXPECT_EQ(find_line(&t.track, 0, diagonal), nullptr);
  EXPECT_EQ(row_line_count(&t.track, 2), 45);
}

// ---- Line files.

static bool read_text(Track* track, const std::string& text) {
  Stream* stream = stream_open_memory(text.data(), text.size());
  bool ok = read_lines(track, stream);
  data_close(stream);
  return ok;
}

static std::string written(const Track* track) {
  Stream* stream = stream_open_memory_writer();
  EXPECT_TRUE(write_lines(track, stream));
  size_t size = 0;
  const char* bytes = stream_memory_bytes(stream, &size);
  std::string text(bytes, size);
  data_close(stream);
  return text;
}

TEST(LineFiles, what_is_written_reads_back_the_same) {
  LineTrack t({0}, {0});
  put_line(t, 0, 0, straight_points(1.5f, 2.25f, 3, 30.5f), 900, 3, 1, 400);
  put_line(t, 1, 5, {{1, 2, 3, -44.5f, 0.25f}, {4, 5, 6, 12, -0.5f}}, 700);
  std::string text = written(&t.track);
  EXPECT_EQ(text.substr(0, 7), "ct03 2\n");
  EXPECT_NE(text.find("[1.000000 2.000000 3.000000] -44.500000 0.250000\n"), std::string::npos);

  LineTrack u({0}, {0});
  ASSERT_TRUE(read_text(&u.track, text));
  ASSERT_EQ(row_line_count(&u.track, 0), 1);
  ASSERT_EQ(row_line_count(&u.track, 1), 1);
  const RobotLine* a = u.slot(0, 0);
  EXPECT_EQ(a->count, 3);
  EXPECT_EQ(a->recorded_time_next, 900);
  EXPECT_EQ(a->tests, 3);
  EXPECT_EQ(a->failures, 1);
  EXPECT_EQ(a->time_sum, 1200);
  EXPECT_FLOAT_EQ(a->points[2].x, 1.5f + 15.0f);
  const RobotLine* b = u.slot(1, 0);  // packed to the front of its row
  EXPECT_FLOAT_EQ(b->points[0].speed, -44.5f);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(written(&u.track), text);
}

TEST(LineFiles, bad_files_are_ignored_or_lose_only_their_bad_lines) {
  const std::string good = "3 10 20 0 1000000 1000000 0 0 0\n[0 0 0] 1 0\n[1 0 0] 1 0\n[2 0 0] 1 0\n";
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
    int row0, row1;
  } cases[] = {
      {"wrong row count", "ct03 3\n1\n" + good + "0\n0\n", false, 0, 0},
      {"no header", "ct02 2\n1\n" + good + "0\n", false, 0, 0},
      {"good", "ct03 2\n1\n" + good + "1\n" + good, true, 1, 1},
      {"NaN point dropped, the next line kept",
       "ct03 2\n2\n2 1 2 0 0 0 0 0 0\n[0 nan 0] 1 0\n[1 0 0] 1 0\n" + good + "1\n" + good, true, 1, 1},
      {"infinite speed dropped", "ct03 2\n1\n1 1 2 0 0 0 0 0 0\n[0 0 0] inf 0\n1\n" + good, true, 0, 1},
      {"short point list", "ct03 2\n1\n5 10 20 0 0 0 0 0 0\n[0 0 0] 1 0\n[1 0 0] 1 0\n", true, 0, 0},
      {"malformed number in a point", "ct03 2\n1\n2 1 2 0 0 0 0 0 0\n[0 x 0] 1 0\n[1 0 0] 1 0\n1\n" + good, true, 0, 0},
      {"huge line count", "ct03 2\n2000000000\n" + good, true, 1, 0},
      {"huge point count", "ct03 2\n1\n2000000000 1 2 0 0 0 0 0 0\n[0 0 0] 1 0\n", true, 0, 0},
      {"negative counts", "ct03 2\n-4\n" + good, true, 0, 0},
      {"empty line skipped", "ct03 2\n2\n0 1 2 0 0 0 0 0 0\n" + good + "0\n", true, 1, 0},
  };
  for (const Case& c : cases) {
    LineTrack t({0}, {0});
    EXPECT_EQ(read_text(&t.track, c.text), c.accepted) << c.what;
    EXPECT_EQ(row_line_count(&t.track, 0), c.row0) << c.what;
    EXPECT_EQ(row_line_count(&t.track, 1), c.row1) << c.what;
  }
}

TEST(LineFiles, more_than_45_lines_keep_the_first_45_and_statistics_are_scaled_into_range) {
  std::string text = "ct03 2\n50\n";
  for (int k = 0; k < 50; k++)
    text += std::to_string(k + 1) + " 10 20 200000 5 9 400000000 90000000 3000\n" +
            std::string(size_t(k + 1), ' ') + [&] {
              std::string p;
              for (int i = 0; i <= k; i++) p += "[0 0 0] 1 0\n";
              return p;
            }();
  text += "1\n1 -5 20 -3 -1 0 -9 0 -2\n[0 0 0] 1 0\n";
  LineTrack t({0}, {0});
  ASSERT_TRUE(read_text(&t.track, text));
  EXPECT_EQ(row_line_count(&t.track, 0), 45);
  EXPECT_EQ(t.slot(0, 44)->count, 45);
  const RobotLine* a = t.slot(0, 0);
  // Halved twice: tests 50000, sums 100000000 and 22500000, failures 750.
  EXPECT_EQ(a->tests, 50000);
  EXPECT_EQ(a->time_sum, 100000000);
  EXPECT_EQ(a->time_next_sum, 22500000);
  EXPECT_EQ(a->failures, 750);
  const RobotLine* b = t.slot(1, 0);  // negative values are held at 0
  EXPECT_EQ(b->recorded_time, 0);
  EXPECT_EQ(b->tests, 0);
  EXPECT_EQ(b->failures, 0);
  EXPECT_EQ(b->time_sum, 0);
}

TEST(LineFiles, lines_are_saved_beside_the_track_in_the_home_folder_and_loaded_by_skill) {
  ScratchDataFolders folders("kx-lines");
  LineTrack t({0}, {0});
  put_line(t, 0, 0, straight_points(0, 0, 4, 30));
  ASSERT_TRUE(save_lines(&t.track, 2));
  EXPECT_TRUE(exists(folders.home + "linetrack/lines_expert"));
  data_rescan();
  LineTrack u({0}, {0});
  EXPECT_FALSE(load_lines(&u.track, 0)) << "no novice file";
  EXPECT_TRUE(load_lines(&u.track, 2));
  EXPECT_EQ(row_line_count(&u.track, 0), 1);
}
