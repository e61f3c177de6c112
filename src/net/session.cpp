// The online race on the client: the handshake states and their packets once
// a second, the received packets with their state and id checks, state
// records into the histories, reliable messages with ordering and resends,
// chat, timing entries, upload, restarts and leaving.
#include "net/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bike/bike.h"
#include "bike/setup.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "demos/demo_file.h"
#include "demos/history.h"
#include "files/stream.h"
#include "platform/kuvo.h"
#include "bike/rider_control.h"
#include "race/online_riders.h"
#include "race/race_demos.h"
#include "race/session.h"
#include "track/track.h"

// The client side of an online race. It connects to one server, walks a handshake state machine
// (contacting, identified, race known, riders, grid, racing, restarting, leaving) and streams its
// own bike's state while racing. net_tick, once per frame, starts a pending connection, drains
// datagrams from the server into net_handle_datagram, moves upload parts, and sends the oldest
// reliable message. After that it either streams state while racing or repeats the current state's
// handshake packet once a second. Everything lives in the shared record net, which net_init must
// prepare before any other call. Each received packet is checked against the state, the client id
// and the race id before it touches the race.
NetSession net;

// Copy of the caller's config; its password pointer is switched to the static buffer below, so the
// caller's string need not outlive net_init.
static NetConfig config;
static char password[256];
// Holds received datagrams back when fake lag or loss is configured; faking says whether
// receive_all routes them through it.
static LagQueue lag;
static bool faking;
static Mt19937 net_random;  // loss draws and the signature seed; never the simulation's
static uint8_t datagram[NET_DATAGRAM_MAX + 2];
// The race adds and subtracts ticks as ints: a tick, time limit or lap count
// from the server beyond these (97 days, 24 days) is not believed.
static const uint32_t TICK_LIMIT = 1u << 30, TIME_LIMIT_LIMIT = 1u << 28, LAPS_LIMIT = 10000;
// Before net_init the record is all zeros, and 0 is a valid descriptor.
static bool initialized;

// --- Life cycle ---

static void close_file() {
  if (net.file) data_close(net.file);
  net.file = nullptr;
  net.file_ready = false;
}

// Closes the socket and any upload, then zeroes the record and writes back each "none" value that
// zero cannot express.
void net_reset() {
  if (net_connected()) net_close(net.socket);
  close_file();
  // Kept across the memset so the two-second chat limit also holds across reconnects.
  double last_chat = net.last_chat;
  memset((void*)&net, 0, sizeof net);
  net.socket = NET_NO_SOCKET;
  net.client_id = net.grid_slot = NET_NO_SLOT;
  net.last_rider_slot = NET_NO_SLOT;
  net.off_course_bias = 10;
  net.off_course_scale = 1.5f;
  // -1 means never heard from: apply_records then takes any tick, and mark_silent_riders waives
  // such a remote rider.
  for (NetSlot& s : net.slots) s.last_state_tick = s.last_update = -1;
  net.last_chat = last_chat;
  // The server's race rules end with the connection.
  race_online_reset();
  // net.knockout was just zeroed, so any delays the server sent are replaced.
  set_crash_delays(net.knockout);
  // Datagrams still delayed from the old connection must not reach the next one.
  if (faking) lag.first = lag.count = 0;
}

// Must run before the other calls; a second call frees the previous lag queue and builds a new one
// when lag or loss is asked for.
void net_init(const NetConfig* c) {
  config = *c;
  snprintf(password, sizeof password, "%s", c->password ? c->password : "");
  config.password = password;
  mt_seed(&net_random, (uint32_t)time(nullptr) ^ (uint32_t)get_time_ms());
  // faking still holds the previous config's answer here, so only a queue that was made gets
  // freed.
  if (faking) lag_queue_free(&lag);
  faking = c->fake_lag > 0 || c->fake_loss > 0;
  if (faking) lag_queue_init(&lag, c->fake_lag, c->fake_loss);
  // The zeroed record with no socket makes net_reset's net_connected and close_file checks see
  // nothing to close on the first call.
  memset((void*)&net, 0, sizeof net);
  net.socket = NET_NO_SOCKET;
  initialized = true;
  net_reset();
  // Far in the past so the first chat is never refused by the two-second limit.
  net.last_chat = -1e9;
}

bool net_connected() { return initialized && net.socket != NET_NO_SOCKET; }

// True until handle_time sets the race clock from the first time or states packet.
bool net_waiting_for_server_tick() { return net_connected() && !net.server_tick_received; }

// --- Sending ---

static void send_bytes(const uint8_t* bytes, int length) {
  // Empty encodings and sends without a socket are skipped; a failed send is only reported, since
  // the periodic and reliable paths send again later.
  if (length <= 0 || !net_connected()) return;
  if (net_send(net.socket, bytes, length, &net.server) < 0) show_messagef("sendto error (%.100s)", net_error_text());
}

static void send_race_packet(int type) {
  uint8_t out[32];
  send_bytes(out, encode_client_race_packet(out, type, net.client_id, net.nonce, net.race_id));
}

static void send_disconnect() {
  uint8_t out[16];
  send_bytes(out, encode_disconnect(out, net.client_id, net.nonce));
}

// Appends to the ring of NET_OUT_QUEUE messages that starts at out_first; payloads over the limit
// are cut and a full ring drops the message. Only the head is ever sent, by send_due_reliable,
// until its ack removes it. Example: with 8 places, out_first 6 and count 3, the new message goes
// to (6 + 3) % 8 = 1.
static void queue_reliable(int kind, const void* payload, int length) {
  if (length > NET_RELIABLE_PAYLOAD_MAX) length = NET_RELIABLE_PAYLOAD_MAX;
  if (net.out_count >= NET_OUT_QUEUE) {
    kuvo_log("Reliable queue full: message of kind %d dropped\n", kind);
    return;
  }
  NetReliable* m = &net.out[(net.out_first + net.out_count) % NET_OUT_QUEUE];
  // Sequence numbers rise by one per message, which lets the server put them in order.
  m->sequence = net.out_sequence++;
  m->kind = kind;
  m->length = length;
  m->resend = game_clock;  // the first send happens at once
  m->sends = 0;
  memcpy(m->payload, payload, length);
  net.out_count++;
}

static void queue_text(int kind, const char* text) { queue_reliable(kind, text, (int)strlen(text)); }

// The selected bike name is included only when the index is inside the options; the number is cut
// to 3 characters and the name to 63. Returns format_rider_text's result.
int net_own_rider_text(char* out, int room) {
  RiderText r = {};
  if (settings.bike.options && settings.bike.index >= 0 && settings.bike.index < settings.bike.count)
    snprintf(r.bike, sizeof r.bike, "%s", settings.bike.options[settings.bike.index]);
  snprintf(r.gear, sizeof r.gear, "%s", graphics_texture_path(&settings.rider_texture));
  snprintf(r.bike_texture, sizeof r.bike_texture, "%s", graphics_texture_path(&settings.bike_texture));
  snprintf(r.wheel_texture, sizeof r.wheel_texture, "%s", graphics_texture_path(&settings.wheel_texture));
  snprintf(r.helmet, sizeof r.helmet, "%s", graphics_texture_path(&settings.head_texture));
  snprintf(r.number, sizeof r.number, "%.3s", settings.number.text);
  snprintf(r.name, sizeof r.name, "%.63s", settings.name.text);
  return format_rider_text(&r, out, room);
}

static void send_client_info() {
  char text[NET_RIDER_TEXT_CLIENT_INFO + 1];
  net_own_rider_text(text, NET_RIDER_TEXT_CLIENT_INFO);
  // A proof is sent only with a password and is bound to the server's nonce; 0 otherwise.
  uint32_t proof = password[0] ? password_proof(password, net.nonce) : 0;
  uint8_t out[NET_DATAGRAM_MAX + 1];
  send_bytes(out, encode_client_info(out, net.client_id, net.nonce, proof, net.signature_seed,
                                     config.stock_shapes ? CLIENT_STOCK_SHAPES : 0, text));
}

// --- Connecting ---

void net_connect(const char* address) {
  // Only records the address; net_tick starts the connection on its next call when none is open. A
  // later call before then replaces the address.
  if (!address) return;
  snprintf(net.pending, sizeof net.pending, "%s", address);
  net.has_pending = true;
}

void net_remember_server(const char* name) {
  // Moves the name to the front of the history and lets the last entry fall off; a name already
  // first changes nothing.
  if (!name || !name[0] || !strcmp(settings.server_history[0].text, name)) return;
  for (int i = SERVER_HISTORY_COUNT - 1; i > 0; i--)
    memcpy(settings.server_history[i].text, settings.server_history[i - 1].text, sizeof settings.server_history[i].text);
  snprintf(settings.server_history[0].text, sizeof settings.server_history[0].text, "%s", name);
}

// The pending flag is cleared first, so a failed attempt is not retried on every tick.
static void start_connection() {
  char address[256];
  snprintf(address, sizeof address, "%s", net.pending);
  net.has_pending = false;
  if (!config.stock_shapes) {
    show_message("Fixed file mismatch\n");
    return;
  }
  NetAddress server;
  if (!net_resolve(address, NET_DEFAULT_PORT, &server)) {
    show_message("Can't resolve address\n");
    return;
  }
  int socket = net_open();
  if (socket == NET_NO_SOCKET) {
    show_message("Can't create socket\n");
    return;
  }
  // Clears the previous session before the new socket is stored, so the reset does not close it.
  net_reset();
  net.socket = socket;
  net.server = server;
  net.state = NET_CONTACTING;
  net.last_send = game_clock;
  // A fresh seed per connection; it is combined with the server's nonce on the version reply and
  // sent in the client info.
  net.signature_seed = mt_next(&net_random);
  uint8_t out[16];
  // The first hello; periodic_packet repeats it once a second while contacting.
  send_bytes(out, encode_hello(out, password[0] != 0));
  show_message("Contacting server\n");
}

// Before the server has answered there is no session to tell it about, so it ends at once.
// Otherwise the leaving state sends a disconnect once a second until the server's disconnected
// packet resets the session.
void net_disconnect() {
  if (!net_connected()) return;
  if (net.state == NET_CONTACTING) {
    show_message("Disconnected\n");
    net_reset();
    return;
  }
  net.state = NET_LEAVING;
}

// Leaves at once: one disconnect is sent and no answer is waited for.
void net_leave() {
  if (!net_connected()) return;
  show_message("Disconnecting\n");
  send_disconnect();
  kuvo_log("%d reliable messages sent, %d repeats\n", net.reliable_sent, net.reliable_repeats);
  net_reset();
  race.online = false;
  race.has_server_slot = false;
}

// Only asks; the restart itself comes with the server's restart packet carrying a higher race id.
void net_request_restart() {
  if (!net_connected() || net.state != NET_RACING) return;
  uint8_t out[16];
  send_bytes(out, encode_restart_request(out, net.client_id, net.nonce));
  show_message("Requesting restart\n");
}

// net_tick queues the new rider info while racing once no setup editor is open; the client info
// sent while identified carries it too.
void net_setup_changed() { net.setup_changed = true; }

// --- Chat and files ---

bool net_send_chat(const char* text) {
  // The timer is stamped before the connection check, so a refused chat while offline still starts
  // the two-second wait.
  if (game_clock - net.last_chat < 2.0) {
    show_message("No one likes a spammer");
    return false;
  }
  net.last_chat = game_clock;
  if (!net_connected()) {
    show_message("Not connected to server");
    return false;
  }
  int n = (int)strnlen(text, NET_RELIABLE_PAYLOAD_MAX);
  queue_reliable(RELIABLE_CHAT, text, n);
  return true;
}

void net_send_file(const char* name) {
  // The allowed characters hold no path separator.
  for (const char* p = name; *p; p++)
    if (!isalnum((unsigned char)*p) && *p != '_' && *p != '.') {
      show_message("Filename may only contain alphanumeric characters, '_' or '.'");
      return;
    }
  char path[1100];
  if (strlen(name) + strlen("@outgoing/") > 1023) {
    show_message("Filename too long");
    return;
  }
  // Only one upload at a time; a new one closes the old file.
  if (net.file) {
    show_message("Stopping previous transfer");
    close_file();
  }
  snprintf(path, sizeof path, "@outgoing/%s", name);
  net.file = data_open(path, "rb");
  if (!net.file) {
    show_message("Can't open file");
    return;
  }
  net.file_ready = false;
  // Sent when the file is used up; the name is cut to 100 characters.
  snprintf(net.final_command, sizeof net.final_command, "namefile %.100s", name);
  // Checked after the open, so the file is closed again here. The server answers "sendfile" with
  // sendready or senddenied, handled in handle_command.
  if (!net_connected()) {
    show_message("Not connected to server");
    close_file();
    return;
  }
  queue_text(RELIABLE_COMMAND, "sendfile");
  show_message("Sending file");
}

// --- Received packets ---

static void clear_race_slots() {
  for (NetSlot& s : net.slots) {
    memset(&s.info, 0, sizeof s.info);
    s.kind = NET_KIND_EMPTY;
    s.ping = 0;
    s.last_state_tick = s.last_update = -1;
  }
  for (int& t : race_online.last_update) t = -1;
  net.last_rider_slot = NET_NO_SLOT;
  net.grid_slot = NET_NO_SLOT;
  net.server_tick_estimate = 0;
  net.newest_server_tick = 0;
  net.server_tick_received = false;
  history_reset();
}

// Selects by folder and then restores the index, so the settings are not changed; the folder
// comparison rejects a selection that landed on another track.
static bool track_installed(const char* folder) {
  if (!settings.track.count) return false;
  int keep = settings.track.index;
  bool found = settings_select_track(folder) && !strcmp(settings_track_folder(), folder);
  settings.track.index = keep;
  return found;
}

static void copy_rider(RiderInfo* to, const RiderText* from) {
  memset(to, 0, sizeof *to);
  snprintf(to->bike, sizeof to->bike, "%s", from->bike);
  snprintf(to->name, sizeof to->name, "%s", from->name);
  snprintf(to->number, sizeof to->number, "%s", from->number);
  snprintf(to->rider_texture, sizeof to->rider_texture, "%s", from->gear);
  snprintf(to->head_texture, sizeof to->head_texture, "%s", from->helmet);
  snprintf(to->bike_texture, sizeof to->bike_texture, "%s", from->bike_texture);
  snprintf(to->wheel_texture, sizeof to->wheel_texture, "%s", from->wheel_texture);
}

// The race on the announced track with the server's participants.
static void start_online_race() {
  int lineup[RACE_SLOTS] = {};
  for (int s = 0; s < RACE_SLOTS; s++) {
    // Kind 1 is the value apply_records requires before it takes records for a slot.
    race.kind[s] = 1;  // not riding here until the reset says otherwise
    memset(&race.riders[s], 0, sizeof race.riders[s]);
    if (net.slots[s].kind == NET_KIND_SELF) lineup[s] = LINEUP_HUMAN;
    if (net.slots[s].kind == NET_KIND_REMOTE) {
      lineup[s] = LINEUP_PARTICIPANT;
      copy_rider(&race.riders[s], &net.slots[s].info);
    }
  }
  race.online = true;
  race.server_start_tick = (int)net.start_tick;
  // Without a grid slot report_own_pass reports nothing and no state is streamed.
  race.has_server_slot = net.grid_slot < NET_NO_SLOT;
  settings_select_track(net.track);
  reset_race(lineup, false, settings.record.index == 1, (int)net.time_limit, (int)net.laps, settings.skill.index);
  net.last_timing_count = 0;
  // The server may have sent no_arcade before the race existed; the new bikes get it here.
  if (net.no_arcade) {
    for (Bike* bike : race.bikes)
      if (bike) set_arcade(&bike->tuning, false);
  }
}

static void show_race_length() {
  // Ticks run at 128 per second, rounded to whole minutes: 38400 ticks / 128 / 60 = 5 minutes.
  int minutes = (int)(net.time_limit / 128.0 / 60.0 + 0.5);
  if (net.time_limit && net.laps) show_messagef("%d minutes + %d laps", minutes, (int)net.laps);
  else if (net.time_limit) show_messagef("%d minutes", minutes);
  else show_messagef("%d laps", (int)net.laps);
}

// Records with an out-of-range slot or tick are skipped, and per slot only ticks newer than the
// last one taken are kept, so late or repeated records do nothing.
static void apply_records(const ServerPacket* p) {
  for (int i = 0; i < p->record_count; i++) {
    StateRecord r;
    state_record_at(p, i, &r);
    if (r.slot >= NET_NO_SLOT || r.tick >= TICK_LIMIT) continue;
    Bike* bike = race.bikes[r.slot];
    // The own bike is simulated here; only bikes moved by states take records.
    if (!bike || race.kind[r.slot] != 1 || (int)r.tick <= net.slots[r.slot].last_state_tick) continue;
    net.slots[r.slot].last_state_tick = (int)r.tick;
    net.slots[r.slot].ping = r.ping;
    // Stamped with the local tick, which mark_silent_riders compares against.
    net.slots[r.slot].last_update = race_online.last_update[r.slot] = race.timing.tick;
    add_state_to_history(r.slot, &r.state, (int)r.tick);
  }
  if (p->records_short) show_message("State packet too small");
}

static void handle_time(const ServerPacket* p) {
  if (p->type == PACKET_STATES) apply_records(p);
  // The server echoes a tick we sent; the difference from our tick is the round trip. Example: our
  // tick 1000 and echo 936 give 64 ticks, which net_ping_ms shows as 500 ms.
  if (p->echoed_tick != 0 && p->echoed_tick <= (uint32_t)race.timing.tick && net.client_id < NET_NO_SLOT)
    net.slots[net.client_id].ping = race.timing.tick - (int)p->echoed_tick;
  // Only the first such packet sets the local race clock; after that it runs locally.
  if (!net.server_tick_received) {
    race.timing.tick = (int)p->server_tick;
    net.server_tick_received = true;
  }
  // The estimate only moves forward; net_tick adds one per tick between packets.
  if (p->server_tick > net.newest_server_tick) {
    net.newest_server_tick = p->server_tick;
    net.server_tick_estimate = p->server_tick;
  }
  // The first time packet on the grid means the race is under way.
  if (net.state == NET_GRID) {
    show_race_length();
    net.state = NET_RACING;
  }
}

// A timing entry of another rider: its pass of position index at tick value.
static void apply_timing_entry(int slot, uint32_t index, uint32_t value) {
  // A few laps' worth of positions ahead at most: a peer cannot make us grow without bound.
  GateRecord* r = &race.timing.riders[slot];
  // Example: with 3 gates passed, indexes up to 67 are taken; gaps are filled with -1.
  if (index > (uint32_t)r->gates_passed + 64 || index >= 1u << 16 || value >= TICK_LIMIT) return;
  int missing = -1;
  while (r->pass_ticks.count <= (int)index)
    if (!array_append(&r->pass_ticks, &missing)) return;
  *array_at<int>(&r->pass_ticks, (int)index) = (int)value;
  r->gates_passed = (int)index + 1;
}

static void handle_command(const uint8_t* payload, int length) {
  char text[NET_RELIABLE_PAYLOAD_MAX + 1];
  memcpy(text, payload, length);
  text[length] = 0;
  float f;
  // Applies at once to bikes not moved by states; start_online_race applies it to later races.
  if (!strcmp(text, "no_arcade")) {
    net.no_arcade = true;
    if (settings.arcade.index == 1) show_message("Arcade physics disabled");
    for (int s = 0; s < RACE_SLOTS; s++)
      if (race.bikes[s] && race.kind[s] != 1) set_arcade(&race.bikes[s]->tuning, false);
  } else if (sscanf(text, "off_course_bias %f", &f) == 1) {
    net.off_course_bias = race_online.off_course_bias = f;
  } else if (sscanf(text, "off_course_scale %f", &f) == 1) {
    net.off_course_scale = race_online.off_course_scale = f;
  } else if (!strncmp(text, "knockout", 8)) {
    const char* p = text + 8;
    int previous = 0;
    for (int i = 0; i < NET_KNOCKOUT_VALUES; i++) {
      int value, used = 0;
      if (sscanf(p, "%d%n", &value, &used) == 1) {
        previous = value;
        p += used;
      }
      net.knockout[i] = previous;
    }
    set_crash_delays(net.knockout);
  } else if (!strcmp(text, "sendready")) {
    net.file_ready = true;
    net.next_part = game_clock;
  } else if (!strcmp(text, "senddenied")) {
    show_message("Send file denied");
    close_file();
  }
}

static void handle_message(int kind, const uint8_t* payload, int length) {
  if (kind == RELIABLE_CHAT) {
    char text[NET_RELIABLE_PAYLOAD_MAX + 1];
    memcpy(text, payload, length);
    text[length] = 0;
    show_message(text);
    race_demos_message(text);
  } else if (kind == RELIABLE_TIMING) {
    // Layout: race id, count, then 12-byte entries of slot, index and tick. The count is clipped
    // to what fits: a length of 40 allows (40 - 8) / 12 = 2.
    if (length < 8 || read_u32(payload) != net.race_id) return;
    uint32_t count = read_u32(payload + 4);
    if (count > (uint32_t)(length - 8) / 12) count = (uint32_t)(length - 8) / 12;
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* e = payload + 8 + 12 * i;
      uint32_t slot = read_u32(e);
      // Own passes are counted locally by report_own_pass.
      if (slot >= NET_NO_SLOT || slot == net.client_id) continue;
      apply_timing_entry((int)slot, read_u32(e + 4), read_u32(e + 8));
    }
    update_standings();
  } else if (kind == RELIABLE_COMMAND) {
    handle_command(payload, length);
  }
}

// Every reliable message is acknowledged, repeats included, so the server stops resending it.
// Early ones are held in sequence order and handled once the gap before them fills.
static void handle_reliable(const ServerPacket* p) {
  uint8_t out[32];
  send_bytes(out, encode_client_ack(out, net.client_id, net.nonce, p->sequence));
  if (p->sequence < net.in_expected) return;  // a repeat
  if (p->sequence > net.in_expected) {
    if (net.held_count >= NET_HOLD) return;  // it comes again
    int at = 0;
    while (at < net.held_count && net.held[at].sequence < p->sequence) at++;
    // A message already held is not stored twice.
    if (at < net.held_count && net.held[at].sequence == p->sequence) return;
    memmove(&net.held[at + 1], &net.held[at], sizeof(NetReliable) * (net.held_count - at));
    NetReliable* h = &net.held[at];
    h->sequence = p->sequence;
    h->kind = p->kind;
    h->length = std::min(p->payload_length, (int)NET_RELIABLE_PAYLOAD_MAX);
    memcpy(h->payload, p->payload, h->length);
    net.held_count++;
    return;
  }
  net.in_expected++;
  handle_message(p->kind, p->payload, std::min(p->payload_length, (int)NET_RELIABLE_PAYLOAD_MAX));
  // Example: expecting 5 while 6, 7 and 9 are held, receiving 5 handles 5, 6 and 7; 9 stays and 8
  // is expected.
  while (net.held_count && net.held[0].sequence == net.in_expected) {
    NetReliable m = net.held[0];
    memmove(&net.held[0], &net.held[1], sizeof(NetReliable) * (net.held_count - 1));
    net.held_count--;
    net.in_expected++;
    handle_message(m.kind, m.payload, m.length);
  }
}

void net_handle_datagram(uint8_t* bytes, int length) {
  ServerPacket p;
  if (!decode_server_packet(bytes, length, &p)) return;
  // A client id exists once the version reply has arrived.
  bool id = net.client_id < NET_NO_SLOT;
  int st = net.state;
  switch (p.type) {
    case PACKET_SERVER_FULL:
      show_message("Server is full\n");
      break;
    case PACKET_VERSION_REPLY:
      if (st != NET_CONTACTING) break;
      net.client_id = p.client_id;
      net.nonce = p.nonce;
      // The signature comes from this connection's seed and the server's nonce.
      set_state_signature(integrity_signature(net.signature_seed, net.nonce));
      if (p.version != NET_PROTOCOL_VERSION) {
        show_message("Server version does not match client version\n");
        net.state = NET_LEAVING;
      } else {
        net.state = NET_IDENTIFIED;
      }
      break;
    case PACKET_RACE:
      if (!id || (st != NET_IDENTIFIED && st != NET_RESTARTING)) break;
      if (p.start_tick >= TICK_LIMIT || p.time_limit >= TIME_LIMIT_LIMIT || p.laps > LAPS_LIMIT) break;
      // Once a race id is known only that race is taken; a restart raises the id first.
      if (net.race_id && p.race_id != net.race_id) break;
      net.race_id = p.race_id;
      net.time_limit = p.time_limit, net.laps = p.laps, net.start_tick = p.start_tick;
      memcpy(net.track_hash, p.track_hash, 20);
      if (!track_installed(p.text)) {
        show_messagef("Can't find track '%.150s'\n", p.text);
        net.state = NET_LEAVING;
        break;
      }
      snprintf(net.track, sizeof net.track, "%s", p.text);
      net.state = NET_RACE_KNOWN;
      clear_race_slots();
      break;
    case PACKET_RIDER_INFO:
      if (!id || (st != NET_RACE_KNOWN && st != NET_RIDERS) || p.race_id != net.race_id) break;
      // Rider infos must come in rising slot order; the bike ack names the last slot taken, so
      // repeats and older ones are ignored.
      if (p.slot >= NET_NO_SLOT || (net.last_rider_slot < NET_NO_SLOT && p.slot <= net.last_rider_slot)) break;
      parse_rider_text(p.text, &net.slots[p.slot].info);
      net.slots[p.slot].kind = NET_KIND_REMOTE;
      net.last_rider_slot = p.slot;
      net.state = NET_RIDERS;
      break;
    case PACKET_GRID: {
      if (!id || (st != NET_RACE_KNOWN && st != NET_RIDERS) || p.race_id != net.race_id) break;
      net.slots[net.client_id].kind = NET_KIND_SELF;
      net.grid_slot = p.slot;
      parse_rider_text(p.text, &net.slots[net.client_id].info);
      start_online_race();
      net.state = NET_GRID;
      // start_online_race has loaded the track; its hash and folder must match what the server
      // announced.
      if (memcmp(current_track.hash, net.track_hash, 20) || strcmp(current_track.folder, net.track)) {
        show_messagef("Client track modified - does not match server's track (%.100s)\n", net.track);
        net.state = NET_LEAVING;
      }
      break;
    }
    case PACKET_TIME:
    case PACKET_STATES:
      if (!id || (st != NET_GRID && st != NET_RACING) || p.race_id != net.race_id) break;
      if (p.server_tick >= TICK_LIMIT) break;
      handle_time(&p);
      break;
    case PACKET_VALUE:
      break;
    case PACKET_RESTART:
      if (!id || (st != NET_GRID && st != NET_RACING)) break;
      // Only a newer race counts; its race packet follows in the restarting state.
      if (p.race_id > net.race_id) {
        net.race_id = p.race_id;
        net.state = NET_RESTARTING;
      }
      break;
    case PACKET_DISCONNECTED:
      show_message("Disconnected\n");
      net_reset();
      race.online = false;
      break;
    case PACKET_KICKED:
      show_message(p.text);
      net.state = NET_LEAVING;
      break;
    case PACKET_RELIABLE:
      if (id) handle_reliable(&p);
      break;
    case PACKET_RELIABLE_ACK:
      // Only the head's ack removes a message; any other ack is ignored and the head is resent
      // later.
      if (net.out_count && net.out[net.out_first].sequence == p.sequence) {
        net.out_first = (net.out_first + 1) % NET_OUT_QUEUE;
        net.out_count--;
      }
      break;
  }
}

// --- The tick ---

static void receive_all() {
  // At most 1024 datagrams per call; the loop stops if a handled packet ended the connection.
  for (int k = 0; k < 1024 && net_connected(); k++) {
    NetAddress from;
    int n = net_receive(net.socket, datagram, NET_DATAGRAM_MAX, &from);
    if (n < 0) {
      if (net_error_text()[0]) show_message(net_error_text());
      break;
    }
    // Only the server speaks to us.
    if (!net_same_address(&from, &net.server)) continue;
    if (!faking) {
      net_handle_datagram(datagram, n);
      continue;
    }
    // Each datagram gets a 15-bit draw from net_random for the lag queue's loss decision.
    lag_queue_push(&lag, datagram, n, game_clock, (int)(mt_next(&net_random) & 0x7fff));
  }
  if (!faking) return;
  int n;
  while (net_connected() && (n = lag_queue_pop(&lag, datagram, game_clock)) >= 0) net_handle_datagram(datagram, n);
}

// One part per quarter second, each a reliable "sendpart -" command followed by raw bytes. When
// the read returns nothing the file is closed and the namefile command ends the upload.
static void file_transfer() {
  if (!net.file || !net.file_ready || game_clock < net.next_part) return;
  net.next_part = game_clock + 0.25;
  uint8_t part[10 + NET_FILE_PART_MAX];
  memcpy(part, "sendpart -", 10);
  int n = (int)stream_read(net.file, part + 10, NET_FILE_PART_MAX);
  if (n > 0) {
    queue_reliable(RELIABLE_COMMAND, part, 10 + n);
    return;
  }
  close_file();
  queue_text(RELIABLE_COMMAND, net.final_command);
}

static void send_due_reliable() {
  if (!net.out_count) return;
  NetReliable* m = &net.out[net.out_first];
  if (!(game_clock >= m->resend)) return;
  uint8_t out[NET_DATAGRAM_MAX + 1];
  send_bytes(out, encode_client_reliable(out, net.client_id, net.nonce, m->sequence, m->kind, m->payload, m->length));
  // Resent every half second until its ack arrives.
  m->resend = game_clock + 0.5;
  // The first send counts as sent, later ones as repeats.
  if (m->sends++) net.reliable_repeats++;
  else net.reliable_sent++;
}

// One packet per state, repeated each second until the server's answer moves the state on.
static void periodic_packet() {
  uint8_t out[32];
  switch (net.state) {
    case NET_CONTACTING:
      send_bytes(out, encode_hello(out, password[0] != 0));
      break;
    case NET_IDENTIFIED:
      show_message("Sending client info\n");
      send_client_info();
      // Cleared because this info already carries the current setup.
      net.setup_changed = false;
      break;
    case NET_RACE_KNOWN:
      show_message("Sending track acknowledgment\n");
      send_race_packet(PACKET_TRACK_ACK);
      break;
    case NET_RIDERS:
      show_messagef("Sending bike acknowledgment %d\n", (int)net.last_rider_slot);
      send_bytes(out, encode_bike_ack(out, net.client_id, net.nonce, net.race_id, net.last_rider_slot));
      break;
    case NET_GRID:
      send_race_packet(PACKET_READY);
      break;
    case NET_RESTARTING:
      show_message("Sending restart\n");
      send_race_packet(PACKET_RESTART_ACK);
      break;
    case NET_LEAVING:
      show_message("Disconnecting\n");
      send_disconnect();
      break;
  }
}

// The newest own pass not yet reported. False without a racing bike of our own.
static bool report_own_pass() {
  // Only the newest pass is reported; passes made between two calls are skipped over.
  int own = (int)net.client_id;
  if (own >= NET_NO_SLOT || net.grid_slot >= NET_NO_SLOT || !race.bikes[own]) return false;
  const GateRecord* r = &race.timing.riders[own];
  if (r->gates_passed != net.last_timing_count) {
    int index = r->gates_passed - 1;
    uint8_t payload[12];
    PacketWriter w;
    writer_init(&w, payload, sizeof payload);
    put_u32(&w, net.race_id), put_u32(&w, (uint32_t)index), put_u32(&w, (uint32_t)pass_tick(r, index));
    // An index of -1, when no gate is passed, updates the count without sending.
    if (index >= 0) queue_reliable(RELIABLE_TIMING, payload, w.length);
    net.last_timing_count = r->gates_passed;
    // Our own pass counts at once, as another rider's does when it arrives:
    // left to the next 512-tick update, a lap end that finishes our race would
    // not latch, and the gate after it would count as one more pass.
    update_standings();
  }
  return true;
}

static void racing_tick() {
  if (!report_own_pass()) return;
  int own = (int)net.client_id;
  // State goes out every fourth tick, 32 times a second.
  if (race.timing.tick % 4 == 0) {
    BikeState state = encode_state(race.bikes[own], &current_track.terrain);
    uint8_t out[64];
    send_bytes(out, encode_state(out, net.client_id, net.nonce, net.race_id, net.newest_server_tick,
                                 (uint32_t)race.timing.tick, &state));
  }
}

// Riders not heard from for three seconds do not hold the results up. Not
// less: a rider who finishes last and leaves at once goes silent before the
// server's relay of that last pass has got through a bad line.
static void mark_silent_riders() {
  for (int s = 0; s < RACE_SLOTS; s++) {
    bool remote = net.slots[s].kind == NET_KIND_REMOTE;
    // A remote rider with no record yet, or none for three seconds of ticks, is waived.
    race.timing.waived[s] = remote && (net.slots[s].last_update < 0 || race.timing.tick - net.slots[s].last_update >= 3 * TICKS_PER_SECOND);
  }
}

void net_tick() {
  if (net.has_pending && !net_connected()) start_connection();
  if (!net_connected()) return;
  // Advances one per tick once known, following the server between packets.
  if (net.server_tick_estimate > 0) net.server_tick_estimate++;
  receive_all();
  if (!net_connected()) return;
  file_transfer();
  send_due_reliable();
  if (net.state == NET_RACING) {
    racing_tick();
    // A pass that just made the results final may end the run this frame:
    // its report leaves now.
    send_due_reliable();
    mark_silent_riders();
    if (net.setup_changed && !(config.editing_setup && config.editing_setup())) {
      char text[NET_RIDER_TEXT_RELIABLE + 1];
      int n = net_own_rider_text(text, NET_RIDER_TEXT_RELIABLE);
      queue_reliable(RELIABLE_RIDER_INFO, text, n);
      net.setup_changed = false;
    }
    return;
  }
  // Outside racing, one handshake packet per second.
  if (game_clock < net.last_send + 1.0) return;
  net.last_send = game_clock;
  periodic_packet();
}

// While racing, waits up to the given seconds for the reliable queue to empty, receiving and
// resending in 5 ms steps.
void net_settle(double seconds) {
  // A pass in the run's last tick may have made the results final, and so
  // ended the run, before any session tick reported it.
  if (net_connected() && net.state == NET_RACING) report_own_pass();
  double end = get_time_seconds() + seconds, last = get_time_seconds();
  while (net.state == NET_RACING && net.out_count && last < end) {
    sleep_precise(0, 5000);
    double now = get_time_seconds();
    game_clock += now - last;  // the resends and the lag queue run on real time here
    last = now;
    receive_all();
    send_due_reliable();
  }
}

int net_ping_ms() {
  if (net.client_id >= NET_NO_SLOT) return 0;
  // Ticks to milliseconds: 64 ticks give 64 * 1000 / 128 = 500 ms.
  return (int)(net.slots[net.client_id].ping * 1000 / 128);
}

// Positive when the server's estimated tick is ahead of the local race clock.
int net_offset_ms() { return (int)((net.server_tick_estimate - race.timing.tick) * 1000 / 128); }
