// The main loop's sound: the audio output opened at start-up (or the
// read-back recorder of --record-audio), one engine voice per bike slot
// kept in step with the race's bikes, their levels every frame, and the
// recording of one tick of mixed sound.
#pragma once

struct App;
struct LaunchOptions;

enum {
  RECORD_AUDIO_RATE = 88320,
  RECORD_AUDIO_FRAMES = 690,  // one simulation tick
};

// Start-up: --record-audio opens its file and the read-back output;
// otherwise, unless --nosound or --headless, the device. False only when
// the record file cannot be opened (the run goes on without recording).
bool sound_startup(const LaunchOptions* options);
// Once per drawn frame: every bike's engine voice at its level, then the
// output's own update.
void sound_frame(const App* app);
// After each simulation tick: with --record-audio, the voices follow the
// tick and its mixed samples are appended to the file.
void sound_tick(const App* app);
void sound_shutdown();
// The console's "pipe": rebuilds the exhaust-pipe taps of the slot's engine
// voice. False when the slot has no voice (no bike, or no sound output).
bool sound_set_pipe(int slot, float a, float b, float gain, int first, int last);
