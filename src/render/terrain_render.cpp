// The ground: quadtree radii and refinement, crack-free fans, the clip and
// base texture tiles with their update policy, and the tile composers
// (software, back-buffer copy, framebuffer object).
#include "render/terrain_render.h"

#include "core/helpers.h"
#include "platform/kuvo.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Defaults for the renderer's settings. choose_mode reads the method index, tile size and shader
// switch, and creation reads finest_level, so those take effect at the next terrain_render_create.
// The other settings are read where they are used. radius_of falls back to 0.0025 whenever detail
// is not positive.
TerrainRenderSettings terrain_settings = {2, 128, 1, true, 0.0025f, true, false};
// When non-null, emit_fan hands it each fan's vertices before drawing them, as count pairs of x, z
// sample indexes.
void (*terrain_fan_sink)(const int* xz, int count) = nullptr;

namespace {

// One surface texture spans this many tile-map tiles per side, so a type
// laid over a patch reads as one continuous texture.
const int SURFACE_REPEAT = 4;
// Each per-sample map texture holds a 384-sample core plus 64 neighbouring samples on each side:
// 384 + 2 × 64 = 512 texels. Texture kx starts at sample kx × 384 − 64, so kx = 1 covers samples
// 320..831.
const int SHADING_TEXTURE = 512, SHADING_CORE = 384, SHADING_BORDER = 64;
// Radius work per frame after a deformation, in samples examined.
const long RADIUS_SLICE = 1 << 18;

// In shader mode every tile also has a normal and a specular texture.
struct ClipSlot {
  // The normal and specular ids stay 0 outside shader mode. All three stay 0 for levels outside
  // finest_level..D, and compose then skips them.
  unsigned colour, normal, specular;
  // (a, b) is -1 until place_window assigns a tile.
  int a, b;  // tile held
  // Set once the colour texture has been composed for (a, b); cleared whenever place_window hands
  // the slot to another tile.
  bool ready;
  // The stamp_counter value of the latest terrain_region_changed covering the tile, or 0 when no
  // change awaits. The smallest nonzero stamp is recomposed first.
  int stamp;
};

// A 4 x 4 window of tiles around the camera for one level. Each tile sits in slot (a & 3) + 4 (b &
// 3), so tiles that stay inside keep their slot and contents when the window slides.
struct ClipLevel {
  ClipSlot slots[16];
  // Lowest tile indexes of the window, clamped by clip_start to 0..side − 4.
  int start_a, start_b;
  // False until place_window first runs, which forces the first placement even when the start
  // matches.
  bool placed;
};

// One tile of the coarse grid covering the whole field; tile_for falls back to it when no clip
// tile is ready.
struct BaseTile {
  unsigned colour, normal, specular;
  // Set at creation, so the first terrain_frame_update composes every base tile in one pass;
  // terrain_region_changed leaves such tiles unstamped.
  bool needs_rendering;
  int stamp;
};

struct SurfaceImage {
  // 4 bytes per texel, w × h; a null rgba means no image, and surface_image then returns null.
  const unsigned char* rgba;
  int w, h;
};

// Everything the renderer keeps between calls. Its one instance st is reset to State{} on create
// and free.
struct State {
  HeightField* hf;
  float sun[3], sun_colour[3], ambient[3];
  // D is the deepest node depth (hf->n) and N the samples per side; a node at depth d spans 2 ×
  // ((N − 1) >> (d + 1)) samples per side.
  int D, N;
  // World distance between neighbouring samples: sample (i, j) lies at x = i × cell, z = j × cell.
  float cell;
  int method;
  bool shader_mode;
  // Side in texels of each tile texture. It is at least 32, and capped at 256 unless the
  // framebuffer-object composer is used.
  int T;
  unsigned fbo;
  // Set for one matched renderer string; compose_gl then splits large decals into pieces.
  bool workaround;
  // Node radii: in use and being rebuilt.
  std::vector<float> radius2, building;
  // Rebuild cursor: depth counts down from D to 0, so every child's radius is final before its
  // parent reads it.
  bool rebuilding;
  int build_depth;
  long build_node;
  // hf->terrain_version last acted on; a mismatch in terrain_frame_update starts a new radius
  // rebuild.
  int seen_version;
  // One flag per node in node_index order. A set flag implies all its ancestors are set, because
  // marking only goes down from marked nodes or up to the root.
  std::vector<uint8_t> refine;
  // The camera's sample cell in x and z from floor_cell; it also positions the clip windows.
  int camera_cell[2];
  // Bits 0, 1 and 2 are set when the view direction's x, y or z component is non-negative; culled
  // picks a box corner from them.
  int view_flags;
  float eye[3], view[3];
  ClipLevel clip[TERRAIN_CLIP_LEVELS];
  std::vector<BaseTile> base;
  int base_side;
  // Indexed kz × shading_side + kx and created lazily by upload_map_texture.
  std::vector<unsigned> shading_textures;
  std::vector<unsigned> base_normal_textures;  // shader mode, same layout
  unsigned flat_normal;  // a cell without a normal map of its own faces up
  // Textures per side: ceil((N − 1) / 384).
  int shading_side;
  bool dynamic_lighting;
  // Incremented by each terrain_region_changed, so later changes carry larger stamps.
  int stamp_counter;
  std::vector<SurfaceImage> surface_images;
  // Scratch T × T × 3 buffer for software composition.
  std::vector<unsigned char> buffer;
  // Every tile composed, in order; here only creation and free clear it.
  std::vector<TerrainTileRef> composed;
  int tiles_composed;
  // Counts from the latest draw_terrain.
  int triangles, fans;
  // Colour texture last bound on unit 0 while drawing; ~0 forces the first bind.
  unsigned bound;
  // Reused interleaved array of 5 floats per vertex for vertex-array drawing.
  std::vector<float> fan_vertices;
};

State st;
// The public functions other than terrain_composed_log check this first and do nothing, or return
// zero, before a successful create.
bool created = false;

// Number of nodes above depth d, (4^d − 1) / 3: 0, 1, 5 and 21 for d = 0..3, which is where depth
// d's nodes start.
inline long node_offset(int d) { return ((1L << (2 * d)) - 1) / 3; }
// Row-major within a depth: d = 1, a = 1, b = 1 gives 1 + 1 + 2 = 4, the last of the four depth-1
// nodes.
inline long node_index(int d, int a, int b) { return node_offset(d) + a + ((long)b << d); }
// Height of sample (i, j), stored row j first, with no bounds check.
inline float H(int i, int j) { return st.hf->heights[(size_t)j * st.N + i]; }

// ---------------------------------------------------------------------------
// Node radii

// Largest distance between the samples inside a node and the node's two
// corner triangles (split like the ground's own checkerboard).
float node_error(int d, int a, int b) {
  // h is half the node side in samples: N = 129, d = 1 gives h = 32 and a 64-sample node starting
  // at x0 = 64a.
  int h = (st.N - 1) >> (d + 1);
  int size = 2 * h, x0 = a * size, z0 = b * size;
  float c00 = H(x0, z0), c10 = H(x0 + size, z0), c01 = H(x0, z0 + size), c11 = H(x0 + size, z0 + size);
  // Nodes whose a and b have equal parity split along the c00–c11 diagonal, the others along
  // c10–c01, giving a checkerboard of diagonals. Each sample is compared with the plane of the
  // triangle holding it.
  bool same = ((a ^ b) & 1) == 0;
  float err = 0, inv = 1.0f / (float)size;
  for (int j = 0; j <= size; j++) {
    float fz = j * inv;
    const float* row = st.hf->heights + (size_t)(z0 + j) * st.N + x0;
    for (int i = 0; i <= size; i++) {
      float fx = i * inv, p;
      if (!same) {
        // Points with fx + fz ≤ 1 lie in triangle c00, c10, c01; the rest lie in c11, c01, c10.
        if (fx + fz <= 1) p = c00 + fx * (c10 - c00) + fz * (c01 - c00);
        else p = c11 + (1 - fx) * (c01 - c11) + (1 - fz) * (c10 - c11);
      } else {
        // Points with fz ≤ fx lie in triangle c10, c00, c11; the rest lie in c01, c11, c00.
        if ((1 - fx) + fz <= 1) p = c10 + (1 - fx) * (c00 - c10) + fz * (c11 - c10);
        else p = c01 + fx * (c11 - c01) + (1 - fz) * (c00 - c01);
      }
      // The loops cover (size + 1)² samples including the border, which matches the cost
      // radius_work charges per node.
      float e = std::fabs(row[i] - p);
      if (e > err) err = e;
    }
  }
  return err;
}

// Writes a node's squared refinement radius into the building table. The node's own term is its
// error divided by detail, plus hf->W × 0.7071 × 2^−d; an error of 0.05 with detail 0.0025 alone
// contributes 20.
void radius_of(int d, int a, int b) {
  float w = st.hf->W;
  float g = terrain_settings.detail > 0 ? terrain_settings.detail : 0.0025f;
  float k = node_error(d, a, b) / g + w * 0.7071067811865476f * std::ldexp(1.0f, -d);
  float r2 = k * k;
  // A non-deepest node also takes its children's radii into account. The ring lists, relative to
  // the first child (2a, 2b), the eight depth d + 1 nodes outside this node that share an edge
  // with one of its children. They are read from building, so depth d + 1 must be finished first.
  if (d < st.D) {
    static const int ring[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};
    int side = 1 << (d + 1), ca = 2 * a, cb = 2 * b;
    float m2 = 0;
    for (const auto& o : ring) {
      int x = ca + o[0], z = cb + o[1];
      // Ring members off the map are skipped.
      if (x < 0 || z < 0 || x >= side || z >= side) continue;
      m2 = std::max(m2, st.building[node_index(d + 1, x, z)]);
    }
    // Adds to the largest bordering radius a margin of hf->W × 2^−(d + 1) times the two constant
    // factors.
    float p = std::sqrt(m2) + w * std::ldexp(1.0f, -(d + 1)) * 3.1622777f * 0.50048828125f;
    r2 = std::max(r2, p * p);
    // Keeps a parent's squared radius at least as large as each child's.
    for (int c = 0; c < 4; c++) r2 = std::max(r2, st.building[node_index(d + 1, ca + (c & 1), cb + (c >> 1))]);
  }
  st.building[node_index(d, a, b)] = r2;
}

// Advances the rebuild by about `budget` samples examined (unlimited when
// negative); a finished table replaces the one in use.
void radius_work(long budget) {
  // Returns at once when no rebuild is pending.
  if (!st.rebuilding) return;
  long spent = 0;
  while (st.build_depth >= 0) {
    int d = st.build_depth, side = 1 << d;
    // Cost charged per node is the number of samples node_error examines; N = 1025, d = 2 gives
    // 257² = 66049.
    long per_node = (long)(((st.N - 1) >> d) + 1) * (((st.N - 1) >> d) + 1);
    while (st.build_node < (long)side * side) {
      // The budget is checked before each node, so a positive budget always advances at least one
      // node. A 1025² root node alone exceeds a slice.
      if (budget >= 0 && spent >= budget) return;
      radius_of(d, (int)(st.build_node % side), (int)(st.build_node / side));
      st.build_node++;
      spent += per_node;
    }
    st.build_depth--;
    st.build_node = 0;
  }
  // Readers keep the old radius2 until the whole table is done. After the swap, building holds the
  // old values, which the next rebuild overwrites node by node.
  st.radius2.swap(st.building);
  st.rebuilding = false;
}

// Restarts from the deepest depth even in the middle of a rebuild, discarding progress so far.
void start_radius_rebuild() {
  st.rebuilding = true;
  st.build_depth = st.D;
  st.build_node = 0;
}

// ---------------------------------------------------------------------------
// Refinement

void refine_node(int d, int a, int b) {
  // Marks the node, then recurses into each child whose squared radius in the in-use table exceeds
  // the squared horizontal distance from the eye to the child's centre. Height plays no part.
  st.refine[node_index(d, a, b)] = 1;
  if (d >= st.D) return;
  int h = (st.N - 1) >> (d + 2);  // children's half size
  for (int c = 0; c < 4; c++) {
    int ca = 2 * a + (c & 1), cb = 2 * b + (c >> 1);
    // Child centre in samples is (2ca + 1) × h; h = 16, ca = 3 gives sample 112.
    float cx = (float)((2 * ca + 1) * h) * st.cell, cz = (float)((2 * cb + 1) * h) * st.cell;
    float dx = cx - st.eye[0], dz = cz - st.eye[2];
    if (st.radius2[node_index(d + 1, ca, cb)] > dx * dx + dz * dz) refine_node(d + 1, ca, cb);
  }
}

// Stops at the first marked ancestor, since marking always covers every ancestor above it.
void set_with_ancestors(int d, int a, int b) {
  while (d >= 0 && !st.refine[node_index(d, a, b)]) {
    st.refine[node_index(d, a, b)] = 1;
    d--;
    a >>= 1;
    b >>= 1;
  }
}

// Clamped so a camera far away cannot overflow the window arithmetic.
int floor_cell(float v) { return (int)std::clamp(std::floor(v / st.cell), -1e8f, 1e8f); }

// The clip window start of a level: the camera in the middle of 4 tiles.
int clip_start(int camera_cell, int level) {
  // Level 0 uses 2-cell tiles; camera cell 10 gives (9 >> 1) − 1 = 3, so tiles 3..6 cover cells
  // 6..13 around the camera.
  int side = 1 << (st.D - level);
  int s = ((camera_cell - (1 << level)) >> (level + 1)) - 1;
  return std::clamp(s, 0, std::max(0, side - 4));
}

}  // namespace

// Rebuilds the refine flags for a camera in three layers. First, all nodes of depths 0..D − 6 are
// marked. Second, a 4 x 4 window is marked per depth, matching each clip level's tiles. Third,
// radius refinement runs from the root. draw_terrain calls this every frame.
void terrain_refine(const float eye[3], const float view[3]) {
  if (!created) return;
  for (int k = 0; k < 3; k++) {
    st.eye[k] = eye[k];
    st.view[k] = view[k];
  }
  // Sign bits of the view direction, used by culled to pick the box corner.
  st.view_flags = (view[0] >= 0) | (view[1] >= 0) << 1 | (view[2] >= 0) << 2;
  st.camera_cell[0] = floor_cell(eye[0]);
  st.camera_cell[1] = floor_cell(eye[2]);
  std::fill(st.refine.begin(), st.refine.end(), 0);
  // The nodes of depths 0..D − 6 are exactly those before node_offset(D − 5).
  if (st.D - 6 >= 0) std::fill(st.refine.begin(), st.refine.begin() + node_offset(st.D - 5), 1);
  int prev_lo[2] = {0, 0}, prev_hi[2] = {0, 0};
  // Depth-L nodes span 2 << (D − L) cells, the tile size of clip level u = D − L. The window here
  // is therefore that level's clip window, computed by the same formula as clip_start.
  for (int L = st.D; L >= 1; L--) {
    int u = st.D - L, side = 1 << L;
    int lo[2], hi[2];
    for (int k = 0; k < 2; k++) {
      // Shifts of negative cells floor, as the window rule wants.
      int s = ((st.camera_cell[k] - (1 << u)) >> (u + 1)) - 1;
      s = std::clamp(s, 0, std::max(0, side - 4));
      lo[k] = s;
      hi[k] = std::min(s + 4, side);
      // prev_lo and prev_hi hold the finer depth's window in its own units. When that window
      // starts or ends exactly on this window's edge (2 × s), this window grows by one node on
      // that side, so the finer window never reaches its border.
      if (L < st.D) {
        if (2 * s == prev_lo[k] && lo[k] > 0) lo[k]--;
        if (2 * (s + 4) == prev_hi[k] && hi[k] < side) hi[k]++;
      }
    }
    for (int b = lo[1]; b < hi[1]; b++)
      for (int a = lo[0]; a < hi[0]; a++) set_with_ancestors(L, a, b);
    prev_lo[0] = lo[0];
    prev_lo[1] = lo[1];
    prev_hi[0] = hi[0];
    prev_hi[1] = hi[1];
  }
  // The root's centre is sample (N − 1) / 2 in both x and z.
  float cx = (float)((st.N - 1) / 2) * st.cell, dx = cx - eye[0], dz = cx - eye[2];
  if (st.radius2[0] > dx * dx + dz * dz) refine_node(0, 0, 0);
}

// Bounds-checked read of one refine flag; false when out of range or before creation.
bool terrain_node_refined(int depth, int a, int b) {
  if (!created || depth < 0 || depth > st.D || a < 0 || b < 0 || a >= (1 << depth) || b >= (1 << depth)) return false;
  return st.refine[node_index(depth, a, b)] != 0;
}

// Returns 0 before creation.
float terrain_node_radius2(int depth, int a, int b) { return created ? st.radius2[node_index(depth, a, b)] : 0; }

namespace {

// ---------------------------------------------------------------------------
// Tiles

int level_cells(int level) { return 2 << level; }
// Tiles per side: base_side for the base level, 2^(D − level) for clip levels up to D, and 0
// beyond. in_side turns that 0 into "no such tile".
int level_side(int level) {
  if (level == TERRAIN_BASE_LEVEL) return st.base_side;
  return level <= st.D ? 1 << (st.D - level) : 0;
}

// Tile (5, 6) maps to slot 1 + 4 × 2 = 9. Any four consecutive tiles per axis fall into 16
// distinct slots.
ClipSlot* slot_for(int level, int a, int b) { return &st.clip[level].slots[(a & 3) + 4 * (b & 3)]; }

// Creates a T x T tile filled with mid grey and sets its filters. A full mip chain is allocated at
// upload only where the smaller levels are filled later: by the software composer itself, or by
// automatic generation in the copy method.
unsigned new_tile_texture() {
  std::vector<unsigned char> grey((size_t)st.T * st.T * 3, 128);
  bool chain = terrain_settings.mipmaps &&
               (st.method == TERRAIN_METHOD_SOFTWARE || (st.method == TERRAIN_METHOD_COPY && gl_caps.generate_mipmap));
  unsigned tid = upload_texture(grey.data(), st.T, st.T, 3, chain ? 0 : TEXTURE_SINGLE_LEVEL);
  glBindTexture(GL_TEXTURE_2D, tid);
  // The framebuffer path respecifies level 0 and generates the chain once, so the attached texture
  // already has every level for glGenerateMipmapEXT after each compose.
  if (terrain_settings.mipmaps && st.method == TERRAIN_METHOD_DIRECT) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, st.T, st.T, 0, GL_RGB, GL_UNSIGNED_BYTE, grey.data());
    gl_entry.glGenerateMipmapEXT(GL_TEXTURE_2D);
  }
  // With automatic generation on, every copy into level 0 also refreshes the smaller levels.
  if (terrain_settings.mipmaps && st.method == TERRAIN_METHOD_COPY && gl_caps.generate_mipmap)
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
  // Without automatic generation, the copy method gets no mipmap filter, since nothing would fill
  // the smaller levels.
  bool mips = terrain_settings.mipmaps &&
              (st.method != TERRAIN_METHOD_COPY || gl_caps.generate_mipmap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, mips ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Clamped, so tile borders never sample the opposite edge.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tid;
}

// Per-sample bytes (shading, or base normals) with indices clamped.
inline const uint8_t* sample_bytes(const uint8_t* map, int i, int j) {
  // Clamping repeats the edge samples into the border texels of the outer textures.
  i = std::clamp(i, 0, st.N - 1);
  j = std::clamp(j, 0, st.N - 1);
  return map + ((size_t)j * st.N + i) * 3;
}
inline const uint8_t* shade_at(int i, int j) { return sample_bytes(st.hf->shading, i, j); }

// One 512 x 512 texture of a per-sample map: 384 x 384 samples and a
// 64-texel border of their neighbours.
void upload_map_texture(const uint8_t* map, std::vector<unsigned>* ids, int kx, int kz) {
  // Copies samples (kx × 384 − 64 + x, kz × 384 − 64 + y) into a 512² RGB image. The texture is
  // created on first use; later calls replace its contents in place.
  std::vector<unsigned char> rgb((size_t)SHADING_TEXTURE * SHADING_TEXTURE * 3);
  for (int y = 0; y < SHADING_TEXTURE; y++)
    for (int x = 0; x < SHADING_TEXTURE; x++) {
      const uint8_t* s = sample_bytes(map, kx * SHADING_CORE - SHADING_BORDER + x, kz * SHADING_CORE - SHADING_BORDER + y);
      memcpy(&rgb[((size_t)y * SHADING_TEXTURE + x) * 3], s, 3);
    }
  unsigned& tid = (*ids)[kz * st.shading_side + kx];
  if (!tid) {
    tid = upload_texture(rgb.data(), SHADING_TEXTURE, SHADING_TEXTURE, 3, TEXTURE_SINGLE_LEVEL);
    glBindTexture(GL_TEXTURE_2D, tid);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  } else {
    glBindTexture(GL_TEXTURE_2D, tid);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, SHADING_TEXTURE, SHADING_TEXTURE, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Both maps share the kz × shading_side + kx layout. Base normals are uploaded only in shader
// mode, where compose_normals reads them.
void upload_shading_texture(int kx, int kz) {
  upload_map_texture(st.hf->shading, &st.shading_textures, kx, kz);
  if (st.shader_mode) upload_map_texture(st.hf->normal_map, &st.base_normal_textures, kx, kz);
}

// Decals touching the cell rectangle, ascending, found through the index.
void decals_in(float x0, float z0, float x1, float z1, std::vector<int>* out) {
  out->clear();
  HeightField* hf = st.hf;
  // Cell numbers are clamped to the DECAL_CELLS grid, so rectangle edges outside the field still
  // index valid cells.
  int c0 = std::clamp(decal_cell_of(hf, x0), 0, DECAL_CELLS - 1), c1 = std::clamp(decal_cell_of(hf, x1), 0, DECAL_CELLS - 1);
  int r0 = std::clamp(decal_cell_of(hf, z0), 0, DECAL_CELLS - 1), r1 = std::clamp(decal_cell_of(hf, z1), 0, DECAL_CELLS - 1);
  for (int r = r0; r <= r1; r++)
    for (int c = c0; c <= c1; c++) {
      Array* cell = &hf->decal_cells[r * DECAL_CELLS + c];
      for (int k = 0; k < cell->count; k++) out->push_back(*array_at<int>(cell, k));
    }
  // A decal may be listed in several cells. Sorting and dropping duplicates draws each decal once
  // and in index order, so later decals land over earlier ones in both composers.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

// Corners of a decal in world x, z with their texture coordinates.
void decal_corners(const TerrainDecal* d, float xz[4][2], float uv[4][2]) {
  // Corners come in order (0,0), (1,0), (1,1), (0,1) of a size × size·aspect rectangle, centred on
  // (x, z) and rotated. Angle 0, size 4, aspect 0.5 and centre (10, 10) give (8, 9), (12, 9), (12,
  // 11), (8, 11).
  static const float lu[4] = {0, 1, 1, 0}, lv[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; k++) {
    float lx = (lu[k] - 0.5f) * d->size, lz = (lv[k] - 0.5f) * d->size * d->aspect;
    xz[k][0] = d->x + lx * d->cos_angle - lz * d->sin_angle;
    xz[k][1] = d->z + lx * d->sin_angle + lz * d->cos_angle;
    uv[k][0] = lu[k];
    uv[k][1] = lv[k];
  }
}

const SurfaceImage* surface_image(int type) {
  // Null for a type outside the table or one whose image did not load; callers substitute grey.
  if (type < 0 || type >= (int)st.surface_images.size()) return nullptr;
  const SurfaceImage* im = &st.surface_images[type];
  return im->rgba ? im : nullptr;
}

// ---------------------------------------------------------------------------
// Software composer: spans over the T x T buffer in 16.16 fixed point.

struct Raster {
  unsigned char* rgb;
  int T;
};

// Alpha 255 copies the source and 0 leaves the pixel; otherwise the blend rounds down: 200 over
// 100 at alpha 128 gives (25600 + 12700) / 255 = 150.
inline void put_texel(unsigned char* p, const unsigned char* s, unsigned alpha) {
  if (alpha == 255) {
    p[0] = s[0];
    p[1] = s[1];
    p[2] = s[2];
  } else if (alpha) {
    unsigned inv = 255 - alpha;
    p[0] = (unsigned char)((s[0] * alpha + p[0] * inv) / 255);
    p[1] = (unsigned char)((s[1] * alpha + p[1] * inv) / 255);
    p[2] = (unsigned char)((s[2] * alpha + p[2] * inv) / 255);
  }
}

// A convex quad in buffer pixels (corners in order) with texture
// coordinates in texels; pixels whose centres lie inside are written.
// The texture coordinates are affine, so one gradient serves the quad.
void raster_quad(const Raster& r, const float px[4][2], const float tc[4][2], const SurfaceImage* im, bool blend) {
  // Affine map from pixel to texel from three corners.
  float ax = px[1][0] - px[0][0], ay = px[1][1] - px[0][1], bx = px[3][0] - px[0][0], by = px[3][1] - px[0][1];
  // Zero-area quads are skipped.
  float det = ax * by - ay * bx;
  if (std::fabs(det) < 1e-12f) return;
  // Solving the 2 x 2 system formed by the two edges from corner 0 gives the texel change per
  // pixel step in x and in y.
  float du_a = tc[1][0] - tc[0][0], dv_a = tc[1][1] - tc[0][1], du_b = tc[3][0] - tc[0][0], dv_b = tc[3][1] - tc[0][1];
  // d(u)/d(x), d(u)/d(y) ...
  float dudx = (du_a * by - du_b * ay) / det, dudy = (du_b * ax - du_a * bx) / det;
  float dvdx = (dv_a * by - dv_b * ay) / det, dvdy = (dv_b * ax - dv_a * bx) / det;
  float ymin = std::min({px[0][1], px[1][1], px[2][1], px[3][1]}), ymax = std::max({px[0][1], px[1][1], px[2][1], px[3][1]});
  // Rows whose centre y + 0.5 lies in [ymin, ymax): ymin 2.3 and ymax 5.5 give rows 2..4. The same
  // half-open rule on x writes pixels on an edge shared by two quads only once.
  int y0 = std::max(0, (int)std::ceil(ymin - 0.5f)), y1 = std::min(r.T - 1, (int)std::ceil(ymax - 0.5f) - 1);
  // Magnified along either buffer axis: bilinear; otherwise nearest.
  bool bilinear = (std::fabs(dudx) < 1 && std::fabs(dvdx) < 1) || (std::fabs(dudy) < 1 && std::fabs(dvdy) < 1);
  int w = im->w, h = im->h;
  const unsigned char* tex = im->rgba;
  for (int y = y0; y <= y1; y++) {
    float yc = y + 0.5f, xl = 1e30f, xr = -1e30f;
    for (int e = 0; e < 4; e++) {
      const float* p = px[e];
      const float* q = px[(e + 1) & 3];
      // The half-open crossing test counts a vertex lying exactly on the row centre for only one
      // of its two edges.
      if ((p[1] <= yc && q[1] > yc) || (q[1] <= yc && p[1] > yc)) {
        float x = p[0] + (yc - p[1]) * (q[0] - p[0]) / (q[1] - p[1]);
        xl = std::min(xl, x);
        xr = std::max(xr, x);
      }
    }
    // No crossing means the row misses the quad.
    if (xl > xr) continue;
    int x0 = std::max(0, (int)std::ceil(xl - 0.5f)), x1 = std::min(r.T - 1, (int)std::ceil(xr - 0.5f) - 1);
    if (x0 > x1) continue;
    // u and v are taken at the first pixel centre, then stepped per pixel in 16.16 fixed point;
    // only the x gradient is needed along a row.
    float fx = x0 + 0.5f - px[0][0], fy = yc - px[0][1];
    float u = tc[0][0] + fx * dudx + fy * dudy, v = tc[0][1] + fx * dvdx + fy * dvdy;
    int32_t uf = (int32_t)std::lrint(u * 65536.0f), vf = (int32_t)std::lrint(v * 65536.0f);
    int32_t su = (int32_t)std::lrint(dudx * 65536.0f), sv = (int32_t)std::lrint(dvdx * 65536.0f);
    unsigned char* out = r.rgb + ((size_t)y * r.T + x0) * 3;
    if (bilinear) {
      // Texel centres sit at +0.5.
      uf -= 32768;
      vf -= 32768;
      for (int x = x0; x <= x1; x++, out += 3, uf += su, vf += sv) {
        // After the half-texel shift, the integer part is the texel before the sample and fu is
        // the 8-bit fraction. The weights 256 − fu and fu sum to 256 per axis, and >> 16 divides
        // both out; fu = 64 weighs 192 : 64.
        int iu = uf >> 16, iv = vf >> 16;
        unsigned fu = (uf >> 8) & 255, fv = (vf >> 8) & 255;
        // Neighbours are clamped at image edges, not wrapped.
        int u0 = std::clamp(iu, 0, w - 1), u1 = std::clamp(iu + 1, 0, w - 1);
        int v0 = std::clamp(iv, 0, h - 1), v1 = std::clamp(iv + 1, 0, h - 1);
        const unsigned char* t00 = tex + ((size_t)v0 * w + u0) * 4;
        const unsigned char* t10 = tex + ((size_t)v0 * w + u1) * 4;
        const unsigned char* t01 = tex + ((size_t)v1 * w + u0) * 4;
        const unsigned char* t11 = tex + ((size_t)v1 * w + u1) * 4;
        unsigned char s[4];
        for (int c = 0; c < 4; c++) {
          unsigned top = t00[c] * (256 - fu) + t10[c] * fu, bottom = t01[c] * (256 - fu) + t11[c] * fu;
          s[c] = (unsigned char)((top * (256 - fv) + bottom * fv) >> 16);
        }
        put_texel(out, s, blend ? s[3] : 255);
      }
    } else {
      for (int x = x0; x <= x1; x++, out += 3, uf += su, vf += sv) {
        // Nearest sampling: the texel holding the sample point, clamped.
        int iu = std::clamp(uf >> 16, 0, w - 1), iv = std::clamp(vf >> 16, 0, h - 1);
        const unsigned char* s = tex + ((size_t)iv * w + iu) * 4;
        put_texel(out, s, blend ? s[3] : 255);
      }
    }
  }
}

// A tile of level L covers 2 << L cells starting at (a × cells, b × cells); level 2, a = 3 gives 8
// cells from x = 24.
void tile_region(int level, int a, int b, int* x0, int* z0, int* cells) {
  *cells = level_cells(level);
  *x0 = a * *cells;
  *z0 = b * *cells;
}

}  // namespace

// Renders one tile into rgb: a grey background, the surface-type tiles, decals blended on top, and
// then, outside shader mode, the shading multiply. T = 256 and C = 16 give 16 pixels per cell.
void terrain_compose_software(int level, int a, int b, unsigned char* rgb, int T) {
  if (!created) return;
  int x0, z0, C;
  tile_region(level, a, b, &x0, &z0, &C);
  Raster r = {rgb, T};
  float scale = (float)T / (float)C;  // pixels per cell
  memset(rgb, 128, (size_t)T * T * 3);
  HeightField* hf = st.hf;
  static const SurfaceImage grey = {(const unsigned char*)"\x80\x80\x80\xff", 1, 1};
  // Base: each tile-map tile of the region (2 x 2 cells).
  for (int tb = z0 / 2; tb < (z0 + C) / 2 && tb < hf->T; tb++)
    for (int ta = x0 / 2; ta < (x0 + C) / 2 && ta < hf->T; ta++) {
      // Each tile-map tile covers 2 x 2 cells; unknown types and types without an image draw grey.
      const SurfaceImage* im = surface_image(hf->tile_map[tb * hf->T + ta]);
      if (!im) im = &grey;
      float px0 = (ta * 2 - x0) * scale, py0 = (tb * 2 - z0) * scale, px1 = px0 + 2 * scale, py1 = py0 + 2 * scale;
      // Tile ta takes column ta % 4 of its image; ta = 6 with a 256-wide image takes u 128..192.
      // Four neighbouring tiles together show the whole image.
      float u0 = (float)(ta % SURFACE_REPEAT) * im->w / SURFACE_REPEAT, u1 = u0 + (float)im->w / SURFACE_REPEAT;
      float v0 = (float)(tb % SURFACE_REPEAT) * im->h / SURFACE_REPEAT, v1 = v0 + (float)im->h / SURFACE_REPEAT;
      // For grey, every coordinate points at the centre of the 1 x 1 image.
      if (im == &grey) u0 = u1 = v0 = v1 = 0.5f;
      float px[4][2] = {{px0, py0}, {px1, py0}, {px1, py1}, {px0, py1}};
      float tc[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
      raster_quad(r, px, tc, im, false);
    }
  // Decals, alpha blended.
  std::vector<int> list;
  decals_in(x0 * st.cell, z0 * st.cell, (x0 + C) * st.cell, (z0 + C) * st.cell, &list);
  for (int k : list) {
    const TerrainDecal* d = array_at<TerrainDecal>(&hf->decals, k);
    SurfaceImage im = {};
    // Decals without a texture, or whose image fails to load, are left out; the image is loaded
    // again each time a tile is composed.
    if (!d->texture || !load_image_rgba(d->texture, &im.rgba, &im.w, &im.h)) continue;
    float xz[4][2], uv[4][2], px[4][2], tc[4][2];
    decal_corners(d, xz, uv);
    for (int c = 0; c < 4; c++) {
      // Converts world corners to buffer pixels: cells relative to the tile start, times scale.
      px[c][0] = (xz[c][0] / st.cell - x0) * scale;
      px[c][1] = (xz[c][1] / st.cell - z0) * scale;
      tc[c][0] = uv[c][0] * im.w;
      tc[c][1] = uv[c][1] * im.h;
    }
    raster_quad(r, px, tc, &im, true);
  }
  // Twice the product with the bilinear shading map: the map holds half
  // intensity so the ground can be lit brighter than its texture.
  if (st.shader_mode) return;
  // step is C / T cells per pixel in 16.16 format; C = 16 and T = 256 give 4096, a sixteenth of a
  // cell. Samples sit at pixel centres, half a step in.
  int32_t step = (int32_t)std::lrint(65536.0 * C / T);
  for (int y = 0; y < T; y++) {
    int32_t zf = z0 * 65536 + step / 2 + y * step;
    int j = zf >> 16;
    unsigned fz = (zf >> 8) & 255;
    int32_t xf = x0 * 65536 + step / 2;
    unsigned char* out = rgb + (size_t)y * T * 3;
    for (int x = 0; x < T; x++, xf += step, out += 3) {
      int i = xf >> 16;
      unsigned fx = (xf >> 8) & 255;
      // The four surrounding samples, clamped at the field edge, are blended with the same 8-bit
      // weights as in raster_quad.
      const uint8_t *s00 = shade_at(i, j), *s10 = shade_at(i + 1, j), *s01 = shade_at(i, j + 1), *s11 = shade_at(i + 1, j + 1);
      for (int c = 0; c < 3; c++) {
        unsigned top = s00[c] * (256 - fx) + s10[c] * fx, bottom = s01[c] * (256 - fx) + s11[c] * fx;
        unsigned shade = (top * (256 - fz) + bottom * fz) >> 16;
        // Computes 2 × texel × shade / 255, rounded and clipped: shade 128 keeps texel 100 at 100,
        // while shade 255 doubles it.
        unsigned v = (2 * out[c] * shade + 127) / 255;
        out[c] = (unsigned char)std::min(255u, v);
      }
    }
  }
}

namespace {

// ---------------------------------------------------------------------------
// GPU composers

enum ComposePass { PASS_COLOUR, PASS_NORMALS, PASS_SPECULAR };

// The normal pass: the base normals of the tile's samples on unit 1,
// placed by texture matrix 1 so that the tile quad's corners (-1 .. 1) land
// on the samples, and the tile's own normals (flat: the surface types carry
// no normal maps; decals may) turned and bent onto them by the program.
void compose_normals(int x0, int z0, int C) {
  // Picks the base-normal texture holding the tile's first sample, capped at the last texture.
  int kx = std::min(x0 / SHADING_CORE, st.shading_side - 1), kz = std::min(z0 / SHADING_CORE, st.shading_side - 1);
  gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, st.base_normal_textures[kz * st.shading_side + kx]);
  // GL_TEXTURE mode acts on the active unit, so this loads unit 1's matrix; compose_gl pushed only
  // unit 0's.
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  // Read the transforms right to left. A quad coordinate p in −1..1 becomes (p + 1) × C/2 cells,
  // is offset by the tile start inside this texture plus the border and half a texel, then is
  // scaled to 0..1. x0 = 400 with kx = 1 puts p = −1 at texel 80.5 of 512.
  glScalef(1.0f / SHADING_TEXTURE, 1.0f / SHADING_TEXTURE, 1);
  glTranslatef((float)(SHADING_BORDER - kx * SHADING_CORE + x0) + 0.5f, (float)(SHADING_BORDER - kz * SHADING_CORE + z0) + 0.5f, 0);
  glScalef(C / 2.0f, C / 2.0f, 1);
  glTranslatef(1, 1, 0);
  gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
  glMatrixMode(GL_MODELVIEW);
  // The program stays current until end_normals, so the decal normal maps drawn in between also go
  // through it.
  use_program(PROGRAM_TERRAIN_NORMALS);
  glBindTexture(GL_TEXTURE_2D, st.flat_normal);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex3f(-1, -1, -1);
  glTexCoord2f(1, 0);
  glVertex3f(1, -1, -1);
  glTexCoord2f(1, 1);
  glVertex3f(1, 1, -1);
  glTexCoord2f(0, 1);
  glVertex3f(-1, 1, -1);
  glEnd();
}

// Unit 1's matrix was loaded, not pushed, so it is reset to identity here and its texture unbound.
// Unit 0 is left active.
void end_normals() {
  use_program(PROGRAM_NONE);
  gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, 0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
}

// The specular pass: no shine (red 0) with the sharpest exponent, then the
// decals' own specular maps.
void compose_specular(int, int, int) {
  // The scissor limits the clear to the T x T tile area, so the copy composer keeps the rest of
  // the back buffer. compose_gl's glPopAttrib later restores the scissor state and the clear
  // colour.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, st.T, st.T);
  glClearColor(0, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// Draws one pass of a tile into the lower-left T x T pixels of the current draw buffer, or of the
// framebuffer object with tid attached. For the copy method it then copies into tid. The caller's
// viewport, framebuffer binding, attributes and three matrix stacks are saved and restored.
void compose_gl(int level, int a, int b, unsigned tid, ComposePass pass) {
  int x0, z0, C;
  tile_region(level, a, b, &x0, &z0, &C);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  GLint previous_fbo = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &previous_fbo);
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  if (st.method == TERRAIN_METHOD_DIRECT) {
    gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, st.fbo);
    gl_entry.glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, tid, 0);
    GLenum status = gl_entry.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    // An incomplete framebuffer is logged and nothing is drawn. compose still records the tile,
    // and its callers mark it composed.
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
      kuvo_log("Framebuffer error %x\n", status);
      gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous_fbo);
      glPopAttrib();
      return;
    }
  }
  glDepthMask(GL_FALSE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FOG);
  glViewport(0, 0, st.T, st.T);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // At z = −1 this frustum spans −1..1 in x and y (near plane 0.5, half width 0.5), so quads
  // placed with X and Z fill the T x T viewport exactly.
  glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(1, 1, 1, 1);
  glDisable(GL_BLEND);
  // Maps cells to quad coordinates: X(x0) = −1 and X(x0 + C) = 1; cell z becomes screen y.
  auto X = [&](float x) { return -1 + 2 * (x - x0) / C; };
  auto Z = [&](float z) { return -1 + 2 * (z - z0) / C; };
  HeightField* hf = st.hf;
  if (pass == PASS_NORMALS) compose_normals(x0, z0, C);
  else if (pass == PASS_SPECULAR) compose_specular(x0, z0, C);
  // Base: tile-map tiles grouped by surface type so binds stay few.
  for (int type = 0; type < hf->surface_type_count && pass == PASS_COLOUR; type++) {
    // One scan of the region per surface type opens at most one glBegin per type; types absent
    // from the tile bind nothing.
    unsigned tex = hf->surface_types[type].texture_id;
    bool any = false;
    for (int tb = z0 / 2; tb < (z0 + C) / 2 && tb < hf->T; tb++)
      for (int ta = x0 / 2; ta < (x0 + C) / 2 && ta < hf->T; ta++) {
        if (hf->tile_map[tb * hf->T + ta] != type) continue;
        if (!any) {
          if (tex) {
            glBindTexture(GL_TEXTURE_2D, tex);
            glColor4f(1, 1, 1, 1);
          } else {
            // A type without a texture draws untextured mid grey; texturing is re-enabled after
            // each type.
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
            glColor4f(128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1);
          }
          glBegin(GL_QUADS);
          any = true;
        }
        // Selects a quarter of the image as the software composer does, here in 0..1 texture
        // units.
        float u0 = (float)(ta % SURFACE_REPEAT) / SURFACE_REPEAT, u1 = u0 + 1.0f / SURFACE_REPEAT;
        float v0 = (float)(tb % SURFACE_REPEAT) / SURFACE_REPEAT, v1 = v0 + 1.0f / SURFACE_REPEAT;
        float cx0 = X(ta * 2.0f), cx1 = X(ta * 2.0f + 2), cz0 = Z(tb * 2.0f), cz1 = Z(tb * 2.0f + 2);
        glTexCoord2f(u0, v0);
        glVertex3f(cx0, cz0, -1);
        glTexCoord2f(u1, v0);
        glVertex3f(cx1, cz0, -1);
        glTexCoord2f(u1, v1);
        glVertex3f(cx1, cz1, -1);
        glTexCoord2f(u0, v1);
        glVertex3f(cx0, cz1, -1);
      }
    if (any) glEnd();
    glEnable(GL_TEXTURE_2D);
  }
  // Decals.
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1, 1, 1, 1);
  std::vector<int> list;
  decals_in(x0 * st.cell, z0 * st.cell, (x0 + C) * st.cell, (z0 + C) * st.cell, &list);
  for (int k : list) {
    const TerrainDecal* d = array_at<TerrainDecal>(&hf->decals, k);
    // The pass chooses which of the decal's maps is drawn. A decal without that map is skipped, so
    // a specular tile keeps the cleared value there.
    unsigned map = pass == PASS_COLOUR ? d->texture_id : pass == PASS_NORMALS ? d->normal_map_id : d->specular_map_id;
    if (!map) continue;
    float xz[4][2], uv[4][2];
    decal_corners(d, xz, uv);
    // The workaround splits decals wider than 256 tile pixels into pieces.
    int split = 1;
    if (st.workaround)
      while (d->size / st.cell * st.T / C / split > 256) split *= 2;
    glBindTexture(GL_TEXTURE_2D, map);
    glBegin(GL_QUADS);
    for (int pj = 0; pj < split; pj++)
      for (int pi = 0; pi < split; pi++) {
        static const int lu[4] = {0, 1, 1, 0}, lv[4] = {0, 0, 1, 1};
        for (int c = 0; c < 4; c++) {
          float fu = (float)(pi + lu[c]) / split, fv = (float)(pj + lv[c]) / split;
          // Bilinear over the corners: the rectangle is affine.
          float wx = xz[0][0] + fu * (xz[1][0] - xz[0][0]) + fv * (xz[3][0] - xz[0][0]);
          float wz = xz[0][1] + fu * (xz[1][1] - xz[0][1]) + fv * (xz[3][1] - xz[0][1]);
          glTexCoord2f(fu, fv);
          glVertex3f(X(wx / st.cell), Z(wz / st.cell), -1);
        }
      }
    glEnd();
  }
  if (pass == PASS_NORMALS) end_normals();
  // Twice the product with the shading map.
  if (!st.shader_mode) {
    int kx = std::min(x0 / SHADING_CORE, st.shading_side - 1), kz = std::min(z0 / SHADING_CORE, st.shading_side - 1);
    glBindTexture(GL_TEXTURE_2D, st.shading_textures[kz * st.shading_side + kx]);
    // Blending computes src × dst + dst × src, leaving twice the product of framebuffer and
    // shading texel.
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Places the shading texture like the base normals, except that texture coordinates here are
    // raw sample indexes x0..x0 + C.
    glScalef(1.0f / SHADING_TEXTURE, 1.0f / SHADING_TEXTURE, 1);
    glTranslatef((float)(SHADING_BORDER - kx * SHADING_CORE) + 0.5f, (float)(SHADING_BORDER - kz * SHADING_CORE) + 0.5f, 0);
    glBegin(GL_QUADS);
    glTexCoord2f((float)x0, (float)z0);
    glVertex3f(-1, -1, -1);
    glTexCoord2f((float)(x0 + C), (float)z0);
    glVertex3f(1, -1, -1);
    glTexCoord2f((float)(x0 + C), (float)(z0 + C));
    glVertex3f(1, 1, -1);
    glTexCoord2f((float)x0, (float)(z0 + C));
    glVertex3f(-1, 1, -1);
    glEnd();
  }
  // Copies the T x T corner just drawn into level 0; automatic mipmap generation, if set at
  // creation, follows.
  if (st.method == TERRAIN_METHOD_COPY) {
    glBindTexture(GL_TEXTURE_2D, tid);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, st.T, st.T);
  } else {
    // Rebinds the caller's framebuffer before regenerating the chain of the finished texture.
    gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous_fbo);
    if (terrain_settings.mipmaps) {
      glBindTexture(GL_TEXTURE_2D, tid);
      gl_entry.glGenerateMipmapEXT(GL_TEXTURE_2D);
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glMatrixMode(GL_TEXTURE);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopAttrib();
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

// Renders the tile on the CPU into buffer and replaces level 0. With mipmaps, each smaller level
// averages 2 x 2 blocks with rounding; T = 256 yields levels 1..8, down to 1 x 1. The chain exists
// because new_tile_texture allocates it for this method.
void compose_software_upload(int level, int a, int b, unsigned tid) {
  int T = st.T;
  st.buffer.resize((size_t)T * T * 3);
  terrain_compose_software(level, a, b, st.buffer.data(), T);
  glBindTexture(GL_TEXTURE_2D, tid);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, T, T, GL_RGB, GL_UNSIGNED_BYTE, st.buffer.data());
  if (terrain_settings.mipmaps) {
    // Halved levels by box filter, in place behind level 0.
    std::vector<unsigned char> half;
    int size = T, lvl = 0;
    std::vector<unsigned char> cur = st.buffer;
    while (size > 1) {
      int hs = size / 2;
      half.resize((size_t)hs * hs * 3);
      for (int y = 0; y < hs; y++)
        for (int x = 0; x < hs; x++)
          for (int c = 0; c < 3; c++) {
            const unsigned char* p = &cur[((size_t)(2 * y) * size + 2 * x) * 3 + c];
            half[((size_t)y * hs + x) * 3 + c] = (unsigned char)((p[0] + p[3] + p[size * 3] + p[size * 3 + 3] + 2) / 4);
          }
      cur.swap(half);
      size = hs;
      glTexSubImage2D(GL_TEXTURE_2D, ++lvl, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, cur.data());
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

void compose(int level, int a, int b, unsigned tid, unsigned normal, unsigned specular) {
  // A tid of 0 marks a slot of a level without textures; it is skipped without being logged.
  if (!tid) return;
  if (st.method == TERRAIN_METHOD_SOFTWARE) {
    compose_software_upload(level, a, b, tid);
  } else {
    compose_gl(level, a, b, tid, PASS_COLOUR);
    // Normal and specular passes need shader mode and both textures; the software method draws
    // colour only.
    if (st.shader_mode && normal && specular) {
      compose_gl(level, a, b, normal, PASS_NORMALS);
      compose_gl(level, a, b, specular, PASS_SPECULAR);
    }
  }
  st.composed.push_back({level, a, b});
  st.tiles_composed++;
}

// Moves a clip level's window to the camera; slots whose tile left are
// handed to the tiles that entered (the 4 x 4 array rotates).
void place_window(int level) {
  // Slots whose tile stays in the window keep their contents and ready flag. Reassigned slots lose
  // ready and any stamp, so terrain_frame_update composes them.
  ClipLevel* cl = &st.clip[level];
  int sa = clip_start(st.camera_cell[0], level), sb = clip_start(st.camera_cell[1], level);
  // Nothing to do when the window has not moved since the last placement.
  if (cl->placed && sa == cl->start_a && sb == cl->start_b) return;
  cl->start_a = sa;
  cl->start_b = sb;
  cl->placed = true;
  for (int tb = sb; tb < sb + 4; tb++)
    for (int ta = sa; ta < sa + 4; ta++) {
      ClipSlot* s = slot_for(level, ta, tb);
      if (s->a != ta || s->b != tb) {
        s->a = ta;
        s->b = tb;
        s->ready = false;
        s->stamp = 0;
      }
    }
}

// True only for indexes inside the level's tile grid.
bool in_side(int level, int a, int b) { return a >= 0 && b >= 0 && a < level_side(level) && b < level_side(level); }

void choose_mode() {
  // Turns method_index 0..4 into 1 (software), 2 (copy) or 3 (framebuffer object); out-of-range
  // indexes are clamped.
  static const int requested_of[5] = {1, 2, 3, 2, 3};
  int requested = requested_of[std::clamp(terrain_settings.method_index, 0, 4)];
  int T = terrain_settings.tile_size;
  if (T < 32) T = 32;
  st.method = TERRAIN_METHOD_NONE;
  st.fbo = 0;
  if (requested == 3) {
    // A framebuffer object needs the capability and its entry point. If none is generated, the
    // request falls back to the software composer, not to copy.
    if (gl_caps.framebuffer_object && gl_entry.glGenFramebuffersEXT) gl_entry.glGenFramebuffersEXT(1, &st.fbo);
    if (st.fbo) {
      st.method = TERRAIN_METHOD_DIRECT;
      // The tile size is also capped by the maximum texture size when one is reported.
      st.T = std::min(T, gl_caps.max_texture_size > 0 ? gl_caps.max_texture_size : T);
    } else requested = 1;
  }
  if (requested == 2) {
    st.method = TERRAIN_METHOD_COPY;
    st.T = std::min(T, 256);
  } else if (requested == 1) {
    st.method = TERRAIN_METHOD_SOFTWARE;
    st.T = std::min(T, 256);
  }
  static const char* lines[] = {"Something went wrong setting up terrain texture rendering!\n",
                                "Terrain texture rendering with TexSubImage\n",
                                "Terrain texture rendering with CopyTexSubImage\n",
                                "Terrain texture rendering with framebuffer objects\n"};
  // The log line is chosen by the method value.
  kuvo_log("%s", lines[st.method]);
  // Per-pixel lighting of the ground needs the track's say-so, both terrain
  // programs and a GPU composer to draw the normal and specular tiles.
  st.shader_mode = terrain_settings.shaders && st.dynamic_lighting &&
                   (st.method == TERRAIN_METHOD_COPY || st.method == TERRAIN_METHOD_DIRECT) &&
                   program_object(PROGRAM_TERRAIN_NORMALS) && program_object(PROGRAM_TERRAIN) &&
                   gl_entry.glActiveTextureARB;
  // The chosen method is also stored on the height field.
  st.hf->texture_method = st.method;
}

}  // namespace

// Sets up a renderer for hf and its lighting, replacing any previous one. dynamic_lighting must be
// set before choose_mode, which decides shader_mode. The normal map must exist before the first
// map uploads, which read it in shader mode. On success, every base tile awaits composition and
// the first terrain_frame_update places the windows.
bool terrain_render_create(HeightField* hf, const Lighting* lighting) {
  terrain_render_free();
  // Rejects a missing height field, one without heights, or one too small to draw, with a message
  // to the user.
  if (!hf || !hf->heights || hf->n < TERRAIN_MIN_EXPONENT) {
    show_messagef("Terrain of %dx%d samples is too small to draw; at least 65x65 are needed", hf ? hf->N : 0, hf ? hf->N : 0);
    return false;
  }
  st = State{};
  st.hf = hf;
  st.D = hf->n;
  st.N = hf->N;
  st.cell = hf->s;
  if (lighting) {
    for (int k = 0; k < 3; k++) {
      st.sun[k] = lighting->sun_vector[k];
      st.sun_colour[k] = lighting->sun_colour[k];
      st.ambient[k] = lighting->ambient[k];
    }
  } else {
    // Without lighting: sun along +y, white light, no ambient.
    st.sun[1] = 1;
    st.sun_colour[0] = st.sun_colour[1] = st.sun_colour[2] = 1;
  }
  st.dynamic_lighting = lighting && lighting->dynamic_lighting;
  created = true;
  long nodes = node_offset(st.D + 1);
  st.radius2.assign(nodes, 0);
  st.building.assign(nodes, 0);
  st.refine.assign(nodes, 0);
  start_radius_rebuild();
  // The first radius table is built in full (no budget), so refinement has radii from the first
  // frame.
  radius_work(-1);
  // seen_version is synced so the first update does not start another rebuild.
  st.seen_version = hf->terrain_version;
  choose_mode();
  // Sets the workaround flag for one renderer string; the log line appears once per process.
  if (gl_caps.renderer && strstr(gl_caps.renderer, "ATI Radeon X1270")) {
    static bool said = false;
    if (!said) kuvo_log("Working around ATI Radeon X1270 bug\n");
    said = true;
    st.workaround = true;
  }
  // Surface images for the CPU composer.
  st.surface_images.assign(hf->surface_type_count, SurfaceImage{});
  // Surface images are decoded only for the software composer; a failed load leaves an empty
  // entry, which draws grey.
  if (st.method == TERRAIN_METHOD_SOFTWARE)
    for (int k = 0; k < hf->surface_type_count; k++) {
      SurfaceImage* im = &st.surface_images[k];
      if (hf->surface_types[k].texture && !load_image_rgba(hf->surface_types[k].texture, &im->rgba, &im->w, &im->h)) *im = {};
    }
  // Rounds up: N = 1025 gives (1024 + 383) / 384 = 3 textures per side.
  st.shading_side = (st.N - 1 + SHADING_CORE - 1) / SHADING_CORE;
  st.shading_textures.assign(st.shading_side * st.shading_side, 0);
  if (st.shader_mode) {
    if (!hf->normal_map) build_normal_map(hf);
    st.base_normal_textures.assign(st.shading_side * st.shading_side, 0);
    static const unsigned char up[4 * 4 * 3] = {128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255,
                                                128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255,
                                                128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255,
                                                128, 128, 255, 128, 128, 255, 128, 128, 255, 128, 128, 255};
    st.flat_normal = upload_texture(up, 4, 4, 3, TEXTURE_SINGLE_LEVEL);
  }
  for (int kz = 0; kz < st.shading_side; kz++)
    for (int kx = 0; kx < st.shading_side; kx++) upload_shading_texture(kx, kz);
  kuvo_log("%dx%d low detail textures needed for %dx%d field\n", st.shading_side, st.shading_side, st.N, st.N);
  // 2^(D − 6) base tiles per side, or 1 for smaller depths.
  st.base_side = st.D >= 6 ? 1 << (st.D - 6) : 1;
  st.base.assign(st.base_side * st.base_side, BaseTile{});
  for (BaseTile& t : st.base) {
    t.colour = new_tile_texture();
    if (st.shader_mode) t.normal = new_tile_texture(), t.specular = new_tile_texture();
    t.needs_rendering = true;
  }
  for (int L = 0; L < TERRAIN_CLIP_LEVELS; L++)
    for (ClipSlot& s : st.clip[L].slots) {
      s = ClipSlot{};
      s.a = s.b = -1;
      // Slots of levels finer than finest_level or deeper than D keep texture 0.
      if (L < terrain_settings.finest_level || L > st.D) continue;
      s.colour = new_tile_texture();
      if (st.shader_mode) s.normal = new_tile_texture(), s.specular = new_tile_texture();
    }
  // Far outside, so the first frame places every window.
  st.camera_cell[0] = st.camera_cell[1] = -(1 << 28);
  return true;
}

// Deletes every tile, map and flat-normal texture and the framebuffer object, skipping zero ids,
// then resets the state.
void terrain_render_free() {
  if (!created) return;
  std::vector<unsigned> ids;
  for (BaseTile& t : st.base) ids.insert(ids.end(), {t.colour, t.normal, t.specular});
  for (ClipLevel& cl : st.clip)
    for (ClipSlot& s : cl.slots) ids.insert(ids.end(), {s.colour, s.normal, s.specular});
  for (unsigned t : st.shading_textures) ids.push_back(t);
  for (unsigned t : st.base_normal_textures) ids.push_back(t);
  ids.push_back(st.flat_normal);
  for (unsigned t : ids)
    if (t) glDeleteTextures(1, &t);
  if (st.fbo) gl_entry.glDeleteFramebuffersEXT(1, &st.fbo);
  st = State{};
  created = false;
}

bool terrain_render_ready() { return created; }

// Per-frame work. Advances the radius rebuild by one slice, composes pending base tiles and moves
// the clip windows. It then composes at most one clip tile: the first missing one, coarsest level
// first, or else the tile with the oldest pending change.
void terrain_frame_update() {
  if (!created) return;
  // A version change during a running rebuild waits: seen_version stays old, so the first frame
  // after the rebuild finishes starts another.
  if (st.hf->terrain_version != st.seen_version && !st.rebuilding) {
    st.seen_version = st.hf->terrain_version;
    start_radius_rebuild();
  }
  radius_work(RADIUS_SLICE);
  // Every base tile still needing its first rendering is composed in this same frame.
  for (int k = 0; k < (int)st.base.size(); k++)
    if (st.base[k].needs_rendering) {
      compose(TERRAIN_BASE_LEVEL, k % st.base_side, k / st.base_side, st.base[k].colour, st.base[k].normal,
              st.base[k].specular);
      st.base[k].needs_rendering = false;
      st.base[k].stamp = 0;
    }
  int finest = std::clamp(terrain_settings.finest_level, 0, TERRAIN_CLIP_LEVELS - 1);
  int coarsest = std::min(TERRAIN_CLIP_LEVELS - 1, st.D);
  // Windows are placed from coarse to fine levels.
  for (int L = coarsest; L >= finest; L--) place_window(L);
  // The first unready slot inside the level's grid is composed, and the frame ends there. Slots
  // whose window position lies beyond the grid stay unready.
  for (int L = coarsest; L >= finest; L--)
    for (ClipSlot& s : st.clip[L].slots)
      if (!s.ready && in_side(L, s.a, s.b)) {
        compose(L, s.a, s.b, s.colour, s.normal, s.specular);
        s.ready = true;
        s.stamp = 0;
        return;
      }
  // Nothing missing: the oldest change.
  int best = 0, best_level = -1, best_index = -1;
  // The smallest nonzero stamp wins. Clip slots must also be ready; unready ones were handled
  // above. Comparisons are strict, so in a tie the clip slot found first is kept over a base tile.
  for (int L = coarsest; L >= finest; L--)
    for (int k = 0; k < 16; k++) {
      ClipSlot& s = st.clip[L].slots[k];
      if (s.stamp > 0 && s.ready && (best == 0 || s.stamp < best)) {
        best = s.stamp;
        best_level = L;
        best_index = k;
      }
    }
  for (int k = 0; k < (int)st.base.size(); k++)
    if (st.base[k].stamp > 0 && (best == 0 || st.base[k].stamp < best)) {
      best = st.base[k].stamp;
      best_level = TERRAIN_BASE_LEVEL;
      best_index = k;
    }
  if (best_level == TERRAIN_BASE_LEVEL) {
    BaseTile& t = st.base[best_index];
    compose(TERRAIN_BASE_LEVEL, best_index % st.base_side, best_index / st.base_side, t.colour, t.normal, t.specular);
    t.stamp = 0;
  } else if (best_level >= 0) {
    ClipSlot& s = st.clip[best_level].slots[best_index];
    compose(best_level, s.a, s.b, s.colour, s.normal, s.specular);
    s.stamp = 0;
  }
}

// Forces a recompose of one tile; a clip tile only when its slot currently holds it. Ready flags
// and stamps are left unchanged.
void terrain_compose_tile(int level, int a, int b) {
  if (!created || !in_side(level, a, b)) return;
  if (level == TERRAIN_BASE_LEVEL) {
    const BaseTile& t = st.base[b * st.base_side + a];
    compose(level, a, b, t.colour, t.normal, t.specular);
    return;
  }
  ClipSlot* s = slot_for(level, a, b);
  if (s->a == a && s->b == b) compose(level, a, b, s->colour, s->normal, s->specular);
}

// A base tile always returns its colour texture; a clip tile only when its slot holds it and is
// ready; otherwise 0.
unsigned terrain_tile_texture(int level, int a, int b) {
  if (!created || !in_side(level, a, b)) return 0;
  if (level == TERRAIN_BASE_LEVEL) return st.base[b * st.base_side + a].colour;
  const ClipSlot* s = slot_for(level, a, b);
  return s->a == a && s->b == b && s->ready ? s->colour : 0;
}

// Both maps are 0 unless the tile's colour texture is available, and also outside shader mode,
// where they were never created.
void terrain_tile_maps(int level, int a, int b, unsigned* normal, unsigned* specular) {
  *normal = *specular = 0;
  if (!terrain_tile_texture(level, a, b)) return;
  if (level == TERRAIN_BASE_LEVEL) {
    const BaseTile& t = st.base[b * st.base_side + a];
    *normal = t.normal, *specular = t.specular;
    return;
  }
  const ClipSlot* s = slot_for(level, a, b);
  *normal = s->normal, *specular = s->specular;
}

// The window start as last placed, or 0 before creation.
void terrain_clip_window(int level, int* a, int* b) {
  *a = created ? st.clip[level].start_a : 0;
  *b = created ? st.clip[level].start_b : 0;
}

// The log grows across frames; callers may clear it.
std::vector<TerrainTileRef>& terrain_composed_log() { return st.composed; }

// All zeros before creation.
TerrainRenderInfo terrain_render_info() {
  TerrainRenderInfo info = {};
  if (!created) return info;
  info.method = st.method;
  info.shader_mode = st.shader_mode;
  info.tile_size = st.T;
  info.depth = st.D;
  info.base_tiles = st.base_side;
  info.tiles_composed = st.tiles_composed;
  info.triangles_drawn = st.triangles;
  info.fans_drawn = st.fans;
  return info;
}

// Called after heights in a sample rectangle change; its corners may come in either order.
// Recomputes shading and normal-map bytes, re-uploads the overlapping map textures, stamps
// overlapping tiles for recomposition and restarts the radius rebuild.
void terrain_region_changed(int i0, int j0, int i1, int j1) {
  if (!created) return;
  // A sample's normal depends on its neighbours, so the ring around the
  // rectangle changes shade too.
  {
    int lo_i = std::min(i0, i1), hi_i = std::max(i0, i1), lo_j = std::min(j0, j1), hi_j = std::max(j0, j1);
    i0 = std::max(0, lo_i - 1);
    j0 = std::max(0, lo_j - 1);
    i1 = std::min(st.N - 1, hi_i + 1);
    j1 = std::min(st.N - 1, hi_j + 1);
  }
  // Returns when nothing is left after clipping to the field.
  if (i0 > i1 || j0 > j1) return;
  HeightField* hf = st.hf;
  for (int j = j0; j <= j1; j++)
    for (int i = i0; i <= i1; i++) {
      float n[3];
      grid_normal(hf, i, j, n);
      // The Lambert term is clipped to 0..1 and darkened by the shadow byte. The output is 255 ×
      // (sun_colour × c + ambient) / 2; c = 1, colour 1 and ambient 0.2 give 153.
      float c = std::clamp(st.sun[0] * n[0] + st.sun[1] * n[1] + st.sun[2] * n[2], 0.0f, 1.0f);
      float shadow = hf->shadows ? hf->shadows[(size_t)j * st.N + i] / 255.0f : 0.0f;
      c *= 1 - shadow;
      uint8_t* out = hf->shading + ((size_t)j * st.N + i) * 3;
      for (int k = 0; k < 3; k++)
        out[k] = (uint8_t)std::clamp(255.0f * (st.sun_colour[k] * c + st.ambient[k]) / 2, 0.0f, 255.0f);
      if (st.shader_mode && hf->normal_map) {
        // As the loader builds them: x and z as signed bytes around 128,
        // the shadow's complement between.
        uint8_t* nm = hf->normal_map + ((size_t)j * st.N + i) * 3;
        // n.x = 0.5 gives 63 + 128 = 191.
        nm[0] = (uint8_t)(std::clamp((int)(n[0] * 127), -127, 127) + 128);
        nm[1] = (uint8_t)(255 - (hf->shadows ? hf->shadows[(size_t)j * st.N + i] : 0));
        nm[2] = (uint8_t)(std::clamp((int)(n[2] * 127), -127, 127) + 128);
      }
    }
  // Shading textures holding any of these samples (borders included).
  for (int kz = 0; kz < st.shading_side; kz++)
    for (int kx = 0; kx < st.shading_side; kx++) {
      int lo_x = kx * SHADING_CORE - SHADING_BORDER, lo_z = kz * SHADING_CORE - SHADING_BORDER;
      // Texture kx spans 512 samples from kx × 384 − 64. A change near a core edge therefore also
      // updates the neighbouring texture that holds it in its border.
      if (i1 >= lo_x && i0 < lo_x + SHADING_TEXTURE && j1 >= lo_z && j0 < lo_z + SHADING_TEXTURE) upload_shading_texture(kx, kz);
    }
  // One stamp for the whole change; later changes get larger stamps.
  int stamp = ++st.stamp_counter;
  auto covers = [&](int level, int a, int b) {
    int C = level_cells(level), x0 = a * C, z0 = b * C;
    // The overlap test is inclusive: a tile whose edge touches the rectangle counts.
    return x0 <= i1 && x0 + C >= i0 && z0 <= j1 && z0 + C >= j0;
  };
  for (int L = 0; L < TERRAIN_CLIP_LEVELS; L++)
    for (ClipSlot& s : st.clip[L].slots)
      if (s.colour && s.a >= 0 && covers(L, s.a, s.b)) s.stamp = stamp;
  for (int k = 0; k < (int)st.base.size(); k++)
    if (covers(TERRAIN_BASE_LEVEL, k % st.base_side, k / st.base_side) && !st.base[k].needs_rendering) st.base[k].stamp = stamp;
  // seen_version is synced so terrain_frame_update does not start a second rebuild for the same
  // change.
  st.seen_version = hf->terrain_version;
  start_radius_rebuild();
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Border positions of a node in half-size units, counter-clockwise from
// the low corner; odd entries are edge midpoints.
const int BORDER[8][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
// The neighbour across each midpoint's edge.
const int ACROSS[8][2] = {{0, 0}, {0, -1}, {0, 0}, {1, 0}, {0, 0}, {0, 1}, {0, 0}, {-1, 0}};
// ORDER[q] starts with child q and ends with q ^ 3. draw_node reads it backwards, so the child
// diagonally opposite the camera's quadrant comes first and the camera's own child last.
const int ORDER[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};

// Textures plus tile placement (start cell and cells per side) for computing a node's texture
// coordinates.
struct TileChoice {
  unsigned tid, normal, specular;
  int x0, z0, C;
};

// Chooses the finest clip level, from finest_level up, whose tile is at least the node's size,
// lies inside the placed window and is ready; otherwise the base tile under the node. With D = 10
// and d = 8 the node spans 8 cells: level 1 (4-cell tiles) is skipped and level 2 is used.
TileChoice tile_for(int d, int a, int b) {
  int size = 2 << (st.D - d);  // node side in cells
  int x = a * size, z = b * size;
  int first = std::clamp(terrain_settings.finest_level, 0, TERRAIN_CLIP_LEVELS - 1);
  for (int L = first; L < TERRAIN_CLIP_LEVELS && L <= st.D; L++) {
    int C = level_cells(L);
    if (C < size) continue;  // the node must lie within one tile
    int ta = x / C, tb = z / C;
    const ClipLevel& cl = st.clip[L];
    if (!cl.placed || ta < cl.start_a || ta >= cl.start_a + 4 || tb < cl.start_b || tb >= cl.start_b + 4) continue;
    const ClipSlot* s = slot_for(L, ta, tb);
    if (s->ready && s->a == ta && s->b == tb) return {s->colour, s->normal, s->specular, ta * C, tb * C, C};
  }
  // Base tile indexes are clamped to the grid.
  int C = level_cells(TERRAIN_BASE_LEVEL), ta = std::min(x / C, st.base_side - 1), tb = std::min(z / C, st.base_side - 1);
  const BaseTile& t = st.base[tb * st.base_side + ta];
  return {t.colour, t.normal, t.specular, ta * C, tb * C, C};
}

void emit_fan(const int* xz, int count, const TileChoice& tile) {
  if (terrain_fan_sink) terrain_fan_sink(xz, count);
  // Textures are rebound only when the colour texture changes. In shader mode, the tile's normal
  // and specular maps follow on units 1 and 2.
  if (tile.tid != st.bound) {
    if (st.shader_mode) {
      gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
      glBindTexture(GL_TEXTURE_2D, tile.normal);
      gl_entry.glActiveTextureARB(GL_TEXTURE2_ARB);
      glBindTexture(GL_TEXTURE_2D, tile.specular);
      gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glBindTexture(GL_TEXTURE_2D, tile.tid);
    st.bound = tile.tid;
  }
  // Texture coordinates run 0..1 across the tile: (x − x0) / C.
  float inv = 1.0f / tile.C;
  if (terrain_settings.vertex_arrays) {
    st.fan_vertices.resize((size_t)count * 5);
    float* v = st.fan_vertices.data();
    for (int k = 0; k < count; k++, v += 5) {
      int x = xz[2 * k], z = xz[2 * k + 1];
      v[0] = (x - tile.x0) * inv;
      v[1] = (z - tile.z0) * inv;
      v[2] = x * st.cell;
      v[3] = H(x, z);
      v[4] = z * st.cell;
    }
    // 5 floats per vertex: s and t, then x, y and z.
    glInterleavedArrays(GL_T2F_V3F, 0, st.fan_vertices.data());
    glDrawArrays(GL_TRIANGLE_FAN, 0, count);
  } else {
    glBegin(GL_TRIANGLE_FAN);
    for (int k = 0; k < count; k++) {
      int x = xz[2 * k], z = xz[2 * k + 1];
      glTexCoord2f((x - tile.x0) * inv, (z - tile.z0) * inv);
      glVertex3f(x * st.cell, H(x, z), z * st.cell);
    }
    glEnd();
  }
  // Ground triangles are counted here only: render_stats holds the models'.
  st.triangles += count - 2;
  st.fans++;
}

// A midpoint is emitted when forced, when its edge lies on the map border, or when the same-depth
// neighbour across it is refined and so splits that edge.
bool midpoint_needed(int d, int a, int b, int k, bool all) {
  if (all) return true;
  int na = a + ACROSS[k][0], nb = b + ACROSS[k][1], side = 1 << d;
  if (na < 0 || nb < 0 || na >= side || nb >= side) return true;
  return st.refine[node_index(d, na, nb)] != 0;
}

// A fan of the centre and border positions first..first+len (mod 8).
void draw_fan(int d, int a, int b, int first, int len, bool all) {
  // xz holds the centre plus at most 9 border positions for len 8, with the first repeated to
  // close the fan, within its 11 slots. A leaf without refined neighbours emits the centre and
  // corners 0, 2, 4, 6 and 0 again: 6 vertices, 4 triangles.
  int h = (st.N - 1) >> (d + 1);
  int x0 = a * 2 * h, z0 = b * 2 * h;
  int xz[2 * 11];
  int n = 0;
  xz[n++] = x0 + h;
  xz[n++] = z0 + h;
  for (int s = 0; s <= len; s++) {
    int k = (first + s) & 7;
    // Run ends are always emitted: they are corners or a child boundary.
    if ((k & 1) && s != 0 && s != len && !midpoint_needed(d, a, b, k, all)) continue;
    xz[n++] = x0 + BORDER[k][0] * h;
    xz[n++] = z0 + BORDER[k][1] * h;
  }
  emit_fan(xz, n / 2, tile_for(d, a, b));
}

// Tests the node's box corner furthest along the view direction, chosen by view_flags, against the
// plane through the eye facing the view. If even that corner lies behind the plane, the whole box
// does.
bool culled(int d, int a, int b) {
  int size = 2 << (st.D - d);
  float x = (float)(a * size + ((st.view_flags & 1) ? size : 0)) * st.cell;
  float y = (st.view_flags & 2) ? st.hf->max_height : st.hf->min_height;
  float z = (float)(b * size + ((st.view_flags & 4) ? size : 0)) * st.cell;
  return (x - st.eye[0]) * st.view[0] + (y - st.eye[1]) * st.view[1] + (z - st.eye[2]) * st.view[2] < 0;
}

// A node not subdivided is a leaf fan whose edge midpoints follow its
// neighbours. A subdivided node draws its children, each of them at least a
// leaf of its own, so a child left whole still answers to its refined
// neighbours across the parent's border (a fan of the parent's centre would
// leave cracks there). Depth D nodes have no children: subdivided, they
// emit every midpoint, which their neighbours expect.
void draw_node(int d, int a, int b) {
  if (culled(d, a, b)) return;
  bool refined = st.refine[node_index(d, a, b)] != 0;
  if (!refined || d == st.D) {
    draw_fan(d, a, b, 0, 8, refined);
    return;
  }
  int h = (st.N - 1) >> (d + 1);
  // q has bit 0 set when the camera cell's x is at or past the node's centre, and bit 1 likewise
  // for z.
  int q = (st.camera_cell[0] >= a * 2 * h + h) | (st.camera_cell[1] >= b * 2 * h + h) << 1;
  // The child holding the camera comes last.
  for (int k = 3; k >= 0; k--) {
    int c = ORDER[q][k];
    draw_node(d + 1, 2 * a + (c & 1), 2 * b + (c >> 1));
  }
}

}  // namespace

// Refines for this camera, then draws the quadtree from the root.
void draw_terrain(const float eye[3], const float view[3]) {
  if (!created) return;
  terrain_refine(eye, view);
  st.triangles = 0;
  st.fans = 0;
  // ~0u matches no texture, so the first fan always binds.
  st.bound = ~0u;
  glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT);
  glDisable(GL_BLEND);
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  // GL_DECAL makes the tile's RGB colour replace the vertex colour.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  // The fans run from +x towards +z around their centre: clockwise seen
  // from above, so that is the ground's front; from below it is culled.
  glFrontFace(GL_CW);
  glColor4f(1, 1, 1, 1);
  if (st.shader_mode) use_program(PROGRAM_TERRAIN);
  // Client array state is saved because glInterleavedArrays changes it.
  if (terrain_settings.vertex_arrays) glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  draw_node(0, 0, 0);
  if (terrain_settings.vertex_arrays) glPopClientAttrib();
  if (st.shader_mode) {
    use_program(PROGRAM_NONE);
    // Units 2, 1 and 0 are unbound in that order, leaving unit 0 active.
    for (GLenum unit : {GL_TEXTURE2_ARB, GL_TEXTURE1_ARB, GL_TEXTURE0_ARB}) {
      gl_entry.glActiveTextureARB(unit);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glPopAttrib();
}
