// Drawing ".zm" models: the level-of-detail choice from the eye position,
// display lists, vertex arrays or immediate mode, skinning on the CPU or in
// the shader programs, the environment-mapped reflective pass, and display
// list release when the model cache purges.
//
// The caller sets up the matrix stack: a bike part's body transform is
// pushed before its model is drawn, and a skinned rider is drawn with no
// transform because its bones are in world coordinates. The object position
// and rotation passed here serve the level-of-detail choice and the
// reflective pass only.
#pragma once

struct Mesh;

// Bone b maps a rest-pose point p to R (p - centres[b]) + positions[b];
// rotations hold 9 floats per bone, column by column.
struct SkeletonPose {
  int bone_count;
  const float* centres;    // 3 per bone
  const float* positions;  // 3 per bone
  const float* rotations;  // 9 per bone
};

// Counted while drawing; the caller zeroes them per frame.
struct RenderStats {
  int vertices;
  int triangles;
};
extern RenderStats render_stats;

// The eye position of the frame (the level-of-detail choice measures from it).
void set_model_camera(const float eye[3]);
// The track's global ambient and ambient colour, restored after self-lit meshes.
void set_model_lighting(const float global_ambient[3], const float ambient[3]);

// The version drawn for an object at `position` under the LOD settings.
const Mesh* model_version_at(const Mesh* model, const float position[3]);

// Draws the opaque meshes of the chosen version (up to the first reflective
// mesh). rotation: 9 floats row by row, model to world. pose may be null.
void draw_model(Mesh* model, const float position[3], const float rotation[9], const SkeletonPose* pose);
// The reflective meshes only, for the pass drawn after the opaque one with
// the environment texture bound (and "env"/"norm_env" selected by the
// caller when shader programs are in use).
void draw_reflective_pass(Mesh* model, const float camera[3], const float position[3], const float rotation[9],
                          const SkeletonPose* pose);
// Reflections are on and the model has reflective meshes.
bool model_has_reflective_pass(const Mesh* model);
// Each triangle as a line loop (the track editor).
void draw_wireframe(const Mesh* mesh);

// CPU skinning of one mesh from its rest arrays into its current arrays.
void skin_mesh(Mesh* mesh, const SkeletonPose* pose);
// The polar environment coordinates of a reflective mesh, 2 floats per
// vertex, for an eye at `camera` (what the reflective pass draws with when
// no shader programs are in use).
void reflection_texcoords(const Mesh* mesh, const float camera[3], const float position[3], const float rotation[9],
                          float* texcoords);

// Deletes the display lists of one version's meshes.
void release_model_gl(Mesh* version);
// Purges stale models from the cache, releasing their display lists.
void purge_models_gl();
