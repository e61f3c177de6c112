// The state history: for each of the 160 rider slots a ring of the last 128
// records with their ticks, fed by recording, demo playback and the network,
// and read to pose state-driven bikes at any tick. A fixed array; nothing
// here allocates.
#pragma once
#include <cstdint>

#include "demos/bike_state.h"

struct Bike;
struct HeightField;

enum {
  HISTORY_SLOTS = 160,
  HISTORY_LENGTH = 128,
  HISTORY_CARRY_TICKS = 64,    // a bike is carried on this far past its last record
  HISTORY_ABSENCE_TICKS = 128, // hidden this far before its first or after its last record
};

struct HistoryEntry {
  int32_t tick;  // -1 = empty
  BikeState state;
};

struct SlotHistory {
  HistoryEntry entries[HISTORY_LENGTH];
  int newest;   // index of the newest entry
  int pending;  // entries added since the last demo write, at most 128
};

// Empties every slot (ticks -1, records zero, no pending entries).
void history_reset();
void history_clear_slot(int slot);
const SlotHistory* slot_history(int slot);  // null outside 0 ... 159

// Keeps entries ordered by tick: the same tick twice keeps the first
// record; an earlier tick becomes the newest and drops every later entry.
void add_state_to_history(int slot, const BikeState* state, int tick);

// The pending entries of a slot, oldest first (at most `max`); returns the
// number copied. history_take_pending then forgets them.
int history_pending(int slot, HistoryEntry* out, int max);
void history_take_pending(int slot);

// Which records pose a slot at `tick`: the record (blended or extrapolated
// up to 64 ticks past the newest), the pair its velocities come from and
// their tick difference. False when the slot has no records. Version-4
// demos are never blended.
struct HistoryPose {
  BikeState state, older, newer;
  int tick_difference;
};
bool history_pose(int slot, int tick, int version, HistoryPose* out);

// Poses the slot's state-driven bike for the tick (version: the played
// demo's, else 5). A simulated bike is left alone. False when nothing was posed.
bool apply_history(int slot, Bike* bike, const HeightField* terrain, int tick, int version);

// Slot kinds as the race keeps them.
enum { SLOT_LOCAL = 0, SLOT_STATES = 1, SLOT_ROBOT = 2 };

// Online the race adds its own reasons (a rider not heard from for a
// second, one off course): a slot marked hidden is absent whatever its
// records say. history_reset clears the marks.
void history_set_hidden(int slot, bool hidden);

// Offline absence: no bike; a state-driven bike without records, or more
// than a second before its oldest record or after its newest. Local riders
// and robots are always present.
bool is_absent(int slot, const Bike* bike, int kind, int tick);
