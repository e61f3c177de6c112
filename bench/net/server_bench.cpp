// bench_server: the race server under a full grid. A load generator speaking
// the client protocol through the project's packet code joins 40 riders on
// the loopback address and sends each rider's state 32 times a second while
// the server runs on its own thread; reported are the server thread's CPU
// per second of race (as a fraction of one core) and the process's resident
// memory at the start and the end. KX_SERVER_SOAK=1 adds a 10-minute run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../thread_clock.h"
#include "files/digest.h"
#include "gamedata_digests.h"
#include "net/packets.h"
#include "platform/kuvo.h"
#include "platform/udp.h"
#include "server.h"

namespace {

enum { RIDERS = 40, STATE_RATE = 32 };

double resident_mb() {
  FILE* f = fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
  }
  return resident * (double)sysconf(_SC_PAGESIZE) / (1 << 20);
}

// One generated rider: the client's handshake states, each resending its
// packet once a second until the server answers, as the game's session does.
// (Sending each packet once stalled the grid: the server takes at most ten
// new connections a second, and datagrams dropped by full loopback buffers
// during the rider-info bursts were never asked for again.)
struct Rider {
  enum { CONTACTING, IDENTIFIED, RACE_KNOWN, RIDERS, GRID, RACING, RESTARTING };
  int socket = net_open();
  NetAddress server{0x7f000001u, 0};
  uint32_t id = NET_NO_SLOT, nonce = 0, race_id = 0, seed = 0;
  uint32_t signature = 0, server_tick = 0, highest = NET_NO_SLOT;
  int phase = CONTACTING;
  double last_send = -1e9, tick_time = 0;  // when server_tick arrived
  uint8_t buffer[NET_DATAGRAM_MAX + 2];

  bool racing() const { return phase == RACING; }
  void send(const uint8_t* b, int n) { net_send(socket, b, n, &server); }
  // The packet of the current phase.
  void send_phase(double now) {
    last_send = now;
    uint8_t out[NET_DATAGRAM_MAX + 1];
    switch (phase) {
      case CONTACTING: send(out, encode_hello(out, false)); break;
      case IDENTIFIED: {
        char text[64];
        snprintf(text, sizeof text, "rm125\n%u\nLoad %u", id, id);
        send(out, encode_client_info(out, id, nonce, 0, seed, CLIENT_STOCK_SHAPES, text));
        break;
      }
      case RACE_KNOWN: send(out, encode_client_race_packet(out, PACKET_TRACK_ACK, id, nonce, race_id)); break;
      case RIDERS: send(out, encode_bike_ack(out, id, nonce, race_id, highest)); break;
      case GRID: send(out, encode_client_race_packet(out, PACKET_READY, id, nonce, race_id)); break;
      case RESTARTING: send(out, encode_client_race_packet(out, PACKET_RESTART_ACK, id, nonce, race_id)); break;
      default: break;
    }
  }
  // Answers whatever came in, then resends the phase's packet when a second
  // has passed without progress; returns the datagrams read.
  int drain(double now) {
    int count = 0, n, before = phase;
    bool new_riders = false;
    while ((n = net_receive(socket, buffer, NET_DATAGRAM_MAX, nullptr)) >= 0) {
      count++;
      ServerPacket p;
      if (!decode_server_packet(buffer, n, &p)) continue;
      uint8_t out[NET_DATAGRAM_MAX + 1];
      bool in_race = p.race_id == race_id;
      if (p.type == PACKET_VERSION_REPLY && phase == CONTACTING) {
        id = p.client_id, nonce = p.nonce;
        signature = integrity_signature(seed, nonce);
        phase = IDENTIFIED;
      } else if (p.type == PACKET_RACE && (phase == IDENTIFIED || phase == RESTARTING)) {
        race_id = p.race_id;
        highest = NET_NO_SLOT;
        phase = RACE_KNOWN;
      } else if (p.type == PACKET_RIDER_INFO && (phase == RACE_KNOWN || phase == RIDERS) && in_race &&
                 (highest == NET_NO_SLOT || p.slot > highest) && p.slot < NET_NO_SLOT) {
        highest = p.slot;
        phase = RIDERS;
        new_riders = true;
      } else if (p.type == PACKET_GRID && (phase == RACE_KNOWN || phase == RIDERS) && in_race) {
        phase = GRID;
      } else if ((p.type == PACKET_TIME || p.type == PACKET_STATES) && (phase == GRID || phase == RACING) &&
                 in_race) {
        phase = RACING;
        if (p.server_tick > server_tick) server_tick = p.server_tick, tick_time = now;
      } else if (p.type == PACKET_RESTART && (phase == GRID || phase == RACING) && p.race_id > race_id) {
        race_id = p.race_id;
        phase = RESTARTING;
      } else if (p.type == PACKET_RELIABLE && id < NET_NO_SLOT) {
        send(out, encode_client_ack(out, id, nonce, p.sequence));
      }
    }
    // One bike acknowledgment for a burst of rider info, not one per packet.
    if (phase != before || new_riders || now >= last_send + 1.0) send_phase(now);
    return count;
  }
  // The rider's clock follows the server's, as the game's does.
  void send_state(double now) {
    uint32_t tick = server_tick + (uint32_t)((now - tick_time) * 128.0);
    BikeState s;
    for (int i = 0; i < BIKE_STATE_SIZE; i++) s.bytes[i] = (uint8_t)(tick + i + id);
    s.bytes[STATE_FORK] = (uint8_t)((s.bytes[STATE_FORK] & ~1) | integrity_bit(&s, signature));
    uint8_t out[64];
    send(out, encode_state(out, id, nonce, race_id, server_tick, tick, &s));
  }
};

bool start_server(int* port) {
  static bool data = false;
  if (!data) {
    char home[] = "/tmp/kx_bench_server_XXXXXX";
    if (!mkdtemp(home)) return false;
    setenv("XDG_DATA_HOME", home, 1);
    setenv("QV_HOME", KX_BIN_DIR, 1);
    data = find_game_data(game_data_digest_hex) >= 0;
    if (!data) return false;
  }
  int probe = net_open_bound(0);
  sockaddr_in a = {};
  socklen_t length = sizeof a;
  getsockname(probe, (sockaddr*)&a, &length);
  *port = ntohs(a.sin_port);
  net_close(probe);
  ServerConfig config;
  config.port = *port;
  config.max_clients = RIDERS;
  config.state_rate = STATE_RATE;
  config.start_delay = 600;  // the whole run before the drop: nobody waits for results
  config.ping_limit = 0;
  char error[256];
  if (!server_start(&config, get_time_seconds(), error, sizeof error)) {
    fprintf(stderr, "%s\n", error);
    return false;
  }
  return true;
}

void BM_server_full_grid(benchmark::State& state) {
  const double seconds = (double)state.range(0);
  int port;
  if (!start_server(&port)) {
    state.SkipWithError("the server did not start (game data?)");
    return;
  }
  // 0 handshakes, 1 racing (measured), 2 over.
  std::atomic<int> stage{0};
  std::atomic<double> server_cpu{0};
  std::thread loop([&] {
    double begin = 0;
    int seen = 0;
    while (seen < 2) {
      int now_stage = stage;
      if (now_stage == 1 && seen == 0) begin = thread_cpu_seconds();
      seen = now_stage;
      server_poll(get_time_seconds());
      usleep(1000);
    }
    if (begin > 0) server_cpu = thread_cpu_seconds() - begin;
  });
  std::vector<Rider> riders(RIDERS);
  for (int i = 0; i < RIDERS; i++) {
    riders[i].server.port = (uint16_t)port;
    riders[i].seed = 1000 + i;
  }
  // Handshakes: rider info for up to 39 others, then the grid.
  for (double end = get_time_seconds() + 20; get_time_seconds() < end;) {
    int racing = 0;
    for (Rider& r : riders) {
      r.drain(get_time_seconds());
      racing += r.racing();
    }
    if (racing == RIDERS) break;
    usleep(2000);
  }
  double rss_start = resident_mb();
  stage = 1;
  double received = 0, race_seconds = 0;
  for (auto _ : state) {
    double begin = get_time_seconds(), next = begin;
    while (get_time_seconds() - begin < seconds) {
      for (Rider& r : riders) received += r.drain(get_time_seconds());
      if (get_time_seconds() >= next) {
        for (Rider& r : riders)
          if (r.racing()) r.send_state(get_time_seconds());
        next += 1.0 / (double)STATE_RATE;
      }
      usleep(500);
    }
    race_seconds += get_time_seconds() - begin;
  }
  stage = 2;
  loop.join();
  int racing = 0;
  for (const Rider& r : riders) racing += r.racing();
  state.counters["riders_racing"] = racing;
  state.counters["server_core_fraction"] = server_cpu / race_seconds;
  state.counters["datagrams_per_s_to_riders"] = received / race_seconds;
  state.counters["rss_start_mb"] = rss_start;
  state.counters["rss_end_mb"] = resident_mb();
  for (Rider& r : riders) net_close(r.socket);
  server_stop("Benchmark over");
}

BENCHMARK(BM_server_full_grid)->Arg(5)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

struct Soak {
  Soak() {
    if (getenv("KX_SERVER_SOAK"))
      benchmark::RegisterBenchmark("BM_server_full_grid_10_minutes", BM_server_full_grid)
          ->Arg(600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  }
} soak;

}  // namespace
