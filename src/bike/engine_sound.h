// Engine voices: a firing-synchronous sample player per bike. At every
// firing it starts wave segments chosen from a sound table by rpm and load,
// passes their mix through an exhaust-pipe echo and streams the result as
// 8-bit audio, with Doppler, distance attenuation and pan relative to the
// listener. The character comes from a ".braap" description.
#pragma once
#include "core/vec.h"

#include <cstdint>

struct Bike;
struct Stream;
struct Voice;

constexpr int ENGINE_RING_SIZE = 32768;  // the pipe's memory and the output stream, in samples
constexpr int ENGINE_SAMPLE_RATE = 44100;
constexpr int ENGINE_TAP_COUNT = 16;
constexpr int ENGINE_PLAYER_COUNT = 4;
constexpr int ENGINE_LIST_MAX = 100;     // bias and scale entries
constexpr int ENGINE_WRITE_START = 11025;
constexpr int ENGINE_LEAD = 4410;        // samples written ahead of the play position
constexpr int ENGINE_BATCH_MAX = 8820;   // samples synthesised per frame at most
// Refused in sound table files: beyond these a file is not a sound table.
constexpr int SOUND_TABLE_MAX_KEYS = 64;
constexpr int SOUND_CELL_MAX_SEGMENTS = 4096;
constexpr int SOUND_SAMPLE_MAX_LENGTH = 1 << 22;
constexpr int SOUND_REMAP_MAX = 4096;

constexpr float SPEED_OF_SOUND = 1140.63f;  // ft/s

struct SoundCell {
  const float* data;  // shared sample, value / 32768
  int length;
  int segments;
  int* remap;         // null when the cell has no list
  int remap_count;
  float row_key, column_key;
};

// R rows (rpm keys, ascending) by C columns (load keys 0 ... 1, ascending).
struct SoundTable {
  char* name;
  int rows, columns;
  float* row_keys;
  float* column_keys;
  SoundCell* cells;  // row by row
};

struct PipeTap {
  int offset;  // into the ring: 32768 - delay
  float gain;
};

// Per bike: a built-in description copied first, then a file's lines.
struct SoundDescription {
  const SoundTable* table;
  float firings_per_revolution;
  float low_torque, high_torque;  // engine torque for load 0 and load 1
  float min_rpm;
  PipeTap taps[ENGINE_TAP_COUNT];
  float bias[ENGINE_LIST_MAX];
  int bias_count;
  float scale[ENGINE_LIST_MAX];
  int scale_count;
};

struct SegmentPlayer {
  const float* data;
  int length;
  float gain;
  uint32_t position;  // 10 fractional bits
  uint32_t step;
};

struct EngineVoice {
  Voice* stream;  // null: silent
  float ring[ENGINE_RING_SIZE];
  uint32_t write_position;
  uint32_t phase;  // 24-bit fraction of a firing
  float frequency;
  uint32_t phase_increment;
  uint32_t firing_count;
  float previous_rpm;
  SegmentPlayer players[ENGINE_PLAYER_COUNT];
  SoundDescription description;
};

// Where the sound is heard from; lateral points to the listener's right.
struct SoundListener {
  Vec3 position;
  Vec3 velocity;
  Vec3 lateral;
};

// The built-in description of a sound class: "50", the four-stroke one for
// classes ending in "f", else the two-stroke one.
void builtin_sound_description(SoundDescription* out, const char* sound_class);
// Rebuilds the taps first ... last from pipe lengths a, b (ft) and gain g.
void set_pipe_taps(SoundDescription* d, float a, float b, float g, int first, int last);
// Applies a ".braap" file's lines; malformed lines are skipped with a log
// line naming `source`.
void read_sound_description(SoundDescription* d, Stream* in, const char* source);
// The names tried for a sound or texture name, in order, ending with the
// class default ("" when the class has none). Returns how many were written.
int sound_file_candidates(const char* name, const char* sound_class, char out[][512], int max);
// Shared by name; "default_four_stroke" and "default_two_stroke" are built
// in. Null (logged once) when the file cannot be read.
const SoundTable* find_sound_table(const char* name);

// Opens the voice's stream, resets it and builds its description from the
// sound name (null: the bike's texture name) and the model's sound class.
void load_bike_sound(EngineVoice* voice, const Bike* bike, const char* sound_name);
// The same without a bike, for tools and tests.
void load_engine_sound(EngineVoice* voice, const char* name, const char* sound_class);
// Once per displayed frame; volume 0 ... 1.
void update_bike_sound(EngineVoice* voice, const Bike* bike, float volume);
// The same from the engine's numbers and the source's frame position and
// velocity.
void update_engine_voice(EngineVoice* voice, float rpm, float torque, Vec3 position, Vec3 velocity, float volume);
// Closes the stream; the voice may be loaded again.
void release_engine_voice(EngineVoice* voice);

// The listener of every following update (the camera's eye and velocity).
void set_sound_listener(const SoundListener* listener);

// The synthesis step: n samples at rpm and load (0 ... 1) from the write
// position, rpm moving from the previous value to rpm over the batch.
void synthesize_engine(EngineVoice* voice, int n, float rpm, float load);
// Ring samples from `start` as bytes: round(x * 127 + 127), clamped.
void engine_bytes(const EngineVoice* voice, uint32_t start, int n, uint8_t* out);
// Load from engine torque: 0 at lowtorque, 1 at hightorque, clamped.
float engine_load(const SoundDescription* d, float torque);

// Doppler playback rate, volume (0 ... 32767) and pan of a source heard by
// the listener.
struct SpatialSound {
  int rate;
  int volume;
  int pan;
};
SpatialSound spatial_sound(Vec3 source, Vec3 source_velocity, const SoundListener* listener, float volume);

// Frees the shared tables and samples (tests; shutdown).
void engine_sound_reset();
