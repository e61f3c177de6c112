// The rider's half of the bike step: controls, rider springs, steering and
// stability assists, dabbing, backing up, crashes and getting back on.
#pragma once
#include "core/vec.h"

struct Bike;

enum { CRASH_DELAY_ENTRIES = 16 };

// The frame's roll: 0 upright, positive leaning to the rider's left.
float lean_angle(const Bike* bike);

// The rider comes off: the mount lets go, the limb points start at the
// feet with the rider's velocity there, and the crash counter starts.
void crash_start(Bike* bike);

// Ticks added to each crash's wait, by crash count (the last entry for
// every later crash); all 0 unless a race server sends them.
void set_crash_delays(const int delays[CRASH_DELAY_ENTRIES]);
int crash_delay(int crash_count);
