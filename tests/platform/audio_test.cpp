/*
 * Tests the software mixer and the audio output layer by driving them directly and checking exact
 * output bytes. Mixer tests build a private mixer through MixerHolder, add looping or one-shot
 * voices, and change volume, pan, rate or voice limit. Each then runs one mix and compares every
 * byte against 128 plus entries from mixer_level_entry, so expectations come from the same table
 * the mixer uses. Output tests go through the global sound_* calls: first on a readback output
 * that mixes one fragment per read, then on SDL devices chosen through SDL_AUDIODRIVER, checking
 * the log lines each step writes.
 */
#include "platform/audio.h"
#include "platform/audio_mixer.h"

#include "../support/test_support.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The smallest volume that gives a mono voice this level.
int volume_for_level(int level) { return (int)(((int64_t)level << 26) / 65535 + 1); }

// Owns one mixer for one test case, built from rate, frames per mix, stereo flag and voice limit
// and destroyed with the holder, so each loop iteration in a test starts from a fresh mixer.
struct MixerHolder {
  Mixer* mixer;
  MixerHolder(int rate, int frames, bool stereo, int limit) : mixer(mixer_create(rate, frames, stereo, limit)) {}
  ~MixerHolder() { mixer_destroy(mixer); }
  // Builds a looping voice whose samples all hold one value, so every frame it plays gives the
  // same byte and the whole output can be checked against one number; the voice is not started
  // here, and callers still call mixer_sound_play.
  Voice* constant(uint8_t sample, int count = 64) {
    std::vector<uint8_t> samples(count, sample);
    Voice* v = mixer_sound_new(mixer, count, samples.data(), 0);
    mixer_sound_set_loop(v, true);
    return v;
  }
  // Runs one mix and copies mixer_output_bytes(mixer) bytes into ints so gtest prints failures as
  // numbers; in stereo the stereo tests read out[0] as left and out[1] as right.
  std::vector<int> mix() {
    mixer_mix(mixer);
    return std::vector<int>(mixer->output, mixer->output + mixer_output_bytes(mixer));
  }
};

TEST(AudioMixer, LevelTableFollowsItsRule) {
  struct Case {
    int level, sample, expected;
  } cases[] = {
      {1, 0, -3},     {31, 0, -123},  {16, 0, -63},  // s = 0: -floor(127 l / 32)
      {31, 127, 0},   {31, 129, 0},   {31, 128, 0},  // d = -1, +1, 0
      {31, 255, 122}, {8, 200, 17},   {17, 60, -35}, {0, 255, 0},
  };
  // The rows for samples 127, 128 and 129 show that a difference of one from the centre gives
  // nothing even at the loudest level.
  for (const Case& c : cases)
    EXPECT_EQ(mixer_level_entry(c.level, c.sample), c.expected) << "level " << c.level << " sample " << c.sample;
  // Worked: level 31 gives 127 * 31 = 3937, and 3937 / 32 = 123, so -123 as in the case list.
  for (int level = 1; level < MIXER_LEVELS; level++) EXPECT_EQ(mixer_level_entry(level, 0), -(127 * level / 32));
}

TEST(AudioMixer, VolumeAndPanGiveTheTwoLevels) {
  struct Case {
    int volume, pan, left, right;
  } cases[] = {
      {32767, 0, 15, 15}, {32767, -32768, 31, 0}, {32767, 32767, 0, 31},
      {0, -32768, 0, 0},  {16384, 0, 7, 8},       {32767, -16384, 23, 7},
  };
  // At full volume a centred voice gets 15 of the 31 levels on each side, and half volume splits
  // into 7 and 8 rather than evenly.
  for (const Case& c : cases) {
    int left, right;
    mixer_levels(c.volume, c.pan, &left, &right);
    EXPECT_EQ(left, c.left) << c.volume << " " << c.pan;
    EXPECT_EQ(right, c.right) << c.volume << " " << c.pan;
  }
}

TEST(AudioMixer, TwoVoicesSumThroughTheTableAndClip) {
  struct Case {
    int level_a, sample_a, level_b, sample_b, expected;
  } cases[] = {
      {8, 200, 8, 100, 128 + 17 - 6},
      {31, 200, 31, 228, 255},  // 68 + 95 clips at +127
      {31, 0, 31, 10, 0},       // -123 - 113 clips at -128
  };
  for (const Case& c : cases) {
    MixerHolder h(22050, 32, false, 16);
    Voice* a = h.constant((uint8_t)c.sample_a);
    Voice* b = h.constant((uint8_t)c.sample_b);
    mixer_sound_set_volume(a, volume_for_level(c.level_a));
    mixer_sound_set_volume(b, volume_for_level(c.level_b));
    // Checks that the helper produced the intended level before mixing, so a wrong sum below
    // points at mixing and not at the volume conversion; level 8 asks for (8 << 26) / 65535 + 1 =
    // 8193.
    ASSERT_EQ(a->level[MIXER_LEFT], c.level_a);
    mixer_sound_play(a);
    mixer_sound_play(b);
    std::vector<int> out = h.mix();
    // Both voices are constant, so every byte is 128 plus the clipped sum of two table entries; in
    // the first case 17 - 6 = 11 gives 139.
    for (int v : out) ASSERT_EQ(v, c.expected);
  }
}

TEST(AudioMixer, VoiceLimitKeepsTheLoudestVoiceChannels) {
  // Levels 31, 20 and 10 of d = +-32 contribute +-30, 19 and 9.
  MixerHolder h(22050, 16, false, 2);
  uint8_t wave[16];
  // Even frames hold 160 and odd frames 96, 32 above and below the centre, so each voice's
  // contribution changes sign on every frame.
  for (int i = 0; i < 16; i++) wave[i] = i % 2 ? 96 : 160;
  int levels[] = {10, 31, 20};
  for (int level : levels) {
    Voice* v = mixer_sound_new(h.mixer, 16, wave, 0);
    mixer_sound_set_loop(v, true);
    mixer_sound_set_volume(v, volume_for_level(level));
    mixer_sound_play(v);
  }
  std::vector<int> out = h.mix();
  // With a limit of two only the level 31 and level 20 voices are mixed; the level 10 voice is
  // left out entirely rather than mixed quieter.
  EXPECT_EQ(out[0], 128 + 30 + 19);
  EXPECT_EQ(out[1], 128 - 30 - 19);
  // Let back in, the quiet voice waits for its next zero crossing.
  h.mixer->voice_limit = 3;
  out = h.mix();
  EXPECT_EQ(out[0], 128 + 30 + 19);
  EXPECT_EQ(out[1], 128 - 30 - 19 - 9);
}

TEST(AudioMixer, EqualLevelsBeyondTheLimitKeepListOrder) {
  // Twenty voices at level 31, voice k holding d = k + 1 (contributing
  // floor(31 k / 32)): the first sixteen played give 0 + 0 + 1 + ... + 14;
  // the last sixteen would clip.
  MixerHolder h(22050, 16, false, 16);
  for (int k = 0; k < 20; k++) mixer_sound_play(h.constant((uint8_t)(129 + k)));
  // The kept voices sum to 105, giving 233; the last sixteen would sum to 3 + ... + 18 = 168 and
  // clip at 255 instead.
  EXPECT_EQ(h.mix()[0], 128 + 105);
}

TEST(AudioMixer, StereoListsAreTakenLeftThenRight) {
  // Two centred voices (level 15 each side) and a budget of three: left
  // and right of the first, then the left of the second.
  MixerHolder h(22050, 8, true, 3);
  mixer_sound_play(h.constant(200));
  mixer_sound_play(h.constant(200));
  std::vector<int> out = h.mix();
  // One entry is one centred voice's share of a channel, so the left channel gets two shares and
  // the right only one.
  int one = mixer_level_entry(15, 200);
  EXPECT_EQ(out[0], 128 + 2 * one);  // left
  EXPECT_EQ(out[1], 128 + one);      // right
}

TEST(AudioMixer, VolumeDropWaitsForTheZeroCrossing) {
  std::vector<uint8_t> wave(16, 200);
  for (int i = 8; i < 16; i++) wave[i] = 60;
  MixerHolder h(22050, 16, false, 16);
  Voice* v = mixer_sound_new(h.mixer, 16, wave.data(), 0);
  mixer_sound_set_loop(v, true);
  mixer_sound_play(v);
  // Sixteen frames per mix over a 16-sample looping wave means frame i plays sample i in every
  // mix, so this loud mix is the reference for the later ones.
  std::vector<int> loud = h.mix();
  EXPECT_EQ(loud[0], 128 + mixer_level_entry(31, 200));
  EXPECT_EQ(loud[15], 128 + mixer_level_entry(31, 60));
  // The new volume is not applied at once: frames 0 to 7 keep the old level and silence starts at
  // frame 8, where the wave steps from 200 to 60 across the centre.
  mixer_sound_set_volume(v, 0);
  std::vector<int> out = h.mix();
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], loud[i]) << i;
  for (int i = 8; i < 16; i++) EXPECT_EQ(out[i], 128) << i;
  // The same holds for a rise: silent until the next crossing.
  mixer_sound_set_volume(v, 32767);
  out = h.mix();
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 128) << i;
  for (int i = 8; i < 16; i++) EXPECT_EQ(out[i], loud[i]) << i;
}

TEST(AudioMixer, RestartOfAnAudibleVoiceJumpsAtTheCrossing) {
  // Samples 200 x 6, then 60 x 10, not looping, mixed 4 frames at a time.
  std::vector<uint8_t> wave(16, 60);
  for (int i = 0; i < 6; i++) wave[i] = 200;
  MixerHolder h(22050, 4, false, 16);
  Voice* v = mixer_sound_new(h.mixer, 16, wave.data(), 0);
  mixer_sound_play(v);
  // A one-shot voice that has played samples 0 to 3 after one 4-frame mix.
  h.mix();
  EXPECT_EQ(mixer_sound_position(v), 4);
  // Playing a voice that is already playing resets the reported position at once, while the sound
  // itself carries on from sample 4.
  mixer_sound_play(v);
  EXPECT_EQ(mixer_sound_position(v), 0);  // restarting
  std::vector<int> out = h.mix();
  int high = 128 + mixer_level_entry(31, 200);
  // Positions 4, 5 keep playing; 6 crosses and the voice starts over at 0.
  EXPECT_EQ(out, (std::vector<int>{high, high, high, high}));
  // The mix plays samples 4, 5, then 0, 1, all 200, and so it ends at 2.
  EXPECT_EQ(mixer_sound_position(v), 2);
}

TEST(AudioMixer, NewSoundsAreResampledToTheOutputRate) {
  std::vector<uint8_t> source(12);
  // Each source value is ten times its index, so every resampled byte shows which source sample it
  // came from.
  for (int i = 0; i < 12; i++) source[i] = (uint8_t)(10 * i);
  struct Case {
    int rate, length;
    std::vector<int> expected;
  } cases[] = {
      {44100, 6, {0, 20, 40, 60, 80, 100}},
      {11025, 24, {0, 0, 10, 10, 20, 20}},  // first six
      {33075, 8, {0, 10, 30, 40, 60, 70}},  // 1.5 source samples per output sample
      {0, 12, {0, 10, 20, 30, 40, 50}},
  };
  MixerHolder h(22050, 16, true, 16);
  // Each sound is converted to the mixer's 22050: 44100 halves the length to 6, keeping every
  // second sample; 11025 doubles it to 24, with each sample twice; 33075 gives 8 samples taken at
  // floor(1.5 i), so 0, 10, 30, 40, 60, 70; rate 0 keeps all 12 unchanged.
  for (const Case& c : cases) {
    Voice* v = mixer_sound_new(h.mixer, 12, source.data(), c.rate);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->samples->length, c.length) << c.rate;
    EXPECT_EQ(v->rate, 22050);
    for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(v->samples->data[i], c.expected[i]) << c.rate << " " << i;
    mixer_sound_free(v);
  }
  // A zero-length sound and a negative rate are both refused with a null voice.
  EXPECT_EQ(mixer_sound_new(h.mixer, 0, source.data(), 0), nullptr);
  EXPECT_EQ(mixer_sound_new(h.mixer, 12, source.data(), -5), nullptr);
}

TEST(AudioMixer, PlaybackRateStepsThroughTheSamples) {
  // A ramp at 1.5x the output rate: frame i plays sample floor(1.5 i).
  std::vector<uint8_t> ramp(64);
  for (int i = 0; i < 64; i++) ramp[i] = (uint8_t)(130 + 2 * i);
  MixerHolder h(20000, 8, false, 16);
  Voice* v = mixer_sound_new(h.mixer, 64, ramp.data(), 0);
  // A rate of 30000 on a 20000 mixer advances 1.5 samples per frame, so frame 3 plays sample 4 and
  // eight frames end at position 12.
  mixer_sound_set_rate(v, 30000);
  mixer_sound_play(v);
  std::vector<int> out = h.mix();
  for (int i = 0; i < 8; i++) EXPECT_EQ(out[i], 128 + mixer_level_entry(31, ramp[i * 3 / 2])) << i;
  EXPECT_EQ(mixer_sound_position(v), 12);
}

TEST(AudioMixer, OneShotVoicesFinishAndLoopingVoicesWrap) {
  MixerHolder h(22050, 10, false, 16);
  std::vector<uint8_t> wave(6, 255);
  Voice* once = mixer_sound_new(h.mixer, 6, wave.data(), 0);
  mixer_sound_play(once);
  std::vector<int> out = h.mix();
  // Frames 0 to 5 play the six 255 samples, each adding 122 at level 31; from frame 6 the output
  // is silent, the voice has stopped itself and its position is back at 0.
  EXPECT_EQ(out[5], 128 + 122);
  EXPECT_EQ(out[6], 128);
  EXPECT_FALSE(once->playing);
  EXPECT_EQ(mixer_sound_position(once), 0);

  Voice* looped = mixer_sound_new(h.mixer, 6, wave.data(), 0);
  mixer_sound_set_loop(looped, true);
  mixer_sound_play(looped);
  out = h.mix();
  EXPECT_EQ(out[9], 128 + 122);
  // Ten frames through a 6-sample loop wrap once and end at 4.
  EXPECT_EQ(mixer_sound_position(looped), 10 % 6);
  // Stopping takes effect from the first frame of the next mix and clears the playing flag.
  mixer_sound_stop(looped);
  out = h.mix();
  EXPECT_EQ(out[0], 128);
  EXPECT_FALSE(looped->playing);
}

TEST(AudioMixer, WritesWrapAroundTheVoiceBuffer) {
  MixerHolder h(22050, 16, true, 16);
  std::vector<uint8_t> silence(2048, 128);
  Voice* v = mixer_sound_new(h.mixer, 2048, silence.data(), 0);
  std::vector<uint8_t> data(3000);
  for (int i = 0; i < 3000; i++) data[i] = (uint8_t)(i * 7 + 3);
  // Only the last 2048 are written, starting at (100 + 952) mod 2048.
  mixer_sound_write(v, 3000, data.data(), 100);
  // Worked: 3000 - 2048 = 952 bytes are skipped, data[952] lands at 100 + 952 = 1052, and
  // data[2999] ends at 1051.
  for (int k = 0; k < 2048; k++) ASSERT_EQ(v->samples->data[(1052 + k) % 2048], data[952 + k]) << k;
  // A short write that runs over the end continues at the start.
  uint8_t few[4] = {1, 2, 3, 4};
  // Position 4094 reduces to 2046, so the first two bytes fill the end of the buffer and the other
  // two go to 0 and 1.
  mixer_sound_write(v, 4, few, 2046 + 2048);
  EXPECT_EQ(v->samples->data[2046], 1);
  EXPECT_EQ(v->samples->data[2047], 2);
  EXPECT_EQ(v->samples->data[0], 3);
  EXPECT_EQ(v->samples->data[1], 4);
}

TEST(AudioMixer, MonoIgnoresPanAndDuplicatesShareSamples) {
  MixerHolder h(22050, 16, false, 16);
  Voice* v = h.constant(200);
  // In a mono mixer the pan is not kept: the level stays at 31 and pan reads back as -32768.
  mixer_sound_set_pan(v, 32767);
  EXPECT_EQ(v->level[MIXER_LEFT], 31);
  EXPECT_EQ(v->pan, -32768);

  // The copy points at the same sample block and raises its reference count, so a write through
  // either voice is seen by both, and freeing one only lowers the count.
  Voice* copy = mixer_sound_duplicate(v);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->samples, v->samples);
  EXPECT_EQ(v->samples->references, 2);
  uint8_t low = 60;
  mixer_sound_write(v, 1, &low, 0);
  EXPECT_EQ(copy->samples->data[0], 60);
  mixer_sound_free(v);
  EXPECT_EQ(copy->samples->references, 1);
  mixer_sound_play(copy);
  EXPECT_EQ(h.mix()[0], 128 + mixer_level_entry(31, 60));
}

TEST(AudioOutput, QueueDepthIsClampedToTheRing) {
  struct Case {
    int mixahead, depth;
  } cases[] = {{10, 1}, {125, 8}, {1000, 32}, {-50, 1}};
  // Small and negative mixahead values give a depth of 1 and large ones stop at 32.
  for (const Case& c : cases) EXPECT_EQ(audio_queue_depth(c.mixahead), c.depth) << c.mixahead;
}

TEST(AudioOutput, ReadBackMixesOneFragmentPerCall) {
  LogCapture log;
  // Each audio_read_back call on this output mixes one fragment; a second open while it is active
  // is refused and logged.
  ASSERT_TRUE(audio_open_readback(88320, 690));
  EXPECT_TRUE(audio_active());
  EXPECT_FALSE(audio_open_readback(88320, 690));
  int bytes = 0;
  const uint8_t* out = audio_read_back(&bytes);
  // 690 stereo frames give 1380 bytes, all 128 while nothing plays.
  ASSERT_EQ(bytes, 1380);
  for (int i = 0; i < bytes; i++) ASSERT_EQ(out[i], 128);

  std::vector<uint8_t> samples(100, 228);
  Voice* v = sound_new(100, samples.data(), 0);
  ASSERT_TRUE(v);
  sound_set_loop(v, true);
  sound_set_pan(v, 32767);  // right only
  sound_play(v);
  out = audio_read_back(&bytes);
  EXPECT_EQ(out[0], 128);
  EXPECT_EQ(out[1], 128 + mixer_level_entry(31, 228));
  // One 690-frame fragment through a 100-sample loop leaves the position at 90.
  EXPECT_EQ(sound_position(v), 690 % 100);
  audio_close();
  EXPECT_FALSE(audio_active());
  // Closed: voices are gone, the operations do nothing.
  EXPECT_EQ(sound_new(100, samples.data(), 0), nullptr);
  EXPECT_EQ(audio_read_back(&bytes), nullptr);
  EXPECT_EQ(bytes, 0);
  // Closing a second time only writes a log line.
  audio_close();
  std::string text = log.text();
  EXPECT_NE(text.find("Opening readback audio...\n"), std::string::npos);
  EXPECT_NE(text.find("Audio already open\n"), std::string::npos);
  EXPECT_NE(text.find("Can't close audio, not open\n"), std::string::npos);
}

// Sets SDL_AUDIODRIVER for one test and, when destroyed, restores the earlier value or removes the
// variable, so the choice does not reach later tests; the old value is copied because a later
// setenv may reuse the storage getenv returned.
struct DriverScope {
  std::string old;
  bool had;
  explicit DriverScope(const char* driver) {
    const char* value = getenv("SDL_AUDIODRIVER");
    had = value != nullptr;
    if (had) old = value;
    setenv("SDL_AUDIODRIVER", driver, 1);
  }
  ~DriverScope() {
    if (had) setenv("SDL_AUDIODRIVER", old.c_str(), 1);
    else unsetenv("SDL_AUDIODRIVER");
  }
};

TEST(AudioOutput, WithoutADeviceTheProgramRunsSilently) {
  LogCapture log;
  DriverScope driver("no-such-driver");
  // An unknown driver makes opening fail; with nothing open, sound_new gives null and sound_play
  // accepts null, and the failure shows only as a log line.
  EXPECT_FALSE(audio_open());
  EXPECT_FALSE(audio_active());
  std::vector<uint8_t> samples(10, 200);
  EXPECT_EQ(sound_new(10, samples.data(), 0), nullptr);
  sound_play(nullptr);
  EXPECT_NE(log.text().find("No audio device\n"), std::string::npos);
}

// Opening sound where there is no card (as on a build machine) says so in
// the log, not with the sound library's errors on standard error.
TEST(AudioOutput, NoCardLeavesStandardErrorQuiet) {
  // Skipped on machines with a sound card, where the no-card path is not taken.
  if (!access("/dev/snd/controlC0", F_OK)) GTEST_SKIP() << "this machine has a sound card";
  const char* old = getenv("SDL_AUDIODRIVER");
  std::string kept = old ? old : "";
  // Cleared so SDL picks a driver by its own default order, as at a plain program start.
  unsetenv("SDL_AUDIODRIVER");
  char path[] = "/tmp/kx-audio-stderr-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  // stderr is flushed before and after so that earlier buffered text stays out of the file and
  // text written during the open goes into it; fd 2 is saved with dup, pointed at the temporary
  // file, then restored.
  fflush(stderr);
  int saved = dup(2);
  dup2(file, 2);
  bool opened = audio_open();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  if (opened) audio_close();
  std::string said = read_file(path);
  ::remove(path);
  // Restored only when it had a value before; otherwise it stays unset.
  if (old) setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  EXPECT_EQ(said, "");
}

TEST(AudioOutput, TheDeviceThreadMixesWhileVoicesChange) {
  LogCapture log;
  DriverScope driver("dummy");
  ASSERT_TRUE(audio_open()) << log.text();
  std::vector<uint8_t> samples(4096, 128);
  // A looping square wave of period 64: 32 samples at 188, then 32 at 68.
  for (int i = 0; i < 4096; i++) samples[i] = (uint8_t)(128 + (i % 64 < 32 ? 60 : -60));
  Voice* v = sound_new(4096, samples.data(), 0);
  ASSERT_TRUE(v);
  sound_set_loop(v, true);
  sound_play(v);
  // The callback thread moves the play position on its own; meanwhile the
  // main thread keeps changing the voice under the same mutex.
  int moved = 0;
  // Up to 400 rounds of 5 ms each change volume, pan and samples while the device thread mixes;
  // the loop stops once the position has been seen to move three times.
  for (int i = 0; i < 400 && moved < 3; i++) {
    int before = sound_position(v);
    sound_set_volume(v, i * 97 % 32768);
    sound_set_pan(v, i * 331 % 65536 - 32768);
    sound_write(v, 64, samples.data(), i * 64);
    usleep(5000);
    if (sound_position(v) != before) moved++;
  }
  EXPECT_GE(moved, 3);
  audio_close();
  std::string text = log.text();
  EXPECT_NE(text.find("Waveout rate: 22050\n"), std::string::npos);
  EXPECT_NE(text.find("Audio opened!\n"), std::string::npos);
  EXPECT_NE(text.find("Closing audio\n"), std::string::npos);
}

}  // namespace
