// The program's one random generator: MT19937 with the published seeding, so
// races, roost and robots draw the same numbers on every machine (demos and
// replays depend on the draw order).
#pragma once
#include <cstdint>

struct Mt19937 {
  uint32_t state[624];
  int index;
};

void mt_seed(Mt19937* mt, uint32_t seed);
uint32_t mt_next(Mt19937* mt);
// (r AND 0x7fffffff) x 2^-31, in [0, 1).
inline float mt_f31(Mt19937* mt) { return float(mt_next(mt) & 0x7fffffffu) * (1.0f / 2147483648.0f); }
// (r AND 0xffffff) / (2^24 - 1), in [0, 1].
inline float mt_f24(Mt19937* mt) { return float(mt_next(mt) & 0xffffffu) / 16777215.0f; }
