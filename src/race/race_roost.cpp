// Roost and wear for the bikes of a race.
#include "race/race_roost.h"

#include "bike/bike.h"
#include "bike/contacts.h"
#include "race/session.h"
#include "terrain/deform.h"
#include "terrain/height_field.h"
#include "track/roost.h"

#include <cstring>

// Converts ODE's dReal triples (double in double-precision builds) to the float records used for
// roost and wear.
static void copy3(float* out, const dReal* in) {
  for (int c = 0; c < 3; c++) out[c] = (float)in[c];
}

// A bike that only follows states made no contacts this tick: ask the
// ground under each wheel (the first touching triangle) instead.
static void query_wheel_contact(BikeWheel* wheel, const HeightField* hf) {
  // When the query finds no contact, only depth is set (to 0); point, normal and velocity keep
  // their old values, so readers must check depth first.
  WheelContact* rec = &wheel->contact;
  dVector3 axle;
  // The wheel's axle is stored in body coordinates and is turned into world coordinates for the
  // terrain query.
  dBodyVectorToWorld(wheel->body, wheel->axle[0], wheel->axle[1], wheel->axle[2], axle);
  Vec3 c = vec3_from(dBodyGetPosition(wheel->body));
  ContactHit hit = wheel_terrain_first(hf, c, normalize(vec3_from(axle)), wheel->radius, wheel->tire_radius);
  // Written as a negated test so that a NaN depth also counts as no contact.
  if (!(hit.depth > 0)) {
    rec->depth = 0;
    return;
  }
  memcpy(rec->point, &hit.point, sizeof rec->point);
  memcpy(rec->normal, &hit.normal, sizeof rec->normal);
  rec->depth = hit.depth;
  dVector3 v;
  // The wheel body's velocity at the contact point itself, taking its spin into account, not just
  // its centre's velocity.
  dBodyGetPointVel(wheel->body, hit.point.x, hit.point.y, hit.point.z, v);
  copy3(rec->velocity, v);
}

// Packs one wheel's contact record and body motion for emit_roost.
static void roost_wheel(const BikeWheel* wheel, RoostWheel* out) {
  const WheelContact* rec = &wheel->contact;
  memcpy(out->point, rec->point, sizeof out->point);
  memcpy(out->normal, rec->normal, sizeof out->normal);
  memcpy(out->point_velocity, rec->velocity, sizeof out->point_velocity);
  out->depth = rec->depth;
  copy3(out->velocity, dBodyGetLinearVel(wheel->body));
  copy3(out->angular_velocity, dBodyGetAngularVel(wheel->body));
  copy3(out->centre, dBodyGetPosition(wheel->body));
  const dReal* R = dBodyGetRotation(wheel->body);
  // ODE stores rotation as a row-major 3x4 matrix. Elements 0, 4 and 8 are its first column: the
  // body's x axis in world coordinates.
  out->axis[0] = (float)R[0], out->axis[1] = (float)R[4], out->axis[2] = (float)R[8];
}

void race_emit_roost(RoostPool* pool, const HeightField* hf, Bike* const* bikes, const int* kinds, int slots,
                     int tick, Mt19937* random) {
  // Only slots with a bike are listed, so the rotation below runs over present bikes only.
  int present[RACE_SLOTS];
  int count = 0;
  for (int s = 0; s < slots && s < RACE_SLOTS; s++)
    if (bikes[s]) present[count++] = s;
  if (!count) return;
  // The starting bike turns with the tick. Example: bikes in slots 0, 2 and 5 at tick 7 give first
  // = 1, so the order is slots 2, 5, 0.
  int first = tick % count;
  for (int n = 0; n < count; n++) {
    int s = present[(first + n) % count];
    Bike* bike = bikes[s];
    // State-driven bikes made no contacts this tick, so their contact records are filled by the
    // terrain query before roost is read from them.
    if (kinds[s] == KIND_STATES)
      for (BikeWheel& wheel : bike->wheels) query_wheel_contact(&wheel, hf);
    RoostWheel wheels[2];
    roost_wheel(&bike->wheels[WHEEL_FRONT], &wheels[0]);
    roost_wheel(&bike->wheels[WHEEL_REAR], &wheels[1]);
    emit_roost(pool, wheels, tick, random);
  }
}

static void wear_wheel(const BikeWheel* wheel, WheelWear* out) {
  const WheelContact* rec = &wheel->contact;
  memcpy(out->point, rec->point, sizeof out->point);
  out->depth = rec->depth;
  // The force is the contact joint's feedback on the wheel body.
  copy3(out->force, rec->feedback.f1);
  copy3(out->velocity, dBodyGetLinearVel(wheel->body));
}

void race_erode(ErosionQueue* queues, HeightField* hf, Bike* const* bikes, const int* kinds, int slots, float amount) {
  for (int s = 0; s < slots && s < RACE_SLOTS; s++) {
    Bike* bike = bikes[s];
    // Missing bikes and state-driven bikes are skipped. Each simulated bike wears the ground
    // through its own slot's queue.
    if (!bike || kinds[s] == KIND_STATES) continue;
    WheelWear wheels[2];
    wear_wheel(&bike->wheels[WHEEL_FRONT], &wheels[0]);
    wear_wheel(&bike->wheels[WHEEL_REAR], &wheels[1]);
    float frame[3];
    copy3(frame, dBodyGetPosition(bike->bodies[BIKE_FRAME]));
    apply_erosion(&queues[s], hf, wheels, frame, amount);
  }
}
