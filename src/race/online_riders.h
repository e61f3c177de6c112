// The other riders of an online race as this race sees them: which of them
// take part in collisions and which are hidden (not heard from for a second,
// or finished, without a gate or off course while the local rider races on),
// and how a remote bike woken by a touch is steered back onto its received
// states. The network session fills RaceOnline; the race never includes it.
#pragma once
#include "race/timing.h"

struct RaceOnline {
  int last_update[RACE_SLOTS];  // race tick the newest state arrived, -1 = never
  float off_course_bias;        // seconds
  float off_course_scale;
};
extern RaceOnline race_online;

// Nobody heard from; the race rule values at their defaults (10 s, 1.5).
void race_online_reset();

// A remote rider whose newest state is less than a second old.
bool online_heard(int slot);
// While the live standings hold more than one rider and the off-course bias
// has passed since the start: a remote rider who has finished, has passed no
// gate or is off course, unless the local rider is one of those itself.
bool online_set_aside(int slot);

// Tick 3 online: the local bike against the ground and the statues, then,
// with a grid slot, against every remote bike that takes part; marks the
// hidden bikes for drawing and sound.
void online_collide();
// Tick 7 online: a remote bike's activity fades, and while a touch keeps it
// simulated it is pulled towards where its states say it is.
void online_extrapolate(int slot);
