// The race server's protocol and race flow: handshake, grid, clock, state
// relay, reliable messages, restarts, uploads, timing and results.
#include "server.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>

#include "core/helpers.h"
#include "files/digest.h"
#include "files/stream.h"
#include "platform/kuvo.h"
#include "race/session.h"
#include "track/track.h"

namespace {

// Between the server's own repeats of a handshake packet.
const double PUSH_PERIOD = 0.25;
// How long before the gate drops a new lineup goes out: the riders' way back
// to the grid through the handshake, with a second or two to spare on a bad line.
const int RELINEUP_LEAD = 5 * TICKS_PER_SECOND;
// The drop waits for a rider taking a grid place at most this long.
const int DROP_HOLD_MAX = 20 * TICKS_PER_SECOND;

enum ClientPhase {
  PHASE_FREE = 0,
  PHASE_VERSION,    // version reply sent; waiting for client info
  PHASE_ANNOUNCED,  // race announced; waiting for the track acknowledgment
  PHASE_RIDERS,     // rider info being sent
  PHASE_GRID,       // grid assignment sent; waiting for ready
  PHASE_RACING,
  PHASE_RESTART,    // restart sent; waiting for its acknowledgment
};

struct OutMessage {
  uint32_t sequence;
  int kind, length;
  double resend;
  uint8_t payload[NET_RELIABLE_PAYLOAD_MAX];
};

struct HeldMessage {
  uint32_t sequence;
  int kind, length;
  uint8_t payload[NET_RELIABLE_PAYLOAD_MAX];
};

struct Client {
  int phase;
  NetAddress address;
  uint32_t nonce, signature;
  double last_heard, joined;
  char rider_text[NET_RIDER_TEXT_CLIENT_INFO + 1];
  RiderText info;
  uint32_t grid_slot;
  uint32_t race_id;  // the race this client was announced
  // Newest state.
  bool has_state;
  uint32_t state_tick;
  int state_heard;  // our tick when its newest state arrived
  BikeState state;
  uint32_t echo_tick;
  int ping;              // ticks
  double ping_over_since;  // 0 = under the limit
  int bad_records;
  // Reliable messages.
  OutMessage out[SERVER_OUT_QUEUE];
  int out_first, out_count;
  uint32_t out_sequence, in_expected;
  HeldMessage held[SERVER_HOLD];
  int held_count;
  double last_chat;
  bool restart_vote;
  double restart_sent;
  // Handshake: the highest rider slot the client has confirmed, and when the
  // packet it waits for goes again unasked (a lost one costs the client a
  // second of its own repeats otherwise).
  uint32_t rider_ack;
  int rider_sent;  // the highest rider slot sent so far, -1 = none
  double next_push;
  // The race id of the first restart since the client last raced: a client
  // takes the first it hears and no other until it races again.
  uint32_t restart_from;
  // Upload.
  FILE* upload;
  long upload_bytes;
  bool upload_ready;
  // Rate limit: a bucket of datagrams refilled per second.
  double tokens, tokens_time;
};

struct Server {
  ServerConfig config;
  int socket;
  Client clients[SERVER_MAX_CLIENTS];
  Mt19937 random;
  // Race.
  uint32_t race_id;
  double epoch;  // time of server tick 0
  int start_tick, time_limit;
  int track_index;
  bool results_done, drop_checked;
  bool lineup_changed;  // a rider took a grid place: the others must hear of it
  int planned_start;    // the start tick before any wait for a new lineup
  bool start_moved;     // since the last lineup went out
  double last_relineup;
  int next_standings_tick;
  double results_time;
  int finished_races;
  double next_states;
  double hello_tokens, hello_time;
  bool stopped;
  uint8_t last_sent[NET_DATAGRAM_MAX + 1];
  int last_sent_length;
  uint8_t buffer[NET_DATAGRAM_MAX + 2];
};

Server server;

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  time_t now = time(nullptr);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", gmtime(&now));
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  printf("[%s] %s\n", stamp, text);
  fflush(stdout);
}

int server_tick(double now) { return (int)floor((now - server.epoch) * TICKS_PER_SECOND); }

ServerCapture capture;
void* capture_context;

void send_to(const NetAddress* to, const uint8_t* bytes, int length) {
  if (length <= 0) return;
  memcpy(server.last_sent, bytes, length);
  server.last_sent_length = length;
  if (server.socket != NET_NO_SOCKET) net_send(server.socket, bytes, length, to);
  else if (capture) capture(to, bytes, length, capture_context);
}

void send_client(Client* c, const uint8_t* bytes, int length) { send_to(&c->address, bytes, length); }

int client_slot(const Client* c) { return (int)(c - server.clients); }

const char* client_name(const Client* c) { return c->info.name[0] ? c->info.name : "(unnamed)"; }

// --- Reliable messages to a client ---

void queue_reliable(Client* c, int kind, const void* payload, int length, double now) {
  if (length > NET_RELIABLE_PAYLOAD_MAX) length = NET_RELIABLE_PAYLOAD_MAX;
  if (c->out_count >= SERVER_OUT_QUEUE) return;  // a client that never acknowledges loses the newest
  OutMessage* m = &c->out[(c->out_first + c->out_count) % SERVER_OUT_QUEUE];
  m->sequence = c->out_sequence++;
  m->kind = kind;
  m->length = length;
  m->resend = now;
  memcpy(m->payload, payload, length);
  c->out_count++;
}

void queue_text(Client* c, int kind, const char* text, double now) { queue_reliable(c, kind, text, (int)strlen(text), now); }

void send_reliable_due(Client* c, double now) {
  if (!c->out_count) return;
  OutMessage* m = &c->out[c->out_first];
  if (now < m->resend) return;
  uint8_t out[NET_DATAGRAM_MAX + 1];
  send_client(c, out, encode_server_reliable(out, m->sequence, m->kind, m->payload, m->length));
  m->resend = now + 0.5;
}

// --- Clients ---

void free_client(Client* c, const char* why) {
  int slot = client_slot(c);
  if (c->phase != PHASE_FREE && why) log_line("leave: slot %d %s (%s)", slot, client_name(c), why);
  if (c->upload) fclose(c->upload);
  memset(c, 0, sizeof *c);
  // A rider who leaves keeps the passes made, but no longer holds the results up.
  race.timing.waived[slot] = true;
}

void kick(Client* c, const char* message) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  send_client(c, out, encode_kicked(out, message));
  log_line("kick: slot %d %s: %s", client_slot(c), client_name(c), message);
  free_client(c, nullptr);
}

Client* client_at(const NetAddress* from) {
  for (Client& c : server.clients)
    if (c.phase != PHASE_FREE && net_same_address(&c.address, from)) return &c;
  return nullptr;
}

int client_count() {
  int n = 0;
  for (const Client& c : server.clients) n += c.phase != PHASE_FREE;
  return n;
}

int grid_riders() {
  int n = 0;
  for (const Client& c : server.clients) n += c.phase != PHASE_FREE && c.grid_slot < NET_NO_SLOT;
  return n;
}

// Printable text only: a peer's text goes to the log and every screen.
void clean_text(char* text) {
  for (char* p = text; *p; p++)
    if ((unsigned char)*p < 32 && *p != '\n') *p = ' ';
}

// --- The race ---

const char* track_name() { return current_track.folder; }

// The race under the id the client was given. A repeated announcement keeps
// that id even when the race has moved on since: the client took the first
// one it heard and answers under its id; at its grid it is sent on.
void announce(Client* c, double now) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  c->next_push = now + PUSH_PERIOD;
  // Laps: the race's laps, or with a time limit the laps after it.
  send_client(c, out,
              encode_race(out, c->race_id, (uint32_t)server.time_limit, (uint32_t)server.config.laps,
                          (uint32_t)server.start_tick, current_track.hash, track_name()));
}

void reset_timing() {
  race_timing_reset(&race.timing, &current_track, server.start_tick, server.time_limit, server.config.laps);
  memset(race.riders, 0, sizeof race.riders);
}

bool load_track(int index) {
  const char* folder = server.config.tracks[index % server.config.track_count];
  if (current_track.loaded && !strcmp(current_track.folder, folder)) return true;
  track_deallocate(&current_track);
  TrackLoadOptions options = {0, 0, false};
  if (!track_load(&current_track, folder, nullptr, &options)) {
    log_line("Can't load track '%s'", folder);
    return false;
  }
  return true;
}

void send_restart(Client* c, double now);

// A new race: a new id, the clock from zero, every rider back to the
// handshake through the restart packet.
void new_race(double now, bool next_track) {
  if (next_track && server.config.track_count > 1) {
    int tried = 0;
    do server.track_index = (server.track_index + 1) % server.config.track_count;
    while (!load_track(server.track_index) && ++tried < server.config.track_count);
  }
  server.race_id = server.race_id + 1 + (mt_next(&server.random) & 0xff);
  server.epoch = now;
  server.start_tick = server.planned_start = (int)(server.config.start_delay * TICKS_PER_SECOND);
  server.start_moved = false;
  server.time_limit = (int)(server.config.minutes * 60 * TICKS_PER_SECOND);
  server.results_done = server.drop_checked = server.lineup_changed = false;
  server.next_standings_tick = 0;
  reset_timing();
  for (Client& c : server.clients) {
    if (c.phase == PHASE_FREE) continue;
    c.has_state = false;
    c.restart_vote = false;
    c.grid_slot = NET_NO_SLOT;
    // Clients still joining finish under the old id and are sent on at their grid.
    if (c.phase == PHASE_GRID || c.phase == PHASE_RACING || c.phase == PHASE_RESTART) send_restart(&c, now);
  }
  log_line("race %u on %s: %d laps, %.1f minutes", server.race_id, track_name(), server.config.laps,
           server.config.minutes);
}

// The gate falls no earlier than `tick`; the riders learn it from the next
// announcement.
void start_no_earlier_than(int tick) {
  if (server.start_tick >= tick) return;
  server.start_tick = race.timing.start_tick = tick;
}

// Clients learn the riders only while they join: when the grid grows before
// the drop, everyone goes through the handshake again under a new race id,
// keeping the clock and the grid places, with time to get back before the drop.
void relineup(double now) {
  server.lineup_changed = false;
  server.last_relineup = now;
  server.race_id += 1 + (mt_next(&server.random) & 0xff);
  server.start_moved = false;
  start_no_earlier_than(std::min(server_tick(now) + RELINEUP_LEAD, server.planned_start + DROP_HOLD_MAX));
  for (Client& c : server.clients) {
    if (c.phase != PHASE_GRID && c.phase != PHASE_RACING) continue;
    c.has_state = false;
    send_restart(&c, now);
  }
}

void write_results_file() {
  Stream* out = data_open_replacing(server.config.results_file, "wb");
  if (!out) {
    log_line("Can't write %s", server.config.results_file);
    return;
  }
  write_results(out, (long)time(nullptr));
  if (!data_close(out)) log_line("Can't write %s", server.config.results_file);
}

// The rider as the results name it. Kept in the race, not the client: a
// rider who finishes and leaves before the last one comes in is still named.
void remember_rider(const Client* c) {
  RiderInfo* r = &race.riders[client_slot(c)];
  snprintf(r->bike, sizeof r->bike, "%s", c->info.bike);
  snprintf(r->number, sizeof r->number, "%s", c->info.number);
  snprintf(r->name, sizeof r->name, "%s", c->info.name);
}

void finish_race(double now) {
  build_final_results(&race.timing);
  race.timing.results_final = true;
  for (int s = 0; s < RACE_SLOTS; s++)
    if (server.clients[s].phase != PHASE_FREE) remember_rider(&server.clients[s]);
  write_results_file();
  server.results_done = true;
  server.results_time = now;
  server.finished_races++;
  char line[256];
  log_line("race %u finished on %s:", server.race_id, track_name());
  for (int row = 0; results_table_row(row, line, sizeof line); row++) log_line("  %s", line);
}

// --- Handshake ---

void handle_hello(const ClientPacket* p, const NetAddress* from, double now) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  Client* c = client_at(from);
  if (c && c->phase == PHASE_VERSION) {  // the reply was lost: the same again
    send_client(c, out, encode_version_reply(out, (uint32_t)client_slot(c), c->nonce, NET_PROTOCOL_VERSION));
    return;
  }
  if (c) free_client(c, "connected again");
  // New connections are rate limited as a whole: each costs a slot.
  server.hello_tokens = fmin(20, server.hello_tokens + (now - server.hello_time) * 10);
  server.hello_time = now;
  if (server.hello_tokens < 1) return;
  server.hello_tokens -= 1;
  if (p->version != NET_CLIENT_VERSION) {
    // The client refuses a version other than its own; tell it ours.
    send_to(from, out, encode_version_reply(out, NET_NO_SLOT, 0, NET_PROTOCOL_VERSION));
    return;
  }
  int limit = server.config.max_clients < SERVER_MAX_CLIENTS ? server.config.max_clients : SERVER_MAX_CLIENTS;
  if (client_count() >= limit) {
    send_to(from, out, encode_server_full(out));
    return;
  }
  for (int s = 0; s < SERVER_MAX_CLIENTS; s++) {
    Client* n = &server.clients[s];
    if (n->phase != PHASE_FREE) continue;
    // A slot whose rider left in this race keeps its passes until the next one.
    if (race.timing.riders[s].gates_passed > 0 && !server.results_done) continue;
    memset(n, 0, sizeof *n);
    n->phase = PHASE_VERSION;
    n->address = *from;
    do n->nonce = mt_next(&server.random);
    while (n->nonce == 0);
    n->last_heard = n->joined = now;
    n->grid_slot = NET_NO_SLOT;
    n->tokens = 100, n->tokens_time = now;
    gate_record_clear(&race.timing.riders[s]);
    race.timing.waived[s] = false;
    race.timing.in_race[s] = false;
    send_client(n, out, encode_version_reply(out, (uint32_t)s, n->nonce, NET_PROTOCOL_VERSION));
    return;
  }
  send_to(from, out, encode_server_full(out));
}

int send_rider_burst(Client* c);

// The announcement, and the riders after it from the first.
void begin_handshake(Client* c, double now) {
  c->rider_ack = NET_NO_SLOT;
  c->rider_sent = -1;
  announce(c, now);
  send_rider_burst(c);
}

void enter_racing(Client* c, double now);

void handle_client_info(Client* c, const ClientPacket* p, double now) {
  if (c->phase != PHASE_VERSION && c->phase != PHASE_ANNOUNCED) return;
  if (c->phase == PHASE_VERSION) {
    snprintf(c->rider_text, sizeof c->rider_text, "%s", p->text);
    clean_text(c->rider_text);
    parse_rider_text(c->rider_text, &c->info);
    if (server.config.password[0] && p->proof != password_proof(server.config.password, c->nonce)) {
      kick(c, "Wrong password");
      return;
    }
    if (!(p->capabilities & CLIENT_STOCK_SHAPES)) {
      kick(c, "Modified bike shapes");
      return;
    }
    c->signature = integrity_signature(p->signature_seed, c->nonce);
    c->phase = PHASE_ANNOUNCED;
    char address[32];
    net_format_address(&c->address, address, sizeof address);
    log_line("join: slot %d %s #%s on %s from %s", client_slot(c), client_name(c), c->info.number, c->info.bike,
             address);
    if (server.config.motd[0]) queue_text(c, RELIABLE_CHAT, server.config.motd, now);
    c->race_id = server.race_id;
  }
  begin_handshake(c, now);
}

// The next rider above `after` (160 = from the start), not the client itself.
int next_rider(const Client* c, uint32_t after) {
  for (int s = after >= NET_NO_SLOT ? 0 : (int)after + 1; s < SERVER_MAX_CLIENTS; s++) {
    const Client* o = &server.clients[s];
    if (o != c && o->phase >= PHASE_ANNOUNCED) return s;  // every client whose rider info we hold
  }
  return -1;
}

void send_grid(Client* c, double now) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  c->next_push = now + PUSH_PERIOD;
  send_client(c, out, encode_rider_packet(out, PACKET_GRID, c->race_id, c->grid_slot, c->rider_text));
}

void send_restart(Client* c, double now) {
  uint8_t out[16];
  if (c->phase != PHASE_RESTART) c->restart_from = server.race_id;
  c->phase = PHASE_RESTART;
  c->restart_sent = now;
  c->next_push = now + PUSH_PERIOD;
  send_client(c, out, encode_restart(out, server.race_id));
}

void assign_grid(Client* c, double now) {
  // Grid places go to riders who arrive before the drop, while places last.
  if (c->grid_slot == NET_NO_SLOT && server_tick(now) < server.start_tick) {
    bool taken[SERVER_GRID_MAX] = {};
    for (const Client& o : server.clients)
      if (o.phase != PHASE_FREE && o.grid_slot < SERVER_GRID_MAX) taken[o.grid_slot] = true;
    for (int g = 0; g < SERVER_GRID_MAX; g++)
      if (!taken[g]) {
        c->grid_slot = (uint32_t)g;
        break;
      }
  }
  int slot = client_slot(c);
  if (c->grid_slot < NET_NO_SLOT && !race.timing.in_race[slot]) server.lineup_changed = true;
  race.timing.in_race[slot] = c->grid_slot < NET_NO_SLOT;
  if (race.timing.in_race[slot]) remember_rider(c);
  c->phase = PHASE_GRID;
  send_grid(c, now);
  // Announced a race that has since been replaced: on to the current one.
  if (c->race_id != server.race_id) send_restart(c, now);
}

// Rider info in slot order above the highest the client has confirmed, at
// most 8: those sent before go again, and one more each time. The client
// takes slots only upwards, so a rider whose packet is lost while the next
// one's arrives would never be learned in this handshake: each rider goes
// out at least once more, ahead of the next, before the next goes at all.
int send_rider_burst(Client* c) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  int sent = 0;
  bool added = false;
  for (int s = next_rider(c, c->rider_ack); s >= 0 && sent < 8; s = next_rider(c, (uint32_t)s), sent++) {
    if (s > c->rider_sent) {
      if (added) break;
      added = true;
      c->rider_sent = s;
    }
    send_client(c, out, encode_rider_packet(out, PACKET_RIDER_INFO, c->race_id, (uint32_t)s,
                                            server.clients[s].rider_text));
  }
  return sent;
}

// The riders above the highest the client has, then the grid once it has all.
void send_riders(Client* c, uint32_t after, double now) {
  c->rider_ack = after;
  c->next_push = now + PUSH_PERIOD;
  if (next_rider(c, after) < 0) assign_grid(c, now);
  else send_rider_burst(c);
}

// A client waiting in the handshake hears its next packet again: the client
// repeats its side only once a second of its clock, which runs at half speed
// until the server's clock reaches it. Every packet here is one the client
// takes once and then ignores.
void push_handshake(Client* c, double now) {
  if (now < c->next_push) return;
  switch (c->phase) {
    case PHASE_ANNOUNCED:
      announce(c, now);
      send_rider_burst(c);
      break;
    case PHASE_RIDERS:
      c->next_push = now + PUSH_PERIOD;
      send_rider_burst(c);
      break;
    case PHASE_GRID:
      send_grid(c, now);
      break;
    case PHASE_RESTART:
      send_restart(c, now);
      break;
  }
}

// --- Timing ---

// A pass the client reports for itself: positions only forward (or back to a
// position it missed), at most three at a time, at ticks that do not run
// backwards and are not ahead of the server's clock.
bool accept_timing(Client* c, uint32_t index, uint32_t value, double now) {
  GateRecord* r = &race.timing.riders[client_slot(c)];
  if (c->grid_slot >= NET_NO_SLOT || server.results_done) return false;
  if (index >= SERVER_MAX_POSITIONS || (int)index > r->gates_passed + 2) return false;
  int tick = (int)value;
  // Not before the drop: a client that has not yet heard of a later start
  // rides off early and is put back on the grid.
  if (tick <= server.start_tick || tick > server_tick(now) + 2 * TICKS_PER_SECOND) return false;
  if ((int)index < r->gates_passed && pass_tick(r, (int)index) != -1) return false;
  int last = -1;
  for (int k = 0; k < r->gates_passed && k < r->pass_ticks.count; k++)
    if (*array_at<int>(&r->pass_ticks, k) > last) last = *array_at<int>(&r->pass_ticks, k);
  if (tick < last) return false;
  int missing = -1;
  while (r->pass_ticks.count <= (int)index)
    if (!array_append(&r->pass_ticks, &missing)) return false;
  *array_at<int>(&r->pass_ticks, (int)index) = tick;
  r->gates_passed = (int)index + 1;
  return true;
}

void relay_timing(Client* from, uint32_t index, uint32_t value, double now) {
  uint8_t payload[20];
  for (Client& c : server.clients) {
    if (&c == from || c.phase == PHASE_FREE) continue;
    PacketWriter w;
    writer_init(&w, payload, sizeof payload);
    put_u32(&w, c.race_id), put_u32(&w, 1);
    put_u32(&w, (uint32_t)client_slot(from)), put_u32(&w, index), put_u32(&w, value);
    queue_reliable(&c, RELIABLE_TIMING, payload, w.length, now);
  }
}

// A client racing has reset its race at its grid assignment, and with it the
// other riders' passes it was sent before (a lineup that went out late brings
// riders back after the first passes): every pass made so far goes again.
void enter_racing(Client* c, double now) {
  c->phase = PHASE_RACING;
  const int per_message = (NET_RELIABLE_PAYLOAD_MAX - 8) / 12;
  uint8_t payload[NET_RELIABLE_PAYLOAD_MAX];
  PacketWriter w;
  int count = 0;
  auto flush = [&] {
    if (!count) return;
    for (int i = 0; i < 4; i++) payload[4 + i] = (uint8_t)(count >> (8 * i));  // the entry count
    queue_reliable(c, RELIABLE_TIMING, payload, w.length, now);
    count = 0;
  };
  for (int s = 0; s < RACE_SLOTS; s++) {
    const GateRecord* r = &race.timing.riders[s];
    if (s == client_slot(c)) continue;
    for (int k = 0; k < r->gates_passed && k < r->pass_ticks.count; k++) {
      int tick = pass_tick(r, k);
      if (tick == -1) continue;
      if (!count) {
        writer_init(&w, payload, sizeof payload);
        put_u32(&w, c->race_id), put_u32(&w, 0);
      }
      put_u32(&w, (uint32_t)s), put_u32(&w, (uint32_t)k), put_u32(&w, (uint32_t)tick);
      if (++count == per_message) flush();
    }
  }
  flush();
}

// --- Reliable messages from a client ---

bool valid_upload_name(const char* name) {
  if (!name[0] || strlen(name) > 64 || name[0] == '.') return false;
  for (const char* p = name; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '.') return false;
  return true;
}

void upload_path(const Client* c, const char* name, char* out, int size) {
  if (name) snprintf(out, size, "%s/%s", server.config.upload_folder, name);
  else snprintf(out, size, "%s/.upload%d.part", server.config.upload_folder, client_slot(c));
}

void handle_command(Client* c, const uint8_t* payload, int length, double now) {
  char text[NET_RELIABLE_PAYLOAD_MAX + 1];
  if (length >= 10 && !memcmp(payload, "sendpart -", 10)) {
    if (!c->upload) return;
    int n = length - 10;
    if (c->upload_bytes + n > server.config.upload_limit) {
      fclose(c->upload), c->upload = nullptr;
      char path[1024];
      upload_path(c, nullptr, path, sizeof path);
      remove(path);
      queue_text(c, RELIABLE_CHAT, "Upload too large", now);
      return;
    }
    fwrite(payload + 10, 1, n, c->upload);
    c->upload_bytes += n;
    return;
  }
  memcpy(text, payload, length);
  text[length] = 0;
  if (!strcmp(text, "sendfile")) {
    if (c->upload) fclose(c->upload), c->upload = nullptr;
    char path[1024];
    upload_path(c, nullptr, path, sizeof path);
    if (server.config.upload_folder[0]) c->upload = fopen(path, "wb");
    c->upload_bytes = 0;
    queue_text(c, RELIABLE_COMMAND, c->upload ? "sendready" : "senddenied", now);
  } else if (!strncmp(text, "namefile ", 9)) {
    if (!c->upload) return;
    fclose(c->upload), c->upload = nullptr;
    char from[1024], to[1024];
    upload_path(c, nullptr, from, sizeof from);
    if (!valid_upload_name(text + 9)) {
      remove(from);
      return;
    }
    upload_path(c, text + 9, to, sizeof to);
    if (rename(from, to) == 0) log_line("upload: slot %d %s sent %s (%ld bytes)", client_slot(c), client_name(c), text + 9, c->upload_bytes);
  }
}

void handle_message(Client* c, int kind, const uint8_t* payload, int length, double now) {
  if (kind == RELIABLE_CHAT) {
    if (now - c->last_chat < 2.0 && c->last_chat > 0) return;
    c->last_chat = now;
    char text[NET_RELIABLE_PAYLOAD_MAX + 1];
    int n = snprintf(text, sizeof text, "%s: ", client_name(c));
    if (n > 100) n = 100;
    int take = length < (int)sizeof text - 1 - n ? length : (int)sizeof text - 1 - n;
    memcpy(text + n, payload, take);
    text[n + take] = 0;
    clean_text(text);
    for (Client& o : server.clients)
      if (o.phase != PHASE_FREE) queue_text(&o, RELIABLE_CHAT, text, now);
  } else if (kind == RELIABLE_TIMING) {
    if (length != 12 || read_u32(payload) != server.race_id) return;
    uint32_t index = read_u32(payload + 4), value = read_u32(payload + 8);
    if (accept_timing(c, index, value, now)) relay_timing(c, index, value, now);
  } else if (kind == RELIABLE_RIDER_INFO) {
    char text[NET_RELIABLE_PAYLOAD_MAX + 1];
    memcpy(text, payload, length);
    text[length] = 0;
    clean_text(text);
    snprintf(c->rider_text, sizeof c->rider_text, "%s", text);
    parse_rider_text(c->rider_text, &c->info);
  } else if (kind == RELIABLE_COMMAND) {
    handle_command(c, payload, length, now);
  }
}

void handle_reliable(Client* c, const ClientPacket* p, double now) {
  uint8_t out[32];
  send_client(c, out, encode_server_ack(out, p->sequence));
  if (p->sequence < c->in_expected) return;  // a repeat
  if (p->sequence > c->in_expected) {
    // Held once, in order, and only a little way ahead.
    if (p->sequence - c->in_expected > 64 || c->held_count >= SERVER_HOLD) return;
    int at = 0;
    while (at < c->held_count && c->held[at].sequence < p->sequence) at++;
    if (at < c->held_count && c->held[at].sequence == p->sequence) return;
    memmove(&c->held[at + 1], &c->held[at], sizeof(HeldMessage) * (c->held_count - at));
    c->held[at].sequence = p->sequence;
    c->held[at].kind = p->kind;
    c->held[at].length = p->payload_length;
    memcpy(c->held[at].payload, p->payload, p->payload_length);
    c->held_count++;
    return;
  }
  handle_message(c, p->kind, p->payload, p->payload_length, now);
  if (c->phase == PHASE_FREE) return;
  c->in_expected++;
  while (c->held_count && c->held[0].sequence == c->in_expected) {
    HeldMessage m = c->held[0];
    memmove(&c->held[0], &c->held[1], sizeof(HeldMessage) * (c->held_count - 1));
    c->held_count--;
    handle_message(c, m.kind, m.payload, m.length, now);
    c->in_expected++;
  }
}

// --- States ---

void handle_state(Client* c, const ClientPacket* p, double now) {
  if (c->phase == PHASE_GRID) enter_racing(c, now);  // the ready was lost; its state says it all
  if (c->phase != PHASE_RACING) return;
  int now_tick = server_tick(now);
  int tick = (int)p->client_tick;
  // The client follows our clock: a record far from it is not believed.
  if (tick < now_tick - 10 * TICKS_PER_SECOND || tick > now_tick + 2 * TICKS_PER_SECOND) return;
  if (integrity_bit(&p->state, c->signature) != (p->state.bytes[STATE_FORK] & 1)) {
    if (++c->bad_records > 64) kick(c, "State integrity check failed");
    return;
  }
  if ((int)p->server_tick > 0 && (int)p->server_tick <= now_tick) c->ping = now_tick - (int)p->server_tick;
  if (c->has_state && p->client_tick <= c->state_tick) return;
  c->has_state = true;
  c->state_tick = p->client_tick;
  c->state_heard = now_tick;
  c->state = p->state;
  c->echo_tick = p->client_tick;
}

void handle_restart_vote(Client* c, double now) {
  if (c->phase != PHASE_RACING || c->grid_slot >= NET_NO_SLOT || c->restart_vote) return;
  c->restart_vote = true;
  int votes = 0, riders = grid_riders();
  for (const Client& o : server.clients) votes += o.phase != PHASE_FREE && o.grid_slot < NET_NO_SLOT && o.restart_vote;
  char text[160];
  snprintf(text, sizeof text, "%.60s wants a restart (%d of %d)", client_name(c), votes, riders);
  for (Client& o : server.clients)
    if (o.phase != PHASE_FREE) queue_text(&o, RELIABLE_CHAT, text, now);
  if (2 * votes > riders) {
    log_line("restart voted by %d of %d riders", votes, riders);
    new_race(now, false);
  }
}

bool rate_ok(Client* c, double now) {
  c->tokens = fmin(400, c->tokens + (now - c->tokens_time) * 200);
  c->tokens_time = now;
  if (c->tokens < 1) return false;
  c->tokens -= 1;
  return true;
}

// --- Timers ---

void send_states(double now) {
  int tick = server_tick(now);
  uint8_t out[NET_DATAGRAM_MAX + 1];
  const int per_packet = (NET_DATAGRAM_MAX - 17) / NET_STATE_RECORD_SIZE;
  for (Client& c : server.clients) {
    if (c.phase != PHASE_GRID && c.phase != PHASE_RACING) continue;
    PacketWriter w;
    int count = 0, sent = 0;
    begin_states(&w, out, c.race_id, (uint32_t)tick, c.echo_tick);
    for (int s = 0; s < SERVER_MAX_CLIENTS; s++) {
      const Client* o = &server.clients[s];
      if (o == &c || o->phase != PHASE_RACING || !o->has_state) continue;
      put_state_record(&w, s, o->ping, o->state_tick, &o->state);
      if (++count == per_packet) {
        send_client(&c, out, end_states(&w, count));
        begin_states(&w, out, c.race_id, (uint32_t)tick, c.echo_tick);
        count = 0, sent++;
      }
    }
    if (count || !sent) send_client(&c, out, end_states(&w, count));
  }
}

void check_clients(double now) {
  int tick = server_tick(now);
  for (Client& c : server.clients) {
    if (c.phase == PHASE_FREE) continue;
    if (now - c.last_heard > server.config.timeout) {
      free_client(&c, "timed out");
      continue;
    }
    if (server.config.ping_limit > 0 && c.phase == PHASE_RACING) {
      bool over = c.ping * 1000 / TICKS_PER_SECOND > server.config.ping_limit;
      if (!over) c.ping_over_since = 0;
      else if (c.ping_over_since == 0) c.ping_over_since = now;
      else if (now - c.ping_over_since > 10) {
        kick(&c, "Ping too high");
        continue;
      }
    }
    // A rider silent for three seconds does not hold the results up. Silent by
    // our clock: a client running behind it (a slow machine) still races. Not
    // less: a client stalled for a second on a busy machine was waived, the
    // race finished without it and its last passes were refused.
    race.timing.waived[client_slot(&c)] =
        c.phase == PHASE_RACING && c.has_state && c.state_heard < tick - 3 * TICKS_PER_SECOND;
    push_handshake(&c, now);
    send_reliable_due(&c, now);
  }
}

void race_flow(double now) {
  int tick = server_tick(now);
  if (server.results_done) {
    if (now - server.results_time < server.config.results_wait) return;
    if (server.config.races > 0 && server.finished_races >= server.config.races) {
      // Passes relayed at the end complete the riders' own results: they get
      // the time a silent client has to go (a client that quits takes its
      // messages with it).
      bool owed = false;
      for (const Client& c : server.clients) owed |= c.phase != PHASE_FREE && c.out_count > 0;
      if (owed && now - server.results_time < server.config.results_wait + server.config.timeout) return;
      server_stop("Server shutting down");
      return;
    }
    new_race(now, true);
    return;
  }
  // A rider took a grid place: the others hear of it through a new lineup,
  // once nobody is halfway through joining (so the newest rider is racing
  // too), and the gate waits for everyone to be back on the grid.
  if (server.lineup_changed && !server.drop_checked) {
    int latest = server.planned_start + DROP_HOLD_MAX;
    if (grid_riders() > 1 && tick + RELINEUP_LEAD > server.start_tick && tick + RELINEUP_LEAD <= latest) {
      start_no_earlier_than(tick + RELINEUP_LEAD);
      server.start_moved = true;
    }
    int racing = 0, joining = 0;
    for (const Client& c : server.clients) {
      racing += c.phase == PHASE_RACING;
      joining += c.phase == PHASE_ANNOUNCED || c.phase == PHASE_RIDERS || c.phase == PHASE_GRID ||
                 c.phase == PHASE_RESTART;
    }
    if (!joining && now - server.last_relineup >= 1.0) {
      if (racing > 1 || (racing && server.start_moved)) {
        log_line("grid of %d riders: the lineup goes out again", grid_riders());
        relineup(now);
      } else {
        server.lineup_changed = false;
      }
    }
  }
  if (!server.drop_checked && tick >= server.start_tick) {
    server.drop_checked = true;
    if (grid_riders() < server.config.min_riders) {
      log_line("too few riders at the drop (%d of %d): starting again", grid_riders(), server.config.min_riders);
      new_race(now, false);
      return;
    }
  }
  // Standings now and then; the results once everyone on the grid is done.
  if (tick < server.next_standings_tick) return;
  server.next_standings_tick = tick + 16;
  bool anyone = false;
  for (int s = 0; s < RACE_SLOTS; s++) anyone |= race.timing.in_race[s];
  if (!anyone || tick <= server.start_tick) return;
  update_live_standings(&race.timing);
  update_total_laps(&race.timing);
  update_half_time_lap(&race.timing);
  bool finished_one = false;
  for (int i = 0; i < race.timing.live_count; i++) finished_one |= is_finished(&race.timing, race.timing.live[i].slot);
  if (finished_one && all_riders_done(&race.timing)) finish_race(now);
}

}  // namespace

// --- Configuration ---

static bool read_number(const char* value, double lo, double hi, double* out) {
  char* end;
  double v = strtod(value, &end);
  if (end == value || *end || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

bool server_config_line(ServerConfig* c, const char* line, char* error, int size) {
  char key[64];
  const char* eq = strchr(line, '=');
  if (!eq || eq - line >= (int)sizeof key) {
    snprintf(error, size, "expected key=value: %.100s", line);
    return false;
  }
  memcpy(key, line, eq - line);
  key[eq - line] = 0;
  const char* value = eq + 1;
  double v = 0;
  struct NumberKey {
    const char* name;
    double lo, hi;
  } numbers[] = {{"port", 1, 65535},      {"laps", 0, 1000},          {"minutes", 0, 600},
                 {"max_clients", 1, 160}, {"min_riders", 1, 40},      {"start_delay", 1, 600},
                 {"results_wait", 0, 600}, {"ping_limit", 0, 100000}, {"state_rate", 1, 128},
                 {"timeout", 1, 3600},    {"upload_limit", 0, 1 << 30}, {"races", 0, 1000000},
                 {"robots", 0, 0}};
  for (const NumberKey& n : numbers) {
    if (strcmp(key, n.name)) continue;
    if (!read_number(value, n.lo, n.hi, &v)) {
      snprintf(error, size, "%s: %.60s is not a number from %g to %g", key, value, n.lo, n.hi);
      return false;
    }
    if (!strcmp(key, "port")) c->port = (int)v;
    else if (!strcmp(key, "laps")) c->laps = (int)v;
    else if (!strcmp(key, "minutes")) c->minutes = v;
    else if (!strcmp(key, "max_clients")) c->max_clients = (int)v;
    else if (!strcmp(key, "min_riders")) c->min_riders = (int)v;
    else if (!strcmp(key, "start_delay")) c->start_delay = v;
    else if (!strcmp(key, "results_wait")) c->results_wait = v;
    else if (!strcmp(key, "ping_limit")) c->ping_limit = (int)v;
    else if (!strcmp(key, "state_rate")) c->state_rate = (int)v;
    else if (!strcmp(key, "timeout")) c->timeout = v;
    else if (!strcmp(key, "upload_limit")) c->upload_limit = (long)v;
    else if (!strcmp(key, "races")) c->races = (int)v;
    return true;
  }
  struct TextKey {
    const char* name;
    char* out;
    int size;
  } texts[] = {{"password", c->password, (int)sizeof c->password},
               {"motd", c->motd, (int)sizeof c->motd},
               {"upload_folder", c->upload_folder, (int)sizeof c->upload_folder},
               {"results_file", c->results_file, (int)sizeof c->results_file}};
  for (const TextKey& t : texts) {
    if (strcmp(key, t.name)) continue;
    if ((int)strlen(value) >= t.size) {
      snprintf(error, size, "%s: longer than %d characters", key, t.size - 1);
      return false;
    }
    snprintf(t.out, t.size, "%s", value);
    return true;
  }
  if (!strcmp(key, "track")) {
    if (c->track_count >= SERVER_MAX_TRACKS || !value[0] || strlen(value) >= SERVER_TEXT_SIZE) {
      snprintf(error, size, "track: at most %d tracks of up to %d characters", SERVER_MAX_TRACKS, SERVER_TEXT_SIZE - 1);
      return false;
    }
    snprintf(c->tracks[c->track_count++], SERVER_TEXT_SIZE, "%s", value);
    return true;
  }
  snprintf(error, size, "unknown key '%.60s'", key);
  return false;
}

bool server_read_config(const char* path, ServerConfig* config, char* error, int size) {
  FILE* f = fopen(path, "r");
  if (!f) {
    snprintf(error, size, "Can't open %.200s", path);
    return false;
  }
  char line[1024], why[256];
  int number = 0;
  bool ok = true;
  while (ok && fgets(line, sizeof line, f)) {
    number++;
    line[strcspn(line, "\r\n")] = 0;
    if (!line[0] || line[0] == '#') continue;
    if (!server_config_line(config, line, why, sizeof why)) {
      snprintf(error, size, "%.200s line %d: %s", path, number, why);
      ok = false;
    }
  }
  fclose(f);
  return ok;
}

// --- Life cycle ---

bool server_start(const ServerConfig* config, double now, char* error, int size) {
  memset((void*)&server, 0, sizeof server);
  server.config = *config;
  server.socket = NET_NO_SOCKET;
  if (!server.config.track_count) snprintf(server.config.tracks[server.config.track_count++], SERVER_TEXT_SIZE, "rabbithill");
  mt_seed(&server.random, (uint32_t)time(nullptr) ^ (uint32_t)(now * 1000));
  race_timing_init(&race.timing);
  race.timing.track = nullptr;
  server.track_index = 0;
  int tried = 0;
  while (!load_track(server.track_index)) {
    if (++tried >= server.config.track_count) {
      snprintf(error, size, "No track of the rotation can be loaded");
      return false;
    }
    server.track_index++;
  }
  if (config->port >= 0) {
    server.socket = net_open_bound(config->port);
    if (server.socket == NET_NO_SOCKET) {
      snprintf(error, size, "Can't open port %d (%s)", config->port, net_error_text());
      return false;
    }
  }
  server.hello_tokens = 20, server.hello_time = now;
  new_race(now, false);
  return true;
}

void server_handle(uint8_t* bytes, int length, const NetAddress* from, double now) {
  if (server.stopped) return;
  ClientPacket p;
  if (!decode_client_packet(bytes, length, &p)) return;
  if (p.type == PACKET_HELLO) {
    if (p.hello_value == NET_HELLO_MAGIC || p.hello_value == 0) handle_hello(&p, from, now);
    return;
  }
  Client* c = client_at(from);
  // Everything else must come from a known address with its id and nonce.
  if (!c || p.client_id != (uint32_t)client_slot(c) || p.nonce != c->nonce) return;
  if (!rate_ok(c, now)) return;
  c->last_heard = now;
  uint8_t out[NET_DATAGRAM_MAX + 1];
  // Still speaking of the race it was sent on from: the restart was lost.
  bool race_packet = p.type == PACKET_TRACK_ACK || p.type == PACKET_BIKE_ACK || p.type == PACKET_READY ||
                     p.type == PACKET_STATE;
  if (c->phase == PHASE_RESTART && race_packet && p.race_id == c->race_id) {
    if (now - c->restart_sent >= 0.5) send_restart(c, now);
    return;
  }
  switch (p.type) {
    case PACKET_CLIENT_INFO:
      handle_client_info(c, &p, now);
      break;
    case PACKET_TRACK_ACK:
      if (p.race_id != c->race_id) break;
      // Also from the grid: the client never heard of its riders or its place.
      if (c->phase == PHASE_ANNOUNCED || c->phase == PHASE_RIDERS || c->phase == PHASE_GRID) {
        c->phase = PHASE_RIDERS;
        send_riders(c, NET_NO_SLOT, now);
      }
      break;
    case PACKET_BIKE_ACK:
      if (p.race_id != c->race_id) break;
      // From the announcement too: its riders went with it.
      if (c->phase == PHASE_ANNOUNCED || c->phase == PHASE_RIDERS) {
        c->phase = PHASE_RIDERS;
        send_riders(c, p.highest_slot, now);
      } else if (c->phase == PHASE_GRID) {
        assign_grid(c, now);
      }
      break;
    case PACKET_READY:
      if (p.race_id != c->race_id || (c->phase != PHASE_GRID && c->phase != PHASE_RACING)) break;
      if (c->phase == PHASE_GRID) enter_racing(c, now);
      send_client(c, out, encode_time(out, c->race_id, (uint32_t)server_tick(now), 0));
      break;
    case PACKET_STATE:
      if (p.race_id == c->race_id) handle_state(c, &p, now);
      break;
    case PACKET_RESTART_REQUEST:
      handle_restart_vote(c, now);
      break;
    case PACKET_RESTART_ACK:
      // Also when the announcement answering the last one was lost, and under
      // the id of a restart the race has moved on from since (the client is
      // sent on at its grid).
      if ((c->phase == PHASE_RESTART || c->phase == PHASE_ANNOUNCED) &&
          p.race_id >= c->restart_from && p.race_id <= server.race_id) {
        c->phase = PHASE_ANNOUNCED;
        c->race_id = p.race_id;
        begin_handshake(c, now);
      }
      break;
    case PACKET_DISCONNECT:
      send_client(c, out, encode_disconnected(out));
      free_client(c, "disconnected");
      break;
    case PACKET_RELIABLE:
      handle_reliable(c, &p, now);
      break;
    case PACKET_RELIABLE_ACK:
      if (c->out_count && c->out[c->out_first].sequence == p.sequence) {
        c->out_first = (c->out_first + 1) % SERVER_OUT_QUEUE;
        c->out_count--;
      }
      break;
  }
}

bool server_poll(double now) {
  if (server.stopped) return false;
  if (server.socket != NET_NO_SOCKET) {
    NetAddress from;
    int n;
    for (int k = 0; k < 4096 && (n = net_receive(server.socket, server.buffer, NET_DATAGRAM_MAX, &from)) >= 0; k++)
      server_handle(server.buffer, n, &from, now);
  }
  check_clients(now);
  double period = 1.0 / server.config.state_rate;
  if (now >= server.next_states) {
    send_states(now);
    server.next_states = fmax(server.next_states + period, now - period);
  }
  race_flow(now);
  return !server.stopped;
}

void server_stop(const char* reason) {
  if (server.stopped) return;
  uint8_t out[NET_DATAGRAM_MAX + 1];
  for (Client& c : server.clients)
    if (c.phase != PHASE_FREE) {
      send_client(&c, out, encode_kicked(out, reason));
      free_client(&c, reason);
    }
  net_close(server.socket);
  server.socket = NET_NO_SOCKET;
  track_deallocate(&current_track);
  race_timing_free(&race.timing);
  server.stopped = true;
  log_line("stopped: %s", reason);
}

int server_run(volatile int* stop) {
  log_line("listening on port %d, track %s", server.config.port, track_name());
  while (!*stop) {
    pollfd p = {server.socket, POLLIN, 0};
    poll(&p, 1, 2);
    if (!server_poll(get_time_seconds())) return 0;
  }
  server_stop("Server shutting down");
  return 0;
}

ServerView server_view(double now) {
  return {client_count(), grid_riders(), server.finished_races, server.race_id, server_tick(now),
          current_track.loaded ? current_track.folder : ""};
}

const uint8_t* server_last_sent(int* length) {
  *length = server.last_sent_length;
  return server.last_sent;
}

void server_capture(ServerCapture sent, void* context) {
  capture = sent;
  capture_context = context;
}
