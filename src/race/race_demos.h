// The race session's demo work: posing played-back riders, recording and
// playing each tick, the demo steps of the reset, time-trial lap files and
// rewind and skip. Each is called from one place of the session.
#pragma once

struct RiderInfo;

// Tick 1: every slot of kind 1 with a bike takes its state for the tick.
void race_demos_pose();
// Tick 11: record, then read on in the played demo.
void race_demos_step();
// Reset 3, a time-trial lap end and abort: the played demo and the
// recording (its last chunk written) closed.
void race_demos_close();
// Reset 7: reads the chosen demo's header (the time trial's fast lap, or
// the default demo, when none is chosen); its track folder, or null.
const char* race_demos_read_header();
// Reset 7, a demo played: its race's start tick, duration and laps.
void race_demos_race_values(int* start_tick, int* duration, int* extra_laps);
// Reset 10: the played demo's next participant rides in `slot`; false when
// none is left.
bool race_demos_participant(int slot, RiderInfo* info);
// Reset 13: the histories cleared; recording opened when asked (never into
// the demo being played).
void race_demos_open(bool record);
// A message line from the race server goes into the demo being recorded.
void race_demos_message(const char* text);
// Reset 18: the first chunk written and the first played chunk read.
void race_demos_start();
// Time trial: a new lastlap recording with its first chunk.
void race_demos_open_lap();
// Time trial, a lap ended: lastlap.qvdemo copied over fastlap.qvdemo when
// asked, then fastlap.qvdemo's riders as ghosts in slots 1, 2, ... through
// `add_ghost`, which creates the slot's bike from its rider info.
void race_demos_lap_end(bool replace_fast, bool (*add_ghost)(int slot));
// Whether a slot's bike is hidden and silent this tick (the offline rules;
// the network adds its own).
bool race_demos_absent(int slot);
// The Rewind (-1) and Skip (+1) keys: moves the played demo and runs the
// race steps the move needs. False when nothing could move.
bool race_demos_seek(float seconds, bool accurate_skip);
