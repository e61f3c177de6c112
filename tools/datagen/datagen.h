// The data generator's shared records: deterministic noise, the course of a
// track (centreline, width and feature profile), the track designs, the
// synthesised terrain, and the writers of each kind of content.
#pragma once
#include "assets/shape.h"

#include <cstdint>
#include <cstdio>

struct HeightField;
struct TimingGate;
struct Track;
struct SurfaceType;
struct Stream;

// ---- Noise: integer hashing only, so every machine gets the same bytes.
uint32_t hash_u32(uint32_t x);
uint32_t hash3(int x, int y, uint32_t seed);
double hash_unit(int x, int y, uint32_t seed);  // [0, 1)
// Value noise in [-1, 1] with a quintic fade; `period` > 0 makes it tile
// with that many lattice cells.
double value_noise(double x, double y, uint32_t seed, int period);
// Octaves of value noise, each twice the frequency and half the amplitude;
// roughly [-1, 1].
double fbm(double x, double y, uint32_t seed, int octaves, int period);

// A tiny deterministic random stream for placements.
struct Rng {
  uint32_t state;
};
uint32_t rng_next(Rng* rng);
double rng_unit(Rng* rng);                     // [0, 1)
double rng_range(Rng* rng, double lo, double hi);

// ---- Course layout: straights and arcs, closed by stretching two straights
// and sizing the closing arc.
enum MoveKind { STRAIGHT, LEFT, RIGHT };
struct Move {
  MoveKind kind;
  double length;  // straight: feet; ignored for arcs
  double radius;  // arcs: feet
  double angle;   // arcs: degrees; 0 on the last arc = whatever closes the lap
  bool stretch;   // straights whose length the closure may grow
};

enum FeatureKind { TABLETOP, DOUBLE, STEP_UP, RHYTHM, WHOOPS, TRIPLE };
// Feature geometry along the course, in feet from the start of the straight
// it sits on. A take-off face is concave, steepest at its lip (1.5 height /
// face); every other ramp is a half-cosine no steeper than about 29 degrees,
// so everything can be rolled at low speed. A triple is a double with a
// third mound in its gap.
struct Feature {
  FeatureKind kind;
  int move;        // index of the straight in the layout
  double at;       // distance from the start of that straight
  double face;     // take-off ramp length
  double height;   // take-off (or mound) height
  double top;      // flat top / plateau length, or the gap of a double or triple
  double height2;  // landing mound (double) or plateau (step-up) height
  double landing;  // landing ramp length
  int count;       // rhythm mounds or whoops
  double spacing;  // their period
  bool blind;      // a flagger stands at its landing
};

// A widening of the track, e.g. the start area, in course distance from the
// start line.
struct WidthZone {
  double from, to;   // full width between these
  double width;
  double taper;      // length of the blend at each end
};

enum SurfaceSet { OUTDOOR, STADIUM, SAND };

// A stretch of the ridden width laid with another surface (a sand section),
// by the index of its type in the set.
struct SurfaceZone {
  int move;
  double at, length;
  int type;
};

// Everything that makes one track, in one table (see rabbithill.cpp).
struct TrackDesign {
  const char* folder;
  const char* display_name;
  int size_exponent;
  double spacing;
  uint32_t seed;
  SurfaceSet surfaces;
  // Layout, starting at (start_x, start_z) heading `start_heading` degrees
  // (0 = +x, 90 = +z); the start gates stand `gate_line` feet down the
  // first straight.
  double start_x, start_z, start_heading;
  const Move* moves;
  int move_count;
  const Feature* features;
  int feature_count;
  const WidthZone* zones;
  int zone_count;
  const SurfaceZone* surface_zones;
  int surface_zone_count;
  double width;       // normal track width
  double gate_line;   // course distance of the start gates
  int start_gates;
  double gate_spacing;
  double finish_before_gates;  // the finish line lies this far before the gates
  double timing_interval;      // about this far between timing gates
  // Ground: rolling noise (amplitude, feature size), or a flat floor with a
  // rim of stands for the stadium.
  double hill_amplitude, hill_scale;
  // One big hill under it all: its height, centre and size (its radius of
  // one standard deviation), for real climbs and descents.
  double hill_height, hill_x, hill_z, hill_radius;
  double bed_smoothing;   // half window of the track bed's smoothing, feet
  double berm_degrees_per_curvature;  // camber of the whole width per unit curvature
  double berm_max_degrees;
  double berm_height;     // berm built up on the outside of tight turns, ft
  double berm_face;       // width of its face, ft
  double shoulder;        // least width of the edge blend
  double stand_height;    // stadium rim
  // Objects.
  double bale_spacing;    // along the outside of turns
  int trees;
  int banners;
  int cameras;
  int decal_marks;
  // Lighting.
  float sun[3];
  float sun_colour[3];
  float ambient[3];
  float fog[4];  // colour, density
};

extern const TrackDesign rabbithill_design;
extern const TrackDesign harborarena_design;

// ---- The course built from a design: points every `ds` feet, s = 0 at
// the start of the first move.
struct Course {
  int count;
  double ds;
  double length;
  double* x;
  double* z;
  double* tx;  // unit tangent
  double* tz;
  double* curvature;  // signed, left turns positive (1/ft)
  double* profile;    // feature height along the centre
  double* width;
  double* bank;       // camber in radians; raises the outside of turns
  double* berm;       // berm height on the outside, ft; positive in left turns (raises the right)
  double move_start[64];  // course distance at the start of each move
  double closing_arc;     // degrees the closing arc turned
};

// False with a message when the layout does not close.
bool build_course(const TrackDesign* design, Course* course, char* error, int error_size);
void free_course(Course* course);
// Index of the course point nearest to distance s (wrapped).
int course_index(const Course* course, double s);
double wrap_distance(const Course* course, double s);
// Smallest distance between two course points more than `apart` feet
// apart along the course (self-overlap check), with where.
double course_clearance(const Course* course, double apart, double* at_a, double* at_b);
// Height of one feature at distance u from its start, and its length.
double feature_height(const Feature* feature, double u);
double feature_length(const Feature* feature);
// Height of a berm of height h and face width `face` at `o` feet from the
// outside edge of the ridden width (0 at the edge, face at its foot).
double berm_profile(double h, double face, double o);

// ---- Jumps as the 250 four-stroke meets them.
// Where a bike leaving the lip at speed v (ft/s) comes down, as distance
// from the feature's start (its lip angle is the face's).
double jump_landing(const Feature* feature, double v);
// The speeds at the lip that land in the safe zone (past a tabletop's deck,
// onto a double's or triple's landing, onto a step-up's plateau); false for
// features that are not jumped.
bool jump_speed_window(const Feature* feature, double* v_min, double* v_max);
// The speed the 250 four-stroke can carry to a feature's lip: out of the
// turn before its straight and accelerating up to the lip.
double approach_speed(const TrackDesign* design, const Feature* feature);
// The slope of a feature's lip (rise over run).
double lip_slope(const Feature* feature);
// The fastest speed, at most top_speed, at which the robot lines' riders
// leave course point k of a designed jump: they land on a landing slope or
// back on the level they left, never on lower flat ground beyond nor into
// the face of a landing mound.
float line_jump_speed(const Course* course, int k, float top_speed);
// Whether those riders' paths mark course point k as a take-off face, ridden
// as a flight: a designed jump's faces only. A whoop's or rhythm mound's
// face marked so read as a flight to the follower, whose pitch control in
// the air spun the rear wheel up to 11,000 rpm in first gear and threw the
// bike off the next whoop.
bool line_take_off(const Course* course, const TrackDesign* design, int k);
// How far out a start line from a wing of the start area still is `along`
// feet past the gate line: 1 at its own gate place, 0 once drawn in to the
// lines of the track's normal width.
double start_line_share(const Course* course, const TrackDesign* design, double along);

// ---- Terrain synthesis.
struct Terrain {
  int N;
  double s;
  double* natural;    // N x N ground without the track
  double* height;     // final
  float* lateral;     // signed distance from the centreline, left positive
  float* along;       // course distance of the nearest centreline point
  uint8_t* near;      // 1 where the nearest centreline point is meaningful
  double* bed;        // course.count: bed height along the centreline
};

void synthesize_terrain(const TrackDesign* design, const Course* course, Terrain* terrain);
void free_terrain(Terrain* terrain);
double terrain_height(const Terrain* terrain, double x, double z);  // bilinear
// Track height at course distance s and lateral offset d (bed + features + bank).
double track_height(const TrackDesign* design, const Course* course, const Terrain* terrain, double s, double d);

// The surface types of a set, in tile map order (tile 0 is the racing surface).
int surface_type_count(SurfaceSet set);
void build_surface_types(SurfaceSet set, SurfaceType* types);

// Fills the HeightField (heights, tile map, shading, shadows, decals).
void bake_height_field(const TrackDesign* design, const Course* course, const Terrain* terrain, HeightField* hf);
// Steepest slope in the direction of travel across the ridden width.
double steepest_track_slope(const TrackDesign* design, const Course* course, const Terrain* terrain, double* at);

// Everything built for one track while its files are written.
struct TrackBuild {
  const TrackDesign* design;
  Course course;
  Terrain terrain;
  HeightField* hf;
  double gate_s[256];  // course distance of each timing gate; gate 0 is the finish line
  int gate_count;
};

// Timing gates, starting gate, statues, billboards, flaggers and cameras of
// a track, written into `folder`.
bool write_track_objects(TrackBuild* build, const char* folder);

// ---- Writers, one per kind of content. Each writes below `root` (the
// staging folder that becomes the archive) and returns false with a line on
// standard error.
bool write_track(const TrackDesign* design, const char* root);
bool write_surface_textures(const char* root);
bool write_object_assets(const char* root);  // start gate, bales, tuff blocks, billboards, flaggers, decals
bool write_stock_shapes(const char* root);
bool write_sky(const char* root);
// "icon.png": the program's icon, 128 x 128 RGBA.
bool write_icon(const char* root);
bool write_series(const char* root, const TrackDesign* const* designs, int count);
// Engine voices: "default<class>.braap", their sound tables and samples.
bool write_engine_sounds(const char* root);
// Robot lines ridden on the written track (needs the bikes and shapes written).
bool write_robot_lines(const TrackDesign* design, const char* root);

// The seven stock shape names in digest order.
extern const char* const stock_shape_names[7];

// Writes a ".shp" collision shape below root.
bool write_shape_file(const char* root, const char* name, const ShapeSphere* spheres, int count);

// Helpers shared by the writers.
bool write_text_file(const char* root, const char* name, const char* text);
Stream* open_output(const char* root, const char* name);
bool close_output(Stream* stream, const char* name);
bool report_failure(const char* what);

// ---- Tracks from a seed, in three styles.
enum TrackStyle { STYLE_OUTDOOR, STYLE_STADIUM, STYLE_SAND };
bool track_style_from_name(const char* name, TrackStyle* style);  // "outdoor", "stadium", "sand"
// A design and the tables it points to.
struct SeededTrack {
  TrackDesign design;
  Move moves[40];
  Feature features[16];
  WidthZone zones[1];
  char folder[64];
  char display_name[128];
};
// False with a message when no layout could be found.
bool seeded_design(uint32_t seed, TrackStyle style, const char* name, const char* display_name, SeededTrack* out,
                   char* error, int error_size);
// The shipped sand track, made from its seed.
const TrackDesign* sandyhollow_design();

// ---- Checks a track designer makes of a built track.
// Something a bike cannot ride through, seen from above.
struct Obstacle {
  double x, z, r;
};
// A way across from course distance `from` to `to` that skips the stretch
// between them without hitting an obstacle or missing a gate.
struct Shortcut {
  double from, to;
  double straight;  // length of the direct path
};
// Every pair of course points (sampled every `step` feet) whose direct path
// is shorter than `max_straight` but which lie more than `min_skipped` feet
// apart along the lap either way round is a shortcut unless the path comes within `half_width` of an
// obstacle or misses the zone of a timing gate that lies on the skipped
// stretch. Returns how many there are; the shortest is stored in `worst`.
int find_shortcuts(const Course* course, const TimingGate* gates, int gate_count, const Obstacle* obstacles,
                   int obstacle_count, double min_skipped, double max_straight, double half_width, double step,
                   Shortcut* worst);
// The designer's figures of a track: lap, faces, relief, berms, jumps and
// the speeds that clear them.
bool report_track(const TrackDesign* design, FILE* out);  // false when it does not build
// The collision spheres of a loaded track's own statues (not the starting
// gate, which drops), as obstacles; free() the result.
Obstacle* track_obstacles(const Track* track, int* count);
