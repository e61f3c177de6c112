// The drawing kit behind the bike, rider, font and HUD art: anti-aliased
// shapes on RGBA pictures and the mesh builder, written through the assets
// library's PNG and model writers.
#include "art.h"
#include "datagen.h"

#include "assets/image.h"
#include "assets/model.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

// Rasterises shapes onto RGBA pictures and builds triangle meshes for the generated art. Filled
// shapes measure per-pixel coverage, exactly for rectangles or by 4x4 supersampling, and hand it
// to blend, which composites with straight-alpha "over". Mesh builders emit vertices through
// add_vertex, which normalises normals, clamps texture coordinates and stamps the mesh's current
// bone weights, and triangles through add_triangle, which orders each to agree with its normals,
// so callers need not wind them. write_art_model copies each non-empty ArtMesh into a linked Mesh
// list, writes it under root/name and frees it.
static const double kPi = 3.14159265358979323846;

// ---- Pictures

Picture picture(int w, int h, int r, int g, int b, int a) {
  // Channels are cast straight to bytes, so callers pass values in 0..255.
  Picture pic = {w, h, std::vector<unsigned char>((size_t)w * h * 4)};
  for (size_t k = 0; k < (size_t)w * h; k++) {
    pic.p[4 * k] = (unsigned char)r, pic.p[4 * k + 1] = (unsigned char)g;
    pic.p[4 * k + 2] = (unsigned char)b, pic.p[4 * k + 3] = (unsigned char)a;
  }
  return pic;
}

// Clamps to 0..255 and rounds half away from zero: 127.5 becomes 128 and 300 becomes 255.
static unsigned char to_byte(double v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); }

void blend(Picture* pic, int x, int y, int r, int g, int b, double a) {
  // Off-picture pixels and zero or negative coverage are ignored, so shapes may hang over the
  // edges; coverage above 1 is capped next.
  if (x < 0 || y < 0 || x >= pic->w || y >= pic->h || a <= 0) return;
  if (a > 1) a = 1;
  unsigned char* p = &pic->p[((size_t)y * pic->w + x) * 4];
  // "Over" with straight alpha, so transparent pictures gain colour cleanly.
  double da = p[3] / 255.0, oa = a + da * (1 - a);
  if (oa <= 0) return;
  double src[3] = {(double)r, (double)g, (double)b};
  // Example: a = 0.5 onto a fully transparent pixel gives oa = 0.5, the source colour unchanged
  // (src * 0.5 / 0.5) and alpha to_byte(127.5) = 128; onto an opaque pixel oa stays 1 and the
  // colour is an even mix.
  for (int c = 0; c < 3; c++) p[c] = to_byte((src[c] * a + p[c] * da * (1 - a)) / oa);
  p[3] = to_byte(oa * 255);
}

void fill_rect(Picture* pic, double x0, double y0, double x1, double y1, int r, int g, int b, double a) {
  for (int y = (int)floor(y0); y < (int)ceil(y1); y++)
    for (int x = (int)floor(x0); x < (int)ceil(x1); x++) {
      // Coverage is the overlap of the pixel's unit square with the rectangle, so fractional edges
      // blend partially: x0 = 10.25 gives pixel 10 a width of 0.75.
      double cx = fmin(x + 1.0, x1) - fmax((double)x, x0), cy = fmin(y + 1.0, y1) - fmax((double)y, y0);
      if (cx > 0 && cy > 0) blend(pic, x, y, r, g, b, a * cx * cy);
    }
}

static bool inside_polygon(const double* xy, int count, double x, double y) {
  bool in = false;
  for (int i = 0, j = count - 1; i < count; j = i++) {
    double xi = xy[2 * i], yi = xy[2 * i + 1], xj = xy[2 * j], yj = xy[2 * j + 1];
    // Even-odd crossing count along a ray to the right of (x, y). The strict > on both ends counts
    // a vertex shared by two edges once, and a horizontal edge never straddles y, so the division
    // never sees yj == yi.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

void fill_polygon(Picture* pic, const double* xy, int count, int r, int g, int b, double a) {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (int k = 0; k < count; k++) {
    x0 = fmin(x0, xy[2 * k]), x1 = fmax(x1, xy[2 * k]);
    y0 = fmin(y0, xy[2 * k + 1]), y1 = fmax(y1, xy[2 * k + 1]);
  }
  // The scan covers the vertex bounding box clipped to the picture; with no points the box stays
  // inverted and no pixel is visited.
  int ix0 = (int)fmax(0, floor(x0)), iy0 = (int)fmax(0, floor(y0));
  int ix1 = (int)fmin(pic->w - 1, ceil(x1)), iy1 = (int)fmin(pic->h - 1, ceil(y1));
  for (int y = iy0; y <= iy1; y++)
    for (int x = ix0; x <= ix1; x++) {
      int hits = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) hits += inside_polygon(xy, count, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
      if (hits) blend(pic, x, y, r, g, b, a * hits / 16.0);
    }
}

void fill_disc(Picture* pic, double cx, double cy, double radius, int r, int g, int b, double a) {
  // A span of 2 pi marks the arc as full, so fill_arc skips its angle test.
  fill_arc(pic, cx, cy, 0, radius, 0, 2 * kPi, r, g, b, a);
}

// Angle of (dx, dy) measured clockwise from up, in [0, 2 pi).
static double clock_angle(double dx, double dy) {
  // Rows run downwards, so up is dy < 0: atan2(dx, -dy) gives 0 for up and pi / 2 for right (dx 1,
  // dy 0), increasing clockwise on screen.
  double t = atan2(dx, -dy);
  return t < 0 ? t + 2 * kPi : t;
}

void fill_arc(Picture* pic, double cx, double cy, double r0, double r1, double a0, double a1, int r, int g, int b,
              double a) {
  bool full = a1 - a0 >= 2 * kPi - 1e-9;
  for (int y = (int)floor(cy - r1); y <= (int)ceil(cy + r1); y++)
    for (int x = (int)floor(cx - r1); x <= (int)ceil(cx + r1); x++) {
      int hits = 0;
      for (int sy = 0; sy < 4; sy++)
        for (int sx = 0; sx < 4; sx++) {
          double dx = x + (sx + 0.5) / 4 - cx, dy = y + (sy + 0.5) / 4 - cy;
          double d = sqrt(dx * dx + dy * dy);
          // Samples inside r0 are dropped, which hollows the disc into a ring.
          if (d < r0 || d > r1) continue;
          if (!full) {
            double t = clock_angle(dx, dy);
            // lo is a0 folded into [0, 2 pi), adding 4 pi so fmod sees a positive value for a0
            // down to -4 pi; rel is the sample's clockwise angle past lo. For a0 = -pi/2, a1 =
            // pi/2: lo = 3 pi/2, span = pi; straight up gives rel = pi/2 and is kept, straight
            // down gives 3 pi/2 and is skipped.
            double lo = fmod(a0 + 4 * kPi, 2 * kPi), span = a1 - a0;
            double rel = fmod(t - lo + 4 * kPi, 2 * kPi);
            if (rel > span) continue;
          }
          hits++;
        }
      if (hits) blend(pic, x, y, r, g, b, a * hits / 16.0);
    }
}

void draw_line(Picture* pic, double x0, double y0, double x1, double y1, double width, int r, int g, int b, double a) {
  double dx = x1 - x0, dy = y1 - y0, len = sqrt(dx * dx + dy * dy);
  if (len <= 0) return;
  // (nx, ny) is the unit perpendicular scaled to half the width; the quad ends exactly at both
  // endpoints, so its ends are flat and flush.
  double nx = -dy / len * width / 2, ny = dx / len * width / 2;
  double quad[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny};
  fill_polygon(pic, quad, 4, r, g, b, a);
}

bool save_picture(const char* root, const char* name, const Picture* pic, bool alpha) {
  char path[1100];
  // The path is root/name, cut to the buffer's size if longer.
  snprintf(path, sizeof path, "%s/%s", root, name);
  bool ok;
  if (alpha) {
    ok = write_png(path, pic->p.data(), pic->w, pic->h, 4);
  } else {
    // Without alpha, each pixel's alpha byte is dropped and a three-channel PNG is written.
    std::vector<unsigned char> rgb((size_t)pic->w * pic->h * 3);
    for (size_t k = 0; k < (size_t)pic->w * pic->h; k++)
      for (int c = 0; c < 3; c++) rgb[3 * k + c] = pic->p[4 * k + c];
    ok = write_png(path, rgb.data(), pic->w, pic->h, 3);
  }
  // report_failure runs only when writing failed, and its result becomes the return value.
  return ok || report_failure(path);
}

// ---- Meshes

int add_vertex(ArtMesh* m, const float p[3], const float n[3], float s, float t) {
  ArtVertex v = {};
  float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int c = 0; c < 3; c++) {
    v.p[c] = p[c];
    // A zero normal is replaced by +y, so every stored normal has unit length.
    v.n[c] = len > 0 ? n[c] / len : (c == 1 ? 1.0f : 0.0f);
  }
  // Clamped so that seams computed in floating point never stray outside the picture.
  v.s = s < 0 ? 0 : s > 1 ? 1 : s;
  v.t = t < 0 ? 0 : t > 1 ? 1 : t;
  // Copies the mesh's current weights, so setting m->weights before a run of builder calls skins
  // every vertex of that run alike.
  memcpy(v.w, m->weights, sizeof v.w);
  m->v.push_back(v);
  return (int)m->v.size() - 1;
}

// Wound so the face agrees with its vertex normals; slivers are dropped.
void add_triangle(ArtMesh* m, int a, int b, int c) {
  const ArtVertex &A = m->v[a], &B = m->v[b], &C = m->v[c];
  float e1[3], e2[3], n[3];
  for (int k = 0; k < 3; k++) e1[k] = B.p[k] - A.p[k], e2[k] = C.p[k] - A.p[k];
  n[0] = e1[1] * e2[2] - e1[2] * e2[1];
  n[1] = e1[2] * e2[0] - e1[0] * e2[2];
  n[2] = e1[0] * e2[1] - e1[1] * e2[0];
  float area2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // area2 is the squared length of the cross product, four times the squared area; below 1e-14 the
  // triangle is dropped, which also removes the collapsed triangles at ellipsoid poles.
  if (area2 < 1e-14f) return;
  float dot = 0;
  // A negative dot of the face normal with the summed vertex normals means the order is reversed,
  // so b and c are pushed swapped.
  for (int k = 0; k < 3; k++) dot += n[k] * (A.n[k] + B.n[k] + C.n[k]);
  m->tri.push_back(a);
  if (dot >= 0) {
    m->tri.push_back(b);
    m->tri.push_back(c);
  } else {
    m->tri.push_back(c);
    m->tri.push_back(b);
  }
}

static float lerpf(float a, float b, float t) { return a + (b - a) * t; }

static void normalize3(float v[3]) {
  float l = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0)
    for (int k = 0; k < 3; k++) v[k] /= l;
}

static void cross3(const float a[3], const float b[3], float out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void add_tube(ArtMesh* m, const float (*centres)[3], const float* radii, int count, int sides, UvRect uv, bool caps,
              float sx, float sy) {
  assert(count >= 2 && sides >= 3);
  // Each ring holds sides + 1 vertices: the last repeats the first position with s = s1, giving
  // the texture seam its own vertices.
  std::vector<int> rings((size_t)count * (sides + 1));
  float across[3] = {0, 0, 0};
  float first_tangent[3] = {0, 0, 0};
  float last_tangent[3] = {0, 0, 0};
  for (int i = 0; i < count; i++) {
    // Tangent by central difference, one-sided at the two ends.
    int i0 = i > 0 ? i - 1 : 0, i1 = i < count - 1 ? i + 1 : count - 1;
    float tangent[3];
    for (int k = 0; k < 3; k++) tangent[k] = centres[i1][k] - centres[i0][k];
    normalize3(tangent);
    if (i == 0) {
      // Start across the bike (x) unless the tube runs that way itself.
      float ref[3] = {1, 0, 0};
      // When |tangent.x| > 0.9 an x reference would be nearly parallel to the path, so y is used
      // instead.
      if (fabsf(tangent[0]) > 0.9f) ref[0] = 0, ref[1] = 1;
      for (int k = 0; k < 3; k++) across[k] = ref[k];
      memcpy(first_tangent, tangent, sizeof tangent);
    }
    // Carried along the path so the section never twists.
    float d = across[0] * tangent[0] + across[1] * tangent[1] + across[2] * tangent[2];
    // Subtracting the tangent component from the previous ring's vector, then normalising, keeps
    // it perpendicular while turning it as little as possible.
    for (int k = 0; k < 3; k++) across[k] -= tangent[k] * d;
    normalize3(across);
    float other[3];
    cross3(tangent, across, other);
    memcpy(last_tangent, tangent, sizeof tangent);
    // t advances by point index, not distance: with count 3 the rings sit at t0, the midpoint and
    // t1 whatever the spacing.
    float t = lerpf(uv.t0, uv.t1, (float)i / (count - 1));
    for (int k = 0; k <= sides; k++) {
      float a = 2 * (float)kPi * k / sides;
      float ca = cosf(a), sa = sinf(a);
      float p[3], n[3];
      for (int c = 0; c < 3; c++) {
        p[c] = centres[i][c] + radii[i] * (sx * ca * across[c] + sy * sa * other[c]);
        // Dividing by sx and sy gives the gradient of the scaled ellipse, so normals stay
        // perpendicular to a flattened section.
        n[c] = ca / sx * across[c] + sa / sy * other[c];
      }
      rings[(size_t)i * (sides + 1) + k] = add_vertex(m, p, n, lerpf(uv.s0, uv.s1, (float)k / sides), t);
    }
  }
  // Each quad between neighbouring rings becomes two triangles; add_triangle picks their winding
  // from the outward normals.
  for (int i = 0; i + 1 < count; i++)
    for (int k = 0; k < sides; k++) {
      int a = rings[(size_t)i * (sides + 1) + k], b = rings[(size_t)i * (sides + 1) + k + 1];
      int c = rings[(size_t)(i + 1) * (sides + 1) + k + 1], d = rings[(size_t)(i + 1) * (sides + 1) + k];
      add_triangle(m, a, b, c);
      add_triangle(m, a, c, d);
    }
  if (!caps) return;
  for (int end = 0; end < 2; end++) {
    int i = end ? count - 1 : 0;
    float n[3];
    // Cap normals point out of the ends: back along the first tangent, forward along the last.
    for (int c = 0; c < 3; c++) n[c] = end ? last_tangent[c] : -first_tangent[c];
    float sm = (uv.s0 + uv.s1) / 2, tm = end ? uv.t1 : uv.t0;
    int centre = add_vertex(m, centres[i], n, sm, tm);
    std::vector<int> rim(sides);
    // Caps take fresh rim vertices carrying the flat cap normal, so the side's radial normals do
    // not smooth over the edge; the seam copy at index sides is skipped and the ring's texture
    // coordinates are kept.
    for (int k = 0; k < sides; k++) {
      const ArtVertex& v = m->v[rings[(size_t)i * (sides + 1) + k]];
      rim[k] = add_vertex(m, v.p, n, v.s, v.t);
    }
    for (int k = 0; k < sides; k++) add_triangle(m, centre, rim[k], rim[(k + 1) % sides]);
  }
}

void add_ellipsoid(ArtMesh* m, const float c[3], float rx, float ry, float rz, int rings, int segments, UvRect uv) {
  std::vector<int> grid((size_t)(rings + 1) * (segments + 1));
  for (int i = 0; i <= rings; i++) {
    // phi runs from the +y pole (0) to the -y pole (pi); each pole row is segments + 1 copies of
    // one point, whose zero-area triangles add_triangle drops.
    float phi = (float)kPi * i / rings;
    for (int k = 0; k <= segments; k++) {
      float th = 2 * (float)kPi * k / segments;
      float d[3] = {sinf(phi) * cosf(th), cosf(phi), sinf(phi) * sinf(th)};
      float p[3] = {c[0] + rx * d[0], c[1] + ry * d[1], c[2] + rz * d[2]};
      float n[3] = {d[0] / rx, d[1] / ry, d[2] / rz};
      grid[(size_t)i * (segments + 1) + k] =
          add_vertex(m, p, n, lerpf(uv.s0, uv.s1, (float)k / segments), lerpf(uv.t0, uv.t1, (float)i / rings));
    }
  }
  for (int i = 0; i < rings; i++)
    for (int k = 0; k < segments; k++) {
      int a = grid[(size_t)i * (segments + 1) + k], b = grid[(size_t)i * (segments + 1) + k + 1];
      int cc = grid[(size_t)(i + 1) * (segments + 1) + k + 1], d = grid[(size_t)(i + 1) * (segments + 1) + k];
      add_triangle(m, a, b, cc);
      add_triangle(m, a, cc, d);
    }
}

// Ear clipping of a simple polygon given counter-clockwise.
static void triangulate(const float* yz, int count, std::vector<int>* out) {
  std::vector<int> left(count);
  for (int k = 0; k < count; k++) left[k] = k;
  auto cross = [&](int a, int b, int c) {
    return (yz[2 * b] - yz[2 * a]) * (yz[2 * c + 1] - yz[2 * a + 1]) -
           (yz[2 * b + 1] - yz[2 * a + 1]) * (yz[2 * c] - yz[2 * a]);
  };
  // The guard bounds the number of clipping passes.
  int guard = count * count + 8;
  while (left.size() > 3 && guard-- > 0) {
    int n = (int)left.size();
    bool clipped = false;
    for (int i = 0; i < n; i++) {
      int a = left[(i + n - 1) % n], b = left[i], c = left[(i + 1) % n];
      // An ear must be a convex corner: a non-positive cross product at b (reflex or collinear) is
      // skipped.
      if (cross(a, b, c) <= 0) continue;
      bool empty = true;
      for (int j = 0; j < n && empty; j++) {
        int p = left[j];
        if (p == a || p == b || p == c) continue;
        // Any other remaining vertex inside or on the candidate triangle blocks the ear.
        if (cross(a, b, p) >= 0 && cross(b, c, p) >= 0 && cross(c, a, p) >= 0) empty = false;
      }
      if (!empty) continue;
      out->push_back(a), out->push_back(b), out->push_back(c);
      left.erase(left.begin() + i);
      clipped = true;
      break;
    }
    // With no ear found the loop stops; the remainder is emitted only when exactly three vertices
    // are left.
    if (!clipped) break;
  }
  if (left.size() == 3) out->push_back(left[0]), out->push_back(left[1]), out->push_back(left[2]);
}

void add_slab(ArtMesh* m, const float* yz_in, int count, float x0, float x1, UvRect side_pos, UvRect side_neg,
              UvRect rim) {
  // Works on a copy so the caller's points are not reordered.
  std::vector<float> yz(yz_in, yz_in + 2 * count);
  float area = 0;
  for (int i = 0; i < count; i++) {
    int j = (i + 1) % count;
    // Shoelace sum: twice the signed area, negative for clockwise input.
    area += yz[2 * i] * yz[2 * j + 1] - yz[2 * j] * yz[2 * i + 1];
  }
  if (area < 0)  // make it counter-clockwise in (y, z)
    for (int i = 0; i < count / 2; i++) {
      // Reversing the order flips the winding; the middle point of an odd count stays put.
      std::swap(yz[2 * i], yz[2 * (count - 1 - i)]);
      std::swap(yz[2 * i + 1], yz[2 * (count - 1 - i) + 1]);
    }
  float ylo = 1e9f, yhi = -1e9f, zlo = 1e9f, zhi = -1e9f;
  for (int i = 0; i < count; i++) {
    ylo = fminf(ylo, yz[2 * i]), yhi = fmaxf(yhi, yz[2 * i]);
    zlo = fminf(zlo, yz[2 * i + 1]), zhi = fmaxf(zhi, yz[2 * i + 1]);
  }
  std::vector<int> tris;
  triangulate(yz.data(), count, &tris);
  for (int side = 0; side < 2; side++) {
    float x = side ? x1 : x0;
    float n[3] = {side ? 1.0f : -1.0f, 0, 0};
    UvRect r = side ? side_pos : side_neg;
    std::vector<int> ids(count);
    for (int i = 0; i < count; i++) {
      float p[3] = {x, yz[2 * i], yz[2 * i + 1]};
      float fz = (yz[2 * i + 1] - zlo) / (zhi - zlo);
      // Seen from +x the front (-z) is on the right; mirror so both sides read front to back alike.
      float s = side ? 1 - fz : fz;
      // fz and t place each vertex in the polygon's bounding box, t measured down from yhi, so the
      // top of the shape takes t0.
      float t = (yhi - yz[2 * i]) / (yhi - ylo);
      ids[i] = add_vertex(m, p, n, lerpf(r.s0, r.s1, s), lerpf(r.t0, r.t1, t));
    }
    // Both faces reuse one triangulation; on the -x face add_triangle reverses each triangle to
    // match the -x normal.
    for (size_t k = 0; k + 2 < tris.size(); k += 3) add_triangle(m, ids[tris[k]], ids[tris[k + 1]], ids[tris[k + 2]]);
  }
  float perimeter = 0;
  for (int i = 0; i < count; i++) {
    int j = (i + 1) % count;
    perimeter += hypotf(yz[2 * j] - yz[2 * i], yz[2 * j + 1] - yz[2 * i + 1]);
  }
  float run = 0;
  for (int i = 0; i < count; i++) {
    int j = (i + 1) % count;
    float dy = yz[2 * j] - yz[2 * i], dz = yz[2 * j + 1] - yz[2 * i + 1];
    // (dz, -dy) turns the edge outward for counter-clockwise points: edge (0,0)->(1,0) of a
    // polygon lying at z >= 0 gets (0, 0, -1).
    float n[3] = {0, dz, -dy};
    float len = hypotf(dy, dz);
    // Rim s follows arc length: for a unit square (perimeter 4) each edge takes a quarter of the
    // strip, from rim.s0 round to rim.s1.
    float sa = lerpf(rim.s0, rim.s1, run / perimeter), sb = lerpf(rim.s0, rim.s1, (run + len) / perimeter);
    run += len;
    float pa0[3] = {x0, yz[2 * i], yz[2 * i + 1]}, pa1[3] = {x1, yz[2 * i], yz[2 * i + 1]};
    float pb0[3] = {x0, yz[2 * j], yz[2 * j + 1]}, pb1[3] = {x1, yz[2 * j], yz[2 * j + 1]};
    // Each edge gets its own four vertices so its flat normal does not blend with the next edge's.
    int a = add_vertex(m, pa0, n, sa, rim.t0), b = add_vertex(m, pa1, n, sa, rim.t1);
    int c = add_vertex(m, pb1, n, sb, rim.t1), d = add_vertex(m, pb0, n, sb, rim.t0);
    add_triangle(m, a, b, c);
    add_triangle(m, a, c, d);
  }
}

void add_box(ArtMesh* m, const float lo[3], const float hi[3], UvRect uv) {
  for (int axis = 0; axis < 3; axis++)
    for (int side = 0; side < 2; side++) {
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      float n[3] = {0, 0, 0};
      n[axis] = side ? 1.0f : -1.0f;
      int ids[4];
      for (int k = 0; k < 4; k++) {
        float p[3];
        p[axis] = side ? hi[axis] : lo[axis];
        // k walks the corners (lo,lo), (hi,lo), (hi,hi), (lo,hi) in (u, v), each on the matching
        // corner of the whole uv rectangle; add_triangle fixes the winding per side.
        p[u] = (k == 1 || k == 2) ? hi[u] : lo[u];
        p[v] = k >= 2 ? hi[v] : lo[v];
        ids[k] = add_vertex(m, p, n, (k == 1 || k == 2) ? uv.s1 : uv.s0, k >= 2 ? uv.t1 : uv.t0);
      }
      add_triangle(m, ids[0], ids[1], ids[2]);
      add_triangle(m, ids[0], ids[2], ids[3]);
    }
}

void add_torus(ArtMesh* m, const float c[3], float R, float r, int around, int section, UvRect uv, int knobs,
               float knob_height) {
  std::vector<int> grid((size_t)(around + 1) * (section + 1));
  for (int i = 0; i <= around; i++) {
    float al = 2 * (float)kPi * i / around;
    // Knobs: blocks of tread raised over every other pair of steps round the tyre.
    bool knob = knobs > 0 && ((i * knobs * 2 / around) % 2 == 0) && i < around;
    for (int k = 0; k <= section; k++) {
      float be = 2 * (float)kPi * k / section;
      // Only section points with cos(be) > 0.2, the outer side away from the axis, are pushed out
      // by knob_height.
      float rr = r + ((knob && cosf(be) > 0.2f) ? knob_height : 0.0f);
      float ring = R + rr * cosf(be);
      // be turns the section, offsetting along x and widening the ring radius; al turns that ring
      // round x in the y-z plane.
      float p[3] = {c[0] + rr * sinf(be), c[1] + ring * cosf(al), c[2] + ring * sinf(al)};
      float n[3] = {sinf(be), cosf(be) * cosf(al), cosf(be) * sinf(al)};
      grid[(size_t)i * (section + 1) + k] =
          add_vertex(m, p, n, lerpf(uv.s0, uv.s1, (float)k / section), lerpf(uv.t0, uv.t1, (float)i / around));
    }
  }
  for (int i = 0; i < around; i++)
    for (int k = 0; k < section; k++) {
      int a = grid[(size_t)i * (section + 1) + k], b = grid[(size_t)i * (section + 1) + k + 1];
      int cc = grid[(size_t)(i + 1) * (section + 1) + k + 1], d = grid[(size_t)(i + 1) * (section + 1) + k];
      add_triangle(m, a, b, cc);
      add_triangle(m, a, cc, d);
    }
}

void add_disc(ArtMesh* m, float x0, float y, float z, float radius, int sides, bool facing_pos, UvRect uv) {
  float n[3] = {facing_pos ? 1.0f : -1.0f, 0, 0};
  float pc[3] = {x0, y, z};
  int centre = add_vertex(m, pc, n, (uv.s0 + uv.s1) / 2, (uv.t0 + uv.t1) / 2);
  std::vector<int> rim(sides);
  for (int k = 0; k < sides; k++) {
    float a = 2 * (float)kPi * k / sides;
    float p[3] = {x0, y + radius * cosf(a), z + radius * sinf(a)};
    // The rim maps onto the rectangle as a circle: a = 0 (the +y edge) lands at top middle (s
    // midway, t0) and a = pi/2 (+z) at the middle of the s1 side.
    rim[k] = add_vertex(m, p, n, lerpf(uv.s0, uv.s1, 0.5f + 0.5f * sinf(a)), lerpf(uv.t0, uv.t1, 0.5f - 0.5f * cosf(a)));
  }
  for (int k = 0; k < sides; k++) add_triangle(m, centre, rim[k], rim[(k + 1) % sides]);
}

// A flat plate whose face reads upright to someone looking at it: `right`
// and `up` as that viewer sees them, the face towards right x up.
void add_plate(ArtMesh* m, const float c[3], const float right[3], const float up[3], float hw, float hh, float thick,
               UvRect face_uv, UvRect edge_uv) {
  // n = right x up is the front face's normal; the thickness offset uses it unnormalised, so the
  // plate is thick thick only when right and up are perpendicular unit vectors.
  float n[3] = {right[1] * up[2] - right[2] * up[1], right[2] * up[0] - right[0] * up[2],
                right[0] * up[1] - right[1] * up[0]};
  float corner[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};  // as the viewer reads: top-left first
  for (int face = 0; face < 2; face++) {
    float sign = face ? -1.0f : 1.0f;
    float fn[3] = {n[0] * sign, n[1] * sign, n[2] * sign};
    int ids[4];
    for (int k = 0; k < 4; k++) {
      float p[3];
      for (int a = 0; a < 3; a++)
        p[a] = c[a] + right[a] * hw * corner[k][0] + up[a] * hh * corner[k][1] + n[a] * thick * 0.5f * sign;
      // The back reads upright from behind too.
      float s = face ? (1 - corner[k][0]) / 2 : (1 + corner[k][0]) / 2;
      // t comes from the corner's up sign, so the top corners take t0 on both faces.
      ids[k] = add_vertex(m, p, fn, face_uv.s0 + (face_uv.s1 - face_uv.s0) * s,
                          face_uv.t0 + (face_uv.t1 - face_uv.t0) * (1 - corner[k][1]) / 2);
    }
    add_triangle(m, ids[0], ids[1], ids[2]);
    add_triangle(m, ids[0], ids[2], ids[3]);
  }
  // Four edge quads join the faces; out sums the edge's two corner directions, e.g. top-left plus
  // top-right gives 2 * up, the top edge's outward direction.
  for (int e = 0; e < 4; e++) {
    int f = (e + 1) % 4;
    float out[3];
    for (int a = 0; a < 3; a++)
      out[a] = right[a] * (corner[e][0] + corner[f][0]) + up[a] * (corner[e][1] + corner[f][1]);
    int ids[4];
    for (int k = 0; k < 4; k++) {
      // k 0 and 1 use corner e, k 2 and 3 corner f; k 0 and 3 lie on the front face, 1 and 2 on
      // the back.
      const float* cr = corner[k < 2 ? e : f];
      float sign = (k == 0 || k == 3) ? 1.0f : -1.0f;
      float p[3];
      for (int a = 0; a < 3; a++) p[a] = c[a] + right[a] * hw * cr[0] + up[a] * hh * cr[1] + n[a] * thick * 0.5f * sign;
      ids[k] = add_vertex(m, p, out, k < 2 ? edge_uv.s0 : edge_uv.s1, (k == 0 || k == 3) ? edge_uv.t0 : edge_uv.t1);
    }
    add_triangle(m, ids[0], ids[1], ids[2]);
    add_triangle(m, ids[0], ids[2], ids[3]);
  }
}

int triangle_count(const std::vector<ArtMesh>& meshes) {
  int total = 0;
  for (const ArtMesh& m : meshes) total += (int)m.tri.size() / 3;
  return total;
}

bool write_art_model(const char* root, const char* name, const std::vector<ArtMesh>& meshes) {
  Mesh* first = nullptr;
  Mesh** link = &first;
  for (const ArtMesh& m : meshes) {
    // Meshes without triangles produce no Mesh.
    if (m.tri.empty()) continue;
    int V = (int)m.v.size(), T = (int)m.tri.size() / 3, B = m.bones;
    Mesh* mesh = make_mesh(V, T, B, name);
    mesh->shininess = m.shininess;
    for (int c = 0; c < 3; c++) mesh->colour[c] = m.colour[c];
    for (int v = 0; v < V; v++) {
      const ArtVertex& a = m.v[v];
      for (int c = 0; c < 3; c++) {
        mesh->positions[3 * v + c] = a.p[c];
        mesh->normals[3 * v + c] = a.n[c];
        // With bones, positions and normals are written a second time at V + v, after the first V
        // entries.
        if (B > 0) {
          mesh->positions[3 * (V + v) + c] = a.p[c];
          mesh->normals[3 * (V + v) + c] = a.n[c];
        }
      }
      mesh->texcoords[2 * v] = a.s;
      mesh->texcoords[2 * v + 1] = a.t;  // held flipped in memory, as the picture's rows run
      if (B > 0) {
        int slot = 0;
        float sum = 0;
        // Weights are divided by their sum over all bones, and the first four non-zero bones take
        // slots: weights 2 and 1 become 0.667 and 0.333.
        for (int b = 0; b < B; b++) sum += a.w[b];
        for (int b = 0; b < B && slot < 4; b++)
          if (a.w[b] > 0) {
            mesh->bone_indices[4 * v + slot] = b;
            mesh->bone_weights[4 * v + slot] = a.w[b] / sum;
            slot++;
          }
      }
    }
    memcpy(mesh->triangles, m.tri.data(), sizeof(int) * 3 * T);
    *link = mesh;
    // link always points at the last next field, so meshes are appended in input order.
    link = &mesh->next;
  }
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", root, name);
  if (!first) return report_failure(path);  // a model with no triangles is no model
  // The list is freed after writing whether or not it succeeded; the empty case above has nothing
  // to free.
  bool ok = write_model(path, first) || report_failure(path);
  free_mesh_list(first);
  return ok;
}
