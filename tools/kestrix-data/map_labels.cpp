// Gate number placement for the track map: candidate spots from near to
// far around each gate, the first clear one wins.
#include "map_labels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};

Box box_of(const MapLabel& l) { return {l.left, l.top, l.left + l.width, l.top + l.height}; }

int shared(const Box& a, const Box& b) {
  int w = std::min(a.right, b.right) - std::max(a.left, b.left);
  int h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Points of the lines every 2 pixels that fall inside the box.
int covered(const Box& b, const MapLine* lines, int count) {
  int n = 0;
  for (int k = 0; k < count; k++) {
    const MapLine& l = lines[k];
    float length = std::hypot(l.x1 - l.x0, l.y1 - l.y0);
    int steps = (int)std::ceil(length / 2) + 1;
    for (int s = 0; s <= steps; s++) {
      float t = (float)s / steps;
      float x = l.x0 + (l.x1 - l.x0) * t, y = l.y0 + (l.y1 - l.y0) * t;
      n += x >= b.left && x < b.right && y >= b.top && y < b.bottom;
    }
  }
  return n;
}

struct Spot {
  float cx, cy;  // the box's centre
  bool displaced;
};

// Beyond either end of the gate first, then rings around its centre.
std::vector<Spot> spots_for(const MapLabel& l) {
  std::vector<Spot> spots;
  float half_along = 0.5f * (std::fabs(l.across_x) * l.width + std::fabs(l.across_y) * l.height);
  for (int end = 1; end >= -1; end -= 2) {
    float d = end * (l.reach + 3 + half_along);
    spots.push_back({l.x + l.across_x * d, l.y + l.across_y * d, false});
  }
  float radius0 = l.reach + 6 + 0.5f * std::max(l.width, l.height);
  for (float r = radius0; r <= radius0 + 150; r += 6)
    for (int k = 0; k < 24; k++) {
      float a = (float)(k * 2 * M_PI / 24);
      spots.push_back({l.x + r * std::cos(a), l.y + r * std::sin(a), true});
    }
  return spots;
}

}  // namespace

int label_overlap(const MapLabel& a, const MapLabel& b) { return shared(box_of(a), box_of(b)); }

LabelPlacement place_map_labels(MapLabel* labels, int count, const MapLine* lines, int line_count, int picture_size) {
  LabelPlacement result = {0, 0};
  for (int i = 0; i < count; i++) {
    MapLabel& l = labels[i];
    // 0: clear of boxes and lines, 1: clear of boxes, 2: least overlap.
    bool found[2] = {false, false};
    Spot best[2] = {}, least = {l.x, l.y, true};
    long least_overlap = -1;
    for (const Spot& s : spots_for(l)) {
      Box b = {(int)std::lround(s.cx - l.width / 2.0f), (int)std::lround(s.cy - l.height / 2.0f), 0, 0};
      b.right = b.left + l.width, b.bottom = b.top + l.height;
      if (b.left < 0 || b.top < 0 || b.right > picture_size || b.bottom > picture_size) continue;
      // Boxes keep a gap, or two touching numbers read as one.
      Box spaced = {b.left - 2, b.top - 2, b.right + 2, b.bottom + 2};
      long overlap = 0;
      for (int j = 0; j < i; j++) overlap += shared(spaced, box_of(labels[j]));
      if (least_overlap < 0 || overlap < least_overlap) least_overlap = overlap, least = s;
      if (overlap) continue;
      if (!found[1]) found[1] = true, best[1] = s;
      if (!covered(b, lines, line_count)) {
        found[0] = true, best[0] = s;
        break;
      }
    }
    Spot chosen = found[0] ? best[0] : found[1] ? best[1] : least;
    // Kept inside the picture even when no spot was free.
    l.left = std::clamp((int)std::lround(chosen.cx - l.width / 2.0f), 0, std::max(0, picture_size - l.width));
    l.top = std::clamp((int)std::lround(chosen.cy - l.height / 2.0f), 0, std::max(0, picture_size - l.height));
    l.displaced = chosen.displaced;
    result.displaced += l.displaced;
  }
  for (int i = 0; i < count; i++)
    for (int j = i + 1; j < count; j++) result.overlapping += label_overlap(labels[i], labels[j]) > 0;
  return result;
}
