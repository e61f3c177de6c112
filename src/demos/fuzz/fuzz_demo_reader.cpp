// The demo reader as playback drives it: the header, the body read step by
// step into the state history, a rewind and a skip, over any bytes.
#include <cstdint>

#include "../../assets/fuzz/fuzz_setup.h"
#include "demos/demo_file.h"
#include "demos/history.h"
#include "files/stream.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_isolate_data_folders();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int kinds[HISTORY_SLOTS];
  static Bike* bikes[HISTORY_SLOTS];
  static float presence[HISTORY_SLOTS];
  for (int s = 0; s < HISTORY_SLOTS; s++) kinds[s] = SLOT_STATES;
  history_reset();
  if (!read_header_from(stream_open_memory(data, size))) return 0;
  const DemoHeader* header = playback_header();
  for (int p = 0; p < header->stored; p++) set_participant_slot(p, p);
  int tick = 0;
  DemoRace race = {};
  race.tick = &tick;
  race.kinds = kinds;
  race.bikes = bikes;
  race.sound_presence = presence;
  race.time_trial = size > 0 && (data[size - 1] & 1);
  for (int step = 0; step < 400; step++) {
    read_body(&race);
    tick++;
    if (step == 300) seek_playback(&race, -1.0f, false);
  }
  seek_playback(&race, 1.0f, false);
  demos_reset();
  return 0;
}
