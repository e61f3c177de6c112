// The rider's half of the bike step: the rider's body on its springs,
// steering with the stability assists (or the arcade model), steering
// damping, backing up and stop-and-hold, dabbing and the foot that holds
// the bike up, realigning a fallen bike, crashes and getting back on; and
// the input layer's clutch and sticky sit/dab rules.
#pragma once
#include "core/vec.h"

struct Bike;
struct Track;
struct BikeTuning;

enum { CRASH_DELAY_ENTRIES = 16 };

// The frame's roll: 0 upright, positive leaning to the rider's left.
float lean_angle(const Bike* bike);

// The rider comes off: the mount lets go, the limb points start at the
// feet with the rider's velocity there, and the crash counter starts.
void crash_start(Bike* bike);

// Ticks added to each crash's wait, by crash count (the last entry for
// every later crash); all 0 unless a race server sends them.
void set_crash_delays(const int delays[CRASH_DELAY_ENTRIES]);
int crash_delay(int crash_count);

// --- The input layer ---

// Clutch engagement from the lever (0 free ... 1 pulled): lets go at once,
// re-engages at most at 4 per second.
float clutch_from_lever(float current, float lever);
// Sticky Sit/Dab: each press (crossing 0.5 upwards) toggles between 0 and 1.
struct StickySitDab {
  float last_input;
  float value;
};
float sticky_sit_dab(StickySitDab* state, float input);

// --- Steps of the bike step, in its order ---

// Crash triggers while riding; while crashed the ropes, the counter, the
// recovery and getting back on.
void crash_step(Bike* bike);
// Walking the bike backwards, or holding it when stopped; may set sit/dab
// and the brakes for this tick only.
void back_up_or_stop(Bike* bike);
void rider_springs(Bike* bike);
void steering_model(Bike* bike);
// The steering assists' roll damping and leveling torque on the bars with the
// front wheel gripping (roll rate wz, speed v), and the share of it a bike
// gives while its collision value cv is positive: bounded, then reversed
// just after its front end struck another bike.
float roll_assist(const BikeTuning* t, float landing_damping, float wz, float lean, float v);
float collision_share(float S, float cv);
void arcade_steering(Bike* bike);
void steering_damping(Bike* bike);
// The foot put down, the torque it gives and realignment after a fall.
// True when the foot went further down this tick.
bool dab_support(Bike* bike);
// Limb points (crashed rider's feet) and the foot-down amount.
void limb_step(Bike* bike, bool dabbing);
// Stores the rider body's velocity in the ring of the last four ticks.
void remember_rider_velocity(Bike* bike);

// The point a fallen bike is turned towards: a robot's path ahead, else the
// fastest recorded line ahead, else the gate at the bike's race position.
// False when there is none (no track or no gates).
bool realign_point(const Bike* bike, const Track* track, Vec3* point);
