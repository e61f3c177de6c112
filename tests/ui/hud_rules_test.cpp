// The HUD's number and text rules: grids, dial, gear atlas, map, lean arc,
// and on a scripted race the gaps, the lapping warning, the pit board, the
// race length and the penalty lines. The fixture track has a first lap of
// gates 0 1 2 and a normal lap 3 4 5 2, so laps end at positions 2, 6, 10, ...
#include "render/cameras.h"
#include "render/flagger_marks.h"
#include "bike/bike.h"
#include "terrain/height_field.h"
#include "track/track.h"
#include "ui/hud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(HudLayout, TextGridsFollowTheWindowHeight) {
  struct Case {
    int width, height, lines;
  } cases[] = {{640, 480, 50}, {1280, 720, 50}, {1280, 1024, 30}, {1920, 1080, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    float u, v;
    projection_extents(c.width, c.height, 90, &u, &v);
    HudGrid g = hud_grid(u, v, c.lines);
    EXPECT_FLOAT_EQ(2 * v / c.lines, g.line);
    EXPECT_FLOAT_EQ(-u, g.x);
    // Line 1 sits just under the top edge, the last line on the bottom edge.
    EXPECT_FLOAT_EQ(v - g.line, hud_grid_line_y(&g, 1));
    EXPECT_NEAR(-v, hud_grid_line_y(&g, c.lines), 1e-5f);
    // The window's width in pixels spans 2u; a line's height in pixels is
    // the window height over the line count.
    EXPECT_NEAR((float)c.height / c.lines, g.line / (2 * v) * c.height, 1e-3f);
  }
}

TEST(HudLayout, DialNeedleAndGearCells) {
  const struct {
    float rpm, degrees;
  } needles[] = {{0, -135}, {4000, -67.5f}, {8000, 0}, {12000, 67.5f}, {16000, 135}};
  for (const auto& n : needles) EXPECT_NEAR(n.degrees, dial_needle_degrees(n.rpm), 1e-3f) << n.rpm;
  const struct {
    int gear, column, row;
  } gears[] = {{0, 0, 0}, {2, 2, 0}, {3, 0, 1}, {4, 1, 1}, {5, 2, 1}, {8, 2, 2}, {9, 0, 0}};
  for (const auto& g : gears) {
    int column, row;
    gear_cell(g.gear, &column, &row);
    EXPECT_EQ(g.column, column) << g.gear;
    EXPECT_EQ(g.row, row) << g.gear;
  }
}

TEST(HudLayout, MapPointsAndMarkerColours) {
  const struct {
    float x, z, W, mx, my;
  } points[] = {{0, 0, 1024, 0, 0}, {512, 256, 1024, 0.5f, 0.25f}, {1024, 1024, 1024, 1, 1}, {100, 900, 2000, 0.05f, 0.45f}};
  for (const auto& p : points) {
    float mx, my;
    map_point(p.x, p.z, p.W, &mx, &my);
    EXPECT_FLOAT_EQ(p.mx, mx);
    EXPECT_FLOAT_EQ(p.my, my);
  }
  const struct {
    bool leader, finished;
    float r, g, b;
  } colours[] = {{true, false, 0, 1, 0}, {false, false, 1, 1, 1}, {false, true, 0.25f, 0.25f, 0.25f},
                 {true, true, 0.25f, 0.25f, 0.25f}};
  for (const auto& c : colours) {
    float rgb[3];
    map_marker_colour(c.leader, c.finished, rgb);
    EXPECT_EQ(c.r, rgb[0]);
    EXPECT_EQ(c.g, rgb[1]);
    EXPECT_EQ(c.b, rgb[2]);
  }
}

TEST(HudLayout, LeanArcRisesFromTheHorizontalAndTurnsRedPast36Degrees) {
  const float deg = (float)M_PI / 180;
  LeanArc flat = lean_arc(0);
  EXPECT_FLOAT_EQ(flat.from, flat.to);  // a band of zero length
  EXPECT_EQ(2, flat.pairs);
  EXPECT_FALSE(flat.warning);
  LeanArc left = lean_arc(40 * deg);
  EXPECT_NEAR(-50 * deg, left.from, 1e-5f);
  EXPECT_NEAR(-90 * deg, left.to, 1e-5f);
  EXPECT_EQ((int)std::floor(40 * deg * 31 / M_PI) + 2, left.pairs);
  EXPECT_TRUE(left.warning);
  LeanArc right = lean_arc(-20 * deg);
  EXPECT_NEAR(90 * deg, right.from, 1e-5f);
  EXPECT_NEAR(70 * deg, right.to, 1e-5f);
  EXPECT_FALSE(right.warning);
  EXPECT_FALSE(lean_arc(35.9f * deg).warning);
  EXPECT_TRUE(lean_arc(-36.1f * deg).warning);
}

TEST(HudLayout, GroundTiltUnderTheFrameIsMeasuredInTheFramesAxes) {
  HeightField hf{};
  height_field_create(&hf, 2, 4.0f);  // 9 x 9 samples, 4 apart
  // A slope rising along +x by 1 in 4: tilt atan(1/4) for an upright frame.
  for (int j = 0; j < hf.N; j++)
    for (int i = 0; i < hf.N; i++) hf.heights[j * hf.N + i] = (float)i;
  const float upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (float x : {5.0f, 9.5f, 13.0f}) {
    const float p[3] = {x, 0, 6.5f};
    EXPECT_NEAR(atan2f(-0.25f, 1), frame_ground_tilt(&hf, p, upright), 1e-5f) << x;
  }
  // A frame leaning with the slope sees the ground square to it.
  float a = atanf(0.25f);
  const float leaning[9] = {cosf(a), -sinf(a), 0, sinf(a), cosf(a), 0, 0, 0, 1};
  const float p[3] = {6, 0, 6};
  EXPECT_NEAR(0, frame_ground_tilt(&hf, p, leaning), 1e-5f);
  height_field_free(&hf);
}

TEST(HudTexts, RaceLengthAndTenths) {
  RaceTiming rt{};
  const struct {
    int duration_seconds, extra_laps;
    const char* text;
  } lengths[] = {{0, 3, "3 laps"}, {0, 1000, "1000 laps"}, {600, 0, "10 minutes"}, {629, 2, "10 minutes + 2 laps"},
                 {630, 0, "11 minutes"}};
  for (const auto& l : lengths) {
    rt.duration = l.duration_seconds * TICKS_PER_SECOND;
    rt.extra_laps = l.extra_laps;
    char out[64];
    race_length_text(&rt, out, sizeof out);
    EXPECT_STREQ(l.text, out);
  }
  const struct {
    double seconds;
    const char* text;
  } times[] = {{0, "0:00.0"}, {61.25, "1:01.2"}, {59.99, "0:59.9"}, {3600.5, "60:00.5"},
               {1e300, "16666666666:40.0"}, {-5, "0:00.0"}};
  for (const auto& t : times) {
    char out[TENTHS_TEXT_SIZE];
    format_tenths(out, sizeof out, t.seconds);
    EXPECT_STREQ(t.text, out);
  }
}

// A race state over the six-gate fixture track with riders given pass ticks.
struct ScriptedRace : ::testing::Test {
  Track track;
  std::unique_ptr<RaceState> owned{new RaceState{}};
  RaceState& rs = *owned;

  void SetUp() override {
    track_create_empty(&track, "fixture", 3, 16.0f);
    track.gate_count = 6;
    track.gates = (TimingGate*)calloc(6, sizeof(TimingGate));
    const int first[] = {0, 1, 2}, normal[] = {3, 4, 5, 2};
    track.first_lap_count = 3;
    track.first_lap = (int*)malloc(sizeof first);
    memcpy(track.first_lap, first, sizeof first);
    track.normal_lap_count = 4;
    track.normal_lap = (int*)malloc(sizeof normal);
    memcpy(track.normal_lap, normal, sizeof normal);
    race_timing_init(&rs.timing);
    race_timing_reset(&rs.timing, &track, 0, 0, 4);
    rs.timing.total_laps = 4;
  }
  void TearDown() override {
    race_timing_free(&rs.timing);
    track_deallocate(&track);
  }

  void give(int slot, const char* number, const std::vector<int>& ticks) {
    GateRecord* r = &rs.timing.riders[slot];
    gate_record_clear(r);
    for (int t : ticks) array_append(&r->pass_ticks, &t);
    r->gates_passed = (int)ticks.size();
    rs.timing.in_race[slot] = true;
    snprintf(rs.riders[slot].number, sizeof rs.riders[slot].number, "%s", number);
  }
  // Positions 0 .. count-1, one every `each` ticks from `first`.
  static std::vector<int> steady(int count, int each, int first = 0) {
    std::vector<int> t;
    for (int k = 0; k < count; k++) t.push_back(first + each * (k + 1));
    return t;
  }
  void standings() { update_live_standings(&rs.timing); }
  std::string warning(int slot) {
    char out[1024];
    lapping_warning(&rs, slot, out, sizeof out);
    return out;
  }
};

TEST_F(ScriptedRace, GapsAreTheLeadAndTheDeficitAtTheLastSharedPosition) {
  give(0, "1", steady(5, 100));        // 5 positions, last at 500
  give(1, "2", steady(5, 100, 64));    // same positions, 64 ticks later
  give(2, "3", steady(3, 100, 32));    // 2 positions fewer: compared at position 2
  standings();
  ASSERT_EQ(3, rs.timing.live_count);
  const StandingsEntry* l = rs.timing.live;
  EXPECT_DOUBLE_EQ(0.5, standings_gap(&rs.timing, l, 3, 0));
  EXPECT_DOUBLE_EQ(-0.5, standings_gap(&rs.timing, l, 3, 1));
  // Position 2: rider 2 at 364, rider 3 at 332: third is 32 ticks ahead there.
  EXPECT_DOUBLE_EQ(0.25, standings_gap(&rs.timing, l, 3, 2));
  EXPECT_DOUBLE_EQ(0, standings_gap(&rs.timing, l, 1, 0));  // alone
  PitBoard board;
  rs.current_slot = 1;
  pit_board_texts(&rs, 1, &board);
  EXPECT_STREQ("2", board.number);
  EXPECT_STREQ("L2 P2", board.place);
  EXPECT_STREQ("-0.5 ", board.gap);
  EXPECT_STREQ("", board.last);  // one lap done: no last lap yet
  EXPECT_STREQ("", board.best);
  rs.time_trial = true;
  rs.last_lap = 3 * 128 + 64, rs.best_lap = 3 * 128;
  pit_board_texts(&rs, 1, &board);
  EXPECT_STREQ("P2", board.place);
  EXPECT_STREQ("Last - 0:03.5 ", board.last);
  EXPECT_STREQ("Best - 0:03.0", board.best);
}

// Before anybody has passed a gate the board already names the lap and the
// place by grid order (lower slot first); no gap or lap time exists yet.
TEST_F(ScriptedRace, PitBoardAtTheStartBeforeAnyGate) {
  for (int slot : {3, 4, 5}) give(slot, "999", {});
  standings();
  PitBoard board;
  const struct {
    int slot;
    const char* place;
  } cases[] = {{3, "L1 P1"}, {4, "L1 P2"}, {5, "L1 P3"}};
  for (const auto& c : cases) {
    pit_board_texts(&rs, c.slot, &board);
    EXPECT_STREQ("999", board.number);
    EXPECT_STREQ(c.place, board.place);
    EXPECT_STREQ("+0.0 ", board.gap);
    EXPECT_STREQ("", board.last);
    EXPECT_STREQ("", board.best);
  }
}

TEST_F(ScriptedRace, PitBoardShowsTheLastAndBestLaps) {
  // Laps end at positions 2, 6, 10: lap 2 takes 400 ticks, lap 3 takes 448.
  std::vector<int> t = steady(7, 100);
  for (int k = 7; k <= 10; k++) t.push_back(t.back() + 112);
  give(0, "11", t);
  standings();
  PitBoard board;
  pit_board_texts(&rs, 0, &board);
  EXPECT_STREQ("L4 P1", board.place);
  EXPECT_STREQ("+0.0 ", board.gap);
  EXPECT_STREQ("Last - 0:03.5 ", board.last);
  EXPECT_STREQ("Best - 0:03.1", board.best);
}

TEST_F(ScriptedRace, LappingWarningNamesRidersALapAheadWithinThreeSeconds) {
  // Own rider (slot 5) passed positions 0..4, the last at tick 1000; the
  // other (slot 7) has passed `positions` and its last one at `last_tick`.
  const std::vector<int> own = {200, 400, 600, 800, 1000};
  const struct {
    const char* what;
    int positions, last_tick;
    const char* listed;
  } cases[] = {{"one lap ahead, 2.5 s behind on the track", 9, 1320, " 77 (2.5) "},
               {"one lap ahead, 3.5 s behind", 9, 1448, ""},
               {"two laps ahead, 1.6 s behind", 13, 1200, " 77 (1.6) "},
               {"same lap, just ahead", 6, 1064, ""},
               {"one lap ahead, level on the track", 9, 1000, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    give(5, "5", own);
    std::vector<int> other = steady(c.positions, 50);
    other.back() = c.last_tick;
    give(7, "77", other);
    standings();
    ASSERT_EQ(7, rs.timing.live[0].slot);
    EXPECT_EQ(c.listed, warning(5));
    EXPECT_EQ("", warning(7));  // the leader has nobody ahead
  }
}

TEST_F(ScriptedRace, LappingWarningIgnoresAReferencePassedLongAgo) {
  // The other rider passed position 7 at 928, 1 s after one's own rider
  // passed its lap-earlier twin, position 3, at 800.
  std::vector<int> other = steady(8, 50);
  other.back() = 928;
  give(7, "77", other);
  give(5, "5", {200, 400, 600, 800, 1000});
  standings();
  EXPECT_EQ(" 77 (1.0) ", warning(5));
  // Once one's own last pass is more than 15 s after that reference, no more.
  give(5, "5", {200, 400, 600, 800, 800 + 15 * 128 + 1});
  standings();
  EXPECT_EQ("", warning(5));
}

TEST_F(ScriptedRace, PenaltyLinesForCuttingTrack) {
  // Four laps, 100 ticks a position for the clean rider (slot 0); the others
  // skip positions 3 to 5 on lap 2 and take `cut` ticks from position 2 to 6.
  const struct {
    int cut;
    const char* line;
  } cases[] = {{200, " 12 penalized 1 lap 1.00 seconds for cutting track"},
               {150, " 13 penalized 2 laps 0.61 seconds for cutting track"},
               {300, " 14 penalized 1.78 seconds for cutting track"}};
  give(0, "1", steady(15, 100));
  int slot = 1;
  for (const auto& c : cases) {
    std::vector<int> t = steady(3, 100);
    t.push_back(-1), t.push_back(-1), t.push_back(-1);
    t.push_back(300 + c.cut);
    for (int k = 7; k < 15; k++) t.push_back(t.back() + 100);
    char number[4];
    snprintf(number, sizeof number, "%d", 11 + slot);
    give(slot++, number, t);
  }
  rs.timing.riders[0].finished = true;
  standings();
  build_final_results(&rs.timing);
  char line[160];
  EXPECT_FALSE(penalty_line(&rs.timing, &rs, 0, line, sizeof line));
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(cases[i].cut);
    ASSERT_TRUE(penalty_line(&rs.timing, &rs, i + 1, line, sizeof line));
    EXPECT_STREQ(cases[i].line, line);
  }
}

TEST_F(ScriptedRace, CrashedRidersMarkTheGateTheyMustPassNext) {
  Bike* bikes[RACE_SLOTS] = {};
  std::vector<std::unique_ptr<Bike>> owned_bikes;
  for (int s = 0; s < 4; s++) {
    owned_bikes.emplace_back(new Bike{});
    bikes[s] = owned_bikes.back().get();
  }
  give(0, "1", steady(2, 100));  // next: position 2, gate 2
  give(1, "2", steady(5, 100));  // next: position 5, gate 5
  give(2, "3", steady(8, 100));  // next: position 8 = lap 3's gate 4
  give(3, "4", steady(4, 100));  // not crashed
  bikes[0]->crash_flag = 1;
  bikes[1]->crash_flag = 2;
  bikes[2]->crash_flag = 1;
  standings();
  bool marks[6];
  mark_crash_gates(&track, &rs.timing, bikes, nullptr, marks);
  const bool expected[6] = {false, false, true, false, true, true};
  for (int g = 0; g < 6; g++) EXPECT_EQ(expected[g], marks[g]) << g;
  // A finished rider and one passed over warn nobody.
  rs.timing.riders[1].finished = true;
  bool passed_over[RACE_SLOTS] = {};
  passed_over[2] = true;
  mark_crash_gates(&track, &rs.timing, bikes, passed_over, marks);
  const bool after[6] = {false, false, true, false, false, false};
  for (int g = 0; g < 6; g++) EXPECT_EQ(after[g], marks[g]) << g;
}

}  // namespace
