// The program runs series events by itself: --series starts the next event
// of a series, the run records it into the standings file, and the next run
// seats its riders by those results.
#include "../support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

std::string points(int first) {
  std::ostringstream o;
  for (int p = 0; p < 40; p++) o << (p ? " " : "") << (first - p > 0 ? first - p : 0);
  return o.str();
}

struct Outcome {
  int status;
  std::string err;
  std::set<int> slots;  // riding, from the telemetry
};

class SeriesProgram : public ::testing::Test {
 protected:
  TempFolder scratch{"kx_series_run"};
  std::string home = scratch.make_folder("xdg/Kestrix");

  void SetUp() override {
    // Two robots and the player, two one-lap motos making one round.
    std::string text = "\"Test Cup\"\n2 Novice\n21 45\n2\n";
    text += "\"Moto One\" rabbithill 0 1\n" + points(10) + "\n" + points(0) + "\n";
    text += "\"Moto Two\" rabbithill 0 1\n" + points(10) + "\n" + points(25) + "\n";
    write_file(home + "/test_cup.series", text);
  }

  Outcome run(const std::string& args) {
    std::string csv = scratch.path("t.csv"), err = scratch.path("err");
    remove(csv.c_str());
    std::string cmd = "XDG_DATA_HOME=" + scratch.path("xdg") + " KUVO_LOGFILE=" + scratch.path("log.txt") + " '" +
                      std::string(getenv("KX_BIN_DIR")) + "/kestrix' --headless --warp " + args + " --telemetry " +
                      csv + " >/dev/null 2>" + err;
    int raw = system(cmd.c_str());
    Outcome r = {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err, ""), {}};
    std::istringstream rows(read_file(csv, ""));
    std::string row;
    int tick, slot;
    while (std::getline(rows, row))
      if (sscanf(row.c_str(), "%d,%d,", &tick, &slot) == 2) r.slots.insert(slot);
    return r;
  }
};

TEST_F(SeriesProgram, TwoRunsRecordTwoEvents) {
  Outcome first = run("--series test_cup --quit-after 10");
  ASSERT_EQ(0, first.status) << first.err;
  EXPECT_EQ((std::set<int>{0, 1, 2}), first.slots);
  std::string standings = read_file(home + "/test_cup.series_standings", "");
  // The player stood at the gate: last.
  ASSERT_EQ(1, (int)std::count(standings.begin(), standings.end(), '\n')) << standings;
  EXPECT_EQ("3 ", standings.substr(standings.find('\n') - 2, 2)) << standings;

  // The second event seats the field by the first's results, worst first,
  // on the places 6, 8 and 10.
  Outcome second = run("--series test_cup --quit-after 10");
  ASSERT_EQ(0, second.status) << second.err;
  EXPECT_EQ((std::set<int>{6, 8, 10}), second.slots);
  standings = read_file(home + "/test_cup.series_standings", "");
  EXPECT_EQ(2, (int)std::count(standings.begin(), standings.end(), '\n')) << standings;

  // The series is over: nothing more to start, nothing recorded.
  Outcome third = run("--series test_cup --quit-after 1");
  EXPECT_EQ(0, third.status) << third.err;
  EXPECT_EQ(standings, read_file(home + "/test_cup.series_standings", ""));
}

TEST_F(SeriesProgram, UnknownSeriesIsAnError) {
  Outcome r = run("--series no_such_cup --quit-after 1");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("No series \"no_such_cup\"\n", r.err);
}

}  // namespace
