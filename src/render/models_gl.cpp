// Model drawing in the GL context: materials, display lists made on first
// draw, the three ways of sending vertices, CPU skinning and the CPU
// reflection coordinates.
#include "render/models_gl.h"

#include "assets/model.h"
#include "core/helpers.h"
#include "render/gl_caps.h"
#include "render/shaders.h"
#include "render/textures.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Each draw_mesh call adds its mesh's counts here, including meshes replayed from a display list.
// Nothing in this file resets it.
RenderStats render_stats;

// State shared by this file. It holds the frame's eye position from set_model_camera and the two
// ambient colours that restore_after_self_lit puts back. set_model_lighting copies only RGB, so
// their alpha stays 1. It also holds a reflection-coordinate buffer, reused by
// draw_reflective_pass, whose capacity is counted in vertices. Being static, the camera starts at
// the origin.
static struct {
  float camera[3];
  float global_ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
  float ambient[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  float* scratch;  // reflection coordinates
  int scratch_vertices;
} state;

void set_model_camera(const float eye[3]) { memcpy(state.camera, eye, sizeof state.camera); }

void set_model_lighting(const float global_ambient[3], const float ambient[3]) {
  memcpy(state.global_ambient, global_ambient, 3 * sizeof(float));
  memcpy(state.ambient, ambient, 3 * sizeof(float));
}

static float distance_between(const float a[3], const float b[3]) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

// The distance from the object to the frame camera, with render_options' scale and bias, selects
// which level-of-detail version choose_lod returns.
const Mesh* model_version_at(const Mesh* model, const float position[3]) {
  return choose_lod(model, distance_between(position, state.camera), render_options.lod_scale,
                    render_options.lod_bias);
}

// The shader attributes go along only when the programs can read them.
static bool send_shader_attributes() {
  // Tangents and bone data ride on texture units 1 to 3, so they are sent only while programs are
  // active and the multitexture entry points were found.
  return shader_state.in_use && gl_entry.glClientActiveTextureARB && gl_entry.glMultiTexCoord3fvARB;
}

// Sends one vertex per triangle corner, so a vertex shared by several triangles is sent once per
// use. glVertex3fv goes last because it completes the vertex with the normal and coordinates set
// before it.
static void emit_immediate(const Mesh* mesh, const float* texcoords) {
  bool attributes = send_shader_attributes();
  bool bones = attributes && mesh->bone_count > 0;
  glBegin(GL_TRIANGLES);
  for (int k = 0; k < mesh->triangle_count * 3; k++) {
    int v = mesh->triangles[k];
    glNormal3fv(mesh->normals + 3 * v);
    glTexCoord2fv(texcoords + 2 * v);
    if (attributes) gl_entry.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, mesh->tangents + 3 * v);
    if (bones) {
      gl_entry.glMultiTexCoord4fvARB(GL_TEXTURE2_ARB, mesh->bone_weights + 4 * v);
      gl_entry.glMultiTexCoord4ivARB(GL_TEXTURE3_ARB, mesh->bone_indices + 4 * v);
    }
    glVertex3fv(mesh->positions + 3 * v);
  }
  glEnd();
}

// Client texture-coordinate arrays belong to one unit each, so the unit is made client-active
// before enabling and pointing. It is left active, and emit_arrays resets it afterwards.
static void texcoord_array(GLenum unit, int size, GLenum type, const void* data) {
  gl_entry.glClientActiveTextureARB(unit);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(size, type, 0, data);
}

// Sends the same data as emit_immediate in a single glDrawElements over the unsigned-int triangle
// indices. It disables every client array it enabled before returning, so later immediate-mode
// drawing is unaffected.
static void emit_arrays(const Mesh* mesh, const float* texcoords) {
  bool attributes = send_shader_attributes();
  bool bones = attributes && mesh->bone_count > 0;
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glVertexPointer(3, GL_FLOAT, 0, mesh->positions);
  glNormalPointer(GL_FLOAT, 0, mesh->normals);
  // Without multitexture only unit 0 exists, so the call is skipped and the texture array lands on
  // it anyway.
  if (gl_entry.glClientActiveTextureARB) gl_entry.glClientActiveTextureARB(GL_TEXTURE0_ARB);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  glTexCoordPointer(2, GL_FLOAT, 0, texcoords);
  if (attributes) texcoord_array(GL_TEXTURE1_ARB, 3, GL_FLOAT, mesh->tangents);
  if (bones) {
    texcoord_array(GL_TEXTURE2_ARB, 4, GL_FLOAT, mesh->bone_weights);
    // The indices go as GL_INT coordinates. The vertex program rounds and clamps each to
    // 0..MAX_BONE-1.
    texcoord_array(GL_TEXTURE3_ARB, 4, GL_INT, mesh->bone_indices);
  }
  glDrawElements(GL_TRIANGLES, mesh->triangle_count * 3, GL_UNSIGNED_INT, mesh->triangles);
  if (attributes) {
    // Units 3, 2 and 1 are all disabled even when no bone arrays were enabled. Unit 0 is then made
    // client-active again, so the texture-array disable below reaches it.
    for (GLenum unit : {GL_TEXTURE3_ARB, GL_TEXTURE2_ARB, GL_TEXTURE1_ARB}) {
      gl_entry.glClientActiveTextureARB(unit);
      glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    gl_entry.glClientActiveTextureARB(GL_TEXTURE0_ARB);
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
}

static void emit_mesh(const Mesh* mesh, const float* texcoords) {
  if (render_options.vertex_arrays) emit_arrays(mesh, texcoords);
  else emit_immediate(mesh, texcoords);
}

// Meshes whose arrays never change after load are compiled once; with the
// shader programs that is every mesh, since skinning runs on the GPU.
static bool shader_skinnable(const Mesh* mesh) { return mesh->bone_count <= MAX_SHADER_BONES; }

// A display list freezes the arrays as they are, so it is wanted only when they will not change.
// That covers headerless meshes, meshes the programs skin on the GPU, and unskinned meshes whose
// shininess is not a negative marker (-1 reflective, -2 self-lit).
static bool wants_list(const Mesh* mesh) {
  return mesh->headerless || (shader_state.in_use && shader_skinnable(mesh)) ||
         (mesh->bone_count == 0 && mesh->shininess >= 0);
}

// Records emit_mesh with the mesh's own coordinates, so the list keeps whichever path (arrays or
// immediate) and attribute set applied at the first draw. If glGenLists gives 0, the mesh is sent
// directly and a list is tried again on the next draw.
static void ensure_list(Mesh* mesh) {
  if (mesh->display_list || !wants_list(mesh)) return;
  GLuint list = glGenLists(1);
  if (!list) return;
  glNewList(list, GL_COMPILE);
  emit_mesh(mesh, mesh->texcoords);
  glEndList();
  mesh->display_list = (int)list;
}

// A null texcoords means the mesh's own coordinates, which may come from the list. Explicit
// coordinates, as in the reflective pass, always bypass the list, since it holds the mesh's own.
static void draw_mesh(Mesh* mesh, const float* texcoords) {
  render_stats.vertices += mesh->vertex_count;
  render_stats.triangles += mesh->triangle_count;
  if (!texcoords) {
    ensure_list(mesh);
    if (mesh->display_list) {
      glCallList((GLuint)mesh->display_list);
      return;
    }
    texcoords = mesh->texcoords;
  }
  emit_mesh(mesh, texcoords);
}

// Shininess -2 marks a self-lit mesh. Its colour and reflectivity become light 0's ambient, while
// global ambient, diffuse and specular go black, so only that ambient term lights it.
// restore_after_self_lit must run after it is drawn.
static void set_material(const Mesh* mesh) {
  if (mesh->shininess == -2.0f) {
    static const float black[4] = {0, 0, 0, 1};
    float glow[4] = {mesh->colour[0], mesh->colour[1], mesh->colour[2], mesh->reflectivity};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, glow);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1.0f);
    return;
  }
  float specular[4] = {mesh->colour[0], mesh->colour[1], mesh->colour[2], mesh->reflectivity};
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  // The exponent is clamped to 0.125..128: a shininess of 0 becomes 0.125 and 200 becomes 128.
  float shininess = mesh->shininess > 0.125f ? mesh->shininess : 0.125f;
  // The fixed pipeline refuses exponents above 128.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess < 128.0f ? shininess : 128.0f);
}

// Undoes the self-lit branch of set_material using the values kept in state, with diffuse back to
// white. Specular and shininess are left alone because the next set_material writes both.
static void restore_after_self_lit() {
  static const float white[4] = {1, 1, 1, 1};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, state.global_ambient);
  glLightfv(GL_LIGHT0, GL_AMBIENT, state.ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
}

// A null or boneless pose sends a bone count of 0, and the programs then draw the rest pose.
static void set_pose_uniforms(const SkeletonPose* pose) {
  if (pose && pose->bone_count > 0) set_bone_uniforms(pose->bone_count, pose->centres, pose->positions, pose->rotations);
  else set_bone_uniforms(0, nullptr, nullptr, nullptr);
}

// The shader programs hold at most MAX_SHADER_BONES bones; a mesh with more
// is posed on the CPU even when they are in use.
static bool cpu_skinning(const Mesh* mesh, const SkeletonPose* pose) {
  // Needs a pose whose bone count equals the mesh's. On a mismatch the mesh's current arrays are
  // drawn unchanged.
  return (!shader_state.in_use || !shader_skinnable(mesh)) && pose && mesh->bone_count > 0 &&
         pose->bone_count == mesh->bone_count;
}

static void skin_on_cpu(Mesh* mesh, const SkeletonPose* pose) {
  skin_mesh(mesh, pose);
  // Already posed: the program must not move it again.
  if (shader_state.in_use) set_bone_uniforms(0, nullptr, nullptr, nullptr);
}

// Sends the pose again after skin_on_cpu zeroed the bone count, so later meshes the program skins
// itself get their bones back. This runs only when programs are in use, the one case where they
// were zeroed.
static void after_cpu_skin(const Mesh* mesh, const SkeletonPose* pose) {
  if (shader_state.in_use && !shader_skinnable(mesh)) set_pose_uniforms(pose);
}

// Each array holds V current vertices followed by V rest-pose vertices. The rest half is read and
// the current half overwritten, so posing twice never compounds. Up to four bones blend as
// w·(R(p−c)+t) without renormalising the weights: weights summing to 0.5 scale the point halfway
// toward the origin.
void skin_mesh(Mesh* mesh, const SkeletonPose* pose) {
  int V = mesh->vertex_count;
  const float* rest_positions = mesh->positions + 3 * V;
  const float* rest_normals = mesh->normals + 3 * V;
  const float* rest_tangents = mesh->tangents + 3 * V;
  for (int i = 0; i < V; i++) {
    float p[3] = {0, 0, 0}, n[3] = {0, 0, 0}, t[3] = {0, 0, 0};
    const float* rp = rest_positions + 3 * i;
    const float* rn = rest_normals + 3 * i;
    const float* rt = rest_tangents + 3 * i;
    for (int k = 0; k < 4; k++) {
      float w = mesh->bone_weights[4 * i + k];
      int b = mesh->bone_indices[4 * i + k];
      // The test !(w > 0) also rejects NaN weights, and out-of-range bone indices are skipped.
      if (!(w > 0) || b < 0 || b >= pose->bone_count) continue;
      // Rotations are stored column by column, so m[a], m[3+a] and m[6+a] form row a and each sum
      // below is R times the vector.
      const float* m = pose->rotations + 9 * b;
      const float* c = pose->centres + 3 * b;
      const float* tb = pose->positions + 3 * b;
      float d[3] = {rp[0] - c[0], rp[1] - c[1], rp[2] - c[2]};
      for (int a = 0; a < 3; a++) {
        p[a] += w * (m[a] * d[0] + m[3 + a] * d[1] + m[6 + a] * d[2] + tb[a]);
        n[a] += w * (m[a] * rn[0] + m[3 + a] * rn[1] + m[6 + a] * rn[2]);
        t[a] += w * (m[a] * rt[0] + m[3 + a] * rt[1] + m[6 + a] * rt[2]);
      }
    }
    // A vertex with no usable bone ends at the origin with zero normal and tangent, and the length
    // tests avoid dividing by zero there.
    float nl = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    float tl = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    for (int a = 0; a < 3; a++) {
      mesh->positions[3 * i + a] = p[a];
      mesh->normals[3 * i + a] = nl > 0 ? n[a] / nl : n[a];
      mesh->tangents[3 * i + a] = tl > 0 ? t[a] / tl : t[a];
    }
  }
}

// Draws the chosen version's meshes up to the first one with shininess -1, so any mesh after it is
// left out here. Pose uniforms are sent once to the current program before the loop.
void draw_model(Mesh* model, const float position[3], const float rotation[9], const SkeletonPose* pose) {
  (void)rotation;
  if (!model) return;
  Mesh* version = (Mesh*)model_version_at(model, position);
  set_pose_uniforms(pose);
  for (Mesh* mesh = version; mesh && mesh->shininess != -1.0f; mesh = mesh->next) {
    set_material(mesh);
    bool posed_here = cpu_skinning(mesh, pose);
    if (posed_here) skin_on_cpu(mesh, pose);
    draw_mesh(mesh, nullptr);
    if (posed_here) after_cpu_skin(mesh, pose);
    if (mesh->shininess == -2.0f) restore_after_self_lit();
  }
}

// Reflects the view ray about each normal and maps the world-space direction to polar coordinates.
// The radius is the angle from straight up divided by 2π: up maps to (0.5, 0.5) and the horizon to
// radius 0.25. A zero-length or vertical reflection stays at the centre.
void reflection_texcoords(const Mesh* mesh, const float camera[3], const float position[3], const float rotation[9],
                          float* texcoords) {
  const float* R = rotation;
  float d[3] = {position[0] - camera[0], position[1] - camera[1], position[2] - camera[2]};
  // The eye's offset in model coordinates: R transposed times d.
  float offset[3];
  for (int a = 0; a < 3; a++) offset[a] = R[a] * d[0] + R[3 + a] * d[1] + R[6 + a] * d[2];
  for (int i = 0; i < mesh->vertex_count; i++) {
    const float* p = mesh->positions + 3 * i;
    const float* n = mesh->normals + 3 * i;
    // v is the vector from the eye to the vertex in model coordinates, p + Rᵀ(position − camera).
    float v[3] = {p[0] + offset[0], p[1] + offset[1], p[2] + offset[2]};
    float vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
    // v − 2(v·n)n is a true reflection only for unit normals, which skin_mesh keeps for posed
    // meshes.
    float r[3] = {v[0] - 2 * vn * n[0], v[1] - 2 * vn * n[1], v[2] - 2 * vn * n[2]};
    float world[3];
    // The result is taken back to world space with R, so the mapping follows the world and not the
    // object's turn.
    for (int a = 0; a < 3; a++) world[a] = R[3 * a] * r[0] + R[3 * a + 1] * r[1] + R[3 * a + 2] * r[2];
    float length = sqrtf(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
    float s = 0.5f, t = 0.5f;
    if (length > 0) {
      float x = world[0] / length, y = world[1] / length, z = world[2] / length;
      // The clamp keeps rounding from pushing y past ±1, where acosf returns NaN.
      float a = acosf(y < -1 ? -1 : y > 1 ? 1 : y) / (2.0f * (float)M_PI);
      float h = sqrtf(x * x + z * z);
      if (h > 0) {
        s = a * x / h + 0.5f;
        t = a * z / h + 0.5f;
      }
    }
    texcoords[2 * i] = s;
    texcoords[2 * i + 1] = t;
  }
}

// The version is chosen with the given camera swapped into state for that one call, and the frame
// camera is put back before drawing. Only meshes with shininess -1 are drawn.
void draw_reflective_pass(Mesh* model, const float camera[3], const float position[3], const float rotation[9],
                          const SkeletonPose* pose) {
  if (!model) return;
  float saved_camera[3];
  memcpy(saved_camera, state.camera, sizeof saved_camera);
  memcpy(state.camera, camera, sizeof state.camera);
  Mesh* version = (Mesh*)model_version_at(model, position);
  memcpy(state.camera, saved_camera, sizeof saved_camera);
  set_pose_uniforms(pose);
  for (Mesh* mesh = version; mesh; mesh = mesh->next) {
    if (mesh->shininess != -1.0f) continue;
    float k = mesh->reflectivity;
    // The colour is tinted by reflectivity, e.g. k 0.5 on white gives mid grey, and the env
    // programs read it as gl_Color.
    glColor4f(k * mesh->colour[0], k * mesh->colour[1], k * mesh->colour[2], 1.0f);
    bool posed_here = cpu_skinning(mesh, pose);
    if (posed_here) skin_on_cpu(mesh, pose);
    // The env programs reflect per pixel from envmat, so the mesh can use its list. No CPU
    // coordinates are made.
    if (shader_state.in_use) {
      draw_mesh(mesh, nullptr);
      if (posed_here) after_cpu_skin(mesh, pose);
      continue;
    }
    // The buffer only grows, and is replaced when a larger mesh arrives. These coordinates change
    // with the eye every frame, which is why they are never put in a list.
    if (mesh->vertex_count > state.scratch_vertices) {
      free(state.scratch);
      state.scratch = (float*)xmalloc(sizeof(float) * 2 * mesh->vertex_count);
      state.scratch_vertices = mesh->vertex_count;
    }
    reflection_texcoords(mesh, camera, position, rotation, state.scratch);
    draw_mesh(mesh, state.scratch);
  }
}

bool model_has_reflective_pass(const Mesh* model) {
  return model && render_options.reflections && model->has_reflective;
}

// Draws one line loop per triangle from the current positions, with no normals or texture
// coordinates.
void draw_wireframe(const Mesh* mesh) {
  for (int k = 0; k < mesh->triangle_count; k++) {
    glBegin(GL_LINE_LOOP);
    for (int c = 0; c < 3; c++) glVertex3fv(mesh->positions + 3 * mesh->triangles[3 * k + c]);
    glEnd();
  }
}

// Zeroing each handle lets ensure_list compile a fresh list if this version is drawn again.
void release_model_gl(Mesh* version) {
  for (Mesh* mesh = version; mesh; mesh = mesh->next)
    if (mesh->display_list) {
      glDeleteLists((GLuint)mesh->display_list, 1);
      mesh->display_list = 0;
    }
}

void purge_models_gl() { purge_models(release_model_gl); }
