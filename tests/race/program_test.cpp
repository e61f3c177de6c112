// The program starts races by itself: the title race at start-up, the
// configured race with --race, the gates moved on with --rotate-lineup,
// and the telemetry file; run headless on the build's own game data.
#include "../support/test_support.h"

#include <sys/wait.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

struct ProgramRun {
  int status;
  std::string err, log, config, telemetry;
};

class ProgramRace : public ::testing::Test {
 public:
  TempFolder home{"kx_race_home"}, install{"kx_race_install"};

  void SetUp() override {
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(install.path("zzzz.saf"), archive);
  }

  // A configuration whose gates hold these entries ("Empty" elsewhere).
  void configure_gates(const std::map<int, std::string>& gates, const std::string& extra = "") {
    std::string text;
    for (int g = 0; g < 40; g++) {
      char line[64];
      auto it = gates.find(g);
      snprintf(line, sizeof line, "slot%02d=%s\n", g, it == gates.end() ? "Empty" : it->second.c_str());
      text += line;
    }
    write_file(home.path("Kestrix/config"), text + extra);
  }

  ProgramRun run(const std::string& args) {
    std::string err = home.path("stderr.txt"), log = home.path("log.txt"), csv = home.path("telemetry.csv");
    remove(csv.c_str());
    std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" + log +
                          "' '" + getenv("KX_BIN_DIR") + "/kestrix' --headless --warp --telemetry '" + csv + "' " +
                          args + " >/dev/null 2>'" + err + "'";
    int raw = system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err), read_file(log),
            read_file(home.path("Kestrix/config")), read_file(csv, "")};
  }

  static std::set<int> telemetry_slots(const std::string& csv) {
    std::set<int> slots;
    std::istringstream in(csv);
    std::string row;
    std::getline(in, row);
    int tick, slot;
    while (std::getline(in, row))
      if (sscanf(row.c_str(), "%d,%d,", &tick, &slot) == 2) slots.insert(slot);
    return slots;
  }
};

TEST_F(ProgramRace, title_race_or_configured_race_and_the_gates_moved_on) {
  struct Case {
    const char* name;
    std::string args;
    std::set<int> riding;
    std::map<int, std::string> gates_after;
  } cases[] = {
      {"the title race has one robot", "--quit-after 0.5", {0}, {{3, "Robot"}, {5, "Robot (4 stroke)"}}},
      {"--race rides the configured gates", "--race --quit-after 0.5", {3, 5}, {{3, "Robot"}, {5, "Robot (4 stroke)"}}},
      {"--rotate-lineup moves the gates on after the start",
       "--race --rotate-lineup 158 --quit-after 0.5",
       {3, 5},
       {{1, "Robot"}, {3, "Robot (4 stroke)"}}},
  };
  for (const Case& c : cases) {
    configure_gates({{3, "Robot"}, {5, "Robot (4 stroke)"}});
    ProgramRun r = run(c.args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err << r.log;
    EXPECT_NE(r.log.find("Loading bikes..."), std::string::npos) << c.name;
    EXPECT_EQ(telemetry_slots(r.telemetry), c.riding) << c.name;
    for (int g = 0; g < 40; g++) {
      char line[64];
      auto it = c.gates_after.find(g);
      snprintf(line, sizeof line, "\nslot%02d=%s\n", g, it == c.gates_after.end() ? "Empty" : it->second.c_str());
      EXPECT_NE(r.config.find(line), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(ProgramRace, an_unwritable_telemetry_file_is_reported_and_the_race_runs_on) {
  configure_gates({{0, "Robot"}});
  std::string err = home.path("stderr.txt"), log = home.path("log.txt");
  std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" + log +
                        "' '" + getenv("KX_BIN_DIR") +
                        "/kestrix' --headless --warp --race --telemetry /nonexistent/t.csv --quit-after 0.5 >/dev/null 2>'" +
                        err + "'";
  int raw = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(err);
  std::string text = read_file(log);
  EXPECT_NE(text.find("Can't open telemetry file \"/nonexistent/t.csv\""), std::string::npos) << text;
  size_t at = text.find("Shut down after ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GT(atoi(text.c_str() + at + 16), 0) << text;
}

}  // namespace
