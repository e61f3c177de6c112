// The rider's half of the bike step: the frame's lean, crashes and the
// crash delays.
#include "bike/rider_control.h"

#include <cmath>
#include <cstring>

#include "bike/bike.h"
#include "bike/rider_pose.h"

constexpr float PI = (float)M_PI;

struct RiderState {
  int crash_delays[CRASH_DELAY_ENTRIES];
};

static RiderState rider_state;

static Vec3 body_vector(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorToWorld(body, v.x, v.y, v.z, out);
  return vec3_from(out);
}

float lean_angle(const Bike* bike) {
  dBodyID frame = bike->bodies[BIKE_FRAME];
  Vec3 u = body_vector(frame, Vec3{0, 1, 0});
  Vec3 f = body_vector(frame, Vec3{0, 0, -1});
  float h = std::sqrt(f.x * f.x + f.z * f.z);
  float fx = h > 0 ? f.x / h : 0, fz = h > 0 ? f.z / h : 0;
  return std::acos(clamp(u.z * fx - u.x * fz, -1.0f, 1.0f)) - PI / 2;
}

void set_crash_delays(const int delays[CRASH_DELAY_ENTRIES]) {
  std::memcpy(rider_state.crash_delays, delays, sizeof rider_state.crash_delays);
}

int crash_delay(int crash_count) {
  int k = crash_count < 0 ? 0 : crash_count > CRASH_DELAY_ENTRIES - 1 ? CRASH_DELAY_ENTRIES - 1 : crash_count;
  return rider_state.crash_delays[k];
}

void crash_start(Bike* bike) {
  FootPoints feet = foot_points(bike);
  dJointAttach(bike->joints[JOINT_RIDER_MOUNT], 0, 0);
  dBodyID rider = bike->bodies[BIKE_RIDER];
  for (int side = 0; side < 2; ++side) {
    Vec3 p = feet.feet[side];
    dVector3 v;
    dBodyGetPointVel(rider, p.x, p.y, p.z, v);
    bike->limb_points[side][0] = p.x;
    bike->limb_points[side][1] = p.y;
    bike->limb_points[side][2] = p.z;
    for (int k = 0; k < 3; ++k) bike->limb_velocities[side][k] = (float)v[k];
  }
  bike->crash_counter = 512 + crash_delay(bike->crash_count);
  bike->crash_count += 1;
}
