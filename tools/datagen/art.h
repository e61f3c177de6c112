// The generator's drawing kit for bikes, riders, fonts and HUD art: an RGBA
// picture with anti-aliased shapes, text set with FreeType, and a mesh
// builder of tubes, shells and slabs that writes through the model writer.
#pragma once

#include <cstdint>
#include <vector>

// ---- Pictures: RGBA, row 0 at the top (as the HUD and models show it).
struct Picture {
  int w, h;
  std::vector<unsigned char> p;
};

Picture picture(int w, int h, int r, int g, int b, int a);
// Blends (r, g, b) over a pixel with coverage `a` in [0, 1].
void blend(Picture* pic, int x, int y, int r, int g, int b, double a);
void fill_rect(Picture* pic, double x0, double y0, double x1, double y1, int r, int g, int b, double a = 1);
// Filled convex or concave polygon, even-odd rule, 4x4 supersampled edges.
void fill_polygon(Picture* pic, const double* xy, int count, int r, int g, int b, double a = 1);
void fill_disc(Picture* pic, double cx, double cy, double radius, int r, int g, int b, double a = 1);
// A ring between two radii, between two angles (radians, 0 = up, clockwise).
void fill_arc(Picture* pic, double cx, double cy, double r0, double r1, double a0, double a1, int r, int g, int b,
              double a = 1);
// A thick line with round-free square ends.
void draw_line(Picture* pic, double x0, double y0, double x1, double y1, double width, int r, int g, int b,
               double a = 1);
bool save_picture(const char* root, const char* name, const Picture* pic, bool alpha);

// ---- Text set with FreeType from the system's DejaVu fonts.
enum ArtFont { FONT_SANS_BOLD, FONT_CONDENSED_BOLD, FONT_COUNT };
// False with a message when the fonts cannot be opened.
bool fonts_open();
void fonts_close();
// Width in pixels of `text` at `pixel_size` (em height).
double text_width(ArtFont font, const char* text, int pixel_size);
// Draws `text` with its baseline at y, starting at x, blending (r, g, b).
void draw_text(Picture* pic, ArtFont font, const char* text, int pixel_size, double x, double baseline, int r, int g,
               int b, double a = 1);
// Centred on (cx, cy) by the ink of digits and capitals.
void draw_text_centred(Picture* pic, ArtFont font, const char* text, int pixel_size, double cx, double cy, int r,
                       int g, int b, double a = 1);

// ---- Meshes. Texture coordinates are in picture space: s to the right,
// t downwards from the top row.
enum { ART_MAX_BONES = 9 };
struct ArtVertex {
  float p[3], n[3];
  float s, t;
  float w[ART_MAX_BONES];
};
struct UvRect {
  float s0, t0, s1, t1;
};
struct ArtMesh {
  std::vector<ArtVertex> v;
  std::vector<int> tri;
  float colour[3] = {1, 1, 1};
  float shininess = 24;
  int bones = 0;
  // Weights given to every vertex added from now on (rider parts).
  float weights[ART_MAX_BONES] = {};
};

int add_vertex(ArtMesh* m, const float p[3], const float n[3], float s, float t);
// Counter-clockwise seen from outside.
void add_triangle(ArtMesh* m, int a, int b, int c);
// A tube along a polyline of `count` centres with a radius at each; its
// section is an ellipse of `sides` points scaled (sx, sy) in the plane
// across the path. s runs round the section, t along the path.
void add_tube(ArtMesh* m, const float (*centres)[3], const float* radii, int count, int sides, UvRect uv,
              bool caps, float sx = 1, float sy = 1);
// An ellipsoid of radii (rx, ry, rz) at c, `rings` x `segments`, mapped
// onto uv as a latitude-longitude sheet.
void add_ellipsoid(ArtMesh* m, const float c[3], float rx, float ry, float rz, int rings, int segments, UvRect uv);
// A flat-sided slab: the polygon (y, z pairs, counter-clockwise seen from
// +x) extruded between x0 and x1. Each side face maps the polygon's bounding
// box onto its own rectangle (the -x face mirrored so both read the same
// way); the rim takes a thin strip of the rim rectangle.
void add_slab(ArtMesh* m, const float* yz, int count, float x0, float x1, UvRect side_pos, UvRect side_neg,
              UvRect rim);
// Axis-aligned box; each face takes the whole rectangle.
void add_box(ArtMesh* m, const float lo[3], const float hi[3], UvRect uv);
// A torus about the x axis at c: major radius R, section radius r with an
// optional bumpy outer surface (knobs), `around` x `section` points.
void add_torus(ArtMesh* m, const float c[3], float R, float r, int around, int section, UvRect uv, int knobs,
               float knob_height);
// A disc in the plane x = x0 facing +x or -x, centred on (y, z).
void add_disc(ArtMesh* m, float x0, float y, float z, float radius, int sides, bool facing_pos, UvRect uv);

// A thin plate whose face reads upright to someone looking at it: `right`
// and `up` as that viewer sees them, the face towards right x up; the face
// (and, mirrored, the back) spans face_uv.
void add_plate(ArtMesh* m, const float c[3], const float right[3], const float up[3], float hw, float hh, float thick,
               UvRect face_uv, UvRect edge_uv);

int triangle_count(const std::vector<ArtMesh>& meshes);
// Writes the meshes as one model (ZM1, or ZM2 with the meshes' bone count).
bool write_art_model(const char* root, const char* name, const std::vector<ArtMesh>& meshes);

// ---- Writers of this kit's content (each below `root`).
bool write_fonts(const char* root);
bool write_hud_art(const char* root);
bool write_bikes(const char* root);
bool write_riders(const char* root);
