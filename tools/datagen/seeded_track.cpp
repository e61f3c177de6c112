// Tracks from a seed: a closed lap of straights and turns drawn at random
// for the style, kept only when it stays clear of itself and on the
// terrain, with features that fit their straights and can be cleared. The
// same seed always gives the same design, and so the same bytes.
#include "datagen.h"

#include <cmath>
#include <cstdio>
#include <cstring>

static const double kPi = 3.14159265358979323846;

struct StyleRule {
  const char* name;
  const TrackDesign* base;   // lighting, objects and ground from here
  SurfaceSet surfaces;
  int size_exponent;
  double spacing;
  double width;
  double radius_lo, radius_hi;
  double straight_lo, straight_hi;
  double start_straight, gate_line;
  int turns_lo, turns_hi;
  double jump_share;  // how many straights carry a jump rather than rollers
  // Share of the lap at most laid with whoops and rhythm mounds. They are
  // ridden at 15-20 ft/s to keep the wheels down: with one on every
  // straight without a jump, an outdoor lap of 3341 ft spent 80 of its
  // 136 s in them, and a field of riders bunched up at each.
  double bump_share;
  // Whoops and rhythm mounds begin this far past the turn before: 30 ft on,
  // riders met the first whoop still leant over and slow, and fell on it.
  double bump_lead;
};

static const StyleRule rules[] = {
    {"outdoor", &rabbithill_design, OUTDOOR, 9, 1.25, 28, 55, 160, 140, 380, 460, 170, 6, 9, 0.65, 0.12, 60},
    // A stadium lane keeps a line 9 ft off its centre clear of the block
    // rows, and its turns open enough for the inside line (26 ft turns on a
    // 20 ft lane threw riders down on the inside and onto the blocks).
    {"stadium", &harborarena_design, STADIUM, 8, 1.0, 24, 34, 50, 60, 180, 240, 80, 5, 8, 0.6, 1.0, 30},
    {"sand", &rabbithill_design, SAND, 9, 1.25, 26, 60, 170, 150, 400, 460, 170, 5, 8, 0.35, 0.12, 60},
};

bool track_style_from_name(const char* name, TrackStyle* style) {
  for (int k = 0; k < 3; k++)
    if (!strcmp(rules[k].name, name)) {
      *style = (TrackStyle)k;
      return true;
    }
  return false;
}

// Lays out one candidate lap; false when it does not close well.
static bool try_layout(const StyleRule* r, Rng* rng, SeededTrack* out) {
  int turns = r->turns_lo + (int)(rng_next(rng) % (uint32_t)(r->turns_hi - r->turns_lo + 1));
  int n = 0;
  double heading = 0, headings[64];
  out->moves[n++] = {STRAIGHT, r->start_straight, 0, 0, false};
  headings[0] = 0;
  for (int t = 0; t < turns; t++) {
    bool last = t == turns - 1;
    bool right = !last && rng_unit(rng) < 0.25;
    double angle = last ? 0 : right ? rng_range(rng, 30, 90) : rng_range(rng, 40, 140);
    double radius = rng_range(rng, r->radius_lo, r->radius_hi);
    out->moves[n++] = {right ? RIGHT : LEFT, 0, radius, angle, false};
    heading += right ? angle : -angle;
    if (last) break;
    headings[n] = heading;
    out->moves[n++] = {STRAIGHT, rng_range(rng, r->straight_lo, r->straight_hi), 0, 0, false};
  }
  // The closing turn brings the heading round: keep it a real turn.
  double closing = fmod(360.0 + heading, 360.0);
  if (closing < 30 || closing > 200) return false;
  // The two straights that close the lap: the most nearly square pair.
  int a = -1, b = -1;
  double best = 0.5;
  for (int i = 2; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      if (out->moves[i].kind != STRAIGHT || out->moves[j].kind != STRAIGHT) continue;
      double square = fabs(sin((headings[i] - headings[j]) * kPi / 180));
      if (square > best) best = square, a = i, b = j;
    }
  if (a < 0) return false;
  out->moves[a].stretch = out->moves[b].stretch = true;
  out->design.moves = out->moves;
  out->design.move_count = n;
  return true;
}

// Features for every straight but the start: a jump where the straight is
// long enough and the approach gives the speed, rollers or whoops elsewhere
// while the lap's share of them lasts, one section of each kind at most
// where the share is capped.
static void add_features(const StyleRule* r, Rng* rng, const Course* c, SeededTrack* out) {
  TrackDesign* d = &out->design;
  int count = 0;
  double bumps_left = r->bump_share * c->length;
  bool capped = r->bump_share < 1.0, used[2] = {false, false};
  for (int m = 1; m < d->move_count && count < 16; m++) {
    if (d->moves[m].kind != STRAIGHT) continue;
    double length = (m + 1 < d->move_count ? c->move_start[m + 1] : c->length) - c->move_start[m];
    double room = length - r->bump_lead - 20;
    Feature f = {};
    f.move = m;
    f.at = 30;
    bool placed = false;
    if (rng_unit(rng) < r->jump_share) {
      static const FeatureKind kinds[] = {TABLETOP, DOUBLE, TRIPLE, STEP_UP};
      for (int attempt = 0; attempt < 6 && !placed; attempt++) {
        f.kind = kinds[rng_next(rng) % 4];
        f.height = rng_range(rng, 4.0, r->surfaces == STADIUM ? 6.0 : 7.5);
        f.face = ceil(1.5 * f.height / tan(rng_range(rng, 27, 34) * kPi / 180));
        f.top = f.kind == TABLETOP ? rng_range(rng, 25, 60) : f.kind == STEP_UP ? rng_range(rng, 40, 60) : rng_range(rng, 20, 40);
        f.height2 = f.kind == STEP_UP ? f.height + rng_range(rng, 2, 3.5) : f.kind == TABLETOP ? 0 : f.height;
        f.landing = ceil(f.height2 > f.height ? f.height2 * 4.5 : f.height * 4.2);
        f.at = length > 200 ? rng_range(rng, 50, fmin(120, length * 0.3)) : 30;
        double v_min, v_max;
        placed = feature_length(&f) <= length - f.at - 20 && jump_speed_window(&f, &v_min, &v_max) &&
                 v_min < 0.85 * approach_speed(d, &f);
      }
    }
    if (!placed) {
      bool whoops = rng_unit(rng) < 0.5;
      if (capped && used[whoops]) whoops = !whoops;
      f.kind = whoops ? WHOOPS : RHYTHM;
      f.height = whoops ? rng_range(rng, 2.0, 2.6) : rng_range(rng, 2.5, 3.5);
      f.spacing = whoops ? 14 : 20;
      f.count = (int)fmin(14, floor(fmin(room, bumps_left) / f.spacing));
      f.at = r->bump_lead;
      placed = f.count >= 4 && !(capped && used[whoops]);
      if (placed) {
        bumps_left -= f.count * f.spacing;
        used[whoops] = true;
      }
    }
    if (placed) out->features[count++] = f;
  }
  d->features = out->features;
  d->feature_count = count;
}

bool seeded_design(uint32_t seed, TrackStyle style, const char* name, const char* display_name, SeededTrack* out,
                   char* error, int error_size) {
  const StyleRule* r = &rules[style];
  memset(out, 0, sizeof *out);
  snprintf(out->folder, sizeof out->folder, "%s", name);
  snprintf(out->display_name, sizeof out->display_name, "%s", display_name);
  Rng rng = {hash_u32(seed * 2654435761u + 97u * (uint32_t)style + 1u)};
  TrackDesign* d = &out->design;
  *d = *r->base;
  d->folder = out->folder;
  d->display_name = out->display_name;
  d->seed = hash_u32(seed ^ 0x5eedu) + (uint32_t)style;
  d->surfaces = r->surfaces;
  d->size_exponent = r->size_exponent;
  d->spacing = r->spacing;
  d->width = r->width;
  d->gate_line = r->gate_line;
  d->start_gates = 40;
  d->gate_spacing = 3.0;
  out->zones[0] = {-10, 40, 130, 50};
  d->zones = out->zones;
  d->zone_count = 1;
  d->features = nullptr;
  d->feature_count = 0;
  d->surface_zones = nullptr;
  d->surface_zone_count = 0;
  double extent = (1 << (r->size_exponent + 1)) * r->spacing;
  if (style != STYLE_STADIUM) {
    // A hill somewhere under the lap, higher for the outdoor style.
    d->hill_height = rng_range(&rng, style == STYLE_SAND ? 15 : 30, style == STYLE_SAND ? 30 : 50);
    d->hill_x = rng_range(&rng, 0.3, 0.7) * extent;
    d->hill_z = rng_range(&rng, 0.3, 0.7) * extent;
    d->hill_radius = rng_range(&rng, 0.25, 0.35) * extent;
    d->trees = style == STYLE_SAND ? 60 : 200;
  }
  for (int attempt = 0; attempt < 3000; attempt++) {
    d->start_x = 0;
    d->start_z = 0;
    if (!try_layout(r, &rng, out)) continue;
    Course c;
    char why[256];
    if (!build_course(d, &c, why, sizeof why)) continue;
    // Centre the lap on the terrain; it has to fit with room for the pad.
    double x0 = 1e30, x1 = -1e30, z0 = 1e30, z1 = -1e30;
    for (int k = 0; k < c.count; k++) {
      x0 = fmin(x0, c.x[k]), x1 = fmax(x1, c.x[k]);
      z0 = fmin(z0, c.z[k]), z1 = fmax(z1, c.z[k]);
    }
    double margin = 85;
    bool fits = x1 - x0 < extent - 2 * margin && z1 - z0 < extent - 2 * margin;
    double a, b;
    bool clear = course_clearance(&c, 150, &a, &b) > 2.7 * r->width;
    // Nothing else comes near the start pad.
    for (int k = 0; clear && k < c.count; k++) {
      double s = k * c.ds;
      if (s > d->gate_line + 300 && s < c.length + d->gate_line - 300) {
        int g = course_index(&c, d->gate_line);
        clear = hypot(c.x[k] - c.x[g], c.z[k] - c.z[g]) > 110;
      }
    }
    free_course(&c);
    if (!fits || !clear) continue;
    d->start_x = 0.5 * extent - 0.5 * (x0 + x1);
    d->start_z = 0.5 * extent - 0.5 * (z0 + z1);
    if (!build_course(d, &c, why, sizeof why)) continue;
    add_features(r, &rng, &c, out);
    free_course(&c);
    // The features must still fit once placed.
    if (!build_course(d, &c, why, sizeof why)) continue;
    free_course(&c);
    return true;
  }
  snprintf(error, error_size, "no %s layout found for seed %u", r->name, seed);
  return false;
}

const TrackDesign* sandyhollow_design() {
  static SeededTrack track;
  static bool made = false;
  if (!made) {
    char error[256];
    made = seeded_design(7, STYLE_SAND, "sandyhollow", "Sandy Hollow", &track, error, sizeof error);
  }
  return made ? &track.design : nullptr;
}
