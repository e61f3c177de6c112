// The client session against a scripted server: what it sends in each
// connection state, what it does with each packet it receives (state and id
// checks, rider info order, reliable ordering and repeats, state records,
// timing entries, commands), chat's spam rule, and the track checks, on a
// small fixture track.
#include "net/session.h"

#include "../terrain/track_fixture.h"
#include "assets/model.h"
#include "assets/shape.h"
#include "bike/bike.h"
#include "bike/rider_control.h"
#include "bike/world.h"
#include "core/settings.h"
#include "demos/history.h"
#include "race/online_riders.h"
#include "race/session.h"
#include "track/track.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <vector>

namespace {

// A socket standing in for the server: it hears what the client sends.
struct FakeServer {
  int socket = net_open_bound(0);
  int port = 0;
  FakeServer() {
    sockaddr_in a = {};
    socklen_t length = sizeof a;
    getsockname(socket, (sockaddr*)&a, &length);
    port = ntohs(a.sin_port);
  }
  ~FakeServer() { net_close(socket); }
  // Every datagram waiting (after a short wait for the first), each as bytes.
  std::vector<std::vector<uint8_t>> heard(double wait = 0.05) {
    std::vector<std::vector<uint8_t>> out;
    pollfd p = {socket, POLLIN, 0};
    poll(&p, 1, (int)(wait * 1000));
    uint8_t buffer[NET_DATAGRAM_MAX + 2];
    NetAddress from;
    int n;
    while ((n = net_receive(socket, buffer, NET_DATAGRAM_MAX, &from)) >= 0) {
      out.emplace_back(buffer, buffer + n);
      client = from;
    }
    return out;
  }
  std::vector<int> heard_types(double wait = 0.05) {
    std::vector<int> types;
    for (auto& d : heard(wait)) types.push_back(d[0]);
    return types;
  }
  NetAddress client = {};
  void send(const uint8_t* bytes, int n) { net_send(socket, bytes, n, &client); }
};

class Online : public ::testing::Test {
 public:
  ScratchDataFolders folders{"kx_net"};
  LogCapture captured;
  FakeServer server;
  uint8_t out[NET_DATAGRAM_MAX + 2];

  void SetUp() override {
    std::string dir = folders.home + "tracks/ring";
    write_flat_race_track(dir, 8, true);
    data_rescan();
    settings_reset();
    const char* names[] = {"tracks/ring"};
    settings_set_tracks(names, names, 1);
    ASSERT_TRUE(settings_select_track("tracks/ring"));
    snprintf(settings.name.text, sizeof settings.name.text, "Ann");
    snprintf(settings.number.text, sizeof settings.number.text, "12");
    ASSERT_TRUE(physics_init());
    RaceConfig config = {};
    config.results_name = "@results.txt";
    race_init(&config);
    game_clock = 100;
    message_ring_clear();
    connect(0, 0);
  }
  void TearDown() override {
    net_reset();
    race.online = false;
    race_shutdown();
    physics_shutdown();
    shape_cache_reset();
    model_cache_reset();
  }

  void connect(double lag, int loss, const char* password = "") {
    net_reset();
    NetConfig config = {password, lag, loss, true, nullptr};
    net_init(&config);
    char address[64];
    snprintf(address, sizeof address, "127.0.0.1:%d", server.port);
    net_connect(address);
    net_tick();
  }

  // What the client does with a datagram the server sends it.
  void deliver(int n) { net_handle_datagram(out, n); }
  void advance(double seconds) {
    game_clock += seconds;
    net_tick();
  }
  // The message lines shown since the test began, oldest first.
  static std::string shown() {
    std::string all;
    for (int age = 200; age >= 0; age--) all += std::string(message_line(age)) + "\n";
    return all;
  }
  bool said(const std::string& text) { return shown().find(text) != std::string::npos; }

  // Through the handshake to racing with remote riders in the given slots.
  void join_race(std::vector<int> remote = {}, uint32_t id = 2, const uint8_t* hash = nullptr) {
    deliver(encode_version_reply(out, id, 77, 6));
    deliver(encode_race(out, 500, 0, 2, 300, hash ? hash : current_hash(), "tracks/ring"));
    for (int s : remote) deliver(encode_rider_packet(out, PACKET_RIDER_INFO, 500, s, "rm125\n5\nRemote"));
    deliver(encode_rider_packet(out, PACKET_GRID, 500, 0, "rm125\n12\nAnn"));
  }
  // The fixture track's hash as its own loader computes it.
  const uint8_t* current_hash() {
    static uint8_t hash[20];
    Track t = {};
    TrackLoadOptions options = {0, 0, false};
    EXPECT_TRUE(track_load(&t, "tracks/ring", nullptr, &options));
    memcpy(hash, t.hash, 20);
    track_deallocate(&t);
    return hash;
  }
  // A rider's records, one every four ticks from first to last, as the
  // server relays them (up to 20 to a packet).
  void send_records(int slot, const BikeState& state, long long first, long long last) {
    for (long long t = first; t <= last;) {
      PacketWriter w;
      begin_states(&w, out, 500, (uint32_t)race.timing.tick, 0);
      int n = 0;
      for (; t <= last && n < 20; t += 4, n++) put_state_record(&w, slot, 0, (uint32_t)t, &state);
      deliver(end_states(&w, n));
    }
  }
  static float frame_distance(const Bike* a, const Vec3& b) {
    return length(vec3_from(dBodyGetPosition(a->bodies[BIKE_FRAME])) - b);
  }
  int reliable(uint32_t sequence, int kind, const std::string& payload) {
    return encode_server_reliable(out, sequence, kind, payload.data(), (int)payload.size());
  }
};

TEST_F(Online, each_connection_state_sends_its_packet_once_a_second) {
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_HELLO});
  EXPECT_TRUE(said("Contacting server"));
  advance(0.5);
  EXPECT_TRUE(server.heard_types(0.02).empty());
  advance(0.6);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_HELLO});

  deliver(encode_version_reply(out, 2, 77, 6));
  EXPECT_EQ(net.state, NET_IDENTIFIED);
  advance(1.1);
  auto info = server.heard();
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(info[0][0], PACKET_CLIENT_INFO);
  EXPECT_EQ(read_u32(&info[0][1]), 2u);
  EXPECT_EQ(read_u32(&info[0][5]), 77u);
  EXPECT_EQ(read_u32(&info[0][9]), 0u);  // no password, no proof
  EXPECT_EQ(std::string((const char*)&info[0][41]), std::string(settings.bike.options[settings.bike.index]) + "||||\n12\nAnn");

  deliver(encode_race(out, 500, 0, 2, 300, current_hash(), "tracks/ring"));
  EXPECT_EQ(net.state, NET_RACE_KNOWN);
  advance(1.1);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_TRACK_ACK});
  deliver(encode_rider_packet(out, PACKET_RIDER_INFO, 500, 4, "kx125\n5\nBo"));
  advance(1.1);
  auto ack = server.heard();
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0][0], PACKET_BIKE_ACK);
  EXPECT_EQ(read_u32(&ack[0][13]), 4u);

  deliver(encode_rider_packet(out, PACKET_GRID, 500, 1, "rm125\n12\nAnn"));
  ASSERT_EQ(net.state, NET_GRID) << captured.text();
  EXPECT_TRUE(race.online);
  ASSERT_TRUE(race.bikes[2]);
  ASSERT_TRUE(race.bikes[4]);
  EXPECT_EQ(race.kind[2], KIND_HUMAN);
  EXPECT_EQ(race.kind[4], KIND_STATES);
  EXPECT_STREQ(race.riders[4].name, "Bo");
  EXPECT_EQ(race.timing.start_tick, 300);
  EXPECT_TRUE(net_waiting_for_server_tick());
  advance(1.1);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_READY});

  deliver(encode_time(out, 500, 1000, 0));
  EXPECT_EQ(net.state, NET_RACING);
  EXPECT_EQ(race.timing.tick, 1000);  // the first server tick sets the clock
  EXPECT_FALSE(net_waiting_for_server_tick());
  EXPECT_TRUE(said("2 laps"));
  // Racing: a state packet every fourth tick, carrying the newest server tick.
  std::vector<int> types;
  for (int k = 0; k < 8; k++) {
    net_tick();
    race.timing.tick++;
  }
  auto states = server.heard();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0][0], PACKET_STATE);
  EXPECT_EQ(read_u32(&states[0][13]), 1000u);
  EXPECT_EQ(read_u32(&states[0][17]) % 4, 0u);

  deliver(encode_restart(out, 499));  // not newer: ignored
  EXPECT_EQ(net.state, NET_RACING);
  deliver(encode_restart(out, 501));
  EXPECT_EQ(net.state, NET_RESTARTING);
  advance(1.1);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_RESTART_ACK});
  deliver(encode_disconnected(out));
  EXPECT_FALSE(net_connected());
  EXPECT_TRUE(said("Disconnected"));
}

TEST_F(Online, the_password_proof_travels_in_client_info) {
  connect(0, 0, "x");
  auto hello = server.heard();
  ASSERT_FALSE(hello.empty());
  EXPECT_EQ(hello.back()[1], 1);  // a password is given
  deliver(encode_version_reply(out, 0, 1, 6));
  advance(1.1);
  auto info = server.heard();
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(read_u32(&info[0][9]), password_proof("x", 1));
}

TEST_F(Online, packets_that_fail_their_checks_change_nothing) {
  struct Case {
    const char* name;
    std::function<int(uint8_t*)> packet;
    int state_before, state_after;
  } cases[] = {
      {"version 7 is refused and the client leaves",
       [](uint8_t* o) { return encode_version_reply(o, 1, 5, 7); }, NET_CONTACTING, NET_LEAVING},
      {"a second version reply is ignored", [](uint8_t* o) { return encode_version_reply(o, 9, 9, 6); },
       NET_IDENTIFIED, NET_IDENTIFIED},
      {"an announcement of a track not installed", [](uint8_t* o) {
         uint8_t h[20] = {};
         return encode_race(o, 1, 0, 1, 0, h, "nowhere");
       }, NET_IDENTIFIED, NET_LEAVING},
      {"rider info before the race is known", [](uint8_t* o) { return encode_rider_packet(o, 6, 0, 1, "a\n1\nB"); },
       NET_IDENTIFIED, NET_IDENTIFIED},
      {"a kick", [](uint8_t* o) { return encode_kicked(o, "Ping too high"); }, NET_IDENTIFIED, NET_LEAVING},
  };
  for (const Case& c : cases) {
    connect(0, 0);
    if (c.state_before == NET_IDENTIFIED) deliver(encode_version_reply(out, 1, 5, 6));
    ASSERT_EQ(net.state, c.state_before) << c.name;
    deliver(c.packet(out));
    EXPECT_EQ(net.state, c.state_after) << c.name;
  }
  EXPECT_TRUE(said("Server version does not match client version"));
  EXPECT_TRUE(said("Can't find track 'nowhere'"));
  EXPECT_TRUE(said("Ping too high"));
  // Once leaving, a disconnect goes out every second until the server answers.
  server.heard();
  advance(1.1);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_DISCONNECT});
  advance(1.1);
  EXPECT_EQ(server.heard_types(), std::vector<int>{PACKET_DISCONNECT});
}

TEST_F(Online, ticks_and_laps_beyond_what_the_race_can_count_are_not_believed) {
  const uint8_t* hash = current_hash();
  struct Case {
    const char* name;
    uint32_t time_limit, laps, start_tick;
  } announcements[] = {
      {"a start tick past 2^30", 0, 2, 0x80000000u},
      {"a time limit of half a year", 0x40000000u, 0, 300},
      {"a million laps", 0, 1000000, 300},
  };
  for (const Case& c : announcements) {
    connect(0, 0);
    deliver(encode_version_reply(out, 2, 77, 6));
    deliver(encode_race(out, 500, c.time_limit, c.laps, c.start_tick, hash, "tracks/ring"));
    EXPECT_EQ(net.state, NET_IDENTIFIED) << c.name;
  }
  connect(0, 0);
  join_race({4});
  deliver(encode_time(out, 500, 0x90000000u, 0));
  EXPECT_EQ(net.state, NET_GRID) << "a server tick past 2^30";
  deliver(encode_time(out, 500, 1000, 0));
  ASSERT_EQ(net.state, NET_RACING);
  uint8_t payload[32];
  PacketWriter w;
  writer_init(&w, payload, sizeof payload);
  put_u32(&w, 500), put_u32(&w, 1), put_u32(&w, 4), put_u32(&w, 0), put_u32(&w, 0xfffffff0u);
  deliver(encode_server_reliable(out, 0, RELIABLE_TIMING, payload, w.length));
  EXPECT_EQ(race.timing.riders[4].gates_passed, 0) << "a pass at a tick past 2^30";
  send_records(4, encode_state(race.bikes[4], &current_track.terrain), 0x80000000, 0x80000000);
  EXPECT_EQ(net.slots[4].last_state_tick, -1) << "a record at a tick past 2^30";
}

TEST_F(Online, rider_info_is_taken_only_in_rising_slot_order) {
  deliver(encode_version_reply(out, 0, 5, 6));
  deliver(encode_race(out, 9, 0, 1, 0, current_hash(), "tracks/ring"));
  for (int slot : {3, 1, 5}) deliver(encode_rider_packet(out, PACKET_RIDER_INFO, 9, slot, "kx125\n7\nR"));
  deliver(encode_rider_packet(out, PACKET_RIDER_INFO, 8, 6, "kx125\n7\nR"));  // another race
  EXPECT_EQ(net.slots[3].kind, NET_KIND_REMOTE);
  EXPECT_EQ(net.slots[1].kind, NET_KIND_EMPTY);
  EXPECT_EQ(net.slots[5].kind, NET_KIND_REMOTE);
  EXPECT_EQ(net.slots[6].kind, NET_KIND_EMPTY);
  EXPECT_EQ(net.last_rider_slot, 5u);
}

TEST_F(Online, a_modified_track_is_refused) {
  uint8_t other[20];
  memcpy(other, current_hash(), 20);
  other[7] ^= 1;
  join_race({}, 2, other);
  EXPECT_EQ(net.state, NET_LEAVING);
  EXPECT_TRUE(said("Client track modified - does not match server's track (tracks/ring)"));
}

TEST_F(Online, reliable_messages_are_handled_once_and_in_order) {
  join_race();
  server.heard();
  deliver(reliable(0, RELIABLE_CHAT, "zero"));
  deliver(reliable(2, RELIABLE_CHAT, "two"));
  EXPECT_FALSE(said("two"));  // held until 1 comes
  deliver(reliable(1, RELIABLE_CHAT, "one"));
  deliver(reliable(1, RELIABLE_CHAT, "one"));  // a repeat: acknowledged, not shown again
  std::string log = shown();
  size_t zero = log.find("zero"), one = log.find("one\n"), two = log.find("two");
  ASSERT_NE(two, std::string::npos);
  EXPECT_LT(zero, one);
  EXPECT_LT(one, two);
  EXPECT_EQ(log.find("one\n", one + 1), std::string::npos);
  std::vector<uint32_t> acks;
  for (auto& d : server.heard())
    if (d[0] == PACKET_RELIABLE_ACK) acks.push_back(read_u32(&d[9]));
  EXPECT_EQ(acks, (std::vector<uint32_t>{0, 2, 1, 1}));

  // Commands from the server.
  int n = 3;
  deliver(reliable(n++, RELIABLE_COMMAND, "off_course_bias 12.5"));
  deliver(reliable(n++, RELIABLE_COMMAND, "off_course_scale 2"));
  deliver(reliable(n++, RELIABLE_COMMAND, "knockout 5 6 x"));
  deliver(reliable(n++, RELIABLE_COMMAND, "no_arcade"));
  EXPECT_FLOAT_EQ(net.off_course_bias, 12.5f);
  EXPECT_FLOAT_EQ(net.off_course_scale, 2.0f);
  EXPECT_EQ(net.knockout[0], 5);
  EXPECT_EQ(net.knockout[1], 6);
  EXPECT_EQ(net.knockout[15], 6);  // no number: the previous value again
  EXPECT_TRUE(net.no_arcade);
  // The race takes the rules: crash waits and the off-course test.
  EXPECT_EQ(crash_delay(0), 5);
  EXPECT_EQ(crash_delay(20), 6);
  EXPECT_FLOAT_EQ(race_online.off_course_bias, 12.5f);
  EXPECT_FLOAT_EQ(race_online.off_course_scale, 2.0f);
  // ... and they end with the connection.
  net_reset();
  EXPECT_EQ(crash_delay(0), 0);
  EXPECT_EQ(crash_delay(20), 0);
  EXPECT_FLOAT_EQ(race_online.off_course_bias, 10.0f);
}

TEST_F(Online, our_reliable_messages_repeat_every_half_second_until_acknowledged) {
  join_race();
  deliver(encode_time(out, 500, 10, 0));
  server.heard();
  ASSERT_TRUE(net_send_chat("hello"));
  net_tick();
  auto first = server.heard();
  int chats = 0;
  for (auto& d : first) chats += d[0] == PACKET_RELIABLE;
  EXPECT_EQ(chats, 1);
  advance(0.3);
  for (auto& d : server.heard()) EXPECT_NE(d[0], PACKET_RELIABLE);
  advance(0.3);
  chats = 0;
  for (auto& d : server.heard()) chats += d[0] == PACKET_RELIABLE && d[13] == RELIABLE_CHAT;
  EXPECT_EQ(chats, 1);
  deliver(encode_server_ack(out, 0));
  advance(0.6);
  for (auto& d : server.heard()) EXPECT_NE(d[0], PACKET_RELIABLE);

  // The spam rule: another line within 2 s is refused; after them it goes.
  game_clock += 0.5;
  EXPECT_FALSE(net_send_chat("again"));
  EXPECT_TRUE(said("No one likes a spammer"));
  game_clock += 2.1;
  EXPECT_TRUE(net_send_chat("later"));
}

TEST_F(Online, chat_without_a_connection_is_refused) {
  net_reset();
  game_clock += 5;
  EXPECT_FALSE(net_send_chat("anyone?"));
  EXPECT_TRUE(said("Not connected to server"));
}

TEST_F(Online, state_records_feed_the_histories_of_remote_bikes_only) {
  join_race({4, 6});
  ASSERT_TRUE(race.bikes[4] && race.bikes[6]);
  PacketWriter w;
  BikeState s = encode_state(race.bikes[4], &current_track.terrain);
  begin_states(&w, out, 500, 1000, 0);
  put_state_record(&w, 4, 10, 996, &s);
  put_state_record(&w, 2, 10, 996, &s);  // the client's own slot: simulated here
  put_state_record(&w, 6, 12, 992, &s);
  int n = end_states(&w, 4);  // one more declared than sent
  deliver(n);
  EXPECT_TRUE(said("State packet too small"));
  EXPECT_EQ(slot_history(4)->entries[slot_history(4)->newest].tick, 996);
  EXPECT_EQ(slot_history(6)->entries[slot_history(6)->newest].tick, 992);
  EXPECT_EQ(slot_history(2)->entries[slot_history(2)->newest].tick, -1);
  EXPECT_EQ(net.slots[6].ping, 12);
  // An older record than the last one applied is dropped.
  begin_states(&w, out, 500, 1004, 0);
  put_state_record(&w, 4, 10, 990, &s);
  deliver(end_states(&w, 1));
  EXPECT_EQ(net.slots[4].last_state_tick, 996);
}

TEST_F(Online, the_local_bike_wakes_a_remote_bike_it_touches_only_while_both_race) {
  struct Case {
    const char* name;
    bool heard, grid_slot;
    bool woken;
  } cases[] = {
      {"heard from, with a grid slot", true, true, true},
      {"silent for a second", false, true, false},
      {"warming up without a grid slot", true, false, false},
  };
  // Every body a ball of half a foot, so the two bikes meet wherever they overlap.
  for (const char* name : {"generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp",
                           "generic_swingarm.shp", "front_wheel.shp", "rear_wheel.shp", "generic_rider.shp"})
    write_file(folders.install + name, "1\n0 0 0 0.5 0.8 20000 2000\n");
  data_rescan();
  for (const Case& c : cases) {
    connect(0, 0);
    join_race({4});
    deliver(encode_time(out, 500, 1000, 0));
    ASSERT_EQ(net.state, NET_RACING);
    Bike* remote = race.bikes[4];
    Bike* local = race.bikes[2];
    ASSERT_TRUE(remote && local);
    ASSERT_TRUE(remote->assets.shapes[BIKE_FRAME]);
    // The remote rider's records put it beside the local bike, overlapping it.
    move_bike(local, 0.6f, 0, 0);
    BikeState beside = encode_state(local, &current_track.terrain);
    move_bike(local, -0.6f, 0, 0);
    send_records(4, beside, 1000, 1200);
    if (!c.heard) race_online.last_update[4] = race.timing.tick - 200;
    race.has_server_slot = c.grid_slot;
    ASSERT_FALSE(bike_simulated(remote)) << c.name;
    race_step();
    EXPECT_EQ(bike_simulated(remote), c.woken) << c.name;
  }
}

TEST_F(Online, a_woken_remote_bike_is_pulled_back_onto_its_records) {
  join_race({4});
  deliver(encode_time(out, 500, 1000, 0));
  Bike* remote = race.bikes[4];
  ASSERT_TRUE(remote);
  // It stands still at its gate place by its records; a touch wakes it and
  // knocks it three feet aside.
  send_records(4, encode_state(remote, &current_track.terrain), 1000, 1200);
  race_step();
  Vec3 recorded = vec3_from(dBodyGetPosition(remote->bodies[BIKE_FRAME]));
  touch_bike(remote);
  move_bike(remote, 3, 0, 0);
  ASSERT_GT(frame_distance(remote, recorded), 2.9f);
  for (int k = 0; k < 64; k++) race_step();
  ASSERT_TRUE(bike_simulated(remote));  // still simulated: the pull, not the posing, brought it back
  EXPECT_LT(frame_distance(remote, recorded), 0.5f);
  // The touch wears off: driven by its states again within 96 ticks of it.
  for (int k = 0; k < 40; k++) race_step();
  EXPECT_FALSE(bike_simulated(remote));
}

TEST_F(Online, remote_riders_are_hidden_when_silent_or_out_of_the_running) {
  join_race({4});
  deliver(encode_time(out, 500, 3000, 0));  // 21 s after the drop: past the off-course bias
  Bike* remote = race.bikes[4];
  ASSERT_TRUE(remote);
  // Records reach well past the ticks run here: only the network's rules can hide it.
  send_records(4, encode_state(remote, &current_track.terrain), 3000, 3400);
  auto hidden = [&] {
    race_step();
    return is_absent(4, remote, race.kind[4], race.timing.tick);
  };
  EXPECT_FALSE(hidden());  // nobody has passed a gate: the rules do not apply to the local rider yet
  GateRecord* own = &race.timing.riders[2];
  int tick = 2900;
  array_append(&own->pass_ticks, &tick);
  own->gates_passed = 1;
  update_standings();
  EXPECT_TRUE(hidden()) << "the local rider races on, the remote rider has passed no gate";
  uint8_t payload[32];
  PacketWriter w;
  writer_init(&w, payload, sizeof payload);
  put_u32(&w, 500), put_u32(&w, 1), put_u32(&w, 4), put_u32(&w, 0), put_u32(&w, 2950);
  deliver(encode_server_reliable(out, 0, RELIABLE_TIMING, payload, w.length));
  EXPECT_FALSE(hidden()) << "both have passed the first gate";
  for (int k = 0; k < 130; k++) race_step();
  EXPECT_TRUE(is_absent(4, remote, race.kind[4], race.timing.tick)) << "silent for a second";
  EXPECT_FALSE(online_heard(4));
}

TEST_F(Online, timing_entries_go_both_ways) {
  join_race({4});
  deliver(encode_time(out, 500, 400, 0));
  server.heard();
  // Another rider's passes from the server; our own slot's are ours alone.
  uint8_t payload[64];
  PacketWriter w;
  writer_init(&w, payload, sizeof payload);
  put_u32(&w, 500), put_u32(&w, 2);
  put_u32(&w, 4), put_u32(&w, 1), put_u32(&w, 350);
  put_u32(&w, 2), put_u32(&w, 0), put_u32(&w, 340);
  deliver(encode_server_reliable(out, 0, RELIABLE_TIMING, payload, w.length));
  EXPECT_EQ(race.timing.riders[4].gates_passed, 2);
  EXPECT_EQ(pass_tick(&race.timing.riders[4], 0), -1);
  EXPECT_EQ(pass_tick(&race.timing.riders[4], 1), 350);
  EXPECT_EQ(race.timing.riders[2].gates_passed, 0);

  // Our own pass is reported once as kind 21.
  GateRecord* own = &race.timing.riders[2];
  int tick = 360;
  array_append(&own->pass_ticks, &tick);
  own->gates_passed = 1;
  net_tick();
  net_tick();
  int reported = 0;
  for (auto& d : server.heard())
    if (d[0] == PACKET_RELIABLE && d[13] == RELIABLE_TIMING) {
      reported++;
      EXPECT_EQ(read_u32(&d[14]), 500u);
      EXPECT_EQ(read_u32(&d[18]), 0u);
      EXPECT_EQ(read_u32(&d[22]), 360u);
    }
  EXPECT_EQ(reported, 1);
}

// The fixture's race is two laps of gates 0 and 1: lap 2 ends at position 3.
// Slot 4 takes the flag first; our own lap end after it finishes us there and
// then: our report leaves in the same tick, the results are final with us
// second, and the next gate we ride through is no longer counted (left to the
// 512-tick update, it was, and put us ahead on gates).
TEST_F(Online, our_finishing_pass_latches_at_once_and_is_reported_before_we_leave) {
  join_race({4});
  deliver(encode_time(out, 500, 400, 0));
  uint8_t payload[128];
  PacketWriter w;
  writer_init(&w, payload, sizeof payload);
  put_u32(&w, 500), put_u32(&w, 4);
  for (int k = 0; k < 4; k++) put_u32(&w, 4), put_u32(&w, k), put_u32(&w, k < 3 ? 340 + 10 * k : 400);
  deliver(encode_server_reliable(out, 0, RELIABLE_TIMING, payload, w.length));
  ASSERT_TRUE(race.timing.riders[4].finished);
  server.heard();

  GateRecord* own = &race.timing.riders[2];
  for (int k = 0; k < 4; k++) {
    int tick = k < 3 ? 345 + 10 * k : 410;  // before the leader's flag
    array_append(&own->pass_ticks, &tick);
    own->gates_passed = k + 1;
    net_tick();
    uint32_t sent_index = ~0u;
    for (auto& d : server.heard())
      if (d[0] == PACKET_RELIABLE && d[13] == RELIABLE_TIMING) sent_index = read_u32(&d[18]);
    EXPECT_EQ(sent_index, (uint32_t)k) << "pass " << k << " is reported in the tick that saw it";
    deliver(encode_server_ack(out, (uint32_t)k));
  }
  EXPECT_TRUE(own->finished);
  ASSERT_TRUE(race.timing.results_final);
  ASSERT_EQ(race.timing.results_count, 2);
  EXPECT_EQ(race.timing.results[0].slot, 4);
  EXPECT_EQ(race.timing.results[1].slot, 2);
  EXPECT_EQ(race.timing.results[1].last_tick, 410);
  const float at_gate_0[3] = {30, 0, 61};
  EXPECT_EQ(update_gates(own, race.timing.track, at_gate_0, 420), -1);
  EXPECT_EQ(own->gates_passed, 4);
}

// At exit the client waits for the server to acknowledge what it still owes,
// resending meanwhile, and no longer than it is given.
TEST_F(Online, leaving_waits_for_our_last_report_to_be_acknowledged) {
  join_race();
  deliver(encode_time(out, 500, 400, 0));
  GateRecord* own = &race.timing.riders[2];
  int tick = 395;
  array_append(&own->pass_ticks, &tick);
  own->gates_passed = 1;
  net_tick();
  server.heard();
  auto reports = [&] {
    int n = 0;
    for (auto& d : server.heard()) n += d[0] == PACKET_RELIABLE && d[13] == RELIABLE_TIMING;
    return n;
  };
  net_settle(0.7);  // a silent server: one resend after half a second, then it gives up
  EXPECT_EQ(reports(), 1);
  EXPECT_EQ(net.out_count, 1);
  uint8_t ack[16];
  server.send(ack, encode_server_ack(ack, 0));
  net_settle(5.0);  // the acknowledgment waiting in the socket ends it before any resend
  EXPECT_EQ(net.out_count, 0);
  EXPECT_EQ(reports(), 0);
}

// A pass in the run's last tick can make the results final, and so end the
// run, before the session's next tick: leaving still reports it.
TEST_F(Online, leaving_reports_a_pass_no_tick_has_reported) {
  join_race();
  deliver(encode_time(out, 500, 400, 0));
  net_tick();
  server.heard();
  GateRecord* own = &race.timing.riders[2];
  int tick = 401;
  array_append(&own->pass_ticks, &tick);
  own->gates_passed = 1;
  net_settle(0.2);
  std::vector<uint32_t> reported;
  for (auto& d : server.heard())
    if (d[0] == PACKET_RELIABLE && d[13] == RELIABLE_TIMING) reported.push_back(read_u32(&d[18]));
  EXPECT_EQ(reported, std::vector<uint32_t>{0});
}

TEST_F(Online, fake_loss_and_lag_apply_to_what_the_server_sends) {
  struct Case {
    double lag;
    int loss;
    double wait;
    int state;
  } cases[] = {
      {0, 100, 5.0, NET_CONTACTING},  // nothing ever arrives
      {0.5, 0, 0.4, NET_CONTACTING},  // not yet
      {0.5, 0, 0.6, NET_IDENTIFIED},  // half a second after it arrived
  };
  for (const Case& c : cases) {
    connect(c.lag, c.loss);
    server.heard();
    server.send(out, encode_version_reply(out, 1, 5, 6));
    usleep(20000);
    net_tick();  // read and stamped now
    advance(c.wait);
    EXPECT_EQ(net.state, c.state) << c.lag << " " << c.loss << " " << c.wait;
  }
}

TEST_F(Online, the_server_history_keeps_sixteen_names_newest_first) {
  for (int i = 0; i < 20; i++) net_remember_server(("host" + std::to_string(i)).c_str());
  net_remember_server("host19");  // the same as the newest: unchanged
  net_remember_server("");
  EXPECT_STREQ(settings.server_history[0].text, "host19");
  EXPECT_STREQ(settings.server_history[15].text, "host4");
}

}  // namespace
