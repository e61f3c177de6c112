// The program's icon: a dirt bike on a mound against the sky, drawn from
// shapes with 4 x 4 supersampling; the window and the desktop entry use it.
#include "datagen.h"

#include "assets/image.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const int ICON_SIZE = 128;
const int SUBSAMPLES = 4;

struct Paint {
  double r, g, b;
};

double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return sqrt(ex * ex + ey * ey);
}

// The colour at one sample point, or false outside the rounded square.
bool sample(double x, double y, Paint* out) {
  const double n = ICON_SIZE, corner = 22;
  double cx = x < corner ? corner : x > n - corner ? n - corner : x;
  double cy = y < corner ? corner : y > n - corner ? n - corner : y;
  if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > corner * corner) return false;

  double v = y / n;
  Paint p = {50 + 120 * v, 153 + 60 * v, 204 + 40 * v};  // sky, paler to the horizon
  // The mound of dirt under the bike.
  double ground = 100 - 14 * exp(-((x - 64) * (x - 64)) / 900.0);
  if (y > ground) p = {118 - (y - ground) * 0.8, 78 - (y - ground) * 0.5, 42};

  const double rear[2] = {36, 84}, front[2] = {94, 80}, radius = 17;
  const double seat[2] = {58, 58}, bar[2] = {84, 46}, pivot[2] = {56, 76};
  // Wheels: tyre ring and hub.
  for (const double* w : {rear, front}) {
    double d = hypot(x - w[0], y - w[1]);
    if (fabs(d - radius) < 4.5) p = {28, 28, 30};
    else if (d < 4) p = {170, 170, 175};
  }
  // Swing arm and fork, then the frame and the tank.
  if (segment_distance(x, y, rear[0], rear[1], pivot[0], pivot[1]) < 3) p = {90, 90, 95};
  if (segment_distance(x, y, front[0], front[1], bar[0], bar[1]) < 3) p = {200, 200, 205};
  if (segment_distance(x, y, pivot[0], pivot[1], seat[0], seat[1]) < 4 ||
      segment_distance(x, y, pivot[0], pivot[1], 78, 56) < 4)
    p = {230, 110, 20};
  if (segment_distance(x, y, 46, 58, 74, 52) < 6) p = {240, 125, 25};
  if (segment_distance(x, y, 40, 57, 60, 56) < 3.5) p = {25, 25, 25};  // seat
  if (segment_distance(x, y, 78, 42, 90, 44) < 2.5) p = {25, 25, 25};  // handlebar
  *out = p;
  return true;
}

unsigned char channel(double v) { return (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); }

}  // namespace

bool write_icon(const char* root) {
  std::vector<unsigned char> rgba((size_t)ICON_SIZE * ICON_SIZE * 4);
  for (int row = 0; row < ICON_SIZE; row++)
    for (int col = 0; col < ICON_SIZE; col++) {
      double r = 0, g = 0, b = 0;
      int inside = 0;
      for (int sy = 0; sy < SUBSAMPLES; sy++)
        for (int sx = 0; sx < SUBSAMPLES; sx++) {
          Paint p;
          if (!sample(col + (sx + 0.5) / SUBSAMPLES, row + (sy + 0.5) / SUBSAMPLES, &p)) continue;
          r += p.r, g += p.g, b += p.b;
          inside++;
        }
      unsigned char* out = &rgba[((size_t)row * ICON_SIZE + col) * 4];
      if (inside) {
        out[0] = channel(r / inside);
        out[1] = channel(g / inside);
        out[2] = channel(b / inside);
      }
      out[3] = channel(255.0 * inside / (SUBSAMPLES * SUBSAMPLES));
    }
  char path[1100];
  snprintf(path, sizeof path, "%s/icon.png", root);
  if (write_png(path, rgba.data(), ICON_SIZE, ICON_SIZE, 4)) return true;
  fprintf(stderr, "kestrix-datagen: can't write %s\n", path);
  return false;
}
