// MT19937 as published: init_genrand seeding and the tempered 32-bit output.
#include "core/helpers.h"

// Seeds word 0 directly and each later word from the one before; index 624 makes the first mt_next
// regenerate the whole state.
void mt_seed(Mt19937* mt, uint32_t seed) {
  mt->state[0] = seed;
  for (int i = 1; i < 624; i++)
    mt->state[i] = 1812433253u * (mt->state[i - 1] ^ (mt->state[i - 1] >> 30)) + uint32_t(i);
  mt->index = 624;
}

// The whole 624-word block is regenerated at once whenever every word has been used, then each
// call tempers one word; the draw order therefore depends only on the seed and the number of
// calls.
uint32_t mt_next(Mt19937* mt) {
  if (mt->index >= 624) {
    for (int i = 0; i < 624; i++) {
      uint32_t y = (mt->state[i] & 0x80000000u) | (mt->state[(i + 1) % 624] & 0x7fffffffu);
      mt->state[i] = mt->state[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
    }
    mt->index = 0;
  }
  uint32_t y = mt->state[mt->index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  y ^= y >> 18;
  return y;
}
