// Height synthesis: the natural ground (rolling hills, or a stadium floor
// with its stands), the track bed cut along the course with its jumps and
// banked turns, and the shoulders that blend the two.
#include "datagen.h"

#include "core/helpers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds the terrain heights for a design and its course. It lays natural ground over the whole
// grid (hills, or a stadium floor with terraced stands) and a bed that follows that ground along
// the centreline, smoothed three times. Each sample within reach of the track is tied to its
// nearest centreline point: inside the track width it takes the track height, and beyond the edge
// it blends back to natural ground over a shoulder. track_height and terrain_height are the
// lookups used here and by the baker. synthesize_terrain allocates the arrays, which free_terrain
// releases.
static double smoothstep(double t) { return t <= 0 ? 0 : t >= 1 ? 1 : t * t * (3 - 2 * t); }

static double natural_height(const TrackDesign* d, double x, double z, double extent) {
  if (d->surfaces == STADIUM) {
    // Terraced stands around a flat floor.
    double edge = fmin(fmin(x, z), fmin(extent - x, extent - z));
    // t runs from 0 at 24 ft from the border to 1 at 10 ft. At 20 ft, t = 0.286, so floor(1.143 +
    // 0.999) = 2 and the stand reaches half of stand_height.
    double t = (24.0 - edge) / 14.0;
    if (t <= 0) return 0;
    if (t > 1) t = 1;
    return d->stand_height * floor(t * 4.0 + 0.999) / 4.0;
  }
  // Outdoor ground is a base of 40 ft plus fbm hills, an optional Gaussian hill and fine 0.35 ft
  // bumps.
  double hills = d->hill_amplitude * fbm(x / d->hill_scale, z / d->hill_scale, d->seed, 5, 0);
  if (d->hill_radius > 0) {
    double r2 = ((x - d->hill_x) * (x - d->hill_x) + (z - d->hill_z) * (z - d->hill_z)) / (d->hill_radius * d->hill_radius);
    hills += d->hill_height * exp(-0.5 * r2);
  }
  double bumps = 0.35 * fbm(x / 24.0, z / 24.0, d->seed + 17u, 3, 0);
  return 40.0 + hills + bumps;
}

// Linear interpolation of a course array at distance s.
static double course_value(const Course* c, const double* values, double s) {
  // For example, with ds = 2 and s = 5: w = 2.5, k = 2, f = 0.5. The modulo makes the last sample
  // blend into the first.
  double w = wrap_distance(c, s) / c->ds;
  int k = (int)floor(w);
  double f = w - k;
  int k0 = k % c->count, k1 = (k + 1) % c->count;
  return values[k0] + (values[k1] - values[k0]) * f;
}

double track_height(const TrackDesign* design, const Course* c, const Terrain* t, double s, double d) {
  double half = course_value(c, c->width, s) * 0.5;
  // Offsets past the edge are clamped, so shoulder samples take the height at the track edge.
  if (d > half) d = half;
  if (d < -half) d = -half;
  double bank = course_value(c, c->bank, s);
  double h = course_value(c, t->bed, s) + course_value(c, c->profile, s) - tan(bank) * d;
  // The berm stands on the outside: the right in left turns (berm > 0).
  double berm = course_value(c, c->berm, s);
  if (berm != 0 && design->berm_face > 0) {
    // outside is the offset towards the berm side, so half - outside is the distance in from that
    // edge.
    double outside = berm > 0 ? -d : d;
    h += berm_profile(fabs(berm), design->berm_face, half - outside);
  }
  return h;
}

double terrain_height(const Terrain* t, double x, double z) {
  double gx = x / t->s, gz = z / t->s;
  int i = (int)floor(gx), j = (int)floor(gz);
  double fx = gx - i, fz = gz - j;
  // Indices are clamped, so points off the grid take the nearest edge values.
  auto at = [t](int a, int b) {
    a = a < 0 ? 0 : a >= t->N ? t->N - 1 : a;
    b = b < 0 ? 0 : b >= t->N ? t->N - 1 : b;
    return t->height[(size_t)b * t->N + a];
  };
  double top = at(i, j) + (at(i + 1, j) - at(i, j)) * fx;
  double bottom = at(i, j + 1) + (at(i + 1, j + 1) - at(i, j + 1)) * fx;
  return top + (bottom - top) * fz;
}

// Cyclic box filter along the course.
static void smooth_cyclic(double* values, int count, int half) {
  // The filter reads from a copy so that values already smoothed in this pass are not fed back in;
  // the double modulo wraps negative indices round the lap.
  double* copy = (double*)xmalloc(sizeof(double) * count);
  memcpy(copy, values, sizeof(double) * count);
  for (int k = 0; k < count; k++) {
    double sum = 0;
    for (int m = -half; m <= half; m++) sum += copy[((k + m) % count + count) % count];
    values[k] = sum / (2 * half + 1);
  }
  free(copy);
}

void synthesize_terrain(const TrackDesign* d, const Course* c, Terrain* t) {
  // With exponent 9 this gives 1025 samples per side; at 1.25 ft spacing the extent is 1280 ft.
  int N = (1 << (d->size_exponent + 1)) + 1;
  double s = d->spacing, extent = (N - 1) * s;
  size_t count = (size_t)N * N;
  memset(t, 0, sizeof *t);
  t->N = N;
  t->s = s;
  t->natural = (double*)xmalloc(sizeof(double) * count);
  t->height = (double*)xmalloc(sizeof(double) * count);
  t->lateral = (float*)xmalloc(sizeof(float) * count);
  t->along = (float*)xmalloc(sizeof(float) * count);
  t->near = (uint8_t*)xmalloc(count);
  t->bed = (double*)xmalloc(sizeof(double) * c->count);
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) t->natural[(size_t)j * N + i] = natural_height(d, i * s, j * s, extent);

  // The bed follows the ground along the course, smoothed so the track
  // rolls gently instead of copying every hump.
  for (int k = 0; k < c->count; k++) t->bed[k] = natural_height(d, c->x[k], c->z[k], extent);
  int half = (int)lround(d->bed_smoothing / c->ds);
  for (int pass = 0; pass < 3; pass++) smooth_cyclic(t->bed, c->count, half);

  // Nearest centreline point of every sample within reach of the track.
  float* best = (float*)xmalloc(sizeof(float) * count);
  int* nearest = (int*)xmalloc(sizeof(int) * count);
  for (size_t k = 0; k < count; k++) {
    best[k] = 1e30f;
    nearest[k] = -1;
  }
  // One reach for every point, so the point found is the true nearest one
  // and neighbouring stretches of track meet where they are equally far.
  double reach = 0;
  // A single reach covers the widest half-width plus the widest shoulder the formula below can ask
  // for (rise / 0.6), plus 4 ft.
  for (int k = 0; k < c->count; k++) {
    double centre = t->bed[k] + c->profile[k];
    double rise = fabs(centre - natural_height(d, c->x[k], c->z[k], extent)) + 3.0;
    reach = fmax(reach, c->width[k] * 0.5 + fmax(d->shoulder, rise / 0.6) + 4.0);
  }
  for (int k = 0; k < c->count; k++) {
    int i0 = (int)floor((c->x[k] - reach) / s), i1 = (int)ceil((c->x[k] + reach) / s);
    int j0 = (int)floor((c->z[k] - reach) / s), j1 = (int)ceil((c->z[k] + reach) / s);
    if (i0 < 0) i0 = 0;
    if (j0 < 0) j0 = 0;
    if (i1 > N - 1) i1 = N - 1;
    if (j1 > N - 1) j1 = N - 1;
    float reach2 = (float)(reach * reach);
    for (int j = j0; j <= j1; j++)
      for (int i = i0; i <= i1; i++) {
        float dx = (float)(i * s - c->x[k]), dz = (float)(j * s - c->z[k]);
        float d2 = dx * dx + dz * dz;
        size_t at = (size_t)j * N + i;
        // The strict comparison keeps the earlier centreline point when two are equally far.
        if (d2 < reach2 && d2 < best[at]) {
          best[at] = d2;
          nearest[at] = k;
        }
      }
  }

  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) {
      size_t at = (size_t)j * N + i;
      double natural = t->natural[at];
      t->height[at] = natural;
      t->near[at] = 0;
      t->lateral[at] = 1e9f;
      t->along[at] = 0;
      int k = nearest[at];
      if (k < 0) continue;
      double px = i * s - c->x[k], pz = j * s - c->z[k];
      // u is the distance along the tangent and lateral the distance across it. u is clamped to
      // one step so that points beyond the ends of a segment are not extrapolated.
      double u = px * c->tx[k] + pz * c->tz[k];
      double lateral = px * c->tz[k] - pz * c->tx[k];
      if (u > c->ds) u = c->ds;
      if (u < -c->ds) u = -c->ds;
      double along = wrap_distance(c, k * c->ds + u);
      t->near[at] = 1;
      t->lateral[at] = (float)lateral;
      t->along[at] = (float)along;
      double half_width = course_value(c, c->width, along) * 0.5;
      double on_track = track_height(d, c, t, along, lateral);
      double outside = fabs(lateral) - half_width;
      if (outside <= 0) {
        t->height[at] = on_track;
        continue;
      }
      // The shoulder widens until the blend is no steeper than 0.6. A 6 ft cut needs 10 ft.
      double shoulder = fmax(d->shoulder, fabs(on_track - natural) / 0.6);
      if (outside >= shoulder) continue;
      double h = on_track + (natural - on_track) * smoothstep(outside / shoulder);
      // Loose dirt pushed to the edge by the groomer.
      if (d->surfaces == OUTDOOR && outside < 3.0) h += 0.35 * sin(3.14159265358979 * outside / 3.0);
      t->height[at] = h;
    }
  free(best);
  free(nearest);
}

void free_terrain(Terrain* t) {
  free(t->natural);
  free(t->height);
  free(t->lateral);
  free(t->along);
  free(t->near);
  free(t->bed);
  // Zeroing means a second call frees only null pointers.
  memset(t, 0, sizeof *t);
}

double steepest_track_slope(const TrackDesign* d, const Course* c, const Terrain* t, double* at) {
  double steepest = 0;
  *at = 0;
  for (int k = 0; k < c->count; k++) {
    int next = (k + 1) % c->count;
    // The three lines checked are the centre and both sides, each 2 ft inside the edge and never
    // wider than the design's own width allows.
    double half = c->width[k] * 0.5 - 2.0;
    if (d->width * 0.5 - 2.0 < half) half = d->width * 0.5 - 2.0;
    for (int side = -1; side <= 1; side++) {
      double off = side * half;
      double x0 = c->x[k] + off * c->tz[k], z0 = c->z[k] - off * c->tx[k];
      double x1 = c->x[next] + off * c->tz[next], z1 = c->z[next] - off * c->tx[next];
      double run = sqrt((x1 - x0) * (x1 - x0) + (z1 - z0) * (z1 - z0));
      if (run < 1e-6) continue;
      // Slope is the height change between consecutive points over their horizontal run; *at
      // records the distance of the steepest one.
      double slope = fabs(terrain_height(t, x1, z1) - terrain_height(t, x0, z0)) / run;
      if (slope > steepest) {
        steepest = slope;
        *at = k * c->ds;
      }
    }
  }
  return steepest;
}
