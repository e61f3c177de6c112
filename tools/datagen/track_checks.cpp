// Checks a track designer makes of a built track, shared by the tests and
// the generator's report: whether any short way across skips part of the
// lap without being blocked or caught by the timing gates.
#include "datagen.h"

#include "assets/shape.h"
#include "core/helpers.h"
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Course distance of the centreline point nearest to (x, z).
static double nearest_distance(const Course* c, double x, double z) {
  // Squared distances are compared, so best starts far above any real one. On an empty course the
  // loop never runs and the result is 0.
  double best = 1e30;
  int at = 0;
  for (int k = 0; k < c->count; k++) {
    double d2 = (c->x[k] - x) * (c->x[k] - x) + (c->z[k] - z) * (c->z[k] - z);
    if (d2 < best) {
      best = d2;
      at = k;
    }
  }
  // Index times sample spacing gives distance along the course: point 40 with ds 2.5 ft lies at
  // 100 ft.
  return at * c->ds;
}

// Treats the path as a bike half_width to either side of the segment. It is blocked when any
// obstacle's circle, grown by half_width, comes within reach of the segment.
static bool path_blocked(double x0, double z0, double x1, double z1, const Obstacle* obstacles, int count,
                         double half_width) {
  double dx = x1 - x0, dz = z1 - z0, length2 = dx * dx + dz * dz;
  for (int k = 0; k < count; k++) {
    const Obstacle* o = &obstacles[k];
    // t is where the obstacle centre projects onto the segment, as a fraction of its length. A
    // zero-length path uses its start point.
    double t = length2 > 0 ? ((o->x - x0) * dx + (o->z - z0) * dz) / length2 : 0;
    // Clamping to [0, 1] measures to the nearest point of the segment, so an obstacle beyond
    // either end is measured to that end.
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double px = x0 + t * dx - o->x, pz = z0 + t * dz - o->z, reach = o->r + half_width;
    // The comparison is strict, so a path that exactly grazes reach is not blocked.
    if (px * px + pz * pz < reach * reach) return true;
  }
  return false;
}

// Whether the path passes through the gate's zone: the half-disc of its
// size on the side its normal points to.
static bool path_passes_gate(double x0, double z0, double x1, double z1, const TimingGate* g) {
  double length = hypot(x1 - x0, z1 - z0);
  // Samples lie at most 0.5 ft apart, both ends included. A 3 ft path gives steps = 7, with points
  // at t = 0, 1/7, ..., 1.
  int steps = (int)ceil(length / 0.5) + 1;
  for (int k = 0; k <= steps; k++) {
    double t = (double)k / steps;
    double px = x0 + (x1 - x0) * t - g->position[0], pz = z0 + (z1 - z0) * t - g->position[2];
    // The dot product with the normal keeps only the forward half of the disc. A point exactly on
    // the gate line counts.
    if (px * px + pz * pz <= (double)g->size * g->size && px * g->normal[0] + pz * g->normal[2] >= 0) return true;
  }
  return false;
}

// Counts pairs of sampled centreline points a, b that form a shortcut. The straight line from a to
// b must skip more than min_skipped of lap one way and leave more than that the other way, be
// shorter than max_straight, not be blocked, and miss the zone of some gate lying in the skipped
// stretch. worst gets the shortest such pair. When none is found, worst->straight stays 1e30 and
// its other fields are untouched.
int find_shortcuts(const Course* c, const TimingGate* gates, int gate_count, const Obstacle* obstacles,
                   int obstacle_count, double min_skipped, double max_straight, double half_width, double step,
                   Shortcut* worst) {
  // Allocating at least one element keeps xmalloc from a zero size when there are no gates.
  double* gate_at = (double*)xmalloc(sizeof(double) * (gate_count > 0 ? gate_count : 1));
  // Each gate is placed at the course distance of its nearest centreline point, so it can be
  // compared with a and b along the lap.
  for (int g = 0; g < gate_count; g++) gate_at[g] = nearest_distance(c, gates[g].position[0], gates[g].position[2]);
  // Testing every stride-th point keeps tested points about step feet apart: step 10 with ds 2.5
  // gives stride 4. A step at or below ds tests every point.
  int stride = step > c->ds ? (int)lround(step / c->ds) : 1;
  int found = 0;
  worst->straight = 1e30;
  for (int a = 0; a < c->count; a += stride)
    for (int b = 0; b < c->count; b += stride) {
      // From a forward to b, skipping what lies between them.
      double skipped = wrap_distance(c, (b - a) * c->ds);
      // Both ways round the points lie far apart along the lap.
      if (skipped <= min_skipped || c->length - skipped <= min_skipped) continue;
      double straight = hypot(c->x[b] - c->x[a], c->z[b] - c->z[a]);
      if (straight >= max_straight) continue;
      if (path_blocked(c->x[a], c->z[a], c->x[b], c->z[b], obstacles, obstacle_count, half_width)) continue;
      bool caught = false;
      for (int g = 0; g < gate_count && !caught; g++) {
        // The gate lies in the skipped stretch only when strictly between 0 and skipped ahead of
        // a. A gate exactly at a or b is ignored.
        double into = wrap_distance(c, gate_at[g] - a * c->ds);
        if (into <= 0 || into >= skipped) continue;
        // The loop stops at the first gate the path misses.
        caught = !path_passes_gate(c->x[a], c->z[a], c->x[b], c->z[b], &gates[g]);
      }
      if (caught) continue;
      found++;
      // Because the test is strict, the first pair found among equally short ones is kept.
      if (straight < worst->straight) *worst = {a * c->ds, b * c->ds, straight};
    }
  free(gate_at);
  return found;
}

// Gathers the collision spheres of statues from first_track_statue onwards as ground-plane
// circles. Statues without a shape add none. The first pass counts spheres so that one allocation
// fits them all; the caller frees it.
Obstacle* track_obstacles(const Track* track, int* count) {
  int total = 0;
  for (int k = track->first_track_statue; k < track->statues.count; k++) {
    const Statue* s = array_at<Statue>(&track->statues, k);
    if (s->shape) total += s->shape->count;
  }
  Obstacle* obstacles = (Obstacle*)xmalloc(sizeof(Obstacle) * (total > 0 ? total : 1));
  int n = 0;
  for (int k = track->first_track_statue; k < track->statues.count; k++) {
    const Statue* s = array_at<Statue>(&track->statues, k);
    if (!s->shape) continue;
    const float* m = s->orientation;
    for (int i = 0; i < s->shape->count; i++) {
      const ShapeSphere* sp = &s->shape->spheres[i];
      // The sphere's offset is turned by the statue's orientation matrix and added to its
      // position. No height is kept, so a sphere blocks at whatever height it sits.
      obstacles[n].x = s->x + sp->x * m[0] + sp->y * m[3] + sp->z * m[6];
      obstacles[n].z = s->z + sp->x * m[2] + sp->y * m[5] + sp->z * m[8];
      obstacles[n].r = sp->r;
      n++;
    }
  }
  *count = n;
  return obstacles;
}

static const double kDegrees = 180.0 / 3.14159265358979323846;

// Returns false only when the course cannot be built, after printing the error after the folder
// name. On success it frees everything it built.
bool report_track(const TrackDesign* d, FILE* out) {
  Course c;
  char error[256];
  if (!build_course(d, &c, error, sizeof error)) {
    fprintf(out, "%s: %s\n", d->folder, error);
    return false;
  }
  Terrain t;
  synthesize_terrain(d, &c, &t);
  double at, a, b;
  // slope is a rise over run, turned into degrees by atan below. at receives the course distance
  // where it occurs.
  double slope = steepest_track_slope(d, &c, &t, &at);
  // The extreme seeds let the first bed value replace both. berm keeps the largest magnitude, so
  // berms on either side count alike.
  double low = 1e30, high = -1e30, berm = 0;
  for (int k = 0; k < c.count; k++) {
    low = fmin(low, t.bed[k]);
    high = fmax(high, t.bed[k]);
    berm = fmax(berm, fabs(c.berm[k]));
  }
  // A berm's face steepens to its top; a rider leans on its middle.
  double top = d->berm_face > 0 ? atan(1.7 * berm / d->berm_face) * kDegrees : 0;
  // The top's slope scaled by 0.5^0.7 (about 0.62) gives the angle half way up. With no berm_face,
  // both angles print as 0.
  double middle = d->berm_face > 0 ? atan(1.7 * berm / d->berm_face * pow(0.5, 0.7)) * kDegrees : 0;
  // Distance from the gate line to the start of move 1.
  double straight = c.move_start[1] - d->gate_line;
  // a and b receive the two course distances of the closest approach printed below.
  double clear = course_clearance(&c, 150, &a, &b);
  fprintf(out,
          "%s (%s): lap %.0f ft, closing arc %.1f deg, closest approach %.1f ft (at %.0f and %.0f ft)\n"
          "  steepest ridden face %.1f deg at %.0f ft, relief %.0f ft, start straight %.0f ft, %d gate places\n"
          "  berms up to %.1f ft, face %.0f deg at the top and %.0f deg half way up\n",
          d->folder, d->display_name, c.length, c.closing_arc, clear, a, b,
          atan(slope) * kDegrees, at, high - low, straight, d->start_gates, berm, top, middle);
  for (int f = 0; f < d->feature_count; f++) {
    const Feature* feature = &d->features[f];
    // kinds is indexed by feature->kind, so its order has to follow the kind values.
    static const char* const kinds[] = {"tabletop", "double", "step-up", "rhythm", "whoops", "triple"};
    double start = c.move_start[feature->move] + feature->at;
    fprintf(out, "  %-8s at %5.0f ft: %.1f ft", kinds[feature->kind], start, feature->height);
    // These kinds are printed by count and spacing instead of a landing speed window.
    if (feature->kind == RHYTHM || feature->kind == WHOOPS) {
      fprintf(out, " x %d every %.0f ft\n", feature->count, feature->spacing);
      continue;
    }
    double v_min, v_max, v = approach_speed(d, feature);
    jump_speed_window(feature, &v_min, &v_max);
    fprintf(out, ", lip %.0f deg, lands at %.0f-%.0f ft/s, approach allows %.0f ft/s\n",
            atan(lip_slope(feature)) * kDegrees, v_min, v_max, v);
  }
  free_terrain(&t);
  free_course(&c);
  return true;
}
