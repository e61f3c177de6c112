// The roost particle pool over the track's first billboards, emission from
// wheel contacts and the particles' flight.
#include "track/roost.h"

#include "core/helpers.h"
#include "core/vec.h"
#include "terrain/height_field.h"

#include <algorithm>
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
  pool->next_serial = 0;
  // A new track's heights may sit where the last one's were.
  pool->tops_heights = nullptr;
  pool->quiet_steps = 0;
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
  p->prev = nullptr;
  if (pool->active) pool->active->prev = p;
  p->serial = pool->next_serial++;
  p->active = true;
  pool->active = p;
  pool->active_count++;
  return true;
}

// Samples per block side of the ground tops, as a power of two.
constexpr int TOP_SHIFT = 2;
// A changing terrain (wear) keeps its tops unused until it has been still
// this many steps: taking them again reads every sample.
constexpr int TOPS_QUIET_STEPS = 512;

// The height query's own clamp (NaN to the low end), written as compares:
// fminf and fmaxf are calls at this build's flags.
static inline float clamp_grid(float g) {
  g = g > -1.0e7f ? g : -1.0e7f;
  return g < 1.0e7f ? g : 1.0e7f;
}

static bool tops_current(const RoostPool* pool, const HeightField* hf) {
  return pool->tops_heights == hf->heights && pool->tops_N == hf->N && pool->tops_spacing == hf->s &&
         pool->tops_version == hf->terrain_version;
}

// The interpolated height within a block is a mix of its samples, above
// their highest only by rounding: a few units in the last place of the
// largest magnitude, far less than the 1/65536 of it added here.
static void take_tops(RoostPool* pool, const HeightField* hf) {
  int N = hf->N, last = N - 1, span = 1 << TOP_SHIFT;
  // Block a spans samples a * span ... a * span + span, both ends included.
  int side = (last + span - 1) >> TOP_SHIFT;
  pool->tops.assign((size_t)side * side, -INFINITY);
  std::vector<float> big((size_t)side * side, 0.0f), row_high(side), row_big(side);
  for (int j = 0; j < N; j++) {
    const float* row = hf->heights + (size_t)j * N;
    for (int a = 0; a < side; a++) {
      float high = -INFINITY, mag = 0;
      for (int i = a << TOP_SHIFT, end = std::min(i + span, last); i <= end; i++)
        high = row[i] > high ? row[i] : high, mag = fabsf(row[i]) > mag ? fabsf(row[i]) : mag;
      row_high[a] = high, row_big[a] = mag;
    }
    for (int b = std::max(0, (j - 1) >> TOP_SHIFT), b_end = std::min(side - 1, j >> TOP_SHIFT); b <= b_end; b++)
      for (int a = 0; a < side; a++) {
        size_t k = (size_t)b * side + a;
        if (row_high[a] > pool->tops[k]) pool->tops[k] = row_high[a];
        if (row_big[a] > big[k]) big[k] = row_big[a];
      }
  }
  for (size_t k = 0; k < pool->tops.size(); k++) pool->tops[k] += big[k] * (1.0f / 65536) + 1.0e-30f;
  pool->tops_side = side;
  pool->tops_heights = hf->heights;
  pool->tops_N = N;
  pool->tops_spacing = hf->s;
  pool->tops_version = hf->terrain_version;
}

// The tops when they hold for the terrain as it is, else null.
static const float* ground_tops(RoostPool* pool, const HeightField* hf) {
  if (!hf->heights || hf->N < 2) return nullptr;
  if (hf->terrain_version != pool->seen_version) pool->seen_version = hf->terrain_version, pool->quiet_steps = 0;
  else if (pool->quiet_steps < TOPS_QUIET_STEPS) pool->quiet_steps++;
  if (tops_current(pool, hf)) return pool->tops.data();
  bool fresh = pool->tops_heights != hf->heights || pool->tops_N != hf->N || pool->tops_spacing != hf->s;
  if (!fresh && pool->quiet_steps < TOPS_QUIET_STEPS) return nullptr;
  take_tops(pool, hf);
  return pool->tops.data();
}

static float block_top(const RoostPool* pool, const HeightField* hf, float x, float z) {
  int last = pool->tops_side - 1;
  int a = (int)floorf(clamp_grid(x / hf->s)) >> TOP_SHIFT, b = (int)floorf(clamp_grid(z / hf->s)) >> TOP_SHIFT;
  a = a < 0 ? 0 : a > last ? last : a;
  b = b < 0 ? 0 : b > last ? last : b;
  return pool->tops[(size_t)b * pool->tops_side + a];
}

// The flight runs over the pool in its own order: the active list is
// scattered over the pool, and chasing it missed the cache at every
// particle. The landed ones then leave the list newest first, which is its
// order, so both lists come out as a walk of the active list would leave
// them.
void update_particles(RoostPool* pool) {
  if (!pool->track) return;
  const HeightField* hf = &pool->track->terrain;
  const float* tops = ground_tops(pool, hf);
  pool->landed.clear();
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
    for (int c = 0; c < 4; c++)
      if (e->fade[c] != 0) b->colour[c] = (uint8_t)clamp(b->colour[c] + e->fade[c], 0, 255);
    // Only a falling particle ends: one thrown up from below the surface
    // flies until it comes down again.
    if (!(p->velocity[1] < 0) || !hf->heights) continue;
    if (tops && p->position[1] > block_top(pool, hf, p->position[0], p->position[2])) continue;
    if (height_at(hf, p->position[0], p->position[2]) > p->position[1]) {
      hide(b);
      pool->landed.push_back(p);
    }
  }
  // Serials are compared by their difference, so they may wrap.
  std::sort(pool->landed.begin(), pool->landed.end(),
            [](const RoostParticle* x, const RoostParticle* y) { return (int32_t)(x->serial - y->serial) > 0; });
  for (RoostParticle* p : pool->landed) {
    if (p->prev) p->prev->next = p->next;
    else pool->active = p->next;
    if (p->next) p->next->prev = p->prev;
    p->next = pool->free;
    p->prev = nullptr;
    p->active = false;
    pool->free = p;
    pool->active_count--;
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
