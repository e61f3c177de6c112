// Robots race a shipped track by themselves: the program run headless and
// warped on the build's own game data (its shipped robot lines) must end
// with every robot finished in results.txt.
#include <sys/wait.h>

#include <iostream>
#include <string>
#include <vector>

#include "../support/test_support.h"

namespace {

class RobotRace : public ::testing::Test {
 public:
  TempFolder home{"kx_robot_race_home"}, install{"kx_robot_race_install"};

  void SetUp() override {
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(install.path("zzzz.saf"), archive);
  }

  // Runs a race of `robots` robots over `laps` laps on `track` at `skill`;
  // returns the exit status, with the log and results.txt.
  int race(const char* track, int robots, int laps, const char* skill, std::string* log, std::string* results) {
    std::string config;
    for (int g = 0; g < 40; g++)
      config +=
          "slot" + std::string(g < 10 ? "0" : "") + std::to_string(g) + "=" + (g < robots ? "Robot" : "Empty") + "\n";
    config += "laps=" + std::to_string(laps) + "\nminutes=0\nskill=" + skill + "\n";
    write_file(home.path("Kestrix/config"), config);
    std::string logfile = home.path("log.txt");
    std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" + logfile +
                          "' '" + getenv("KX_BIN_DIR") + "/kestrix' --headless --warp --track " + track +
                          " --race --quit-after-race --quit-after 900 >/dev/null 2>&1";
    int raw = system(command.c_str());
    *log = read_file(logfile, "");
    *results = read_file(home.path("Kestrix/results.txt"), "");
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
};

TEST_F(RobotRace, three_robots_finish_a_lap_of_rabbit_hill_on_its_shipped_lines) {
  std::string log, results;
  ASSERT_EQ(race("rabbithill", 3, 1, "Novice", &log, &results), 0) << log;
  ASSERT_FALSE(results.empty()) << "no final results: the robots did not all finish\n" << log;
  std::vector<std::string> rows = result_rows(results);
  ASSERT_EQ(rows.size(), 3u) << results;
  for (const std::string& row : rows) {
    int laps = 0;
    double total = 0;
    ASSERT_TRUE(read_result_row(row, &laps, &total)) << row;
    EXPECT_EQ(laps, 1) << row;
    // A lap of about a mile: neither a cut through the infield nor a crawl.
    EXPECT_GT(total, 45.0) << row;
    EXPECT_LT(total, 600.0) << row;
  }
  size_t at = log.find("Shut down after ");
  ASSERT_NE(at, std::string::npos) << log;
  std::cout << "[ robots ] " << rows[0] << " ... " << rows.back() << "\n";
}

}  // namespace
