// The software mixer behind every audio back end: voices of 8-bit samples
// filed in level lists, mixed one fragment at a time through a table per
// level, with the loudest voice-channels kept within the voice limit.
#pragma once
#include <cstdint>

enum {
  MIXER_LEVELS = 32,      // level 0 is silent, 31 the loudest
  MIXER_LEFT = 0,
  MIXER_RIGHT = 1,
  MIXER_FRACTION_BITS = 31,
};

struct KuvoMutex;
struct Mixer;

// Shared between duplicated voices; freed with its last reference.
struct SampleBuffer {
  int references;
  int length;
  uint8_t* data;  // unsigned 8-bit, 128 = zero
};

struct Voice {
  Mixer* mixer;
  SampleBuffer* samples;
  int rate;          // source samples per second
  int volume;        // 0 ... 32767
  int pan;           // -32768 ... 32767; mono keeps -32768
  int level[2];      // left, right: 0 ... 31
  int previous_level[2];
  uint32_t position[2];
  uint32_t fraction[2];  // 31 bits
  bool loop, playing, restart, finished;
  // Level lists: the list the voice-channel is filed in (-1 = none) and its neighbours.
  int filed[2];
  Voice* next[2];
  Voice* prev[2];
  Voice* all_next;  // every voice of the mixer, so closing frees them
  Voice* all_prev;
};

struct Mixer {
  int rate;             // output frames per second
  int fragment_frames;  // frames per mixed fragment
  bool stereo;
  int voice_limit;      // voice-channels mixed audibly per fragment
  int32_t* accumulators[2];  // right only in stereo
  uint8_t* output;           // one fragment, interleaved left, right in stereo
  Voice* heads[2][MIXER_LEVELS];
  Voice* tails[2][MIXER_LEVELS];
  Voice* voices;        // all of them, playing or not
  KuvoMutex* mutex;     // held for every mix and every voice operation
};

// sign(d) x floor((|d| - 1) x level / 32) for d = sample - 128; 0 for level 0.
int mixer_level_entry(int level, int sample);

// Null when memory or the mutex cannot be had.
Mixer* mixer_create(int rate, int fragment_frames, bool stereo, int voice_limit);
void mixer_destroy(Mixer* mixer);  // frees the voices still on it too
// Mixes the next fragment into mixer->output (fragment_frames x channels bytes).
void mixer_mix(Mixer* mixer);
int mixer_output_bytes(const Mixer* mixer);

// The left and right levels of a volume and pan.
void mixer_levels(int volume, int pan, int* left, int* right);

// Voice operations, each under the mixer's mutex. rate 0 keeps the samples
// as they are; any other rate resamples them once to the mixer's rate.
Voice* mixer_sound_new(Mixer* mixer, int count, const uint8_t* samples, int rate);
Voice* mixer_sound_duplicate(Voice* voice);
void mixer_sound_free(Voice* voice);
void mixer_sound_play(Voice* voice);
void mixer_sound_stop(Voice* voice);
void mixer_sound_set_rate(Voice* voice, int rate);
void mixer_sound_set_volume(Voice* voice, int volume);
void mixer_sound_set_pan(Voice* voice, int pan);
void mixer_sound_set_loop(Voice* voice, bool loop);
int mixer_sound_position(Voice* voice);
void mixer_sound_write(Voice* voice, int count, const uint8_t* samples, int offset);
