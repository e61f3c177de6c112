// kestrix-server: hosts online races over the client's UDP protocol. One
// thread, non-blocking, fixed tables: every datagram is checked (length,
// address, ids, nonce, state) before anything in it is used, and nothing a
// client sends grows memory without bound.
#pragma once
#include <cstdint>

#include "net/packets.h"
#include "platform/udp.h"

enum {
  SERVER_MAX_CLIENTS = 160,
  SERVER_GRID_MAX = 40,
  SERVER_MAX_TRACKS = 16,
  SERVER_TEXT_SIZE = 128,
  SERVER_OUT_QUEUE = 64,   // reliable messages waiting per client
  SERVER_HOLD = 16,        // reliable messages held ahead of order
  SERVER_MAX_POSITIONS = 4096,  // timing positions kept per rider
};

struct ServerConfig {
  int port = NET_DEFAULT_PORT;
  char password[SERVER_TEXT_SIZE] = "";
  char motd[NET_RELIABLE_PAYLOAD_MAX + 1] = "";
  char tracks[SERVER_MAX_TRACKS][SERVER_TEXT_SIZE] = {};
  int track_count = 0;
  int laps = 3;
  double minutes = 0;        // time limit; 0 = a lap race
  int max_clients = 40;      // the first 40 get grid places, the rest warm up
  int min_riders = 1;        // a race with fewer on the grid at the drop starts again
  double start_delay = 15;   // seconds from the race announcement to the gate drop
  double results_wait = 10;  // seconds between the results and the next race
  int ping_limit = 1000;     // ms; riders above it for 10 s are kicked (0 = none)
  int state_rate = 32;       // state packets per second to each rider (1 ... 128)
  double timeout = 10;       // seconds of silence before a client is dropped
  char upload_folder[512] = "";  // "" = uploads refused
  long upload_limit = 1 << 20;   // bytes per file
  int races = 0;             // shut down after this many finished races (0 = never)
  char results_file[512] = "results.txt";
};

// Reads "key=value" lines ("#" starts a comment line; "track" may repeat for
// the rotation). False with a message naming the line for anything unknown
// or unreadable.
bool server_read_config(const char* path, ServerConfig* config, char* error, int size);
// One "key=value" setting, as the file and tests give it.
bool server_config_line(ServerConfig* config, const char* line, char* error, int size);

// Loads the first track and opens the socket (port -1: no socket, for the
// fuzz harness and tests that feed datagrams by hand). False with a message.
bool server_start(const ServerConfig* config, double now, char* error, int size);
// One datagram from an address, at time now (seconds).
void server_handle(uint8_t* bytes, int length, const NetAddress* from, double now);
// Reads every waiting datagram, then runs the timers: resends, states, time-outs,
// race flow. Returns false once the server has shut down.
bool server_poll(double now);
// Tells every client, closes the socket, frees the track.
void server_stop(const char* reason);
// Runs until stop is set or the races are done.
int server_run(volatile int* stop);

// For tests: what the server holds.
struct ServerView {
  int clients, grid_riders, finished_races;
  uint32_t race_id;
  int server_tick;
  const char* track;
};
ServerView server_view(double now);
// Datagrams the server sent (when it has no socket, the last one is kept).
const uint8_t* server_last_sent(int* length);
// Without a socket, every datagram the server sends also goes here (null: nowhere).
typedef void (*ServerCapture)(const NetAddress* to, const uint8_t* bytes, int length, void* context);
void server_capture(ServerCapture sent, void* context);
