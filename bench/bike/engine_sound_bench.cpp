// The engine voice's cost per bike: synthesising one second of sound (the
// firings, segment players and pipe echo, then the bytes), as the share of
// one core it takes per bike, and as a ratio to the bare conversion of the
// same samples to bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "../thread_clock.h"
#include "bike/engine_sound.h"

static void BM_engine_voice(benchmark::State& state) {
  engine_sound_reset();
  EngineVoice* voice = (EngineVoice*)calloc(1, sizeof(EngineVoice));
  load_engine_sound(voice, nullptr, state.range(0) ? "450f" : "125");
  const int frame = 735;  // a sixtieth of a second
  static uint8_t bytes[ENGINE_BATCH_MAX];

  // Baseline: only the byte conversion of the frames.
  double start = thread_cpu_seconds();
  for (int i = 0; i < 600; i++) engine_bytes(voice, (uint32_t)i * frame, frame, bytes);
  double baseline = (thread_cpu_seconds() - start) / 600;
  benchmark::DoNotOptimize(bytes);

  int64_t frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    double t = thread_cpu_seconds();
    float rpm = 2000 + (float)(frames % 600) * 20;
    uint32_t at = voice->write_position;
    synthesize_engine(voice, frame, rpm, (frames / 60) % 2 ? 1.0f : 0.2f);
    engine_bytes(voice, at, frame, bytes);
    benchmark::DoNotOptimize(bytes);
    cpu += thread_cpu_seconds() - t;
    frames++;
  }
  double per_frame = cpu / (double)frames;
  // Seconds of one core per second of one bike's sound.
  state.counters["core_share_per_bike"] = per_frame * 60;
  state.counters["ratio_to_conversion"] = baseline > 0 ? per_frame / baseline : 0;
  release_engine_voice(voice);
  free(voice);
  engine_sound_reset();
}
BENCHMARK(BM_engine_voice)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
