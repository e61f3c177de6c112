// The points series: the Kestrix Cup, four rounds over the shipped tracks
// with two motos each and twenty robots, and the Twin Track Trophy, three
// shorter rounds of two motos for twelve novices; both scored on the usual
// 25-22-20-18 ... table.
#include "datagen.h"

#include "files/stream.h"

#include <cstdio>

struct Round {
  int track;       // index into the designs
  int minutes;     // 0 = laps only
  int laps;
};

static const Round rounds[] = {
    {0, 0, 4},
    {1, 0, 8},
    {0, 8, 1},
    {1, 0, 10},
};

static const int robots[] = {21, 24, 28, 33, 37, 41, 45, 48, 52, 56, 61, 64, 68, 72, 77, 81, 85, 89, 93, 97};

static const int points[40] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

static void print_points(Stream* out, bool zero) {
  for (int p = 0; p < 40; p++) stream_printf(out, p ? " %d" : "%d", zero ? 0 : points[p]);
  stream_puts(out, "\n");
}

static const Round trophy_rounds[] = {
    {0, 0, 2},
    {1, 0, 3},
    {0, 0, 3},
};

static const int trophy_robots[] = {20, 23, 26, 29, 32, 35, 60, 63, 66, 69, 72, 75};

static bool write_one(const char* root, const char* file, const char* title, const char* skill, const int* robots,
                      int robot_count, const Round* rounds, int round_count, const TrackDesign* const* designs,
                      int count) {
  Stream* out = open_output(root, file);
  if (!out) return false;
  stream_printf(out, "\"%s\"\n", title);
  stream_printf(out, "%d %s\n", robot_count, skill);
  for (int r = 0; r < robot_count; r++) stream_printf(out, r ? " %d" : "%d", robots[r]);
  stream_printf(out, "\n%d\n", round_count * 2);
  for (int r = 0; r < round_count; r++) {
    const TrackDesign* d = designs[rounds[r].track % count];
    for (int moto = 1; moto <= 2; moto++) {
      stream_printf(out, "\"Round %d %s Moto %d\" %s %d %d\n", r + 1, d->display_name, moto, d->folder,
                    rounds[r].minutes, rounds[r].laps);
      print_points(out, false);
      // The second moto ends the round; the first scores towards it.
      print_points(out, moto == 1);
    }
  }
  return close_output(out, file);
}

bool write_series(const char* root, const TrackDesign* const* designs, int count) {
  return write_one(root, "kestrix_cup.series", "Kestrix Cup", "Amateur", robots, (int)(sizeof robots / sizeof *robots),
                   rounds, (int)(sizeof rounds / sizeof *rounds), designs, count) &&
         write_one(root, "twin_track_trophy.series", "Twin Track Trophy", "Novice", trophy_robots,
                   (int)(sizeof trophy_robots / sizeof *trophy_robots), trophy_rounds,
                   (int)(sizeof trophy_rounds / sizeof *trophy_rounds), designs, count);
}
