// The remote riders of an online race: taking part in collisions, hidden
// from drawing and sound, and pulled back onto their states after a touch.
#include "race/online_riders.h"

#include <cmath>
#include <ode/ode.h>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/world.h"
#include "demos/bike_state.h"
#include "demos/history.h"
#include "race/session.h"
#include "track/track.h"

RaceOnline race_online;

static struct RaceOnlineInit {
  RaceOnlineInit() { race_online_reset(); }
} race_online_init;

void race_online_reset() {
  for (int& t : race_online.last_update) t = -1;
  race_online.off_course_bias = 10;
  race_online.off_course_scale = 1.5f;
}

static int local_slot() {
  for (int s = 0; s < RACE_SLOTS; s++)
    if (race.bikes[s] && race.kind[s] == KIND_HUMAN) return s;
  return -1;
}

static bool remote(int slot) { return race.bikes[slot] && race.kind[slot] == KIND_STATES; }

bool online_heard(int slot) {
  int t = race_online.last_update[slot];
  return t >= 0 && race.timing.tick - t < TICKS_PER_SECOND;
}

// Finished, no gate passed yet, or off course.
static bool out_of_the_running(int slot) {
  const RaceTiming* rt = &race.timing;
  const GateRecord* r = &rt->riders[slot];
  return r->finished || r->gates_passed == 0 ||
         is_off_course(rt, slot, race_online.off_course_bias, race_online.off_course_scale);
}

bool online_set_aside(int slot) {
  const RaceTiming* rt = &race.timing;
  if (rt->live_count <= 1 || rt->tick - rt->start_tick < race_online.off_course_bias * TICKS_PER_SECOND) return false;
  int local = local_slot();
  // A local rider out of the running sees everybody.
  if (local < 0 || out_of_the_running(local)) return false;
  return out_of_the_running(slot);
}

void online_collide() {
  int local = local_slot();
  Bike* others[RACE_SLOTS];
  int count = 0;
  for (int s = 0; s < RACE_SLOTS; s++) {
    if (s == local || !remote(s)) continue;
    bool take_part = online_heard(s) && !online_set_aside(s);
    // Without a grid slot the remote riders show by their records alone.
    history_set_hidden(s, race.has_server_slot && local >= 0 && !take_part);
    if (take_part) others[count++] = race.bikes[s];
  }
  if (local >= 0) contacts_step_online(&current_track, race.bikes[local], others, count, race.has_server_slot);
}

// The pull on a woken remote bike: a critically damped spring of about two
// seconds' period per body towards the pose its states give for this tick,
// its acceleration capped, so a bike knocked aside rejoins its rider's path
// by the time it is driven by states again instead of jumping there.
static const float PULL_STIFFNESS = 158.0f;  // 1/s^2: (2 pi 2)^2
static const float PULL_DAMPING = 25.0f;     // 1/s: critical for that stiffness
static const float PULL_MAX_ACCELERATION = 128.0f;  // ft/s^2, four g

void online_extrapolate(int slot) {
  Bike* bike = race.bikes[slot];
  if (!bike) return;
  fade_bike(bike);
  if (!bike_simulated(bike)) return;
  HistoryPose pose;
  if (!history_pose(slot, race.timing.tick, 5, &pose)) return;
  const HeightField* terrain = &current_track.terrain;
  DecodedState target = decode_state(&pose.state, &bike->model, terrain);
  DecodedState older = decode_state(&pose.older, &bike->model, terrain);
  DecodedState newer = decode_state(&pose.newer, &bike->model, terrain);
  Vec3 velocity = {0, 0, 0};
  if (pose.tick_difference > 0)
    velocity = (newer.position - older.position) / float(pose.tick_difference * PHYSICS_STEP);
  BodyPose bodies[7];
  pose_from_state(&target, &bike->model, 5, bodies);
  for (int b = 0; b < 7; b++) {
    dBodyID body = bike->bodies[b];
    Vec3 p = vec3_from(dBodyGetPosition(body)), v = vec3_from(dBodyGetLinearVel(body));
    Vec3 a = PULL_STIFFNESS * (bodies[b].position - p) + PULL_DAMPING * (velocity - v);
    float magnitude = length(a);
    if (!std::isfinite(magnitude)) continue;
    if (magnitude > PULL_MAX_ACCELERATION) a *= PULL_MAX_ACCELERATION / magnitude;
    dMass mass;
    dBodyGetMass(body, &mass);
    dBodyAddForce(body, mass.mass * a.x, mass.mass * a.y, mass.mass * a.z);
  }
}
