// Robot lines for a generated track: riders on simulated bikes follow the
// course's centre line and lines beside it at a pace for each skill, and
// their laps are recorded exactly as a human rider's are, through the line
// store's own recording; the store is written as the skill's line file.
#include "datagen.h"

#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/contacts.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "files/data.h"
#include "files/stream.h"
#include "race/timing.h"
#include "robots/lines.h"
#include "robots/robot.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// How each skill rides: the bike, its top speed, the sideways and braking
// grip it trusts, and the lines beside the centre it rides.
struct SkillPace {
  const char* bike;
  float top_speed;     // ft/s
  float lateral_g;     // cornering, in g
  float braking_g;
  float offsets[4];    // feet to the left of the centre line
};

static const SkillPace paces[LINE_SKILLS] = {
    {"kx125", 42.0f, 0.35f, 0.30f, {0.0f, -5.0f, 5.0f, -9.0f}},
    {"crf250", 55.0f, 0.5f, 0.40f, {0.0f, -5.0f, 5.0f, -9.0f}},
    {"crf250", 68.0f, 0.65f, 0.50f, {0.0f, -5.0f, 5.0f, -9.0f}},
};

static constexpr int START_TICK = 2 * 128;  // the imagined gate drops 2 s in
static constexpr float PATH_SPACING = 6.0f; // feet between the follower's points
static constexpr double JUMP_STEADY = 40.0; // feet either side of a take-off ridden at its speed
static constexpr int MAX_TICKS = 600 * 128; // a run that takes longer is given up
static constexpr int STALL_TICKS = 30 * 128; // ...and so is one that passes no gate for this long
static constexpr int MAX_RIDES = 24;         // rides of one skill, all lines together
static constexpr int START_SLOT_STRIDE = 3;  // a start line from every third gate place
static constexpr int START_GATES = 4;        // gates a start line is ridden through
static constexpr int START_ATTEMPTS = 2;     // rides of one start line at most
static constexpr double GATE_SPREAD = 0.2;   // share of a line's offset kept at a timing gate
static constexpr double GATE_HOLD = 20.0;    // feet either side of a gate held at that share
static constexpr double GATE_RAMP = 80.0;    // feet over which the full offset is reached

// The fastest speed at which a take-off at course index k lands well: on a
// landing slope or back on the level it left, not beyond the landing on
// lower flat ground and not into the face of a landing mound.
float line_jump_speed(const Course* c, int k, float top_speed) {
  int n = c->count;
  auto height = [&](int i) { return c->profile[((i % n) + n) % n]; };
  auto slope = [&](int i) { return (height(i + 1) - height(i - 1)) / (2 * c->ds); };
  // The bike leaves along the ground it comes up: at a lip, where the face
  // meets the deck, a centred difference would halve the lip's angle, and
  // so would the slope into a point that lies just past the lip. The end of
  // a level deck or plateau throws the bike too; beyond a lip it is already
  // in the air.
  auto rise_into = [&](int i) { return (height(i) - height(i - 1)) / c->ds; };
  double s0 = std::max(rise_into(k), rise_into(k - 1));
  int back = std::max(1, (int)lround(5.0 / c->ds));
  bool edge = fabs(rise_into(k)) < 0.05 && fabs(height(k) - height(k - back)) < 0.05 * back * c->ds;
  if (rise_into(k) < 0.05 && !edge) return top_speed;
  if (edge) s0 = rise_into(k);
  double y0 = height(k), cos2 = 1 / (1 + s0 * s0);
  for (float v = top_speed; v > 15.0f; v -= 1.0f) {
    bool good = true;
    for (int j = 1; j < n; j++) {
      double u = j * c->ds;
      double y = y0 + s0 * u - 32.0 * u * u / (2.0 * v * v * cos2);
      if (y > height(k + j)) continue;
      double sl = slope(k + j);
      bool overshoot = sl >= -0.05 && height(k + j) < y0 - 1.0;
      bool casing = sl > 0.05 && j > 1;
      good = !overshoot && !casing;
      break;
    }
    if (good) return v;
  }
  return 15.0f;
}

// Where a designed jump lies on the course (its face to its last landing):
// there the rider flies on purpose, at the speed the take-off check gives.
static bool on_jump(const Course* c, const TrackDesign* d, double s) {
  for (int f = 0; f < d->feature_count; f++) {
    const Feature* ft = &d->features[f];
    if (ft->kind == RHYTHM || ft->kind == WHOOPS) continue;
    double start = c->move_start[ft->move] + ft->at;
    if (wrap_distance(c, s - start + 10.0) <= feature_length(ft) + 10.0) return true;
  }
  return false;
}

// The fastest speed at which the bike stays on the ground over a crest of
// course point k: a bike running over a crest turns nose-down with it, and
// once the crest bends away faster than gravity can bend the bike's path
// (v^2 x curvature > g) it leaves the ground still turning nose-down and
// lands on its front wheel. The curvature is taken over a wheelbase.
static float crest_speed(const Course* c, int k, float top_speed) {
  static const double wheelbase = 5.0;
  static const double allowance = 1.5;  // flights a little longer than the crest are ridden out
  int n = c->count;
  int w = std::max(1, (int)lround(0.5 * wheelbase / c->ds));
  auto height = [&](int i) { return c->profile[((i % n) + n) % n]; };
  double curvature = -(height(k + w) - 2 * height(k) + height(k - w)) / ((w * c->ds) * (w * c->ds));
  if (curvature <= 1e-6) return top_speed;
  return std::min(top_speed, (float)sqrt(allowance * 32.0 / curvature));
}

bool line_take_off(const Course* c, const TrackDesign* d, int k) {
  double rise = (c->profile[(k + 1) % c->count] - c->profile[(k + c->count - 1) % c->count]) / (2 * c->ds);
  return rise > 0.1 && on_jump(c, d, k * c->ds);
}

// Where a line lies across the track: `offset` feet left of the centre
// between timing gates, drawn in towards the centre at each gate (`taper`
// per course point) so that a robot may follow any line of a segment with any
// line of the next without a swerve where they join; from a starting gate
// away from the centre, `slot_offset` at the gate, drawn in as the start area
// narrows (`narrowing`, 1 on the full start area to 0 at the normal width,
// per course point from the gate line on).
struct LineShape {
  float offset;
  float slot_offset;
  const std::vector<float>* taper;
  std::vector<float> narrowing;

  // i: course points from the gate line; k: the course point.
  float at(int i, int k) const {
    float line = offset * (*taper)[k];
    if (i >= (int)narrowing.size()) return line;
    return line + (slot_offset - line) * narrowing[i];
  }
};

// Per course point, how far out a line may be: GATE_SPREAD at a timing
// gate, the whole offset from GATE_HOLD + GATE_RAMP feet away on.
static std::vector<float> gate_taper(const Course* c, const Track* track) {
  std::vector<double> gate_s;
  for (int g = 0; g < track->gate_count; g++) {
    const float* p = track->gates[g].position;
    int best = 0;
    double nearest = 1e30;
    for (int k = 0; k < c->count; k++) {
      double d = (c->x[k] - p[0]) * (c->x[k] - p[0]) + (c->z[k] - p[2]) * (c->z[k] - p[2]);
      if (d < nearest) {
        nearest = d;
        best = k;
      }
    }
    gate_s.push_back(best * c->ds);
  }
  std::vector<float> taper(c->count, 1.0f);
  for (int k = 0; k < c->count; k++) {
    double away = 1e30;
    for (double s : gate_s) away = std::min(away, fabs(wrap_distance(c, k * c->ds - s + 0.5 * c->length) - 0.5 * c->length));
    double t = std::clamp((away - GATE_HOLD) / GATE_RAMP, 0.0, 1.0);
    taper[k] = float(GATE_SPREAD + (1.0 - GATE_SPREAD) * 0.5 * (1.0 - cos(M_PI * t)));
  }
  return taper;
}

// How far a start area wider than the track has narrowed, per course point
// from the gate line: 1 at the gate's width, 0 at the normal width. A line
// is drawn in ahead of the narrowing (`lead` feet) and smoothly (over twice
// `smooth` feet), never later than the edge comes in.
static std::vector<float> start_narrowing(const Course* c, const TrackDesign* d) {
  static const double lead = 120.0, smooth = 40.0, reach = 600.0;
  int n = (int)lround(reach / c->ds), ahead = (int)lround(lead / c->ds), half = (int)lround(smooth / c->ds);
  double full = c->width[course_index(c, d->gate_line)] - d->width;
  std::vector<float> s(n + ahead + 1), early(n + ahead + 1), out(n);
  for (int i = 0; i <= n + ahead; i++) {
    double extra = c->width[course_index(c, d->gate_line + i * c->ds)] - d->width;
    s[i] = full > 1.0 ? (float)std::clamp(extra / full, 0.0, 1.0) : 0.0f;
  }
  for (int i = 0; i <= n; i++) {
    early[i] = s[i];
    for (int j = 1; j <= ahead; j++) early[i] = std::min(early[i], s[i + j]);
  }
  // The line leaves its own gate place, however early it has to be drawn
  // in: drawn in from the gate line, it began up to 50 ft beside the place
  // of a wing, whose rider then started lost and circled.
  int in = 0;
  while (in < n && s[in] > 0.0f) in++;
  double settle = std::max(30.0, in * c->ds - 10.0);
  for (int i = 0; i < n; i++) {
    double sum = 0;
    int count = 0;
    for (int j = std::max(0, i - half); j <= i + half && j <= n; j++, count++) sum += early[j];
    double leave = 0.5 + 0.5 * cos(M_PI * std::min(1.0, i * c->ds / settle));
    out[i] = float(std::max(sum / count, leave));
  }
  return out;
}

double start_line_share(const Course* c, const TrackDesign* d, double along) {
  std::vector<float> share = start_narrowing(c, d);
  size_t i = (size_t)std::max(0L, lround(along / c->ds));
  return i < share.size() ? share[i] : 0.0;
}

// The path a rider follows: from the start slot onto the chosen line, round
// the lap `laps` times, with the speed the pace allows at each point
// (curves, and braking in time for them).
static std::vector<RobotLinePoint> pace_path(const Course* c, const TrackDesign* d, const SkillPace* pace,
                                             const std::vector<float>& care, const LineShape& shape, double laps) {
  std::vector<RobotLinePoint> path;
  int stride = std::max(1, (int)lround(PATH_SPACING / c->ds));
  std::vector<float> take_off(c->count);
  for (int m = 0; m < c->count; m++)
    take_off[m] = on_jump(c, d, m * c->ds) ? line_jump_speed(c, m, pace->top_speed) : crest_speed(c, m, pace->top_speed);
  // Jumps and rhythm sections are ridden at one steady speed from well
  // before the first face to the last landing.
  int reach = (int)lround(JUMP_STEADY / c->ds);
  double start = d->gate_line;
  int n = (int)(c->length * laps / (stride * c->ds));
  for (int i = 0; i <= n; i++) {
    int k = course_index(c, start + i * stride * c->ds);
    double curvature = 0;  // the sharpest curve near the point
    float v = pace->top_speed;
    for (int j = -stride; j <= stride; j++) {
      int m = course_index(c, start + i * stride * c->ds + j * c->ds);
      curvature = std::max(curvature, fabs(c->curvature[m]));
    }
    for (int j = -reach; j <= reach; j++) v = std::min(v, take_off[course_index(c, start + (i * stride + j) * c->ds)]);
    if (curvature > 1e-6) v = std::min(v, (float)sqrt(pace->lateral_g * 32.0 / curvature));
    v *= care[k];
    float offset = shape.at(i * stride, k);
    RobotLinePoint p;
    p.x = float(c->x[k] + offset * c->tz[k]);
    p.z = float(c->z[k] - offset * c->tx[k]);
    p.y = 0;
    p.speed = v;
    p.lean = 0;
    path.push_back(p);
  }
  // A line drawn in towards a gate or from a wing of the start bends where
  // the course does not: its own curvature bounds the speed too.
  for (int i = 1; i + 1 < (int)path.size(); i++) {
    float ax = path[i].x - path[i - 1].x, az = path[i].z - path[i - 1].z;
    float bx = path[i + 1].x - path[i].x, bz = path[i + 1].z - path[i].z;
    float la = hypotf(ax, az), lb = hypotf(bx, bz), lc = hypotf(ax + bx, az + bz);
    float curvature = la > 0 && lb > 0 && lc > 0 ? 2.0f * fabsf(ax * bz - az * bx) / (la * lb * lc) : 0.0f;
    if (curvature > 1e-6f) path[i].speed = std::min(path[i].speed, sqrtf(pace->lateral_g * 32.0f / curvature));
  }
  for (int i = (int)path.size() - 2; i >= 0; i--) {
    float ds = hypotf(path[i + 1].x - path[i].x, path[i + 1].z - path[i].z);
    float reach = sqrtf(path[i + 1].speed * path[i + 1].speed + 2.0f * pace->braking_g * 32.0f * ds);
    path[i].speed = std::min(path[i].speed, reach);
  }
  // Take-off faces are marked as a recorded line marks flight (negative
  // speed), so the follower stands the bike up and holds its line there.
  for (int i = 0; i <= n; i++)
    if (line_take_off(c, d, course_index(c, start + i * stride * c->ds))) path[i].speed = -path[i].speed;
  return path;
}

// The starting-gate statues stand until the race drops them; here there is
// no race, so the bikes ride through where they stood.
static void drop_gates(Track* track) {
  for (int s = 0; s < track->start_slot_count; s++) {
    int statue = track->start_slots[s].statue;
    if (statue >= 0 && statue < track->statues.count) {
      Statue* st = array_at<Statue>(&track->statues, statue);
      free_shape(st->shape);
      st->shape = nullptr;
    }
  }
  rebuild_statue_grid(track);
}

struct RideResult {
  int normal_lap;  // ticks of the first normal lap; 0 when it did not get round
  int trouble;     // course point where the rider fell or got stuck; -1 when none
};

// One rider from a start slot round the lap twice and into the third (or
// until it has passed `gates` gates), its segments offered to the store as
// they are completed, until it falls or gets stuck.
static RideResult ride_run(Track* track, const Course* c, const TrackDesign* d, const SkillPace* pace,
                           const std::vector<float>& care, const LineShape& shape, int slot, int gates,
                           Mt19937* rng) {
  RideResult result = {0, -1};
  Bike* bike = create_bike(pace->bike, 0, "1", nullptr, nullptr, nullptr, nullptr);
  if (!bike) return result;
  int k0 = course_index(c, d->gate_line);
  float angle = atan2f(float(-c->tx[k0]), float(-c->tz[k0]));
  // The gate place nearest the start of the line ridden.
  float offset = shape.at(0, k0);
  float lx = float(c->x[k0] + offset * c->tz[k0]), lz = float(c->z[k0] - offset * c->tx[k0]);
  float sx = lx, sz = lz, nearest = 1e30f;
  for (int s = 0; s < track->start_slot_count; s++) {
    const StartSlot* place = &track->start_slots[s];
    float dd = s == slot ? -1.0f : hypotf(place->position[0] - lx, place->position[2] - lz);
    if (dd < nearest) {
      nearest = dd;
      sx = place->position[0];
      sz = place->position[2];
    }
  }
  place_bike(bike, sx, 0, sz, angle);
  while (bike_collides(bike, track)) move_bike(bike, 0, 0.25, 0);

  Robot robot;
  robot_init(&robot, 1);
  std::vector<RobotLinePoint> path = pace_path(c, d, pace, care, shape, 2.4);
  RobotLine line = {};
  line.points = path.data();
  line.count = (int)path.size();
  float forward[3] = {-sinf(angle), 0, -cosf(angle)};
  append_line(&robot, &line, forward);
  robot.target = 1;
  robot.last_advance_tick = START_TICK;

  GateRecord record;
  gate_record_init(&record);
  LineRecorder recorder;
  recorder_init(&recorder);
  Bike* bikes[1] = {bike};
  RobotWorld world = {track, nullptr, rng, 0, START_TICK, bikes, 1};
  int laps_end = gates > 0 ? gates - 3 : lap_end_position(track, 2);
  int last_pass = 0;
  int along = k0;  // the course point the rider is at, followed from the start
  for (int tick = 0; tick < MAX_TICKS && record.gates_passed <= laps_end + 2; tick++) {
    if (tick % 16 == 0) {
      const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
      int best = along;
      double nearest = 1e30;
      for (int j = -40; j <= 120; j++) {
        int m = ((along + j) % c->count + c->count) % c->count;
        double dx = c->x[m] - p[0], dz = c->z[m] - p[2];
        if (dx * dx + dz * dz < nearest) {
          nearest = dx * dx + dz * dz;
          best = m;
        }
      }
      along = best;
    }
    // The crash flag also marks the bike's body touching the ground (a hard
    // landing): the rest of such a ride would record nothing, so it ends.
    bool stuck = tick - last_pass > STALL_TICKS && tick > START_TICK + STALL_TICKS;
    if (bike->crash_flag != 0 || bike->crash_counter > 0 || stuck) {
      result.trouble = along;  // fallen or stuck: this run ends here
      break;
    }
    world.tick = tick;
    physics_set_clock(tick, START_TICK);
    contacts_step(track, bikes, 1);
    physics_step();
    BikeControls controls;
    robot_assists(bike);
    float here[3], ahead[3];
    frame_heading(bike, here, ahead);
    follow_path(&robot, tick, here, ahead);
    if (tick < START_TICK || robot.path_count == 0) {
      hold_still(&controls);
    } else {
      drive(&robot, bike, &world, &controls);
    }
    set_controls(bike, &controls);
    bike_step(bike);
    RiderPasses passes = {(const int*)record.pass_ticks.items, record.gates_passed, START_TICK};
    record_step(track, bike, nullptr, &recorder, &passes, false, tick);
    const dReal* q = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    float front[3] = {float(q[0]), float(q[1]), float(q[2])};
    int passed = update_gates(&record, track, front, tick);
    if (passed >= 0) last_pass = tick;
    if (passed >= 0 && race_gate_ref(track, passed) < GATE_FLAG) {
      passes = {(const int*)record.pass_ticks.items, record.gates_passed, START_TICK};
      record_gate_pass(track, bike, nullptr, &recorder, &passes);
    }
  }
  result.normal_lap = lap_ticks(track, &record, 2, START_TICK);
  recorder_free(&recorder);
  gate_record_free(&record);
  robot_free(&robot);  // its path is its own copy of the points
  destroy_bike(bike);
  dJointGroupEmpty(physics_joint_group());
  return result;
}

// Riders learn the lap as riders do: where one fell or got stuck, the next
// ride of the skill takes the stretch before it more carefully.
static void take_care(const Course* c, std::vector<float>* care, int trouble) {
  static const double before = 100.0, after = 20.0;  // feet of course slowed around the spot
  static const float slower = 0.85f, slowest = 0.3f;
  for (double u = -before; u <= after; u += c->ds) {
    int m = course_index(c, trouble * c->ds + u);
    (*care)[m] = std::max((*care)[m] * slower, slowest);
  }
}

bool write_robot_lines(const TrackDesign* d, const char* root) {
  // The track as the game loads it, from the files just written.
  setenv("XDG_DATA_HOME", "/nonexistent-kestrix-datagen-home", 1);
  setenv("QV_HOME", root, 1);
  data_folders_init();
  if (!physics_init()) return report_failure("the physics world");
  bike_catalogue_init();
  Track track;
  TrackLoadOptions options = {0, 0, false};
  if (!track_load(&track, d->folder, d->display_name, &options)) return report_failure(d->folder);
  drop_gates(&track);
  Course course;
  char error[256];
  if (!build_course(d, &course, error, sizeof error)) {
    track_deallocate(&track);
    return report_failure(error);
  }
  bool ok = true;
  Mt19937 rng;
  mt_seed(&rng, 1);
  // The start area's gate places, across the line from the centre; start
  // lines end up spread over the track's own width in the same order.
  std::vector<float> narrowing = start_narrowing(&course, d);
  std::vector<float> taper = gate_taper(&course, &track);
  int gate = course_index(&course, d->gate_line);
  float widest = 1.0f, inner = float(d->width * 0.5 - 4.0);
  for (int g = 0; g < track.start_slot_count; g++) {
    const float* at = track.start_slots[g].position;
    float across = float((at[0] - course.x[gate]) * course.tz[gate] - (at[2] - course.z[gate]) * course.tx[gate]);
    widest = std::max(widest, fabsf(across));
  }
  for (int skill = 0; ok && skill < LINE_SKILLS; skill++) {
    lines_init(0);
    lines_clear_store(&track);
    char laps[512] = "";
    std::vector<float> care(course.count, 1.0f);
    // Every line is ridden until it gets round clean, taking more care
    // where a ride failed, for at most a set number of rides.
    bool done[4] = {false, false, false, false};
    int rides = 0, falls = 0;
    for (int r = 0; r < MAX_RIDES; r++) {
      int k = r % 4;
      if (done[k]) {
        if (done[0] && done[1] && done[2] && done[3]) break;
        continue;
      }
      LineShape shape = {paces[skill].offsets[k], paces[skill].offsets[k], &taper, {}};
      RideResult ride = ride_run(&track, &course, d, &paces[skill], care, shape, -1, 0, &rng);
      rides++;
      if (ride.trouble >= 0) {
        falls++;
        take_care(&course, &care, ride.trouble);
      } else {
        done[k] = true;  // round clean (or out of time, which more care would not mend)
        snprintf(laps + strlen(laps), sizeof laps - strlen(laps), " %.2f", ride.normal_lap / 128.0);
      }
    }
    // The start: lines from gate places across the whole start area, each
    // drawn in to the track as the area narrows and ridden a few gates on,
    // so that a robot at any gate finds a line starting beside it.
    int starts = 0, start_falls = 0;
    for (int g = 0; g < track.start_slot_count; g += START_SLOT_STRIDE) {
      const float* at = track.start_slots[g].position;
      float across = float((at[0] - course.x[gate]) * course.tz[gate] - (at[2] - course.z[gate]) * course.tx[gate]);
      LineShape shape = {across / widest * inner, across, &taper, narrowing};
      for (int attempt = 0; attempt < START_ATTEMPTS; attempt++) {
        RideResult ride = ride_run(&track, &course, d, &paces[skill], care, shape, g, START_GATES, &rng);
        starts++;
        if (ride.trouble < 0) break;
        start_falls++;
        take_care(&course, &care, ride.trouble);
      }
    }
    int stored = 0;
    for (int row = 0; row < track.robot_line_rows; row++) stored += row_line_count(&track, row);
    printf("kestrix-datagen: %s %s: %d lines from %d rides (%d fell or stuck) and %d starts (%d fell or stuck); "
           "clean normal laps (s):%s\n",
           d->folder, line_file_names[skill], stored, rides, falls, starts, start_falls, laps);
    char name[256];
    snprintf(name, sizeof name, "%s/%s", d->folder, line_file_names[skill]);
    Stream* out = open_output(root, name);
    ok = out && write_lines(&track, out);
    ok = close_output(out, name) && ok;
  }
  free_course(&course);
  track_deallocate(&track);
  physics_shutdown();
  return ok;
}
