/*
 * Turns bike bodies, key frames and trackside camera records into Camera values: an eye point, a
 * rotation whose columns are the right, up and backward axes, a field of view in degrees, the bike
 * seen from its rider, and the eye's velocity. The rider and chase views read a bike's ODE bodies
 * on each call and keep no state. Each trackside camera carries its own yaw, pitch, rates and
 * speed; trackside_update or free_camera_fly advance them once per tick, and trackside_camera then
 * reads them. Key frames added from the console live in one file-level store kept in tick order,
 * which the add, delete, list and mode functions share, while key_frame_camera interpolates
 * whatever array it is handed. For the trackside and free cameras, yaw 0 and pitch 0 look along
 * +z, and key_frame_quat with quat_orientation follows the same yaw and pitch convention.
 */
#include "render/cameras.h"

#include "bike/bike.h"
#include "bike/world.h"
#include "terrain/height_field.h"

#include <cmath>
#include <cstdio>
#include <vector>

static const float PI = 3.14159265358979f;

// The tangent of half the field of view is the 4:3 horizontal extent. Example: on a 1920 x 1080
// screen the aspect of 1.78 exceeds 4:3, so v = 0.75 t and u = 1.78 * 0.75 t = 1.33 t, wider than
// t. A 1024 x 1024 screen takes u = t and v = t.
void projection_extents(int width, int height, float fov_degrees, float* u, float* v) {
  float t = tanf(fov_degrees * PI / 360.0f);
  // A zero or negative size is measured as 4:3, which keeps the divisions below finite.
  if (width <= 0 || height <= 0) width = 4, height = 3;
  float aspect = (float)width / (float)height;
  if (aspect > 4.0f / 3.0f) {
    *v = 0.75f * t;
    *u = aspect * *v;
  } else {
    *u = t;
    *v = t * (float)height / (float)width;
  }
}

// Places the three vectors as the columns of the row-stored matrix.
static Mat3 from_columns(Vec3 x, Vec3 y, Vec3 z) {
  return Mat3{{{x.x, y.x, z.x}, {x.y, y.y, z.y}, {x.z, y.z, z.z}}};
}

Mat3 look_at(Vec3 eye, Vec3 target) {
  Vec3 back = eye - target;
  // With the eye on the target, the camera falls back to looking along -z rather than normalising
  // a zero vector.
  if (length_sq(back) < 1e-12f) back = vec3(0, 0, 1);
  back = normalize(back);
  Vec3 right = cross(vec3(0, 1, 0), back);
  // Straight up or down: any right axis will do.
  if (length_sq(right) < 1e-12f) right = vec3(1, 0, 0);
  right = normalize(right);
  // Right and back are unit and perpendicular, so their cross product is already the unit up axis.
  // The camera looks along -back, toward the target.
  return from_columns(right, cross(back, right), back);
}

static Vec3 body_point(dBodyID body, Vec3 p) {
  dVector3 out;
  dBodyGetRelPointPos(body, p.x, p.y, p.z, out);
  return vec3_from(out);
}

static Mat3 body_rotation(dBodyID body) { return mat3_from_ode(dBodyGetRotation(body)); }

Camera first_person_camera(const Bike* bike, int slot, float height, float angle_degrees, float fov,
                           Vec3* untilted_x, Vec3* untilted_z) {
  dBodyID rider = bike->bodies[BIKE_RIDER];
  // These are the two eye points in the rider body's frame: height 0 gives a, 1 gives b, and
  // values between move along the line joining them.
  Vec3 a = vec3(0, 0.5f, -0.4f), b = vec3(0, 1.0583830f, -1.1933695f);
  Camera c = {};
  c.eye = body_point(rider, lerp(a, b, height));
  Mat3 r = body_rotation(rider);
  Vec3 x = mat3_column(r, 0), up = mat3_column(r, 1), back = mat3_column(r, 2);
  if (untilted_x) *untilted_x = x;
  if (untilted_z) *untilted_z = back;
  float t = angle_degrees * PI / 180.0f;
  // Turns up and back about the rider's x axis by t. With t = 90 degrees, back2 equals up, so the
  // view along -back2 points straight down; positive angles look down.
  Vec3 back2 = up * sinf(t) + back * cosf(t);
  Vec3 up2 = up * cosf(t) - back * sinf(t);
  c.rotation = from_columns(x, up2, back2);
  c.fov = fov;
  c.first_person_bike = slot;
  c.velocity = vec3_from(dBodyGetLinearVel(rider));
  return c;
}

Vec3 chase_direction(Vec3 heading, Vec3 velocity, bool rigid) {
  Vec3 h = vec3(heading.x, 0, heading.z);
  // A rigid chase ignores the velocity and keeps the flattened heading.
  if (rigid) return h;
  Vec3 v = vec3(velocity.x, 0, velocity.z);
  float speed_sq = length_sq(v);
  // At 30 units per second and above (speed squared 900), the direction of travel wins outright.
  // Below that, s rises from 0 at 10 to 1 at 30, so 20 units per second blends half of each. The
  // result is not unit length; chase_camera normalises it.
  if (speed_sq >= 900.0f) return v;
  float s = clamp((sqrtf(speed_sq) - 10.0f) * 0.05f, 0.0f, 1.0f);
  return h + (v - h) * s;
}

float chase_ground_height(const HeightField* hf, float x, float z) {
  // Without usable terrain, the ground counts as height 0.
  if (!hf || !hf->heights || hf->N <= 0 || hf->s <= 0) return 0;
  // Only samples within reach can carry weight; the index box is that square, clamped to the grid.
  float cell = hf->s, reach = 10.0f + cell;
  int i0 = (int)floorf((x - reach) / cell), i1 = (int)ceilf((x + reach) / cell);
  int j0 = (int)floorf((z - reach) / cell), j1 = (int)ceilf((z + reach) / cell);
  if (i0 < 0) i0 = 0;
  if (j0 < 0) j0 = 0;
  if (i1 > hf->N - 1) i1 = hf->N - 1;
  if (j1 > hf->N - 1) j1 = hf->N - 1;
  double sum = 0, weights = 0;
  for (int j = j0; j <= j1; j++)
    for (int i = i0; i <= i1; i++) {
      float dx = i * cell - x, dz = j * cell - z;
      float d = sqrtf(dx * dx + dz * dz);
      // Full weight within 10, then a linear fade to 0 across one spacing. Example: with spacing
      // 2, reach is 12, and a sample at distance 11 weighs 0.5.
      float w = d <= 10.0f ? 1.0f : d < reach ? (reach - d) / cell : 0.0f;
      if (w <= 0) continue;
      sum += w * hf->heights[j * hf->N + i];
      weights += w;
    }
  // Off the terrain altogether: the nearest height stands in.
  return weights > 0 ? (float)(sum / weights) : height_at(hf, x, z);
}

Camera chase_camera(const Bike* bike, int slot, const ChaseSettings* s, const HeightField* hf,
                    const OrbitState* orbit) {
  dBodyID frame = bike->bodies[BIKE_FRAME];
  // The settings' centre point, carried into world space by the frame body.
  Vec3 target = body_point(frame, s->centre);
  Vec3 velocity = vec3_from(dBodyGetLinearVel(frame));
  Camera c = {};
  float lift;
  if (orbit) {
    // In orbit, the eye sits at the orbit distance from the target in direction (sin yaw, 0, cos
    // yaw), whatever the bike's heading.
    c.eye = target + vec3(sinf(orbit->yaw), 0, cosf(orbit->yaw)) * orbit->distance;
    lift = orbit->height;
  } else {
    Mat3 r = body_rotation(frame);
    // The frame's third column is its backward axis, so its negation is the heading.
    Vec3 heading = -mat3_column(r, 2);
    Vec3 d = chase_direction(heading, velocity, s->rigid);
    d.y = 0;
    // A bike standing on its nose has no heading: look along -z.
    d = length_sq(d) > 1e-12f ? normalize(d) : vec3(0, 0, -1);
    // The eye sits distance units behind the target along the flattened view direction.
    c.eye = target - d * s->distance;
    lift = s->height;
  }
  float ground = chase_ground_height(hf, c.eye.x, c.eye.z);
  // The eye stays at least 5 above the smoothed ground around it, and otherwise at the requested
  // lift over the target. look_at then aims it back at the target, so a raised eye looks down.
  c.eye.y = fmaxf(ground + 5.0f, target.y + lift);
  c.rotation = look_at(c.eye, target);
  c.fov = s->fov;
  c.first_person_bike = -1;
  c.velocity = velocity;
  (void)slot;
  return c;
}

static Mat3 quat_orientation(const float q[4]) {
  // The array holds x, y, z, w, while Quat takes w first.
  Mat3 m = mat3_from_quat(Quat{q[3], q[0], q[1], q[2]});
  // Negates the x and z world components of every axis. At yaw 0 and pitch 0 this turns the
  // identity into diag(-1, 1, -1), the axes trackside_orientation gives for those angles.
  for (int i = 0; i < 3; i++) m.m[0][i] = -m.m[0][i], m.m[2][i] = -m.m[2][i];
  return m;
}

void key_frame_quat(float yaw, float pitch, float quat[4]) {
  // Yaw about y, then pitch about x.
  float cy = cosf(yaw / 2), sy = sinf(yaw / 2), cp = cosf(pitch / 2), sp = sinf(pitch / 2);
  quat[0] = cy * sp;
  quat[1] = sy * cp;
  quat[2] = -sy * sp;
  quat[3] = cy * cp;
}

Camera key_frame_camera(const KeyFrame* frames, int count, float tick) {
  Camera c = {};
  c.first_person_bike = -1;
  // With no frames: identity orientation, a 90-degree view and the eye at the origin.
  if (count <= 0) {
    c.rotation = mat3_identity();
    c.fov = 90;
    return c;
  }
  const KeyFrame* a = &frames[0];
  const KeyFrame* b = a;
  // At or after the last frame, the last one is held; at or before the first, a and b both stay
  // the first; otherwise the loop finds the pair that brackets tick.
  if (tick >= frames[count - 1].tick) {
    a = b = &frames[count - 1];
  } else if (tick > frames[0].tick) {
    for (int i = 0; i + 1 < count; i++)
      if (tick >= frames[i].tick && tick < frames[i + 1].tick) {
        a = &frames[i], b = &frames[i + 1];
        break;
      }
  }
  // Equal ticks in a and b give s = 0, which also covers the held ends. Example: frames at 100 and
  // 200 with tick 150 give s = 0.5.
  float s = b->tick != a->tick ? clamp((tick - a->tick) / (float)(b->tick - a->tick), 0.0f, 1.0f) : 0.0f;
  c.eye = lerp(a->position, b->position, s);
  c.fov = a->fov + (b->fov - a->fov) * s;
  float qa[4] = {a->quat[0], a->quat[1], a->quat[2], a->quat[3]};
  // A negative dot product means the two quaternions lie in opposite hemispheres. Flipping a takes
  // the shorter way round, since q and -q are the same rotation.
  float d = qa[0] * b->quat[0] + qa[1] * b->quat[1] + qa[2] * b->quat[2] + qa[3] * b->quat[3];
  if (d < 0)
    for (float& x : qa) x = -x;
  float q[4], n = 0;
  // A linear blend of the quaternions, then normalised. If the blend has zero length, n stays 0,
  // every component becomes 0 and w is set to 1, the identity.
  for (int i = 0; i < 4; i++) q[i] = qa[i] + (b->quat[i] - qa[i]) * s, n += q[i] * q[i];
  n = n > 0 ? 1.0f / sqrtf(n) : 0.0f;
  for (float& x : q) x *= n;
  if (n == 0) q[3] = 1;
  c.rotation = quat_orientation(q);
  return c;
}

// The key-frame store and key-camera flag shared by the functions below.
static struct {
  std::vector<KeyFrame> frames;
  bool mode;
} keys;

void key_frames_add(const KeyFrame& frame) {
  auto at = keys.frames.begin();
  while (at != keys.frames.end() && at->tick <= frame.tick) ++at;
  keys.frames.insert(at, frame);
}

KeyFrame key_frame_of(const TracksideCamera* cam, int tick) {
  KeyFrame k = {};
  k.tick = tick;
  k.position = cam->position;
  key_frame_quat(cam->yaw, cam->pitch, k.quat);
  k.fov = cam->fov;
  return k;
}

bool key_frames_delete_nearest(int tick) {
  std::vector<KeyFrame>& f = keys.frames;
  if (f.empty()) return false;
  // A single frame is deleted outright.
  if (f.size() < 2) {
    f.clear();
    return true;
  }
  size_t later = 0;
  while (later < f.size() && f[later].tick <= tick) later++;
  size_t victim;
  if (later == f.size()) victim = f.size() - 1;
  else if (later == 0) victim = 0;
  else victim = (long)tick - f[later - 1].tick < (long)f[later].tick - tick ? later - 1 : later;
  f.erase(f.begin() + victim);
  return true;
}

void key_frames_clear() { keys.frames.clear(); }
int key_frame_count() { return (int)keys.frames.size(); }
const KeyFrame* key_frame_list() { return keys.frames.data(); }

void key_frame_describe(int index, char* text, int size) {
  // An index out of range leaves an empty string, when there is room for one.
  if (index < 0 || index >= key_frame_count()) {
    if (size > 0) text[0] = 0;
    return;
  }
  const KeyFrame& k = keys.frames[index];
  // Time is the tick multiplied by PHYSICS_STEP. snprintf cuts the text to size and terminates it.
  snprintf(text, size, "pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", k.position.x,
           k.position.y, k.position.z, k.quat[0], k.quat[1], k.quat[2], k.quat[3], k.tick * PHYSICS_STEP);
}

bool key_camera_toggle() { return keys.mode = !keys.mode; }
bool key_camera_mode() { return keys.mode; }
// The mode alone is not enough: with no frames there is nothing to interpolate.
bool key_camera_active() { return keys.mode && !keys.frames.empty(); }

void free_camera_fly(TracksideCamera* cam, float throttle, float front_brake, float dt, const HeightField* hf) {
  // Throttle adds 80 per second and the decay takes 60, so held throttle gains a net 20 per second
  // toward 100. Released, the speed falls by 60 per second and snaps to 0 once within one tick's
  // decay.
  if (throttle > 0.5f) cam->speed = fminf(cam->speed + 80 * dt, 100);
  if (front_brake > 0.5f) cam->speed = fmaxf(cam->speed - 80 * dt, -100);
  float decay = 60 * dt;
  cam->speed = cam->speed > decay ? cam->speed - decay : cam->speed < -decay ? cam->speed + decay : 0;
  if (fabsf(cam->speed) > 0.0001f) {
    float cp = cosf(cam->pitch);
    // The unit vector along the view: yaw 0 and pitch 0 give +z, the same forward axis as
    // trackside_orientation.
    Vec3 along = vec3(sinf(cam->yaw) * cp, sinf(cam->pitch), cosf(cam->yaw) * cp);
    cam->position = cam->position + along * (cam->speed * dt);
  }
  // Keeps the camera at least 2 above the terrain height under its new position.
  if (hf) cam->position.y = fmaxf(cam->position.y, height_at(hf, cam->position.x, cam->position.z) + 2);
}

float wrap_angle(float a) {
  // NaN or infinity becomes 0, so the loops below end; the result lies in -pi to pi.
  if (!std::isfinite(a)) return 0;
  // Far out, subtracting a turn no longer changes a float: reduce it first.
  if (fabsf(a) > 8 * PI) a = (float)remainder((double)a, 2 * M_PI);
  while (a > PI) a -= 2 * PI;
  while (a < -PI) a += 2 * PI;
  return a;
}

// Moves value toward goal by at most limit, and lands on goal itself once within limit.
static float approach(float value, float goal, float limit) {
  if (goal > value + limit) return value + limit;
  if (goal < value - limit) return value - limit;
  return goal;
}

// Zero has no sign, so a zero argument gives false.
static bool same_sign(float a, float b) { return (a > 0 && b > 0) || (a < 0 && b < 0); }

void trackside_update(TracksideCamera* cam, Vec3 target, Vec3 velocity, float dt, bool snap, bool automatic,
                      float yaw_channel, float pitch_channel) {
  // A zero, negative or NaN step changes nothing, which also keeps the divisions by dt below
  // finite.
  if (!(dt > 0)) return;
  if (!automatic) {
    // By hand, full deflection sets target rates of 3 pi / 8 (yaw) and pi / 4 (pitch) radians per
    // second. The rates move toward them by at most pi per second each second, so the view eases
    // in and out.
    cam->yaw_rate = approach(cam->yaw_rate, yaw_channel * 3 * PI / 8, PI * dt);
    cam->pitch_rate = approach(cam->pitch_rate, pitch_channel * PI / 4, PI * dt);
    cam->yaw = wrap_angle(cam->yaw + cam->yaw_rate * dt);
    cam->pitch = clamp(cam->pitch + cam->pitch_rate * dt, -PI / 2, PI / 2);
    return;
  }
  Vec3 d0 = target - cam->position;
  // d1 is where the target will be after this step. The bearing change from d0 to d1, divided by
  // dt, is the target's angular speed as seen from the camera.
  Vec3 d1 = target + velocity * dt - cam->position;
  float y0 = atan2f(d0.x, d0.z);
  float omega = clamp(wrap_angle(atan2f(d1.x, d1.z) - y0) / dt, -2 * PI, 2 * PI);
  // Snap measures from the target's own bearing, so the error is zero and only the target's motion
  // sets the rate. Otherwise the camera's current yaw is the reference.
  float yaw_ref = snap ? y0 : cam->yaw;
  float e = clamp(wrap_angle(y0 - yaw_ref), -PI / 2, PI / 2);
  float h0 = sqrtf(d0.x * d0.x + d0.z * d0.z), h1 = sqrtf(d1.x * d1.x + d1.z * d1.z);
  float p0 = atan2f(d0.y, h0);
  float phi = clamp((atan2f(d1.y, h1) - p0) / dt, -2 * PI, 2 * PI);
  float pitch_ref = snap ? p0 : cam->pitch;
  // The error is fed back at 1 per second, plus the target's angular speed when both turn the same
  // way. Example: an error of 0.2 with the target sweeping at 0.5 radians per second the same way
  // gives a wanted rate of 0.7; sweeping back, only 0.2.
  float want_yaw = e + (same_sign(omega, e) ? omega : 0.0f);
  float pitch_error = p0 - pitch_ref;
  // Pitch follows the same rule, but its error is fed back at pi / 4 per second.
  float want_pitch = (same_sign(phi, pitch_error) ? phi : 0.0f) + pitch_error * PI / 4;
  float distance = length(d0);
  if (cam->auto_size > 0 && distance > 0) {
    // The view angle at which auto_size spans the view at this distance: size 5 at distance 5
    // gives 2 atan(1) = 90 degrees. Unless snapping, the fov moves toward it at (2 |difference| +
    // 1) degrees per second.
    float goal = 2 * atanf(cam->auto_size / distance) * 180.0f / PI;
    cam->fov = snap ? goal : approach(cam->fov, goal, (2 * fabsf(goal - cam->fov) + 1) * dt);
  }
  if (snap) {
    cam->yaw_rate = want_yaw, cam->pitch_rate = want_pitch;
  } else {
    cam->yaw_rate = approach(cam->yaw_rate, want_yaw, PI * dt);
    cam->pitch_rate = approach(cam->pitch_rate, want_pitch, PI * dt);
  }
  // The new angles are the reference plus one step at the new rate. Pitch stays between straight
  // up and straight down.
  cam->yaw = wrap_angle(yaw_ref + cam->yaw_rate * dt);
  cam->pitch = clamp(pitch_ref + cam->pitch_rate * dt, -PI / 2, PI / 2);
}

Mat3 trackside_orientation(float y, float p) {
  // Forward, minus back, is (cos p sin y, sin p, cos p cos y): the direction the automatic aim
  // measures with atan2(x, z) and the free camera flies along.
  Vec3 right = vec3(-cosf(y), 0, sinf(y));
  Vec3 up = vec3(-sinf(p) * sinf(y), cosf(p), -sinf(p) * cosf(y));
  Vec3 back = vec3(-cosf(p) * sinf(y), -sinf(p), -cosf(p) * cosf(y));
  return from_columns(right, up, back);
}

Camera trackside_camera(const TracksideCamera* cam) {
  Camera c = {};
  c.eye = cam->position;
  c.rotation = trackside_orientation(cam->yaw, cam->pitch);
  c.fov = cam->fov;
  c.first_person_bike = -1;
  return c;
}

// Zero, negative or NaN g means no fade. Otherwise the value is a linear ramp from g / 2 to g:
// with g = 10, a distance of 5 gives 0, 7.5 gives 0.5, and 10 or more gives 1.
float ghost_fade(float distance, float g) {
  if (!(g > 0)) return 1;
  return clamp((distance - g / 2) / (g - g / 2), 0.0f, 1.0f);
}
