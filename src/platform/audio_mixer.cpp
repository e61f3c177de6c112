// The software mixer: integer-only mixing of 8-bit voices through a table
// per level, level lists that let the loudest voice-channels through the
// voice limit, and level changes deferred to a zero crossing so a change of
// volume or a restart does not click.
#include "platform/audio_mixer.h"

#include "platform/kuvo.h"

#include <cstdlib>
#include <cstring>

// Each level's row maps an unsigned sample to a signed contribution scaled toward zero. At level
// 31, sample 255 (d 127) gives 126 x 31 / 32 = 122 and sample 0 (d -128) gives -123. Samples 127
// to 129 give 0 at every level, and level 0 is all zeros.
struct LevelTable {
  int8_t entries[MIXER_LEVELS][256];
  LevelTable() {
    for (int level = 0; level < MIXER_LEVELS; level++)
      for (int s = 0; s < 256; s++) {
        int d = s - 128;
        int magnitude = d == 0 ? 0 : ((d < 0 ? -d : d) - 1) * level / 32;
        entries[level][s] = (int8_t)(d < 0 ? -magnitude : magnitude);
      }
  }
};

// Built once, before any mixer exists (static initialisation is thread-safe).
static const LevelTable& level_table() {
  static const LevelTable table;
  return table;
}

// An out-of-range level or sample gives 0 instead of reading outside the table.
int mixer_level_entry(int level, int sample) {
  if (level < 0 || level >= MIXER_LEVELS || sample < 0 || sample > 255) return 0;
  return level_table().entries[level][sample];
}

// Levels come out 0 ... 31 by shifting the product down 26 bits. Volume 32767 at pan 0 gives 15 on
// each side; at pan -32768 it gives 31 left and 0 right.
void mixer_levels(int volume, int pan, int* left, int* right) {
  *left = (int)(((int64_t)(32767 - pan) * volume) >> 26);
  *right = (int)(((int64_t)volume * (pan + 32768)) >> 26);
}

// --- Level lists ---

static void unfile(Voice* v, int c) {
  // Unlinks the voice-channel from the list of the level it was filed under, which may differ from
  // its current level. An unfiled channel (-1) is left alone.
  Mixer* m = v->mixer;
  int level = v->filed[c];
  if (level < 0) return;
  if (v->prev[c]) v->prev[c]->next[c] = v->next[c];
  else m->heads[c][level] = v->next[c];
  if (v->next[c]) v->next[c]->prev[c] = v->prev[c];
  else m->tails[c][level] = v->prev[c];
  v->next[c] = v->prev[c] = nullptr;
  v->filed[c] = -1;
}

static void file(Voice* v, int c) {
  // Appends at the tail of the list for the voice's current level. The voice-channel must not be
  // filed already, or the old list would keep a stale link.
  Mixer* m = v->mixer;
  int level = v->level[c];
  v->filed[c] = level;
  v->next[c] = nullptr;
  v->prev[c] = m->tails[c][level];
  if (m->tails[c][level]) m->tails[c][level]->next[c] = v;
  else m->heads[c][level] = v;
  m->tails[c][level] = v;
}

static int channel_count(const Mixer* m) { return m->stereo ? 2 : 1; }

static void refile(Voice* v) {
  // Only channels whose level moved are refiled, so a voice that keeps its level keeps its place
  // in its list.
  for (int c = 0; c < channel_count(v->mixer); c++)
    if (v->filed[c] != v->level[c]) {
      unfile(v, c);
      file(v, c);
    }
}

static void update_levels(Voice* v) {
  mixer_levels(v->volume, v->pan, &v->level[MIXER_LEFT], &v->level[MIXER_RIGHT]);
  // Mono mixes only the left channel, so the right level is zeroed. A voice that is not playing
  // stays out of the lists until play files it.
  if (!v->mixer->stereo) v->level[MIXER_RIGHT] = 0;
  if (v->playing) refile(v);
}

// --- Mixing ---

// One voice-channel over a fragment at `level`. A voice-channel beyond the
// voice limit is `skipped`: it only advances, silently, at once.
static void mix_channel(Mixer* m, Voice* v, int c, int level, bool skipped) {
  const SampleBuffer* buffer = v->samples;
  const uint8_t* data = buffer->data;
  uint32_t length = (uint32_t)buffer->length;
  // The voice's rate over the mixer's rate in 31-bit fixed point. For example, 44100 over 22050
  // steps 2 with no fraction, and 11025 over 22050 steps 0 with fraction 2^30 (one half).
  uint32_t step = (uint32_t)(v->rate / m->rate);
  uint32_t step_fraction = (uint32_t)(((int64_t)(v->rate % m->rate) << MIXER_FRACTION_BITS) / m->rate);
  uint32_t position = v->position[c];
  uint32_t fraction = v->fraction[c];
  int frames = m->fragment_frames;
  int previous = v->previous_level[c];
  bool restart = v->restart;

  // Nothing was audible before: a restart may jump at once.
  if (restart && (previous == 0 || skipped)) {
    position = fraction = 0;
    restart = false;
  }

  // Skipped or wholly silent, the position jumps a whole fragment in 64-bit fixed point, where a
  // 2^28 position shifted 31 bits still fits. It wraps when looping and finishes otherwise.
  // Setting previous_level to 0 makes the next audible fragment switch in at a crossing.
  if (skipped || (level == 0 && previous == 0 && !restart)) {
    uint64_t fixed = ((uint64_t)position << MIXER_FRACTION_BITS) | fraction;
    fixed += (((uint64_t)step << MIXER_FRACTION_BITS) | step_fraction) * (uint64_t)frames;
    uint64_t end = fixed >> MIXER_FRACTION_BITS;
    if (end >= length) {
      if (v->loop) end %= length;
      else v->finished = true;
    }
    v->position[c] = (uint32_t)end;
    v->fraction[c] = (uint32_t)(fixed & ((1u << MIXER_FRACTION_BITS) - 1));
    v->previous_level[c] = 0;
    return;
  }

  const int8_t(*table)[256] = level_table().entries;
  int32_t* acc = m->accumulators[c];
  // A new level, or a restart, waits until a sample's top bit differs from that of the fragment's
  // first sample, so the switch lands near a zero crossing. Until then the old level is kept.
  bool pending = restart || level != previous;
  int first_side = -1;
  int current = pending ? previous : level;
  for (int i = 0; i < frames; i++) {
    // A one-shot voice stops adding at its end, and the rest of the fragment stays silent for it.
    if (position >= length) {
      if (!v->loop) {
        v->finished = true;
        break;
      }
      position %= length;
    }
    int s = data[position];
    if (pending) {
      if (first_side < 0) {
        first_side = s & 0x80;
      } else if ((s & 0x80) != first_side) {
        pending = false;
        current = level;
        // At the crossing, a restart jumps to the start and mixes sample 0 in this same frame.
        if (restart) {
          restart = false;
          position = fraction = 0;
          s = data[0];
        }
      }
    }
    acc[i] += table[current][s];
    fraction += step_fraction;
    position += step + (fraction >> MIXER_FRACTION_BITS);
    fraction &= (1u << MIXER_FRACTION_BITS) - 1;
  }
  if (position >= length) {
    if (v->loop) position %= length;
    else v->finished = true;
  }
  // A restart that met no crossing within the fragment still starts over.
  if (restart) position = fraction = 0;
  v->position[c] = position;
  v->fraction[c] = fraction;
  // Without a crossing, current is still the old level, so the change is pending again in the next
  // fragment.
  v->previous_level[c] = current;
}

void mixer_mix(Mixer* m) {
  mutex_lock(m->mutex);
  int channels = channel_count(m);
  for (int c = 0; c < channels; c++) memset(m->accumulators[c], 0, sizeof(int32_t) * m->fragment_frames);

  // Walks from the loudest level down, so the budget goes to the loudest voice-channels first.
  // With a limit of 2 and left channels at 31, 20 and 10, the one at 10 only advances. Left and
  // right lists move in step, and each channel is counted separately.
  int budget = m->voice_limit;
  for (int level = MIXER_LEVELS - 1; level >= 0; level--) {
    Voice* left = m->heads[MIXER_LEFT][level];
    Voice* right = channels == 2 ? m->heads[MIXER_RIGHT][level] : nullptr;
    while (left || right) {
      Voice* lists[2] = {left, right};
      for (int c = 0; c < 2; c++) {
        Voice* v = lists[c];
        if (!v || v->finished) continue;
        // The silent list still finishes a pending crossing; louder lists
        // past the budget are skipped outright.
        bool skipped = level >= 1 && budget <= 0;
        if (level >= 1 && !skipped) budget--;
        mix_channel(m, v, c, level, skipped);
      }
      left = left ? left->next[MIXER_LEFT] : nullptr;
      right = right ? right->next[MIXER_RIGHT] : nullptr;
    }
  }

  // In stereo the left position wins, so both channels stay in step even when one was skipped.
  // Restarts are cleared because every list has had its fragment.
  for (Voice* v = m->voices; v; v = v->all_next) {
    if (!v->playing) continue;
    v->restart = false;
    if (channels == 2) {
      v->position[MIXER_RIGHT] = v->position[MIXER_LEFT];
      v->fraction[MIXER_RIGHT] = v->fraction[MIXER_LEFT];
    }
    // Ended voices leave the lists here rather than inside mix_channel, because unfiling there
    // would cut the next links the walk above follows.
    if (v->finished) {
      for (int c = 0; c < channels; c++) unfile(v, c);
      v->playing = false;
    }
  }

  uint8_t* out = m->output;
  for (int i = 0; i < m->fragment_frames; i++)
    for (int c = 0; c < channels; c++) {
      // Sums are clamped to -128 ... 127 and biased to unsigned, with the channels interleaved
      // left then right.
      int32_t a = m->accumulators[c][i];
      *out++ = (uint8_t)((a < -128 ? -128 : a > 127 ? 127 : a) + 128);
    }
  mutex_unlock(m->mutex);
}

int mixer_output_bytes(const Mixer* m) { return m->fragment_frames * channel_count(m); }

// --- The mixer ---

Mixer* mixer_create(int rate, int fragment_frames, bool stereo, int voice_limit) {
  if (rate <= 0 || fragment_frames <= 0) return nullptr;
  level_table();
  // calloc leaves every list head, tail and the voice list empty.
  Mixer* m = (Mixer*)calloc(1, sizeof(Mixer));
  if (!m) return nullptr;
  m->rate = rate;
  m->fragment_frames = fragment_frames;
  m->stereo = stereo;
  m->voice_limit = voice_limit;
  m->accumulators[0] = (int32_t*)calloc(fragment_frames, sizeof(int32_t));
  m->accumulators[1] = stereo ? (int32_t*)calloc(fragment_frames, sizeof(int32_t)) : nullptr;
  m->output = (uint8_t*)calloc(fragment_frames, stereo ? 2 : 1);
  m->mutex = mutex_create();
  // A partial failure goes through mixer_destroy, which copes with null members.
  if (!m->accumulators[0] || (stereo && !m->accumulators[1]) || !m->output || !m->mutex) {
    mixer_destroy(m);
    return nullptr;
  }
  return m;
}

static void release_samples(SampleBuffer* buffer) {
  // Duplicates share the buffer; only the last release frees the data.
  if (--buffer->references > 0) return;
  free(buffer->data);
  free(buffer);
}

void mixer_destroy(Mixer* m) {
  if (!m) return;
  while (m->voices) {
    Voice* v = m->voices;
    m->voices = v->all_next;
    release_samples(v->samples);
    free(v);
  }
  free(m->accumulators[0]);
  free(m->accumulators[1]);
  free(m->output);
  if (m->mutex) mutex_close(m->mutex);
  free(m);
}

// --- Voice operations ---

static Voice* attach_voice(Mixer* m, SampleBuffer* buffer) {
  // Runs under the mixer's mutex. New voices play at the mixer rate because their samples are
  // already resampled. They start at full volume, centred in stereo, or at pan -32768 in mono so
  // the single channel gets the full left level. They are not playing, so update_levels files
  // nothing.
  Voice* v = (Voice*)calloc(1, sizeof(Voice));
  if (!v) return nullptr;
  v->mixer = m;
  v->samples = buffer;
  v->rate = m->rate;
  v->volume = 32767;
  v->pan = m->stereo ? 0 : -32768;
  v->filed[0] = v->filed[1] = -1;
  update_levels(v);
  v->all_next = m->voices;
  if (m->voices) m->voices->all_prev = v;
  m->voices = v;
  return v;
}

Voice* mixer_sound_new(Mixer* m, int count, const uint8_t* samples, int rate) {
  if (!m || count <= 0 || !samples || rate < 0) return nullptr;
  // Length in output samples: 11025 samples at 11025 Hz into a 22050 Hz mixer give 22050, each
  // source sample used twice. More than 2^28 is refused.
  int64_t length = rate ? (int64_t)count * m->rate / rate : count;
  if (length <= 0 || length > (1 << 28)) return nullptr;
  SampleBuffer* buffer = (SampleBuffer*)malloc(sizeof(SampleBuffer));
  uint8_t* data = (uint8_t*)malloc((size_t)length);
  if (!buffer || !data) {
    free(buffer);
    free(data);
    return nullptr;
  }
  // Nearest-sample stepping, once, so mixing runs at the output rate.
  for (int64_t i = 0; i < length; i++) data[i] = samples[rate ? i * rate / m->rate : i];
  buffer->references = 1;
  buffer->length = (int)length;
  buffer->data = data;
  // Only the list insertion is locked; resampling runs outside the mutex.
  mutex_lock(m->mutex);
  Voice* v = attach_voice(m, buffer);
  mutex_unlock(m->mutex);
  if (!v) release_samples(buffer);
  return v;
}

Voice* mixer_sound_duplicate(Voice* voice) {
  if (!voice) return nullptr;
  Mixer* m = voice->mixer;
  mutex_lock(m->mutex);
  // The reference is taken before attaching and given back if attaching fails. The copy keeps only
  // the rate; volume, pan and loop return to their defaults.
  voice->samples->references++;
  Voice* v = attach_voice(m, voice->samples);
  if (!v) voice->samples->references--;
  else v->rate = voice->rate;
  mutex_unlock(m->mutex);
  return v;
}

void mixer_sound_free(Voice* v) {
  if (!v) return;
  Mixer* m = v->mixer;
  mutex_lock(m->mutex);
  // Both channels are unfiled; in mono the right one is -1 and is left alone.
  unfile(v, MIXER_LEFT);
  unfile(v, MIXER_RIGHT);
  if (v->all_prev) v->all_prev->all_next = v->all_next;
  else m->voices = v->all_next;
  if (v->all_next) v->all_next->all_prev = v->all_prev;
  release_samples(v->samples);
  free(v);
  mutex_unlock(m->mutex);
}

void mixer_sound_play(Voice* v) {
  if (!v) return;
  Mixer* m = v->mixer;
  mutex_lock(m->mutex);
  v->finished = false;
  // A playing voice only flags a restart. mix_channel returns it to the start at the next
  // crossing, or at once if it was silent.
  if (v->playing) {
    v->restart = true;
  } else {
    // A silent voice starts at its beginning at once, at its own level:
    // there is no sound to cross over from.
    v->playing = true;
    for (int c = 0; c < 2; c++) {
      v->position[c] = v->fraction[c] = 0;
      v->previous_level[c] = v->level[c];
    }
    for (int c = 0; c < channel_count(m); c++) file(v, c);
  }
  mutex_unlock(m->mutex);
}

void mixer_sound_stop(Voice* v) {
  if (!v) return;
  mutex_lock(v->mixer->mutex);
  // Only marks the voice finished. mixer_mix skips it and unfiles it after its next fragment, so
  // playing stays true until then.
  if (v->playing) v->finished = true;
  mutex_unlock(v->mixer->mutex);
}

void mixer_sound_set_rate(Voice* v, int rate) {
  if (!v) return;
  mutex_lock(v->mixer->mutex);
  // Read by mix_channel from the next fragment on.
  v->rate = rate < 0 ? 0 : rate;
  mutex_unlock(v->mixer->mutex);
}

void mixer_sound_set_volume(Voice* v, int volume) {
  if (!v) return;
  mutex_lock(v->mixer->mutex);
  // Refiling moves the voice to its new level's list, and mix_channel reaches that level at a
  // crossing.
  v->volume = volume < 0 ? 0 : volume > 32767 ? 32767 : volume;
  update_levels(v);
  mutex_unlock(v->mixer->mutex);
}

void mixer_sound_set_pan(Voice* v, int pan) {
  if (!v) return;
  mutex_lock(v->mixer->mutex);
  // Mono ignores pan, so the pan stays -32768.
  if (v->mixer->stereo) {
    v->pan = pan < -32768 ? -32768 : pan > 32767 ? 32767 : pan;
    update_levels(v);
  }
  mutex_unlock(v->mixer->mutex);
}

void mixer_sound_set_loop(Voice* v, bool loop) {
  if (!v) return;
  mutex_lock(v->mixer->mutex);
  v->loop = loop;
  mutex_unlock(v->mixer->mutex);
}

int mixer_sound_position(Voice* v) {
  if (!v) return 0;
  mutex_lock(v->mixer->mutex);
  // A pending restart reads as 0, where the voice is about to start over.
  int position = v->playing && !v->restart ? (int)v->position[MIXER_LEFT] : 0;
  mutex_unlock(v->mixer->mutex);
  return position;
}

void mixer_sound_write(Voice* v, int count, const uint8_t* samples, int offset) {
  if (!v || count <= 0 || !samples) return;
  mutex_lock(v->mixer->mutex);
  int length = v->samples->length;
  int64_t at = offset;
  // Only the last length samples can survive, so the front is dropped and the offset advanced to
  // match. With length 100, count 250 and offset 10, the last 100 samples go from 60: 40 fill 60
  // ... 99 and 60 fill 0 ... 59. Duplicates see the change too.
  if (count > length) {
    samples += count - length;
    at += count - length;
    count = length;
  }
  int start = (int)(at % length);
  // A negative offset wraps from the end: -5 with length 100 starts at 95.
  if (start < 0) start += length;
  int first = count < length - start ? count : length - start;
  memcpy(v->samples->data + start, samples, first);
  memcpy(v->samples->data, samples + first, count - first);
  mutex_unlock(v->mixer->mutex);
}
