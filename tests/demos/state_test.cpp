// The 39-byte record: posing reproduces the bike's joints as the physics
// reads them, encoding keeps every field within one quantum, applying sets
// velocities, lifts out of the ground and takes over the marks; blending
// between records.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "demo_fixture.h"
#include "demos/bike_state.h"

namespace {

const double PI = 3.14159265358979323846;

using State = DemoTest;

// Sets every body of the bike to the poses a decoded record describes.
void pose_bike(Bike* bike, const DecodedState& d, int version = 6) {
  // pose_from_state fills one pose per body for the given record version, and each pose is written
  // straight into the ODE body, so the joints are then read exactly as the physics sees them. The
  // default version of 6 matches the version passed to apply_state elsewhere in these tests.
  BodyPose poses[BIKE_BODY_COUNT];
  pose_from_state(&d, &bike->model, version, poses);
  for (int b = 0; b < BIKE_BODY_COUNT; b++) {
    dBodySetPosition(bike->bodies[b], poses[b].position.x, poses[b].position.y, poses[b].position.z);
    // dQuaternion is ordered w, x, y, z, so the components are copied in that order rather than in
    // the field order of the pose.
    dQuaternion q = {poses[b].orientation.w, poses[b].orientation.x, poses[b].orientation.y, poses[b].orientation.z};
    dBodySetQuaternion(bike->bodies[b], q);
  }
}

// A record for a bike at rest: every field starts at zero, the bike is turned by yaw about the up
// axis, the rider offset is fixed at (0, 1.5, 0.3) and the rider faces the same way as the bike.
DecodedState standing(Vec3 at, float yaw = 0) {
  DecodedState d = {};
  d.position = at;
  d.orientation = quat_axis_angle(vec3(0, 1, 0), yaw);
  d.rider_offset = vec3(0, 1.5f, 0.3f);
  d.rider_orientation = d.orientation;
  return d;
}

// One joint setting to pose and read back. Steering and the two wheel spins are angles in radians;
// fork and swingarm are fractions that the tests scale by the model's travel.
struct Joints {
  const char* name;
  float steering, fork, swingarm, front, rear;  // fork and swingarm as a share of travel
};

// The cases run from all zeros to the edges: -0.78 steering against a steering quantum of π/2/255,
// full fork and swingarm travel, and spins of both signs.
const Joints joint_cases[] = {
    {"rest", 0, 0, 0, 0, 0},
    {"steered, compressed, spinning", 0.3f, 0.4f, 0.25f, 1.0f, -2.0f},
    {"full lock, bottomed", -0.78f, 1.0f, 1.0f, 3.1f, 0.1f},
};

// Posing from a record and then reading each joint through ODE must return the recorded value
// within 1e-4. This makes pose_from_state the exact inverse of the joint readings that
// encode_state takes.
TEST_F(State, PosedBodiesSatisfyEveryJointAtTheRecordedValues) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  const BikeModel& m = bike->model;
  for (const Joints& j : joint_cases) {
    DecodedState d = standing(vec3(200, 10, 300), 0.7f);
    // The lean is applied in the bike's own frame after the yaw, so the frame is both turned and
    // leaning when the joints are read.
    d.orientation = quat_mul(d.orientation, quat_axis_angle(vec3(0, 0, 1), 0.2f));  // leaning
    d.steering = j.steering;
    // Fork and swingarm are stored as negative displacements. For example, a 0.4 share of travel
    // becomes -0.4 × fork_travel.
    d.fork = -j.fork * m.fork_travel;
    d.swingarm = -j.swingarm * m.swingarm_travel;
    d.front_spin = j.front;
    d.rear_spin = j.rear;
    pose_bike(bike, d);
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_STEERING]), d.steering, 1e-4) << j.name;
    EXPECT_NEAR(dJointGetSliderPosition(bike->joints[JOINT_FORK_SLIDE]), d.fork, 1e-4) << j.name;
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_SWINGARM]), d.swingarm, 1e-4) << j.name;
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_FRONT_AXLE]), d.front_spin, 1e-4) << j.name;
    EXPECT_NEAR(dJointGetHingeAngle(bike->joints[JOINT_REAR_AXLE]), d.rear_spin, 1e-4) << j.name;
    // A hinge holds when both bodies put its anchor at the same point.
    for (int joint : {JOINT_FRONT_AXLE, JOINT_REAR_AXLE, JOINT_STEERING, JOINT_SWINGARM}) {
      // The hinge reports its anchor once as seen from each of its two bodies. Both copies agree
      // only if the pose put the two bodies in the right relative place.
      dVector3 a1, a2;
      dJointGetHingeAnchor(bike->joints[joint], a1);
      dJointGetHingeAnchor2(bike->joints[joint], a2);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(a1[k], a2[k], 1e-4) << j.name << " joint " << joint;
    }
  }
}

TEST_F(State, EncodingKeepsEveryFieldWithinOneQuantum) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  const BikeModel& m = bike->model;
  // Each position coordinate is stored in 24 bits across the terrain width, so its quantum is
  // W/16777215; the extra 1e-4 absorbs float rounding.
  double w = terrain.W;
  for (const Joints& j : joint_cases) {
    DecodedState d = standing(vec3(123.456f, 7.89f, 401.5f), -2.5f);
    d.steering = j.steering;
    d.fork = -j.fork * m.fork_travel;
    d.swingarm = -j.swingarm * m.swingarm_travel;
    d.front_spin = j.front;
    d.rear_spin = j.rear;
    d.rider_offset = vec3(-0.4f, 2.1f, 0.9f);
    // An arbitrary tilted rider rotation exercises all four quaternion components, not only the
    // yaw.
    d.rider_orientation = quat_axis_angle(normalize(vec3(1, 2, 3)), 0.8f);
    pose_bike(bike, d);
    // 1000 rad/s × 60 / 2π ≈ 9549 rpm, which is the value the decoded rpm is checked against
    // below.
    bike->engine_speed = 1000;  // 9549 rpm
    bike->gear = 3;
    bike->controls.throttle = 0.6f;
    bike->foot_down = 0.5f;
    // The record goes out through encode_state and back through decode_state, both against the
    // same terrain, so every tolerance below is the quantum of that field's stored width.
    BikeState s = encode_state(bike, &terrain);
    DecodedState e = decode_state(&s, &m, &terrain);
    EXPECT_NEAR(e.position.x, d.position.x, w / 16777215 + 1e-4) << j.name;
    EXPECT_NEAR(e.position.y, d.position.y, w / 16777215 + 1e-4) << j.name;
    EXPECT_NEAR(e.position.z, d.position.z, w / 16777215 + 1e-4) << j.name;
    // The same rotation (either sign of the quaternion).
    EXPECT_GT(std::fabs(quat_dot(e.orientation, d.orientation)), 1 - 1e-4) << j.name;
    EXPECT_GT(std::fabs(quat_dot(e.rider_orientation, d.rider_orientation)), 1 - 1e-4) << j.name;
    // Steering is allowed one 8-bit step over a span of π/2.
    EXPECT_NEAR(e.steering, d.steering, PI / 2 / 255 + 1e-5) << j.name;
    // Fork and swingarm are allowed two steps, because their lowest bit carries another meaning
    // and does not hold the value.
    EXPECT_NEAR(e.fork, d.fork, 2 * m.fork_travel / 255 + 1e-5) << j.name;  // bit 0 is the integrity bit
    EXPECT_NEAR(e.swingarm, d.swingarm, 2 * m.swingarm_travel / 255 + 1e-5) << j.name;  // bit 0 is the mark
    // Wheel spins are allowed one 8-bit step over a whole turn of 2π.
    EXPECT_NEAR(e.front_spin, d.front_spin, 2 * PI / 255 + 1e-4) << j.name;
    EXPECT_NEAR(e.rear_spin, d.rear_spin, 2 * PI / 255 + 1e-4) << j.name;
    // Each rider offset coordinate is allowed one 16-bit step over a span of 32.
    EXPECT_NEAR(e.rider_offset.x, d.rider_offset.x, 32.0 / 65535 + 1e-5) << j.name;
    EXPECT_NEAR(e.rider_offset.y, d.rider_offset.y, 32.0 / 65535 + 1e-5) << j.name;
    EXPECT_NEAR(e.rider_offset.z, d.rider_offset.z, 32.0 / 65535 + 1e-5) << j.name;
    // rpm is allowed one 16-bit step over a span of 32768.
    EXPECT_NEAR(e.rpm, 1000 * 60 / (2 * PI), 32768.0 / 65535 + 1e-3) << j.name;
    EXPECT_EQ(e.gear, 3);
    EXPECT_TRUE(e.foot_down);
    EXPECT_FALSE(e.crashed);
    // Throttle is kept in fifteenths, so 0.6 is stored as 9 and comes back as 9/15 exactly.
    EXPECT_FLOAT_EQ(e.throttle, 9.0f / 15);  // 0.6 x 15 = 9
    // The swingarm's low bit is set on every encoded record. Blending clears it, so a set bit
    // tells an encoded record from a blended one.
    EXPECT_EQ(s.bytes[STATE_SWINGARM] & 1, 1) << "an encoded record is marked";
  }
}

// Each case pins the exact flags byte for a mix of gear, throttle, foot and crash counter. This
// covers throttle truncation (0.99 gives the same nibble as 14/15), clamping of throttles above 1,
// and how the crash counter changes the byte.
TEST_F(State, FlagsByteTable) {
  Bike* bike = bikes[0] = bike_at(0, 200, 5, 200);
  struct Case {
    const char* name;
    int gear;
    float throttle, foot_down;
    int crash_counter;
    int flags;
  } cases[] = {
      {"first gear, idle", 0, 0, 0, 0, 0x00},
      {"sixth gear, full throttle, foot down", 5, 1.0f, 0.1f, 0, 0xf5 | 0x08},
      {"throttle truncates", 2, 0.99f, 0, 0, 0xe2},
      {"throttle beyond 1 clamps", 1, 3.0f, 0, 0, 0xf1},
      {"just crashed", 3, 1.0f, 0, 512, 0xf7},
      {"crash counter 1", 3, 1.0f, 0, 1, 0x07},
      {"crash counter 128", 3, 1.0f, 0, 128, 0xf7},
      {"crash counter 127", 3, 1.0f, 0, 127, 0xe7},
  };
  for (const Case& c : cases) {
    bike->gear = c.gear;
    bike->controls.throttle = c.throttle;
    bike->foot_down = c.foot_down;
    bike->crash_counter = c.crash_counter;
    // Only the flags byte is compared; the bike's pose stays the same from case to case.
    BikeState s = encode_state(bike, &terrain);
    EXPECT_EQ(s.bytes[STATE_FLAGS], c.flags) << c.name;
  }
  // The crash counter is put back to 0 after the last crash case.
  bike->crash_counter = 0;
}

// A record taken from a bike standing on the ground and applied to a second bike must put every
// body of the second bike where the first one has it: within 0.02 in position and with a
// quaternion dot above 0.9999.
TEST_F(State, ApplyingReproducesTheRestPoseOfAnotherBike) {
  Bike* source = bikes[0] = bike_at(0, 250, 3, 260);
  Bike* target = bikes[1] = bike_at(1, 0, 0, 0);
  deactivate_bike(target);
  BikeState s = encode_state(source, &terrain);
  // apply_state takes the record to show, then an older and a newer record, the ticks between them
  // and the record version. Passing the same record three times with a gap of 1 gives a pose with
  // no motion.
  apply_state(target, &terrain, &s, &s, &s, 1, 6);
  for (int b = 0; b < BIKE_BODY_COUNT; b++) {
    const dReal* want = dBodyGetPosition(source->bodies[b]);
    const dReal* got = dBodyGetPosition(target->bodies[b]);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(got[k], want[k], 0.02) << "body " << b;
    const dReal* qw = dBodyGetQuaternion(source->bodies[b]);
    const dReal* qg = dBodyGetQuaternion(target->bodies[b]);
    // The absolute value of the dot product accepts either sign of the quaternion, since q and -q
    // are the same rotation.
    double d = qw[0] * qg[0] + qw[1] * qg[1] + qw[2] * qg[2] + qw[3] * qg[3];
    EXPECT_GT(std::fabs(d), 0.9999) << "body " << b;
  }
}

// The older and newer records are 4 ft apart along -z and 0.1 rad apart in yaw. Over 8 ticks,
// which is 1/16 s, that gives -4 × 16 = -64 ft/s along z and 0.1 × 16 = 1.6 rad/s about y.
TEST_F(State, VelocitiesComeFromTheRecordPair) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  DecodedState a = standing(vec3(200, 10, 200), 0);
  DecodedState b = standing(vec3(200, 10, 196), 0.1f);  // 4 ft forward, turning left
  pose_bike(bike, a);
  BikeState older = encode_state(bike, &terrain);
  pose_bike(bike, b);
  BikeState newer = encode_state(bike, &terrain);
  // The bike is deactivated after it has been posed and encoded, and before the record pair is
  // applied.
  deactivate_bike(bike);
  apply_state(bike, &terrain, &newer, &older, &newer, 8, 6);  // over 8 ticks = 1/16 s
  const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
  EXPECT_NEAR(v[0], 0, 0.01);
  EXPECT_NEAR(v[1], 0, 0.01);
  EXPECT_NEAR(v[2], -64, 0.05);
  const dReal* w = dBodyGetAngularVel(bike->bodies[BIKE_FRAME]);
  EXPECT_NEAR(w[1], 1.6, 0.01);
  EXPECT_NEAR(w[0], 0, 0.01);
  // The rider body gets the same forward speed as the frame.
  const dReal* rider = dBodyGetLinearVel(bike->bodies[BIKE_RIDER]);
  EXPECT_NEAR(rider[2], -64, 0.05);
}

// A record that puts the bike below the ground is lifted until the rear wheel touches it. A record
// above the ground is left where it is.
TEST_F(State, ABikeBelowTheGroundIsLiftedOntoIt) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  const BikeModel& m = bike->model;
  struct Case {
    const char* name;
    // This height is added to the frame's rest height from the model, so -3 sinks the frame 3 ft
    // below where it would stand.
    float y;  // of the frame above the rest build
    bool lifted;
  } cases[] = {{"sunk 3 ft", -3, true}, {"well above", 20, false}};
  for (const Case& c : cases) {
    DecodedState d = standing(vec3(200, m.frame_pos[1] + c.y, 200));
    pose_bike(bike, d);
    BikeState s = encode_state(bike, &terrain);
    deactivate_bike(bike);
    apply_state(bike, &terrain, &s, &s, &s, 1, 6);
    // The lowest point of the rear wheel is its centre height minus its radius. After lifting,
    // that point must sit at height 0.
    double bottom = dBodyGetPosition(bike->bodies[BIKE_REAR_WHEEL])[1] - m.rear_wheel_radius;
    if (c.lifted) {
      EXPECT_NEAR(bottom, 0, 1e-3) << c.name;
    } else {
      EXPECT_NEAR(dBodyGetPosition(bike->bodies[BIKE_FRAME])[1], d.position.y, 1e-3) << c.name;
    }
  }
}

// Applying a record takes over gear, engine speed, throttle and crash state. A crash also detaches
// the rider from the mount joint. Further crashed records do not count the crash again, and a
// riding record puts the rider back on.
TEST_F(State, AppliedMarksCrashGearAndEngine) {
  Bike* source = bikes[0] = bike_at(0, 200, 2, 200);
  Bike* shown = bikes[1] = bike_at(1, 0, 0, 0);
  deactivate_bike(shown);
  source->gear = 4;
  source->engine_speed = 800;
  source->controls.throttle = 1;
  BikeState riding = encode_state(source, &terrain);
  source->crash_counter = 600;
  BikeState crashed = encode_state(source, &terrain);

  // The engine speed may differ by 2, because the record stores it in 16 bits.
  apply_state(shown, &terrain, &riding, &riding, &riding, 1, 6);
  EXPECT_EQ(shown->gear, 4);
  EXPECT_NEAR(shown->engine_speed, 800, 2);
  EXPECT_FLOAT_EQ(shown->controls.throttle, 1);
  EXPECT_EQ(shown->crash_counter, 0);
  // A non-null first body means the rider mount joint is still attached.
  EXPECT_TRUE(dJointGetBody(shown->joints[JOINT_RIDER_MOUNT], 0));

  // The foot value is saved here so the check below can show that the crashed apply raised it by
  // 8/128.
  float foot = shown->foot_down;
  apply_state(shown, &terrain, &crashed, &crashed, &crashed, 1, 6);
  EXPECT_GT(shown->crash_counter, 0);
  EXPECT_EQ(shown->crash_count, 1);
  EXPECT_FALSE(dJointGetBody(shown->joints[JOINT_RIDER_MOUNT], 0)) << "rider comes off the mount";
  EXPECT_NEAR(shown->foot_down, foot + 8.0 / 128, 1e-6);
  // The record of the counter survives a second pass unchanged.
  EXPECT_EQ(encode_state(shown, &terrain).bytes[STATE_FLAGS], crashed.bytes[STATE_FLAGS]);
  // The crash count stays at 1 because the shown bike is already crashed when the same record
  // arrives again.
  apply_state(shown, &terrain, &crashed, &crashed, &crashed, 1, 6);
  EXPECT_EQ(shown->crash_count, 1) << "one crash, however many crashed records";

  apply_state(shown, &terrain, &riding, &riding, &riding, 1, 6);
  EXPECT_EQ(shown->crash_counter, 0);
  // The riding record reattaches the mount joint to the rider body itself, not just to some body.
  EXPECT_EQ(dJointGetBody(shown->joints[JOINT_RIDER_MOUNT], 0), shown->bodies[BIKE_RIDER]);
  // The source's counter is put back to 0 after the crashed record has been taken.
  source->crash_counter = 0;
}

// Under version 4, pose_from_state ignores both rider_orientation and rear_spin. The rider is
// turned with the bike, and the rear wheel is turned with the swingarm.
TEST_F(State, VersionFourRecordsCarryNoRiderTurnOrSpin) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  DecodedState d = standing(vec3(200, 10, 200), 1.0f);
  d.rider_orientation = quat_axis_angle(vec3(1, 0, 0), 0.5f);
  d.rear_spin = 2.0f;
  BodyPose poses[BIKE_BODY_COUNT];
  pose_from_state(&d, &bike->model, 4, poses);
  EXPECT_GT(std::fabs(quat_dot(poses[BIKE_RIDER].orientation, d.orientation)), 1 - 1e-6);
  EXPECT_GT(std::fabs(quat_dot(poses[BIKE_REAR_WHEEL].orientation, poses[BIKE_SWINGARM].orientation)), 1 - 1e-6);
}

TEST_F(State, IntegrityBitChecksOutWithTheSignatureOnly) {
  Bike* bike = bikes[0] = bike_at(0, 0, 0, 0);
  // set_state_signature sets a signature that encode_state reads. It is reset after the loop so
  // that later encodes do not depend on it.
  const uint32_t signature = 0x5eed1234;
  set_state_signature(signature);
  int wrong_signature_misses = 0;
  for (int k = 0; k < 64; k++) {
    // Sixty-four poses, spaced 3.7 apart in x and 0.1 rad apart in yaw, give a spread of different
    // records.
    pose_bike(bike, standing(vec3(100 + k * 3.7f, 5, 200), k * 0.1f));
    BikeState s = encode_state(bike, &terrain);
    // The fork's low bit of an encoded record must equal integrity_bit computed with the signature
    // it was encoded under.
    EXPECT_EQ(integrity_bit(&s, signature), s.bytes[STATE_FORK] & 1);
    // With every bit of the signature flipped, the computed bit must differ from the stored one
    // for every one of the 64 records.
    if (integrity_bit(&s, ~signature) != (s.bytes[STATE_FORK] & 1)) wrong_signature_misses++;
  }
  set_state_signature(0);
  EXPECT_EQ(wrong_signature_misses, 64) << "every record catches a signature with all bits wrong";
}

// --- Blending ---

BikeState with_bytes(std::initializer_list<std::pair<int, int>> bytes) {
  // The record starts zeroed and each (index, value) pair sets one byte. A later pair for the same
  // index overwrites an earlier one.
  BikeState s = {};
  for (auto& b : bytes) s.bytes[b.first] = (uint8_t)b.second;
  return s;
}

// Spin bytes are blended on a circle. Going from a to b is taken as forward through the wrap
// unless it is backward by at most 1/8 of a turn (about 32 steps). For example, 242 to 13 is
// treated as 242 to 268, so the halfway point is 255, the same angle as 0. And 100 to 60, which is
// 40 steps back, is treated as 100 to 315, whose halfway point 207.5 is stored as 208.
TEST(Blend, WheelSpinUnwrapsWithinAForwardOrBackwardTurn) {
  struct Case {
    const char* name;
    int a, b;
    float t;
    int expected;
  } cases[] = {
      {"0.95 to 0.05 goes forward through a whole turn", 242, 13, 0.5f, 0},
      {"0.95 to 0.05, a quarter of the way", 242, 13, 0.25f, 249},
      {"0.05 to 0.95 is a short turn backward through 0", 13, 242, 0.5f, 0},
      {"0.05 to 0.95, a quarter of the way", 13, 242, 0.25f, 6},
      {"plain forward", 50, 100, 0.5f, 75},
      {"backward within 1/8 of a turn", 100, 80, 0.5f, 90},
      {"backward beyond 1/8 is taken as forward", 100, 60, 0.5f, 208},
      {"extrapolated past a whole turn stops at 1", 200, 250, 3.0f, 255},
      {"extrapolated backward stays within the turn", 20, 10, 3.0f, 245},
  };
  for (const Case& c : cases) {
    BikeState a = with_bytes({{STATE_FRONT_SPIN, c.a}, {STATE_REAR_SPIN, c.a}});
    BikeState b = with_bytes({{STATE_FRONT_SPIN, c.b}, {STATE_REAR_SPIN, c.b}});
    BikeState m = interpolate_state(&a, &b, c.t);
    // 0 and 255 are the same wheel angle (-pi and pi).
    int apart = std::abs(m.bytes[STATE_FRONT_SPIN] - c.expected);
    // A difference of one step is accepted, and it is measured around the wrap, so 0 and 255 count
    // as next to each other.
    EXPECT_LE(std::min(apart, 255 - apart), 1) << c.name << ": " << (int)m.bytes[STATE_FRONT_SPIN];
    EXPECT_EQ(m.bytes[STATE_REAR_SPIN], m.bytes[STATE_FRONT_SPIN]) << c.name;
  }
}

// Each component is quantized over -1..1 into 16 bits and stored with the low byte first, which is
// the same layout that state_u16 reads back.
void put_quat(BikeState* s, int offset, Quat q) {
  float c[4] = {q.w, q.x, q.y, q.z};
  for (int k = 0; k < 4; k++) {
    uint32_t v = quantize(c[k], -1, 1, 16);
    s->bytes[offset + 2 * k] = (uint8_t)v;
    s->bytes[offset + 2 * k + 1] = (uint8_t)(v >> 8);
  }
}

Quat get_quat(const BikeState* s, int offset) {
  float c[4];
  for (int k = 0; k < 4; k++) c[k] = (float)dequantize(state_u16(s, offset + 2 * k), -1, 1, 16);
  // The four components are normalized again because quantizing each one separately leaves the
  // quaternion slightly off unit length.
  return quat_normalize(Quat{c[0], c[1], c[2], c[3]});
}

// The orientations are yaws of 0.2 and 0.6. Halfway must give 0.4 even when the newer record
// stores the negated quaternion, so the blend has to flip the sign to take the short arc. At t = 3
// the result must be the newer orientation (0.6) rather than an extrapolation. The rider
// orientation must behave the same way.
TEST(Blend, OrientationsTakeTheShortArcAndStopAtTheNewer) {
  Vec3 up = vec3(0, 1, 0);
  Quat a = quat_axis_angle(up, 0.2f);
  Quat b = quat_axis_angle(up, 0.6f);
  Quat b_negated = Quat{-b.w, -b.x, -b.y, -b.z};  // the same rotation, the long way round
  struct Case {
    const char* name;
    Quat to;
    float t;
    float yaw;
  } cases[] = {
      {"halfway", b, 0.5f, 0.4f},
      {"halfway with a negative dot product", b_negated, 0.5f, 0.4f},
      {"extrapolated orientation stays at the newer", b, 3.0f, 0.6f},
  };
  for (const Case& c : cases) {
    BikeState sa = {}, sb = {};
    put_quat(&sa, STATE_ORIENTATION, a);
    put_quat(&sb, STATE_ORIENTATION, c.to);
    put_quat(&sa, STATE_RIDER_ORIENTATION, a);
    put_quat(&sb, STATE_RIDER_ORIENTATION, c.to);
    BikeState m = interpolate_state(&sa, &sb, c.t);
    Quat want = quat_axis_angle(up, c.yaw);
    EXPECT_GT(std::fabs(quat_dot(get_quat(&m, STATE_ORIENTATION), want)), 1 - 1e-5) << c.name;
    EXPECT_GT(std::fabs(quat_dot(get_quat(&m, STATE_RIDER_ORIENTATION), want)), 1 - 1e-5) << c.name;
  }
}

TEST(Blend, StoredFieldsBlendLinearlyAndClampToTheirRange) {
  // The position is read as a 24-bit little-endian value, so bytes 00 00 10 form 0x100000 and
  // bytes 00 00 30 form 0x300000.
  BikeState a = with_bytes({{0, 0x00}, {1, 0x00}, {2, 0x10},   // x = 0x100000
                            {STATE_STEERING, 100}, {STATE_SWINGARM, 201}, {STATE_FORK, 51},
                            {STATE_FLAGS, 0x35}, {STATE_RPM, 0x00}, {STATE_RPM + 1, 0x80},
                            {STATE_RIDER_OFFSET, 0xff}, {STATE_RIDER_OFFSET + 1, 0xff}});
  BikeState b = with_bytes({{0, 0x00}, {1, 0x00}, {2, 0x30},   // x = 0x300000
                            {STATE_STEERING, 200}, {STATE_SWINGARM, 101}, {STATE_FORK, 251},
                            {STATE_FLAGS, 0xf7}, {STATE_RPM, 0x00}, {STATE_RPM + 1, 0xc0},
                            {STATE_RIDER_OFFSET, 0x00}, {STATE_RIDER_OFFSET + 1, 0x00}});
  BikeState half = interpolate_state(&a, &b, 0.5f);
  EXPECT_EQ(state_u24(&half, STATE_POSITION), 0x200000u);
  EXPECT_EQ(half.bytes[STATE_STEERING], 150);
  // Halfway between 201 and 101 is 151. Clearing the low bit leaves 150, which the assertion
  // checks.
  EXPECT_EQ(half.bytes[STATE_SWINGARM], 150) << "blended, and the mark cleared";
  // The fork byte is blended from 51 and 251 to 151 with its low bit left set, unlike the swingarm
  // byte.
  EXPECT_EQ(half.bytes[STATE_FORK], 151);
  EXPECT_EQ(half.bytes[STATE_FLAGS], 0x35) << "flags of the older record";
  EXPECT_EQ(state_u16(&half, STATE_RPM), 0xa000u);
  // Halfway between 0xffff and 0 is 0x7fff.8, which is stored as 0x8000.
  EXPECT_EQ(state_u16(&half, STATE_RIDER_OFFSET), 0x8000u);

  // At t = 9 every field runs past its range: position 0x100000 + 9 × 0x200000, steering 100 +
  // 900, swingarm 201 - 900. Each is clamped to the end of its stored width.
  BikeState far = interpolate_state(&a, &b, 9.0f);
  EXPECT_EQ(state_u24(&far, STATE_POSITION), 0xffffffu) << "clamped at the top";
  EXPECT_EQ(far.bytes[STATE_STEERING], 255);
  EXPECT_EQ(far.bytes[STATE_SWINGARM], 0);
  EXPECT_EQ(state_u16(&far, STATE_RIDER_OFFSET), 0u) << "clamped at the bottom";

  BikeState same = interpolate_state(&a, &b, 0.0f);
  EXPECT_EQ(std::memcmp(same.bytes, a.bytes, BIKE_STATE_SIZE), 0) << "t = 0 is the older record, mark and all";
}

// quantize clamps values below lo to 0 and above hi to the top code, maps NaN to 0, and truncates
// rather than rounds. For example, 5 over 0..10 in 8 bits is 127.5, which is stored as 127. And
// 511.9999/512 × 16777215 ≈ 16777211.7, which is stored as 16777211.
TEST(Quantize, FieldEdges) {
  struct Case {
    double value, lo, hi;
    int bits;
    uint32_t stored;
  } cases[] = {
      {-5, 0, 10, 8, 0},      {0, 0, 10, 8, 0},        {10, 0, 10, 8, 255},   {20, 0, 10, 8, 255},
      {5, 0, 10, 8, 127},     {0, -1, 1, 16, 32767},   {1, -1, 1, 16, 65535}, {NAN, 0, 1, 8, 0},
      {511.9999, 0, 512, 24, 16777211},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quantize(c.value, c.lo, c.hi, c.bits), c.stored) << c.value;
    if (!std::isnan(c.value) && c.value >= c.lo && c.value <= c.hi) {
      // Because quantize truncates, the dequantized value never lies above the original. The check
      // is therefore one-sided: the value may exceed the decoded result by at most one quantum.
      EXPECT_LE(c.value - dequantize(c.stored, c.lo, c.hi, c.bits), (c.hi - c.lo) / ((1u << c.bits) - 1) + 1e-9);
    }
  }
}

}  // namespace
