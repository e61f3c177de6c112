// The 39-byte record a recorded or received bike is moved by: packing a
// simulated bike into it, unpacking it, posing a bike's seven bodies from
// it, and blending two records for the ticks between them.
#pragma once
#include <cstdint>

#include "core/vec.h"

struct Bike;
struct BikeModel;
struct HeightField;

enum { BIKE_STATE_SIZE = 39 };

// Little-endian, fixed offsets; the same bytes go into demo files and
// state packets.
struct BikeState {
  uint8_t bytes[BIKE_STATE_SIZE];
};
static_assert(sizeof(BikeState) == BIKE_STATE_SIZE, "BikeState is written as it is laid out");

// Byte offsets of the fields.
enum BikeStateField {
  STATE_POSITION = 0,         // 3 x 24 bits
  STATE_ORIENTATION = 9,      // w, x, y, z, 16 bits each
  STATE_STEERING = 17,
  STATE_SWINGARM = 18,        // bit 0: 1 in an encoded record, 0 in a blended one
  STATE_FORK = 19,            // bit 0: integrity bit
  STATE_RIDER_OFFSET = 20,    // 3 x 16 bits, rider body minus frame
  STATE_RIDER_ORIENTATION = 26,
  STATE_FRONT_SPIN = 34,
  STATE_REAR_SPIN = 35,
  STATE_FLAGS = 36,
  STATE_RPM = 37,             // 16 bits
};

// Version-4 demo records stop after the rider offset.
enum { BIKE_STATE_V4_SIZE = 26 };

// What a record says, in world units.
struct DecodedState {
  Vec3 position;  // frame
  Quat orientation;
  float steering;        // steering hinge angle
  float swingarm;        // swingarm hinge angle
  float fork;            // fork slider position
  Vec3 rider_offset;     // rider body position minus frame position
  Quat rider_orientation;
  float front_spin, rear_spin;  // axle hinge angles, -pi ... pi
  int gear;              // 0 ... 6
  bool foot_down;
  float throttle;        // 0 ... 1 in fifteenths
  bool crashed;
  int crash_value;       // 0 ... 15, the crash counter's coarse image
  float rpm;
};

// A body's world position and orientation.
struct BodyPose {
  Vec3 position;
  Quat orientation;
};

// The record of a bike as it stands, on a terrain of the given extent and
// lowest height. Bit 0 of byte 19 carries the integrity bit of the current
// signature.
BikeState encode_state(const Bike* bike, const HeightField* terrain);
DecodedState decode_state(const BikeState* state, const BikeModel* model, const HeightField* terrain);

// The seven body poses a record describes: the frame as recorded, the fork,
// swingarm and wheels where the rest-pose build puts them with the recorded
// joint values applied, the rider at its recorded offset. Version-4 records
// carry no rider orientation (the frame's is used) and no wheel spin.
void pose_from_state(const DecodedState* state, const BikeModel* model, int version,
                     BodyPose poses[7]);

// Poses a state-driven bike from `state` (the record for the tick), with
// body velocities from the change between `older` and `newer` over
// tick_difference ticks; takes over gear, engine speed, throttle, the crash
// and foot-down marks; lifts the bike out of the ground. Allocates nothing.
void apply_state(Bike* bike, const HeightField* terrain, const BikeState* state, const BikeState* older,
                 const BikeState* newer, int tick_difference, int version);

// a at t = 0, b at t = 1, extrapolated for t > 1 (orientations stop at b).
BikeState interpolate_state(const BikeState* a, const BikeState* b, float t);

// The integrity signature: a 32-bit value the race server also knows for
// this client (0 until the network sets one). Each record carries one of its
// bits in bit 0 of byte 19: which bit, and whether it is flipped, follow from
// a hash of the record's other 38 bytes and 7 bits, so a bit cannot be moved
// from one record onto another, and a server holding the signature checks
// every record by recomputing integrity_bit. Readers ignore the bit: byte 19
// is decoded whole as the fork position.
void set_state_signature(uint32_t signature);
uint32_t state_signature();
int integrity_bit(const BikeState* state, uint32_t signature);

// Field access shared with the demo reader and the tests.
uint32_t state_u24(const BikeState* state, int offset);
uint32_t state_u16(const BikeState* state, int offset);
// q(v, lo, hi, bits) and its inverse.
uint32_t quantize(double value, double lo, double hi, int bits);
double dequantize(uint32_t stored, double lo, double hi, int bits);
