// The camera models the world is drawn from: the projection's extents, the
// rider's own view, the chase and orbit cameras, key frames and the
// trackside cameras with their automatic aim. Plain arithmetic on records;
// nothing here touches GL, so every rule can be checked without a window.
#pragma once
#include "core/vec.h"

struct Bike;
struct HeightField;

// What the world renderer draws from. The rotation's columns are the
// camera's right, up and backward axes in world coordinates (rows stored);
// the camera looks along minus the third column.
struct Camera {
  Vec3 eye;
  Mat3 rotation;
  float fov;               // degrees; the horizontal view of a 4:3 screen
  int first_person_bike;   // race slot seen from its rider, -1 = none
  Vec3 velocity;           // of the eye, for the sound
};

// Horizontal (u) and vertical (v) half-extent tangents of a w x h viewport.
// Screens wider than 4:3 keep the 4:3 vertical extent and see more sideways.
void projection_extents(int width, int height, float fov_degrees, float* u, float* v);

// Orientation looking from eye at target with world up (0, 1, 0).
Mat3 look_at(Vec3 eye, Vec3 target);

// The rider's view: height 0..1 between the two eye points, angle in degrees
// (positive looks down). untilted_x/untilted_z, when given, receive the
// axes before the tilt (what --print-orientation prints).
Camera first_person_camera(const Bike* bike, int slot, float height, float angle_degrees, float fov,
                           Vec3* untilted_x = nullptr, Vec3* untilted_z = nullptr);

// The horizontal direction the chase camera looks along: the heading while
// slow, the direction of travel from 30 units per second, a blend between.
Vec3 chase_direction(Vec3 heading, Vec3 velocity, bool rigid);
// The weighted mean terrain height around (x, z): samples within 10 count
// fully, those up to one sample spacing farther fade out.
float chase_ground_height(const HeightField* hf, float x, float z);

struct ChaseSettings {
  Vec3 centre;      // target point in the frame body
  float distance;   // third_person_distance
  float height;     // third_person_height
  float fov;
  bool rigid;
};
struct OrbitState {
  float yaw, distance, height;
};
// The chase camera behind the bike; with orbit given (the bike is not
// live) the eye circles the target by the orbit's angle, distance, height.
Camera chase_camera(const Bike* bike, int slot, const ChaseSettings* settings, const HeightField* hf,
                    const OrbitState* orbit);

// Key frames: interpolated by tick, clamped to the first and last.
struct KeyFrame {
  int tick;
  Vec3 position;
  float quat[4];  // x, y, z, w
  float fov;
};
Camera key_frame_camera(const KeyFrame* frames, int count, float tick);
// The quaternion of a trackside-style view with this yaw and pitch, so a key
// frame taken from a trackside camera reproduces its orientation.
void key_frame_quat(float yaw, float pitch, float quat[4]);

// The key frames the console adds from the free camera (kept in tick
// order) and the key-camera mode that makes the trackside view follow them.
// The store lives as long as the program; a track change keeps it.
void key_frames_add(const KeyFrame& frame);
// A key frame of the free camera's position, yaw, pitch and field of view.
KeyFrame key_frame_of(const struct TracksideCamera* cam, int tick);
// Deletes the key frame nearest in time to tick (the later one of a tie);
// fewer than two key frames: all of them. False when there was none.
bool key_frames_delete_nearest(int tick);
void key_frames_clear();
int key_frame_count();
const KeyFrame* key_frame_list();
// "pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f"
// of key frame i, for the console's list.
void key_frame_describe(int index, char* text, int size);
// Switches key-camera mode and returns the new state.
bool key_camera_toggle();
bool key_camera_mode();
// The mode is on and there is a key frame to look from.
bool key_camera_active();

// One trackside camera (the track's, or the free one).
struct TracksideCamera {
  Vec3 position;
  float yaw, pitch;
  float yaw_rate, pitch_rate;
  float fov;        // degrees
  float auto_size;  // 0 = the field of view stays
  float speed;      // the free camera's flight along its view, units per second
};
float wrap_angle(float a);
// One tick of the free camera's flight: throttle above 0.5 speeds it up
// along its view, the front brake backs it up (both at most 100), the speed
// decays toward 0, and the camera keeps at least 2 above the ground (hf may
// be null).
void free_camera_fly(TracksideCamera* cam, float throttle, float front_brake, float dt, const HeightField* hf);
// One tick: automatic aim at the target P moving with V, or looking around
// by hand with channel 0 (yaw) and channel 4 (pitch).
void trackside_update(TracksideCamera* cam, Vec3 target, Vec3 velocity, float dt, bool snap, bool automatic,
                      float yaw_channel, float pitch_channel);
Mat3 trackside_orientation(float yaw, float pitch);
Camera trackside_camera(const TracksideCamera* cam);

// How visible a played-back bike is at this distance from the local
// rider's bike: 0 nearer than g/2, 1 from g on.
float ghost_fade(float distance, float g);
