// Bikes on terrain: a fresh physics world, the shipped game data (bike
// shapes, tracks) behind an empty home folder, a small flat fixture track,
// and a tick that runs the way race control runs it: contacts, world step,
// bike steps.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/test_support.h"
#include "physics_fixture.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/world.h"
#include "files/data.h"
#include "terrain/height_field.h"
#include "track/track.h"

class RideTest : public ::testing::Test {
 public:
  TempFolder home{"kx_ride"};
  DataFolderScope scope{home.root, std::getenv("KX_BIN_DIR") ? std::getenv("KX_BIN_DIR") : "/nonexistent"};
  LogCapture captured;
  Track* track = nullptr;
  std::vector<Bike*> bikes;
  std::vector<dJointID> holds;
  int tick = 0;

  void SetUp() override {
    ASSERT_TRUE(physics_init());
    physics_set_clock(0, 0);
    track = (Track*)std::calloc(1, sizeof(Track));
    // 65 x 65 samples one foot apart, flat at 0.
    track_create_empty(track, "fixture", 5, 1.0f);
  }

  void TearDown() override {
    for (dJointID j : holds) dJointDestroy(j);
    for (Bike* b : bikes) destroy_bike(b);
    physics_shutdown();
    track_deallocate(track);
    std::free(track);
    shape_cache_reset();
    model_cache_reset();
  }

  HeightField* terrain() { return &track->terrain; }

  void set_heights(float (*height)(float x, float z)) {
    HeightField* hf = terrain();
    for (int j = 0; j < hf->N; ++j)
      for (int i = 0; i < hf->N; ++i) hf->heights[j * hf->N + i] = height(i * hf->s, j * hf->s);
  }

  // A data file in the home folder (seen before the shipped data).
  void put(const std::string& name, const std::string& bytes) {
    write_file(home.root + "/Kestrix/" + name, bytes);
    data_rescan();
  }

  Bike* make_bike(const char* model = "crf450(2013)") {
    Bike* bike = create_bike(model, (int)bikes.size(), "7", nullptr, nullptr, nullptr, nullptr);
    bikes.push_back(bike);
    return bike;
  }

  // A bike standing on its wheels where race control would put it: at the
  // nearest sample's height, raised by 0.25 ft while it collides.
  Bike* bike_at(float x, float z, float angle = 0, const char* model = "crf450(2013)") {
    Bike* bike = make_bike(model);
    drop_bike(bike, x, z, angle);
    return bike;
  }

  void drop_bike(Bike* bike, float x, float z, float angle) {
    const HeightField* hf = terrain();
    float y = sample(hf, (int)std::lround(x / hf->s), (int)std::lround(z / hf->s));
    place_bike(bike, x, y, z, angle);
    for (int k = 0; k < 400 && bike_collides(bike, track); ++k) move_bike(bike, 0, 0.25, 0);
  }

  // Stand-ins for what the rider does, for tests of the bike alone: the
  // rider body fixed on the frame, and the frame kept from rolling over.
  void hold_rider(Bike* bike) {
    dJointID j = dJointCreateFixed(physics_world(), 0);
    dJointAttach(j, bike->bodies[BIKE_RIDER], bike->bodies[BIKE_FRAME]);
    dJointSetFixed(j);
    holds.push_back(j);
  }
  void hold_upright(Bike* bike) {
    dJointID m = dJointCreateAMotor(physics_world(), 0);
    dJointAttach(m, bike->bodies[BIKE_FRAME], 0);
    dJointSetAMotorNumAxes(m, 1);
    const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    // No roll rate about the frame's z axis as it starts.
    dJointSetAMotorAxis(m, 0, 0, r[2], r[6], r[10]);
    dJointSetAMotorParam(m, dParamVel, 0);
    dJointSetAMotorParam(m, dParamFMax, 2000);
    holds.push_back(m);
  }

  // One race tick for every bike made so far.
  void run_tick() {
    physics_set_clock(tick, 0);
    contacts_step(track, bikes.data(), (int)bikes.size());
    physics_step();
    for (Bike* b : bikes) bike_step(b);
    ++tick;
  }
  void run_seconds(float seconds) {
    for (int k = 0; k < (int)(seconds * 128); ++k) run_tick();
  }

  static Vec3 position(const Bike* bike, int body = BIKE_FRAME) {
    return vec3_from(dBodyGetPosition(bike->bodies[body]));
  }
  static Vec3 velocity(const Bike* bike, int body = BIKE_FRAME) {
    return vec3_from(dBodyGetLinearVel(bike->bodies[body]));
  }
  static void set_velocity(Bike* bike, Vec3 v) {
    for (int b = 0; b < BIKE_BODY_COUNT; ++b) dBodySetLinearVel(bike->bodies[b], v.x, v.y, v.z);
  }
};
