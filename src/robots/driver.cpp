// The driving law: from the robot's path, its bike's state and the ground
// to the bike's controls: steering towards a point ahead on the path, the
// lean the turn asks for within what ground tilt and grip allow, speed
// towards the recorded speeds with braking ahead of slower points and behind
// a bike in the way, airborne stretches and recovery when lost.
#include "bike/bike.h"
#include "bike/rider_control.h"
#include "core/vec.h"
#include "robots/robot.h"
#include "terrain/height_field.h"

#include <cmath>
#include <cstdint>
#include <cstring>

static constexpr float STEP = 1.0f / 128.0f;
static constexpr float GRAVITY = 32.0f;

// Every constant of the law, in one place.
static const struct {
  float look_ahead_time;      // s of travel to the steering point...
  float look_ahead_min;       // ...but at least this far (ft)
  float look_ahead_max;       // ...and at most this far (ft)
  float brake_decel;          // ft/s^2 the robot plans to brake with (half of gravity)
  float brake_points;         // path points looked at for braking ahead
  float throttle_gain;        // throttle per ft/s below the target speed
  float throttle_base;        // throttle held at the target speed (rolling resistance, drag)
  float brake_margin;         // ft/s over the target before braking
  float brake_gain;           // brake per ft/s beyond the margin
  float rear_brake_share;     // rear brake relative to the front
  float lean_gain;            // direct steering: steer per radian of lean error
  float lean_rate_gain;       // direct steering: steer per rad/s of lean rate
  float max_lean;             // radians, the most the law ever asks for
  float geometry_k;           // k of the speed cap: bike geometry shortens the turn
  float grip_limit;           // radians, the grip angle never exceeds this
  float gap_min;              // ft kept behind a bike in the way
  float footprint_time;       // s of travel a footprint reaches ahead
  float footprint_half_width; // ft to each side of a footprint
  float footprint_base;       // ft a footprint reaches ahead at rest
  float lost_distance;        // ft off the path at which the robot rides for the target point
  float lost_speed;           // ft/s while lost
  float min_target_speed;     // ft/s, so a point recorded at rest still moves the robot
  float airborne_horizon;     // s before an airborne stretch when the robot holds its line
  float air_pitch_gain;       // rider lean per rad/s of pitch rate wanted in the air
  float dab_speed;            // ft/s below which the robot sits and dabs
  float traffic_min_speed;    // ft/s below which another bike counts as standing still
  float pass_speed;           // ft/s kept while passing a bike that stands still
  float traffic_level;        // ft either way within which two bikes are level (the later slot gives way)
  float fallen_lean;          // radians: leaning further while slow, the robot has fallen over
  float fallen_speed;         // ft/s below which a bike leaning that far has fallen over
  float min_turn_radius;      // ft, the tightest turn the robot leans for
  float upright_before_air;   // s before an airborne stretch by which the bike is stood up
  float landing_lead;         // s: the least time left in the air over which the pitch is brought to the landing's
  float air_pitch_deadband;   // rad/s of pitch rate error tolerated before throttle or rear brake act
  float lean_throttle;        // throttle given up per radian of lean (traction left for the turn)
  float bend_lean;            // radians: the lean the path's own bends are taken at, at most
  float bend_min_step;        // ft: points closer than this give no curvature (a rider's weave)
  float landing_settle;       // s after touching down over which the lean asked for grows back to full
  float flight;               // s in the air that make the next touch-down a landing
  float hop;                  // s in the air, off the recorded flights, before the pitch is worked
  float hop_throttle;         // the most throttle held in such a hop
  float turn_back_speed;      // ft/s while lost with the target behind
  float landing_bars;         // s after a landing with the bars held nearly straight...
  float landing_steer;        // ...within this much steering
  float bike_length;          // ft a standing or lying bike covers
  float drop_back;            // ft/s under a bike's speed per ft closer to it than the gap kept
  float frame_height;         // ft the frame rides above the ground on its wheels (where a flight comes down)
  float lip_horizon;          // s before an airborne stretch where a nose dropping off the lip is driven back up...
  float lip_drop_rate;        // ...when it drops faster than this (rad/s) with only the rear wheel down
} law = {
    1.6f, 25.0f, 45.0f, 16.0f, 12.0f, 0.12f, 0.35f, 3.0f, 0.12f, 0.6f, 2.5f, 0.6f, 0.9f, 1.0f, 1.1780972f,
    10.0f, 1.2f, 1.5f, 6.0f, 30.0f, 20.0f, 12.0f, 0.4f, 1.0f, 6.0f, 3.0f, 10.0f, 0.5f, 0.9f, 5.0f, 30.0f, 0.8f,
    0.25f, 0.25f, 0.9f, 0.6f, 4.0f, 0.4f, 0.15f, 0.5f, 0.3f, 10.0f, 0.25f, 0.2f, 6.0f, 0.5f, 1.75f, 0.8f, 0.5f,
};
static constexpr int TICKS_SETTLED = 1 << 20;

// fminf and fmaxf, NaN passed over as they do, without a call into the
// maths library (without fast-math the compiler keeps them calls).
static inline float min_f(float a, float b) { return b < a || a != a ? b : a; }
static inline float max_f(float a, float b) { return b > a || a != a ? b : a; }
// hypotf as the maths library computes it for finite arguments (squares
// exact in double, one correctly rounded root, then to float), without the
// call; other arguments still go to it.
static inline float flat_length(float x, float z) {
  float r = float(sqrt(double(x) * x + double(z) * z));
  return std::isfinite(r) ? r : hypotf(x, z);
}

static Vec3 at(const RobotLinePoint& p) { return vec3(p.x, p.y, p.z); }
static Vec3 body_position(const Bike* bike, int body) { return vec3_from(dBodyGetPosition(bike->bodies[body])); }
static Vec3 body_velocity(const Bike* bike, int body) { return vec3_from(dBodyGetLinearVel(bike->bodies[body])); }
static Vec3 frame_axis(const Bike* bike, float x, float y, float z) {
  dVector3 v;
  dBodyVectorToWorld(bike->bodies[BIKE_FRAME], x, y, z, v);
  return vec3_from(v);
}

void robot_assists(Bike* bike) {
  bike->tuning.stop_wheelies_throttle = true;
  bike->tuning.stop_wheelies_front_brake = true;
  bike->tuning.front_antilock = true;
  bike->tuning.rear_antilock = true;
  bike->tuning.auto_shift = true;
}

// Where the plane through the bike, across its heading, cuts the path:
// walking back from the target.
static float path_position(const Robot* robot, Vec3 here, Vec3 forward) {
  const RobotLinePoint* path = robot->path;
  int last = robot->target < robot->path_count ? robot->target : robot->path_count - 1;
  if (last < 0) return -1.0f;
  auto ahead = [&](int k) { return (path[k].x - here.x) * forward.x + (path[k].z - here.z) * forward.z; };
  float after = ahead(last);
  if (after <= 0.0f) return float(last);
  for (int k = last - 1; k >= 0; k--) {
    float before = ahead(k);
    if (before <= 0.0f) return k + before / (before - after);
    after = before;
  }
  return 0.0f;
}

static float point_speed(const Robot* robot, float p) {
  int i = int(p);
  if (i >= robot->path_count - 1) return fabsf(robot->path[robot->path_count - 1].speed);
  float f = p - i;
  return fabsf(robot->path[i].speed) * (1 - f) + fabsf(robot->path[i + 1].speed) * f;
}

// The ground under a point: its normal and the grip angle of its surface.
// False off the height field (no tilt, the grip limit).
// The grip angle of a surface's friction; a track has few surfaces, so the
// last one is kept (by its bits: the sign of a zero tells).
static float grip_of(float mu) {
  static bool kept = false;
  static uint32_t last_mu;
  static float last_grip;
  uint32_t bits;
  memcpy(&bits, &mu, sizeof bits);
  if (!kept || bits != last_mu) {
    kept = true;
    last_mu = bits;
    last_grip = fminf(atanf(fmaxf(mu, 0.0f)), law.grip_limit);
  }
  return last_grip;
}

static bool ground_at(const HeightField* hf, float x, float z, Vec3* n, float* grip) {
  *grip = law.grip_limit;
  if (!hf || !hf->heights) return false;
  float h0 = height_at(hf, x, z), hx = height_at(hf, x + 1.0f, z), hz = height_at(hf, x, z + 1.0f);
  *n = normalize(vec3(h0 - hx, 1.0f, h0 - hz));
  if (hf->surface_types && hf->surface_type_count > 0) {
    int tile = tile_at(hf, x, z);
    if (tile >= 0 && tile < hf->surface_type_count) {
      float mu = hf->surface_types[tile].friction[0].value;
      *grip = grip_of(mu);
    }
  }
  return true;
}

// The ground's sideways tilt in the frame's coordinates.
static float tilt_of(const Bike* bike, Vec3 n) {
  dVector3 local;
  dBodyVectorFromWorld(bike->bodies[BIKE_FRAME], n.x, n.y, n.z, local);
  return atan2f(float(local[0]), float(local[1]));
}

// The ground's sideways tilt under a point in the frame's coordinates, and
// the grip angle of its surface.
static void ground_limits(const Bike* bike, const HeightField* hf, float x, float z, float* tilt, float* grip) {
  Vec3 n;
  *tilt = ground_at(hf, x, z, &n, grip) ? tilt_of(bike, n) : 0.0f;
}

// The same under a path point: the ground there is kept on the robot while
// the point stays ahead (it is looked at for several steps running), until
// the terrain changes.
static void path_ground_limits(const Robot* robot, const Bike* bike, const HeightField* hf, int k, float* tilt,
                               float* grip) {
  const RobotLinePoint& p = robot->path[k];
  Robot::GroundCache& g = robot->ground_cache[k % ROBOT_GROUND_CACHE];
  if (!hf || !hf->heights) {
    *tilt = 0.0f;
    *grip = law.grip_limit;
    return;
  }
  if (g.heights != hf->heights || g.version != hf->terrain_version || g.x != p.x || g.z != p.z) {
    g.heights = hf->heights;
    g.version = hf->terrain_version;
    g.x = p.x;
    g.z = p.z;
    ground_at(hf, p.x, p.z, &g.n, &g.grip);
  }
  *grip = g.grip;
  *tilt = tilt_of(bike, g.n);
}

// The views of the field. A footprint is the strip a bike covers in the
// next moments.
static void view_bike(BikeViews* views, int j, const Bike* bike, int index) {
  dBodyID frame = bike->bodies[BIKE_FRAME];
  const dReal* p = dBodyGetPosition(frame);
  const dReal* w = dBodyGetLinearVel(frame);
  BikeView* view = &views->items[j];
  view->bike = bike;
  view->index = index;
  view->at = vec3_from(p);
  view->velocity = vec3_from(w);
  views->x[j] = view->at.x;
  views->z[j] = view->at.z;
  views->reach[j] = sqrtf(float(w[0] * w[0] + w[2] * w[2])) * law.footprint_time;

  Vec3 from = view->at, dir;
  float extent;
  Vec3 v = view->velocity;
  Vec3 h = vec3(v.x, 0, v.z);
  float speed = length(h);
  if (speed < law.traffic_min_speed) {
    // Standing or lying, a bike covers its own length, not a strip ahead:
    // its frame's forward axis may point anywhere once it is down.
    Vec3 fw = frame_axis(bike, 0, 0, -1);
    Vec3 d = vec3(fw.x, 0, fw.z);
    dir = length(d) > 1e-3f ? normalize(d) : vec3(0, 0, -1);
    from = from - dir * (0.5f * law.bike_length);
    extent = law.bike_length;
  } else {
    dir = h * (1.0f / speed);
    extent = law.footprint_base + speed * law.footprint_time;
  }
  // The margins for rounding of the tests against a corridor of half the
  // width of two footprints.
  float half_width = 2.0f * law.footprint_half_width;
  Vec3 to = from + dir * extent;
  views->margin[j] = half_width + 2e-2f + 1e-5f * (fabsf(from.x) + fabsf(from.z) + fabsf(to.x) + fabsf(to.z));
  views->lo_x[j] = min_f(from.x, to.x);
  views->hi_x[j] = max_f(from.x, to.x);
  views->lo_z[j] = min_f(from.z, to.z);
  views->hi_z[j] = max_f(from.z, to.z);
  for (int s = 0; s <= 8; s++) {
    Vec3 q = from + dir * (extent * s / 8.0f);
    view->samples[s] = q;
    view->sample_margins[s] = half_width + 1e-2f + 1e-5f * (fabsf(q.x) + fabsf(q.z));
  }
}

void view_bikes(BikeViews* views, Bike* const* bikes, int count) {
  int n = 0;
  for (int k = 0; k < ROBOT_VIEWS; k++) {
    bool seen = k < count && bikes[k] && bikes[k]->bodies[BIKE_FRAME];
    views->view_of[k] = short(seen ? n : -1);
    if (seen) view_bike(views, n++, bikes[k], k);
  }
  views->count = n;
  views->current = true;
  // The padding of the last four, never near.
  for (int j = n; j < ROBOT_VIEWS && j % 4 != 0; j++) {
    views->x[j] = views->z[j] = views->reach[j] = views->margin[j] = 0.0f;
    views->lo_x[j] = views->hi_x[j] = views->lo_z[j] = views->hi_z[j] = 0.0f;
  }
}

void review_bike(BikeViews* views, const Bike* bike) {
  if (!views->current) return;
  for (int j = 0; j < views->count; j++)
    if (views->items[j].bike == bike) view_bike(views, j, bike, views->items[j].index);
}

// The robot's own footprint follows its path rather than its heading: in a
// bend a strip straight ahead sweeps the outside of the turn, where bikes
// are not in its way, and misses those on the path round it.
struct Corridor {
  Vec3 points[24];
  // Per segment k (points k to k+1): its run and its length, measured once
  // rather than for every sample of every other bike's footprint.
  float dx[24], dz[24], l[24];
  float before[24];  // the length of the segments before it
  float seg_lo_x[24], seg_hi_x[24], seg_lo_z[24], seg_hi_z[24];  // its bounds
  float lo_x, hi_x, lo_z, hi_z;  // the bounds of its points
  int count;
};

static Corridor corridor_of(const Robot* robot, int i, Vec3 here, float reach) {
  Corridor c;
  c.points[0] = vec3(here.x, 0, here.z);
  c.count = 1;
  float travelled = 0.0f;
  for (int k = i + 1; k < robot->path_count && c.count < 24 && travelled < reach; k++) {
    Vec3 q = vec3(robot->path[k].x, 0, robot->path[k].z);
    float step = length(q - c.points[c.count - 1]);
    if (step < 1e-3f) continue;
    if (travelled + step > reach) q = c.points[c.count - 1] + (q - c.points[c.count - 1]) * ((reach - travelled) / step);
    travelled += min_f(step, reach - travelled);
    c.points[c.count++] = q;
  }
  c.lo_x = c.hi_x = c.points[0].x;
  c.lo_z = c.hi_z = c.points[0].z;
  float before = 0.0f;
  for (int k = 0; k + 1 < c.count; k++) {
    Vec3 d = c.points[k + 1] - c.points[k];
    c.dx[k] = d.x;
    c.dz[k] = d.z;
    c.l[k] = flat_length(d.x, d.z);
    c.before[k] = before;
    before += c.l[k];
    c.seg_lo_x[k] = min_f(c.points[k].x, c.points[k + 1].x);
    c.seg_hi_x[k] = max_f(c.points[k].x, c.points[k + 1].x);
    c.seg_lo_z[k] = min_f(c.points[k].z, c.points[k + 1].z);
    c.seg_hi_z[k] = max_f(c.points[k].z, c.points[k + 1].z);
    c.lo_x = min_f(c.lo_x, c.points[k + 1].x);
    c.hi_x = max_f(c.hi_x, c.points[k + 1].x);
    c.lo_z = min_f(c.lo_z, c.points[k + 1].z);
    c.hi_z = max_f(c.hi_z, c.points[k + 1].z);
  }
  return c;
}

// Distance along the corridor to where a point lies beside it, when it lies
// within `half_width` of it; negative when it does not.
static float along_corridor(const Corridor& c, Vec3 p, float half_width, float margin) {
  // Every point of the corridor lies within its bounds: a point further
  // outside them than the half width (with a margin for rounding) is beside
  // no segment, and most samples of most footprints are.
  if (p.x < c.lo_x - margin || p.x > c.hi_x + margin || p.z < c.lo_z - margin || p.z > c.hi_z + margin) return -1.0f;
  float best = half_width, along = -1.0f;
  for (int k = 0; k + 1 < c.count; k++) {
    // So with each segment's own bounds.
    if (p.x < c.seg_lo_x[k] - margin || p.x > c.seg_hi_x[k] + margin || p.z < c.seg_lo_z[k] - margin ||
        p.z > c.seg_hi_z[k] + margin)
      continue;
    Vec3 a = c.points[k];
    float dx = c.dx[k], dz = c.dz[k], l = c.l[k];
    float t = clamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / (l * l), 0.0f, 1.0f);
    float ex = a.x + dx * t - p.x, ez = a.z + dz * t - p.z;
    // The square, taken in double, settles all but the near misses without
    // the exact distance the comparison is made with.
    double sq = double(ex) * ex + double(ez) * ez;
    if (sq > double(best) * best * (1.0 + 1e-5) + 1e-30) continue;
    float off = flat_length(ex, ez);
    // Nothing beside or behind the robot itself counts.
    if (off <= best && (k > 0 || t > 0.0f)) {
      best = off;
      along = c.before[k] + l * t;
    }
  }
  return along;
}

// Whether another bike's footprint enters the corridor, and where along it.
// (The footprint's bounds were judged already.)
static float footprint_in_corridor(const Corridor& c, const BikeView& f, float half_width) {
  for (int s = 0; s <= 8; s++) {
    float along = along_corridor(c, f.samples[s], half_width, f.sample_margins[s]);
    if (along >= 0.0f) return along;
  }
  return -1.0f;
}

// A speed that keeps the robot behind the nearest bike in its way: a bike
// whose footprint enters the robot's own ahead, and which is ahead of it.
// Two bikes drawing together side by side would both give way: the one a
// little behind does (the later slot when they are level).
static float speed_behind_traffic(const Robot* robot, int i, const Bike* bike, const RobotWorld* world,
                                  float wanted) {
  Vec3 here = body_position(bike, BIKE_FRAME);
  Vec3 v = body_velocity(bike, BIKE_FRAME);
  float speed = flat_length(v.x, v.z);
  Vec3 heading = speed > 1.0f ? vec3(v.x / speed, 0, v.z / speed) : vec3(0, 0, 0);
  if (speed <= 1.0f) {
    Vec3 fw = frame_axis(bike, 0, 0, -1);
    heading = normalize(vec3(fw.x, 0, fw.z));
  }
  float reach = law.footprint_base + speed * law.footprint_time;
  float half_width = 2.0f * law.footprint_half_width;
  Corridor mine;
  float nearest = 1e30f, cap = wanted;
  BikeViews* views = world->views;
  if (!views) {
    static thread_local BikeViews own_views;
    own_views.current = false;
    views = &own_views;
  }
  if (!views->current) view_bikes(views, world->bikes, world->bike_count);
  int count = views->count;
  // Our own index among the bikes, and our own view.
  int me = world->own_index;
  if (me < 0 || me >= world->bike_count || world->bikes[me] != bike) {
    me = -1;
    for (int j = 0; j < world->bike_count; j++)
      if (world->bikes[j] == bike) me = j;
  }
  int own = me >= 0 && me < ROBOT_VIEWS ? views->view_of[me] : -1;
  // Most bikes are far away or behind: judge that before any footprint.
  // Every point of our corridor lies within its reach of us, and every
  // point of their footprint within its length of them (a standing bike's
  // half length is shorter than the base length). That first judgement
  // runs over all of them at once, four at a time.
  typedef float F4 __attribute__((vector_size(16)));
  typedef int I4 __attribute__((vector_size(16)));
  alignas(16) float aheads[ROBOT_VIEWS];
  enum { NEAR_WORDS = (ROBOT_VIEWS + 63) / 64 };
  unsigned long long near[NEAR_WORDS] = {};  // the bikes that pass, a bit each
  float bound_base = reach + half_width + law.footprint_base;
  for (int j = 0; j < count; j += 4) {
    F4 dx = *(const F4*)&views->x[j] - here.x, dz = *(const F4*)&views->z[j] - here.z;
    F4 ahead = dx * heading.x + dz * heading.z;
    F4 bound = bound_base + *(const F4*)&views->reach[j];
    *(F4*)&aheads[j] = ahead;
    I4 behind = ahead < -law.traffic_level, beyond = dx * dx + dz * dz > bound * bound;
    I4 bits = ~behind & ~beyond & (I4){1, 2, 4, 8};
    near[j >> 6] |= (unsigned long long)(bits[0] | bits[1] | bits[2] | bits[3]) << (j & 63);
  }
  // Neither ourselves nor the padding after the last view.
  if (own >= 0) near[own >> 6] &= ~(1ull << (own & 63));
  bool any = false;
  for (int w = 0; w < NEAR_WORDS; w++) {
    if (count < 64 * (w + 1)) near[w] &= count <= 64 * w ? 0 : ~0ull >> (64 * (w + 1) - count);
    any = any || near[w];
  }
  // Their footprints' samples lie on the strips from their starts to their
  // ends: a strip wholly outside our corridor's bounds widened by the half
  // width (and a margin for rounding) has none beside it.
  if (any) {
    mine = corridor_of(robot, i, here, reach);
    for (int j = 0; j < count; j += 4) {
      F4 margin = *(const F4*)&views->margin[j];
      I4 out = (*(const F4*)&views->hi_x[j] < mine.lo_x - margin) | (*(const F4*)&views->lo_x[j] > mine.hi_x + margin) |
               (*(const F4*)&views->hi_z[j] < mine.lo_z - margin) | (*(const F4*)&views->lo_z[j] > mine.hi_z + margin);
      I4 bits = ~out & (I4){1, 2, 4, 8};
      near[j >> 6] &= ~(0xfull << (j & 63)) | (unsigned long long)(bits[0] | bits[1] | bits[2] | bits[3]) << (j & 63);
    }
  }
  for (int w = 0; w < NEAR_WORDS; w++) {
    for (unsigned long long bits = near[w]; bits; bits &= bits - 1) {
      int j = 64 * w + __builtin_ctzll(bits);
      float ahead = aheads[j];
      if (fabsf(ahead) <= law.traffic_level && views->items[j].index > me) continue;  // level: the later slot gives way
      const BikeView& other = views->items[j];
      float along = footprint_in_corridor(mine, other, half_width);
      if (along < 0.0f) continue;
      // Where the bike is now, not where its strip meets ours: a bike beside
      // and drawing in is as close as it is.
      float gap = fmaxf(fminf(along, ahead), 0.0f);
      if (gap >= nearest) continue;
      nearest = gap;
      Vec3 ov = other.velocity;
      float their_speed = fmaxf(ov.x * heading.x + ov.z * heading.z, 0.0f);
      // Closer than the gap kept: drop back below their speed, gently: hard
      // braking beside another bike, leant into a turn, throws the bike over.
      float room = gap - law.gap_min;
      float limit = room >= 0.0f ? sqrtf(their_speed * their_speed + 2.0f * law.brake_decel * room)
                                 : fmaxf(their_speed + law.drop_back * room, 0.0f);
      // A bike standing or lying still is passed slowly, not waited behind for
      // ever: a fallen one may never move again.
      if (ov.x * ov.x + ov.z * ov.z < law.traffic_min_speed * law.traffic_min_speed) limit = fmaxf(limit, law.pass_speed);
      cap = fminf(wanted, limit);
    }
  }
  return cap;
}

// The signed lateral curvature (right positive) that reaches the steering
// point, and that point's distance.
static float steering_curvature(const Robot* robot, float p, Vec3 here, Vec3 forward, float speed) {
  float reach = clamp(speed * law.look_ahead_time, law.look_ahead_min, law.look_ahead_max);
  int k = int(p) + 1;
  Vec3 aim = at(robot->path[robot->path_count - 1]);
  for (; k < robot->path_count; k++) {
    Vec3 q = at(robot->path[k]);
    if (flat_length(q.x - here.x, q.z - here.z) >= reach) {
      aim = q;
      break;
    }
  }
  Vec3 d = aim - here;
  float dist2 = d.x * d.x + d.z * d.z;
  if (dist2 < 1e-4f) return 0.0f;
  Vec3 right = vec3(-forward.z, 0, forward.x);
  float side = d.x * right.x + d.z * right.z;
  float ahead = d.x * forward.x + d.z * forward.z;
  if (ahead < 0.0f) return side >= 0.0f ? 1.0f / 3.0f : -1.0f / 3.0f;  // behind: turn hard
  return 2.0f * side / dist2;
}

// The speeds the next points allow, braking in time for them: `bends`, what
// the path's own bends allow (a recorded line's speed fits its own bends,
// but the joint between two lines bends where neither line did), and
// `slower`, what the points' recorded speeds allow. One walk serves both: a
// step's length is measured once, for the distance travelled and for the
// bends at either end of it.
// The step on from path point k (0 < k < path_count - 1) and the speed its
// bend allows, as its neighbours make them: the same tick after tick while
// the point is ahead, so kept on the robot.
static const Robot::BendCache& bend_at(const Robot* robot, int k) {
  const RobotLinePoint &a = robot->path[k - 1], &b = robot->path[k], &c = robot->path[k + 1];
  int air = int(a.speed < 0) | int(b.speed < 0) << 1 | int(c.speed < 0) << 2;
  Robot::BendCache& e = robot->bend_cache[k % ROBOT_BEND_CACHE];
  if (e.kept && e.air == air && e.ax == a.x && e.az == a.z && e.bx == b.x && e.bz == b.z && e.cx == c.x &&
      e.cz == c.z)
    return e;
  e.kept = true;
  e.air = air;
  e.ax = a.x, e.az = a.z, e.bx = b.x, e.bz = b.z, e.cx = c.x, e.cz = c.z;
  e.on = flat_length(c.x - b.x, c.z - b.z);
  e.bends = false;
  if (air) return e;  // in the air the path is a flight
  float ax = b.x - a.x, az = b.z - a.z, bx = c.x - b.x, bz = c.z - b.z;
  float la = flat_length(ax, az), lb = e.on, lc = flat_length(ax + bx, az + bz);
  if (la < law.bend_min_step || lb < law.bend_min_step) return e;
  float curvature = 2.0f * fabsf(ax * bz - az * bx) / (la * lb * lc);
  if (curvature < 1e-5f) return e;
  float v_bend = sqrtf(tanf(law.bend_lean) * GRAVITY / curvature);
  e.bends = true;
  e.bend = v_bend * v_bend;
  return e;
}

static void speeds_ahead(const Robot* robot, int i, Vec3 here, float* bends, float* slower) {
  const RobotLinePoint* path = robot->path;
  // The caps are the square roots of the least squares: a correctly rounded
  // root keeps the order of what it is taken of, so one root serves them all.
  float bend_sq = INFINITY, slow_sq = INFINITY, travelled = 0.0f;
  bool bend_any = false, slow_any = false;
  int last = i + int(law.brake_points);
  if (last > robot->path_count - 1) last = robot->path_count - 1;
  float on = 0.0f;  // the step on from the point before
  for (int k = i + 1; k <= last; k++) {
    const RobotLinePoint &b = path[k];
    travelled += k == i + 1 ? flat_length(b.x - here.x, b.z - here.z) : on;
    const Robot::BendCache* e = k + 1 < robot->path_count ? &bend_at(robot, k) : nullptr;
    if (e) on = e->on;
    float v = max_f(fabsf(b.speed), law.min_target_speed);
    float sq = v * v + 2.0f * law.brake_decel * travelled;
    if (sq >= 0.0f) {  // else its root is NaN, which the least passes over
      slow_sq = min_f(slow_sq, sq);
      slow_any = true;
    }
    if (!e || !e->bends) continue;
    float bend = e->bend + 2.0f * law.brake_decel * travelled;
    if (bend >= 0.0f) {
      bend_sq = min_f(bend_sq, bend);
      bend_any = true;
    }
  }
  *bends = bend_any ? min_f(sqrtf(bend_sq), 1e30f) : 1e30f;
  *slower = slow_any ? min_f(sqrtf(slow_sq), 1e30f) : 1e30f;
}

void driving_quantities(const Robot* robot, const Bike* bike, const RobotWorld* world, DrivingQuantities* out) {
  Vec3 here = body_position(bike, BIKE_FRAME);
  Vec3 fw = frame_axis(bike, 0, 0, -1);
  Vec3 forward = normalize(vec3(fw.x, 0, fw.z));
  out->path_position = -1.0f;
  out->target_speed = 0.0f;
  out->airborne_in = 1e6f;
  out->lean_low = -law.max_lean;
  out->lean_high = law.max_lean;
  out->free_speed = 0.0f;
  out->lean = lean_angle(bike);
  if (robot->path_count == 0) return;
  float p = path_position(robot, here, forward);
  out->path_position = p;
  int i = int(p);
  float speed = length(body_velocity(bike, BIKE_FRAME));
  float target = fmaxf(point_speed(robot, p), law.min_target_speed);

  float bends, slower;
  speeds_ahead(robot, i, here, &bends, &slower);
  target = fminf(target, fmaxf(bends, law.min_target_speed));
  target = fminf(target, slower);

  int end = i + 20 < robot->path_count ? i + 20 : robot->path_count;
  for (int k = i; k + 1 < end; k++) {
    if (robot->path[k].speed < 0 && robot->path[k + 1].speed < 0) {
      float d = length(at(robot->path[i]) - here);
      out->airborne_in = (k - i) * 0.25f + d / fmaxf(speed, 1.0f);
      break;
    }
  }

  // Lean limits: the ground under the path ahead and under the front wheel
  // a quarter second on.
  const HeightField* hf = world && world->track ? &world->track->terrain : nullptr;
  float lean = out->lean;
  float lo = -law.max_lean, hi = law.max_lean;
  Vec3 fwheel = body_position(bike, BIKE_FRONT_WHEEL) + body_velocity(bike, BIKE_FRONT_WHEEL) * 0.25f;
  float tilt, grip;
  ground_limits(bike, hf, fwheel.x, fwheel.z, &tilt, &grip);
  lo = max_f(lo, lean - tilt - grip);
  hi = min_f(hi, lean - tilt + grip);
  for (int k = i + 1; k < robot->path_count && k <= i + 4; k++) {
    path_ground_limits(robot, bike, hf, k, &tilt, &grip);
    lo = max_f(lo, lean - tilt - grip);
    hi = min_f(hi, lean - tilt + grip);
  }
  if (lo > hi) lo = hi = 0.5f * (lo + hi);
  out->lean_low = lo;
  out->lean_high = hi;
  out->free_speed = target;
  if (world) target = speed_behind_traffic(robot, i, bike, world, target);
  out->target_speed = target;
}

// The lean servo's scale from steering to lean at a speed (direct steering
// below 1): lean = -steer x scale.
static float lean_scale(const BikeTuning* t, float v) {
  float vd = t->max_dab_speed, rla = t->roll_limit_angle;
  if (v <= 0.0f) return 0.0f;
  if (v < vd && v <= 15.0f) {
    float x = clamp(v * v / (vd * vd), 0.0f, 1.0f);
    float y = 1.0f - x;
    return (1.0f - y * y * y * y) * rla;
  }
  if (v < vd) return rla + (float(2 * M_PI) - rla) * clamp((v * v - 225.0f) / (vd * vd - 225.0f), 0.0f, 1.0f);
  return float(2 * M_PI);
}

// The bar torque the bike's roll damping and leveling withhold from their
// usual share after its front end struck another bike: half a second
// turned against the rider, then coming back over a second and a half.
// Against them the law's own roll damping is too weak and the lean runs
// away with the bars saturated; the bars make up the difference instead.
static float assists_withheld(const Bike* bike, float lean) {
  float cv = bike->collision;
  if (cv <= 0.0f) return 0.0f;
  dVector3 w;
  const dReal* wa = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
  dBodyVectorFromWorld(bike->bodies[BIKE_FRAME], wa[0], wa[1], wa[2], w);
  float v = length(body_velocity(bike, BIKE_FRAME));
  float usual = roll_assist(&bike->tuning, bike->landing_damping, float(w[2]), lean, v);
  return usual - collision_share(usual, cv);
}

// Where a flight from here comes down (the frame riding its usual height
// above the ground): the ground's slope along the travel there, the pitch
// to land at, and the time left.
static float landing_pitch(const HeightField* hf, Vec3 p, Vec3 v, float* left) {
  float across = hypotf(v.x, v.z);
  *left = 0.0f;
  if (!hf || !hf->heights || across < 1.0f) return atan2f(v.y, across);
  float dx = v.x / across, dz = v.z / across;
  float t = 0.0f;
  for (; t < 4.0f; t += 1.0f / 64) {
    float x = p.x + v.x * t, z = p.z + v.z * t, y = p.y + v.y * t - 0.5f * GRAVITY * t * t;
    if (y - law.frame_height <= height_at(hf, x, z)) break;
  }
  *left = t;
  float x = p.x + v.x * t, z = p.z + v.z * t;
  float rise = height_at(hf, x + dx, z + dz) - height_at(hf, x - dx, z - dz);
  return atan2f(rise, 2.0f);
}

void drive(Robot* robot, Bike* bike, const RobotWorld* world, BikeControls* c) {
  memset(c, 0, sizeof *c);
  c->clutch = 1.0f;
  DrivingQuantities q;
  driving_quantities(robot, bike, world, &q);
  Vec3 here = body_position(bike, BIKE_FRAME);
  Vec3 fw = frame_axis(bike, 0, 0, -1);
  Vec3 forward = normalize(vec3(fw.x, 0, fw.z));
  float speed = length(body_velocity(bike, BIKE_FRAME));
  float lean = q.lean;
  bool grounded = wheel_touching(bike, WHEEL_FRONT) || wheel_touching(bike, WHEEL_REAR);

  float target_speed = q.target_speed;
  float p = q.path_position < 0 ? 0.0f : q.path_position;
  // Lost: far from the path, ride for the target point at a walking pace;
  // with the target behind, slowly enough to turn round to it rather than
  // circle it.
  Vec3 nearest = at(robot->path[clamp(int(p + 0.5f), 0, robot->path_count - 1)]);
  bool far = flat_length(nearest.x - here.x, nearest.z - here.z) > law.lost_distance;
  if (far || robot->recovery == 3) {
    target_speed = fminf(target_speed, law.lost_speed);
    Vec3 aim = at(robot->path[clamp(robot->target, 0, robot->path_count - 1)]);
    if ((aim.x - here.x) * forward.x + (aim.z - here.z) * forward.z < 0.0f)
      target_speed = fminf(target_speed, law.turn_back_speed);
  }
  robot->far_ticks = far ? robot->far_ticks + 1 : 0;

  // Lean for the curvature to the steering point, within the ground's limits;
  // a cut lean caps the speed the curve can be taken at.
  float curvature = steering_curvature(robot, p, here, forward, speed);
  float wanted = -atanf(speed * speed * curvature / GRAVITY);
  // No tighter than the bike can turn at this speed: a slow bike leant over
  // further than its steering can follow falls into the turn.
  float most = fminf(law.max_lean, atanf(speed * speed / (GRAVITY * law.min_turn_radius)));
  wanted = clamp(wanted, -most, most);
  // Take off upright: in the air the lean can no longer be corrected. Land
  // upright too: leaning in before the suspension has taken the landing
  // throws the bike over.
  wanted *= clamp(q.airborne_in / law.upright_before_air, 0.0f, 1.0f);
  if (!grounded) {
    robot->air_ticks++;
  } else {
    if (robot->air_ticks * STEP > law.flight) robot->ground_ticks = 0;  // a hop over a bump is no landing
    robot->air_ticks = 0;
    if (robot->ground_ticks < TICKS_SETTLED) robot->ground_ticks++;
  }
  wanted *= clamp(robot->ground_ticks * STEP / law.landing_settle, 0.25f, 1.0f);
  float allowed = clamp(wanted, q.lean_low, q.lean_high);
  if (allowed != wanted && fabsf(curvature) > 1e-4f) {
    float radius = 1.0f / fabsf(curvature);
    float cap = sqrtf(tanf(fabsf(allowed)) * radius * GRAVITY * law.geometry_k);
    target_speed = fminf(target_speed, fmaxf(cap, law.min_target_speed));
  }

  const BikeTuning* t = &bike->tuning;
  float lean_rate = (lean - robot->last_lean) / STEP;
  robot->last_lean = lean;
  if (t->arcade) {
    c->steer = clamp(-allowed / float(M_PI / 4), -1.0f, 1.0f);
  } else if (t->direct_steering < 1.0f) {
    float m = lean_scale(t, speed);
    c->steer = m > 1e-3f ? clamp(-allowed / m, -1.0f, 1.0f) : 0.0f;
  } else {
    // Bar torque: counter-steer towards the lean the turn needs, damped by the roll rate.
    float bars = law.lean_gain * (lean - allowed) + law.lean_rate_gain * lean_rate;
    if (t->steering_strength > 0.0f) bars += assists_withheld(bike, lean) / t->steering_strength;
    c->steer = clamp(bars, -1.0f, 1.0f);
  }
  // Touching down, bars kept nearly straight: a wheel landing on a turned
  // bar throws the bike on its side.
  if (robot->ground_ticks * STEP < law.landing_bars) c->steer = clamp(c->steer, -law.landing_steer, law.landing_steer);

  // Speed: throttle below the target, brakes above it; an airborne stretch
  // ahead is taken at its recorded speed, without braking into the ramp.
  float error = target_speed - speed;
  c->throttle = clamp(law.throttle_base + law.throttle_gain * error, 0.0f, 1.0f);
  if (-error > law.brake_margin && q.airborne_in > law.airborne_horizon) {
    float brake = clamp((-error - law.brake_margin) * law.brake_gain, 0.0f, 1.0f);
    c->front_brake = brake;
    c->rear_brake = brake * law.rear_brake_share;
    c->throttle = 0.0f;
  }
  // Leant over, the rear tyre's grip goes to the turn: full throttle there
  // lifts the front wheel and takes the steering away.
  c->throttle = fminf(c->throttle, fmaxf(1.0f - law.lean_throttle * fabsf(lean), 0.2f));
  const dReal* wa = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
  dVector3 w;
  dBodyVectorFromWorld(bike->bodies[BIKE_FRAME], wa[0], wa[1], wa[2], w);
  // A flight is two recorded points in the air running, here, just ahead or
  // just behind (a take-off face left): one alone is a hop off a bump (a
  // rhythm section's or a whoop's) by the recording rider too.
  int k = clamp(int(p), 0, robot->path_count - 1);
  auto air = [&](int j) { return j >= 0 && j < robot->path_count && robot->path[j].speed < 0; };
  bool flight = false;
  for (int j = k - 3; j <= k + 1; j++) flight = flight || (air(j) && air(j + 1));
  // Over a lip the front wheel leaves first, and the rear, its shock still
  // loaded by the face, kicks the tail up: the nose drops at 50-100 deg/s,
  // more than the rear wheel's spin can take back in the air. Driving the
  // rear wheel while it still grips pitches the nose up; the wheelie stop
  // cuts the drive as soon as the nose no longer drops.
  if ((flight || q.airborne_in < law.lip_horizon) && wheel_touching(bike, WHEEL_REAR) && !wheel_touching(bike, WHEEL_FRONT) &&
      float(w[0]) < -law.lip_drop_rate)
    c->throttle = 1.0f;
  if (!grounded) {
    // In the air: bars straight, the bike's pitch brought to the slope of
    // the ground it will come down on by the time it gets there. Following
    // the flight path instead asks for the nose to drop all flight long,
    // and a flight off a lip drops it already. The rider's weight alone
    // cannot turn the bike; the rear wheel can: opening the throttle spins
    // it up and lifts the nose, the rear brake stops it and drops the nose.
    c->steer = 0.0f;
    c->front_brake = c->rear_brake = 0.0f;
    const HeightField* hf = world && world->track ? &world->track->terrain : nullptr;
    float left;
    float land = landing_pitch(hf, here, body_velocity(bike, BIKE_FRAME), &left);
    float error = asinf(clamp(fw.y, -1.0f, 1.0f)) - land;
    float rate_error = float(w[0]) + error / fmaxf(left, law.landing_lead);  // > 0: the nose must come down
    // A hop off a bump the recorded rider did not fly is over before the
    // pitch could be worked: a rear wheel spun up in first gear meanwhile
    // kicks the bike off the next bump. Hold a part throttle instead.
    if (!flight && robot->air_ticks * STEP < law.hop) {
      c->throttle = fminf(c->throttle, law.hop_throttle);
    } else {
      c->throttle = rate_error < -law.air_pitch_deadband ? 1.0f : rate_error > law.air_pitch_deadband ? 0.0f : 0.5f;
      if (rate_error > law.air_pitch_deadband) c->rear_brake = 1.0f;
    }
    // The rider's shift turns the bike only while he moves (the pair of
    // them keep their spin): it answers the pitch rate, not the angle.
    c->lean = clamp(rate_error * law.air_pitch_gain, -1.0f, 1.0f);
  }
  // Slow: sit and put a foot down. Only a sitting rider's foot stands a
  // fallen bike up and turns it back towards the path.
  if (speed < law.dab_speed) c->sit_dab = 1.0f;
  if (speed < law.fallen_speed && fabsf(lean) > law.fallen_lean) {
    c->steer = 0.0f;
    c->throttle = 0.0f;
    c->front_brake = c->rear_brake = 0.0f;
  }
  robot->target_speed = target_speed;
  robot->path_position = q.path_position;
  if (grounded && c->throttle >= 0.95f && speed < target_speed - 5.0f) robot->trace.short_of_speed++;
  if (q.target_speed < q.free_speed - 2.0f) robot->trace.traffic++;
  if (far || robot->recovery == 3) robot->trace.lost++;
}
