// Whole world frames at 1280 x 720 into an offscreen target: the chase
// camera at the start gate of the default track with a full gate of 40
// bikes, the game's own data from the build's archive. Reports frames per
// second (Mesa renders on threads of its own, so wall-clock time) with the
// render counters of the last frame.
#include <benchmark/benchmark.h>

#include "bench_gl.h"

#include "bike/bike.h"
#include "bike/world.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "files/data.h"
#include "race/session.h"
#include "render/cameras.h"
#include "render/gl_caps.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "render/track_gl.h"
#include "render/world_render.h"
#include "track/track.h"

#include <SDL.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

enum { WIDTH = 1280, HEIGHT = 720 };

static bool make_context() { return bench_gl_context(WIDTH, HEIGHT); }

// The archive next to the game program: build/bench/.. /bin.
static std::string game_folder() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  self[n] = 0;
  std::string path = self;
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/bin/";
}

static bool start_full_gate() {
  char home[] = "/tmp/kx_bench_world_XXXXXX";
  if (!mkdtemp(home)) return false;
  setenv("XDG_DATA_HOME", home, 1);
  setenv("QV_HOME", game_folder().c_str(), 1);
  data_folders_init();
  settings_reset();
  if (list_tracks(false) <= 0 || !physics_init()) return false;
  gl_startup(true, false);
  RaceConfig config = {};
  config.results_name = "@results.txt";
  config.before_track_load = gl_before_track_load;
  config.after_track_load = gl_after_track_load;
  config.shaders = shader_state.in_use;
  race_init(&config);
  int lineup[RACE_SLOTS] = {};
  for (int i = 0; i < 40; i++) lineup[i] = LINEUP_ROBOT;
  return reset_race(lineup, false, false, 0, 1, 0);
}

static void BM_WorldFrameChaseAtGate(benchmark::State& state) {
  static bool ready = make_context() && start_full_gate();
  if (!ready) {
    state.SkipWithError("no GL context or no game data");
    return;
  }
  int slot = 0;
  while (slot < RACE_SLOTS && !race.bikes[slot]) slot++;
  ChaseSettings chase = {vec3(0, 2.52f, 0.52f), 10, 5, 90, false};
  Camera camera = chase_camera(race.bikes[slot], slot, &chase, &current_track.terrain, nullptr);
  WorldScene scene = {};
  scene.track = &current_track;
  scene.bikes = race.bikes;
  scene.kinds = race.kind;
  scene.slot_count = RACE_SLOTS;
  scene.tick = race.timing.tick;
  scene.reflections = true;
  scene.lens_flare = true;
  scene.ghost_fade_distance = 10;
  scene.billboard_lookahead = 3;
  for (auto _ : state) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_world(&camera, WIDTH, HEIGHT, &scene);
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["triangles"] = world_stats.triangles;
  state.counters["texture_binds"] = world_stats.texture_binds;
  state.counters["program_changes"] = world_stats.program_changes;
  state.counters["billboards"] = world_stats.billboards_drawn;
  state.counters["bikes"] = world_stats.bikes_drawn;
}
BENCHMARK(BM_WorldFrameChaseAtGate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
