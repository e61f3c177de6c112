// Rider art: the body skinned to the nine bones of the rider pose (rest
// pose arms out along x, legs hanging along -y, joints on the bone
// centres), the first-person body, the helmet and the back number plate,
// with "_lod" versions, and the kit and helmet textures with their variants.
#include "art.h"
#include "datagen.h"

#include "bike/catalogue.h"

#include <cmath>
#include <cstdio>
#include <string>

// Bones in the order the pose hands them over.
enum {
  LEFT_FOREARM,
  RIGHT_FOREARM,
  LEFT_UPPER_ARM,
  RIGHT_UPPER_ARM,
  LEFT_SHIN,
  RIGHT_SHIN,
  LEFT_THIGH,
  RIGHT_THIGH,
  TORSO,
};

// Kit texture layout (512 x 512; s right, t down).
static const UvRect kJersey = {0, 0.5f, 0.5f, 0};  // bottom of the torso at the bottom
static const UvRect kSleeve = {0.5f, 0, 1, 0.25f};
static const UvRect kGlove = {0.52f, 0.27f, 0.73f, 0.48f};
static const UvRect kCollar = {0.77f, 0.27f, 0.98f, 0.48f};
static const UvRect kPants = {0, 0.5f, 0.5f, 1};
static const UvRect kBoot = {0.5f, 0.5f, 1, 1};
static const UvRect kPlateFace = {0, 0, 1, 1};
static const UvRect kPlateEdge = {0.77f, 0.3f, 0.98f, 0.45f};

// Helmet texture layout (256 x 256).
static const UvRect kShell = {0, 0, 1, 0.6f};
static const UvRect kChin = {0.02f, 0.62f, 0.48f, 0.8f};
static const UvRect kPeak = {0.52f, 0.62f, 0.98f, 0.8f};
static const UvRect kLens = {0.02f, 0.82f, 0.48f, 0.98f};
static const UvRect kStrap = {0.52f, 0.82f, 0.98f, 0.98f};

static float clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

static int sides_for(int detail, int full) {
  int s = full >> detail;
  return s < 4 ? 4 : s;
}

static void set_weights(ArtVertex* v, int a, float wa, int b, float wb, int c, float wc) {
  for (float& w : v->w) w = 0;
  v->w[a] += wa, v->w[b] += wb, v->w[c] += wc;
}

// Arms: torso at the shoulder, upper arm, forearm past the elbow, blended
// over a short stretch at each joint so bends stay closed.
static void weigh_arm(ArtMesh* m, size_t from, int side, const float (*bones)[3]) {
  float shoulder = fabsf(bones[side ? RIGHT_UPPER_ARM : LEFT_UPPER_ARM][0]);
  float elbow = fabsf(bones[side ? RIGHT_FOREARM : LEFT_FOREARM][0]);
  for (size_t k = from; k < m->v.size(); k++) {
    float d = fabsf(m->v[k].p[0]);
    float ts = clamp01((d - (shoulder - 0.1f)) / 0.2f), te = clamp01((d - (elbow - 0.12f)) / 0.24f);
    set_weights(&m->v[k], TORSO, 1 - ts, side ? RIGHT_UPPER_ARM : LEFT_UPPER_ARM, ts * (1 - te),
                side ? RIGHT_FOREARM : LEFT_FOREARM, ts * te);
  }
}

static void weigh_leg(ArtMesh* m, size_t from, int side, const float (*bones)[3]) {
  float hip = bones[side ? RIGHT_THIGH : LEFT_THIGH][1];
  float knee = bones[side ? RIGHT_SHIN : LEFT_SHIN][1];
  for (size_t k = from; k < m->v.size(); k++) {
    float y = m->v[k].p[1];
    float th = clamp01(((hip + 0.12f) - y) / 0.25f), tk = clamp01(((knee + 0.12f) - y) / 0.24f);
    set_weights(&m->v[k], TORSO, 1 - th, side ? RIGHT_THIGH : LEFT_THIGH, th * (1 - tk), side ? RIGHT_SHIN : LEFT_SHIN,
                th * tk);
  }
}

// Arms and legs of both sides, gloves and boots; the torso unless first person.
static std::vector<ArtMesh> build_body(int detail, bool with_torso) {
  const float (*bones)[3] = rider_rest_bone_centres;
  std::vector<ArtMesh> meshes(1);
  ArtMesh* m = &meshes[0];
  m->bones = RIDER_BONE_COUNT;
  m->shininess = 6;
  float z = bones[TORSO][2];
  if (with_torso) {
    float hip = bones[TORSO][1], shoulder = bones[LEFT_UPPER_ARM][1];
    const float path[][3] = {{0, hip - 0.25f, z},        {0, hip + 0.05f, z},     {0, hip + 0.5f, z},
                             {0, shoulder - 0.55f, z},   {0, shoulder - 0.15f, z}, {0, shoulder + 0.08f, z},
                             {0, shoulder + 0.16f, z},   {0, shoulder + 0.42f, z}};  // the neck reaches into the helmet
    const float radii[] = {0.3f, 0.4f, 0.36f, 0.39f, 0.45f, 0.38f, 0.17f, 0.15f};
    for (float& w : m->weights) w = 0;
    m->weights[TORSO] = 1;
    add_tube(m, path, radii, 8, sides_for(detail, 14), kJersey, true, 1.0f, 0.62f);
  }
  for (int side = 0; side < 2; side++) {
    float sign = side ? 1.0f : -1.0f;
    float sx = fabsf(bones[side ? RIGHT_UPPER_ARM : LEFT_UPPER_ARM][0]);
    float ex = fabsf(bones[side ? RIGHT_FOREARM : LEFT_FOREARM][0]);
    float y = bones[LEFT_UPPER_ARM][1];
    float wx = ex + 1.15f;  // the forearm reaches the grip
    size_t from = m->v.size();
    const float arm[][3] = {{sign * (sx - 0.16f), y, z}, {sign * sx, y, z},           {sign * (sx + ex) / 2, y, z},
                            {sign * ex, y, z},           {sign * (ex + wx) / 2, y, z}, {sign * (wx - 0.1f), y, z}};
    const float arm_r[] = {0.19f, 0.18f, 0.16f, 0.14f, 0.13f, 0.11f};
    add_tube(m, arm, arm_r, 6, sides_for(detail, 10), kSleeve, false);
    float hand[3] = {sign * (wx + 0.02f), y, z};
    add_ellipsoid(m, hand, 0.16f, 0.11f, 0.13f, sides_for(detail, 6), sides_for(detail, 8), kGlove);
    weigh_arm(m, from, side, bones);

    float hx = bones[side ? RIGHT_THIGH : LEFT_THIGH][0];
    float hip = bones[side ? RIGHT_THIGH : LEFT_THIGH][1], knee = bones[side ? RIGHT_SHIN : LEFT_SHIN][1];
    float foot = knee - 1.701f;  // the shin reaches the peg
    from = m->v.size();
    const float thigh[][3] = {{hx, hip + 0.15f, z}, {hx, hip - 0.1f, z}, {hx, (hip + knee) / 2, z}, {hx, knee - 0.08f, z}};
    const float thigh_r[] = {0.22f, 0.24f, 0.21f, 0.17f};
    add_tube(m, thigh, thigh_r, 4, sides_for(detail, 10), kPants, false);
    const float shin[][3] = {{hx, knee + 0.08f, z}, {hx, knee - 0.3f, z}, {hx, (knee + foot) / 2, z}, {hx, foot + 0.2f, z}};
    const float shin_r[] = {0.18f, 0.18f, 0.17f, 0.16f};
    add_tube(m, shin, shin_r, 4, sides_for(detail, 10), kBoot, false);
    float sole[3] = {hx, foot + 0.07f, z - 0.14f};
    add_ellipsoid(m, sole, 0.15f, 0.12f, 0.36f, sides_for(detail, 6), sides_for(detail, 8), kBoot);
    weigh_leg(m, from, side, bones);
  }
  return meshes;
}

// The helmet round the neck point: shell, chin bar, peak and goggles,
// facing -z.
static std::vector<ArtMesh> build_head(int detail) {
  std::vector<ArtMesh> meshes(2);
  meshes[0].shininess = 64;
  meshes[1].shininess = 96;
  ArtMesh* shell = &meshes[0];
  float c[3] = {0, 0.5f, 0.02f};
  add_ellipsoid(shell, c, 0.42f, 0.45f, 0.5f, sides_for(detail, 12), sides_for(detail, 16), kShell);
  float chin[3] = {0, 0.25f, -0.32f};
  add_ellipsoid(shell, chin, 0.3f, 0.16f, 0.24f, sides_for(detail, 6), sides_for(detail, 10), kChin);
  float peak[] = {0.86f, -0.2f, 0.94f, -0.32f, 0.84f, -0.78f, 0.76f, -0.74f};
  add_slab(shell, peak, 4, -0.34f, 0.34f, kPeak, kPeak, kPeak);
  ArtMesh* goggles = &meshes[1];
  float lo[3] = {-0.3f, 0.44f, -0.56f}, hi[3] = {0.3f, 0.62f, -0.44f};
  add_box(goggles, lo, hi, kLens);
  if (detail < 2) {
    int n = sides_for(detail, 16);
    std::vector<float> strap;
    for (int i = 0; i <= n; i++) {
      float a = 2 * 3.14159265f * i / n;
      strap.push_back(0.43f * cosf(a)), strap.push_back(0.53f), strap.push_back(0.02f + 0.51f * sinf(a));
    }
    std::vector<float> radii(n + 1, 0.035f);
    add_tube(goggles, (const float(*)[3])strap.data(), radii.data(), n + 1, 6, kStrap, false, 1.0f, 1.6f);
  }
  return meshes;
}

// The back number plate on the rider body, across the back between the
// hips and the shoulders, facing up and back.
static std::vector<ArtMesh> build_rider_plate(const BikeModel* m) {
  std::vector<ArtMesh> meshes(1);
  meshes[0].shininess = 16;
  const float* hip = m->hips[RIDER_LEFT];
  const float* sh = m->shoulders[RIDER_LEFT];
  float spine[3] = {0, sh[1] - hip[1], sh[2] - hip[2]};
  float len = sqrtf(spine[1] * spine[1] + spine[2] * spine[2]);
  spine[1] /= len, spine[2] /= len;
  float out[3] = {0, -spine[2], spine[1]};  // x cross spine: up and back
  float c[3] = {0, (sh[1] + hip[1]) / 2 + out[1] * 0.34f, (sh[2] + hip[2]) / 2 + out[2] * 0.34f};
  float right[3] = {1, 0, 0};
  add_plate(&meshes[0], c, right, spine, 0.36f, 0.3f, 0.03f, kPlateFace, kPlateEdge);
  return meshes;
}

// ---- Textures.

struct Kit {
  int jersey[3], panel[3], pants[3], stripe[3], boot[3], glove[3];
};

static const Kit kits[4] = {
    {{230, 90, 20}, {30, 30, 34}, {30, 30, 34}, {230, 90, 20}, {235, 235, 235}, {30, 30, 34}},
    {{20, 120, 200}, {240, 240, 240}, {240, 240, 240}, {20, 120, 200}, {30, 30, 34}, {20, 120, 200}},
    {{40, 160, 60}, {20, 20, 20}, {60, 60, 64}, {250, 220, 30}, {60, 60, 64}, {20, 20, 20}},
    {{200, 30, 40}, {250, 250, 250}, {250, 250, 250}, {200, 30, 40}, {200, 30, 40}, {250, 250, 250}},
};

static void fill_uv(Picture* pic, UvRect r, const int c[3]) {
  float t0 = fminf(r.t0, r.t1), t1 = fmaxf(r.t0, r.t1);
  fill_rect(pic, r.s0 * pic->w, t0 * pic->h, r.s1 * pic->w, t1 * pic->h, c[0], c[1], c[2]);
}

static bool write_kit_texture(const char* root, const char* name, const Kit& k) {
  const int size = 512;
  Picture pic = picture(size, size, k.jersey[0], k.jersey[1], k.jersey[2], 255);
  // Jersey: round the torso s runs right side, front, left side, back.
  for (double s : {0.0, 0.5}) fill_rect(&pic, (s - 0.06) * 256, 0, (s + 0.06) * 256, 256, k.panel[0], k.panel[1], k.panel[2]);
  fill_rect(&pic, 0.44 * 256, 0, 0.56 * 256, 256, k.panel[0], k.panel[1], k.panel[2]);
  fill_rect(&pic, 0.94 * 256, 0, 256, 256, k.panel[0], k.panel[1], k.panel[2]);
  double chevron[] = {0.25 * 256 - 40, 80, 0.25 * 256, 110, 0.25 * 256 + 40, 80, 0.25 * 256 + 40, 100,
                      0.25 * 256,      130, 0.25 * 256 - 40, 100};
  fill_polygon(&pic, chevron, 6, k.stripe[0] ^ 0xff, k.stripe[1] ^ 0xff, k.stripe[2] ^ 0xff);
  fill_uv(&pic, kSleeve, k.jersey);
  fill_rect(&pic, 256, 0.08 * size, size, 0.12 * size, k.panel[0], k.panel[1], k.panel[2]);
  fill_uv(&pic, kGlove, k.glove);
  const int collar[3] = {40, 40, 44};
  fill_uv(&pic, kCollar, collar);
  fill_uv(&pic, kPants, k.pants);
  // Pants: a stripe down the outside of each leg and knee panels.
  for (double s : {0.0, 0.5}) fill_rect(&pic, (s + 0.02) * 256, 256, (s + 0.08) * 256, size, k.stripe[0], k.stripe[1], k.stripe[2]);
  fill_rect(&pic, 0.2 * 256, 256 + 180, 0.3 * 256, 256 + 256, 60, 60, 64);
  fill_uv(&pic, kBoot, k.boot);
  for (int b = 0; b < 4; b++) fill_rect(&pic, 256, 256 + 40 + b * 50, size, 256 + 48 + b * 50, 90, 90, 96);
  return save_picture(root, name, &pic, false);
}

struct HelmetDesign {
  int shell[3], stripe[3], peak[3], strap[3];
  int stripes;
};

static const HelmetDesign helmets[4] = {
    {{245, 245, 245}, {230, 90, 20}, {230, 90, 20}, {230, 90, 20}, 1},
    {{20, 60, 160}, {250, 250, 250}, {250, 250, 250}, {20, 120, 200}, 3},
    {{25, 25, 28}, {250, 220, 30}, {40, 160, 60}, {250, 220, 30}, 2},
    {{200, 30, 40}, {25, 25, 28}, {250, 250, 250}, {200, 30, 40}, 4},
};

static bool write_helmet_texture(const char* root, const char* name, const HelmetDesign& d) {
  const int size = 256;
  Picture pic = picture(size, size, d.shell[0], d.shell[1], d.shell[2], 255);
  // Stripes run over the top from front to back: the front centre of the
  // shell lies at s = 0.75, the back at 0.25.
  for (int k = 0; k < d.stripes; k++) {
    double off = (k - (d.stripes - 1) / 2.0) * 0.06;
    for (double centre : {0.75, 0.25})
      fill_rect(&pic, (centre + off - 0.018) * size, 0, (centre + off + 0.018) * size, 0.6 * size, d.stripe[0],
                d.stripe[1], d.stripe[2]);
  }
  fill_rect(&pic, 0, 0.5 * size, size, 0.6 * size, d.stripe[0], d.stripe[1], d.stripe[2]);
  fill_uv(&pic, kChin, d.shell);
  fill_uv(&pic, kPeak, d.peak);
  for (int y = (int)(kLens.t0 * size); y < (int)(kLens.t1 * size); y++) {
    double t = (y - kLens.t0 * size) / ((kLens.t1 - kLens.t0) * size);
    fill_rect(&pic, kLens.s0 * size, y, kLens.s1 * size, y + 1, (int)(40 + 120 * t), (int)(60 + 60 * t), (int)(90 + 20 * t));
  }
  fill_uv(&pic, kStrap, d.strap);
  return save_picture(root, name, &pic, false);
}

// Triangles of the full-detail rider body, for the budget check.
int rider_triangle_count() { return triangle_count(build_body(0, true)); }

bool write_riders(const char* root) {
  static const char* const lod[3] = {"", "_lod5", "_lod7"};
  bool ok = true;
  for (int d = 0; d < 3; d++) {
    std::string s = lod[d];
    ok = write_art_model(root, ("rider_body" + s + ".zm").c_str(), build_body(d, true)) && ok;
    ok = write_art_model(root, ("rider_head" + s + ".zm").c_str(), build_head(d)) && ok;
  }
  ok = write_art_model(root, "rider_body_fp.zm", build_body(0, false)) && ok;
  ok = write_art_model(root, "rider_plate.zm", build_rider_plate(bike_model_at(0))) && ok;
  ok = write_kit_texture(root, "rider_body.png", kits[0]) && ok;
  ok = write_helmet_texture(root, "rider_head.png", helmets[0]) && ok;
  for (int k = 1; k <= 3; k++) {
    char name[64];
    snprintf(name, sizeof name, "rider_body-alt%d.png", k);
    ok = write_kit_texture(root, name, kits[k]) && ok;
    snprintf(name, sizeof name, "rider_head-alt%d.png", k);
    ok = write_helmet_texture(root, name, helmets[k]) && ok;
  }
  return ok;
}
