// The rider's drawn pose: arms from the shoulders to the grips, legs from
// the hips to the pegs, the ground or the crash limb points, the torso and
// the head looking where the rider goes.
#include "bike/rider_pose.h"

#include <algorithm>
#include <cmath>

#include "bike/bike.h"
#include "bike/rider_control.h"
#include "terrain/height_field.h"

// Maps a point given in the body's own frame to world coordinates, taking in the body's current
// position and rotation.
static Vec3 body_point(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetRelPointPos(body, p.x, p.y, p.z, out);
  return vec3_from(out);
}

// Rotates a body-frame direction into world coordinates without adding the body's position, for
// axes and offsets.
static Vec3 body_vector(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorToWorld(body, v.x, v.y, v.z, out);
  return vec3_from(out);
}

static Vec3 v3(const float p[3]) { return {p[0], p[1], p[2]}; }

// Places the joint by the law of cosines: g is the distance along root→target to the foot of the
// joint's perpendicular, h its height off that line, and the hint only picks the side. Example: l1
// = l2 = 1, d = 1 gives g = 0.5, h ≈ 0.866. A target further than 0.95·(l1 + l2) is treated as if
// at that reach, so the limb never locks straight.
Vec3 limb_joint(Vec3 root, Vec3 target, float l1, float l2, Vec3 hint) {
  Vec3 to = target - root;
  float d = length(to);
  // A zero distance has no direction; straight down is used, which then gives g = 0 and h = l1.
  Vec3 u = d > 0 ? to / d : Vec3{0, -1, 0};
  d = std::fmin(d, 0.95f * (l1 + l2));
  float g = d > 0 ? (l1 * l1 + d * d - l2 * l2) / (2 * d) : 0;
  float h = std::sqrt(std::fmax(0.0f, l1 * l1 - g * g));
  Vec3 side = hint - root;
  Vec3 v = normalize(side - u * dot(side, u));
  return root + u * g + v * h;
}

FootPoints foot_points(const Bike* bike) {
  const BikeModel& m = bike->model;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  dBodyID rider = bike->bodies[BIKE_RIDER];
  FootPoints out;
  int c = bike->crash_counter;
  Vec3 pegs[2] = {v3(m.pegs[RIDER_LEFT]), v3(m.pegs[RIDER_RIGHT])};
  // q grows from 0 to 1 over the first 128 crash ticks; at c = 64, q = 0.5 gives spread 0, lift
  // 1.75 and back ≈ 0.667.
  if (c > 0) {
    // Crashed: the legs fly up, apart and back off the pegs.
    float q = (float)std::min(c, 128) / 128;
    float spread = 0.5f * clamp(2 * q - 1, 0.0f, 1.0f);
    float lift = 1.75f * clamp(2 * q, 0.0f, 1.0f);
    float back = clamp(4 * q / 3, 0.0f, 1.0f);
    pegs[0] += Vec3{-spread, lift, back};
    pegs[1] += Vec3{spread, lift, back};
  }
  for (int side = 0; side < 2; ++side) {
    out.feet[side] = body_point(frame, pegs[side]);
    out.weight[side] = 0;
  }
  float down = bike->foot_down;
  // Past tick 127 of a crash the ground placement is skipped, since the limb points below take the
  // feet over fully.
  if (down != 0 && c <= 127) {
    Vec3 hl = body_point(rider, v3(m.hips[RIDER_LEFT]));
    Vec3 hr = body_point(rider, v3(m.hips[RIDER_RIGHT]));
    Vec3 D = hr - hl;
    Vec3 f = -body_vector(frame, Vec3{0, 0, 1});
    Vec3 V = vec3_from(dBodyGetLinearVel(frame));
    float lean = lean_angle(bike);
    // s is forward speed over 15 ft/s and k is lean over 45°, both capped at 1. The offset o puts
    // the foot behind the hips at rest (−0.625·k) and ahead of them at speed (up to 2.5·k).
    float s = clamp(dot(f, V) / 15, 0.0f, 1.0f);
    float k = clamp(std::fabs(lean) * 4 / (float)M_PI, 0.0f, 1.0f);
    Vec3 o = f * ((1.25f * s - 0.25f) * k * 2.5f);
    const HeightField* hf = bike->terrain;
    auto ground = [hf](Vec3 p) {
      // Without a height field the point keeps its own height; either way the foot sits 0.125
      // above it.
      float h = hf ? height_at(hf, p.x, p.z) : p.y;
      return Vec3{p.x, h + 0.125f, p.z};
    };
    // Each foot is placed only when the bike is not leaning more than 0.1 away from that side.
    if (lean > -0.1f) {
      Vec3 P = hl + D * (0.5f * k - 0.5f) + o;
      // Example: lean 0, down 0.5 gives clamp(1.25) = 1 and w = 0.5; leaning 0.5 towards the right
      // side gives w = 1 whatever down is.
      float w = 1 - clamp((lean + 0.5f) * 2.5f, 0.0f, 1.0f) * (1 - down);
      out.feet[0] += (ground(P) - out.feet[0]) * w;
      out.weight[0] = w;
    }
    if (lean < 0.1f) {
      Vec3 P = hr + D * (0.5f - 0.5f * k) + o;
      float w = 1 - clamp((0.5f - lean) * 2.5f, 0.0f, 1.0f) * (1 - down);
      out.feet[1] += (ground(P) - out.feet[1]) * w;
      out.weight[1] = w;
    }
  }
  if (c > 0) {
    // The feet follow the limb points, and come back to the pegs as the
    // counter runs from 128 down to 64.
    float p = clamp((float)(2 * c - 128), 1.0f, 128.0f) / 128;
    for (int side = 0; side < 2; ++side) {
      out.feet[side] += (v3(bike->limb_points[side]) - out.feet[side]) * p;
      out.weight[side] = 1;
    }
  }
  return out;
}

static Bone bone(Vec3 position, Vec3 a, Vec3 b, Vec3 c) { return Bone{position, {a, b, c}}; }

void rider_pose(const Bike* bike, Bone bones[RIDER_BONE_COUNT]) {
  const BikeModel& m = bike->model;
  dBodyID rider = bike->bodies[BIKE_RIDER];
  dBodyID fork = bike->bodies[BIKE_FORK_UPPER];
  Vec3 sl_body = v3(m.shoulders[RIDER_LEFT]), sr_body = v3(m.shoulders[RIDER_RIGHT]);
  Vec3 hl_body = v3(m.hips[RIDER_LEFT]), hr_body = v3(m.hips[RIDER_RIGHT]);
  Vec3 sl = body_point(rider, sl_body), sr = body_point(rider, sr_body);
  Vec3 gl = body_point(fork, v3(m.grips[RIDER_LEFT])), gr = body_point(fork, v3(m.grips[RIDER_RIGHT]));
  Vec3 hl = body_point(rider, hl_body), hr = body_point(rider, hr_body);
  Vec3 Ds = sr - sl, Dg = gr - gl, Dh = hr - hl;
  Vec3 spine = body_vector(rider, Vec3{0, sl_body.y - hl_body.y, sl_body.z - hl_body.z});

  // Arms: the elbows hang out and back; the right one drops with the throttle.
  float throttle = bike->controls.throttle;
  // Each elbow hint drops by 1.5 times how far the opposite shoulder is above its own, and the
  // hints are pushed apart by the grip span Dg.
  Vec3 hint_l = body_point(rider, Vec3{sl_body.x - 0.5f, sl_body.y - 1.0f - 1.5f * std::fmax(Ds.y, 0.0f),
                                       sl_body.z + 2.0f}) - Dg;
  Vec3 hint_r = body_point(rider, Vec3{sr_body.x + 0.5f,
                                       sr_body.y - 0.9f - 0.125f * throttle - 1.5f * std::fmax(-Ds.y, 0.0f),
                                       sr_body.z + 2.0f}) + Dg;
  Vec3 el = limb_joint(sl, gl, m.upper_arm_length, m.forearm_length, hint_l);
  Vec3 er = limb_joint(sr, gr, m.upper_arm_length, m.forearm_length, hint_r);
  for (int side = 0; side < 2; ++side) {
    Vec3 s = side == 0 ? sl : sr, e = side == 0 ? el : er, g = side == 0 ? gl : gr;
    Vec3 a = normalize(side == 0 ? s - e : e - s);
    Vec3 c = normalize(cross(a, spine));
    // Upper arms go to bones 2 and 3 and forearms to 0 and 1, as the header's order asks; the a
    // axis is mirrored per side so both point the same world way.
    bones[2 + side] = bone(s, a, cross(c, a), c);
    a = normalize(side == 0 ? e - g : g - e);
    Vec3 span = side == 0 ? gl - gr : gr - gl;
    Vec3 b = normalize(cross(span, a));
    bones[side] = bone(e, a, b, cross(a, b));
  }

  // Legs.
  FootPoints feet = foot_points(bike);
  for (int side = 0; side < 2; ++side) {
    Vec3 hb = side == 0 ? hl_body : hr_body;
    Vec3 h = side == 0 ? hl : hr;
    // Knee hints lie at −2 in body z, the opposite way from the elbows' +2.
    Vec3 hint = body_point(rider, Vec3{hb.x + (side == 0 ? -0.5f : 0.5f), hb.y, hb.z - 2.0f});
    Vec3 foot = feet.feet[side];
    Vec3 k = limb_joint(h, foot, m.thigh_length, m.shin_length, hint);
    Vec3 b = normalize(h - k);
    Vec3 c = normalize(cross(Dh, b));
    bones[6 + side] = bone(h, cross(b, c), b, c);
    b = normalize(k - foot);
    Vec3 n = cross(h - k, foot - k);
    // The shin's sideways axis blends from the hip line to the leg's bend-plane normal by the
    // foot's weight; a nearly straight leg has no usable normal and keeps the hip line.
    Vec3 x = length_sq(n) >= 0.001f ? Dh + (n - Dh) * feet.weight[side] : Dh;
    c = normalize(cross(x, b));
    bones[4 + side] = bone(k, cross(b, c), b, c);
  }

  // Torso.
  Vec3 hip_centre = body_point(rider, Vec3{0, hl_body.y, hl_body.z});
  Vec3 shoulder_centre = body_point(rider, Vec3{0, sl_body.y, sl_body.z});
  Vec3 xr = body_vector(rider, Vec3{1, 0, 0});
  Vec3 sigma = normalize(shoulder_centre - hip_centre);
  // The hip-to-shoulder vector has no body-x part, so xr, sigma and their cross form an
  // orthonormal frame.
  bones[8] = bone(hip_centre, xr, sigma, cross(xr, sigma));
}

Bone head_pose(const Bike* bike) {
  dBodyID rider = bike->bodies[BIKE_RIDER];
  Vec3 Y = body_vector(rider, Vec3{0, 1, 0});
  Vec3 Z = body_vector(rider, Vec3{0, 0, 1});
  Vec3 V = vec3_from(dBodyGetLinearVel(rider));
  // Riding backwards the head does not turn round.
  if (dot(V, Z) >= 0) V = V - Z * dot(V, Z);
  Vec3 w = Z - V;
  float w2 = length_sq(w);
  // Below a length of 32 the head's turn away from Z is scaled by |w|/32, so slow motion turns it
  // little.
  if (w2 < 1024) {
    float scale = std::sqrt(w2) / 32;
    w.x = Z.x + (w.x - Z.x) * scale;
    w.z = Z.z + (w.z - Z.z) * scale;
  }
  float L = std::sqrt(w.x * w.x + w.z * w.z);
  // The look direction rises with horizontal length L: at L = 30, e = 5.25 + 7.5 = 12.75.
  float e = std::fmax(0.0f, (60 - L) * L * 0.0058333334f) + 0.25f * L;
  Vec3 d = normalize(Vec3{w.x, e, w.z});
  // 0.5547002 is 1/√3.25, which makes P and Q unit vectors for unit Y and Z.
  Vec3 P = (Y * 1.5f - Z) * 0.5547002f;
  Vec3 Q = (Y * 1.5f + Z) * 0.5547002f;
  Vec3 up = {0, 1, 0};
  Vec3 away = up - P;
  float far = length(away);
  if (far > 0.5f) up = P + away * (0.5f / far);
  // The component along P is tripled here and cut to a third after the clamp, so with no clamp r
  // equals d; the clamp around Q thus bounds the look in a space stretched along P.
  Vec3 r = d + P * (2 * dot(d, P));
  Vec3 off = r - Q;
  float offl = length(off);
  if (offl > 0.75f) r = Q + off * (0.75f / offl);
  r = r - P * ((2.0f / 3) * dot(r, P));
  Vec3 x = normalize(cross(up, r));
  Vec3 y = normalize(cross(r, x));
  Bone head;
  head.position = body_point(rider, v3(bike->model.neck));
  head.axes[0] = x;
  head.axes[1] = y;
  head.axes[2] = normalize(r);
  return head;
}
