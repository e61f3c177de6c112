// The roost particle pool over the track's first billboards, emission from
// wheel contacts and the particles' flight.
#include "track/roost.h"

#include "core/helpers.h"
#include "core/vec.h"
#include "terrain/height_field.h"

#include <cmath>

// The simulation tick; particles move once per tick.
static const float step = 1.0f / 128.0f;

static Billboard* billboard_of(RoostPool* pool, const RoostParticle* p) {
  return array_at<Billboard>(&pool->track->billboards, p->billboard);
}

static void hide(Billboard* b) {
  b->texture = nullptr;
  b->texture_id = 0;
}

void reset_particles(RoostPool* pool, Track* track) {
  pool->track = track;
  pool->active = nullptr;
  pool->free = nullptr;
  pool->active_count = 0;
  // Only particles with a billboard to show them can fly.
  int count = track && track->billboards.items ? track->billboards.count : 0;
  if (count > ROOST_BILLBOARDS) count = ROOST_BILLBOARDS;
  // Those past the track's billboards are cleared too: the flight visits
  // every particle still marked active.
  for (RoostParticle& p : pool->particles) p = RoostParticle{};
  for (int i = count - 1; i >= 0; i--) {
    RoostParticle* p = &pool->particles[i];
    p->billboard = i;
    p->next = pool->free;
    pool->free = p;
    hide(billboard_of(pool, p));
  }
}

bool spawn_particle(RoostPool* pool, const float position[3], const float velocity[3], const RoostEmitter* emitter) {
  RoostParticle* p = pool->free;
  if (!p) return false;
  pool->free = p->next;
  p->emitter = emitter;
  for (int c = 0; c < 3; c++) p->position[c] = position[c], p->velocity[c] = velocity[c];
  Billboard* b = billboard_of(pool, p);
  b->x = position[0], b->y = position[1], b->z = position[2];
  b->size = emitter->size;
  b->texture = emitter->texture;
  b->texture_id = emitter->texture_id;
  for (int c = 0; c < 4; c++) b->colour[c] = emitter->colour[c];
  p->next = pool->active;
  p->active = true;
  pool->active = p;
  pool->active_count++;
  return true;
}

// The flight runs over the pool in its own order: the active list is
// scattered over the pool, and chasing it missed the cache at every
// particle. Only then are the landed ones unlinked, in list order, so both
// lists come out as a walk of the active list would leave them.
void update_particles(RoostPool* pool) {
  if (!pool->track) return;
  const HeightField* hf = &pool->track->terrain;
  int landed = 0;
  for (RoostParticle& particle : pool->particles) {
    RoostParticle* p = &particle;
    if (!p->active) continue;
    const RoostEmitter* e = p->emitter;
    float d = step * e->drag;
    for (int c = 0; c < 3; c++) {
      p->position[c] += p->velocity[c] * step;
      p->velocity[c] -= p->velocity[c] * d;
    }
    p->velocity[1] -= 32 * step;
    Billboard* b = billboard_of(pool, p);
    b->x = p->position[0], b->y = p->position[1], b->z = p->position[2];
    b->size += step * e->grow;
    for (int c = 0; c < 4; c++) b->colour[c] = (uint8_t)clamp(b->colour[c] + e->fade[c], 0, 255);
    // Only a falling particle ends: one thrown up from below the surface
    // flies until it comes down again.
    p->landed = p->velocity[1] < 0 && hf->heights && height_at(hf, p->position[0], p->position[2]) > p->position[1];
    if (p->landed) {
      hide(b);
      landed++;
    }
  }
  RoostParticle** link = &pool->active;
  while (landed > 0) {
    RoostParticle* p = *link;
    if (p->landed) {
      *link = p->next;
      p->next = pool->free;
      p->active = false;
      pool->free = p;
      pool->active_count--;
      landed--;
    } else {
      link = &p->next;
    }
  }
}

static const SurfaceType* surface_under(const HeightField* hf, const float point[3]) {
  if (hf->surface_type_count <= 0 || !hf->surface_types || !hf->tile_map) return nullptr;
  int t = tile_at(hf, point[0], point[2]);
  if (t < 0 || t >= hf->surface_type_count) t = hf->surface_type_count - 1;
  return &hf->surface_types[t];
}

// A full pool takes no particle, and none is freed while a wheel emits:
// only the particles' numbers are drawn then, so that the race's sequence
// goes on as if each had been tried.
static void draw_only(Mt19937* random, int count) {
  for (int i = 0; i < count; i++) mt_next(random);
}

static void emit_splash(RoostPool* pool, const RoostWheel* w, const RoostEmitter* e, int k, int tick, Mt19937* random) {
  Vec3 n = vec3_from(w->normal), v = vec3_from(w->velocity), p = vec3_from(w->point);
  Vec3 u = v - n * dot(v, n);
  float m = length(u);
  // A wheel standing still on the ground gives the splash no direction to
  // go: nothing is thrown, and no further numbers are drawn.
  if (!(m > 0)) return;
  Vec3 side = cross(n, u / m);
  Vec3 D0 = (n + side) * (m * 0.7071067811865476f), D1 = (n - side) * (m * 0.7071067811865476f);
  for (int j = 0; j < k; j++) {
    if (!pool->free) return draw_only(random, 4 * (k - j));
    Vec3 D = ((j ^ tick) & 1) == 0 ? D0 : D1;
    Vec3 position = p + D * (step * j / k);
    Vec3 velocity = D;
    velocity.x += e->randomize * (mt_f24(random) - 0.5f);
    velocity.y += e->randomize * (mt_f24(random) - 0.5f);
    velocity.z += e->randomize * (mt_f24(random) - 0.5f);
    velocity *= mt_f31(random) * e->velocity_scale;
    spawn_particle(pool, &position.x, &velocity.x, e);
  }
}

static void emit_spray(RoostPool* pool, const RoostWheel* w, const RoostEmitter* e, int k, float angle_limit,
                       Mt19937* random) {
  Vec3 pv = vec3_from(w->point_velocity), v = vec3_from(w->velocity), omega = vec3_from(w->angular_velocity);
  if (e->slip_threshold * e->slip_threshold > length_sq(pv)) return;
  Vec3 p = vec3_from(w->point), c = vec3_from(w->centre), a = vec3_from(w->axis);
  float g = 0.049087387f;  // a rolling or locked wheel: a narrow spray at the contact
  if (dot(pv, v) < 0) {
    // The tyre's surface runs against the wheel's travel: it spins, and the
    // faster it spins the wider the arc it throws dirt over.
    float slow2 = e->slow_speed * e->slow_speed, fast2 = e->fast_speed * e->fast_speed;
    float q = fast2 != slow2 ? clamp((length_sq(omega) - slow2) / (fast2 - slow2), 0.0f, 1.0f)
                             : (length_sq(omega) >= fast2 ? 1.0f : 0.0f);
    g = fminf(angle_limit, e->slow_angle + q * (e->fast_angle - e->slow_angle));
  }
  for (int j = 0; j < k; j++) {
    if (!pool->free) return draw_only(random, 4 * (k - j));
    float phi = g * mt_f24(random);
    Vec3 P = c + mat3_axis_angle(a, -phi) * (p - c);
    Vec3 V = v + cross(omega, P - c);  // the body's velocity at P
    Vec3 position = P + V * (step * j / k);
    Vec3 velocity = V;
    velocity.x += e->randomize * (mt_f24(random) - 0.5f);
    velocity.y += e->randomize * (mt_f24(random) - 0.5f);
    velocity.z += e->randomize * (mt_f24(random) - 0.5f);
    velocity *= e->velocity_scale;
    spawn_particle(pool, &position.x, &velocity.x, e);
  }
}

void emit_wheel_roost(RoostPool* pool, const RoostWheel* wheel, int b, float angle_limit, int tick, Mt19937* random) {
  if (!(wheel->depth > 0) || !pool->track) return;
  const SurfaceType* type = surface_under(&pool->track->terrain, wheel->point);
  if (!type || type->roost[0].kind == ROOST_UNUSED) return;
  for (const RoostEmitter& e : type->roost) {
    if (e.kind == ROOST_UNUSED) break;
    float whole = floorf(e.count);
    bool extra = mt_f31(random) < e.count - whole;
    int k = !(whole >= 0) ? 0 : whole >= b ? b : (int)whole + extra;
    if (k > b) k = b;
    if (k <= 0) continue;
    if (e.kind == ROOST_SPLASH) emit_splash(pool, wheel, &e, k, tick, random);
    else emit_spray(pool, wheel, &e, k, angle_limit, random);
  }
}

void emit_roost(RoostPool* pool, const RoostWheel wheels[2], int tick, Mt19937* random) {
  int f = pool->frequency;
  // This draw is taken whatever the density, so the sequence does not
  // depend on the setting.
  int b = f / 100 + ((int)(mt_next(random) % 100) < f % 100 ? 1 : 0);
  if (b == 0) return;
  emit_wheel_roost(pool, &wheels[0], b, 0.3926991f, tick, random);
  emit_wheel_roost(pool, &wheels[1], b, 6.2831855f, tick, random);
}
