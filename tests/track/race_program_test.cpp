// Robots race the tracks nobody drew by hand: a track made from a seed by
// "kestrix-datagen newtrack" into the player's home folder, and the shipped
// sand track made from its seed. The program runs headless and warped; the
// race must end by itself with every robot finished in results.txt.
#include <sys/wait.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "../support/test_support.h"
#include "datagen.h"

namespace {

std::string bin_dir() { return getenv("KX_BIN_DIR"); }

class TrackRace : public ::testing::Test {
 public:
  TempFolder home{"kx_track_race_home"}, install{"kx_track_race_install"};

  void SetUp() override {
    std::string archive = read_file(bin_dir() + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(install.path("zzzz.saf"), archive);
  }

  std::string environment() const { return "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' "; }

  // Runs a race of `robots` robots over one lap of `track`; returns the
  // exit status, with the log and results.txt.
  int race(const std::string& track, int robots, const char* skill, std::string* log, std::string* results) {
    std::string config;
    for (int g = 0; g < 40; g++) {
      char line[32];
      snprintf(line, sizeof line, "slot%02d=%s\n", g, g < robots ? "Robot" : "Empty");
      config += line;
    }
    config += "laps=1\nminutes=0\nskill=" + std::string(skill) + "\n";
    write_file(home.path("Kestrix/config"), config);
    std::string logfile = home.path("log.txt");
    std::string command = environment() + "KUVO_LOGFILE='" + logfile + "' '" + bin_dir() +
                          "/kestrix' --headless --warp --track " + track +
                          " --race --quit-after-race --quit-after 900 >/dev/null 2>&1";
    int raw = system(command.c_str());
    *log = read_file(logfile, "");
    *results = read_file(home.path("Kestrix/results.txt"), "");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Every row of the results finished one lap in a time that fits a lap of
  // `lap_feet`: not a cut across the infield, not a crawl.
  void expect_all_finished(const std::string& results, int robots, double lap_feet, const std::string& log) {
    ASSERT_FALSE(results.empty()) << "no final results: the robots did not all finish\n" << log;
    std::vector<std::string> rows = result_rows(results);
    ASSERT_EQ((int)rows.size(), robots) << results;
    for (const std::string& row : rows) {
      int laps = 0;
      double total = 0;
      ASSERT_TRUE(read_result_row(row, &laps, &total)) << row;
      EXPECT_EQ(laps, 1) << row;
      // From the gate a lap is ridden at no more than 80 ft/s on average
      // and at no less than 5 ft/s.
      EXPECT_GT(total, lap_feet / 80.0) << row;
      EXPECT_LT(total, lap_feet / 5.0) << row;
    }
    std::cout << "[ race ] " << rows.front() << " ... " << rows.back() << "\n";
  }
};

double lap_length(const TrackDesign* design) {
  Course course;
  char error[256] = "";
  if (!design || !build_course(design, &course, error, sizeof error)) {
    ADD_FAILURE() << error;
    return 0;
  }
  double length = course.length;
  free_course(&course);
  return length;
}

TEST_F(TrackRace, robots_finish_a_lap_of_a_track_made_from_a_seed) {
  std::string command = environment() + "'" + bin_dir() + "/kestrix-datagen' newtrack --seed 1 --name seeded_one" +
                        " --style outdoor 2>&1";
  std::string report;
  ASSERT_EQ(run_command(command, &report), 0) << report;
  static SeededTrack track;
  char error[256] = "";
  ASSERT_TRUE(seeded_design(1, STYLE_OUTDOOR, "seeded_one", "seeded_one", &track, error, sizeof error)) << error;
  double lap = lap_length(&track.design);
  std::string log, results;
  ASSERT_EQ(race("seeded_one", 3, "Novice", &log, &results), 0) << log;
  expect_all_finished(results, 3, lap, log);
}

TEST_F(TrackRace, robots_finish_a_lap_of_sandy_hollow) {
  std::string log, results;
  ASSERT_EQ(race("sandyhollow", 3, "Amateur", &log, &results), 0) << log;
  expect_all_finished(results, 3, lap_length(sandyhollow_design()), log);
}

}  // namespace
