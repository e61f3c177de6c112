// Bike assembly: assets, bodies, masses and joints of one bike, its rest
// pose, physics activity, rider mass split and the net joint force rule.
#include "bike/bike.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "assets/image.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "platform/kuvo.h"

// A far anchor lets the rider body move only in the bike's plane: rotating
// about the lateral axis 50 ft ahead is nearly vertical travel at the seat.
constexpr double RIDER_MOUNT_AHEAD = -50.0;

// Copies three floats; create_bodies uses it to give each wheel its axle direction from one shared
// constant.
static void set_vector(float to[3], const float from[3]) {
  to[0] = from[0];
  to[1] = from[1];
  to[2] = from[2];
}

// Composite masses are symmetric about the body origin; only rounding
// leaves a centre offset, which ODE would refuse.
static void centre_mass(dMass* mass) {
  // In debug builds the assert stops on any offset larger than rounding; in release builds the
  // offset is zeroed whatever its size.
  assert(std::fabs(mass->c[0]) < 1e-9 && std::fabs(mass->c[1]) < 1e-9 &&
           std::fabs(mass->c[2]) < 1e-9);
  mass->c[0] = mass->c[1] = mass->c[2] = 0;
}

static void wheel_mass(dMass* mass, float hub_mass, float hub_radius, float tire_mass,
                       float tire_radius, float wheel_radius) {
  dMassSetSphereTotal(mass, hub_mass, hub_radius);
  for (int k = 0; k < 16; ++k) {
    dMass ring;
    dMassSetSphereTotal(&ring, tire_mass / 16, tire_radius);
    // Each rim sphere starts straight above the hub, then the rotation about x swings it round to
    // its own slot on the rim.
    dMassTranslate(&ring, 0, wheel_radius, 0);
    dMatrix3 rotation;
    dRFromAxisAndAngle(rotation, 1, 0, 0, k * (M_PI / 8));
    dMassRotate(&ring, rotation);
    dMassAdd(mass, &ring);
  }
  centre_mass(mass);
}

static void fork_mass(dMass* mass, const BikeModel* model) {
  dMass legs[2];
  for (int side = 0; side < 2; ++side) {
    // Direction 2 lays each cylinder's long axis along y; each leg has half the fork mass, radius
    // fork_width/8, length two thirds of fork_length, and sits half a fork width to either side.
    dMassSetCylinderTotal(&legs[side], model->fork_mass / 2, 2, model->fork_width / 8,
                          model->fork_length * 2 / 3);
    dMassTranslate(&legs[side], side == 0 ? model->fork_width / 2 : -model->fork_width / 2, 0, 0);
  }
  *mass = legs[0];
  dMassAdd(mass, &legs[1]);
  // The pair is tilted about the lateral axis by atan(dz/dy) to follow the line between the two
  // fork points; e.g. dy -2 and dz 1 give atan(-0.5), about -0.46 rad.
  double dy = model->fork_lower_pos[1] - model->fork_upper_pos[1];
  double dz = model->fork_lower_pos[2] - model->fork_upper_pos[2];
  dMatrix3 rotation;
  dRFromAxisAndAngle(rotation, 1, 0, 0, std::atan(dz / dy));
  dMassRotate(mass, rotation);
  centre_mass(mass);
}

// Two square boxes along z, each of swingarm_arm_mass (so twice that in all), as long as the
// pivot-to-axle distance, with sides a quarter of the frame width, placed half a frame width to
// either side.
static void swingarm_mass(dMass* mass, const BikeModel* model) {
  double dx = model->rear_wheel_pos[0] - model->swingarm_pivot[0];
  double dy = model->rear_wheel_pos[1] - model->swingarm_pivot[1];
  double dz = model->rear_wheel_pos[2] - model->swingarm_pivot[2];
  double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  double side = model->frame_size[0] / 4;
  dMass arms[2];
  for (int k = 0; k < 2; ++k) {
    dMassSetBoxTotal(&arms[k], model->swingarm_arm_mass, side, side, length);
    dMassTranslate(&arms[k], k == 0 ? model->frame_size[0] / 2 : -model->frame_size[0] / 2, 0, 0);
  }
  *mass = arms[0];
  dMassAdd(mass, &arms[1]);
  dMatrix3 rotation;
  // Pitches the boxes onto the pivot-to-axle line; e.g. dy 0.5 and dz -2 give -atan(-0.25), about
  // +0.245 rad.
  dRFromAxisAndAngle(rotation, 1, 0, 0, -std::atan(dy / dz));
  dMassRotate(mass, rotation);
  centre_mass(mass);
}

// The frame becomes a box and the rider a sphere, with the masses and sizes rider_mass_split
// derives from share; other bodies keep their masses, so this can run at any time after the bodies
// exist.
static void set_rider_masses(Bike* bike, float share) {
  RiderMassSplit split = rider_mass_split(&bike->model, share);
  dMass frame, rider;
  dMassSetBoxTotal(&frame, split.frame_mass, split.frame_size[0], split.frame_size[1],
                   split.frame_size[2]);
  dMassSetSphereTotal(&rider, split.rider_mass, split.rider_radius);
  dBodySetMass(bike->bodies[BIKE_FRAME], &frame);
  dBodySetMass(bike->bodies[BIKE_RIDER], &rider);
}

void set_bike_mass_distribution(Bike* bike, float share) {
  set_rider_mass_distribution(&bike->tuning, share);
  // Passes the value stored in tuning rather than share, so the bodies get whatever
  // set_rider_mass_distribution kept.
  set_rider_masses(bike, bike->tuning.rider_mass_distribution);
}

bool apply_setup(Bike* bike, const BikeSetup* setup) {
  // The frame's linear speed (length of its velocity) goes to the tuning along with the game
  // clock.
  const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
  float speed = (float)std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A refused setup returns false before any body mass changes.
  if (!apply_setup_tuning(&bike->tuning, &bike->model, setup, speed, game_clock)) return false;
  set_rider_masses(bike, bike->tuning.rider_mass_distribution);
  return true;
}

// --- Assets ---

struct SkinGroup {
  // Slot in bike->assets.textures this group fills.
  BikeSkin skin;
  int default_texture;  // BikeAsset of the model's own texture
  BikeMesh key;         // the group falls back when this one is missing
  BikeMesh second_key;  // either wheel counts; same as key otherwise
  // Number of used entries in meshes, at most six.
  int mesh_count;
  BikeMesh meshes[6];
};

// Indexed by skin in the order bike, wheels, rider, head, the same order create_bike builds its
// textures array in.
static const SkinGroup skin_groups[BIKE_SKIN_COUNT] = {
    {BIKE_SKIN_BIKE, BIKE_ASSET_BIKE_TEXTURE, BIKE_MESH_FRAME, BIKE_MESH_FRAME, 6,
     {BIKE_MESH_FRAME, BIKE_MESH_SIDE_PLATES, BIKE_MESH_FORK_UPPER, BIKE_MESH_FRONT_PLATE,
      BIKE_MESH_FORK_LOWER, BIKE_MESH_SWINGARM}},
    {BIKE_SKIN_WHEELS, BIKE_ASSET_WHEEL_TEXTURE, BIKE_MESH_FRONT_WHEEL, BIKE_MESH_REAR_WHEEL, 2,
     {BIKE_MESH_FRONT_WHEEL, BIKE_MESH_REAR_WHEEL}},
    {BIKE_SKIN_RIDER, BIKE_ASSET_RIDER_BODY_TEXTURE, BIKE_MESH_RIDER_BODY, BIKE_MESH_RIDER_BODY, 3,
     {BIKE_MESH_RIDER_PLATE, BIKE_MESH_RIDER_BODY, BIKE_MESH_RIDER_BODY_FP}},
    {BIKE_SKIN_HEAD, BIKE_ASSET_RIDER_HEAD_TEXTURE, BIKE_MESH_RIDER_HEAD, BIKE_MESH_RIDER_HEAD, 1,
     {BIKE_MESH_RIDER_HEAD}},
};

// Model asset of each mesh, and whether a missing one is reported.
static const struct {
  // Index into bike->model.assets giving the model's file name; the table is indexed by BikeMesh.
  int asset;
  // False for the rider plate and the first-person rider body, whose absence is not logged.
  bool warn;
} mesh_assets[BIKE_MESH_COUNT] = {
    {BIKE_ASSET_FRAME_MODEL, true},       {BIKE_ASSET_SIDE_PLATES_MODEL, true},
    {BIKE_ASSET_FORK_UPPER_MODEL, true},  {BIKE_ASSET_FRONT_PLATE_MODEL, true},
    {BIKE_ASSET_FORK_LOWER_MODEL, true},  {BIKE_ASSET_SWINGARM_MODEL, true},
    {BIKE_ASSET_FRONT_WHEEL_MODEL, true}, {BIKE_ASSET_REAR_WHEEL_MODEL, true},
    {BIKE_ASSET_RIDER_PLATE_MODEL, false}, {BIKE_ASSET_RIDER_BODY_MODEL, true},
    {BIKE_ASSET_RIDER_BODY_FP_MODEL, false}, {BIKE_ASSET_RIDER_HEAD_MODEL, true},
};

// Asset index of each body's collision shape, in body enum order.
static const int body_shapes[BIKE_BODY_COUNT] = {
    BIKE_ASSET_FRAME_SHAPE,      BIKE_ASSET_FRONT_WHEEL_SHAPE, BIKE_ASSET_REAR_WHEEL_SHAPE,
    BIKE_ASSET_FORK_UPPER_SHAPE, BIKE_ASSET_FORK_LOWER_SHAPE,  BIKE_ASSET_SWINGARM_SHAPE,
    BIKE_ASSET_RIDER_SHAPE,
};

// Null, empty or the word default all select the model's own texture.
static bool default_texture_name(const char* texture) {
  return !texture || !texture[0] || std::strcmp(texture, "default") == 0;
}

// The texture's file loads as a picture or sequence (following links a
// few levels); its options text is handed back (xmalloc'd or null) when
// asked for.
static bool texture_loads(const char* name, char** options) {
  // Keeps the link target, since the next pass uses it after image_file_free has released file.
  char target[1024];
  // At most four files are read; a chain needing a fifth returns false. A link to a link to a
  // picture succeeds on the third read.
  for (int depth = 0; depth < 4; ++depth) {
    ImageFile file;
    if (!read_image_file(name, true, &file)) return false;
    bool link = file.kind == IMAGE_FILE_LINK;
    if (link) std::snprintf(target, sizeof target, "%s", file.link);
    // Options come only from the final, non-link file; the caller frees them.
    if (!link && options && file.options) *options = xstrdup(file.options);
    image_file_free(&file);
    if (!link) return true;
    name = target;
  }
  return false;
}

// Leaves colour unchanged when options is null, the tag is absent or fewer than three numbers
// follow it. Each component is clamped to [0,1] and NaN becomes 0, so "[numberbackground:2,0.5,-1"
// yields 1, 0.5, 0.
static void read_colour(const char* options, const char* tag, float colour[3]) {
  const char* at = options ? std::strstr(options, tag) : nullptr;
  if (!at) return;
  float rgb[3];
  if (std::sscanf(at + std::strlen(tag), "%f,%f,%f", &rgb[0], &rgb[1], &rgb[2]) != 3) return;
  for (int k = 0; k < 3; ++k) colour[k] = std::isnan(rgb[k]) ? 0 : std::fmin(1, std::fmax(0, rgb[k]));
}

// Loads each model of one texture group, the variants of `texture` first;
// falls back to the model's own texture and plain models when the texture
// or the group's key model is missing.
static void load_skin_group(Bike* bike, const SkinGroup* group, const char* texture) {
  // The model's own texture for this group, used when the requested one is default or fails.
  const char* fallback = bike->model.assets[group->default_texture];
  char* options = nullptr;
  // Only the bike group reads number plate colours from its options.
  bool want_options = group->skin == BIKE_SKIN_BIKE;
  bool loaded = false;
  if (!default_texture_name(texture)) {
    loaded = texture_loads(texture, want_options ? &options : nullptr);
    if (!loaded) kuvo_log("Warning: Can't load %.900s\n", texture);
  }
  if (loaded) {
    for (int k = 0; k < group->mesh_count; ++k) {
      BikeMesh mesh = group->meshes[k];
      bike->assets.meshes[mesh] = load_model_for_skin(bike->model.assets[mesh_assets[mesh].asset],
                                                      texture, mesh_assets[mesh].warn);
    }
    // The custom set counts only if both the key and second_key meshes loaded; in groups where
    // they name the same mesh, that one mesh decides.
    loaded = bike->assets.meshes[group->key] && bike->assets.meshes[group->second_key];
  }
  if (!loaded) {
    // Drops options read from a rejected texture so the fallback's options take their place.
    std::free(options);
    options = nullptr;
    texture = fallback;
    // Only the bike texture's options matter here; the texture cache
    // reports a missing default when it loads it.
    if (want_options && !texture_loads(texture, &options)) kuvo_log("Warning: Can't load %.900s\n", texture);
    for (int k = 0; k < group->mesh_count; ++k) {
      BikeMesh mesh = group->meshes[k];
      const char* name = bike->model.assets[mesh_assets[mesh].asset];
      // Plain models with their own texture; the warn flag decides whether a missing one is
      // logged.
      bike->assets.meshes[mesh] = load_model(name);
      if (!bike->assets.meshes[mesh] && mesh_assets[mesh].warn) kuvo_log("Warning: Can't load %.900s\n", name);
    }
  }
  // Records the texture name the group ended up with, custom or fallback.
  bike->assets.textures[group->skin] = intern_string(texture);
  // Colours are read from whichever texture the group settled on; with no options they keep the
  // defaults load_bike_assets set.
  if (want_options) {
    read_colour(options, "[numberbackground:", bike->assets.number_background);
    read_colour(options, "[numberforeground:", bike->assets.number_foreground);
  }
  std::free(options);
}

static void load_bike_assets(Bike* bike, const char* textures[BIKE_SKIN_COUNT]) {
  // Number plates default to a white background and black foreground before the bike group may
  // override them.
  for (int k = 0; k < 3; ++k) {
    bike->assets.number_background[k] = 1;
    bike->assets.number_foreground[k] = 0;
  }
  for (int g = 0; g < BIKE_SKIN_COUNT; ++g) load_skin_group(bike, &skin_groups[g], textures[g]);
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    const char* name = bike->model.assets[body_shapes[b]];
    const Shape* shape = load_shape(name);
    if (shape) {
      // Each bike owns a copy of its shape, freed in destroy_bike; a missing shape leaves the slot
      // null from create_bike's memset.
      bike->assets.shapes[b] = copy_shape(shape);
    } else {
      kuvo_log("Warning: Can't load %.900s\n", name);
    }
  }
}

// --- Bodies and joints ---

static void model_position(const Bike* bike, int body, double position[3]) {
  const BikeModel* m = &bike->model;
  const float* p = nullptr;
  switch (body) {
    case BIKE_FRAME: p = m->frame_pos; break;
    case BIKE_FRONT_WHEEL: p = m->front_wheel_pos; break;
    case BIKE_REAR_WHEEL: p = m->rear_wheel_pos; break;
    case BIKE_FORK_UPPER: p = m->fork_upper_pos; break;
    case BIKE_FORK_LOWER: p = m->fork_lower_pos; break;
    case BIKE_SWINGARM: p = m->swingarm_pos; break;
    // The rider, and any index not listed, takes rider_pos.
    default: p = m->rider_pos; break;
  }
  for (int k = 0; k < 3; ++k) position[k] = p[k];
}

// The mount's anchor for the frame where it stands now.
static void attach_rider_mount(Bike* bike) {
  const BikeModel* m = &bike->model;
  dJointID mount = bike->joints[JOINT_RIDER_MOUNT];
  dBodyID frame = bike->bodies[BIKE_FRAME];
  // Rider is the first body and frame the second, the order joint_bodies assumes.
  dJointAttach(mount, bike->bodies[BIKE_RIDER], frame);
  dVector3 anchor, axis1, axis2;
  // Anchor at the lateral centre, at rider height and at z = RIDER_MOUNT_AHEAD in model
  // coordinates, carried through the frame's current pose.
  dBodyGetRelPointPos(frame, 0 - m->frame_pos[0], m->rider_pos[1] - m->frame_pos[1],
                      RIDER_MOUNT_AHEAD - m->frame_pos[2], anchor);
  // Axis1 leans halfway between vertical and lengthwise, axis2 is lateral; they are perpendicular,
  // and hinge2 needs non-parallel axes.
  dBodyVectorToWorld(frame, 0, 1, 1, axis1);
  dBodyVectorToWorld(frame, 1, 0, 0, axis2);
  dJointSetHinge2Anchor(mount, anchor[0], anchor[1], anchor[2]);
  dJointSetHinge2Axes(mount, axis1, axis2);
  // Both stops at 0 lock rotation about axis1, leaving the rider to swing about the lateral axis2
  // around the far anchor.
  dJointSetHinge2Param(mount, dParamLoStop, 0);
  dJointSetHinge2Param(mount, dParamHiStop, 0);
}

static void create_bodies(Bike* bike) {
  const BikeModel* m = &bike->model;
  dWorldID world = physics_world();
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    // Bodies start at model positions; reset_bike sets them again with rotations and sag.
    bike->bodies[b] = dBodyCreate(world);
    double p[3];
    model_position(bike, b, p);
    dBodySetPosition(bike->bodies[b], p[0], p[1], p[2]);
  }
  dMass mass;
  wheel_mass(&mass, m->front_hub_mass, m->front_hub_radius, m->front_tire_mass, m->front_tire_radius,
             m->front_wheel_radius);
  dBodySetMass(bike->bodies[BIKE_FRONT_WHEEL], &mass);
  wheel_mass(&mass, m->rear_hub_mass, m->rear_hub_radius, m->rear_tire_mass, m->rear_tire_radius,
             m->rear_wheel_radius);
  dBodySetMass(bike->bodies[BIKE_REAR_WHEEL], &mass);
  // The upper and lower fork get the same mass.
  fork_mass(&mass, m);
  dBodySetMass(bike->bodies[BIKE_FORK_UPPER], &mass);
  dBodySetMass(bike->bodies[BIKE_FORK_LOWER], &mass);
  swingarm_mass(&mass, m);
  dBodySetMass(bike->bodies[BIKE_SWINGARM], &mass);
  // Reads bike->tuning, so init_bike_tuning must run before create_bodies.
  set_rider_masses(bike, bike->tuning.rider_mass_distribution);
  // ODE's finite rotation mode integrates the wheels' fast spin more accurately than its default
  // infinitesimal update.
  dBodySetFiniteRotationMode(bike->bodies[BIKE_FRONT_WHEEL], 1);
  dBodySetFiniteRotationMode(bike->bodies[BIKE_REAR_WHEEL], 1);

  // Sum of all body masses at creation; later mass split changes do not recompute it here.
  bike->total_mass = 0;
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    dMass body_mass;
    dBodyGetMass(bike->bodies[b], &body_mass);
    bike->total_mass += (float)body_mass.mass;
  }

  static const float lateral[3] = {1, 0, 0};
  for (int w = 0; w < 2; ++w) {
    BikeWheel* wheel = &bike->wheels[w];
    // WHEEL_FRONT maps to the front wheel body, the other index to the rear.
    wheel->body = bike->bodies[w == WHEEL_FRONT ? BIKE_FRONT_WHEEL : BIKE_REAR_WHEEL];
    set_vector(wheel->axle, lateral);
    wheel->radius = w == WHEEL_FRONT ? m->front_wheel_radius : m->rear_wheel_radius;
    wheel->tire_radius = w == WHEEL_FRONT ? m->front_tire_radius : m->rear_tire_radius;
  }
}

static void create_joints(Bike* bike) {
  const BikeModel* m = &bike->model;
  dWorldID world = physics_world();
  dBodyID* body = bike->bodies;
  double fork[3];
  // Fork axis points from the lower to the upper fork position; steering and the slider share it.
  for (int k = 0; k < 3; ++k) fork[k] = m->fork_upper_pos[k] - m->fork_lower_pos[k];

  dJointID j = dJointCreateHinge(world, 0);
  // ODE takes hinge anchors and axes in world coordinates, read against the bodies' current
  // positions, which create_bodies set to model positions; attach order here is mirrored in
  // joint_bodies.
  dJointAttach(j, body[BIKE_FORK_LOWER], body[BIKE_FRONT_WHEEL]);
  dJointSetHingeAnchor(j, m->front_wheel_pos[0], m->front_wheel_pos[1], m->front_wheel_pos[2]);
  dJointSetHingeAxis(j, 1, 0, 0);
  bike->joints[JOINT_FRONT_AXLE] = j;

  j = dJointCreateHinge(world, 0);
  dJointAttach(j, body[BIKE_SWINGARM], body[BIKE_REAR_WHEEL]);
  dJointSetHingeAnchor(j, m->rear_wheel_pos[0], m->rear_wheel_pos[1], m->rear_wheel_pos[2]);
  dJointSetHingeAxis(j, 1, 0, 0);
  bike->joints[JOINT_REAR_AXLE] = j;

  j = dJointCreateHinge(world, 0);
  dJointAttach(j, body[BIKE_FORK_UPPER], body[BIKE_FRAME]);
  dJointSetHingeAnchor(j, m->fork_upper_pos[0], m->fork_upper_pos[1], m->fork_upper_pos[2]);
  dJointSetHingeAxis(j, fork[0], fork[1], fork[2]);
  // Steering is limited to pi/4 (45 degrees) each way.
  dJointSetHingeParam(j, dParamLoStop, -M_PI / 4);
  dJointSetHingeParam(j, dParamHiStop, M_PI / 4);
  bike->joints[JOINT_STEERING] = j;

  // The lower fork slides along the fork axis relative to the upper, with stops from -fork_travel
  // to 0 and no bounce, so it only compresses from the extended build pose.
  j = dJointCreateSlider(world, 0);
  dJointAttach(j, body[BIKE_FORK_UPPER], body[BIKE_FORK_LOWER]);
  dJointSetSliderAxis(j, fork[0], fork[1], fork[2]);
  dJointSetSliderParam(j, dParamBounce, 0);
  dJointSetSliderParam(j, dParamLoStop, -m->fork_travel);
  dJointSetSliderParam(j, dParamHiStop, 0);
  bike->joints[JOINT_FORK_SLIDE] = j;

  // The swing arm likewise travels only from -swingarm_travel to 0 radians.
  j = dJointCreateHinge(world, 0);
  dJointAttach(j, body[BIKE_SWINGARM], body[BIKE_FRAME]);
  dJointSetHingeAnchor(j, m->swingarm_pivot[0], m->swingarm_pivot[1], m->swingarm_pivot[2]);
  dJointSetHingeAxis(j, 1, 0, 0);
  dJointSetHingeParam(j, dParamBounce, 0);
  dJointSetHingeParam(j, dParamLoStop, -m->swingarm_travel);
  dJointSetHingeParam(j, dParamHiStop, 0);
  bike->joints[JOINT_SWINGARM] = j;

  // Created unattached; attach_rider_mount attaches and aligns it here and again on every reset
  // and reattach.
  bike->joints[JOINT_RIDER_MOUNT] = dJointCreateHinge2(world, 0);
  attach_rider_mount(bike);

  // ODE writes each joint's forces on its two bodies into bike->feedback after every step, through
  // pointers into the Bike, so the Bike must stay at this address while its joints exist.
  for (int k = 0; k < BIKE_JOINT_COUNT; ++k) dJointSetFeedback(bike->joints[k], &bike->feedback[k]);
}

Bike* create_bike(const char* model_name, int slot, const char* number, const char* rider_texture,
                  const char* head_texture, const char* bike_texture, const char* wheel_texture) {
  // The physics world must exist, since bodies and joints are created in it.
  assert(physics_running());
  Bike* bike = (Bike*)xmalloc(sizeof(Bike));
  // Zeroing gives null asset, mesh and shape slots and zero state before anything loads.
  std::memset(bike, 0, sizeof *bike);
  // The resolved model is copied into the bike by value; a null name is resolved as the empty
  // string.
  bike->model = *resolve_bike_model(model_name ? model_name : "");
  bike->slot = slot;
  // A null number becomes empty; a longer one is cut to fit the buffer.
  std::snprintf(bike->number, sizeof bike->number, "%s", number ? number : "");
  const char* textures[BIKE_SKIN_COUNT] = {bike_texture, wheel_texture, rider_texture, head_texture};
  // Order matters: tuning before bodies because set_rider_masses reads it, joints after the bodies
  // they join, reset last for the rest pose.
  load_bike_assets(bike, textures);
  init_bike_tuning(&bike->tuning, &bike->model);
  create_bodies(bike);
  create_joints(bike);
  reset_bike(bike);
  return bike;
}

void destroy_bike(Bike* bike) {
  if (!bike) return;
  // Joints go before the bodies they join.
  for (int k = 0; k < BIKE_JOINT_COUNT; ++k) dJointDestroy(bike->joints[k]);
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) dBodyDestroy(bike->bodies[b]);
  // Frees the per-bike shape copies made in load_bike_assets.
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) free_shape(bike->assets.shapes[b]);
  // The number plate texture is the renderer's; it deletes it with the bike.
  std::free(bike);
}

// Zeroes every body's pending force and torque so none carries into the next step.
static void clear_accumulators(Bike* bike) {
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    dBodySetForce(bike->bodies[b], 0, 0, 0);
    dBodySetTorque(bike->bodies[b], 0, 0, 0);
  }
}

static void enable_bodies(Bike* bike, bool on) {
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    if (on) {
      dBodyEnable(bike->bodies[b]);
    } else {
      dBodyDisable(bike->bodies[b]);
    }
  }
}

// The build pose has the fork and the swing arm exactly on their extension
// stops. A bike standing exactly still there gives ODE's exact solver a tie
// it cannot pivot through ("LCP internal error, s <= 0"): it then drops the
// remaining constraint forces, the bike falls exactly still again and the
// failure repeats every tick. Starting both a hair into their travel keeps
// the stops out of the first steps; any motion after that breaks the tie.
constexpr double REST_SAG = 1.0 / (1 << 24);  // ft of fork, rad of swing arm

// Moves the lower fork and front wheel REST_SAG along the unit fork axis toward the upper fork,
// into slider travel, and turns the swing arm and rear wheel about the pivot by -REST_SAG.
static void ease_off_stops(Bike* bike) {
  const BikeModel* m = &bike->model;
  double axis[3], len = 0;
  for (int k = 0; k < 3; ++k) {
    axis[k] = m->fork_upper_pos[k] - m->fork_lower_pos[k];
    len += axis[k] * axis[k];
  }
  len = std::sqrt(len);
  for (int b : {BIKE_FORK_LOWER, BIKE_FRONT_WHEEL}) {
    const dReal* p = dBodyGetPosition(bike->bodies[b]);
    // Dividing by len gives the unit axis; a fork axis of (0,3,-4), length 5, moves each body by
    // REST_SAG times (0,0.6,-0.8).
    dBodySetPosition(bike->bodies[b], p[0] + axis[0] / len * REST_SAG, p[1] + axis[1] / len * REST_SAG,
                     p[2] + axis[2] / len * REST_SAG);
  }
  // The swing arm's angle against the frame falls as it compresses.
  dMatrix3 turn;
  dRFromAxisAndAngle(turn, 1, 0, 0, -REST_SAG);
  const float* pivot = m->swingarm_pivot;
  for (int b : {BIKE_SWINGARM, BIKE_REAR_WHEEL}) {
    const dReal* p = dBodyGetPosition(bike->bodies[b]);
    double d[3] = {p[0] - pivot[0], p[1] - pivot[1], p[2] - pivot[2]};
    double q[3];
    // dMatrix3 stores rows of four, so turn[4*i+j] is row i, column j; this rotates the offset
    // from the pivot.
    for (int i = 0; i < 3; ++i) q[i] = turn[4 * i] * d[0] + turn[4 * i + 1] * d[1] + turn[4 * i + 2] * d[2];
    dBodySetPosition(bike->bodies[b], pivot[0] + q[0], pivot[1] + q[1], pivot[2] + q[2]);
    // Setting the rotation outright is right only because reset_bike has just given these bodies
    // the identity.
    dBodySetRotation(bike->bodies[b], turn);
  }
}

void reset_bike(Bike* bike) {
  const BikeModel* m = &bike->model;
  dMatrix3 identity;
  dRSetIdentity(identity);
  // Each body ordered before BIKE_RIDER returns to its model position, unrotated; the rider is
  // seated afterwards relative to the frame.
  for (int b = 0; b < BIKE_RIDER; ++b) {
    double p[3];
    model_position(bike, b, p);
    dBodySetPosition(bike->bodies[b], p[0], p[1], p[2]);
    dBodySetRotation(bike->bodies[b], identity);
  }
  // Must follow the positioning above and precede seating the rider, whose seat is read from the
  // frame.
  ease_off_stops(bike);
  dBodyID frame = bike->bodies[BIKE_FRAME];
  dBodyID rider = bike->bodies[BIKE_RIDER];
  dVector3 seat;
  dBodyGetRelPointPos(frame, m->rider_pos[0] - m->frame_pos[0], m->rider_pos[1] - m->frame_pos[1],
                      m->rider_pos[2] - m->frame_pos[2], seat);
  dBodySetPosition(rider, seat[0], seat[1], seat[2]);
  dBodySetRotation(rider, dBodyGetRotation(frame));
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    dBodySetLinearVel(bike->bodies[b], 0, 0, 0);
    dBodySetAngularVel(bike->bodies[b], 0, 0, 0);
  }
  clear_accumulators(bike);
  // Reattached after the rider moved, since a crash may have let the mount go and its anchor comes
  // from the frame's present pose.
  attach_rider_mount(bike);
  // Motors are set every step; none may act on the first step after a reset.
  dJointSetHingeParam(bike->joints[JOINT_FRONT_AXLE], dParamFMax, 0);
  dJointSetHingeParam(bike->joints[JOINT_REAR_AXLE], dParamFMax, 0);
  dJointSetSliderParam(bike->joints[JOINT_FORK_SLIDE], dParamFMax, 0);
  dJointSetHingeParam(bike->joints[JOINT_SWINGARM], dParamFMax, 0);

  std::memset(&bike->controls, 0, sizeof bike->controls);
  bike->gear = 0;
  bike->last_shift = 0;
  bike->engine_speed = 0;
  bike->crank_angle = 0;
  bike->crash_flag = 0;
  bike->crash_counter = 0;
  bike->collision = 0;
  // -1 marks that no contact has happened yet.
  bike->last_bike_contact_tick = -1;
  bike->first_bike_contact_tick = -1;
  bike->foot_down = 0;
  bike->lean_indicator = 0;
  bike->landing_damping = 1;
  std::memset(bike->rider_velocity, 0, sizeof bike->rider_velocity);
  std::memset(bike->robot_contact_values, 0, sizeof bike->robot_contact_values);
  // Zeroed so cancel_joint_forces adds nothing left from before the reset.
  std::memset(bike->feedback, 0, sizeof bike->feedback);
  for (int w = 0; w < 2; ++w) std::memset(&bike->wheels[w].contact, 0, sizeof bike->wheels[w].contact);
  // Full activity with enabled bodies: fully simulated again.
  bike->activity = 1;
  enable_bodies(bike, true);
}

// Seats the rider as reset_bike does but keeps the bike moving: the rider takes the frame's
// velocities, so the mount does not snap it to a stop.
void reattach_rider(Bike* bike) {
  const BikeModel* m = &bike->model;
  dBodyID frame = bike->bodies[BIKE_FRAME];
  dBodyID rider = bike->bodies[BIKE_RIDER];
  dVector3 seat;
  dBodyGetRelPointPos(frame, m->rider_pos[0] - m->frame_pos[0], m->rider_pos[1] - m->frame_pos[1],
                      m->rider_pos[2] - m->frame_pos[2], seat);
  dBodySetPosition(rider, seat[0], seat[1], seat[2]);
  dBodySetRotation(rider, dBodyGetRotation(frame));
  const dReal* v = dBodyGetLinearVel(frame);
  dBodySetLinearVel(rider, v[0], v[1], v[2]);
  const dReal* w = dBodyGetAngularVel(frame);
  dBodySetAngularVel(rider, w[0], w[1], w[2]);
  attach_rider_mount(bike);
}

// Shifts positions only; velocities and rotations stay, and the joints, which ODE keeps relative
// to the bodies, follow.
void move_bike(Bike* bike, double dx, double dy, double dz) {
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    const dReal* p = dBodyGetPosition(bike->bodies[b]);
    dBodySetPosition(bike->bodies[b], p[0] + dx, p[1] + dy, p[2] + dz);
  }
}

// Resets to the rest pose in model coordinates, turns the whole bike by angle about the vertical y
// axis through the model origin, then moves it by (x, y, z).
void place_bike(Bike* bike, double x, double y, double z, double angle) {
  reset_bike(bike);
  dMatrix3 turn;
  dRFromAxisAndAngle(turn, 0, 1, 0, angle);
  // Joints keep their anchors and axes relative to the bodies, so turning
  // every body together leaves them as they were.
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    const dReal* p = dBodyGetPosition(bike->bodies[b]);
    double q[3];
    // Same row-major indexing as ease_off_stops; with angle pi/2 a body at (0,0,1) lands at
    // (1,0,0).
    for (int i = 0; i < 3; ++i) q[i] = turn[4 * i] * p[0] + turn[4 * i + 1] * p[1] + turn[4 * i + 2] * p[2];
    dBodySetPosition(bike->bodies[b], q[0] + x, q[1] + y, q[2] + z);
    dMatrix3 r;
    // Each orientation is composed with turn so every body keeps its orientation relative to the
    // others.
    dMultiply0_333(r, turn, dBodyGetRotation(bike->bodies[b]));
    dBodySetRotation(bike->bodies[b], r);
  }
}

// --- Physics activity ---

void activate_bike(Bike* bike) {
  // At or below BIKE_STATE_DRIVEN_ACTIVITY the bodies were disabled, so forces left in their
  // accumulators are cleared before they run again.
  if (bike->activity <= BIKE_STATE_DRIVEN_ACTIVITY) clear_accumulators(bike);
  bike->activity = 1;
  enable_bodies(bike, true);
}

// Switches off at once: activity 0 and every body disabled.
void deactivate_bike(Bike* bike) {
  if (bike->activity <= BIKE_STATE_DRIVEN_ACTIVITY) clear_accumulators(bike);
  bike->activity = 0;
  enable_bodies(bike, false);
}

void touch_bike(Bike* bike) {
  // Above the threshold nothing changes; at 0 or below the bike returns to full simulation.
  if (bike->activity <= 0) {
    clear_accumulators(bike);
    bike->activity = 1;
    enable_bodies(bike, true);
  } else if (bike->activity <= BIKE_STATE_DRIVEN_ACTIVITY) {
    // Recently handed back to its states: keep it there until it has
    // been left alone for a while.
    clear_accumulators(bike);
    bike->activity = BIKE_STATE_DRIVEN_ACTIVITY;
    enable_bodies(bike, false);
  }
}

// Each call lowers activity by PHYSICS_STEP, clamped to [0,1], so from 1 it reaches 0 after
// 1/PHYSICS_STEP calls; bodies stay enabled only while above BIKE_STATE_DRIVEN_ACTIVITY.
void fade_bike(Bike* bike) {
  if (bike->activity > 0) {
    if (bike->activity <= BIKE_STATE_DRIVEN_ACTIVITY) clear_accumulators(bike);
    bike->activity = std::fmin(1.0f, std::fmax(0.0f, bike->activity - (float)PHYSICS_STEP));
  }
  enable_bodies(bike, bike->activity > BIKE_STATE_DRIVEN_ACTIVITY);
}

// Same test fade_bike uses to decide whether bodies are enabled.
bool bike_simulated(const Bike* bike) { return bike->activity > BIKE_STATE_DRIVEN_ACTIVITY; }

// --- Net joint force ---

// The bodies each joint joins, as create_joints attaches them; only the
// rider mount is ever let go (a crash) and attached again the same way.
static const int joint_bodies[BIKE_JOINT_COUNT][2] = {
    {BIKE_FORK_LOWER, BIKE_FRONT_WHEEL}, {BIKE_SWINGARM, BIKE_REAR_WHEEL}, {BIKE_FORK_UPPER, BIKE_FRAME},
    {BIKE_FORK_UPPER, BIKE_FORK_LOWER},  {BIKE_SWINGARM, BIKE_FRAME},      {BIKE_RIDER, BIKE_FRAME},
};

// Sums every joint's forces on both its bodies from the last step's feedback; paired joint forces
// cancel, so what remains is a residual, which the frame receives negated. Torques are taken about
// the frame's position.
void cancel_joint_forces(Bike* bike) {
  // Does nothing before tick 2 or while the crash counter runs.
  if (physics_tick() < 2 || bike->crash_counter > 0) return;
  // A rider mount with no first body has been let go, so its row in joint_bodies no longer holds.
  if (!dJointGetBody(bike->joints[JOINT_RIDER_MOUNT], 0)) return;
  const dReal* origin = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
  // Each body's offset once: several joints share a body.
  double offsets[BIKE_BODY_COUNT][3];
  for (int b = 0; b < BIKE_BODY_COUNT; ++b) {
    const dReal* p = dBodyGetPosition(bike->bodies[b]);
    offsets[b][0] = p[0] - origin[0];
    offsets[b][1] = p[1] - origin[1];
    offsets[b][2] = p[2] - origin[2];
  }
  double force[3] = {0, 0, 0};
  double torque[3] = {0, 0, 0};
  for (int k = 0; k < BIKE_JOINT_COUNT; ++k) {
    const dJointFeedback* f = &bike->feedback[k];
    // f1 acts on the first body and f2 on the second, so joint_bodies must keep create_joints'
    // attach order.
    const double* r1 = offsets[joint_bodies[k][0]];
    const double* r2 = offsets[joint_bodies[k][1]];
    // Written out: as a loop the compiler kept its index arithmetic.
    force[0] += f->f1[0] + f->f2[0];
    force[1] += f->f1[1] + f->f2[1];
    force[2] += f->f1[2] + f->f2[2];
    // Each force's moment about the frame is r cross f; r1 (0,1,0) with f1 (0,0,10) adds 10 to x.
    torque[0] += f->t1[0] + f->t2[0] + (r1[1] * f->f1[2] - r1[2] * f->f1[1]) + (r2[1] * f->f2[2] - r2[2] * f->f2[1]);
    torque[1] += f->t1[1] + f->t2[1] + (r1[2] * f->f1[0] - r1[0] * f->f1[2]) + (r2[2] * f->f2[0] - r2[0] * f->f2[2]);
    torque[2] += f->t1[2] + f->t2[2] + (r1[0] * f->f1[1] - r1[1] * f->f1[0]) + (r2[0] * f->f2[1] - r2[1] * f->f2[0]);
  }
  // Negated so the net joint force and moment on the bike as a whole become zero.
  dBodyAddForce(bike->bodies[BIKE_FRAME], -force[0], -force[1], -force[2]);
  dBodyAddTorque(bike->bodies[BIKE_FRAME], -torque[0], -torque[1], -torque[2]);
}
