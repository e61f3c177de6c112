// Engine sound data: for each sound class a ".braap" description, a sound
// table of rpm rows by load columns, and its cells' samples. One cell holds
// a few firings of a small physical model: an exhaust pulse ringing through
// the pipe's resonances, intake roar, and mechanical noise; two-strokes
// fire every turn with a sharp expansion-chamber bark, four-strokes every
// other turn with a heavier thump.
#include "datagen.h"

#include "files/stream.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const double PI = 3.14159265358979323846;
const int RATE = 44100;
const int SEGMENTS = 2;  // firings per cell, alternated by the firing count
const int ROWS = 3;

struct EngineVoicing {
  const char* sound_class;
  bool four_stroke;
  double rows[ROWS];        // rpm keys
  double body_hz;           // the pipe's low resonance
  double ring_hz;           // its high ring (the bark)
  double decay_ms;          // how long a pulse rings
  double ring_share;        // ring against body at full load
  double intake;            // intake roar at full load and top rpm
  double mechanical;        // valve train or piston rattle
  double rms;               // loudness of a full-load cell
  uint32_t seed;
  const char* braap;        // the description's lines after the table
};

const EngineVoicing voicings[] = {
    {"450f", true, {2000, 6500, 11000}, 95, 620, 9.0, 0.35, 0.10, 0.035, 0.31, 450,
     "pipe 5.5 1.1 -0.55 0 15\nminrpm 1100\nlowtorque -6\nhightorque 20\nbias 0 30 -20 12\n"},
    {"250f", true, {2500, 8000, 13500}, 130, 900, 7.0, 0.45, 0.09, 0.040, 0.27, 250,
     "pipe 4.6 0.9 -0.45 0 15\nminrpm 1300\nlowtorque -5\nhightorque 14\nbias 0 20 -15 8\n"},
    {"250", false, {2500, 6500, 10000}, 240, 1450, 4.5, 0.60, 0.07, 0.025, 0.32, 2502,
     "pipe 1.9 0.35 -0.6 0 15\nminrpm 1000\nlowtorque -4\nhightorque 16\nscale 1 1.004 0.997\n"},
    {"125", false, {3000, 8000, 12500}, 330, 1900, 3.5, 0.65, 0.06, 0.025, 0.30, 125,
     "pipe 1.5 0.3 -0.6 0 15\nminrpm 1200\nlowtorque -3\nhightorque 12\nscale 1 1.005 0.996\n"},
    {"50", false, {3500, 9000, 14000}, 520, 2600, 2.5, 0.70, 0.05, 0.020, 0.26, 50,
     "pipe 0.9 0.2 -0.55 0 15\nminrpm 1500\nlowtorque -1.5\nhightorque 3.5\n"},
};

// Noise in [-1, 1) for sample i of a stream.
double noise(uint32_t seed, int i) { return hash_unit(i, 0, seed) * 2 - 1; }

// One firing of `length` samples at the row's rpm and a load of 0 or 1.
void firing(const EngineVoicing& v, double rpm, int load, int segment, int length, double* out) {
  uint32_t seed = hash_u32(v.seed * 131 + (uint32_t)rpm * 7 + load * 3 + segment);
  double strength = load ? 1.0 : 0.3;
  // Cycle-to-cycle variation: each firing burns a little differently.
  double burn = 1 + 0.12 * noise(seed, 1);
  double ring = v.ring_share * (load ? 1.0 : 0.4) * (1 + 0.2 * noise(seed, 2));
  double decay = v.decay_ms / 1000 * (load ? 1.0 : 0.7);
  double rpm_share = rpm / v.rows[ROWS - 1];
  double intake = v.intake * (load ? 1.0 : 0.3) * rpm_share;
  double low_pass = 0, band = 0;
  for (int i = 0; i < length; i++) {
    double t = (double)i / RATE;
    // The blow-down: a sharp rise as the exhaust opens, then the pipe rings.
    double blow = t / 0.0004 * std::exp(1 - t / 0.0004);
    double envelope = std::exp(-t / decay);
    double body = std::sin(2 * PI * v.body_hz * t) * envelope;
    double bark = std::sin(2 * PI * v.ring_hz * t + 0.6) * std::exp(-t / (decay * 0.45));
    double pulse = strength * burn * (0.5 * blow + (1 - ring) * body + ring * bark);
    // A two-stroke's transfer ports blow a second, smaller pulse mid-cycle.
    if (!v.four_stroke) {
      double t2 = t - (double)length / RATE * 0.45;
      if (t2 > 0) pulse += 0.25 * strength * std::sin(2 * PI * v.ring_hz * 1.3 * t2) * std::exp(-t2 / (decay * 0.3));
    }
    // Intake: band-limited noise swelling after the intake valve or port opens.
    double white = noise(seed, 1000 + i);
    low_pass += (white - low_pass) * 0.25;
    band += (low_pass - band) * 0.05;
    double phase = (double)i / length;
    double intake_gate = 0.5 - 0.5 * std::cos(2 * PI * phase);
    double roar = intake * (low_pass - band) * 3 * intake_gate;
    // Mechanics: valve clatter for four-strokes, a dry rattle for two-strokes.
    double mech = 0;
    if (v.four_stroke) {
      for (double at : {0.18, 0.55, 0.8}) {
        double tc = phase - at;
        if (tc >= 0 && tc < 0.04) mech += noise(seed, 50000 + i) * std::exp(-tc / 0.008);
      }
    } else {
      mech = noise(seed, 90000 + i) * (0.5 + 0.5 * std::sin(2 * PI * phase * 4));
    }
    out[i] = pulse + roar + v.mechanical * mech;
  }
}

double soft_clip(double x) {
  double a = std::fabs(x);
  if (a <= 0.7) return x;
  return std::copysign(0.7 + 0.28 * std::tanh((a - 0.7) / 0.28), x);
}

bool write_pcm(const char* root, const char* name, const std::vector<double>& data) {
  Stream* out = open_output(root, name);
  if (!out) return false;
  std::vector<unsigned char> bytes(data.size() * 2);
  for (size_t i = 0; i < data.size(); i++) {
    long v = std::lround(data[i] * 32768);
    v = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    bytes[2 * i] = (unsigned char)(v & 255);
    bytes[2 * i + 1] = (unsigned char)((v >> 8) & 255);
  }
  stream_write(out, bytes.data(), bytes.size());
  return close_output(out, name);
}

bool write_class(const char* root, const EngineVoicing& v) {
  char table_name[64], path[128];
  snprintf(table_name, sizeof table_name, "sounds/%s.table", v.sound_class);
  Stream* table = open_output(root, table_name);
  if (!table) return false;
  stream_printf(table, "SOUNDTABLE %d 2\n", ROWS);
  for (double rpm : v.rows) stream_printf(table, "%.0f ", rpm);
  stream_puts(table, "\n0 1\n");
  bool ok = true;
  for (int r = 0; r < ROWS && ok; r++) {
    // A segment plays for one firing period, so one firing at the row's
    // rpm is stored at the output rate.
    double hertz = v.rows[r] * (v.four_stroke ? 0.5 : 1.0) / 60;
    int length = (int)std::lround(RATE / hertz);
    length = length < 256 ? 256 : length > 2048 ? 2048 : length;
    std::vector<double> cells[2];
    for (int load = 0; load < 2; load++) {
      cells[load].resize((size_t)length * SEGMENTS);
      for (int s = 0; s < SEGMENTS; s++) firing(v, v.rows[r], load, s, length, &cells[load][(size_t)s * length]);
    }
    double power = 0;
    for (double x : cells[1]) power += x * x;
    double gain = v.rms / std::sqrt(power / (double)cells[1].size());
    // Both loads keep their ratio; the full-load cell has the class's
    // loudness, its blow-down peaks rounded off below full scale.
    for (int load = 0; load < 2 && ok; load++) {
      for (double& x : cells[load]) x = soft_clip(x * gain);
      snprintf(path, sizeof path, "sounds/%s-%d-%d.raw", v.sound_class, r, load);
      ok = write_pcm(root, path, cells[load]);
      stream_printf(table, "-1 %d @%s\n", SEGMENTS, path);
    }
  }
  ok = close_output(table, table_name) && ok;
  char braap[1024];
  snprintf(braap, sizeof braap, "# Generated engine voice of the %s class.\nsoundtable @%s\n%s", v.sound_class,
           table_name, v.braap);
  snprintf(path, sizeof path, "default%s.braap", v.sound_class);
  return ok && write_text_file(root, path, braap);
}

}  // namespace

bool write_engine_sounds(const char* root) {
  for (const EngineVoicing& v : voicings)
    if (!write_class(root, v)) return false;
  return true;
}
