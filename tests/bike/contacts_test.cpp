// Contacts: the geometric tests on single triangles, the tyre law and the
// wheel contact's friction and rolling resistance, then bikes on fixture
// terrains, statues and each other, and a bike on a shipped track.
#include <cstring>

#include "bike/rider_control.h"
#include "core/helpers.h"
#include "terrain/height_field.h"
#include "ride_fixture.h"

namespace {

using Contacts = RideTest;

constexpr float R_FRONT = 0.8333f, R_TYRE = 0.3333f;
const Vec3 AXLE_X = {1, 0, 0};

void expect_vec(Vec3 got, Vec3 want, float tolerance) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

TEST(ContactLaws, TyreCompressionGivesSpringAndDamping) {
  struct Row {
    float depth;
    float k, c;
  } rows[] = {
      {1.0f / 12, 1375, 235.9375f},  // one inch: a quarter of the tyre section
      {0.0f, 1000, 200},
      {1.0f / 3, 25000, 2500},
      {1.0f, 25000, 2500},  // compression stops at the whole section
  };
  for (const Row& row : rows) {
    float k, c;
    tyre_law(row.depth, 1.0f / 3, &k, &c);
    EXPECT_NEAR(k, row.k, 1e-3) << row.depth;
    EXPECT_NEAR(c, row.c, 1e-4) << row.depth;
  }
  float erp, cfm;
  soft_parameters(1375, 235.9375f, &erp, &cfm);
  EXPECT_NEAR(cfm, 1 / (235.9375 + 1375 / 128.0), 1e-8);
  EXPECT_NEAR(erp, 1375 / 128.0 / (235.9375 + 1375 / 128.0), 1e-6);
}

TEST(ContactLaws, NormalFixKeepsWallsHorizontalAndGroundUp) {
  struct Row {
    Vec3 in, out;
  } rows[] = {
      {{0, -1, 0}, {0, 1, 0}},            // straight down: up
      {{0.01f, -1, 0}, {0, 1, 0}},        // almost no horizontal part: up
      {{-0.99f, -0.14f, 0}, {-1, 0, 0}},  // a wall leaning over: horizontal
      {{0, -0.5f, 0.5f}, {0, 0, 1}},
      {{3, 4, 0}, {0.6f, 0.8f, 0}},       // pointing up: only normalised
      {{0, 2, 0}, {0, 1, 0}},
  };
  for (const Row& row : rows) expect_vec(fix_normal(row.in), row.out, 1e-6f);
}

TEST(ContactLaws, CirclePointOnAndOffTheAxis) {
  Vec3 c = {1, 2, 3};
  expect_vec(circle_point(c, AXLE_X, 2, Vec3{5, 2, 0}), Vec3{1, 2, 1}, 1e-6f);
  expect_vec(circle_point(c, AXLE_X, 2, Vec3{1, 7, 3}), Vec3{1, 4, 3}, 1e-6f);
  // On the axle every point is as near: the first fallback not along the
  // axle is (0, R, 0).
  expect_vec(circle_point(c, AXLE_X, 2, Vec3{9, 2, 3}), Vec3{1, 4, 3}, 1e-6f);
  expect_vec(circle_point(c, Vec3{0, 1, 0}, 2, c), Vec3{3, 2, 3}, 1e-6f);
}

TEST(ContactLaws, SphereSphereNormalPointsFromTheFirst) {
  ContactHit hit;
  ASSERT_TRUE(sphere_sphere(Vec3{0, 0, 0}, 1, Vec3{0, 1.5f, 0}, 1, &hit));
  EXPECT_FLOAT_EQ(hit.depth, 0.5f);
  expect_vec(hit.normal, Vec3{0, 1, 0}, 1e-6f);
  expect_vec(hit.point, Vec3{0, 0.75f, 0}, 1e-6f);
  EXPECT_FALSE(sphere_sphere(Vec3{0, 0, 0}, 1, Vec3{2, 0, 0}, 1, &hit));
}

// Flat cell (10, 10) at height 0: T1 is (10,10), (10,11), (11,11).
struct Triangle {
  Vec3 v[3];
};
Triangle flat_t1() { return {{{10, 0, 10}, {10, 0, 11}, {11, 0, 11}}}; }

TEST(ContactLaws, SphereAgainstATriangle) {
  Triangle t = flat_t1();
  float corner = std::sqrt(0.01f + 0.01f + 0.09f);
  struct Row {
    const char* what;
    Vec3 c;
    float r;
    float depth;
    Vec3 normal;
  } rows[] = {
      {"over", {10.25f, 0.2f, 10.75f}, 0.5f, 0.3f, {0, 1, 0}},
      {"beside an edge", {9.8f, 0.1f, 10.5f}, 0.5f, 0.5f - std::sqrt(0.05f), Vec3{-0.2f, 0.1f, 0} / std::sqrt(0.05f)},
      {"beyond a corner", {9.9f, 0.1f, 9.7f}, 0.5f, 0.5f - corner, Vec3{-0.1f, 0.1f, -0.3f} / corner},
      {"deep under it", {10.25f, -1.5f, 10.75f}, 0.5f, 2.0f, {0, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ContactHit hit = sphere_triangle(row.c, row.r, t.v);
    EXPECT_NEAR(hit.depth, row.depth, 1e-5);
    expect_vec(hit.normal, row.normal, 1e-5f);
    expect_vec(hit.point, row.c - hit.normal * row.r, 1e-5f);
  }
  // Deep under a slope but outside it seen from above: nothing.
  Triangle slope = {{{10, 0, 10}, {10, 5, 11}, {11, 5, 11}}};
  EXPECT_LE(sphere_triangle(Vec3{9.5f, -3, 10.5f}, 0.5f, slope.v).depth, 0);
}

TEST(ContactLaws, TorusAgainstATriangle) {
  Triangle t = flat_t1();
  struct Row {
    const char* what;
    Vec3 c;
    float depth;
    Vec3 normal;  // normalised before comparing
  } rows[] = {
      {"resting, 0.05 ft into the tyre", {10.25f, R_FRONT + R_TYRE - 0.05f, 10.75f}, 0.05f, {0, 1, 0}},
      {"centre circle 0.1 ft below the plane", {10.25f, R_FRONT - 0.1f, 10.75f}, R_TYRE + 0.1f, {0, 1, 0}},
      {"whole circle under the plane", {10.25f, -R_FRONT - 1, 10.75f}, 2 * R_FRONT, {0, 1, 0}},
      // Lowest point beyond edge 1, which runs along the axle: the Newton
      // search finds its nearest point (10.5, 0, 11).
      {"against an edge", {10.5f, R_FRONT + 0.1f, 11.2f},
       R_TYRE - (std::sqrt((R_FRONT + 0.1f) * (R_FRONT + 0.1f) + 0.04f) - R_FRONT), {0, R_FRONT + 0.1f, 0.2f}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ContactHit hit = torus_triangle(row.c, AXLE_X, R_FRONT, R_TYRE, t.v);
    EXPECT_NEAR(hit.depth, row.depth, 1e-4);
    expect_vec(normalize(hit.normal), normalize(row.normal), 1e-3f);
  }
  EXPECT_LE(torus_triangle(Vec3{10.25f, 5, 10.75f}, AXLE_X, R_FRONT, R_TYRE, t.v).depth, 0);
  // The roost query leaves the search out.
  EXPECT_LE(torus_triangle(rows[3].c, AXLE_X, R_FRONT, R_TYRE, t.v, false).depth, 0);
}

TEST_F(Contacts, WheelQueriesAgreeOnFlatGroundAndFollowTheCheckerboard) {
  Vec3 c = {20.4f, R_FRONT + R_TYRE - 0.08f, 31.7f};
  ContactHit deepest = wheel_terrain(terrain(), c, AXLE_X, R_FRONT, R_TYRE);
  ContactHit first = wheel_terrain_first(terrain(), c, AXLE_X, R_FRONT, R_TYRE);
  EXPECT_NEAR(deepest.depth, 0.08f, 1e-5);
  EXPECT_NEAR(first.depth, 0.08f, 1e-5);
  expect_vec(deepest.normal, Vec3{0, 1, 0}, 1e-6f);
  // Both triangles of every cell face up, on either diagonal.
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      Vec3 t[2][3];
      cell_triangles(terrain(), i, j, t[0], t[1]);
      for (auto& tri : t) EXPECT_GT(cross(tri[1] - tri[0], tri[2] - tri[0]).y, 0);
    }
}

// Erosion and the editor change heights under a wheel between queries; the
// wheel must meet the ground as it is now, not as it was.
TEST(ContactLaws, WheelQueryFollowsTheGroundAsItChanges) {
  HeightField hf = {};
  height_field_create(&hf, 3, 1.25f);
  for (float slope : {0.0f, 0.3f, -0.2f, 0.3f, 0.0f}) {
    for (int j = 0; j < hf.N; ++j)
      for (int i = 0; i < hf.N; ++i) hf.heights[j * hf.N + i] = slope * j * hf.s;
    Vec3 c = {10.3f, 0, 9.6f};
    Vec3 n = normalize(Vec3{0, 1, -slope});
    // The lowest point of the tyre 0.05 into the ground along its normal.
    c.y = slope * c.z + (R_FRONT + R_TYRE - 0.05f) / n.y;
    ContactHit hit = wheel_terrain(&hf, c, AXLE_X, R_FRONT, R_TYRE);
    SCOPED_TRACE(testing::Message() << "slope " << slope);
    EXPECT_NEAR(hit.depth, 0.05f, 1e-4);
    expect_vec(hit.normal, n, 1e-5f);
  }
  height_field_free(&hf);
}

// Rolling ground with a 1.5 ft step past the tenth sample column and, with
// `spikes`, random tall samples at about one in ten.
void rough_ground(HeightField* hf, Mt19937* spikes) {
  height_field_create(hf, 3, 1.25f);
  for (int j = 0; j < hf->N; ++j)
    for (int i = 0; i < hf->N; ++i)
      hf->heights[j * hf->N + i] = 0.6f * std::sin(0.9f * i) * std::cos(0.7f * j) + (i > 9 ? 1.5f : 0.0f) +
                                   (spikes && mt_f24(spikes) < 0.1f ? 2.5f * mt_f24(spikes) : 0.0f);
}

// The wheel query skips most triangles unseen (above, beside or beyond the
// tyre); skipping must never change its answer. Against the plain search
// (every triangle of the cells under the wheel, the first deepest in cell
// order) on rough ground with steps and steep faces, for wheels leaning,
// turned, resting, buried and in the air.
TEST(ContactLaws, WheelQueryFindsThePlainSearchsDeepestTriangle) {
  HeightField hf = {};
  Mt19937 random;
  mt_seed(&random, 7);
  rough_ground(&hf, &random);
  auto plain = [&](Vec3 c, Vec3 a, float R, float r) {
    float reach = R + r;
    auto bound = [&](float g) { return !(g > -1) ? -1 : !(g < (float)hf.N) ? hf.N : (int)g; };
    int i0 = bound(std::floor((c.x - reach) / hf.s)), i1 = bound(std::ceil((c.x + reach) / hf.s));
    int j0 = bound(std::floor((c.z - reach) / hf.s)), j1 = bound(std::ceil((c.z + reach) / hf.s));
    ContactHit best = {};
    for (int j = j0; j < j1; ++j)
      for (int i = i0; i < i1; ++i) {
        Vec3 t[2][3];
        cell_triangles(&hf, i, j, t[0], t[1]);
        for (auto& tri : t) {
          ContactHit hit = torus_triangle(c, a, R, r, tri);
          if (hit.depth > best.depth) best = hit;
        }
      }
    if (best.depth > 0) best.normal = fix_normal(best.normal);
    return best;
  };
  int touching = 0;
  for (int n = 0; n < 4000; ++n) {
    float x = 1 + 18 * mt_f24(&random), z = 1 + 18 * mt_f24(&random);
    float heading = 6.2832f * mt_f24(&random), lean = 1.4f * (mt_f24(&random) - 0.5f);
    if (n % 8 == 0) lean = 1.5f;  // lying on its side
    if (n % 4 == 2) {
      // Alongside the step, the tyre's side against its face.
      x = 11.4f + 1.2f * mt_f24(&random);
      heading = 0.2f * (mt_f24(&random) - 0.5f);
    }
    Vec3 a = normalize(Vec3{std::cos(heading) * std::cos(lean), std::sin(lean), std::sin(heading) * std::cos(lean)});
    float y = height_at(&hf, x, z) + R_FRONT + R_TYRE * (2.5f * mt_f24(&random) - 1.5f);
    if (n % 16 == 1) y -= 3;  // buried
    Vec3 c = {x, y, z};
    ContactHit got = wheel_terrain(&hf, c, a, R_FRONT, R_TYRE);
    ContactHit want = plain(c, a, R_FRONT, R_TYRE);
    SCOPED_TRACE(testing::Message() << "wheel " << n << " at " << x << ", " << y << ", " << z);
    ASSERT_EQ(got.depth, want.depth);
    if (!(want.depth > 0)) continue;
    ++touching;
    expect_vec(got.point, want.point, 1e-4f);
    expect_vec(got.normal, want.normal, 1e-4f);
  }
  // Most poses touch, so the comparison is not of empty answers.
  EXPECT_GT(touching, 2000);
  height_field_free(&hf);
}

TEST(ContactLaws, TheSphereTouchQueryAgreesWithTheDeepestContact) {
  HeightField hf = {};
  Mt19937 random;
  mt_seed(&random, 11);
  rough_ground(&hf, nullptr);
  int touching = 0, clear = 0;
  for (int n = 0; n < 2000; ++n) {
    // Some spheres over the map's edge, where the edge samples continue.
    float x = -4 + 28 * mt_f24(&random), z = -4 + 28 * mt_f24(&random), r = 0.2f + 4 * mt_f24(&random);
    Vec3 c = {x, height_at(&hf, x, z) + r * (2 * mt_f24(&random) - 0.2f), z};
    bool deepest = sphere_terrain(&hf, c, r).depth > 0;
    SCOPED_TRACE(testing::Message() << "sphere " << n << " at " << c.x << ", " << c.y << ", " << c.z << " r " << r);
    ASSERT_EQ(sphere_touches_terrain(&hf, c, r), deepest);
    (deepest ? touching : clear)++;
  }
  EXPECT_GT(touching, 400);
  EXPECT_GT(clear, 400);
  EXPECT_FALSE(sphere_touches_terrain(&hf, Vec3{5, NAN, 5}, 1));
  height_field_free(&hf);
}

TEST(ContactLaws, FrictionDirectionAcrossTheSlideOrAlongTheRoll) {
  Vec3 up = {0, 1, 0};
  struct Row {
    Vec3 velocity;
    Vec3 fdir;
  } rows[] = {
      {{3, 0, 0}, {0, 0, -1}},          // sliding sideways: across the slide
      {{1.0f / 64, 0, 0}, {0, 0, -1}},  // hardly sliding: rolling direction up x axle
      {{0, 0, 0}, {0, 0, -1}},
      {{0, 0, -4}, {-1, 0, 0}},
  };
  for (const Row& row : rows) expect_vec(friction_direction(up, row.velocity, AXLE_X), row.fdir, 1e-6f);
}

TEST(ContactLaws, RollingResistanceFadesInBelowOneFootPerSecond) {
  SurfaceType ground;
  surface_type_defaults(&ground);  // 5 ... 15 lbf
  struct Row {
    Vec3 v;
    float compression;
    Vec3 force;
  } rows[] = {
      {{0, 0, -0.5f}, 0.5f, {0, 0, 5}},  // half the table force
      {{0, 0, -2}, 0.5f, {0, 0, 10}},    // the full force
      {{0, 0, -40}, 0, {0, 0, 5}},
      {{3, 0, 4}, 1, {-9, 0, -12}},
      {{0, 0, 0}, 1, {0, 0, 0}},
  };
  for (const Row& row : rows) expect_vec(rolling_force(&ground, row.v, row.compression), row.force, 1e-4f);
}

float flat(float, float) { return 0; }
float downhill_forward(float, float z) { return 0.1f * z; }

// Vertical force the terrain put on a wheel in the last world step.
float wheel_load(const Bike* bike, int w) { return (float)bike->wheels[w].contact.feedback.f1[1]; }

TEST_F(Contacts, AHeldBikeSettlesOnItsTyresAsTheirLawPredicts) {
  set_heights(flat);
  Bike* bike = bike_at(32, 24);
  ASSERT_TRUE(bike->assets.shapes[BIKE_FRAME]) << "the shipped shapes are needed";
  hold_upright(bike);
  run_seconds(3);
  float total = 0;
  for (int w = 0; w < 2; ++w) {
    const WheelContact& c = bike->wheels[w].contact;
    ASSERT_GT(c.depth, 0) << w;
    float k, damping;
    tyre_law(c.depth, bike->wheels[w].tire_radius, &k, &damping);
    // At rest a soft contact carries spring rate x depth.
    EXPECT_NEAR(wheel_load(bike, w), k * c.depth, 0.03f * k * c.depth) << w;
    EXPECT_NEAR(c.normal[1], 1, 1e-6);
    total += wheel_load(bike, w);
  }
  EXPECT_NEAR(total, bike->total_mass * 32, 0.03f * bike->total_mass * 32);
  EXPECT_LT(length(velocity(bike)), 0.05f);
  // Standing on its wheels, nothing else touches.
  EXPECT_FALSE(bike_contacts(bike, terrain()));
}

TEST_F(Contacts, AHeldBikeRollsFreelyDownASlope) {
  set_heights(downhill_forward);
  Bike* bike = bike_at(32, 40);
  hold_upright(bike);
  float z0 = position(bike).z;
  run_seconds(3);
  Vec3 v = velocity(bike);
  // Gravity along a 0.1 slope gives at most 3.2 ft/s^2; the tyres roll and
  // resist a little.
  EXPECT_LT(v.z, -3.0f);
  EXPECT_GT(v.z, -9.6f);
  EXPECT_LT(position(bike).z, z0 - 4);
  float rim_speed = (float)dJointGetHingeAngleRate(bike->joints[JOINT_REAR_AXLE]) *
                    (bike->wheels[WHEEL_REAR].radius + bike->wheels[WHEEL_REAR].tire_radius);
  EXPECT_NEAR(rim_speed, length(v), 0.1f * length(v));
  EXPECT_GT(bike->wheels[WHEEL_FRONT].contact.depth, 0);
  EXPECT_GT(bike->wheels[WHEEL_REAR].contact.depth, 0);
}

TEST_F(Contacts, ABikeWithoutShapesStillStandsOnItsWheels) {
  // Missing shape files: the bodies have no contacts, the wheels do.
  put("generic_frame.shp", "2\n0 0 0 1 1 1");  // a record cut short
  Bike* bike = bike_at(32, 24);
  EXPECT_EQ(bike->assets.shapes[BIKE_FRAME], nullptr);
  hold_upright(bike);
  run_seconds(1);
  EXPECT_GT(bike->wheels[WHEEL_FRONT].contact.depth, 0);
  EXPECT_GT(bike->wheels[WHEEL_REAR].contact.depth, 0);
}

TEST_F(Contacts, BlownUpBodiesMakeNoContactsAndDoNotCrash) {
  Bike* bike = bike_at(32, 24);
  for (double bad : {(double)NAN, (double)INFINITY, -1e30, 1e30}) {
    for (int b = 0; b < BIKE_BODY_COUNT; ++b) dBodySetPosition(bike->bodies[b], bad, bad, bad);
    EXPECT_FALSE(bike_contacts(bike, terrain()));
    bike_vs_statues(bike, track);
    EXPECT_EQ(bike->wheels[WHEEL_FRONT].contact.depth, 0);
    EXPECT_EQ(bike->crash_counter, 0);
  }
}

// One statue whose shape is a single sphere of radius 2 at its origin.
int sphere_statue(Contacts* t, float x, float height, float z) {
  t->put("ball.shp", "1\n0 0 0 2 0.8 20000 2000\n");
  int k = add_statue(t->track, x, height, z, 0, nullptr, nullptr, "@ball.shp", false);
  rebuild_statue_grid(t->track);
  return k;
}

TEST_F(Contacts, AWheelOnAStatueTouchesAndMarksIt) {
  Bike* bike = make_bike();
  // Front wheel centre right above the ball, tyre 0.1 ft into it; the rest
  // of the bike well above the ground.
  int k = sphere_statue(this, 30, 10, 30);
  place_bike(bike, 30, 10 + 2 + R_TYRE + R_FRONT - 0.1f - 1.09f, 30 - 1.11f, 0);
  tick = 77;
  physics_set_clock(tick, 0);
  bike_contacts(bike, terrain());
  ASSERT_EQ(bike->wheels[WHEEL_FRONT].contact.depth, 0);
  int joints = dBodyGetNumJoints(bike->bodies[BIKE_FRONT_WHEEL]);
  bike_vs_statues(bike, track);
  const WheelContact& c = bike->wheels[WHEEL_FRONT].contact;
  EXPECT_NEAR(c.depth, 0.1f, 1e-3);
  EXPECT_NEAR(c.normal[1], 1, 1e-3);  // out of the ball towards the wheel, as out of the ground
  EXPECT_EQ(bike->wheels[WHEEL_REAR].contact.depth, 0);
  EXPECT_EQ(array_at<Statue>(&track->statues, k)->touch_tick, 77);
  EXPECT_EQ(dBodyGetNumJoints(bike->bodies[BIKE_FRONT_WHEEL]), joints + 1);
  EXPECT_TRUE(wheel_touching(bike, WHEEL_FRONT));
}

TEST_F(Contacts, AStatueInTwoGridCellsIsMetOnce) {
  // The fixture is 64 ft wide: grid cells are 6 ft from 8 ft on; a ball at
  // x = 26 of radius 2 lies in the cells of x = 24 and x = 28.
  sphere_statue(this, 26, 10, 30);
  ASSERT_NE(statue_cell_of(track, 24), statue_cell_of(track, 28));
  Bike* bike = make_bike();
  place_bike(bike, 26, 10 + 2 + R_TYRE + R_FRONT - 0.1f - 1.09f, 30 - 1.11f, 0);
  int joints = dBodyGetNumJoints(bike->bodies[BIKE_FRONT_WHEEL]);
  bike_vs_statues(bike, track);
  EXPECT_EQ(dBodyGetNumJoints(bike->bodies[BIKE_FRONT_WHEEL]), joints + 1);
}

TEST_F(Contacts, TheRiderHittingAStatueFastCrashes) {
  struct Row {
    float speed;
    float collision;
    bool crash;
  } rows[] = {{25, 0, true}, {19, 0, false}, {25, -5, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.speed);
    Bike* bike = make_bike();
    track_deallocate(track);
    track_create_empty(track, "fixture", 5, 1.0f);
    // The ball just ahead of the rider's chest.
    sphere_statue(this, 30, 20, 30);
    place_bike(bike, 30, 20 - 4.5f, 30 - 4.12f + 2.3f, 0);
    set_velocity(bike, Vec3{0, 0, -row.speed});
    bike->collision = row.collision;
    bike_vs_statues(bike, track);
    EXPECT_EQ(bike->crash_counter > 0, row.crash);
    if (row.crash) {
      EXPECT_EQ(bike->crash_counter, 512);
      EXPECT_EQ(bike->crash_count, 1);
      EXPECT_EQ(dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0), nullptr);
    }
  }
}

TEST_F(Contacts, BikeAgainstBikeAggression) {
  // b behind a; a faces -z; offsets put one wheel into the other.
  struct Row {
    const char* what;
    float b_dz, b_angle;  // where b stands relative to a
    float va, vb;         // forward frame speeds
    bool b_state_driven;
    int touched;          // of b's parts
    float a_value, b_value;
  } rows[] = {
      {"rear wheels only", 13.2f, (float)M_PI, 10, 20, false, PART_REAR_WHEEL, 0, 0},
      {"b's front wheel into a's rear wheel", 6.39f, 0, 10, 20, false, PART_FRONT_WHEEL, -640, 256},
      {"struck bike slower than 5 ft/s", 6.39f, 0, 4.9f, 20, false, PART_FRONT_WHEEL, 0, 0},
      {"striking bike slower than 10 ft/s", 6.39f, 0, 10, 9.9f, false, PART_FRONT_WHEEL, -640, 0},
      {"front wheels into each other", 0.71f, (float)M_PI, 10, 12, false, PART_FRONT_WHEEL, 192, 192},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bike* a = make_bike();
    Bike* b = make_bike();
    place_bike(a, 30, 20, 30, 0);
    place_bike(b, 30, 20, 30 + row.b_dz, row.b_angle);
    set_velocity(a, Vec3{0, 0, -row.va});
    set_velocity(b, Vec3{0, 0, -row.vb});
    physics_set_clock(5, 0);
    EXPECT_EQ(bike_vs_bike(a, b, row.b_state_driven), row.touched);
    EXPECT_EQ(a->collision, row.a_value);
    EXPECT_EQ(b->collision, row.b_value);
    EXPECT_EQ(a->last_bike_contact_tick, 5);
    EXPECT_EQ(b->first_bike_contact_tick, 5);
  }
}

TEST_F(Contacts, AStateDrivenBikesFrontWheelOnlyCountsAgainstTheFrame) {
  Bike* a = make_bike();
  Bike* b = make_bike();
  place_bike(a, 30, 20, 30, 0);
  // b comes from the side, its front wheel against a's frame.
  place_bike(b, 30.19f, 20, 32.89f, (float)M_PI / 2);
  set_velocity(a, Vec3{0, 0, -10});
  set_velocity(b, Vec3{-20, 0, 0});
  int joints_a = dBodyGetNumJoints(a->bodies[BIKE_FRAME]);
  int touched = bike_vs_bike(a, b, true);
  ASSERT_NE(touched & PART_FRONT_WHEEL, 0);
  // No joint and no force on the local frame, but the aggression rule ran.
  EXPECT_EQ(dBodyGetNumJoints(a->bodies[BIKE_FRAME]), joints_a);
  EXPECT_EQ(length(vec3_from(dBodyGetForce(a->bodies[BIKE_FRAME]))), 0);
  EXPECT_EQ(a->collision, -640);
  EXPECT_EQ(b->collision, 256);
}

TEST_F(Contacts, TheFastestBikesFirstContactMakesJointsLaterOnesForces) {
  // c is ahead of a, d behind it; each touches a only. d is fastest.
  Bike* a = make_bike();
  Bike* c = make_bike();
  Bike* d = make_bike();
  place_bike(a, 30, 20, 30, 0);
  place_bike(c, 30, 20, 30 - 6.39f, 0);
  place_bike(d, 30, 20, 30 + 6.39f, 0);
  set_velocity(a, Vec3{0, 0, -10});
  set_velocity(c, Vec3{0, 0, -20});
  set_velocity(d, Vec3{0, 0, -30});
  int c_joints = dBodyGetNumJoints(c->bodies[BIKE_REAR_WHEEL]);
  int d_joints = dBodyGetNumJoints(d->bodies[BIKE_FRONT_WHEEL]);
  physics_set_clock(9, 0);
  Bike* all[] = {a, c, d};
  contacts_step(track, all, 3);
  // (d, c) apart, (d, a) first for a: joints; (c, a) second for a: forces.
  EXPECT_GT(dBodyGetNumJoints(d->bodies[BIKE_FRONT_WHEEL]), d_joints);
  EXPECT_EQ(dBodyGetNumJoints(c->bodies[BIKE_REAR_WHEEL]), c_joints);
  EXPECT_GT(length(vec3_from(dBodyGetForce(c->bodies[BIKE_REAR_WHEEL]))), 0);
}

TEST_F(Contacts, OverlappingBikesPushedByForcesSeparateGently) {
  // Three bikes in one another: each bike's first pair makes joints, the
  // rest push with forces, which once threw wheels off at 130 ft/s.
  struct Row {
    const char* what;
    float dz, angle;  // of the outer two against the middle one
  } rows[] = {{"all in one place", 0, 0}, {"half a bike apart", 2.5f, 0}, {"head to head", 1, (float)M_PI}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Bike* middle = bike_at(30, 30, 0);
    float y = position(middle).y - 1;
    for (float side : {-1.0f, 1.0f}) place_bike(make_bike(), 30, y, 30 + side * row.dz, side * row.angle);
    float fastest = 0;
    for (int k = 0; k < 256; ++k) {
      run_tick();
      for (Bike* bike : bikes)
        for (int body = 0; body < BIKE_BODY_COUNT; ++body) fastest = std::fmax(fastest, length(velocity(bike, body)));
    }
    EXPECT_LT(fastest, 30.0f);
    for (Bike* bike : bikes) destroy_bike(bike);
    bikes.clear();
  }
}

TEST_F(Contacts, ABikeDroppedOnTheShippedStartStraightStandsOnItsWheels) {
  track_deallocate(track);
  TrackLoadOptions options = {};
  ASSERT_TRUE(track_load(track, "rabbithill", "Rabbit Hill", &options));
  ASSERT_GT(track->start_slot_count, 0);
  for (int slot : {0, track->start_slot_count - 1}) {
    SCOPED_TRACE(slot);
    const StartSlot& s = track->start_slots[slot];
    float x = s.position[0] + std::sin(s.angle) * 0.625f, z = s.position[2] + std::cos(s.angle) * 0.625f;
    Bike* bike = make_bike();
    drop_bike(bike, x, z, s.angle);
    hold_upright(bike);
  }
  run_seconds(3);
  for (Bike* bike : bikes) {
    EXPECT_GT(bike->wheels[WHEEL_FRONT].contact.depth, 0);
    EXPECT_GT(bike->wheels[WHEEL_REAR].contact.depth, 0);
    EXPECT_FALSE(bike_contacts(bike, terrain()));
    Vec3 p = position(bike);
    float ground = height_at(terrain(), p.x, p.z);
    EXPECT_GT(p.y - ground, 1.2f);
    EXPECT_LT(length(velocity(bike)), 1.0f);
  }
}

}  // namespace
