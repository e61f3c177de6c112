// The race session on a small flat fixture track with 40 gate places and
// two gates: lineups, placing, the start, the gate's fall, and whole races
// of scripted bikes (moved onto the gates tick by tick) down to results.txt.
#include "race/session.h"

#include "../terrain/track_fixture.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/world.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

namespace {

const float GATE_X[2] = {30, 90};

class Session : public ::testing::Test {
 public:
  ScratchDataFolders folders{"kx_race"};
  LogCapture captured;
  RaceConfig config = {};
  std::string results_path;

  void SetUp() override {
    write_track("tracks/ring", 40, true);
    write_track("tracks/bare", 0, false);
    data_rescan();
    settings_reset();
    select_track("tracks/ring");
    ASSERT_TRUE(physics_init());
    config.results_name = "@results.txt";
    results_path = folders.home + "results.txt";
  }
  void TearDown() override {
    race_shutdown();
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
  }

  void write_track(const std::string& folder, int places, bool gates) {
    std::string dir = folders.home + folder;
    write_flat_race_track(dir, places, gates);
  }

  static void select_track(const char* folder) {
    const char* folders[] = {folder};
    settings_set_tracks(folders, folders, 1);
    ASSERT_TRUE(settings_select_track(folder));
  }

  void start(const std::vector<int>& first, int duration = 0, int laps = 2) {
    race_init(&config);
    int lineup[RACE_SLOTS] = {};
    for (size_t i = 0; i < first.size(); i++) lineup[i] = first[i];
    ASSERT_TRUE(reset_race(lineup, false, false, duration, laps, 0)) << log();
  }

  static std::vector<float> frame(int slot) {
    const dReal* p = dBodyGetPosition(race.bikes[slot]->bodies[BIKE_FRAME]);
    return {(float)p[0], (float)p[1], (float)p[2]};
  }

  // Where the bike was set down: its frame less the model's frame offset,
  // turned with the frame.
  static std::vector<float> placed_at(int slot) {
    const Bike* bike = race.bikes[slot];
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    const float* f = bike->model.frame_pos;
    std::vector<float> out(3);
    for (int i = 0; i < 3; i++) out[i] = (float)(p[i] - (r[4 * i] * f[0] + r[4 * i + 1] * f[1] + r[4 * i + 2] * f[2]));
    return out;
  }

  // Puts the bike's front wheel at (x, 1, z), at rest.
  static void teleport(Bike* bike, float x, float z) {
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    move_bike(bike, x - p[0], 1 - p[1], z - p[2]);
    for (dBodyID body : bike->bodies) {
      dBodySetLinearVel(body, 0, 0, 0);
      dBodySetAngularVel(body, 0, 0, 0);
    }
  }

  // Every bike in `pace` rides one race position per `pace[slot]` ticks
  // after the drop: it sits in the zone of the gate it must pass next on
  // those ticks and far from every gate between them.
  // A slot's positions in `skip` are ridden past: it goes to the gate after.
  void run_scripted(const std::map<int, int>& pace, int ticks, const std::map<int, std::set<int>>& skip = {}) {
    for (int n = 0; n < ticks && !race.timing.results_final; n++) {
      int since = race.timing.tick - race.timing.start_tick;
      for (auto [slot, every] : pace) {
        Bike* bike = race.bikes[slot];
        bool due = since > 0 && since % every == 0;
        int next = race.timing.riders[slot].gates_passed;
        auto cut = skip.find(slot);
        if (cut != skip.end() && cut->second.count(next)) next++;
        if (due) teleport(bike, GATE_X[race_gate(&current_track, next)] + 1, 61);
        else teleport(bike, 10, 10);
      }
      race_step();
    }
  }

  std::string log() { return captured.text(); }
};

TEST_F(Session, lineups_become_kinds_and_bikes) {
  struct Case {
    const char* name;
    std::vector<int> lineup;
    std::vector<int> kinds;  // of the first slots; the rest are 1 without a bike
    int current;
  } cases[] = {
      {"two humans: the first rides, the second is empty", {LINEUP_EMPTY, LINEUP_HUMAN, LINEUP_HUMAN, LINEUP_ROBOT}, {1, 0, 1, 2}, 1},
      {"an empty lineup gets one robot", {}, {2, 1}, 0},
      {"without a human the first rider is current", {LINEUP_EMPTY, LINEUP_EMPTY, LINEUP_ROBOT_FOUR_STROKE}, {1, 1, 2}, 2},
      {"a roster number", {LINEUP_ROSTER + 99}, {2}, 0},
  };
  for (const Case& c : cases) {
    start(c.lineup);
    for (size_t s = 0; s < c.kinds.size(); s++) {
      EXPECT_EQ(race.kind[s], c.kinds[s]) << c.name << " slot " << s;
      EXPECT_EQ(race.bikes[s] != nullptr, c.kinds[s] != KIND_STATES) << c.name << " slot " << s;
    }
    EXPECT_EQ(race.current_slot, c.current) << c.name;
    for (int s = (int)c.kinds.size(); s < RACE_SLOTS; s++) EXPECT_FALSE(race.bikes[s]) << c.name << " " << s;
    race_shutdown();
  }
}

TEST_F(Session, an_online_race_keeps_the_servers_start_and_its_riders_and_an_unknown_bike_gets_a_stand_in) {
  race_init(&config);
  race.online = true;
  race.server_start_tick = 2000;
  snprintf(race.riders[3].bike, sizeof race.riders[3].bike, "nosuchbike125");
  snprintf(race.riders[3].number, sizeof race.riders[3].number, "42");
  int lineup[RACE_SLOTS] = {};
  lineup[0] = LINEUP_HUMAN;
  lineup[3] = LINEUP_PARTICIPANT;
  ASSERT_TRUE(reset_race(lineup, false, false, 0, 3, 0));
  EXPECT_EQ(race.timing.start_tick, 2000);
  ASSERT_TRUE(race.bikes[3]);
  EXPECT_EQ(race.kind[3], KIND_STATES);
  EXPECT_NE(std::string(race.bikes[3]->model.name).find("125"), std::string::npos) << race.bikes[3]->model.name;
  EXPECT_STREQ(race.bikes[3]->number, "42");
  EXPECT_FALSE(bike_simulated(race.bikes[3]));  // it follows the server's states
  race.online = false;
}

TEST_F(Session, robots_come_from_the_roster_with_their_bikes) {
  start({LINEUP_ROBOT_TWO_STROKE, LINEUP_ROBOT_FOUR_STROKE, LINEUP_ROSTER + 85, LINEUP_ROBOT});
  EXPECT_NE(std::string(race.bikes[0]->model.name).find("125"), std::string::npos) << race.bikes[0]->model.name;
  EXPECT_NE(std::string(race.bikes[1]->model.name).find("250"), std::string::npos) << race.bikes[1]->model.name;
  EXPECT_STREQ(race.riders[2].number, "85");
  EXPECT_STREQ(race.riders[2].bike_texture, "@kx250f-alt2.png");
  EXPECT_STREQ(race.riders[2].wheel_texture, "@wheels-alt2.png");
  EXPECT_STREQ(race.riders[2].personality, "gritty");
  for (int s = 0; s < 4; s++) EXPECT_STREQ(race.riders[s].name, "Roborider");
  // Four different robots.
  for (int a = 0; a < 4; a++)
    for (int b = a + 1; b < 4; b++) EXPECT_STRNE(race.riders[a].number, race.riders[b].number);
}

TEST_F(Session, the_roster_has_its_eighty_riders) {
  struct Case {
    int number;
    const char* personality;
    const char* bike;
  } cases[] = {{20, "steady", "kx125"},  {39, "steady", "rm125"},          {45, "brisk", "kx250f"},
               {53, "brisk", "rmz250"},  {54, "brisk", "yz250f"},          {59, "brisk", "yz250f_se(2006)"},
               {74, "steady", "rmz250"}, {75, "steady", "yz250f"},         {79, "steady", "yz250f_se(2006)"},
               {80, "gritty", "crf250"}, {99, "gritty", "rmz250"}};
  for (const Case& c : cases) {
    const RosterEntry* e = roster_entry(c.number - 20);
    ASSERT_TRUE(e);
    EXPECT_EQ(atoi(e->number), c.number);
    EXPECT_STREQ(e->personality, c.personality) << c.number;
    EXPECT_STREQ(e->bike, c.bike) << c.number;
  }
  EXPECT_FALSE(roster_entry(80));
  EXPECT_STREQ(roster_entry(0)->bike_texture, nullptr);
}

TEST_F(Session, riders_stand_in_rows_behind_the_gate_places) {
  std::vector<int> lineup(41, LINEUP_ROBOT);
  start(lineup);
  // Gate place i is at x = 4 + 3i, z = 40, facing +z: the first row stands
  // 0.625 behind it, the 41st rider 10 units further back at place 0.
  auto first = placed_at(0), last = placed_at(40), second = placed_at(1);
  EXPECT_NEAR(first[0], 4.0f, 1e-3);
  EXPECT_NEAR(first[2], 40.0f - 0.625f, 1e-3);
  EXPECT_NEAR(last[0], first[0], 1e-3);
  EXPECT_NEAR(first[2] - last[2], 10.0f, 1e-3);
  EXPECT_NEAR(second[0] - first[0], 3.0f, 1e-3);
  EXPECT_NEAR(second[2], first[2], 1e-3);
  // Set down on the ground and raised until nothing touches it.
  EXPECT_GT(first[1], 0.0f);
  EXPECT_LE(first[1], 0.5f);
  EXPECT_FALSE(bike_collides(race.bikes[0], &current_track));
  // Turned to face +z: the front wheel is ahead of the frame in z.
  const dReal* front = dBodyGetPosition(race.bikes[0]->bodies[BIKE_FRONT_WHEEL]);
  EXPECT_GT(front[2], frame(0)[2]);
}

TEST_F(Session, a_track_without_gates_or_places_still_races) {
  select_track("tracks/bare");
  start({LINEUP_ROBOT, LINEUP_ROBOT});
  EXPECT_FALSE(track_has_gates(&current_track));
  // Without places the riders stand 5 apart from the middle of the terrain.
  EXPECT_NEAR(placed_at(1)[0] - placed_at(0)[0], 5.0f, 1e-3);
  EXPECT_NEAR(placed_at(0)[0], current_track.terrain.W / 2, 1e-3);
  for (int n = 0; n < 300; n++) race_step();
  EXPECT_EQ(race.timing.tick, 300);
  EXPECT_FALSE(race.timing.results_final);
}

// The race shows a track by the first line of its "desc", as the track list
// read it at start-up; a folder without one goes by its folder name.
TEST_F(Session, the_loaded_track_carries_its_display_name_from_the_track_list) {
  write_text(folders.home + "tracks/ring/desc", "Ring Raceway\r\nsecond line\n");
  data_rescan();
  ASSERT_EQ(2, list_tracks(false));
  struct Case {
    const char* folder;
    const char* shown;
  } cases[] = {{"tracks/ring", "Ring Raceway"}, {"tracks/bare", "tracks/bare"}};
  for (const Case& c : cases) {
    select_track(c.folder);
    start({LINEUP_ROBOT});
    EXPECT_STREQ(current_track.folder, c.folder);
    EXPECT_STREQ(current_track.display_name, c.shown);
    race_shutdown();
  }
}

TEST_F(Session, the_gate_drops_between_13_and_15_seconds_and_the_same_tick_gives_the_same_race) {
  start({LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT});
  int start_tick = race.timing.start_tick;
  EXPECT_GE(start_tick, 13 * 128);
  EXPECT_LT(start_tick, 15 * 128);
  std::vector<std::string> numbers;
  for (int s = 0; s < 3; s++) numbers.push_back(race.riders[s].number);
  // The generator is seeded from the tick the last race reached: from 0 again, the same race.
  race.timing.tick = 0;
  int lineup[RACE_SLOTS] = {LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT};
  ASSERT_TRUE(reset_race(lineup, false, false, 0, 2, 0));
  EXPECT_EQ(race.timing.start_tick, start_tick);
  for (int s = 0; s < 3; s++) EXPECT_EQ(numbers[s], race.riders[s].number);
  race.timing.tick = 5000;
  ASSERT_TRUE(reset_race(lineup, false, false, 0, 2, 0));
  EXPECT_NE(race.timing.start_tick, start_tick);  // a different draw (this seed happens to differ)
}

TEST_F(Session, the_starting_gate_falls_within_an_eighth_of_a_second_after_the_drop) {
  start({LINEUP_ROBOT});
  Statue* gate = array_at<Statue>(&current_track.statues, current_track.start_slots[0].statue);
  float base_up[3] = {race.gate_base[0][3], race.gate_base[0][4], race.gate_base[0][5]};
  auto up_angle = [&] {
    float dot = 0;
    for (int c = 0; c < 3; c++) dot += gate->orientation[3 + c] * base_up[c];
    return acosf(std::min(1.0f, dot));
  };
  while (race.timing.tick <= race.timing.start_tick) race_step();
  EXPECT_FLOAT_EQ(race.gate_fall[0], 1.0f);
  EXPECT_NEAR(up_angle(), 0.5890486f, 1e-4);  // 33.75 degrees standing
  for (int n = 0; n < 15; n++) race_step();
  EXPECT_GT(race.gate_fall[0], 0.0f);
  race_step();
  EXPECT_FLOAT_EQ(race.gate_fall[0], 0.0f);
  EXPECT_NEAR(up_angle(), 0.0f, 1e-3);
}

// A grate hinged on the statue's x axis reaching 2.6 ft back towards the
// riders (the statue's +z side), as the shipped starting gate is built.
// Until the drop the rider is held (brakes on, throttle shut): a bike
// pressing on the gate would keep it from falling and stay shut in.
TEST_F(Session, the_gate_countdown_holds_a_pinned_bike_behind_the_standing_gate_until_it_falls) {
  std::string grate = "20\n";
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 5; col++)
      grate += std::to_string(-1.2 + col * 0.6) + " 0.12 " + std::to_string(0.45 + row * 0.68) + " 0.25 0.6 25000 2500\n";
  write_text(folders.home + "grate.shp", grate);
  write_track("tracks/gated", 0, true);
  write_text(folders.home + "tracks/gated/timing_gates",
             "startinggate:\n[ 20 0 40 ] 3.14159265 null null @grate.shp\ncheckpoints:\n"
             "5 [ 30 0 60 ] [ 0 0 1 ]\n5 [ 90 0 60 ] [ 0 0 1 ]\nfirstlap:\n0 1\nnormallap:\n0 1\n");
  data_rescan();
  select_track("tracks/gated");
  start({LINEUP_HUMAN});
  Bike* bike = race.bikes[0];
  ASSERT_TRUE(bike);
  const Statue* gate = array_at<Statue>(&current_track.statues, current_track.start_slots[0].statue);
  ASSERT_TRUE(gate->shape);
  // Riders stand on -z here; the grate's free edge is 2.6 ft from the hinge towards them.
  float free_edge = gate->z - 2.6f * cosf(0.5890486f);
  float furthest = -1e9f;
  BikeControls pinned = {};
  pinned.throttle = 1;
  pinned.clutch = 1;
  while (race.timing.tick <= race.timing.start_tick) {
    set_controls(bike, &pinned);
    race_step();
    EXPECT_EQ(bike->controls.throttle, 0.0f);
    EXPECT_EQ(bike->controls.front_brake, 1.0f);
    furthest = std::max(furthest, (float)dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL])[2]);
    if (HasFailure()) break;
  }
  EXPECT_LT(furthest, free_edge) << "the front wheel stays behind the grate's free edge";
  // The standing grate's free edge is raised above the hinge.
  const float* o = gate->orientation;
  EXPECT_NEAR(o[7], sinf(0.5890486f), 1e-4) << "the statue's +z axis points up by 33.75 degrees";
  // From the drop the throttle is the rider's: the gate falls and the bike rides over it.
  int passed = -1;
  for (int n = 0; n < 3 * 128 && passed < 0; n++) {
    set_controls(bike, &pinned);
    race_step();
    if (dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL])[2] > gate->z + 1) passed = n;
  }
  EXPECT_EQ(race.gate_fall[0], 0.0f);
  EXPECT_GE(passed, 0) << "past the hinge within 3 s of the drop";
}

TEST_F(Session, a_scripted_race_ends_with_results_in_order_and_a_results_file) {
  start({LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT}, 0, 2);
  // Slot 2 is fastest, then 0, then 1; two laps are four positions.
  run_scripted({{0, 60}, {1, 80}, {2, 50}}, 4000);
  ASSERT_TRUE(race.timing.results_final);
  ASSERT_EQ(race.timing.results_count, 3);
  EXPECT_EQ(race.timing.results[0].slot, 2);
  EXPECT_EQ(race.timing.results[1].slot, 0);
  EXPECT_EQ(race.timing.results[2].slot, 1);

  std::string text = read_file(results_path);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 38), "Time=0.00|Laps=2|Track=tracks/ring|Dat");
  EXPECT_EQ(lines[1], " No. |         Bike | Laps | Total Time | BLap |  Best Time");
  // Winner: 4 positions at 50 ticks each, lap 2 = 100 ticks.
  char number[8], bike[64];
  int laps, minutes, seconds, ms, best, bminutes, bseconds, bms;
  ASSERT_EQ(sscanf(lines[2].c_str(), "%7s | %63s | %d | %d:%d.%d | %d | %d:%d.%d", number, bike, &laps, &minutes, &seconds,
                   &ms, &best, &bminutes, &bseconds, &bms),
            10)
      << lines[2];
  EXPECT_STREQ(number, race.riders[2].number);
  EXPECT_STREQ(bike, race.bikes[2]->model.name);
  EXPECT_EQ(laps, 2);
  EXPECT_EQ(minutes * 60000 + seconds * 1000 + ms, 200 * 1000 / 128);
  EXPECT_EQ(best, 2);
  EXPECT_EQ(bminutes * 60000 + bseconds * 1000 + bms, 100 * 1000 / 128);
  EXPECT_EQ(lines[5], "");
  // Then per rider its positions and every pass time, a line per lap.
  EXPECT_EQ(lines[6], "4");
  char expected[64];
  snprintf(expected, sizeof expected, "%8.3f %8.3f", 50 / 128.0, 100 / 128.0);
  EXPECT_EQ(lines[7], expected);
  snprintf(expected, sizeof expected, "%8.3f %8.3f", 150 / 128.0, 200 / 128.0);
  EXPECT_EQ(lines[8], expected);
  // The same table reaches the log.
  EXPECT_NE(log().find("Final results:"), std::string::npos);
  EXPECT_NE(log().find(lines[2]), std::string::npos);
}

TEST_F(Session, a_rider_who_cut_the_track_loses_a_lap_in_the_results) {
  start({LINEUP_ROBOT, LINEUP_ROBOT}, 0, 2);
  // Slot 1 skips position 2: 1 -> 3 in 60 ticks where slot 0 takes 100.
  // 100 + 128 - 60 = 168 ticks; its 60-tick lap is taken away, 108 remain.
  run_scripted({{0, 50}, {1, 60}}, 4000, {{1, {2}}});
  ASSERT_TRUE(race.timing.results_final);
  EXPECT_EQ(race.timing.results[0].slot, 0);
  EXPECT_EQ(race.timing.results[1].slot, 1);
  EXPECT_EQ(race.timing.results[1].gates_passed, 2);
  EXPECT_EQ(race.timing.results[1].last_tick, pass_tick(&race.timing.riders[1], 3) + 108);
  char row[256];
  ASSERT_TRUE(results_table_row(2, row, sizeof row));
  char number[8], bike[64];
  int laps, minutes, seconds, ms;
  ASSERT_EQ(sscanf(row, "%7s | %63s | %d | %d:%d.%d", number, bike, &laps, &minutes, &seconds, &ms), 6) << row;
  EXPECT_EQ(laps, 1);
  EXPECT_EQ(minutes * 60000 + seconds * 1000 + ms, (180 + 108) * 1000 / 128);
}

TEST_F(Session, a_results_file_that_cannot_be_opened_is_skipped) {
  write_text(folders.home + "blocked", "a file, not a folder");
  config.results_name = "@blocked/results.txt";
  start({LINEUP_ROBOT}, 0, 1);
  run_scripted({{0, 40}}, 3000);
  EXPECT_TRUE(race.timing.results_final);
  EXPECT_NE(log().find("Final results:"), std::string::npos);
}

TEST_F(Session, a_timed_race_runs_one_lap_past_the_limit) {
  // 0.5 s limit, one extra lap: the leader is in lap 2 at the limit.
  start({LINEUP_ROBOT, LINEUP_ROBOT}, 64, 1);
  EXPECT_EQ(race.timing.total_laps, LAPS_UNKNOWN);
  run_scripted({{0, 20}, {1, 30}}, 3000);
  ASSERT_TRUE(race.timing.results_final);
  EXPECT_EQ(race.timing.total_laps, 3);
  EXPECT_EQ(race.timing.riders[0].gates_passed, 6);
}

TEST_F(Session, telemetry_rows_every_four_ticks_and_a_bad_file_reported_once) {
  config.telemetry_name = strdup((folders.home + "telemetry.csv").c_str());
  start({LINEUP_ROBOT, LINEUP_ROBOT});
  for (int n = 0; n < 40; n++) race_step();
  fflush(race.telemetry);
  std::string text = read_file(folders.home + "telemetry.csv");
  std::istringstream in(text);
  std::string header, row;
  std::getline(in, header);
  EXPECT_EQ(header, "tick,slot,x,y,z,speed,rpm,gear,throttle,steer,lean,wheel_contacts,crashed,gates_passed");
  int rows = 0, tick = 0, slot = 0;
  while (std::getline(in, row)) {
    ASSERT_EQ(sscanf(row.c_str(), "%d,%d,", &tick, &slot), 2) << row;
    EXPECT_EQ(tick % 4, 0);
    EXPECT_EQ(std::count(row.begin(), row.end(), ','), 13) << row;
    rows++;
  }
  EXPECT_EQ(rows, 2 * 10);
  race_shutdown();
  free((void*)config.telemetry_name);

  config.telemetry_name = "/nonexistent-folder/telemetry.csv";
  start({LINEUP_ROBOT});
  for (int n = 0; n < 40; n++) race_step();
  EXPECT_EQ(race.timing.tick, 40);
  std::string text2 = log();
  size_t first = text2.find("Can't open telemetry file");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text2.find("Can't open telemetry file", first + 1), std::string::npos);
}

TEST_F(Session, warp_mode_starts_the_next_race_with_the_lineup_moved_on_once_this_one_is_over) {
  settings.laps.value = 1;
  settings.minutes.value = 0;
  RaceLaunch warp = {false, false, true, false, 0};
  RaceLaunch quit = {false, false, true, true, 0};
  start({LINEUP_ROBOT, LINEUP_ROBOT}, 0, 1);
  // Slot 1 never moves: once slot 0 has won, the others get a minute.
  run_scripted({{0, 40}}, 3000);
  ASSERT_TRUE(race_leader_done());
  EXPECT_FALSE(race.timing.results_final);
  EXPECT_FALSE(race_frame_done(&quit));
  EXPECT_FALSE(race_frame_done(&warp));
  EXPECT_EQ(race.kind[2], KIND_STATES);  // still the same race
  int flag = pass_tick(&race.timing.riders[0], 1);
  while (race.timing.tick < flag + 60 * 128) race_step();
  EXPECT_FALSE(race_frame_done(&warp));
  // The next race: the lineup moved on by one place.
  EXPECT_EQ(race.timing.tick, 0);
  EXPECT_EQ(race.kind[0], KIND_STATES);
  EXPECT_EQ(race.kind[1], KIND_ROBOT);
  EXPECT_EQ(race.kind[2], KIND_ROBOT);
  // Both finish this time: the next race starts with the results written
  // and, asked to quit after the race, the run ends instead.
  run_scripted({{1, 40}, {2, 50}}, 4000);
  ASSERT_TRUE(race.timing.results_final);
  EXPECT_TRUE(race_frame_done(&quit));
  EXPECT_FALSE(race_frame_done(&warp));
  EXPECT_EQ(race.timing.tick, 0);
  EXPECT_EQ(race.kind[3], KIND_ROBOT);
}

TEST_F(Session, quitting_after_the_race_waits_for_a_rider_who_keeps_passing_gates) {
  settings.laps.value = 1;
  settings.minutes.value = 0;
  RaceLaunch quit = {false, false, true, true, 0};
  start({LINEUP_ROBOT, LINEUP_ROBOT}, 0, 1);
  // Slot 1 passes a gate every 50 s: more than a minute behind the winner
  // at the end, but coming, so the results wait for it.
  const int every = 50 * 128;
  bool waited_past_a_minute = false;
  while (!race.timing.results_final && race.timing.tick < 40 * every) {
    run_scripted({{0, 40}, {1, every}}, 128);
    if (race.timing.results_final) break;
    EXPECT_FALSE(race_frame_done(&quit)) << "tick " << race.timing.tick;
    int flag = race_leader_done() ? pass_tick(&race.timing.riders[0], 1) : -1;
    if (flag >= 0 && race.timing.tick > flag + 60 * 128) waited_past_a_minute = true;
  }
  ASSERT_TRUE(race.timing.results_final);
  EXPECT_TRUE(waited_past_a_minute);
  EXPECT_TRUE(race.timing.riders[1].finished);
  EXPECT_TRUE(race_frame_done(&quit));
}

TEST_F(Session, a_new_session_gives_back_the_bikes_and_track_of_one_still_open) {
  start({LINEUP_ROBOT, LINEUP_ROBOT});
  race_init(&config);
  for (int s = 0; s < RACE_SLOTS; s++) EXPECT_FALSE(race.bikes[s]) << s;
  EXPECT_FALSE(current_track.loaded);
}

TEST_F(Session, every_reset_grounds_the_roost_and_forgets_pending_wear) {
  start({LINEUP_ROBOT});
  const RoostEmitter* e = &current_track.terrain.surface_types[0].roost[0];
  float at[3] = {10, 5, 10}, up[3] = {0, 1, 0};
  for (int k = 0; k < 5; k++) ASSERT_TRUE(spawn_particle(&race.roost, at, up, e));
  ErosionEntry entry = {1, 1, 100, 0};
  race.erosion[0].entries[0] = entry;
  race.erosion[0].write = 1;
  int lineup[RACE_SLOTS] = {LINEUP_ROBOT};
  ASSERT_TRUE(reset_race(lineup, false, false, 0, 2, 0));
  EXPECT_EQ(race.roost.active, nullptr);
  EXPECT_EQ(race.roost.active_count, 0);
  for (int k = 0; k < ROOST_BILLBOARDS; k++)
    ASSERT_EQ(array_at<Billboard>(&current_track.billboards, k)->texture, nullptr) << k;
  EXPECT_EQ(erosion_queue_count(&race.erosion[0]), 0);
  // Headless: no texture cache, nothing held.
  EXPECT_NE(log().find("0 MB texture memory used"), std::string::npos);
}

TEST_F(Session, the_roost_density_setting_takes_effect_at_once_over_the_command_line) {
  config.roost_frequency = 40;  // --roostfrequency 40
  start({LINEUP_ROBOT});
  race_step();
  EXPECT_EQ(race.roost.frequency, 40);
  settings.roost_density.value = 1000;  // moved in the menu
  race_step();
  EXPECT_EQ(race.roost.frequency, 1000);
}

// A rider on full throttle from the drop for four seconds: its spinning
// rear wheel throws roost, and with erosion on its wheels dig where it rode.
TEST_F(Session, a_rider_at_full_throttle_throws_roost_and_wears_the_ground_only_with_erosion_on) {
  struct Case {
    float erode;
    bool wears;
  } cases[] = {{0, false}, {50, true}};
  for (const Case& c : cases) {
    config.erode = c.erode;
    config.roost_frequency = 250;
    start({LINEUP_HUMAN});
    while (race.timing.tick <= race.timing.start_tick) race_step();
    const HeightField* hf = &current_track.terrain;
    std::vector<float> before(hf->heights, hf->heights + hf->N * hf->N);
    std::vector<std::pair<float, float>> path;
    int most_particles = 0;
    Bike* bike = race.bikes[0];
    for (int n = 0; n < 512; n++) {
      BikeControls controls = {};
      controls.throttle = 1;
      controls.clutch = 1;
      set_controls(bike, &controls);
      race_step();
      most_particles = std::max(most_particles, race.roost.active_count);
      path.push_back({frame(0)[0], frame(0)[2]});
    }
    EXPECT_GT(path.back().second - path.front().second, 30.0f) << "the rider rode on";
    EXPECT_GT(most_particles, 10) << c.erode;
    double moved = 0, net = 0;
    float deepest = 0, highest = 0;
    int changed = 0, off_path = 0;
    for (int j = 0; j < hf->N; j++)
      for (int i = 0; i < hf->N; i++) {
        float d = hf->heights[j * hf->N + i] - before[j * hf->N + i];
        if (d == 0) continue;
        changed++, moved += fabs(d), net += d;
        deepest = std::min(deepest, d), highest = std::max(highest, d);
        float x = i * hf->s, z = j * hf->s, nearest = 1e9f;
        for (auto [px, pz] : path) nearest = std::min(nearest, hypotf(x - px, z - pz));
        if (nearest > 9) off_path++;  // wheel base, radius and displacement
      }
    std::cout << "[ wear ] --erode " << c.erode << ": up to " << most_particles << " particles, " << changed
              << " samples changed, rut " << deepest << ", berm " << highest << ", net " << net << " of " << moved
              << " moved\n";
    EXPECT_EQ(changed > 0, c.wears) << c.erode;
    EXPECT_EQ(hf->deformed, c.wears) << c.erode;
    EXPECT_EQ(off_path, 0) << c.erode;
    // Ruts and berms hold the same dirt, give or take how each disc falls
    // on the grid of samples (2 units apart here, against a radius of 4).
    if (c.wears) {
      EXPECT_LT(fabs(net), 0.25 * moved);
    }
    race_shutdown();
  }
}

TEST(RaceText, race_times_print_minutes_seconds_and_milliseconds) {
  struct Case {
    int ticks;
    const char* text;
  } cases[] = {{8352, "  1:05.250"}, {0, "  0:00.000"}, {128 * 600 + 1, " 10:00.007"}};
  for (const Case& c : cases) {
    char out[32];
    format_race_time(out, sizeof out, c.ticks);
    EXPECT_STREQ(out, c.text);
  }
}

TEST(TimeTrial, the_first_lap_is_always_kept_and_a_lap_behind_the_ghost_never) {
  struct Case {
    bool exists;
    int player, ghost, lap;
    bool keep;
  } cases[] = {{false, 5, 9, 0, true}, {false, 5, 9, 900, true}, {true, 9, 5, 900, true},
               {true, 5, 9, 800, false}, {true, 9, 9, 800, false}, {true, 9, 5, 0, false}};
  for (const Case& c : cases)
    EXPECT_EQ(keeps_fast_lap(c.exists, c.player, c.ghost, c.lap), c.keep)
        << c.exists << " " << c.player << " " << c.ghost << " " << c.lap;
}

TEST(Lineups, rotation_moves_entry_i_to_slot_i_plus_n) {
  int lineup[RACE_SLOTS] = {};
  lineup[0] = 1, lineup[1] = 2, lineup[159] = 3;
  rotate_lineup(lineup, 1);
  EXPECT_EQ(lineup[1], 1);
  EXPECT_EQ(lineup[2], 2);
  EXPECT_EQ(lineup[0], 3);
  rotate_lineup(lineup, -1);
  EXPECT_EQ(lineup[0], 1);
  EXPECT_EQ(lineup[159], 3);
  rotate_lineup(lineup, 160 * 3 + 2);
  EXPECT_EQ(lineup[2], 1);
}

}  // namespace
