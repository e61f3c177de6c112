// A race server program on the loopback address, and a scripted client that
// speaks to it through the project's packet code.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../support/test_support.h"
#include "net/packets.h"
#include "platform/kuvo.h"
#include "platform/udp.h"

// A port nobody listens on right now: the system's pick for a socket bound to 0.
inline int free_udp_port() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, (sockaddr*)&a, sizeof a);
  socklen_t length = sizeof a;
  getsockname(s, (sockaddr*)&a, &length);
  close(s);
  return ntohs(a.sin_port);
}

// kestrix-server in a folder of its own, on the build's game data.
struct ServerProcess {
  TempFolder folder{"kx_server"};
  int port = free_udp_port();
  pid_t pid = -1;
  std::string output_path = folder.path("server.log");

  // config: extra "key=value" lines; args: extra options.
  bool start(const std::string& config, const std::vector<std::string>& args = {}) {
    std::string config_path = folder.write("server.cfg", "port=" + std::to_string(port) + "\n" + config);
    std::string program = std::string(getenv("KX_BIN_DIR")) + "/kestrix-server";
    fflush(stdout);  // the child reopens stdout, which would write our pending output a second time
    pid = fork();
    if (pid == 0) {
      setenv("QV_HOME", getenv("KX_BIN_DIR"), 1);
      setenv("XDG_DATA_HOME", folder.path("xdg").c_str(), 1);
      setenv("KUVO_LOGFILE", folder.path("kuvo.log").c_str(), 1);
      if (chdir(folder.root.c_str()) != 0) _exit(126);
      FILE* out = freopen(output_path.c_str(), "w", stdout);
      if (!out) _exit(126);
      dup2(fileno(stdout), 2);
      std::vector<const char*> argv = {program.c_str(), "--config", config_path.c_str()};
      for (const std::string& a : args) argv.push_back(a.c_str());
      argv.push_back(nullptr);
      execv(program.c_str(), (char* const*)argv.data());
      _exit(127);
    }
    // Ready once it says it listens. Loading the track takes a moment, far
    // longer on a busy or instrumented machine: the wait ends when it exits.
    for (int k = 0; k < 6000; k++) {
      if (output().find("listening on port") != std::string::npos) return true;
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }
  std::string output() const { return read_file(output_path, ""); }
  // The exit status once it ends by itself within the time, -1 if it does not.
  int wait_exit(double seconds) {
    for (double t = 0; t < seconds; t += 0.02) {
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = wait_exit(5);
    if (status < 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    return status;
  }
  ~ServerProcess() { stop(); }
};

// A client that sends what a test tells it and collects what comes back.
struct ScriptedClient {
  int socket = net_open();
  NetAddress server = {0x7f000001u, 0};
  uint32_t id = NET_NO_SLOT, nonce = 0, race_id = 0, grid_slot = NET_NO_SLOT, server_tick = 0;
  uint32_t start_tick = 0;  // as the last announcement gave it
  uint32_t out_sequence = 0;
  uint8_t buffer[NET_DATAGRAM_MAX + 2];
  int length = 0;
  ServerPacket packet;

  explicit ScriptedClient(int port) { server.port = (uint16_t)port; }
  ~ScriptedClient() { net_close(socket); }

  void send(const uint8_t* bytes, int n) { ASSERT_EQ(net_send(socket, bytes, n, &server), n); }

  // The next datagram within the time, decoded; false when none came.
  bool receive(double seconds = 2.0) {
    pollfd p = {socket, POLLIN, 0};
    if (poll(&p, 1, (int)(seconds * 1000)) <= 0) return false;
    length = net_receive(socket, buffer, NET_DATAGRAM_MAX, nullptr);
    if (length <= 0) return false;
    if (!decode_server_packet(buffer, length, &packet)) packet.type = -1;
    if (packet.type == PACKET_TIME || packet.type == PACKET_STATES) server_tick = packet.server_tick;
    return true;
  }
  // Receives until a packet of the type arrives (acknowledging reliable
  // messages and keeping those the test wants); false after the time.
  bool expect(int type, double seconds = 3.0, const std::function<void(const ServerPacket&)>& on_other = nullptr) {
    double end = get_time_seconds() + seconds;
    while (get_time_seconds() < end) {
      if (!receive(end - get_time_seconds())) return false;
      if (packet.type == type) return true;
      if (packet.type == PACKET_RELIABLE) ack(packet.sequence);
      if (on_other) on_other(packet);
    }
    return false;
  }
  void ack(uint32_t sequence) {
    uint8_t out[32];
    send(out, encode_client_ack(out, id, nonce, sequence));
  }
  void hello() {
    uint8_t out[32];
    send(out, encode_hello(out, false));
  }
  void race_packet(int type) {
    uint8_t out[32];
    send(out, encode_client_race_packet(out, type, id, nonce, race_id));
  }
  void reliable(int kind, const void* payload, int n) {
    uint8_t out[NET_DATAGRAM_MAX + 1];
    send(out, encode_client_reliable(out, id, nonce, out_sequence++, kind, payload, n));
  }
  void timing(uint32_t index, uint32_t tick) {
    uint8_t payload[12];
    PacketWriter w;
    writer_init(&w, payload, 12);
    put_u32(&w, race_id), put_u32(&w, index), put_u32(&w, tick);
    reliable(RELIABLE_TIMING, payload, 12);
  }
  // Hello to grid and ready: true once racing; every packet after the
  // version reply goes to on_packet as well.
  bool join(const char* rider_text, uint32_t seed, const char* password = "",
            const std::function<void(const ServerPacket&)>& on_packet = nullptr) {
    hello();
    if (!expect(PACKET_VERSION_REPLY)) return false;
    id = packet.client_id, nonce = packet.nonce;
    uint8_t out[NET_DATAGRAM_MAX + 1];
    send(out, encode_client_info(out, id, nonce, password[0] ? password_proof(password, nonce) : 0, seed,
                                 CLIENT_STOCK_SHAPES, rider_text));
    if (!expect(PACKET_RACE, 3, on_packet)) return false;
    return after_announcement(on_packet);
  }
  // From a race announcement to racing.
  bool after_announcement(const std::function<void(const ServerPacket&)>& on_packet = nullptr) {
    race_id = packet.race_id;
    start_tick = packet.start_tick;
    race_packet(PACKET_TRACK_ACK);
    uint32_t highest = NET_NO_SLOT;
    for (;;) {
      if (!receive()) return false;
      if (packet.type == PACKET_RELIABLE) ack(packet.sequence);
      if (on_packet) on_packet(packet);
      if (packet.type == PACKET_RIDER_INFO) {
        highest = packet.slot;
        uint8_t a[32];
        send(a, encode_bike_ack(a, id, nonce, race_id, highest));
      }
      if (packet.type == PACKET_GRID) break;
    }
    grid_slot = packet.slot;
    race_packet(PACKET_READY);
    return expect(PACKET_TIME, 3, on_packet);
  }
  // A restart under way (the server's lineup grew): acknowledged and joined again.
  bool rejoin(const std::function<void(const ServerPacket&)>& on_packet = nullptr) {
    if (!expect(PACKET_RESTART, 3, on_packet)) return false;
    race_id = packet.race_id;
    race_packet(PACKET_RESTART_ACK);
    if (!expect(PACKET_RACE, 3, on_packet)) return false;
    return after_announcement(on_packet);
  }
};
