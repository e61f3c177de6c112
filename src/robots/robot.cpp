// A robot's choice of lines, the path it rides, following it, the start,
// the robot step, and the per-tick line bookkeeping of every rider.
#include "robots/robot.h"

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/rider_control.h"
#include "core/vec.h"
#include "platform/kuvo.h"
#include "terrain/height_field.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

static constexpr float STEP = 1.0f / 128.0f;
static constexpr int TICKS_PER_SECOND = 128;
static constexpr int PUT_BACK_TICKS = 8 * TICKS_PER_SECOND;   // no advance for this long while still: stuck
static constexpr int BLOCKED_TICKS = 2 * TICKS_PER_SECOND;     // throttle open this long without moving: blocked
static constexpr int BLOCKED_PUT_BACK_TICKS = 4 * TICKS_PER_SECOND;  // blocked this long: put back
static constexpr int FAR_PUT_BACK_TICKS = 8 * TICKS_PER_SECOND;      // far from the path this long: put back
static constexpr float STUCK_SPEED = 3.0f;                     // ft/s below which a bike stands still
static constexpr float PUT_BACK_CLEARANCE = 8.0f;              // ft kept from other bikes when put back

void robot_init(Robot* robot, int personality) {
  memset(robot, 0, sizeof *robot);
  robot->personality = personality;
  robot->path_position = -1.0f;
}

void robot_free(Robot* robot) {
  free(robot->path);
  robot_init(robot, 0);
}

void set_personality(Robot* robot, const char* name) { robot->personality = find_personality(name); }

int lead_over_second(const RiderPasses* own, const RiderPasses* second) {
  int position = second->gates_passed - 1;
  if (position < 0 || position >= own->gates_passed) return 0;
  int theirs = second->ticks[position], mine = own->ticks[position];
  if (theirs < 0 || mine < 0) return 0;
  int lead = theirs - mine;
  return lead > 0 ? lead : 0;
}

int robot_mode(const Robot* robot, int lead_ticks) {
  const RobotPersonality* p = &robot_personalities[robot->personality];
  return lead_ticks * STEP <= p->lead_threshold ? p->mode_close : p->mode_leading;
}

// ---- The path.

static void path_reserve(Robot* robot, int count) {
  if (count <= robot->path_capacity) return;
  int capacity = robot->path_capacity ? robot->path_capacity : 64;
  while (capacity < count) capacity *= 2;
  robot->path = (RobotLinePoint*)xrealloc(robot->path, sizeof(RobotLinePoint) * capacity);
  robot->path_capacity = capacity;
}

static Vec3 at(const RobotLinePoint& p) { return vec3(p.x, p.y, p.z); }

static float hermite(float p0, float p1, float m0, float m1, float t) {
  float t2 = t * t, t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * m0 + (-2 * t3 + 3 * t2) * p1 + (t3 - t2) * m1;
}

void append_line(Robot* robot, const RobotLine* line, const float forward[3]) {
  int drop = robot->target > 30 ? robot->target - 30 : 0;
  if (drop > robot->path_count) drop = robot->path_count;
  if (drop > 0) {
    memmove(robot->path, robot->path + drop, sizeof(RobotLinePoint) * (robot->path_count - drop));
    robot->path_count -= drop;
    robot->target -= drop;
  }
  int old = robot->path_count;
  path_reserve(robot, old + line->count);
  memcpy(robot->path + old, line->points, sizeof(RobotLinePoint) * line->count);
  robot->path_count = old + line->count;
  if (old == 0) return;

  RobotLinePoint* path = robot->path;
  int k0 = old - 5 > robot->target ? old - 5 : robot->target;
  int k1 = old;
  if (k0 >= k1 || path[k0].speed < 0 || path[k1].speed < 0) return;
  float n = float(k1 - k0);
  Vec3 p0 = at(path[k0]), p1 = at(path[k1]);
  Vec3 m0 = k0 > 0 ? (p0 - at(path[k0 - 1])) * n : vec3(forward[0], forward[1], forward[2]) * (7.5f * n);
  Vec3 m1 = k1 + 1 < robot->path_count ? (at(path[k1 + 1]) - p1) * n : p1 - p0;
  float s0 = path[k0].speed, s1 = path[k1].speed, l0 = path[k0].lean, l1 = path[k1].lean;
  for (int k = k0 + 1; k < k1; k++) {
    float t = (k - k0) / n;
    path[k].x = hermite(p0.x, p1.x, m0.x, m1.x, t);
    path[k].y = hermite(p0.y, p1.y, m0.y, m1.y, t);
    path[k].z = hermite(p0.z, p1.z, m0.z, m1.z, t);
    float speed = s0 + (s1 - s0) * t;
    if (speed < path[k].speed) path[k].speed = speed;  // never faster than recorded there
    path[k].lean = l0 + (l1 - l0) * t;
  }
}

static float horizontal_distance(Vec3 a, Vec3 b) { return hypotf(a.x - b.x, a.z - b.z); }

// The first line starts behind the gate; aim past the standing points.
static void aim_past_the_gate(Robot* robot) {
  robot->target = robot->path_count - 1;
  for (int k = 1; k < robot->path_count; k++)
    if (length(at(robot->path[k]) - at(robot->path[0])) > 10.0f) {
      robot->target = k;
      break;
    }
  robot->last_advance_tick = 30 * TICKS_PER_SECOND;
}

int choose_next_line(Robot* robot, const RobotWorld* world, int lead_ticks, const float position[3],
                     const float forward[3]) {
  const Track* track = world->track;
  int s = robot->next_segment;
  int row = row_of_segment(track, s);
  if (row < 0 || row_line_count(track, row) == 0) return -1;
  int mode = robot_mode(robot, lead_ticks);
  double costs[ROBOT_LINES_PER_ROW];
  chain_costs(track, row, mode, costs);
  double cheapest = LINE_COST_INFINITE;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++)
    if (line_slot(track, row, j)->count > 0 && costs[j] < cheapest) cheapest = costs[j];

  Vec3 robot_at = vec3_from(position);
  float race_time = world->tick * STEP;
  int plan_id = mode < PLAN_MODES && world->plans && row < MAX_ROBOT_ROWS ? world->plans->ids[mode][row] : 0;
  int best = -1;
  double best_score = 0, best_match = 0, best_picked = 0;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    const RobotLine* line = line_slot(track, row, j);
    if (line->count == 0) continue;
    double w = costs[j] > 0 ? cheapest / costs[j] : 1.0;
    if (plan_id != 0 && line->id == plan_id)
      w += (1.0 - w) * clamp((race_time - 40.0) * 0.05, 0.0, 1.0);  // the plan takes over from 40 s to 60 s
    if (row == 0) w = 0.8 + 0.2 * w;

    double m;
    Vec3 q = at(line->points[0]);
    if (robot->path_count < 3) {
      double d = length(q - robot_at);
      double c = clamp((100.0 - d) / 96.0, 0.0, 1.0);
      m = 10.0 * c * c * c;
    } else {
      const RobotLinePoint& P = robot->path[robot->path_count - 1];
      float dp = horizontal_distance(robot_at, at(P)), dq = horizontal_distance(robot_at, q);
      float dq2 = line->count > 1 ? horizontal_distance(robot_at, at(line->points[1])) : dq;
      double a = clamp((15.0 - (fabs(P.speed) - fabs(line->points[0].speed))) * 0.2, 0.0, 1.0);
      double b = clamp((5.0 - fabs(dp - dq)) / 3.5, 0.0, 1.0);
      double c = clamp((3.0 - fabs(dq2 - dq)) * 0.5, 0.0, 1.0);
      double bc = b * c;
      m = a * bc * bc * bc;
    }
    double since = clamp((world->tick - line->last_picked) * STEP / 3.0, 0.0, 1.0);
    double score = w * since + m;
    if (best < 0 || score > best_score) {
      best = j;
      best_score = score;
      best_match = m;
      best_picked = line->last_picked;
    }
  }
  if (best < 0) return -1;
  if (lines_verbosity() >= 1)
    kuvo_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", best, best_score, best_match,
             best_picked);

  RobotLine* picked = line_slot(track, row, best);
  Vec3 end = at(picked->points[picked->count - 1]);
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    RobotLine* line = line_slot(track, row, j);
    if (line->count > 0 && (j == best || length_sq(at(line->points[line->count - 1]) - end) <= 9.0f))
      line->last_picked = world->tick;
  }
  robot->ring[s % LINE_RING] = picked->id;
  robot->next_segment = s + 1;
  append_line(robot, picked, forward);
  if (s == 0) aim_past_the_gate(robot);
  return best;
}

// ---- Following.

static void empty_path(Robot* robot) {
  robot->path_count = 0;
  robot->target = 0;
}

void follow_path(Robot* robot, int tick, const float position[3], const float forward[3]) {
  if (robot->path_count == 0) return;
  if (robot->target >= robot->path_count) {
    empty_path(robot);
    return;
  }
  Vec3 here = vec3_from(position);
  Vec3 target = at(robot->path[robot->target]);
  float d = horizontal_distance(here, target);
  float reach = robot->recovery == 3 ? 30.0f : 60.0f;
  if (d <= reach) {
    bool against = false;
    if (d > 4.0f && robot->target > 0) {
      Vec3 step = target - at(robot->path[robot->target - 1]);
      // A step backwards against the bike's heading waits until the bike is close.
      if (step.x * step.x + step.z * step.z > 1.0f && step.x * forward[0] + step.z * forward[2] < 0.0f)
        against = true;
    }
    if (!against) {
      robot->target++;
      robot->last_advance_tick = tick;
      if (robot->recovery > 0) robot->recovery--;
      if (robot->target >= robot->path_count) {
        empty_path(robot);
        return;
      }
    }
  }
  int since = tick - robot->last_advance_tick;
  if (since >= 3 * TICKS_PER_SECOND) robot->recovery = 3;
  if (since >= 40 * TICKS_PER_SECOND) {
    robot->target = tick % robot->path_count;
    robot->last_advance_tick = tick;
  }
}

bool robot_realign_point(const Robot* robot, float out[3]) {
  if (robot->target >= robot->path_count) return false;
  const RobotLinePoint& p = robot->path[robot->target < 0 ? 0 : robot->target];
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
  return true;
}

// ---- The robot step.

static float uniform(Mt19937* rng, float lo, float hi) { return lo + (hi - lo) * mt_f31(rng); }

static Vec3 body_position(const Bike* bike, int body) { return vec3_from(dBodyGetPosition(bike->bodies[body])); }

static Vec3 bike_forward(const Bike* bike) {
  dVector3 f;
  dBodyVectorToWorld(bike->bodies[BIKE_FRAME], 0, 0, -1, f);
  return vec3_from(f);
}

void frame_heading(const Bike* bike, float position[3], float forward[3]) {
  Vec3 p = body_position(bike, BIKE_FRAME), f = bike_forward(bike);
  position[0] = p.x, position[1] = p.y, position[2] = p.z;
  forward[0] = f.x, forward[1] = f.y, forward[2] = f.z;
}

void hold_still(BikeControls* c) {
  memset(c, 0, sizeof *c);
  c->front_brake = 1.0f;
  c->rear_brake = 1.0f;
  c->clutch = 1.0f;
  c->sit_dab = 1.0f;
}

// Before the gate drops and just after: blips behind the gate, the reaction
// time, holding the bike on the brakes at full throttle, then the launch.
// True while the start decides the controls.
static bool start_step(Robot* robot, Bike* bike, const RobotWorld* world, BikeControls* c) {
  float t = world->tick * STEP;
  float drop = world->race_start_tick * STEP;
  if (t >= drop + 5.0f) return false;
  if (robot->reaction_time > 0.0f && t >= robot->reaction_time) return false;  // launch: the law rides
  hold_still(c);  // sitting, a foot down: a bike standing still falls over without one
  set_gear(bike, 0);
  if (t < 5.0f) {
    if (t >= robot->blip_off_until) {
      robot->blip_on_until = t + uniform(world->rng, 0.25f, 0.75f);
      robot->blip_off_until = robot->blip_on_until + uniform(world->rng, 2.0f, 2.5f);
    }
    c->throttle = t < robot->blip_on_until ? 1.0f : 0.0f;
    return true;
  }
  if (robot->reaction_time == 0.0f) {
    if (robot->wait_until == 0.0f) robot->wait_until = uniform(world->rng, 5.125f, 5.5f);
    if (t < robot->wait_until) return true;
    const RobotPersonality* p = &robot_personalities[robot->personality];
    robot->reaction_time = drop + uniform(world->rng, p->reaction_min, p->reaction_max);
    if (robot->reaction_time <= 0.0f) robot->reaction_time = STEP;  // 0 means "not set"
  }
  c->throttle = 1.0f;
  return true;
}

// A robot whose path has not moved on for a long time while its bike stands
// or lies still is stuck: against an obstacle, or lying on its side where
// the crash rules see no crash.
static bool stuck(const Robot* robot, const Bike* bike, const RobotWorld* world) {
  if (robot->path_count == 0 || world->tick < world->race_start_tick) return false;
  if (bike->crash_counter > 0) return false;  // the crash rules stand the rider up
  if (robot->blocked >= BLOCKED_PUT_BACK_TICKS) return true;
  if (robot->far_ticks >= FAR_PUT_BACK_TICKS) return true;  // thrown off the track, or chasing a point behind
  // Time behind the gate is no time lost on the path.
  int since = world->tick - (robot->last_advance_tick > world->race_start_tick ? robot->last_advance_tick
                                                                                 : world->race_start_tick);
  if (since < PUT_BACK_TICKS) return false;
  const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
  return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < STUCK_SPEED * STUCK_SPEED;
}

// Whether a point is clear of every other bike of the race.
static bool clear_of_bikes(const Bike* bike, const RobotWorld* world, Vec3 p) {
  for (int k = 0; k < world->bike_count; k++) {
    const Bike* other = world->bikes[k];
    if (!other || other == bike) continue;
    Vec3 q = body_position(other, BIKE_FRAME);
    if (horizontal_distance(p, q) < PUT_BACK_CLEARANCE) return false;
  }
  return true;
}

// Puts a stuck robot's bike back upright on its path, at the nearest point
// before its target that no other bike occupies (two robots stuck together
// would otherwise be put back into each other), facing along the path; the
// line it rode counts as failed. False when no point is clear.
static bool put_back(Robot* robot, Bike* bike, const RobotWorld* world) {
  int k = clamp(robot->target - 1, 0, robot->path_count - 1);
  while (k > 0 && !clear_of_bikes(bike, world, at(robot->path[k]))) k--;
  if (!clear_of_bikes(bike, world, at(robot->path[k]))) return false;
  int next = k + 1 < robot->path_count ? k + 1 : k;
  Vec3 p = at(robot->path[k]), q = at(robot->path[next]);
  float angle = next != k ? atan2f(-(q.x - p.x), -(q.z - p.z)) : 0.0f;
  Track* track = world->track;
  float ground = track && track->terrain.heights ? height_at(&track->terrain, p.x, p.z) : p.y;
  place_bike(bike, p.x, ground, p.z, angle);
  for (int n = 0; n < 400 && track && bike_collides(bike, track); n++) move_bike(bike, 0, 0.25, 0);
  robot_assists(bike);
  bike->crash_flag = 1;  // counted as a failure of the line, as a crash is
  robot->target = next;
  robot->last_advance_tick = world->tick;
  robot->recovery = 0;
  robot->blocked = 0;
  robot->far_ticks = 0;
  robot->put_backs++;
  if (lines_verbosity() >= 1) kuvo_log("auto pilot: put back on its path (%d)\n", robot->put_backs);
  return true;
}

void robot_step(Robot* robot, Bike* bike, const RobotWorld* world, const RiderPasses* passes, bool finished,
                int lead_ticks) {
  robot_assists(bike);
  float pos[3], fwd[3];
  frame_heading(bike, pos, fwd);
  (void)passes;
  if (!finished && robot->path_count - robot->target <= 10) choose_next_line(robot, world, lead_ticks, pos, fwd);
  follow_path(robot, world->tick, pos, fwd);
  if (!finished && stuck(robot, bike, world) && put_back(robot, bike, world) && world->views)
    review_bike(world->views, bike);

  // The realignment after a fall turns the bike towards the target point.
  bike->race_link.robot = robot->personality != 0;
  bike->race_link.robot_path = robot->path;
  bike->race_link.robot_path_count = robot->path_count;
  bike->race_link.robot_target = robot->target;

  robot->trace.bike = bike->model.name;
  bool down = bike->crash_counter > 0;
  if (down && !robot->trace.down && !finished) robot->trace.falls++;
  robot->trace.down = down;

  BikeControls c;
  if (start_step(robot, bike, world, &c)) {
    set_controls(bike, &c);
    return;
  }
  if (robot->path_count == 0) {
    hold_still(&c);
    set_controls(bike, &c);
    return;
  }
  const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
  bool still = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] < STUCK_SPEED * STUCK_SPEED;
  if (!finished && still) robot->trace.still++;
  drive(robot, bike, world, &c);
  // An open throttle that has not moved the bike for a while will not:
  // it is held against something. Close it until the robot is put back.
  robot->blocked = still && c.throttle > 0.5f && bike->crash_counter == 0 ? robot->blocked + 1 : 0;
  if (robot->blocked >= BLOCKED_TICKS) c.throttle = 0.0f;
  set_controls(bike, &c);
}

void log_robot_trace(const Robot* robot, int slot) {
  if (robot->personality == 0 || lines_verbosity() < 1) return;
  auto s = [](int ticks) { return ticks * STEP; };
  kuvo_log("auto pilot: slot %d (%s, %s): falls %d, put back %d; still %.1f s, short of speed %.1f s, "
           "behind traffic %.1f s, lost %.1f s\n",
           slot, robot->trace.bike ? robot->trace.bike : "?", robot_personalities[robot->personality].name,
           robot->trace.falls, robot->put_backs, s(robot->trace.still), s(robot->trace.short_of_speed),
           s(robot->trace.traffic), s(robot->trace.lost));
}

// ---- Bookkeeping of every rider.

RobotLinePoint bike_line_point(const Bike* bike) {
  RobotLinePoint p;
  Vec3 position = body_position(bike, BIKE_FRAME);
  p.x = position.x;
  p.y = position.y;
  p.z = position.z;
  p.speed = length(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])));
  if (!wheel_touching(bike, WHEEL_FRONT) && !wheel_touching(bike, WHEEL_REAR)) p.speed = -p.speed;
  p.lean = lean_angle(bike);
  return p;
}

void record_step(Track* track, Bike* bike, Robot* robot, LineRecorder* recorder, const RiderPasses* passes,
                 bool finished, int tick) {
  if (bike->crash_flag == 1) {
    bike->crash_flag = 2;
    if (robot && robot->personality) robot_line_failed(track, passes, robot->ring, tick);
  }
  if (recorder && !finished && !(robot && robot->personality)) {
    if (tick % LINE_POINT_TICKS != 0) return;
    RobotLinePoint p = bike_line_point(bike);
    record_point(track, recorder, passes, tick, &p);
  }
}

void record_gate_pass(Track* track, Bike* bike, Robot* robot, LineRecorder* recorder, const RiderPasses* passes) {
  bool is_robot = robot && robot->personality;
  segment_completed(track, passes, bike->crash_flag, is_robot ? nullptr : recorder, is_robot ? robot->ring : nullptr);
}
