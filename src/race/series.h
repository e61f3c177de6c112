// Points series: championships of robot riders and the player over a list
// of events (motos) grouped into rounds; the ".series" files, the standings
// files kept beside them, the lineup of a series race, recording results
// and the ranking of rounds and totals.
#pragma once
#include <vector>

struct Stream;

enum {
  SERIES_RIDER_LIMIT = 159,  // robots; the player makes one more
  SERIES_POINT_ENTRIES = 40,  // points per position a file gives
  SERIES_POSITIONS = 160,
  SERIES_TEXT_MAX = 1023,
};

struct SeriesEvent {
  char name[SERIES_TEXT_MAX + 1];
  int track;  // index in the track list
  int minutes, laps;
  int moto_points[SERIES_POSITIONS];
  int round_points[SERIES_POSITIONS];   // first value 0: the event does not end a round
  int results[SERIES_POSITIONS];         // per series rider, 0-based position
  int round_positions[SERIES_POSITIONS]; // per series rider, for an event that ends a round
};

// Riders 0 ... R-1 are the robots in file order; rider R is the player.
struct PointsSeries {
  char title[SERIES_TEXT_MAX + 1];
  char file[SERIES_TEXT_MAX + 1];       // the series file's data name, for messages
  char standings[SERIES_TEXT_MAX + 16];  // "@" + file + "_standings"
  std::vector<SeriesEvent> events;
  int completed;
  int skill;
  int rider_count;
  int rider_numbers[SERIES_RIDER_LIMIT];
  // The standings file on disk could not be read: the next write keeps it
  // as a numbered backup instead of replacing it.
  bool keep_unreadable_standings;
};

struct SeriesState {
  std::vector<PointsSeries> list;
  int selected;
  int current_series, current_event;  // the event raced for points; -1 = none
};
extern SeriesState series;

// Reads one series file. Track folders name the installed tracks (the
// event's track is an index into them). False, with the reason in `why`,
// for a file that cannot be used.
bool read_series(Stream* in, const char* const* track_folders, int track_count, PointsSeries* out, char* why,
                 int why_size);
// Reads a standings file into the events' results and sets `completed`.
// False, with the reason, when a value cannot belong to the series (the
// standings then start over and `completed` is 0).
bool read_standings(Stream* in, PointsSeries* s, char* why, int why_size);
// Writes every completed event, one line each.
void write_standings(Stream* out, const PointsSeries* s);
// The standings file, replaced whole only once the new one is written; an
// unreadable old file is first kept as a numbered backup. False when it
// could not be written (the results stay in memory).
bool save_standings(PointsSeries* s);
// The round positions of every completed event that ends a round.
void rank_rounds(PointsSeries* s);
// The lineup of the series' next event (160 entries; lineup values of the
// race session). False when the event cannot be seated.
bool series_lineup(const PointsSeries* s, int* lineup);
// Records one event's finishing order: `order` lists series riders by
// finishing position (riders missing from it are placed last), then
// ranks the rounds. The next event becomes the first not completed.
void record_event_order(PointsSeries* s, const int* order, int count);

// Start-up: every ".series" file of the data file list with its standings.
void load_series_list(const char* const* track_folders, int track_count, int debug_level);
// The same over the installed tracks (start-up step 11).
void load_installed_series(int debug_level);
void free_series_list();
// The series whose file is NAME.series (in any folder), or -1.
int find_series(const char* name);
// The selected series' next event as a race ("Enter Next Event" with
// `record`, "Practice Next Event" without). False when the series is over,
// cannot be seated, or its track cannot be loaded.
bool start_series_event(bool record);
// Race reset and final results: the race of the current series event is
// recorded (from the final results, or the live standings), then there is
// no current event.
void record_series_event();
// "Reset Points".
void reset_series_points(int index);
// The series whose next event is being raced for points, or -1; and the
// name the HUD shows during it ("" when none).
const char* current_series_event_name();

// The standings table: riders by total, highest first.
struct SeriesRow {
  int rider;            // series rider index
  int total;
  int round_points[SERIES_POSITIONS];  // per round, -1 for a round not run
};
// Rounds of the series (events that end one), whole or not yet run.
int series_round_count(const PointsSeries* s);
// Fills rows (rider_count + 1 of them) in table order; returns their count.
int series_table(const PointsSeries* s, SeriesRow* rows);
// The cell of one rider and round: "%d", "- (%d-)", "%d (%d-%d)", ...; ""
// for a round not reached.
void series_cell(const PointsSeries* s, int rider, int round, char* out, int size);
// "Next Event: ..." or "... Final Standings".
void series_heading(const PointsSeries* s, char* out, int size);
