// The bikes' own collision detection: tori (wheels) and sphere sets (the
// other bodies, statues) against the height field's triangles, against
// statues and against each other, fed to ODE as soft contact joints in the
// shared joint group; rolling resistance; the per-bike contact bookkeeping
// (wheel contact records, crash flag, collision value, contact ticks).
#pragma once
#include <ode/ode.h>

#include "core/vec.h"

struct Bike;
struct HeightField;
struct Shape;
struct SurfaceType;
struct Track;

// Part bits of a bike, one per body (bit = 1 << body index).
enum {
  PART_FRAME = 0x01,
  PART_FRONT_WHEEL = 0x02,
  PART_REAR_WHEEL = 0x04,
  PART_FORK_UPPER = 0x08,
  PART_FORK_LOWER = 0x10,
  PART_SWINGARM = 0x20,
  PART_RIDER = 0x40,
  PART_FRONT_END = PART_FRONT_WHEEL | PART_FORK_LOWER,
};

// Contact stiffness of a wheel met as spheres, and of a body sphere on the ground.
constexpr float WHEEL_SPHERE_K = 25000, WHEEL_SPHERE_C = 2500;
constexpr float BODY_GROUND_K = 2500, BODY_GROUND_C = 250;
// The ODE surface mode of every contact made here (approximate friction
// pyramid, soft ERP and CFM); a friction direction adds dContactFDir1.
constexpr int CONTACT_MODE = dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;

// depth 0 = no contact. The normal points from the obstacle towards the
// tested body.
struct ContactHit {
  Vec3 point;
  Vec3 normal;
  float depth;
};

// --- The geometric tests (single precision) ---

// The point of the circle (centre c, unit axis a, radius R) nearest to p.
Vec3 circle_point(Vec3 c, Vec3 a, float R, Vec3 p);
// Touching when the centres are closer than r1 + r2; the normal points
// from sphere 1 to sphere 2.
bool sphere_sphere(Vec3 c1, float r1, Vec3 c2, float r2, ContactHit* hit);
// Sphere against one triangle (vertices in the height field's order).
ContactHit sphere_triangle(Vec3 c, float r, const Vec3 v[3]);
// Tyre torus (centre c, unit axle a, major R, minor r) against one
// triangle. Without the general case its cases that need the Newton search
// count as no contact (the roost query).
ContactHit torus_triangle(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], bool general_case = true);
// Distance from the wheel's centre circle (filled disc for the vertices)
// to a triangle with unnormalised normal N; the normal is not unit.
// The point is on the edge (on the tyre's surface when the circle passes
// through the edge) or the vertex.
float circle_triangle_distance(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], Vec3 N, Vec3* point,
                               Vec3* normal);
// A normal pointing down becomes horizontal (or straight up when it has
// almost no horizontal part); the result is unit.
Vec3 fix_normal(Vec3 n);

// The two triangles of height-field cell (i, j), split on the checkerboard
// diagonal, vertices in the order whose (V1 - V0) x (V2 - V0) points up.
void cell_triangles(const HeightField* hf, int i, int j, Vec3 t1[3], Vec3 t2[3]);

// Deepest contact of a tyre with the terrain under it (normal fixed).
ContactHit wheel_terrain(const HeightField* hf, Vec3 c, Vec3 a, float R, float r);
// The roost query: cells from the wheel centre outwards, the first
// touching triangle, no general case.
ContactHit wheel_terrain_first(const HeightField* hf, Vec3 c, Vec3 a, float R, float r);
// Deepest contact of a sphere with the terrain (normal fixed).
ContactHit sphere_terrain(const HeightField* hf, Vec3 c, float r);
// Whether sphere_terrain would find a contact, without finding the deepest.
bool sphere_touches_terrain(const HeightField* hf, Vec3 c, float r);

// --- Contact joints ---

struct SoftContact {
  Vec3 point, normal;
  float depth;
  float mu;
  float k, c;        // spring rate and damping
  const Vec3* fdir;  // friction direction 1, or null
};
// A contact joint in the shared group between body1 and body2 (either may
// be 0 for the world); the normal pushes body1 away from body2.
dJointID make_contact(dBodyID body1, dBodyID body2, const SoftContact* contact);
// ODE's soft ERP and CFM of a spring rate and damping over one tick.
void soft_parameters(float k, float c, float* erp, float* cfm);
// The tyre compression law: m = min(1, depth / r), k = 1000 + 24000 m^3,
// c = 200 + 2300 m^3.
void tyre_law(float depth, float tire_radius, float* k, float* c);

// Friction direction 1 of a wheel contact: across the slide, or the
// rolling direction (normal x axle) while the contact hardly slides. Unit,
// or zero when neither is defined.
Vec3 friction_direction(Vec3 normal, Vec3 velocity, Vec3 axle);
// Rolling resistance on a wheel from its velocity along the ground and its
// tyre compression fraction.
Vec3 rolling_force(const SurfaceType* surface, Vec3 ground_velocity, float compression);

// --- Per bike ---

// Terrain contacts for both wheels and the five shaped bodies, then the
// rider's ground crash check. True when a non-wheel shape touched.
bool bike_contacts(Bike* bike, const HeightField* hf);
// Contacts with the statues near the frame through the statue grid; marks
// touched statues with the current tick; the rider hitting one fast crashes.
void bike_vs_statues(Bike* bike, Track* track);
// Contacts between two bikes (b's parts as the tested side). With
// `against_state_driven` (b follows received states) the pairs where b's
// front end meets a's rear parts only count. Returns the bits of b's parts
// that touched a.
int bike_vs_bike(Bike* a, Bike* b, bool against_state_driven);

// A crashed rider's shape against the bike's frame and upper fork shapes.
void rider_self_contacts(Bike* bike);

// Whether the bike as it stands would touch the terrain or a statue
// (wheels included); nothing is applied. Race control raises a bike it
// places until this is false.
bool bike_collides(Bike* bike, Track* track);

// The tick's contacts, before the world step, offline: every simulated bike
// against terrain and statues, then every pair in descending frame speed
// (a bike's first bike contact in a tick makes joints, later ones forces).
// Race control sets the physics clock for the tick first.
void contacts_step(Track* track, Bike* const* bikes, int count);
// Online: the local bike against terrain and statues; with a grid slot,
// against each state-driven bike by speed; a touched one is woken
// (touch_bike) and, while simulated, gets its own terrain and statues.
void contacts_step_online(Track* track, Bike* local, Bike* const* others, int count, bool has_grid_slot);

// The struck bike's mark when another's front end hits it: a value that is
// not positive becomes at most this.
constexpr float STRUCK_COLLISION_VALUE = -640;
