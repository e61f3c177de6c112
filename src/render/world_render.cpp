/*
 * Draws one frame of the race world with fixed-function GL, switching to shader programs when they
 * are in use: sky, terrain, opaque bikes and statues, sorted billboards, translucent bikes, debug
 * lines and lens flares, in that order inside draw_world. The file-wide gl struct remembers the
 * texture bound on each unit and the active unit, so repeated binds are skipped and real ones
 * counted; it is reset at the start of each frame and after the terrain, which binds its own.
 * Per-slot BikeTextures keep each bike's looked-up skins, companion maps and generated number
 * plate across frames. The rider body is tilted only while its bike is drawn and restored bit for
 * bit afterwards.
 */
#include "render/world_render.h"

#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/rider_pose.h"
#include "demos/history.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/shaders.h"
#include "render/textures.h"
#include "track/track.h"

#include <SDL_opengl.h>

#include "render/terrain_render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Counters for the current frame, zeroed at the start of draw_world, so a frame without a loaded
// track reports zeros.
WorldStats world_stats;
// The frame's camera and projection extents; draw_flares reads the extents back from here.
WorldFrame world_frame;

static const float PI = 3.14159265358979f;

// ---------------------------------------------------------------------------
// State changes, skipped when unchanged and counted

static struct {
  // ~0u means unknown, so the next bind to that unit always reaches GL.
  unsigned bound[3];  // per texture unit 0..2
  // -1 means unknown, so the next active_unit call always goes through.
  int active_unit;
  // Indexed by billboard index, not by sorted position.
  std::vector<unsigned> keys;  // billboard sort scratch
  // The second buffer of the radix sort's ping-pong.
  std::vector<int> scratch;
  // Draw order filled by sort_billboards, sized to the billboard count.
  std::vector<int> order;
} gl;

static void active_unit(int unit) {
  // Without the multitexture entry point the call is skipped and the remembered unit stays as it
  // was.
  if (gl.active_unit == unit || !gl_entry.glActiveTextureARB) return;
  gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  gl.active_unit = unit;
}

static void bind_unit(int unit, unsigned tid) {
  // Only binds that reach GL are counted in texture_binds.
  if (gl.bound[unit] == tid) return;
  active_unit(unit);
  glBindTexture(GL_TEXTURE_2D, tid);
  gl.bound[unit] = tid;
  world_stats.texture_binds++;
}

static void bind_texture(unsigned tid) {
  bind_unit(0, tid);
  // Unit 0 is left active, so later fixed-function texture calls act on the base texture.
  active_unit(0);
}

// The texture and its maps; the program follows which maps exist.
static void bind_maps(unsigned texture, unsigned normal, unsigned specular) {
  if (shader_state.in_use) {
    // Both maps select the normal-and-specular program, a normal map alone the normal program,
    // anything else the plain lit one; a specular map without a normal map is still bound to unit
    // 2. Without shaders no map is bound at all.
    use_program(normal && specular ? PROGRAM_NORM_SPEC_LIT : normal ? PROGRAM_NORM_LIT : PROGRAM_LIT);
    if (normal) bind_unit(1, normal);
    if (specular) bind_unit(2, specular);
  }
  // The base texture is bound last, which also leaves unit 0 active.
  bind_texture(texture);
}

static void reflective_program(unsigned normal) {
  if (!shader_state.in_use) return;
  use_program(normal ? PROGRAM_NORM_ENV : PROGRAM_ENV);
  if (normal) bind_unit(1, normal);
  // The environment texture itself stays on unit 0, bound by the caller.
  active_unit(0);
}

// ---------------------------------------------------------------------------
// Transforms

static void push_transform(const float position[3], const float rows[9]) {
  // rows is a row-major 3x3 and GL reads column-major, so the rotation is transposed into the
  // first three columns and the position fills the fourth: rows[1], row 0 column 1, lands at m[4].
  float m[16] = {rows[0], rows[3], rows[6], 0, rows[1], rows[4], rows[7], 0,
                 rows[2], rows[5], rows[8], 0, position[0], position[1], position[2], 1};
  glPushMatrix();
  glMultMatrixf(m);
}

// ODE stores rotations as 3x4 with a padding entry per row, hence r[i * 4 + j]; the padding is
// dropped.
static void body_transform(dBodyID body, float position[3], float rows[9]) {
  const dReal* p = dBodyGetPosition(body);
  const dReal* r = dBodyGetRotation(body);
  for (int i = 0; i < 3; i++) {
    position[i] = (float)p[i];
    for (int j = 0; j < 3; j++) rows[i * 3 + j] = (float)r[i * 4 + j];
  }
}

// ---------------------------------------------------------------------------
// Fades

void bike_fades(const WorldScene* scene, float* fades) {
  // The first slot holding a bike whose kind is SLOT_LOCAL; stays -1 when there is none or when
  // kinds is null.
  int local = -1;
  for (int s = 0; s < scene->slot_count; s++) {
    // An empty slot gets 0, which draw_bikes skips.
    fades[s] = scene->bikes[s] ? 1.0f : 0.0f;
    if (local < 0 && scene->bikes[s] && scene->kinds && scene->kinds[s] == SLOT_LOCAL) local = s;
  }
  for (int s = 0; s < scene->slot_count; s++) {
    Bike* bike = scene->bikes[s];
    if (!bike) continue;
    // Without kinds every bike is treated as a robot.
    int kind = scene->kinds ? scene->kinds[s] : SLOT_ROBOT;
    if (is_absent(s, bike, kind, scene->tick)) {
      fades[s] = 0;
      continue;
    }
    // Distance fading applies only to SLOT_STATES bikes while not connected and when a local bike
    // exists; every other present bike keeps fade 1.
    if (scene->connected || local < 0 || kind != SLOT_STATES) continue;
    const dReal* a = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* b = dBodyGetPosition(scene->bikes[local]->bodies[BIKE_FRAME]);
    float dx = (float)(a[0] - b[0]), dy = (float)(a[1] - b[1]), dz = (float)(a[2] - b[2]);
    // The fade comes from the 3D distance between the two frame bodies and the scene's ghost fade
    // distance.
    fades[s] = ghost_fade(sqrtf(dx * dx + dy * dy + dz * dz), scene->ghost_fade_distance);
  }
}

// ---------------------------------------------------------------------------
// Bikes

// Which body carries each part's model (the rider body and head are posed).
static const int mesh_body[BIKE_MESH_COUNT] = {
    BIKE_FRAME,       BIKE_FRAME,      BIKE_FORK_UPPER, BIKE_FORK_UPPER, BIKE_FORK_LOWER, BIKE_SWINGARM,
    BIKE_FRONT_WHEEL, BIKE_REAR_WHEEL, BIKE_RIDER,      BIKE_RIDER,      BIKE_RIDER,      BIKE_RIDER,
};
// Per mesh, which of the bike's skin names it uses; the last mesh takes the head skin, the plates
// take the bike skin unless a number texture exists.
static const int mesh_skin[BIKE_MESH_COUNT] = {
    BIKE_SKIN_BIKE,   BIKE_SKIN_BIKE,   BIKE_SKIN_BIKE,  BIKE_SKIN_BIKE,  BIKE_SKIN_BIKE,  BIKE_SKIN_BIKE,
    BIKE_SKIN_WHEELS, BIKE_SKIN_WHEELS, BIKE_SKIN_RIDER, BIKE_SKIN_RIDER, BIKE_SKIN_RIDER, BIKE_SKIN_HEAD,
};

// Texture ids looked up once per bike: a failed name would otherwise be
// read from disk again every frame.
struct BikeTextures {
  // The bike the entry was loaded for; a different pointer in the same slot forces a reload.
  const Bike* bike;
  // Compared with memcmp, so only the name pointers are compared, not the strings they point to.
  const char* names[BIKE_SKIN_COUNT];
  unsigned skin[BIKE_SKIN_COUNT];
  // Per mesh, since companion maps depend on both the skin name and the mesh name.
  unsigned normal[BIKE_MESH_COUNT], specular[BIKE_MESH_COUNT];
  // The number plate is made here and deleted when the slot's bike changes.
  unsigned number;
  char number_text[BIKE_NUMBER_SIZE];
  // Background rgb then foreground rgb, in the order make_number_texture takes them.
  float number_colours[6];
};
static std::vector<BikeTextures> bike_textures;

static bool is_plate(int mesh) {
  return mesh == BIKE_MESH_SIDE_PLATES || mesh == BIKE_MESH_FRONT_PLATE || mesh == BIKE_MESH_RIDER_PLATE;
}

// Keeps the plate when the text and all six colour values match; otherwise deletes the old GL
// texture and makes a new 128 by 128 one. Either way the id is written into
// bike->assets.number_texture.
static void update_number_plate(BikeTextures* t, Bike* bike) {
  float colours[6];
  memcpy(colours, bike->assets.number_background, sizeof(float) * 3);
  memcpy(colours + 3, bike->assets.number_foreground, sizeof(float) * 3);
  if (t->number && !strncmp(t->number_text, bike->number, sizeof t->number_text) &&
      !memcmp(colours, t->number_colours, sizeof colours)) {
    bike->assets.number_texture = t->number;
    return;
  }
  if (t->number) glDeleteTextures(1, &t->number);
  snprintf(t->number_text, sizeof t->number_text, "%s", bike->number);
  memcpy(t->number_colours, colours, sizeof colours);
  t->number = make_number_texture(t->number_text, 128, 128, colours, colours + 3);
  bike->assets.number_texture = t->number;
}

void forget_number_plates() {
  for (BikeTextures& t : bike_textures) t.number = 0, t.bike = nullptr;
}

// New entries are value-initialised, so bike is null and number 0 and the first call always loads.
static const BikeTextures* textures_of(Bike* bike, int slot) {
  if ((int)bike_textures.size() <= slot) bike_textures.resize(slot + 1);
  BikeTextures* t = &bike_textures[slot];
  // Runs before the cache check, so a changed number or colour is picked up even while the skins
  // are cached.
  update_number_plate(t, bike);
  // The cached ids are reused only for the same bike with the same name pointers.
  if (t->bike == bike && !memcmp(t->names, bike->assets.textures, sizeof t->names)) return t;
  t->bike = bike;
  memcpy(t->names, bike->assets.textures, sizeof t->names);
  for (int k = 0; k < BIKE_SKIN_COUNT; k++) t->skin[k] = load_texture(bike->assets.textures[k]);
  for (int m = 0; m < BIKE_MESH_COUNT; m++) {
    const Mesh* mesh = bike->assets.meshes[m];
    const char* texture = bike->assets.textures[mesh_skin[m]];
    const char* model = mesh ? mesh->name : nullptr;
    // A missing mesh gets 0 for both maps and is never drawn.
    t->normal[m] = mesh ? companion_map(texture, model, "_norm") : 0;
    t->specular[m] = mesh ? companion_map(texture, model, "_spec") : 0;
  }
  return t;
}

// The shoulders come too close to the grips when the rider leans far
// forward: the drawn body is tilted back about the left hip for this frame.
struct SavedBody {
  dReal position[3], rotation[12], quaternion[4];
};

static bool tilt_rider(Bike* bike, SavedBody* saved) {
  dBodyID rider = bike->bodies[BIKE_RIDER];
  const BikeModel& m = bike->model;
  float sy = m.shoulders[0][1], sz = m.shoulders[0][2];
  float gy = m.grips[0][1], gz = m.grips[0][2];
  dVector3 s, g;
  dBodyGetRelPointPos(rider, 0, sy, sz, s);
  dBodyGetRelPointPos(bike->bodies[BIKE_FORK_UPPER], 0, gy, gz, g);
  float dx = (float)(s[0] - g[0]), dy = (float)(s[1] - g[1]), dz = (float)(s[2] - g[2]);
  float c = clamp(1.25f - sqrtf(dx * dx + dy * dy + dz * dz), 0.0f, 1.0f);
  if (c <= 0) return false;
  memcpy(saved->position, dBodyGetPosition(rider), sizeof saved->position);
  memcpy(saved->rotation, dBodyGetRotation(rider), sizeof saved->rotation);
  memcpy(saved->quaternion, dBodyGetQuaternion(rider), sizeof saved->quaternion);
  dVector3 hip;
  dBodyGetRelPointPos(rider, m.hips[0][0], m.hips[0][1], m.hips[0][2], hip);
  Mat3 r = mat3_from_ode(saved->rotation);
  Vec3 x = mat3_column(r, 0), up = mat3_column(r, 1), z = mat3_column(r, 2);
  // Up leans toward the body's z axis by 0.375 * c, 0.09375 for c = 0.25; z and up are then
  // rebuilt from the kept x so the three axes stay orthonormal.
  up = normalize(up + z * (0.375f * c));
  x = normalize(x);
  z = normalize(cross(x, up));
  up = cross(z, x);
  // Written straight into the body so that its collision geoms stay put.
  dReal* rotation = const_cast<dReal*>(dBodyGetRotation(rider));
  dReal* position = const_cast<dReal*>(dBodyGetPosition(rider));
  // ODE's 3x4 row-major layout with columns x, up, z and a zero pad per row.
  const dReal rot[12] = {x.x, up.x, z.x, 0, x.y, up.y, z.y, 0, x.z, up.z, z.z, 0};
  memcpy(rotation, rot, sizeof rot);
  dVector3 moved;
  dBodyGetRelPointPos(rider, m.hips[0][0], m.hips[0][1], m.hips[0][2], moved);
  // Shifts the body so the hip point is back where it was, making the tilt a rotation about the
  // hip.
  for (int i = 0; i < 3; i++) position[i] += hip[i] - moved[i];
  return true;
}

// Restored bit for bit: the simulation must not see the drawing.
static void untilt_rider(Bike* bike, const SavedBody* saved) {
  dBodyID rider = bike->bodies[BIKE_RIDER];
  // Position, rotation and quaternion are all copied back from the saved values.
  memcpy(const_cast<dReal*>(dBodyGetPosition(rider)), saved->position, sizeof saved->position);
  memcpy(const_cast<dReal*>(dBodyGetRotation(rider)), saved->rotation, sizeof saved->rotation);
  memcpy(const_cast<dReal*>(dBodyGetQuaternion(rider)), saved->quaternion, sizeof saved->quaternion);
}

// Debug drawing: every contact sphere as three great circles in its body's
// frame, and each wheel's torus as its tyre's centre line with rings of the
// tyre's radius around it, over the bike (no depth test).
static void circle(Vec3 centre, Vec3 a, Vec3 b, float r) {
  // Each circle is a closed loop of 24 straight segments.
  const int SEGMENTS = 24;
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < SEGMENTS; i++) {
    float t = 2 * PI * i / SEGMENTS;
    Vec3 p = centre + a * (r * cosf(t)) + b * (r * sinf(t));
    glVertex3f(p.x, p.y, p.z);
  }
  glEnd();
}

static void draw_collision_shapes(const Bike* bike) {
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  use_program(PROGRAM_NONE);
  const Vec3 x = vec3(1, 0, 0), y = vec3(0, 1, 0), z = vec3(0, 0, 1);
  for (int b = 0; b < BIKE_BODY_COUNT; b++) {
    const Shape* shape = bike->assets.shapes[b];
    // The wheels are skipped here and drawn below as tori.
    if (b == BIKE_FRONT_WHEEL || b == BIKE_REAR_WHEEL || !shape) continue;
    float position[3], rows[9];
    body_transform(bike->bodies[b], position, rows);
    push_transform(position, rows);
    glColor4f(0.2f, 1, 0.2f, 1);
    for (int i = 0; i < shape->count; i++) {
      const ShapeSphere& s = shape->spheres[i];
      Vec3 c = vec3(s.x, s.y, s.z);
      circle(c, x, y, s.r), circle(c, y, z, s.r), circle(c, z, x, s.r);
    }
    glPopMatrix();
  }
  glColor4f(1, 1, 0.2f, 1);
  for (int w = 0; w < 2; w++) {
    const BikeWheel& wheel = bike->wheels[w];
    float position[3], rows[9];
    body_transform(wheel.body, position, rows);
    push_transform(position, rows);
    Vec3 axle = normalize(vec3(wheel.axle[0], wheel.axle[1], wheel.axle[2]));
    // The negated test also catches NaN from normalising a zero axle, falling back to x.
    if (!(length(axle) > 0.5f)) axle = x;
    // The helper axis is y unless the axle is nearly vertical; a and b then span the wheel's plane
    // at right angles to the axle.
    Vec3 a = normalize(cross(axle, fabsf(axle.y) < 0.9f ? y : x)), b = cross(axle, a);
    circle(vec3(0, 0, 0), a, b, wheel.radius);
    for (int k = 0; k < 8; k++) {
      float t = 2 * PI * k / 8;
      Vec3 out = a * cosf(t) + b * sinf(t);
      // Eight rings of the tyre radius, each centred on the tyre's centre line in the plane of out
      // and the axle.
      circle(out * wheel.radius, out, axle, wheel.tire_radius);
    }
    glPopMatrix();
  }
  glColor4f(1, 1, 1, 1);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
}

struct PartDraw {
  Mesh* mesh;
  float position[3], rows[9];
  const SkeletonPose* pose;  // skinned in world space: nothing pushed
  unsigned normal;
};

// Draws every present mesh once with its skin and maps, then an additive reflective pass over the
// reflective meshes; the rider tilt lasts only for these two passes.
static void draw_bike(Bike* bike, int slot, bool first_person, const WorldScene* scene, const Vec3& eye) {
  const BikeTextures* tex = textures_of(bike, slot);
  SavedBody saved;
  bool tilted = tilt_rider(bike, &saved);

  // Bones are flattened into 3 floats per position and 9 per rotation, each axis kept contiguous.
  Bone bones[RIDER_BONE_COUNT];
  float positions[RIDER_BONE_COUNT * 3], rotations[RIDER_BONE_COUNT * 9];
  rider_pose(bike, bones);
  for (int b = 0; b < RIDER_BONE_COUNT; b++) {
    positions[b * 3] = bones[b].position.x, positions[b * 3 + 1] = bones[b].position.y;
    positions[b * 3 + 2] = bones[b].position.z;
    for (int c = 0; c < 3; c++) {
      rotations[b * 9 + c * 3] = bones[b].axes[c].x;
      rotations[b * 9 + c * 3 + 1] = bones[b].axes[c].y;
      rotations[b * 9 + c * 3 + 2] = bones[b].axes[c].z;
    }
  }
  // The bike model's rest centres are used when it has them, otherwise the shared default set.
  const float* centres = bike->model.rest_bone_centres ? &bike->model.rest_bone_centres[0][0]
                                                       : &rider_rest_bone_centres[0][0];
  SkeletonPose pose = {RIDER_BONE_COUNT, centres, positions, rotations};

  glEnable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

  PartDraw parts[BIKE_MESH_COUNT];
  int part_count = 0;
  for (int m = 0; m < BIKE_MESH_COUNT; m++) {
    Mesh* mesh = bike->assets.meshes[m];
    if (!mesh) continue;
    bool rider_part = m == BIKE_MESH_RIDER_PLATE || m == BIKE_MESH_RIDER_BODY || m == BIKE_MESH_RIDER_BODY_FP ||
                      m == BIKE_MESH_RIDER_HEAD;
    // With hide_rider in first person every rider mesh is skipped; in first person the
    // third-person body, head and plate are always skipped; outside it only the first-person body
    // is skipped.
    if (rider_part && first_person && scene->hide_rider) continue;
    if (first_person && (m == BIKE_MESH_RIDER_BODY || m == BIKE_MESH_RIDER_HEAD || m == BIKE_MESH_RIDER_PLATE))
      continue;
    if (!first_person && m == BIKE_MESH_RIDER_BODY_FP) continue;
    PartDraw* p = &parts[part_count++];
    p->mesh = mesh;
    p->pose = nullptr;
    p->normal = tex->normal[m];
    body_transform(bike->bodies[mesh_body[m]], p->position, p->rows);
    // The head takes head_pose instead of the rider body; each axis becomes a column of rows.
    if (m == BIKE_MESH_RIDER_HEAD) {
      Bone head = head_pose(bike);
      p->position[0] = head.position.x, p->position[1] = head.position.y, p->position[2] = head.position.z;
      for (int c = 0; c < 3; c++) {
        p->rows[c] = head.axes[c].x;
        p->rows[3 + c] = head.axes[c].y;
        p->rows[6 + c] = head.axes[c].z;
      }
    } else if (mesh->bone_count > 0) {
      p->pose = &pose;
    }
    // Plate meshes use the generated number texture when one exists, otherwise their skin.
    bind_maps(is_plate(m) && tex->number ? tex->number : tex->skin[mesh_skin[m]], tex->normal[m], tex->specular[m]);
    if (!p->pose) push_transform(p->position, p->rows);
    draw_model(mesh, p->position, p->rows, p->pose);
    if (!p->pose) glPopMatrix();
  }

  // The reflective pass needs reflections and a track: lighting off, additive blending and the sky
  // environment texture on unit 0, with blending and lighting put back afterwards.
  if (scene->reflections && scene->track) {
    bool any = false;
    for (int i = 0; i < part_count && !any; i++) any = model_has_reflective_pass(parts[i].mesh);
    if (any) {
      glDisable(GL_LIGHTING);
      glBlendFunc(GL_ONE, GL_ONE);
      bind_texture(scene->track->lighting.sky_env_id);
      float camera[3] = {eye.x, eye.y, eye.z};
      for (int i = 0; i < part_count; i++) {
        PartDraw* p = &parts[i];
        if (!model_has_reflective_pass(p->mesh)) continue;
        reflective_program(p->normal);
        if (!p->pose) push_transform(p->position, p->rows);
        draw_reflective_pass(p->mesh, camera, p->position, p->rows, p->pose);
        if (!p->pose) glPopMatrix();
      }
      glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      glEnable(GL_LIGHTING);
    }
  }
  // The rider is restored before the collision shapes are drawn, so they show the simulated
  // bodies.
  if (tilted) untilt_rider(bike, &saved);
  if (scene->debug_level >= 2) draw_collision_shapes(bike);
  world_stats.bikes_drawn++;
}

// Called twice per frame: with translucent false it draws bikes whose fade is exactly 1, with true
// those fading between 0 and 1.
static void draw_bikes(const WorldScene* scene, const Camera* camera, const float* fades, bool translucent) {
  if (scene->hide_bikes) return;
  for (int s = 0; s < scene->slot_count; s++) {
    Bike* bike = scene->bikes[s];
    float f = fades[s];
    if (!bike || f <= 0) continue;
    if (translucent != (f < 1)) continue;
    // Translucency comes from the material alpha through GL_MODULATE.
    float diffuse[4] = {1, 1, 1, f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glColor4f(1, 1, 1, f);
    draw_bike(bike, s, camera->first_person_bike == s, scene, camera->eye);
  }
  // Diffuse and colour go back to opaque white for the draws that follow.
  static const float white[4] = {1, 1, 1, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
  glColor4f(1, 1, 1, 1);
}

// ---------------------------------------------------------------------------
// Statues

void statue_rotation_rows(const float orientation[9], float rows[9]) {
  // Transposes the statue orientation: rows[3 * i + j] takes orientation[3 * j + i].
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) rows[3 * i + j] = orientation[3 * j + i];
}

// The same two passes as the bikes: a lit pass for every statue with a model, then an additive
// reflective pass if any of them has one and reflections are on.
static void draw_statues(const WorldScene* scene, const Vec3& eye) {
  Track* t = scene->track;
  glEnable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  bool reflective = false;
  for (int i = 0; i < t->statues.count; i++) {
    Statue* s = array_at<Statue>(&t->statues, i);
    if (!s->model) continue;
    Mesh* mesh = const_cast<Mesh*>(s->model);
    float position[3] = {s->x, s->y, s->z}, rows[9];
    statue_rotation_rows(s->orientation, rows);
    bind_maps(s->texture_id, s->normal_map_id, s->specular_map_id);
    push_transform(position, rows);
    draw_model(mesh, position, rows, nullptr);
    glPopMatrix();
    reflective = reflective || model_has_reflective_pass(mesh);
  }
  if (!reflective || !scene->reflections) return;
  glDisable(GL_LIGHTING);
  glBlendFunc(GL_ONE, GL_ONE);
  bind_texture(t->lighting.sky_env_id);
  float camera[3] = {eye.x, eye.y, eye.z};
  for (int i = 0; i < t->statues.count; i++) {
    Statue* s = array_at<Statue>(&t->statues, i);
    if (!s->model || !model_has_reflective_pass(s->model)) continue;
    Mesh* mesh = const_cast<Mesh*>(s->model);
    float position[3] = {s->x, s->y, s->z}, rows[9];
    statue_rotation_rows(s->orientation, rows);
    reflective_program(s->normal_map_id);
    push_transform(position, rows);
    draw_reflective_pass(mesh, camera, position, rows, nullptr);
    glPopMatrix();
  }
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// ---------------------------------------------------------------------------
// Billboards

static uint32_t depth_key(float along) {
  // Maps a signed distance to an unsigned key with the same order, at 1/1024 resolution around an
  // offset of 2^24: along = 0 gives 16777216, along = -1 gives 16776192. At or below -16384, and
  // for NaN, the key is 0; overflow gives the largest key.
  double k = floor(1024.0 * along + 16777216.0);
  if (!(k > 0)) return 0;
  if (k > 4294967295.0) return 0xffffffffu;
  return (uint32_t)k;
}

// Bottom edge ends relative to the eye (x, z only).
static void bottom_edge(const Billboard* b, Vec3 eye, Vec3 right, float* left_end, float* right_end) {
  // Half of the width size * aspect lies to each side of the base along right.
  float w = b->size * b->aspect;
  left_end[0] = b->x - right.x * w / 2 - eye.x, left_end[1] = b->z - right.z * w / 2 - eye.z;
  right_end[0] = b->x + right.x * w / 2 - eye.x, right_end[1] = b->z + right.z * w / 2 - eye.z;
}

// Tests the sign of q[0] * p[1] - q[1] * p[0], which side of the ray from the eye through q the
// point p lies on.
static bool left_of(const float* p, const float* q) { return q[0] * p[1] - q[1] * p[0] < 0; }

static bool overlap(const Billboard* a, const Billboard* b, Vec3 eye, Vec3 right) {
  float al[2], ar[2], bl[2], br[2];
  bottom_edge(a, eye, right, al, ar);
  bottom_edge(b, eye, right, bl, br);
  // Two bottom edges overlap as seen from the eye when each one's left end lies left of the
  // other's right end.
  return left_of(al, br) && left_of(bl, ar);
}

// Writes the indices of drawable billboards into order, back to front along b (ascending key), and
// returns how many. The camera looks along -b, so a larger along means nearer the eye.
int sort_billboards(const Billboard* billboards, int count, Vec3 eye, Vec3 b, int lookahead, int* order) {
  // A b with no horizontal part has no right vector, so nothing is drawn.
  if (b.x == 0 && b.z == 0) return 0;
  Vec3 right = normalize(vec3(b.z, 0, -b.x));
  uint32_t eye_key = depth_key(dot(b, eye));
  // At least one element, so data() points at storage even for an empty list.
  gl.keys.resize(count > 0 ? count : 1);
  gl.scratch.resize(count > 0 ? count : 1);
  int n = 0;
  for (int i = 0; i < count; i++) {
    const Billboard* bb = &billboards[i];
    // Billboards without a texture or with zero alpha are left out.
    if (!bb->texture_id || !bb->colour[3]) continue;
    float along = b.x * bb->x + b.y * bb->y + b.z * bb->z;
    // The first ROOST_BILLBOARDS entries count as nearer by their width, so they draw after
    // billboards at about the same depth.
    if (i < ROOST_BILLBOARDS) along += bb->size * bb->aspect;
    uint32_t key = depth_key(along);
    // Billboards level with or behind the eye are dropped.
    if (key >= eye_key) continue;
    order[n] = i;
    gl.keys[i] = key;
    n++;
  }
  // Four stable byte passes, least significant first.
  int* from = order;
  int* to = gl.scratch.data();
  // Least-significant-digit radix sort, 8 bits per pass; counts is offset by one so after the
  // prefix sum counts[d] is digit d's first output slot. Each pass is stable, so equal keys keep
  // ascending index order.
  for (int pass = 0; pass < 4; pass++) {
    int counts[257] = {};
    int shift = pass * 8;
    for (int k = 0; k < n; k++) counts[((gl.keys[from[k]] >> shift) & 255) + 1]++;
    for (int k = 0; k < 256; k++) counts[k + 1] += counts[k];
    for (int k = 0; k < n; k++) to[counts[(gl.keys[from[k]] >> shift) & 255]++] = from[k];
    int* swap = from;
    from = to;
    to = swap;
  }
  // After an even number of passes the result is back in order.
  if (lookahead > 1) {
    for (int i = 0; i + 1 < n; i++) {
      unsigned tid = billboards[order[i]].texture_id;
      int found = -1;
      for (int k = 1; k < lookahead && i + k < n; k++)
        if (billboards[order[i + k]].texture_id == tid) {
          found = k;
          break;
        }
      // found is 1 when already adjacent and -1 when there is no match; both leave the order
      // alone.
      if (found < 2) continue;
      const Billboard* candidate = &billboards[order[i + found]];
      bool blocked = false;
      for (int k = 1; k < found && !blocked; k++) blocked = overlap(&billboards[order[i + k]], candidate, eye, right);
      if (blocked) continue;
      int moved = order[i + found];
      // The entries in between each move one place back to make room.
      for (int k = found; k > 1; k--) order[i + k] = order[i + k - 1];
      order[i + 1] = moved;
    }
  }
  return n;
}

static void draw_billboards(const WorldScene* scene, const Camera* camera) {
  Track* t = scene->track;
  int count = t->billboards.count;
  if (count <= 0) return;
  const Billboard* list = array_at<Billboard>(&t->billboards, 0);
  // b is the camera's third axis; each billboard spans r, its horizontal right vector, so it faces
  // the camera side on.
  Vec3 b = mat3_column(camera->rotation, 2);
  gl.order.resize(count);
  int n = sort_billboards(list, count, camera->eye, b, scene->billboard_lookahead, gl.order.data());
  if (n <= 0) return;
  Vec3 r = normalize(vec3(b.z, 0, -b.x));
  // Culling off shows both sides; depth writes off so translucent edges cannot hide billboards
  // drawn later, while the depth test still hides them behind solid geometry.
  glDisable(GL_CULL_FACE);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glDepthMask(GL_FALSE);
  unsigned current = 0;
  bool open = false;
  for (int k = 0; k < n; k++) {
    const Billboard* bb = &list[gl.order[k]];
    // Consecutive billboards with one texture share a glBegin/glEnd; a bind is not allowed inside
    // one, so the open batch is closed first.
    if (bb->texture_id != current || !open) {
      if (open) glEnd();
      bind_texture(bb->texture_id);
      current = bb->texture_id;
      glBegin(GL_QUADS);
      open = true;
    }
    // The quad stands upright from its base, size * aspect wide along r and size high, with
    // texture v = 1 at the bottom.
    float w = bb->size * bb->aspect, h = bb->size;
    Vec3 base = vec3(bb->x, bb->y, bb->z);
    Vec3 left = base - r * (w / 2), right = base + r * (w / 2);
    glColor4ub(bb->colour[0], bb->colour[1], bb->colour[2], bb->colour[3]);
    glTexCoord2f(0, 1);
    glVertex3f(left.x, left.y, left.z);
    glTexCoord2f(1, 1);
    glVertex3f(right.x, right.y, right.z);
    glTexCoord2f(1, 0);
    glVertex3f(right.x, right.y + h, right.z);
    glTexCoord2f(0, 0);
    glVertex3f(left.x, left.y + h, left.z);
    world_stats.billboards_drawn++;
  }
  if (open) glEnd();
  glColor4f(1, 1, 1, 1);
  glDepthMask(GL_TRUE);
  glEnable(GL_CULL_FACE);
}

// ---------------------------------------------------------------------------
// Flaggers

int lap_board_texture(int gates_passed, int first_lap_count, int normal_lap_count, int total_laps, int half_time_lap,
                      bool results_final) {
  // Final results and any lap past total_laps give 3, the last lap 2, the half-time lap 1, every
  // other lap 0; no laps gives 0.
  if (results_final) return 3;
  if (total_laps <= 0) return 0;
  // A lap count of zero or less becomes 1, guarding the division.
  int normal = normal_lap_count > 0 ? normal_lap_count : 1;
  // Gates before first_lap_count are lap 1, then each normal_lap_count gates adds a lap: first 10,
  // normal 8, 26 gates give 2 + 16 / 8 = 4.
  int lap = gates_passed < first_lap_count ? 1 : 2 + (gates_passed - first_lap_count) / normal;
  if (lap > total_laps) return 3;
  if (lap == total_laps) return 2;
  return lap == half_time_lap ? 1 : 0;
}

int starting_flagger_texture(float t, float t0, float walk_time, float* walk) {
  // A walk time of zero or less, or NaN, becomes 1.
  if (!(walk_time > 0)) walk_time = 1;
  *walk = clamp((t - (t0 + 1)) / walk_time, 0.0f, 1.0f);
  if (t < t0 + 0.1f) return 1;
  if (t < t0 + 0.4f) return 2;
  if (t < t0 + 1) return 3;
  if (t >= t0 + 1 + walk_time) return 5;
  return 4;
}

// Only on a change: the outgoing texture's animation is paused and the incoming one started at
// this tick.
static void show_flagger_texture(Billboard* bb, unsigned tid, int tick) {
  if (bb->texture_id == tid) return;
  if (bb->texture_id) pause_texture_animation(bb->texture_id);
  if (tid) start_texture_animation(tid, tick);
  bb->texture_id = tid;
}

static void update_flaggers(const WorldScene* scene) {
  Track* t = scene->track;
  int count = t->billboards.count;
  // Slot 0 drives the starting flagger, slot 1 the lap board; each needs an in-range billboard and
  // at least one texture.
  const SpecialFlagger& start = t->special_flaggers[0];
  if (start.billboard >= 0 && start.billboard < count && start.texture_count > 0) {
    Billboard* bb = array_at<Billboard>(&t->billboards, start.billboard);
    float walk;
    // The flagger's scale serves as the walk time.
    int k = starting_flagger_texture(scene->race_time, scene->gate_drop_time, start.scale, &walk);
    // A stage past the flagger's texture count shows its last texture.
    int index = k - 1 < start.texture_count ? k - 1 : start.texture_count - 1;
    show_flagger_texture(bb, start.texture_ids[index], scene->tick);
    // The walk starts from where the track put the flagger; the first
    // frame records it.
    static const Billboard* origin_of = nullptr;
    static float origin[3];
    // The origin is taken again only when the billboard pointer differs from the last one;
    // otherwise it survives the per-frame overwrite of x and z.
    if (origin_of != bb) {
      origin_of = bb;
      // The billboard's height becomes the lift above the ground at the start of the walk.
      origin[0] = bb->x, origin[1] = bb->height, origin[2] = bb->z;
    }
    float x = origin[0] + walk * (start.second_point[0] - origin[0]);
    float z = origin[2] + walk * (start.second_point[2] - origin[2]);
    float lift = origin[1] + walk * (start.second_point[1] - origin[1]);
    bb->x = x, bb->z = z;
    // The flagger follows the ground under its walked position plus the interpolated lift; without
    // loaded terrain the ground counts as 0.
    bb->y = (t->terrain.loaded ? height_at(&t->terrain, x, z) : 0) + lift;
  }
  const SpecialFlagger& lap = t->special_flaggers[1];
  if (lap.billboard >= 0 && lap.billboard < count && lap.texture_count > 0) {
    // The lap board index is clamped into the flagger's texture range.
    int index = clamp(scene->lap_board, 0, lap.texture_count - 1);
    show_flagger_texture(array_at<Billboard>(&t->billboards, lap.billboard), lap.texture_ids[index], scene->tick);
  }
}

// ---------------------------------------------------------------------------
// Sky

static void draw_sky(const Track* t) {
  // s scales the unit cube's corners; lo and hi inset the texture coordinates by 1/128 at each
  // edge.
  const float s = 2886.0f, lo = 1.0f / 128, hi = 127.0f / 128;
  // Corners of each face seen from inside: bottom-left, bottom-right,
  // top-right, top-left.
  static const float faces[SKY_FACES][4][3] = {
      {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}},  // north (-z)
      {{1, -1, -1}, {1, -1, 1}, {1, 1, 1}, {1, 1, -1}},      // east (+x)
      {{1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}},      // south (+z)
      {{-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}, {-1, 1, 1}},  // west (-x)
      {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},      // up
  };
  static const float uv[4][2] = {{lo, hi}, {hi, hi}, {hi, lo}, {lo, lo}};
  // Culling is off because the faces are seen from inside.
  glDisable(GL_CULL_FACE);
  for (int f = 0; f < SKY_FACES; f++) {
    unsigned tid = t->lighting.sky_id[f];
    // A face without a texture is drawn untextured in the current colour.
    if (tid) {
      glEnable(GL_TEXTURE_2D);
      bind_texture(tid);
    } else {
      glDisable(GL_TEXTURE_2D);
    }
    glBegin(GL_QUADS);
    for (int c = 0; c < 4; c++) {
      glTexCoord2f(uv[c][0], uv[c][1]);
      glVertex3f(faces[f][c][0] * s, faces[f][c][1] * s, faces[f][c][2] * s);
    }
    glEnd();
  }
  glEnable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------
// Lens flares

float linear_depth(float z, float n, float r) {
  // Turns a depth-buffer value into 0 at the near plane and 1 at the far plane: z = 0 gives 0 and
  // z = 1 gives (r - n) / (r - n) = 1. Unusable planes or a zero denominator count as far, 1.
  if (!(r > n)) return 1;
  float denom = (r - n) * z - r;
  if (denom == 0) return 1;
  return (n * (-r) / denom - n) / (r - n);
}

float flare_intensity(float x, float y, float u, float v) {
  // Intensity falls from 1 to 0 across a band of 1/32 of the smaller extent at the screen edge:
  // with u = 1, v = 0.75 the band is 0.0234, and x = 0.99 gives fx about 0.43.
  float band = fminf(u, v) / 32;
  if (!(band > 0)) return 0;
  float fx = clamp((u - fabsf(x)) / band, 0.0f, 1.0f);
  float fy = clamp((v - fabsf(y)) / band, 0.0f, 1.0f);
  return fminf(fx, fy);
}

bool flare_visible(const unsigned char rgb[3], float depth, bool directional, float view_distance) {
  // Every channel of the pixel must be above 223.
  if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) return false;
  // A directional flare needs a depth of at least 0.4; any other needs a depth growing with its
  // view distance, 0.20001 at a distance of 1000.25, clamped to [0, 1].
  if (directional) return depth >= 0.4f;
  return depth >= clamp((view_distance - 0.25f) * 0.00020001f, 0.0f, 1.0f);
}

static void draw_flares(const WorldScene* scene, const Camera* camera, int width, int height) {
  const Lighting& l = scene->track->lighting;
  float u = world_frame.extent_u, v = world_frame.extent_v;
  for (int i = 0; i < l.flares.count; i++) {
    const LensFlare* flare = array_at<LensFlare>(&l.flares, i);
    Vec3 p = vec3_from(flare->position);
    Vec3 world = flare->directional ? p : p - camera->eye;
    Vec3 view = mul_transposed(camera->rotation, world);
    if (view.z >= 0) continue;  // behind the eye
    // Projected onto the plane at distance 1, where the frustum spans plus or minus u and v.
    float sx = view.x / -view.z, sy = view.y / -view.z;
    if (fabsf(sx) > u || fabsf(sy) > v) continue;
    // Maps [-u, u] to [0, width] and [-v, v] to [0, height].
    int px = (int)((sx / u * 0.5f + 0.5f) * width), py = (int)((sy / v * 0.5f + 0.5f) * height);
    if (px < 0 || py < 0 || px >= width || py >= height) continue;
    unsigned char rgb[3];
    // Colour and depth are read back from what the frame has drawn so far at the flare's pixel.
    glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223) continue;
    float z = 1;
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
    float d = linear_depth(z, l.near_plane, l.far_plane);
    if (!flare_visible(rgb, d, flare->directional, -view.z)) continue;
    float intensity = flare_intensity(sx, sy, u, v);
    if (intensity <= 0) continue;
    // The elements are drawn in a projection spanning [-u, u] by [-v, v], so sx and sy place them
    // directly; the saved projection is restored after each flare.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-u, u, -v, v, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_BLEND);
    // Additive blending, so flare elements only brighten the frame.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    for (int e = 0; e < flare->element_count; e++) {
      const LensFlareElement& el = flare->elements[e];
      // Each element sits at its own fraction of the flare's screen position, with size as half
      // its width.
      float cx = sx * el.position[0], cy = sy * el.position[1], h = el.size;
      bind_texture(el.texture_id);
      glColor4f(el.colour[0] * intensity, el.colour[1] * intensity, el.colour[2] * intensity, intensity);
      glBegin(GL_QUADS);
      glTexCoord2f(0, 1), glVertex2f(cx - h, cy - h);
      glTexCoord2f(1, 1), glVertex2f(cx + h, cy - h);
      glTexCoord2f(1, 0), glVertex2f(cx + h, cy + h);
      glTexCoord2f(0, 0), glVertex2f(cx - h, cy + h);
      glEnd();
    }
    glColor4f(1, 1, 1, 1);
    glEnable(GL_CULL_FACE);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
  }
}

// ---------------------------------------------------------------------------
// Debug racing lines

static void draw_racing_lines(const Track* t, Vec3 eye) {
  if (!t->robot_lines) return;
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Every row holds ROBOT_LINES_PER_ROW lines.
  int lines = t->robot_line_rows * ROBOT_LINES_PER_ROW;
  for (int i = 0; i < lines; i++) {
    const RobotLine& line = t->robot_lines[i];
    if (line.count <= 0 || !line.points) continue;
    glBegin(GL_LINE_STRIP);
    for (int k = 0; k < line.count; k++) {
      const RobotLinePoint& p = line.points[k];
      float dx = p.x - eye.x, dy = p.y - eye.y, dz = p.z - eye.z;
      // Alpha falls with squared distance from the eye, from 1 down to its floor of 0.0625 at
      // about 30.6 units.
      float a = clamp(1 - 0.001f * (dx * dx + dy * dy + dz * dz), 0.0625f, 1.0f);
      glColor4f(1, 1, 0, a);
      glVertex3f(p.x, p.y, p.z);
    }
    glEnd();
  }
  glColor4f(1, 1, 1, 1);
  glEnable(GL_TEXTURE_2D);
}

// ---------------------------------------------------------------------------
// The frame

static void load_view_rotation(const Mat3& r) {
  // Rows of the model-view are the camera axes: its transpose.
  float m[16] = {r.m[0][0], r.m[0][1], r.m[0][2], 0, r.m[1][0], r.m[1][1], r.m[1][2], 0,
                 r.m[2][0], r.m[2][1], r.m[2][2], 0, 0,         0,         0,         1};
  glLoadMatrixf(m);
}

void draw_world(const Camera* camera, int width, int height, const WorldScene* scene) {
  world_stats = WorldStats{};
  render_stats = RenderStats{};
  int program_switches = shader_state.switches;
  // Another part of the program may have bound textures meanwhile.
  gl.bound[0] = gl.bound[1] = gl.bound[2] = ~0u;
  gl.active_unit = -1;
  active_unit(0);
  Track* t = scene->track;
  if (!t || !t->loaded) return;

  // Flaggers are only updated on tracks with gate counts.
  bool gates = t->first_lap_count > 0 || t->normal_lap_count > 0;
  if (gates) update_flaggers(scene);
  update_texture_animations(scene->tick);

  world_frame.eye = camera->eye;
  world_frame.rotation = camera->rotation;
  world_frame.eye_velocity = camera->velocity;
  float eye[3] = {camera->eye.x, camera->eye.y, camera->eye.z};
  set_model_camera(eye);

  float u, v;
  projection_extents(width, height, camera->fov, &u, &v);
  world_frame.extent_u = u, world_frame.extent_v = v;
  const Lighting& l = t->lighting;
  // Without usable track values the near plane is 0.5 and the far plane 10000 beyond it.
  float n = l.near_plane > 0 ? l.near_plane : 0.5f;
  float r = l.far_plane > n ? l.far_plane : n + 10000;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The frustum spans plus or minus u and v at distance 1, the same extents draw_flares projects
  // with.
  glFrustum(-u * n, u * n, -v * n, v * n, n, r);
  glMatrixMode(GL_MODELVIEW);
  // Only the rotation is loaded here; the translation follows the sky, so the sky stays centred on
  // the eye.
  load_view_rotation(camera->rotation);
  if (shader_state.in_use) {
    float env[9] = {camera->rotation.m[0][0], camera->rotation.m[0][1], camera->rotation.m[0][2],
                    camera->rotation.m[1][0], camera->rotation.m[1][1], camera->rotation.m[1][2],
                    camera->rotation.m[2][0], camera->rotation.m[2][1], camera->rotation.m[2][2]};
    // The shaders receive the camera rotation rows as their environment matrix.
    set_environment_matrix(env);
  }

  // Sky.
  glEnable(GL_DEPTH_TEST);
  // With GL_ALWAYS and depth writes off the sky fills the background and never hides anything
  // drawn after it.
  glDepthFunc(GL_ALWAYS);
  // With fugly the frame is cleared to the clear colour instead of drawing the sky.
  if (scene->fugly) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  } else {
    glClear(GL_DEPTH_BUFFER_BIT);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    // GL_DECAL shows the sky texture's own colour, unlit.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor4f(1, 1, 1, 1);
    draw_sky(t);
    glDepthMask(GL_TRUE);
  }

  // The shader programs fog by the density whether fog is on or not, and
  // GL's default density is 1: a track without fog must say 0.
  glFogf(GL_FOG_DENSITY, l.fog_density > 0 ? l.fog_density : 0.0f);
  if (l.fog_density > 0) {
    glEnable(GL_FOG);
    float fog[4] = {l.fog_colour[0], l.fog_colour[1], l.fog_colour[2], 1};
    glFogfv(GL_FOG_COLOR, fog);
  }
  // The eye translation comes after the sky, so everything from here on is placed in world space.
  glTranslatef(-camera->eye.x, -camera->eye.y, -camera->eye.z);

  // w = 0 makes LIGHT0 directional; set after the full view matrix, so the sun vector is taken in
  // world space.
  float sun[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0};
  float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1};
  float colour[4] = {l.sun_colour[0], l.sun_colour[1], l.sun_colour[2], 1};
  float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1};
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
  glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
  glEnable(GL_LIGHT0);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
  // The track's ambient light reaches the models in full.
  static const float white[4] = {1, 1, 1, 1};
  // The ambient material is white for every model drawn this frame.
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);

  glDepthFunc(GL_LEQUAL);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  if (terrain_render_ready()) {
    Vec3 forward = -mat3_column(camera->rotation, 2);
    float view[3] = {forward.x, forward.y, forward.z};
    draw_terrain(eye, view);
    // The terrain binds its own textures and programs.
    gl.bound[0] = gl.bound[1] = gl.bound[2] = ~0u;
    gl.active_unit = -1;
    active_unit(0);
  }

  glDepthFunc(GL_LEQUAL);
  // The opaque passes discard fragments with alpha at or below 0.75, so cut-out edges write no
  // depth; the test is off again for billboards and translucent bikes.
  glEnable(GL_ALPHA_TEST);
  glAlphaFunc(GL_GREATER, 0.75f);
  // At least one element, so data() is valid even with no slots.
  std::vector<float> fades(scene->slot_count > 0 ? scene->slot_count : 1);
  bike_fades(scene, fades.data());
  draw_bikes(scene, camera, fades.data(), false);
  draw_statues(scene, camera->eye);
  glDisable(GL_ALPHA_TEST);
  // Billboards come after all opaque geometry and before the translucent bikes.
  draw_billboards(scene, camera);
  draw_bikes(scene, camera, fades.data(), true);
  use_program(PROGRAM_NONE);
  if (scene->debug_level >= 2) draw_racing_lines(t, camera->eye);

  glDisable(GL_FOG);
  // Identity model-view, since flares are placed in view space.
  glLoadIdentity();
  // GL_ALWAYS keeps the flare quads from being hidden by the scene's depth.
  glDepthFunc(GL_ALWAYS);
  if (scene->lens_flare) draw_flares(scene, camera, width, height);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_LIGHTING);
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  active_unit(0);

  world_stats.triangles = render_stats.triangles;
  if (terrain_render_ready()) world_stats.triangles += terrain_render_info().triangles_drawn;
  // The program switches counted during this frame only.
  world_stats.program_changes = shader_state.switches - program_switches;
}
