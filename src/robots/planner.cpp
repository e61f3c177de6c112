// Personalities, line costs, the connection rule and the cheapest chains
// through the line store; the per-race plans.
#include "robots/planner.h"

#include "core/helpers.h"
#include "core/vec.h"
#include "platform/kuvo.h"
#include "robots/lines.h"

#include <cmath>
#include <cstring>

static constexpr double STEP = 1.0 / 128.0;
static constexpr double CHAIN_BREAK_SECONDS = 30.0;  // riding across to a line that does not connect

const RobotPersonality robot_personalities[PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"brisk", 0, 0, 1.0f, 0.2f, 0.4f},
    {"steady", 2, 1, 10.0f, 0.2f, 0.4f},
    {"gritty", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

int find_personality(const char* name) {
  for (int k = 1; k < PERSONALITY_COUNT; k++)
    if (name && strcmp(robot_personalities[k].name, name) == 0) return k;
  kuvo_log("auto pilot personality '%s' not found\n", name ? name : "");
  return 1;
}

static int bit_length(unsigned v) {
  int b = 0;
  while (v) {
    b++;
    v >>= 1;
  }
  return b;
}

double line_cost(const RobotLine* line, int mode) {
  if (line->count <= 0) return LINE_COST_INFINITE;
  int t = line->tests, f = line->failures;
  if (mode == 3) {
    if (t + f > 5 && f > 4 * t) return 100000.0;
    int b = bit_length(unsigned(t) + 4u * unsigned(f));
    return 1000.0 * (b >= 1 ? b + 4 : b);
  }
  int least_tests = mode == 2 ? 1 : 5;
  if (t < least_tests) return LINE_COST_INFINITE;
  double share = t + f > 0 ? clamp(double(f) / double(t + f), 0.0, 1.0) : 0.0;
  double weight = mode == 0 ? 5.0 : (mode == 1 ? 5.0 * 8.0 / 7.0 : 20.0);
  return double(line->time_sum) / t * STEP + share * weight;
}

static Vec3 point_position(const RobotLinePoint& p) { return vec3(p.x, p.y, p.z); }

// Where the line would have gone one point later: its last step, turned by
// the angle its last two steps turned in the horizontal.
static Vec3 extrapolated_end(const RobotLine* line, float* step_length) {
  Vec3 last = point_position(line->points[line->count - 1]);
  if (line->count < 2) {
    *step_length = 0.0f;
    return last;
  }
  Vec3 v = last - point_position(line->points[line->count - 2]);
  *step_length = length(v);
  if (line->count < 3) return last + v;
  Vec3 u = point_position(line->points[line->count - 2]) - point_position(line->points[line->count - 3]);
  float turn = atan2f(v.z, v.x) - atan2f(u.z, u.x);
  if (!(u.x * u.x + u.z * u.z > 1e-6f) || !(v.x * v.x + v.z * v.z > 1e-6f)) turn = 0.0f;
  float c = cosf(turn), s = sinf(turn);
  return last + vec3(v.x * c - v.z * s, v.y, v.x * s + v.z * c);
}

static float horizontal_distance(Vec3 a, Vec3 b) { return hypotf(a.x - b.x, a.z - b.z); }

// How a line ends, as the lines that may continue it are judged against:
// worked out once for all of them.
struct LineEnd {
  const RobotLinePoint* end;  // null: an empty line
  float step;                 // its last step's length
  Vec3 expected;              // where it would have gone one point later
  Vec3 heading;               // from its end to there
  float heading_length;       // horizontal
};

static LineEnd line_end(const RobotLine* line) {
  LineEnd e = {};
  if (line->count <= 0) return e;
  e.end = &line->points[line->count - 1];
  e.expected = extrapolated_end(line, &e.step);
  e.heading = e.expected - point_position(*e.end);
  e.heading_length = hypotf(e.heading.x, e.heading.z);
  return e;
}

static bool connects(const LineEnd& e, const RobotLine* next) {
  if (!e.end || next->count <= 0) return false;
  const RobotLinePoint& start = next->points[0];
  if (fabsf(e.end->speed) - fabsf(start.speed) > 15.0f) return false;
  // The next line's first point lies within one more step (and a margin) of
  // where this one was heading...
  if (horizontal_distance(e.expected, point_position(start)) > e.step + 2.5f) return false;
  if (next->count < 2) return true;
  // ...and sets off in roughly the same direction, not back or across.
  Vec3 first = point_position(next->points[1]) - point_position(start);
  float hl = e.heading_length, fl = hypotf(first.x, first.z);
  if (hl < 1e-3f || fl < 1e-3f) return true;
  return (e.heading.x * first.x + e.heading.z * first.z) / (hl * fl) >= 0.5f;
}

bool lines_connect(const RobotLine* line, const RobotLine* next) { return connects(line_end(line), next); }

void lap_rows(const Track* track, int row, int* first, int* end) {
  if (row < track->first_lap_real) {
    *first = 0;
    *end = track->first_lap_real;
  } else {
    *first = track->first_lap_real;
    *end = track->robot_line_rows;
  }
}

// best[r][j]: the cheapest chain from slot j of row r to the end of the lap;
// next[r][j]: the slot of row r + 1 it continues with (-1 at the end or when
// nothing connects).
struct ChainTable {
  double best[ROBOT_LINES_PER_ROW];
  int next[ROBOT_LINES_PER_ROW];
};

static void build_chains(const Track* track, int from, int end, int mode, ChainTable* table) {
  for (int row = end - 1; row >= from; row--) {
    ChainTable* t = &table[row - from];
    for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) {
      const RobotLine* line = line_slot(track, row, j);
      t->next[j] = -1;
      if (line->count == 0) {
        t->best[j] = INFINITY;
        continue;
      }
      double cost = line_cost(line, mode);
      if (row == end - 1) {
        t->best[j] = cost;
        continue;
      }
      const ChainTable* after = &table[row + 1 - from];
      LineEnd end = line_end(line);
      double cheapest = INFINITY, any = INFINITY;
      for (int k = 0; k < ROBOT_LINES_PER_ROW; k++) {
        if (!std::isfinite(after->best[k])) continue;
        if (after->best[k] < any) any = after->best[k];
        if (after->best[k] < cheapest && connects(end, line_slot(track, row + 1, k))) {
          cheapest = after->best[k];
          t->next[j] = k;
        }
      }
      // A chain that breaks off goes on with the next row's best at a
      // penalty, so the costs still tell lines apart; an empty row ends it.
      if (!std::isfinite(cheapest) && std::isfinite(any)) cheapest = any + CHAIN_BREAK_SECONDS;
      t->best[j] = cost + (std::isfinite(cheapest) ? cheapest : 0.0);
    }
  }
}

void chain_costs(const Track* track, int row, int mode, double out[ROBOT_LINES_PER_ROW]) {
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++) out[j] = LINE_COST_INFINITE;
  if (row < 0 || row >= track->robot_line_rows) return;
  int first, end;
  lap_rows(track, row, &first, &end);
  ChainTable* table = (ChainTable*)xmalloc(sizeof(ChainTable) * (end - row));
  build_chains(track, row, end, mode, table);
  for (int j = 0; j < ROBOT_LINES_PER_ROW; j++)
    if (std::isfinite(table[0].best[j])) out[j] = table[0].best[j];
  free(table);
}

// Follows the cheapest chain of one lap into ids; returns its cost.
static double plan_lap(const Track* track, int first, int end, int mode, int* ids) {
  if (end <= first) return 0.0;
  ChainTable* table = (ChainTable*)xmalloc(sizeof(ChainTable) * (end - first));
  build_chains(track, first, end, mode, table);
  double cost = 0.0;
  int j = -1;
  for (int row = first; row < end; row++) {
    const ChainTable* t = &table[row - first];
    if (j < 0) {  // the start, or a break in the chain: the cheapest line of this row
      for (int k = 0; k < ROBOT_LINES_PER_ROW; k++)
        if (std::isfinite(t->best[k]) && (j < 0 || t->best[k] < t->best[j])) j = k;
      if (j >= 0 && row == first) cost = t->best[j];
    }
    ids[row] = j >= 0 ? line_slot(track, row, j)->id : 0;
    j = j >= 0 ? t->next[j] : -1;
  }
  free(table);
  return cost;
}

void plan_lines(const Track* track, RobotPlans* plans, int verbosity) {
  memset(plans, 0, sizeof *plans);
  int rows = track->robot_line_rows < MAX_ROBOT_ROWS ? track->robot_line_rows : MAX_ROBOT_ROWS;
  if (rows == 0) return;
  int Fr = track->first_lap_real < rows ? track->first_lap_real : rows;
  for (int mode = 0; mode < PLAN_MODES; mode++) {
    double first = plan_lap(track, 0, Fr, mode, plans->ids[mode]);
    double normal = plan_lap(track, Fr, rows, mode, plans->ids[mode]);
    if (mode == 0) {
      plans->first_lap_time = first;
      plans->normal_lap_time = normal;
    }
  }
  if (verbosity >= 1) {
    kuvo_log("First lap: %f\n", plans->first_lap_time);
    kuvo_log("Normal lap: %f\n", plans->normal_lap_time);
  }
}
