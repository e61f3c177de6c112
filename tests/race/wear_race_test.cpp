// Three robots race a lap of the shipped Harbor Arena with the ground's
// wear on and off: with --erode 50 the heights change only along where the
// bikes rode and the dirt moved stays about the same; with --erode 0 not
// one height changes. Prints what it measured ("[ wear ]" lines).
#include "race/session.h"

#include "../support/test_support.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/world.h"
#include "core/settings.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

class WearRace : public ::testing::Test {
 public:
  TempFolder home{"kx_wear"};
  // When KX_BIN_DIR is unset, the data folder scope is given a path that does not exist instead of
  // a null pointer.
  DataFolderScope scope{home.root, std::getenv("KX_BIN_DIR") ? std::getenv("KX_BIN_DIR") : "/nonexistent"};
  LogCapture captured;

  void SetUp() override {
    data_rescan();
    ASSERT_TRUE(physics_init());
    bike_catalogue_init();
    settings_reset();
    const char* tracks[] = {"harborarena"};
    settings_set_tracks(tracks, tracks, 1);
    ASSERT_TRUE(settings_select_track("harborarena"));
  }
  void TearDown() override {
    race_shutdown();
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
  }
};

TEST_F(WearRace, ruts_follow_the_riders_with_erosion_on_and_the_ground_stays_whole_with_it_off) {
  // Erosion off runs first, then on; each pass builds and shuts down its own race, so the second
  // starts from the track as loaded again.
  for (float erode : {0.0f, 50.0f}) {
    RaceConfig config = {};
    config.results_name = "@results.txt";
    config.erode = erode;
    config.roost_frequency = 250;
    race_init(&config);
    int lineup[RACE_SLOTS] = {LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT};
    ASSERT_TRUE(reset_race(lineup, false, false, 0, 1, 2)) << captured.text();
    const HeightField* hf = &current_track.terrain;
    const int N = hf->N;
    // The heights are copied right after the reset, so every later difference comes from the race
    // itself.
    std::vector<float> before(hf->heights, hf->heights + (size_t)N * N);
    // Samples within reach of a wheel's wear: wheel base, radius and
    // displacement around every place a bike's frame has been.
    std::vector<char> near_riders((size_t)N * N, 0);
    const float reach = 10;
    int most_particles = 0;
    // At most 100 seconds of ticks after the start; the loop ends sooner once the results are
    // final.
    int limit = race.timing.start_tick + 100 * TICKS_PER_SECOND;
    while (!race.timing.results_final && race.timing.tick < limit) {
      race_step();
      // Particles are counted on every tick, before the skip below, so no peak is missed.
      most_particles = std::max(most_particles, race.roost.active_count);
      // Rider positions are only recorded on every fourth tick, which keeps the marking cheap
      // while still covering the track the bikes rode.
      if (race.timing.tick % 4) continue;
      for (int s = 0; s < 3; s++) {
        if (!race.bikes[s]) continue;
        const dReal* p = dBodyGetPosition(race.bikes[s]->bodies[BIKE_FRAME]);
        // The box is clamped to the grid. For example, with a spacing s of 2 and x = 30, columns
        // 10 to 21 are scanned.
        int i0 = std::max(0, (int)((p[0] - reach) / hf->s)), i1 = std::min(N - 1, (int)((p[0] + reach) / hf->s) + 1);
        int j0 = std::max(0, (int)((p[2] - reach) / hf->s)), j1 = std::min(N - 1, (int)((p[2] + reach) / hf->s) + 1);
        for (int j = j0; j <= j1; j++)
          for (int i = i0; i <= i1; i++)
            if (hypot(i * hf->s - p[0], j * hf->s - p[2]) <= reach) near_riders[(size_t)j * N + i] = 1;
      }
    }
    int finished = 0;
    for (int s = 0; s < 3; s++) finished += race.timing.riders[s].finished;
    // The sum of all changes shows whether dirt was added or removed overall, while the sum of
    // absolute changes shows how much dirt moved in total.
    double moved = 0, net = 0;
    float deepest = 0, highest = 0;
    int changed = 0, away = 0;
    for (size_t k = 0; k < (size_t)N * N; k++) {
      float d = hf->heights[k] - before[k];
      // Exact comparison: untouched samples must be bit-for-bit equal to the copy.
      if (d == 0) continue;
      changed++, moved += fabs(d), net += d;
      deepest = std::min(deepest, d), highest = std::max(highest, d);
      if (!near_riders[k]) away++;
    }
    std::cout << "[ wear ] --erode " << erode << ", " << finished << " of 3 finished by tick " << race.timing.tick
              << ": up to " << most_particles << " particles, " << changed << " samples changed, deepest "
              << deepest << ", highest " << highest << ", net " << net << " of " << moved << " moved\n";
    // Roost particles are expected in both passes, so spraying does not depend on erosion.
    EXPECT_GT(most_particles, 0) << erode;
    if (erode == 0) {
      EXPECT_EQ(changed, 0);
      EXPECT_FALSE(hf->deformed);
      EXPECT_EQ(hf->terrain_version, 0);
    } else {
      EXPECT_GT(changed, 0);
      EXPECT_EQ(away, 0) << "heights changed away from where the riders rode";
      // For example, if 4 units of height moved in total, the net change must stay under 1.
      EXPECT_LT(fabs(net), 0.25 * moved) << "ruts and berms hold the same dirt";
    }
    race_shutdown();
  }
}

}  // namespace
