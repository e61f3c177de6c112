// Thread CPU time for the benchmarks' own ratios: work of other programs on a
// shared machine then slows neither side of a comparison.
#pragma once
#include <time.h>

inline double thread_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
