// The race's roost and wear: wheel records taken from the bikes, the
// rotating order in which bikes throw roost, the roost contact query for
// bikes that follow states, and erosion under the bikes simulated here.
#pragma once

struct Bike;
struct ErosionQueue;
struct HeightField;
struct Mt19937;
struct RoostPool;

// Tick 4: every bike present throws roost, starting with the (tick mod
// count)-th of them in slot order. Bikes of kind 1 have their wheels'
// contact records filled by the roost query first.
void race_emit_roost(RoostPool* pool, const HeightField* hf, Bike* const* bikes, const int* kinds, int slots,
                     int tick, Mt19937* random);
// Tick 6: wear under every bike not of kind 1; queues[slot] is its ring.
void race_erode(ErosionQueue* queues, HeightField* hf, Bike* const* bikes, const int* kinds, int slots, float amount);
