// Packing a bike into its 39-byte record and back: quantised fields, the
// integrity bit, posing the seven bodies by the rest-pose geometry with the
// recorded joint values, and blending two records.
#include "demos/bike_state.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/rider_control.h"
#include "bike/world.h"
#include "terrain/height_field.h"

// Used for the steering range of plus or minus a quarter of pi, the wheel spin range of minus pi
// to pi, and the conversion between engine speed and the stored RPM.
static const double PI = 3.14159265358979323846;

// Read by every later encode_state call, so changing the signature changes the integrity bit only
// of records encoded afterwards.
static uint32_t state_signature_value = 0;

void set_state_signature(uint32_t signature) { state_signature_value = signature; }
uint32_t state_signature() { return state_signature_value; }

// Maps lo ... hi linearly onto 0 ... 2^bits - 1, rounding down, and clamps anything outside the
// range to the ends. For example, 0.5 in -1 ... 1 with 16 bits gives floor(0.75 * 65535) = 49151.
// bits must stay below 32 for the shift to be defined.
uint32_t quantize(double value, double lo, double hi, int bits) {
  uint32_t top = (1u << bits) - 1;
  if (!(value > lo)) return 0;  // also NaN
  if (value >= hi) return top;
  // The clamp that follows keeps q inside the field whatever the floating-point rounding does.
  uint32_t q = (uint32_t)std::floor((value - lo) / (hi - lo) * top);
  return q > top ? top : q;
}

// Does not round back to the original value. 49151 in -1 ... 1 over 16 bits decodes to about
// 0.49998, so a round trip can lose up to one step of (hi - lo) / (2^bits - 1).
double dequantize(uint32_t stored, double lo, double hi, int bits) {
  return lo + (double)stored / (double)((1u << bits) - 1) * (hi - lo);
}

// Reads three bytes little-endian at offset. The caller keeps offset + 2 inside the 39 bytes.
uint32_t state_u24(const BikeState* s, int offset) {
  const uint8_t* b = s->bytes + offset;
  return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16;
}

uint32_t state_u16(const BikeState* s, int offset) {
  const uint8_t* b = s->bytes + offset;
  return b[0] | (uint32_t)b[1] << 8;
}

// Writes the low 24 bits of v little-endian. Any higher bits are dropped, so callers pass values
// that are already quantised.
static void put_u24(BikeState* s, int offset, uint32_t v) {
  s->bytes[offset] = (uint8_t)v;
  s->bytes[offset + 1] = (uint8_t)(v >> 8);
  s->bytes[offset + 2] = (uint8_t)(v >> 16);
}

static void put_u16(BikeState* s, int offset, uint32_t v) {
  s->bytes[offset] = (uint8_t)v;
  s->bytes[offset + 1] = (uint8_t)(v >> 8);
}

// FNV-1a over the record without its integrity bit.
static uint32_t record_hash(const BikeState* s) {
  uint32_t h = 2166136261u;
  for (int i = 0; i < BIKE_STATE_SIZE; i++) {
    // Bit 0 of the fork byte is masked. This lets encode_state OR the bit in after hashing, and
    // integrity_bit on the finished record then sees the same hash.
    uint8_t b = i == STATE_FORK ? (uint8_t)(s->bytes[i] & 0xfe) : s->bytes[i];
    h = (h ^ b) * 16777619u;
  }
  return h;
}

// The low five hash bits pick one of the 32 signature bits, and hash bit 5 decides whether it is
// flipped. For example, h & 31 = 3 with (h >> 5) odd gives the inverse of signature bit 3. With
// signature 0 the result is just (h >> 5) & 1.
int integrity_bit(const BikeState* s, uint32_t signature) {
  uint32_t h = record_hash(s);
  return (int)(((signature >> (h & 31)) ^ (h >> 5)) & 1);
}

// Eight bytes, w first, each component mapped from -1 ... 1 to 16 bits.
static void put_quat(BikeState* s, int offset, const dReal* q) {
  for (int k = 0; k < 4; k++) put_u16(s, offset + 2 * k, quantize(q[k], -1, 1, 16));
}

static Quat get_quat(const BikeState* s, int offset) {
  float c[4];
  for (int k = 0; k < 4; k++) c[k] = (float)dequantize(state_u16(s, offset + 2 * k), -1, 1, 16);
  // Renormalised because quantisation leaves the four components slightly off unit length.
  return quat_normalize(Quat{c[0], c[1], c[2], c[3]});
}

BikeState encode_state(const Bike* bike, const HeightField* terrain) {
  BikeState s;
  // The record is zeroed first so no stray stack bytes end up in it or in its hash.
  std::memset(&s, 0, sizeof s);
  const BikeModel* m = &bike->model;
  double w = terrain->W, low = terrain->min_height;
  const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
  // x and z span 0 ... W and y spans min_height ... min_height + W. A frame outside the terrain
  // box is clamped to its edges.
  put_u24(&s, STATE_POSITION, quantize(p[0], 0, w, 24));
  put_u24(&s, STATE_POSITION + 3, quantize(p[1], low, low + w, 24));
  put_u24(&s, STATE_POSITION + 6, quantize(p[2], 0, w, 24));
  put_quat(&s, STATE_ORIENTATION, dBodyGetQuaternion(bike->bodies[BIKE_FRAME]));
  // Steering beyond plus or minus 45 degrees is stored as the nearest end.
  s.bytes[STATE_STEERING] =
      (uint8_t)quantize(dJointGetHingeAngle(bike->joints[JOINT_STEERING]), -PI / 4, PI / 4, 8);
  s.bytes[STATE_SWINGARM] =
      (uint8_t)(quantize(dJointGetHingeAngle(bike->joints[JOINT_SWINGARM]), -m->swingarm_travel, 0, 8) | 1);
  // Bit 0 is cleared here so that the integrity bit can be ORed in as the very last step.
  s.bytes[STATE_FORK] =
      (uint8_t)(quantize(dJointGetSliderPosition(bike->joints[JOINT_FORK_SLIDE]), -m->fork_travel, 0, 8) & 0xfe);
  const dReal* r = dBodyGetPosition(bike->bodies[BIKE_RIDER]);
  // The rider is stored relative to the frame within plus or minus 16 per axis, which gives 16-bit
  // steps of about 0.00049.
  for (int k = 0; k < 3; k++) put_u16(&s, STATE_RIDER_OFFSET + 2 * k, quantize(r[k] - p[k], -16, 16, 16));
  put_quat(&s, STATE_RIDER_ORIENTATION, dBodyGetQuaternion(bike->bodies[BIKE_RIDER]));
  s.bytes[STATE_FRONT_SPIN] = (uint8_t)quantize(dJointGetHingeAngle(bike->joints[JOINT_FRONT_AXLE]), -PI, PI, 8);
  s.bytes[STATE_REAR_SPIN] = (uint8_t)quantize(dJointGetHingeAngle(bike->joints[JOINT_REAR_AXLE]), -PI, PI, 8);
  // The low three bits hold gear 0 ... 6, and 7 in those bits marks a crash. In a crash the high
  // nibble carries the scaled crash counter: counter 1 gives 0, 10 gives (150 - 15) / 127 = 1, and
  // 128 or more gives 15.
  int flags;
  if (bike->crash_counter > 0) {
    int64_t v = ((int64_t)bike->crash_counter * 15 - 15) / 127;
    flags = 7 | (int)(v > 15 ? 15 : v) << 4;
  } else {
    int gear = bike->gear < 0 ? 0 : bike->gear > 6 ? 6 : bike->gear;
    // Throttle is truncated to fifteenths, so 0.5 becomes 7. Negative or NaN throttle becomes 0.
    float t = bike->controls.throttle * 15;
    int throttle = t >= 15 ? 15 : t > 0 ? (int)t : 0;
    flags = gear | (bike->foot_down > 0 ? 8 : 0) | throttle << 4;
  }
  s.bytes[STATE_FLAGS] = (uint8_t)flags;
  // Scaled by 60 / 2pi, the inverse of the 2pi / 60 apply_state uses, then clamped to 0 ... 32768.
  // For example, 500 becomes about 4775.
  put_u16(&s, STATE_RPM, quantize(bike->engine_speed * 60 / (2 * PI), 0, 32768, 16));
  // This must come after every other byte is written, because the hash covers all of them.
  s.bytes[STATE_FORK] |= (uint8_t)integrity_bit(&s, state_signature_value);
  return s;
}

// Byte 19 is decoded whole, so the integrity bit shifts the fork position by at most one 8-bit
// step.
DecodedState decode_state(const BikeState* s, const BikeModel* m, const HeightField* terrain) {
  DecodedState d;
  double w = terrain->W, low = terrain->min_height;
  d.position = vec3((float)dequantize(state_u24(s, STATE_POSITION), 0, w, 24),
                    (float)dequantize(state_u24(s, STATE_POSITION + 3), low, low + w, 24),
                    (float)dequantize(state_u24(s, STATE_POSITION + 6), 0, w, 24));
  d.orientation = get_quat(s, STATE_ORIENTATION);
  d.steering = (float)dequantize(s->bytes[STATE_STEERING], -PI / 4, PI / 4, 8);
  d.swingarm = (float)dequantize(s->bytes[STATE_SWINGARM], -m->swingarm_travel, 0, 8);
  d.fork = (float)dequantize(s->bytes[STATE_FORK], -m->fork_travel, 0, 8);
  float o[3];
  for (int k = 0; k < 3; k++) o[k] = (float)dequantize(state_u16(s, STATE_RIDER_OFFSET + 2 * k), -16, 16, 16);
  d.rider_offset = vec3(o[0], o[1], o[2]);
  d.rider_orientation = get_quat(s, STATE_RIDER_ORIENTATION);
  d.front_spin = (float)dequantize(s->bytes[STATE_FRONT_SPIN], -PI, PI, 8);
  d.rear_spin = (float)dequantize(s->bytes[STATE_REAR_SPIN], -PI, PI, 8);
  int flags = s->bytes[STATE_FLAGS];
  // A gear byte never encodes 7, because encode_state clamps gear to 6. That leaves 7 free to mean
  // crashed, and then the high nibble is the crash value, not throttle.
  d.crashed = (flags & 7) == 7;
  d.gear = d.crashed ? 0 : flags & 7;
  d.foot_down = !d.crashed && (flags & 8);
  d.throttle = d.crashed ? 0 : (float)(flags >> 4) / 15;
  d.crash_value = d.crashed ? flags >> 4 : 0;
  d.rpm = (float)dequantize(state_u16(s, STATE_RPM), 0, 32768, 16);
  return d;
}

static Vec3 model_vec(const float p[3]) { return vec3(p[0], p[1], p[2]); }

// Every body pose is built from the frame pose alone plus the rest geometry. in_frame carries a
// rest-pose point into the world by the frame's rotation about the frame's rest position.
void pose_from_state(const DecodedState* d, const BikeModel* m, int version, BodyPose poses[7]) {
  static const Vec3 lateral = {1, 0, 0};
  Vec3 rest_frame = model_vec(m->frame_pos);
  Vec3 p0 = d->position;
  Quat q0 = d->orientation;
  Mat3 r0 = mat3_from_quat(q0);
  // A point fixed in the frame, given by its rest position.
  auto in_frame = [&](Vec3 rest) { return p0 + r0 * (rest - rest_frame); };
  // Only newer records carry spin and rider orientation. In a zero-filled version-4 tail, byte 0
  // would decode to -pi for spin and to an arbitrary quaternion, so those fields are ignored.
  bool spins = version > 4;

  // Steering turns the upper fork about its own centre (the steering
  // anchor); the lower fork slides along the same axis.
  Vec3 fork_upper = model_vec(m->fork_upper_pos), fork_lower = model_vec(m->fork_lower_pos);
  Vec3 fork_axis = normalize(fork_upper - fork_lower);
  // The steering rotation is applied in the frame's local axes, because it is multiplied on the
  // right of the frame orientation.
  Quat q_upper = quat_mul(q0, quat_axis_angle(fork_axis, d->steering));
  Mat3 r_upper = mat3_from_quat(q_upper);
  Vec3 p_upper = in_frame(fork_upper);
  // The lower fork sits at its rest offset below the upper one, moved along the axis by the slide.
  // A negative fork value, the compressed range, draws it toward the upper fork.
  Vec3 p_lower = p_upper - r_upper * (fork_upper - fork_lower + fork_axis * d->fork);
  Quat q_front = quat_mul(q_upper, quat_axis_angle(lateral, spins ? -d->front_spin : 0));
  // The front wheel keeps its rest offset from the lower fork, turned with the steering, and spins
  // about the local lateral axis on top of the steering rotation.
  Vec3 p_front = p_lower + r_upper * (model_vec(m->front_wheel_pos) - fork_lower);

  // The swingarm turns about its pivot; the rear wheel rides at its end.
  Vec3 pivot = model_vec(m->swingarm_pivot);
  // The swingarm angle turns about the frame's local x axis around the pivot, which stays fixed in
  // the frame. Both the arm and the rear wheel swing with it.
  Quat q_arm = quat_mul(q0, quat_axis_angle(lateral, d->swingarm));
  Mat3 r_arm = mat3_from_quat(q_arm);
  Vec3 p_pivot = in_frame(pivot);
  Vec3 p_arm = p_pivot + r_arm * (model_vec(m->swingarm_pos) - pivot);
  Vec3 p_rear = p_pivot + r_arm * (model_vec(m->rear_wheel_pos) - pivot);
  Quat q_rear = quat_mul(q_arm, quat_axis_angle(lateral, spins ? -d->rear_spin : 0));

  poses[BIKE_FRAME] = {p0, q0};
  poses[BIKE_FRONT_WHEEL] = {p_front, q_front};
  poses[BIKE_REAR_WHEEL] = {p_rear, q_rear};
  poses[BIKE_FORK_UPPER] = {p_upper, q_upper};
  // The lower fork only slides, so it shares the upper fork's orientation.
  poses[BIKE_FORK_LOWER] = {p_lower, q_upper};
  poses[BIKE_SWINGARM] = {p_arm, q_arm};
  poses[BIKE_RIDER] = {p0 + d->rider_offset, spins ? d->rider_orientation : q0};
}

// World angular velocity turning `from` into `to` within dt.
static Vec3 angular_velocity(Quat from, Quat to, float dt) {
  // to times the conjugate of from is the rotation from one to the other, given unit quaternions.
  Quat d = quat_mul(to, Quat{from.w, -from.x, -from.y, -from.z});
  // q and -q are the same rotation. Taking w >= 0 picks the shorter way round, with an angle of at
  // most pi.
  if (d.w < 0) d = Quat{-d.w, -d.x, -d.y, -d.z};
  Vec3 v = vec3(d.x, d.y, d.z);
  float s = length(v);
  if (s < 1e-9f) return vec3(0, 0, 0);
  // Example: a 90-degree turn about y gives d = (cos 45, 0, sin 45, 0), angle pi/2, and over dt
  // 0.1 a velocity of about (0, 15.7, 0).
  float angle = 2 * std::atan2(s, d.w);
  return v * (angle / (s * dt));
}

// Decodes three records. Positions come from state, while velocities are the difference between
// older and newer divided by their tick gap, so a bike posed mid-gap still moves at the recorded
// pace.
void apply_state(Bike* bike, const HeightField* terrain, const BikeState* state, const BikeState* older,
                 const BikeState* newer, int tick_difference, int version) {
  const BikeModel* m = &bike->model;
  BodyPose now[BIKE_BODY_COUNT], before[BIKE_BODY_COUNT], after[BIKE_BODY_COUNT];
  DecodedState d = decode_state(older, m, terrain);
  pose_from_state(&d, m, version, before);
  d = decode_state(newer, m, terrain);
  pose_from_state(&d, m, version, after);
  d = decode_state(state, m, terrain);
  pose_from_state(&d, m, version, now);

  // Never below the ground under the rear wheel.
  Vec3 contact = now[BIKE_REAR_WHEEL].position +
                 mat3_from_quat(now[BIKE_FRAME].orientation) * vec3(0, -m->rear_wheel_radius, 0);
  float ground = height_at(terrain, contact.x, contact.z);
  float lift = contact.y < ground ? ground - contact.y : 0;

  // Back on the mount before the pose, which then puts the rider where recorded.
  if (version > 4 && !d.crashed && bike->crash_counter > 0) {
    bike->crash_counter = 0;
    reattach_rider(bike);
  }

  // A gap of zero or less counts as one tick so the divisions below stay finite.
  float dt = (float)((tick_difference > 0 ? tick_difference : 1) * PHYSICS_STEP);
  for (int b = 0; b < BIKE_BODY_COUNT; b++) {
    dBodyID body = bike->bodies[b];
    Vec3 p = now[b].position;
    dBodySetPosition(body, p.x, p.y + lift, p.z);
    Quat q = now[b].orientation;
    dQuaternion dq = {q.w, q.x, q.y, q.z};
    dBodySetQuaternion(body, dq);
    Vec3 v = (after[b].position - before[b].position) / dt;
    dBodySetLinearVel(body, v.x, v.y, v.z);
    Vec3 w = angular_velocity(before[b].orientation, after[b].orientation, dt);
    dBodySetAngularVel(body, w.x, w.y, w.z);
  }

  if (version <= 4) return;  // no flags, gear or engine speed recorded
  if (d.crashed) {
    if (bike->crash_counter <= 0) crash_start(bike);  // the feet start where the record put them
    // Any positive counter that packs to the recorded value.
    bike->crash_counter = (d.crash_value * 127 + 14) / 15 + 1;
  }
  if (!d.crashed) {
    // Clamped so a gear the bike's model lacks is not used.
    bike->gear = d.gear < BIKE_GEAR_COUNT ? d.gear : BIKE_GEAR_COUNT - 1;
    bike->controls.throttle = d.throttle;
  }
  bike->engine_speed = (float)(d.rpm * 2 * PI / 60);
  // foot_down only rises here. Each call adds 8 * PHYSICS_STEP, capped at 1, so it reaches 1 after
  // 1 / (8 * PHYSICS_STEP) calls.
  if (d.crashed || d.foot_down) {
    bike->foot_down += (float)(8 * PHYSICS_STEP);
    if (bike->foot_down > 1) bike->foot_down = 1;
  }
}

// Linear in the stored value, clamped to the field.
static uint32_t blend(uint32_t a, uint32_t b, double t, uint32_t top) {
  // Extrapolation past t = 1 can leave the field, hence the clamp. For example, a 100, b 200, t
  // 1.5 gives 250.
  double v = std::nearbyint(a + ((double)b - (double)a) * t);
  return v <= 0 ? 0 : v >= top ? top : (uint32_t)v;
}

static void blend_quat(BikeState* out, const BikeState* a, const BikeState* b, int offset, float t) {
  Quat qa = get_quat(a, offset), qb = get_quat(b, offset);
  // Flipping qa to b's hemisphere makes the blend take the shorter arc.
  if (quat_dot(qa, qb) < 0) qa = Quat{-qa.w, -qa.x, -qa.y, -qa.z};
  if (t > 1) t = 1;
  // A normalised linear blend: not constant speed, but close for the small turns between records.
  Quat q = quat_normalize(Quat{qa.w + (qb.w - qa.w) * t, qa.x + (qb.x - qa.x) * t, qa.y + (qb.y - qa.y) * t,
                               qa.z + (qb.z - qa.z) * t});
  float c[4] = {q.w, q.x, q.y, q.z};
  for (int k = 0; k < 4; k++) put_u16(out, offset + 2 * k, quantize(c[k], -1, 1, 16));
}

// A wheel turns forward up to 7/8 of a turn or backward up to 1/8 between
// two records.
static uint8_t blend_spin(uint8_t a, uint8_t b, double t) {
  double ua = a / 255.0, ub = b / 255.0;
  if (ub < ua - 0.125) {
    ua -= 1;
  } else if (ub > ua + 0.875) {
    ub -= 1;
  }
  double u = ua + (ub - ua) * t;
  // A negative result wraps forward by one turn, and the clamp keeps rounding inside 0 ... 255.
  if (u < 0) u += 1;
  u = u < 0 ? 0 : u > 1 ? 1 : u;
  return (uint8_t)std::nearbyint(u * 255);
}

BikeState interpolate_state(const BikeState* a, const BikeState* b, float t) {
  // At t = 0 the record comes back untouched, with its swingarm and integrity bits as encoded.
  if (t == 0) return *a;
  // Starting from a copy of a keeps the flags byte from a, since flags are not blended.
  BikeState out = *a;
  for (int k = 0; k < 3; k++)
    put_u24(&out, STATE_POSITION + 3 * k,
            blend(state_u24(a, STATE_POSITION + 3 * k), state_u24(b, STATE_POSITION + 3 * k), t, 0xffffff));
  for (int k = 0; k < 3; k++)
    put_u16(&out, STATE_RIDER_OFFSET + 2 * k,
            blend(state_u16(a, STATE_RIDER_OFFSET + 2 * k), state_u16(b, STATE_RIDER_OFFSET + 2 * k), t, 0xffff));
  put_u16(&out, STATE_RPM, blend(state_u16(a, STATE_RPM), state_u16(b, STATE_RPM), t, 0xffff));
  blend_quat(&out, a, b, STATE_ORIENTATION, t);
  blend_quat(&out, a, b, STATE_RIDER_ORIENTATION, t);
  // Steering, swingarm and fork bytes are blended as plain values. Bit 0 of the fork byte is then
  // whatever the blend gives, because no integrity bit is recomputed.
  for (int i = STATE_STEERING; i <= STATE_FORK; i++) out.bytes[i] = (uint8_t)blend(a->bytes[i], b->bytes[i], t, 255);
  out.bytes[STATE_FRONT_SPIN] = blend_spin(a->bytes[STATE_FRONT_SPIN], b->bytes[STATE_FRONT_SPIN], t);
  out.bytes[STATE_REAR_SPIN] = blend_spin(a->bytes[STATE_REAR_SPIN], b->bytes[STATE_REAR_SPIN], t);
  out.bytes[STATE_SWINGARM] &= 0xfe;
  return out;
}
