// Harbor Arena: a stadium supercross track on a flat, hard-packed floor
// ringed by stands. A start pad wide enough for a full gate of 40 into a
// wide first turn up the east side, then four lanes linked by tight bermed
// hairpins (rhythm, whoops, a triple, a second rhythm), a top lane with a
// tabletop after a sand section, and the west side back to the finish over
// the finish-line jump.
// Distances in feet; x runs east, z runs south. Lanes of 24 ft and turns
// of 34 ft leave the inside line, 9 ft off the centre, a 25 ft turn (27 ft
// hairpins on a 20 ft lane threw riders down on the inside).
#include "datagen.h"

static const Move moves[] = {
    /* 0 start straight  */ {STRAIGHT, 330, 0, 0, false},
    /* 1 first turn      */ {LEFT, 0, 50, 90, false},
    /* 2 east side       */ {STRAIGHT, 12, 0, 0, false},
    /* 3                 */ {LEFT, 0, 34, 90, false},
    /* 4 lane A: rhythm  */ {STRAIGHT, 250, 0, 0, false},
    /* 5 hairpin         */ {RIGHT, 0, 34, 180, false},
    /* 6 lane B: whoops  */ {STRAIGHT, 250, 0, 0, false},
    /* 7 hairpin         */ {LEFT, 0, 34, 180, false},
    /* 8 lane C: triple  */ {STRAIGHT, 250, 0, 0, false},
    /* 9 hairpin         */ {RIGHT, 0, 34, 180, false},
    /* 10 lane D: rhythm */ {STRAIGHT, 250, 0, 0, false},
    /* 11 hairpin        */ {LEFT, 0, 34, 180, false},
    /* 12 top lane       */ {STRAIGHT, 300, 0, 0, true},
    /* 13                */ {LEFT, 0, 34, 90, false},
    /* 14 west side      */ {STRAIGHT, 300, 0, 0, true},
    /* 15 onto the start */ {LEFT, 0, 34, 0, false},
};

// kind, move, at, face, height, top (gap for a double), height2, landing, count, spacing, blind
static const Feature features[] = {
    {RHYTHM, 4, 30, 0, 3.0, 0, 0, 0, 9, 20, false},
    {WHOOPS, 6, 40, 0, 2.2, 0, 0, 0, 14, 12, false},
    {TRIPLE, 8, 100, 12, 5.0, 30, 5.5, 20, 0, 0, true},
    {RHYTHM, 10, 30, 0, 3.5, 0, 0, 0, 8, 24, false},
    {TABLETOP, 12, 180, 12, 5.0, 40, 0, 20, 0, 0, false},
    {TABLETOP, 14, 100, 14, 6.0, 40, 0, 24, 0, 0, true},
};

// Sand across the top lane, before its tabletop.
static const SurfaceZone surface_zones[] = {
    {12, 30, 120, 4},
};

// The start pad holds a full gate of 40 and narrows before the first turn.
static const WidthZone zones[] = {
    {-10, 40, 130, 50},
};

const TrackDesign harborarena_design = {
    .folder = "harborarena",
    .display_name = "Harbor Arena Supercross",
    .size_exponent = 8,
    .spacing = 1.0,
    .seed = 0x48415242u,
    .surfaces = STADIUM,
    .start_x = 70,
    .start_z = 420,
    .start_heading = 0,
    .moves = moves,
    .move_count = sizeof moves / sizeof moves[0],
    .features = features,
    .feature_count = sizeof features / sizeof features[0],
    .zones = zones,
    .zone_count = sizeof zones / sizeof zones[0],
    .surface_zones = surface_zones,
    .surface_zone_count = sizeof surface_zones / sizeof surface_zones[0],
    .width = 24,
    .gate_line = 80,
    .start_gates = 40,
    .gate_spacing = 3.0,
    .finish_before_gates = 30,
    .timing_interval = 120,
    .hill_amplitude = 0,
    .hill_scale = 1,
    .hill_height = 0,
    .hill_x = 0,
    .hill_z = 0,
    .hill_radius = 0,
    .bed_smoothing = 30,
    .berm_degrees_per_curvature = 300,
    .berm_max_degrees = 4,
    .berm_height = 4.5,
    .berm_face = 8.0,
    .shoulder = 5,
    .stand_height = 16,
    .bale_spacing = 0,
    .trees = 0,
    .banners = 16,
    .cameras = 8,
    .decal_marks = 12,
    .sun = {-0.3f, 0.85f, 0.42f},
    .sun_colour = {1.0f, 0.98f, 0.94f},
    .ambient = {0.52f, 0.52f, 0.56f},
    .fog = {0.55f, 0.58f, 0.66f, 0.0f},
};
