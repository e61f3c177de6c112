// Jumps as a rider on the 250 four-stroke meets them: the flight from a lip,
// the window of lip speeds that lands safely, and the speed the approach
// allows, so a design can be checked for jumps nobody can clear.
#include "datagen.h"

#include <cmath>

static const double kGravity = 32.0;
// The 250 four-stroke with a rider: its pull out of a turn (about a third
// of a g over the first hundred feet) and the grip it turns on.
static const double kPull = 11.0;       // ft/s^2
static const double kTopSpeed = 75.0;   // ft/s
static const double kTurnGrip = 0.6;    // lateral g through a bermed turn

double jump_landing(const Feature* f, double v) {
  double angle = atan(lip_slope(f));
  double x0 = f->face, y0 = f->height;
  double vx = v * cos(angle), vy = v * sin(angle);
  double end = feature_length(f) + 200;
  for (double t = 0.002;; t += 0.002) {
    double x = x0 + vx * t, y = y0 + vy * t - 0.5 * kGravity * t * t;
    if (x > end) return end;
    if (y <= feature_height(f, x)) return x;
  }
}

// The stretch of a feature a bike should come down on.
static bool safe_zone(const Feature* f, double* from, double* to) {
  double length = feature_length(f);
  switch (f->kind) {
    case TABLETOP:
      *from = f->face + f->top;
      *to = length;
      return true;
    case DOUBLE:
    case TRIPLE:
      // From the top of the landing mound to the foot of its landing.
      *from = length - f->landing - 2.0;
      *to = length;
      return true;
    case STEP_UP:
      *from = length - f->landing - f->top;
      *to = length - f->landing;
      return true;
    case RHYTHM:
    case WHOOPS: return false;
  }
  return false;
}

bool jump_speed_window(const Feature* f, double* v_min, double* v_max) {
  double from, to;
  if (!safe_zone(f, &from, &to)) return false;
  // Landing distance grows with speed: bisect for both ends of the zone.
  auto speed_reaching = [f](double u) {
    double lo = 1, hi = 150;
    for (int k = 0; k < 40; k++) {
      double mid = 0.5 * (lo + hi);
      if (jump_landing(f, mid) < u) lo = mid;
      else hi = mid;
    }
    return hi;
  };
  *v_min = speed_reaching(from);
  *v_max = speed_reaching(to);
  return true;
}

double approach_speed(const TrackDesign* d, const Feature* f) {
  // Out of the turn before the feature's straight, at the grip it allows.
  double exit = kTopSpeed;
  for (int m = f->move - 1; m >= 0; m--)
    if (d->moves[m].kind != STRAIGHT) {
      exit = sqrt(kTurnGrip * kGravity * d->moves[m].radius);
      break;
    }
  double run = f->at + f->face;
  return fmin(kTopSpeed, sqrt(exit * exit + 2 * kPull * run));
}
