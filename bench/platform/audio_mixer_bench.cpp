// The software mixer: one fragment (1/64 s at 22050 Hz, stereo) with N
// playing voices, as a ratio to the fragment with no voices (clearing and
// converting the accumulators) measured in the same run, and as the share
// of one core the mixer takes at that voice count.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../thread_clock.h"
#include "platform/audio_mixer.h"

static double seconds_per_fragment(Mixer* mixer, int fragments) {
  double start = thread_cpu_seconds();
  for (int i = 0; i < fragments; i++) mixer_mix(mixer);
  return (thread_cpu_seconds() - start) / fragments;
}

static void BM_mix_fragment(benchmark::State& state) {
  int count = (int)state.range(0);
  Mixer* mixer = mixer_create(22050, 22050 / 64, true, 16);
  std::vector<uint8_t> wave(32768);
  for (int i = 0; i < 32768; i++) wave[i] = (uint8_t)(128 + 100 * ((i / 37) % 2 ? 1 : -1));
  double baseline = seconds_per_fragment(mixer, 2000);
  for (int v = 0; v < count; v++) {
    Voice* voice = mixer_sound_new(mixer, 32768, wave.data(), 0);
    mixer_sound_set_loop(voice, true);
    mixer_sound_set_rate(voice, 44100 + v * 97);  // engine voices stream at 44.1 kHz, Doppler-shifted
    mixer_sound_set_pan(voice, v * 3000 - 32768);
    mixer_sound_set_volume(voice, 32767 - v * 500);
    mixer_sound_play(voice);
  }
  double cpu = 0;
  int64_t fragments = 0;
  for (auto _ : state) {
    double t = thread_cpu_seconds();
    mixer_mix(mixer);
    cpu += thread_cpu_seconds() - t;
    benchmark::DoNotOptimize(mixer->output);
    fragments++;
  }
  double per_fragment = cpu / (double)fragments;
  state.counters["ratio_to_empty_mix"] = baseline > 0 ? per_fragment / baseline : 0;
  state.counters["core_share"] = per_fragment * 64;
  mixer_destroy(mixer);
}
BENCHMARK(BM_mix_fragment)->Arg(1)->Arg(16)->Arg(40)->Unit(benchmark::kMicrosecond);
