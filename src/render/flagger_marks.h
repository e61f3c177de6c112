// Track flaggers warn of a crashed rider: every frame the gate each crashed
// rider still racing must pass next is marked, and a flagger whose gates
// include a marked one shows its warning picture.
#pragma once

struct Bike;
struct RaceTiming;
struct Track;

// Clears marks (one per timing gate) and marks the next gate of every rider
// in the live standings whose crash flag is set and who has not finished.
// passed_over (by slot, may be null) leaves riders out (online: remote
// riders whose last state is a second old).
void mark_crash_gates(const Track* track, const RaceTiming* timing, Bike* const* bikes, const bool* passed_over,
                      bool* marks);
// Sets every track flagger's billboard to its second texture when one of its
// gates is marked, else its first. Nothing without gate sequences.
void update_track_flaggers(Track* track, const RaceTiming* timing, Bike* const* bikes, const bool* passed_over);
