// "kestrix-data trackinfo TRACK --map FILE.png": a top-down picture of a
// loaded track for track makers: hill-shaded heights with contour lines,
// the surfaces, numbered timing gates, starting-gate places, statues and
// cameras, x to the right and z downwards.
#include "map_labels.h"

#include "assets/image.h"
#include "assets/shape.h"
#include "core/helpers.h"
#include "track/track.h"
#include "track/track_info.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The picture is always 1024 pixels square, whatever the terrain's size; only the scale changes.
const int kMapSize = 1024;

// rgb holds size by size pixels, row after row, with 3 bytes per pixel.
struct Picture {
  unsigned char* rgb;
  int size;
  float scale;  // pixels per foot
};

void put(Picture* p, int x, int y, const unsigned char colour[3]) {
  // Points outside the picture are dropped, so callers can draw shapes that hang over an edge.
  if (x < 0 || y < 0 || x >= p->size || y >= p->size) return;
  memcpy(&p->rgb[((size_t)y * p->size + x) * 3], colour, 3);
}

// The position is in feet and the radius in pixels. The 0.5 of slack rounds small discs out: a
// radius of 1.5 gives r = 2 and a limit of 2.75, which is a 3 by 3 square.
void disc(Picture* p, float wx, float wz, float radius_px, const unsigned char colour[3]) {
  float cx = wx * p->scale, cy = wz * p->scale;
  int r = (int)ceilf(radius_px);
  for (int y = -r; y <= r; y++)
    for (int x = -r; x <= r; x++)
      if (x * x + y * y <= radius_px * radius_px + 0.5f) put(p, (int)lroundf(cx) + x, (int)lroundf(cy) + y, colour);
}

void segment(Picture* p, float x0, float z0, float x1, float z1, const unsigned char colour[3]) {
  float length = hypotf(x1 - x0, z1 - z0) * p->scale;
  // About two samples per pixel of length, so no gaps appear: a 10-pixel line takes 21 steps, or
  // 22 points. A zero-length line still puts its single point.
  int steps = (int)ceilf(length * 2) + 1;
  for (int k = 0; k <= steps; k++) {
    float t = (float)k / steps;
    put(p, (int)lroundf((x0 + (x1 - x0) * t) * p->scale), (int)lroundf((z0 + (z1 - z0) * t) * p->scale), colour);
  }
}

// Digits 3 wide and 5 tall, one row per 3 bits.
const unsigned char digit_rows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

// A number in a dark box whose top-left corner is (left, top), 2 pixels per
// font pixel: 8 pixels per digit plus 2, and 14 tall.
int label_width(int value) {
  // snprintf returns the digit count, so gate 12 is 8 * 2 + 2 = 18 pixels wide.
  char text[16];
  return 8 * snprintf(text, sizeof text, "%d", value) + 2;
}
// 5 font rows at 2 pixels each, plus a 2-pixel margin above and below.
const int kLabelHeight = 14;

// The box is filled first. Each lit font bit becomes a 2 by 2 block; 4 >> col reads a row's three
// bits from the highest down, left to right.
void number(Picture* p, int left, int top, int value) {
  char text[16];
  int n = snprintf(text, sizeof text, "%d", value);
  static const unsigned char box[3] = {20, 20, 20}, ink[3] = {255, 255, 80};
  for (int y = 0; y < kLabelHeight; y++)
    for (int x = 0; x < label_width(value); x++) put(p, left + x, top + y, box);
  for (int c = 0; c < n; c++)
    for (int row = 0; row < 5; row++)
      for (int col = 0; col < 3; col++)
        if (digit_rows[text[c] - '0'][row] & (4 >> col))
          for (int dy = 0; dy < 2; dy++)
            for (int dx = 0; dx < 2; dx++) put(p, left + 2 + c * 8 + col * 2 + dx, top + 2 + row * 2 + dy, ink);
}

// A colour for each surface from what its texture is called.
void surface_colour(const SurfaceType* type, float out[3]) {
  // A surface without a texture name matches no word and comes out as dirt.
  const char* name = type->texture ? type->texture : "";
  struct Look {
    const char* word;
    float rgb[3];
  };
  static const Look looks[] = {
      {"grass", {0.36f, 0.56f, 0.26f}}, {"concrete", {0.66f, 0.66f, 0.64f}}, {"sand", {0.86f, 0.76f, 0.50f}},
      {"wet", {0.36f, 0.30f, 0.26f}},   {"mud", {0.36f, 0.30f, 0.26f}},      {"loose", {0.70f, 0.55f, 0.40f}},
  };
  static const float dirt[3] = {0.56f, 0.42f, 0.30f};
  memcpy(out, dirt, sizeof dirt);
  // The first word found in the order of the table wins, so "wet_grass" is coloured as grass.
  for (const Look& look : looks)
    if (strstr(name, look.word)) {
      memcpy(out, look.rgb, sizeof look.rgb);
      return;
    }
}

void draw_ground(Picture* p, const HeightField* hf) {
  // The picture spans 0 to W feet on both x and z.
  float extent = hf->W;
  float light[3] = {-0.5f, 0.75f, -0.45f};
  float l = sqrtf(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
  for (int c = 0; c < 3; c++) light[c] /= l;
  float step = extent / p->size;
  for (int y = 0; y < p->size; y++)
    for (int x = 0; x < p->size; x++) {
      float wx = (x + 0.5f) * step, wz = (y + 0.5f) * step;
      float h = height_at(hf, wx, wz);
      // Forward differences one pixel ahead give the slope, and the unnormalised normal is
      // (-dh/dx, 1, -dh/dz).
      float hx = height_at(hf, wx + step, wz), hz = height_at(hf, wx, wz + step);
      float n[3] = {-(hx - h) / step, 1.0f, -(hz - h) / step};
      float nl = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // Flat ground gives about 0.45 + 0.65 * 0.744, roughly 0.93. Sunlit slopes can reach 1.1,
      // which is why the colour is clamped below.
      float shade = 0.45f + 0.65f * fmaxf(0.0f, (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / nl);
      // A contour every 5 ft.
      if (floorf(h / 5.0f) != floorf(hx / 5.0f) || floorf(h / 5.0f) != floorf(hz / 5.0f)) shade *= 0.72f;
      // Gives an index into surface_types for the tile under the pixel.
      int type = tile_at(hf, wx, wz);
      float colour[3];
      surface_colour(&hf->surface_types[type], colour);
      unsigned char rgb[3];
      for (int c = 0; c < 3; c++) rgb[c] = (unsigned char)fminf(255.0f, colour[c] * shade * 255.0f);
      put(p, x, y, rgb);
    }
}

}  // namespace

int track_map(const char* folder, const char* png) {
  char description[TRACK_NAME_MAX];
  // The track's own description is used as its display name when it can be read; otherwise the
  // folder name is used.
  const char* display_name = read_track_description(folder, description, sizeof description) ? description : folder;
  TrackLoadOptions options = {};
  // The Track is on the heap and is freed on both the load-failure path and the normal path.
  Track* track = (Track*)xmalloc(sizeof(Track));
  if (!track_load(track, folder, display_name, &options)) {
    fprintf(stderr, "kestrix-data: can't load track '%s'\n", folder);
    free(track);
    return 1;
  }
  Picture p;
  p.size = kMapSize;
  // Pixels per foot, for example a terrain 2048 ft wide gives 0.5.
  p.scale = kMapSize / track->terrain.W;
  p.rgb = (unsigned char*)xmalloc((size_t)p.size * p.size * 3);
  draw_ground(&p, &track->terrain);

  static const unsigned char statue_ink[3] = {240, 120, 20}, slot_ink[3] = {255, 255, 255},
                             gate_ink[3] = {230, 30, 30}, camera_ink[3] = {220, 40, 220}, outline[3] = {0, 0, 0},
                             leader_ink[3] = {255, 255, 80};
  // Statues before first_track_statue are not drawn. The disc radius is the shape's radius in
  // pixels, or 1 ft with no shape, and never under one pixel.
  for (int k = track->first_track_statue; k < track->statues.count; k++) {
    const Statue* s = array_at<Statue>(&track->statues, k);
    float r = s->shape ? s->shape->radius : 1.0f;
    disc(&p, s->x, s->z, fmaxf(1.0f, r * p.scale), statue_ink);
  }
  // Index 0 is x and index 2 is z; a radius of 1.5 pixels draws a 3 by 3 dot.
  for (int k = 0; k < track->start_slot_count; k++)
    disc(&p, track->start_slots[k].position[0], track->start_slots[k].position[2], 1.5f, slot_ink);
  // The gate lines across the track with a tick in the direction of travel,
  // and each gate's number beside it, clear of the other numbers and lines.
  std::vector<MapLine> lines;
  // One label per gate, indexed by gate number.
  std::vector<MapLabel> labels(track->gate_count);
  for (int g = 0; g < track->gate_count; g++) {
    const TimingGate* gate = &track->gates[g];
    float nx = gate->normal[0], nz = gate->normal[2], r = gate->size;
    float x = gate->position[0], z = gate->position[2];
    // The gate line runs perpendicular to the normal in the x-z plane, 2r long. The tick leaves
    // the centre along the normal for 0.4 r.
    segment(&p, x - nz * r, z + nx * r, x + nz * r, z - nx * r, gate_ink);
    segment(&p, x, z, x + nx * r * 0.4f, z + nz * r * 0.4f, gate_ink);
    // The same two lines, now in pixels, are pushed for the label placer, so each gate adds two
    // entries.
    lines.push_back({(x - nz * r) * p.scale, (z + nx * r) * p.scale, (x + nz * r) * p.scale, (z - nx * r) * p.scale});
    lines.push_back({x * p.scale, z * p.scale, (x + nx * r * 0.4f) * p.scale, (z + nz * r * 0.4f) * p.scale});
    float length = hypotf(nx, nz);
    MapLabel& label = labels[g];
    label = MapLabel{};
    label.x = x * p.scale, label.y = z * p.scale;
    // (nz, -nx) over its length is the unit direction along the gate line. A zero normal falls
    // back to (1, 0).
    label.across_x = length > 0 ? nz / length : 1, label.across_y = length > 0 ? -nx / length : 0;
    label.reach = r * p.scale;
    label.width = label_width(g), label.height = kLabelHeight;
  }
  LabelPlacement placed = place_map_labels(labels.data(), (int)labels.size(), lines.data(), (int)lines.size(), p.size);
  // Leader lines are drawn before the numbers, so the boxes cover the ends that reach them.
  for (const MapLabel& l : labels)
    if (l.displaced)
      segment(&p, l.x / p.scale, l.y / p.scale, (l.left + l.width / 2.0f) / p.scale, (l.top + l.height / 2.0f) / p.scale,
              leader_ink);
  // Numbers are drawn in gate order, so where boxes still overlap the higher gate number shows on
  // top.
  for (int g = 0; g < track->gate_count; g++) number(&p, labels[g].left, labels[g].top, g);
  // Printed as key=value lines after the text report from trackinfo.
  printf("gatelabels=%d\ngatelabelsmoved=%d\ngatelabeloverlaps=%d\n", (int)labels.size(), placed.displaced,
         placed.overlapping);
  for (int k = 0; k < track->cameras.count; k++) {
    const TrackCamera* c = array_at<TrackCamera>(&track->cameras, k);
    // Cameras are drawn last, so they sit above everything else: a black 4.5-pixel disc outlines
    // the 3-pixel magenta one.
    disc(&p, c->x, c->z, 4.5f, outline);
    disc(&p, c->x, c->z, 3.0f, camera_ink);
  }
  bool ok = write_png(png, p.rgb, p.size, p.size, 3);
  if (!ok) fprintf(stderr, "kestrix-data: can't write '%s'\n", png);
  free(p.rgb);
  track_deallocate(track);
  free(track);
  return ok ? 0 : 1;
}
