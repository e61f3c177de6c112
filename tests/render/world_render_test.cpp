// Real frames of the build's own game data: the title race at the start gate
// of the default track, seen from the chase camera, read back and measured
// (sky above, the bike near the middle against a frame without bikes, no sky
// with flat shading). The pictures go to the build folder.
#include "gl_fixture.h"

#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/world.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "files/data.h"
#include "race/session.h"
#include "render/cameras.h"
#include "render/terrain_render.h"
#include "render/track_gl.h"
#include "render/world_render.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const int W = 320, H = 240;

class WorldFrames : public GlTest {
 protected:
  // Whether the frames are drawn with the shader programs (the game's
  // default) or the fixed pipeline.
  virtual bool shaders() const { return false; }
  TerrainRenderSettings saved_ground = terrain_settings;

  void SetUp() override {
    GlTest::SetUp();
    TerrainRenderSettings ground = terrain_settings;
    ground.shaders = false;
    if (shaders()) {
      gl_startup(true, true);
      if (!shader_state.in_use) GTEST_SKIP() << "no shader programs here";
      ground.method_index = 4;  // "Shaders/Direct"
      ground.shaders = shader_state.terrain_in_use;
    }
    terrain_settings = ground;
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(folders.install + "zzzz.saf", archive);
    data_rescan();
    settings_reset();
    ASSERT_GT(list_tracks(false), 0);
    ASSERT_TRUE(physics_init());
    RaceConfig config = {};
    config.results_name = "@results.txt";
    config.before_track_load = gl_before_track_load;
    config.after_track_load = gl_after_track_load;
    race_init(&config);
    int lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_ROBOT;
    ASSERT_TRUE(reset_race(lineup, false, false, 0, 1, 0)) << log();
    ASSERT_TRUE(race.bikes[0]);
  }
  void TearDown() override {
    race_shutdown();
    physics_shutdown();
    track_gl_reset();
    if (shaders()) {
      delete_programs();
      shaders_reset();
    }
    terrain_settings = saved_ground;
    GlTest::TearDown();
  }

  int debug_level = 0;

  WorldScene scene(bool hide_bikes, bool fugly) {
    WorldScene s = {};
    s.track = &current_track;
    s.bikes = race.bikes;
    s.kinds = race.kind;
    s.slot_count = RACE_SLOTS;
    s.tick = race.timing.tick;
    s.fugly = fugly;
    s.reflections = true;
    s.ghost_fade_distance = 10;
    s.billboard_lookahead = 3;
    s.hide_bikes = hide_bikes;
    s.debug_level = debug_level;
    return s;
  }


 public:
  std::vector<unsigned char> frame(Offscreen* target, bool hide_bikes, bool fugly, const char* picture) {
    ChaseSettings chase = {vec3(0, 2.52f, 0.52f), 10, 5, 90, false};
    Camera camera = chase_camera(race.bikes[0], 0, &chase, &current_track.terrain, nullptr);
    target->clear(0, 0, 0);
    // As the main loop does between frames: the ground tiles.
    terrain_frame_update();
    WorldScene s = scene(hide_bikes, fugly);
    draw_world(&camera, W, H, &s);
    target->save(picture);
    return target->read();
  }
};

bool sky_like(const unsigned char* p) { return p[2] > 120 && p[2] >= p[0] + 20; }
// The dirt, grass and shading of the ground: neither sky nor the black the
// target was cleared to.
bool ground_like(const unsigned char* p) { return !sky_like(p) && p[0] + p[1] + p[2] > 30; }

// Pixels that differ between two frames, and their centre.
struct Difference {
  long count;
  float x, y;
};
Difference difference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  Difference d = {0, 0, 0};
  long sum_x = 0, sum_y = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const unsigned char* p = pixel_at(a, W, x, y);
      const unsigned char* q = pixel_at(b, W, x, y);
      if (abs(p[0] - q[0]) + abs(p[1] - q[1]) + abs(p[2] - q[2]) > 30) d.count++, sum_x += x, sum_y += y;
    }
  if (d.count) d.x = (float)sum_x / d.count, d.y = (float)sum_y / d.count;
  return d;
}

// Share of pixels in rows [y0, y1) (row 0 at the top) that pass the test.
template <typename Test>
float share(const std::vector<unsigned char>& px, int y0, int y1, Test test) {
  int hits = 0, total = 0;
  for (int y = y0; y < y1; y++)
    for (int x = 0; x < W; x++, total++) hits += test(pixel_at(px, W, x, H - 1 - y));
  return total ? (float)hits / total : 0;
}

// The same frames through the shader programs: per-pixel lighting, the
// ground lit from its normal tiles.
class ShadedWorldFrames : public WorldFrames {
 protected:
  bool shaders() const override { return true; }
};

void start_gate_frames(WorldFrames* test, const char* with_name, const char* without_name);

TEST_F(WorldFrames, StartGateFromTheChaseCameraShowsSkyAboveAndTheBikeInTheMiddle) {
  start_gate_frames(this, "world_start_gate.png", "world_start_gate_no_bikes.png");
}

TEST_F(ShadedWorldFrames, StartGateWithShaderProgramsShowsTheSameLayout) {
  ASSERT_TRUE(terrain_render_info().shader_mode);
  start_gate_frames(this, "world_start_gate_shaders.png", "world_start_gate_shaders_no_bikes.png");
}

void start_gate_frames(WorldFrames* test, const char* with_name, const char* without_name) {
  Offscreen target(W, H);
  auto with = test->frame(&target, false, false, with_name);
  auto without = test->frame(&target, true, false, without_name);
  EXPECT_GT(share(with, 0, H / 5, sky_like), 0.6f);
  EXPECT_GT(share(with, H * 4 / 5, H, ground_like), 0.9f);
  EXPECT_LT(share(with, H * 4 / 5, H, sky_like), 0.05f);

  // Where the two frames differ is the bike and its rider: enough of it, and
  // centred on the middle of the picture.
  long changed = 0, sum_x = 0, sum_y = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const unsigned char* a = pixel_at(with, W, x, y);
      const unsigned char* b = pixel_at(without, W, x, y);
      if (abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 30) changed++, sum_x += x, sum_y += y;
    }
  ASSERT_GT(changed, W * H / 50);
  EXPECT_NEAR(W / 2, (float)sum_x / changed, W / 6.0f);
  EXPECT_NEAR(H / 2, (float)sum_y / changed, H / 4.0f);
  EXPECT_GT(world_stats.billboards_drawn, 0);
}

TEST_F(WorldFrames, FlatShadingDrawsNoSky) {
  Offscreen target(W, H);
  glClearColor(0, 0, 0, 1);
  auto fugly = frame(&target, false, true, "world_fugly.png");
  // The colour buffer is cleared instead: the top rows hold the clear colour
  // wherever no tree stands.
  EXPECT_GT(share(fugly, 0, H / 8, [](const unsigned char* p) { return p[0] + p[1] + p[2] == 0; }), 0.6f);
  EXPECT_LT(share(fugly, 0, H / 8, sky_like), 0.05f);
  EXPECT_GT(share(fugly, H * 4 / 5, H, ground_like), 0.9f) << "the ground is drawn all the same";
}

TEST_F(WorldFrames, DebugLevelTwoDrawsTheCollisionShapesOverTheBike) {
  Offscreen target(W, H);
  auto plain = frame(&target, false, false, "world_debug0.png");
  debug_level = 2;
  auto shapes = frame(&target, false, false, "world_debug2_shapes.png");
  auto no_bike = frame(&target, true, false, "world_debug2_no_bike.png");
  // The shapes' outlines are new pixels around the bike; a hidden bike
  // draws none.
  Difference d = difference(shapes, plain);
  EXPECT_GT(d.count, W * H / 200);
  Difference bike = difference(plain, no_bike);
  ASSERT_GT(bike.count, 0);
  EXPECT_NEAR(d.x, bike.x, W / 8.0f);
  EXPECT_NEAR(d.y, bike.y, H / 6.0f);
  // The outlines are the shapes' own colours: green spheres, yellow tyres.
  long green = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const unsigned char* p = pixel_at(shapes, W, x, y);
      green += p[1] > 200 && p[0] < 120 && p[2] < 120;
    }
  EXPECT_GT(green, 50);
}

TEST_F(WorldFrames, NumberPlatesCarryTheRidersNumberInItsColours) {
  Bike* bike = race.bikes[0];
  snprintf(bike->number, sizeof bike->number, "%s", "18");
  const float red[3] = {1, 0, 0}, blue[3] = {0, 0, 1};
  memcpy(bike->assets.number_background, red, sizeof red);
  memcpy(bike->assets.number_foreground, blue, sizeof blue);
  Offscreen target(W, H);
  frame(&target, false, false, "world_number_plates.png");
  unsigned first = bike->assets.number_texture;
  ASSERT_NE(first, 0u);
  // Read the plate back: the rim is clear; the digits are drawn in the
  // plate's two colours and nothing else.
  std::vector<unsigned char> texels(128 * 128 * 4);
  glBindTexture(GL_TEXTURE_2D, first);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  int reds = 0, blues = 0, others = 0, rim = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      const unsigned char* p = &texels[(y * 128 + x) * 4];
      if (x == 0 || y == 0 || x == 127 || y == 127) rim += p[3] != 0;
      if (!p[3]) continue;
      if (p[1] > 30) others++;
      else if (p[0] > 200 && p[2] < 60) reds++;
      else if (p[2] > 200 && p[0] < 60) blues++;
    }
  EXPECT_EQ(rim, 0);
  EXPECT_GT(reds, 50);
  EXPECT_GT(blues, 50);
  EXPECT_EQ(others, 0);
  // The same number keeps its plate; a new one gets a new plate.
  frame(&target, false, false, "world_number_plates.png");
  EXPECT_EQ(bike->assets.number_texture, first);
  snprintf(bike->number, sizeof bike->number, "%s", "7");
  frame(&target, false, false, "world_number_plates_7.png");
  EXPECT_NE(bike->assets.number_texture, 0u);
  EXPECT_FALSE(glIsTexture(first) && bike->assets.number_texture == first);
}

// Seen from outside, every plate reads the number upright and unmirrored.
// A "7" tells both apart: its bar is the widest row and sits at the top, and
// the top half's ink lies right of the bottom half's (the stroke runs down
// to the left). The number is drawn in two magentas, a colour the scene
// has nowhere else.
TEST_F(WorldFrames, NumberPlatesReadUprightFromOutside) {
  Bike* bike = race.bikes[0];
  snprintf(bike->number, sizeof bike->number, "%s", "7");
  const float light[3] = {1, 0, 1}, dark[3] = {0.6f, 0, 0.6f};
  memcpy(bike->assets.number_background, light, sizeof light);
  memcpy(bike->assets.number_foreground, dark, sizeof dark);
  // The middle of a plate's vertices on one side (sign of model x, 0 = all),
  // in world coordinates.
  auto plate_centre = [&](int mesh, int body, int side) {
    const Mesh* m = bike->assets.meshes[mesh];
    Vec3 sum = vec3(0, 0, 0);
    int n = 0;
    for (int k = 0; k < m->vertex_count; k++) {
      const float* p = m->positions + 3 * k;
      if (side * p[0] < 0 || (side && std::fabs(p[0]) < 0.1f)) continue;
      sum = sum + vec3(p[0], p[1], p[2]), n++;
    }
    dVector3 world;
    dBodyGetRelPointPos(bike->bodies[body], sum.x / n, sum.y / n, sum.z / n, world);
    return vec3((float)world[0], (float)world[1], (float)world[2]);
  };
  const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
  Vec3 right = vec3((float)r[0], (float)r[4], (float)r[8]), up = vec3((float)r[1], (float)r[5], (float)r[9]),
       back = vec3((float)r[2], (float)r[6], (float)r[10]);
  struct View {
    const char* picture;
    int mesh, body, side;
    Vec3 from;  // the eye's offset from the plate
  } views[] = {
      {"number_plate_rider.png", BIKE_MESH_RIDER_PLATE, BIKE_RIDER, 0, back * 2.2f + up * 1.2f},
      {"number_plate_right.png", BIKE_MESH_SIDE_PLATES, BIKE_FRAME, 1, right * 2.5f},
      {"number_plate_left.png", BIKE_MESH_SIDE_PLATES, BIKE_FRAME, -1, right * -2.5f},
      {"number_plate_front.png", BIKE_MESH_FRONT_PLATE, BIKE_FORK_UPPER, 0, back * -2.5f},
  };
  const int w = 640, h = 480;
  Offscreen target(w, h);
  for (const View& view : views) {
    SCOPED_TRACE(view.picture);
    ASSERT_TRUE(bike->assets.meshes[view.mesh]);
    Vec3 centre = plate_centre(view.mesh, view.body, view.side);
    Camera camera = {};
    camera.eye = centre + view.from;
    camera.rotation = look_at(camera.eye, centre);
    camera.fov = 40;
    camera.first_person_bike = -1;
    target.clear(0, 0, 0);
    terrain_frame_update();
    WorldScene s = scene(false, false);
    draw_world(&camera, w, h, &s);
    target.save(view.picture);
    std::vector<unsigned char> px = target.read();
    // Ink rows from the top of the picture.
    std::vector<int> row_count(h, 0);
    std::vector<double> row_x(h, 0);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const unsigned char* p = pixel_at(px, w, x, h - 1 - y);
        if (p[0] > 50 && p[2] > 50 && p[1] < p[0] / 2 && p[1] < p[2] / 2) row_count[y]++, row_x[y] += x;
      }
    int top = 0, bottom = h - 1;
    while (top < h && !row_count[top]) top++;
    while (bottom > top && !row_count[bottom]) bottom--;
    ASSERT_GT(bottom - top, 10) << "no digit seen";
    int widest = (int)(std::max_element(row_count.begin() + top, row_count.begin() + bottom + 1) - row_count.begin());
    EXPECT_LT(widest, top + (bottom - top) / 4) << "the bar is not at the top";
    int middle = (top + bottom) / 2;
    double sum[2] = {0, 0}, count[2] = {0, 0};  // upper, lower half
    for (int y = top; y <= bottom; y++) {
      sum[y >= middle] += row_x[y];
      count[y >= middle] += row_count[y];
    }
    EXPECT_GT(sum[0] / count[0], sum[1] / count[1]) << "mirrored";
  }
}

// The statue's orientation rows are its axes in the world, as its collision
// shape is placed; the standing gate is drawn standing where it blocks.
TEST_F(WorldFrames, TheStandingGateIsDrawnWhereItsCollisionShapeStands) {
  race_step();
  ASSERT_LT(race.timing.tick, race.timing.start_tick);
  const Statue* gate = array_at<Statue>(&current_track.statues, current_track.start_slots[0].statue);
  ASSERT_TRUE(gate->shape && gate->model);
  float rows[9];
  statue_rotation_rows(gate->orientation, rows);
  const float* axes = gate->orientation;
  const float position[3] = {gate->x, gate->y, gate->z};
  float highest = -1e9f;
  for (int k = 0; k < gate->shape->count; k++) {
    const ShapeSphere& sp = gate->shape->spheres[k];
    const float local[3] = {sp.x, sp.y, sp.z};
    for (int i = 0; i < 3; i++) {
      float drawn = position[i] + rows[3 * i] * local[0] + rows[3 * i + 1] * local[1] + rows[3 * i + 2] * local[2];
      float placed = position[i] + local[0] * axes[i] + local[1] * axes[3 + i] + local[2] * axes[6 + i];
      EXPECT_NEAR(drawn, placed, 1e-4f) << "sphere " << k << " axis " << i;
      if (i == 1) highest = std::max(highest, drawn);
    }
  }
  // The grate's free edge stands well above its hinge.
  EXPECT_GT(highest - gate->y, 1.0f);
}

TEST_F(WorldFrames, TiltedRiderIsRestoredExactlyAfterDrawing) {
  // Lean the rider far over the bars so the drawing tilts him back.
  Bike* bike = race.bikes[0];
  dBodyID rider = bike->bodies[BIKE_RIDER];
  const dReal* p = dBodyGetPosition(rider);
  dBodySetPosition(rider, p[0], p[1] - 0.6, p[2] - 1.2);
  dReal before[16];
  memcpy(before, dBodyGetPosition(rider), 3 * sizeof(dReal));
  memcpy(before + 3, dBodyGetRotation(rider), 12 * sizeof(dReal));
  Offscreen target(W, H);
  frame(&target, false, false, "world_rider_leaning.png");
  EXPECT_EQ(0, memcmp(before, dBodyGetPosition(rider), 3 * sizeof(dReal)));
  EXPECT_EQ(0, memcmp(before + 3, dBodyGetRotation(rider), 12 * sizeof(dReal)));
}

}  // namespace
