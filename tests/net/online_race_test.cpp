// Whole online races on the loopback address: kestrix-server and two
// headless game clients whose own bikes are ridden by robots over one lap of
// the shipped track with the shortest lap, on a clean line and on one with
// 30 % loss and 300 ms lag on both clients. Each client must see the other
// rider move (its states relayed) and end with the other rider's gate count
// as that rider counted it (its timing entries relayed); both clients finish,
// and their results files and the server's agree on the order and on every
// pass within a tick (a rider's penalty for a missed gate is shown); and
// everyone leaves in order.
#include "net_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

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
                          "' --quit-after-race --quit-after 300 --connect kestrix:127.0.0.1:" + std::to_string(port) + " " + extra +
                          " >/dev/null 2>&1";
    fflush(stdout);
    pid = fork();
    if (pid == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  double ended = 0;  // when it was seen to end (get_time_seconds)
  bool running() {
    if (pid <= 0) return false;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) pid = -1, ended = get_time_seconds();
    return pid > 0;
  }
  // What it has written so far: it grows while the client gets on.
  long progress() const { return file_size(telemetry) + file_size(log); }
  std::string results() const { return read_file(home.path("Kestrix/results.txt"), ""); }
  ~GameClient() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

double distance(const double* a, const double* b) {
  double d = 0;
  for (int i = 0; i < 3; i++) d += (a[i] - b[i]) * (a[i] - b[i]);
  return sqrt(d);
}

// One slot as a client's telemetry saw it: first and last frame position,
// how far it got from the first, the last gate count.
struct SlotTrace {
  int rows = 0;
  double first[3] = {}, last[3] = {}, farthest = 0;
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
    t.farthest = std::max(t.farthest, distance(t.first, p));
    t.rows++;
    t.gates = gates;
    t.last_tick = tick;
    t.gates_at.push_back({tick, gates});
  }
  return slots;
}

// The finished riders' numbers and total times (s) in result order, and each
// one's pass times (s).
struct Results {
  std::vector<std::string> numbers;
  std::vector<double> totals;
  std::vector<std::vector<double>> passes;
};
Results read_results(const std::string& text) {
  Results r;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // Time=...
  std::getline(in, line);  // heading
  while (std::getline(in, line) && line != "\r") {
    char number[8];
    int laps, minutes;
    double seconds;
    if (sscanf(line.c_str(), "%7s", number) == 1) r.numbers.push_back(number);
    if (sscanf(line.c_str(), "%*s | %*s | %d | %d:%lf", &laps, &minutes, &seconds) == 3)
      r.totals.push_back(minutes * 60 + seconds);
  }
  int count;
  while (in >> count) {
    std::vector<double> times(count > 0 && count < 10000 ? count : 0);
    for (double& t : times) in >> t;
    r.passes.push_back(times);
  }
  return r;
}

struct OnlineRace {
  ServerProcess server;
  GameClient a, b;
  void start(const std::string& client_options) {
    // Both must be on the grid at the drop, however long a busy machine takes to load.
    ASSERT_TRUE(server.start("track=sandyhollow\nlaps=1\nstart_delay=10\nmin_riders=2\nresults_wait=1\n",
                             {"--races", "1"}));
    a.start(server.port, "Ann", "11", client_options);
    b.start(server.port, "Bo", "22", client_options);
  }
  // --races 1: the server ends by itself once the race's results are out. Its
  // results file is read only then: it may take the last pass a moment after
  // the last client, who has its acknowledgment, has gone.
  void wait_for_server(const char* name) {
    EXPECT_EQ(server.wait_exit(60), 0) << name << "\n" << story();
  }
  bool running() {
    bool ra = a.running(), rb = b.running();  // both asked, so each one's end is seen
    return ra || rb;
  }
  // Everything each side wrote, for a failure's message.
  std::string story() const {
    return "server:\n" + server.output() + "\nAnn's results:\n" + a.results() + "\nAnn's log:\n" + read_file(a.log, "") +
           "\nBo's results:\n" + b.results() + "\nBo's log:\n" + read_file(b.log, "");
  }
  long progress() const { return a.progress() + b.progress(); }
  // Both clients' results and the server's: the same riders in the same
  // order, every pass within a tick.
  void check_results(const char* name) {
    std::string text = read_file(server.folder.path("results.txt"), "");
    Results from_server = read_results(text);
    ASSERT_EQ(from_server.numbers.size(), 2u) << name << "\n" << story();
    printf("%s: the server's results\n%s", name, text.c_str());
    // A total beyond the last pass is a penalty (a gate missed): shown, not
    // failed, while a robot still misses a gate now and then.
    for (size_t i = 0; i < from_server.passes.size() && i < from_server.totals.size(); i++)
      if (from_server.passes[i].empty() || from_server.totals[i] > from_server.passes[i].back() + 0.002)
        printf("[ penalty ] %s #%s: total %.3f s\n", name, from_server.numbers[i].c_str(), from_server.totals[i]);
    for (const GameClient* c : {&a, &b}) {
      Results seen = read_results(c->results());
      EXPECT_EQ(seen.numbers, from_server.numbers) << name << "\n" << c->results();
      ASSERT_EQ(seen.passes.size(), from_server.passes.size()) << name;
      for (size_t i = 0; i < seen.passes.size(); i++) {
        ASSERT_EQ(seen.passes[i].size(), from_server.passes[i].size()) << name << " rider " << i;
        for (size_t k = 0; k < seen.passes[i].size(); k++)
          EXPECT_NEAR(seen.passes[i][k], from_server.passes[i][k], 1.0 / 128 + 0.001) << name << " pass " << k;
      }
    }
  }
  // The figures of a race: each finished rider's time by the server, and how
  // long after the last finishing pass each client stopped (its results final,
  // its last report acknowledged), with its reliable messages and repeats.
  void report(const char* name) const {
    Results r = read_results(read_file(server.folder.path("results.txt"), ""));
    printf("%s:", name);
    for (size_t i = 0; i < r.passes.size() && i < r.numbers.size(); i++)
      printf(" #%s %.3f s,", r.numbers[i].c_str(), r.passes[i].empty() ? 0.0 : r.passes[i].back());
    // The last finishing pass as its own rider's client saw it (within the 4
    // ticks between telemetry rows).
    std::map<int, SlotTrace> seen_a = read_telemetry(a.telemetry), seen_b = read_telemetry(b.telemetry);
    int last_finish = 0;
    for (int slot : {0, 1}) {
      const SlotTrace& own = seen_a[slot].gates >= seen_b[slot].gates ? seen_a[slot] : seen_b[slot];
      for (auto [tick, gates] : own.gates_at)
        if (gates == own.gates) {
          last_finish = std::max(last_finish, tick);
          break;
        }
    }
    for (const GameClient* c : {&a, &b}) {
      const std::map<int, SlotTrace>& seen = c == &a ? seen_a : seen_b;
      int last_tick = 0;
      for (auto& [slot, trace] : seen) last_tick = std::max(last_tick, trace.last_tick);
      std::string log = read_file(c->log, "");
      size_t at = log.find(" reliable messages sent, ");
      size_t begin = log.rfind(']', at);
      std::string counts = at == std::string::npos || begin == std::string::npos
                               ? "?"
                               : log.substr(begin + 2, log.find('\n', at) - begin - 2);
      printf(" %s stopped %.2f s after the last finish (%s);", c == &a ? "Ann" : "Bo",
             (last_tick - last_finish) / 128.0, counts.c_str());
    }
    printf("\n");
  }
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
      // A lap ends near where it began: how far it got counts.
      EXPECT_GT(heard.farthest, 100.0) << name << " slot " << slot << ": the remote bike never moved";
    }
    std::string log = server.output();
    for (const char* line : {"join: slot 0", "join: slot 1", "leave: slot 0", "leave: slot 1"})
      EXPECT_NE(log.find(line), std::string::npos) << name << ": no '" << line << "'\n" << log;
  }
};

// Until every client has ended, or none has made progress for two minutes:
// no deadline of its own, so a loaded or instrumented machine may be slower.
void run_to_the_end(const std::vector<OnlineRace*>& races) {
  double began = get_time_seconds(), last_change = began;
  long seen = -1;
  for (;;) {
    bool any = false;
    long now_seen = 0;
    for (OnlineRace* r : races) any |= r->running(), now_seen += r->progress();
    if (!any) break;
    if (now_seen != seen) seen = now_seen, last_change = get_time_seconds();
    if (get_time_seconds() - last_change > 120) break;
    usleep(200000);
  }
  for (OnlineRace* r : races) {
    EXPECT_FALSE(r->running()) << "clients stopped getting on";
    printf("clients done after %.1f s and %.1f s\n", r->a.ended - began, r->b.ended - began);
  }
}

// Races the given lines at the same time and checks each like the others.
void race_and_check(const std::vector<std::pair<const char*, const char*>>& lines) {
  std::vector<std::unique_ptr<OnlineRace>> races;
  std::vector<OnlineRace*> all;
  for (auto& [name, options] : lines) races.push_back(std::make_unique<OnlineRace>()), races.back()->start(options);
  for (auto& r : races) all.push_back(r.get());
  run_to_the_end(all);
  for (size_t i = 0; i < races.size(); i++) {
    const char* name = lines[i].first;
    races[i]->wait_for_server(name);
    races[i]->report(name);
    // Timing entries travel as reliable messages: a lossy line delays them,
    // it does not change them.
    races[i]->check_results(name);
    races[i]->check(name);
  }
}

TEST(OnlineRace, two_robot_riders_race_a_lap_and_agree_on_the_results) { race_and_check({{"clean", ""}}); }

TEST(OnlineRace, two_robot_riders_race_a_lap_and_agree_on_the_results_on_a_lossy_line) {
  race_and_check({{"30 % loss, 300 ms lag", "--fake-loss 30 --fake-lag 300"}});
}

}  // namespace
