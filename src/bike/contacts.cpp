// Wheels, body spheres and statues against the terrain and each other: the
// geometric tests, the terrain queries, the soft contact joints with their
// tyre law and friction, rolling resistance, and the per-tick order of the
// bikes' contacts.
#include "bike/contacts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/rider_control.h"
#include "bike/world.h"
#include "terrain/height_field.h"
#include "track/track.h"

constexpr float TOL_20 = 9.5367431640625e-07f;   // 2^-20
constexpr float TOL_30 = 9.313225746154785e-10f;  // 2^-30
constexpr float TOL_6 = 1e-6f;
constexpr float STEP = (float)PHYSICS_STEP;
constexpr Vec3 UP = {0, 1, 0};
// Slack on the bounds that only skip tests which cannot touch, well above
// float rounding of positions a few feet apart.
constexpr float CULL_MARGIN = 1.0f / 1024;
// The same for a triangle's distance from a wheel's plane, with room for
// the rounding of a point of it found by a search.
constexpr float SIDE_MARGIN = 1.0f / 64;

// --- Geometry ---

Vec3 circle_point(Vec3 c, Vec3 a, float R, Vec3 p) {
  Vec3 d = p - c;
  d = d - a * dot(d, a);
  // On the axis every point of the circle is as near: take a fixed one.
  for (int counter = 1; length_sq(d) < TOL_6 * R && counter < 8; ++counter) {
    Vec3 e = {counter & 1 ? R : 0.0f, counter & 2 ? R : 0.0f, counter & 4 ? R : 0.0f};
    d = e - a * dot(e, a);
  }
  float l = length(d);
  if (!(l > 0)) return c;
  return c + d * (R / l);
}

bool sphere_sphere(Vec3 c1, float r1, Vec3 c2, float r2, ContactHit* hit) {
  Vec3 d = c2 - c1;
  float sum = r1 + r2;
  float d2 = length_sq(d);
  if (!(d2 < sum * sum)) return false;
  float dist = std::sqrt(d2);
  hit->depth = sum - dist;
  hit->normal = dist > 0 ? d / dist : UP;
  hit->point = c1 + hit->normal * (r1 - hit->depth / 2);
  return true;
}

struct TriangleFrame {
  Vec3 N;     // unnormalised, upwards for height-field triangles
  Vec3 E[3];  // edges V(i+1) - V(i)
  Vec3 M[3];  // outward edge normals E x N
};

static TriangleFrame triangle_frame(const Vec3 v[3]) {
  TriangleFrame f;
  f.N = cross(v[1] - v[0], v[2] - v[0]);
  for (int i = 0; i < 3; ++i) {
    f.E[i] = v[(i + 1) % 3] - v[i];
    f.M[i] = cross(f.E[i], f.N);
  }
  return f;
}

static bool over(const TriangleFrame& f, const Vec3 v[3], Vec3 p) {
  for (int i = 0; i < 3; ++i)
    if (dot(p - v[i], f.M[i]) > 0) return false;
  return true;
}

// Over the triangle as seen from above.
static bool over_horizontal(const Vec3 v[3], Vec3 p) {
  for (int i = 0; i < 3; ++i) {
    Vec3 m = cross(v[(i + 1) % 3] - v[i], UP);
    if (dot(p - v[i], m) > 0) return false;
  }
  return true;
}

ContactHit sphere_triangle(Vec3 c, float r, const Vec3 v[3]) {
  TriangleFrame f = triangle_frame(v);
  ContactHit hit = {};
  if (!over(f, v, c)) {
    for (int i = 0; i < 3; ++i) {
      float e2 = length_sq(f.E[i]);
      if (!(e2 > 0)) continue;
      float t = dot(c - v[i], f.E[i]) / e2;
      if (t < 0 || t > 1) continue;
      Vec3 F = v[i] + f.E[i] * t;
      float dist = length(c - F);
      hit.normal = dist > 0 ? (c - F) / dist : normalize(f.N);
      hit.point = c - hit.normal * r;
      hit.depth = r - dist;
      return hit;
    }
    int nearest = 0;
    float best = length_sq(c - v[0]);
    for (int i = 1; i < 3; ++i) {
      float d2 = length_sq(c - v[i]);
      if (d2 < best) {
        best = d2;
        nearest = i;
      }
    }
    float dist = std::sqrt(best);
    hit.normal = dist > 0 ? (c - v[nearest]) / dist : normalize(f.N);
    hit.point = c - hit.normal * r;
    hit.depth = r - dist;
    return hit;
  }
  float nl = length(f.N);
  if (!(nl > 0)) return hit;
  Vec3 n = f.N / nl;
  float depth = r - dot(c - v[0], n);
  if (depth <= 2 * r) {
    hit.normal = n;
    hit.point = c - n * r;
    hit.depth = depth;
    return hit;
  }
  // Deep below the plane: a sphere under a steep face is pushed up only
  // while it is under the triangle seen from above.
  if (!over_horizontal(v, c)) return hit;
  hit.normal = UP;
  hit.point = c - UP * r;
  hit.depth = depth;
  return hit;
}

// The Newton search of one edge line against the circle: stationary points
// of their distance are roots of the quartic Q.
struct EdgeQuartic {
  float R2;
  float pE0, pE1;         // rho.E = pE0 + t pE1
  float xE0, xE1;         // x.E
  float m0, m1, m2;       // |rho|^2 = m0 + m1 t + m2 t^2
};

static void quartic(const EdgeQuartic& q, float t, float* value, float* slope) {
  float p = q.pE0 + t * q.pE1;
  float x = q.xE0 + t * q.xE1;
  float m = q.m0 + t * (q.m1 + t * q.m2);
  *value = q.R2 * p * p - x * x * m;
  *slope = 2 * q.R2 * p * q.pE1 - 2 * x * q.xE1 * m - x * x * (q.m1 + 2 * t * q.m2);
}

static float newton(const EdgeQuartic& q, float t) {
  float value, slope;
  quartic(q, t, &value, &slope);
  for (int steps = 0; steps < 4; ++steps) {
    if (!(std::fabs(slope) >= TOL_30)) break;
    float next = t - value / slope;
    float next_value, next_slope;
    quartic(q, next, &next_value, &next_slope);
    if (!(std::fabs(next_value) <= std::fabs(value))) break;
    t = next;
    value = next_value;
    slope = next_slope;
  }
  return t;
}

float circle_triangle_distance(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], Vec3 N, Vec3* point,
                               Vec3* normal) {
  float a2 = length_sq(a);
  float best = INFINITY;
  int best_kind = -1;  // 0..2 edges, 3..5 vertices
  Vec3 best_q = c;
  for (int i = 0; i < 3; ++i) {
    Vec3 E = v[(i + 1) % 3] - v[i];
    float e2 = length_sq(E);
    if (!(e2 > 0)) continue;
    Vec3 w = c - v[i];
    Vec3 x0 = v[i] - c;
    Vec3 rho0 = x0 - a * (dot(x0, a) / a2);
    Vec3 rhoE = E - a * (dot(E, a) / a2);
    EdgeQuartic q;
    q.R2 = R * R;
    q.pE0 = dot(rho0, E);
    q.pE1 = dot(rhoE, E);
    q.xE0 = dot(x0, E);
    q.xE1 = e2;
    q.m0 = length_sq(rho0);
    q.m1 = 2 * dot(rho0, rhoE);
    q.m2 = length_sq(rhoE);
    float mid = dot(E, w) / e2;
    Vec3 ea = cross(cross(E, a), a);
    float delta;
    if (length_sq(ea) < TOL_6 * R) {
      delta = 0.001f * R;
    } else {
      Vec3 s = normalize(ea) * R;
      delta = std::fabs(dot(s, E)) / e2;
    }
    float starts[2] = {mid - delta, mid + delta};
    float edge_best = INFINITY;
    Vec3 edge_q = v[i];
    for (float start : starts) {
      float t = clamp(newton(q, start), 0.0f, 1.0f);
      if (std::isnan(t)) t = 0;
      Vec3 on = v[i] + E * t;
      float d = length(circle_point(c, a, R, on) - on);
      if (d < edge_best) {
        edge_best = d;
        edge_q = on;
      }
    }
    if (edge_best < best) {
      best = edge_best;
      best_kind = i;
      best_q = edge_q;
    }
  }
  for (int j = 0; j < 3; ++j) {
    Vec3 y = v[j] - c;
    y = y - a * (dot(y, a) / a2);
    float yl = length(y);
    if (yl > R) y = y * (R / yl);
    float d = length(c + y - v[j]);
    if (d < best) {
      best = d;
      best_kind = 3 + j;
    }
  }
  if (best_kind < 0) {
    *point = c;
    *normal = UP;
    return INFINITY;
  }
  if (best_kind >= 3) {
    Vec3 vertex = v[best_kind - 3];
    *point = vertex;
    *normal = dot(vertex - c, a) > 0 ? -a : a;
    return best;
  }
  Vec3 on_circle = circle_point(c, a, R, best_q);
  if (best > TOL_20) {
    *point = best_q;
    *normal = on_circle - best_q;
    return best;
  }
  // The circle passes through the edge: push out across the edge, in the
  // wheel's rolling direction there.
  Vec3 E = v[(best_kind + 1) % 3] - v[best_kind];
  Vec3 t = cross(on_circle - c, a);
  if (dot(t, N) < 0) t = -t;
  Vec3 n = cross(E, t);
  if (length_sq(n) < TOL_20) n = N;
  n = normalize(n);
  *normal = n;
  *point = on_circle - n * r;
  return best;
}

// The cases of the torus test that need no search. When the search is
// needed, *general is set and *bound is the deepest it could give (the
// circle's distance to the triangle is at least that to its plane).
static ContactHit torus_triangle_direct(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], const TriangleFrame& f,
                                        bool* general, float* bound) {
  ContactHit hit = {};
  *general = false;
  *bound = r;
  float n2 = length_sq(f.N);
  if (!(n2 > 0)) return hit;
  float nl = std::sqrt(n2);
  Vec3 U = cross(cross(f.N, a), a);
  if (dot(U, f.N) > 0) U = -U;
  float ul = length(U);
  if (ul > 0) {
    // The unit normal and the highest point are worked out only where a
    // case needs them: most triangles near a tyre end up deferred.
    Vec3 u = U * (R / ul);
    Vec3 low = c + u;   // lowest point of the centre circle against the plane
    float s_low = dot(low - v[0], f.N);
    if (s_low > 0) {
      if (over(f, v, low)) {
        Vec3 n = f.N / nl;
        Vec3 F = low - f.N * (s_low / n2);
        hit.normal = n;
        hit.depth = r - length(low - F);
        hit.point = circle_point(c, a, R, F) - n * r;
        return hit;
      }
      *bound = r - s_low / nl;
    } else if (dot((c - u) - v[0], f.N) > 0) {
      // The circle crosses the plane.
      float t = -dot(c - v[0], f.N) / dot(U, f.N);
      Vec3 X = c + U * t;
      if (over(f, v, X)) {
        Vec3 n = f.N / nl;
        hit.normal = n;
        hit.depth = r + std::fabs(s_low) / nl;
        hit.point = circle_point(c, a, R, low) - n * r;
        return hit;
      }
      bool side[3];
      for (int i = 0; i < 3; ++i) side[i] = dot(v[i] - c, a) <= 0;
      for (int i = 0; i < 3; ++i) {
        int k = (i + 1) % 3;
        if (!(dot(X - v[i], f.M[i]) > 0) || side[i] == side[k]) continue;
        float ea = dot(f.E[i], a);
        Vec3 Y = v[i] + f.E[i] * (dot(c - v[i], a) / ea);
        if (length_sq(Y - c) < R * R) {
          Vec3 roll = cross(Y - c, a);
          if (dot(roll, f.N) < 0) roll = -roll;
          hit.normal = normalize(cross(f.E[i], roll));
          hit.point = circle_point(c, a, R, Y) - hit.normal * r;
          hit.depth = r - TOL_20;
          return hit;
        }
        break;
      }
    } else if (over_horizontal(v, c)) {
      // The whole circle is under the plane: lift it straight out.
      hit.point = low;
      hit.normal = UP;
      hit.depth = 2 * R;
      return hit;
    }
  }
  *general = true;
  return hit;
}

static ContactHit torus_triangle_general(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], const TriangleFrame& f) {
  ContactHit hit;
  Vec3 point, normal;
  float distance = circle_triangle_distance(c, a, R, r, v, f.N, &point, &normal);
  hit.depth = r - distance;
  hit.normal = normal;
  hit.point = point;
  return hit;
}

ContactHit torus_triangle(Vec3 c, Vec3 a, float R, float r, const Vec3 v[3], bool general_case) {
  TriangleFrame f = triangle_frame(v);
  bool general;
  float bound;
  ContactHit hit = torus_triangle_direct(c, a, R, r, v, f, &general, &bound);
  if (!general || !general_case) return hit;
  return torus_triangle_general(c, a, R, r, v, f);
}

Vec3 fix_normal(Vec3 n) {
  if (n.y < 0) {
    if (n.x * n.x + n.z * n.z >= 1.0f / 1024) {
      n.y = 0;
    } else {
      n = UP;
    }
  }
  Vec3 u = normalize(n);
  return length_sq(u) > 0 ? u : UP;
}

// --- Terrain ---

// The height field's sample, inline: the terrain tests read thousands a
// tick. Beyond the grid the edge samples continue.
static inline float height_sample(const HeightField* hf, int i, int j) {
  int last = hf->N - 1;
  i = i < 0 ? 0 : i > last ? last : i;
  j = j < 0 ? 0 : j > last ? last : j;
  return hf->heights[j * hf->N + i];
}

// With the cell's sides x0 = i s, x1 = (i + 1) s, z0 = j s, z1 = (j + 1) s
// given: a scan along a row has each cell's x0 from the last one's x1.
static inline void cell_triangles_at(const HeightField* hf, int i, int j, float x0, float x1, float z0, float z1,
                                     Vec3 t1[3], Vec3 t2[3]) {
  // The two triangles share the cell's four corners: read each sample once,
  // and without the edge clamps inside the grid.
  float h00, h10, h01, h11;
  int last = hf->N - 1;
  if (i >= 0 && j >= 0 && i < last && j < last) {
    const float* row = hf->heights + (size_t)j * hf->N + i;
    h00 = row[0];
    h10 = row[1];
    h01 = row[hf->N];
    h11 = row[hf->N + 1];
  } else {
    h00 = height_sample(hf, i, j);
    h10 = height_sample(hf, i + 1, j);
    h01 = height_sample(hf, i, j + 1);
    h11 = height_sample(hf, i + 1, j + 1);
  }
  bool even = ((i ^ j) & 1) == 0;
  t1[0] = {x0, h00, z0};
  t1[1] = {x0, h01, z1};
  t1[2] = even ? Vec3{x1, h11, z1} : Vec3{x1, h10, z0};
  t2[0] = {x1, h11, z1};
  t2[1] = {x1, h10, z0};
  t2[2] = even ? Vec3{x0, h00, z0} : Vec3{x0, h01, z1};
}

void cell_triangles(const HeightField* hf, int i, int j, Vec3 t1[3], Vec3 t2[3]) {
  cell_triangles_at(hf, i, j, i * hf->s, (i + 1) * hf->s, j * hf->s, (j + 1) * hf->s, t1, t2);
}

// Cells under a square of half size `reach` round (x, z). Beyond the grid
// the edge samples continue as flat ground, so a bike that leaves the map
// lands on it instead of falling for ever; the bound only keeps the cell
// indices from overflowing.
struct CellRange {
  int i0, i1, j0, j1;  // i1, j1 excluded
};

static int cell_bound(float g, int N) {
  const int far = 1 << 20;
  if (!(g > (float)-far)) return -far;
  if (!(g < (float)(N + far))) return N + far;
  return (int)g;
}

static CellRange cell_range(const HeightField* hf, float x, float z, float reach) {
  CellRange r;
  r.i0 = cell_bound(std::floor((x - reach) / hf->s), hf->N);
  r.i1 = cell_bound(std::ceil((x + reach) / hf->s), hf->N);
  r.j0 = cell_bound(std::floor((z - reach) / hf->s), hf->N);
  r.j1 = cell_bound(std::ceil((z + reach) / hf->s), hf->N);
  return r;
}

// The highest sample of the cells' corners, or NaN when one is not a
// number: a body wholly above it touches none of their triangles.
static float cells_top(const HeightField* hf, const CellRange& cells) {
  float top = -INFINITY;
  int last = hf->N - 1;
  if (cells.i0 >= 0 && cells.j0 >= 0 && cells.i1 <= last && cells.j1 <= last) {
    // Inside the grid: no edge clamps, and one NaN check at the end.
    bool nan = false;
    for (int j = cells.j0; j <= cells.j1; ++j) {
      const float* row = hf->heights + (size_t)j * hf->N;
      for (int i = cells.i0; i <= cells.i1; ++i) {
        float h = row[i];
        nan |= h != h;
        top = top < h ? h : top;
      }
    }
    return nan ? NAN : top;
  }
  for (int j = cells.j0; j <= cells.j1; ++j)
    for (int i = cells.i0; i <= cells.i1; ++i) {
      float h = height_sample(hf, i, j);
      if (std::isnan(h)) return h;
      top = std::max(top, h);
    }
  return top;
}

// A triangle the tyre cannot reach whatever the case of the test: wholly
// below the tyre, or, with the wheel centre above its plane, farther from
// the centre than the tyre reaches. Only saves work, so the box round the
// triangle stands in for the triangle: `across_sq` is the squared
// horizontal distance from the centre to the triangle's cell.
static bool out_of_reach(Vec3 c, float reach, float across_sq, const Vec3 v[3]) {
  float top = std::max(v[0].y, std::max(v[1].y, v[2].y));
  if (c.y - reach > top) return true;
  float bottom = std::min(v[0].y, std::min(v[1].y, v[2].y));
  float up = c.y > top ? c.y - top : c.y < bottom ? bottom - c.y : 0;
  float far = reach + CULL_MARGIN;
  if (across_sq + up * up <= far * far) return false;
  return dot(c - v[0], cross(v[1] - v[0], v[2] - v[0])) > 0;
}

// The frames of the triangles the tyres met lately: a wheel meets the same
// cells from one tick to the next, and the rear wheel those the front one
// met. An entry holds when its triangle's corners are bit for bit the
// ones asked for, so a change of the terrain only misses.
struct CachedFrame {
  uint32_t corners[9];
  TriangleFrame f;
};
static_assert(sizeof(Vec3) == 3 * sizeof(uint32_t), "corners are compared as words");
// Forty bikes' wheels meet some 500 triangles a tick: room for several
// times that keeps slots from being shared.
enum { FRAME_CACHE_SIZE = 8192 };
static CachedFrame frame_cache[FRAME_CACHE_SIZE];

static const TriangleFrame& cached_frame(int i, int j, int k, const Vec3 v[3]) {
  uint32_t corners[9];
  std::memcpy(corners, v, sizeof corners);
  unsigned slot = ((unsigned)i * 73856093u ^ (unsigned)j * 19349663u ^ (unsigned)k * 83492791u) % FRAME_CACHE_SIZE;
  CachedFrame& e = frame_cache[slot];
  if (std::memcmp(e.corners, corners, sizeof corners) != 0) {
    std::memcpy(e.corners, corners, sizeof corners);
    e.f = triangle_frame(v);
  }
  return e.f;
}

// Squared distance from x to the interval [lo, hi].
static float outside_sq(float x, float lo, float hi) {
  float d = x < lo ? lo - x : x > hi ? x - hi : 0;
  return d * d;
}

// Distance from a point to a triangle (its face, edges or corners).
static float point_triangle_distance(Vec3 p, const Vec3 v[3], const TriangleFrame& f) {
  if (over(f, v, p)) {
    float n2 = length_sq(f.N);
    return n2 > 0 ? std::fabs(dot(p - v[0], f.N)) / std::sqrt(n2) : length(p - v[0]);
  }
  float best = INFINITY;
  for (int i = 0; i < 3; ++i) {
    float e2 = length_sq(f.E[i]);
    float t = e2 > 0 ? clamp(dot(p - v[i], f.E[i]) / e2, 0.0f, 1.0f) : 0;
    best = std::min(best, length_sq(p - (v[i] + f.E[i] * t)));
  }
  return std::sqrt(best);
}

// How far a triangle lies to one side of the plane through c with unit
// normal a; 0 when it meets the plane.
static float axial_gap(Vec3 c, Vec3 a, const Vec3 v[3]) {
  float d0 = dot(v[0] - c, a), d1 = dot(v[1] - c, a), d2 = dot(v[2] - c, a);
  if (d0 > 0 && d1 > 0 && d2 > 0) return std::min(d0, std::min(d1, d2));
  if (d0 < 0 && d1 < 0 && d2 < 0) return -std::max(d0, std::max(d1, d2));
  return 0;
}

ContactHit wheel_terrain(const HeightField* hf, Vec3 c, Vec3 a, float R, float r) {
  ContactHit best = {};
  if (!is_finite(c) || !is_finite(a)) return best;
  const float reach = R + r;
  CellRange cells = cell_range(hf, c.x, c.z, reach);
  // The direct cases first; then the search only on triangles that could
  // beat the deepest direct contact. The first deepest in cell order wins.
  enum { MAX_DEFERRED = 256 };
  struct Deferred {
    int index;
    int i, j, k;  // the triangle's cell and half, for its frame
    float bound;
    float gap;  // axial_gap, as the first pass found it
    Vec3 t[3];
  };
  Deferred deferred[MAX_DEFERRED];
  int deferred_count = 0;
  // Triangles that needed the search, kept or not: past MAX_DEFERRED of
  // them the search is made on the spot.
  int searches = 0;
  int best_index = -1;
  Vec3 unit_axle = a * (1 / length(a));
  const float s = hf->s, lowest = c.y - reach;
  const int N = hf->N, last = N - 1;
  int index = 0;
  for (int j = cells.j0; j < cells.j1; ++j) {
    float z0 = j * s, z1 = (j + 1) * s;
    float x1 = cells.i0 * s;
    for (int i = cells.i0; i < cells.i1; ++i, index += 2) {
      float x0 = x1;
      x1 = (i + 1) * s;
      float h00, h10, h01, h11;
      if (i >= 0 && j >= 0 && i < last && j < last) {
        const float* row = hf->heights + (size_t)j * N + i;
        h00 = row[0];
        h10 = row[1];
        h01 = row[N];
        h11 = row[N + 1];
      } else {
        h00 = height_sample(hf, i, j);
        h10 = height_sample(hf, i + 1, j);
        h01 = height_sample(hf, i, j + 1);
        h11 = height_sample(hf, i + 1, j + 1);
      }
      // The tyre wholly above the cell's corners is above both its
      // triangles (a corner that is not a number rules out nothing).
      if (lowest > h00 && lowest > h10 && lowest > h01 && lowest > h11) continue;
      bool even = ((i ^ j) & 1) == 0;
      Vec3 t[2][3] = {{{x0, h00, z0}, {x0, h01, z1}, even ? Vec3{x1, h11, z1} : Vec3{x1, h10, z0}},
                      {{x1, h11, z1}, {x1, h10, z0}, even ? Vec3{x0, h00, z0} : Vec3{x0, h01, z1}}};
      float across_sq = outside_sq(c.x, x0, x1) + outside_sq(c.z, z0, z1);
      for (int k = 0; k < 2; ++k) {
        if (out_of_reach(c, reach, across_sq, t[k])) continue;
        // Most triangles of the square lie beside the tyre. Such a triangle
        // touches only when the whole circle is under its plane and the
        // centre under it seen from above.
        float gap = axial_gap(c, unit_axle, t[k]);
        if (gap > r + SIDE_MARGIN && !over_horizontal(t[k], c)) continue;
        const TriangleFrame& f = cached_frame(i, j, k, t[k]);
        bool general;
        float bound;
        ContactHit hit = torus_triangle_direct(c, a, R, r, t[k], f, &general, &bound);
        if (general) {
          if (searches++ < MAX_DEFERRED) {
            // The deepest contact only deepens: what the second pass
            // would pass over on these tests now, it passes over then.
            if (!(bound > best.depth) || r - gap + CULL_MARGIN < best.depth) continue;
            Deferred* d = &deferred[deferred_count++];
            d->index = index + k;
            d->i = i;
            d->j = j;
            d->k = k;
            d->bound = bound;
            d->gap = gap;
            for (int v = 0; v < 3; ++v) d->t[v] = t[k][v];
            continue;
          }
          hit = torus_triangle_general(c, a, R, r, t[k], f);
        }
        if (hit.depth > best.depth) {
          best = hit;
          best_index = index + k;
        }
      }
    }
  }
  for (int n = 0; n < deferred_count; ++n) {
    const Deferred& d = deferred[n];
    if (!(d.bound > best.depth)) continue;
    // The circle cannot come nearer to a triangle lying wholly to one side
    // of the wheel's plane than its nearest corner's distance from that
    // plane. The slack keeps every triangle that could tie.
    if (r - d.gap + CULL_MARGIN < best.depth) continue;
    // The frame as the first pass had it: a slot taken since is made again
    // from the same corners.
    const TriangleFrame& f = cached_frame(d.i, d.j, d.k, d.t);
    // Every point of the circle (and of its disc) is within R of the centre.
    if (!(r - (point_triangle_distance(c, d.t, f) - R) > best.depth)) continue;
    ContactHit hit = torus_triangle_general(c, a, R, r, d.t, f);
    if (hit.depth > best.depth || (hit.depth == best.depth && hit.depth > 0 && d.index < best_index)) {
      best = hit;
      best_index = d.index;
    }
  }
  if (best.depth > 0) best.normal = fix_normal(best.normal);
  return best;
}

ContactHit wheel_terrain_first(const HeightField* hf, Vec3 c, Vec3 a, float R, float r) {
  ContactHit none = {};
  if (!is_finite(c) || !is_finite(a)) return none;
  CellRange cells = cell_range(hf, c.x, c.z, R + r);
  int ci = cell_bound(std::floor(c.x / hf->s), hf->N);
  int cj = cell_bound(std::floor(c.z / hf->s), hf->N);
  int rings = 0;
  rings = std::max(rings, std::max(ci - cells.i0, cells.i1 - 1 - ci));
  rings = std::max(rings, std::max(cj - cells.j0, cells.j1 - 1 - cj));
  for (int ring = 0; ring <= rings; ++ring) {
    for (int j = cj - ring; j <= cj + ring; ++j) {
      for (int i = ci - ring; i <= ci + ring; ++i) {
        if (std::abs(i - ci) != ring && std::abs(j - cj) != ring) continue;
        if (i < cells.i0 || i >= cells.i1 || j < cells.j0 || j >= cells.j1) continue;
        Vec3 t[2][3];
        cell_triangles(hf, i, j, t[0], t[1]);
        for (int k = 0; k < 2; ++k) {
          ContactHit hit = torus_triangle(c, a, R, r, t[k], false);
          if (hit.depth > 0) {
            hit.normal = fix_normal(hit.normal);
            return hit;
          }
        }
      }
    }
  }
  return none;
}

// With `first` the scan stops at the first touching triangle: enough to
// know whether the ground is near, and its normal is left as found.
static ContactHit scan_sphere_terrain(const HeightField* hf, Vec3 c, float r, bool first) {
  ContactHit best = {};
  if (!is_finite(c)) return best;
  CellRange cells = cell_range(hf, c.x, c.z, r);
  if (c.y - r > cells_top(hf, cells)) return best;
  for (int j = cells.j0; j < cells.j1; ++j) {
    for (int i = cells.i0; i < cells.i1; ++i) {
      Vec3 t[2][3];
      cell_triangles(hf, i, j, t[0], t[1]);
      for (int k = 0; k < 2; ++k) {
        // Wholly above the triangle: no depth.
        if (c.y - r > std::max(t[k][0].y, std::max(t[k][1].y, t[k][2].y))) continue;
        ContactHit hit = sphere_triangle(c, r, t[k]);
        if (hit.depth > best.depth) {
          best = hit;
          if (first) return best;
        }
      }
    }
  }
  if (best.depth > 0) best.normal = fix_normal(best.normal);
  return best;
}

ContactHit sphere_terrain(const HeightField* hf, Vec3 c, float r) { return scan_sphere_terrain(hf, c, r, false); }

bool sphere_touches_terrain(const HeightField* hf, Vec3 c, float r) {
  return scan_sphere_terrain(hf, c, r, true).depth > 0;
}

// --- Joints ---

void soft_parameters(float k, float c, float* erp, float* cfm) {
  *cfm = 1.0f / (c + STEP * k);
  *erp = STEP * k * *cfm;
}

void tyre_law(float depth, float tire_radius, float* k, float* c) {
  float m = std::fmin(1.0f, depth / tire_radius);
  float m3 = m * m * m;
  *k = 1000 + 24000 * m3;
  *c = 200 + 2300 * m3;
}

dJointID make_contact(dBodyID body1, dBodyID body2, const SoftContact* in) {
  dContact contact;
  std::memset(&contact, 0, sizeof contact);
  contact.surface.mode = CONTACT_MODE;
  contact.surface.mu = in->mu;
  float erp, cfm;
  soft_parameters(in->k, in->c, &erp, &cfm);
  contact.surface.soft_erp = erp;
  contact.surface.soft_cfm = cfm;
  if (in->fdir) {
    contact.surface.mode |= dContactFDir1;
    contact.fdir1[0] = in->fdir->x;
    contact.fdir1[1] = in->fdir->y;
    contact.fdir1[2] = in->fdir->z;
  }
  contact.geom.pos[0] = in->point.x;
  contact.geom.pos[1] = in->point.y;
  contact.geom.pos[2] = in->point.z;
  contact.geom.normal[0] = in->normal.x;
  contact.geom.normal[1] = in->normal.y;
  contact.geom.normal[2] = in->normal.z;
  contact.geom.depth = in->depth;
  dJointID joint = dJointCreateContact(physics_world(), physics_joint_group(), &contact);
  dJointAttach(joint, body1, body2);
  return joint;
}

Vec3 friction_direction(Vec3 normal, Vec3 velocity, Vec3 axle) {
  // Friction direction 2 then lies along the slide, or along the rolling
  // direction while the tyre hardly slides.
  Vec3 fdir = cross(normal, velocity);
  if (length_sq(fdir) < 1.0f / 1024) fdir = cross(normal, axle);
  return normalize(fdir);
}

Vec3 rolling_force(const SurfaceType* surface, Vec3 ground_velocity, float compression) {
  float speed = length(ground_velocity);
  float force = roll_resistance(surface, speed, clamp(compression, 0.0f, 1.0f));
  // Fades out below 1 ft/s so a bike at rest is not pushed about.
  return speed > 1 ? ground_velocity * (-force / speed) : ground_velocity * -force;
}

// --- Bodies in world coordinates ---

static Vec3 body_position(dBodyID body) { return vec3_from(dBodyGetPosition(body)); }

static Vec3 point_velocity(dBodyID body, Vec3 p) {
  dVector3 v;
  dBodyGetPointVel(body, p.x, p.y, p.z, v);
  return vec3_from(v);
}

static Vec3 body_vector(dBodyID body, Vec3 v) {
  dVector3 out;
  dBodyVectorToWorld(body, v.x, v.y, v.z, out);
  return vec3_from(out);
}

static Vec3 sphere_world(const Shape* shape, int k) {
  return {shape->world[3 * k], shape->world[3 * k + 1], shape->world[3 * k + 2]};
}

// A shape where it stands this tick: on a body, or placed (a statue).
struct PlacedShape {
  Shape* shape;
  dBodyID body;  // 0 for statues
  Vec3 position;
  Mat3 rotation;  // body to world
  // Set by place: the world centres are current, and `reach` bounds every
  // placed sphere's surface from `position` (whatever the rotation holds).
  bool placed;
  float reach;
};

// Nothing moves during the contacts, so a shape once placed stays placed.
static void place(PlacedShape* p) {
  if (p->placed) return;
  Shape* s = p->shape;
  for (int k = 0; k < s->count; ++k) {
    const ShapeSphere& sp = s->spheres[k];
    Vec3 w = p->rotation * Vec3{sp.x, sp.y, sp.z} + p->position;
    s->world[3 * k] = w.x;
    s->world[3 * k + 1] = w.y;
    s->world[3 * k + 2] = w.z;
  }
  p->placed = true;
  // A body turns rigidly; a statue's orientation may also scale.
  if (p->body) {
    p->reach = s->radius + CULL_MARGIN;
    return;
  }
  float reach_sq = 0;
  for (int k = 0; k < s->count; ++k) {
    float far = length(sphere_world(s, k) - p->position) + s->spheres[k].r;
    reach_sq = std::max(reach_sq, far * far);
  }
  p->reach = std::sqrt(reach_sq) + CULL_MARGIN;
}

static PlacedShape body_shape(Bike* bike, int body) {
  PlacedShape p;
  p.placed = false;
  p.shape = bike->assets.shapes[body];
  p.body = bike->bodies[body];
  p.position = body_position(p.body);
  p.rotation = mat3_from_ode(dBodyGetRotation(p.body));
  return p;
}

static Vec3 wheel_axle(const Bike* bike, int w) {
  const BikeWheel* wheel = &bike->wheels[w];
  return normalize(body_vector(wheel->body, vec3_from(wheel->axle)));
}

// --- Bike against terrain ---

static float surface_grip(const Bike* bike) {
  if (!bike->tuning.arcade) return 1;
  float lean = std::fabs(lean_angle(bike));
  return 1 - 0.375f * clamp(lean / (float)M_PI * 4, 0.0f, 1.0f);
}

static const SurfaceType* surface_under(const HeightField* hf, Vec3 p) {
  if (hf->surface_type_count <= 0 || !hf->surface_types) return nullptr;
  int type = tile_at(hf, p.x, p.z);
  if (type < 0 || type >= hf->surface_type_count) type = hf->surface_type_count - 1;
  return &hf->surface_types[type];
}

static void wheel_on_terrain(Bike* bike, int w, const HeightField* hf) {
  BikeWheel* wheel = &bike->wheels[w];
  WheelContact* rec = &wheel->contact;
  Vec3 c = body_position(wheel->body);
  Vec3 a = wheel_axle(bike, w);
  ContactHit hit = wheel_terrain(hf, c, a, wheel->radius, wheel->tire_radius);
  if (!(hit.depth > 0)) return;
  Vec3 vel = point_velocity(wheel->body, hit.point);
  std::memcpy(rec->point, &hit.point, sizeof rec->point);
  std::memcpy(rec->velocity, &vel, sizeof rec->velocity);
  std::memcpy(rec->normal, &hit.normal, sizeof rec->normal);
  rec->depth = hit.depth;
  const SurfaceType* surface = surface_under(hf, hit.point);

  SoftContact contact;
  contact.point = hit.point;
  contact.normal = hit.normal;
  contact.depth = hit.depth;
  contact.mu = (surface ? friction(surface, length(vel)) : 1.0f) * surface_grip(bike);
  tyre_law(hit.depth, wheel->tire_radius, &contact.k, &contact.c);
  Vec3 fdir = friction_direction(hit.normal, vel, a);
  contact.fdir = length_sq(fdir) > 0 ? &fdir : nullptr;
  dJointID joint = make_contact(wheel->body, 0, &contact);
  dJointSetFeedback(joint, &rec->feedback);

  if (!surface) return;
  Vec3 v = vec3_from(dBodyGetLinearVel(wheel->body));
  Vec3 f = rolling_force(surface, v - hit.normal * dot(v, hit.normal), hit.depth / wheel->tire_radius);
  dBodyAddForce(wheel->body, f.x, f.y, f.z);
}

// Rider trigger of a crash from the ground: upside down and moving.
static void rider_ground_crash(Bike* bike) {
  if (bike->crash_counter > 0 || bike->collision < 0) return;
  dBodyID rider = bike->bodies[BIKE_RIDER];
  Vec3 up = body_vector(rider, UP);
  Vec3 v = vec3_from(dBodyGetLinearVel(rider));
  if (up.y < 0 && length_sq(v) > 25) crash_start(bike);
}

static const int shaped_bodies[5] = {BIKE_FRAME, BIKE_FORK_UPPER, BIKE_FORK_LOWER, BIKE_SWINGARM, BIKE_RIDER};

bool bike_contacts(Bike* bike, const HeightField* hf) {
  bike->terrain = hf;
  for (int w = 0; w < 2; ++w) {
    std::memset(&bike->wheels[w].contact, 0, sizeof bike->wheels[w].contact);
    wheel_on_terrain(bike, w, hf);
  }
  bool touched = false, rider_touched = false;
  // One scan of the cells under all the shaped bodies bounds the ground
  // under each: most bodies are wholly above it, and a body's own cells are
  // scanned only when it is not.
  enum { SHAPED = sizeof shaped_bodies / sizeof shaped_bodies[0] };
  Vec3 at[SHAPED];
  float reach[SHAPED];
  bool in_all[SHAPED];
  float west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
  for (int n = 0; n < SHAPED; ++n) {
    const Shape* shape = bike->assets.shapes[shaped_bodies[n]];
    in_all[n] = false;
    if (!shape) continue;
    at[n] = body_position(bike->bodies[shaped_bodies[n]]);
    reach[n] = shape->radius + CULL_MARGIN;
    // The cell bounds grow with these edges, so the union's cells hold
    // every body's.
    float x0 = at[n].x - reach[n], x1 = at[n].x + reach[n], z0 = at[n].z - reach[n], z1 = at[n].z + reach[n];
    if (!is_finite(at[n]) || !std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(z0) || !std::isfinite(z1))
      continue;
    in_all[n] = true;
    west = std::min(west, x0);
    east = std::max(east, x1);
    south = std::min(south, z0);
    north = std::max(north, z1);
  }
  float all_top = NAN;
  if (west <= east) {
    CellRange all = {cell_bound(std::floor(west / hf->s), hf->N), cell_bound(std::ceil(east / hf->s), hf->N),
                     cell_bound(std::floor(south / hf->s), hf->N), cell_bound(std::ceil(north / hf->s), hf->N)};
    all_top = cells_top(hf, all);
  }
  for (int n = 0; n < SHAPED; ++n) {
    int body = shaped_bodies[n];
    const Shape* shape = bike->assets.shapes[body];
    if (!shape) continue;
    // A body wholly above the ground under it has no sphere to test.
    if (in_all[n] && at[n].y - reach[n] > all_top) continue;
    // The union's top stands for the body's own until a sphere comes below
    // it; NaN when not known: then no sphere is skipped on it.
    float top = all_top;
    bool own = !in_all[n];
    if (own) {
      top = is_finite(at[n]) ? cells_top(hf, cell_range(hf, at[n].x, at[n].z, reach[n])) : NAN;
      if (at[n].y - reach[n] > top) continue;
    }
    PlacedShape p = body_shape(bike, body);
    if (!is_finite(p.position)) continue;
    const Mat3& turn = p.rotation;
    for (int k = 0; k < p.shape->count; ++k) {
      // Each sphere's cells lie within the body's, so a sphere above the
      // body's top is above its own: no need to find its cells. Its height
      // alone tells, so the sphere is placed only when it is that low.
      const ShapeSphere& sp = p.shape->spheres[k];
      Vec3 local = {sp.x, sp.y, sp.z};
      float y = (turn.m[1][0] * local.x + turn.m[1][1] * local.y + turn.m[1][2] * local.z) + p.position.y;
      if (y - sp.r > top) continue;
      if (!own) {
        own = true;
        top = cells_top(hf, cell_range(hf, at[n].x, at[n].z, reach[n]));
        // Wholly above its own cells: none of its spheres is tested.
        if (at[n].y - reach[n] > top) break;
        if (y - sp.r > top) continue;
      }
      Vec3 c = turn * local + p.position;
      ContactHit hit = sphere_terrain(hf, c, p.shape->spheres[k].r);
      if (!(hit.depth > 0)) continue;
      SoftContact contact = {hit.point, hit.normal, hit.depth, p.shape->spheres[k].mu, BODY_GROUND_K,
                             BODY_GROUND_C, nullptr};
      make_contact(p.body, 0, &contact);
      touched = true;
      if (body == BIKE_RIDER) rider_touched = true;
    }
  }
  if (touched && bike->crash_flag == 0) bike->crash_flag = 1;
  if (rider_touched) rider_ground_crash(bike);
  return touched;
}

// --- Shapes against a bike's parts ---

enum Handling { HANDLE_CONTACT, HANDLE_FORCE, HANDLE_TEST };

struct Sphere {
  Vec3 c;
  float r, mu, k, damping;
  dBodyID body;
};

static bool enabled(dBodyID body) { return body && dBodyIsEnabled(body); }

// 1 / (the mass a push along n at p meets in the body), rotation included;
// 0 for no body or one that the push does not move.
static double inverse_mass_at(dBodyID body, Vec3 p, Vec3 n) {
  if (!enabled(body)) return 0;
  dMass m;
  dBodyGetMass(body, &m);
  if (!(m.mass > 0)) return 0;
  Mat3 r = mat3_from_ode(dBodyGetRotation(body));
  Vec3 u = mul_transposed(r, cross(p - body_position(body), n));  // in body axes
  double I[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) I[i][j] = m.I[4 * i + j];
  double c00 = I[1][1] * I[2][2] - I[1][2] * I[2][1], c01 = I[1][2] * I[2][0] - I[1][0] * I[2][2],
         c02 = I[1][0] * I[2][1] - I[1][1] * I[2][0];
  double det = I[0][0] * c00 + I[0][1] * c01 + I[0][2] * c02;
  if (!(det > 0)) return 1 / m.mass;
  // u . I^-1 u through the adjugate of the symmetric inertia.
  double c11 = I[0][0] * I[2][2] - I[0][2] * I[2][0], c12 = I[0][1] * I[2][0] - I[0][0] * I[2][1],
         c22 = I[0][0] * I[1][1] - I[0][1] * I[1][0];
  double q = c00 * u.x * u.x + c11 * u.y * u.y + c22 * u.z * u.z + 2 * (c01 * u.x * u.y + c02 * u.x * u.z + c12 * u.y * u.z);
  return 1 / m.mass + q / det;
}

// `share`: how many touching sphere pairs the two bodies have in this test.
static void handle_pair(const Sphere& s1, const Sphere& s2, const ContactHit& hit, Handling handling,
                        int share = 1) {
  if (handling == HANDLE_TEST) return;
  if (handling == HANDLE_CONTACT) {
    SoftContact contact = {hit.point, hit.normal, hit.depth, std::fmin(s1.mu, s2.mu), std::fmin(s1.k, s2.k),
                           std::fmin(s1.damping, s2.damping), nullptr};
    make_contact(s2.body, s1.body, &contact);
    return;
  }
  Vec3 w1 = s1.body ? point_velocity(s1.body, hit.point) : Vec3{0, 0, 0};
  Vec3 w2 = s2.body ? point_velocity(s2.body, hit.point) : Vec3{0, 0, 0};
  float closing = dot(w1, hit.normal) - dot(w2, hit.normal);
  float x = hit.depth * std::fmin(s1.k, s2.k) + closing * std::fmin(s1.damping, s2.damping);
  x = clamp(x, -1000.0f, 1000.0f);
  // An explicit spring and damper this stiff overshoots light bodies: a
  // wheel pushed by a dozen sphere pairs gains hundreds of ft/s a tick and
  // overlapping bikes fly apart. The pairs of two bodies together push at
  // most what ends the overlap within the tick and pull at most what stops
  // them parting.
  double inverse = inverse_mass_at(s1.body, hit.point, hit.normal) + inverse_mass_at(s2.body, hit.point, hit.normal);
  if (inverse > 0) {
    float most = (float)(1 / (inverse * share * STEP));
    x = clamp(x, -most * std::fmax(0.0f, -closing), most * std::fmax(0.0f, closing + hit.depth / STEP));
  }
  Vec3 f = hit.normal * x;
  if (enabled(s2.body)) dBodyAddForceAtPos(s2.body, f.x, f.y, f.z, hit.point.x, hit.point.y, hit.point.z);
  if (enabled(s1.body)) dBodyAddForceAtPos(s1.body, -f.x, -f.y, -f.z, hit.point.x, hit.point.y, hit.point.z);
}

static Sphere shape_sphere(const PlacedShape& p, int k) {
  const ShapeSphere& sp = p.shape->spheres[k];
  return {sphere_world(p.shape, k), sp.r, sp.mu, sp.k, sp.c, p.body};
}

// The wheel as spheres of its tyre section at the circle points nearest to
// the shape's spheres; the deepest touch becomes the wheel's contact record
// when nothing touched it before in this tick. The record's normal points
// from the shape towards the wheel, as a terrain contact's points from the
// ground: its readers (roost thrown off the tyre) take it as the way out
// of the surface.
static bool torus_sphere(Bike* bike, int w, Vec3 c, PlacedShape& s, Handling handling) {
  BikeWheel* wheel = &bike->wheels[w];
  if (!is_finite(c) || !is_finite(s.position)) return false;
  float reach = wheel->radius + wheel->tire_radius + s.shape->radius;
  if (!(length_sq(c - s.position) < reach * reach)) return false;
  place(&s);
  Vec3 a = wheel_axle(bike, w);
  ContactHit deepest = {};
  int share = 1;
  for (int pass = handling == HANDLE_FORCE ? 0 : 1; pass < 2; ++pass) {
    int touching = 0;
    for (int k = 0; k < s.shape->count; ++k) {
      Sphere s2 = shape_sphere(s, k);
      // The circle point lies within the wheel radius of the centre.
      float far = wheel->radius + wheel->tire_radius + s2.r + CULL_MARGIN;
      if (!(length_sq(s2.c - c) < far * far)) continue;
      Sphere s1 = {circle_point(c, a, wheel->radius, s2.c), wheel->tire_radius, 1, WHEEL_SPHERE_K,
                   WHEEL_SPHERE_C, wheel->body};
      ContactHit hit;
      if (!sphere_sphere(s1.c, s1.r, s2.c, s2.r, &hit)) continue;
      ++touching;
      if (pass == 0) continue;
      handle_pair(s1, s2, hit, handling, share);
      if (hit.depth > deepest.depth) deepest = hit;
    }
    share = std::max(1, touching);
  }
  if (!(deepest.depth > 0)) return false;
  WheelContact* rec = &wheel->contact;
  if (rec->depth == 0) {
    Vec3 vel = point_velocity(wheel->body, deepest.point);
    std::memcpy(rec->point, &deepest.point, sizeof rec->point);
    std::memcpy(rec->velocity, &vel, sizeof rec->velocity);
    Vec3 out = -deepest.normal;
    std::memcpy(rec->normal, &out, sizeof rec->normal);
    rec->depth = deepest.depth;
    std::memset(&rec->feedback, 0, sizeof rec->feedback);
  }
  return true;
}

// Shape of a bike body (sphere 1) against S (sphere 2).
static bool shape_shape(PlacedShape& one, PlacedShape& s, Handling handling) {
  if (!is_finite(one.position) || !is_finite(s.position)) return false;
  float reach = one.shape->radius + s.shape->radius;
  if (!(length_sq(one.position - s.position) < reach * reach)) return false;
  place(&one);
  place(&s);
  // Only S's spheres within one's reach can touch one's: the pairs keep
  // their order among them.
  enum { NEAR_MAX = 256 };
  int near[NEAR_MAX];
  int near_count = 0;
  bool filtered = s.shape->count <= NEAR_MAX;
  if (filtered) {
    for (int k = 0; k < s.shape->count; ++k) {
      float far = s.shape->spheres[k].r + one.reach;
      if (length_sq(sphere_world(s.shape, k) - one.position) < far * far) near[near_count++] = k;
    }
    if (near_count == 0) return false;
  }
  int share = 1, touching = 0;
  for (int pass = handling == HANDLE_FORCE ? 0 : 1; pass < 2; ++pass) {
    touching = 0;
    for (int i = 0; i < one.shape->count; ++i) {
      Sphere s1 = shape_sphere(one, i);
      float far = s1.r + s.reach;
      if (!(length_sq(s1.c - s.position) < far * far)) continue;
      int tests = filtered ? near_count : s.shape->count;
      for (int m = 0; m < tests; ++m) {
        int k = filtered ? near[m] : m;
        Sphere s2 = shape_sphere(s, k);
        ContactHit hit;
        if (!sphere_sphere(s1.c, s1.r, s2.c, s2.r, &hit)) continue;
        ++touching;
        if (pass == 1) handle_pair(s1, s2, hit, handling, share);
      }
    }
    share = std::max(1, touching);
    if (touching == 0) break;
  }
  return touching > 0;
}

// A bike's shaped parts, each placed when first needed, and its bodies'
// positions. Nothing moves during the contacts: one tick's parts serve
// all the bike's tests.
struct BikeParts {
  Bike* bike;
  PlacedShape part[BIKE_BODY_COUNT];
  bool made[BIKE_BODY_COUNT];
  Vec3 at[BIKE_BODY_COUNT];
};

static void bike_parts_init(BikeParts* parts, Bike* bike) {
  parts->bike = bike;
  for (bool& m : parts->made) m = false;
  for (int body = 0; body < BIKE_BODY_COUNT; ++body) parts->at[body] = body_position(bike->bodies[body]);
}

static PlacedShape& bike_part(BikeParts* parts, int body) {
  if (!parts->made[body]) {
    parts->part[body] = body_shape(parts->bike, body);
    parts->made[body] = true;
  }
  return parts->part[body];
}

// S against the bike's seven parts in their fixed order; `test_only` marks
// the bike's parts whose pairs with S only count. Returns the bike's parts
// that touched.
static int parts_against_shape(BikeParts* parts, PlacedShape& s, Handling handling, int test_only) {
  Bike* bike = parts->bike;
  if (!s.shape) return 0;
  int touched = 0;
  static const int order[BIKE_BODY_COUNT] = {BIKE_FRONT_WHEEL, BIKE_REAR_WHEEL, BIKE_FRAME, BIKE_FORK_UPPER,
                                             BIKE_FORK_LOWER, BIKE_SWINGARM, BIKE_RIDER};
  for (int body : order) {
    int bit = 1 << body;
    Handling h = (test_only & bit) ? HANDLE_TEST : handling;
    bool hit;
    if (body == BIKE_FRONT_WHEEL || body == BIKE_REAR_WHEEL) {
      hit = torus_sphere(bike, body == BIKE_FRONT_WHEEL ? WHEEL_FRONT : WHEEL_REAR, parts->at[body], s, h);
    } else {
      Shape* shape = bike->assets.shapes[body];
      if (!shape) continue;
      // Far apart: no need to turn the body's rotation into a matrix.
      float reach = shape->radius + s.shape->radius;
      if (!(length_sq(parts->at[body] - s.position) < reach * reach)) continue;
      hit = shape_shape(bike_part(parts, body), s, h);
    }
    if (hit) touched |= bit;
  }
  return touched;
}

void rider_self_contacts(Bike* bike) {
  if (!bike->assets.shapes[BIKE_RIDER]) return;
  for (int body : {BIKE_FRAME, BIKE_FORK_UPPER}) {
    if (!bike->assets.shapes[body]) continue;
    PlacedShape rider = body_shape(bike, BIKE_RIDER);
    PlacedShape part = body_shape(bike, body);
    shape_shape(rider, part, HANDLE_CONTACT);
  }
}

// --- Statues ---

// A sphere round the frame holding every part a bike can touch with.
struct BikeReach {
  Vec3 centre;
  float radius;
};

static BikeReach bike_reach(const Bike* bike) {
  BikeReach reach = {body_position(bike->bodies[BIKE_FRAME]), 0};
  for (int body = 0; body < BIKE_BODY_COUNT; ++body) {
    float part = bike->assets.shapes[body] ? bike->assets.shapes[body]->radius : 0;
    if (body == BIKE_FRONT_WHEEL || body == BIKE_REAR_WHEEL) {
      const BikeWheel* w = &bike->wheels[body == BIKE_FRONT_WHEEL ? WHEEL_FRONT : WHEEL_REAR];
      part = std::max(part, w->radius + w->tire_radius);
    }
    reach.radius = std::max(reach.radius, length(body_position(bike->bodies[body]) - reach.centre) + part);
  }
  return reach;
}

// Only saves work: bikes whose reaches do not meet cannot touch.
static bool may_touch(const BikeReach& a, const BikeReach& b) {
  float sum = a.radius + b.radius;
  return !(length_sq(a.centre - b.centre) >= sum * sum);
}


static void append_unique(int* list, int* count, int capacity, int value) {
  if (*count > 0 && list[*count - 1] == value) return;
  if (*count < capacity) list[(*count)++] = value;
}

enum { STATUE_LIST_MAX = 1024 };

// The statues whose grid cells cover the square 6 ft round (x, z): one
// cell's list as it is, several merged ascending without repeats.
static const int* statues_near(const Track* track, float x, float z, int* merged, int* count) {
  int a0 = statue_cell_of(track, x - 6), a1 = statue_cell_of(track, x + 6);
  int b0 = statue_cell_of(track, z - 6), b1 = statue_cell_of(track, z + 6);
  *count = 0;
  if (a0 == a1 && b0 == b1) {
    const Array* cell = &track->statue_cells[b0 * STATUE_CELLS + a0];
    *count = cell->count;
    return (const int*)cell->items;
  }
  int heads[STATUE_CELLS * STATUE_CELLS];
  const Array* cells[STATUE_CELLS * STATUE_CELLS];
  int n = 0;
  for (int b = b0; b <= b1; ++b)
    for (int a = a0; a <= a1; ++a) {
      cells[n] = &track->statue_cells[b * STATUE_CELLS + a];
      heads[n++] = 0;
    }
  for (;;) {
    int lowest = -1;
    for (int k = 0; k < n; ++k) {
      if (heads[k] >= cells[k]->count) continue;
      int value = *array_at<int>(cells[k], heads[k]);
      if (lowest < 0 || value < lowest) lowest = value;
    }
    if (lowest < 0) break;
    for (int k = 0; k < n; ++k)
      while (heads[k] < cells[k]->count && *array_at<int>(cells[k], heads[k]) == lowest) heads[k]++;
    append_unique(merged, count, STATUE_LIST_MAX, lowest);
  }
  return merged;
}

static PlacedShape statue_shape(const Statue* statue) {
  PlacedShape s;
  s.placed = false;
  s.shape = statue->shape;
  s.body = 0;
  s.position = {statue->x, statue->y, statue->z};
  // The stored rows are the statue's axes in world coordinates.
  const float* o = statue->orientation;
  s.rotation = statue->extra != 0 ? mat3_identity()
                                  : Mat3{{{o[0], o[3], o[6]}, {o[1], o[4], o[7]}, {o[2], o[5], o[8]}}};
  return s;
}

// A statue the bike can touch: only those are worth a closer look.
[[gnu::always_inline]] static inline const Statue* statue_within(const Track* track, int index,
                                                                 const BikeReach& reach) {
  if (index < 0 || index >= track->statues.count) return nullptr;
  const Statue* statue = array_at<Statue>(&track->statues, index);
  if (!statue->shape) return nullptr;
  float far = reach.radius + statue->shape->radius;
  if (!(length_sq(Vec3{statue->x, statue->y, statue->z} - reach.centre) < far * far)) return nullptr;
  return statue;
}

// The statues of statues_near within the bike's reach, in the same order.
// The cells' lists are long and the survivors few: filtering first spares
// merging the lists.
static int statues_within(const Track* track, float x, float z, const BikeReach& reach, int* out) {
  int a0 = statue_cell_of(track, x - 6), a1 = statue_cell_of(track, x + 6);
  int b0 = statue_cell_of(track, z - 6), b1 = statue_cell_of(track, z + 6);
  int total = 0;
  for (int b = b0; b <= b1; ++b)
    for (int a = a0; a <= a1; ++a) total += track->statue_cells[b * STATUE_CELLS + a].count;
  if (a0 != a1 || b0 != b1) {
    // Merged lists longer than the merge keeps lose their tail there.
    if (total > STATUE_LIST_MAX) {
      int merged[STATUE_LIST_MAX];
      int count;
      const int* list = statues_near(track, x, z, merged, &count);
      int n = 0;
      for (int k = 0; k < count; ++k)
        if (statue_within(track, list[k], reach)) out[n++] = list[k];
      return n;
    }
  }
  int n = 0;
  for (int b = b0; b <= b1; ++b)
    for (int a = a0; a <= a1; ++a) {
      const Array* cell = &track->statue_cells[b * STATUE_CELLS + a];
      for (int k = 0; k < cell->count; ++k) {
        int index = *array_at<int>(cell, k);
        if (!statue_within(track, index, reach) || n == STATUE_LIST_MAX) continue;
        // Ascending without repeats, as the merge gives them.
        int at = n;
        while (at > 0 && out[at - 1] > index) --at;
        if (at > 0 && out[at - 1] == index) continue;
        for (int m = n; m > at; --m) out[m] = out[m - 1];
        out[at] = index;
        ++n;
      }
    }
  return n;
}

static void bike_vs_statues_within(BikeParts* parts, Track* track, const BikeReach& reach) {
  Bike* bike = parts->bike;
  if (!track || !(track->terrain.W > 0)) return;
  Vec3 frame = parts->at[BIKE_FRAME];
  if (!is_finite(frame)) return;
  int list[STATUE_LIST_MAX];
  int count = statues_within(track, frame.x, frame.z, reach, list);
  int tick = physics_tick();
  for (int n = 0; n < count; ++n) {
    Statue* statue = array_at<Statue>(&track->statues, list[n]);
    PlacedShape s = statue_shape(statue);
    int touched = parts_against_shape(parts, s, HANDLE_CONTACT, 0);
    if (!touched) continue;
    statue->touch_tick = tick;
    if ((touched & PART_RIDER) && bike->crash_counter == 0 && bike->collision >= 0 &&
        length_sq(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_RIDER]))) > 400)
      crash_start(bike);
  }
}

void bike_vs_statues(Bike* bike, Track* track) {
  BikeParts parts;
  bike_parts_init(&parts, bike);
  bike_vs_statues_within(&parts, track, bike_reach(bike));
}

bool bike_collides(Bike* bike, Track* track) {
  const HeightField* hf = &track->terrain;
  for (int w = 0; w < 2; ++w) {
    const BikeWheel* wheel = &bike->wheels[w];
    ContactHit hit = wheel_terrain(hf, body_position(wheel->body), wheel_axle(bike, w), wheel->radius,
                                   wheel->tire_radius);
    if (hit.depth > 0) return true;
  }
  for (int body : shaped_bodies) {
    if (!bike->assets.shapes[body]) continue;
    PlacedShape p = body_shape(bike, body);
    if (!is_finite(p.position)) continue;
    place(&p);
    for (int k = 0; k < p.shape->count; ++k)
      if (sphere_terrain(hf, sphere_world(p.shape, k), p.shape->spheres[k].r).depth > 0) return true;
  }
  if (!(track->terrain.W > 0)) return false;
  Vec3 frame = body_position(bike->bodies[BIKE_FRAME]);
  if (!is_finite(frame)) return false;
  int merged[STATUE_LIST_MAX];
  int count;
  const int* list = statues_near(track, frame.x, frame.z, merged, &count);
  // Asking must not leave contact records behind.
  WheelContact saved[2] = {bike->wheels[0].contact, bike->wheels[1].contact};
  bool touched = false;
  BikeParts parts;
  bike_parts_init(&parts, bike);
  for (int n = 0; n < count && !touched; ++n) {
    if (list[n] < 0 || list[n] >= track->statues.count) continue;
    const Statue* statue = array_at<Statue>(&track->statues, list[n]);
    if (!statue->shape) continue;
    PlacedShape s = statue_shape(statue);
    touched = parts_against_shape(&parts, s, HANDLE_TEST, 0) != 0;
  }
  bike->wheels[0].contact = saved[0];
  bike->wheels[1].contact = saved[1];
  return touched;
}

// --- Bike against bike ---

static float frame_speed_sq(const Bike* bike) {
  return length_sq(vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])));
}

static void aggression(Bike* a, Bike* b, int A, int B) {
  bool a_front = (A & PART_FRONT_END) != 0, b_front = (B & PART_FRONT_END) != 0;
  float va = frame_speed_sq(a), vb = frame_speed_sq(b);
  if (a_front && b_front) {
    if (va >= 100) a->collision = std::fmax(a->collision, 192.0f);
    if (vb >= 100) b->collision = std::fmax(b->collision, 192.0f);
  } else if (a_front) {
    if (b->crash_counter == 0 && (int)vb >= 25) {
      if (va >= 100) a->collision = std::fmax(a->collision, 256.0f);
      if (b->collision <= 0) b->collision = std::fmin(b->collision, STRUCK_COLLISION_VALUE);
    }
  } else if (b_front) {
    if (a->crash_counter == 0 && (int)va >= 25) {
      if (vb >= 100) b->collision = std::fmax(b->collision, 256.0f);
      if (a->collision <= 0) a->collision = std::fmin(a->collision, STRUCK_COLLISION_VALUE);
    }
  }
}

// Slack on the bike-reach bound of a pair's parts, far above the rounding
// of the distances it adds up.
constexpr float PAIR_MARGIN = 1.0f / 64;

static int bike_vs_bike_within(BikeParts* pa, BikeParts* pb, const BikeReach& reach_b, bool against_state_driven) {
  Bike *a = pa->bike, *b = pb->bike;
  int tick = physics_tick();
  Handling handling =
      (tick == a->last_bike_contact_tick || tick == b->last_bike_contact_tick) ? HANDLE_FORCE : HANDLE_CONTACT;
  int A = 0, B = 0;
  for (int body = 0; body < BIKE_BODY_COUNT; ++body) {
    const Shape* shape = a->assets.shapes[body];
    if (!shape) continue;
    // Beyond b's reach this part meets none of b's parts.
    float far = reach_b.radius + shape->radius + PAIR_MARGIN;
    if (length_sq(pa->at[body] - reach_b.centre) >= far * far) continue;
    PlacedShape& s = bike_part(pa, body);
    int bit = 1 << body;
    int test_only = 0;
    if (against_state_driven && (bit & (PART_REAR_WHEEL | PART_FRAME | PART_SWINGARM | PART_RIDER)))
      test_only = PART_FRONT_WHEEL | PART_FORK_UPPER | PART_FORK_LOWER;
    int touched = parts_against_shape(pb, s, handling, test_only);
    if (touched) {
      A |= bit;
      B |= touched;
    }
  }
  if (!B) return 0;
  aggression(a, b, A, B);
  for (Bike* bike : {a, b}) {
    bike->last_bike_contact_tick = tick;
    if (bike->first_bike_contact_tick == -1) bike->first_bike_contact_tick = tick;
    for (float& value : bike->robot_contact_values) value = 0;
  }
  return B;
}

int bike_vs_bike(Bike* a, Bike* b, bool against_state_driven) {
  BikeParts pa, pb;
  bike_parts_init(&pa, a);
  bike_parts_init(&pb, b);
  return bike_vs_bike_within(&pa, &pb, bike_reach(b), against_state_driven);
}

// --- The tick ---

enum { MAX_CONTACT_BIKES = BIKE_NO_SLOT };

// Fastest frame first; insertion keeps it allocation-free.
// `order`, when given, gets each sorted bike's index in `in`.
static int by_speed(Bike* const* in, int count, Bike** out, float* speeds, int* order = nullptr) {
  int n = 0;
  for (int k = 0; k < count && n < MAX_CONTACT_BIKES; ++k) {
    if (!in[k]) continue;
    float v = frame_speed_sq(in[k]);
    int at = n;
    while (at > 0 && speeds[at - 1] < v) {
      speeds[at] = speeds[at - 1];
      out[at] = out[at - 1];
      if (order) order[at] = order[at - 1];
      --at;
    }
    speeds[at] = v;
    out[at] = in[k];
    if (order) order[at] = k;
    ++n;
  }
  return n;
}

void contacts_step(Track* track, Bike* const* bikes, int count) {
  Bike* live[MAX_CONTACT_BIKES];
  // Nothing moves during the contacts: each bike's reach serves the
  // statues and the pairs.
  BikeReach live_reach[MAX_CONTACT_BIKES];
  BikeParts parts[MAX_CONTACT_BIKES];
  int n = 0;
  for (int k = 0; k < count && n < MAX_CONTACT_BIKES; ++k) {
    Bike* bike = bikes[k];
    if (!bike || !bike_simulated(bike)) continue;
    bike->track = track;
    bike_contacts(bike, &track->terrain);
    live_reach[n] = bike_reach(bike);
    bike_parts_init(&parts[n], bike);
    bike_vs_statues_within(&parts[n], track, live_reach[n]);
    live[n++] = bike;
  }
  Bike* sorted[MAX_CONTACT_BIKES];
  float speeds[MAX_CONTACT_BIKES];
  int order[MAX_CONTACT_BIKES];
  n = by_speed(live, n, sorted, speeds, order);
  BikeReach reach[MAX_CONTACT_BIKES];
  for (int i = 0; i < n; ++i) reach[i] = live_reach[order[i]];
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (may_touch(reach[i], reach[j])) bike_vs_bike_within(&parts[order[i]], &parts[order[j]], reach[j], false);
}

void contacts_step_online(Track* track, Bike* local, Bike* const* others, int count, bool has_grid_slot) {
  if (!local) return;
  local->track = track;
  bike_contacts(local, &track->terrain);
  bike_vs_statues(local, track);
  if (!has_grid_slot) return;
  Bike* sorted[MAX_CONTACT_BIKES];
  float speeds[MAX_CONTACT_BIKES];
  int n = by_speed(others, count, sorted, speeds);
  for (int k = 0; k < n; ++k) {
    Bike* other = sorted[k];
    if (other == local) continue;
    if (bike_vs_bike(local, other, true)) touch_bike(other);
    // Still simulated from an earlier touch: it keeps meeting the ground.
    if (bike_simulated(other)) {
      bike_contacts(other, &track->terrain);
      bike_vs_statues(other, track);
    }
  }
}
