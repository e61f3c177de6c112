// Demos inside the race session on a small flat track with two gates:
// a recorded race played back passes the same gates at the same ticks, a
// rewind takes back the passes made after it, and the time trial keeps
// its lap files and brings its ghost.
#include "race/session.h"

#include "../terrain/track_fixture.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "demos/demo_file.h"
#include "race/race_demos.h"
#include "track/track.h"

#include <map>
#include <vector>

namespace {

const float GATE_X[2] = {30, 90};

class RaceDemo : public ::testing::Test {
 public:
  ScratchDataFolders folders{"kx_race_demo"};
  LogCapture captured;
  RaceConfig config = {};

  void SetUp() override {
    std::string dir = folders.home + "tracks/ring";
    write_flat_race_track(dir, 4, true);
    data_rescan();
    settings_reset();
    const char* track[] = {"tracks/ring"};
    settings_set_tracks(track, track, 1);
    ASSERT_TRUE(settings_select_track("tracks/ring"));
    ASSERT_TRUE(physics_init());
    demos_reset();
    race_init(&config);
  }
  void TearDown() override {
    race_shutdown();
    demos_reset();
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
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

  // Each bike in `pace` stands in the zone of the gate it must pass next
  // for one tick every pace[slot] ticks after the drop (far from the gates
  // otherwise): the tick whose pose is recorded, so playback sees it too.
  static void run_scripted(const std::map<int, int>& pace, int ticks) {
    for (int n = 0; n < ticks; n++) {
      int tick = race.timing.tick;
      for (auto [slot, every] : pace) {
        int next = race.timing.riders[slot].gates_passed;
        bool due = tick > race.timing.start_tick && (tick + 1) % every == 0;
        if (due) teleport(race.bikes[slot], GATE_X[race_gate(&current_track, next)] + 1, 61);
        else teleport(race.bikes[slot], 10, 10);
      }
      race_step();
    }
  }

  static void run(int ticks) {
    for (int n = 0; n < ticks; n++) race_step();
  }

  // Every pass tick of a slot, in gate order.
  static std::vector<int> passes(int slot) {
    std::vector<int> out;
    const GateRecord* r = &race.timing.riders[slot];
    for (int k = 0; k < r->gates_passed; k++) out.push_back(pass_tick(r, k));
    return out;
  }

  void record_scripted_race() {
    int lineup[RACE_SLOTS] = {LINEUP_ROBOT, LINEUP_ROBOT};
    ASSERT_TRUE(reset_race(lineup, false, true, 0, 3, 0)) << captured.text();
    race.bikes[0]->activity = race.bikes[1]->activity = 1;
    run_scripted({{0, 64}, {1, 96}}, 2600);
  }
};

TEST_F(RaceDemo, APlayedBackRaceHasTheSamePassesAsTheRecordedOne) {
  record_scripted_race();
  int start = race.timing.start_tick;
  std::vector<int> recorded[2] = {passes(0), passes(1)};
  ASSERT_GE(recorded[0].size(), 6u) << "the faster rider finished three laps";
  ASSERT_GE(recorded[1].size(), 2u);

  int empty[RACE_SLOTS] = {};
  ASSERT_TRUE(reset_race(empty, true, false, 0, 1000, 0)) << captured.text();
  EXPECT_EQ(race.kind[0], KIND_STATES);
  EXPECT_EQ(race.kind[1], KIND_STATES);
  EXPECT_EQ(race.timing.start_tick, start) << "the demo's own start";
  EXPECT_EQ(race.timing.extra_laps, 3);
  EXPECT_FALSE(race_demos_absent(0)) << "a played rider with records";
  EXPECT_TRUE(race_demos_absent(2)) << "an empty slot";
  run(2600);
  for (int s = 0; s < 2; s++) {
    std::vector<int> played = passes(s);
    ASSERT_EQ(played.size(), recorded[s].size()) << "slot " << s;
    for (size_t k = 0; k < played.size(); k++)
      EXPECT_NEAR(played[k], recorded[s][k], 4) << "slot " << s << " gate " << k;
  }

  run(200);
  EXPECT_TRUE(race_demos_absent(0)) << "more than a second after the last record";

  // One second back from the end: passes after the target are taken back.
  int tick = race.timing.tick;
  ASSERT_TRUE(race_demos_seek(-1.0f, false));
  int target = tick - 128 - 1;
  EXPECT_EQ(race.timing.tick, target + 1) << "one race step after the target";
  for (int s = 0; s < 2; s++)
    for (int t : passes(s)) EXPECT_LE(t, target + 1) << "slot " << s;
}

TEST_F(RaceDemo, RewindingMidRaceTakesBackLaterPassesAndReplaysThem) {
  record_scripted_race();
  std::vector<int> recorded = passes(0);
  int empty[RACE_SLOTS] = {};
  ASSERT_TRUE(reset_race(empty, true, false, 0, 1000, 0));
  run(recorded[3] + 20);  // past the fourth pass
  ASSERT_EQ(passes(0).size(), 4u);
  int seconds = (recorded[3] - recorded[1]) / 128 + 1;
  ASSERT_TRUE(race_demos_seek(-(float)seconds, false));
  EXPECT_LT(passes(0).size(), 4u);
  run(recorded[3] + 20 - race.timing.tick);
  std::vector<int> again = passes(0);
  ASSERT_EQ(again.size(), 4u);
  for (size_t k = 0; k < 4; k++) EXPECT_NEAR(again[k], recorded[k], 4) << "gate " << k;

  ASSERT_TRUE(race_demos_seek(2.0f, false));
  EXPECT_EQ(race.timing.tick, recorded[3] + 20 + 256) << "a version-6 skip runs the race";
}

TEST_F(RaceDemo, PlayingTheDefaultDemoWhileRecordingRecordsNothing) {
  record_scripted_race();
  int empty[RACE_SLOTS] = {};
  ASSERT_TRUE(reset_race(empty, true, true, 0, 1000, 0));
  EXPECT_FALSE(demo_recording());
  bool told = false;
  for (int age = 0; age < 20; age++)
    told = told || std::string(message_line(age)) == "Can't record and play from same file - recording disabled";
  EXPECT_TRUE(told);
}

TEST_F(RaceDemo, ATimeTrialKeepsItsLapFilesAndRacesTheFastLapsGhost) {
  ASSERT_TRUE(reset_race(nullptr, false, false, 0, 0, 0)) << captured.text();
  ASSERT_TRUE(race.time_trial);
  EXPECT_TRUE(demo_recording()) << "every attempt is recorded";
  std::string lastlap = folders.home + "tracks/ring/lastlap.qvdemo", fastlap = folders.home + "tracks/ring/fastlap.qvdemo";
  // Until the first lap ends: no ghost and no fast lap.
  int guard = 0;
  while (!race.bikes[1] && guard++ < 2000) run_scripted({{0, 64}}, 1);
  ASSERT_TRUE(race.bikes[1]) << "the first lap brings the ghost";
  EXPECT_EQ(race.kind[1], KIND_STATES);
  EXPECT_TRUE(exists(fastlap));
  std::string first_lap = read_file(fastlap);
  EXPECT_EQ(first_lap.substr(0, 5), "QV06 ");
  EXPECT_TRUE(demo_playing());
  EXPECT_TRUE(demo_recording()) << "the next attempt is recorded";
  // The ghost rides the fast lap from where the new attempt starts.
  run_scripted({{0, 64}}, 64);
  EXPECT_FALSE(race_demos_absent(1));
  // The second lap ends ahead of the ghost, whose recording stopped at its
  // own lap end: it becomes the fast lap, and the new ghost rides it. (A
  // lap end puts the player back before the lap line: gates passed drop.)
  guard = 0;
  for (int before = race.timing.riders[0].gates_passed; guard++ < 4000;) {
    run_scripted({{0, 192}}, 1);
    if (race.timing.riders[0].gates_passed < before) break;
    before = race.timing.riders[0].gates_passed;
  }
  ASSERT_LT(guard, 4000);
  std::string second_lap = read_file(fastlap);
  EXPECT_FALSE(second_lap == first_lap);
  EXPECT_EQ(second_lap.substr(0, 7), "QV06 1 ");
  EXPECT_TRUE(race.bikes[1]);
  EXPECT_TRUE(exists(lastlap));
  EXPECT_FALSE(read_file(lastlap) == second_lap) << "a new attempt is being recorded";
}

}  // namespace
