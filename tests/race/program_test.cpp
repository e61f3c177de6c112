// The program starts races by itself: the title race at start-up, the
// configured race with --race, the gates moved on with --rotate-lineup,
// and the telemetry file; run headless on the build's own game data.
#include "../support/test_support.h"

#include <sys/wait.h>

#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// status is -1 when the program did not exit normally. config is the configuration file as the run
// left it. telemetry is the CSV text.
struct ProgramRun {
  int status;
  std::string err, log, config, telemetry;
};

class ProgramRace : public ::testing::Test {
 public:
  // home serves as XDG_DATA_HOME and install as QV_HOME for each run.
  TempFolder home{"kx_race_home"}, install{"kx_race_install"};

  void SetUp() override {
    // The archive built beside the program is copied into the install folder; an empty read fails
    // the set-up.
    std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
    ASSERT_GT(archive.size(), 0u);
    write_file(install.path("zzzz.saf"), archive);
  }

  // A configuration whose gates hold these entries ("Empty" elsewhere).
  void configure_gates(const std::map<int, std::string>& gates, const std::string& extra = "") {
    // Writes all 40 gate lines. For example, {3: "Robot"} gives "slot03=Robot", and slot00 through
    // slot02 and slot04 onward read "Empty". `extra` follows the last gate line.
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
    // Removes the previous run's CSV, so a run that writes none cannot be judged on stale rows.
    remove(csv.c_str());
    // Paths are single-quoted, but args is spliced in bare so that it splits into separate
    // options. stdout is discarded and stderr goes to a file.
    std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" + log +
                          "' '" + getenv("KX_BIN_DIR") + "/kestrix' --headless --warp --telemetry '" + csv + "' " +
                          args + " >/dev/null 2>'" + err + "'";
    int raw = system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err), read_file(log),
            read_file(home.path("Kestrix/config")), read_file(csv, "")};
  }

  // Skips the header row, then takes the second integer of each row as the slot: "12,3,..." gives
  // slot 3. Rows that don't parse are ignored.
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

// The title race rides slot 0 alone, and --race rides the configured slots 3 and 5. With
// --rotate-lineup 158, the two entries end up at slots 1 and 3 in the saved configuration.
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
    // The gates are written again for every case, because a run may have rewritten them.
    configure_gates({{3, "Robot"}, {5, "Robot (4 stroke)"}});
    ProgramRun r = run(c.args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err << r.log;
    EXPECT_NE(r.log.find("Loading bikes..."), std::string::npos) << c.name;
    EXPECT_EQ(telemetry_slots(r.telemetry), c.riding) << c.name;
    for (int g = 0; g < 40; g++) {
      char line[64];
      auto it = c.gates_after.find(g);
      snprintf(line, sizeof line, "\nslot%02d=%s\n", g, it == c.gates_after.end() ? "Empty" : it->second.c_str());
      // The newlines on both sides make each entry match a whole line, so slot03 cannot match
      // inside another line.
      EXPECT_NE(r.config.find(line), std::string::npos) << c.name << ": " << line;
    }
  }
}

TEST_F(ProgramRace, an_unwritable_telemetry_file_is_reported_and_the_race_runs_on) {
  configure_gates({{0, "Robot"}});
  std::string err = home.path("stderr.txt"), log = home.path("log.txt");
  // The telemetry path lies in a folder that does not exist, so the file cannot be opened.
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
  // "Shut down after " is 16 characters long, and the count after it must be above zero. That
  // shows the race kept running after the failed open.
  EXPECT_GT(atoi(text.c_str() + at + 16), 0) << text;
}

// Two robots, one lap on a shipped track, the program on its own: the race
// ends by itself once both have finished, well before the time limit, and
// leaves results.txt and the log table.
TEST_F(ProgramRace, a_headless_robot_race_ends_by_itself_with_results_that_parse) {
  // One lap and zero minutes, so the race ends on laps alone.
  configure_gates({{0, "Robot"}, {1, "Robot"}}, "laps=1\nminutes=0\n");
  ProgramRun r = run("--track harborarena --race --quit-after-race --quit-after 600");
  ASSERT_EQ(r.status, 0) << r.err << r.log;
  size_t at = r.log.find("Shut down after ");
  ASSERT_NE(at, std::string::npos) << r.log;
  long ticks = atol(r.log.c_str() + at + 16);
  std::string results = read_file(home.path("Kestrix/results.txt"), "");
  bool logged = r.log.find("Final results:") != std::string::npos;
  // The log table and results.txt must appear together or not at all.
  EXPECT_EQ(logged, !results.empty());
  ASSERT_FALSE(results.empty()) << "the robots did not finish one lap of harborarena in 600 s\n" << r.log;
  // The bound is 600 * 128 = 76800 ticks, the tick count the test takes as the 600 s time limit.
  EXPECT_LT(ticks, 600 * 128);
  std::vector<std::string> lines;
  // Splits on CRLF, and any text after the last CRLF is dropped.
  for (size_t from = 0, end; (end = results.find("\r\n", from)) != std::string::npos; from = end + 2)
    lines.push_back(results.substr(from, end - from));
  ASSERT_GE(lines.size(), 3u) << results;
  EXPECT_EQ(lines[0].substr(0, 36), "Time=0.00|Laps=1|Track=harborarena|D") << lines[0];
  EXPECT_EQ(lines[1], " No. |         Bike | Laps | Total Time | BLap |  Best Time");
  int rows = 0;
  // Rows run until the first empty line or the end of the file.
  for (size_t k = 2; k < lines.size() && !lines[k].empty(); k++, rows++) {
    char number[8], bike[64];
    int laps, minutes, seconds, ms, best, bminutes, bseconds, bms;
    ASSERT_EQ(sscanf(lines[k].c_str(), "%7s | %63s | %d | %d:%d.%d | %d | %d:%d.%d", number, bike, &laps, &minutes,
                     &seconds, &ms, &best, &bminutes, &bseconds, &bms),
              10)
        << lines[k];
    EXPECT_EQ(laps, 1) << lines[k];
    EXPECT_GT(minutes * 60000 + seconds * 1000 + ms, 0) << lines[k];
    // Each results row must also appear word for word in the log's table.
    EXPECT_NE(r.log.find(lines[k]), std::string::npos) << "the log table has the row " << lines[k];
  }
  // Both robots must have a row: two robots, two rows.
  EXPECT_EQ(rows, 2) << results;
  std::cout << "[ race ] " << rows << " robots finished one lap of harborarena; " << ticks << " ticks\n";
}

}  // namespace
