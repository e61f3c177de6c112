// The robot line files: read into the store of a small track with two
// first-lap and two normal-lap gates, written back and read again.
#include <cstdint>

#include "../../assets/fuzz/fuzz_setup.h"
#include "files/stream.h"
#include "robots/lines.h"
#include "robots/planner.h"
#include "track/track.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_isolate_data_folders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int first[] = {0, 1}, normal[] = {1, 0};
  Track track;
  track_create_empty(&track, "fuzz", 3, 1.0f);
  track.first_lap = first;
  track.first_lap_count = track.first_lap_real = 2;
  track.normal_lap = normal;
  track.normal_lap_count = track.normal_lap_real = 2;
  lines_create_store(&track);
  Stream* stream = stream_open_memory(data, size);
  read_lines(&track, stream);
  data_close(stream);
  prune_lines(&track);
  RobotPlans plans;
  plan_lines(&track, &plans, 0);
  Stream* out = stream_open_memory_writer();
  write_lines(&track, out);
  size_t written = 0;
  const char* bytes = stream_memory_bytes(out, &written);
  lines_clear_store(&track);
  Stream* again = stream_open_memory(bytes, written);
  if (!read_lines(&track, again)) __builtin_trap();  // what we write we must read
  data_close(again);
  data_close(out);
  track.first_lap = track.normal_lap = nullptr;  // static, not the track's to free
  track_deallocate(&track);
  return 0;
}
