// The generated bikes, riders, fonts and HUD art as the game reads them:
// every model and texture the catalogue names loads without a warning,
// meshes fit the simulated bike, the rider's skin follows its bones, and the
// fonts' separator layout yields every glyph of their strings.
#include <gtest/gtest.h>

#include "../support/test_support.h"
#include "assets/image.h"
#include "assets/model.h"
#include "bike/catalogue.h"
#include "files/data.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::string bin_dir() { return getenv("KX_BIN_DIR"); }

struct InstalledArt : ::testing::Test {
  TempFolder home{"kx_art"};
  DataFolderScope scope{home.root, bin_dir()};
};

struct Bounds {
  float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
};

Bounds bounds_of(const Mesh* model, const float* offset) {
  Bounds b;
  for (const Mesh* m = model; m; m = m->next)
    for (int v = 0; v < m->vertex_count; v++)
      for (int c = 0; c < 3; c++) {
        float p = m->positions[3 * v + c] + offset[c];
        b.lo[c] = fminf(b.lo[c], p), b.hi[c] = fmaxf(b.hi[c], p);
      }
  return b;
}

int triangles_of(const Mesh* model) {
  int total = 0;
  for (const Mesh* m = model; m; m = m->next) total += m->triangle_count;
  return total;
}

// The rules every generated version obeys; returns the first fault.
std::string fault_in(const Mesh* model) {
  char text[256];
  for (const Mesh* m = model; m; m = m->next) {
    for (int t = 0; t < 3 * m->triangle_count; t++)
      if (m->triangles[t] < 0 || m->triangles[t] >= m->vertex_count) return "index out of range";
    for (int v = 0; v < m->vertex_count; v++) {
      float s = m->texcoords[2 * v], tt = m->texcoords[2 * v + 1];
      if (!(s >= 0 && s <= 1 && tt >= 0 && tt <= 1)) {
        snprintf(text, sizeof text, "texture coordinate (%g, %g) of vertex %d", s, tt, v);
        return text;
      }
      const float* n = m->normals + 3 * v;
      if (fabsf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1) > 1e-3f) return "normal not of unit length";
      if (m->bone_count > 0) {
        float sum = 0;
        for (int k = 0; k < 4; k++) {
          sum += m->bone_weights[4 * v + k];
          if (m->bone_indices[4 * v + k] < 0 || m->bone_indices[4 * v + k] >= m->bone_count) return "bone index";
        }
        if (fabsf(sum - 1) > 1e-5f) {
          snprintf(text, sizeof text, "weights of vertex %d sum to %g", v, sum);
          return text;
        }
      }
    }
    // Faces agree with their vertex normals (the renderer culls by winding).
    for (int t = 0; t < m->triangle_count; t++) {
      const int* tri = m->triangles + 3 * t;
      const float *a = m->positions + 3 * tri[0], *b = m->positions + 3 * tri[1], *c = m->positions + 3 * tri[2];
      float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      float dot = 0;
      for (int k = 0; k < 3; k++)
        dot += f[k] * (m->normals[3 * tri[0] + k] + m->normals[3 * tri[1] + k] + m->normals[3 * tri[2] + k]);
      if (dot < 0) return "triangle wound against its normals";
    }
  }
  return "";
}

// Loads a model with its LOD chain and checks every version; the log must
// stay silent.
Mesh* load_checked(const std::string& name, int expected_versions) {
  LogCapture log;
  Mesh* model = read_model_with_lods(name.c_str());
  EXPECT_TRUE(model) << name;
  if (!model) return nullptr;
  int versions = 0, last_triangles = 1 << 30;
  float last_distance = -1;
  for (const Mesh* v = model; v; v = v->next_lod) {
    versions++;
    EXPECT_EQ(fault_in(v), "") << name << " version " << versions;
    EXPECT_GT(v->lod_distance, last_distance) << name;
    EXPECT_LT(triangles_of(v), last_triangles) << name << ": a coarser version is not cheaper";
    last_distance = v->lod_distance;
    last_triangles = triangles_of(v);
  }
  EXPECT_EQ(versions, expected_versions) << name;
  EXPECT_EQ(log.text(), "") << name;
  return model;
}

TEST_F(InstalledArt, EveryCatalogueModelsBikeLoadsWithinBudgetAndFitsItsGeometry) {
  std::set<std::string> checked;
  // The budget holds for the whole bike as drawn, wheels included.
  int wheel_triangles = 0;
  for (const char* wheel : {"@front_wheel.zm", "@rear_wheel.zm"}) {
    Mesh* model = read_model_file(wheel);
    ASSERT_TRUE(model) << wheel;
    wheel_triangles += triangles_of(model);
    free_model(model);
  }
  for (int i = 0; i < bike_model_count(); i++) {
    const BikeModel* m = bike_model_at(i);
    Image texture;
    ASSERT_TRUE(read_image_rgba(m->assets[BIKE_ASSET_BIKE_TEXTURE], &texture)) << m->name;
    EXPECT_TRUE(is_power_of_two(texture.width) && is_power_of_two(texture.height)) << m->name;
    image_free(&texture);
    if (!checked.insert(m->asset_prefix).second) continue;
    struct Part {
      BikeAsset asset;
      const float* body;
      int versions;
    } parts[] = {
        {BIKE_ASSET_FRAME_MODEL, m->frame_pos, 3},      {BIKE_ASSET_FORK_UPPER_MODEL, m->fork_upper_pos, 3},
        {BIKE_ASSET_FORK_LOWER_MODEL, m->fork_lower_pos, 3}, {BIKE_ASSET_SWINGARM_MODEL, m->swingarm_pos, 3},
        {BIKE_ASSET_SIDE_PLATES_MODEL, m->frame_pos, 1}, {BIKE_ASSET_FRONT_PLATE_MODEL, m->fork_upper_pos, 1},
    };
    float ground = fminf(m->front_wheel_pos[1] - m->front_wheel_radius - m->front_tire_radius,
                         m->rear_wheel_pos[1] - m->rear_wheel_radius - m->rear_tire_radius);
    float front = m->front_wheel_pos[2] - m->front_wheel_radius - m->front_tire_radius;
    float back = m->rear_wheel_pos[2] + m->rear_wheel_radius + m->rear_tire_radius;
    int triangles = wheel_triangles;
    Bounds parts_bounds[6];
    for (int p = 0; p < 6; p++) {
      Mesh* model = load_checked(m->assets[parts[p].asset], parts[p].versions);
      if (!model) continue;
      triangles += triangles_of(model);
      Bounds b = parts_bounds[p] = bounds_of(model, parts[p].body);
      // Within the wheelbase plus a fender's reach, off the ground, no
      // wider than the bars.
      EXPECT_GT(b.lo[1], ground + 0.5f) << m->assets[parts[p].asset];
      EXPECT_GT(b.lo[2], front - 0.5f) << m->assets[parts[p].asset];
      EXPECT_LT(b.hi[2], back + 1.0f) << m->assets[parts[p].asset];
      EXPECT_LT(fmaxf(-b.lo[0], b.hi[0]), 1.7f) << m->assets[parts[p].asset];
      EXPECT_NEAR(b.lo[0] + b.hi[0], 0, 0.25f) << m->assets[parts[p].asset] << " is lopsided";
      free_model(model);
    }
    EXPECT_LT(triangles, 3000) << m->asset_prefix;
    // The lower fork holds the front axle and the swing arm the rear one,
    // reaching forward to the pivot; the bars reach the grips.
    const Bounds& lower = parts_bounds[2];
    const Bounds& arm = parts_bounds[3];
    const Bounds& upper = parts_bounds[1];
    EXPECT_LE(lower.lo[1], m->front_wheel_pos[1]);
    EXPECT_LE(lower.lo[2], m->front_wheel_pos[2]);
    EXPECT_GE(lower.hi[2], m->front_wheel_pos[2]);
    EXPECT_LE(arm.lo[2], m->swingarm_pivot[2]);
    EXPECT_GE(arm.hi[2], m->rear_wheel_pos[2]);
    EXPECT_LE(arm.lo[1], m->rear_wheel_pos[1]);
    EXPECT_GE(upper.hi[0], fabsf(m->grips[RIDER_LEFT][0]));
    EXPECT_GE(upper.hi[1], m->fork_upper_pos[1] + m->grips[RIDER_RIGHT][1]);
  }
  EXPECT_GE(checked.size(), 25u);
}

// Vertices of a frame model beside the engine on the exhaust side, low
// down, in the build frame.
int low_right_vertices(const char* name) {
  Mesh* frame = read_model_file(name);
  EXPECT_TRUE(frame) << name;
  if (!frame) return -1;
  const BikeModel* m = bike_model_at(0);
  int count = 0;
  for (const Mesh* mesh = frame; mesh; mesh = mesh->next)
    for (int v = 0; v < mesh->vertex_count; v++) {
      const float* p = mesh->positions + 3 * v;
      float y = p[1] + m->frame_pos[1], z = p[2] + m->frame_pos[2];
      count += p[0] > 0.32f && y < 1.5f && z > 2.5f && z < 3.6f;
    }
  free_model(frame);
  return count;
}

TEST_F(InstalledArt, TwoStrokesAndFourStrokesAreBuiltDifferently) {
  // A two-stroke's expansion chamber swells beside the crankcase; a
  // four-stroke's header runs higher up.
  struct Case {
    const char* frame;
    bool chamber;
  } cases[] = {{"@crf450v2013_frame.zm", false}, {"@kx250f_frame.zm", false}, {"@cr125_frame.zm", true},
               {"@yz250_frame.zm", true}};
  for (const Case& k : cases) EXPECT_EQ(low_right_vertices(k.frame) > 0, k.chamber) << k.frame;
}

TEST_F(InstalledArt, WheelsMatchTheCatalogueTyres) {
  const BikeModel* m = bike_model_at(0);
  struct Wheel {
    const char* name;
    float radius, tire;
  } wheels[] = {{"@front_wheel.zm", m->front_wheel_radius, m->front_tire_radius},
                {"@rear_wheel.zm", m->rear_wheel_radius, m->rear_tire_radius}};
  const float zero[3] = {0, 0, 0};
  for (const Wheel& w : wheels) {
    Mesh* model = load_checked(w.name, 3);
    ASSERT_TRUE(model);
    float outer = 0;
    for (const Mesh* mesh = model; mesh; mesh = mesh->next)
      for (int v = 0; v < mesh->vertex_count; v++)
        outer = fmaxf(outer, hypotf(mesh->positions[3 * v + 1], mesh->positions[3 * v + 2]));
    // The tread (with knobs a little proud) is where the contact torus is.
    EXPECT_GE(outer, w.radius + w.tire - 1e-3f) << w.name;
    EXPECT_LE(outer, w.radius + w.tire + 0.08f) << w.name;
    Bounds b = bounds_of(model, zero);
    EXPECT_LE(b.hi[0], w.tire + 0.1f) << w.name;
    EXPECT_GE(b.lo[0], -w.tire - 0.1f) << w.name;
    free_model(model);
  }
}

// Skins the rest pose with one bone turned 90 degrees about z round its
// centre, the others left alone, and reports the largest distance a vertex
// moved, split by whether the vertex is weighted to that bone at all.
void turn_bone(const Mesh* model, int bone, float* moved_weighted, float* moved_other) {
  *moved_weighted = *moved_other = 0;
  const float* c = rider_rest_bone_centres[bone];
  for (const Mesh* m = model; m; m = m->next) {
    const float* rest = m->positions + 3 * m->vertex_count;
    for (int v = 0; v < m->vertex_count; v++) {
      const float* p = rest + 3 * v;
      float turned[3] = {c[0] - (p[1] - c[1]), c[1] + (p[0] - c[0]), p[2]};
      float out[3] = {0, 0, 0};
      bool touched = false;
      for (int k = 0; k < 4; k++) {
        float w = m->bone_weights[4 * v + k];
        bool mine = w > 0 && m->bone_indices[4 * v + k] == bone;
        touched = touched || mine;
        for (int a = 0; a < 3; a++) out[a] += w * (mine ? turned[a] : p[a]);
      }
      float dist = sqrtf(powf(out[0] - p[0], 2) + powf(out[1] - p[1], 2) + powf(out[2] - p[2], 2));
      float* slot = touched ? moved_weighted : moved_other;
      *slot = fmaxf(*slot, dist);
    }
  }
}

// The bone with the largest weight on a vertex.
int strongest_bone(const Mesh* m, int v) {
  int best = 0;
  for (int k = 1; k < 4; k++)
    if (m->bone_weights[4 * v + k] > m->bone_weights[4 * v + best]) best = k;
  return m->bone_indices[4 * v + best];
}

TEST_F(InstalledArt, RiderIsSkinnedToTheNineBonesOfItsRestPose) {
  Mesh* body = load_checked("@rider_body.zm", 3);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->bone_count, RIDER_BONE_COUNT);
  int body_triangles = triangles_of(body);
  EXPECT_LT(body_triangles, 2500);
  // Arms out along x to the grips' reach, legs down along -y to the pegs'.
  const float zero[3] = {0, 0, 0};
  Bounds b = bounds_of(body, zero);
  float hand = fabsf(rider_rest_bone_centres[0][0]) + 1.15f;
  float foot = rider_rest_bone_centres[4][1] - 1.701f;
  EXPECT_NEAR(b.hi[0], hand + 0.15f, 0.15f);
  EXPECT_NEAR(-b.lo[0], hand + 0.15f, 0.15f);
  EXPECT_NEAR(b.lo[1], foot, 0.15f);
  // Each bone carries the part round its centre: turning it moves its own
  // vertices and leaves every vertex without its weight where it was.
  struct Case {
    int bone;
    const char* part;
  } cases[] = {{0, "left forearm"}, {1, "right forearm"}, {2, "left upper arm"}, {3, "right upper arm"},
               {4, "left shin"},    {5, "right shin"},    {6, "left thigh"},     {7, "right thigh"},
               {8, "torso"}};
  for (const Case& k : cases) {
    float weighted, other;
    turn_bone(body, k.bone, &weighted, &other);
    EXPECT_GT(weighted, 0.5f) << k.part;
    EXPECT_LT(other, 1e-4f) << k.part;
  }
  // A vertex at the glove belongs wholly to its forearm, one at the boot to its shin.
  for (const Mesh* m = body; m; m = m->next) {
    const float* rest = m->positions + 3 * m->vertex_count;
    for (int v = 0; v < m->vertex_count; v++) {
      int strongest = strongest_bone(m, v);
      if (rest[3 * v] < -hand + 0.2f) {
        EXPECT_EQ(strongest, 0) << "vertex " << v;
      }
      if (rest[3 * v] > hand - 0.2f) {
        EXPECT_EQ(strongest, 1) << "vertex " << v;
      }
      if (rest[3 * v + 1] < foot + 0.3f) {
        EXPECT_EQ(strongest, rest[3 * v] < 0 ? 4 : 5) << "vertex " << v;
      }
    }
  }
  free_model(body);
  Mesh* fp = load_checked("@rider_body_fp.zm", 1);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->bone_count, RIDER_BONE_COUNT);
  // Without the torso: nothing between the shoulders above the hips, where
  // the first-person eye sits.
  float hips = rider_rest_bone_centres[8][1];
  for (const Mesh* m = fp; m; m = m->next)
    for (int v = 0; v < m->vertex_count; v++) {
      if (m->positions[3 * v + 1] > hips + 0.3f) {
        EXPECT_GT(fabsf(m->positions[3 * v]), 0.3f) << "vertex " << v;
      }
    }
  EXPECT_LT(triangles_of(fp), body_triangles);
  free_model(fp);
  for (const char* name : {"@rider_head.zm"}) {
    Mesh* head = load_checked(name, 3);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->bone_count, 0);
    // Above the neck point, facing -z (the chin bar and peak lead).
    Bounds h = bounds_of(head, zero);
    EXPECT_GT(h.lo[1], -0.2f);
    EXPECT_LT(h.lo[2], -h.hi[2]);
    free_model(head);
  }
  Mesh* plate = load_checked("@rider_plate.zm", 1);
  ASSERT_TRUE(plate);
  free_model(plate);
}

TEST_F(InstalledArt, TexturesEveryRiderAndRobotNamesLoad) {
  std::vector<std::string> names = {"@wheels.png", "@wheels-alt1.png", "@wheels-alt2.png", "@rider_body.png",
                                    "@rider_head.png", "@tach.png", "@shifter.png", "@pitboard.png", "@title.png"};
  for (int k = 1; k <= 3; k++) {
    names.push_back("@rider_body-alt" + std::to_string(k) + ".png");
    names.push_back("@rider_head-alt" + std::to_string(k) + ".png");
  }
  for (const char* bike : {"crf250", "kx250f", "yz250f", "rmz250"})
    for (int k = 1; k <= 2; k++) names.push_back(std::string("@") + bike + "-alt" + std::to_string(k) + ".png");
  for (const std::string& name : names) {
    LogCapture log;
    Image image;
    ASSERT_TRUE(read_image_rgba(name.c_str(), &image)) << name;
    EXPECT_TRUE(is_power_of_two(image.width) && is_power_of_two(image.height)) << name;
    image_free(&image);
    EXPECT_EQ(log.text(), "") << name;
  }
}

// Mean colour of the side view (the upper half) of a bike texture.
void side_colour(const char* name, double rgb[3]) {
  Image image;
  ASSERT_TRUE(read_image_rgba(name, &image)) << name;
  rgb[0] = rgb[1] = rgb[2] = 0;
  int n = image.width * image.height / 2;
  for (int p = 0; p < n; p++)
    for (int c = 0; c < 3; c++) rgb[c] += image.pixels[4 * p + c] / (double)n;
  image_free(&image);
}

TEST_F(InstalledArt, MakerFamiliesWearTheirOwnColours) {
  struct Case {
    const char* texture;
    int strongest;  // 0 red, 1 green, 2 blue
  } cases[] = {{"@crf450v2013.png", 0}, {"@kx450f.png", 1}, {"@yz450f.png", 2}, {"@cr125.png", 0}, {"@kx125.png", 1}};
  for (const Case& k : cases) {
    double rgb[3];
    side_colour(k.texture, rgb);
    for (int c = 0; c < 3; c++)
      if (c != k.strongest) {
        EXPECT_GT(rgb[k.strongest], rgb[c] + 20) << k.texture;
      }
  }
  // Yellow: red and green both well above blue; orange: red over green over blue.
  double rm[3], sx[3];
  side_colour("@rmz450.png", rm);
  EXPECT_GT(fminf(rm[0], rm[1]), rm[2] + 60);
  side_colour("@450sxfv2013.png", sx);
  EXPECT_GT(sx[0], sx[1] + 30);
  EXPECT_GT(sx[1], sx[2] + 30);
}

// The separator layout read back independently: cells along each band of
// the image, each with its advance.
struct Glyph {
  int x0, x1, y0, y1;
};

std::vector<Glyph> glyph_cells(const Image& image, size_t wanted) {
  const unsigned char* sep = image.pixels;
  auto is_sep = [&](int x, int y) { return !memcmp(image.pixels + 4 * ((size_t)y * image.width + x), sep, 4); };
  std::vector<int> bands = {0};
  for (int y = 1; y < image.height; y++)
    if (is_sep(0, y)) bands.push_back(y);
  bands.push_back(image.height);
  std::vector<Glyph> cells;
  for (size_t b = 0; b + 1 < bands.size() && cells.size() < wanted; b++) {
    int top = bands[b], x = 1;
    for (int e = 1; e < image.width && cells.size() < wanted; e++)
      if (is_sep(e, top)) {
        cells.push_back({x, e, top + 1, bands[b + 1]});
        x = e + 1;
      }
  }
  return cells;
}

TEST_F(InstalledArt, FontsHoldEveryGlyphOfTheirStrings) {
  struct Font {
    const char* name;
    const char* glyphs;
  } fonts[] = {
      {"@font.png", "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~"},
      {"@numbers.png", "0123456789"},
      {"@numbers-condensed.png", "0123456789"},
  };
  double digit_advance[2] = {0, 0};
  for (const Font& f : fonts) {
    Image image;
    ASSERT_TRUE(read_image_rgba(f.name, &image)) << f.name;
    EXPECT_TRUE(is_power_of_two(image.width) && is_power_of_two(image.height)) << f.name;
    size_t count = strlen(f.glyphs);
    std::vector<Glyph> cells = glyph_cells(image, count + 1);
    ASSERT_EQ(cells.size(), count) << f.name << ": one cell per character, no more";
    for (size_t k = 0; k < count; k++) {
      const Glyph& g = cells[k];
      double advance = (double)(g.x1 - g.x0) / (g.y1 - g.y0);
      EXPECT_GT(advance, 0.15) << f.name << " '" << f.glyphs[k] << "'";
      EXPECT_LT(advance, 1.2) << f.name << " '" << f.glyphs[k] << "'";
      int ink = 0;
      for (int y = g.y0; y < g.y1; y++)
        for (int x = g.x0; x < g.x1; x++) ink += image.pixels[4 * ((size_t)y * image.width + x) + 3] > 128;
      EXPECT_GT(ink, 8) << f.name << " '" << f.glyphs[k] << "' is blank";
      if (!strcmp(f.glyphs, "0123456789")) digit_advance[f.name[9] == '-'] += advance / 10;
    }
    image_free(&image);
  }
  EXPECT_LT(digit_advance[1], digit_advance[0] * 0.95) << "condensed digits are not narrower";
}

TEST_F(InstalledArt, HudArtLeavesRoomWhereTheHudDrawsOverIt) {
  auto alpha = [](const Image& im, double s, double t) {
    int x = (int)(s * (im.width - 1)), y = (int)(t * (im.height - 1));
    return im.pixels[4 * ((size_t)y * im.width + x) + 3];
  };
  Image tach, shifter, board, title;
  ASSERT_TRUE(read_image_rgba("@tach.png", &tach));
  EXPECT_EQ(alpha(tach, 0.02, 0.02), 0) << "the dial is round";
  EXPECT_EQ(alpha(tach, 0.5, 0.5), 255);
  ASSERT_TRUE(read_image_rgba("@shifter.png", &shifter));
  // Gears 0-5 fill the first two rows of the 3 x 3 atlas; the last row is unused.
  for (int cell = 0; cell < 9; cell++) {
    int ink = 0, x0 = (cell % 3) * shifter.width / 3, y0 = (cell / 3) * shifter.height / 3;
    for (int y = y0; y < y0 + shifter.height / 3; y++)
      for (int x = x0; x < x0 + shifter.width / 3; x++) ink += shifter.pixels[4 * ((size_t)y * shifter.width + x) + 3] > 128;
    EXPECT_EQ(ink > 200, cell < 6) << "cell " << cell;
    EXPECT_EQ(ink == 0, cell >= 6) << "cell " << cell;
  }
  ASSERT_TRUE(read_image_rgba("@pitboard.png", &board));
  // The lines are written in black from 0.2 of the width over rows 0.1875-0.875.
  for (double s : {0.25, 0.5, 0.9})
    for (double t : {0.3, 0.5, 0.8}) {
      const unsigned char* p = board.pixels + 4 * ((size_t)(t * board.height) * board.width + (size_t)(s * board.width));
      EXPECT_EQ(p[3], 255);
      EXPECT_GT(p[0] + p[1] + p[2], 600) << "text would not show at " << s << ", " << t;
    }
  ASSERT_TRUE(read_image_rgba("@title.png", &title));
  EXPECT_EQ(title.width, 2 * title.height);
  for (Image* im : {&tach, &shifter, &board, &title}) image_free(im);
}

}  // namespace
