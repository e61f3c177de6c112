// Audio output: voices of 8-bit samples (128 = zero) with a rate, volume,
// pan and loop flag. One back end is open at a time behind a table of
// operations: the software mixer played through SDL's audio callback, the
// same mixer read back one fragment per call (for recording), or none.
#pragma once
#include <cstdint>

struct Voice;

// The operations every back end offers, in this order. The "none" entry is
// the fallback: every operation does nothing and new voices are null.
struct AudioOps {
  const char* name;
  bool (*open)(int rate, int frames);  // rate and frames only for read-back
  void (*reserved)();
  void (*close)();
  void (*update)();
  const uint8_t* (*read_back)(int* bytes);
  Voice* (*sound_new)(int count, const uint8_t* samples, int rate);
  Voice* (*sound_duplicate)(Voice* voice);
  void (*sound_free)(Voice* voice);
  void (*sound_play)(Voice* voice);
  void (*sound_stop)(Voice* voice);
  void (*sound_set_rate)(Voice* voice, int rate);
  void (*sound_set_volume)(Voice* voice, int volume);
  void (*sound_set_pan)(Voice* voice, int pan);
  void (*sound_set_loop)(Voice* voice, bool loop);
  int (*sound_position)(Voice* voice);
  void (*sound_write)(Voice* voice, int count, const uint8_t* samples, int offset);
};

// The device through SDL, when the platform options "dsnd" or "waveout"
// (both default on) allow it. False, with one log line, when there is no
// device; the program then runs silently.
bool audio_open();
// No device: mixes only when audio_read_back asks. Stereo, 8-bit.
bool audio_open_readback(int rate, int frames_per_fragment);
void audio_close();
// True while a back end other than "none" is open.
bool audio_active();
const char* audio_backend_name();
// Once per drawn frame; the device back end mixes on its own thread.
void audio_update();
// Read-back only: mixes one fragment and returns its interleaved bytes
// (2 x frames), or null with *bytes 0 for any other back end.
const uint8_t* audio_read_back(int* bytes);

// Fragments the device queue holds for a "sound-mixahead" in milliseconds.
int audio_queue_depth(int mixahead_ms);

// Voices: a copy of count samples recorded at rate (0: at the output rate,
// unchanged), resampled once to the output rate. Null when nothing is open.
Voice* sound_new(int count, const uint8_t* samples, int rate);
Voice* sound_duplicate(Voice* voice);  // shares the samples
void sound_free(Voice* voice);
void sound_play(Voice* voice);         // from the beginning
void sound_stop(Voice* voice);
void sound_set_rate(Voice* voice, int samples_per_second);
void sound_set_volume(Voice* voice, int volume);  // 0 ... 32767
void sound_set_pan(Voice* voice, int pan);        // -32768 (left) ... 32767 (right)
void sound_set_loop(Voice* voice, bool loop);
// The play position in the voice's samples; 0 when not playing.
int sound_position(Voice* voice);
// Writes into the voice's buffer as a ring starting at offset.
void sound_write(Voice* voice, int count, const uint8_t* samples, int offset);
