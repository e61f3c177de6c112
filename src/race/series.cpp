// Points series: reading the hand-written ".series" files and the standings
// files beside them, seating a series race, recording its results, and the
// round and total rankings the standings screen shows.
#include "race/series.h"

#include "bike/world.h"
#include "core/data_lists.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "files/data.h"
#include "files/stream.h"
#include "platform/kuvo.h"
#include "race/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts with an empty list and the first series selected. A current series and event of -1 mean
// no running event is waiting to be recorded.
SeriesState series = {{}, 0, -1, -1};

namespace {

enum { EVENT_LIMIT = 1000, ROSTER_FIRST = 20, ROSTER_LAST = 99 };

// A null buffer or a non-positive size just drops the reason.
void set_reason(char* why, int size, const char* text) {
  if (why && size > 0) snprintf(why, size, "%s", text);
}

// A quoted text of up to 1023 characters, or one word.
bool read_text(Stream* in, char* out) {
  // Leading white space is skipped first (scanf-style), so the peek sees the text's first
  // character.
  stream_scanf(in, " ");
  if (stream_peekc(in) == '"') {
    stream_getc(in);
    int n = 0;
    // A quoted text ends at the next quote and has no escapes. End of stream before the closing
    // quote fails, and so does a text longer than SERIES_TEXT_MAX; out needs SERIES_TEXT_MAX + 1
    // bytes.
    for (;;) {
      int c = stream_getc(in);
      if (c < 0) return false;
      if (c == '"') break;
      if (n >= SERIES_TEXT_MAX) return false;
      out[n++] = (char)c;
    }
    out[n] = 0;
    return true;
  }
  // An unquoted text ends at white space, so names with spaces must be quoted.
  return stream_scanf(in, "%1023s", out) == 1;
}

bool read_int(Stream* in, int* value) { return stream_scanf(in, "%d", value) == 1; }

// The 40 values of a points table; the rest of the 160 positions score 0.
bool read_points(Stream* in, int* points) {
  // Every position is zeroed first, so only the first SERIES_POINT_ENTRIES positions score
  // anything.
  for (int p = 0; p < SERIES_POSITIONS; p++) points[p] = 0;
  for (int p = 0; p < SERIES_POINT_ENTRIES; p++)
    if (!read_int(in, &points[p])) return false;
  return true;
}

bool only_white_space_left(Stream* in) {
  // Reads the stream to its end; any non-space character fails.
  for (int c; (c = stream_getc(in)) >= 0;)
    if (!isspace(c)) return false;
  return true;
}

// An event ends a round when its first round-points value is not zero. The events before it, back
// to the previous round end, are that round's motos.
bool ends_round(const SeriesEvent& e) { return e.round_points[0] != 0; }

// The robots plus the player, who is always rider index rider_count.
int rider_total(const PointsSeries* s) { return s->rider_count + 1; }

// Seats for the second event on, by the previous event's results.
const int small_field_order[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
// Used for fields of more than 14 robots. Seats alternate outward from seat 10 (10, 9, 11, 8, ...)
// down to 0, then run on from 21.
const int large_field_order[] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,
                                 17, 2,  18, 1,  19, 0,  20, 21, 22, 23, 24, 25, 26, 27,
                                 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};

// The seat of the n-th rider placed. Past the table the field fills the
// places after it in order, so a series of any size can be seated.
int seat(const PointsSeries* s, int n) {
  // Example: 14 robots, n = 3 gives seat 12 and n = 15 gives seat 35. With 20 robots, n = 1 gives
  // seat 9 and n = 40 gives seat 40.
  if (s->rider_count <= 14) return n < 15 ? small_field_order[n] : 35 + (n - 15);
  return n < 40 ? large_field_order[n] : n;
}

PointsSeries* current_series() {
  int i = series.current_series;
  // Null when no series is running or the stored index no longer falls in the list.
  return i >= 0 && i < (int)series.list.size() ? &series.list[i] : nullptr;
}

}  // namespace

bool save_standings(PointsSeries* s) {
  // A file that could not be read is kept as a numbered backup.
  Stream* out = data_open_replacing(s->standings, s->keep_unreadable_standings ? "~wb" : "wb");
  if (!out) {
    kuvo_log("Can't write %.900s\n", s->standings);
    return false;
  }
  write_standings(out, s);
  if (!data_close(out)) {
    kuvo_log("Can't write %.900s\n", s->standings);
    return false;
  }
  // The flag is cleared only after a whole write. A failed save keeps it, so the next save still
  // keeps the unreadable file.
  s->keep_unreadable_standings = false;
  return true;
}


// --- Files -----------------------------------------------------------------------

bool read_series(Stream* in, const char* const* track_folders, int track_count, PointsSeries* s, char* why,
                 int why_size) {
  // Results from an earlier read are dropped, so a failed read leaves no stale events or progress.
  s->events.clear();
  s->completed = 0;
  s->keep_unreadable_standings = false;
  if (!read_text(in, s->title)) return set_reason(why, why_size, "no title"), false;
  char word[SERIES_TEXT_MAX + 1];
  if (stream_scanf(in, "%d %1023s", &s->rider_count, word) != 2)
    return set_reason(why, why_size, "no rider count and skill"), false;
  if (s->rider_count < 0 || s->rider_count > SERIES_RIDER_LIMIT)
    return set_reason(why, why_size, "rider count outside 0 ... 159"), false;
  // Any word other than Novice or Amateur means skill 2.
  s->skill = !strcmp(word, "Novice") ? 0 : !strcmp(word, "Amateur") ? 1 : 2;
  for (int k = 0; k < s->rider_count; k++) {
    if (!read_int(in, &s->rider_numbers[k])) return set_reason(why, why_size, "missing rider numbers"), false;
    if (s->rider_numbers[k] < ROSTER_FIRST || s->rider_numbers[k] > ROSTER_LAST)
      return set_reason(why, why_size, "a rider number outside the roster (20 ... 99)"), false;
  }
  int count;
  if (!read_int(in, &count)) return set_reason(why, why_size, "no event count"), false;
  if (count < 1 || count > EVENT_LIMIT) return set_reason(why, why_size, "event count outside 1 ... 1000"), false;
  s->events.resize(count);
  for (int e = 0; e < count; e++) {
    SeriesEvent& ev = s->events[e];
    memset(&ev, 0, sizeof ev);
    char folder[SERIES_TEXT_MAX + 1];
    if (!read_text(in, ev.name) || !read_text(in, folder)) return set_reason(why, why_size, "an event without its name or track"), false;
    ev.track = -1;
    // There is no break, so when folders repeat the last match is used.
    for (int t = 0; t < track_count; t++)
      if (!strcmp(track_folders[t], folder)) ev.track = t;
    if (ev.track < 0) {
      snprintf(why, why_size, "no track \"%.200s\"", folder);
      return false;
    }
    if (stream_scanf(in, "%d %d", &ev.minutes, &ev.laps) != 2) return set_reason(why, why_size, "an event without minutes and laps"), false;
    if (ev.minutes < 0 || ev.laps < 0 || ev.minutes > 1000 || ev.laps > 1000)
      return set_reason(why, why_size, "minutes or laps outside 0 ... 1000"), false;
    if (!read_points(in, ev.moto_points) || !read_points(in, ev.round_points))
      return set_reason(why, why_size, "a points table with fewer than 40 values"), false;
    // Every rider starts at rider_count, the result of a rider not yet placed.
    for (int k = 0; k < SERIES_POSITIONS; k++) ev.results[k] = s->rider_count;
  }
  // Anything after the last event means the tables did not line up (a
  // table with extra values shifts every item after it).
  if (!only_white_space_left(in)) return set_reason(why, why_size, "text after the last event"), false;
  return true;
}

// Each non-blank line is one completed event, listing a 1-based position for each rider index,
// player last. Any error sets completed back to 0 and returns false.
bool read_standings(Stream* in, PointsSeries* s, char* why, int why_size) {
  int riders = rider_total(s), events = (int)s->events.size();
  s->completed = 0;
  char line[4096];
  for (int e = 0; stream_gets(in, line, sizeof line);) {
    size_t length = strlen(line);
    bool whole = length > 0 && line[length - 1] == '\n';
    // A line with no newline that fills the buffer (4095 characters) is longer than the buffer can
    // hold.
    if (!whole && length == sizeof line - 1) return s->completed = 0, set_reason(why, why_size, "a line too long"), false;
    int values[SERIES_POSITIONS];
    int count = 0;
    const char* p = line;
    for (;;) {
      while (isspace((unsigned char)*p)) p++;
      if (!*p) break;
      char* end;
      long v = strtol(p, &end, 10);
      if (end == p || count >= SERIES_POSITIONS)
        return s->completed = 0, set_reason(why, why_size, "a line that is not a list of positions"), false;
      // Values beyond a million either way become 0, which the range check below then rejects.
      values[count++] = v < -1000000 || v > 1000000 ? 0 : (int)v;
      p = end;
    }
    if (count == 0) continue;
    // A last line cut short by a killed write is an event not recorded.
    if (!whole && count < riders) return true;
    if (count != riders) return s->completed = 0, set_reason(why, why_size, "a line with the wrong number of riders"), false;
    if (e >= events) return s->completed = 0, set_reason(why, why_size, "more events than the series has"), false;
    for (int k = 0; k < riders; k++)
      if (values[k] < 1 || values[k] > riders)
        return s->completed = 0, set_reason(why, why_size, "a position outside the field"), false;
    // Positions are stored 0-based: a 1 in the file becomes result 0, the winner.
    for (int k = 0; k < riders; k++) s->events[e].results[k] = values[k] - 1;
    s->completed = ++e;
  }
  return true;
}

// Writes one line per completed event of 1-based positions, each followed by a space, in the
// format read_standings accepts.
void write_standings(Stream* out, const PointsSeries* s) {
  for (int e = 0; e < s->completed && e < (int)s->events.size(); e++) {
    for (int k = 0; k < rider_total(s); k++) stream_printf(out, "%d ", s->events[e].results[k] + 1);
    stream_puts(out, "\n");
  }
}

// --- Ranking -----------------------------------------------------------------------

void rank_rounds(PointsSeries* s) {
  int riders = rider_total(s);
  int sum[SERIES_POSITIONS] = {};
  // Moto points add up per rider until an event that ends a round. There the round is ranked and
  // the sums start again. Events after the last round end add up but are never ranked.
  for (int e = 0; e < s->completed && e < (int)s->events.size(); e++) {
    SeriesEvent& ev = s->events[e];
    for (int k = 0; k < riders; k++) {
      int r = ev.results[k];
      // A result outside the table scores nothing.
      sum[k] += r >= 0 && r < SERIES_POSITIONS ? ev.moto_points[r] : 0;
    }
    if (!ends_round(ev)) continue;
    bool ranked[SERIES_POSITIONS] = {};
    for (int position = 0; position < riders; position++) {
      int best = -1;
      for (int k = 0; k < riders; k++) {
        if (ranked[k]) continue;
        // Most points first; a tie goes to the better result in the round's last event. Example: A
        // with 25 + 20 = 45 beats B with 22 + 22 = 44 and gets round position 0.
        if (best < 0 || sum[k] > sum[best] || (sum[k] == sum[best] && ev.results[k] < ev.results[best])) best = k;
      }
      ranked[best] = true;
      ev.round_positions[best] = position;
    }
    for (int k = 0; k < riders; k++) sum[k] = 0;
  }
}

bool series_lineup(const PointsSeries* s, int* lineup) {
  for (int i = 0; i < RACE_SLOTS; i++) lineup[i] = LINEUP_EMPTY;
  int R = s->rider_count;
  // First event: robots take slots 0 to R - 1 in file order and the player takes slot R.
  if (s->completed == 0) {
    for (int k = 0; k < R; k++) lineup[k] = LINEUP_ROSTER + s->rider_numbers[k];
    lineup[R] = LINEUP_HUMAN;
    return true;
  }
  const SeriesEvent& previous = s->events[s->completed - 1];
  int n = 0;
  // Riders are seated from the worst result (p = R) to the winner (p = 0), so the first seat in
  // the order goes to the last placed. Riders sharing a result are seated by index.
  for (int p = R; p >= 0; p--) {
    for (int k = 0; k <= R; k++) {
      // Unplaced riders (result rider_count) are grouped with the last place.
      int result = std::min(previous.results[k], R);
      if (result != p) continue;
      int place = seat(s, n++);
      // A seat past the grid fails, with the lineup only partly filled.
      if (place >= RACE_SLOTS) return false;
      lineup[place] = k < R ? LINEUP_ROSTER + s->rider_numbers[k] : LINEUP_HUMAN;
    }
  }
  return true;
}

void record_event_order(PointsSeries* s, const int* order, int count) {
  // Does nothing once every event has results.
  if (s->completed >= (int)s->events.size()) return;
  SeriesEvent& ev = s->events[s->completed];
  int riders = rider_total(s);
  for (int k = 0; k < riders; k++) ev.results[k] = s->rider_count;
  for (int i = 0; i < count && i < riders; i++)
    if (order[i] >= 0 && order[i] < riders) ev.results[order[i]] = i;
  s->completed++;
  rank_rounds(s);
}

// --- The list and its events ------------------------------------------------------------

void load_series_list(const char* const* track_folders, int track_count, int debug_level) {
  series.list.clear();
  const char* const* files = data_file_list();
  for (int i = 0; files && files[i]; i++) {
    const char* file = files[i];
    size_t n = strlen(file);
    // Files whose names end in ".series", in any letter case, are read; the length check keeps the
    // suffix test inside the name.
    if (n < 7 || strcasecmp(file + n - 7, ".series")) continue;
    char name[DATA_PATH_MAX + 2];
    snprintf(name, sizeof name, "@%s", file);
    Stream* in = data_open(name, "rb");
    if (!in) continue;
    PointsSeries s;
    char why[256] = "";
    bool ok = read_series(in, track_folders, track_count, &s, why, sizeof why);
    data_close(in);
    if (!ok) {
      kuvo_log("Series %.900s skipped: %s\n", file, why);
      continue;
    }
    snprintf(s.file, sizeof s.file, "%.1000s", file);
    // The standings file's name is the series file's name with "_standings" added.
    snprintf(s.standings, sizeof s.standings, "@%.1000s_standings", file);
    if (debug_level >= 1) {
      kuvo_log("series %s (%s)\n", file, s.title);
      for (const SeriesEvent& e : s.events) kuvo_log("  event %s (%s)\n", track_folders[e.track], e.name);
    }
    // A write killed before its rename leaves its temporary file; the
    // standings themselves are the last whole write.
    data_remove_stale_temps(s.standings);
    Stream* standings = data_open(s.standings, "rb");
    if (standings) {
      // A failed read has already set completed to 0. The flag makes the next save keep the
      // unreadable file as a backup.
      if (!read_standings(standings, &s, why, sizeof why)) {
        kuvo_log("Standings %.900s not used (%s); the series starts over and the file is kept\n", s.standings, why);
        s.keep_unreadable_standings = true;
      }
      data_close(standings);
    }
    // Round positions are worked out from whatever standings were read, including none.
    rank_rounds(&s);
    series.list.push_back(std::move(s));
  }
  series.selected = 0;
  series.current_series = series.current_event = -1;
}

void load_installed_series(int debug_level) {
  std::vector<const char*> folders;
  // The folder pointers are borrowed from the track entries for this call only.
  for (int i = 0; i < track_count(); i++) folders.push_back(track_at(i)->folder);
  load_series_list(folders.data(), (int)folders.size(), debug_level);
}

// Takes a name without its extension and compares it with each file's base name after the last
// '/', case-sensitively. Example: "summer" finds "sets/summer.series". The first match wins.
int find_series(const char* name) {
  if (!name) return -1;
  size_t n = strlen(name);
  for (int i = 0; i < (int)series.list.size(); i++) {
    const char* file = series.list[i].file;
    const char* base = strrchr(file, '/');
    base = base ? base + 1 : file;
    if (!strncmp(base, name, n) && !strcmp(base + n, ".series")) return i;
  }
  return -1;
}

void free_series_list() {
  series.list.clear();
  // Releases the list's storage, not only its elements.
  series.list.shrink_to_fit();
  series.selected = 0;
  series.current_series = series.current_event = -1;
}

bool start_series_event(bool record) {
  int index = series.selected;
  if (index < 0 || index >= (int)series.list.size()) return false;
  PointsSeries* s = &series.list[index];
  // Fails when the selected series is out of range or all of its events are done.
  if (s->completed >= (int)s->events.size()) return false;
  const SeriesEvent& ev = s->events[s->completed];
  const TrackEntry* track = track_at(ev.track);
  int lineup[RACE_SLOTS];
  if (!track || !series_lineup(s, lineup)) return false;
  // The event's track is loaded without becoming the rider's chosen one.
  char chosen[DATA_PATH_MAX + 1];
  // The chosen track is saved so it can be put back after the event's track is loaded for
  // reset_race.
  snprintf(chosen, sizeof chosen, "%s", settings_track_folder());
  settings_select_track(track->folder);
  int event = s->completed;
  bool ok = reset_race(lineup, false, settings.record.index == 1, int(ev.minutes * 60 / PHYSICS_STEP), ev.laps,
                       s->skill);
  settings_select_track(chosen);
  // Only a race that started and was started with record set is remembered for
  // record_series_event.
  if (ok && record) {
    series.current_series = index;
    series.current_event = event;
  }
  return ok;
}

void record_series_event() {
  PointsSeries* s = current_series();
  int event = series.current_event;
  // Cleared first, so each started event is recorded at most once.
  series.current_series = series.current_event = -1;
  // Nothing is recorded if the series has moved on since the event started, for example after its
  // points were reset.
  if (!s || s->completed != event || event >= (int)s->events.size()) return;
  RaceTiming* rt = &race.timing;
  bool final = rt->results_final;
  // Uses the final results when there are any; otherwise the live standings.
  const StandingsEntry* entries = final ? rt->results : rt->live;
  int count = final ? rt->results_count : rt->live_count;
  int riders = rider_total(s), R = s->rider_count;
  int order[SERIES_POSITIONS];
  int placed = 0;
  bool done[SERIES_POSITIONS] = {};
  for (int i = 0; i < count && placed < riders; i++) {
    int slot = entries[i].slot;
    if (slot < 0 || slot >= RACE_SLOTS) continue;
    if (race.kind[slot] == KIND_HUMAN) {
      int laps_lost = 0;
      double seconds = 0;
      // Penalties are looked up only for live standings.
      if (!final) penalised_entry(rt, slot, &laps_lost, &seconds);
      bool clean_finish = rt->riders[slot].finished && laps_lost == 0 && seconds == 0;
      // The player is placed only from final results or after finishing with no laps or seconds of
      // penalty; otherwise the player stays unplaced.
      if (!done[R] && (final || clean_finish)) {
        done[R] = true;
        order[placed++] = R;
      }
      continue;  // the player's own number places no robot
    }
    for (int k = 0; k < R; k++) {
      char number[16];
      snprintf(number, sizeof number, "%d", s->rider_numbers[k]);
      // Robots are matched by their number's text. Example: roster number 23 matches a slot whose
      // number reads "23".
      if (done[k] || strcmp(number, race.riders[slot].number)) continue;
      done[k] = true;
      order[placed++] = k;
      break;
    }
  }
  record_event_order(s, order, placed);
  save_standings(s);
}

void reset_series_points(int index) {
  if (index < 0 || index >= (int)series.list.size()) return;
  // Only the loaded series is reset; its standings file is rewritten at the next save.
  series.list[index].completed = 0;
  rank_rounds(&series.list[index]);
}

const char* current_series_event_name() {
  const PointsSeries* s = current_series();
  // Empty text when no series event is running.
  if (!s || series.current_event < 0 || series.current_event >= (int)s->events.size()) return "";
  return s->events[series.current_event].name;
}

// --- The standings screen's numbers ---------------------------------------------------------

int series_round_count(const PointsSeries* s) {
  int n = 0;
  for (const SeriesEvent& e : s->events) n += ends_round(e);
  return n;
}

// The events of round r: [first, last]; false when there is no such round.
static bool round_events(const PointsSeries* s, int round, int* first, int* last) {
  // Example: round-ending flags on events 1 and 4 give round 0 = events 0 to 1 and round 1 =
  // events 2 to 4. Events after the last round end belong to no round.
  int start = 0, r = 0;
  for (int e = 0; e < (int)s->events.size(); e++) {
    if (!ends_round(s->events[e])) continue;
    if (r == round) {
      *first = start, *last = e;
      return true;
    }
    r++;
    start = e + 1;
  }
  return false;
}

// rows needs room for rider_total entries. Rounds not yet complete show -1 points and add nothing
// to the total.
int series_table(const PointsSeries* s, SeriesRow* rows) {
  int riders = rider_total(s), rounds = series_round_count(s);
  int latest_round_end = -1;
  for (int k = 0; k < riders; k++) {
    rows[k].rider = k;
    rows[k].total = 0;
    for (int r = 0; r < rounds; r++) {
      int first, last;
      rows[k].round_points[r] = -1;
      if (!round_events(s, r, &first, &last) || last >= s->completed) continue;
      const SeriesEvent& e = s->events[last];
      rows[k].round_points[r] = e.round_points[e.round_positions[k]];
      rows[k].total += rows[k].round_points[r];
      // Rounds are visited in order, so this ends as the end of the latest completed round.
      latest_round_end = last;
    }
  }
  // Ranks by total, then by position in the latest completed round, then by rider index.
  std::stable_sort(rows, rows + riders, [&](const SeriesRow& a, const SeriesRow& b) {
    if (a.total != b.total) return a.total > b.total;
    if (latest_round_end >= 0) {
      const SeriesEvent& e = s->events[latest_round_end];
      if (e.round_positions[a.rider] != e.round_positions[b.rider])
        return e.round_positions[a.rider] < e.round_positions[b.rider];
    }
    return a.rider < b.rider;
  });
  return riders;
}

void series_cell(const PointsSeries* s, int rider, int round, char* out, int size) {
  out[0] = 0;
  int first, last;
  // The cell stays empty for a round that doesn't exist or hasn't started.
  if (!round_events(s, round, &first, &last) || first >= s->completed) return;
  // Example: round events 3 to 5 with 4 completed give 3 motos, 1 of them done.
  int motos = last - first + 1, done = std::min(s->completed, last + 1) - first;
  char results[64] = "";
  int used = 0;
  // Per-moto places are listed, 1-based and joined by '-', only when the round has 2 or 3 motos.
  for (int e = first; e < first + done && motos > 1 && motos <= 3; e++)
    used += snprintf(results + used, sizeof results - used, e > first ? "-%d" : "%d", s->events[e].results[rider] + 1);
  if (done < motos) {
    // Only moto results so far: the round has no points yet.
    if (results[0]) snprintf(out, size, "- (%s-)", results);
    else snprintf(out, size, "-");
    return;
  }
  const SeriesEvent& e = s->events[last];
  // Points come from the round's last event by the rider's round position.
  int points = e.round_points[e.round_positions[rider]];
  if (results[0]) snprintf(out, size, "%d (%s)", points, results);
  else snprintf(out, size, "%d", points);
}

void series_heading(const PointsSeries* s, char* out, int size) {
  // Once every event is done the heading shows final standings; before that it names the next
  // event.
  if (s->completed >= (int)s->events.size()) snprintf(out, size, "%.900s Final Standings", s->title);
  else snprintf(out, size, "Next Event: %.900s", s->events[s->completed].name);
}
