// Starting races from the program: the title race at start-up, the race
// menu's race, and warp mode's endless chain of races.
#include "bike/world.h"
#include "core/settings.h"
#include "race/series.h"
#include "race/session.h"
#include "track/track.h"

#include <algorithm>
#include <cstring>

static int minutes_in_ticks() { return int(settings.minutes.value * 60.0 / PHYSICS_STEP); }

bool start_configured_race(int rotate_by) {
  int lineup[RACE_SLOTS];
  lineup_from_gate_settings(lineup);
  bool ok = reset_race(lineup, false, settings.record.index == 1, minutes_in_ticks(), (int)settings.laps.value,
                       settings.skill.index);
  if (rotate_by) {
    rotate_lineup(lineup, rotate_by);
    lineup_to_gate_settings(lineup);
  }
  return ok;
}

bool start_first_race(const RaceLaunch* launch) {
  if (launch->series >= 0 && !launch->demo) {
    series.selected = launch->series;
    return start_series_event(true);
  }
  if (launch->configured_race && !launch->demo) return start_configured_race(launch->rotate_lineup);
  int lineup[RACE_SLOTS] = {};
  if (!launch->demo) lineup[0] = LINEUP_ROBOT;
  return reset_race(lineup, launch->demo, false, 0, 1000, settings.skill.index);
}

// The leader has finished and the others have too. A rider still on the
// way is waited for while he keeps passing gates; one who passes none for
// a minute (one standing at the gate, say) holds the results up no longer,
// and nobody longer than ten minutes: a rider finishes at his next lap end.
static bool race_over() {
  RaceTiming* rt = &race.timing;
  if (rt->results_final) return true;
  if (!race_leader_done()) return false;
  int flag = pass_tick(&rt->riders[rt->live[0].slot], lap_end_position(rt->track, rt->total_laps));
  if (flag < 0) return false;
  const int wait = 60 * TICKS_PER_SECOND;
  if (rt->tick >= flag + 10 * wait) return true;
  for (int i = 0; i < rt->live_count; i++) {
    const GateRecord* r = &rt->riders[rt->live[i].slot];
    if (r->finished) continue;
    int last = r->gates_passed > 0 ? pass_tick(r, r->gates_passed - 1) : -1;
    if (rt->tick >= std::max(flag, last) + wait) return true;
  }
  return false;
}

bool race_frame_done(const RaceLaunch* launch) {
  if (launch->quit_after_race) {
    if (!race_over()) return false;
    // The run ends here: a series event counts with the places riders hold.
    record_series_event();
    return true;
  }
  if (!launch->warp || !race_over()) return false;
  int lineup[RACE_SLOTS];
  memcpy(lineup, race.lineup, sizeof lineup);
  rotate_lineup(lineup, 1);
  reset_race(lineup, false, settings.record.index == 1, minutes_in_ticks(), (int)settings.laps.value,
             settings.skill.index);
  return false;
}
