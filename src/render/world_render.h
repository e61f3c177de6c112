// Drawing the world once per frame from a camera: sky box, fog and sun,
// terrain, bikes with their posed riders, statues and their reflective
// pass, billboards (radix-sorted far to near, grouped by texture), faded
// bikes, debug racing lines and lens flares; plus the flaggers' textures.
// It draws from plain records and never steps the simulation.
#pragma once
#include "render/cameras.h"

#include <cstdint>

struct Bike;
struct Billboard;
struct Track;
struct RaceTiming;

// Everything one frame draws besides the camera.
struct WorldScene {
  Track* track;
  Bike* const* bikes;   // by slot, null = empty
  const int* kinds;     // by slot: 0 local, 1 played back or remote, 2 robot
  int slot_count;
  int tick;             // simulation tick (texture animations, absence)
  bool connected;       // online: no ghost fading
  bool fugly;           // flat shading: no sky, the colour buffer cleared instead
  bool hide_rider;      // first person: no rider model at all
  bool reflections;
  bool lens_flare;
  float ghost_fade_distance;
  int billboard_lookahead;
  int debug_level;
  // Flaggers: the race time in seconds, the gate drop in whole seconds,
  // and which lap board shows (0 normal, 1 marked lap, 2 last lap, 3 done).
  float race_time;
  float gate_drop_time;
  int lap_board;
  bool hide_bikes;      // image checks compare against a frame without bikes
};

// What the last frame did (the HUD's render statistics, the benchmark).
struct WorldStats {
  int triangles;
  int texture_binds;
  int program_changes;
  int billboards_drawn;
  int bikes_drawn;
};
extern WorldStats world_stats;

// Saved per frame for the sound, the HUD and model level of detail.
struct WorldFrame {
  Vec3 eye;
  Mat3 rotation;
  Vec3 eye_velocity;
  float extent_u, extent_v;  // projection half-extent tangents
};
extern WorldFrame world_frame;

// The whole frame into the current viewport of width x height pixels.
void draw_world(const Camera* camera, int width, int height, const WorldScene* scene);

// A statue's orientation holds its axes in the world as rows, as its
// collision shape is placed; drawing takes the rotation's rows (world =
// rows x local), its transpose.
void statue_rotation_rows(const float orientation[9], float rows[9]);

// Per-bike fade: 0 hidden, 1 opaque, between translucent. Played-back
// bikes fade out near the lowest-numbered local rider's bike; absent
// bikes get 0.
void bike_fades(const WorldScene* scene, float* fades);

// Billboard order for a camera: the indexes of the visible billboards in
// front of the eye, far to near, grouped by texture with the look-ahead.
// Returns how many were written to order (room for count entries).
int sort_billboards(const Billboard* billboards, int count, Vec3 eye, Vec3 backward, int lookahead, int* order);

// A lens flare source's normalised linear depth test (d from the depth
// buffer value z with near n and far r).
float linear_depth(float z_buffer, float n, float r);
// Edge fade of a screen position (x/z, y/z in tangent units) inside u x v.
float flare_intensity(float x, float y, float u, float v);
// Whether a flare source shows: all three channels above 223 and deep enough.
bool flare_visible(const unsigned char rgb[3], float depth, bool directional, float view_distance);

// The lap-board flagger's board for the leader, who has passed this many
// gate positions: 0 the normal board, 1 the second board on the half-time
// lap, 2 the last lap, 3 the laps complete (or the results final).
int lap_board_texture(int gates_passed, int first_lap_count, int normal_lap_count, int total_laps, int half_time_lap,
                      bool results_final);

// The slots' number plate textures belong to a GL context that went away.
void forget_number_plates();

// The starting flagger's texture (1..5) and walk fraction at race time t.
int starting_flagger_texture(float t, float drop_time, float walk_time, float* walk);
