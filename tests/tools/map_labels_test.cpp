// Gate numbers on the track map: crowded gates still get boxes apart from
// each other, inside the picture, and clear of the gate lines when there is
// room.
#include "map_labels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

MapLabel label_at(float x, float y, float across_x, float across_y, float reach, int digits) {
  MapLabel l = {};
  l.x = x, l.y = y, l.across_x = across_x, l.across_y = across_y, l.reach = reach;
  l.width = 8 * digits + 2, l.height = 14;
  return l;
}

bool inside(const MapLabel& l, int size) {
  return l.left >= 0 && l.top >= 0 && l.left + l.width <= size && l.top + l.height <= size;
}

TEST(MapLabels, CrowdedGatesGetBoxesApartFromEachOther) {
  struct Case {
    const char* name;
    std::vector<MapLabel> labels;
  };
  std::vector<Case> cases;
  // Twenty gates 6 pixels apart down parallel lanes 20 pixels apart: the
  // stacked supercross lanes of a small arena.
  Case lanes = {"lanes", {}};
  for (int k = 0; k < 20; k++) lanes.labels.push_back(label_at(100 + 20 * (k % 4), 200 + 6 * k, 1, 0, 8, k < 10 ? 1 : 2));
  cases.push_back(lanes);
  // A tight hairpin: gates around a half circle of radius 10.
  Case hairpin = {"hairpin", {}};
  for (int k = 0; k < 12; k++) {
    float a = (float)(k * M_PI / 11);
    hairpin.labels.push_back(label_at(300 + 10 * std::cos(a), 300 + 10 * std::sin(a), std::cos(a), std::sin(a), 6, 2));
  }
  cases.push_back(hairpin);
  // Gates in the picture's corner: the boxes must not leave it.
  Case corner = {"corner", {}};
  for (int k = 0; k < 6; k++) corner.labels.push_back(label_at(2 + 3 * k, 2 + 3 * k, 0.7071f, -0.7071f, 10, 1));
  cases.push_back(corner);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LabelPlacement placed = place_map_labels(c.labels.data(), (int)c.labels.size(), nullptr, 0, 512);
    EXPECT_EQ(placed.overlapping, 0);
    for (size_t i = 0; i < c.labels.size(); i++) {
      const MapLabel& l = c.labels[i];
      EXPECT_TRUE(inside(l, 512)) << i;
      // Still near enough to be read as this gate's number.
      float cx = l.left + l.width / 2.0f, cy = l.top + l.height / 2.0f;
      EXPECT_LT(std::hypot(cx - l.x, cy - l.y), 120) << i;
      for (size_t j = i + 1; j < c.labels.size(); j++) EXPECT_EQ(label_overlap(l, c.labels[j]), 0) << i << " " << j;
    }
  }
}

TEST(MapLabels, ALoneGateKeepsItsLabelAtTheEndOfItsLineUnlessALineIsThere) {
  MapLabel alone = label_at(200, 200, 1, 0, 10, 1);
  ASSERT_EQ(place_map_labels(&alone, 1, nullptr, 0, 512).displaced, 0);
  EXPECT_GT(alone.left, 210);  // beyond the gate's end, right of it
  EXPECT_LT(alone.left, 216);
  EXPECT_FALSE(alone.displaced);
  // Another gate's line runs through that spot: the label goes to the other end.
  MapLine crossing = {220, 150, 220, 250};
  MapLabel moved = label_at(200, 200, 1, 0, 10, 1);
  place_map_labels(&moved, 1, &crossing, 1, 512);
  EXPECT_LT(moved.left + moved.width, 190);
  EXPECT_FALSE(moved.displaced);
}

TEST(MapLabels, WhenEverySpotIsTakenTheLeastOverlapWins) {
  // A picture barely larger than one box: the second box has to overlap,
  // but it still stays inside and the count says so.
  std::vector<MapLabel> labels = {label_at(10, 8, 1, 0, 0, 1), label_at(12, 8, 1, 0, 0, 1)};
  LabelPlacement placed = place_map_labels(labels.data(), 2, nullptr, 0, 16);
  EXPECT_EQ(placed.overlapping, 1);
  for (const MapLabel& l : labels) EXPECT_TRUE(inside(l, 16));
}

}  // namespace
