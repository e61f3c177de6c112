// The HUD's rules that are numbers and texts: grids, the dial and gear
// atlas, map coordinates, the lean arc, gaps, the lapping warning and the
// texts of the pit board and results. No GL here, so tests check them alone.
#include "ui/hud.h"

#include "bike/bike.h"
#include "core/vec.h"
#include "terrain/height_field.h"
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Seconds per race tick; every tick difference below is turned into seconds by multiplying by
// this.
static const double STEP = 1.0 / TICKS_PER_SECOND;

HudGrid hud_grid(float u, float v, int lines) {
  if (lines < 1) lines = 1;
  float line = 2 * v / lines;
  return HudGrid{-u, v - line, line};
}

float hud_grid_line_y(const HudGrid* grid, int k) { return grid->y - (k - 1) * grid->line; }

// Linear in rpm at 16.875 degrees per 1000 rpm: 0 rpm gives -135, 8000 rpm gives 0 (straight up)
// and 16000 rpm gives +135.
float dial_needle_degrees(float rpm) { return (rpm * 0.000046875f - 0.375f) * 360.0f; }

// Gears run left to right, then top to bottom: gear 4 is column 1, row 1, and gear 9 wraps back to
// column 0, row 0.
void gear_cell(int gear, int* column, int* row) {
  // The drivetrain never reports a negative gear; a bad one still lands in the atlas.
  if (gear < 0) gear = 0;
  *column = gear % 3;
  *row = (gear / 3) % 3;
}

// A W that is zero, negative or NaN becomes 1, so the division never divides by zero. A point at x
// = W / 2 maps to 0.5.
void map_point(float x, float z, float W, float* mx, float* my) {
  if (!(W > 0)) W = 1;
  *mx = x / W;
  *my = z / W;
}

// Only an unfinished leader is green. Other riders still racing are white, and finished riders are
// dark grey (0.25).
void map_marker_colour(bool leader, bool finished, float rgb[3]) {
  // A finished leader is grey like every other finished rider.
  float grey = finished ? 0.25f : 1.0f;
  if (!finished && leader) {
    rgb[0] = 0, rgb[1] = 1, rgb[2] = 0;
    return;
  }
  rgb[0] = rgb[1] = rgb[2] = grey;
}

// The arc always ends on a horizontal: on the left (-pi/2) for alpha >= 0 and on the right (+pi/2)
// for negative alpha. For alpha = 0.3, it runs from -1.2708 to -1.5708, and pairs = floor(0.3 * 31
// / pi) + 2 = 4. Even zero tilt gets 2 pairs.
LeanArc lean_arc(float alpha) {
  const float half_pi = (float)M_PI / 2;
  LeanArc arc;
  if (alpha >= 0) {
    arc.from = alpha - half_pi;
    arc.to = -half_pi;
  } else {
    arc.from = half_pi;
    arc.to = alpha + half_pi;
  }
  arc.pairs = (int)std::floor(std::fabs(arc.to - arc.from) * 31 / M_PI) + 2;
  arc.warning = std::fabs(alpha) > 0.6283185f;
  return arc;
}

// The triangle of the height field under (x, z), split along the same
// checkerboard diagonal as the height query, gives the normal.
float frame_ground_tilt(const HeightField* hf, const float position[3], const float r[9]) {
  // Without a field, heights or a positive spacing, the tilt is 0.
  if (!hf || !hf->heights || !(hf->s > 0)) return 0;
  float s = hf->s;
  int last = hf->N - 1;
  // Clamping to just inside the last cell keeps i + 1 and j + 1 on the grid and fx, fz below 1.
  float gx = clamp(position[0] / s, 0.0f, (float)last - 0.001f);
  float gz = clamp(position[2] / s, 0.0f, (float)last - 0.001f);
  int i = (int)gx, j = (int)gz;
  float fx = gx - i, fz = gz - j;
  float h00 = sample(hf, i, j), h10 = sample(hf, i + 1, j), h01 = sample(hf, i, j + 1), h11 = sample(hf, i + 1, j + 1);
  // Height slopes along x and z of the triangle holding the point.
  float dx, dz;
  // Cells with odd i ^ j are split along fx + fz = 1, and even cells along fx = fz. Each branch
  // takes the x and z edge differences of the triangle holding the point.
  if ((i ^ j) & 1) {
    if (fx + fz <= 1) dx = h10 - h00, dz = h01 - h00;
    else dx = h11 - h01, dz = h11 - h10;
  } else {
    if (fx >= fz) dx = h10 - h00, dz = h11 - h10;
    else dx = h11 - h01, dz = h01 - h00;
  }
  // Dividing the height steps by the spacing turns them into slopes, giving the upward normal of
  // the plane y = h(x, z).
  Vec3 n = normalize(vec3(-dx / s, 1, -dz / s));
  // Rows of the body rotation take body axes to world; its transpose the other way.
  float nx = r[0] * n.x + r[3] * n.y + r[6] * n.z;
  float ny = r[1] * n.x + r[4] * n.y + r[7] * n.z;
  // Flat ground under an upright frame gives nx = 0 and ny = 1, so a tilt of 0.
  return atan2f(nx, ny);
}

// The count is written through `count` and matches the returned array.
const StandingsEntry* shown_list(const RaceTiming* timing, int* count) {
  if (timing->results_final) {
    *count = timing->results_count;
    return timing->results;
  }
  *count = timing->live_count;
  return timing->live;
}

// The leader (index 0) is compared with list[1]; each other entry is compared with the one ahead
// of it. When the gate counts differ, both riders are timed at the last gate they have both
// passed, pass index min - 1. The ahead rider's tick minus the own tick gives the sign: for the
// leader the other is later, so the value is positive.
double standings_gap(const RaceTiming* timing, const StandingsEntry* list, int count, int index) {
  if (count < 2 || index < 0 || index >= count) return 0;
  const StandingsEntry& own = list[index];
  const StandingsEntry& other = list[index == 0 ? 1 : index - 1];
  int a, b;
  if (own.gates_passed == other.gates_passed) {
    a = other.last_tick, b = own.last_tick;
  } else {
    int p = (own.gates_passed < other.gates_passed ? own.gates_passed : other.gates_passed) - 1;
    a = pass_tick(&timing->riders[other.slot], p);
    b = pass_tick(&timing->riders[own.slot], p);
  }
  // A tick below 1 counts as unknown and yields 0 rather than a huge gap.
  if (a < 1 || b < 1) return 0;
  return (a - b) * STEP;
}

// The own rider must be in the live list but not leading, and must have finished the first lap's
// gates. For a rider ahead with P gates against own p, k = (P - p - 1) / L + 1 counts the laps it
// leads, and q = P - k L - 1 is the gate it just passed, k laps earlier. With L = 10, p = 25 and P
// = 37: k = 2 and q = 16. T - f is then how far the rider trails the own bike on the track.
int lapping_warning(const RaceState* race, int slot, char* out, int size) {
  if (size <= 0) return 0;
  out[0] = 0;
  const RaceTiming* rt = &race->timing;
  const Track* t = rt->track;
  if (rt->live_count < 2 || !t || slot < 0 || slot >= RACE_SLOTS) return 0;
  int F = t->first_lap_count, L = t->normal_lap_count;
  if (L <= 0) return 0;
  int own_index = -1;
  for (int i = 0; i < rt->live_count; i++)
    if (rt->live[i].slot == slot) own_index = i;
  if (own_index <= 0) return 0;
  const GateRecord* own = &rt->riders[slot];
  int p = rt->live[own_index].gates_passed, own_tick = rt->live[own_index].last_tick;
  if (p < F) return 0;
  int length = 0;
  for (int i = 0; i < own_index; i++) {
    int P = rt->live[i].gates_passed, T = rt->live[i].last_tick;
    if (P <= p) continue;
    int k = (P - p - 1) / L + 1;
    int q = P - k * L - 1;
    int f = pass_tick(own, q);
    if (f < 0 || T < f) continue;
    // Skips it when the own pass at that gate is more than 15 seconds old.
    if ((own_tick - f) * STEP > 15) continue;
    double g = (T - f) * STEP;
    if (!(g > 0 && g <= 3)) continue;
    // Each entry reserves 40 characters; the text stops before it could pass 1023 characters or
    // the buffer.
    if (length + 40 > 1023 || length + 40 >= size) break;
    const Bike* bike = race->bikes[rt->live[i].slot];
    // The slot's rider number is used first, then the bike's, then nothing; %.5s keeps at most 5
    // characters.
    const char* number = race->riders[rt->live[i].slot].number[0] ? race->riders[rt->live[i].slot].number
                         : bike                                   ? bike->number
                                                                  : "";
    length += snprintf(out + length, size - length, " %.5s (%.1f) ", number, g);
  }
  return length;
}

// Truncates rather than rounds: 83.47 s gives m = 83470 and "1:23.4". Zero, negative and NaN times
// show "0:00.0".
void format_tenths(char* out, int size, double seconds) {
  // Bounded before the conversion: a larger double would not fit a long.
  long m = seconds > 0 ? (long)(std::fmin(seconds, 1e12) * 1000) : 0;
  long minutes = m / 60000;
  snprintf(out, size, "%ld:%02ld.%ld", minutes, m / 1000 - 60 * minutes, (m % 1000) / 100);
}

void race_length_text(const RaceTiming* timing, char* out, int size) {
  // A non-positive duration means a pure lap race, counted by extra_laps.
  if (timing->duration <= 0) {
    snprintf(out, size, "%d laps", timing->extra_laps);
    return;
  }
  // Duration ticks are rounded to the nearest minute, so 89.6 seconds shows as 1 minute.
  int minutes = (int)std::floor(timing->duration * STEP / 60 + 0.5);
  if (timing->extra_laps > 0) snprintf(out, size, "%d minutes + %d laps", minutes, timing->extra_laps);
  else snprintf(out, size, "%d minutes", minutes);
}

// The same fallback as the lapping warning: the rider's number, then the bike's, then "".
static const char* rider_number(const RaceState* race, int slot) {
  if (race->riders[slot].number[0]) return race->riders[slot].number;
  return race->bikes[slot] ? race->bikes[slot]->number : "";
}

bool penalty_line(const RaceTiming* timing, const RaceState* race, int slot, char* out, int size) {
  out[0] = 0;
  if (!timing->results_final) return false;
  const StandingsEntry* final_entry = nullptr;
  for (int i = 0; i < timing->results_count; i++)
    if (timing->results[i].slot == slot) final_entry = &timing->results[i];
  if (!final_entry) return false;
  StandingsEntry own = standings_entry(timing, slot);
  // The rider counts as penalised only when the final entry's tick is later than the entry
  // computed from its own gate record.
  if (final_entry->last_tick <= own.last_tick) return false;
  int laps = 0;
  double seconds = 0;
  penalised_entry(timing, slot, &laps, &seconds);
  // snprintf returns the untruncated length, so each append first checks that n is still inside
  // the buffer.
  int n = snprintf(out, size, "%3s penalized ", rider_number(race, slot));
  if (laps > 0 && n < size) n += snprintf(out + n, size - n, "%d %s ", laps, laps == 1 ? "lap" : "laps");
  if (n < size) snprintf(out + n, size - n, "%.2f seconds for cutting track", seconds);
  return true;
}

void pit_board_texts(const RaceState* race, int slot, PitBoard* out) {
  // Zeroing leaves every line an empty string unless it is filled below, including for an
  // out-of-range slot.
  memset(out, 0, sizeof *out);
  if (slot < 0 || slot >= RACE_SLOTS) return;
  const RaceTiming* rt = &race->timing;
  const Track* t = rt->track;
  snprintf(out->number, sizeof out->number, "%s", rider_number(race, slot));
  int index = -1;
  // A slot missing from the live list keeps index -1: the place reads "P0" and standings_gap
  // returns 0 for it.
  for (int i = 0; i < rt->live_count; i++)
    if (rt->live[i].slot == slot) index = i;
  const GateRecord* r = &rt->riders[slot];
  int completed = t ? laps_completed(t, r->gates_passed) : 0;
  if (race->time_trial) snprintf(out->place, sizeof out->place, "P%d", index + 1);
  else snprintf(out->place, sizeof out->place, "L%d P%d", completed + 1, index + 1);
  snprintf(out->gap, sizeof out->gap, "%+.1f ", standings_gap(rt, rt->live, rt->live_count, index));
  double last = 0, best = 0;
  // Time trials take the race's own lap tick counts. Otherwise, last-lap time appears only once at
  // least two laps are completed, and best-lap time only when best_lap returns a positive lap.
  if (race->time_trial) {
    last = race->last_lap * STEP;
    best = race->best_lap * STEP;
  } else if (t) {
    if (completed >= 2) last = lap_time(t, r, completed, rt->start_tick);
    int b = best_lap(t, r, rt->start_tick);
    if (b > 0) best = lap_time(t, r, b, rt->start_tick);
  }
  // format_tenths promises that TENTHS_TEXT_SIZE holds the whole text, so the time is never cut
  // before it is copied.
  char time[TENTHS_TEXT_SIZE];
  if (last > 0) {
    format_tenths(time, sizeof time, last);
    snprintf(out->last, sizeof out->last, "Last - %s ", time);
  }
  if (best > 0) {
    format_tenths(time, sizeof time, best);
    snprintf(out->best, sizeof out->best, "Best - %s", time);
  }
}
