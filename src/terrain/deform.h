// Ground that wears: `deform` bends the heights around a point, and each
// bike's ring of erosion entries turns where its wheels pushed into a rut
// with a berm behind it, once the bike has moved on.
#pragma once

struct HeightField;

// The terrain renderer's update for samples [i0, i1] x [j0, j1] (unclipped;
// the renderer clamps). Null while nothing draws the ground.
extern void (*terrain_changed_hook)(int i0, int j0, int i1, int j1);

// Adds amount x weight to the samples within r of (x, z); the weight is 1
// at the centre and falls smoothly to 0 at r. A locked terrain keeps its
// heights, but the renderer is still told and the version still counts.
void deform(HeightField* hf, float x, float z, float r, float amount);

// A point where a wheel pushed on the ground, with the horizontal push
// already scaled by how fast the wheel moved.
struct ErosionEntry {
  float x, z;
  float force_x, force_z;
};

enum { EROSION_QUEUE_SIZE = 1024 };

// One bike's pending wear. Equal indices mean empty; one slot always stays
// unused, so at most 1023 entries wait.
struct ErosionQueue {
  ErosionEntry entries[EROSION_QUEUE_SIZE];
  int read, write;
};

void erosion_queue_clear(ErosionQueue* queue);
int erosion_queue_count(const ErosionQueue* queue);

// What wear needs of a wheel, copied from its contact record and body.
struct WheelWear {
  float point[3];     // contact point
  float depth;        // 0 = not touching
  float force[3];     // the contact joint's force on the wheel in the last world step
  float velocity[3];  // of the wheel body
};

// Queues where the wheel pushed, when it touches, moves fast enough to dig
// and pushes harder than the surface's erode_lower.
void record_erosion(ErosionQueue* queue, const HeightField* hf, const WheelWear* wheel);

// Records both wheels (front first), then applies up to four entries that
// lie at least 10 units from the bike's frame (x, z): each lowers the
// ground where the wheel pushed and raises it where the dirt went, unless
// the pile would climb too steeply. `amount` is the --erode value.
void apply_erosion(ErosionQueue* queue, HeightField* hf, const WheelWear wheels[2], const float frame[3],
                   float amount);
