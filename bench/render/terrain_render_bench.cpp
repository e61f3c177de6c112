// The ground renderer on Rabbit Hill: refinement plus drawing per frame
// along a chase-camera path at three geometric details (with triangles and
// tiles composed per frame as counters), and the software composer on one
// 256 x 256 tile.
#include "files/data.h"
#include "platform/window.h"
#include "render/gl_caps.h"
#include "render/terrain_render.h"
#include "render/textures.h"
#include "render/track_gl.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The track is loaded once; tried stops a failed load from being retried, so every later call
// returns the same nullptr. The window is opened first because read_gl_caps and track_gl_load run
// against its GL context.
Track* rabbit_hill() {
  static Track* track = nullptr;
  static bool tried = false;
  if (tried) return track;
  tried = true;
  // The installed game data beside the benchmark's build folder.
  if (!getenv("QV_HOME")) {
    char exe[4096];
    // readlink does not add a terminator; sizeof - 1 leaves room for the one added below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
      exe[n] = 0;
      std::string bin = std::string(exe);
      bin = bin.substr(0, bin.rfind('/')) + "/../bin";
      setenv("QV_HOME", bin.c_str(), 1);
      data_folders_init();
    }
  }
  KuvoWindow* window = open_gl_window("kestrix bench", 640, 400, 24, 0, 16, 0, 0);
  if (!window) return nullptr;
  read_gl_caps(&gl_caps);
  // calloc zeroes the Track before loading; on failure it is freed and tried stays true.
  track = (Track*)calloc(1, sizeof(Track));
  TrackLoadOptions options = {};
  if (!track_load(track, "rabbithill", "Rabbit Hill", &options)) {
    free(track);
    track = nullptr;
    return nullptr;
  }
  track_gl_load(track, 0);
  return track;
}

// A camera behind and above a point running around a loop over the track.
void chase_camera(const HeightField* hf, int frame, float eye[3], float view[3]) {
  // The followed point circles the field's centre (0.5 W) at a radius of 0.3 W. t grows by 0.01
  // per frame, so a lap takes about 628 frames. The eye sits 6 units behind along the direction of
  // travel and 3 above the ground there.
  float t = frame * 0.01f, r = hf->W * 0.3f, c = hf->W * 0.5f;
  float x = c + r * std::cos(t), z = c + r * std::sin(t);
  float dx = -std::sin(t), dz = std::cos(t);
  eye[0] = x - 6 * dx;
  eye[2] = z - 6 * dz;
  eye[1] = height_at(hf, eye[0], eye[2]) + 3;
  // dx² + dz² = 1, so len = sqrt(1.04) ≈ 1.02 and the view is (dx, -0.2, dz) made unit length,
  // tilted slightly down.
  float len = std::sqrt(dx * dx + dz * dz + 0.04f);
  view[0] = dx / len;
  view[1] = -0.2f / len;
  view[2] = dz / len;
}

void BM_refine_and_draw(benchmark::State& state) {
  Track* track = rabbit_hill();
  if (!track) {
    state.SkipWithError("no GL window or no Rabbit Hill");
    return;
  }
  // The fifth setting is 0.125 divided by the argument: 25 gives 0.005 and 100 gives 0.00125.
  terrain_settings = TerrainRenderSettings{1, 128, 1, true, (float)(0.125 / state.range(0)), true, false};
  terrain_render_create(&track->terrain, &track->lighting);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // 0.32 x 0.2 at the near plane is a 1.6 aspect, which matches the 640 x 400 window.
  glFrustum(-0.16, 0.16, -0.1, 0.1, 0.1, 3000);
  glMatrixMode(GL_MODELVIEW);
  int frame = 0;
  long triangles = 0;
  // tiles_composed is cumulative, so the difference at the end counts only this run's tiles.
  int composed_before = terrain_render_info().tiles_composed;
  for (auto _ : state) {
    float eye[3], view[3];
    chase_camera(&track->terrain, frame++, eye, view);
    terrain_frame_update();
    draw_terrain(eye, view);
    glFinish();
    triangles += terrain_render_info().triangles_drawn;
  }
  // frame equals the number of iterations, so these are means per frame.
  state.counters["triangles_per_frame"] = (double)triangles / (double)frame;
  state.counters["tiles_per_frame"] = (double)(terrain_render_info().tiles_composed - composed_before) / (double)frame;
  terrain_render_free();
}
BENCHMARK(BM_refine_and_draw)->Arg(25)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_software_tile_256(benchmark::State& state) {
  Track* track = rabbit_hill();
  if (!track) {
    state.SkipWithError("no GL window or no Rabbit Hill");
    return;
  }
  terrain_settings = TerrainRenderSettings{0, 256, 0, false, 0.0025f, true, false};
  terrain_render_create(&track->terrain, &track->lighting);
  std::vector<unsigned char> rgb(256 * 256 * 3);
  int level = (int)state.range(0), k = 0;
  // The side of the tile grid at this level: base_tiles for the base level, otherwise 2^(n -
  // level).
  int side = level == TERRAIN_BASE_LEVEL ? terrain_render_info().base_tiles : 1 << (track->terrain.n - level);
  for (auto _ : state) {
    // k grows by 7, so successive calls visit different tiles: column k % side, row (k / side) %
    // side.
    terrain_compose_software(level, k % side, (k / side) % side, rgb.data(), 256);
    benchmark::DoNotOptimize(rgb.data());
    k += 7;
  }
  terrain_render_free();
}
BENCHMARK(BM_software_tile_256)->Arg(0)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

}  // namespace
