// Points series: the hand-written series files and what they may get
// wrong, standings files (round trip, cut short, hand-edited, killed
// writes), the seating of series races, round rankings and the standings
// table.
#include "race/series.h"

#include "../support/test_support.h"
#include "core/data_lists.h"
#include "files/data.h"
#include "files/stream.h"
#include "race/session.h"

#include <cstring>
#include <sstream>
#include <string>

namespace {

const char* const tracks[] = {"rabbithill", "harborarena"};

std::string points(int first, int step = 1) {
  std::ostringstream o;
  for (int p = 0; p < 40; p++) o << (p ? " " : "") << (first - p * step > 0 ? first - p * step : 0);
  return o.str();
}

// A series of `robots` numbered from 21, with `events` each ending a round
// unless `two_motos`, where every second event ends one.
std::string series_text(int robots, int events, bool two_motos, const char* skill = "Amateur") {
  std::ostringstream o;
  o << "\"Test Cup\"\n" << robots << " " << skill << "\n";
  for (int k = 0; k < robots; k++) o << 21 + k << " ";
  o << "\n" << events << "\n";
  for (int e = 0; e < events; e++) {
    bool ends = !two_motos || e % 2 == 1;
    o << "\"Event " << e + 1 << "\" " << tracks[e % 2] << " 0 1\n" << points(10) << "\n" << (ends ? points(25, 3) : points(0)) << "\n";
  }
  return o.str();
}

bool parse(const std::string& text, PointsSeries* s, std::string* why = nullptr) {
  Stream* in = stream_open_memory(text.data(), text.size());
  char reason[256] = "";
  bool ok = read_series(in, tracks, 2, s, reason, sizeof reason);
  data_close(in);
  if (why) *why = reason;
  return ok;
}

bool standings(const std::string& text, PointsSeries* s, std::string* why = nullptr) {
  Stream* in = stream_open_memory(text.data(), text.size());
  char reason[256] = "";
  bool ok = read_standings(in, s, reason, sizeof reason);
  data_close(in);
  if (why) *why = reason;
  return ok;
}

TEST(SeriesFile, ReadsTitlesSkillsRidersAndEvents) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(3, 4, true), &s));
  EXPECT_STREQ("Test Cup", s.title);
  EXPECT_EQ(1, s.skill);
  EXPECT_EQ(3, s.rider_count);
  EXPECT_EQ(23, s.rider_numbers[2]);
  ASSERT_EQ(4u, s.events.size());
  EXPECT_STREQ("Event 2", s.events[1].name);
  EXPECT_EQ(1, s.events[1].track);
  EXPECT_EQ(10, s.events[0].moto_points[0]);
  EXPECT_EQ(0, s.events[0].moto_points[45]);
  EXPECT_EQ(0, s.events[0].round_points[0]);
  EXPECT_EQ(25, s.events[1].round_points[0]);
  EXPECT_EQ(0, s.completed);

  // One word instead of a quoted title; any unknown skill is Expert.
  std::string text = series_text(1, 1, false, "Rookie");
  text.replace(0, strlen("\"Test Cup\""), "Solo");
  ASSERT_TRUE(parse(text, &s));
  EXPECT_STREQ("Solo", s.title);
  EXPECT_EQ(2, s.skill);
}

TEST(SeriesFile, RefusesWhatCannotBeRaced) {
  std::string good = series_text(2, 2, false);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  std::string many_riders = "\"Big\"\n160 Novice\n";
  for (int k = 0; k < 160; k++) many_riders += "21 ";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"unknown track", replaced("harborarena", "nowhere")},
      {"rider outside the roster", replaced("21 22", "21 7")},
      {"rider count past 159", many_riders + "\n1\n"},
      {"negative rider count", replaced("2 Amateur", "-1 Amateur")},
      {"points table with an extra value", replaced(points(10) + "\n", points(10) + " 5\n")},
      {"points table cut short", good.substr(0, good.rfind(' '))},
      {"no event count", replaced("\n2\n\"Event 1\"", "\nmany\n\"Event 1\"")},
      {"no events", replaced("\n2\n\"Event 1\"", "\n0\n\"Event 1\"")},
      {"letters for laps", replaced("rabbithill 0 1", "rabbithill 0 x")},
      {"unclosed title", "\"Test Cup\n2 Amateur\n"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    PointsSeries s;
    std::string why;
    EXPECT_FALSE(parse(c.text, &s, &why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(SeriesStandings, RoundTripAndLinesCutShort) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(3, 4, true), &s));
  ASSERT_TRUE(standings("2 1 4 3 \n1 2 3 4 \n", &s));
  EXPECT_EQ(2, s.completed);
  EXPECT_EQ(1, s.events[0].results[0]);
  EXPECT_EQ(3, s.events[1].results[3]);
  Stream* out = stream_open_memory_writer();
  write_standings(out, &s);
  size_t size;
  std::string written(stream_memory_bytes(out, &size), 0);
  written.assign(stream_memory_bytes(out, &size), size);
  data_close(out);
  EXPECT_EQ("2 1 4 3 \n1 2 3 4 \n", written);
  // A last line cut short counts as not recorded; fewer lines than events
  // leave the rest to race.
  ASSERT_TRUE(standings("2 1 4 3 \n1 2", &s));
  EXPECT_EQ(1, s.completed);
  ASSERT_TRUE(standings("", &s));
  EXPECT_EQ(0, s.completed);
}

TEST(SeriesStandings, HandEditedFilesAreRefused) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(3, 2, false), &s));
  const char* cases[] = {
      "1 2 3 5 \n",           // a fifth place among four riders
      "1 2 0 3 \n",           // no place 0
      "1 2 3 \n",             // a rider missing from a whole line
      "1 2 3 4 1 \n",         // one too many
      "1 2 x 4 \n",           // not a number
      "1 2 3 4 \n1 2 3 4 \n4 3 2 1 \n",  // more events than the series
  };
  for (const char* text : cases) {
    std::string why;
    EXPECT_FALSE(standings(text, &s, &why)) << text;
    EXPECT_EQ(0, s.completed) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

TEST(SeriesLineup, FirstEventThenByPreviousResults) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(3, 2, false), &s));
  int lineup[RACE_SLOTS];
  ASSERT_TRUE(series_lineup(&s, lineup));
  EXPECT_EQ(LINEUP_ROSTER + 21, lineup[0]);
  EXPECT_EQ(LINEUP_ROSTER + 23, lineup[2]);
  EXPECT_EQ(LINEUP_HUMAN, lineup[3]);
  EXPECT_EQ(LINEUP_EMPTY, lineup[4]);
  // Player 1st, robots 2nd, 3rd, 4th: the worst is seated first.
  ASSERT_TRUE(standings("2 3 4 1 \n", &s));
  ASSERT_TRUE(series_lineup(&s, lineup));
  EXPECT_EQ(LINEUP_ROSTER + 23, lineup[6]);
  EXPECT_EQ(LINEUP_ROSTER + 22, lineup[8]);
  EXPECT_EQ(LINEUP_ROSTER + 21, lineup[10]);
  EXPECT_EQ(LINEUP_HUMAN, lineup[12]);
  int seated = 0;
  for (int v : lineup) seated += v != LINEUP_EMPTY;
  EXPECT_EQ(4, seated);

  // A big field: the last of twenty riders starts from place 10, the winner
  // from place 0.
  PointsSeries big;
  ASSERT_TRUE(parse(series_text(19, 2, false), &big));
  std::string line;
  for (int k = 0; k < 20; k++) line += std::to_string(k == 19 ? 1 : k + 2) + " ";
  ASSERT_TRUE(standings(line + "\n", &big));
  ASSERT_TRUE(series_lineup(&big, lineup));
  EXPECT_EQ(LINEUP_ROSTER + 39, lineup[10]);  // last of the previous event
  EXPECT_EQ(LINEUP_HUMAN, lineup[0]);
}

TEST(SeriesRounds, EachEventItsOwnRoundAndTwoMotoRounds) {
  PointsSeries single;
  ASSERT_TRUE(parse(series_text(3, 2, false), &single));
  ASSERT_TRUE(standings("3 1 4 2 \n", &single));
  rank_rounds(&single);
  const int expect_single[4] = {2, 0, 3, 1};
  for (int k = 0; k < 4; k++) EXPECT_EQ(expect_single[k], single.events[0].round_positions[k]) << k;

  // Two motos: riders 0 and 1 take 10 + 9 each, rider 2 and the player
  // 8 + 7 each; equal sums go to the better second moto.
  PointsSeries two;
  ASSERT_TRUE(parse(series_text(3, 4, true), &two));
  ASSERT_TRUE(standings("1 2 3 4 \n2 1 4 3 \n", &two));
  rank_rounds(&two);
  const int expect_two[4] = {1, 0, 3, 2};
  for (int k = 0; k < 4; k++) EXPECT_EQ(expect_two[k], two.events[1].round_positions[k]) << k;

  // Riders without points still get one position each.
  PointsSeries zero;
  std::string text = series_text(3, 1, false);
  text.replace(text.find(points(10)), points(10).size(), points(0));
  ASSERT_TRUE(parse(text, &zero));
  ASSERT_TRUE(standings("4 3 2 1 \n", &zero));
  rank_rounds(&zero);
  bool taken[4] = {};
  for (int k = 0; k < 4; k++) taken[zero.events[0].round_positions[k]] = true;
  for (bool t : taken) EXPECT_TRUE(t);
  EXPECT_EQ(0, zero.events[0].round_positions[3]);  // best result of the event
}

TEST(SeriesTable, CellsTotalsAndHeading) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(3, 4, true), &s));
  EXPECT_EQ(2, series_round_count(&s));
  char text[128];
  series_heading(&s, text, sizeof text);
  EXPECT_STREQ("Next Event: Event 1", text);
  ASSERT_TRUE(standings("1 2 3 4 \n", &s));
  rank_rounds(&s);
  series_cell(&s, 1, 0, text, sizeof text);
  EXPECT_STREQ("- (2-)", text);
  series_cell(&s, 1, 1, text, sizeof text);
  EXPECT_STREQ("", text);
  // Round 1 as in the two-moto ranking above (25, 22, 19, 16 to riders 1,
  // 0, the player, 2); round 2 to riders 1, 0, 2, the player.
  ASSERT_TRUE(standings("1 2 3 4 \n2 1 4 3 \n1 2 3 4 \n2 1 3 4 \n", &s));
  rank_rounds(&s);
  series_cell(&s, 1, 0, text, sizeof text);
  EXPECT_STREQ("25 (2-1)", text);
  series_cell(&s, 0, 0, text, sizeof text);
  EXPECT_STREQ("22 (1-2)", text);
  SeriesRow rows[SERIES_POSITIONS];
  ASSERT_EQ(4, series_table(&s, rows));
  // Totals 50, 44, and 35 twice: the tie goes to the better place in round 2.
  const int expect_rider[4] = {1, 0, 2, 3}, expect_total[4] = {50, 44, 35, 35};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(expect_rider[i], rows[i].rider) << i;
    EXPECT_EQ(expect_total[i], rows[i].total) << i;
  }
  series_heading(&s, text, sizeof text);
  EXPECT_STREQ("Test Cup Final Standings", text);
}

TEST(SeriesTable, EqualTotalsFollowTheLatestRound) {
  PointsSeries s;
  ASSERT_TRUE(parse(series_text(1, 2, false), &s));
  // Each wins one round: equal totals, the latest round decides.
  ASSERT_TRUE(standings("1 2 \n2 1 \n", &s));
  rank_rounds(&s);
  SeriesRow rows[SERIES_POSITIONS];
  series_table(&s, rows);
  EXPECT_EQ(rows[0].total, rows[1].total);
  EXPECT_EQ(1, rows[0].rider);
}

// The list over real data folders: files found by extension, standings
// read beside them, written after an event, kept through killed writes and
// unreadable files.
class SeriesFiles : public ::testing::Test {
 protected:
  ScratchDataFolders folders{"kx_series"};
  LogCapture captured;
  void put(const std::string& name, const std::string& text) {
    write_file(folders.home + name, text);
    data_rescan();
  }
  void load() { load_series_list(tracks, 2, 1); }
};

TEST_F(SeriesFiles, ValidFilesLoadWithTheirStandingsAndBadOnesAreSkipped) {
  put("cups/test.series", series_text(3, 4, true));
  put("cups/test.series_standings", "1 2 3 4 \n");
  put("broken.series", "\"Broken\"\n2 Novice\n21\n");
  load();
  ASSERT_EQ(1u, series.list.size());
  EXPECT_EQ(1, series.list[0].completed);
  EXPECT_STREQ("@cups/test.series_standings", series.list[0].standings);
  EXPECT_EQ(0, find_series("test"));
  EXPECT_EQ(-1, find_series("tes"));
  EXPECT_NE(captured.text().find("Series broken.series skipped"), std::string::npos) << captured.text();
  EXPECT_NE(captured.text().find("series cups/test.series (Test Cup)"), std::string::npos);
  free_series_list();
}

TEST_F(SeriesFiles, RecordingWritesTheStandingsAndAKilledWriteLosesNothing) {
  put("test.series", series_text(3, 4, true));
  put("test.series_standings", "1 2 3 4 \n");
  load();
  PointsSeries* s = &series.list[0];
  const int order[] = {3, 2, 1};  // the player wins; robot 0 never placed
  record_event_order(s, order, 3);
  EXPECT_EQ(2, s->completed);
  EXPECT_EQ(3, s->events[1].results[0]);
  ASSERT_TRUE(save_standings(s));
  EXPECT_EQ("1 2 3 4 \n4 3 2 1 \n", read_file(folders.home + "test.series_standings"));
  // A write killed before its rename leaves only its temporary file.
  put("test.series_standings.new-ABC123", "9 9 9 9 \n");
  load();
  EXPECT_EQ(2, series.list[0].completed);
  EXPECT_FALSE(exists(folders.home + "test.series_standings.new-ABC123"));
  free_series_list();
}

TEST_F(SeriesFiles, UnreadableStandingsAreKeptAsABackup) {
  put("test.series", series_text(3, 4, true));
  put("test.series_standings", "1 2 3 banana\n");
  load();
  ASSERT_EQ(1u, series.list.size());
  EXPECT_EQ(0, series.list[0].completed);
  EXPECT_TRUE(series.list[0].keep_unreadable_standings);
  EXPECT_NE(captured.text().find("not used"), std::string::npos);
  const int order[] = {0, 1, 2, 3};
  record_event_order(&series.list[0], order, 4);
  ASSERT_TRUE(save_standings(&series.list[0]));
  EXPECT_EQ("1 2 3 banana\n", read_file(folders.home + "test.series_standings.~1~"));
  EXPECT_EQ("1 2 3 4 \n", read_file(folders.home + "test.series_standings"));
  free_series_list();
}

// The series the game ships, read as the game reads them.
TEST_F(SeriesFiles, ShippedSeriesLoad) {
  std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
  ASSERT_GT(archive.size(), 0u);
  write_file(folders.install + "zzzz.saf", archive);
  data_rescan();
  ASSERT_EQ(3, list_tracks(false));  // Rabbit Hill, Harbor Arena, Sandy Hollow
  load_installed_series(0);
  struct Case {
    const char* file;
    const char* title;
    int riders, events, rounds, skill;
  } cases[] = {{"kestrix_cup", "Kestrix Cup", 20, 8, 4, 1}, {"twin_track_trophy", "Twin Track Trophy", 12, 6, 3, 0}};
  for (const Case& c : cases) {
    int i = find_series(c.file);
    ASSERT_GE(i, 0) << c.file << captured.text();
    const PointsSeries& s = series.list[i];
    EXPECT_STREQ(c.title, s.title);
    EXPECT_EQ(c.riders, s.rider_count);
    EXPECT_EQ(c.events, (int)s.events.size());
    EXPECT_EQ(c.rounds, series_round_count(&s));
    EXPECT_EQ(c.skill, s.skill);
    EXPECT_EQ(0, s.completed);
  }
  free_series_list();
}

}  // namespace
