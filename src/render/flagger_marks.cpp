// The crashed-rider warning of the track flaggers.
#include "render/flagger_marks.h"

#include "bike/bike.h"
#include "race/timing.h"
#include "track/track.h"

#include <memory>

void mark_crash_gates(const Track* track, const RaceTiming* timing, Bike* const* bikes, const bool* passed_over,
                      bool* marks) {
  // Every mark starts cleared, so only this frame's crashed riders light a gate.
  for (int g = 0; g < track->gate_count; g++) marks[g] = false;
  int F = track->first_lap_count, L = track->normal_lap_count;
  for (int i = 0; i < timing->live_count; i++) {
    int slot = timing->live[i].slot;
    const Bike* bike = bikes[slot];
    if (!bike || !bike->crash_flag || timing->riders[slot].finished) continue;
    if (passed_over && passed_over[slot]) continue;
    // gates_passed is the next position to pass, so its gate is the one the rider still has to
    // reach.
    int k = timing->riders[slot].gates_passed;
    if (k >= F && L <= 0) continue;  // no normal lap: nothing comes after the first
    int gate = race_gate(track, k);
    // A gate index outside the gate list marks nothing.
    if (gate >= 0 && gate < track->gate_count) marks[gate] = true;
  }
}

void update_track_flaggers(Track* track, const RaceTiming* timing, Bike* const* bikes, const bool* passed_over) {
  if (!track_has_gates(track)) return;
  // One mark per gate, freed when the function returns.
  std::unique_ptr<bool[]> marks(new bool[track->gate_count]);
  mark_crash_gates(track, timing, bikes, passed_over, marks.get());
  for (int f = 0; f < track->flaggers.count; f++) {
    const Flagger* flagger = array_at<Flagger>(&track->flaggers, f);
    // A flagger without a valid billboard is skipped.
    if (flagger->billboard < 0 || flagger->billboard >= track->billboards.count) continue;
    bool warn = false;
    for (int k = 0; k < 4; k++) {
      int g = flagger->gates[k];
      if (g >= 0 && g < track->gate_count && marks[g]) warn = true;
    }
    // Index 1 of texture_ids is the warning picture and 0 the calm one. The texture is set on
    // every call, so it reverts once none of the flagger's gates is marked.
    array_at<Billboard>(&track->billboards, flagger->billboard)->texture_id = flagger->texture_ids[warn ? 1 : 0];
  }
}
