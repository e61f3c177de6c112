/*
 * Chooses the camera for the current view and fills a WorldScene from the race and the settings
 * for draw_world. The trackside cameras are the loaded track's cameras plus one free camera at the
 * end, kept in a static list whose aims persist between ticks. trackside_view_tick moves the
 * chosen camera once per simulation tick, switching to the next gate's camera when asked.
 * draw_game_world runs each frame, builds the camera through view_camera, and records whether the
 * world was drawn so world_behind_menus can report it.
 */
#include "core/world_view.h"

#include "bike/bike.h"
#include "core/frame_timing.h"
#include "core/settings.h"
#include "race/session.h"
#include "render/cameras.h"
#include "render/flagger_marks.h"
#include "render/world_render.h"
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <vector>

// Each track camera's aim persists between frames; the free camera is one
// more record after them.
static struct {
  const Track* track;
  std::vector<TracksideCamera> cameras;
} trackside;

// A choice counts as on only at index 1; index 0 or any other index reads as off.
static bool yes(const SettingChoice& c) { return c.index == 1; }

// Rebuilds the whole list when the track pointer or its camera count differs, which resets every
// camera's aim and the free camera's place.
static void ensure_trackside(const Track* t) {
  if (trackside.track == t && (int)trackside.cameras.size() == t->cameras.count + 1) return;
  trackside.track = t;
  trackside.cameras.assign(t->cameras.count + 1, TracksideCamera{});
  for (int i = 0; i < t->cameras.count; i++) {
    const TrackCamera* c = array_at<TrackCamera>(&t->cameras, i);
    TracksideCamera& cam = trackside.cameras[i];
    cam.position = vec3(c->x, c->y, c->z);
    // A track camera with no positive fov gets 90.
    cam.fov = c->fov > 0 ? c->fov : 90;
    cam.auto_size = c->auto_fov_size;
  }
  // The free camera starts above the middle of the track, looking north.
  TracksideCamera& free_camera = trackside.cameras.back();
  // Half of the terrain's W is used for both x and z, and the camera sits 20 above the ground
  // there.
  float middle = t->terrain.W / 2;
  free_camera.position = vec3(middle, height_at(&t->terrain, middle, middle) + 20, middle);
  free_camera.yaw = (float)M_PI;
}

TracksideCamera* trackside_view_camera(int index) {
  const Track* t = &current_track;
  if (!t->loaded) return nullptr;
  ensure_trackside(t);
  int count = (int)trackside.cameras.size();
  // Any index outside 0..count-2 selects the last record, the free camera. For a track with 3
  // cameras, count is 4, so -1 or 3 both give record 3.
  TracksideCamera* cam = &trackside.cameras[index >= 0 && index < count - 1 ? index : count - 1];
  // The free camera's fov is read again from settings on every call, while track cameras keep
  // their own.
  if (index < 0 || index >= count - 1) cam->fov = (float)settings.fov.value;
  return cam;
}

static Bike* current_bike() {
  int s = race.current_slot;
  return s >= 0 && s < RACE_SLOTS ? race.bikes[s] : nullptr;
}

// The gate the rider must pass next, without its flag; -1 when none.
static int next_gate(const Track* t, int slot) {
  if (slot < 0 || slot >= RACE_SLOTS) return -1;
  // gates_passed counts over the whole race. The first k gates come from first_lap, then
  // normal_lap repeats. For example, with first=3, normal=4 and k=9, (9-3)%4 gives normal_lap[2].
  int k = race.timing.riders[slot].gates_passed;
  int first = t->first_lap_count, normal = t->normal_lap_count;
  if (k >= first && normal <= 0) return -1;
  int ref = k < first ? t->first_lap[k] : t->normal_lap[first > 0 ? (k - first) % normal : k % normal];
  // Entries at or above GATE_FLAG mark a flagged gate, and subtracting gives the plain gate
  // number.
  if (ref >= GATE_FLAG) ref -= GATE_FLAG;
  return ref;
}

int trackside_view_tick(const App* app, const ViewControls* controls) {
  // Starting at -2 makes the first tick count as a switch for any index from -1 up.
  static int previous = -2;
  const Track* t = &current_track;
  int index = controls->trackside_camera;
  if (!t->loaded) return index;
  ensure_trackside(t);
  int cameras = (int)trackside.cameras.size() - 1;
  bool free_camera = index < 0 || index >= cameras;
  Bike* bike = current_bike();
  // Switching happens only from a track camera with a current bike. The gate's camera is used only
  // when the gate is inside CAMERA_GATE_TABLE and the camera it names exists.
  if (controls->auto_switch && !free_camera && bike) {
    int gate = next_gate(t, race.current_slot);
    if (gate >= 0 && gate < CAMERA_GATE_TABLE && t->gate_camera[gate] >= 0 && t->gate_camera[gate] < cameras)
      index = t->gate_camera[gate];
  }
  bool snap = index != previous;
  previous = index;
  TracksideCamera* cam = trackside_view_camera(index);
  Vec3 target = cam->position, velocity = vec3(0, 0, 0);
  if (bike) {
    target = vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME]));
    // While paused the velocity passed stays zero.
    if (!app->paused) velocity = vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME]));
  }
  bool automatic = controls->auto_switch && bike;
  // The switch flag reaches trackside_update only for a track camera, never for the free camera.
  trackside_update(cam, target, velocity, (float)SIMULATION_STEP, snap && !free_camera, automatic,
                   app->channels[0], app->channels[4]);
  if (free_camera) free_camera_fly(cam, app->channels[1], app->channels[2], (float)SIMULATION_STEP, &t->terrain);
  // This is the gate's camera when auto switching replaced the requested one.
  return index;
}

// The lap board follows the leader of the live standings.
static int lap_board() {
  const RaceTiming& rt = race.timing;
  const Track* t = &current_track;
  // Before final results, nobody live or an unknown lap count shows no board (0). Final results
  // with nobody live count 0 gates passed.
  if (!rt.results_final && (rt.live_count <= 0 || rt.total_laps == LAPS_UNKNOWN)) return 0;
  int passed = rt.live_count > 0 ? rt.live[0].gates_passed : 0;
  return lap_board_texture(passed, t->first_lap_count, t->normal_lap_count, rt.total_laps, rt.half_time_lap,
                           rt.results_final);
}

static Camera view_camera(const App* app, const ViewControls* controls, Bike* bike) {
  const Track* t = &current_track;
  int slot = race.current_slot;
  // Without a bike, the rider and chase views fall through to key frames or the trackside camera.
  if (app->view == RIDER_VIEW && bike) {
    Vec3 x, z;
    Camera c = first_person_camera(bike, slot, (float)settings.first_person_height.value,
                                   (float)settings.first_person_angle.value, (float)settings.fov.value, &x, &z);
    // This prints once per call, so once per drawn frame.
    if (app->options.print_orientation)
      printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n",
             race.timing.tick * SIMULATION_STEP, c.eye.x, c.eye.y, c.eye.z, x.x, x.y, x.z, z.x, z.y, z.z);
    return c;
  }
  if (app->view != TRACKSIDE_VIEW && bike) {
    const float* centre = app->options.chase_center;
    ChaseSettings s = {vec3(centre[0], centre[1], centre[2]), (float)settings.third_person_distance.value,
                       (float)settings.third_person_height.value, (float)settings.fov.value,
                       yes(settings.rigid_camera)};
    // Only a slot that is not human-controlled gets the orbit controls; a human rider's chase
    // camera gets null.
    bool live = race.kind[slot] == KIND_HUMAN;
    OrbitState orbit = {controls->orbit_yaw, controls->orbit_distance, controls->orbit_height};
    return chase_camera(bike, slot, &s, &t->terrain, live ? nullptr : &orbit);
  }
  if (key_camera_active()) return key_frame_camera(key_frame_list(), key_frame_count(), (float)race.timing.tick);
  TracksideCamera* cam = trackside_view_camera(controls->trackside_camera);
  return trackside_camera(cam);
}

static bool world_drawn;

bool world_behind_menus() { return world_drawn; }

void draw_game_world(const App* app, const ViewControls* controls, int width, int height) {
  Track* t = &current_track;
  // The title and editor views, and a missing track, draw nothing and report no world behind the
  // menus.
  world_drawn = t->loaded && app->view != TITLE_VIEW && app->view != EDITOR_VIEW;
  if (!world_drawn) return;
  Bike* bike = current_bike();
  Camera camera = view_camera(app, controls, bike);
  WorldScene scene = {};
  scene.track = t;
  scene.bikes = race.bikes;
  scene.kinds = race.kind;
  scene.slot_count = RACE_SLOTS;
  scene.tick = race.timing.tick;
  scene.connected = race.online;
  scene.fugly = app->options.fugly;
  scene.hide_rider = yes(settings.hide_rider);
  scene.reflections = yes(settings.reflections);
  scene.lens_flare = yes(settings.lens_flare);
  scene.ghost_fade_distance = (float)settings.ghost_fade_distance.value;
  scene.billboard_lookahead = settings.billboard_optimize_lookahead;
  scene.debug_level = app->options.debug_level;
  scene.race_time = (float)(race.timing.tick * SIMULATION_STEP);
  // The drop time is floored to whole seconds; a start 3.7 s in gives 3.
  scene.gate_drop_time = floorf((float)(race.timing.start_tick * SIMULATION_STEP));
  scene.lap_board = lap_board();
  // Flaggers are updated from the timing before drawing so they show this frame's race state.
  update_track_flaggers(t, &race.timing, race.bikes, nullptr);
  draw_world(&camera, width, height, &scene);
}
