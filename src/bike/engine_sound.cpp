// Engine voices: the ".braap" descriptions and the sound tables they name,
// the firing-synchronous synthesis through the pipe echo, and the Doppler,
// distance and pan of each bike relative to the listener.
#include "bike/engine_sound.h"

#include "bike/bike.h"
#include "files/stream.h"
#include "platform/audio.h"
#include "platform/kuvo.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const float PI = 3.14159265358979f;

// NaN becomes the low end: numbers come from files people write.
static float clampf(float value, float low, float high) {
  if (!(value >= low)) return low;
  return value > high ? high : value;
}

// --- Shared tables and samples ---

struct SampleEntry {
  std::string name;
  std::vector<float> data;  // empty: could not be read
};

// Failed reads are cached as null, so a missing table file is tried only once per reset.
struct TableEntry {
  std::string name;
  SoundTable* table;  // null: could not be read
};

static std::vector<SampleEntry*> samples;
static std::vector<TableEntry> tables;
// The copy made by set_sound_listener. While it is unset, each voice listens from its own bike.
static SoundListener listener;
static bool listener_set = false;

static void free_table(SoundTable* t) {
  if (!t) return;
  // Cells without a remap hold null there, as new_table zeroes them.
  for (int i = 0; i < t->rows * t->columns; i++) free(t->cells[i].remap);
  free(t->cells);
  free(t->row_keys);
  free(t->column_keys);
  free(t->name);
  free(t);
}

// Frees every cached table and sample, so any description or cell still pointing at them must be
// reloaded before the next synthesis.
void engine_sound_reset() {
  for (TableEntry& e : tables) free_table(e.table);
  tables.clear();
  for (SampleEntry* s : samples) delete s;
  samples.clear();
  listener_set = false;
}

static SoundTable* new_table(const char* name, int rows, int columns) {
  // calloc leaves each cell's remap null and its counts zero, which free_table and start_player
  // rely on.
  SoundTable* t = (SoundTable*)calloc(1, sizeof(SoundTable));
  t->name = strdup(name);
  t->rows = rows;
  t->columns = columns;
  t->row_keys = (float*)calloc(rows, sizeof(float));
  t->column_keys = (float*)calloc(columns, sizeof(float));
  t->cells = (SoundCell*)calloc((size_t)rows * columns, sizeof(SoundCell));
  return t;
}

// Built-in waves are cached under a name starting with '*', with "-quiet" for gains below 1. Each
// wave is 1024 samples: a sine burst over the first quarter that fades linearly to zero (one cycle
// for two-stroke, two for four-stroke). The four-stroke wave adds an offset rectified sine at half
// amplitude.
static const std::vector<float>* builtin_wave(const char* name, float gain) {
  std::string key = std::string("*") + name + (gain < 1 ? "-quiet" : "");
  for (SampleEntry* s : samples)
    if (s->name == key) return &s->data;
  SampleEntry* s = new SampleEntry{key, std::vector<float>(1024)};
  bool four = !strcmp(name, "default_four_stroke");
  for (int i = 0; i < 1024; i++) {
    float x = i / 1023.0f;
    float a = 0;
    if (four) a = (std::fabs(std::sin(3 * PI * x + 0.5246f)) - 0.5f) * 0.5f;
    if (x < 0.25f) a += std::sin((four ? 16 : 8) * PI * x) * (1 - 4 * x);
    s->data[i] = a * gain;
  }
  samples.push_back(s);
  return &s->data;
}

// One row and two load columns keyed 0 and 1: the quarter-gain wave at no load, the full wave at
// full load, each a single segment without a remap.
static SoundTable* builtin_table(const char* name) {
  SoundTable* t = new_table(name, 1, 2);
  t->column_keys[1] = 1;
  for (int c = 0; c < 2; c++) {
    const std::vector<float>* wave = builtin_wave(name, c ? 1.0f : 0.25f);
    t->cells[c] = SoundCell{wave->data(), 1024, 1, nullptr, 0, 0, t->column_keys[c]};
  }
  return t;
}

// Reads raw 16-bit signed little-endian samples scaled into [-1, 1). The entry is cached even when
// the file is missing or too long, and then stays empty, which read_table treats as unreadable.
static const std::vector<float>* load_sample(const char* name) {
  for (SampleEntry* s : samples)
    if (s->name == name) return &s->data;
  SampleEntry* s = new SampleEntry{name, {}};
  samples.push_back(s);
  Stream* in = data_open(name, "rb");
  if (!in) return &s->data;
  unsigned char bytes[4096];
  size_t got;
  bool too_long = false;
  while ((got = stream_read(in, bytes, sizeof bytes)) > 0 && !too_long) {
    for (size_t i = 0; i + 1 < got; i += 2) s->data.push_back((int16_t)(bytes[i] | bytes[i + 1] << 8) / 32768.0f);
    // Reading stops after the chunk that crosses the maximum, and the data is then cleared.
    too_long = s->data.size() > SOUND_SAMPLE_MAX_LENGTH;
  }
  data_close(in);
  if (too_long) s->data.clear();
  return &s->data;
}

// Reads "SOUNDTABLE R C", the keys and the cells; null after logging why.
static SoundTable* read_table(const char* name) {
  Stream* in = data_open(name, "rb");
  int rows = 0, columns = 0;
  if (!in || stream_scanf(in, " SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 || columns < 1 ||
      rows > SOUND_TABLE_MAX_KEYS || columns > SOUND_TABLE_MAX_KEYS) {
    kuvo_log("Error reading '%.512s'\n", name);
    data_close(in);
    return nullptr;
  }
  SoundTable* t = new_table(name, rows, columns);
  bool ok = true;
  for (int r = 0; ok && r < rows; r++) ok = stream_scanf(in, "%f", &t->row_keys[r]) == 1;
  for (int c = 0; ok && c < columns; c++) ok = stream_scanf(in, "%f", &t->column_keys[c]) == 1;
  if (!ok) kuvo_log("Error reading '%.512s'\n", name);
  for (int r = 0; ok && r < rows; r++)
    for (int c = 0; ok && c < columns; c++) {
      SoundCell* cell = &t->cells[r * columns + c];
      cell->row_key = t->row_keys[r];
      cell->column_key = t->column_keys[c];
      std::vector<int> remap;
      int entry = 0;
      while (ok && stream_scanf(in, "%d", &entry) == 1 && entry != -1) {
        remap.push_back(entry);
        if (remap.size() > SOUND_REMAP_MAX) ok = false;
      }
      // entry != -1 here means the scan failed before the terminator, for example at end of file.
      if (!ok || entry != -1) {
        kuvo_log("(%d, %d) Bad remap entry\n", r, c);
        ok = false;
        break;
      }
      float segments = 0;
      char sample_name[1024];
      if (stream_scanf(in, "%f %1023s", &segments, sample_name) != 2 || !(segments >= 1) ||
          segments > SOUND_CELL_MAX_SEGMENTS) {
        kuvo_log("Error reading '%.512s'\n", name);
        ok = false;
        break;
      }
      const std::vector<float>* data = load_sample(sample_name);
      // A sample needs at least one value per segment.
      if (data->empty() || data->size() < (size_t)segments) {
        kuvo_log("(%d, %d) Error reading '%.512s'\n", r, c, sample_name);
        ok = false;
        break;
      }
      cell->data = data->data();
      cell->length = (int)data->size();
      cell->segments = (int)segments;
      if (!remap.empty()) {
        cell->remap = (int*)malloc(remap.size() * sizeof(int));
        memcpy(cell->remap, remap.data(), remap.size() * sizeof(int));
        cell->remap_count = (int)remap.size();
      }
    }
  data_close(in);
  if (!ok) {
    free_table(t);
    return nullptr;
  }
  return t;
}

const SoundTable* find_sound_table(const char* name) {
  for (const TableEntry& e : tables)
    if (e.name == name) return e.table;
  SoundTable* t;
  // The two built-in names never touch the file system. Every other name is read once and cached,
  // null included.
  if (!strcmp(name, "default_four_stroke") || !strcmp(name, "default_two_stroke")) t = builtin_table(name);
  else t = read_table(name);
  tables.push_back(TableEntry{name, t});
  return t;
}

// --- Descriptions ---

void set_pipe_taps(SoundDescription* d, float a, float b, float g, int first, int last) {
  a = clampf(a, 0, 400);
  b = clampf(b, 0, 400);
  g = clampf(g, -1, 1);
  first = first < 0 ? 0 : first > 15 ? 15 : first;
  last = last < first ? first : last > 15 ? 15 : last;
  for (PipeTap& tap : d->taps) tap = PipeTap{0, 0};
  int n = last - first;
  float m = a < b ? a : b;
  for (int k = 0; k <= n; k++) {
    float length = n == 0 ? a : a - ((float)(k * k) / (n * n) + k) * m / (n + 1);
    // The delay is a round trip of the length at the speed of sound, counted in samples.
    int delay = (int)std::lround(2 * length / SPEED_OF_SOUND * ENGINE_SAMPLE_RATE);
    // The offset is stored as ring size minus delay, so ring[(w + offset) & mask] reads delay
    // samples back. The masking relies on ENGINE_RING_SIZE being a power of two.
    d->taps[first + k] = PipeTap{(ENGINE_RING_SIZE - delay) & (ENGINE_RING_SIZE - 1), n == 0 ? g : g / (n + 1)};
  }
}

void builtin_sound_description(SoundDescription* d, const char* sound_class) {
  memset(d, 0, sizeof *d);
  size_t len = strlen(sound_class);
  // Class "50" is a two-stroke with a lower high torque. A class ending in 'f' is a four-stroke,
  // firing once every two revolutions. Any other class, the empty one included, is a two-stroke.
  bool fifty = !strcmp(sound_class, "50");
  bool four = !fifty && len > 0 && sound_class[len - 1] == 'f';
  d->table = find_sound_table(four ? "default_four_stroke" : "default_two_stroke");
  d->firings_per_revolution = four ? 0.5f : 1.0f;
  d->low_torque = four ? -2.5f : -3.5f;
  d->high_torque = four ? 2.5f : fifty ? 1.5f : 3.5f;
  d->min_rpm = 1000;
  if (four) set_pipe_taps(d, 5.0f, 0.9182071685791016f, -0.85f, 0, 15);
  else set_pipe_taps(d, 1.75f, 0.3f, -0.75f, 0, 15);
  d->bias[0] = 0;
  d->bias_count = 1;
  d->scale[0] = 1;
  d->scale_count = 1;
}

// Parses up to ENGINE_LIST_MAX numbers, clamping each, and stops at the first text that is not a
// number. A count of 0 is replaced with the defaults by read_sound_description.
static int read_list(const char* text, float* out, float low, float high) {
  int count = 0;
  char* end;
  for (float v = strtof(text, &end); end != text && count < ENGINE_LIST_MAX; v = strtof(text, &end)) {
    out[count++] = clampf(v, low, high);
    text = end;
  }
  return count;
}

// Applied on top of the built-in description, so keys the file omits keep their built-in values.
// Text after '#' is ignored. An unknown word or a missing number logs a warning and skips only
// that line.
void read_sound_description(SoundDescription* d, Stream* in, const char* source) {
  char line[1024];
  int number = 0;
  while (stream_gets(in, line, sizeof line)) {
    number++;
    char* hash = strchr(line, '#');
    if (hash) *hash = 0;
    char word[32];
    int used = 0;
    if (sscanf(line, " %31s%n", word, &used) != 1) continue;  // blank
    const char* rest = line + used;
    float value;
    bool ok = true;
    if (!strcmp(word, "pipe")) {
      float a = 5.0f, b = 0.9182071685791016f, g = -0.85f;
      int first = 0, last = 15;
      // sscanf stops at the first missing field, and the fields after it keep the defaults above.
      sscanf(rest, "%f %f %f %d %d", &a, &b, &g, &first, &last);
      set_pipe_taps(d, a, b, g, first, last);
    } else if (!strcmp(word, "minrpm")) {
      if ((ok = sscanf(rest, "%f", &value) == 1)) d->min_rpm = clampf(value, 0, 30000);
    } else if (!strcmp(word, "lowtorque")) {
      if ((ok = sscanf(rest, "%f", &value) == 1)) d->low_torque = clampf(value, -1000, 1000);
    } else if (!strcmp(word, "hightorque")) {
      if ((ok = sscanf(rest, "%f", &value) == 1)) d->high_torque = clampf(value, -1000, 1000);
    } else if (!strcmp(word, "bias")) {
      d->bias_count = read_list(rest, d->bias, -20000, 20000);
    } else if (!strcmp(word, "scale")) {
      d->scale_count = read_list(rest, d->scale, 0, 10);
    } else if (!strcmp(word, "soundtable")) {
      char name[1024];
      if ((ok = sscanf(rest, " %1023[^\r\n]", name) == 1)) {
        size_t n = strlen(name);
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t')) name[--n] = 0;
        const SoundTable* t = find_sound_table(name);
        // A table that cannot be read keeps the previous one. read_table has already logged why.
        if (t) d->table = t;
      }
    } else {
      ok = false;
    }
    if (!ok) kuvo_log("Warning: skipping line %d of '%.450s'\n", number, source);
  }
  if (d->bias_count == 0) d->bias[0] = 0, d->bias_count = 1;
  if (d->scale_count == 0) d->scale[0] = 1, d->scale_count = 1;
}

// For "skins/a-b-c.png" the candidates are skins/a-b-c.braap, skins/a-b.braap and skins/a.braap,
// then the class default such as @default250f.braap. Only dashes in the last path part are cut.
// The %.505s limit leaves room for ".braap" within 512 bytes.
int sound_file_candidates(const char* name, const char* sound_class, char out[][512], int max) {
  int count = 0;
  if (name && *name) {
    char current[512];
    snprintf(current, sizeof current, "%s", name);
    char* base = strrchr(current, '/');
    base = base ? base + 1 : current;
    char* dot = strrchr(base, '.');
    if (dot) *dot = 0;
    while (count < max) {
      snprintf(out[count++], 512, "%.505s.braap", current);
      char* dash = strrchr(base, '-');
      if (!dash) break;
      *dash = 0;
    }
  }
  static const char* const defaults[][2] = {
      {"50", "@default50.braap"},     {"125", "@default125.braap"},   {"250f", "@default250f.braap"},
      {"250", "@default250.braap"},   {"450f", "@default450f.braap"},
  };
  for (const auto& d : defaults)
    if (count < max && sound_class && !strcmp(sound_class, d[0])) snprintf(out[count++], 512, "%s", d[1]);
  return count;
}

// --- Voices ---

static void reset_voice(EngineVoice* v) {
  memset(v->ring, 0, sizeof v->ring);
  v->write_position = ENGINE_WRITE_START;
  v->phase = 0;
  v->frequency = 10;
  // The phase is 24-bit fixed point and one wrap of 1 << 24 is one firing, so the increment is
  // frequency / rate · 2^24.
  v->phase_increment = (uint32_t)(v->frequency / ENGINE_SAMPLE_RATE * (1 << 24));
  v->firing_count = 0;
  v->previous_rpm = 1000;
  memset(v->players, 0, sizeof v->players);
}

void load_engine_sound(EngineVoice* v, const char* name, const char* sound_class) {
  if (!sound_class) sound_class = "";
  builtin_sound_description(&v->description, sound_class);
  char names[24][512];
  int count = sound_file_candidates(name, sound_class, names, 24);
  // Only the first candidate that opens is read, even if its lines are skipped. The later
  // candidates are ignored.
  for (int i = 0; i < count; i++) {
    Stream* in = data_open(names[i], "rb");
    if (!in) continue;
    read_sound_description(&v->description, in, names[i]);
    data_close(in);
    break;
  }
  reset_voice(v);
  static uint8_t silence[ENGINE_RING_SIZE];
  // 128 is the midpoint of unsigned 8-bit audio, so the looping stream starts silent. An existing
  // stream is rewritten rather than recreated.
  memset(silence, 128, sizeof silence);
  if (!v->stream) {
    v->stream = sound_new(ENGINE_RING_SIZE, silence, 0);
    sound_set_loop(v->stream, true);
  } else {
    sound_write(v->stream, ENGINE_RING_SIZE, silence, 0);
  }
  sound_play(v->stream);
}

void load_bike_sound(EngineVoice* v, const Bike* bike, const char* sound_name) {
  // Without a sound name, the bike skin's texture name seeds the candidate files.
  const char* name = sound_name ? sound_name : bike->assets.textures[BIKE_SKIN_BIKE];
  load_engine_sound(v, name, bike->model.sound_class);
}

void release_engine_voice(EngineVoice* v) {
  if (v->stream) sound_free(v->stream);
  v->stream = nullptr;
}

void set_sound_listener(const SoundListener* l) {
  listener_set = l != nullptr;
  if (l) listener = *l;
}

float engine_load(const SoundDescription* d, float torque) {
  float span = d->high_torque - d->low_torque;
  // Maps torque from [low, high] to [0, 1]: with -2.5 and 2.5, a torque of 0 gives 0.5. A span of
  // zero becomes a step at high_torque.
  if (!(std::fabs(span) > 1e-6f)) return torque >= d->high_torque ? 1.0f : 0.0f;
  return clampf((torque - d->low_torque) / span, 0, 1);
}

// The two keys around value: the first above it and the one before,
// clamped to the table; the weight of the upper one.
static void bracket(const float* keys, int count, float value, int* lo, int* hi, float* weight) {
  int h = 0;
  while (h < count && !(keys[h] > value)) h++;
  int l = h - 1;
  *hi = h >= count ? count - 1 : h;
  *lo = l < 0 ? 0 : l;
  if (*lo == *hi) *weight = 1;
  else *weight = clampf((value - keys[*lo]) / (keys[*hi] - keys[*lo]), 0, 1);
}

static void start_player(SegmentPlayer* p, const SoundCell* cell, float gain, uint32_t count, float frequency) {
  if (gain <= 0 || !cell->data) {
    p->data = nullptr;
    return;
  }
  // The firing count chooses the segment, through the remap when there is one. Negative remap
  // entries wrap into range.
  int64_t index = cell->remap ? cell->remap[count % cell->remap_count] : count;
  index %= cell->segments;
  if (index < 0) index += cell->segments;
  p->data = cell->data;
  p->length = cell->length;
  p->gain = gain;
  p->position = (uint32_t)(index * cell->length / cell->segments) << 10;
  // Positions carry 10 fraction bits. The step makes one segment last exactly one firing period,
  // and playback runs on into the following data until the next firing restarts it.
  p->step = (uint32_t)(frequency / ENGINE_SAMPLE_RATE * cell->length / cell->segments * 1024);
}

static void fire(EngineVoice* v, int j, int n, float rpm, float load) {
  SoundDescription* d = &v->description;
  uint32_t count = v->firing_count++;
  // The rpm glides across the batch from the previous batch's value (j / n of the way). The bias
  // and scale lists cycle once per firing.
  float r = (v->previous_rpm + (rpm - v->previous_rpm) * j / n + d->bias[count % d->bias_count]) *
            d->scale[count % d->scale_count];
  r = clampf(r, d->min_rpm, 100000);
  // For example, 6000 rpm on a four-stroke (0.5 firings per revolution) gives 50 Hz.
  float f = r * d->firings_per_revolution / 60;
  f = clampf(f, 5, ENGINE_SAMPLE_RATE / 2);
  v->frequency = f;
  v->phase_increment = (uint32_t)(f / ENGINE_SAMPLE_RATE * (1 << 24));

  const SoundTable* t = d->table;
  if (!t) return;
  int r_lo, r_hi, c_lo, c_hi;
  float a, b;
  bracket(t->row_keys, t->rows, r, &r_lo, &r_hi, &a);
  bracket(t->column_keys, t->columns, load, &c_lo, &c_hi, &b);
  const SoundCell* cells = t->cells;
  int C = t->columns;
  // Bilinear weights over the rpm rows and load columns. The four gains sum to 1, and players with
  // zero gain are silenced.
  start_player(&v->players[0], &cells[r_lo * C + c_lo], (1 - a) * (1 - b), count, f);
  start_player(&v->players[1], &cells[r_hi * C + c_lo], a * (1 - b), count, f);
  start_player(&v->players[2], &cells[r_lo * C + c_hi], (1 - a) * b, count, f);
  start_player(&v->players[3], &cells[r_hi * C + c_hi], a * b, count, f);
}

void synthesize_engine(EngineVoice* v, int n, float rpm, float load) {
  // NaN rpm becomes 0, which fire then raises to min_rpm.
  if (!(rpm == rpm)) rpm = 0;
  const SoundDescription* d = &v->description;
  PipeTap taps[ENGINE_TAP_COUNT];
  int tap_count = 0;
  for (const PipeTap& tap : d->taps)
    if (tap.gain != 0) taps[tap_count++] = tap;
  float* ring = v->ring;
  const uint32_t mask = ENGINE_RING_SIZE - 1;
  for (int j = 0; j < n; j++) {
    uint32_t w = v->write_position & mask;
    float s = 0;
    // The taps read earlier output back out of the ring, and the new sample is written into the
    // same ring, so the pipe echoes feed back on themselves. The ±16 clamp bounds that loop.
    for (int k = 0; k < tap_count; k++) s += taps[k].gain * ring[(w + taps[k].offset) & mask];
    for (SegmentPlayer& p : v->players) {
      if (!p.data) continue;
      uint32_t i = p.position >> 10;
      if (i >= (uint32_t)p.length) {
        p.data = nullptr;
        continue;
      }
      s += p.gain * p.data[i];
      p.position += p.step;
    }
    ring[w] = s < -16 ? -16 : s > 16 ? 16 : s;
    v->phase += v->phase_increment;
    if (v->phase >= (1u << 24)) {
      v->phase -= 1u << 24;
      // A firing restarts the players for the following samples of this batch.
      fire(v, j, n, rpm, load);
    }
    v->write_position = (v->write_position + 1) & mask;
  }
  // Kept so the next batch's firings glide from this rpm.
  v->previous_rpm = rpm;
}

void engine_bytes(const EngineVoice* v, uint32_t start, int n, uint8_t* out) {
  for (int i = 0; i < n; i++) {
    float x = v->ring[(start + i) & (ENGINE_RING_SIZE - 1)];
    // Maps -1 to 0 and 1 to 254. Louder values are clipped to the byte range.
    long b = std::lround(x * 127 + 127);
    out[i] = (uint8_t)(b < 0 ? 0 : b > 255 ? 255 : b);
  }
}

// u points from the source to the listener. The Doppler ratio is (1 - v_listener·u/c) / (1 -
// v_source·u/c). Within 1/32 unit there is no Doppler and the pan stays centred. The pan is the
// negative projection of u onto the listener's lateral axis.
SpatialSound spatial_sound(Vec3 source, Vec3 source_velocity, const SoundListener* l, float volume) {
  SpatialSound out = {ENGINE_SAMPLE_RATE, 0, 0};
  Vec3 to_listener = l->position - source;
  float distance2 = length_sq(to_listener);
  float distance = std::sqrt(distance2);
  float ratio = 1;
  if (distance2 >= 1.0f / 1024) {
    Vec3 u = to_listener / distance;
    float fl = 1 - dot(l->velocity, u) / SPEED_OF_SOUND;
    float fs = 1 - dot(source_velocity, u) / SPEED_OF_SOUND;
    ratio = fl <= 8 * fs ? fl / fs : 0.125f;
    out.pan = (int)clampf(32767 * -dot(u, l->lateral), -32767, 32767);
  }
  out.rate = (int)clampf(ENGINE_SAMPLE_RATE * ratio, 100, 1000000);
  // There is no attenuation within 1 unit, then one more step per 48 units: at 97 units the volume
  // is a third.
  float attenuation = std::fmax(1.0f, (distance - 1) / 48 + 1);
  out.volume = (int)clampf(volume * 32767 / attenuation, 0, 32767);
  return out;
}

void update_engine_voice(EngineVoice* v, float rpm, float torque, Vec3 position, Vec3 velocity, float volume) {
  if (!v->stream) return;
  int play = sound_position(v->stream);
  // Writes just enough that the writer stays ENGINE_LEAD samples ahead of the play position,
  // wrapping around the ring and limited to one batch. The ring and the stream share size and
  // offsets.
  int n = (int)((play + ENGINE_RING_SIZE + ENGINE_LEAD - v->write_position) % ENGINE_RING_SIZE);
  if (n > ENGINE_BATCH_MAX) n = ENGINE_BATCH_MAX;
  if (n > 0) {
    uint32_t start = v->write_position;
    synthesize_engine(v, n, rpm, engine_load(&v->description, torque));
    uint8_t bytes[ENGINE_BATCH_MAX];
    engine_bytes(v, start, n, bytes);
    sound_write(v->stream, n, bytes, (int)start);
  }
  // With no listener set, the voice hears itself at its own position: no Doppler, centred pan,
  // full volume.
  SoundListener here = {position, velocity, vec3(1, 0, 0)};
  SpatialSound s = spatial_sound(position, velocity, listener_set ? &listener : &here, volume);
  sound_set_rate(v->stream, s.rate);
  sound_set_volume(v->stream, s.volume);
  sound_set_pan(v->stream, s.pan);
}

void update_bike_sound(EngineVoice* v, const Bike* bike, float volume) {
  if (!v->stream) return;
  float rpm = engine_rpm(bike);
  // The torque comes from engine_torque, so the throttle blend and the wheelie cut also shape the
  // engine load heard.
  update_engine_voice(v, rpm, engine_torque(bike, rpm), vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME])),
                      vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_FRAME])), volume);
}
