// Deformation of the height field and the erosion queues that drive it.
#include "terrain/deform.h"

#include "terrain/height_field.h"

#include <algorithm>
#include <cmath>

void (*terrain_changed_hook)(int i0, int j0, int i1, int j1) = nullptr;

// Keeps sample indices in int range for wild coordinates; far outside the
// grid nothing is changed anyway.
static int grid_index(float g) {
  if (!(g > -1.0e7f)) return -10000000;
  if (g > 1.0e7f) return 10000000;
  return (int)floorf(g);
}

void deform(HeightField* hf, float x, float z, float r, float amount) {
  if (amount == 0 || !hf->heights) return;
  float h = r / hf->s, X = x / hf->s, Z = z / hf->s;
  if (!(h > 0) || !std::isfinite(amount)) return;
  // w x w samples around (c0, r0); only those on the grid are visited, so
  // a huge radius costs no more than the grid.
  long long half = (long long)ceil(std::min((double)h, 1.0e7));
  long long c0 = grid_index(X), r0 = grid_index(Z);
  int N = hf->N;
  long long i_lo = std::max(r0 - half + 1, 0LL), i_hi = std::min(r0 + half, (long long)N - 1);
  long long k_lo = std::max(c0 - half + 1, 0LL), k_hi = std::min(c0 + half, (long long)N - 1);
  for (long long i = i_lo; i <= i_hi && !hf->locked; i++)
    for (long long k = k_lo; k <= k_hi; k++) {
      float d = sqrtf((Z - i) * (Z - i) + (X - k) * (X - k));
      if (d > h) continue;
      float t = d / h;
      float weight = 2 * t * t * t - 3 * t * t + 1;
      float* height = &hf->heights[(size_t)i * N + k];
      *height += amount * weight;
      hf->deformed = true;
      hf->max_height = std::max(hf->max_height, *height);
      hf->min_height = std::min(hf->min_height, *height);
    }
  if (terrain_changed_hook) {
    auto fit = [](long long v) { return (int)std::clamp(v, -100000000LL, 100000000LL); };
    terrain_changed_hook(fit(c0 - half), fit(r0 - half), fit(c0 + half), fit(r0 + half));
  }
  hf->terrain_version++;
}

void erosion_queue_clear(ErosionQueue* queue) { queue->read = queue->write = 0; }

int erosion_queue_count(const ErosionQueue* queue) {
  return (queue->write - queue->read + EROSION_QUEUE_SIZE) % EROSION_QUEUE_SIZE;
}

static const ErosionParams* erosion_at(const HeightField* hf, float x, float z) {
  static ErosionParams defaults;
  static bool ready = false;
  if (hf->surface_type_count <= 0 || !hf->surface_types) {
    if (!ready) erosion_defaults(&defaults), ready = true;
    return &defaults;
  }
  int t = tile_at(hf, x, z);
  if (t < 0 || t >= hf->surface_type_count) t = hf->surface_type_count - 1;
  return &hf->surface_types[t].erosion;
}

// 0 below lo, 1 at hi and above, linear between; a step at hi when the
// range is empty.
static float ramp(float v, float lo, float hi) {
  if (!(hi > lo)) return v >= hi ? 1.0f : 0.0f;
  return std::clamp((v - lo) / (hi - lo), 0.0f, 1.0f);
}

void record_erosion(ErosionQueue* queue, const HeightField* hf, const WheelWear* wheel) {
  if (!(wheel->depth > 0)) return;
  int next = (queue->write + 1) % EROSION_QUEUE_SIZE;
  if (next == queue->read) return;
  const ErosionParams* E = erosion_at(hf, wheel->point[0], wheel->point[2]);
  const float* v = wheel->velocity;
  float s = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  float u = ramp(s, E->erode_off_speed, E->erode_on_speed);
  float fx = wheel->force[0] * u, fz = wheel->force[2] * u;
  queue->entries[queue->write] = {wheel->point[0], wheel->point[2], fx, fz};
  float f2 = fx * fx + fz * fz;
  if (f2 > E->erode_lower * E->erode_lower && f2 > 1.0f / 1024.0f) queue->write = next;
}

void apply_erosion(ErosionQueue* queue, HeightField* hf, const WheelWear wheels[2], const float frame[3],
                   float amount) {
  record_erosion(queue, hf, &wheels[0]);
  record_erosion(queue, hf, &wheels[1]);
  for (int n = 0; n < 4 && queue->read != queue->write; n++) {
    const ErosionEntry e = queue->entries[queue->read];
    float dx = e.x - frame[0], dz = e.z - frame[2];
    // The bike never digs under itself: the entry waits until it has gone.
    if (dx * dx + dz * dz < 100) return;
    queue->read = (queue->read + 1) % EROSION_QUEUE_SIZE;
    const ErosionParams* E = erosion_at(hf, e.x, e.z);
    float m = sqrtf(e.force_x * e.force_x + e.force_z * e.force_z);
    float D = ramp(m, E->erode_lower, E->erode_upper) * E->erode_displacement;
    // The dirt goes opposite to the push the ground gave the wheel.
    float tx = e.x - e.force_x / m * D, tz = e.z - e.force_z / m * D;
    float h0 = height_at(hf, e.x, e.z), h1 = height_at(hf, tx, tz);
    if (h1 - h0 > D * E->erode_max_slope) continue;
    float A = float(amount * (1.0 / 2048.0)) * E->erode_depth;
    deform(hf, e.x, e.z, E->erode_radius, -A);
    deform(hf, tx, tz, E->erode_radius, A);
  }
}
