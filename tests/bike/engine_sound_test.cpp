/*
 * Tests the engine-sound code: built-in descriptions per sound class, the file names tried for a
 * bike's sound, parsing of description text and sound-table files, and the synthesized voice's
 * firing rate, period, determinism, load, spatial cues and path through the mixer. Each voice is a
 * zeroed block filled by load_engine_sound and handed to VoicePtr, which releases it. apply_text
 * feeds text to the description reader through a memory stream, while firings_in and
 * dominant_period measure a voice after synthesize_engine has filled its ring. The fixture resets
 * shared engine-sound state around every test, so tables one test loads cannot be seen by the
 * next.
 */
#include "bike/engine_sound.h"
#include "files/stream.h"
#include "platform/audio.h"

#include "../support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct VoiceDeleter {
  // Releases what load_engine_sound set up first, while the voice's memory is still valid, and
  // only then frees the calloc'd block.
  void operator()(EngineVoice* v) {
    release_engine_voice(v);
    free(v);
  }
};
using VoicePtr = std::unique_ptr<EngineVoice, VoiceDeleter>;

VoicePtr new_voice(const char* name, const char* sound_class) {
  // calloc zeroes every field, so load_engine_sound starts from an all-zero voice. The tests pass
  // a null name to get the class's built-in description.
  EngineVoice* v = (EngineVoice*)calloc(1, sizeof(EngineVoice));
  load_engine_sound(v, name, sound_class);
  return VoicePtr(v);
}

struct EngineSound : ::testing::Test {
  // Reset on both sides, so tables cached by name in one test do not leak into the next.
  void SetUp() override { engine_sound_reset(); }
  void TearDown() override { engine_sound_reset(); }
};

void apply_text(SoundDescription* d, const std::string& text) {
  // The text is read as if it were a file named test.braap, which is the name the warnings quote.
  // Lines are applied on top of d, so fields the text does not name keep their values.
  Stream* in = stream_open_memory(text.data(), text.size());
  read_sound_description(d, in, "test.braap");
  data_close(in);
}

// Firings in `seconds` of synthesis at a steady rpm.
int firings_in(EngineVoice* v, float rpm, float seconds) {
  // Half a second at the target rpm lets the rpm ramp settle, so only steady firings are counted.
  synthesize_engine(v, ENGINE_SAMPLE_RATE / 2, rpm, 1);  // settle the rpm ramp
  uint32_t before = v->firing_count;
  int total = (int)(seconds * ENGINE_SAMPLE_RATE);
  // 441-sample batches; 2 s at 44100 Hz is exactly 200 batches. A total that is not a multiple of
  // 441 overshoots by up to 440 samples.
  for (int done = 0; done < total; done += 441) synthesize_engine(v, 441, rpm, 1);
  // Unsigned subtraction still gives the right count if firing_count wraps.
  return (int)(v->firing_count - before);
}

// The repetition period (in samples) of the last `window` synthesised
// samples: past the first zero of the normalised autocorrelation, the
// shortest lag that peaks within `share` of the strongest peak up to 4000.
int dominant_period(const EngineVoice* v, int window, double share) {
  std::vector<double> x(window);
  uint32_t end = v->write_position;
  double mean = 0;
  // The mask needs a power-of-two ring size. end - window wraps in unsigned arithmetic, so a
  // window that straddles the ring's start still reads the right samples.
  for (int i = 0; i < window; i++) mean += x[i] = v->ring[(end - window + i) & (ENGINE_RING_SIZE - 1)];
  mean /= window;
  // Removing the mean stops a DC offset from making every lag correlate positively.
  for (double& s : x) s -= mean;
  // span leaves room for the largest lag, 4001, inside the window; a 16384 window gives span
  // 12383.
  int span = window - 4001;
  std::vector<double> r(4002, 0.0);
  for (int lag = 1; lag <= 4001; lag++) {
    double num = 0, a = 0, b = 0;
    for (int i = 0; i < span; i++) {
      num += x[i] * x[i + lag];
      a += x[i] * x[i];
      b += x[i + lag] * x[i + lag];
    }
    // Each lag is normalised by the energy of both slices, so r stays within -1..1; a silent slice
    // gives 0.
    r[lag] = a > 0 && b > 0 ? num / std::sqrt(a * b) : 0;
  }
  int start = 1;
  while (start < 4000 && r[start] > 0) start++;
  double best = -1;
  for (int lag = start; lag <= 4000; lag++) best = std::max(best, r[lag]);
  // Returns the first local maximum within share of the best. With best 0.8 and share 0.97, the
  // first peak at or above 0.776 wins, so a repeat at twice the period is not picked over the true
  // one. The loop stops below 4000 so r[lag + 1] exists, and it returns -1 if no peak qualifies.
  for (int lag = start + 1; lag < 4000; lag++)
    if (r[lag] >= best * share && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) return lag;
  return -1;
}

// 450f and 250f get the four-stroke table at half a firing per revolution; every other listed
// class, including the unknown "odd", gets the two-stroke table at one firing. "50" differs only
// in its lower high torque.
TEST_F(EngineSound, BuiltInDescriptionsFollowTheSoundClass) {
  struct Case {
    const char* sound_class;
    const char* table;
    float firings, low, high;
  } cases[] = {
      {"450f", "default_four_stroke", 0.5f, -2.5f, 2.5f}, {"250f", "default_four_stroke", 0.5f, -2.5f, 2.5f},
      {"250", "default_two_stroke", 1.0f, -3.5f, 3.5f},   {"125", "default_two_stroke", 1.0f, -3.5f, 3.5f},
      {"50", "default_two_stroke", 1.0f, -3.5f, 1.5f},    {"odd", "default_two_stroke", 1.0f, -3.5f, 3.5f},
  };
  for (const Case& c : cases) {
    SoundDescription d;
    builtin_sound_description(&d, c.sound_class);
    ASSERT_TRUE(d.table) << c.sound_class;
    EXPECT_STREQ(d.table->name, c.table) << c.sound_class;
    EXPECT_EQ(d.firings_per_revolution, c.firings) << c.sound_class;
    EXPECT_EQ(d.low_torque, c.low) << c.sound_class;
    EXPECT_EQ(d.high_torque, c.high) << c.sound_class;
    EXPECT_EQ(d.min_rpm, 1000);
    EXPECT_EQ(d.bias_count, 1);
    EXPECT_EQ(d.scale[0], 1);
  }
}

// The extension is swapped for .braap and trailing dash parts are dropped one at a time, then
// @default<class> is added. A dash inside a folder name ("@my-bikes/") is never stripped. Class
// "500" adds no default, and a null name yields only the default.
TEST_F(EngineSound, FileNamesWalkBackOverDashesToTheClassDefault) {
  struct Case {
    const char* name;
    const char* sound_class;
    std::vector<std::string> expected;
  } cases[] = {
      {"crf450v2013-red-7.png",
       "450f",
       {"crf450v2013-red-7.braap", "crf450v2013-red.braap", "crf450v2013.braap", "@default450f.braap"}},
      {"@my-bikes/yz250.png", "250", {"@my-bikes/yz250.braap", "@default250.braap"}},
      {"@cr125", "125", {"@cr125.braap", "@default125.braap"}},
      {"pw-50.png", "50", {"pw-50.braap", "pw.braap", "@default50.braap"}},
      {"kx250f.png", "250f", {"kx250f.braap", "@default250f.braap"}},
      {"odd.png", "500", {"odd.braap"}},
      {nullptr, "450f", {"@default450f.braap"}},
  };
  for (const Case& c : cases) {
    char names[8][512];
    int count = sound_file_candidates(c.name, c.sound_class, names, 8);
    std::vector<std::string> got(names, names + count);
    EXPECT_EQ(got, c.expected) << (c.name ? c.name : "(null)");
  }
}

TEST_F(EngineSound, PipeLinesRebuildTheEchoTaps) {
  SoundDescription d, expected;
  builtin_sound_description(&d, "250");
  builtin_sound_description(&expected, "250");
  // Only the pipe length is given, so the other values must match set_pipe_taps with the arguments
  // on the next line.
  apply_text(&d, "pipe 3\n");
  set_pipe_taps(&expected, 3, 0.9182071685791016f, -0.85f, 0, 15);
  for (int k = 0; k < ENGINE_TAP_COUNT; k++) {
    EXPECT_EQ(d.taps[k].offset, expected.taps[k].offset) << k;
    // The gain is split evenly, -0.85 / 16, over taps 0 to 15.
    EXPECT_FLOAT_EQ(d.taps[k].gain, -0.85f / 16) << k;
  }
  // Tap 0 is the whole length a, the last one a - min(a, b).
  EXPECT_EQ(d.taps[0].offset, ENGINE_RING_SIZE - (int)std::lround(2 * 3 / SPEED_OF_SOUND * 44100));
  EXPECT_EQ(d.taps[15].offset,
            ENGINE_RING_SIZE - (int)std::lround(2 * (3 - 0.9182071685791016) / SPEED_OF_SOUND * 44100));

  // A last below first leaves one tap with the full gain; out-of-range
  // numbers are clamped.
  apply_text(&d, "pipe 2 1 0.5 4 2\n");
  for (int k = 0; k < ENGINE_TAP_COUNT; k++) EXPECT_EQ(d.taps[k].gain, k == 4 ? 0.5f : 0.0f) << k;
  EXPECT_EQ(d.taps[4].offset, ENGINE_RING_SIZE - 155);
  // 9000 is clamped to 400 ft and a gain of -7 to -1. The out-of-range tap numbers still spread
  // that gain over all 16 taps, -1/16 each.
  apply_text(&d, "pipe 9000 1 -7 -3 99\n");
  EXPECT_FLOAT_EQ(d.taps[0].gain, -1.0f / 16);
  EXPECT_EQ(d.taps[0].offset, ENGINE_RING_SIZE - (int)std::lround(2 * 400 / SPEED_OF_SOUND * 44100));
}

TEST_F(EngineSound, DescriptionLinesAreReadSkippedOrClamped) {
  LogCapture log;
  SoundDescription d;
  builtin_sound_description(&d, "450f");
  const SoundTable* builtin = d.table;
  apply_text(&d,
             "# a comment line\n"
             "minrpm 1500   # idle\n"
             "lowtorque -1\n"
             "hightorque nan\n"
             "bias 10 -10 5\n"
             "scale\n"
             "wobble 3\n"
             "minrpm fast\n"
             "soundtable   @missing.table  \n"
             "\n");
  EXPECT_EQ(d.min_rpm, 1500);
  EXPECT_EQ(d.low_torque, -1);
  EXPECT_EQ(d.high_torque, -1000);  // not a number: clamped to the low end
  ASSERT_EQ(d.bias_count, 3);
  EXPECT_EQ(d.bias[1], -10);
  ASSERT_EQ(d.scale_count, 1);
  EXPECT_EQ(d.scale[0], 1);
  EXPECT_EQ(d.table, builtin);
  // Applied to the same d: minrpm is clamped to 30000, and the scale entries 0.5, -2 and 400
  // become 0.5, 0 and 10.
  apply_text(&d, "minrpm 99999\nscale 0.5 -2 400\n");
  EXPECT_EQ(d.min_rpm, 30000);
  EXPECT_EQ(d.scale_count, 3);
  EXPECT_EQ(d.scale[1], 0);
  EXPECT_EQ(d.scale[2], 10);
  std::string text = log.text();
  EXPECT_NE(text.find("Warning: skipping line 7 of 'test.braap'"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning: skipping line 8 of 'test.braap'"), std::string::npos) << text;
  EXPECT_NE(text.find("Error reading '@missing.table'"), std::string::npos) << text;
}

std::string pcm(const std::vector<int>& values) {
  std::string bytes;
  // 16-bit little-endian samples, low byte first; -16384 becomes 0x00 then 0xC0.
  for (int v : values) bytes += (char)(v & 255), bytes += (char)((v >> 8) & 255);
  return bytes;
}

TEST_F(EngineSound, SoundTableFilesAreCheckedCellByCell) {
  ScratchDataFolders folders("kx-sound");
  LogCapture log;
  write_file(folders.install + "a.raw", pcm({0, 16384, -16384, 32767}));
  write_file(folders.install + "b.raw", pcm({100, 200, 300, 400, 500, 600, 700, 800}));
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // null: loads
  } cases[] = {
      {"@good.table", "SOUNDTABLE 2 1\n 3000 9000\n 0\n 3 1 -1 4 @b.raw\n -1 1 @a.raw\n", nullptr},
      {"@nocell.table", "SOUNDTABLE 1 2 0 0 1 -1 1 @a.raw -1 1 @none.raw", "(0, 1) Error reading '@none.raw'"},
      {"@remap.table", "SOUNDTABLE 1 1 0 0 3 x -1 1 @a.raw", "(0, 0) Bad remap entry"},
      {"@segments.table", "SOUNDTABLE 1 1 0 0 -1 100000 @a.raw", "Error reading '@segments.table'"},
      {"@short.table", "SOUNDTABLE 1 1 0 0 -1 5 @a.raw", "(0, 0) Error reading '@a.raw'"},
      {"@huge.table", "SOUNDTABLE 100000 1", "Error reading '@huge.table'"},
      {"@header.table", "SOUNDTABLES 1 1", "Error reading '@header.table'"},
      {"@keys.table", "SOUNDTABLE 2 2 100", "Error reading '@keys.table'"},
  };
  // c.name + 1 drops the leading '@' to make the file's name inside the install folder.
  for (const Case& c : cases) write_file(folders.install + (c.name + 1), c.text);
  // Rescans the folders so the files just written can be found.
  data_rescan();
  for (const Case& c : cases) {
    const SoundTable* t = find_sound_table(c.name);
    if (!c.message) {
      ASSERT_TRUE(t) << c.name << "\n" << log.text();
      continue;
    }
    EXPECT_EQ(t, nullptr) << c.name;
    EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << "\n" << log.text();
  }
  const SoundTable* t = find_sound_table("@good.table");
  // A second lookup returns the same pointer, because tables are cached by name.
  EXPECT_EQ(find_sound_table("@good.table"), t);  // shared by name
  EXPECT_EQ(t->rows, 2);
  EXPECT_EQ(t->row_keys[1], 9000);
  const SoundCell& first = t->cells[0];
  EXPECT_EQ(first.length, 8);
  EXPECT_EQ(first.segments, 4);
  ASSERT_EQ(first.remap_count, 2);
  EXPECT_EQ(first.remap[0], 3);
  EXPECT_FLOAT_EQ(first.data[1], 200 / 32768.0f);
  EXPECT_EQ(t->cells[1].remap, nullptr);
  EXPECT_FLOAT_EQ(t->cells[1].data[2], -0.5f);

  // A description naming a table that fails keeps the one it had.
  SoundDescription d;
  builtin_sound_description(&d, "250");
  apply_text(&d, "soundtable @nocell.table\n");
  EXPECT_STREQ(d.table->name, "default_two_stroke");
  apply_text(&d, "soundtable @good.table\n");
  EXPECT_EQ(d.table, t);
}

TEST_F(EngineSound, RemapListsChooseTheSegmentOfEachFiring) {
  ScratchDataFolders folders("kx-sound");
  std::vector<int> ramp(400);
  // 400 ramp samples split into 4 segments of 100. The remap list 3 1 cycles 3, 1, 3, …, while the
  // plain table plays 0 to 3 and wraps.
  for (int i = 0; i < 400; i++) ramp[i] = i * 50;
  write_file(folders.install + "ramp.raw", pcm(ramp));
  write_file(folders.install + "remap.table", "SOUNDTABLE 1 1 0 0 3 1 -1 4 @ramp.raw\n");
  write_file(folders.install + "plain.table", "SOUNDTABLE 1 1 0 0 -1 4 @ramp.raw\n");
  data_rescan();
  struct Case {
    const char* table;
    std::vector<int> segments;
  } cases[] = {{"@remap.table", {3, 1, 3, 1, 3}}, {"@plain.table", {0, 1, 2, 3, 0}}};
  for (const Case& c : cases) {
    VoicePtr v = new_voice(nullptr, "250");
    apply_text(&v->description, std::string("soundtable ") + c.table + "\n");
    ASSERT_STRNE(v->description.table->name, "default_two_stroke");
    std::vector<int> got;
    while (got.size() < c.segments.size()) {
      uint32_t before = v->firing_count;
      // One sample per call, so each new firing is caught in the sample that starts it.
      synthesize_engine(v.get(), 1, 3000, 0.5f);
      if (v->firing_count == before) continue;
      // One row, one column: the whole weight on the last player.
      const SegmentPlayer& p = v->players[3];
      ASSERT_TRUE(p.data);
      // position carries 10 fractional bits. A segment starts at a multiple of 100 << 10, so
      // segment 3 starts at 300 << 10, and (position >> 10) / 100 recovers the index.
      EXPECT_EQ(p.position % (100 << 10), 0u);
      got.push_back((int)(p.position >> 10) / 100);
    }
    EXPECT_EQ(got, c.segments) << c.table;
  }
}

TEST_F(EngineSound, FiringFrequencyFollowsRpmTimesFiringsPerRevolution) {
  struct Case {
    const char* sound_class;
    float rpm;
    double hertz;
  } cases[] = {
      {"450f", 6000, 50},   {"450f", 12000, 100}, {"250", 6000, 100},
      {"125", 11000, 183.3}, {"250f", 500, 8.33},  // below minrpm: fires at minrpm
  };
  for (const Case& c : cases) {
    VoicePtr v = new_voice(nullptr, c.sound_class);
    int firings = firings_in(v.get(), c.rpm, 2.0f);
    EXPECT_NEAR(firings, c.hertz * 2, 1.5) << c.sound_class << " " << c.rpm;
    EXPECT_NEAR(v->frequency, c.hertz, 0.05) << c.sound_class << " " << c.rpm;
  }
}

TEST_F(EngineSound, TheBuiltInFourStrokeStretchesItsWaveOverOneFiring) {
  VoicePtr v = new_voice(nullptr, "450f");
  // Sample by sample until a firing at 6000 rpm (50 Hz) has started the players.
  uint32_t before = 0;
  // Stops once the third firing has started, or after 2 s. before holds the count from just before
  // the last call.
  for (int i = 0; i < 2 * ENGINE_SAMPLE_RATE && v->firing_count < 3; i++) {
    before = v->firing_count;
    synthesize_engine(v.get(), 1, 6000, 1);
  }
  ASSERT_GT(v->firing_count, before);
  // One row, full load: (lo, hi) and (hi, hi) share the weight of load 1.
  float gains = 0;
  for (const SegmentPlayer& p : v->players) {
    if (!p.data) continue;
    gains += p.gain;
    EXPECT_EQ(p.position, 0u);
    // step is in 1/1024-sample units, so the 882 samples of one 50 Hz firing advance about 1024
    // samples of wave.
    EXPECT_NEAR(p.step * 882.0 / 1024, 1024, 2);  // the whole wave over 1/50 s
  }
  EXPECT_NEAR(gains, 1, 1e-6);
}

TEST_F(EngineSound, TheDominantPeriodOfTheSoundTracksEngineSpeed) {
  struct Case {
    const char* sound_class;
    float rpm;
  } cases[] = {{"450f", 3000}, {"450f", 6000}, {"450f", 10000}, {"250", 4000}, {"250", 9000}};
  for (const Case& c : cases) {
    VoicePtr v = new_voice(nullptr, c.sound_class);
    // 1.5 s in total settles the ramp and fills the 16384-sample window with steady sound.
    synthesize_engine(v.get(), ENGINE_SAMPLE_RATE, c.rpm, 1);
    synthesize_engine(v.get(), ENGINE_SAMPLE_RATE / 2, c.rpm, 1);
    // For example, 450f at 3000 rpm gives 60 × 44100 / 1500 = 1764 samples, and at 10000 rpm about
    // 529. Both lie inside the 4000-lag search.
    double expected = 60.0 * ENGINE_SAMPLE_RATE / (c.rpm * v->description.firings_per_revolution);
    int period = dominant_period(v.get(), 16384, 0.97);
    EXPECT_NEAR(period, expected, 2.0) << c.sound_class << " " << c.rpm;
  }
}

TEST_F(EngineSound, SynthesisIsDeterministic) {
  auto run = [] {
    VoicePtr v = new_voice(nullptr, "250f");
    std::vector<uint8_t> all;
    uint8_t bytes[ENGINE_BATCH_MAX];
    for (int frame = 0; frame < 40; frame++) {
      uint32_t start = v->write_position;
      int n = 700 + frame * 37;
      // Batch size, rpm and load change every frame, so two runs match only if nothing depends on
      // outside state.
      synthesize_engine(v.get(), n, 2000 + frame * 250.0f, (frame % 7) / 6.0f);
      engine_bytes(v.get(), start, n, bytes);
      all.insert(all.end(), bytes, bytes + n);
    }
    return all;
  };
  std::vector<uint8_t> first = run(), second = run();
  EXPECT_EQ(first, second);
  int distinct = 0;
  // Counts sample-to-sample changes, which separates real output from constant silence.
  for (size_t i = 1; i < first.size(); i++) distinct += first[i] != first[i - 1];
  EXPECT_GT(distinct, 1000);  // not silence
}

TEST_F(EngineSound, LoadComesFromTorqueBetweenTheTwoKeys) {
  SoundDescription d;
  builtin_sound_description(&d, "450f");
  struct Case {
    float torque, load;
  } cases[] = {{-2.5f, 0}, {0, 0.5f}, {1.25f, 0.75f}, {9, 1}, {-9, 0}, {NAN, 0}};
  // Load is (torque - low) / (high - low), clamped to 0..1. For 450f, 1.25 gives 3.75 / 5 = 0.75,
  // and NaN gives 0.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(engine_load(&d, c.torque), c.load) << c.torque;
  // With equal keys the load becomes a step: 0 below the key, 1 at it.
  d.high_torque = d.low_torque;
  EXPECT_EQ(engine_load(&d, -3), 0);
  EXPECT_EQ(engine_load(&d, -2.5f), 1);
}

TEST_F(EngineSound, DistanceDopplerAndPanFollowTheListener) {
  // Listener position, velocity and right-hand direction; a source on +x pans fully right.
  SoundListener l = {vec3(0, 0, 0), vec3(0, 0, 0), vec3(1, 0, 0)};
  struct Case {
    Vec3 source, velocity;
    int volume, rate, pan;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 32767, 44100, 0},
      {{0, 0.5f, 0}, {0, 0, 0}, 32767, 44100, 0},            // within 1 ft
      {{0, 0, 49}, {0, 0, 0}, 16383, 44100, 0},              // half at 49 ft
      {{0, 0, -97}, {0, 0, 100}, 10922, 48338, 0},           // a third, approaching
      {{0, 0, -97}, {0, 0, -100}, 10922, 40545, 0},          // receding
      {{49, 0, 0}, {0, 0, 0}, 16383, 44100, 32767},          // on the right
      {{-10, 0, 0}, {0, 0, 0}, 27593, 44100, -32767},        // on the left
      {{0, 0, 10}, {0, 0, -5000}, 27593, 5512, 0},           // faster than sound
  };
  for (const Case& c : cases) {
    SpatialSound s = spatial_sound(c.source, c.velocity, &l, 1.0f);
    EXPECT_NEAR(s.volume, c.volume, 1) << c.source.x << " " << c.source.z;
    EXPECT_NEAR(s.rate, c.rate, 1) << c.source.x << " " << c.source.z;
    EXPECT_NEAR(s.pan, c.pan, 1) << c.source.x << " " << c.source.z;
  }
  // A moving listener shifts the pitch as a moving source does.
  SoundListener moving = {vec3(0, 0, 0), vec3(0, 0, -100), vec3(1, 0, 0)};
  // A listener moving toward the source raises the rate by (1 + v / c), as the expected value
  // shows.
  EXPECT_NEAR(spatial_sound(vec3(0, 0, -97), vec3(0, 0, 0), &moving, 1.0f).rate, 44100 * (1 + 100 / 1140.63), 1);
  // A volume scale of 0 silences the sound at any distance.
  EXPECT_EQ(spatial_sound(vec3(0, 0, 5), vec3(0, 0, 0), &l, 0.0f).volume, 0);
}

// The engine voice through the read-back mixer, frame by frame: silence is
// 128 before the sound arrives, and the recorded pitch rises with rpm.
TEST_F(EngineSound, StreamedVoiceIsHeardThroughTheMixer) {
  ASSERT_TRUE(audio_open_readback(88320, 690));
  VoicePtr v = new_voice(nullptr, "450f");
  ASSERT_TRUE(v->stream);
  std::vector<uint8_t> recorded;
  int bytes = 0;
  const uint8_t* out = audio_read_back(&bytes);
  recorded.insert(recorded.end(), out, out + bytes);
  auto run = [&](float rpm, int ticks) {
    for (int t = 0; t < ticks; t++) {
      // The voice is updated every other tick at the listener's own position. Torque 2.5 is the
      // 450f's high key, so the load is 1.
      if (t % 2 == 0) update_engine_voice(v.get(), rpm, 2.5f, vec3(0, 0, 0), vec3(0, 0, 0), 1.0f);
      out = audio_read_back(&bytes);
      recorded.insert(recorded.end(), out, out + bytes);
    }
  };
  run(3000, 128);
  size_t low_end = recorded.size();
  run(9000, 128);
  audio_close();
  // 128 is the midpoint of unsigned 8-bit audio, so the first frame holds silence before the voice
  // arrives.
  EXPECT_EQ(recorded[0], 128);
  EXPECT_EQ(recorded[1], 128);

  // Zero crossings of the left channel per second, over the last half second of each part.
  auto crossings = [&](size_t end) {
    int count = 0;
    size_t begin = end - 88320;  // 0.5 s of stereo frames
    // Stepping by 2 reads only the left byte of each interleaved stereo frame, and a crossing is a
    // change of side around 128.
    for (size_t i = begin + 2; i < end; i += 2) count += (recorded[i] >= 128) != (recorded[i - 2] >= 128);
    return count;
  };
  int low = crossings(low_end), high = crossings(recorded.size());
  EXPECT_GT(low, 10);
  // 9000 rpm is three times 3000, so the crossings should more than double.
  EXPECT_GT(high, low * 2) << low << " " << high;
}

// The generated voices of every sound class: found by the class default
// name, read from the shipped tables, and pitched at the firing rate.
TEST_F(EngineSound, ShippedVoicesOfEveryClassFireAtTheirEngineSpeed) {
  TempFolder home{"kx_sound_home"};
  // Shipped data comes from the folder KX_BIN_DIR names, with a path outside it as the fallback,
  // and the temporary folder serves as home.
  DataFolderScope scope{home.root, std::getenv("KX_BIN_DIR") ? std::getenv("KX_BIN_DIR") : "/nonexistent"};
  LogCapture log;
  struct Case {
    const char* sound_class;
    float firings;
  } cases[] = {{"450f", 0.5f}, {"250f", 0.5f}, {"250", 1}, {"125", 1}, {"50", 1}};
  for (const Case& c : cases) {
    // No sound file exists for this paint name, so the voice must come from the class default,
    // whose table is @sounds/<class>.table.
    VoicePtr v = new_voice("@no-such-paint.png", c.sound_class);
    ASSERT_TRUE(v->description.table) << c.sound_class;
    std::string table = v->description.table->name;
    EXPECT_EQ(table, std::string("@sounds/") + c.sound_class + ".table");
    EXPECT_GE(v->description.table->rows, 3);
    EXPECT_EQ(v->description.firings_per_revolution, c.firings);
    for (float rpm : {3000.0f, 8000.0f}) {
      // A quarter second covers the ramp from the previous rpm before the half second that is
      // measured.
      synthesize_engine(v.get(), ENGINE_SAMPLE_RATE / 4, rpm, 1);  // the ramp from the last speed
      synthesize_engine(v.get(), ENGINE_SAMPLE_RATE / 2, rpm, 1);
      double expected = 60.0 * ENGINE_SAMPLE_RATE / (rpm * c.firings);
      int period = dominant_period(v.get(), 16384, 0.9);
      // Two recorded firings alternate: the repetition may span both.
      bool one = std::fabs(period - expected) <= 3, two = std::fabs(period - 2 * expected) <= 6;
      EXPECT_TRUE(one || two) << c.sound_class << " " << rpm << ": " << period << " vs " << expected;
    }
    // Loud enough to be heard in 8 bits, not clipped flat.
    uint8_t bytes[8820];
    // The last 8820 samples, 0.2 s at 44100 Hz.
    engine_bytes(v.get(), v->write_position - 8820, 8820, bytes);
    int low = 255, high = 0, clipped = 0;
    for (uint8_t b : bytes) low = std::min<int>(low, b), high = std::max<int>(high, b), clipped += b == 0 || b == 255;
    EXPECT_GT(high - low, 100) << c.sound_class;
    // Fewer than 1% of the samples, 88 of 8820, may sit at 0 or 255.
    EXPECT_LT(clipped, 88) << c.sound_class;
  }
  // No "Error" may appear in the log for any class's voice or table.
  EXPECT_EQ(log.text().find("Error"), std::string::npos) << log.text();
}

}  // namespace
