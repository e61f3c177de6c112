// kestrix-server on the loopback address with scripted clients: a whole
// one-lap race (grid, state relay, integrity check, chat, timing checks and
// relay, the results file, the shutdown after the last race), and the
// refusals (password, version, full server, strangers and wrong nonces),
// the restart vote and the orderly stop on SIGTERM.
#include "net_fixture.h"

#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "race/session.h"
#include "race/timing.h"
#include "server.h"
#include "track/track.h"

namespace {

// The shipped track as the server loads it: its lap length and its hash.
struct ShippedTrack {
  TempFolder xdg{"kx_net_xdg"};
  DataFolderScope scope{xdg.root, getenv("KX_BIN_DIR")};
  Track* track = &current_track;
  ShippedTrack() {
    TrackLoadOptions options = {0, 0, false};
    EXPECT_TRUE(track_load(track, "rabbithill", nullptr, &options));
  }
  ~ShippedTrack() { track_deallocate(track); }
};

BikeState signed_state(uint32_t signature, int seed) {
  BikeState s;
  for (int i = 0; i < BIKE_STATE_SIZE; i++) s.bytes[i] = (uint8_t)(seed * 17 + i);
  s.bytes[STATE_FORK] = (uint8_t)((s.bytes[STATE_FORK] & ~1) | integrity_bit(&s, signature));
  return s;
}

// The finished riders' numbers and pass lists in the results file.
struct ResultsFile {
  std::vector<std::string> numbers;
  std::vector<std::string> passes;
};
ResultsFile read_results(const std::string& text) {
  ResultsFile r;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // Time=...
  std::getline(in, line);  // heading
  while (std::getline(in, line) && line != "\r") {
    char number[8];
    if (sscanf(line.c_str(), "%7s", number) == 1) r.numbers.push_back(number);
  }
  std::string rest;
  while (std::getline(in, line)) rest += line + "\n";
  r.passes.push_back(rest);
  return r;
}

TEST(Server, two_riders_race_a_lap_with_states_chat_and_timing_relayed_and_the_results_written) {
  ShippedTrack shipped;
  const int F = shipped.track->first_lap_count;
  ASSERT_GT(F, 0);
  ServerProcess server;
  ASSERT_TRUE(server.start("track=rabbithill\nlaps=1\nstart_delay=2\nresults_wait=0.3\nmotd=Welcome\n", {"--races", "1"}));

  ScriptedClient a(server.port), b(server.port);
  std::vector<std::string> chat_a, chat_b;
  auto collect = [](std::vector<std::string>* to) {
    return [to](const ServerPacket& p) {
      if (p.type == PACKET_RELIABLE && p.kind == RELIABLE_CHAT)
        to->push_back(std::string((const char*)p.payload, p.payload_length));
    };
  };
  ASSERT_TRUE(a.join("rm125|||||\n11\nAnn", 1111, "", collect(&chat_a))) << server.output();
  EXPECT_EQ(a.grid_slot, 0u);
  std::vector<uint32_t> riders_seen;
  ASSERT_TRUE(b.join("kx125|||||\n22\nBo", 2222, "", [&](const ServerPacket& p) {
    collect(&chat_b)(p);
    // The server repeats a handshake packet until the client moves on.
    if (p.type != PACKET_RIDER_INFO || (!riders_seen.empty() && riders_seen.back() == p.slot)) return;
    riders_seen.push_back(p.slot);
    EXPECT_STREQ(p.text, "rm125|||||\n11\nAnn");
  }));
  EXPECT_EQ(riders_seen, std::vector<uint32_t>{a.id});
  EXPECT_EQ(b.grid_slot, 1u);
  // A joined before B: both go through the handshake again so A hears of B.
  std::vector<uint32_t> riders_seen_by_a;
  uint32_t first_race = a.race_id;
  ASSERT_TRUE(a.rejoin([&](const ServerPacket& p) {
    collect(&chat_a)(p);
    if (p.type == PACKET_RIDER_INFO && (riders_seen_by_a.empty() || riders_seen_by_a.back() != p.slot))
      riders_seen_by_a.push_back(p.slot);
  })) << server.output();
  ASSERT_TRUE(b.rejoin(collect(&chat_b))) << server.output();
  EXPECT_EQ(riders_seen_by_a, std::vector<uint32_t>{b.id});
  EXPECT_GT(a.race_id, first_race);
  EXPECT_EQ(a.grid_slot, 0u);
  EXPECT_EQ(b.grid_slot, 1u);
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.race_id, b.race_id);

  // A's state reaches B with A's slot; a record with the wrong integrity bit does not.
  uint32_t signature = integrity_signature(1111, a.nonce);
  uint8_t out[NET_DATAGRAM_MAX + 1];
  BikeState good = signed_state(signature, 1), bad = signed_state(signature, 2);
  bad.bytes[STATE_FORK] ^= 1;
  uint32_t tick = b.server_tick;
  a.send(out, encode_state(out, a.id, a.nonce, a.race_id, tick, tick, &good));
  a.send(out, encode_state(out, a.id, a.nonce, a.race_id, tick, tick + 4, &bad));
  bool relayed = false;
  for (int k = 0; k < 40 && !relayed; k++) {
    ASSERT_TRUE(b.expect(PACKET_STATES, 3, collect(&chat_b)));
    for (int i = 0; i < b.packet.record_count; i++) {
      StateRecord r;
      state_record_at(&b.packet, i, &r);
      EXPECT_EQ(r.slot, (int)a.id);
      EXPECT_EQ(r.tick, tick) << "the record with the wrong integrity bit was relayed";
      EXPECT_EQ(0, memcmp(r.state.bytes, good.bytes, BIKE_STATE_SIZE));
      relayed = true;
    }
  }
  EXPECT_TRUE(relayed);

  // Chat goes to everyone with the sender's name; the message of the day came first.
  a.reliable(RELIABLE_CHAT, "hi all", 6);
  ASSERT_TRUE(a.expect(PACKET_RELIABLE_ACK, 3, collect(&chat_a)));
  for (int k = 0; k < 20 && chat_b.size() < 2; k++) b.expect(PACKET_STATES, 1, collect(&chat_b));
  for (int k = 0; k < 10 && chat_a.size() < 2; k++) a.expect(PACKET_STATES, 1, collect(&chat_a));
  EXPECT_EQ(chat_a, (std::vector<std::string>{"Welcome", "Ann: hi all"}));
  EXPECT_EQ(chat_b, (std::vector<std::string>{"Welcome", "Ann: hi all"}));

  // After the drop: passes for the whole first lap, A ahead of B. Entries
  // out of order, from the future or running backwards are refused.
  // The gate waited for the new lineup to get round.
  const int start = (int)a.start_tick;
  EXPECT_EQ(a.start_tick, b.start_tick);
  EXPECT_GE(start, 2 * TICKS_PER_SECOND);
  while ((int)a.server_tick < start + 4 * F + 20) ASSERT_TRUE(a.expect(PACKET_STATES));
  b.timing(5, start + 5);                    // three positions ahead of the first
  b.timing(0, a.server_tick + 1000);         // from the future
  for (int k = 0; k < F; k++) {
    a.timing(k, start + 2 + 4 * k);
    b.timing(k, start + 4 + 4 * k);
  }
  b.timing(F, start + 1);                    // earlier than the last pass
  std::vector<std::vector<uint32_t>> relayed_to_a;
  bool kicked_a = false;
  // B takes what it is sent too: the server stops once nothing is owed.
  for (double end = get_time_seconds() + 15; !kicked_a && get_time_seconds() < end;) {
    if (b.receive(0.01) && b.packet.type == PACKET_RELIABLE) b.ack(b.packet.sequence);
    if (!a.receive(0.01)) continue;
    const ServerPacket& p = a.packet;
    if (p.type == PACKET_RELIABLE) a.ack(p.sequence);
    if (p.type == PACKET_RELIABLE && p.kind == RELIABLE_TIMING && p.payload_length == 20)
      relayed_to_a.push_back({read_u32(p.payload), read_u32(p.payload + 4), read_u32(p.payload + 8),
                              read_u32(p.payload + 12), read_u32(p.payload + 16)});
    kicked_a = p.type == PACKET_KICKED;
  }
  EXPECT_TRUE(kicked_a) << server.output();
  EXPECT_STREQ(a.packet.text, "Server shutting down");
  ASSERT_EQ((int)relayed_to_a.size(), F);
  for (int k = 0; k < F; k++)
    EXPECT_EQ(relayed_to_a[k], (std::vector<uint32_t>{a.race_id, 1, b.id, (uint32_t)k, (uint32_t)(start + 4 + 4 * k)}));
  EXPECT_EQ(server.wait_exit(5), 0);

  std::string text = read_file(server.folder.path("results.txt"));
  ResultsFile results = read_results(text);
  EXPECT_EQ(results.numbers, (std::vector<std::string>{"11", "22"})) << text;
  EXPECT_NE(text.find("Laps=1|Track=rabbithill|"), std::string::npos) << text;
  char last_a[32];
  snprintf(last_a, sizeof last_a, "%8.3f", (2 + 4 * (F - 1)) / 128.0);
  EXPECT_NE(results.passes[0].find(last_a), std::string::npos) << text;
  std::string log = server.output();
  EXPECT_NE(log.find("join: slot"), std::string::npos) << log;
  EXPECT_NE(log.find("finished on rabbithill"), std::string::npos) << log;
}

// A rider whose machine runs behind our clock still races: while its states
// keep coming, stamped seconds late, it holds the results up like anyone.
TEST(Server, a_rider_running_behind_our_clock_holds_the_results_up_while_it_is_heard) {
  ShippedTrack shipped;
  const int F = shipped.track->first_lap_count;
  ServerProcess server;
  ASSERT_TRUE(server.start("track=rabbithill\nlaps=1\nstart_delay=1\nresults_wait=0.3\n", {"--races", "1"}));
  ScriptedClient a(server.port), b(server.port);
  ASSERT_TRUE(a.join("rm125|||||\n11\nAnn", 1111)) << server.output();
  ASSERT_TRUE(b.join("kx125|||||\n22\nBo", 2222)) << server.output();
  ASSERT_TRUE(a.rejoin()) << server.output();
  ASSERT_TRUE(b.rejoin()) << server.output();
  const int start = (int)a.start_tick, behind = 3 * TICKS_PER_SECOND;
  uint32_t signature = integrity_signature(1111, a.nonce);
  uint8_t out[NET_DATAGRAM_MAX + 1];
  // A's states every 50 ms or so, stamped `behind` ticks before our clock.
  auto a_rides_behind = [&](std::function<bool()> until) {
    double last = 0;
    while (!until()) {
      if (a.receive(0.05) && a.packet.type == PACKET_RELIABLE) a.ack(a.packet.sequence);
      // B takes A's passes: the server stops once nothing is owed.
      while (b.receive(0) && b.packet.type != PACKET_KICKED)
        if (b.packet.type == PACKET_RELIABLE) b.ack(b.packet.sequence);
      if (get_time_seconds() - last < 0.05 || (int)a.server_tick < behind) continue;
      last = get_time_seconds();
      uint32_t t = a.server_tick - behind;
      BikeState state = signed_state(signature, (int)t);
      a.send(out, encode_state(out, a.id, a.nonce, a.race_id, a.server_tick, t, &state));
    }
  };
  a_rides_behind([&] { return (int)a.server_tick > start + behind + F + 20; });
  for (int k = 0; k < F; k++) b.timing(k, start + 2 + k);
  double end = get_time_seconds() + 2;
  a_rides_behind([&] { return get_time_seconds() > end; });
  EXPECT_EQ(server.output().find("finished on"), std::string::npos) << "Ann was still racing\n" << server.output();
  for (int k = 0; k < F; k++) a.timing(k, start + 4 + k);
  end = get_time_seconds() + 10;
  a_rides_behind([&] { return get_time_seconds() > end || server.output().find("finished on") != std::string::npos; });
  // Both take what they are still sent: the server stops once nothing is owed.
  int status = -1;
  for (double until = get_time_seconds() + 10; status < 0 && get_time_seconds() < until;) {
    for (ScriptedClient* c : {&a, &b})
      while (c->receive(0.01))
        if (c->packet.type == PACKET_RELIABLE) c->ack(c->packet.sequence);
    status = server.wait_exit(0.02);
  }
  EXPECT_EQ(status, 0) << server.output();
  ResultsFile results = read_results(read_file(server.folder.path("results.txt"), ""));
  EXPECT_EQ(results.numbers, (std::vector<std::string>{"22", "11"})) << server.output();
}

TEST(Server, refuses_wrong_passwords_other_versions_strangers_and_a_full_house) {
  ServerProcess server;
  ASSERT_TRUE(server.start("track=rabbithill\npassword=secret\nmax_clients=1\nstart_delay=30\n"));
  uint8_t out[NET_DATAGRAM_MAX + 1];

  ScriptedClient wrong(server.port);
  wrong.hello();
  ASSERT_TRUE(wrong.expect(PACKET_VERSION_REPLY));
  EXPECT_EQ(wrong.packet.version, 6u);
  wrong.send(out, encode_client_info(out, wrong.packet.client_id, wrong.packet.nonce,
                                     password_proof("guess", wrong.packet.nonce), 1, CLIENT_STOCK_SHAPES, "a\n1\nX"));
  ASSERT_TRUE(wrong.expect(PACKET_KICKED));
  EXPECT_STREQ(wrong.packet.text, "Wrong password");

  ScriptedClient old(server.port);
  old.send(out, [&] {
    int n = encode_hello(out, false);
    out[9] = 20;  // an older client
    return n;
  }());
  ASSERT_TRUE(old.expect(PACKET_VERSION_REPLY));
  EXPECT_EQ(old.packet.version, 6u);
  EXPECT_EQ(old.packet.client_id, (uint32_t)NET_NO_SLOT);

  ScriptedClient rider(server.port);
  ASSERT_TRUE(rider.join("rm125\n7\nCy", 5, "secret"));

  ScriptedClient third(server.port);
  third.hello();
  ASSERT_TRUE(third.expect(PACKET_SERVER_FULL));

  // Packets with the rider's id but another nonce, or from another address, change nothing.
  ScriptedClient stranger(server.port);
  stranger.send(out, encode_disconnect(out, rider.id, rider.nonce));
  EXPECT_FALSE(stranger.receive(0.3));
  rider.send(out, encode_disconnect(out, rider.id, rider.nonce + 1));
  rider.send(out, encode_restart_request(out, rider.id, rider.nonce ^ 0x100));
  EXPECT_FALSE(rider.expect(PACKET_DISCONNECTED, 0.5));

  // Garbage of every length does not stop the server answering.
  for (int n = 1; n < 80; n++) {
    for (int i = 0; i < n; i++) out[i] = (uint8_t)(i * 37 + n);
    stranger.send(out, n);
  }

  // One rider on the grid is a majority: the restart comes with a new race id.
  uint32_t old_race = rider.race_id;
  rider.send(out, encode_restart_request(out, rider.id, rider.nonce));
  ASSERT_TRUE(rider.expect(PACKET_RESTART));
  EXPECT_GT(rider.packet.race_id, old_race);
  rider.race_id = rider.packet.race_id;
  rider.race_packet(PACKET_RESTART_ACK);
  ASSERT_TRUE(rider.expect(PACKET_RACE));
  EXPECT_EQ(rider.packet.race_id, rider.race_id);

  EXPECT_EQ(server.stop(), 0);
  ASSERT_TRUE(rider.expect(PACKET_KICKED));
  EXPECT_STREQ(rider.packet.text, "Server shutting down");
  std::string log = server.output();
  EXPECT_NE(log.find("kick: slot 0 X: Wrong password"), std::string::npos) << log;
  EXPECT_NE(log.find("restart voted"), std::string::npos) << log;
}

// The server in this process without a socket, on a clock of our own: its
// datagrams go to riders who answer as the game's client does (its states,
// and its own repeat of a handshake step every second, every two once it has
// raced: its clock runs at half speed then), each on a line that loses what
// the case says.
enum RiderStep { CONTACTING, IDENTIFIED, RIDERS, ON_GRID, RESTARTING };
struct Rider {
  Rider(uint16_t port, const char* rider_text) : address{0x7f000001u, port}, text(rider_text) {}
  NetAddress address;
  const char* text;
  uint32_t id = NET_NO_SLOT, nonce = 0, race_id = 0, start_tick = 0, highest = NET_NO_SLOT;
  uint32_t sequence = 0;
  RiderStep step = CONTACTING;
  int grids = 0;  // grid assignments taken
  int grid_tick = -1;  // the server's tick at the last one
  bool kicked = false, gone = false;
  bool mute = false;  // what it sends is lost
  std::vector<uint32_t> riders, riders_at_grid;  // the other riders taken, and as the last grid found them
  bool lost_once = false;  // for a line that loses one packet per handshake
  double next_repeat = 0;
  std::vector<std::vector<uint8_t>> inbox;
  // The line: true drops a datagram on its way to this rider.
  std::function<bool(const ServerPacket&)> loses = [](const ServerPacket&) { return false; };
  // Other riders' passes as this rider's race holds them: the reset at its
  // grid assignment clears them, as the game's does.
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> passes;
};

struct LocalServer {
  TempFolder xdg{"kx_net_xdg"};
  DataFolderScope scope{xdg.root, getenv("KX_BIN_DIR")};
  double now = 1000;
  std::vector<Rider*> riders;
  bool stopped = false;

  explicit LocalServer(const std::string& lines) {
    ServerConfig config;
    config.port = -1;
    std::istringstream in("track=rabbithill\nlaps=1\nstart_delay=6\nresults_wait=0.5\nmin_riders=2\n" + lines);
    std::string line;
    char error[256];
    while (std::getline(in, line)) EXPECT_TRUE(server_config_line(&config, line.c_str(), error, sizeof error)) << error;
    server_capture(
        [](const NetAddress* to, const uint8_t* bytes, int length, void* self) {
          for (Rider* r : ((LocalServer*)self)->riders)
            if (r->address.port == to->port) r->inbox.emplace_back(bytes, bytes + length);
        },
        this);
    EXPECT_TRUE(server_start(&config, now, error, sizeof error)) << error;
  }
  // The riders of a case are gone by now: the goodbyes go nowhere.
  ~LocalServer() {
    server_capture(nullptr, nullptr);
    server_stop("done");
  }
  void send(Rider* r, const uint8_t* bytes, int length) {
    if (!r->mute) server_handle((uint8_t*)bytes, length, &r->address, now);
  }
  void race_packet(Rider* r, int type) {
    uint8_t out[32];
    send(r, out, encode_client_race_packet(out, type, r->id, r->nonce, r->race_id));
  }
  void timing(Rider* r, uint32_t index, uint32_t tick) {
    uint8_t payload[12], out[64];
    PacketWriter w;
    writer_init(&w, payload, sizeof payload);
    put_u32(&w, r->race_id), put_u32(&w, index), put_u32(&w, tick);
    send(r, out, encode_client_reliable(out, r->id, r->nonce, r->sequence++, RELIABLE_TIMING, payload, 12));
  }
  void join(Rider* r) {
    riders.push_back(r);
    uint8_t out[32];
    send(r, out, encode_hello(out, false));
  }
  void leave(Rider* r) {
    uint8_t out[32];
    send(r, out, encode_disconnect(out, r->id, r->nonce));
    r->gone = true;
  }
  // The rider's own packet for its step.
  void repeat(Rider* r) {
    uint8_t out[NET_DATAGRAM_MAX + 1];
    r->next_repeat = now + (r->grids ? 2 : 1);
    if (r->step == IDENTIFIED) send(r, out, encode_client_info(out, r->id, r->nonce, 0, 7, CLIENT_STOCK_SHAPES, r->text));
    if (r->step == RIDERS && r->highest == NET_NO_SLOT) race_packet(r, PACKET_TRACK_ACK);
    if (r->step == RIDERS && r->highest != NET_NO_SLOT)
      send(r, out, encode_bike_ack(out, r->id, r->nonce, r->race_id, r->highest));
    if (r->step == ON_GRID) {
      r->next_repeat = now + 0.25;  // states come often: silence is a rider gone
      BikeState state = {};
      state.bytes[STATE_FORK] = (uint8_t)integrity_bit(&state, integrity_signature(7, r->nonce));
      send(r, out, encode_state(out, r->id, r->nonce, r->race_id, tick(), tick(), &state));
    }
    if (r->step == RESTARTING) race_packet(r, PACKET_RESTART_ACK);
  }
  // What a rider does with what reaches it, by the client's state rules.
  void answer(Rider* r, const ServerPacket& p) {
    uint8_t out[NET_DATAGRAM_MAX + 1];
    switch (p.type) {
      case PACKET_VERSION_REPLY:
        if (r->step != CONTACTING) break;
        r->id = p.client_id, r->nonce = p.nonce, r->step = IDENTIFIED;
        repeat(r);
        break;
      case PACKET_RACE:
        if ((r->step != IDENTIFIED && r->step != RESTARTING) || (r->race_id && p.race_id != r->race_id)) break;
        r->race_id = p.race_id, r->start_tick = p.start_tick, r->highest = NET_NO_SLOT, r->step = RIDERS;
        r->riders.clear();
        r->lost_once = false;
        repeat(r);
        break;
      case PACKET_RIDER_INFO:
        if (r->step != RIDERS || p.race_id != r->race_id || (r->highest != NET_NO_SLOT && p.slot <= r->highest)) break;
        r->highest = p.slot;
        r->riders.push_back(p.slot);
        break;
      case PACKET_GRID:
        if (r->step != RIDERS || p.race_id != r->race_id) break;
        r->step = ON_GRID;
        r->grids++;
        r->grid_tick = tick();
        r->riders_at_grid = r->riders;
        r->passes.clear();
        race_packet(r, PACKET_READY);
        break;
      case PACKET_RESTART:
        if (r->step != ON_GRID || p.race_id <= r->race_id) break;
        r->race_id = p.race_id, r->step = RESTARTING;
        break;
      case PACKET_RELIABLE:
        send(r, out, encode_client_ack(out, r->id, r->nonce, p.sequence));
        if (p.kind != RELIABLE_TIMING || p.payload_length < 8 || read_u32(p.payload) != r->race_id) break;
        for (uint32_t i = 0; i < read_u32(p.payload + 4) && 8 + 12 * (int)i + 12 <= p.payload_length; i++) {
          const uint8_t* e = p.payload + 8 + 12 * i;
          r->passes[{read_u32(e), read_u32(e + 4)}] = read_u32(e + 8);
        }
        break;
      case PACKET_KICKED:
        r->kicked = true;
        break;
    }
  }
  // Time passes in steps of 10 ms; false once the server has stopped.
  bool run(double seconds) {
    for (double end = now + seconds; now < end && !stopped;) {
      now += 0.01;
      if (!server_poll(now)) stopped = true;
      for (Rider* r : riders) {
        if (r->gone) continue;
        std::vector<std::vector<uint8_t>> arrived;
        arrived.swap(r->inbox);
        for (std::vector<uint8_t>& bytes : arrived) {
          ServerPacket p;
          if (decode_server_packet(bytes.data(), (int)bytes.size(), &p) && !r->loses(p)) answer(r, p);
        }
        if (!stopped && now >= r->next_repeat && r->step != CONTACTING) repeat(r);
      }
    }
    return !stopped;
  }
  int tick() const { return server_view(now).server_tick; }
  // Both riders through the handshake, the new lineup and back on the grid.
  void join_both(Rider* a, Rider* b) {
    join(a);
    join(b);
    for (int k = 0; k < 100 && !(a->step == ON_GRID && b->step == ON_GRID && a->race_id == b->race_id &&
                                 a->race_id == server_view(now).race_id);
         k++)
      ASSERT_TRUE(run(0.1));
    ASSERT_EQ(a->step, ON_GRID);
    ASSERT_EQ(b->step, ON_GRID);
  }
};

// A rider whose way back through a new lineup is slow hears, while still on
// its way, of a pass that its reset at the grid then clears: once racing it
// is sent every pass made so far.
TEST(Server, a_rider_back_on_the_grid_late_hears_again_of_the_passes_made_before) {
  struct Case {
    const char* name;
    int lost_type;  // every one to Bo is lost until Ann's first pass is made
  } cases[] = {
      {"restart", PACKET_RESTART},
      {"race announcement", PACKET_RACE},
      {"grid assignment", PACKET_GRID},
  };
  for (const Case& c : cases) {
    LocalServer local("");
    Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo");
    // Once on the grid, the lineup goes out again for Ann to hear of Bo; Bo's
    // line loses his way back.
    bool first_pass_made = false;
    bo.loses = [&](const ServerPacket& p) { return p.type == c.lost_type && bo.grids > 0 && !first_pass_made; };
    local.join(&ann);
    local.join(&bo);
    while (local.tick() <= (int)ann.start_tick || ann.grids < 2) ASSERT_TRUE(local.run(0.1)) << c.name;
    ASSERT_EQ(ann.step, ON_GRID) << c.name;
    ASSERT_EQ(bo.grids, 1) << c.name << ": Bo is not back yet";
    local.timing(&ann, 0, ann.start_tick + 10);
    ASSERT_TRUE(local.run(1)) << c.name;
    ASSERT_EQ(bo.passes.size(), 1u) << c.name << ": the relay reached Bo on his way back";
    first_pass_made = true;
    ASSERT_TRUE(local.run(6)) << c.name;
    ASSERT_EQ(bo.grids, 2) << c.name;
    std::pair<uint32_t, uint32_t> ann_first = {ann.id, 0};
    ASSERT_EQ(bo.passes.count(ann_first), 1u) << c.name << ": Bo's race no longer holds Ann's first pass";
    EXPECT_EQ(bo.passes[ann_first], ann.start_tick + 10) << c.name;
  }
}

// The last race over, the server still owes a rider the relay of the last
// pass (the rider who made it has gone): it stops once that has got through,
// or, for a rider who never answers, after the time a silent client is given.
TEST(Server, the_last_pass_reaches_every_rider_before_the_server_stops) {
  struct Case {
    double lost_for;  // seconds Bo's line loses every reliable message after Ann's last pass
    bool delivered;
  } cases[] = {{0, true}, {1.2, true}, {6, true}, {60, false}};
  for (const Case& c : cases) {
    LocalServer local("races=1\ntimeout=10\n");
    const int F = current_track.first_lap_count;
    ASSERT_GT(F, 0);
    Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo");
    local.join_both(&ann, &bo);
    while (local.tick() <= (int)ann.start_tick) ASSERT_TRUE(local.run(0.1));
    for (int k = 0; k < F; k++) local.timing(&bo, k, bo.start_tick + 1 + k);
    for (int k = 0; k < F - 1; k++) local.timing(&ann, k, ann.start_tick + 2 + k);
    ASSERT_TRUE(local.run(1));
    double lost_until = local.now + c.lost_for;
    bo.loses = [&](const ServerPacket& p) { return p.type == PACKET_RELIABLE && local.now < lost_until; };
    local.timing(&ann, F - 1, ann.start_tick + 2 + F);
    local.leave(&ann);
    double began = local.now;
    while (local.run(0.1) && local.now - began < 30) {}
    EXPECT_TRUE(local.stopped) << c.lost_for;
    EXPECT_LT(local.now - began, 0.5 + 10 + 1) << c.lost_for;
    std::pair<uint32_t, uint32_t> ann_last = {ann.id, (uint32_t)F - 1};
    EXPECT_EQ(bo.passes.count(ann_last), c.delivered ? 1u : 0u) << c.lost_for;
    EXPECT_TRUE(bo.kicked) << c.lost_for;
  }
}

// A rider taking a grid place shortly before the drop: the new lineup goes
// out and the gate waits until everyone can be back on the grid, on a clean
// line and on one losing every other datagram to the newcomer on his way back.
TEST(Server, a_late_grid_place_holds_the_drop_until_everyone_is_back) {
  for (bool lossy : {false, true}) {
    LocalServer local("");
    Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo");
    int count = 0;
    if (lossy) bo.loses = [&](const ServerPacket&) { return bo.grids > 0 && ++count % 2 == 0; };
    local.join(&ann);
    ASSERT_TRUE(local.run(4));
    ASSERT_EQ(ann.step, ON_GRID);
    local.join(&bo);
    while (!(ann.grids == 2 && bo.grids == 2) && local.tick() < 30 * TICKS_PER_SECOND) ASSERT_TRUE(local.run(0.1));
    ASSERT_EQ(ann.grids, 2) << lossy;
    ASSERT_EQ(bo.grids, 2) << lossy;
    EXPECT_EQ(ann.start_tick, bo.start_tick) << lossy;
    EXPECT_GT((int)ann.start_tick, 6 * TICKS_PER_SECOND) << lossy << ": the drop did not wait";
    EXPECT_LT(ann.grid_tick, (int)ann.start_tick) << lossy;
    EXPECT_LT(bo.grid_tick, (int)bo.start_tick) << lossy << ": Bo was back after the drop";
  }
}

// A rider's client stalled for a moment (a busy machine) still holds the
// results up; one silent for long does not.
TEST(Server, a_rider_silent_for_a_moment_still_holds_the_results_up) {
  struct Case {
    double silence;
    bool waited_for;
  } cases[] = {{1.5, true}, {5, false}};
  for (const Case& c : cases) {
    LocalServer local("results_wait=60\n");
    const int F = current_track.first_lap_count;
    Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo");
    local.join_both(&ann, &bo);
    while (local.tick() <= (int)ann.start_tick) ASSERT_TRUE(local.run(0.1));
    for (int k = 0; k < F; k++) local.timing(&bo, k, bo.start_tick + 1 + k);
    for (int k = 0; k < F - 1; k++) local.timing(&ann, k, ann.start_tick + 2 + k);
    ASSERT_TRUE(local.run(0.5));
    ann.mute = true;
    ASSERT_TRUE(local.run(c.silence));
    ann.mute = false;
    local.timing(&ann, F - 1, local.tick());
    ASSERT_TRUE(local.run(0.5));
    EXPECT_EQ(race.timing.riders[ann.id].gates_passed, c.waited_for ? F : F - 1) << c.silence;
  }
}

// The client takes rider slots only upwards: when the first rider's packet
// is lost, the second's must not overtake it, or that client never learns
// the first rider (here Cy loses the first packet of Ann's in every handshake).
TEST(Server, a_lost_rider_info_is_not_overtaken_by_the_next) {
  LocalServer local("");
  Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo"), cy(40003, "yz125\n33\nCy");
  cy.loses = [&](const ServerPacket& p) {
    if (p.type != PACKET_RIDER_INFO || cy.step != RIDERS || p.slot != ann.id || cy.lost_once) return false;
    return cy.lost_once = true;
  };
  local.join(&ann);
  local.join(&bo);
  local.join(&cy);
  while (local.tick() < 5 * TICKS_PER_SECOND) ASSERT_TRUE(local.run(0.1));
  ASSERT_GT(cy.grids, 0);
  EXPECT_EQ(cy.riders_at_grid, (std::vector<uint32_t>{ann.id, bo.id}));
  EXPECT_EQ(ann.riders_at_grid, (std::vector<uint32_t>{bo.id, cy.id}));
}

// A client restarting takes no other restart: when the race moves on again
// before its answer has arrived (here the next race after too few riders at
// the drop), its answer under the earlier id still brings it back.
TEST(Server, a_rider_restarting_when_the_race_moves_on_again_still_gets_back) {
  LocalServer local("min_riders=3\n");
  Rider ann(40001, "rm125\n11\nAnn"), bo(40002, "kx125\n22\nBo");
  local.join(&ann);
  local.join(&bo);
  while (bo.step != RESTARTING) ASSERT_TRUE(local.run(0.01));
  uint32_t taken = bo.race_id;
  bo.mute = true;
  while (server_view(local.now).race_id == taken) ASSERT_TRUE(local.run(0.1));
  bo.mute = false;
  ASSERT_EQ(bo.step, RESTARTING);
  int grids = bo.grids;
  for (int k = 0; k < 100 && bo.grids == grids; k++) ASSERT_TRUE(local.run(0.1));
  EXPECT_GT(bo.grids, grids) << "Bo never got back to a grid";
}

TEST(Server, the_configuration_names_the_line_it_cannot_read) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"port=19801", true},   {"port=0", false},        {"port=abc", false},   {"laps=3", true},
      {"state_rate=200", false}, {"track=harborarena", true}, {"track=", false}, {"colour=blue", false},
      {"no equals sign", false}, {"motd=Hello riders", true},
  };
  for (const Case& c : cases) {
    ServerConfig config;
    char error[256] = "";
    EXPECT_EQ(server_config_line(&config, c.line, error, sizeof error), c.ok) << c.line;
    if (!c.ok) {
      EXPECT_NE(error[0], 0) << c.line;
    }
  }
  TempFolder folder{"kx_server_cfg"};
  ServerConfig config;
  char error[256];
  std::string path = folder.write("a.cfg", "# rotation\ntrack=rabbithill\ntrack=harborarena\n\nlaps=x\n");
  EXPECT_FALSE(server_read_config(path.c_str(), &config, error, sizeof error));
  EXPECT_NE(std::string(error).find("line 5"), std::string::npos) << error;
  EXPECT_EQ(config.track_count, 2);
}

}  // namespace
