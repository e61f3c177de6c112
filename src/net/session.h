// The client's side of an online race: connecting and identifying, learning
// the race and the riders, following the server's clock, sending the own
// bike's state and feeding the others' into the state histories, reliable
// messages both ways (chat, timing, commands, setup changes), file upload,
// restarts and disconnection. Runs once per simulation tick on the main
// thread; the socket never blocks.
#pragma once
#include <cstdint>

#include "net/packets.h"
#include "platform/udp.h"

struct Stream;

// Connection states; the odd numbers are the handshake's steps in order.
enum NetState {
  NET_CONTACTING = 0,
  NET_IDENTIFIED = 3,
  NET_RACE_KNOWN = 5,
  NET_RIDERS = 7,
  NET_GRID = 9,
  NET_RACING = 11,
  NET_RESTARTING = 14,
  NET_LEAVING = 15,
};

// Lineup kinds of the server's participant table.
enum { NET_KIND_EMPTY = 0, NET_KIND_SELF = 1, NET_KIND_REMOTE = 5 };

enum {
  NET_OUT_QUEUE = 256,  // reliable messages not yet acknowledged
  NET_HOLD = 32,        // received ahead of order
  NET_KNOCKOUT_VALUES = 16,
  NET_SERVER_HISTORY = 16,
};

struct NetSlot {
  RiderText info;
  int kind;
  int ping;             // ticks
  int last_state_tick;  // of the newest applied record, -1 = none
  int last_update;      // local tick it arrived, -1 = never
};

struct NetReliable {
  uint32_t sequence;
  int kind, length;
  double resend;
  int sends;
  uint8_t payload[NET_RELIABLE_PAYLOAD_MAX];
};

struct NetSession {
  char pending[256];
  bool has_pending;
  int socket;
  NetAddress server;
  int state;
  double last_send;
  uint32_t client_id, nonce, race_id, grid_slot;
  int64_t server_tick_estimate;
  uint32_t newest_server_tick;
  bool server_tick_received;  // since the race was announced
  uint32_t out_sequence, in_expected;
  NetReliable out[NET_OUT_QUEUE];
  int out_first, out_count;
  NetReliable held[NET_HOLD];
  int held_count;
  int last_timing_count;
  bool setup_changed;
  bool no_arcade;
  float off_course_bias, off_course_scale;
  int knockout[NET_KNOCKOUT_VALUES];
  uint32_t time_limit, laps, start_tick;
  uint8_t track_hash[20];
  char track[128];
  uint32_t last_rider_slot;
  NetSlot slots[NET_NO_SLOT];
  Stream* file;
  bool file_ready;
  double next_part;
  char final_command[128];
  double last_chat;
  uint32_t signature_seed;
  // Our reliable messages over the connection, and how often one went again:
  // the log says so on leaving (what a bad line cost).
  int reliable_sent, reliable_repeats;
};

extern NetSession net;

// What the session needs of the program, given once at start-up.
struct NetConfig {
  const char* password;   // null or "" = none
  double fake_lag;        // seconds
  int fake_loss;          // percent
  bool stock_shapes;      // the bike collision shapes are the stock ones
  // The menu shown is one where the setup is being edited (setup changes
  // wait until it closes); null = never.
  bool (*editing_setup)();
};
void net_init(const NetConfig* config);
// Back to the bracketed values of every field; the socket closed.
void net_reset();

void net_connect(const char* address);
void net_disconnect();
void net_request_restart();
bool net_send_chat(const char* text);
void net_send_file(const char* name);
void net_tick();
// Program exit, a local race, a demo or a series: one disconnect packet, then reset.
void net_leave();
// Before leaving at exit: waits, at most the seconds given, until the server
// has acknowledged every reliable message we still owe it (our last passes).
void net_settle(double seconds);

bool net_connected();
// While connected and no server tick has arrived, the simulation waits.
bool net_waiting_for_server_tick();
// One datagram from the server (tests and the fuzz harness call it directly).
void net_handle_datagram(uint8_t* bytes, int length);
// The own bike's setup changed: the server hears of it (as reliable kind 3).
void net_setup_changed();
// The rider info text of the local rider as the server is sent it.
int net_own_rider_text(char* out, int room);
// "Ping - %dms (%dms offset)" values.
int net_ping_ms();
int net_offset_ms();
// Connecting with a server name that is not empty and differs from the
// newest remembered one shifts the history down and stores it first.
void net_remember_server(const char* name);
