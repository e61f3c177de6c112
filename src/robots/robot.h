// A robot rider: its record, the choice of its next line, the path it
// assembles from lines, following that path, the start behind the gate,
// and `robot_step`, which ends in the driving law (driver.cpp) setting the
// bike's controls. Also `record_step`, the per-tick line bookkeeping every
// rider goes through.
#pragma once
#include "core/helpers.h"
#include "core/vec.h"
#include "robots/lines.h"
#include "robots/planner.h"

struct Bike;
struct BikeControls;

enum { ROBOT_GROUND_CACHE = 8 };  // path points whose ground a robot keeps (a power of two)
enum { ROBOT_BEND_CACHE = 16 };  // path points whose bends a robot keeps (a power of two, over the braking look-ahead)

// One robot, kept by the race per slot.
struct Robot {
  int personality;  // index into robot_personalities; 0 = not a robot
  RobotLinePoint* path;
  int path_count, path_capacity;
  int target;             // index into the path
  int last_advance_tick;  // tick of the target's last advance
  int recovery;           // 3 after 3 s without an advance, counted down by advances
  int next_segment;       // the segment whose line is picked next
  int ring[LINE_RING];    // ids picked for the last four segments, by segment mod 4
  float reaction_time;    // seconds of race time to launch at; 0 until set
  // The start: blips of the throttle while the countdown runs.
  float blip_on_until, blip_off_until;  // seconds of race time
  float wait_until;                     // when the reaction time is picked
  // The driving law's memory between steps.
  float path_position;  // fractional path index of the bike
  float target_speed;
  float speed_error_integral;
  float last_lean;  // the frame's lean a step ago
  int ground_ticks;  // steps since a wheel last touched down after flying
  int air_ticks;     // steps since both wheels left the ground
  int crash_seen;  // crash flag value already counted
  int put_backs;   // times the robot was stuck and put back on its path
  int blocked;     // ticks the bike has not moved with the throttle open
  int far_ticks;   // ticks the bike has been far from its path
  // The ground under path points ahead, by point index: kept while the point
  // and the terrain stay the same (a cache of the driving law's).
  mutable struct GroundCache {
    const float* heights;  // the height field's samples; null: empty
    int version;           // the height field's terrain version
    float x, z;            // the point
    Vec3 n;                // the ground's normal there
    float grip;            // its grip angle
  } ground_cache[ROBOT_GROUND_CACHE];
  // The path's own geometry at points ahead, by point index: kept while the
  // point and its neighbours stay the same (a cache of the driving law's).
  mutable struct BendCache {
    bool kept;
    int air;                       // which of the three points are in the air
    float ax, az, bx, bz, cx, cz;  // the point before, the point, the point after
    float on;                      // the step on to the next point (ft)
    bool bends;                    // the bend caps the speed...
    float bend;                    // ...at the root of this
  } bend_cache[ROBOT_BEND_CACHE];
  // Where its race time went, for the verbosity-1 summary (ticks).
  struct {
    int falls;         // rider down (crash counter rising from 0)
    int still;         // after the launch, under the stuck speed
    int short_of_speed;  // on the ground at full throttle, well under the target speed
    int traffic;       // the bike in the way lowered the target speed
    int lost;          // far from the path or recovering
    const char* bike;  // the bike's model
    bool down;
  } trace;
};

// The bikes of a race as the robots judge them in the way: read from their
// frames' bodies as they stand in this tick, once for every robot (the
// bodies of the field lie apart in memory, and each robot looks at all of
// them), with what follows from them alone.
enum { ROBOT_VIEWS = 160 };  // the most bikes the views hold
struct BikeView {
  const Bike* bike;
  int index;          // the bike's among the race's bikes
  Vec3 at, velocity;  // the frame's position and velocity
  // Points along its footprint, the strip it covers in the next moments,
  // and their margins for rounding.
  Vec3 samples[9];
  float sample_margins[9];
};
struct BikeViews {
  bool current;  // false: to be read (again) before use
  int count;
  // Apart, for the judgements of them all at once: their positions, how
  // far their footprints reach beyond the base length (ft), and the
  // footprints' bounds with their margin for rounding.
  alignas(16) float x[ROBOT_VIEWS];
  alignas(16) float z[ROBOT_VIEWS];
  alignas(16) float reach[ROBOT_VIEWS];
  alignas(16) float lo_x[ROBOT_VIEWS];
  alignas(16) float hi_x[ROBOT_VIEWS];
  alignas(16) float lo_z[ROBOT_VIEWS];
  alignas(16) float hi_z[ROBOT_VIEWS];
  alignas(16) float margin[ROBOT_VIEWS];
  BikeView items[ROBOT_VIEWS];
  short view_of[ROBOT_VIEWS];  // by index among the race's bikes: the view, -1 for none
};
// Every bike among `bikes` that has a body (the first ROBOT_VIEWS).
void view_bikes(BikeViews* views, Bike* const* bikes, int count);
// After a bike's body was moved (nothing while the views are not current).
void review_bike(BikeViews* views, const Bike* bike);

// What a robot sees of the race in a step.
struct RobotWorld {
  Track* track;
  const RobotPlans* plans;
  Mt19937* rng;
  int tick;
  int race_start_tick;   // the tick the gate drops
  Bike* const* bikes;    // every bike of the race (null entries allowed) for the bike in the way
  int bike_count;
  // The views of the bikes among `bikes`, as their bodies stand now (read
  // when first needed while not current; a robot putting its bike back
  // renews its own); null: read the bodies.
  BikeViews* views = nullptr;
  int own_index = -1;  // the robot's bike's among `bikes`; -1: looked for
};

void robot_init(Robot* robot, int personality);
void robot_free(Robot* robot);
// Not a robot -> 0 with no message; an unknown name -> "brisk" with its message.
void set_personality(Robot* robot, const char* name);

// The lead in ticks a rider has over the second of the standings: the
// second's pass tick minus one's own at the second's last passed position
// (0 when not positive or not known).
int lead_over_second(const RiderPasses* own, const RiderPasses* second);
// The cost mode a robot rides in with that lead.
int robot_mode(const Robot* robot, int lead_ticks);

// Appends a line to the path: the points before the target are cut to 30,
// and the joint with the old points is smoothed. forward: the bike's
// forward direction (used when the joint starts at the path's first point).
void append_line(Robot* robot, const RobotLine* line, const float forward[3]);

// Picks the line for the robot's next segment and appends it (returns its
// slot, or -1 when nothing was picked). position: body 0.
int choose_next_line(Robot* robot, const RobotWorld* world, int lead_ticks, const float position[3],
                     const float forward[3]);

// The target's advance along the path; recovery when it stalls.
void follow_path(Robot* robot, int tick, const float position[3], const float forward[3]);
// The bike's frame position and forward direction, as follow_path takes them.
void frame_heading(const Bike* bike, float position[3], float forward[3]);

// Where a fallen robot turns its bike to: its path at the target; false
// when the target is at or past the path's end (the caller falls back).
bool robot_realign_point(const Robot* robot, float out[3]);

// Every step for a robot before its bike step: line choice, path following,
// the start and the driving law; sets the bike's controls.
void robot_step(Robot* robot, Bike* bike, const RobotWorld* world, const RiderPasses* passes, bool finished,
                int lead_ticks);

// Every step for every bike: a human's line points (recorder given, not
// finished), and for a robot the failure of its lines when its crash flag
// turns from 1 to 2.
void record_step(Track* track, Bike* bike, Robot* robot, LineRecorder* recorder, const RiderPasses* passes,
                 bool finished, int tick);
// After the bike passed a real gate.
void record_gate_pass(Track* track, Bike* bike, Robot* robot, LineRecorder* recorder, const RiderPasses* passes);

// The line point a bike is at now (body 0, frame speed, negative in the air;
// the frame's lean).
RobotLinePoint bike_line_point(const Bike* bike);

// ---- The driving law (driver.cpp).
// Quantities the law works from, exposed for tests.
struct DrivingQuantities {
  float path_position;  // fractional point index; -1 when the bike is not beside the path
  float target_speed;   // ft/s
  float airborne_in;    // seconds to the next airborne stretch (1e6 when none)
  float lean_low, lean_high;  // allowed lean, radians
  float free_speed;     // the target speed before the bike in the way lowered it
  float lean;           // the frame's lean (radians)
};
void driving_quantities(const Robot* robot, const Bike* bike, const RobotWorld* world, DrivingQuantities* out);
// Fills the controls from the path; robots ride with both anti-locks,
// wheelie stop and automatic shifting on.
void drive(Robot* robot, Bike* bike, const RobotWorld* world, BikeControls* controls);
void robot_assists(Bike* bike);
// Brakes held, throttle shut, steering centred, sitting.
void hold_still(BikeControls* controls);
// The verbosity-1 summary of where a robot's race time went.
void log_robot_trace(const Robot* robot, int slot);
