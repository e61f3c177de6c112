// The ground renderer on real GL: method choice and its fallbacks, the
// clip windows, a crack-free mesh over a shipped track, the composers
// agreeing with each other, and deformation re-composing the right tiles.
#include "gl_fixture.h"

#include "render/models_gl.h"
#include "render/terrain_render.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <cmath>
#include <map>
#include <set>
#include <tuple>

namespace {

// capture_fan appends each fan here while it is the terrain_fan_sink, as a flat list of x,z
// integer pairs; tests clear it before each draw they check.
std::vector<std::vector<int>> captured_fans;

// A model-view looking from eye along view, y up.
void gluLookAtLike(const float eye[3], const float f[3]) {
  // This is gluLookAt with f as the forward direction. s = f × up and u = s × f, and the
  // rotation's rows are s, u and -f, stored column-major. f must be unit length and not parallel
  // to y, or sl is zero; that is why a straight-down view carries z 0.0001.
  float up[3] = {0, 1, 0};
  float s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
  float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  for (float& v : s) v /= sl;
  float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  float m[16] = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, 0, 0, 0, 1};
  glLoadMatrixf(m);
  glTranslatef(-eye[0], -eye[1], -eye[2]);
}
// count vertices give 2 × count ints.
void capture_fan(const int* xz, int count) { captured_fans.emplace_back(xz, xz + 2 * count); }

class TerrainRenderTest : public GlTest {
 protected:
  HeightField hf = {};
  Lighting lighting = {};
  // These are copied when the fixture is built, before SetUp overwrites the globals, so TearDown
  // can put them back.
  TerrainRenderSettings saved = terrain_settings;
  GlCaps saved_caps = {};

  void SetUp() override {
    GlTest::SetUp();
    // After the caps are read: the copy shares their strings, which a
    // later read frees.
    saved_caps = gl_caps;
    // Every test starts from this one settings value, whatever earlier tests left.
    terrain_settings = TerrainRenderSettings{0, 64, 0, false, 0.0025f, true, false};
    // The sun is straight overhead, with grey colour and ambient.
    lighting.sun_vector[1] = 1;
    for (int k = 0; k < 3; k++) lighting.sun_colour[k] = 0.8f;
    for (int k = 0; k < 3; k++) lighting.ambient[k] = 0.3f;
    captured_fans.clear();
    // No sink is set, so draws record fans only when a test installs one.
    terrain_fan_sink = nullptr;
  }
  // The sink goes first, then the renderer, then the height field, and only then are the settings
  // and caps restored.
  void TearDown() override {
    terrain_fan_sink = nullptr;
    terrain_render_free();
    if (hf.heights) height_field_free(&hf);
    terrain_settings = saved;
    gl_caps = saved_caps;
    GlTest::TearDown();
  }

  // Rolling hills, two surface types in patches, shading by position, and
  // one decal in the middle.
  void make_terrain(int n) {
    height_field_create(&hf, n, 1.0f);
    for (int j = 0; j < hf.N; j++)
      for (int i = 0; i < hf.N; i++) hf.heights[j * hf.N + i] = 3.0f * std::sin(i * 0.21f) * std::cos(j * 0.17f);
    // min_height and max_height must be recomputed whenever the heights change.
    height_range(&hf, &hf.min_height, &hf.max_height);
    std::string red = put_png("red.png", 16, 16, [](int x, int y, unsigned char* p) {
      p[0] = (unsigned char)(150 + 6 * x);
      p[1] = (unsigned char)(40 + 4 * y);
      p[2] = 30;
    });
    std::string green = put_solid_png("green.png", 16, 16, 40, 170, 60);
    // The type list grows to two entries, and the second is filled with defaults.
    hf.surface_types = (SurfaceType*)realloc(hf.surface_types, 2 * sizeof(SurfaceType));
    surface_type_defaults(&hf.surface_types[1]);
    hf.surface_types[0].texture = intern_string(red.c_str());
    hf.surface_types[1].texture = intern_string(green.c_str());
    hf.surface_type_count = 2;
    for (int b = 0; b < hf.T; b++)
      for (int a = 0; a < hf.T; a++) hf.tile_map[b * hf.T + a] = ((a / 5 + b / 3) & 1);
    for (int j = 0; j < hf.N; j++)
      for (int i = 0; i < hf.N; i++)
        for (int c = 0; c < 3; c++) hf.shading[(j * hf.N + i) * 3 + c] = (uint8_t)(90 + (i * 7 + j * 3 + c * 20) % 60);
    std::string spot = put_png("spot.png", 16, 16, [](int x, int y, unsigned char* p) {
      p[0] = 250;
      p[1] = 250;
      p[2] = (unsigned char)(x * 16);
      (void)y;
    });
    height_field_add_decal(&hf, hf.W * 0.5f, hf.W * 0.5f, 0.6f, 20.0f, 0.5f, spot.c_str());
    // Decal cells are rebuilt after the decal is added.
    rebuild_decal_cells(&hf);
    for (int k = 0; k < hf.surface_type_count; k++) hf.surface_types[k].texture_id = load_texture(hf.surface_types[k].texture);
    TerrainDecal* d = array_at<TerrainDecal>(&hf.decals, 0);
    d->texture_id = load_texture(d->texture);
  }

  // Frames until the policy has nothing left to compose.
  void settle(const float eye[3]) {
    // Each frame looks straight down. The loop stops at the first frame that composes nothing, and
    // fails after 400 frames.
    static const float down[3] = {0, -1, 0};
    for (int frame = 0; frame < 400; frame++) {
      size_t before = terrain_composed_log().size();
      terrain_refine(eye, down);
      terrain_frame_update();
      if (terrain_composed_log().size() == before) return;
    }
    ADD_FAILURE() << "tile updates never settled";
  }
};

TEST_F(TerrainRenderTest, terrains_below_65_samples_are_refused_with_a_message) {
  height_field_create(&hf, 4, 1.0f);
  EXPECT_FALSE(terrain_render_create(&hf, &lighting));
  EXPECT_FALSE(terrain_render_ready());
  EXPECT_NE(std::string::npos, log().find("too small")) << log();
  // hf is freed before it is reused; TearDown frees the second one.
  height_field_free(&hf);
  height_field_create(&hf, 5, 1.0f);
  EXPECT_TRUE(terrain_render_create(&hf, &lighting));
}

TEST_F(TerrainRenderTest, requested_method_chooses_mode_tile_size_and_log_line) {
  struct Case {
    int method_index;
    bool fbo;
    int resolution;
    int method, tile_size;
    const char* line;
  } cases[] = {
      {0, true, 1024, TERRAIN_METHOD_SOFTWARE, 256, "Terrain texture rendering with TexSubImage"},
      {1, true, 1024, TERRAIN_METHOD_COPY, 256, "Terrain texture rendering with CopyTexSubImage"},
      {2, true, 512, TERRAIN_METHOD_DIRECT, 512, "Terrain texture rendering with framebuffer objects"},
      {2, false, 512, TERRAIN_METHOD_SOFTWARE, 256, "Terrain texture rendering with TexSubImage"},
      {3, true, 64, TERRAIN_METHOD_COPY, 64, "Terrain texture rendering with CopyTexSubImage"},
      {4, false, 128, TERRAIN_METHOD_SOFTWARE, 128, "Terrain texture rendering with TexSubImage"},
  };
  make_terrain(5);
  for (const Case& c : cases) {
    // The trace joins the method and the flag; for example, 21 is method 2 with framebuffer
    // objects.
    SCOPED_TRACE(c.method_index * 10 + c.fbo);
    // The log is counted before the create, so each create must add exactly one line.
    int said = log_count(c.line);
    gl_caps = saved_caps;
    // Framebuffer objects are forced off when the case says so, and never turned on if the context
    // lacks them.
    gl_caps.framebuffer_object = c.fbo && saved_caps.framebuffer_object;
    terrain_settings.method_index = c.method_index;
    terrain_settings.tile_size = c.resolution;
    ASSERT_TRUE(terrain_render_create(&hf, &lighting));
    TerrainRenderInfo info = terrain_render_info();
    // A case needing framebuffer objects on a context without them is still created, but its
    // results are not checked.
    if (c.fbo && !saved_caps.framebuffer_object) continue;
    EXPECT_EQ(c.method, info.method);
    EXPECT_EQ(c.tile_size, info.tile_size);
    EXPECT_EQ(said + 1, log_count(c.line)) << log();
  }
}

TEST_F(TerrainRenderTest, a_camera_far_outside_clamps_every_window_and_still_draws) {
  make_terrain(7);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  struct Case {
    float x, z;
    int expect_high;  // 0: windows at 0, 1: at the far edge
  } cases[] = {{-1e7f, -1e7f, 0}, {1e7f, 1e7f, 1}, {-5000, -5000, 0}};
  for (const Case& c : cases) {
    float eye[3] = {c.x, 40, c.z};
    float centre = hf.W * 0.5f, dx = centre - c.x, dz = centre - c.z, len = std::sqrt(dx * dx + dz * dz);
    // The view is horizontal and aimed at the ground's centre.
    float view[3] = {dx / len, 0, dz / len};
    terrain_refine(eye, view);
    terrain_frame_update();
    for (int L = 0; L < TERRAIN_CLIP_LEVELS; L++) {
      // The max keeps levels with fewer than four tiles at 0.
      int a, b, side = 1 << (hf.n - L), want = c.expect_high ? std::max(0, side - 4) : 0;
      terrain_clip_window(L, &a, &b);
      EXPECT_EQ(want, a) << "level " << L;
      EXPECT_EQ(want, b) << "level " << L;
    }
    draw_terrain(eye, view);
    EXPECT_GT(terrain_render_info().triangles_drawn, 0);
  }
}

// The frame's triangle count adds the ground's to the models' (render_stats):
// the ground must not be in the models' count as well.
TEST_F(TerrainRenderTest, ground_triangles_stay_out_of_the_model_counters) {
  make_terrain(7);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  float eye[3] = {hf.W * 0.5f, 40, hf.W * 0.25f}, view[3] = {0, -0.3f, 0.95f};
  terrain_refine(eye, view);
  terrain_frame_update();
  // The counters are zeroed just before the draw, so only the ground draw could change them.
  render_stats = RenderStats{};
  draw_terrain(eye, view);
  EXPECT_GT(terrain_render_info().triangles_drawn, 100);
  EXPECT_EQ(0, render_stats.triangles);
  EXPECT_EQ(0, render_stats.vertices);
}

TEST_F(TerrainRenderTest, ground_texture_detail_4_never_composes_finer_levels) {
  // finest_level is set before the create so the renderer is built with it.
  terrain_settings.finest_level = 4;
  make_terrain(7);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  std::set<int> levels;
  for (int step = 0; step < 12; step++) {
    // Twelve eye positions cross the ground, each settled in turn, so many windows get composed.
    float eye[3] = {10.0f + step * 20.0f, 10, 30.0f + step * 15.0f};
    settle(eye);
  }
  for (const TerrainTileRef& t : terrain_composed_log()) levels.insert(t.level);
  EXPECT_EQ(*levels.begin(), 4);
  EXPECT_TRUE(levels.count(4) && levels.count(5) && levels.count(TERRAIN_BASE_LEVEL));
  int a, b;
  terrain_clip_window(4, &a, &b);
  // a + 1 and b + 1 lie inside the 4-wide window. Level 4 has a texture there, and level 3 has
  // none.
  EXPECT_NE(0u, terrain_tile_texture(4, a + 1, b + 1));
  terrain_clip_window(3, &a, &b);
  EXPECT_EQ(0u, terrain_tile_texture(3, a + 1, b + 1));
}

TEST_F(TerrainRenderTest, one_clip_tile_per_frame_and_every_base_tile_at_first) {
  make_terrain(7);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  float eye[3] = {60, 10, 60}, down[3] = {0, -1, 0};
  terrain_refine(eye, down);
  terrain_frame_update();
  int base = 0, clip = 0;
  // Each logged tile is sorted into the base count or the clip count.
  for (const TerrainTileRef& t : terrain_composed_log()) (t.level == TERRAIN_BASE_LEVEL ? base : clip)++;
  // The first frame composes every base tile, base_tiles squared of them, plus exactly one clip
  // tile. That tile is the last one logged and comes from level 5.
  EXPECT_EQ(terrain_render_info().base_tiles * terrain_render_info().base_tiles, base);
  EXPECT_EQ(1, clip);
  EXPECT_EQ(5, terrain_composed_log().back().level) << "coarsest level first";
  terrain_composed_log().clear();
  terrain_frame_update();
  // Each later frame composes one more tile.
  EXPECT_EQ(1u, terrain_composed_log().size());
}

// Shader mode: normal tiles read the ground's slope and shadow, specular
// tiles start without shine, and the drawn ground is lit per pixel from
// them. Needs the GLSL programs (Mesa has them).
class TerrainShaderTest : public TerrainRenderTest {
 protected:
  void SetUp() override {
    TerrainRenderTest::SetUp();
    gl_startup(true, true);
    saved_caps = gl_caps;  // the start-up read the caps again and freed the strings the copy shared
    // Without the terrain program, the shader mode cannot be reached, so the test is skipped.
    if (!shader_state.terrain_in_use) GTEST_SKIP() << "no shader programs here";
    terrain_settings.shaders = true;
    // Dynamic lighting is turned on because the cases below show shader mode needs it.
    lighting.dynamic_lighting = true;
  }
  void TearDown() override {
    // Programs are deleted and the shader state reset before the base teardown restores the caps.
    delete_programs();
    shaders_reset();
    TerrainRenderTest::TearDown();
  }
  // A plane rising along x by `slope` per unit, shadowed where x < shadow_x.
  void make_plane(float slope, int shadow_x, uint8_t shadow) {
    // Cases make one plane after another: the ground and terrain of the last go first.
    terrain_render_free();
    if (hf.heights) height_field_free(&hf);
    make_terrain(6);
    for (int j = 0; j < hf.N; j++)
      for (int i = 0; i < hf.N; i++) {
        // Height is slope × i × hf.s, so the ground rises by slope for each unit of distance along
        // x.
        hf.heights[j * hf.N + i] = slope * i * hf.s;
        // A shadow_x of 1 << 20 shadows every sample, and 0 shadows none.
        hf.shadows[j * hf.N + i] = i < shadow_x ? shadow : 0;
      }
    height_range(&hf, &hf.min_height, &hf.max_height);
    free(hf.normal_map);
    hf.normal_map = nullptr;
  }
};

TEST_F(TerrainShaderTest, shader_mode_needs_dynamic_lighting_and_a_gpu_composer) {
  make_plane(0, 0, 0);
  struct Case {
    int method_index;
    bool fbo, dynamic, shader_mode;
  } cases[] = {
      {3, true, true, true}, {4, true, true, true}, {3, true, false, false},
      {4, false, true, false},  // no framebuffer objects: the software fallback has no passes
      {1, true, true, true},    // the "Hardware" methods too, when the programs are in use
  };
  for (const Case& c : cases) {
    // Cases that need framebuffer objects are skipped on a context without them.
    if (c.fbo && !saved_caps.framebuffer_object) continue;
    gl_caps = saved_caps;
    gl_caps.framebuffer_object = c.fbo;
    terrain_settings.method_index = c.method_index;
    lighting.dynamic_lighting = c.dynamic;
    ASSERT_TRUE(terrain_render_create(&hf, &lighting));
    EXPECT_EQ(terrain_render_info().shader_mode, c.shader_mode) << c.method_index << " " << c.fbo << " " << c.dynamic;
  }
}

TEST_F(TerrainShaderTest, normal_tiles_hold_the_slope_and_the_shadow_and_specular_starts_dull) {
  Offscreen back(256, 256);
  struct Case {
    float slope;
    uint8_t shadow;
  } cases[] = {{0, 0}, {0.5f, 0}, {-0.75f, 100}};
  for (int method_index : {3, 4}) {
    if (method_index == 4 && !saved_caps.framebuffer_object) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(method_index * 100 + c.slope * 10);
      // Every sample gets shadow c.shadow, so the green check applies at every level.
      make_plane(c.slope, 1 << 20, c.shadow);
      terrain_settings.method_index = method_index;
      terrain_settings.tile_size = 64;
      ASSERT_TRUE(terrain_render_create(&hf, &lighting));
      ASSERT_TRUE(terrain_render_info().shader_mode);
      float eye[3] = {hf.W * 0.5f, 10, hf.W * 0.5f};
      settle(eye);
      int a, b;
      terrain_clip_window(2, &a, &b);
      // One clip tile inside the level-2 window and the single base tile are checked.
      for (TerrainTileRef t : {TerrainTileRef{2, a + 1, b + 1}, TerrainTileRef{TERRAIN_BASE_LEVEL, 0, 0}}) {
        unsigned normal, specular;
        terrain_tile_maps(t.level, t.a, t.b, &normal, &specular);
        ASSERT_NE(normal, 0u);
        ASSERT_NE(specular, 0u);
        int w, h;
        std::vector<unsigned char> n = texture_pixels(normal, &w, &h);
        std::vector<unsigned char> sp = texture_pixels(specular, &w, &h);
        // The plane's normal (-slope, 1, 0) normalised: x in red, z in blue.
        float nx = -c.slope / std::sqrt(c.slope * c.slope + 1);
        const unsigned char* mid = &n[((h / 2) * w + w / 2) * 4];
        // Slope 0.5 gives nx = -0.5/√1.25 ≈ -0.447, which puts red near 127.5 × 0.553 ≈ 70. A flat
        // plane gives about 128.
        EXPECT_NEAR(mid[0], 127.5f * (nx + 1), 5) << "level " << t.level;
        EXPECT_NEAR(mid[2], 128, 5) << "level " << t.level;
        // Green is 255 minus the shadow, so a shadow of 100 expects about 155.
        EXPECT_NEAR(mid[1], 255 - c.shadow, 3) << "level " << t.level;
        const unsigned char* s = &sp[((h / 2) * w + w / 2) * 4];
        // A fresh specular tile holds red near 0 and green and blue near 255.
        EXPECT_LE(s[0], 2);
        EXPECT_GE(s[1], 253);
        EXPECT_GE(s[2], 253);
      }
    }
  }
}

TEST_F(TerrainShaderTest, a_deformed_region_bends_the_normal_tiles_over_it) {
  Offscreen back(256, 256);
  make_plane(0, 0, 0);
  terrain_settings.method_index = 3;
  terrain_settings.tile_size = 64;
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  float eye[3] = {hf.W * 0.5f, 10, hf.W * 0.5f};
  settle(eye);
  // The base tile spans the whole 128-cell ground: pixel x holds cell 2x.
  auto red_at_cell = [&](int cell) {
    unsigned normal, specular;
    terrain_tile_maps(TERRAIN_BASE_LEVEL, 0, 0, &normal, &specular);
    int w, h;
    std::vector<unsigned char> n = texture_pixels(normal, &w, &h);
    // The column is cell × w / 128; with a 64-pixel tile, cell 30 reads pixel 15 of the middle
    // row.
    return (int)n[((h / 2) * w + cell * w / 128) * 4];
  };
  EXPECT_NEAR(red_at_cell(30), 128, 4);
  // A ramp rising along x between cells 20 and 40, level beyond.
  for (int j = 0; j < hf.N; j++)
    for (int i = 20; i < hf.N; i++) hf.heights[j * hf.N + i] = 0.5f * (std::min(i, 40) - 20) * hf.s;
  height_range(&hf, &hf.min_height, &hf.max_height);
  // The version is bumped and the changed columns from 20 to the far edge are reported, so the
  // policy recomposes their tiles.
  hf.terrain_version++;
  terrain_region_changed(20, 0, hf.N - 1, hf.N - 1);
  settle(eye);
  // Over the ramp the slope is 0.5, the same red of about 70 as in the plane test.
  EXPECT_NEAR(red_at_cell(30), 127.5f * (1 - 0.5f / std::sqrt(1.25f)), 5) << "the ramp faces -x";
  EXPECT_NEAR(red_at_cell(80), 128, 4) << "level again beyond it";
  EXPECT_NEAR(red_at_cell(10), 128, 4) << "untouched before it";
}

TEST_F(TerrainShaderTest, the_drawn_ground_is_lit_from_its_normal_tiles) {
  // Flat ground, the low-x half in full shadow: only the lit half gets sun.
  make_plane(0, 65, 255);
  terrain_settings.method_index = 3;
  terrain_settings.tile_size = 64;
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  ASSERT_TRUE(terrain_render_info().shader_mode);
  Offscreen target(200, 200);
  float eye[3] = {hf.W * 0.5f, 90, hf.W * 0.5f};
  // The tiny z keeps the view off the y axis, so gluLookAtLike's cross product is not zero.
  float view[3] = {0, -1, 0.0001f};
  settle(eye);
  target.clear(0, 0, 0);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.5, 0.5, -0.5, 0.5, 1, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAtLike(eye, view);
  // A sun overhead with 0.8 diffuse and 0.3 ambient, like the fixture's lighting.
  float sun[4] = {0, 1, 0, 0}, diffuse[4] = {0.8f, 0.8f, 0.8f, 1}, ambient[4] = {0.3f, 0.3f, 0.3f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glFogf(GL_FOG_DENSITY, 0);  // no fog, as the world renderer says for a track without
  glEnable(GL_DEPTH_TEST);
  draw_terrain(eye, view);
  glDisable(GL_DEPTH_TEST);
  EXPECT_EQ(shader_state.current, PROGRAM_NONE) << "the terrain leaves the fixed pipeline behind it";
  target.save("terrain_shader_mode.png");
  std::vector<unsigned char> px = target.read();
  // Left and right of the picture are the two halves of the ground (x runs
  // across the picture looking straight down).
  auto mean = [&](int x0, int x1) {
    // The mean is R+G+B summed over rows 20..179 and the given columns, which keeps away from the
    // picture's edges.
    double sum = 0;
    int n = 0;
    for (int y = 20; y < 180; y++)
      for (int x = x0; x < x1; x++, n++) {
        const unsigned char* p = pixel_at(px, 200, x, y);
        sum += p[0] + p[1] + p[2];
      }
    return sum / n;
  };
  double left = mean(10, 80), right = mean(120, 190);
  // Max and min are taken so the test does not depend on which side of the picture the shadowed
  // half lands.
  double lit = std::max(left, right), dark = std::min(left, right);
  EXPECT_GT(dark, 3) << "ambient light still shows the shadowed ground";
  EXPECT_GT(lit, 2.5 * dark) << "left " << left << " right " << right;
}

// The same tile by each method, read back: the CPU and GPU composers draw
// the same ground.
TEST_F(TerrainRenderTest, software_copy_and_direct_compose_the_same_tile) {
  make_terrain(6);
  if (!gl_caps.framebuffer_object) GTEST_SKIP() << "no framebuffer objects";
  struct Tile {
    int level, a, b;
  } tiles[] = {{2, 7, 7}, {TERRAIN_BASE_LEVEL, 0, 0}, {0, 31, 32}};  // inside the windows
  std::map<int, std::vector<std::vector<unsigned char>>> by_method;
  Offscreen back(256, 256);  // the "back buffer" the copy method draws in
  for (int method_index : {0, 1, 2}) {
    terrain_settings.method_index = method_index;
    terrain_settings.tile_size = 64;
    ASSERT_TRUE(terrain_render_create(&hf, &lighting));
    // For indices 0 to 2, the method value is index + 1, so this confirms no fallback happened.
    ASSERT_EQ(method_index + 1, terrain_render_info().method);
    float eye[3] = {hf.W * 0.5f, 10, hf.W * 0.5f};
    settle(eye);
    for (const Tile& t : tiles) {
      // Each tile is composed on demand after settling, so all three methods read the same set of
      // tiles.
      terrain_compose_tile(t.level, t.a, t.b);
      unsigned tid = terrain_tile_texture(t.level, t.a, t.b);
      ASSERT_NE(0u, tid) << "level " << t.level;
      int w, h;
      std::vector<unsigned char> rgba = texture_pixels(tid, &w, &h);
      ASSERT_EQ(64, w);
      by_method[method_index].push_back(rgba);
    }
  }
  // Each GPU method is compared with software channel by channel. The mean difference must stay
  // below 2.5, and fewer than one in 50 channel values may differ by more than 12; for a 64×64
  // tile that limit is 245 of 12288.
  for (size_t t = 0; t < std::size(tiles); t++) {
    const auto& soft = by_method[0][t];
    for (int other : {1, 2}) {
      const auto& gpu = by_method[other][t];
      int far_off = 0;
      double total = 0;
      for (size_t p = 0; p < soft.size(); p += 4)
        for (int c = 0; c < 3; c++) {
          int d = std::abs(soft[p + c] - gpu[p + c]);
          total += d;
          far_off += d > 12;
        }
      double mean = total / (soft.size() / 4 * 3);
      EXPECT_LT(mean, 2.5) << "tile " << t << " method " << other;
      EXPECT_LT(far_off, (int)(soft.size() / 4 * 3 / 50)) << "tile " << t << " method " << other;
    }
  }
  // Not trivially equal: the tile shows both surfaces and shading.
  std::set<int> colours;
  // The key uses the top four bits of red and green, so only colour steps of about 16 count. More
  // than four keys means both surfaces and the shading show.
  for (size_t p = 0; p < by_method[0][0].size(); p += 4) colours.insert(by_method[0][0][p] / 16 * 256 + by_method[0][0][p + 1] / 16);
  EXPECT_GT(colours.size(), 4u);
}

TEST_F(TerrainRenderTest, region_changed_recomposes_exactly_the_tiles_over_it) {
  make_terrain(7);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  float eye[3] = {100, 10, 90};
  settle(eye);
  struct Rect {
    int i0, j0, i1, j1;
  } rects[] = {{96, 84, 99, 88}, {10, 10, 10, 10}, {0, 0, 256, 3}, {127, 127, 129, 129}};
  for (const Rect& r : rects) {
    SCOPED_TRACE(r.i0 * 1000 + r.j0);
    std::set<std::tuple<int, int, int>> expected;
    // The changed rectangle grows by one sample on each side, clamped to the grid, because tiles
    // at its border also use those samples.
    int i0 = std::max(0, r.i0 - 1), j0 = std::max(0, r.j0 - 1), i1 = std::min(hf.N - 1, r.i1 + 1), j1 = std::min(hf.N - 1, r.j1 + 1);
    auto add = [&](int level, int a, int b) {
      // A level-L tile spans C = 2 << L cells. At level 0, the rectangle (10,10)-(10,10) grows to
      // 9..11, which touches tiles 4 (cells 8..10) and 5 (10..12) but not 3 (6..8).
      int C = 2 << level;
      if (a * C <= i1 && a * C + C >= i0 && b * C <= j1 && b * C + C >= j0) expected.insert({level, a, b});
    };
    for (int L = 0; L < TERRAIN_CLIP_LEVELS; L++) {
      int sa, sb, side = 1 << (hf.n - L);
      terrain_clip_window(L, &sa, &sb);
      // Only clip tiles inside the level's 4×4 window are expected, cut short at the ground's
      // edge.
      for (int b = sb; b < std::min(sb + 4, side); b++)
        for (int a = sa; a < std::min(sa + 4, side); a++) add(L, a, b);
    }
    int base = terrain_render_info().base_tiles;
    for (int b = 0; b < base; b++)
      for (int a = 0; a < base; a++) add(TERRAIN_BASE_LEVEL, a, b);
    terrain_composed_log().clear();
    for (int j = r.j0; j <= r.j1; j++)
      for (int i = r.i0; i <= r.i1; i++) hf.heights[j * hf.N + i] += 2.0f;
    terrain_region_changed(r.i0, r.j0, r.i1, r.j1);
    settle(eye);
    std::multiset<std::tuple<int, int, int>> composed;
    for (const TerrainTileRef& t : terrain_composed_log()) composed.insert({t.level, t.a, t.b});
    // Each expected tile appears once in a multiset, so a tile composed twice also fails the
    // comparison.
    std::multiset<std::tuple<int, int, int>> once(expected.begin(), expected.end());
    EXPECT_EQ(once, composed);
  }
}

TEST_F(TerrainRenderTest, deformation_rebuilds_the_radii_in_slices_to_the_same_table) {
  make_terrain(8);
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  for (int j = 200; j < 230; j++)
    for (int i = 300; i < 330; i++) hf.heights[j * hf.N + i] += 6.0f * std::sin(i * 0.9f) * std::sin(j * 0.7f);
  height_range(&hf, &hf.min_height, &hf.max_height);
  // The squared radius of one finest-depth node, taken before the change.
  float before = terrain_node_radius2(hf.n, 155, 105);
  terrain_region_changed(300, 200, 329, 229);
  float eye[3] = {300, 10, 200};
  int frames = 0;
  // Frames run until that radius changes, up to 100.
  while (terrain_node_radius2(hf.n, 155, 105) == before && frames < 100) {
    terrain_refine(eye, eye);
    terrain_frame_update();
    frames++;
  }
  EXPECT_GT(frames, 1) << "the rebuild is spread over frames";
  // Extra frames let the sliced rebuild finish everywhere.
  for (int f = 0; f < 100; f++) terrain_frame_update();
  std::vector<float> incremental;
  // Every node from depth 0 to hf.n is listed, 4^d of them at depth d, in a fixed order.
  for (int d = 0; d <= hf.n; d++)
    for (int b = 0; b < (1 << d); b++)
      for (int a = 0; a < (1 << d); a++) incremental.push_back(terrain_node_radius2(d, a, b));
  // A fresh create computes the table from scratch, and the incremental one must match it exactly.
  ASSERT_TRUE(terrain_render_create(&hf, &lighting));
  size_t k = 0;
  int differ = 0;
  for (int d = 0; d <= hf.n; d++)
    for (int b = 0; b < (1 << d); b++)
      for (int a = 0; a < (1 << d); a++) differ += incremental[k++] != terrain_node_radius2(d, a, b);
  EXPECT_EQ(0, differ);
  // Parents reach at least as far as their children.
  for (int d = 0; d < hf.n; d++)
    for (int b = 0; b < (1 << d); b++)
      for (int a = 0; a < (1 << d); a++)
        for (int c = 0; c < 4; c++)
          ASSERT_GE(terrain_node_radius2(d, a, b), terrain_node_radius2(d + 1, 2 * a + (c & 1), 2 * b + (c >> 1)));
}

// Every drawn edge: no emitted vertex lies strictly inside it (that would be
// a T-junction), and the fans cover the terrain exactly once.
void check_mesh(const HeightField& hf, const char* where) {
  std::set<std::pair<int, int>> vertices;
  double area = 0;
  std::vector<std::array<int, 4>> edges;
  for (const std::vector<int>& fan : captured_fans) {
    int n = (int)fan.size() / 2;
    for (int k = 0; k < n; k++) vertices.insert({fan[2 * k], fan[2 * k + 1]});
    for (int k = 1; k + 1 < n; k++) {
      // Triangle (0, k, k+1) of the fan; half the absolute cross product of its two sides is its
      // area.
      long ax = fan[2 * k] - fan[0], az = fan[2 * k + 1] - fan[1], bx = fan[2 * k + 2] - fan[0], bz = fan[2 * k + 3] - fan[1];
      area += 0.5 * std::labs(ax * bz - az * bx);
      // The edges from the centre to k and from k to k+1 are recorded.
      edges.push_back({fan[0], fan[1], fan[2 * k], fan[2 * k + 1]});
      edges.push_back({fan[2 * k], fan[2 * k + 1], fan[2 * k + 2], fan[2 * k + 3]});
    }
  }
  int cracks = 0;
  for (const auto& e : edges) {
    int dx = e[2] - e[0], dz = e[3] - e[1];
    // steps is the longer span, and each step moves by dx/steps and dz/steps. For axis-aligned and
    // 45-degree edges, this visits every grid point strictly inside the edge.
    int steps = std::max(std::abs(dx), std::abs(dz));
    if (steps < 2) continue;
    int sx = dx / steps, sz = dz / steps;
    for (int s = 1; s < steps; s++)
      if (vertices.count({e[0] + s * sx, e[1] + s * sz}) && cracks++ < 5)
        ADD_FAILURE() << where << ": vertex (" << e[0] + s * sx << "," << e[1] + s * sz << ") inside edge (" << e[0]
                      << "," << e[1] << ")-(" << e[2] << "," << e[3] << ")";
  }
  EXPECT_EQ(0, cracks) << where;
  double cells = hf.N - 1;
  // The fan areas must sum to the (N-1)² cells of the ground: less means holes and more means
  // overlaps.
  EXPECT_DOUBLE_EQ(cells * cells, area) << where << ": holes or overlaps";
}

class ShippedTrack : public TerrainRenderTest {
 protected:
  // The data folder is scoped to a temporary "xdg" path and the KX_BIN_DIR directory for the
  // fixture's lifetime.
  DataFolderScope installed{folders.temp.path("xdg"), getenv("KX_BIN_DIR")};
  Track* track = nullptr;
  void load_rabbit_hill() {
    // The track is zero-filled, so TearDown can deallocate it even after a partial load.
    track = (Track*)calloc(1, sizeof(Track));
    TrackLoadOptions options = {};
    ASSERT_TRUE(track_load(track, "rabbithill", "Rabbit Hill", &options));
    track_gl_load_for_test();
  }
  // This is declared here and defined after render/track_gl.h is included.
  void track_gl_load_for_test();
  void TearDown() override {
    // The renderer is freed before the track, since it was created over the track's terrain.
    terrain_render_free();
    if (track) {
      track_deallocate(track);
      free(track);
    }
    TerrainRenderTest::TearDown();
  }
};

}  // namespace

#include "render/track_gl.h"

void ShippedTrack::track_gl_load_for_test() { track_gl_load(track, 0); }

namespace {

TEST_F(ShippedTrack, fans_over_rabbit_hill_leave_no_cracks) {
  load_rabbit_hill();
  const HeightField& ground = track->terrain;
  ASSERT_TRUE(terrain_render_create(&track->terrain, &track->lighting));
  // The sink is set after the create, so only the draws below are recorded.
  terrain_fan_sink = capture_fan;
  const float* gate = track->start_slots[0].position;
  // Above the highest ground, so looking down nothing is culled.
  float top = ground.max_height + 2;
  // The spots are the start gate, the centre from higher up, two edge spots, one far outside the
  // ground and one more.
  float spots[][3] = {{gate[0], top, gate[2]},
                      {ground.W * 0.5f, top + 30, ground.W * 0.5f},
                      {3, top, 3},
                      {ground.W - 1, top, ground.W * 0.3f},
                      {-200, top + 80, ground.W * 0.5f},
                      {ground.W * 0.77f, top + 1, ground.W * 0.13f}};
  float down[3] = {0, -1, 0};
  for (const auto& eye : spots) {
    // Each spot's mesh is checked on its own fans only.
    captured_fans.clear();
    draw_terrain(eye, down);
    char where[80];
    snprintf(where, sizeof where, "camera %.0f %.0f %.0f", eye[0], eye[1], eye[2]);
    check_mesh(ground, where);
  }
}

TEST_F(ShippedTrack, rabbit_hill_from_the_start_gate) {
  load_rabbit_hill();
  // Method 2 with 256-pixel tiles and mipmaps.
  terrain_settings.method_index = 2;
  terrain_settings.tile_size = 256;
  terrain_settings.mipmaps = true;
  ASSERT_TRUE(terrain_render_create(&track->terrain, &track->lighting));
  const StartSlot& slot = track->start_slots[0];
  // The eye sits 2.5 above the ground at the first start slot.
  float eye[3] = {slot.position[0], height_at(&track->terrain, slot.position[0], slot.position[2]) + 2.5f, slot.position[2]};
  // Facing the way the gate faces, a little down.
  float view[3] = {std::sin(slot.angle), -0.15f, std::cos(slot.angle)};
  float len = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
  for (float& v : view) v /= len;
  Offscreen target(640, 400);
  // Eighty frames of refinement and updates let tiles compose before the draw.
  for (int frame = 0; frame < 80; frame++) {
    terrain_refine(eye, view);
    terrain_frame_update();
  }
  target.clear(0.4f, 0.6f, 0.9f);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-0.16, 0.16, -0.1, 0.1, 0.1, 3000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  gluLookAtLike(eye, view);
  glEnable(GL_DEPTH_TEST);
  glDepthMask(GL_TRUE);
  draw_terrain(eye, view);
  glDisable(GL_DEPTH_TEST);
  target.save("terrain_rabbit_hill_start.png");
  std::vector<unsigned char> pixels = target.read();
  // The lower half is ground: no sky colour left, and not one flat colour.
  int sky = 0, total = 0;
  double sum = 0, sum2 = 0;
  for (int y = 0; y < target.height / 2; y++)
    for (int x = 0; x < target.width; x++) {
      const unsigned char* p = pixel_at(pixels, target.width, x, y);
      total++;
      // The sky clear of (0.4, 0.6, 0.9) reads back near (102, 153, 230). A pixel within 2 on
      // every channel counts as sky.
      sky += std::abs(p[0] - 102) < 3 && std::abs(p[1] - 153) < 3 && std::abs(p[2] - 230) < 3;
      double l = p[0] + p[1] + p[2];
      sum += l;
      sum2 += l * l;
    }
  // Sky may fill less than 1% of the half.
  EXPECT_LT(sky, total / 100);
  // spread is the standard deviation of brightness; a single flat colour would give zero.
  double mean = sum / total, spread = std::sqrt(sum2 / total - mean * mean);
  EXPECT_GT(spread, 6.0) << "the ground shows texture and shading";
  EXPECT_GT(terrain_render_info().triangles_drawn, 100);
}

}  // namespace
