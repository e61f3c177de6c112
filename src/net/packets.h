// The online race's datagrams, both ways: little-endian fields at fixed
// offsets, string tails that end with the datagram, the password proof, the
// rider info text, and the delay queue that fakes lag and loss for testing.
// Nothing here allocates or touches a socket.
#pragma once
#include <cstdint>

#include "demos/bike_state.h"

enum {
  NET_DATAGRAM_MAX = 1023,       // longer datagrams are cut to this
  NET_CLIENT_VERSION = 21,
  NET_PROTOCOL_VERSION = 6,
  NET_NO_SLOT = 160,             // no client id, no grid slot
  NET_RELIABLE_PAYLOAD_MAX = 466,
  NET_RIDER_TEXT_CLIENT_INFO = 982,  // room for the rider text in client info
  NET_RIDER_TEXT_RELIABLE = 465,     // ... and in a reliable message
  NET_STATE_RECORD_SIZE = 47,
  NET_CLIENT_BLOCK_SIZE = 28,
  NET_FILE_PART_MAX = 256,
};

// Client to server.
enum ClientPacketType {
  PACKET_HELLO = 0,
  PACKET_CLIENT_INFO = 3,
  PACKET_TRACK_ACK = 5,
  PACKET_BIKE_ACK = 7,
  PACKET_READY = 9,
  PACKET_STATE = 11,
  PACKET_RESTART_REQUEST = 13,
  PACKET_RESTART_ACK = 14,
  PACKET_DISCONNECT = 15,
  PACKET_RELIABLE = 17,
  PACKET_RELIABLE_ACK = 18,
};

// Server to client.
enum ServerPacketType {
  PACKET_SERVER_FULL = 1,
  PACKET_VERSION_REPLY = 2,
  PACKET_RACE = 4,
  PACKET_RIDER_INFO = 6,
  PACKET_GRID = 8,
  PACKET_TIME = 10,
  PACKET_STATES = 11,
  PACKET_VALUE = 13,
  PACKET_RESTART = 14,
  PACKET_DISCONNECTED = 15,
  PACKET_KICKED = 16,
  // 17 and 18 as from the client, without client id and nonce.
};

// Kinds of reliable messages.
enum ReliableKind {
  RELIABLE_RIDER_INFO = 3,
  RELIABLE_CHAT = 19,
  RELIABLE_TIMING = 21,
  RELIABLE_COMMAND = 24,
};

// What the hello's implementation value says: a client of this program.
constexpr uint32_t NET_HELLO_MAGIC = 0x5854534bu;  // "KSTX"

// The client info's 28-byte block: the seed of the client's integrity
// signature, then capability bits, then zeros.
enum { CLIENT_STOCK_SHAPES = 1 };

// One client packet, decoded. Text and payload point into the datagram,
// which the decoder has terminated at its length.
struct ClientPacket {
  int type;
  uint32_t client_id, nonce;
  uint32_t race_id;
  bool password_given;    // hello
  uint32_t hello_value;   // hello [5..8]
  uint32_t version;       // hello
  uint32_t proof;         // client info
  uint32_t signature_seed, capabilities;  // client info block
  uint32_t highest_slot;  // bike acknowledgment
  uint32_t server_tick, client_tick;  // state
  BikeState state;
  uint32_t sequence;      // reliable message and acknowledgment
  int kind;
  const uint8_t* payload;
  int payload_length;
  const char* text;       // client info rider text
};

// Server packets as the client reads them.
struct StateRecord {
  int slot, ping;
  uint32_t tick;
  BikeState state;
};

struct ServerPacket {
  int type;
  uint32_t client_id, nonce, version;  // version reply
  uint32_t race_id;
  uint32_t time_limit, laps, start_tick;  // race
  uint8_t track_hash[20];
  uint32_t slot;                 // rider info: bike slot; grid: grid slot
  uint32_t server_tick, echoed_tick;
  int record_count;              // records that fit
  bool records_short;            // the declared count ran past the end
  const uint8_t* records;        // record_count x 47 bytes
  uint32_t value;                // 13; restart: the new race id
  uint32_t sequence;
  int kind;
  const uint8_t* payload;
  int payload_length;
  const char* text;              // track name, rider text, kick message
};

// A little-endian writer into a fixed buffer; overflow is latched.
struct PacketWriter {
  uint8_t* bytes;
  int size, length;
  bool overflow;
};
void writer_init(PacketWriter* w, uint8_t* bytes, int size);
void put_u8(PacketWriter* w, uint32_t v);
void put_u16(PacketWriter* w, uint32_t v);
void put_u32(PacketWriter* w, uint32_t v);
void put_bytes(PacketWriter* w, const void* bytes, int count);
// The text without its terminator (string tails end with the datagram).
void put_text(PacketWriter* w, const char* text);
uint32_t read_u16(const uint8_t* p);
uint32_t read_u32(const uint8_t* p);

// Each encoder writes into out (at least NET_DATAGRAM_MAX + 1 bytes) and
// returns the length, or 0 when the packet does not fit.
int encode_hello(uint8_t* out, bool password_given);
int encode_client_info(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t proof, uint32_t signature_seed,
                       uint32_t capabilities, const char* rider_text);
// Track, bike and restart acknowledgments and ready: [0] type, id, nonce, race id.
int encode_client_race_packet(uint8_t* out, int type, uint32_t client_id, uint32_t nonce, uint32_t race_id);
int encode_bike_ack(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t race_id, uint32_t highest_slot);
int encode_state(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t race_id, uint32_t server_tick,
                 uint32_t client_tick, const BikeState* state);
int encode_restart_request(uint8_t* out, uint32_t client_id, uint32_t nonce);
int encode_disconnect(uint8_t* out, uint32_t client_id, uint32_t nonce);
int encode_client_reliable(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t sequence, int kind,
                           const void* payload, int length);
int encode_client_ack(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t sequence);

int encode_server_full(uint8_t* out);
int encode_version_reply(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t version);
int encode_race(uint8_t* out, uint32_t race_id, uint32_t time_limit, uint32_t laps, uint32_t start_tick,
                const uint8_t hash[20], const char* track);
// Rider info (type 6) and grid assignment (type 8).
int encode_rider_packet(uint8_t* out, int type, uint32_t race_id, uint32_t slot, const char* rider_text);
int encode_time(uint8_t* out, uint32_t race_id, uint32_t server_tick, uint32_t echoed_tick);
// The header of a states packet; records follow with put_state_record.
void begin_states(PacketWriter* w, uint8_t* out, uint32_t race_id, uint32_t server_tick, uint32_t echoed_tick);
void put_state_record(PacketWriter* w, int slot, int ping, uint32_t tick, const BikeState* state);
// Writes the record count into the header; returns the length.
int end_states(PacketWriter* w, int count);
int encode_value(uint8_t* out, uint32_t value);
int encode_restart(uint8_t* out, uint32_t race_id);
int encode_disconnected(uint8_t* out);
int encode_kicked(uint8_t* out, const char* message);
int encode_server_reliable(uint8_t* out, uint32_t sequence, int kind, const void* payload, int length);
int encode_server_ack(uint8_t* out, uint32_t sequence);

// Decoders check the type's exact length (or its least length where a tail
// follows) and return false for anything else. The datagram must have one
// writable byte past length: string tails are terminated there.
bool decode_client_packet(uint8_t* bytes, int length, ClientPacket* out);
bool decode_server_packet(uint8_t* bytes, int length, ServerPacket* out);
void state_record_at(const ServerPacket* packet, int index, StateRecord* out);

// The proof of a password for a nonce: RIPEMD-160 of the password's
// characters and the nonce's four bytes, its first four bytes reversed.
uint32_t password_proof(const char* password, uint32_t nonce);

// The signature whose bits the client's state records carry (bit 0 of
// byte 19), from the seed it sends in client info and the connection's nonce.
uint32_t integrity_signature(uint32_t seed, uint32_t nonce);

// Rider info as it travels.
struct RiderText {
  char bike[64], gear[128], bike_texture[128], wheel_texture[128], helmet[128];
  char number[4];
  char name[64];
};
// The long form "%s|%s|%s|%s|%s\n%s\n%s" when it fits in `room` bytes,
// else the short form "%s\n%s\n%s" (bike, number, name). Returns the length.
int format_rider_text(const RiderText* info, char* out, int room);
// The first line split at '|' into up to five fields, three characters of
// the second line, the third line whole (each cut to its field).
void parse_rider_text(const char* text, RiderText* out);

// Artificial lag and loss of received datagrams: up to 1024 waiting, each
// stamped with the clock when read; dropped when a draw in 0 ... 32767 is
// below loss x 327; handed on once stamp + lag is before the clock.
enum { LAG_QUEUE_SIZE = 1024 };
struct LagEntry {
  double stamp;
  int length;
  uint8_t bytes[NET_DATAGRAM_MAX + 1];
};
struct LagQueue {
  LagEntry* entries;  // LAG_QUEUE_SIZE, allocated once
  int first, count;
  double lag;  // seconds
  int loss;    // percent
};
void lag_queue_init(LagQueue* q, double lag_seconds, int loss_percent);
void lag_queue_free(LagQueue* q);
// A datagram just read; random15 is a draw in 0 ... 32767. False when lost
// (or the queue is full).
bool lag_queue_push(LagQueue* q, const uint8_t* bytes, int length, double clock, int random15);
// The oldest datagram whose time has come, copied out; its length or -1.
int lag_queue_pop(LagQueue* q, uint8_t* out, double clock);
