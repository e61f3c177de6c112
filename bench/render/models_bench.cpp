// Drawing 40 bikes with riders per frame into an offscreen target: the
// rider's skin posed on the CPU against the same pose in the shader
// programs. Test models of realistic size: a 2,500-triangle static bike and
// a 2,100-triangle rider on nine bones. Mesa renders on threads of its
// own, so the figures are wall-clock frames per second.
#include <benchmark/benchmark.h>

#include "bench_gl.h"

#include "assets/model.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/shaders.h"
#include "render/textures.h"

#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <cstring>

// BIKES is the count drawn per frame; the target sizes are passed to bench_gl_context and reset as
// the viewport in every draw_frame.
enum { BIKES = 40, RIDER_BONES = 9, TARGET_WIDTH = 640, TARGET_HEIGHT = 480 };

// The context is made once per program and later calls return that first result, so both GL
// benchmarks draw into the same 640 x 480 target.
static bool make_context() { return bench_gl_context(TARGET_WIDTH, TARGET_HEIGHT); }

// A closed-ish tube along y: rings x segments vertices. With bones, each
// ring blends the two bones nearest to it.
static Mesh* make_tube(int rings, int segments, float radius, float length, int bones) {
  // rings * segments vertices, and each of the rings - 1 bands gives 2 * segments triangles. The
  // bike's 40 x 32 is 1,280 vertices and 2 * 39 * 32 = 2,496 triangles; the rider's 36 x 30 is
  // 1,080 vertices and 2 * 35 * 30 = 2,100 triangles.
  Mesh* mesh = make_mesh(rings * segments, 2 * (rings - 1) * segments, bones, "tube");
  int V = mesh->vertex_count;
  // A boned mesh holds a second set of positions, normals and tangents after the first V vertices;
  // both sets get the same values here.
  int lists = bones ? 2 : 1;
  for (int r = 0; r < rings; r++)
    for (int s = 0; s < segments; s++) {
      int v = r * segments + s;
      // s / segments stays below 1, so the last segment does not repeat the first; the seam is
      // closed by the (s + 1) % segments in the triangle loop.
      float a = 2.0f * (float)M_PI * s / segments;
      float n[3] = {cosf(a), 0, sinf(a)};
      // y runs from 0 at ring 0 to length at the last ring, so rings must be at least 2.
      float p[3] = {radius * n[0], length * r / (rings - 1), radius * n[2]};
      for (int copy = 0; copy < lists; copy++)
        for (int c = 0; c < 3; c++) {
          mesh->positions[3 * (copy * V + v) + c] = p[c];
          mesh->normals[3 * (copy * V + v) + c] = n[c];
          // The tangent points along +y, the tube's axis.
          mesh->tangents[3 * (copy * V + v) + c] = c == 1 ? 1.0f : 0.0f;
        }
      mesh->texcoords[2 * v] = (float)s / segments;
      mesh->texcoords[2 * v + 1] = (float)r / (rings - 1);
      if (bones) {
        // at places the ring in bone units from 0 to bones - 1, and b is clamped to bones - 2 so b
        // + 1 stays a valid bone. With 9 bones and 36 rings, r = 35 gives at = 8, b = 7 and f = 1,
        // so all weight goes to bone 8. r = 17 gives at ≈ 3.89, b = 3 and f ≈ 0.89.
        float at = (float)r / (rings - 1) * (bones - 1);
        int b = (int)at < bones - 1 ? (int)at : bones - 2;
        float f = at - b;
        // Only the first two of the four influence slots per vertex are written.
        mesh->bone_weights[4 * v] = 1 - f;
        mesh->bone_indices[4 * v] = b;
        mesh->bone_weights[4 * v + 1] = f;
        mesh->bone_indices[4 * v + 1] = b + 1;
      }
    }
  int* t = mesh->triangles;
  for (int r = 0; r + 1 < rings; r++)
    for (int s = 0; s < segments; s++) {
      // a and b lie on ring r and c and d on the next ring; the modulo wraps the last segment back
      // to the first.
      int a = r * segments + s, b = r * segments + (s + 1) % segments;
      int c = a + segments, d = b + segments;
      *t++ = a, *t++ = c, *t++ = b;
      *t++ = b, *t++ = c, *t++ = d;
    }
  return mesh;
}

// A single set of pose arrays is shared by every rider. pose_rider refills it for each bike just
// before that rider is drawn.
struct Scene {
  Mesh* bike;
  Mesh* rider;
  unsigned texture;
  // Per bone, three floats for the centre, three for the position and nine for the rotation
  // matrix.
  float centres[RIDER_BONES * 3], positions[RIDER_BONES * 3], rotations[RIDER_BONES * 9];
};

// The phase depends on both the frame and the bike index, so the riders sway out of step. The
// bones sit evenly from 0 to 1.8, the rider's length, and each bone's position is its centre
// raised by 1.0 and shifted 0.1 * sin(angle) along z.
static void pose_rider(Scene* scene, int frame, int bike) {
  for (int b = 0; b < RIDER_BONES; b++) {
    float y = 1.8f * b / (RIDER_BONES - 1);
    // The angle always stays within ±0.2 radians.
    float angle = 0.2f * sinf(0.05f * frame + b + bike);
    float c = cosf(angle), s = sinf(angle);
    float* m = scene->rotations + 9 * b;
    const float rotation[9] = {1, 0, 0, 0, c, s, 0, -s, c};  // about x, column by column
    memcpy(m, rotation, sizeof rotation);
    scene->centres[3 * b] = 0, scene->centres[3 * b + 1] = y, scene->centres[3 * b + 2] = 0;
    scene->positions[3 * b] = 0, scene->positions[3 * b + 1] = y + 1.0f, scene->positions[3 * b + 2] = 0.1f * s;
  }
}

// All fixed-function state is set again each frame. The final glFinish makes each timed iteration
// include the driver's rendering work.
static void draw_frame(Scene* scene, int frame, bool shaders) {
  glViewport(0, 0, TARGET_WIDTH, TARGET_HEIGHT);
  glClearColor(0.2f, 0.6f, 0.8f, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // A 1 x 0.75 window at the near plane gives a 4:3 aspect, which matches 640 x 480.
  glFrustum(-0.5, 0.5, -0.375, 0.375, 0.5, 200);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0, -3, -28);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, scene->texture);
  static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < BIKES; k++) {
    // Bikes stand in rows of 8, 3 apart and centred on x from -10.5 to 10.5, with each row 4
    // further back; 40 bikes make 5 rows. For k = 13: x = (5 - 3.5) * 3 = 4.5 and z = -4.
    float position[3] = {(k % 8 - 3.5f) * 3.0f, 0, -(k / 8) * 4.0f};
    glPushMatrix();
    glTranslatef(position[0], position[1], position[2]);
    use_program(shaders ? PROGRAM_LIT : PROGRAM_NONE);
    draw_model(scene->bike, position, identity, nullptr);
    // Posing must come right before the rider's draw because the pose buffer in Scene is
    // overwritten for every bike.
    pose_rider(scene, frame, k);
    SkeletonPose pose = {RIDER_BONES, scene->centres, scene->positions, scene->rotations};
    draw_model(scene->rider, position, identity, &pose);
    glPopMatrix();
  }
  // Leaves no program bound once the frame is done.
  use_program(PROGRAM_NONE);
  glFinish();
}

// Shared body of both GL benchmarks. It skips with an error when there is no context, or when
// shader programs are asked for but cannot be built.
static void models(benchmark::State& state, bool shaders) {
  if (!make_context()) {
    state.SkipWithError("no GL context with framebuffer objects");
    return;
  }
  // The shader state is reset here and set back to ShaderState{} at the end, so one run's programs
  // and flag do not carry into the next run.
  shaders_reset();
  if (shaders && !(shader_use_allowed(true, &gl_caps) && build_programs())) {
    state.SkipWithError("shader programs unavailable");
    return;
  }
  // in_use is true only for the shader run.
  shader_state.in_use = shaders;
  static const unsigned char grey[3] = {180, 180, 180};
  Scene scene = {};
  scene.bike = make_tube(40, 32, 0.6f, 1.2f, 0);
  scene.rider = make_tube(36, 30, 0.3f, 1.8f, RIDER_BONES);
  // A 1 x 1 three-channel grey texture.
  scene.texture = upload_texture(grey, 1, 1, 3, 0);
  // This eye matches the glTranslatef(0, -3, -28) in draw_frame.
  float eye[3] = {0, 3, 28};
  set_model_camera(eye);
  // The first frame compiles display lists and Mesa's shader variants.
  draw_frame(&scene, 0, shaders);
  // frame counts only the timed iterations; the untimed warm-up drew frame 0.
  int frame = 0;
  for (auto _ : state) draw_frame(&scene, frame++, shaders);
  // kIsRate divides the count by the elapsed time; with UseRealTime that time is wall-clock.
  state.counters["frames_per_second"] = benchmark::Counter((double)frame, benchmark::Counter::kIsRate);
  // 40 * (2,496 + 2,100) = 183,840 triangles per frame.
  state.counters["triangles_per_frame"] = (double)(scene.bike->triangle_count + scene.rider->triangle_count) * BIKES;
  // The GL objects are released before the meshes that own them are freed.
  release_model_gl(scene.bike);
  release_model_gl(scene.rider);
  free_model(scene.bike);
  free_model(scene.rider);
  GLuint texture = scene.texture;
  glDeleteTextures(1, &texture);
  delete_programs();
  shader_state = ShaderState{};
}

static void BM_models_cpu_skinning(benchmark::State& state) { models(state, false); }
static void BM_models_shader_skinning(benchmark::State& state) { models(state, true); }
BENCHMARK(BM_models_cpu_skinning)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_models_shader_skinning)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The CPU half alone: posing forty riders' skins, no drawing (thread time).
static void BM_cpu_skinning_only(benchmark::State& state) {
  // Only the rider is needed. skin_mesh poses the same mesh again for each of the 40 bikes.
  Scene scene = {};
  scene.rider = make_tube(36, 30, 0.3f, 1.8f, RIDER_BONES);
  int frame = 0;
  for (auto _ : state) {
    for (int k = 0; k < BIKES; k++) {
      pose_rider(&scene, frame, k);
      SkeletonPose pose = {RIDER_BONES, scene.centres, scene.positions, scene.rotations};
      skin_mesh(scene.rider, &pose);
    }
    // Keeps the skinned positions observable, so the skinning work is not optimised away.
    benchmark::DoNotOptimize(scene.rider->positions[0]);
    frame++;
  }
  state.counters["frames_per_second"] = benchmark::Counter((double)frame, benchmark::Counter::kIsRate);
  free_model(scene.rider);
}
// Without UseRealTime this reports the thread's CPU time.
BENCHMARK(BM_cpu_skinning_only)->Unit(benchmark::kMillisecond);
