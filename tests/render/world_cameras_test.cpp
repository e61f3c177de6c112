// Camera models: projection extents, the chase direction and height, key
// frames, trackside aim, ghost fading and the billboard order. No window.
#include <gtest/gtest.h>

#include "render/cameras.h"
#include "render/world_render.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <vector>

static const float PI = 3.14159265358979f;

TEST(Projection, WideScreensKeepTheVerticalExtentAndSeeMoreSideways) {
  struct Case {
    int w, h;
    float fov;
    float u, v;
  } cases[] = {
      {640, 480, 90, 1.0f, 0.75f},
      {1280, 720, 90, 1.0f * 0.75f * 16 / 9, 0.75f},
      {1920, 1080, 90, 0.75f * 16 / 9, 0.75f},
      {500, 500, 90, 1.0f, 1.0f},  // narrower than 4:3: the width is kept
      {640, 480, 60, tanf(PI / 6), 0.75f * tanf(PI / 6)},
  };
  for (const Case& c : cases) {
    float u, v;
    projection_extents(c.w, c.h, c.fov, &u, &v);
    EXPECT_NEAR(c.u, u, 1e-5f) << c.w << "x" << c.h;
    EXPECT_NEAR(c.v, v, 1e-5f) << c.w << "x" << c.h;
  }
  float u43, v43, u169, v169;
  projection_extents(800, 600, 90, &u43, &v43);
  projection_extents(1600, 900, 90, &u169, &v169);
  EXPECT_FLOAT_EQ(v43, v169);
  EXPECT_GT(u169, u43);
}

TEST(ChaseCamera, FollowsHeadingWhenSlowAndTravelWhenFast) {
  Vec3 heading = vec3(0, 0, -1);
  struct Case {
    Vec3 velocity;
    bool rigid;
    Vec3 expected;  // direction, compared after normalising
  } cases[] = {
      {vec3(9, 0, 0), false, vec3(0, 0, -1)},       // below 10: the heading
      {vec3(10, 0, 0), false, vec3(0, 0, -1)},
      {vec3(30, 0, 0), false, vec3(1, 0, 0)},       // |v|^2 = 900: the travel
      {vec3(40, 5, 0), false, vec3(1, 0, 0)},       // vertical part ignored
      {vec3(40, 0, 0), true, vec3(0, 0, -1)},       // rigid: always the heading
      {vec3(20, 0, 0), false, normalize(vec3(0, 0, -1) + (vec3(20, 0, 0) - vec3(0, 0, -1)) * 0.5f)},
  };
  for (const Case& c : cases) {
    Vec3 d = normalize(chase_direction(heading, c.velocity, c.rigid));
    EXPECT_NEAR(c.expected.x, d.x, 1e-5f) << c.velocity.x;
    EXPECT_NEAR(c.expected.y, d.y, 1e-5f);
    EXPECT_NEAR(c.expected.z, d.z, 1e-5f) << c.velocity.x;
  }
}

TEST(ChaseCamera, GroundHeightIsTheMeanAroundTheEyeWithAFadingRim) {
  HeightField hf = {};
  hf.N = 65;
  hf.s = 2;
  std::vector<float> heights(65 * 65, 0.0f);
  hf.heights = heights.data();
  // A flat field gives its height anywhere.
  for (float& h : heights) h = 7;
  EXPECT_NEAR(7, chase_ground_height(&hf, 64, 64), 1e-4f);
  // A single tall sample well outside the 12-unit reach counts for nothing.
  heights[32 * 65 + 32] = 1000;
  EXPECT_NEAR(7, chase_ground_height(&hf, 64 + 13, 64), 1e-4f);
  // Inside the full-weight disc it lifts the mean.
  EXPECT_GT(chase_ground_height(&hf, 64 + 4, 64), 7.5f);
  // In the rim it lifts less than inside.
  EXPECT_LT(chase_ground_height(&hf, 64 + 11, 64), chase_ground_height(&hf, 64 + 4, 64));
  EXPECT_GT(chase_ground_height(&hf, 64 + 11, 64), 7.0f);
}

TEST(LookAt, AxesPointAtTheTarget) {
  Mat3 r = look_at(vec3(0, 5, 10), vec3(0, 0, 0));
  Vec3 forward = -mat3_column(r, 2);
  Vec3 want = normalize(vec3(0, -5, -10));
  EXPECT_NEAR(want.y, forward.y, 1e-5f);
  EXPECT_NEAR(want.z, forward.z, 1e-5f);
  EXPECT_NEAR(0, mat3_column(r, 0).y, 1e-6f);  // right stays level
  EXPECT_GT(mat3_column(r, 1).y, 0);
  // Straight down still gives an orthonormal frame.
  Mat3 down = look_at(vec3(0, 10, 0), vec3(0, 0, 0));
  EXPECT_NEAR(1, length(mat3_column(down, 0)), 1e-5f);
  EXPECT_NEAR(0, dot(mat3_column(down, 0), mat3_column(down, 2)), 1e-5f);
}

TEST(TracksideCamera, AutomaticSizeSettlesOnTheSubtendedAngle) {
  TracksideCamera cam = {};
  cam.position = vec3(0, 0, 0);
  cam.fov = 90;
  cam.auto_size = 2;
  Vec3 target = vec3(0, 0, 40);
  trackside_update(&cam, target, vec3(0, 0, 0), 1.0f / 128, true, true, 0, 0);
  EXPECT_NEAR(2 * atanf(0.05f) * 180 / PI, cam.fov, 1e-3f);
  EXPECT_NEAR(5.72f, cam.fov, 0.01f);
  // Without a snap it walks there over time, never overshooting.
  TracksideCamera slow = cam;
  slow.fov = 90;
  float last = slow.fov;
  for (int i = 0; i < 128 * 10; i++) {
    trackside_update(&slow, target, vec3(0, 0, 0), 1.0f / 128, false, true, 0, 0);
    EXPECT_LE(slow.fov, last + 1e-6f);
    EXPECT_GE(slow.fov, cam.fov - 1e-3f);
    last = slow.fov;
  }
  EXPECT_NEAR(cam.fov, slow.fov, 0.05f);
}

TEST(TracksideCamera, PassingOverheadNeverPitchesBeyondStraightUp) {
  TracksideCamera cam = {};
  cam.position = vec3(0, 0, 0);
  cam.fov = 60;
  float dt = 1.0f / 128;
  Vec3 v = vec3(0, 0, 60);
  bool snap = true;
  for (int i = -300; i <= 300; i++) {
    Vec3 p = vec3(0.01f, 5, i * dt * 60);
    trackside_update(&cam, p, v, dt, snap, true, 0, 0);
    snap = false;
    ASSERT_LE(cam.pitch, PI / 2 + 1e-6f) << i;
    ASSERT_GE(cam.pitch, -PI / 2 - 1e-6f) << i;
    ASSERT_LE(fabsf(cam.yaw), PI + 1e-6f);
  }
}

TEST(TracksideCamera, AimsAtTheTargetAndHandControlIntegrates) {
  TracksideCamera cam = {};
  cam.position = vec3(10, 2, 10);
  cam.fov = 60;
  Vec3 target = vec3(30, 2, 10);
  trackside_update(&cam, target, vec3(0, 0, 0), 1.0f / 128, true, true, 0, 0);
  for (int i = 0; i < 256; i++) trackside_update(&cam, target, vec3(0, 0, 0), 1.0f / 128, false, true, 0, 0);
  Camera c = trackside_camera(&cam);
  Vec3 forward = -mat3_column(c.rotation, 2);
  EXPECT_NEAR(1, forward.x, 1e-3f);
  EXPECT_NEAR(0, forward.y, 1e-3f);
  // By hand: a full yaw channel turns at up to 3pi/8 per second.
  TracksideCamera hand = {};
  for (int i = 0; i < 128 * 4; i++) trackside_update(&hand, target, vec3(0, 0, 0), 1.0f / 128, false, false, 1, 0);
  EXPECT_NEAR(3 * PI / 8, hand.yaw_rate, 1e-4f);
  EXPECT_NE(0, hand.yaw);
}

TEST(TracksideCamera, OrientationLooksAlongYawAndPitch) {
  struct Case {
    float yaw, pitch;
  } cases[] = {{0, 0}, {PI / 2, 0}, {1, 0.5f}, {-2, -1}};
  for (const Case& c : cases) {
    Mat3 r = trackside_orientation(c.yaw, c.pitch);
    Vec3 forward = -mat3_column(r, 2);
    EXPECT_NEAR(cosf(c.pitch) * sinf(c.yaw), forward.x, 1e-5f);
    EXPECT_NEAR(sinf(c.pitch), forward.y, 1e-5f);
    EXPECT_NEAR(cosf(c.pitch) * cosf(c.yaw), forward.z, 1e-5f);
    // A key frame built from the same yaw and pitch shows the same view.
    KeyFrame k = {0, vec3(0, 0, 0), {0, 0, 0, 1}, 70};
    key_frame_quat(c.yaw, c.pitch, k.quat);
    Camera kc = key_frame_camera(&k, 1, 0);
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(r.m[i][j], kc.rotation.m[i][j], 1e-5f) << c.yaw << " " << c.pitch;
  }
}

// Angles come from hand input and typed commands; any finite one must wrap
// into a half turn either way and keep its direction, however far out it is.
TEST(Angles, WrapIntoAHalfTurnEvenFromFarOut) {
  const float cases[] = {0.0f, 3.0f, -3.0f, 7.0f, -20.0f, 1e4f, -3.3e6f, 1e10f, -1e30f, 3.4e38f};
  for (float a : cases) {
    float w = wrap_angle(a);
    EXPECT_LE(fabsf(w), PI + 1e-6f) << a;
    if (fabsf(a) > 1e11f) continue;  // beyond this a float no longer has a direction to keep
    EXPECT_NEAR(cos((double)a), cosf(w), 1e-3) << a;
    EXPECT_NEAR(sin((double)a), sinf(w), 1e-3) << a;
  }
  EXPECT_EQ(0.0f, wrap_angle(NAN));
}

TEST(KeyFrames, InterpolateBetweenAndClampOutside) {
  KeyFrame frames[2] = {{100, vec3(0, 0, 0), {0, 0, 0, 1}, 60}, {200, vec3(10, 20, 30), {0, 0, 0, 1}, 80}};
  key_frame_quat(0.5f, 0, frames[1].quat);
  struct Case {
    float tick;
    float x, fov;
  } cases[] = {{0, 0, 60}, {100, 0, 60}, {150, 5, 70}, {200, 10, 80}, {1000, 10, 80}};
  for (const Case& c : cases) {
    Camera cam = key_frame_camera(frames, 2, c.tick);
    EXPECT_NEAR(c.x, cam.eye.x, 1e-4f) << c.tick;
    EXPECT_NEAR(c.fov, cam.fov, 1e-4f) << c.tick;
  }
  // Halfway the yaw is halfway (normalised linear interpolation of a small turn).
  Camera mid = key_frame_camera(frames, 2, 150);
  Vec3 f = -mat3_column(mid.rotation, 2);
  EXPECT_NEAR(0.25f, atan2f(f.x, f.z), 2e-3f);
  // A negated quaternion is the same rotation and interpolates the short way.
  for (float& q : frames[1].quat) q = -q;
  Camera flipped = key_frame_camera(frames, 2, 150);
  Vec3 g = -mat3_column(flipped.rotation, 2);
  EXPECT_NEAR(0.25f, atan2f(g.x, g.z), 2e-3f);
}

TEST(KeyFrames, TheStoreKeepsTickOrderAndDeletesTheNearestInTime) {
  auto ticks = [] {
    std::vector<int> t;
    for (int i = 0; i < key_frame_count(); i++) t.push_back(key_frame_list()[i].tick);
    return t;
  };
  auto add = [](int tick, float x) {
    KeyFrame k = {tick, vec3(x, 0, 0), {0, 0, 0, 1}, 90};
    key_frames_add(k);
  };
  key_frames_clear();
  add(300, 1), add(100, 2), add(200, 3), add(200, 4);
  EXPECT_EQ(ticks(), (std::vector<int>{100, 200, 200, 300}));
  EXPECT_EQ(key_frame_list()[2].position.x, 4) << "an equal tick goes after the ones already there";

  struct Case {
    std::vector<int> frames;
    int now;
    std::vector<int> left;
  } cases[] = {
      {{100, 300}, 250, {100}}, {{100, 300}, 150, {300}},  {{100, 300}, 400, {100}},
      {{100, 300}, 50, {300}},  {{100, 200, 300}, 210, {100, 300}}, {{100}, 5000, {}},
  };
  for (const Case& c : cases) {
    key_frames_clear();
    for (int t : c.frames) add(t, 0);
    EXPECT_TRUE(key_frames_delete_nearest(c.now));
    EXPECT_EQ(ticks(), c.left) << "now " << c.now;
  }
  key_frames_clear();
  EXPECT_FALSE(key_frames_delete_nearest(0));

  // A key frame taken from the free camera shows what the free camera showed.
  TracksideCamera cam = {};
  cam.position = vec3(5, 6, 7), cam.yaw = 1.25f, cam.pitch = -0.4f, cam.fov = 75;
  key_frames_add(key_frame_of(&cam, 640));
  Camera from_key = key_frame_camera(key_frame_list(), key_frame_count(), 0);
  Camera from_cam = trackside_camera(&cam);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(from_cam.rotation.m[i][j], from_key.rotation.m[i][j], 1e-5f);
  EXPECT_EQ(from_key.eye.y, 6);
  EXPECT_EQ(from_key.fov, 75);
  char text[160];
  key_frame_describe(0, text, sizeof text);
  char want[160];
  snprintf(want, sizeof want, "pos = { 5.00, 6.00, 7.00 }, rot = { %.2f, %.2f, %.2f, %.2f }, time = 5.00",
           key_frame_list()[0].quat[0], key_frame_list()[0].quat[1], key_frame_list()[0].quat[2],
           key_frame_list()[0].quat[3]);
  EXPECT_STREQ(text, want);

  // The mode needs a key frame to look from.
  bool was = key_camera_mode();
  if (was) key_camera_toggle();
  EXPECT_TRUE(key_camera_toggle());
  EXPECT_TRUE(key_camera_active());
  key_frames_clear();
  EXPECT_FALSE(key_camera_active());
  EXPECT_FALSE(key_camera_toggle());
}

TEST(FreeCamera, FliesAlongItsViewSpeedsUpSlowsDownAndStaysAboveTheGround) {
  const float dt = 1.0f / 128;
  struct Case {
    float throttle, brake;
    int ticks;
    float speed;  // after the ticks
  } cases[] = {
      {1, 0, 128, 20},     // +80 and -60 per second: 20 after one second
      {0, 1, 128, -20},
      {1, 0, 128 * 6, 100 - 60 * dt},  // held at the cap, less one tick's decay
      {1, 1, 128, 0},
  };
  for (const Case& c : cases) {
    TracksideCamera cam = {};
    cam.position = vec3(0, 50, 0), cam.yaw = 0.3f, cam.pitch = 0.2f;
    for (int i = 0; i < c.ticks; i++) free_camera_fly(&cam, c.throttle, c.brake, dt, nullptr);
    EXPECT_NEAR(cam.speed, c.speed, 1e-3f) << c.throttle << " " << c.brake << " " << c.ticks;
    Vec3 moved = cam.position - vec3(0, 50, 0);
    if (c.speed == 0) {
      EXPECT_NEAR(length(moved), 0, 1e-4f);
      continue;
    }
    // Along the view (or against it backing up): forward = (sin y cos p, sin p, cos y cos p).
    Vec3 forward = vec3(sinf(0.3f) * cosf(0.2f), sinf(0.2f), cosf(0.3f) * cosf(0.2f));
    EXPECT_NEAR(dot(normalize(moved), forward), c.speed > 0 ? 1 : -1, 1e-4f);
  }
  // Let go, it coasts to a stop.
  TracksideCamera cam = {};
  cam.speed = 30;
  for (int i = 0; i < 128; i++) free_camera_fly(&cam, 0, 0, dt, nullptr);
  EXPECT_EQ(cam.speed, 0);

  // Diving at the ground it stops 2 above it.
  HeightField hf = {};
  hf.N = 65;
  hf.s = 2;
  std::vector<float> heights(65 * 65, 10.0f);
  hf.heights = heights.data();
  cam = {};
  cam.position = vec3(64, 30, 64), cam.pitch = -PI / 2;
  for (int i = 0; i < 128 * 3; i++) free_camera_fly(&cam, 1, 0, dt, &hf);
  EXPECT_NEAR(cam.position.y, 12, 1e-3f);
}

TEST(GhostFade, InvisibleAtHalfDistanceOpaqueAtFull) {
  struct Case {
    float d, g, fade;
  } cases[] = {{0, 40, 0}, {20, 40, 0}, {30, 40, 0.5f}, {40, 40, 1}, {100, 40, 1}, {5, 0, 1}};
  for (const Case& c : cases) EXPECT_NEAR(c.fade, ghost_fade(c.d, c.g), 1e-6f) << c.d << " " << c.g;
}

// Billboards along -z in front of an eye at the origin looking down -z.
static Billboard board(float z, unsigned tid, float x = 0, float width = 1) {
  Billboard b = {};
  b.x = x, b.y = 0, b.z = z;
  b.size = 1, b.aspect = width;
  b.texture_id = tid;
  b.colour[0] = b.colour[1] = b.colour[2] = b.colour[3] = 255;
  return b;
}

static std::vector<Billboard> with_roost_slots(std::vector<Billboard> tail) {
  std::vector<Billboard> all(ROOST_BILLBOARDS);  // empty particles: no texture
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

static std::vector<int> order_of(const std::vector<Billboard>& list, int lookahead, Vec3 back = vec3(0, 0, 1)) {
  std::vector<int> order(list.size());
  int n = sort_billboards(list.data(), (int)list.size(), vec3(0, 0, 0), back, lookahead, order.data());
  order.resize(n);
  for (int& i : order) i -= ROOST_BILLBOARDS;
  return order;
}

TEST(Billboards, SortedFarToNearAndOnlyInFront) {
  auto list = with_roost_slots({board(-5, 1), board(-50, 1), board(10, 1), board(-20, 1), board(0.0f, 1)});  // at the eye: not in front
  EXPECT_EQ((std::vector<int>{1, 3, 0}), order_of(list, 0));
  // Invisible ones are left out: no texture, or alpha 0 (a faded particle).
  list[ROOST_BILLBOARDS + 3].texture_id = 0;
  list[ROOST_BILLBOARDS + 1].colour[3] = 0;
  EXPECT_EQ((std::vector<int>{0}), order_of(list, 0));
  // Looking straight down nothing is drawn.
  EXPECT_TRUE(order_of(list, 0, vec3(0, 1, 0)).empty());
}

TEST(Billboards, FadedParticleIsNotDrawnAndParticlesSortByTheirFarEdge) {
  std::vector<Billboard> list(ROOST_BILLBOARDS + 1);
  list[0] = board(-10, 3);
  list[1] = board(-10, 3);
  list[1].colour[3] = 0;
  list[ROOST_BILLBOARDS] = board(-10.5f, 3);
  std::vector<int> order(list.size());
  int n = sort_billboards(list.data(), (int)list.size(), vec3(0, 0, 0), vec3(0, 0, 1), 0, order.data());
  ASSERT_EQ(2, n);
  // The particle at -10 counts as 1 (its width) nearer, so it is drawn after the board at -10.5.
  EXPECT_EQ(ROOST_BILLBOARDS, order[0]);
  EXPECT_EQ(0, order[1]);
}

TEST(Billboards, TextureGroupingMovesOnlyWhenNothingBetweenOverlaps) {
  // Far to near: A(tex 1), B(tex 2), C(tex 1).
  struct Case {
    int lookahead;
    float b_x;  // B's sideways offset: far to the side it cannot overlap C
    std::vector<int> expected;
  } cases[] = {
      {2, 30, {0, 1, 2}},  // look-ahead 2 never changes the order
      {0, 30, {0, 1, 2}},
      {3, 30, {0, 2, 1}},  // C moves next to A
      {3, 0, {0, 1, 2}},   // B overlaps C on screen: no move
  };
  for (const Case& c : cases) {
    auto list = with_roost_slots({board(-30, 1), board(-20, 2, c.b_x), board(-10, 1)});
    EXPECT_EQ(c.expected, order_of(list, c.lookahead)) << c.lookahead << " " << c.b_x;
  }
}

TEST(LensFlares, DepthAndBrightnessDecideVisibility) {
  unsigned char bright[3] = {255, 250, 224}, dark[3] = {255, 255, 223};
  struct Case {
    const unsigned char* rgb;
    float depth;
    bool directional;
    float distance;
    bool visible;
  } cases[] = {
      {bright, 1.0f, true, 0, true},     {bright, 0.39f, true, 0, false}, {dark, 1.0f, true, 0, false},
      {bright, 0.1f, false, 100, true},  {bright, 0.01f, false, 100, false},
      {dark, 1.0f, false, 100, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.visible, flare_visible(c.rgb, c.depth, c.directional, c.distance)) << c.depth;
  // The depth buffer's far end is the far plane, its near end the near plane.
  EXPECT_NEAR(1, linear_depth(1, 1, 1000), 1e-4f);
  EXPECT_NEAR(0, linear_depth(0, 1, 1000), 1e-4f);
  // Full in the middle, fading to 0 over u/32 at the edge.
  EXPECT_FLOAT_EQ(1, flare_intensity(0, 0, 1, 0.75f));
  EXPECT_NEAR(0.5f, flare_intensity(1 - 0.75f / 64, 0, 1, 0.75f), 1e-4f);
  EXPECT_FLOAT_EQ(0, flare_intensity(1, 0, 1, 0.75f));
}

TEST(StartingFlagger, TexturesAndWalkFollowTheGateDrop) {
  struct Case {
    float t;
    int texture;
    float walk;
  } cases[] = {{4.0f, 1, 0}, {5.05f, 1, 0}, {5.2f, 2, 0}, {5.5f, 3, 0}, {6.5f, 4, 0.25f}, {8.0f, 5, 1}, {9, 5, 1}};
  for (const Case& c : cases) {
    float walk;
    EXPECT_EQ(c.texture, starting_flagger_texture(c.t, 5, 2, &walk)) << c.t;
    EXPECT_NEAR(c.walk, walk, 1e-5f) << c.t;
  }
}

TEST(LapBoard, NormalSecondLastAndFinishBoardsFollowTheLeadersLap) {
  // A track with 3 first-lap positions and 4 per lap after; a 5-lap race
  // whose half-time lap is 3.
  struct Case {
    int passed, total, half;
    bool final;
    int board;
  } cases[] = {
      {0, 5, 3, false, 0},   // lap 1
      {3, 5, 3, false, 0},   // lap 2 begins
      {7, 5, 3, false, 1},   // lap 3: the half-time lap
      {10, 5, 3, false, 1},
      {11, 5, 3, false, 0},  // lap 4
      {15, 5, 3, false, 2},  // lap 5 of 5
      {19, 5, 3, false, 3},  // done
      {0, 1, 1, false, 2},   // a one-lap race is its own last lap
      {5, 5, 3, true, 3},    // final results end the board
      {7, 5, 1000000, false, 0},  // a time race before half time
  };
  for (const Case& c : cases)
    EXPECT_EQ(lap_board_texture(c.passed, 3, 4, c.total, c.half, c.final), c.board)
        << c.passed << " of " << c.total << " half " << c.half;
}
