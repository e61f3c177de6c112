// Whole online races on the loopback address: kestrix-server and two
// headless game clients whose own bikes are ridden by robots on a shipped
// track, once on a clean line and once with 30 % loss and 300 ms lag on both
// clients, at the same time. Each client must see the other rider move (its
// states relayed) and end with the other rider's gate count as that rider
// counted it (its timing entries relayed), and everyone must leave in order.
#include "net_fixture.h"

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

namespace {

// A headless kestrix with a home of its own.
struct GameClient {
  TempFolder home{"kx_online_client"};
  pid_t pid = -1;
  std::string log = home.path("log.txt");
  std::string telemetry = home.path("telemetry.csv");

  void start(int port, const char* name, const char* number, const std::string& extra) {
    write_file(home.path("Kestrix/config"), std::string("name=") + name + "\nnumber=" + number + "\n");
    std::string program = std::string(getenv("KX_BIN_DIR")) + "/kestrix";
    std::string command = "exec env XDG_DATA_HOME='" + home.root + "' QV_HOME='" + getenv("KX_BIN_DIR") +
                          "' KUVO_LOGFILE='" + log + "' '" + program + "' --headless --robot-rider --telemetry '" + telemetry +
                          "' --quit-after 50 --connect kestrix:127.0.0.1:" + std::to_string(port) + " " + extra +
                          " >/dev/null 2>&1";
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  bool running() {
    if (pid <= 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) pid = -1;
    return pid > 0;
  }
  std::string results() const { return read_file(home.path("Kestrix/results.txt")); }
  ~GameClient() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// One slot as a client's telemetry saw it: first and last frame position,
// the last gate count.
struct SlotTrace {
  int rows = 0;
  double first[3] = {}, last[3] = {};
  int gates = 0, last_tick = 0;
  std::vector<std::pair<int, int>> gates_at;  // (tick, gates passed)
  // The gate count at the tick (the first row's before any).
  int gates_by(int tick) const {
    int g = gates_at.empty() ? 0 : gates_at[0].second;
    for (auto [t, n] : gates_at)
      if (t <= tick) g = n;
    return g;
  }
};
std::map<int, SlotTrace> read_telemetry(const std::string& path) {
  std::map<int, SlotTrace> slots;
  std::istringstream in(read_file(path, ""));
  std::string row;
  std::getline(in, row);
  while (std::getline(in, row)) {
    int tick, slot, gates, skip;
    double x, y, z, speed, rpm, throttle, steer, lean;
    if (sscanf(row.c_str(), "%d,%d,%lf,%lf,%lf,%lf,%lf,%d,%lf,%lf,%lf,%d,%d,%d", &tick, &slot, &x, &y, &z, &speed, &rpm,
               &skip, &throttle, &steer, &lean, &skip, &skip, &gates) != 14)
      continue;
    SlotTrace& t = slots[slot];
    double p[3] = {x, y, z};
    for (int i = 0; i < 3; i++) (t.rows ? t.last : t.first)[i] = p[i], t.last[i] = p[i];
    t.rows++;
    t.gates = gates;
    t.last_tick = tick;
    t.gates_at.push_back({tick, gates});
  }
  return slots;
}

double distance(const double* a, const double* b) {
  double d = 0;
  for (int i = 0; i < 3; i++) d += (a[i] - b[i]) * (a[i] - b[i]);
  return sqrt(d);
}

struct OnlineRace {
  ServerProcess server;
  GameClient a, b;
  void start(const std::string& client_options) {
    ASSERT_TRUE(server.start("track=rabbithill\nlaps=1\nstart_delay=10\n"));
      a.start(server.port, "Ann", "11", client_options);
    b.start(server.port, "Bo", "22", client_options);
  }
  bool running() { return a.running() || b.running(); }
  void check(const char* name) {
    std::map<int, SlotTrace> seen_by_a = read_telemetry(a.telemetry), seen_by_b = read_telemetry(b.telemetry);
    // Slots 0 and 1 in the order the clients reached the server.
    ASSERT_EQ(seen_by_a.size(), 2u) << name << "\n" << read_file(a.log);
    ASSERT_EQ(seen_by_b.size(), 2u) << name << "\n" << read_file(b.log);
    for (int slot : {0, 1}) {
      // Whoever rides the slot counted its own gates; the other client heard them.
      const SlotTrace& own = seen_by_a[slot].gates >= seen_by_b[slot].gates ? seen_by_a[slot] : seen_by_b[slot];
      const SlotTrace& heard = &own == &seen_by_a[slot] ? seen_by_b[slot] : seen_by_a[slot];
      // Every pass the rider made 4 s before the other client stopped had reached it
      // (the clients share the server's clock, so their ticks compare).
      EXPECT_GT(own.gates, 0) << name << " slot " << slot;
      EXPECT_GE(heard.gates, own.gates_by(heard.last_tick - 4 * 128)) << name << " slot " << slot;
      EXPECT_LE(heard.gates, own.gates) << name << " slot " << slot;
      EXPECT_GT(heard.gates, 0) << name << " slot " << slot;
      EXPECT_GT(distance(heard.first, heard.last), 100.0) << name << " slot " << slot << ": the remote bike never moved";
    }
    EXPECT_EQ(server.stop(), 0) << name;
    std::string log = server.output();
    for (const char* line : {"join: slot 0", "join: slot 1", "leave: slot 0", "leave: slot 1"})
      EXPECT_NE(log.find(line), std::string::npos) << name << ": no '" << line << "'\n" << log;
  }
};

TEST(OnlineRace, two_robot_riders_see_each_other_ride_and_pass_gates_clean_and_lossy) {
  OnlineRace clean, lossy;
  clean.start("");
  lossy.start("--fake-loss 30 --fake-lag 300");
  for (int k = 0; k < 1200 && (clean.running() || lossy.running()); k++) usleep(100000);
  EXPECT_FALSE(clean.running());
  EXPECT_FALSE(lossy.running());
  clean.check("clean");
  lossy.check("30 % loss, 300 ms lag");
}

}  // namespace
