// The demo calls of the race session, with the view of the race the demo
// code reads: the clock, the kinds, bikes and riders of the slots, the track.
#include "race/race_demos.h"

#include <cstdio>
#include <cstring>

#include "bike/bike.h"
#include "demos/demo_file.h"
#include "demos/history.h"
#include "platform/kuvo.h"
#include "race/session.h"
#include "track/track.h"

// Per-slot header records for a recording, filled from race.riders by open_recording and handed to
// the demo code through view()'s riders pointer.
static DemoParticipant header_riders[RACE_SLOTS];
// Index of the next stored header participant that race_demos_participant hands out; each header
// read sets it back to 0 so hand-out starts at the header's first rider.
static int next_participant;

// The "%s" format keeps a text longer than the buffer from overrunning it: it is cut and still
// terminated. A null text is copied as an empty string.
static void copy_text(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// A fresh view is built on every call. The tick is passed by pointer, so demo code reading or
// seeking sees the clock as race_step advances it. Start tick, duration and extra laps are copied
// as they are at the call. Online is 0 offline, 1 online without a server slot and 2 with one.
static DemoRace view() {
  DemoRace r = {};
  r.tick = &race.timing.tick;
  r.start_tick = race.timing.start_tick;
  r.duration = race.timing.duration;
  r.extra_laps = race.timing.extra_laps;
  r.time_trial = race.time_trial;
  r.online = race.online ? (race.has_server_slot ? 2 : 1) : 0;
  r.track_folder = current_track.folder;
  r.kinds = race.kind;
  r.bikes = race.bikes;
  r.riders = header_riders;
  r.terrain = &current_track.terrain;
  return r;
}

void race_demos_pose() {
  for (int s = 0; s < RACE_SLOTS; s++)
    if (race.bikes[s] && race.kind[s] == KIND_STATES)
      apply_history(s, race.bikes[s], &current_track.terrain, race.timing.tick, playback_version());
}

// The tick's chunk is written before the played demo is read on.
void race_demos_step() {
  DemoRace r = view();
  write_chunk(&r, false);
  read_body(&r);
}

void race_demos_message(const char* text) {
  // Returns before building a view when nothing is being recorded, so the message is dropped.
  if (!demo_recording()) return;
  DemoRace r = view();
  write_demo_message(&r, text);
}

void race_demos_close() {
  DemoRace r = view();
  // Playback is closed before the recording is stopped; stop_recording gets the view for its last
  // chunk.
  close_playback();
  stop_recording(&r);
}

const char* race_demos_read_header() {
  next_participant = 0;
  DemoRace r = view();
  // Returns null when the chosen demo's header can't be read; otherwise the track named in the
  // header.
  if (!read_header(chosen_demo(), &r)) return nullptr;
  return playback_header()->track;
}

void race_demos_race_values(int* start_tick, int* duration, int* extra_laps) {
  const DemoHeader* h = playback_header();
  // With no header the outputs are left as the caller set them.
  if (!h) return;
  *start_tick = h->start_tick;
  // Numbers from someone else's file: nothing below zero.
  *duration = h->duration > 0 ? h->duration : 0;
  *extra_laps = h->extra_laps > 0 ? h->extra_laps : 0;
  // A negative start tick is raised to 0, the same rule the two lines above apply to duration and
  // laps.
  if (*start_tick < 0) *start_tick = 0;
}

bool race_demos_participant(int slot, RiderInfo* info) {
  const DemoHeader* h = playback_header();
  // Returns false with no header or once every stored participant has been handed out. Repeated
  // calls walk the header's riders in order.
  if (!h || next_participant >= h->stored) return false;
  const DemoParticipant* p = &h->riders[next_participant];
  // The whole RiderInfo is zeroed first, so any field not copied below starts at zero.
  std::memset(info, 0, sizeof *info);
  copy_text(info->bike, sizeof info->bike, p->bike);
  copy_text(info->name, sizeof info->name, p->name);
  copy_text(info->number, sizeof info->number, p->number);
  copy_text(info->rider_texture, sizeof info->rider_texture, p->rider_texture);
  copy_text(info->head_texture, sizeof info->head_texture, p->head_texture);
  copy_text(info->bike_texture, sizeof info->bike_texture, p->bike_texture);
  copy_text(info->wheel_texture, sizeof info->wheel_texture, p->wheels_texture);
  // The participant is tied to the slot it rides in before the counter moves on to the next one.
  set_participant_slot(next_participant++, slot);
  return true;
}

static void open_recording() {
  // Every slot is copied, empty ones too, so the header's slot order matches race.riders when
  // start_recording takes the view.
  for (int s = 0; s < RACE_SLOTS; s++) {
    const RiderInfo* info = &race.riders[s];
    DemoParticipant* p = &header_riders[s];
    copy_text(p->bike, sizeof p->bike, info->bike);
    copy_text(p->name, sizeof p->name, info->name);
    copy_text(p->number, sizeof p->number, info->number);
    copy_text(p->rider_texture, sizeof p->rider_texture, info->rider_texture);
    copy_text(p->head_texture, sizeof p->head_texture, info->head_texture);
    copy_text(p->bike_texture, sizeof p->bike_texture, info->bike_texture);
    copy_text(p->wheels_texture, sizeof p->wheels_texture, info->wheel_texture);
  }
  DemoRace r = view();
  start_recording(&r);
}

void race_demos_open(bool record) {
  history_reset();
  // The record flag is passed by address so the conflict check with the playing demo's name can
  // change it before it is used.
  if (demo_playing()) check_record_conflict(playback_name(), &record);
  if (record) open_recording();
}

void race_demos_start() {
  DemoRace r = view();
  write_chunk(&r, false);
  read_body(&r);
}

void race_demos_open_lap() {
  open_recording();
  DemoRace r = view();
  // The true flag marks this first chunk of the lap file, unlike the per-tick chunks written by
  // race_demos_step.
  write_chunk(&r, true);
}

void race_demos_lap_end(bool replace_fast, bool (*add_ghost)(int slot)) {
  // A failed copy is only logged; whatever fastlap.qvdemo already holds is still loaded below.
  if (replace_fast && !copy_lap_file(current_track.folder)) kuvo_log("Can't keep the fast lap\n");
  char name[TRACK_NAME_MAX + 32];
  std::snprintf(name, sizeof name, "@%s/fastlap.qvdemo", current_track.folder);
  DemoRace r = view();
  if (!read_header(name, &r)) return;
  next_participant = 0;
  // Slot 0 is never touched. Ghosts fill slots 1 onward until the header's stored riders or the
  // slots run out.
  for (int slot = 1; slot < RACE_SLOTS && next_participant < playback_header()->stored; slot++) {
    // The index is kept because race_demos_participant advances next_participant. If add_ghost
    // then fails, that participant's slot link is set to -1 so no slot plays its states.
    int participant = next_participant;
    if (!race_demos_participant(slot, &race.riders[slot])) break;
    race.kind[slot] = KIND_STATES;
    if (!add_ghost(slot)) set_participant_slot(participant, -1);
  }
  read_body(&r);
}

bool race_demos_absent(int slot) {
  // A slot number outside the race counts as absent.
  if (slot < 0 || slot >= RACE_SLOTS) return true;
  return is_absent(slot, race.bikes[slot], race.kind[slot], race.timing.tick);
}

bool race_demos_seek(float seconds, bool accurate_skip) {
  DemoRace r = view();
  DemoSeek seek = seek_playback(&r, seconds, accurate_skip);
  // A seek that moves nothing returns false. A rewind runs one race step from the new position. A
  // skip runs race steps until the clock reaches the target.
  switch (seek.kind) {
    case DEMO_SEEK_NONE:
      return false;
    case DEMO_SEEK_REWOUND:
      if (seek.backwards) {
        for (int s = 0; s < RACE_SLOTS; s++) {
          GateRecord* rider = &race.timing.riders[s];
          int keep = 0;
          while (keep < rider->gates_passed && pass_tick(rider, keep) <= seek.target) keep++;
          // Gate records are cut back only for slots with a bike and only when some passes lie
          // past the target.
          if (race.bikes[s] && keep < rider->gates_passed) set_gates_passed(rider, keep, &race.bikes[s]->crash_flag);
        }
        // The gates passed change, so results already final are opened again.
        race.timing.results_final = false;
      }
      race_step();
      return true;
    case DEMO_SEEK_SKIP: {
      // No roost is thrown while skipping: it would only slow the skip down.
      int frequency = race.roost.frequency;
      race.roost.frequency = 0;
      while (race.timing.tick < seek.target && race.timing.track) race_step();
      // The saved frequency is put back, so roost is thrown again once the skip is done.
      race.roost.frequency = frequency;
      return true;
    }
  }
  // Reached only for a seek kind the switch does not list.
  return false;
}
