// Solid track objects: the starting gate, hay bales and tuff blocks, each a
// ".zm" model, a texture and a ".shp" collision shape that matches it.
#include "datagen.h"

#include "assets/image.h"
#include "assets/model.h"
#include "core/helpers.h"
#include "files/stream.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Builds the solid track props and flat pictures: boxes are gathered into vertex and index arrays,
// turned into the model writer's linked mesh list, and paired with sphere collision shapes that
// fill the same volume, while textures are painted pixel by pixel from noise and simple shapes.
// write_object_assets runs every writer in turn and joins their results. The gate, bale and block
// writers stop at their first failed file, while the picture writers keep going past one. An RGBA
// canvas is freed by save, so each canvas is saved exactly once.
struct MeshBuilder {
  std::vector<float> vertices;  // x y z nx ny nz u v
  // Three indices per triangle, counted in vertices rather than floats.
  std::vector<int> triangles;
};

// Appends one vertex as eight floats, matching the layout of the vertex array.
static void add_vertex(MeshBuilder* m, const float p[3], const float n[3], float u, float v) {
  float values[8] = {p[0], p[1], p[2], n[0], n[1], n[2], u, v};
  m->vertices.insert(m->vertices.end(), values, values + 8);
}

// A quad a b c d with normal n; wound counter-clockwise seen from outside.
static void add_quad(MeshBuilder* m, const float a[3], const float b[3], const float c[3], const float d[3],
                     const float n[3], const float uv[8]) {
  // The two edge vectors from a, crossed, give the face normal that the corner order implies.
  float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  float cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // If that normal points against n, the triangles are reversed, so callers may list the corners
  // in either direction.
  bool flip = cross[0] * n[0] + cross[1] * n[1] + cross[2] * n[2] < 0;
  // The first new vertex's index is the vertex count before these four are added.
  int base = (int)(m->vertices.size() / 8);
  add_vertex(m, a, n, uv[0], uv[1]);
  add_vertex(m, b, n, uv[2], uv[3]);
  add_vertex(m, c, n, uv[4], uv[5]);
  add_vertex(m, d, n, uv[6], uv[7]);
  int order[6] = {0, 1, 2, 0, 2, 3};
  if (flip) {
    // Flipped, the triangles become a c b and a d c instead of a b c and a c d.
    order[1] = 2, order[2] = 1, order[4] = 3, order[5] = 2;
  }
  for (int k = 0; k < 6; k++) m->triangles.push_back(base + order[k]);
}

// An axis-aligned box; `repeat` texture units per foot.
static void add_box(MeshBuilder* m, float x0, float y0, float z0, float x1, float y1, float z1, float repeat) {
  // Each face lies across one axis, with u and v taken as the next two axes in cyclic order.
  float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
  for (int axis = 0; axis < 3; axis++)
    for (int side = 0; side < 2; side++) {
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      float n[3] = {0, 0, 0};
      // Every face gets its own four vertices with a flat normal, so a box has 24 vertices and 12
      // triangles with sharp edges.
      n[axis] = side ? 1.0f : -1.0f;
      float corner[4][3];
      float uvs[8];
      // Corners 0, 1, 2, 3 go round the face as (lo,lo), (hi,lo), (hi,hi), (lo,hi) in (u,v).
      for (int k = 0; k < 4; k++) {
        corner[k][axis] = side ? hi[axis] : lo[axis];
        corner[k][u] = (k == 1 || k == 2) ? hi[u] : lo[u];
        corner[k][v] = (k >= 2) ? hi[v] : lo[v];
        // Texture coordinates are world positions times repeat, so the pattern keeps one scale on
        // every face: at 0.4, the 3.1 ft wide gate plate spans 1.24 texture units.
        uvs[2 * k] = corner[k][u] * repeat;
        uvs[2 * k + 1] = corner[k][v] * repeat;
      }
      add_quad(m, corner[0], corner[1], corner[2], corner[3], n, uvs);
    }
}

// Shininess and colour are copied onto the mesh built from the builder with the same index.
struct Material {
  float shininess, r, g, b;
};

// Builds the meshes in memory and writes them with the model writer.
static bool write_zm(const char* root, const char* name, const MeshBuilder* meshes, const Material* materials,
                     int count) {
  Mesh* first = nullptr;
  // The pointer to the last link appends each mesh at the tail, so meshes keep the order of the
  // array.
  Mesh** link = &first;
  for (int k = 0; k < count; k++) {
    const MeshBuilder* m = &meshes[k];
    // Counts come from the flat arrays: eight floats per vertex and three indices per triangle.
    int V = (int)(m->vertices.size() / 8), T = (int)(m->triangles.size() / 3);
    Mesh* mesh = make_mesh(V, T, 0, name);
    mesh->shininess = materials[k].shininess;
    mesh->reflectivity = 1.0f;
    mesh->colour[0] = materials[k].r;
    mesh->colour[1] = materials[k].g;
    mesh->colour[2] = materials[k].b;
    for (int v = 0; v < V; v++) {
      const float* p = &m->vertices[v * 8];
      for (int c = 0; c < 3; c++) {
        mesh->positions[3 * v + c] = p[c];
        mesh->normals[3 * v + c] = p[3 + c];
      }
      mesh->texcoords[2 * v] = p[6];
      mesh->texcoords[2 * v + 1] = 1.0f - p[7];  // kept flipped in memory
    }
    for (int t = 0; t < 3 * T; t++) mesh->triangles[t] = m->triangles[t];
    *link = mesh;
    link = &mesh->next;
  }
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", root, name);
  bool ok = write_model(path, first) || report_failure(path);
  // The mesh list is freed whether or not writing succeeded.
  free_mesh_list(first);
  return ok;
}

bool write_shape_file(const char* root, const char* name, const ShapeSphere* spheres, int count) {
  Stream* out = open_output(root, name);
  if (!out) return false;
  bool written = write_shape(out, spheres, count);
  // The output is closed even after a failed write, and the result is true only when both the
  // write and the close succeed.
  return close_output(out, name) && written;
}

// Rounds to the nearest byte and clamps: -12 gives 0, 300.4 gives 255, and 127.5 gives 128.
static unsigned char clamp_byte(double v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); }

static bool write_picture(const char* root, const char* name, const unsigned char* pixels, int w, int h, int channels,
                          bool packed) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", root, name);
  // packed picks the packed writer over PNG; here only the start gate texture uses it.
  bool ok = packed ? write_packed(path, pixels, w, h, channels) : write_png(path, pixels, w, h, channels);
  return ok || report_failure(path);
}

// The starting gate lies flat at rest (the race tilts it up about its
// hinge at z = 0): a steel grate reaching back towards the riders on a box
// frame beneath it. Lying, the frame is buried and the grate is flush with
// the ground. The collision balls fill the frame: lying, their crown is
// below the surface a loaded tyre rolls on (tyres sink about 0.1 ft into
// the ground), so bikes ride over a fallen gate as over the ground, where
// balls standing proud of it would kick each wheel up at racing speed.
// Standing at 33.75 degrees, the row at the free edge stands with its
// centres at the height of the wheel axles and holds the front wheels back.
static bool write_start_gate(const char* root) {
  // The big balls, centred at -0.7 with radius 0.5, and the edge balls, centred at -0.45 with
  // radius 0.25, both top out at kCrown.
  const float kCrown = -0.2f, kBig = 0.5f, kEdge = 0.25f, kEdgeZ = 2.6f;
  MeshBuilder plate, hinge;
  add_box(&plate, -1.55f, 0.0f, 0.0f, 1.55f, 0.04f, 2.6f, 0.4f);
  // A thicker lip along the last 0.15 ft of the grate, at its free edge.
  add_box(&plate, -1.55f, 0.0f, 2.45f, 1.55f, 0.08f, 2.6f, 0.4f);
  // The frame reaches down to -1.2 and back to 2.85, so it holds the whole depth of the big balls
  // and the far side of the edge row.
  add_box(&plate, -1.55f, kCrown - 2 * kBig, 0.0f, 1.55f, 0.0f, kEdgeZ + kEdge, 0.4f);
  // The hinge bar straddles z = 0, the axis the gate turns about.
  add_box(&hinge, -1.6f, -0.12f, -0.12f, 1.6f, 0.06f, 0.12f, 0.4f);
  MeshBuilder meshes[2] = {plate, hinge};
  Material materials[2] = {{24, 0.85f, 0.85f, 0.85f}, {8, 0.5f, 0.5f, 0.5f}};
  bool ok = write_zm(root, "startgate.zm", meshes, materials, 2);
  // Overlapping balls: the crown dips 0.07 ft between rows and 0.14 ft
  // between columns.
  ShapeSphere spheres[20];
  for (int col = 0; col < 4; col++) {
    // Columns at -1.05, -0.35, 0.35 and 1.05 with radius 0.5 span x from -1.55 to 1.55, the width
    // of the plate.
    float x = -1.05f + col * 0.7f;
    // Rows at z 0.5 to 2.0 cover the grate from its hinge to 2.5 ft; the first 16 slots hold the
    // grid, and slots 16 to 19 hold the edge row.
    for (int row = 0; row < 4; row++) spheres[row * 4 + col] = {x, kCrown - kBig, 0.5f + row * 0.5f, kBig, 0.6f, 25000, 2500};
    spheres[16 + col] = {x, kCrown - kEdge, kEdgeZ, kEdge, 0.6f, 25000, 2500};
  }
  ok = ok && write_shape_file(root, "startgate.shp", spheres, 20);
  // Galvanised grate with a yellow band.
  const int size = 64;
  unsigned char rgb[size * size * 3];
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      // Halving x gives the noise pixel pairs, and every 8th row and column is darkened by 50 to
      // draw the grate bars.
      double grey = 150 + 40 * hash_unit(x / 2, y, 0x6a7eu) - ((x % 8 == 0 || y % 8 == 0) ? 50 : 0);
      unsigned char* p = &rgb[(y * size + x) * 3];
      // Rows 45 to 55 form the band; (x + y) / 6 changes parity every 6 steps, giving diagonal
      // black and yellow stripes.
      if (y > 44 && y < 56) {
        bool black = ((x + y) / 6) % 2;
        p[0] = black ? 30 : 230, p[1] = black ? 30 : 190, p[2] = black ? 30 : 20;
      } else {
        p[0] = p[1] = p[2] = clamp_byte(grey);
      }
    }
  return ok && write_picture(root, "startgate.ppm", rgb, size, size, 3, true);
}

static bool write_bale_and_block(const char* root) {
  MeshBuilder bale;
  // A 4 x 2 x 2 ft bale standing on the ground.
  add_box(&bale, -2.0f, 0.0f, -1.0f, 2.0f, 2.0f, 1.0f, 0.25f);
  Material straw = {4, 1, 1, 1};
  bool ok = write_zm(root, "models/haybale.zm", &bale, &straw, 1);
  ShapeSphere bale_spheres[3];
  // Three unit balls at x = -1, 0 and 1 reach exactly from -2 to 2 in length and fill the bale's
  // height and depth.
  for (int k = 0; k < 3; k++) bale_spheres[k] = {-1.0f + k, 1.0f, 0.0f, 1.0f, 0.7f, 6000, 600};
  ok = ok && write_shape_file(root, "models/haybale.shp", bale_spheres, 3);

  MeshBuilder block;
  // The block is 4 x 2.2 x 2.2 ft, and its three balls of radius 1.1 at x = -0.9, 0 and 0.9 span
  // it end to end.
  add_box(&block, -2.0f, 0.0f, -1.1f, 2.0f, 2.2f, 1.1f, 0.25f);
  Material plastic = {32, 1, 1, 1};
  ok = ok && write_zm(root, "models/tuffblock.zm", &block, &plastic, 1);
  ShapeSphere block_spheres[3];
  for (int k = 0; k < 3; k++) block_spheres[k] = {-0.9f + 0.9f * k, 1.1f, 0.0f, 1.1f, 0.5f, 12000, 1200};
  ok = ok && write_shape_file(root, "models/tuffblock.shp", block_spheres, 3);

  const int size = 128;
  // One buffer serves both 128 x 128 textures; every pixel is rewritten for each, so it needs no
  // clearing between them, and it is freed at the end.
  unsigned char* rgb = (unsigned char*)xmalloc(size * size * 3);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      double streak = hash_unit(x, y / 5, 0xba1eu) * 0.6 + value_noise(x / 8.0, y / 8.0, 0xba1fu, 16) * 0.2;
      // Twine runs across rows 29 to 31 and 93 to 95.
      bool twine = (y % 64) > 28 && (y % 64) < 32;
      unsigned char* p = &rgb[(y * size + x) * 3];
      p[0] = clamp_byte(twine ? 150 : 190 + 50 * streak);
      p[1] = clamp_byte(twine ? 60 : 160 + 45 * streak);
      p[2] = clamp_byte(twine ? 40 : 80 + 30 * streak);
    }
  ok = ok && write_picture(root, "textures/haybale.png", rgb, size, size, 3, false);
  for (int y = 0; y < size; y++)
    for (int x = 0; x < size; x++) {
      double grain = hash_unit(x, y, 0x70ffu) * 14;
      // Ridges are 3 columns wide every 32 columns, and the light band covers rows 53 to 75.
      bool ridge = (x % 32) < 3;
      bool band = y > 52 && y < 76;
      unsigned char* p = &rgb[(y * size + x) * 3];
      p[0] = clamp_byte((band ? 230 : 30) + grain - (ridge ? 20 : 0));
      p[1] = clamp_byte((band ? 230 : 90) + grain - (ridge ? 20 : 0));
      p[2] = clamp_byte((band ? 230 : 190) + grain - (ridge ? 20 : 0));
    }
  ok = ok && write_picture(root, "textures/tuffblock.png", rgb, size, size, 3, false);
  free(rgb);
  return ok;
}

// ---- Pictures drawn as billboards and decals.

struct Canvas {
  int w, h;
  unsigned char* p;  // RGBA
};

static Canvas canvas(int w, int h) {
  // Zeroed, every pixel not drawn stays fully transparent.
  Canvas c = {w, h, (unsigned char*)xmalloc((size_t)w * h * 4)};
  memset(c.p, 0, (size_t)w * h * 4);
  return c;
}

static void plot(Canvas* c, int x, int y, int r, int g, int b, int a) {
  // Points off the canvas are dropped, so shapes may cross its edges.
  if (x < 0 || y < 0 || x >= c->w || y >= c->h) return;
  unsigned char* p = &c->p[((size_t)y * c->w + x) * 4];
  p[0] = (unsigned char)r, p[1] = (unsigned char)g, p[2] = (unsigned char)b, p[3] = (unsigned char)a;
}

static void rect(Canvas* c, int x0, int y0, int x1, int y1, int r, int g, int b) {
  // Half-open bounds: the rectangle covers x0 up to, but not including, x1, and the same for y, in
  // opaque colour.
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) plot(c, x, y, r, g, b, 255);
}

static void disc(Canvas* c, double cx, double cy, double radius, int r, int g, int b) {
  // Scans the bounding square and keeps pixels whose distance from the centre is within the
  // radius.
  for (int y = (int)(cy - radius); y <= (int)(cy + radius); y++)
    for (int x = (int)(cx - radius); x <= (int)(cx + radius); x++)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) plot(c, x, y, r, g, b, 255);
}

static bool save(const char* root, const char* name, Canvas* c) {
  bool ok = write_picture(root, name, c->p, c->w, c->h, 4, false);
  // The pixels are freed even when writing fails, so the canvas must not be used again.
  free(c->p);
  return ok;
}

// A marshal in an orange vest, 64 x 128, feet at the bottom row.
enum Pose { STAND, READY, WALK, BOARD30, BOARD_SIDE, LAP_BOARD, LAP_BOARD2, WHITE_FLAG, CHECKERED, YELLOW_FLAG };
static void draw_flagger(Canvas* c, Pose pose) {
  // Walking spreads the legs: the left leg spans x 21 to 25 instead of 24 to 28.
  int legs = pose == WALK ? 6 : 3;
  rect(c, 32 - legs - 5, 80, 32 - legs, 127, 40, 40, 60);   // left leg
  rect(c, 32 + legs, 80, 32 + legs + 5, 127, 40, 40, 60);   // right leg
  rect(c, 22, 44, 42, 84, 240, 120, 20);                      // vest
  disc(c, 32, 34, 9, 230, 190, 150);                          // head
  rect(c, 23, 22, 41, 28, 30, 30, 30);                        // cap
  bool arm_up = pose == READY || pose == BOARD30 || pose == LAP_BOARD || pose == LAP_BOARD2 || pose == WHITE_FLAG ||
                pose == CHECKERED || pose == YELLOW_FLAG;
  // A raised right arm reaches up to y = 18, under the board or flag drawn above it; the left arm
  // is always down.
  if (arm_up) rect(c, 42, 18, 47, 50, 240, 120, 20);
  else rect(c, 42, 46, 47, 76, 240, 120, 20);
  rect(c, 17, 46, 22, 76, 240, 120, 20);
  switch (pose) {
    case BOARD30:
    case LAP_BOARD:
    case LAP_BOARD2:
      // A white board across x 36 to 61 and y 2 to 21, with dark blocks painted on it by pose.
      rect(c, 36, 2, 62, 22, 245, 245, 245);
      if (pose == BOARD30) {
        rect(c, 40, 6, 47, 18, 20, 20, 20);
        rect(c, 51, 6, 58, 18, 20, 20, 20);
        rect(c, 53, 9, 56, 15, 245, 245, 245);
      } else {
        rect(c, 46, 6, 52, 18, 20, 20, 20);
        if (pose == LAP_BOARD2) rect(c, 40, 6, 44, 18, 20, 20, 20);
      }
      break;
    case BOARD_SIDE: rect(c, 46, 4, 49, 40, 200, 200, 200); break;
    case WHITE_FLAG:
    case YELLOW_FLAG:
    case CHECKERED:
      for (int y = 2; y < 20; y++)
        for (int x = 44; x < 64; x++) {
          int r = 250, g = 250, b = 250;
          if (pose == YELLOW_FLAG) b = 30, g = 220;
          // Checkered cells are 5 x 5 pixels, counted from the flag's corner.
          if (pose == CHECKERED && (((x - 44) / 5 + (y - 2) / 5) % 2)) r = g = b = 20;
          // Each column is shifted by up to 2 pixels along a sine of x, so the flag looks like it
          // is waving.
          plot(c, x, y + (int)(2 * sin(x * 0.4)), r, g, b, 255);
        }
      break;
    default: break;
  }
}

static bool write_flaggers(const char* root) {
  struct {
    const char* name;
    Pose pose;
  } poses[] = {
      {"textures/flagger_stand.png", STAND},        {"textures/flagger_ready.png", READY},
      {"textures/flagger_walk.png", WALK},          {"textures/flagger_board30.png", BOARD30},
      {"textures/flagger_board_side.png", BOARD_SIDE}, {"textures/flagger_board.png", LAP_BOARD},
      {"textures/flagger_board2.png", LAP_BOARD2},  {"textures/flagger_white.png", WHITE_FLAG},
      {"textures/flagger_checkered.png", CHECKERED}, {"textures/flagger_yellow.png", YELLOW_FLAG},
  };
  bool ok = true;
  for (auto& p : poses) {
    Canvas c = canvas(64, 128);
    draw_flagger(&c, p.pose);
    // save comes first in the expression, so every pose is still written, and its canvas freed,
    // after an earlier failure.
    ok = save(root, p.name, &c) && ok;
  }
  return ok;
}

static bool write_trees_and_banners(const char* root) {
  bool ok = true;
  // Broadleaf: a trunk under a lumpy crown.
  Canvas oak = canvas(128, 256);
  rect(&oak, 58, 150, 70, 256, 90, 64, 40);
  for (int y = 0; y < 180; y++)
    for (int x = 0; x < 128; x++) {
      double dx = (x - 64) / 60.0, dy = (y - 95) / 85.0;
      double edge = 1.0 + 0.25 * fbm(x / 14.0, y / 14.0, 0x0a6u, 3, 0);
      // The crown is an ellipse centred at (64, 95) with radii 60 and 85, its edge made lumpy by
      // the noise.
      if (dx * dx + dy * dy < edge * edge * 0.85) {
        // The last term darkens the crown towards the right.
        double shade = 0.75 + 0.35 * fbm(x / 6.0, y / 6.0, 0x0a7u, 2, 0) - 0.2 * (x - 40) / 128.0;
        plot(&oak, x, y, clamp_byte(60 * shade), clamp_byte(110 * shade), clamp_byte(45 * shade), 255);
      }
    }
  ok = save(root, "textures/tree_oak.png", &oak) && ok;
  // Conifer: stacked tiers.
  Canvas pine = canvas(128, 256);
  rect(&pine, 60, 200, 68, 256, 80, 56, 36);
  for (int y = 4; y < 220; y++) {
    double tier = fmod(y, 40.0) / 40.0;
    // The half-width grows down the tree and, within each 40-row tier, widens from 0.6 to 1.0 of
    // that size: row 199 reaches about 52 pixels, and row 200 steps back in to about 32.
    double half = (y / 220.0) * 58 * (0.6 + 0.4 * tier);
    for (int x = 0; x < 128; x++)
      if (fabs(x - 64.0) < half) {
        double shade = 0.7 + 0.3 * hash_unit(x / 2, y / 2, 0x91eu);
        plot(&pine, x, y, clamp_byte(30 * shade), clamp_byte(80 * shade), clamp_byte(50 * shade), 255);
      }
  }
  ok = save(root, "textures/tree_pine.png", &pine) && ok;
  // Banners: our colours with a chevron, and a plain dirt-brown one.
  for (int v = 0; v < 2; v++) {
    Canvas b = canvas(256, 64);
    int r = v ? 120 : 20, g = v ? 80 : 60, bl = v ? 40 : 140;
    rect(&b, 0, 0, 256, 64, r, g, bl);
    rect(&b, 0, 0, 256, 6, 250, 250, 250);
    rect(&b, 0, 58, 256, 64, 250, 250, 250);
    for (int x = 0; x < 256; x++)
      for (int y = 12; y < 52; y++) {
        // Adding |y - 32| to x slants the stripes so they meet at row 32 as chevrons, 12 pixels
        // wide and repeating every 48 columns.
        int u = (x + (y > 32 ? y - 32 : 32 - y)) % 48;
        if (u < 12) plot(&b, x, y, v ? 240 : 250, v ? 200 : 180, v ? 120 : 30, 255);
      }
    ok = save(root, v ? "textures/banner_dirt.png" : "textures/banner_kestrix.png", &b) && ok;
  }
  return ok;
}

static bool write_decals_and_effects(const char* root) {
  bool ok = true;
  Canvas scuffs = canvas(128, 128);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      double dx = (x - 64) / 64.0, dy = (y - 64) / 64.0;
      double fall = 1.0 - sqrt(dx * dx + dy * dy);
      double n = fbm(x / 10.0, y / 10.0, 0x5cu, 3, 0);
      // fall is 1 at the centre and 0 at 64 pixels out; at the centre with zero noise, (0 + 1 -
      // 0.55) * 600 = 270, capped at 170, and negative values clamp to transparent.
      double a = (n + fall - 0.55) * 600;
      plot(&scuffs, x, y, 40, 28, 18, clamp_byte(a > 170 ? 170 : a));
    }
  ok = save(root, "textures/decal_scuffs.png", &scuffs) && ok;
  // Our emblem: a kestrel's wing chevron in a diamond.
  Canvas logo = canvas(256, 128);
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 256; x++) {
      double u = fabs(x - 128.0) / 124.0, v = fabs(y - 64.0) / 60.0;
      // Later plots overwrite earlier ones, so the order here draws a white diamond, then a red
      // diamond inside it, then the white wing band.
      if (u + v < 1.0) plot(&logo, x, y, 245, 245, 240, 230);
      if (u + v < 0.86) plot(&logo, x, y, 200, 40, 30, 230);
      double wing = (y - 40.0) - 0.35 * fabs(x - 128.0);
      if (u + v < 0.86 && wing > 0 && wing < 14) plot(&logo, x, y, 250, 250, 250, 230);
    }
  ok = save(root, "textures/decal_logo.png", &logo) && ok;
  // Flares are added, so black means nothing.
  unsigned char rgb[64 * 64 * 3];
  for (int kind = 0; kind < 2; kind++) {
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
        double r = sqrt((x - 31.5) * (x - 31.5) + (y - 31.5) * (y - 31.5)) / 31.5;
        // The glow falls to zero at the edge; the ring peaks at r = 0.8 with v = 0.8, which gives
        // 204, and fades within about 0.08 either side.
        double v = kind == 0 ? pow(fmax(0.0, 1.0 - r), 2.2) : exp(-pow((r - 0.8) / 0.08, 2.0)) * 0.8;
        rgb[(y * 64 + x) * 3] = rgb[(y * 64 + x) * 3 + 1] = rgb[(y * 64 + x) * 3 + 2] = clamp_byte(255 * v);
      }
    ok = write_picture(root, kind == 0 ? "textures/flare_glow.png" : "textures/flare_ring.png", rgb, 64, 64, 3, false) &&
         ok;
  }
  // Roost: a soft clod, white so the emitter's colour tints it.
  Canvas roost = canvas(32, 32);
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 32; x++) {
      double r = sqrt((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5)) / 15.5;
      // Alpha falls off from the centre with noise on top, and is clamped to 0..1 before it is
      // scaled to a byte.
      double a = (1.0 - r) * 1.6 + 0.5 * fbm(x / 4.0, y / 4.0, 0x2005u, 2, 0);
      int shade = 200 + (int)(55 * hash_unit(x, y, 0x2006u));
      plot(&roost, x, y, shade, shade, shade, clamp_byte(255 * fmin(1.0, fmax(0.0, a))));
    }
  ok = save(root, "roost.png", &roost) && ok;
  unsigned char white[8 * 8 * 3];
  // Every byte is 255, giving an 8 x 8 all-white picture.
  memset(white, 255, sizeof white);
  ok = write_picture(root, "colors/white.png", white, 8, 8, 3, false) && ok;
  return ok;
}

bool write_object_assets(const char* root) {
  // Each writer is called before ok is tested, so all five run even after a failure.
  bool ok = write_start_gate(root);
  ok = write_bale_and_block(root) && ok;
  ok = write_flaggers(root) && ok;
  ok = write_trees_and_banners(root) && ok;
  ok = write_decals_and_effects(root) && ok;
  return ok;
}
