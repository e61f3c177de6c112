// The game records a race into a demo and plays a demo given on the command
// line: run headless on the build's own game data.
#include "../support/test_support.h"

#include <sys/wait.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Row {
  double x, z;
};
// (tick, slot) -> frame position, from a telemetry file.
using Track = std::map<std::pair<int, int>, Row>;

class ProgramDemo : public ::testing::Test {
 public:
  TempFolder home{"kx_demo_home"}, install{"kx_demo_install"};

  void SetUp() override {
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(install.path("zzzz.saf"), archive);
    std::string config = "record=Yes\nlaps=1\n";
    for (int g = 0; g < 40; g++) {
      char line[32];
      snprintf(line, sizeof line, "slot%02d=%s\n", g, g < 3 ? "Robot" : "Empty");
      config += line;
    }
    write_file(home.path("Kestrix/config"), config);
  }

  int run(const std::string& args, const std::string& telemetry) {
    std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" +
                          home.path("log.txt") + "' '" + getenv("KX_BIN_DIR") +
                          "/kestrix' --headless --warp --telemetry '" + telemetry + "' " + args + " >/dev/null 2>&1";
    int raw = system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  static Track positions(const std::string& csv) {
    Track rows;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    int tick, slot;
    double x, y, z;
    while (std::getline(in, line))
      if (sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf", &tick, &slot, &x, &y, &z) == 5) rows[{tick, slot}] = {x, z};
    return rows;
  }
};

TEST_F(ProgramDemo, ARecordedRaceIsTheSameEachTimeAndPlaysBackItsRiders) {
  std::string demo = home.path("Kestrix/demos/default.qvdemo");
  ASSERT_EQ(run("--race --quit-after 6", home.path("race.csv")), 0);
  std::string first = read_file(demo);
  ASSERT_EQ(run("--race --quit-after 6", home.path("race.csv")), 0);
  EXPECT_TRUE(read_file(demo) == first) << "two recordings of the same race differ";
  ASSERT_EQ(first.substr(0, 5), "QV06 ");

  ASSERT_EQ(run("'" + demo + "' --quit-after 4", home.path("play.csv")), 0);
  Track recorded = positions(read_file(home.path("race.csv"))), played = positions(read_file(home.path("play.csv")));
  int compared = 0;
  for (const auto& [key, row] : played) {
    // A record stamped with the tick its step ended on poses the next step,
    // whose row carries the tick after: a played row of tick K shows tick
    // K - 1, a quarter of the way back from the record of K to that of K - 4.
    auto now = recorded.find(key), before = recorded.find({key.first - 4, key.second});
    if (now == recorded.end() || before == recorded.end()) continue;
    double x = 0.75 * now->second.x + 0.25 * before->second.x, z = 0.75 * now->second.z + 0.25 * before->second.z;
    EXPECT_NEAR(row.x, x, 0.05) << "tick " << key.first << " slot " << key.second;
    EXPECT_NEAR(row.z, z, 0.05) << "tick " << key.first << " slot " << key.second;
    compared++;
  }
  EXPECT_GT(compared, 3 * 50) << "the three riders over a few hundred ticks";

  // A file that is not a demo: the start fails (standard error says so) and
  // the log says why.
  write_file(home.path("junk.qvdemo"), "not a demo\n");
  EXPECT_EQ(run("'" + home.path("junk.qvdemo") + "' --quit-after 1", home.path("junk.csv")), 1);
  EXPECT_NE(read_file(home.path("log.txt")).find("Bad demo header"), std::string::npos);
}

}  // namespace
