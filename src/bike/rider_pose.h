// The drawn rider's pose, from the bodies and the rider state: two-bone
// limbs reaching for grips, pegs or the ground, the nine bones of the body
// model and the head, all in world coordinates and allocation-free. The
// feet also place the limb points when a crash begins.
#pragma once
#include "bike/catalogue.h"
#include "core/vec.h"

struct Bike;

// Middle joint of a limb from root to target with segment lengths l1 and
// l2, bent towards the hint; the reach is limited to 0.95 of l1 + l2.
Vec3 limb_joint(Vec3 root, Vec3 target, float l1, float l2, Vec3 hint);

struct FootPoints {
  Vec3 feet[2];     // left, right
  float weight[2];  // 0 on the peg ... 1 on the ground or the limb point
};
FootPoints foot_points(const Bike* bike);

struct Bone {
  Vec3 position;
  Vec3 axes[3];  // the world images of the bone's x, y and z axes (columns)
};
// Bones in the model's order: forearms, upper arms, shins, thighs (left,
// right each), torso.
void rider_pose(const Bike* bike, Bone bones[RIDER_BONE_COUNT]);
Bone head_pose(const Bike* bike);
