// Drawing the ground: the height field's quadtree with per-node radii, the
// per-frame refinement around the camera, crack-free fans, and the ground
// texture tiles (clip levels around the camera, a base level over the whole
// terrain) composed by one of the texture methods, on the CPU or the GPU.
#pragma once
#include <vector>

struct HeightField;
struct Lighting;

// The user's choices; start-up fills them from the settings and options.
struct TerrainRenderSettings {
  int method_index;   // "Software", "Hardware/Copy", "Hardware/Direct", "Shaders/Copy", "Shaders/Direct"
  int tile_size;      // requested ground texture resolution (32 << index)
  int finest_level;   // finest clip level used, 0..4
  bool mipmaps;       // tiles get mip levels
  float detail;       // geometric detail g in the node radii (0.0025 for the default)
  bool vertex_arrays; // false: immediate mode
  bool shaders;       // the terrain shader programs are in use
};
extern TerrainRenderSettings terrain_settings;

// Texture methods as chosen at load.
enum TerrainMethod {
  TERRAIN_METHOD_NONE = 0,
  TERRAIN_METHOD_SOFTWARE = 1,  // CPU composition, glTexSubImage2D
  TERRAIN_METHOD_COPY = 2,      // drawn in the back buffer, glCopyTexSubImage2D
  TERRAIN_METHOD_DIRECT = 3,    // drawn into the tile through a framebuffer object
};

enum {
  TERRAIN_CLIP_LEVELS = 6,  // levels 0..5; level 6 is the base grid
  TERRAIN_BASE_LEVEL = 6,
  TERRAIN_MIN_EXPONENT = 5,  // 65 x 65 samples
};

// Builds the renderer for a loaded terrain: node radii, rendering mode,
// shading textures, tile textures (every base tile marked for composing).
// Refuses terrains smaller than 65 x 65 samples with a message. Frees a
// previous terrain first. Needs a GL context.
bool terrain_render_create(HeightField* hf, const Lighting* lighting);
// Releases textures, the framebuffer object and the tables.
void terrain_render_free();
bool terrain_render_ready();

// Once per drawn frame, before drawing: advances the radius recomputation
// after a deformation and composes tiles by the update policy. Changes the
// viewport, matrices and (method 2) the back buffer, so call it before the
// frame's drawing starts.
void terrain_frame_update();

// Refinement for a camera, then the mesh with its tiles. The caller has
// set the projection and model-view; eye and view are world coordinates.
void draw_terrain(const float eye[3], const float view[3]);
// The refinement alone (draw_terrain runs it first).
void terrain_refine(const float eye[3], const float view[3]);

// Samples [i0, i1] x [j0, j1] changed height: shading, normals, radii
// and the tiles over them are brought up to date over the next frames.
void terrain_region_changed(int i0, int j0, int i1, int j1);

// What the renderer chose and did, for tests, the benchmark and the HUD.
struct TerrainRenderInfo {
  int method;       // TerrainMethod
  bool shader_mode;
  int tile_size;    // T
  int depth;        // D
  int base_tiles;   // per side
  int tiles_composed;   // since create
  int triangles_drawn;  // last draw_terrain
  int fans_drawn;
};
TerrainRenderInfo terrain_render_info();

// A composed tile: level 0..5 clip, 6 base; (a, b) the tile's grid index.
struct TerrainTileRef {
  int level, a, b;
};
// Every composition since create (or since cleared), in order.
std::vector<TerrainTileRef>& terrain_composed_log();
// The colour texture of a tile if it is resident and ready, else 0.
unsigned terrain_tile_texture(int level, int a, int b);
// In shader mode, the normal and specular textures of the same tile (0
// otherwise or when not resident).
void terrain_tile_maps(int level, int a, int b, unsigned* normal, unsigned* specular);
// The window start of a clip level (tiles), after the last update.
void terrain_clip_window(int level, int* a, int* b);
// Whether the node (depth, a, b) is subdivided this frame.
bool terrain_node_refined(int depth, int a, int b);
// The radius squared of a node in use.
float terrain_node_radius2(int depth, int a, int b);

// Called with every emitted fan (grid coordinates x, z pairs, centre
// first, closing vertex included) when set; tests check the mesh with it.
extern void (*terrain_fan_sink)(const int* xz, int count);

// Composes a tile on the CPU into rgb (T x T, row 0 at the tile's low z);
// the software method's core, open for tests and the benchmark.
void terrain_compose_software(int level, int a, int b, unsigned char* rgb, int T);
// Composes a tile right now by the current method (tests).
void terrain_compose_tile(int level, int a, int b);
