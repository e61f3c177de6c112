// Bike art: for every asset prefix of the catalogue the frame, upper and
// lower fork, swing arm, side and front plate models (with coarser "_lod"
// versions) and the bike texture in its maker family's colours; the two
// wheels and their textures. Parts are laid out on the catalogue geometry
// in the build frame and written relative to their own body's centre.
#include "art.h"
#include "datagen.h"

#include "bike/catalogue.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

// ---- Texture layout shared by every bike texture (512 x 512; s right, t down).
// The upper half is a side view of the bodywork, projected onto the parts
// across the box below; the strips under it are plain materials.
static const float kSideZ0 = 1.2f, kSideZ1 = 7.6f, kSideY0 = 0.8f, kSideY1 = 3.8f;
static const UvRect kSideView = {0, 0, 1, 0.5f};
static const UvRect kPlastic = {0.02f, 0.52f, 0.23f, 0.55f};
static const UvRect kSeat = {0.27f, 0.52f, 0.48f, 0.55f};
static const UvRect kFrameMetal = {0.52f, 0.52f, 0.73f, 0.55f};
static const UvRect kEngine = {0.77f, 0.52f, 0.98f, 0.55f};
static const UvRect kPipe = {0.02f, 0.58f, 0.23f, 0.61f};
static const UvRect kSilencer = {0.27f, 0.58f, 0.48f, 0.61f};
static const UvRect kStanchion = {0.52f, 0.58f, 0.73f, 0.61f};
static const UvRect kForkTube = {0.77f, 0.58f, 0.98f, 0.61f};
static const UvRect kBlack = {0.02f, 0.64f, 0.23f, 0.67f};
static const UvRect kRadiator = {0.27f, 0.64f, 0.48f, 0.67f};
static const UvRect kBar = {0.52f, 0.64f, 0.73f, 0.67f};
static const UvRect kFender = {0.77f, 0.64f, 0.98f, 0.67f};
static const UvRect kAccent = {0.02f, 0.70f, 0.23f, 0.73f};
// Plates span the whole picture: they are meant for the number plate texture.
static const UvRect kPlateFace = {0, 0, 1, 1};
static const UvRect kPlateEdge = {0.02f, 0.45f, 0.06f, 0.55f};

enum EngineKind { FOUR_STROKE_BIG, FOUR_STROKE, TWO_STROKE_BIG, TWO_STROKE };

struct BikeLook {
  EngineKind engine;
  float scale;  // engine size
};

static BikeLook look_for(const BikeModel* m) {
  const char* c = m->sound_class;
  if (!strcmp(c, "450f")) return {FOUR_STROKE_BIG, 1.0f};
  if (!strcmp(c, "250f")) return {FOUR_STROKE, 0.9f};
  if (!strcmp(c, "250")) return {TWO_STROKE_BIG, 0.88f};
  return {TWO_STROKE, 0.76f};
}

// Detail 0 is the full model; 1 and 2 are the "_lod5" and "_lod7" versions.
static int sides_for(int detail, int full) {
  int s = full >> detail;
  return s < 3 ? 3 : s;
}

// The steering axis, from the lower towards the upper fork centre.
static void steering_axis(const BikeModel* m, float axis[3]) {
  for (int k = 0; k < 3; k++) axis[k] = m->fork_upper_pos[k] - m->fork_lower_pos[k];
  float l = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  for (int k = 0; k < 3; k++) axis[k] /= l;
}

static void along(const float base[3], const float axis[3], float s, float x, float out[3]) {
  out[0] = base[0] + axis[0] * s + x;
  out[1] = base[1] + axis[1] * s;
  out[2] = base[2] + axis[2] * s;
}

static void shift(std::vector<ArtMesh>* meshes, const float body[3]) {
  for (ArtMesh& m : *meshes)
    for (ArtVertex& v : m.v)
      for (int c = 0; c < 3; c++) v.p[c] -= body[c];
}

static void tube2(ArtMesh* m, const float a[3], const float b[3], float r, int sides, UvRect uv, bool caps) {
  float path[2][3] = {{a[0], a[1], a[2]}, {b[0], b[1], b[2]}};
  float radii[2] = {r, r};
  add_tube(m, path, radii, 2, sides, uv, caps);
}

// Both sides' copies of a path given for the right side (x > 0).
static void mirrored_tube(ArtMesh* m, const float (*path)[3], const float* radii, int count, int sides, UvRect uv,
                          float sx = 1, float sy = 1) {
  add_tube(m, path, radii, count, sides, uv, false, sx, sy);
  std::vector<float> left((size_t)count * 3);
  for (int i = 0; i < count; i++) left[3 * i] = -path[i][0], left[3 * i + 1] = path[i][1], left[3 * i + 2] = path[i][2];
  add_tube(m, (const float(*)[3])left.data(), radii, count, sides, uv, false, sx, sy);
}

// Side-view projection box for bodywork slabs.
static UvRect side_rect(const float* yz, int count) {
  float ylo = 1e9f, yhi = -1e9f, zlo = 1e9f, zhi = -1e9f;
  for (int i = 0; i < count; i++) {
    ylo = fminf(ylo, yz[2 * i]), yhi = fmaxf(yhi, yz[2 * i]);
    zlo = fminf(zlo, yz[2 * i + 1]), zhi = fmaxf(zhi, yz[2 * i + 1]);
  }
  UvRect r;
  r.s0 = kSideView.s0 + (kSideView.s1 - kSideView.s0) * (zlo - kSideZ0) / (kSideZ1 - kSideZ0);
  r.s1 = kSideView.s0 + (kSideView.s1 - kSideView.s0) * (zhi - kSideZ0) / (kSideZ1 - kSideZ0);
  r.t0 = kSideView.t0 + (kSideView.t1 - kSideView.t0) * (kSideY1 - yhi) / (kSideY1 - kSideY0);
  r.t1 = kSideView.t0 + (kSideView.t1 - kSideView.t0) * (kSideY1 - ylo) / (kSideY1 - kSideY0);
  return r;
}

// A body panel on both sides, x from `inner` to `outer`; the outward faces
// show the side view (both read front to back alike, so mirror one).
static void side_panels(ArtMesh* m, const float* yz, int count, float inner, float outer, UvRect rim) {
  UvRect view = side_rect(yz, count), mirrored = {view.s1, view.t0, view.s0, view.t1};
  add_slab(m, yz, count, inner, outer, mirrored, kBlack, rim);
  add_slab(m, yz, count, -outer, -inner, kBlack, view, rim);
}

// One slab across the centre plane, sides showing the side view.
static void centre_slab(ArtMesh* m, const float* yz, int count, float half, UvRect rim) {
  UvRect view = side_rect(yz, count), mirrored = {view.s1, view.t0, view.s0, view.t1};
  add_slab(m, yz, count, -half, half, mirrored, view, rim);
}

static ArtMesh mesh(float shininess) {
  ArtMesh m;
  m.shininess = shininess;
  return m;
}

// ---- Frame: spars, cradle, subframe, tank, seat, shrouds, radiators,
// side panels, rear fender, engine, pegs, shock and exhaust.
static std::vector<ArtMesh> build_frame(const BikeModel* m, BikeLook look, int detail) {
  std::vector<ArtMesh> meshes(1, mesh(24));
  ArtMesh* f = &meshes[0];
  int ts = sides_for(detail, 6);
  float axis[3];
  steering_axis(m, axis);
  // Head tube on the steering axis.
  float h0[3], h1[3];
  along(m->fork_upper_pos, axis, -0.5f, 0, h0);
  along(m->fork_upper_pos, axis, 0.42f, 0, h1);
  tube2(f, h0, h1, 0.1f, ts, kFrameMetal, true);
  // Main spars from the head tube to the swing arm pivot.
  const float spar[][3] = {{0.1f, h1[1] - 0.05f, h1[2]},      {0.3f, 3.05f, 2.9f}, {0.34f, 2.8f, 3.6f},
                           {0.34f, 2.35f, 4.05f},           {0.33f, 1.8f, 4.2f}, {0.3f, 1.32f, 4.1f}};
  const float spar_r[] = {0.08f, 0.08f, 0.08f, 0.08f, 0.08f, 0.07f};
  mirrored_tube(f, spar, spar_r, 6, ts, kFrameMetal, 0.55f, 1.5f);
  // Cradle under the engine.
  const float cradle[][3] = {{0.05f, h0[1], h0[2]}, {0.12f, 1.9f, 2.2f}, {0.2f, 1.05f, 2.7f},
                             {0.22f, 0.95f, 3.1f},  {0.24f, 0.97f, 3.8f}, {0.3f, 1.3f, 4.1f}};
  const float cradle_r[] = {0.06f, 0.055f, 0.055f, 0.055f, 0.055f, 0.055f};
  mirrored_tube(f, cradle, cradle_r, 6, sides_for(detail, 5), kFrameMetal);
  // Subframe rails.
  const float rail_hi[][3] = {{0.32f, 2.85f, 3.75f}, {0.26f, 3.2f, 5.0f}, {0.2f, 3.25f, 6.3f}};
  const float rail_lo[][3] = {{0.33f, 2.0f, 4.15f}, {0.25f, 2.6f, 5.1f}, {0.2f, 3.15f, 6.1f}};
  const float rail_r[] = {0.04f, 0.04f, 0.04f};
  mirrored_tube(f, rail_hi, rail_r, 3, sides_for(detail, 4), kFrameMetal);
  mirrored_tube(f, rail_lo, rail_r, 3, sides_for(detail, 4), kFrameMetal);

  // Engine: crankcase and a cylinder leaning forward; bigger for the 450s.
  float e = look.scale;
  float crank[] = {2.05f, 2.9f, 2.1f, 2.9f + 0.8f * e, 1.7f, 3.0f + 1.05f * e, 1.1f, 3.0f + 1.0f * e,
                   0.98f, 3.05f + 0.5f * e, 1.05f, 2.95f, 1.4f, 2.8f};
  add_slab(f, crank, 7, -0.3f * e, 0.3f * e, kEngine, kEngine, kEngine);
  float top = 2.3f + 0.55f * e;
  float cyl[] = {2.0f, 2.95f, top, 2.75f, top + 0.12f, 3.0f + 0.1f * e, top, 3.35f, 2.05f, 3.5f};
  add_slab(f, cyl, 5, -0.24f * e, 0.24f * e, kEngine, kEngine, kEngine);
  if ((look.engine == TWO_STROKE || look.engine == TWO_STROKE_BIG) && detail < 2) {
    // Cooling fins round a two-stroke's barrel.
    for (int k = 0; k < 4; k++) {
      float y = 2.15f + k * (top - 2.15f) / 4;
      float lo[3] = {-0.3f * e, y, 2.82f + 0.02f * k}, hi[3] = {0.3f * e, y + 0.05f, 3.4f};
      add_box(f, lo, hi, kEngine);
    }
  }
  float skid_lo[3] = {-0.28f, 0.86f, 2.85f}, skid_hi[3] = {0.28f, 0.94f, 3.95f};
  add_box(f, skid_lo, skid_hi, kBlack);

  // Radiators behind the shrouds, then the plastics.
  if (detail < 2) {
    float rad[] = {3.2f, 2.45f, 3.2f, 2.95f, 2.0f, 2.95f, 2.0f, 2.4f};
    side_panels(f, rad, 4, 0.22f, 0.4f, kRadiator);
  }
  float shroud[] = {3.5f, 2.5f, 3.5f, 3.35f, 2.95f, 3.6f, 2.3f, 3.25f, 1.9f, 2.7f, 2.25f, 2.3f, 2.95f, 2.2f};
  side_panels(f, shroud, 7, 0.4f, 0.5f, kPlastic);
  float tank[] = {3.1f, 2.45f, 3.5f, 2.8f, 3.55f, 3.55f, 3.3f, 3.95f, 2.8f, 3.85f, 2.75f, 2.7f};
  centre_slab(f, tank, 6, 0.38f, kPlastic);
  float seat[] = {3.4f, 3.5f, 3.62f, 3.75f, 3.66f, 4.8f, 3.62f, 5.9f, 3.5f, 6.7f, 3.3f, 6.7f, 3.3f, 4.6f, 3.2f, 3.9f};
  add_slab(f, seat, 8, -0.34f, 0.34f, kSeat, kSeat, kSeat);
  float panel[] = {3.3f, 4.3f, 3.32f, 6.0f, 2.7f, 5.7f, 2.4f, 4.95f, 2.55f, 4.3f};
  side_panels(f, panel, 5, 0.3f, 0.4f, kPlastic);
  float fender[] = {3.28f, 5.3f, 3.42f, 5.4f, 3.72f, 7.45f, 3.6f, 7.5f, 3.3f, 6.7f};
  centre_slab(f, fender, 5, 0.32f, kFender);

  // Foot pegs where the rider's feet rest.
  for (int side = 0; side < 2; side++) {
    const float* p = m->pegs[side];
    float px = m->frame_pos[0] + p[0], py = m->frame_pos[1] + p[1], pz = m->frame_pos[2] + p[2];
    float inner = px < 0 ? px + 0.2f : px - 0.2f, outer = px < 0 ? px - 0.16f : px + 0.16f;
    float lo[3] = {fminf(inner, outer), py - 0.04f, pz - 0.09f}, hi[3] = {fmaxf(inner, outer), py + 0.04f, pz + 0.09f};
    add_box(f, lo, hi, kFrameMetal);
  }
  // Rear shock under the seat.
  if (detail < 2) {
    float s0[3] = {0, 2.85f, 4.4f}, s1[3] = {0, 1.55f, 4.65f};
    tube2(f, s0, s1, 0.11f, sides_for(detail, 6), kAccent, true);
  }
  // Exhaust on the right: a four-stroke's header and muffler, or a
  // two-stroke's expansion chamber swelling under the engine.
  if (look.engine == FOUR_STROKE_BIG || look.engine == FOUR_STROKE) {
    const float header[][3] = {{0.05f, top - 0.05f, 2.8f}, {0.15f, top - 0.2f, 2.55f}, {0.3f, 2.3f, 2.45f},
                               {0.4f, 1.95f, 2.75f},      {0.42f, 1.95f, 3.5f},       {0.42f, 2.35f, 4.3f},
                               {0.42f, 2.75f, 4.85f}};
    const float header_r[] = {0.06f, 0.06f, 0.06f, 0.06f, 0.065f, 0.07f, 0.08f};
    add_tube(f, header, header_r, 7, sides_for(detail, 6), kPipe, false);
    float can = look.engine == FOUR_STROKE_BIG ? 0.22f : 0.19f;
    const float muffler[][3] = {{0.44f, 2.75f, 4.8f}, {0.46f, 2.95f, 5.3f}, {0.46f, 3.2f, 6.2f}, {0.45f, 3.25f, 6.45f}};
    const float muffler_r[] = {can * 0.6f, can, can, can * 0.7f};
    add_tube(f, muffler, muffler_r, 4, sides_for(detail, 8), kSilencer, true, 0.8f, 1.0f);
  } else {
    float w = look.engine == TWO_STROKE_BIG ? 1.0f : 0.85f;
    const float chamber[][3] = {{0.0f, 2.45f, 2.95f}, {0.08f, 2.1f, 2.4f},  {0.2f, 1.55f, 2.2f}, {0.3f, 1.2f, 2.65f},
                                {0.36f, 1.15f, 3.3f}, {0.4f, 1.5f, 3.95f}, {0.42f, 2.2f, 4.35f}, {0.43f, 2.7f, 4.75f}};
    const float chamber_r[] = {0.07f, 0.08f * w, 0.11f * w, 0.16f * w, 0.19f * w, 0.16f * w, 0.09f, 0.07f};
    add_tube(f, chamber, chamber_r, 8, sides_for(detail, 8), kPipe, false);
    const float silencer[][3] = {{0.44f, 2.7f, 4.7f}, {0.45f, 2.95f, 5.3f}, {0.45f, 3.15f, 6.1f}};
    const float silencer_r[] = {0.09f, 0.13f, 0.11f};
    add_tube(f, silencer, silencer_r, 3, sides_for(detail, 6), kSilencer, true);
  }
  shift(&meshes, m->frame_pos);
  return meshes;
}

// ---- Upper fork: outer tubes, clamps, bars and grips.
static std::vector<ArtMesh> build_fork_upper(const BikeModel* m, int detail) {
  std::vector<ArtMesh> meshes(1, mesh(32));
  ArtMesh* f = &meshes[0];
  float axis[3];
  steering_axis(m, axis);
  float half = m->fork_width / 2;
  for (int side = -1; side <= 1; side += 2) {
    float a[3], b[3];
    along(m->fork_upper_pos, axis, -1.1f, side * half, a);
    along(m->fork_upper_pos, axis, 0.55f, side * half, b);
    tube2(f, a, b, 0.08f, sides_for(detail, 8), kForkTube, true);
  }
  // Triple clamps, each a slab across both legs.
  for (float s : {-0.62f, 0.48f}) {
    float c[3];
    along(m->fork_upper_pos, axis, s, 0, c);
    float lo[3] = {-half - 0.12f, c[1] - 0.06f, c[2] - 0.16f}, hi[3] = {half + 0.12f, c[1] + 0.06f, c[2] + 0.12f};
    add_box(f, lo, hi, kFrameMetal);
  }
  // Bars from grip to grip over a clamp on the top triple clamp.
  float top[3];
  along(m->fork_upper_pos, axis, 0.5f, 0, top);
  const float* gl = m->grips[RIDER_LEFT];
  const float* gr = m->grips[RIDER_RIGHT];
  float gy = m->fork_upper_pos[1] + (gl[1] + gr[1]) / 2, gz = m->fork_upper_pos[2] + (gl[2] + gr[2]) / 2;
  float gx = fabsf(gl[0]);
  float cy = gy - 0.16f, cz = gz - 0.2f;
  const float bar[][3] = {{-gx - 0.25f, gy, gz},         {-gx + 0.3f, gy - 0.01f, gz - 0.01f},
                          {-0.45f, cy + 0.02f, cz + 0.02f}, {0, cy, cz},
                          {0.45f, cy + 0.02f, cz + 0.02f},  {gx - 0.3f, gy - 0.01f, gz - 0.01f},
                          {gx + 0.25f, gy, gz}};
  const float bar_r[] = {0.04f, 0.04f, 0.045f, 0.05f, 0.045f, 0.04f, 0.04f};
  add_tube(f, bar, bar_r, 7, sides_for(detail, 6), kBar, true);
  for (float x : {-0.18f, 0.18f}) {
    float a[3] = {x, top[1] + 0.04f, top[2]}, b[3] = {x, cy, cz};
    tube2(f, a, b, 0.06f, sides_for(detail, 6), kFrameMetal, true);
  }
  for (int side = -1; side <= 1; side += 2) {
    float a[3] = {side * (gx - 0.25f), gy, gz}, b[3] = {side * (gx + 0.27f), gy, gz};
    tube2(f, a, b, 0.07f, sides_for(detail, 6), kBlack, true);
  }
  shift(&meshes, m->fork_upper_pos);
  return meshes;
}

// ---- Lower fork: stanchions, axle lugs, axle, brake caliper and the
// front fender, which rides with the wheel.
static std::vector<ArtMesh> build_fork_lower(const BikeModel* m, int detail) {
  std::vector<ArtMesh> meshes(1, mesh(48));
  ArtMesh* f = &meshes[0];
  float axis[3];
  steering_axis(m, axis);
  float half = m->fork_width / 2;
  const float* w = m->front_wheel_pos;
  for (int side = -1; side <= 1; side += 2) {
    float a[3] = {side * half, w[1] - 0.05f, w[2] - 0.02f}, b[3];
    along(m->fork_lower_pos, axis, 0.35f, side * half, b);
    tube2(f, a, b, 0.062f, sides_for(detail, 8), kStanchion, true);
    float lo[3] = {side * half - 0.09f, w[1] - 0.14f, w[2] - 0.13f}, hi[3] = {side * half + 0.09f, w[1] + 0.3f, w[2] + 0.13f};
    add_box(f, lo, hi, kForkTube);
  }
  float a0[3] = {-half - 0.1f, w[1], w[2]}, a1[3] = {half + 0.1f, w[1], w[2]};
  tube2(f, a0, a1, 0.045f, sides_for(detail, 6), kBar, true);
  if (detail < 2) {
    float lo[3] = {-half + 0.04f, w[1] + 0.15f, w[2] + 0.12f}, hi[3] = {-half + 0.16f, w[1] + 0.55f, w[2] + 0.35f};
    add_box(f, lo, hi, kAccent);
  }
  // The fender: a curved blade round the tyre, ahead of and above it.
  float R = m->front_wheel_radius + m->front_tire_radius + 0.22f;
  int n = sides_for(detail, 10);
  std::vector<float> yz;
  const float from = -1.3f, to = 0.55f;  // radians from straight up, negative towards the front
  for (int i = 0; i <= n; i++) {
    float a = from + (to - from) * i / n;
    yz.push_back(w[1] + (R + 0.07f) * cosf(a)), yz.push_back(w[2] + (R + 0.07f) * sinf(a));
  }
  for (int i = n; i >= 0; i--) {
    float a = from + (to - from) * i / n;
    yz.push_back(w[1] + R * cosf(a)), yz.push_back(w[2] + R * sinf(a));
  }
  centre_slab(f, yz.data(), (int)yz.size() / 2, 0.3f, kFender);
  shift(&meshes, m->fork_lower_pos);
  return meshes;
}

// ---- Swing arm: two tapered arms from the pivot to the axle, a brace,
// the pivot and axle, the chain slider and the rear sprocket.
static std::vector<ArtMesh> build_swingarm(const BikeModel* m, int detail) {
  std::vector<ArtMesh> meshes(1, mesh(32));
  ArtMesh* f = &meshes[0];
  const float* p = m->swingarm_pivot;
  const float* w = m->rear_wheel_pos;
  float arm_x = m->rear_tire_radius + 0.12f;
  const float arm[][3] = {{0.3f, p[1], p[2] + 0.05f}, {arm_x, p[1] - 0.1f, p[2] + 0.6f}, {arm_x, w[1] + 0.02f, w[2] + 0.1f}};
  const float arm_r[] = {0.11f, 0.1f, 0.07f};
  mirrored_tube(f, arm, arm_r, 3, sides_for(detail, 6), kFrameMetal, 0.55f, 1.4f);
  float lo[3] = {-0.32f, p[1] - 0.12f, p[2] + 0.25f}, hi[3] = {0.32f, p[1] + 0.05f, p[2] + 0.45f};
  add_box(f, lo, hi, kFrameMetal);
  float a0[3] = {-0.38f, p[1], p[2]}, a1[3] = {0.38f, p[1], p[2]};
  tube2(f, a0, a1, 0.07f, sides_for(detail, 6), kBar, true);
  float b0[3] = {-arm_x - 0.1f, w[1], w[2]}, b1[3] = {arm_x + 0.1f, w[1], w[2]};
  tube2(f, b0, b1, 0.045f, sides_for(detail, 6), kBar, true);
  if (detail < 2) {
    float slider[] = {p[1] + 0.1f, p[2] + 0.1f, p[1] + 0.02f, p[2] + 0.9f, p[1] - 0.12f, p[2] + 0.85f, p[1] - 0.05f, p[2] + 0.1f};
    add_slab(f, slider, 4, -arm_x - 0.06f, -arm_x + 0.06f, kBlack, kBlack, kBlack);
    add_disc(f, -arm_x + 0.13f, w[1], w[2], 0.42f, sides_for(detail, 12), false, kEngine);
    add_disc(f, -arm_x + 0.13f, w[1], w[2], 0.42f, sides_for(detail, 12), true, kEngine);
  }
  shift(&meshes, m->swingarm_pos);
  return meshes;
}

// ---- Number plates: the two side plates under the seat (frame body) and
// the front plate ahead of the bars (upper fork body).
static std::vector<ArtMesh> build_side_plates(const BikeModel* m) {
  std::vector<ArtMesh> meshes(1, mesh(16));
  for (int side = -1; side <= 1; side += 2) {
    float c[3] = {side * 0.42f, 2.95f, 5.25f};
    float right[3] = {0, 0, side > 0 ? -1.0f : 1.0f}, up[3] = {0, 1, 0};
    add_plate(&meshes[0], c, right, up, 0.55f, 0.36f, 0.03f, kPlateFace, kPlateEdge);
  }
  shift(&meshes, m->frame_pos);
  return meshes;
}

static std::vector<ArtMesh> build_front_plate(const BikeModel* m) {
  std::vector<ArtMesh> meshes(1, mesh(16));
  float axis[3];
  steering_axis(m, axis);
  float c[3];
  along(m->fork_upper_pos, axis, 0.25f, 0, c);
  c[2] -= 0.35f;
  float right[3] = {-1, 0, 0};
  add_plate(&meshes[0], c, right, axis, 0.42f, 0.38f, 0.03f, kPlateFace, kPlateEdge);
  shift(&meshes, m->fork_upper_pos);
  return meshes;
}

// ---- Wheels: knobbly tyre, rim, spokes, hub and, at the front, the disc.
static std::vector<ArtMesh> build_wheel(float R, float r, bool front, int detail) {
  static const UvRect tyre = {0, 0, 0.5f, 1}, rim = {0.52f, 0.02f, 0.73f, 0.48f}, hub = {0.77f, 0.02f, 0.98f, 0.48f},
                      spoke = {0.52f, 0.52f, 0.73f, 0.98f}, disc = {0.77f, 0.52f, 0.98f, 0.98f};
  std::vector<ArtMesh> meshes;
  meshes.push_back(mesh(4));
  meshes.push_back(mesh(48));
  ArtMesh* t = &meshes[0];
  ArtMesh* metal = &meshes[1];
  float c[3] = {0, 0, 0};
  add_torus(t, c, R, r, sides_for(detail, 48), detail ? 4 : 5, tyre, detail < 2 ? 12 : 0, 0.05f);
  float rim_r = R - r * 0.85f;
  add_torus(metal, c, rim_r, 0.07f, sides_for(detail, 24), 3, rim, 0, 0);
  float h0[3] = {-0.3f, 0, 0}, h1[3] = {0.3f, 0, 0};
  tube2(metal, h0, h1, 0.2f, sides_for(detail, 8), hub, true);
  if (detail < 2) {
    int spokes = detail ? 8 : 12;
    for (int k = 0; k < spokes; k++) {
      float a = 2 * 3.14159265f * k / spokes;
      float x = (k % 2 ? 0.25f : -0.25f);
      float in[3] = {x, 0.2f * cosf(a + 0.3f), 0.2f * sinf(a + 0.3f)};
      float out[3] = {x * 0.2f, (rim_r - 0.04f) * cosf(a), (rim_r - 0.04f) * sinf(a)};
      tube2(metal, in, out, 0.018f, 3, spoke, false);
    }
  }
  if (front || detail < 2) {
    float x = front ? -0.33f : 0.33f, radius = front ? 0.45f : 0.38f;
    add_disc(metal, x - 0.01f, 0, 0, radius, sides_for(detail, 14), false, disc);
    add_disc(metal, x + 0.01f, 0, 0, radius, sides_for(detail, 14), true, disc);
  }
  return meshes;
}

// ---- Textures.

struct Scheme {
  int body[3], accent[3], fender[3], frame[3], graphic[3];
  int number_bg[3], number_fg[3];
};

// Colours by maker family, read from the asset prefix.
static Scheme scheme_for(const char* prefix) {
  if (!strncmp(prefix, "kx", 2))
    return {{70, 175, 40}, {15, 15, 15}, {70, 175, 40}, {60, 150, 45}, {235, 235, 235}, {255, 255, 255}, {0, 0, 0}};
  if (!strncmp(prefix, "rm", 2))
    return {{245, 205, 20}, {20, 40, 150}, {245, 205, 20}, {40, 70, 170}, {20, 20, 20}, {245, 205, 20}, {0, 0, 0}};
  if (!strncmp(prefix, "yz250f_se", 9))
    return {{235, 235, 240}, {20, 60, 190}, {235, 235, 240}, {20, 50, 160}, {20, 60, 190}, {20, 60, 190}, {255, 255, 255}};
  if (!strncmp(prefix, "yz", 2))
    return {{25, 65, 200}, {240, 240, 240}, {240, 240, 240}, {150, 155, 165}, {240, 240, 240}, {25, 65, 200}, {255, 255, 255}};
  if (!strncmp(prefix, "cr", 2))
    return {{210, 25, 25}, {240, 240, 240}, {210, 25, 25}, {160, 160, 170}, {20, 20, 20}, {240, 240, 240}, {0, 0, 0}};
  // The orange family's names start with the engine size.
  return {{245, 115, 10}, {20, 20, 20}, {245, 115, 10}, {240, 110, 10}, {250, 250, 250}, {240, 240, 240}, {0, 0, 0}};
}

static void fill_uv(Picture* pic, UvRect r, const int c[3]) {
  fill_rect(pic, r.s0 * pic->w - 4, r.t0 * pic->h - 4, r.s1 * pic->w + 4, r.t1 * pic->h + 4, c[0], c[1], c[2]);
}

// Side view in picture pixels.
static double side_x(const Picture* pic, double z) { return (z - kSideZ0) / (kSideZ1 - kSideZ0) * pic->w; }
static double side_y(const Picture* pic, double y) { return (kSideY1 - y) / (kSideY1 - kSideY0) * pic->h * 0.5; }

enum Variant { STOCK, ALT_DARK, ALT_LIGHT };

static Picture bike_picture(const char* prefix, Variant variant) {
  Scheme s = scheme_for(prefix);
  if (variant == ALT_DARK) {
    int dark[3] = {28, 28, 32};
    memcpy(s.accent, s.body, sizeof s.accent);
    memcpy(s.body, dark, sizeof dark);
  } else if (variant == ALT_LIGHT) {
    int light[3] = {238, 238, 238};
    memcpy(s.accent, s.body, sizeof s.accent);
    memcpy(s.body, light, sizeof light);
    memcpy(s.fender, light, sizeof light);
  }
  const int size = 512;
  Picture pic = picture(size, size, s.body[0], s.body[1], s.body[2], 255);
  uint32_t seed = 0;
  for (const char* c = prefix; *c; c++) seed = hash_u32(seed ^ (uint8_t)*c);
  // Side view: the body colour with a sweeping stripe and a graphic band,
  // shaped per prefix so every model year reads differently.
  double tilt = 0.15 + 0.25 * hash_unit((int)seed, 1, 0xb1cu);
  double band = 0.35 + 0.25 * hash_unit((int)seed, 2, 0xb1cu);
  for (int x = 0; x < size; x++) {
    double y0 = side_y(&pic, 2.4 + band) + x * tilt * 0.3;
    fill_rect(&pic, x, y0, x + 1, y0 + 26, s.graphic[0], s.graphic[1], s.graphic[2]);
    fill_rect(&pic, x, y0 + 26, x + 1, y0 + 36, s.accent[0], s.accent[1], s.accent[2]);
  }
  // A chevron on the shrouds.
  double cx = side_x(&pic, 2.75), cy = side_y(&pic, 3.0);
  double chevron[] = {cx - 40, cy - 30, cx + 10, cy, cx - 40, cy + 30, cx - 25, cy + 30, cx + 30, cy, cx - 25, cy - 30};
  fill_polygon(&pic, chevron, 6, s.accent[0], s.accent[1], s.accent[2]);
  // The plate area under the seat stays plain for the rider's number.
  fill_rect(&pic, side_x(&pic, 4.7), side_y(&pic, 3.3), side_x(&pic, 5.8), side_y(&pic, 2.6), s.number_bg[0],
            s.number_bg[1], s.number_bg[2]);
  // Materials.
  const int seat[3] = {25, 25, 28}, engine[3] = {120, 122, 128}, pipe[3] = {150, 140, 130}, silencer[3] = {190, 192, 198},
            stanchion[3] = {210, 180, 90}, fork[3] = {35, 35, 40}, black[3] = {22, 22, 24}, radiator[3] = {70, 72, 76},
            bar[3] = {170, 170, 178};
  fill_rect(&pic, 0, 256, size, size, 40, 40, 44);
  fill_uv(&pic, kPlastic, s.body);
  fill_uv(&pic, kSeat, seat);
  fill_uv(&pic, kFrameMetal, s.frame);
  fill_uv(&pic, kEngine, engine);
  fill_uv(&pic, kPipe, pipe);
  fill_uv(&pic, kSilencer, silencer);
  fill_uv(&pic, kStanchion, stanchion);
  fill_uv(&pic, kForkTube, fork);
  fill_uv(&pic, kBlack, black);
  fill_uv(&pic, kRadiator, radiator);
  fill_uv(&pic, kBar, bar);
  fill_uv(&pic, kFender, s.fender);
  fill_uv(&pic, kAccent, s.accent);
  fill_uv(&pic, kPlateEdge, black);
  // Seat grip ribs and radiator fins, so those parts read at a glance.
  for (int k = 0; k < 22; k++) {
    fill_rect(&pic, kSeat.s0 * size + k * 5, kSeat.t0 * size - 4, kSeat.s0 * size + k * 5 + 2, kSeat.t1 * size + 4, 45, 45, 50);
    fill_rect(&pic, kRadiator.s0 * size + k * 5, kRadiator.t0 * size - 4, kRadiator.s0 * size + k * 5 + 1,
              kRadiator.t1 * size + 4, 40, 40, 44);
  }
  if (variant != STOCK) {
    // Gritty riders' bikes wear the track.
    for (int k = 0; k < 900; k++) {
      double x = hash_unit(k, 1, seed ^ variant) * size, y = hash_unit(k, 2, seed ^ variant) * size;
      double weight = y > size * 0.3 ? 1.0 : 0.35;
      if (hash_unit(k, 4, seed) < weight) fill_disc(&pic, x, y, 1 + 3 * hash_unit(k, 3, seed), 110, 80, 50, 0.7);
    }
  }
  return pic;
}

static bool write_bike_texture(const char* root, const char* name, const char* prefix, Variant variant) {
  Picture pic = bike_picture(prefix, variant);
  bool ok = save_picture(root, name, &pic, false);
  Scheme s = scheme_for(prefix);
  char info[256], info_name[256];
  snprintf(info, sizeof info, "[numberbackground:%.3f,%.3f,%.3f][numberforeground:%.3f,%.3f,%.3f]\n",
           s.number_bg[0] / 255.0, s.number_bg[1] / 255.0, s.number_bg[2] / 255.0, s.number_fg[0] / 255.0,
           s.number_fg[1] / 255.0, s.number_fg[2] / 255.0);
  snprintf(info_name, sizeof info_name, "%s.info", name);
  return write_text_file(root, info_name, info) && ok;
}

static bool write_wheel_texture(const char* root, const char* name, int variant) {
  const int size = 256;
  Picture pic = picture(size, size, 30, 30, 32, 255);
  // Tyre: rubber with tread blocks across the section.
  for (int y = 0; y < size; y++)
    for (int x = 0; x < 128; x++) {
      bool block = (y / 8) % 2 == 0 && x > 32 && x < 96;
      int v = block ? 38 : 26;
      v += (int)(6 * hash_unit(x, y, 0x7e3u));
      fill_rect(&pic, x, y, x + 1, y + 1, v, v, v + 2);
    }
  const int rims[3][3] = {{40, 40, 44}, {210, 170, 60}, {190, 192, 200}};
  const int hubs[3][3] = {{170, 172, 180}, {40, 40, 44}, {30, 70, 190}};
  UvRect rim = {0.52f, 0.02f, 0.73f, 0.48f}, hub = {0.77f, 0.02f, 0.98f, 0.48f}, spoke = {0.52f, 0.52f, 0.73f, 0.98f},
         disc = {0.77f, 0.52f, 0.98f, 0.98f};
  fill_uv(&pic, rim, rims[variant]);
  fill_uv(&pic, hub, hubs[variant]);
  const int steel[3] = {185, 185, 190}, disc_c[3] = {150, 150, 155};
  fill_uv(&pic, spoke, steel);
  fill_uv(&pic, disc, disc_c);
  for (int k = 0; k < 8; k++) fill_disc(&pic, (disc.s0 + 0.03f + k * 0.022f) * size, (disc.t0 + 0.1f + k * 0.05f) * size, 3, 60, 60, 64);
  return save_picture(root, name, &pic, false);
}

// ---- Writing.

static bool write_versions(const char* root, const std::string& stem, std::vector<ArtMesh> (*build)(const BikeModel*, int),
                           const BikeModel* m) {
  bool ok = true;
  static const char* const suffix[3] = {".zm", "_lod5.zm", "_lod7.zm"};
  for (int d = 0; d < 3; d++) ok = write_art_model(root, (stem + suffix[d]).c_str(), build(m, d)) && ok;
  return ok;
}

static BikeLook current_look;
static std::vector<ArtMesh> frame_at(const BikeModel* m, int d) { return build_frame(m, current_look, d); }
static std::vector<ArtMesh> side_plates_at(const BikeModel* m, int) { return build_side_plates(m); }
static std::vector<ArtMesh> front_plate_at(const BikeModel* m, int) { return build_front_plate(m); }

// The triangles of one model's full-detail bike parts (frame, forks,
// swing arm, plates), for the budget check.
int bike_triangle_count(const BikeModel* m) {
  BikeLook look = look_for(m);
  return triangle_count(build_frame(m, look, 0)) + triangle_count(build_fork_upper(m, 0)) +
         triangle_count(build_fork_lower(m, 0)) + triangle_count(build_swingarm(m, 0)) +
         triangle_count(build_side_plates(m)) + triangle_count(build_front_plate(m));
}

bool write_bikes(const char* root) {
  bool ok = true;
  std::vector<std::string> done;
  for (int i = 0; i < bike_model_count(); i++) {
    const BikeModel* m = bike_model_at(i);
    std::string prefix = m->asset_prefix;
    // Prefixes shared by several models get the art of the first of them.
    bool seen = false;
    for (const std::string& d : done) seen = seen || d == prefix;
    const char* texture = m->assets[BIKE_ASSET_BIKE_TEXTURE] + 1;
    if (strcmp(texture, (prefix + ".png").c_str()) != 0) {
      std::string own = texture;
      own = own.substr(0, own.size() - 4);
      ok = write_bike_texture(root, texture, own.c_str(), STOCK) && ok;
    }
    if (seen) continue;
    done.push_back(prefix);
    current_look = look_for(m);
    ok = write_versions(root, prefix + "_frame", frame_at, m) && ok;
    ok = write_versions(root, prefix + "_fork_upper", build_fork_upper, m) && ok;
    ok = write_versions(root, prefix + "_fork_lower", build_fork_lower, m) && ok;
    ok = write_versions(root, prefix + "_swingarm", build_swingarm, m) && ok;
    ok = write_art_model(root, (prefix + "_side_plates.zm").c_str(), side_plates_at(m, 0)) && ok;
    ok = write_art_model(root, (prefix + "_front_plate.zm").c_str(), front_plate_at(m, 0)) && ok;
    ok = write_bike_texture(root, (prefix + ".png").c_str(), prefix.c_str(), STOCK) && ok;
  }
  // The gritty robots' liveries, named after their roster bikes.
  for (const char* bike : {"crf250", "kx250f", "yz250f", "rmz250"}) {
    ok = write_bike_texture(root, (std::string(bike) + "-alt1.png").c_str(), bike, ALT_DARK) && ok;
    ok = write_bike_texture(root, (std::string(bike) + "-alt2.png").c_str(), bike, ALT_LIGHT) && ok;
  }
  const BikeModel* m = bike_model_at(0);
  static const char* const wheel_suffix[3] = {".zm", "_lod5.zm", "_lod7.zm"};
  for (int d = 0; d < 3; d++) {
    ok = write_art_model(root, (std::string("front_wheel") + wheel_suffix[d]).c_str(),
                         build_wheel(m->front_wheel_radius, m->front_tire_radius, true, d)) && ok;
    ok = write_art_model(root, (std::string("rear_wheel") + wheel_suffix[d]).c_str(),
                         build_wheel(m->rear_wheel_radius, m->rear_tire_radius, false, d)) && ok;
  }
  ok = write_wheel_texture(root, "wheels.png", 0) && ok;
  ok = write_wheel_texture(root, "wheels-alt1.png", 1) && ok;
  ok = write_wheel_texture(root, "wheels-alt2.png", 2) && ok;
  return ok;
}
