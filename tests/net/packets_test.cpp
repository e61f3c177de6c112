// The online race's datagrams: every packet both ways through its encoder
// and decoder, the lengths the decoders refuse, the password proof, the
// rider info text, address resolution and the fake lag and loss queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/digest.h"
#include "net/packets.h"
#include "platform/udp.h"

namespace {

BikeState sample_state(int seed) {
  BikeState s;
  for (int i = 0; i < BIKE_STATE_SIZE; i++) s.bytes[i] = (uint8_t)(seed * 31 + i * 7);
  return s;
}

struct Datagram {
  std::vector<uint8_t> bytes;
  explicit Datagram(int length = 0) : bytes(NET_DATAGRAM_MAX + 2, 0) { bytes.resize(length); }
};

// Copies the encoded bytes into a vector padded to NET_DATAGRAM_MAX + 2 bytes, so the decoder
// reads from a buffer as big as a received one while `length` still gives only the encoded size; a
// decode failure names the packet's first byte.
ClientPacket client_round_trip(uint8_t* out, int length) {
  EXPECT_GT(length, 0);
  std::vector<uint8_t> copy(out, out + length);
  copy.resize(NET_DATAGRAM_MAX + 2);
  ClientPacket p;
  EXPECT_TRUE(decode_client_packet(copy.data(), length, &p)) << "type " << (int)out[0];
  // Pointers into the copy die with it; keep only values here.
  p.payload = nullptr, p.text = nullptr;
  return p;
}

TEST(Packets, client_packets_have_their_exact_layout_and_decode_to_what_was_encoded) {
  uint8_t out[NET_DATAGRAM_MAX + 1];
  BikeState state = sample_state(3);

  // A hello is 13 bytes: byte 1 carries the password flag (1 here, 0 for `false` below) and offset
  // 9 holds the version, which reads back as 21.
  int n = encode_hello(out, true);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(read_u32(out + 9), 21u);
  ClientPacket p = client_round_trip(out, n);
  EXPECT_TRUE(p.password_given);
  EXPECT_EQ(p.version, 21u);
  EXPECT_EQ(p.hello_value, NET_HELLO_MAGIC);
  EXPECT_EQ(encode_hello(out, false), 13);
  EXPECT_EQ(out[1], 0);

  // Client info is a 41-byte head plus the rider text and its terminator: 41 + 12 + 1 = 54. The
  // password proof sits at offset 9.
  n = encode_client_info(out, 7, 0xdeadbeef, 0x01020304, 99, CLIENT_STOCK_SHAPES, "rm125\n12\nAnn");
  ASSERT_EQ(n, 41 + 12 + 1);
  EXPECT_EQ(out[n - 1], 0);
  EXPECT_EQ(read_u32(out + 9), 0x01020304u);
  EXPECT_STREQ((const char*)out + 41, "rm125\n12\nAnn");
  p = client_round_trip(out, n);
  EXPECT_EQ(p.client_id, 7u);
  EXPECT_EQ(p.nonce, 0xdeadbeefu);
  EXPECT_EQ(p.signature_seed, 99u);
  EXPECT_EQ(p.capabilities, (uint32_t)CLIENT_STOCK_SHAPES);

  // The three race packets share one 13-byte layout and differ only in their type.
  struct RacePacket {
    int type;
  } race_types[] = {{PACKET_TRACK_ACK}, {PACKET_READY}, {PACKET_RESTART_ACK}};
  for (const RacePacket& t : race_types) {
    n = encode_client_race_packet(out, t.type, 5, 6, 0x11223344);
    ASSERT_EQ(n, 13);
    p = client_round_trip(out, n);
    EXPECT_EQ(p.type, t.type);
    EXPECT_EQ(p.race_id, 0x11223344u);
  }

  // The bike ack is four bytes longer than a race packet and carries the highest slot.
  n = encode_bike_ack(out, 1, 2, 3, 17);
  ASSERT_EQ(n, 17);
  EXPECT_EQ(client_round_trip(out, n).highest_slot, 17u);

  // A state is 60 bytes and carries both ticks and the whole BikeState, which is compared byte for
  // byte.
  n = encode_state(out, 1, 2, 3, 1000, 990, &state);
  ASSERT_EQ(n, 60);
  p = client_round_trip(out, n);
  EXPECT_EQ(p.server_tick, 1000u);
  EXPECT_EQ(p.client_tick, 990u);
  EXPECT_EQ(0, memcmp(p.state.bytes, state.bytes, BIKE_STATE_SIZE));

  // A restart request is 13 bytes with byte 9 set to 1. A disconnect, at 9 bytes, is the shortest
  // client packet.
  n = encode_restart_request(out, 1, 2);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(out[9], 1);
  EXPECT_EQ(client_round_trip(out, n).type, PACKET_RESTART_REQUEST);
  ASSERT_EQ(encode_disconnect(out, 1, 2), 9);

  // A reliable message has 14 bytes of head, so a 5-byte payload makes 19.
  n = encode_client_reliable(out, 1, 2, 77, RELIABLE_CHAT, "hello", 5);
  ASSERT_EQ(n, 19);
  p = client_round_trip(out, n);
  EXPECT_EQ(p.sequence, 77u);
  EXPECT_EQ(p.kind, RELIABLE_CHAT);
  EXPECT_EQ(p.payload_length, 5);
  // This is the payload boundary: NET_RELIABLE_PAYLOAD_MAX bytes encode to 14 + 466, and one more
  // byte makes the encoder return 0.
  std::string longest(NET_RELIABLE_PAYLOAD_MAX, 'x');
  EXPECT_EQ(encode_client_reliable(out, 1, 2, 0, RELIABLE_CHAT, longest.data(), (int)longest.size()), 14 + 466);
  EXPECT_EQ(encode_client_reliable(out, 1, 2, 0, RELIABLE_CHAT, longest.data(), 467), 0);

  n = encode_client_ack(out, 1, 2, 9);
  ASSERT_EQ(n, 13);
  EXPECT_EQ(client_round_trip(out, n).sequence, 9u);
}

TEST(Packets, server_packets_decode_to_what_was_encoded) {
  uint8_t out[NET_DATAGRAM_MAX + 2];
  ServerPacket p;
  uint8_t hash[20];
  // Each hash byte differs from its neighbours, so `memcmp` catches a shifted or partial copy.
  for (int i = 0; i < 20; i++) hash[i] = (uint8_t)(i * 13);

  int n = encode_version_reply(out, 4, 0xabcdef01, 6);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.client_id, 4u);
  EXPECT_EQ(p.nonce, 0xabcdef01u);
  EXPECT_EQ(p.version, 6u);

  // A race packet is 37 fixed bytes plus the track name's 10 characters, with no terminator
  // counted in the length.
  n = encode_race(out, 42, 7680, 3, 1920, hash, "rabbithill");
  ASSERT_EQ(n, 37 + 10);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.race_id, 42u);
  EXPECT_EQ(p.time_limit, 7680u);
  EXPECT_EQ(p.laps, 3u);
  EXPECT_EQ(p.start_tick, 1920u);
  EXPECT_EQ(0, memcmp(p.track_hash, hash, 20));
  EXPECT_STREQ(p.text, "rabbithill");

  // Rider info and grid come from one encoder and differ only in their type.
  for (int type : {(int)PACKET_RIDER_INFO, (int)PACKET_GRID}) {
    n = encode_rider_packet(out, type, 42, 3, "kx125|||||\n7\nBo");
    ASSERT_TRUE(decode_server_packet(out, n, &p));
    EXPECT_EQ(p.type, type);
    EXPECT_EQ(p.slot, 3u);
    EXPECT_STREQ(p.text, "kx125|||||\n7\nBo");
  }

  n = encode_time(out, 42, 5000, 4990);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.server_tick, 5000u);
  EXPECT_EQ(p.echoed_tick, 4990u);

  PacketWriter w;
  // The states packet is built in three steps: `begin_states` writes the head, each
  // `put_state_record` appends a record, and `end_states` writes the count and returns the length,
  // 17 + 2 × 47 = 111.
  begin_states(&w, out, 42, 5000, 4990);
  BikeState a = sample_state(1), b = sample_state(2);
  put_state_record(&w, 2, 30, 4980, &a);
  // A ping of 70000 does not fit in 16 bits, which the decoded record at index 1 shows as 65535.
  put_state_record(&w, 150, 70000, 4984, &b);
  n = end_states(&w, 2);
  ASSERT_EQ(n, 17 + 2 * 47);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  ASSERT_EQ(p.record_count, 2);
  EXPECT_FALSE(p.records_short);
  StateRecord r;
  state_record_at(&p, 1, &r);
  EXPECT_EQ(r.slot, 150);
  EXPECT_EQ(r.ping, 65535);  // a ping beyond 16 bits is sent as the most there is
  EXPECT_EQ(r.tick, 4984u);
  EXPECT_EQ(0, memcmp(r.state.bytes, b.bytes, BIKE_STATE_SIZE));

  n = encode_restart(out, 43);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.race_id, 43u);
  n = encode_kicked(out, "Wrong password");
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_STREQ(p.text, "Wrong password");
  n = encode_server_reliable(out, 8, RELIABLE_COMMAND, "sendready", 9);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.sequence, 8u);
  EXPECT_EQ(p.kind, RELIABLE_COMMAND);
  EXPECT_EQ(std::string((const char*)p.payload, p.payload_length), "sendready");
  n = encode_server_ack(out, 8);
  ASSERT_TRUE(decode_server_packet(out, n, &p));
  EXPECT_EQ(p.sequence, 8u);
}

// The count written (3) claims one record more than the two appended.
TEST(Packets, a_states_packet_declaring_more_records_than_it_holds_yields_only_whole_ones) {
  uint8_t out[NET_DATAGRAM_MAX + 2];
  PacketWriter w;
  begin_states(&w, out, 1, 100, 0);
  BikeState s = sample_state(5);
  put_state_record(&w, 0, 0, 96, &s);
  put_state_record(&w, 1, 0, 96, &s);
  int n = end_states(&w, 3);
  // With `extra` 0 the third record is missing whole. With 46 it has 46 filler bytes of 47, one
  // short. Either way the decoder keeps the two whole records and sets `records_short` instead of
  // refusing the packet.
  for (int extra : {0, 46}) {  // a third record missing whole, or by one byte
    std::vector<uint8_t> bytes(out, out + n);
    bytes.resize(n + extra, 0x55);
    // The padding past `n + extra` keeps any read beyond the length inside the vector; only the
    // length argument tells the decoder where the datagram ends.
    bytes.resize(NET_DATAGRAM_MAX + 2);
    ServerPacket p;
    ASSERT_TRUE(decode_server_packet(bytes.data(), n + extra, &p));
    EXPECT_EQ(p.record_count, 2) << extra;
    EXPECT_TRUE(p.records_short) << extra;
  }
}

// Each case is refused for a different reason: a length one off what the type needs (hello is 12
// or 14 around 13), a missing terminator, a payload one past the maximum, an unknown type, or a
// size above a datagram.
TEST(Packets, datagrams_of_the_wrong_length_or_type_are_refused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool client;  // decoded as the server reads it, else as the client does
  } cases[] = {
      {"empty", {}, true},
      {"empty to the client", {}, false},
      {"unknown client type", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {"hello one byte short", std::vector<uint8_t>(12, 0), true},
      {"hello one byte long", std::vector<uint8_t>(14, 0), true},
      {"client info without its terminator", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a'}, true},
      {"state of 59 bytes", [] { std::vector<uint8_t> v(59, 0); v[0] = 11; return v; }(), true},
      {"bike ack of 13 bytes", [] { std::vector<uint8_t> v(13, 0); v[0] = 7; return v; }(), true},
      {"reliable without its kind", [] { std::vector<uint8_t> v(13, 0); v[0] = 17; return v; }(), true},
      {"reliable payload of 467", [] { std::vector<uint8_t> v(14 + 467, 0); v[0] = 17; return v; }(), true},
      {"disconnect of 8 bytes", [] { std::vector<uint8_t> v(8, 0); v[0] = 15; return v; }(), true},
      {"version reply of 12 bytes", [] { std::vector<uint8_t> v(12, 0); v[0] = 2; return v; }(), false},
      {"race without the whole hash", [] { std::vector<uint8_t> v(36, 0); v[0] = 4; return v; }(), false},
      {"states without the count", [] { std::vector<uint8_t> v(16, 0); v[0] = 11; return v; }(), false},
      {"unknown server type", {99, 1, 2, 3}, false},
      {"reliable without its kind to the client", {17, 0, 0, 0, 0}, false},
      {"longer than a datagram", std::vector<uint8_t>(NET_DATAGRAM_MAX + 1, 0), true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.bytes;
    int length = (int)bytes.size();
    // Only `length`, taken before padding, tells the decoder the size; the padding just keeps
    // stray reads in bounds.
    bytes.resize(NET_DATAGRAM_MAX + 2);
    ClientPacket cp;
    ServerPacket sp;
    // The `client` flag picks which side's decoder reads the bytes.
    bool ok = c.client ? decode_client_packet(bytes.data(), length, &cp) : decode_server_packet(bytes.data(), length, &sp);
    EXPECT_FALSE(ok) << c.name;
  }
}

TEST(Packets, the_password_proof_is_the_digest_of_password_and_nonce_with_four_bytes_reversed) {
  uint8_t expected[DIGEST_SIZE];
  Digest d;
  digest_init(&d);
  // The expected digest is taken over the password "x" followed by the nonce 1 as the four bytes
  // 1, 0, 0, 0.
  const uint8_t five[5] = {'x', 1, 0, 0, 0};
  digest_update(&d, five, 5);
  digest_final(&d, expected);
  uint32_t proof = password_proof("x", 1);
  uint8_t out[NET_DATAGRAM_MAX + 1];
  encode_client_info(out, 0, 1, proof, 0, 0, "");
  // The proof written at offsets 9 to 12 holds the digest's first four bytes in reverse order.
  EXPECT_EQ(out[9], expected[3]);
  EXPECT_EQ(out[10], expected[2]);
  EXPECT_EQ(out[11], expected[1]);
  EXPECT_EQ(out[12], expected[0]);
  // Changing either the nonce or the password changes the proof.
  EXPECT_NE(password_proof("x", 2), proof);
  EXPECT_NE(password_proof("y", 1), proof);
}

TEST(Packets, rider_text_long_form_short_form_and_parsing) {
  RiderText r = {};
  strcpy(r.bike, "yz250f");
  strcpy(r.gear, "@rider_body-alt1.png");
  strcpy(r.bike_texture, "");
  strcpy(r.wheel_texture, "@wheels-alt2.png");
  strcpy(r.helmet, "@rider_head-alt3.png");
  strcpy(r.number, "123");
  strcpy(r.name, "Ann Example");
  char text[1024];
  // The long form joins the bike and the four texture fields with '|', so the empty bike texture
  // leaves "||", then puts the number and the name on lines of their own.
  int n = format_rider_text(&r, text, NET_RIDER_TEXT_RELIABLE);
  EXPECT_STREQ(text, "yz250f|@rider_body-alt1.png||@wheels-alt2.png|@rider_head-alt3.png\n123\nAnn Example");
  EXPECT_EQ(n, (int)strlen(text));
  RiderText back;
  parse_rider_text(text, &back);
  EXPECT_STREQ(back.bike, "yz250f");
  EXPECT_STREQ(back.gear, r.gear);
  EXPECT_STREQ(back.bike_texture, "");
  EXPECT_STREQ(back.wheel_texture, r.wheel_texture);
  EXPECT_STREQ(back.helmet, r.helmet);
  EXPECT_STREQ(back.number, "123");
  EXPECT_STREQ(back.name, "Ann Example");

  // Too little room: bike, number, name only.
  format_rider_text(&r, text, 40);
  // The long form needs 82 characters, more than the 40 allowed, so only the 22-character short
  // form is written; parsing it leaves the texture fields empty.
  EXPECT_STREQ(text, "yz250f\n123\nAnn Example");
  parse_rider_text(text, &back);
  EXPECT_STREQ(back.bike, "yz250f");
  EXPECT_STREQ(back.helmet, "");
  EXPECT_STREQ(back.name, "Ann Example");

  // Empty text parses to empty fields, a number is cut to three characters ("12345" gives "123"),
  // and lines after the name are ignored.
  struct Case {
    const char* text;
    const char* bike;
    const char* number;
    const char* name;
  } cases[] = {
      {"", "", "", ""},
      {"kx125", "kx125", "", ""},
      {"kx125\n12345\nBo\nextra", "kx125", "123", "Bo"},
      {"a|b|c|d|e|f|g\n1\nX", "a", "1", "X"},
  };
  for (const Case& c : cases) {
    parse_rider_text(c.text, &back);
    EXPECT_STREQ(back.bike, c.bike) << c.text;
    EXPECT_STREQ(back.number, c.number) << c.text;
    EXPECT_STREQ(back.name, c.name) << c.text;
  }
  parse_rider_text("a|b|c|d|e|f|g\n1\nX", &back);
  // Only four '|' separators are split, so "e|f|g" stays whole in the helmet field.
  EXPECT_STREQ(back.helmet, "e|f|g");  // the fifth field runs to the line end
}

TEST(Packets, addresses_resolve_with_the_port_rule) {
  struct Case {
    const char* text;
    bool resolves;
    uint16_t port;
  } cases[] = {
      {"127.0.0.1:19801", true, 19801},
      {"127.0.0.1", true, 19800},
      {"localhost:19802", true, 19802},
      {"localhost:abc", false, 0},  // looked up whole as a host name
      {"", false, 0},
  };
  for (const Case& c : cases) {
    NetAddress a = {};
    EXPECT_EQ(net_resolve(c.text, NET_DEFAULT_PORT, &a), c.resolves) << c.text;
    if (!c.resolves) continue;
    // The address is compared as a host-order number: 0x7f000001 is 127.0.0.1.
    EXPECT_EQ(a.ip, 0x7f000001u) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
}

TEST(Packets, error_texts_name_the_constant_and_leave_would_block_empty) {
  char buffer[64];
  EXPECT_STREQ(net_error_name(ECONNREFUSED, buffer, sizeof buffer), "ECONNREFUSED");
  EXPECT_STREQ(net_error_name(ENOTSOCK, buffer, sizeof buffer), "ENOTSOCK");
  // Would-block and interrupted calls give an empty name, which lets a caller treat them as no
  // error; an unknown code gives its digits.
  EXPECT_STREQ(net_error_name(EWOULDBLOCK, buffer, sizeof buffer), "");
  EXPECT_STREQ(net_error_name(EINTR, buffer, sizeof buffer), "");
  EXPECT_STREQ(net_error_name(4242, buffer, sizeof buffer), "4242");
  uint8_t byte = 0;
  NetAddress to = {0x7f000001u, 9};
  // Sending on descriptor -1 fails with -1, and `net_error_text` then reports that failure's
  // error.
  EXPECT_EQ(net_send(-1, &byte, 1, &to), -1);
  EXPECT_STREQ(net_error_text(), "EBADF");
}

TEST(Packets, fake_loss_and_lag_hold_back_or_drop_datagrams) {
  uint8_t in[4] = {1, 2, 3, 4}, out[NET_DATAGRAM_MAX + 1];
  LagQueue all_lost;
  // With a lag of 0 and a loss of 100, every random value tried, up to 32767, is dropped, and
  // nothing can be popped.
  lag_queue_init(&all_lost, 0, 100);
  for (int r : {0, 16000, 32699, 32767}) EXPECT_FALSE(lag_queue_push(&all_lost, in, 4, 0, r)) << r;
  EXPECT_EQ(lag_queue_pop(&all_lost, out, 100), -1);
  lag_queue_free(&all_lost);

  LagQueue lagged;
  lag_queue_init(&lagged, 0.5, 30);
  // With a loss of 30 the cut-off is 30 × 327 = 9810: 9809 is dropped and 9810 is kept.
  EXPECT_FALSE(lag_queue_push(&lagged, in, 4, 10.0, 30 * 327 - 1));  // below loss x 327: lost
  ASSERT_TRUE(lag_queue_push(&lagged, in, 4, 10.0, 30 * 327));
  // The datagram was stamped at 10.0 with a lag of 0.5. At 10.49 and at exactly 10.5 nothing comes
  // out; at 10.51 its 4 bytes do.
  EXPECT_EQ(lag_queue_pop(&lagged, out, 10.49), -1);
  EXPECT_EQ(lag_queue_pop(&lagged, out, 10.5), -1);  // delivered only once stamp + lag is earlier
  ASSERT_EQ(lag_queue_pop(&lagged, out, 10.51), 4);
  EXPECT_EQ(out[3], 4);
  std::vector<uint8_t> big(2000, 9);
  // A 2000-byte datagram comes out cut to NET_DATAGRAM_MAX bytes.
  ASSERT_TRUE(lag_queue_push(&lagged, big.data(), (int)big.size(), 11, 32767));
  EXPECT_EQ(lag_queue_pop(&lagged, out, 12), NET_DATAGRAM_MAX);
  // Using 32767 means no push is lost, so exactly LAG_QUEUE_SIZE datagrams fit and the next push
  // is refused.
  for (int i = 0; i < LAG_QUEUE_SIZE; i++) ASSERT_TRUE(lag_queue_push(&lagged, in, 4, 20, 32767));
  EXPECT_FALSE(lag_queue_push(&lagged, in, 4, 20, 32767));  // full
  lag_queue_free(&lagged);
}

}  // namespace
