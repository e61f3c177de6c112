// Ground wear on a flat 65 x 65 terrain of spacing 1: deform's weights,
// flags and renderer rectangle, and the erosion queue's recording,
// deferral and rut-and-berm application.
#include "terrain/deform.h"
#include "terrain/height_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Rect {
  int i0, j0, i1, j1;
};
std::vector<Rect> changed;
void remember_change(int i0, int j0, int i1, int j1) { changed.push_back({i0, j0, i1, j1}); }

struct Wear : ::testing::Test {
  HeightField hf;
  ErosionQueue queue;

  void SetUp() override {
    height_field_create(&hf, 5, 1.0f);
    erosion_queue_clear(&queue);
    changed.clear();
    terrain_changed_hook = remember_change;
  }
  void TearDown() override {
    terrain_changed_hook = nullptr;
    height_field_free(&hf);
  }
  float at(int i, int j) const { return hf.heights[j * hf.N + i]; }
  double volume() const {
    double sum = 0;
    for (int k = 0; k < hf.N * hf.N; k++) sum += hf.heights[k];
    return sum;
  }
  // A wheel touching at (x, z), moving at `speed` along x, pushed by the
  // ground with horizontal force (fx, fz).
  static WheelWear wheel(float x, float z, float fx, float fz, float speed = 30, float depth = 0.1f) {
    return WheelWear{{x, 0, z}, depth, {fx, 500, fz}, {speed, 0, 0}};
  }
};

TEST_F(Wear, deform_weighs_by_distance_from_the_centre) {
  deform(&hf, 32, 32, 4, -1.0f);
  struct Case {
    int di, dj;
    float expected;
  } cases[] = {
      {0, 0, -1.0f},    // the full amount at the centre
      {2, 0, -0.5f},    // t = 1/2: 2t^3 - 3t^2 + 1 = 0.5
      {0, -1, -0.84375f},  // t = 1/4
      {4, 0, 0.0f},     // distance r: untouched
      {3, 3, 0.0f},     // beyond r
  };
  for (const Case& c : cases) EXPECT_NEAR(at(32 + c.di, 32 + c.dj), c.expected, 1e-5f) << c.di << "," << c.dj;
  EXPECT_TRUE(hf.deformed);
  EXPECT_EQ(hf.terrain_version, 1);
  EXPECT_FLOAT_EQ(hf.min_height, -1.0f);
  EXPECT_FLOAT_EQ(hf.max_height, 0.0f);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].i0, 28);
  EXPECT_EQ(changed[0].i1, 36);
  EXPECT_EQ(changed[0].j0, 28);
  EXPECT_EQ(changed[0].j1, 36);

  deform(&hf, 10, 10, 2, 3.0f);
  EXPECT_FLOAT_EQ(hf.max_height, 3.0f);
  EXPECT_EQ(hf.terrain_version, 2);
}

TEST_F(Wear, deform_of_nothing_a_locked_terrain_and_the_edge) {
  deform(&hf, 32, 32, 4, 0.0f);
  EXPECT_EQ(hf.terrain_version, 0);
  EXPECT_TRUE(changed.empty());

  hf.locked = true;
  deform(&hf, 32, 32, 4, 1.0f);
  EXPECT_EQ(at(32, 32), 0.0f);
  EXPECT_FALSE(hf.deformed);
  EXPECT_EQ(hf.terrain_version, 1);  // the renderer is still told
  hf.locked = false;

  // Samples off the grid are skipped; the renderer gets the whole rectangle.
  deform(&hf, 0.5f, 64, 3, 1.0f);
  EXPECT_GT(at(0, 64), 0.5f);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].i0, -3);
  EXPECT_EQ(changed[1].j1, 67);
  // Wild input changes nothing and does not hang.
  deform(&hf, 1e30f, -1e30f, 1e20f, 1.0f);
  deform(&hf, NAN, 3, 2, 1.0f);
  deform(&hf, 3, 3, 2, INFINITY);
  EXPECT_EQ(at(3, 3), 0.0f);
}

TEST_F(Wear, what_a_wheel_leaves_in_the_queue) {
  ErosionParams defaults;  // lower 50, upper 150, off speed 10, on speed 15
  erosion_defaults(&defaults);
  struct Case {
    const char* name;
    WheelWear wheel;
    bool recorded;
  } cases[] = {
      {"pushing hard at speed", wheel(20, 20, 120, 0), true},
      {"not touching", wheel(20, 20, 120, 0, 30, 0), false},
      {"too slow to dig", wheel(20, 20, 120, 0, 10), false},
      // Halfway between off and on speed the push counts half: 120 -> 60.
      {"half speed, half push, above erode_lower", wheel(20, 20, 120, 0, 12.5f), true},
      {"half speed below erode_lower", wheel(20, 20, 90, 0, 12.5f), false},
      {"exactly erode_lower", wheel(20, 20, 30, 40), false},
      {"vertical force alone", wheel(20, 20, 0, 0), false},
  };
  for (const Case& c : cases) {
    erosion_queue_clear(&queue);
    record_erosion(&queue, &hf, &c.wheel);
    EXPECT_EQ(erosion_queue_count(&queue), c.recorded ? 1 : 0) << c.name;
  }
  erosion_queue_clear(&queue);
  WheelWear half = wheel(20, 21, 120, 0, 12.5f);
  record_erosion(&queue, &hf, &half);
  EXPECT_FLOAT_EQ(queue.entries[0].force_x, 60.0f);
  EXPECT_FLOAT_EQ(queue.entries[0].z, 21.0f);

  // One slot always stays free: 1023 entries, then the rest is dropped.
  erosion_queue_clear(&queue);
  WheelWear hard = wheel(20, 20, 120, 0);
  for (int k = 0; k < 1100; k++) record_erosion(&queue, &hf, &hard);
  EXPECT_EQ(erosion_queue_count(&queue), EROSION_QUEUE_SIZE - 1);
}

TEST_F(Wear, erosion_waits_until_the_bike_has_gone_then_digs_four_entries_a_step) {
  WheelWear none[2] = {wheel(0, 0, 0, 0, 0, 0), wheel(0, 0, 0, 0, 0, 0)};
  WheelWear pushing[2] = {wheel(30, 30, 200, 0), wheel(29, 30, 200, 0)};
  float here[3] = {30, 0, 31};
  for (int k = 0; k < 3; k++) apply_erosion(&queue, &hf, pushing, here, 50);
  EXPECT_EQ(erosion_queue_count(&queue), 6);
  EXPECT_EQ(hf.terrain_version, 0);  // nothing dug under the bike

  // A bike just inside 10 units is still too close; one beyond is not.
  float near[3] = {30, 0, 39.9f};
  apply_erosion(&queue, &hf, none, near, 50);
  EXPECT_EQ(erosion_queue_count(&queue), 6);
  float gone[3] = {30, 0, 40.5f};
  apply_erosion(&queue, &hf, none, gone, 50);
  EXPECT_EQ(erosion_queue_count(&queue), 2);
  EXPECT_EQ(hf.terrain_version, 8);  // two deforms per entry
  apply_erosion(&queue, &hf, none, gone, 50);
  EXPECT_EQ(erosion_queue_count(&queue), 0);
}

TEST_F(Wear, a_rut_where_the_wheel_pushed_and_a_berm_behind_it) {
  ErosionParams E;
  erosion_defaults(&E);
  float A = float(50 * (1.0 / 2048.0)) * E.erode_depth;
  struct Case {
    const char* name;
    float force;
    float displacement;  // of the berm from the rut, opposite the push
  } cases[] = {
      {"at erode_upper the full displacement", 150, E.erode_displacement},
      {"beyond erode_upper no further", 400, E.erode_displacement},
      {"halfway between lower and upper", 100, E.erode_displacement / 2},
  };
  for (const Case& c : cases) {
    std::fill(hf.heights, hf.heights + hf.N * hf.N, 0.0f);
    erosion_queue_clear(&queue);
    WheelWear w[2] = {wheel(30, 30, c.force, 0), wheel(0, 0, 0, 0, 0, 0)};
    float gone[3] = {0, 0, 0};
    apply_erosion(&queue, &hf, w, gone, 50);
    // The two discs overlap: the rut's centre gets back what the berm's
    // weight there is, and the berm's centre loses the same.
    float t = c.displacement / E.erode_radius, weight = 2 * t * t * t - 3 * t * t + 1;
    float rut = height_at(&hf, 30, 30), berm = height_at(&hf, 30 - c.displacement, 30);
    EXPECT_NEAR(rut, -A * (1 - weight), 1e-6f) << c.name;
    EXPECT_NEAR(berm, A * (1 - weight), 1e-6f) << c.name;
    EXPECT_NEAR(volume(), 0.0, 1e-4) << c.name;  // what leaves one disc fills the other
  }
}

TEST_F(Wear, no_pile_climbs_steeper_than_erode_max_slope) {
  // Ground rising towards -x: the dirt would be pushed up the slope.
  for (int j = 0; j < hf.N; j++)
    for (int i = 0; i < hf.N; i++) hf.heights[j * hf.N + i] = (64 - i) * 0.5f;
  WheelWear w[2] = {wheel(30, 30, 200, 0), wheel(0, 0, 0, 0, 0, 0)};
  float gone[3] = {0, 0, 0};
  apply_erosion(&queue, &hf, w, gone, 50);
  EXPECT_EQ(erosion_queue_count(&queue), 0);  // taken off the queue
  EXPECT_EQ(hf.terrain_version, 0);           // but nothing moved
  EXPECT_FALSE(hf.deformed);
}

}  // namespace
