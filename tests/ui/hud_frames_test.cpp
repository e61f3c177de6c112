// The HUD drawn for real: over the title race of the build's game data (dial,
// pit board, map with the riders where they are, the race-length line),
// compared with the same frame with the HUD hidden; and the results board and
// lapping warning of a scripted race on a black screen. Pictures go to the
// build folder.
#include "../render/gl_fixture.h"

#include "bike/bike.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "files/data.h"
#include "race/session.h"
#include "render/cameras.h"
#include "render/track_gl.h"
#include "render/world_render.h"
#include "track/track.h"
#include "ui/font.h"
#include "ui/hud.h"
#include "ui/text.h"

#include <cmath>
#include <functional>

namespace {

// RGB of pixel (x, y) with y counted from the top.
struct Frame {
  std::vector<unsigned char> px;
  int w, h;
  const unsigned char* at(int x, int y) const { return pixel_at(px, w, x, h - 1 - y); }
  // Pixels of the box [x0, x1) x [y0, y1) passing the test.
  int count(int x0, int y0, int x1, int y1, const std::function<bool(const unsigned char*)>& test) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
      for (int x = std::max(x0, 0); x < std::min(x1, w); x++) n += test(at(x, y));
    return n;
  }
};

bool bright(const unsigned char* p) { return p[0] > 150 && p[1] > 150 && p[2] > 150; }

// Plane coordinates of the HUD to pixels (y from the top).
struct Plane {
  float u, v;
  int w, h;
  float px(float x) const { return (x + u) / (2 * u) * w; }
  float py(float y) const { return (v - y) / (2 * v) * h; }
};

class HudFrames : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(folders.install + "zzzz.saf", archive);
    data_rescan();
    settings_reset();
    load_fonts();
    ASSERT_NE(0u, font_main.texture) << log();
    load_startup_textures();
    hud_reset();
  }
  void TearDown() override {
    fonts_free();
    GlTest::TearDown();
  }

  HudView view_of(const RaceState* rs, const Track* track, int w, int h) {
    HudView view = {};
    view.race = rs;
    view.track = track;
    view.width = w, view.height = h;
    projection_extents(w, h, 90, &view.u, &view.v);
    view.frame_seconds = 1 / 60.0;
    return view;
  }
  static Plane plane(const HudView& view) { return Plane{view.u, view.v, view.width, view.height}; }
  Frame read(const Offscreen& target) { return Frame{target.read(), target.width, target.height}; }
};

// The title race with three robots at the start gate of the default track.
class HudRace : public HudFrames {
 protected:
  void SetUp() override {
    HudFrames::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_GT(list_tracks(false), 0);
    ASSERT_TRUE(physics_init());
    RaceConfig config = {};
    config.results_name = "@results.txt";
    config.before_track_load = gl_before_track_load;
    config.after_track_load = gl_after_track_load;
    race_init(&config);
    int lineup[RACE_SLOTS] = {};
    lineup[0] = lineup[1] = lineup[2] = LINEUP_ROBOT;
    ASSERT_TRUE(reset_race(lineup, false, false, 0, 3, 0)) << log();
    ASSERT_TRUE(race.bikes[0] && race.bikes[1] && race.bikes[2]);
    ASSERT_TRUE(current_track.map_texture) << "the default track has an overview map";
    update_standings();
  }
  void TearDown() override {
    race_shutdown();
    physics_shutdown();
    track_gl_reset();
    HudFrames::TearDown();
  }

  void world(int w, int h) {
    ChaseSettings chase = {vec3(0, 2.52f, 0.52f), 10, 5, 90, false};
    Camera camera = chase_camera(race.bikes[race.current_slot], race.current_slot, &chase, &current_track.terrain,
                                 nullptr);
    WorldScene s = {};
    s.track = &current_track;
    s.bikes = race.bikes;
    s.kinds = race.kind;
    s.slot_count = RACE_SLOTS;
    s.tick = race.timing.tick;
    s.ghost_fade_distance = 10;
    s.billboard_lookahead = 3;
    draw_world(&camera, w, h, &s);
  }
  void set_rpm(Bike* bike, float rpm) {
    bike->engine_speed = rpm / engine_rpm_per_unit();
    ASSERT_NEAR(rpm, engine_rpm(bike), 0.5f);
  }
  static float engine_rpm_per_unit() {
    Bike probe{};
    probe.engine_speed = 1;
    return engine_rpm(&probe);
  }
};

// Sum over a box of the per-pixel colour difference of two frames.
long difference(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1) {
  long sum = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      for (int c = 0; c < 3; c++) sum += abs(a.at(x, y)[c] - b.at(x, y)[c]);
  return sum;
}

TEST_F(HudRace, HudOverTheChaseViewDrawsBoardDialPitBoardMapAndRaceLength) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  HudView view = view_of(&race, &current_track, W, H);
  view.draw_fps = 1;
  race.current_slot = 1;
  set_rpm(race.bikes[1], 9000);
  // A scripted finish: slot 2 has done its laps, slot 1 is a second behind
  // on the last lap, slot 0 a lap down.
  const Track* t = &current_track;
  int positions = lap_end_position(t, 3) + 1;
  ASSERT_GT(positions, 3);
  const int counts[3] = {positions - t->normal_lap_count, positions - 1, positions};
  const int offsets[3] = {30, 20, 0};
  for (int s = 0; s < 3; s++) {
    GateRecord* r = &race.timing.riders[s];
    gate_record_clear(r);
    for (int k = 0; k < counts[s]; k++) {
      int tick = race.timing.start_tick + 256 * (k + 1) + offsets[s];
      array_append(&r->pass_ticks, &tick);
    }
    r->gates_passed = counts[s];
  }
  race.timing.riders[2].finished = true;
  update_live_standings(&race.timing);
  ASSERT_EQ(2, race.timing.live[0].slot);
  race.timing.tick = 2 * TICKS_PER_SECOND;  // the race-length line shows in full
  target.clear(0, 0, 0);
  world(W, H);
  Frame hidden = read(target);
  target.save("hud_hidden.png");
  draw_race_board(&view);
  draw_rider_display(&view);
  Frame shown = read(target);
  target.save("hud_race.png");

  Plane p = plane(view);
  float a = 0.2334025f * view.v, M = 0.4668050f * view.v, S = 0.6227179f * view.v;
  struct Region {
    const char* what;
    float x0, y0, x1, y1;  // plane units
    bool drawn;
  } regions[] = {
      {"dial", view.u - 2 * a, -view.v, view.u, -view.v + 2 * a, true},
      {"pit board", -view.u, -view.v + 0.125f * S, -view.u + S, -view.v + 0.8125f * S, true},
      {"map", view.u - M, view.v - M, view.u, view.v, true},
      {"race length", -0.5f, -0.1f, 0.5f, 0.1f, true},
      {"results board", -view.u, view.v - 3 * 2 * view.v / 50, -view.u + 0.6f, view.v, true},
      {"status line", -view.u + 19.5f * 2 * view.v / 50, view.v - 2 * view.v / 50, -view.u + 0.9f, view.v, true},
      {"bottom middle, where nothing is drawn", -0.1f, -view.v, 0.1f, -0.5f * view.v, false},
  };
  for (const Region& r : regions) {
    SCOPED_TRACE(r.what);
    int x0 = (int)p.px(r.x0), x1 = (int)p.px(r.x1), y0 = (int)p.py(r.y1), y1 = (int)p.py(r.y0);
    ASSERT_LT(x0, x1);
    ASSERT_LT(y0, y1);
    double mean = (double)difference(shown, hidden, x0, y0, x1, y1) / ((x1 - x0) * (y1 - y0));
    if (r.drawn) EXPECT_GT(mean, 8.0);
    else EXPECT_EQ(0.0, mean);
  }
}

TEST_F(HudRace, DialNeedlePointsByEngineSpeed) {
  const int W = 400, H = 400;
  Offscreen target(W, H);
  HudView view = view_of(&race, nullptr, W, H);
  Plane p = plane(view);
  float a = 0.2334025f * view.v;
  float cx = p.px(view.u - a), cy = p.py(-view.v + a), radius = p.px(view.u) - cx;
  const struct {
    float rpm, degrees;  // clockwise from straight up
  } cases[] = {{8000, 0}, {0, -135}, {12000, 67.5f}, {16000, 135}};
  race.current_slot = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rpm);
    set_rpm(race.bikes[0], c.rpm);
    target.clear(0, 0, 0);
    draw_rider_display(&view);
    Frame f = read(target);
    // The needle's own red: no green or blue at all, unlike the dial's red zone.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = (int)(cy - radius); y < (int)(cy + radius); y++)
      for (int x = (int)(cx - radius); x < (int)(cx + radius); x++) {
        const unsigned char* q = f.at(x, y);
        float r2 = (x + 0.5f - cx) * (x + 0.5f - cx) + (y + 0.5f - cy) * (y + 0.5f - cy);
        // Outside the gear cell in the middle third.
        if (q[0] > 120 && q[1] < 8 && q[2] < 8 && r2 > radius * radius / 9) sx += x + 0.5f - cx, sy += y + 0.5f - cy, n++;
      }
    ASSERT_GT(n, 10);
    float angle = atan2f((float)sx, (float)-sy) * 180 / (float)M_PI;
    EXPECT_NEAR(c.degrees, angle, 6.0f);
  }
  target.save("hud_dial.png");
}

TEST_F(HudRace, MapShowsEveryRiderWhereItIs) {
  const int W = 1280, H = 1024;
  Offscreen target(W, H);
  HudView view = view_of(&race, &current_track, W, H);
  Plane p = plane(view);
  float M = 0.4668050f * view.v, Wt = current_track.terrain.W;
  // Spread the three bikes over the map; slot 2 is the one the HUD follows
  // and the leader is the first in the standings.
  const float spots[3][2] = {{0.25f, 0.3f}, {0.7f, 0.4f}, {0.45f, 0.75f}};
  for (int s = 0; s < 3; s++)
    dBodySetPosition(race.bikes[s]->bodies[BIKE_FRAME], spots[s][0] * Wt, 10, spots[s][1] * Wt);
  race.current_slot = 2;
  int leader = race.timing.live[0].slot;
  ASSERT_NE(2, leader);
  target.clear(0, 0, 0);
  draw_rider_display(&view);
  Frame f = read(target);
  target.save("hud_map.png");
  auto screen = [&](int s, int* x, int* y) {
    float mx, my;
    const dReal* pos = dBodyGetPosition(race.bikes[s]->bodies[BIKE_FRAME]);
    map_point((float)pos[0], (float)pos[2], Wt, &mx, &my);
    *x = (int)p.px(view.u - M + mx * M);
    *y = (int)p.py(view.v - my * M);
  };
  for (int s = 0; s < 3; s++) {
    SCOPED_TRACE(s);
    int x, y;
    screen(s, &x, &y);
    int r = 1;
    auto green = [](const unsigned char* q) { return q[1] > 200 && q[0] < 60 && q[2] < 60; };
    auto white = [](const unsigned char* q) { return q[0] > 220 && q[1] > 220 && q[2] > 220; };
    auto red = [](const unsigned char* q) { return q[0] > 200 && q[1] < 40 && q[2] < 40; };
    if (s == 2) EXPECT_GT(f.count(x - 6, y - 6, x + 7, y + 7, red), 8);
    else if (s == leader) EXPECT_GT(f.count(x - r, y - r, x + r + 1, y + r + 1, green), 4);
    else EXPECT_GT(f.count(x - r, y - r, x + r + 1, y + r + 1, white), 4);
    // The black border of the rider's square frames the marker.
    int dark = f.count(x - 4, y - 4, x + 5, y + 5, [](const unsigned char* q) { return q[0] + q[1] + q[2] < 40; });
    EXPECT_GT(dark, 8);
  }
}

// The scripted race of the text rules on black: the board and the lapping band.
class HudBoard : public HudFrames {
 protected:
  Track track;
  std::unique_ptr<RaceState> owned{new RaceState{}};
  RaceState& rs = *owned;
  void SetUp() override {
    HudFrames::SetUp();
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
    race_timing_reset(&rs.timing, &track, 0, 0, 2);
    rs.timing.total_laps = 2;
    message_ring_clear();  // what loading said would join the status lines
  }
  void TearDown() override {
    race_timing_free(&rs.timing);
    track_deallocate(&track);
    HudFrames::TearDown();
  }
  void give(int slot, const char* number, const std::vector<int>& ticks) {
    GateRecord* r = &rs.timing.riders[slot];
    gate_record_clear(r);
    for (int t : ticks) array_append(&r->pass_ticks, &t);
    r->gates_passed = (int)ticks.size();
    rs.timing.in_race[slot] = true;
    snprintf(rs.riders[slot].number, sizeof rs.riders[slot].number, "%s", number);
  }
};

TEST_F(HudBoard, ResultsBoardTitleRowsAndStatusLines) {
  const int W = 800, H = 600;
  Offscreen target(W, H);
  HudView view = view_of(&rs, nullptr, W, H);
  view.draw_fps = 1;
  Plane p = plane(view);
  HudGrid g = hud_grid(view.u, view.v, 50);
  float L = g.line, line_px = L / (2 * view.v) * H;
  // Two laps end at position 6: three riders finish, the third cut track.
  give(0, "1", {100, 200, 300, 400, 500, 600, 700});
  give(1, "2", {110, 210, 310, 410, 510, 610, 760});
  give(2, "3", {120, 220, 320, -1, -1, -1, 500});
  rs.current_slot = 1;
  update_live_standings(&rs.timing);

  // Title band: from the board origin up one line; bright pixels are title text.
  auto title_extent = [&](const Frame& f) {
    int y0 = (int)p.py(g.y - 0.25f * L + 0.85f * L), y1 = (int)p.py(g.y - 0.25f * L + 0.15f * L);
    int lo = W, hi = -1;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < (int)p.px(g.x + 19.25f * L); x++)
        if (bright(f.at(x, y))) lo = std::min(lo, x), hi = std::max(hi, x);
    return hi >= lo ? hi - lo + 1 : 0;
  };
  // The first bright column of status line 1 from x0 on.
  auto status_start = [&](const Frame& f, int x0) {
    int y0 = (int)p.py(g.y + L), y1 = (int)p.py(g.y);
    for (int x = x0; x < W; x++)
      for (int y = y0; y < y1; y++)
        if (bright(f.at(x, y))) return x;
    return -1;
  };
  auto rows_lit = [&](const Frame& f, int row) {
    float top = g.y - 0.25f * L - (0.5f + row) * L;
    return f.count(0, (int)p.py(top), (int)p.px(g.x + 19.25f * L), (int)p.py(top - L), bright);
  };

  // Nobody finished: no board; the status line starts at the left edge.
  target.clear(0, 0, 0);
  draw_race_board(&view);
  Frame none = read(target);
  EXPECT_LT(status_start(none, 0), (int)line_px);
  for (int row = 0; row < 4; row++) EXPECT_EQ(0, rows_lit(none, row)) << row;

  const struct {
    const char* title;
    bool final_results;
  } cases[] = {{"Unofficial Results", false}, {"Final Results", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    for (int s = 0; s < 3; s++) rs.timing.riders[s].finished = true;
    rs.timing.results_final = false;
    if (c.final_results) build_final_results(&rs.timing);
    target.clear(0, 0, 0);
    draw_race_board(&view);
    Frame f = read(target);
    target.save(c.final_results ? "hud_board_final.png" : "hud_board_unofficial.png");
    float expected = text_width(&font_main, c.title) * line_px;
    EXPECT_NEAR(expected, title_extent(f), 0.12f * expected);
    // The status lines moved right of the board.
    EXPECT_NEAR(p.px(g.x + 19.5f * L), status_start(f, (int)p.px(g.x + 19.25f * L)), line_px);
    // One text row per finished rider.
    for (int row = 0; row < 3; row++) EXPECT_GT(rows_lit(f, row), 20) << "row " << row;
    // The cutting penalty in red, two lines under the race time, only once final.
    auto red = [](const unsigned char* q) { return q[0] > 150 && q[1] < 60 && q[2] < 60; };
    int reds = f.count(0, (int)p.py(g.y - 0.25f * L - 4.5f * L), W, H, red);
    if (c.final_results) EXPECT_GT(reds, 20);
    else EXPECT_EQ(0, reds);
  }
}

TEST_F(HudBoard, LappingWarningBandAtTheBottom) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  Bike bike{};
  rs.bikes[5] = &bike;  // the rider display needs the current slot's bike
  HudView view = view_of(&rs, nullptr, W, H);
  Plane p = plane(view);
  int band_top = (int)p.py(-view.v + view.v / 15);
  auto blue = [](const unsigned char* q) { return q[2] > 100 && q[1] > 40 && q[1] < 90 && q[0] < 20; };
  rs.current_slot = 5;
  const struct {
    int last_tick;
    bool band;
  } cases[] = {{1000 + 320, true}, {1000 + 448, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.last_tick);
    give(5, "5", {200, 400, 600, 800, 1000});
    give(7, "77", {50, 100, 150, 200, 250, 300, 350, 400, c.last_tick});
    update_live_standings(&rs.timing);
    target.clear(0, 0, 0);
    draw_rider_display(&view);
    Frame f = read(target);
    if (c.band) target.save("hud_lapping.png");
    // The band spans the width between the pit board and the dial.
    int x0 = (int)p.px(-view.u + 0.7f * view.v), x1 = (int)p.px(view.u - 0.5f * view.v);
    int band = f.count(x0, band_top + 2, x1, H, blue);
    int above = f.count(x0, band_top - 10, x1, band_top - 2, blue);
    if (c.band) {
      EXPECT_GT(band, (x1 - x0) * (H - band_top - 2) / 2);
      // The list's white text sits on it.
      EXPECT_GT(f.count(x0, band_top, x1, H, bright), 20);
    } else {
      EXPECT_EQ(0, band);
    }
    EXPECT_EQ(0, above);
  }
}

// Many message lines (a console listing with "message_lines" raised) run
// down the left edge; over a rider's pit board the newest of them stop
// above it, and without a bike they use the whole height.
TEST_F(HudBoard, MessageLinesStopAboveThePitBoard) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  Bike bike{};
  HudView view = view_of(&rs, nullptr, W, H);
  Plane p = plane(view);
  HudGrid g = hud_grid(view.u, view.v, 50);
  float S = 0.6227179f * view.v;
  int board_x1 = (int)p.px(-view.u + S), board_top = (int)p.py(-view.v + 0.8125f * S);
  give(5, "5", {200});
  rs.current_slot = 5;
  update_live_standings(&rs.timing);
  message_set_line_limit(50);
  auto render = [&](bool messages) {
    message_ring_clear();
    if (messages) {
      for (int i = 0; i < 49; i++) show_message("old");
      show_message("the newest line of the listing, a long one");
    }
    target.clear(0, 0, 0);
    draw_race_board(&view);
    draw_rider_display(&view);
    return read(target);
  };
  const struct {
    const char* what;
    bool bike;
  } cases[] = {{"riding", true}, {"no bike", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rs.bikes[5] = c.bike ? &bike : nullptr;
    Frame quiet = render(false), busy = render(true);
    if (c.bike) target.save("hud_messages_over_pit_board.png");
    int over_board = 0;
    for (int y = board_top; y < H; y++)
      for (int x = 0; x < board_x1; x++) over_board += memcmp(quiet.at(x, y), busy.at(x, y), 3) != 0;
    // The lowest text row above the board: the newest, widest line.
    int lowest_lit = -1, widest = 0;
    for (int y = 0; y < board_top; y++) {
      int right = -1;
      for (int x = 0; x < W; x++)
        if (bright(busy.at(x, y))) right = x;
      if (right >= 0) lowest_lit = y;
    }
    for (int y = std::max(lowest_lit - (int)(g.line / (2 * view.v) * H), 0); y <= lowest_lit; y++)
      for (int x = 0; x < W; x++)
        if (bright(busy.at(x, y))) widest = std::max(widest, x);
    if (c.bike) {
      EXPECT_EQ(0, over_board) << "message pixels inside the pit board's columns below its top";
      EXPECT_GT(lowest_lit, board_top - 3 * g.line / (2 * view.v) * H) << "the lines use the room above it";
      EXPECT_GT(widest, (int)(text_width(&font_main, "old") * 3 * g.line / (2 * view.v) * H))
          << "the line next to the board is the newest one";
    } else {
      EXPECT_GT(over_board, 50) << "without a pit board the lines go on down";
    }
  }
  message_set_line_limit(5);
}

}  // namespace

namespace {

TEST_F(HudBoard, RunningOrderScrollsOneCellEveryTwoSecondsWithTheLapBox) {
  const int W = 800, H = 600;
  Offscreen target(W, H);
  HudView view = view_of(&rs, nullptr, W, H);
  Plane p = plane(view);
  HudGrid g = hud_grid(view.u, view.v, 40);
  float L = g.line, cell = 21.5f * L, row = g.y - 0.25f * L;
  float line_px = p.px(L) - p.px(0);
  give(0, "1", {100, 200, 300});
  give(1, "2", {110, 210, 330});
  give(2, "3", {120, 220});
  update_live_standings(&rs.timing);
  auto white = [](const unsigned char* q) { return q[0] > 240 && q[1] > 240 && q[2] > 240; };
  // Left edge of the first white run at least 10 lines long on the name
  // boxes' middle row: the rider names are empty, so the box is plain white.
  auto first_name_box = [&](const Frame& f) {
    int y = (int)p.py(row + 0.5f * L);
    for (int x = 0, run = 0; x < W; x++) {
      run = white(f.at(x, y)) ? run + 1 : 0;
      if (run >= (int)(10 * line_px)) return x - run + 1;
    }
    return -1;
  };
  const struct {
    double clock;
    float name_box_lines;  // from the left edge
  } cases[] = {{0, 6.5f}, {0.4, 6.5f - 0.2f * 21.5f}, {1.2, 6.5f + 0.4f * 21.5f}, {2, 6.5f},
               // After the last rider one empty cell, then the leader again.
               {6, 6.5f + 21.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    view.clock = c.clock;
    target.clear(0, 0, 0);
    draw_running_order(&view);
    Frame f = read(target);
    EXPECT_NEAR(p.px(g.x + c.name_box_lines * L), first_name_box(f), 1.5f);
  }
  // At clock 0 the leader's cell comes first: no gap under it, the second
  // rider's deficit under the next cell.
  view.clock = 0;
  target.clear(0, 0, 0);
  draw_running_order(&view);
  Frame f = read(target);
  target.save("hud_running_order.png");
  int y0 = (int)p.py(row), y1 = (int)p.py(row - L);
  EXPECT_EQ(0, f.count((int)p.px(g.x), y0 + 1, (int)p.px(g.x + cell), y1, bright));
  EXPECT_GT(f.count((int)p.px(g.x + cell), y0 + 1, (int)p.px(g.x + 2 * cell), y1, bright), 10);

  // The lap box follows the leader: green, white on the last lap, checkered
  // once the laps are done.
  auto box = [&](const Frame& fr, const std::function<bool(const unsigned char*)>& test) {
    return fr.count((int)p.px(view.u - 5.5f * L), (int)p.py(row - 1.5f * L), (int)p.px(view.u - 0.5f * L),
                    (int)p.py(row - 2.5f * L), test);
  };
  auto green = [](const unsigned char* q) { return q[1] > 240 && q[0] < 20 && q[2] < 20; };
  auto black = [](const unsigned char* q) { return q[0] + q[1] + q[2] < 30; };
  const struct {
    std::vector<int> leader;
    bool green, white, black;
  } laps[] = {{{100, 200}, true, false, false},
              {{100, 200, 300, 400}, false, true, false},
              {{100, 200, 300, 400, 500, 600, 700}, false, true, true}};
  float area = 5 * line_px * line_px;
  rs.timing.in_race[1] = rs.timing.in_race[2] = false;
  for (const auto& l : laps) {
    SCOPED_TRACE(l.leader.size());
    give(0, "1", l.leader);
    update_live_standings(&rs.timing);
    ASSERT_EQ(0, rs.timing.live[0].slot);
    target.clear(0, 0, 0);
    draw_running_order(&view);
    Frame fr = read(target);
    EXPECT_EQ(l.green, box(fr, green) > area / 2);
    EXPECT_EQ(l.white, box(fr, white) > area / 3);
    EXPECT_EQ(l.black, box(fr, black) > area / 3);
  }
}

}  // namespace

namespace {

TEST_F(HudRace, LeanIndicatorTurnsRedWhenTheBikeLeansFarOverTheGround) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  HudView view = view_of(&race, nullptr, W, H);
  view.lean_indicator = true;
  view.track = &current_track;
  race.current_slot = 0;
  race.timing.tick = 10 * TICKS_PER_SECOND;  // past the race-length line
  Plane p = plane(view);
  float r = 0.9336101f * view.v;
  dBodyID frame = race.bikes[0]->bodies[BIKE_FRAME];
  auto red = [](const unsigned char* q) { return q[0] > 20 && q[1] < 4 && q[2] < 4; };
  // The band rises from the horizontal on the side the ground tilts to.
  const float rolls[] = {0, 40, -40};
  float M = 0.4668050f * view.v;
  int reds[3][2];
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(rolls[i]);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, rolls[i] * M_PI / 180);
    dBodySetRotation(frame, R);
    target.clear(0, 0, 0);
    draw_rider_display(&view);
    Frame f = read(target);
    if (i == 1) target.save("hud_lean.png");
    // The upper quadrants, left of the map.
    int y0 = (int)p.py(r), y1 = (int)p.py(0);
    reds[i][0] = f.count((int)p.px(-r), y0, (int)p.px(0), y1, red);
    reds[i][1] = f.count((int)p.px(0), y0, (int)p.px(std::min(r, view.u - M)), y1, red);
  }
  EXPECT_EQ(0, reds[0][0] + reds[0][1]);
  // Leaning 40 degrees one way or the other: a red band on one side only.
  float band = 0.4f * (p.px(r) - p.px(0)) * (p.px(r) - p.px(0)) / 8;
  EXPECT_GT(std::max(reds[1][0], reds[1][1]), band);
  EXPECT_EQ(0, std::min(reds[1][0], reds[1][1]));
  EXPECT_GT(std::max(reds[2][0], reds[2][1]), band);
  EXPECT_EQ(0, std::min(reds[2][0], reds[2][1]));
  EXPECT_NE(reds[1][0] > reds[1][1], reds[2][0] > reds[2][1]);
}

TEST_F(HudBoard, RenderStatisticsKeepTheirMaxima) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  HudView view = view_of(&rs, nullptr, W, H);
  view.draw_render_stats = 1;
  const int frames[2][HUD_COUNTER_COUNT] = {{500, 70, 9, 0, 12, 3}, {300, 90, 4, 2, 20, 1}};
  for (const auto& counters : frames) {
    memcpy(view.counters, counters, sizeof view.counters);
    target.clear(0, 0, 0);
    draw_race_board(&view);
  }
  const int expected[HUD_COUNTER_COUNT] = {500, 90, 9, 2, 20, 3};
  for (int i = 0; i < HUD_COUNTER_COUNT; i++) EXPECT_EQ(expected[i], hud_counter_maxima()[i]) << i;
  // Six lines of statistics, nothing below them.
  Frame f = read(target);
  Plane p = plane(view);
  HudGrid g = hud_grid(view.u, view.v, 50);
  for (int k = 1; k <= 7; k++) {
    int lit = f.count(0, (int)p.py(hud_grid_line_y(&g, k) + g.line), W, (int)p.py(hud_grid_line_y(&g, k)),
                      [](const unsigned char* q) { return q[0] > 150; });
    if (k <= 6) EXPECT_GT(lit, 30) << k;
    else EXPECT_EQ(0, lit) << k;
  }
}

TEST_F(HudFrames, TitleScreenShowsThePictureTheMessageAndTheVersion) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  float u, v;
  projection_extents(W, H, 90, &u, &v);
  Plane p{u, v, W, H};
  // Without a picture: black, the message on the top line, the version line
  // at the bottom right.
  target.clear(1, 0, 1);
  draw_title_screen(W, H, u, v, 0, "Can't load track");
  Frame f = read(target);
  auto magenta = [](const unsigned char* q) { return q[0] > 200 && q[1] < 50 && q[2] > 200; };
  EXPECT_EQ(0, f.count(0, 0, W, H, magenta));
  HudGrid g = hud_grid(u, v, 25);
  EXPECT_GT(f.count(0, 0, W / 2, (int)p.py(g.y), bright), 30);
  EXPECT_EQ(0, f.count(0, (int)p.py(g.y) + 1, W, (int)p.py(-v + v / 16) - 1, bright));
  auto grey = [](const unsigned char* q) { return q[0] > 120 && q[0] < 200; };
  EXPECT_GT(f.count(W / 2, (int)p.py(-v + v / 16), W, H, grey), 30);
  EXPECT_EQ(0, f.count(0, (int)p.py(-v + v / 16), W / 4, H, grey));
  EXPECT_EQ(1, log_count("Can't load track\n"));
  // With the title picture over the whole height.
  const struct {
    int w, h;
  } windows[] = {{640, 480}, {900, 300}};
  for (const auto& w : windows) {
    Offscreen shot(w.w, w.h);
    projection_extents(w.w, w.h, 90, &u, &v);
    shot.clear(1, 0, 1);
    draw_title_screen(w.w, w.h, u, v, startup_textures.title, nullptr);
    Frame t = read(shot);
    shot.save("hud_title_" + std::to_string(w.w) + ".png");
    EXPECT_EQ(0, t.count(0, 0, w.w, w.h, magenta));
    int dark = t.count(0, 0, w.w, w.h, [](const unsigned char* q) { return q[0] + q[1] + q[2] < 15; });
    EXPECT_LT(dark, w.w * w.h / 2) << "the picture covers the window";
  }
}

}  // namespace

namespace {

TEST_F(HudBoard, PausedAndWarmupTextsAreCentredWhereTheyBelong) {
  const int W = 640, H = 480;
  Offscreen target(W, H);
  HudView view = view_of(&rs, nullptr, W, H);
  Plane p = plane(view);
  HudGrid g25 = hud_grid(view.u, view.v, 25);
  const struct {
    const char* what;
    void (*draw)(const HudView*);
    float y_top, y_bottom;  // plane units the text lies within
  } cases[] = {{"Paused", draw_paused_text, view.v / 16, -view.v / 16},
               {"Warmup", draw_warmup_text, hud_grid_line_y(&g25, 2) + g25.line, hud_grid_line_y(&g25, 2)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    target.clear(0, 0, 0);
    c.draw(&view);
    Frame f = read(target);
    int lo = W, hi = -1, top = H, bottom = -1;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++)
        if (bright(f.at(x, y))) lo = std::min(lo, x), hi = std::max(hi, x), top = std::min(top, y), bottom = std::max(bottom, y);
    ASSERT_GT(hi, lo);
    EXPECT_NEAR(W / 2, (lo + hi) / 2, 4);
    EXPECT_GE(top, (int)p.py(c.y_top) - 1);
    EXPECT_LE(bottom, (int)p.py(c.y_bottom) + 1);
  }
}

}  // namespace

namespace {

TEST_F(HudBoard, DrawingLeavesTheGlStateAsFound) {
  const int W = 320, H = 240;
  Offscreen target(W, H);
  Bike bike{};
  rs.bikes[0] = &bike;
  give(0, "1", {100, 200, 300, 400});
  rs.timing.riders[0].finished = true;
  update_live_standings(&rs.timing);
  HudView view = view_of(&rs, nullptr, W, H);
  view.draw_fps = 1;
  const struct {
    const char* what;
    void (*draw)(const HudView*);
  } calls[] = {{"board", draw_race_board},         {"status", draw_status_lines},
               {"rider display", draw_rider_display}, {"running order", draw_running_order},
               {"name", draw_watched_name},        {"paused", draw_paused_text}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    c.draw(&view);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(GL_MODELVIEW, mode);
    float projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    EXPECT_FLOAT_EQ(-1.0f, projection[11]);  // still the frustum
    EXPECT_FLOAT_EQ(3.0f, modelview[14]);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
  }
}

}  // namespace
