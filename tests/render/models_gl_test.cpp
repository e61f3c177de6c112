// Model drawing in a real context: a two-bone ribbon posed on the CPU and
// in the shader agrees, the level-of-detail choice switches where the rule
// says, reflective meshes go to their own pass, and the CPU reflection
// coordinates follow the polar mapping.
#include "gl_fixture.h"

#include <cmath>

// A vertical ribbon 0.5 wide from y = 0 to y = 2: rows at y = 0, 0.5, 1,
// 1.5, 2. The lower half follows bone 0, the upper half bone 1, the middle
// row both.
static Mesh* make_ribbon(int bones = 2) {
  const int rows = 5;
  Mesh* mesh = make_mesh(rows * 2, (rows - 1) * 2, bones, "ribbon");
  int V = mesh->vertex_count;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < 2; c++) {
      int v = r * 2 + c;
      float p[3] = {c ? 0.25f : -0.25f, r * 0.5f, 0};
      for (int a = 0; a < 3; a++) {
        mesh->positions[3 * v + a] = mesh->positions[3 * (V + v) + a] = p[a];
        mesh->normals[3 * v + a] = mesh->normals[3 * (V + v) + a] = a == 2 ? 1.0f : 0.0f;
        mesh->tangents[3 * v + a] = mesh->tangents[3 * (V + v) + a] = a == 0 ? 1.0f : 0.0f;
      }
      mesh->texcoords[2 * v] = (float)c;
      mesh->texcoords[2 * v + 1] = r / 4.0f;
      float upper = r < 2 ? 0.0f : r == 2 ? 0.5f : 1.0f;
      mesh->bone_weights[4 * v] = 1 - upper;
      mesh->bone_indices[4 * v] = 0;
      mesh->bone_weights[4 * v + 1] = upper;
      mesh->bone_indices[4 * v + 1] = 1;
    }
  for (int r = 0; r < rows - 1; r++) {
    int a = r * 2, b = a + 1, c = a + 2, d = a + 3;
    int* t = mesh->triangles + r * 6;
    t[0] = a, t[1] = b, t[2] = d;
    t[3] = a, t[4] = d, t[5] = c;
  }
  return mesh;
}

// Bone 0 stays; bone 1 turns the upper half a quarter about z around (0, 1, 0).
static const float pose_centres[6] = {0, 0, 0, 0, 1, 0};
static const float pose_positions[6] = {0, 0, 0, 0, 1, 0};
static const float pose_rotations[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1,    // identity
                                         0, 1, 0, -1, 0, 0, 0, 0, 1};  // columns: x -> y, y -> -x
static const SkeletonPose bent = {2, pose_centres, pose_positions, pose_rotations};
static const float origin[3] = {0, 0, 0};
static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class ModelsTest : public GlTest {
 protected:
  unsigned white = 0;
  void SetUp() override {
    GlTest::SetUp();
    white = upload_texture((const unsigned char*)"\xff\xff\xff", 1, 1, 3, 0);
    set_model_camera(origin);
  }

  // The ribbon drawn white on black, seen from +z; returns which pixels it covers.
  std::vector<bool> draw_ribbon(Mesh* mesh, const SkeletonPose* pose, bool shaders, const char* picture) {
    Offscreen target(80, 80);
    target.clear(0, 0, 0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2.5, 2.5, -1.5, 3.5, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, white);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glFogf(GL_FOG_DENSITY, 0.0f);
    const float bright[4] = {1, 1, 1, 1};
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_AMBIENT, bright);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, bright);
    if (shaders) use_program(PROGRAM_LIT);
    draw_model(mesh, origin, identity, pose);
    use_program(PROGRAM_NONE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    target.save(picture);
    std::vector<unsigned char> pixels = target.read();
    std::vector<bool> covered(80 * 80);
    for (int i = 0; i < 80 * 80; i++) covered[i] = pixels[i * 3] > 60;
    return covered;
  }

  static int differing(const std::vector<bool>& a, const std::vector<bool>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
  }
  static int count(const std::vector<bool>& a) {
    int n = 0;
    for (bool b : a) n += b;
    return n;
  }
};

TEST_F(ModelsTest, cpu_skinning_moves_only_the_vertices_of_the_turned_bone) {
  Mesh* mesh = make_ribbon();
  skin_mesh(mesh, &bent);
  struct Expect {
    int vertex;
    float x, y;
  };
  const Expect expected[] = {
      {0, -0.25f, 0}, {1, 0.25f, 0}, {2, -0.25f, 0.5f}, {3, 0.25f, 0.5f},
      // The middle row: half of the rest point, half of the same point turned about (0, 1).
      {4, -0.125f, 0.875f}, {5, 0.125f, 1.125f},
      {6, -0.5f, 0.75f}, {7, -0.5f, 1.25f}, {8, -1.0f, 0.75f}, {9, -1.0f, 1.25f},
  };
  for (const Expect& e : expected) {
    EXPECT_NEAR(e.x, mesh->positions[3 * e.vertex], 1e-5) << e.vertex;
    EXPECT_NEAR(e.y, mesh->positions[3 * e.vertex + 1], 1e-5) << e.vertex;
  }
  // Normals stay unit and facing the viewer (the turn is about z); tangents turn with bone 1.
  for (int v = 0; v < 10; v++) EXPECT_NEAR(1.0f, mesh->normals[3 * v + 2], 1e-5);
  EXPECT_NEAR(1.0f, mesh->tangents[3 * 8 + 1], 1e-5);
  EXPECT_NEAR(1.0f, mesh->tangents[3 * 0 + 0], 1e-5);
  // The rest arrays are untouched, so the next pose starts from them.
  EXPECT_FLOAT_EQ(-0.25f, mesh->positions[3 * (10 + 8)]);
  EXPECT_FLOAT_EQ(2.0f, mesh->positions[3 * (10 + 8) + 1]);
  free_model(mesh);
}

TEST_F(ModelsTest, cpu_and_shader_skinning_draw_the_same_pose) {
  Mesh* rest_mesh = make_ribbon();
  std::vector<bool> rest = draw_ribbon(rest_mesh, nullptr, false, "ribbon_rest.png");
  Mesh* cpu_mesh = make_ribbon();
  std::vector<bool> cpu = draw_ribbon(cpu_mesh, &bent, false, "ribbon_cpu.png");
  ASSERT_TRUE(build_programs());
  shader_state.in_use = true;
  Mesh* gpu_mesh = make_ribbon();
  std::vector<bool> gpu = draw_ribbon(gpu_mesh, &bent, true, "ribbon_shader.png");
  EXPECT_NE(0, gpu_mesh->display_list) << "with shader programs every mesh is compiled";
  // The same through immediate mode, whose list carries the bone attributes one vertex at a time.
  render_options.vertex_arrays = false;
  Mesh* immediate_mesh = make_ribbon();
  std::vector<bool> immediate = draw_ribbon(immediate_mesh, &bent, true, "ribbon_shader_immediate.png");
  render_options.vertex_arrays = true;
  shader_state.in_use = false;
  EXPECT_LT(differing(cpu, immediate), 12) << "immediate mode skins differently";

  EXPECT_GT(count(cpu), 150);
  EXPECT_GT(differing(rest, cpu), 100) << "the pose must change the picture";
  EXPECT_LT(differing(cpu, gpu), 12) << "the two skinning paths disagree";
  for (Mesh* m : {rest_mesh, cpu_mesh, gpu_mesh, immediate_mesh}) {
    release_model_gl(m);
    free_model(m);
  }
}

TEST_F(ModelsTest, a_mesh_with_more_bones_than_the_shaders_hold_is_posed_on_the_cpu) {
  Mesh* cpu_mesh = make_ribbon();
  std::vector<bool> cpu = draw_ribbon(cpu_mesh, &bent, false, "ribbon_cpu_reference.png");
  // Twelve bones; the upper half hangs on the last one, past what the
  // shaders hold, and it turns as bone 1 did. The others stand still.
  float centres[36] = {}, positions[36] = {}, rotations[108] = {};
  for (int b = 0; b < 11; b++) rotations[9 * b] = rotations[9 * b + 4] = rotations[9 * b + 8] = 1;
  memcpy(centres + 33, pose_centres + 3, 3 * sizeof(float));
  memcpy(positions + 33, pose_positions + 3, 3 * sizeof(float));
  memcpy(rotations + 99, pose_rotations + 9, 9 * sizeof(float));
  SkeletonPose many = {12, centres, positions, rotations};
  ASSERT_TRUE(build_programs());
  shader_state.in_use = true;
  Mesh* big = make_ribbon(12);
  for (int v = 0; v < big->vertex_count; v++) big->bone_indices[4 * v + 1] = 11;
  std::vector<bool> shaded = draw_ribbon(big, &many, true, "ribbon_twelve_bones.png");
  shader_state.in_use = false;
  EXPECT_EQ(0, big->display_list);
  EXPECT_GT(count(cpu), 150);
  EXPECT_LT(differing(cpu, shaded), 12);
  free_model(cpu_mesh);
  free_model(big);
}

TEST_F(ModelsTest, immediate_mode_draws_what_vertex_arrays_draw) {
  Mesh* mesh = make_ribbon();
  std::vector<bool> arrays = draw_ribbon(mesh, &bent, false, "ribbon_arrays.png");
  render_options.vertex_arrays = false;
  std::vector<bool> immediate = draw_ribbon(mesh, &bent, false, "ribbon_immediate.png");
  EXPECT_GT(count(arrays), 150);
  EXPECT_EQ(0, differing(arrays, immediate));
  free_model(mesh);
}

static std::string one_triangle(float size) {
  char text[256];
  snprintf(text, sizeof text, "ZM1\n32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n%g 0 0 0 1 0 1 0\n0 0 %g 0 1 0 0 1\n0 1 2\n",
           size, size);
  return text;
}

TEST_F(ModelsTest, level_of_detail_switches_at_the_distances_of_the_rule) {
  put("frame.zm", one_triangle(1));
  put("frame_lod4.zm", one_triangle(2));
  put("frame_lod6.zm", one_triangle(3));
  Mesh* model = load_model("@frame.zm");
  ASSERT_NE(nullptr, model);
  ASSERT_NE(nullptr, model->next_lod);
  ASSERT_NE(nullptr, model->next_lod->next_lod);
  const Mesh* versions[3] = {model, model->next_lod, model->next_lod->next_lod};
  EXPECT_FLOAT_EQ(16, versions[1]->lod_distance);
  EXPECT_FLOAT_EQ(64, versions[2]->lod_distance);
  struct Case {
    float distance, scale, bias;
    int version;
  };
  const Case cases[] = {
      {10, 1, 0, 0},  {15.9f, 1, 0, 0}, {16.1f, 1, 0, 1}, {20, 1, 0, 1},  {63.9f, 1, 0, 1},
      {64.1f, 1, 0, 2}, {70, 1, 0, 2},  {10, 2, 0, 1},    {40, 2, 0, 2},  {10, 0.5f, 0, 0},
      {20, 1, 10, 1},   {10, 1, 10, 1}, {5, 1, 10, 0},    {1, 1, 100, 2}, {1000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    render_options.lod_scale = c.scale;
    render_options.lod_bias = c.bias;
    // The camera sits off to the side; only the distance counts.
    float camera[3] = {3, 4, 5};
    set_model_camera(camera);
    float position[3] = {3 + c.distance * 0.6f, 4, 5 + c.distance * 0.8f};
    EXPECT_EQ(versions[c.version], model_version_at(model, position))
        << "distance " << c.distance << " scale " << c.scale << " bias " << c.bias;
  }
  // Drawing counts the chosen version's triangles.
  render_options.lod_scale = 1;
  render_options.lod_bias = 0;
  set_model_camera(origin);
  float far[3] = {100, 0, 0};
  render_stats = RenderStats{};
  draw_model(model, far, identity, nullptr);
  EXPECT_EQ(1, render_stats.triangles);
  EXPECT_EQ(3, render_stats.vertices);
}

TEST_F(ModelsTest, reflective_meshes_are_drawn_only_in_their_own_pass) {
  // First mesh: 1 triangle, ordinary. Second: 2 triangles, reflective (shininess -1).
  put("shiny.zm",
      "ZM1\n"
      "32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n"
      "-1 0.5 1 0 0 4 2\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n1 0 1 0 1 0 1 1\n0 1 2\n1 3 2\n");
  Mesh* model = load_model("@shiny.zm");
  ASSERT_NE(nullptr, model);
  EXPECT_TRUE(model_has_reflective_pass(model));
  render_options.reflections = false;
  EXPECT_FALSE(model_has_reflective_pass(model));
  render_stats = RenderStats{};
  draw_model(model, origin, identity, nullptr);
  EXPECT_EQ(1, render_stats.triangles);
  render_stats = RenderStats{};
  float camera[3] = {0, 10, 0};
  draw_reflective_pass(model, camera, origin, identity, nullptr);
  EXPECT_EQ(2, render_stats.triangles);
  // The reflective colour is the mesh colour scaled by its reflectivity.
  float colour[4];
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(0.5f, colour[0]);
  EXPECT_FLOAT_EQ(0.0f, colour[1]);
  EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

TEST_F(ModelsTest, reflection_coordinates_follow_the_polar_mapping) {
  Mesh* mesh = make_mesh(1, 0, 0, "point");
  mesh->normals[1] = 1;  // facing up, at the origin
  struct Case {
    float camera[3];
    float rotation[9];
    float s, t;
  };
  const float quarter_y[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // model x -> world -z
  const Case cases[] = {
      // Looking straight down: the reflection points straight up, the centre.
      {{0, 10, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.5f, 0.5f},
      // Grazing from -x: the reflection runs along +x at the horizon, radius 0.25.
      {{-1e4f, 1e-3f, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.75f, 0.5f},
      {{0, 1e-3f, -1e4f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0.5f, 0.75f},
      // Reflections are in world directions, whatever the object's turn.
      {{-1e4f, 1e-3f, 0}, {}, 0.75f, 0.5f},
  };
  for (int k = 0; k < 4; k++) {
    const Case& c = cases[k];
    const float* rotation = k == 3 ? quarter_y : c.rotation;
    float texcoords[2];
    reflection_texcoords(mesh, c.camera, origin, rotation, texcoords);
    EXPECT_NEAR(c.s, texcoords[0], 1e-3) << k;
    EXPECT_NEAR(c.t, texcoords[1], 1e-3) << k;
  }
  free_model(mesh);
}

// A floor of 16 x 16 cells facing up, one reflective mesh.
static Mesh* make_mirror_floor() {
  const int n = 17;
  Mesh* mesh = make_mesh(n * n, 2 * (n - 1) * (n - 1), 0, "mirror");
  mesh->shininess = -1;
  mesh->reflectivity = 1;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) {
      int v = j * n + i;
      mesh->positions[3 * v] = -4 + 8.0f * i / (n - 1);
      mesh->positions[3 * v + 2] = -4 + 8.0f * j / (n - 1);
      mesh->normals[3 * v + 1] = 1;
      mesh->tangents[3 * v] = 1;
    }
  int* t = mesh->triangles;
  for (int j = 0; j + 1 < n; j++)
    for (int i = 0; i + 1 < n; i++) {
      int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      *t++ = a, *t++ = c, *t++ = b;
      *t++ = b, *t++ = c, *t++ = d;
    }
  mesh->has_reflective = 1;
  return mesh;
}

TEST_F(ModelsTest, shader_reflections_look_up_the_same_environment_as_the_cpu) {
  // Red grows with s, green with t: the colour tells where the lookup landed.
  std::string sky = put_png("sky-env.png", 64, 64, [](int x, int y, unsigned char* p) {
    p[0] = (unsigned char)(x * 4);
    p[1] = (unsigned char)(y * 4);
    p[2] = 0;
  });
  unsigned environment = load_texture(("!" + sky).c_str());
  ASSERT_NE(0u, environment);
  // Seen from above and to one side, so the reflections sweep across the image.
  const float eye[3] = {1.5f, 5, 2.5f};
  // Camera axes (right, up, backward) as columns, row by row: looking down -y, up along -z.
  const float camera[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
  std::vector<unsigned char> pictures[2];
  for (int shaders = 0; shaders < 2; shaders++) {
    if (shaders) {
      ASSERT_TRUE(build_programs());
      shader_state.in_use = true;
      set_environment_matrix(camera);
    }
    Mesh* floor = make_mirror_floor();
    Offscreen target(64, 64);
    target.clear(0, 0, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 50);
    glMatrixMode(GL_MODELVIEW);
    // Model-view: the camera rotation transposed, then the eye moved to the origin.
    const float modelview[16] = {camera[0], camera[1], camera[2], 0, camera[3], camera[4], camera[5], 0,
                                 camera[6], camera[7], camera[8], 0, 0, 0, 0, 1};
    glLoadMatrixf(modelview);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, environment);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (shaders) use_program(PROGRAM_ENV);
    draw_reflective_pass(floor, eye, origin, identity, nullptr);
    use_program(PROGRAM_NONE);
    glDisable(GL_TEXTURE_2D);
    target.save(shaders ? "mirror_shader.png" : "mirror_cpu.png");
    pictures[shaders] = target.read();
    release_model_gl(floor);
    free_model(floor);
  }
  shader_state.in_use = false;
  int compared = 0, far_apart = 0;
  float spread_r[2] = {255, 0};
  for (int i = 0; i < 64 * 64; i++) {
    const unsigned char* a = &pictures[0][i * 3];
    const unsigned char* b = &pictures[1][i * 3];
    if (a[2] > 100 || b[2] > 100) continue;  // background
    compared++;
    if (abs(a[0] - b[0]) > 12 || abs(a[1] - b[1]) > 12) far_apart++;
    spread_r[0] = fminf(spread_r[0], a[0]);
    spread_r[1] = fmaxf(spread_r[1], a[0]);
  }
  EXPECT_GT(compared, 2000);
  EXPECT_GT(spread_r[1] - spread_r[0], 30) << "the lookup must move across the image";
  EXPECT_LT(far_apart, compared / 50) << far_apart << " of " << compared;
}
