// A track with gates but no files, its line store, and lines made in code:
// straight runs of points with a given speed.
#pragma once
#include "robots/lines.h"
#include "track/track.h"

#include <vector>

struct LineTrack {
  Track track;
  std::vector<int> first, normal;
  // Gate references of the two laps (100000 + n = flagged).
  LineTrack(std::vector<int> first_lap, std::vector<int> normal_lap) : first(first_lap), normal(normal_lap) {
    track_create_empty(&track, "linetrack", 4, 4.0f);
    track.first_lap = first.data();
    track.first_lap_count = int(first.size());
    track.normal_lap = normal.data();
    track.normal_lap_count = int(normal.size());
    for (int r : first) track.first_lap_real += r < GATE_FLAG;
    for (int r : normal) track.normal_lap_real += r < GATE_FLAG;
    lines_create_store(&track);
  }
  ~LineTrack() {
    track.first_lap = track.normal_lap = nullptr;  // the vectors own them
    track_deallocate(&track);
  }
  RobotLine* slot(int row, int j) { return line_slot(&track, row, j); }
};

// count points from (x, z) heading along +x (or along `dir`), one `step` apart.
inline std::vector<RobotLinePoint> straight_points(float x, float z, int count, float speed, float step = 7.5f,
                                                   float dir_x = 1.0f, float dir_z = 0.0f) {
  std::vector<RobotLinePoint> points;
  for (int k = 0; k < count; k++)
    points.push_back({x + dir_x * step * k, 0.0f, z + dir_z * step * k, speed, 0.0f});
  return points;
}

// Puts a line in a slot with a new id.
inline RobotLine* put_line(LineTrack& t, int row, int j, const std::vector<RobotLinePoint>& points,
                           int recorded_next = 1000, int tests = 0, int failures = 0, int mean_time = 500) {
  RobotLine* line = t.slot(row, j);
  line_empty(line);
  line->points = (RobotLinePoint*)malloc(sizeof(RobotLinePoint) * points.size());
  for (size_t k = 0; k < points.size(); k++) line->points[k] = points[k];
  line->count = int(points.size());
  line->recorded_time = recorded_next / 2;
  line->recorded_time_next = recorded_next;
  line->tests = tests;
  line->failures = failures;
  line->time_sum = mean_time * tests;
  line->time_next_sum = recorded_next * tests;
  line->id = lines_new_id();
  return line;
}
