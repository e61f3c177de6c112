// The robot line store: segment arithmetic, recording of human laps, the
// acceptance and eviction of lines, robot statistics, pruning and the line
// files.
#include "robots/lines.h"

#include "core/helpers.h"
#include "core/vec.h"
#include "files/stream.h"
#include "platform/kuvo.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// File names of the line stores, indexed by skill; line_file_name clamps the skill into
// 0..LINE_SKILLS-1 first, so any out-of-range skill uses the first or last name.
const char* const line_file_names[LINE_SKILLS] = {"lines_novice", "lines_amateur", "lines_expert"};

// Seconds per tick, used only by seconds() for log output, so 128 ticks print as 1.00.
static constexpr double STEP = 1.0 / 128.0;
static constexpr int FAILURE_TICKS = 640;  // 5 s added per failure share
static constexpr int PROTECTED_BELOW = 23;  // well-tested lines kept while fewer than this
// A first-lap row holding more lines than this is thinned by prune_lines; with 50 lines it runs
// (50 - 43 + 1) / 2 = 4 rounds, each emptying up to two slots.
static constexpr int PRUNE_ABOVE = 43;

// Module state shared by every track. next_id starts at 1 so that id 0 never names a line, which
// find_line relies on.
static struct {
  int next_id;
  int verbosity;
} state = {1, 0};

// Resets the id counter as well as the log level, so ids handed out before a call can be handed
// out again after it.
void lines_init(int verbosity) {
  state.next_id = 1;
  state.verbosity = verbosity;
}
int lines_verbosity() { return state.verbosity; }
// Post-increment: the first call after lines_init returns 1. Each accepted or loaded line takes a
// fresh id.
int lines_new_id() { return state.next_id++; }

// The empty-slot state: count 0 marks a slot free throughout this file, and the times start at
// LINE_NO_TIME so any measured time beats them. The memset also nulls points, so a slot holding
// points must free them first, as line_empty does.
static void init_slot(RobotLine* line) {
  memset(line, 0, sizeof *line);
  line->best_time = line->best_time_next = LINE_NO_TIME;
  line->last_picked = LINE_NEVER_PICKED;
}

// Any old store is freed first. The new store has one row per real gate of the first lap and of a
// normal lap, each with ROBOT_LINES_PER_ROW slots. With no real gates robot_lines stays null, and
// the functions that test it then do nothing.
void lines_create_store(Track* track) {
  if (track->robot_lines) {
    for (int k = 0; k < track->robot_line_rows * ROBOT_LINES_PER_ROW; k++) free(track->robot_lines[k].points);
    free(track->robot_lines);
    track->robot_lines = nullptr;
  }
  track->robot_line_rows = track->first_lap_real + track->normal_lap_real;
  if (track->robot_line_rows == 0) return;
  size_t slots = (size_t)track->robot_line_rows * ROBOT_LINES_PER_ROW;
  track->robot_lines = (RobotLine*)xmalloc(sizeof(RobotLine) * slots);
  for (size_t k = 0; k < slots; k++) init_slot(&track->robot_lines[k]);
}

// The slot stays in the store; only its points are released and its fields reset.
void line_empty(RobotLine* line) {
  free(line->points);
  init_slot(line);
}

// Empties every slot but keeps the allocation and row count, so read_lines can fill the store
// again.
void lines_clear_store(Track* track) {
  if (!track->robot_lines) return;
  for (int k = 0; k < track->robot_line_rows * ROBOT_LINES_PER_ROW; k++) line_empty(&track->robot_lines[k]);
}

// Only last_picked is reset; points and statistics are kept.
void lines_mark_undriven(Track* track) {
  if (!track->robot_lines) return;
  for (int k = 0; k < track->robot_line_rows * ROBOT_LINES_PER_ROW; k++)
    track->robot_lines[k].last_picked = LINE_NEVER_PICKED;
}

// The row is checked and null returned for a missing store or a bad row; the slot is not checked,
// so callers keep it within 0..ROBOT_LINES_PER_ROW-1.
RobotLine* line_slot(const Track* track, int row, int slot) {
  if (!track->robot_lines || row < 0 || row >= track->robot_line_rows) return nullptr;
  return &track->robot_lines[row * ROBOT_LINES_PER_ROW + slot];
}

// Gives 0 for a row outside the store, since line_slot returns null there.
int row_line_count(const Track* track, int row) {
  int n = 0;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    const RobotLine* line = line_slot(track, row, j);
    if (line && line->count > 0) n++;
  }
  return n;
}

// Only occupied slots are compared, so an emptied slot that kept nothing cannot match a stale id.
RobotLine* find_line(const Track* track, int row, int id) {
  if (id == 0) return nullptr;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    RobotLine* line = line_slot(track, row, j);
    if (line && line->count > 0 && line->id == id) return line;
  }
  return nullptr;
}

// ---- Race positions and segments.

int race_reference(const Track* track, int position) {
  // A position counts gates passed: the first-lap list comes first, then the normal lap repeats.
  // With first {0,1} and normal {1,0}, position 3 gives normal[(3 - 2) % 2] = normal[1] = 0.
  // Negative positions or empty lists give -1.
  if (position < 0 || track->first_lap_count <= 0) return -1;
  if (position < track->first_lap_count) return track->first_lap[position];
  if (track->normal_lap_count <= 0) return -1;
  return track->normal_lap[(position - track->first_lap_count) % track->normal_lap_count];
}

// Flagged references (GATE_FLAG or above) and the -1 of race_reference are both not real.
bool position_is_real(const Track* track, int position) {
  int ref = race_reference(track, position);
  return ref >= 0 && ref < GATE_FLAG;
}

// Counts the references below GATE_FLAG among the first count entries.
static int real_before(const int* references, int count) {
  int n = 0;
  for (int k = 0; k < count; k++) n += references[k] < GATE_FLAG;
  return n;
}

// The segment of a position is the number of real gates before it. Past the first lap each whole
// normal lap adds normal_lap_real and the partial lap its real gates: with all gates real, F = 2
// and L = 2, position 5 gives beyond = 3 and 2 + 1 * 2 + 1 = 5.
int segment_of_position(const Track* track, int position) {
  if (position <= 0) return 0;
  int F = track->first_lap_count;
  if (position <= F) return real_before(track->first_lap, position);
  int L = track->normal_lap_count;
  if (L <= 0) return track->first_lap_real;
  int beyond = position - F;
  return track->first_lap_real + (beyond / L) * track->normal_lap_real + real_before(track->normal_lap, beyond % L);
}

// First-lap segments keep their own rows; later ones cycle over the rows after them. With Fr = 2
// and Lr = 2, segment 5 maps to 2 + 3 % 2 = 3. -1 means no row.
int row_of_segment(const Track* track, int segment) {
  int Fr = track->first_lap_real, Lr = track->normal_lap_real;
  if (segment < 0) return -1;
  if (segment < Fr) return segment;
  if (Lr <= 0) return -1;
  return Fr + (segment - Fr) % Lr;
}

// ---- Effective time and eviction.

double effective_time(const RobotLine* line) {
  // The score in ticks used to evict and to accept lines; lower is better and an empty slot scores
  // LINE_NO_TIME. A tested line scores its mean next-gate time plus FAILURE_TICKS times its
  // failure share: time_next_sum 3000 over 10 tests with 10 failures gives 300 + 640 * 10 / 20 =
  // 620. An untested line takes its recorded time plus 25%.
  if (line->count <= 0) return LINE_NO_TIME;
  if (line->tests >= 1)
    return double(line->time_next_sum) / line->tests +
           double(FAILURE_TICKS) * line->failures / double(line->tests + line->failures);
  if (line->failures >= 1) return line->recorded_time_next * 1.25 + FAILURE_TICKS;
  return line->recorded_time_next * 1.25;
}

// Squared distance, compared against squared limits so no root is taken.
static float distance_sq(const RobotLinePoint& a, const RobotLinePoint& b) {
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// Returns the slot to give up in a row, or -1. A line with fewer failures than tests counts as
// well tested; while fewer than PROTECTED_BELOW exist, such lines are never chosen. A line whose
// first point lies at least 2 units (squared 4) from every other line's first point has its score
// cut by a quarter. The largest score wins, and a tie keeps the lower slot.
int eviction_choice(const Track* track, int row) {
  int well_tested = 0;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    const RobotLine* line = line_slot(track, row, j);
    if (line && line->count > 0 && line->failures < line->tests) well_tested++;
  }
  bool protect = well_tested < PROTECTED_BELOW;
  int victim = -1;
  double largest = 0;
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    const RobotLine* line = line_slot(track, row, j);
    if (!line || line->count <= 0) continue;
    if (protect && line->failures < line->tests) continue;
    double e = effective_time(line);
    bool unique = true;
    for (int k = 0; k < ROBOT_LINES_PER_ROW && unique; k++) {
      const RobotLine* other = line_slot(track, row, k);
      if (k != j && other->count > 0 && distance_sq(other->points[0], line->points[0]) < 4.0f) unique = false;
    }
    if (unique) e *= 0.75;  // a line unlike the others is kept longer
    // The first candidate is taken whatever its score, since victim starts at -1.
    if (victim < 0 || e > largest) {
      victim = j;
      largest = e;
    }
  }
  return victim;
}

// ---- Recording.

void recorder_init(LineRecorder* recorder) { memset(recorder, 0, sizeof *recorder); }

// Leaves the recorder zeroed and ready for reuse after freeing both buffers.
void recorder_free(LineRecorder* recorder) {
  free(recorder->points[0]);
  free(recorder->points[1]);
  recorder_init(recorder);
}

// Keeps the buffers and capacities, so recording again allocates nothing until a buffer outgrows
// them.
void recorder_clear(LineRecorder* recorder) {
  for (int p = 0; p < 2; p++) {
    recorder->count[p] = 0;
    recorder->canceled[p] = false;
  }
}

static void recorder_append(LineRecorder* recorder, int parity, const RobotLinePoint* point) {
  if (recorder->count[parity] >= LINE_MAX_POINTS) return;  // a stalled rider adds nothing useful
  // Capacity doubles from 64, so appends cost amortized constant time up to the LINE_MAX_POINTS
  // cap.
  if (recorder->count[parity] == recorder->capacity[parity]) {
    int capacity = recorder->capacity[parity] ? recorder->capacity[parity] * 2 : 64;
    recorder->points[parity] =
        (RobotLinePoint*)xrealloc(recorder->points[parity], sizeof(RobotLinePoint) * capacity);
    recorder->capacity[parity] = capacity;
  }
  recorder->points[parity][recorder->count[parity]++] = *point;
}

// Samples only every LINE_POINT_TICKS tick. The buffer is chosen by the parity of the current
// segment, so consecutive segments fill separate buffers.
void record_point(const Track* track, LineRecorder* recorder, const RiderPasses* passes, int tick,
                  const RobotLinePoint* point) {
  if (!track->robot_lines || tick % LINE_POINT_TICKS != 0) return;
  recorder_append(recorder, segment_of_position(track, passes->gates_passed) & 1, point);
}

// ---- Completing a segment.

static double seconds(double ticks) { return ticks * STEP; }

// A match needs the same point count, each point within 1/16 unit (squared 1/256) and each speed
// within 0.0625. offer_line never passes count 0, so empty slots never match.
static bool is_duplicate(const RobotLine* line, const RobotLinePoint* points, int count) {
  if (line->count != count) return false;
  for (int k = 0; k < count; k++) {
    if (distance_sq(line->points[k], points[k]) > 1.0f / 256.0f) return false;
    if (fabsf(line->points[k].speed - points[k].speed) > 0.0625f) return false;
  }
  return true;
}

// Stores the recorded line of one parity into a row. It is refused when empty or canceled by a
// crash, when it duplicates a stored line, or when the slot it would take scores below 1.25 times
// its time_next, the same penalty an untested line carries. A slot scoring 1000 against a new
// time_next of 900 (1125) refuses it.
static void offer_line(Track* track, int row, LineRecorder* recorder, int parity, int time, int time_next) {
  const RobotLinePoint* points = recorder->points[parity];
  int count = recorder->count[parity];
  if (count == 0 || recorder->canceled[parity]) {
    if (state.verbosity >= 1) kuvo_log("auto pilot: %d canceled\n", row);
    return;
  }
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
    if (is_duplicate(line_slot(track, row, j), points, count)) {
      if (state.verbosity >= 1) kuvo_log("auto pilot: %d rejected (duplicate)\n", row);
      return;
    }
  }
  // A free slot is used first; eviction is asked only for a full row.
  int victim = -1;
  for (int j = 0; j < ROBOT_LINES_PER_ROW && victim < 0; j++)
    if (line_slot(track, row, j)->count == 0) victim = j;
  if (victim < 0) victim = eviction_choice(track, row);
  if (victim < 0) return;
  RobotLine* line = line_slot(track, row, victim);
  if (effective_time(line) < time_next * 1.25) {
    if (state.verbosity >= 1) kuvo_log("auto pilot: %d rejected (too slow)\n", row);
    return;
  }
  if (state.verbosity >= 1) {
    double mean = line->tests ? seconds(double(line->time_sum) / line->tests) : 0.0;
    double mean_next = line->tests ? seconds(double(line->time_next_sum) / line->tests) : 0.0;
    kuvo_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", row,
             seconds(line->recorded_time), seconds(line->recorded_time_next), line->tests, line->failures, mean,
             mean_next, seconds(time), seconds(time_next));
  }
  // The points are copied, so the recorder keeps its buffer; the new id means robot rings holding
  // the old id no longer find this slot.
  line_empty(line);
  line->points = (RobotLinePoint*)xmalloc(sizeof(RobotLinePoint) * count);
  memcpy(line->points, points, sizeof(RobotLinePoint) * count);
  line->count = count;
  line->recorded_time = time;
  line->recorded_time_next = time_next;
  line->id = lines_new_id();
}

// Sums stop at INT_MAX instead of wrapping, so long-running counters just stop growing.
static int add_saturated(int a, int b) { return a > INT_MAX - b ? INT_MAX : a + b; }

void segment_completed(Track* track, const RiderPasses* passes, int crash_flag, LineRecorder* recorder,
                       const int* robot_ring) {
  // q2 is the gate just passed; q1 and q0 are the two real gates before it, found by stepping back
  // over flagged positions. With all gates real and three gates passed, q2 = 2, q1 = 1, q0 = 0 and
  // s = 1.
  int q2 = passes->gates_passed - 1;
  if (!track->robot_lines || q2 < 0 || !position_is_real(track, q2)) return;
  // The crash cancels the buffer of the segment at q2, so it is refused when that segment is
  // offered.
  if (crash_flag != 0 && recorder) recorder->canceled[segment_of_position(track, q2) & 1] = true;

  int q1 = q2 - 1;
  while (q1 >= 0 && !position_is_real(track, q1)) q1--;
  if (q1 < 0) return;  // the first segment is still being ridden
  int q0 = q1 - 1;
  while (q0 >= 0 && !position_is_real(track, q0)) q0--;
  // Before the first real gate the segment starts with the race.
  for (int k = q0 < 0 ? 0 : q0; k <= q2; k++)
    if (passes->ticks[k] < 0) return;
  // Reached only when every pass tick from q0 (or 0) to q2 is known. The line is timed from q0 to
  // q1 and from q0 to q2.
  int t0 = q0 < 0 ? passes->race_start_tick : passes->ticks[q0];
  int t1 = passes->ticks[q1], t2 = passes->ticks[q2];
  int s = segment_of_position(track, q1);
  int row = row_of_segment(track, s);
  if (row < 0) return;

  // A recorder means a human lap: its buffer is offered, then reset whether or not it was taken.
  // Otherwise the robot's line for segment s, held in ring slot s % LINE_RING, is credited.
  if (recorder) {
    int parity = s & 1;
    offer_line(track, row, recorder, parity, t1 - t0, t2 - t0);
    recorder->count[parity] = 0;
    recorder->canceled[parity] = false;
  } else if (robot_ring) {
    RobotLine* line = find_line(track, row, robot_ring[s % LINE_RING]);
    if (!line) return;
    line->tests = add_saturated(line->tests, 1);
    if (t1 - t0 < line->best_time) line->best_time = t1 - t0;
    if (t2 - t0 < line->best_time_next) line->best_time_next = t2 - t0;
    line->time_sum = add_saturated(line->time_sum, t1 - t0);
    line->time_next_sum = add_saturated(line->time_next_sum, t2 - t0);
  }
}

// A failure is charged to the line of the current segment and, when the last gate was passed under
// 128 ticks (one second) earlier, also to the line that led into it.
void robot_line_failed(Track* track, const RiderPasses* passes, const int* robot_ring, int tick) {
  if (!track->robot_lines) return;
  int s = segment_of_position(track, passes->gates_passed);
  RobotLine* line = find_line(track, row_of_segment(track, s), robot_ring[s % LINE_RING]);
  if (line) line->failures = add_saturated(line->failures, 1);
  int last = passes->gates_passed - 1;
  if (s >= 1 && last >= 0 && passes->ticks[last] >= 0 && tick - passes->ticks[last] < 128) {
    line = find_line(track, row_of_segment(track, s - 1), robot_ring[(s - 1) % LINE_RING]);
    if (line) line->failures = add_saturated(line->failures, 1);
  }
}

// ---- Pruning.

static bool segments_cross(const RobotLinePoint& a, const RobotLinePoint& b, const RobotLinePoint& c,
                           const RobotLinePoint& d) {
  // Cross product in the x-z plane; y is ignored, so crossings are judged from above.
  auto side = [](const RobotLinePoint& p, const RobotLinePoint& q, const RobotLinePoint& r) {
    return (q.x - p.x) * (r.z - p.z) - (q.z - p.z) * (r.x - p.x);
  };
  float d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
  // Only proper crossings count: a zero side, from touching or collinear points, does not.
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Tests every pair of consecutive-point segments, so cost grows with the product of the two point
// counts.
static bool lines_cross(const RobotLine* a, const RobotLine* b) {
  for (int i = 0; i + 1 < a->count; i++)
    for (int k = 0; k + 1 < b->count; k++)
      if (segments_cross(a->points[i], a->points[i + 1], b->points[k], b->points[k + 1])) return true;
  return false;
}

// The tie order of pruning: tested before untested, then the faster line.
static bool prune_before(const RobotLine* a, const RobotLine* b) {
  // Tested lines come first; untested ones are keyed by their recorded next-gate time.
  bool ta = a->tests > 0, tb = b->tests > 0;
  if (ta != tb) return ta;
  double ka = ta ? double(a->time_next_sum) / a->tests : a->recorded_time_next;
  double kb = tb ? double(b->time_next_sum) / b->tests : b->recorded_time_next;
  return ka < kb;
}

// Only first-lap rows are pruned. Each round empties the line crossing the most others, ties going
// to the one prune_before ranks first, and then the eviction choice.
void prune_lines(Track* track) {
  for (int row = 0; row < track->first_lap_real && row < track->robot_line_rows; row++) {
    int n = row_line_count(track, row);
    if (n <= PRUNE_ABOVE) continue;
    int rounds = (n - PRUNE_ABOVE + 1) / 2;
    for (int round = 0; round < rounds; round++) {
      int worst = -1, worst_count = 0;
      for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
        const RobotLine* line = line_slot(track, row, j);
        if (line->count == 0) continue;
        int crossings = 0;
        for (int k = 0; k < ROBOT_LINES_PER_ROW; k++) {
          const RobotLine* other = line_slot(track, row, k);
          if (k != j && other->count > 0 && lines_cross(line, other)) crossings++;
        }
        if (crossings == 0) continue;
        // worst_count starts at 0 and crossings is at least 1 here, so the first crossing line is
        // taken before prune_before ever sees worst = -1.
        if (crossings > worst_count ||
            (crossings == worst_count && prune_before(line, line_slot(track, row, worst)))) {
          worst = j;
          worst_count = crossings;
        }
      }
      if (worst >= 0) line_empty(line_slot(track, row, worst));
      int victim = eviction_choice(track, row);
      if (victim >= 0) line_empty(line_slot(track, row, victim));
    }
  }
}

// ---- Line files.

static int clamp_int(long long v, long long lo, long long hi) { return int(v < lo ? lo : (v > hi ? hi : v)); }

// Statistics from a file are scaled down as a whole (the means stay), then
// held within the limits the arithmetic above relies on.
static void scale_statistics(RobotLine* line) {
  // All four sums are halved together, at most 16 times, so the means keep their ratio: tests
  // 200000 becomes 50000 in two rounds. Negative values pass the check and are clamped to 0 below.
  for (int k = 0; k < 16; k++) {
    if (line->tests <= 65535 && line->failures <= 65535 && line->time_sum <= 100000000 &&
        line->time_next_sum <= 100000000)
      break;
    line->tests /= 2;
    line->failures /= 2;
    line->time_sum /= 2;
    line->time_next_sum /= 2;
  }
  line->tests = clamp_int(line->tests, 0, 65535);
  line->failures = clamp_int(line->failures, 0, 65535);
  line->time_sum = clamp_int(line->time_sum, 0, 100000000);
  line->time_next_sum = clamp_int(line->time_next_sum, 0, 100000000);
  line->recorded_time = clamp_int(line->recorded_time, 0, LINE_NO_TIME);
  line->recorded_time_next = clamp_int(line->recorded_time_next, 0, LINE_NO_TIME);
  line->best_time = clamp_int(line->best_time, 0, LINE_NO_TIME);
  line->best_time_next = clamp_int(line->best_time_next, 0, LINE_NO_TIME);
}

// Expects "ct03", a row count equal to the store's, then per row a line count, each line's nine
// integers and its points. A missing store or bad header returns false with nothing changed; after
// that, malformed input stops reading but returns true, keeping what was stored. Lines fill slots
// from 0 in file order; later slots are left as they were.
bool read_lines(Track* track, Stream* stream) {
  int rows = -1;
  if (!track->robot_lines || stream_scanf(stream, "ct03 %d ", &rows) != 1 || rows != track->robot_line_rows)
    return false;
  for (int row = 0; row < rows; row++) {
    int n = -1;
    // A missing or negative count ends the read early, still with true.
    if (stream_scanf(stream, " %d ", &n) != 1 || n < 0) return true;
    int stored = 0;
    for (int i = 0; i < n; i++) {
      RobotLine in;
      init_slot(&in);
      // Negative values are refused by the clamps below; a count is checked first.
      int got = stream_scanf(stream, " %d %d %d %d %d %d %d %d %d ", &in.count, &in.recorded_time,
                             &in.recorded_time_next, &in.tests, &in.best_time, &in.best_time_next, &in.time_sum,
                             &in.time_next_sum, &in.failures);
      // Counts above LINE_MAX_POINTS are refused before any allocation.
      if (got != 9 || in.count < 0 || in.count > LINE_MAX_POINTS) return true;
      RobotLinePoint* points = in.count ? (RobotLinePoint*)xmalloc(sizeof(RobotLinePoint) * in.count) : nullptr;
      bool finite = true;
      for (int k = 0; k < in.count; k++) {
        RobotLinePoint* p = &points[k];
        if (stream_scanf(stream, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->lean) != 5) {
          free(points);  // a short point list: the line goes, and nothing after it can be trusted
          return true;
        }
        finite = finite && std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) &&
                 std::isfinite(p->speed) && std::isfinite(p->lean);
      }
      // Lines with non-finite values, no points, or beyond the row's slots are read through and
      // dropped, keeping the stream in step.
      if (!finite || in.count == 0 || stored >= ROBOT_LINES_PER_ROW) {
        free(points);
        continue;
      }
      scale_statistics(&in);
      in.points = points;
      // Ids are not in the file; every loaded line takes a new one.
      in.id = lines_new_id();
      *line_slot(track, row, stored++) = in;
    }
  }
  return true;
}

// Writes the format read_lines parses, skipping empty slots, so each row's count from
// row_line_count equals the lines written under it. %f keeps six decimals, so reloaded points can
// differ by rounding. Success comes from the stream's write_failed flag.
bool write_lines(const Track* track, Stream* stream) {
  stream_printf(stream, "ct03 %d\n", track->robot_line_rows);
  for (int row = 0; row < track->robot_line_rows; row++) {
    stream_printf(stream, "%d\n", row_line_count(track, row));
    for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
      const RobotLine* l = line_slot(track, row, j);
      if (l->count == 0) continue;
      stream_printf(stream, "%d %d %d %d %d %d %d %d %d\n", l->count, l->recorded_time, l->recorded_time_next,
                    l->tests, l->best_time, l->best_time_next, l->time_sum, l->time_next_sum, l->failures);
      for (int k = 0; k < l->count; k++) {
        const RobotLinePoint& p = l->points[k];
        stream_printf(stream, "[%f %f %f] %f %f\n", p.x, p.y, p.z, p.speed, p.lean);
      }
    }
  }
  return !stream->write_failed;
}

static void line_file_name(const Track* track, int skill, char* name, int size) {
  // The skill is clamped before indexing, so any int is accepted.
  snprintf(name, size, "@%s/%s", track->folder, line_file_names[clamp(skill, 0, LINE_SKILLS - 1)]);
}

// Returns false when the file cannot be opened or its header does not fit the store.
bool load_lines(Track* track, int skill) {
  char name[TRACK_NAME_MAX + 32];
  line_file_name(track, skill, name, sizeof name);
  Stream* stream = data_open(name, "r");
  if (!stream) return false;
  bool ok = read_lines(track, stream);
  data_close(stream);
  if (state.verbosity >= 1)
    for (int row = 0; row < track->robot_line_rows; row++) kuvo_log("%d: %d\n", row, row_line_count(track, row));
  return ok;
}

// On a failed write the stream is discarded rather than closed and a message shown; the name is
// cut to 450 characters there. Otherwise the result of closing is returned.
bool save_lines(const Track* track, int skill) {
  if (!track->robot_lines) return false;
  char name[TRACK_NAME_MAX + 32];
  line_file_name(track, skill, name, sizeof name);
  Stream* stream = data_open_replacing(name, "w");
  if (!stream) {
    show_messagef("Can't write robot lines '%.450s'", name);
    return false;
  }
  if (!write_lines(track, stream)) {
    stream_discard(stream);
    show_messagef("Can't write robot lines '%.450s'", name);
    return false;
  }
  return data_close(stream);
}
