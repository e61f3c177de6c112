// Where a track map's gate numbers go: each label's box beside its gate,
// clear of every other label, so crowded stretches stay readable.
#pragma once

struct MapLabel {
  float x, y;                // the gate's centre, pixels
  float across_x, across_y;  // unit direction along the gate line
  float reach;               // pixels from the centre to either end of the gate
  int width, height;         // the box, pixels
  // Placed: the box's top-left corner, and whether it stands away from the
  // gate's ends (the map then draws a leader line to the gate).
  int left, top;
  bool displaced;
};

// A segment the labels should leave visible (a gate line), in pixels.
struct MapLine {
  float x0, y0, x1, y1;
};

struct LabelPlacement {
  int displaced;    // labels moved away from their gate's ends
  int overlapping;  // pairs of placed boxes that still share pixels
};

// Places the labels in order, each at the first spot (from near its gate
// outwards) whose box lies inside the picture, clear of the boxes placed
// before it and of the lines; failing that, clear of the boxes only; failing
// that, where it overlaps least.
LabelPlacement place_map_labels(MapLabel* labels, int count, const MapLine* lines, int line_count, int picture_size);

// Pixels two placed boxes share.
int label_overlap(const MapLabel& a, const MapLabel& b);
