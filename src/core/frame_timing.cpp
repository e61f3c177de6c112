// Frame timing: grants whole frames of time to the fixed-step simulation.
#include "core/frame_timing.h"

#include "core/app.h"
#include "core/helpers.h"
#include "platform/kuvo.h"

#include <algorithm>
#include <cmath>

// Turns wall time into grants of simulated time for the fixed 1/128 s step. The real clock puts
// the platform's time, sleep and quit check behind LoopClock. frame_timing_start sets the starting
// time; each frame, frame_grant measures the gap since the last frame, sleeps for a frame lock or
// at least one step, scales the grant by lag_factor when connected and adds it to target_time and
// game_clock. next_tick is then called until simulated_time reaches target_time, once per tick. No
// single sleep is longer than MAX_SLEEP.
static double real_now(void*) { return get_time_seconds(); }
static void real_sleep(void*, double seconds) {
  if (!(seconds > 0)) return;  // also NaN
  seconds = std::min(seconds, MAX_SLEEP);
  long s = (long)seconds;
  // Split into seconds and microseconds: 0.0625 becomes 0 s and 62500 µs.
  sleep_precise(s, (long)((seconds - s) * 1e6));
}
static bool real_quit(void*) { return quit_requested(); }

LoopClock real_loop_clock() { return {real_now, real_sleep, nullptr, real_quit}; }

// A null quit hook never quits.
static bool quitting(const LoopClock* clock) { return clock->quit && clock->quit(clock->context); }

// Sleeps `seconds` in pieces of at most MAX_SLEEP; false when a quit
// request cut the wait short.
static bool wait(const LoopClock* clock, double seconds) {
  while (seconds > 0) {
    if (quitting(clock)) return false;
    double piece = std::min(seconds, MAX_SLEEP);
    clock->sleep(clock->context, piece);
    seconds -= piece;
  }
  return true;
}

void frame_timing_start(FrameTiming* timing, const LoopClock* clock) {
  *timing = {};
  // Starts at infinity so that the first grant sets it.
  timing->smallest_grant = INFINITY;
  timing->last_frame_time = clock->now(clock->context);
}

int histogram_bucket(double frame_seconds) {
  for (int k = 0; k <= 6; k++)
    if (frame_seconds < SIMULATION_STEP * (1 << k)) return k;
  return 7;
}

double lag_factor(int64_t server_tick, int64_t local_tick, int64_t race_start_tick) {
  // g is the server's lead over local in seconds, less one tick. Behind before the race: up to 4x
  // (g=0.5 gives 2.5). Behind after the start: up to 1.125 (g=0.0625 gives 1.0625). Ahead: down to
  // 0.5 (g=-0.5 gives 0.75).
  double g = (double)(server_tick - local_tick - 1) * SIMULATION_STEP;
  if (g >= 0) {
    if (local_tick >= race_start_tick) return 1 + std::clamp(8 * g, 0.0, 1.0) / 8;
    return 1 + 3 * std::clamp(g, 0.0, 1.0);
  }
  return 0.5 + 0.5 * std::clamp(g + 1, 0.0, 1.0);
}

double frame_grant(FrameTiming* timing, const FrameParams* params, const LoopClock* clock) {
  double now = clock->now(clock->context);
  double dt = now - timing->last_frame_time;
  timing->histogram[histogram_bucket(dt)]++;
  double w;
  for (;;) {
    if (!params->connected && params->lock_fps > 0) {
      double frame = 1.0 / params->lock_fps;
      // The grant is exactly one locked frame even when dt was longer.
      w = frame;
      if (dt < frame) {
        bool waited = wait(clock, frame - dt);
        now = clock->now(clock->context);
        // Quitting: only the time that really passed, so a lock of one frame
        // an age cannot leave an age of ticks to run.
        if (!waited) w = std::clamp(now - timing->last_frame_time, 0.0, MAX_FRAME_TIME);
      }
      break;
    }
    if (!params->connected && params->warp) {
      // Warp grants 100 steps a frame and never sleeps.
      w = 100 * SIMULATION_STEP;
      break;
    }
    if (dt >= SIMULATION_STEP || quitting(clock)) {
      w = std::clamp(dt, 0.0, MAX_FRAME_TIME);
      break;
    }
    // Sleeps and measures again until at least one step has passed.
    clock->sleep(clock->context, SIMULATION_STEP - dt);
    now = clock->now(clock->context);
    dt = now - timing->last_frame_time;
  }
  // These record the grant before lag scaling.
  timing->smallest_grant = std::min(timing->smallest_grant, w);
  timing->largest_grant = std::max(timing->largest_grant, w);
  if (params->connected)
    w *= lag_factor(params->server_tick, params->local_tick, params->race_start_tick);
  timing->target_time += w;
  game_clock += w;
  timing->last_frame_time = now;
  return w;
}

bool next_tick(FrameTiming* timing, double now, double* tick_real_time) {
  if (timing->simulated_time >= timing->target_time) return false;
  timing->ticks++;
  // Worked out from the tick count, so no rounding builds up from adding steps.
  timing->simulated_time = (double)timing->ticks * SIMULATION_STEP;
  *tick_real_time = now - (timing->target_time - timing->simulated_time);
  return true;
}
