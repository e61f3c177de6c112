// The per-slot state rings: ordered insertion, the pending entries the demo
// writer takes, choosing and blending records for a tick, absence.
#include "demos/history.h"

#include <cstring>

#include "bike/bike.h"
#include "core/helpers.h"

// One ring of HISTORY_LENGTH entries per rider slot. `newest` indexes the latest entry, and older
// entries lie behind it, walking backwards with wrap().
static SlotHistory histories[HISTORY_SLOTS];
// Set only through history_set_hidden and cleared by history_reset. is_absent checks it only for
// state-driven slots, after local riders and robots have already returned present.
static bool hidden[HISTORY_SLOTS];

// The mask works because HISTORY_LENGTH is a power of two, and it also wraps negative steps:
// wrap(-1) is 127.
static int wrap(int i) { return i & (HISTORY_LENGTH - 1); }
static bool valid_slot(int slot) { return slot >= 0 && slot < HISTORY_SLOTS; }

void history_clear_slot(int slot) {
  if (!valid_slot(slot)) return;
  SlotHistory* h = &histories[slot];
  // The memset zeroes `newest` and `pending` as well. The ticks are then set to -1 so that no
  // entry reads as a record at tick 0.
  std::memset(h, 0, sizeof *h);
  for (int i = 0; i < HISTORY_LENGTH; i++) h->entries[i].tick = -1;
}

void history_reset() {
  for (int s = 0; s < HISTORY_SLOTS; s++) history_clear_slot(s);
  std::memset(hidden, 0, sizeof hidden);
}

void history_set_hidden(int slot, bool hide) {
  if (valid_slot(slot)) hidden[slot] = hide;
}

// Zero-initialised storage would read as tick 0 everywhere.
static struct HistoryInit {
  HistoryInit() { history_reset(); }
} history_init;

const SlotHistory* slot_history(int slot) { return valid_slot(slot) ? &histories[slot] : nullptr; }

// Walks back from the newest entry to the first one at or before the new tick. With ticks 10, 14,
// 18 held: 20 goes after 18; 14 is ignored; 16 replaces 18; 5 drops all three. Appending to a full
// ring overwrites the oldest entry.
void add_state_to_history(int slot, const BikeState* state, int tick) {
  if (!valid_slot(slot)) {
    show_message("add_state_to_history: slot out of range");
    return;
  }
  if (tick < 0) return;  // -1 marks an empty entry
  SlotHistory* h = &histories[slot];
  // Newest entry not later than the new tick; `stop` is where the walk ended.
  int i = h->newest, found = -1, walked = 0;
  for (; walked < HISTORY_LENGTH; walked++, i = wrap(i - 1)) {
    int t = h->entries[i].tick;
    if (t < 0) break;
    if (t <= tick) {
      found = i;
      break;
    }
  }
  if (found >= 0 && h->entries[found].tick == tick) return;
  int at;
  // An empty ring also lands here, because its walk stops at once with nothing found.
  if (found == h->newest || h->entries[h->newest].tick < 0) {
    at = wrap(h->newest + 1);
  } else {
    // Earlier than the newest: every later entry goes.
    at = found >= 0 ? wrap(found + 1) : walked == HISTORY_LENGTH ? wrap(h->newest + 1) : i;
    for (int j = at, n = 0; n < HISTORY_LENGTH; j = wrap(j + 1), n++) {
      h->entries[j].tick = -1;
      if (j == h->newest) break;
    }
  }
  h->entries[at].tick = tick;
  h->entries[at].state = *state;
  h->newest = at;
  // Counts replacements after a rewind too. The cap keeps it from exceeding what a ring can hold.
  if (h->pending < HISTORY_LENGTH) h->pending++;
}

int history_pending(int slot, HistoryEntry* out, int max) {
  if (!valid_slot(slot)) return 0;
  const SlotHistory* h = &histories[slot];
  // Only entries still held count, oldest first.
  int n = 0;
  // Entries emptied by an earlier-tick insertion stop the count, so they are never handed out.
  for (int i = h->newest; n < h->pending && h->entries[i].tick >= 0; i = wrap(i - 1)) n++;
  if (n > max) n = max;
  // When more are pending than `max`, this copies the newest `max` of them, still oldest first.
  for (int k = 0; k < n; k++) out[k] = h->entries[wrap(h->newest - (n - 1) + k)];
  return n;
}

void history_take_pending(int slot) {
  // Only the counter is reset; the entries stay for posing.
  if (valid_slot(slot)) histories[slot].pending = 0;
}

bool history_pose(int slot, int tick, int version, HistoryPose* out) {
  if (!valid_slot(slot)) return false;
  const SlotHistory* h = &histories[slot];
  const HistoryEntry* e = h->entries;
  int newest = h->newest;
  if (e[newest].tick < 0) return false;
  // Negative ticks pose as tick 0.
  int target = tick > 0 ? tick : 0;
  int older, newer;
  if (e[newest].tick >= target) {
    // Walk back to the newest entry before the tick; the oldest entry at or
    // after it stands in when there is none.
    int i = newest, after = newest, walked = 0;
    for (; walked < HISTORY_LENGTH; walked++) {
      if (e[i].tick < 0) break;
      if (e[i].tick < target) break;
      after = i;
      i = wrap(i - 1);
    }
    // The walk found no earlier record: either it hit an empty entry or it went round the full
    // ring. The target then lies before every record, so t_o is not below it and the pose below
    // takes the oldest record unblended.
    bool before_found = walked < HISTORY_LENGTH && e[i].tick >= 0;
    if (before_found) {
      older = i;
      newer = after;
    } else {
      older = after;
      newer = after == newest ? after : wrap(after + 1);
    }
  } else {
    newer = newest;
    int previous = wrap(newest - 1);
    // With the newest record before the target, the pair is the newest and its predecessor, used
    // only if that one is strictly earlier.
    older = e[previous].tick >= 0 && e[previous].tick < e[newest].tick ? previous : newest;
  }
  int t_o = e[older].tick, t_n = e[newer].tick;
  if (t_o < target && t_o != t_n) {
    int carry = t_n + HISTORY_CARRY_TICKS;
    int until = target < carry ? target : carry;
    if (t_n == target || version == 4) {
      out->state = t_n == target ? e[newer].state : e[older].state;
    } else {
      // Records at 100 and 104: target 102 gives 0.5. Target 110 gives 2.5. Target 200 is capped
      // at 104+64=168 and gives 17.
      out->state = interpolate_state(&e[older].state, &e[newer].state, (float)(until - t_o) / (float)(t_n - t_o));
    }
    out->older = e[older].state;
    out->newer = e[newer].state;
    out->tick_difference = t_n - t_o;
  } else {
    out->state = e[older].state;
    out->older = e[older].state;
    out->newer = e[older].state;
    // With a single usable record the difference is 1, so the pose never divides by zero.
    out->tick_difference = 1;
  }
  return true;
}

bool apply_history(int slot, Bike* bike, const HeightField* terrain, int tick, int version) {
  // Checked before the history is read, so a simulated bike never receives a pose.
  if (!bike || bike_simulated(bike)) return false;
  HistoryPose pose;
  if (!history_pose(slot, tick, version, &pose)) return false;
  apply_state(bike, terrain, &pose.state, &pose.older, &pose.newer, pose.tick_difference, version);
  return true;
}

bool is_absent(int slot, const Bike* bike, int kind, int tick) {
  if (!bike) return true;
  if (kind == SLOT_LOCAL || kind == SLOT_ROBOT) return false;
  if (!valid_slot(slot) || hidden[slot]) return true;
  const SlotHistory* h = &histories[slot];
  const HistoryEntry* e = h->entries;
  if (e[h->newest].tick < 0) return true;
  int oldest = h->newest;
  // Finds the oldest record by walking back while each step is strictly earlier, covering at most
  // the whole ring.
  for (int n = 1; n < HISTORY_LENGTH && e[wrap(oldest - 1)].tick >= 0 &&
                  e[wrap(oldest - 1)].tick < e[oldest].tick;
       n++)
    oldest = wrap(oldest - 1);
  // Records at 1000 through 1500: tick 872 and tick 1628 are present, while 871 and 1629 are
  // absent.
  return tick < e[oldest].tick - HISTORY_ABSENCE_TICKS || tick > e[h->newest].tick + HISTORY_ABSENCE_TICKS;
}
