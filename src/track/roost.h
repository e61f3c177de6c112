// Roost: dirt flung off a spinning tyre and splashes to both sides, as a
// fixed pool of particles, each lent one of the track's first billboards,
// flying under drag and gravity until they fall below the ground.
#pragma once
#include "track/track.h"

#include <cstdint>
#include <vector>

struct Mt19937;
struct RoostEmitter;

struct RoostParticle {
  float position[3];
  float velocity[3];  // units per second
  int billboard;      // the track billboard it shows as, fixed for the track
  uint32_t serial;    // spawn order: the active list runs from the newest
  const RoostEmitter* emitter;
  RoostParticle* next;
  RoostParticle* prev;  // on the active list, towards its head
  bool active;  // on the active list
};

// Every particle is on exactly one of the two lists; both push and pop at
// the head.
struct RoostPool {
  RoostParticle particles[ROOST_BILLBOARDS];
  RoostParticle* active;
  RoostParticle* free;
  Track* track;        // whose billboards the particles use
  int frequency;       // the roost density, 0 ... 1000
  int active_count;
  uint32_t next_serial;
  // The highest ground over blocks of the terrain's samples, a little
  // raised against rounding, for the heights and terrain version they were
  // taken from: a particle above its block's top has not landed.
  std::vector<float> tops;
  int tops_side;
  const float* tops_heights;
  int tops_N;
  float tops_spacing;
  int tops_version;
  int seen_version;  // the terrain version of the last flight
  int quiet_steps;   // flights since the terrain last changed
  std::vector<RoostParticle*> landed;  // scratch for one flight
};

constexpr int ROOST_DEFAULT_FREQUENCY = 250;

// What emission needs of a wheel: its contact record (point, normal,
// velocity of the wheel at the point, depth; depth 0 = not touching) and
// its body's motion.
struct RoostWheel {
  float point[3];
  float normal[3];
  float point_velocity[3];
  float depth;
  float velocity[3];          // of the body
  float angular_velocity[3];  // of the body
  float centre[3];            // body position
  float axis[3];              // the body's x axis in world coordinates
};

// Binds the pool to the track's first billboards and empties it: the free
// list holds every particle in pool order, every billboard is hidden.
void reset_particles(RoostPool* pool, Track* track);
bool spawn_particle(RoostPool* pool, const float position[3], const float velocity[3], const RoostEmitter* emitter);
// One step of flight for every active particle.
void update_particles(RoostPool* pool);

// One bike's roost for a step: the per-emitter cap drawn from the density,
// then the front wheel (spray within pi/8) and the rear wheel (within 2 pi).
// Every draw comes from `random` in a fixed order, so replays throw the
// same dirt.
void emit_roost(RoostPool* pool, const RoostWheel wheels[2], int tick, Mt19937* random);
// One wheel's emission with the cap b and the spray angle limit.
void emit_wheel_roost(RoostPool* pool, const RoostWheel* wheel, int b, float angle_limit, int tick, Mt19937* random);
