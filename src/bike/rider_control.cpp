// The rider's half of the bike step: lean, rider springs, the full steering
// model with its stability assists and the arcade model, steering damping,
// back-up walking and stop-and-hold, dab support and realignment, crashes
// with their ropes and recovery, the limb points; the input layer's rules.
#include "bike/rider_control.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/contacts.h"
#include "bike/rider_pose.h"
#include "bike/world.h"
#include "terrain/height_field.h"
#include "track/track.h"

constexpr float PI = (float)M_PI;
constexpr float STEP = (float)PHYSICS_STEP;
// Rider spring and damper scale per slug of rider.
constexpr float RIDER_SCALE = 0.21333333333333335f;
// Both soft flags are set so the ERP and CFM from soft_parameters take effect.
constexpr int ROPE_MODE = dContactSoftERP | dContactSoftCFM;
// Entries are indexed by bike slot modulo this size. Two bikes whose slots differ by 64 share an
// entry; the rotation check keeps each answer right, and only the memo is lost.
constexpr int LEAN_MEMO_SIZE = 64;

// Holds the crash delay table filled by set_crash_delays and read by crash_delay.
struct RiderState {
  int crash_delays[CRASH_DELAY_ENTRIES];
};

static RiderState rider_state;

// --- Body helpers ---

static Vec3 body_position(dBodyID body) { return vec3_from(dBodyGetPosition(body)); }
static Vec3 body_velocity(dBodyID body) { return vec3_from(dBodyGetLinearVel(body)); }

// Turns a direction in body coordinates into world coordinates.
static Vec3 body_vector(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorToWorld(body, v.x, v.y, v.z, out);
  return vec3_from(out);
}

// Turns a world direction into body coordinates.
static Vec3 vector_in_body(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorFromWorld(body, v.x, v.y, v.z, out);
  return vec3_from(out);
}

// World position of a point given in body coordinates.
static Vec3 body_point(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetRelPointPos(body, p.x, p.y, p.z, out);
  return vec3_from(out);
}

// World velocity of a body point given in body coordinates, including the body's spin.
static Vec3 point_velocity(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetPointVel(body, p.x, p.y, p.z, out);
  return vec3_from(out);
}

static Vec3 v3(const float p[3]) { return {p[0], p[1], p[2]}; }

static void add_torque(dBodyID body, Vec3 t) { dBodyAddTorque(body, t.x, t.y, t.z); }

// Magnitude of the frame's linear velocity.
static float frame_speed(const Bike* bike) { return length(body_velocity(bike->bodies[BIKE_FRAME])); }

// The frame's angular velocity in frame coordinates; z is the roll rate.
static Vec3 frame_spin(const Bike* bike) {
  dBodyID frame = bike->bodies[BIKE_FRAME];
  return vector_in_body(frame, vec3_from(dBodyGetAngularVel(frame)));
}

// crash_counter is set by crash_start and counts down in crashed_rider. It is back to 0 once the
// rider has been reattached.
static bool crashed(const Bike* bike) { return bike->crash_counter > 0; }

// A soft, frictionless contact between two bodies (rider springs, ropes).
static void soft_spring(dBodyID body1, dBodyID body2, Vec3 point, Vec3 normal, float depth, float k, float c) {
  // The memset clears every field ROPE_MODE does not set, and mu 0 removes friction. The contact
  // goes into the world's joint group, like the one-tick motors below.
  dContact contact;
  std::memset(&contact, 0, sizeof contact);
  contact.surface.mode = ROPE_MODE;
  contact.surface.mu = 0;
  float erp, cfm;
  // Converts the spring constant k and damper c into ODE's ERP and CFM.
  soft_parameters(k, c, &erp, &cfm);
  contact.surface.soft_erp = erp;
  contact.surface.soft_cfm = cfm;
  contact.geom.pos[0] = point.x;
  contact.geom.pos[1] = point.y;
  contact.geom.pos[2] = point.z;
  contact.geom.normal[0] = normal.x;
  contact.geom.normal[1] = normal.y;
  contact.geom.normal[2] = normal.z;
  contact.geom.depth = depth;
  dJointID joint = dJointCreateContact(physics_world(), physics_joint_group(), &contact);
  dJointAttach(joint, body1, body2);
}

// An angular motor for this tick only, about a world axis, on the frame.
static void frame_motor(Bike* bike, Vec3 axis, float velocity, float fmax) {
  dJointID motor = dJointCreateAMotor(physics_world(), physics_joint_group());
  // Attaching body 0 as the second body drives the frame against the static world.
  dJointAttach(motor, bike->bodies[BIKE_FRAME], 0);
  dJointSetAMotorNumAxes(motor, 1);
  // Axis mode 0 takes the axis in world coordinates, not relative to the frame.
  dJointSetAMotorAxis(motor, 0, 0, axis.x, axis.y, axis.z);
  dJointSetAMotorParam(motor, dParamVel, velocity);
  dJointSetAMotorParam(motor, dParamFMax, fmax);
}

// Pushes the frame's horizontal velocity towards a target, with at most
// `fmax` lbf; nothing within 0.25 ft/s of it.
static void horizontal_servo(Bike* bike, float tx, float tz, float fmax) {
  Vec3 v = body_velocity(bike->bodies[BIKE_FRAME]);
  float dx = v.x - tx, dz = v.z - tz;
  float d = std::sqrt(dx * dx + dz * dz);
  if (d < 0.25f) return;
  // The force grows linearly from 0 at 0.25 ft/s away from the target to the full fmax at 1.5
  // ft/s. For example, 1 ft/s away gives (0.75 × 0.8) = 0.6 fmax. Vertical velocity is ignored.
  float f = clamp((d - 0.25f) * 0.8f, 0.0f, 1.0f) * fmax;
  dBodyAddForce(bike->bodies[BIKE_FRAME], -dx / d * f, 0, -dz / d * f);
}

// --- Lean, crash delays, inputs ---

// The lean depends on the frame's rotation alone, and the contacts, the
// robot and the bike step each ask for it between two world steps: the
// last answer per slot is kept with the rotation's bits it came from.
struct LeanMemo {
  // ODE stores the rotation as 3 rows of 4, so the rows start at R, R + 4 and R + 8.
  dReal rows[3][3];  // the rotation's rows without ODE's padding
  float lean;
  bool known;
};

// An exact bit comparison: any change in the rotation, however small, makes lean_angle compute the
// lean again.
static bool same_rotation(const dReal rows[3][3], const dReal* R) {
  return std::memcmp(rows[0], R, sizeof rows[0]) == 0 && std::memcmp(rows[1], R + 4, sizeof rows[1]) == 0 &&
         std::memcmp(rows[2], R + 8, sizeof rows[2]) == 0;
}
static LeanMemo lean_memo[LEAN_MEMO_SIZE];

float lean_angle(const Bike* bike) {
  dBodyID frame = bike->bodies[BIKE_FRAME];
  const dReal* R = dBodyGetRotation(frame);
  LeanMemo* memo = &lean_memo[(unsigned)bike->slot % LEAN_MEMO_SIZE];
  if (memo->known && same_rotation(memo->rows, R)) return memo->lean;
  // The lean is the frame's up vector projected on the horizontal right of its heading, then acos
  // minus π/2. Upright gives 0. An up vector tilted 30° to the right gives 0.5, and acos(0.5) -
  // π/2 = -π/6, so leaning right is negative. A vertical heading gives 0. The clamp absorbs
  // rounding past ±1.
  Vec3 u = body_vector(frame, Vec3{0, 1, 0});
  Vec3 f = body_vector(frame, Vec3{0, 0, -1});
  float h = std::sqrt(f.x * f.x + f.z * f.z);
  float fx = h > 0 ? f.x / h : 0, fz = h > 0 ? f.z / h : 0;
  float lean = std::acos(clamp(u.z * fx - u.x * fz, -1.0f, 1.0f)) - PI / 2;
  for (int r = 0; r < 3; r++) std::memcpy(memo->rows[r], R + 4 * r, sizeof memo->rows[r]);
  memo->lean = lean;
  memo->known = true;
  return lean;
}

void set_crash_delays(const int delays[CRASH_DELAY_ENTRIES]) {
  std::memcpy(rider_state.crash_delays, delays, sizeof rider_state.crash_delays);
}

int crash_delay(int crash_count) {
  // Crash counts past the last entry reuse the last delay, and negative counts use the first.
  return rider_state.crash_delays[clamp(crash_count, 0, CRASH_DELAY_ENTRIES - 1)];
}

float clutch_from_lever(float current, float lever) {
  // Lever 0 gives a fully engaged target of 1, and lever 7/8 or more gives 0. For example, lever
  // 0.5 gives 1 - 4/7 ≈ 0.43. Disengaging follows the target at once, while engaging rises only 4
  // × STEP per call.
  float g = clamp(1 - lever * 8 / 7, 0.0f, 1.0f);
  return g <= current ? g : current + 4 * STEP;
}

float sticky_sit_dab(StickySitDab* state, float input) {
  // Toggles only on the input's rising edge through 0.5, so holding the button does not toggle
  // again.
  if (input > 0.5f && !(state->last_input > 0.5f)) state->value = state->value > 0 ? 0.0f : 1.0f;
  state->last_input = input;
  return state->value;
}

// --- Crashes ---

void crash_start(Bike* bike) {
  // The feet are taken before the mount is detached, while they still follow the seated pose. The
  // limb points then start there with the rider's point velocity. The delay is read before
  // crash_count is incremented, so the first crash uses entry 0.
  FootPoints feet = foot_points(bike);
  dJointAttach(bike->joints[JOINT_RIDER_MOUNT], 0, 0);
  dBodyID rider = bike->bodies[BIKE_RIDER];
  for (int side = 0; side < 2; ++side) {
    Vec3 p = feet.feet[side];
    Vec3 v = point_velocity(rider, p);
    std::memcpy(bike->limb_points[side], &p, sizeof(float) * 3);
    std::memcpy(bike->limb_velocities[side], &v, sizeof(float) * 3);
  }
  // Values above 511 mark the fall phase in crashed_rider. The delay lengthens it before recovery
  // begins at 511.
  bike->crash_counter = 512 + crash_delay(bike->crash_count);
  bike->crash_count += 1;
}

// A rope between a point of one body and a point of another: a soft
// contact at the first point while they are farther apart than `length`.
// The normal is left at the points' distance: a unit one is softer.
static void rope(dBodyID body1, Vec3 point1, dBodyID body2, Vec3 point2, float length_ft) {
  Vec3 a = body_point(body1, point1), b = body_point(body2, point2);
  Vec3 n = b - a;
  float d = length(n);
  // The negated test also skips a NaN distance. For example, a rope of length 8 with points 10
  // apart gives a depth of 2.
  if (!(d > length_ft)) return;
  soft_spring(body1, body2, a, n, d - length_ft, 5000, 500);
}

static void crash_triggers(Bike* bike) {
  // No trigger checks run while crashed or while collision is negative.
  if (crashed(bike) || bike->collision < 0) return;
  dBodyID rider = bike->bodies[BIKE_RIDER];
  Vec3 v = body_velocity(rider);
  // Thrown off: the rider moves unlike the frame under it.
  Vec3 under = point_velocity(bike->bodies[BIKE_FRAME], body_position(rider));
  if (length_sq(v - under) > 31 * 31) {
    crash_start(bike);
    return;
  }
  // A hard knock: more than 43 g over the last four ticks.
  const float* old = bike->rider_velocity[physics_tick() & (RIDER_VELOCITY_TICKS - 1)];
  Vec3 accel = (v - v3(old)) / (4 * STEP) + Vec3{0, 32, 0};
  if (length_sq(accel) > 1893376) crash_start(bike);
}

// The counter decreases only while the rider moves slower than 2 ft/s. Above 511 the rider falls
// and waits out the delay. From 511 down to 1, shortening ropes pull him back to the seat. At 0 he
// is reattached.
static void crashed_rider(Bike* bike) {
  const BikeModel& m = bike->model;
  dBodyID rider = bike->bodies[BIKE_RIDER], fork = bike->bodies[BIKE_FORK_UPPER], frame = bike->bodies[BIKE_FRAME];
  float speed = length(body_velocity(rider));
  if (speed >= 2) {
    // The arms stay roped to the grips at 7/8 of their reach whenever the rider moves at 2 ft/s or
    // more, in either phase.
    float arm = 0.875f * (m.forearm_length + m.upper_arm_length);
    for (int side = 0; side < 2; ++side) rope(rider, v3(m.shoulders[side]), fork, v3(m.grips[side]), arm);
    if (bike->crash_counter > 511) {
      // A hip rope of length 8 to a point 10 units behind the grips in z, during the fall only.
      rope(rider, Vec3{0, m.hips[0][1], m.hips[0][2]}, fork, Vec3{0, m.grips[0][1], m.grips[0][2] + 10}, 8);
    }
  } else {
    bike->crash_counter -= 1;
  }
  if (bike->crash_counter > 511) rider_self_contacts(bike);
  if (bike->crash_counter > 0 && bike->crash_counter <= 511) {
    // Recovery: ropes shortening to nothing pull the rider onto the seat
    // upright with the frame.
    float length_ft = 5 * clamp((bike->crash_counter - 128) / 384.0f, 0.0f, 1.0f);
    Vec3 seat = v3(m.rider_pos) - v3(m.frame_pos);
    rope(frame, seat, rider, Vec3{0, 0, 0}, length_ft);
    rope(frame, seat + Vec3{-5, 10, 0}, rider, Vec3{-5, 10, 0}, length_ft);
    rope(frame, seat + Vec3{5, 10, 0}, rider, Vec3{5, 10, 0}, length_ft);
  }
  if (bike->crash_counter <= 0) {
    bike->crash_counter = 0;
    reattach_rider(bike);
  }
}

void crash_step(Bike* bike) {
  if (crashed(bike)) {
    crashed_rider(bike);
  } else {
    crash_triggers(bike);
  }
}

// --- Back up and stop-and-hold ---

void back_up_or_stop(Bike* bike) {
  BikeControls* c = &bike->controls;
  const BikeTuning* t = &bike->tuning;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  float v = frame_speed(bike);
  int tick = physics_tick();
  if (c->back_up > 0 && v < 5) {
    // p is a cosine pulse over a 128-tick cycle: 0 at tick 0, near 1 at tick 64, back to 0 at tick
    // 127. At tick 32 it is about 0.5.
    float p = (1 - std::cos((float)(tick % 128) * 2 * PI / 127)) / 2;
    // No pushing during the first block after the start.
    int start = physics_start_tick();
    // (start + 128) & ~127 is the first multiple of 128 after start; start 300 gives 384. Before
    // that tick, p is zeroed unless bits 7 and 8 of tick are both clear.
    if (tick < ((start + 128) & ~127) && (tick & 0x180) != 0) p = 0;
    if (!crashed(bike)) c->sit_dab = 1;
    // The frame's +z is backwards, so the target is a backward walk of up to 4 ft/s. Steering
    // turns the frame about world y at the same pulse.
    Vec3 back = body_vector(frame, Vec3{0, 0, 1}) * (4 * p);
    horizontal_servo(bike, back.x, back.z, 2000);
    frame_motor(bike, Vec3{0, 1, 0}, -c->steer * p * PI / 2, 2000);
    return;
  }
  if (!t->auto_dab) return;
  // When collision is at most -512, the dab speed is raised to at least 75.
  float vd = bike->collision <= -512 ? std::max(t->max_dab_speed, 75.0f) : t->max_dab_speed;
  if (v > vd) return;
  float lean = std::fabs(lean_angle(bike));
  // Above 15 ft/s, the bike is held only when its lean exceeds a limit that grows from 0 at 15
  // ft/s to π/4 at 30 ft/s. At 22.5 ft/s the limit is π/8.
  if (v > 15 && lean < PI / 4 * clamp((v - 15) / 15, 0.0f, 1.0f)) return;
  // With both throttle and clutch engaged, the rider rides on unless slower than 5 ft/s or leaning
  // more than π/16.
  if (c->throttle != 0 && c->clutch != 0 && !(v < 5 || lean > PI / 16)) return;
  // sit_dab never drops here: it rises to 1 - v / vd, and is 0 when crashed. For example, vd 20
  // and v 5 give 0.75.
  c->sit_dab = crashed(bike) ? 0 : clamp(std::max(c->sit_dab, 1 - v / vd), 0.0f, 1.0f);
  // Nearly stopped with the drive off and both wheels down: both brakes are applied and the
  // horizontal velocity is servoed to zero.
  if (v < 5 && (c->throttle == 0 || c->clutch == 0) && wheel_touching(bike, WHEEL_FRONT) &&
      wheel_touching(bike, WHEEL_REAR)) {
    c->front_brake = 1;
    c->rear_brake = 1;
    horizontal_servo(bike, 0, 0, 1000);
  }
}

// --- Rider springs ---

void rider_springs(Bike* bike) {
  // Two soft springs pull the rider toward the seat point along the frame's z and y axes. The
  // mount's hinge2 suspension is then set up as a pure damper.
  const BikeModel& m = bike->model;
  const BikeTuning& t = bike->tuning;
  const BikeControls& c = bike->controls;
  dBodyID frame = bike->bodies[BIKE_FRAME], rider = bike->bodies[BIKE_RIDER];
  Vec3 p = body_position(rider);
  Vec3 q = body_point(frame, v3(m.rider_pos) - v3(m.frame_pos));
  // d runs from the rider to the seat point and is measured along the frame's axes.
  Vec3 d = q - p;
  Vec3 ez = body_vector(frame, Vec3{0, 0, 1}), ey = body_vector(frame, Vec3{0, 1, 0});
  float yv = dot(d, ey), z = dot(d, ez);
  float scale = m.rider_mass * RIDER_SCALE;

  // Fore and aft: sitting down moves the rider forward on the bike, a
  // positive lean moves him back (in the air its reaction tips the nose down).
  float tz = clamp(yv * (0.5f + 0.5f * c.sit_dab) - c.lean, -0.75f, 0.75f);
  float e = z - tz;
  float k, damping;
  // Inside ±0.75 the spring stiffens with the error. For example, rider_zspring 1 and error 0.2
  // give 600 + 20 = 620 before the mass scale. Outside that band a stiff 2500 spring and damper
  // act as a stop.
  if (z >= -0.75f && z <= 0.75f) {
    k = t.rider_zspring * 600 + std::fabs(e) * 100;
    damping = 0;
  } else {
    k = damping = 2500;
  }
  k *= scale;
  damping *= scale;
  // The normal's sign follows the error, so the depth passed is never negative.
  if (k + damping > 0) soft_spring(rider, frame, p, e >= 0 ? ez : -ez, std::fabs(e), k, damping);

  // Up and down: standing on the pegs, or sat down.
  float y = yv + 0.125f - 0.5f * c.sit_dab;
  if (yv >= -0.75f && yv <= 0.5f) {
    k = t.rider_yspring * 400;
    damping = t.rider_ydamping * 100;
  } else {
    k = damping = 2500;
  }
  k *= scale;
  damping *= scale;
  if (k + damping > 0) soft_spring(rider, frame, p, y >= 0 ? ey : -ey, std::fabs(y), k, damping);

  dJointID mount = bike->joints[JOINT_RIDER_MOUNT];
  dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
  // With ERP 0, CFM is 1 / c, which makes the suspension a damper with c = mass × (zdamping × 30 +
  // 5) × RIDER_SCALE.
  dJointSetHinge2Param(mount, dParamSuspensionCFM, 1 / (m.rider_mass * (t.rider_zdamping * 30 + 5) * RIDER_SCALE));
}

// --- Steering ---

static Vec3 steering_axis_world(const Bike* bike) {
  const BikeModel& m = bike->model;
  // The axis runs from the lower to the upper fork position, turned into world coordinates.
  Vec3 n = normalize(v3(m.fork_upper_pos) - v3(m.fork_lower_pos));
  return body_vector(bike->bodies[BIKE_FRAME], n);
}

static void steering_torque(Bike* bike, float torque) {
  // Equal and opposite torques on fork and frame keep steering an internal torque.
  Vec3 t = steering_axis_world(bike) * torque;
  add_torque(bike->bodies[BIKE_FORK_UPPER], t);
  add_torque(bike->bodies[BIKE_FRAME], -t);
}

// The front wheel's direction of travel against the fork's heading.
static float front_travel(const Bike* bike) {
  const BikeModel& m = bike->model;
  // The wheel velocity is taken in fork coordinates. F is its component in the fork's plane across
  // the steering axis.
  Vec3 v = vector_in_body(bike->bodies[BIKE_FORK_UPPER], body_velocity(bike->bodies[BIKE_FRONT_WHEEL]));
  Vec3 n = normalize(v3(m.fork_upper_pos) - v3(m.fork_lower_pos));
  float F = v.z * n.y - v.y * n.z;
  // Below 1 ft/s in that plane the direction is undefined, so 0 is returned.
  if (F * F + v.x * v.x <= 1) return 0;
  return -std::atan2(v.x, -F);
}


// Friction of the surface under the frame at its first point.
static float surface_friction_under(const Bike* bike) {
  const HeightField* hf = bike->terrain;
  // No terrain or no surface types gives friction 1. The 0.125 floor keeps lock_limit's division
  // at most an 8× increase.
  if (!hf || hf->surface_type_count <= 0) return 1;
  Vec3 p = body_position(bike->bodies[BIKE_FRAME]);
  if (!is_finite(p)) return 1;
  int type = clamp(tile_at(hf, p.x, p.z), 0, hf->surface_type_count - 1);
  return std::max(0.125f, hf->surface_types[type].friction[0].value);
}

static float height_under(const Bike* bike, Vec3 p) {
  const HeightField* hf = bike->terrain;
  // -INFINITY makes the clearance infinite and puts no ground under the limb points.
  return hf && is_finite(p) ? height_at(hf, p.x, p.z) : -INFINITY;
}

// Lock limit from the speed and the grip under the bike.
static float lock_limit(const Bike* bike, float vw) {
  const BikeTuning& t = bike->tuning;
  float v2 = std::max(t.full_lock_speed + 1, t.restricted_lock_speed);
  // Interpolates in 1/v: L is 1 at or below full_lock_speed and 0 at v2, with v taken as at least
  // 1. For example, full 10, restricted 40 and vw 20 give (0.05 - 0.025) / (0.1 - 0.025) = 1/3.
  // The restricted angle widens on low friction, up to π/4.
  float L = clamp((1 / std::max(1.0f, vw) - 1 / v2) / (1 / t.full_lock_speed - 1 / v2), 0.0f, 1.0f);
  float r = std::min(PI / 4, t.restricted_lock_angle / surface_friction_under(bike));
  return r + (PI / 4 - r) * L;
}

float roll_assist(const BikeTuning* t, float landing_damping, float wz, float lean, float v) {
  // Sd damps the roll rate and Sl levels the lean. Below slow_damping_speed, both are scaled from
  // slow_damping_factor at rest up to 1.
  float Sd = wz * t->roll_damping * landing_damping;
  float Sl = lean * t->leveling;
  if (v < t->slow_damping_speed) {
    float f = t->slow_damping_factor + (1 - t->slow_damping_factor) * clamp(v / t->slow_damping_speed, 0.0f, 1.0f);
    Sd *= f;
    Sl *= f;
  }
  // When the roll rate grows the lean past roll_limit_angle, damping is multiplied by 1 plus the
  // excess times roll_limit_factor.
  bool growing = (wz >= 0 && lean >= 0) || (wz < 0 && lean < 0);
  if (growing && std::fabs(lean) > t->roll_limit_angle)
    Sd *= (std::fabs(lean) - t->roll_limit_angle) * t->roll_limit_factor + 1;
  return Sd + Sl;
}

float collision_share(float S, float cv) {
  // For collision values in (0, 192], S is clamped to a bound shrinking from 200 to 0; cv 96
  // allows ±100. Above 192, S is reversed, fully at 256; cv 224 gives -0.5 S. Zero or negative
  // values leave S unchanged.
  if (cv > 0 && cv <= 192) {
    float bound = 200 * clamp((192 - cv) / 192, 0.0f, 1.0f);
    return clamp(S, -bound, bound);
  }
  if (cv > 192) return -clamp((cv - 192) / 64, 0.0f, 1.0f) * S;
  return S;
}

void steering_model(Bike* bike) {
  if (crashed(bike)) return;
  const BikeTuning& t = bike->tuning;
  const BikeControls& c = bike->controls;
  const BikeModel& m = bike->model;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  float strength = t.steering_strength, max_force = t.max_steering_force;
  float D = strength * c.steer * t.direct_steering;
  double front_rate = dJointGetHingeAngleRate(bike->joints[JOINT_FRONT_AXLE]);
  // Ground speed of the front wheel: the axle rate times wheel plus tyre radius.
  float vw = (m.front_wheel_radius + m.front_tire_radius) * (float)front_rate;
  float lean = lean_angle(bike);
  float a = (float)dJointGetHingeAngle(bike->joints[JOINT_STEERING]);
  float travel = front_travel(bike);
  float limit = lock_limit(bike, vw);

  float lo = -max_force, hi = max_force;
  Vec3 fp = body_position(frame);
  // The ground under a bike rolling slower than 1 ft/s does not matter.
  float clearance = vw > 1 ? fp.y - height_under(bike, fp) - (m.front_wheel_radius + m.front_tire_radius) : 0;
  if (vw > 1 && clearance < 0.5f) {
    // Leaning low near the ground: the bars may not turn further out than
    // the tyre can follow.
    float allowed = limit + (PI / 4 - limit) * clamp(2 * clearance, 0.0f, 1.0f);
    float e = 1.125f * allowed + 0.015f;
    if (travel > allowed) {
      float g = clamp((travel - e) / (allowed - e), 0.0f, 1.0f);
      lo = (1.25f * g - 0.25f) * -max_force;
    } else if (travel < -allowed) {
      float g = clamp((-travel - e) / (allowed - e), 0.0f, 1.0f);
      hi = (1.25f * g - 0.25f) * max_force;
    }
  }

  float S;
  // The front is loose when airborne or turning slower than π/4 rad/s. It then centres the bars
  // with -50 a and arms landing_damping for the next landing.
  bool front_loose = !wheel_touching(bike, WHEEL_FRONT) || front_rate < PI / 4;
  if (front_loose) {
    bike->landing_damping = t.land_damping_factor;
    S = -50 * a;
    if (!bike->air_steering) D = 0;
  } else {
    float wz = frame_spin(bike).z;
    float v = frame_speed(bike);
    S = roll_assist(&t, bike->landing_damping, wz, lean, v);
    // landing_damping falls back to 1 over land_damping_falloff seconds.
    if (bike->landing_damping > 1 && t.land_damping_falloff != 0)
      bike->landing_damping =
          std::max(1.0f, bike->landing_damping - (t.land_damping_factor - 1) * STEP / t.land_damping_falloff);
    if (t.direct_steering < 1) {
      // The lean servo: a roll rate towards the lean the steering asks for.
      float vd = t.max_dab_speed;
      float mlean;
      // mlean is the lean asked per unit of steer. Up to 15 ft/s it eases in as 1 - (1 - v²/vd²)⁴;
      // vd 30 and v 15 give 0.68 of roll_limit_angle. It then rises to 2π at vd.
      if (v == 0) {
        mlean = 0;
      } else if (v < vd && v <= 15) {
        float x = clamp(v * v / (vd * vd), 0.0f, 1.0f);
        mlean = (1 - std::pow(1 - x, 4.0f)) * t.roll_limit_angle;
      } else if (v < vd) {
        mlean = t.roll_limit_angle + (2 * PI - t.roll_limit_angle) * clamp((v * v - 225) / (vd * vd - 225), 0.0f, 1.0f);
      } else {
        mlean = 2 * PI;
      }
      // A target roll rate of 2.5 × the lean error. The larger cap applies when rolling back
      // toward upright, since a positive roll rate raises the lean.
      float w = (-c.steer * mlean - lean) * 2.5f;
      bool back = (w > 0) == (lean < 0);
      float wmax = back ? 9.817477f : 3.926991f;
      w = clamp(w, -wmax, wmax);
      // The rate error has a ±0.125 dead band and saturates at ±1 after ×4. An error of 0.3 gives
      // 4 × 0.175 = 0.7 of strength. The result is blended with D by direct_steering.
      float P = strength * clamp(4 * (wz - w + clamp(w - wz, -0.125f, 0.125f)), -1.0f, 1.0f);
      D = (D - P) * t.direct_steering + P;
    }
  }

  steering_torque(bike, clamp(1.5f * (collision_share(S, bike->collision) + D), lo, hi));

  // The lean indicator: how close the steering runs to its limit.
  float k = clamp((vw - 5) / 10, 0.0f, 1.0f);
  float s1 = 0.25f * k * limit, s2 = (0.625f * k + 0.125f) * limit;
  float i1, i2;
  if (lean >= 0) {
    i1 = clamp((-travel - s1) / (s2 - s1), 0.0f, 1.0f);
    i2 = clamp((a - 0.2617994f) * 3.8197186f, 0.0f, 1.0f);
  } else {
    i1 = clamp((travel - s1) / (s2 - s1), 0.0f, 1.0f);
    i2 = clamp((a + 0.2617994f) * -3.8197186f, 0.0f, 1.0f);
  }
  bike->lean_indicator = std::max(i1, i2);
}

void arcade_steering(Bike* bike) {
  if (crashed(bike)) return;
  const BikeTuning& t = bike->tuning;
  const BikeControls& c = bike->controls;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  // Lean straight to where the steering points.
  float soft = clamp((t.roll_damping - 40) * 0.025f, 0.0f, 1.0f);
  float lean = lean_angle(bike);
  float target = -c.steer * PI / 4;
  float e = lean - target;
  float rate = (1.5f - 0.5f * soft) * std::min(std::fabs(e), 1.0f / 16) * 16;
  // About minus the frame's z axis a positive rate lowers the lean.
  frame_motor(bike, -body_vector(frame, Vec3{0, 0, 1}), e > 0 ? rate : -rate, 1000);

  float a = (float)dJointGetHingeAngle(bike->joints[JOINT_STEERING]);
  float rate_a = (float)dJointGetHingeAngleRate(bike->joints[JOINT_STEERING]);
  // The bar angle is aimed at the wheel's travel less half the steer. There is a ±1/32 dead band
  // with gain 8, the command is capped at 0.25, and below -0.25 a fixed rate of -1.75 applies. The
  // current rate is subtracted.
  float cmd = front_travel(bike) - 0.5f * c.steer - a;
  float r;
  if (cmd < -0.25f) {
    r = -1.75f - rate_a;
  } else {
    cmd = std::min(cmd, 0.25f);
    if (cmd > 1.0f / 32) {
      r = 8 * (cmd - 1.0f / 32) - rate_a;
    } else if (cmd < -1.0f / 32) {
      r = 8 * (cmd + 1.0f / 32) - rate_a;
    } else {
      r = -rate_a;
    }
  }
  const float dead = 1.0f / 2400;
  // A tiny dead zone, then the torque is halved and clamped to ±2/3 of steering_strength.
  r = r > dead ? r - dead : r < -dead ? r + dead : 0;
  r = clamp(r * 0.5f, -2.0f / 3, 2.0f / 3);
  steering_torque(bike, r * t.steering_strength);

  // Drift damper 20 ft behind the frame.
  dVector3 u;
  dBodyGetRelPointVel(frame, 0, 0, 20, u);
  // A force of -0.25 × the velocity of the point 20 behind the frame resists that point's motion,
  // sideways slides included.
  dBodyAddForceAtRelPos(frame, -0.25 * u[0], -0.25 * u[1], -0.25 * u[2], 0, 0, 20);
}

void steering_damping(Bike* bike) {
  dBodyID wheel = bike->bodies[BIKE_FRONT_WHEEL];
  Vec3 w = vec3_from(dBodyGetAngularVel(wheel));
  Vec3 a = normalize(body_vector(wheel, v3(bike->wheels[WHEEL_FRONT].axle)));
  // Removes the part of the wheel's spin not about its axle, acting as steering damping. The
  // reaction goes to the frame.
  Vec3 tau = (a * dot(a, w) - w) * bike->tuning.steering_damping;
  add_torque(wheel, tau);
  add_torque(bike->bodies[BIKE_FRAME], -tau);
}

// --- Dabbing, foot support, realignment ---

static float dab_speed(const Bike* bike) {
  float vd = bike->tuning.max_dab_speed;
  return bike->collision <= -512 ? std::max(vd, 75.0f) : vd;
}

static void realign(Bike* bike, float v, float lean) {
  const BikeTuning& t = bike->tuning;
  // Realignment requires auto_align, collision at most 0, under 5 ft/s, a lean between π/8 and
  // 1.0995574 rad, not backing up, riding a lap and a target point.
  if (!t.auto_align || bike->collision > 0 || v >= 5) return;
  float l = std::fabs(lean);
  if (!(l > PI / 8 && l < 1.0995574f) || bike->controls.back_up > 0.125f) return;
  if (!bike->race_link.riding_lap) return;
  Vec3 target;
  if (!realign_point(bike, bike->track, &target)) return;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  Vec3 fp = body_position(frame);
  Vec3 forward = body_vector(frame, Vec3{0, 0, -1});
  Vec3 fwd = normalize(Vec3{forward.x, 0, forward.z});
  Vec3 side_axis = Vec3{-fwd.z, 0, fwd.x};  // to the right of the heading
  Vec3 off = target - fp;
  float ahead = off.x * fwd.x + off.z * fwd.z;
  float side = off.x * side_axis.x + off.z * side_axis.z;
  // Turning about world y to the right is a negative rate.
  float speed = bike->collision < 0 ? PI : PI / 2;
  float vel = side >= 0 ? -speed : speed;
  float mass = bike->total_mass;
  // With the target behind and within a quarter of its distance to the side, the turn torque
  // shrinks. For example, 8 behind and 1 aside gives half of mass × 320, and the wheels get no
  // lift.
  bool lift = ahead >= 0 || std::fabs(side) >= 0.25f * -ahead;
  float fmax = lift ? mass * 320 : mass * 320 * std::fabs(side) / (0.25f * -ahead);
  frame_motor(bike, Vec3{0, 1, 0}, vel, fmax);
  if (lift)
    for (int w = 0; w < 2; ++w)
      if (wheel_touching(bike, w)) dBodyAddForce(bike->wheels[w].body, 0, mass * 32, 0);
}

// Returns whether a foot is down this tick; crashed always counts as down. foot_down rises 8 ×
// STEP per tick here and falls 4 × STEP in limb_step.
bool dab_support(Bike* bike) {
  const BikeTuning& t = bike->tuning;
  const BikeControls& c = bike->controls;
  if (crashed(bike)) {
    bike->foot_down = std::min(1.0f, bike->foot_down + 8 * STEP);
    return true;
  }
  if (c.sit_dab == 0) return false;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  if (!wheel_touching(bike, WHEEL_FRONT)) {
    // In the air the foot finds nothing unless the ground is near the rider.
    const HeightField* hf = bike->terrain;
    // In the air, the foot needs terrain within rider_pos y + 1 of the rider's body.
    if (!hf || !sphere_touches_terrain(hf, body_position(bike->bodies[BIKE_RIDER]), bike->model.rider_pos[1] + 1))
      return false;
  }
  float v = frame_speed(bike);
  float vd = dab_speed(bike);
  if (v > vd) return false;
  float lean = lean_angle(bike);
  bool both = wheel_touching(bike, WHEEL_FRONT) && wheel_touching(bike, WHEEL_REAR);
  bool dabbing = false;
  if (v <= 15 || (both && std::fabs(lean) >= 0.589f)) {
    bike->foot_down = std::min(1.0f, bike->foot_down + 8 * STEP);
    dabbing = true;
  }
  // Arcade bikes return here, before realignment and the foot push.
  if (t.arcade) return dabbing;
  realign(bike, v, lean);

  // The foot pushes the bike back towards upright.
  float l = std::fabs(lean);
  // F is a roll rate toward upright, tripled under auto_dab with negative collision. It is scaled
  // down linearly below π/16 of lean. G pushes with 400 until the roll rate reaches F, and is
  // scaled down below π/32.
  float F = lean >= 0 ? -PI / 8 : PI / 8;
  if (t.auto_dab && bike->collision < 0) F *= 3;
  if (l < PI / 16) F *= l * 16 / PI;
  float wz = frame_spin(bike).z;
  float G = (F > 0 && wz < F) ? -400.0f : (F < 0 && wz > F) ? 400.0f : 0.0f;
  if (l < PI / 32) G *= l * 32 / PI;
  if (c.back_up < 0.125f) {
    float rla = t.roll_limit_angle;
    float f;
    if (v == 0) {
      f = 0;
    } else if (v < 15) {
      f = rla * (1 - std::pow(1 - v * v / (vd * vd), 32.0f));
    } else if (v < vd) {
      f = rla + (2 * PI - rla) * clamp((v * v - 225) / (vd * vd - 225), 0.0f, 1.0f);
    } else {
      f = 2 * PI;
    }
    // The push applies fully once the lean exceeds 1.25 f, or when steer toward the upright side
    // passes 0.5, reaching full at 1. Above 5 ft/s it is further scaled by the lean_indicator from
    // steering_model.
    float j = clamp(2 * ((F >= 0 ? -c.steer : c.steer) - 0.5f), 0.0f, 1.0f);
    float k = clamp((l - 1.25f * f) / 0.25f, 0.0f, 1.0f);
    G *= k + j * (1 - k);
    if (v >= 5) G *= bike->lean_indicator;
  }
  if (G != 0) {
    Vec3 up = body_vector(frame, Vec3{0, 1, 0});
    Vec3 at = body_point(frame, Vec3{0, 4, 0});
    // Within about 45° of upright: a lift of |G| / 8 plus a sideways G at a point 4 above the
    // frame. Further over: lift |G| alone.
    if (up.y >= 0.707f) {
      dBodyAddForceAtPos(frame, 0, std::fabs(G) / 8, 0, at.x, at.y, at.z);
      dBodyAddRelForceAtRelPos(frame, G, 0, 0, 0, 4, 0);
    } else {
      dBodyAddForceAtPos(frame, 0, std::fabs(G), 0, at.x, at.y, at.z);
    }
  }
  return dabbing;
}

// --- Limb points ---

void limb_step(Bike* bike, bool dabbing) {
  if (!crashed(bike)) {
    if (!dabbing) bike->foot_down = std::max(0.0f, bike->foot_down - 4 * STEP);
    FootPoints feet = foot_points(bike);
    for (int side = 0; side < 2; ++side) {
      std::memcpy(bike->limb_points[side], &feet.feet[side], sizeof(float) * 3);
      std::memset(bike->limb_velocities[side], 0, sizeof(float) * 3);
    }
    return;
  }
  const BikeModel& m = bike->model;
  dBodyID frame = bike->bodies[BIKE_FRAME], rider = bike->bodies[BIKE_RIDER];
  // Getting up: one foot's velocity is aimed at a point above its peg at up to 4 ft/s. The speed
  // scales down within 1/32 of the target.
  if (bike->crash_counter <= 319) {
    // Getting up: one foot reaches for its peg.
    int side = lean_angle(bike) >= 0 ? RIDER_RIGHT : RIDER_LEFT;
    Vec3 target = body_point(frame, v3(m.pegs[side]) + Vec3{0, 3, 1});
    Vec3 t = (target - v3(bike->limb_points[side])) * 32;
    float tl = length(t);
    if (tl > 1) t = t / tl;
    Vec3 v = t * 4;
    std::memcpy(bike->limb_velocities[side], &v, sizeof(float) * 3);
  }
  float leg = m.thigh_length + m.shin_length;
  for (int side = 0; side < 2; ++side) {
    Vec3 p = v3(bike->limb_points[side]);
    Vec3 v = v3(bike->limb_velocities[side]);
    // Each foot moves as a particle under gravity, losing 1/16 of its velocity per tick. It stops
    // 0.25 above the ground and stays within leg length of its hip.
    v.y -= 32 * STEP;
    v = v * (15.0f / 16);
    p += v * STEP;
    float ground = height_under(bike, p) + 0.25f;
    if (p.y < ground) {
      p.y = ground;
      v = Vec3{0, 0, 0};
    }
    Vec3 hip = body_point(rider, v3(m.hips[side]));
    Vec3 reach = p - hip;
    float r = length(reach);
    if (r > leg) p = hip + reach * (leg / r);
    if (!is_finite(p)) p = hip;
    std::memcpy(bike->limb_points[side], &p, sizeof(float) * 3);
    std::memcpy(bike->limb_velocities[side], &v, sizeof(float) * 3);
  }
}

// Called once per tick into the slot that crash_triggers reads back.
void remember_rider_velocity(Bike* bike) {
  Vec3 v = body_velocity(bike->bodies[BIKE_RIDER]);
  std::memcpy(bike->rider_velocity[physics_tick() & (RIDER_VELOCITY_TICKS - 1)], &v, sizeof(float) * 3);
}

// --- Realign point ---

// Gate reference at a race position (flag removed).
static int gate_at(const Track* track, int position) {
  int F = track->first_lap_count, L = track->normal_lap_count;
  if (F <= 0 || L <= 0 || position < 0) return -1;
  // The first F race positions use first_lap, later ones cycle through normal_lap. F 3, L 5 and
  // position 9 give normal_lap[1].
  int ref = position < F ? track->first_lap[position] : track->normal_lap[(position - F) % L];
  return ref % GATE_FLAG;
}

// Segment index of a race position: real gates before it.
static int segment_of(const Track* track, int position) {
  int F = track->first_lap_count, L = track->normal_lap_count;
  if (F <= 0 || L <= 0) return 0;
  int real = 0;
  int first = std::min(position, F);
  // Only references below GATE_FLAG count as real gates. F 3, L 5 and position 14 count the first
  // three entries, 2 × normal_lap_real, then normal_lap[0].
  for (int k = 0; k < first; ++k) real += track->first_lap[k] < GATE_FLAG;
  if (position > F) {
    int rest = position - F;
    real += (rest / L) * track->normal_lap_real;
    for (int k = 0; k < rest % L; ++k) real += track->normal_lap[k] < GATE_FLAG;
  }
  return real;
}

static int store_row(const Track* track, int segment) {
  int Fr = track->first_lap_real, Lr = track->normal_lap_real;
  if (segment < Fr) return segment;
  // Rows hold first-lap segments, then one normal lap repeated. -1 past the first lap when the
  // normal lap has no real gate.
  return Lr > 0 ? Fr + (segment - Fr) % Lr : -1;
}

static const RobotLine* best_line(const Track* track, int segment) {
  int row = store_row(track, segment);
  if (row < 0 || row >= track->robot_line_rows || !track->robot_lines) return nullptr;
  const RobotLine* lines = &track->robot_lines[row * ROBOT_LINES_PER_ROW];
  const RobotLine* best = &lines[0];
  // Picks the non-empty line with the smallest recorded_time; ties keep the earlier line.
  for (int k = 1; k < ROBOT_LINES_PER_ROW; ++k)
    if (lines[k].count > 0 && (best->count == 0 || lines[k].recorded_time < best->recorded_time)) best = &lines[k];
  return best->count > 0 ? best : nullptr;
}

static Vec3 line_point(const RobotLinePoint& p) { return {p.x, p.y, p.z}; }

bool realign_point(const Bike* bike, const Track* track, Vec3* point) {
  const BikeRaceLink& link = bike->race_link;
  if (link.robot && link.robot_path && link.robot_target < link.robot_path_count) {
    *point = line_point(link.robot_path[std::max(0, link.robot_target)]);
    return true;
  }
  if (!track) return false;
  if (!link.robot) {
    Vec3 frame = body_position(bike->bodies[BIKE_FRAME]);
    int s0 = segment_of(track, link.gates_passed);
    for (int d = 0; d <= 1; ++d) {
      const RobotLine* line = best_line(track, s0 + d);
      // A missing or too-short line ends the search and falls back to the gate.
      if (!line || line->count < 2) break;
      int k = 0;
      float best = INFINITY;
      for (int n = 0; n < line->count; ++n) {
        float d2 = length_sq(line_point(line->points[n]) - frame);
        if (d2 < best) {
          best = d2;
          k = n;
        }
      }
      // With the nearest point at the line's end, the next segment's line is tried; after two
      // segments, the gate.
      if (k == line->count - 1) continue;
      if (k + 4 < line->count) {
        *point = line_point(line->points[k + 4]);
      } else {
        const RobotLine* next = best_line(track, s0 + d + 1);
        *point = next ? line_point(next->points[std::min(k + 4 - line->count, next->count - 1)])
                      : line_point(line->points[k]);
      }
      return true;
    }
  }
  // The fallback aims at the gate at gates_passed.
  int gate = gate_at(track, link.gates_passed);
  if (gate < 0 || gate >= track->gate_count) return false;
  *point = v3(track->gates[gate].position);
  return true;
}
