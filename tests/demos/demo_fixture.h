// A physics world, a flat terrain and an empty data folder per test, bikes
// placed on the terrain, and the race view the demo code reads.
#pragma once
#include "../support/test_support.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/world.h"
#include "core/settings.h"
#include "demos/demo_file.h"
#include "demos/history.h"
#include "terrain/height_field.h"

#include <cstring>
#include <string>

// Per-test fixture for the demo code. Every array is indexed by slot (HISTORY_SLOTS entries), and
// race() hands out pointers into these arrays and into tick, so a DemoRace sees later fixture
// changes and must not be used after the fixture is torn down.
class DemoTest : public ::testing::Test {
 public:
  ScratchDataFolders folders{"kx_demos"};
  LogCapture captured;
  std::string home = folders.home;
  HeightField terrain = {};
  int tick = 0;
  int kinds[HISTORY_SLOTS] = {};
  Bike* bikes[HISTORY_SLOTS] = {};
  DemoParticipant riders[HISTORY_SLOTS] = {};
  float presence[HISTORY_SLOTS] = {};

  void SetUp() override {
    ASSERT_TRUE(physics_init());
    physics_set_clock(0, 0);
    height_field_create(&terrain, 6, 4.0f);  // 512 ft square, flat at 0
    // Every slot starts as SLOT_STATES, so any slot not given a kind by seat() is treated as
    // played from recorded states.
    for (int s = 0; s < HISTORY_SLOTS; s++) kinds[s] = SLOT_STATES;
    history_reset();
    demos_reset();
  }

  void TearDown() override {
    demos_reset();
    // Bikes are destroyed and their pointers cleared before physics_shutdown, so no bike outlives
    // the physics world it was made in.
    for (Bike*& b : bikes) {
      destroy_bike(b);
      b = nullptr;
    }
    height_field_free(&terrain);
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
  }

  // A bike in its rest pose at (x, y, z) above the rest build's origin.
  static Bike* bike_at(int slot, double x, double y, double z, const char* model = "crf450(2013)") {
    Bike* bike = create_bike(model, slot, "7", nullptr, nullptr, nullptr, nullptr);
    move_bike(bike, x, y, z);
    return bike;
  }

  void seat(int slot, int kind, const char* name, const char* number = "12") {
    kinds[slot] = kind;
    // Seated bikes are spread 10 apart along x so they do not overlap: slot 2 goes to (120, 5,
    // 200).
    bikes[slot] = bike_at(slot, 100 + 10 * slot, 5, 200);
    DemoParticipant* p = &riders[slot];
    // snprintf truncates to each field's size and always terminates it, so a long name or number
    // is cut rather than overflowing.
    std::snprintf(p->bike, sizeof p->bike, "crf450(2013)");
    std::snprintf(p->number, sizeof p->number, "%s", number);
    std::snprintf(p->name, sizeof p->name, "%s", name);
  }

  // The start tick, extra laps and track folder are fixed; duration 0 and time_trial are the only
  // settings a caller varies, the latter through the argument.
  DemoRace race(bool time_trial = false) {
    DemoRace r = {};
    r.tick = &tick;
    r.start_tick = 1700;
    r.duration = 0;
    r.extra_laps = 3;
    r.time_trial = time_trial;
    r.track_folder = "testtrack";
    r.kinds = kinds;
    r.bikes = bikes;
    r.riders = riders;
    r.terrain = &terrain;
    r.sound_presence = presence;
    return r;
  }

  std::string home_file(const std::string& name) { return read_file(home + name); }
  void put(const std::string& name, const std::string& bytes) {
    // data_rescan runs after the write so the data folder lookup sees the new file.
    write_file(home + name, bytes);
    data_rescan();
  }
};
