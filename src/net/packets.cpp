// Encoding and checking every datagram of the online race, the password
// proof, the rider info text and the fake lag and loss queue.
#include "net/packets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/helpers.h"
#include "files/digest.h"

// Sets the writer to an empty buffer of size bytes with the overflow latch cleared; a writer that
// is reused needs this call again, or the latch from its last packet keeps failing every put.
void writer_init(PacketWriter* w, uint8_t* bytes, int size) { *w = {bytes, size, 0, false}; }

// Checks whether count more bytes fit. Once one put fails, the latch stays set, so later smaller
// puts are refused too and a packet can never come out with a field missing from its middle.
// Example: size 10, length 8, count 4 fails; a following count 1 fails as well.
static bool room(PacketWriter* w, int count) {
  if (w->overflow || count > w->size - w->length) {
    w->overflow = true;
    return false;
  }
  return true;
}

void put_u8(PacketWriter* w, uint32_t v) {
  if (room(w, 1)) w->bytes[w->length++] = (uint8_t)v;
}

// Low byte first. Only the low 16 bits of v are kept, so 0x12345 goes out as 0x45, 0x23.
void put_u16(PacketWriter* w, uint32_t v) {
  if (!room(w, 2)) return;
  w->bytes[w->length++] = (uint8_t)v;
  w->bytes[w->length++] = (uint8_t)(v >> 8);
}

void put_u32(PacketWriter* w, uint32_t v) {
  if (!room(w, 4)) return;
  for (int i = 0; i < 4; i++) w->bytes[w->length++] = (uint8_t)(v >> (8 * i));
}

// A count of zero or less writes nothing and leaves the latch alone, so an empty payload or text
// is not an overflow.
void put_bytes(PacketWriter* w, const void* bytes, int count) {
  if (count <= 0 || !room(w, count)) return;
  memcpy(w->bytes + w->length, bytes, count);
  w->length += count;
}

// A null text writes nothing, the same as an empty one.
void put_text(PacketWriter* w, const char* text) { put_bytes(w, text, text ? (int)strlen(text) : 0); }

// Little-endian reads with no bounds check: the caller must have checked that 2 or 4 bytes are
// there.
uint32_t read_u16(const uint8_t* p) { return p[0] | (uint32_t)p[1] << 8; }
uint32_t read_u32(const uint8_t* p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Gives 0 for any packet that overflowed at any point, so callers test one value and never send a
// truncated datagram.
static int finish(PacketWriter* w) { return w->overflow ? 0 : w->length; }

// Caps every packet at NET_DATAGRAM_MAX, which leaves the byte past the longest datagram free for
// the decoders' terminator. The type byte always sits at offset 0.
static void start(PacketWriter* w, uint8_t* out, int type) {
  writer_init(w, out, NET_DATAGRAM_MAX);
  put_u8(w, type);
}

// --- Client to server ---

int encode_hello(uint8_t* out, bool password_given) {
  PacketWriter w;
  start(&w, out, PACKET_HELLO);
  put_u8(&w, password_given ? 1 : 0);
  // Pads to offset 5, where the decoder reads the magic; with the version at 9 the hello is 13
  // bytes, the exact length decode_client_packet asks for.
  put_u8(&w, 0), put_u16(&w, 0);
  put_u32(&w, NET_HELLO_MAGIC);
  put_u32(&w, NET_CLIENT_VERSION);
  return finish(&w);
}

int encode_client_info(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t proof, uint32_t signature_seed,
                       uint32_t capabilities, const char* rider_text) {
  PacketWriter w;
  start(&w, out, PACKET_CLIENT_INFO);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, proof);
  put_u32(&w, signature_seed), put_u32(&w, capabilities);
  // Seed and capabilities take 8 of the 28-byte block, and these zeros fill the other 20. The text
  // then starts at offset 41: type 1, id, nonce and proof 12, block 28.
  uint8_t zeros[NET_CLIENT_BLOCK_SIZE - 8] = {};
  put_bytes(&w, zeros, sizeof zeros);
  put_text(&w, rider_text);
  // The terminator is sent for this packet because the decoder asks for it as the last byte.
  put_u8(&w, 0);
  return finish(&w);
}

int encode_client_race_packet(uint8_t* out, int type, uint32_t client_id, uint32_t nonce, uint32_t race_id) {
  PacketWriter w;
  start(&w, out, type);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, race_id);
  return finish(&w);
}

int encode_bike_ack(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t race_id, uint32_t highest_slot) {
  PacketWriter w;
  start(&w, out, PACKET_BIKE_ACK);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, race_id), put_u32(&w, highest_slot);
  return finish(&w);
}

int encode_state(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t race_id, uint32_t server_tick,
                 uint32_t client_tick, const BikeState* state) {
  PacketWriter w;
  start(&w, out, PACKET_STATE);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, race_id);
  put_u32(&w, server_tick), put_u32(&w, client_tick);
  // The header before the state is 21 bytes (type plus five u32s); decode_client_packet copies the
  // state from offset 21.
  put_bytes(&w, state->bytes, BIKE_STATE_SIZE);
  return finish(&w);
}

int encode_restart_request(uint8_t* out, uint32_t client_id, uint32_t nonce) {
  PacketWriter w;
  start(&w, out, PACKET_RESTART_REQUEST);
  put_u32(&w, client_id), put_u32(&w, nonce);
  // 9 bytes of header and these 4 make the 13 that decoding asks for; the contents of the last
  // four bytes are not read.
  put_u8(&w, 1), put_u8(&w, 0), put_u16(&w, 0);
  return finish(&w);
}

int encode_disconnect(uint8_t* out, uint32_t client_id, uint32_t nonce) {
  PacketWriter w;
  start(&w, out, PACKET_DISCONNECT);
  put_u32(&w, client_id), put_u32(&w, nonce);
  return finish(&w);
}

int encode_client_reliable(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t sequence, int kind,
                           const void* payload, int length) {
  // A payload out of range yields 0 before anything is written, as an overflow does.
  if (length < 0 || length > NET_RELIABLE_PAYLOAD_MAX) return 0;
  PacketWriter w;
  start(&w, out, PACKET_RELIABLE);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, sequence), put_u8(&w, kind);
  put_bytes(&w, payload, length);
  return finish(&w);
}

int encode_client_ack(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t sequence) {
  PacketWriter w;
  start(&w, out, PACKET_RELIABLE_ACK);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, sequence);
  return finish(&w);
}

// --- Server to client ---

int encode_server_full(uint8_t* out) {
  // One byte that needs no writer: the client decodes this type from the type byte alone.
  out[0] = PACKET_SERVER_FULL;
  return 1;
}

int encode_version_reply(uint8_t* out, uint32_t client_id, uint32_t nonce, uint32_t version) {
  PacketWriter w;
  start(&w, out, PACKET_VERSION_REPLY);
  put_u32(&w, client_id), put_u32(&w, nonce), put_u32(&w, version);
  return finish(&w);
}

int encode_race(uint8_t* out, uint32_t race_id, uint32_t time_limit, uint32_t laps, uint32_t start_tick,
                const uint8_t hash[20], const char* track) {
  PacketWriter w;
  start(&w, out, PACKET_RACE);
  put_u32(&w, race_id), put_u32(&w, time_limit), put_u32(&w, laps), put_u32(&w, start_tick);
  put_bytes(&w, hash, 20);
  put_text(&w, track);
  return finish(&w);
}

int encode_rider_packet(uint8_t* out, int type, uint32_t race_id, uint32_t slot, const char* rider_text) {
  PacketWriter w;
  start(&w, out, type);
  put_u32(&w, race_id), put_u32(&w, slot);
  put_text(&w, rider_text);
  return finish(&w);
}

int encode_time(uint8_t* out, uint32_t race_id, uint32_t server_tick, uint32_t echoed_tick) {
  PacketWriter w;
  start(&w, out, PACKET_TIME);
  put_u32(&w, race_id), put_u32(&w, server_tick), put_u32(&w, echoed_tick);
  return finish(&w);
}

void begin_states(PacketWriter* w, uint8_t* out, uint32_t race_id, uint32_t server_tick, uint32_t echoed_tick) {
  start(w, out, PACKET_STATES);
  // The last u32 holds a count of 0 for now, at offsets 13 to 16; end_states writes over it once
  // the records are counted.
  put_u32(w, race_id), put_u32(w, server_tick), put_u32(w, echoed_tick), put_u32(w, 0);
}

void put_state_record(PacketWriter* w, int slot, int ping, uint32_t tick, const BikeState* state) {
  // Only the low 16 bits of slot are sent.
  put_u16(w, (uint32_t)slot);
  // Ping is clamped to what fits in 16 bits: -5 goes as 0, 70000 as 65535.
  put_u16(w, (uint32_t)(ping < 0 ? 0 : ping > 65535 ? 65535 : ping));
  put_u32(w, tick);
  put_bytes(w, state->bytes, BIKE_STATE_SIZE);
}

int end_states(PacketWriter* w, int count) {
  if (w->overflow) return 0;
  // Writes the count into the placeholder from begin_states, little-endian, at offset 13 = type 1
  // + three u32s. It must not run on a writer that begin_states did not start.
  for (int i = 0; i < 4; i++) w->bytes[13 + i] = (uint8_t)((uint32_t)count >> (8 * i));
  return w->length;
}

int encode_value(uint8_t* out, uint32_t value) {
  PacketWriter w;
  start(&w, out, PACKET_VALUE);
  put_u32(&w, value);
  return finish(&w);
}

int encode_restart(uint8_t* out, uint32_t race_id) {
  PacketWriter w;
  start(&w, out, PACKET_RESTART);
  put_u32(&w, race_id);
  return finish(&w);
}

int encode_disconnected(uint8_t* out) {
  out[0] = PACKET_DISCONNECTED;
  return 1;
}

int encode_kicked(uint8_t* out, const char* message) {
  PacketWriter w;
  start(&w, out, PACKET_KICKED);
  put_text(&w, message);
  return finish(&w);
}

int encode_server_reliable(uint8_t* out, uint32_t sequence, int kind, const void* payload, int length) {
  if (length < 0 || length > NET_RELIABLE_PAYLOAD_MAX) return 0;
  PacketWriter w;
  start(&w, out, PACKET_RELIABLE);
  put_u32(&w, sequence), put_u8(&w, kind);
  put_bytes(&w, payload, length);
  return finish(&w);
}

int encode_server_ack(uint8_t* out, uint32_t sequence) {
  PacketWriter w;
  start(&w, out, PACKET_RELIABLE_ACK);
  put_u32(&w, sequence);
  return finish(&w);
}

// --- Decoding ---

bool decode_client_packet(uint8_t* b, int length, ClientPacket* p) {
  // Zeroes the whole packet first, so fields that a type does not carry read as 0 and pointers as
  // null.
  memset(p, 0, sizeof *p);
  if (length < 1 || length > NET_DATAGRAM_MAX) return false;
  // Writes one byte past the datagram, so every string tail is terminated even when the sender
  // left the terminator out; the buffer needs length + 1 bytes.
  b[length] = 0;
  p->type = b[0];
  if (p->type == PACKET_HELLO) {
    // 13 = type, flag, pad byte, pad u16, magic and version; b[2..4] are skipped.
    if (length != 13) return false;
    p->password_given = b[1] != 0;
    p->hello_value = read_u32(b + 5);
    p->version = read_u32(b + 9);
    return true;
  }
  // Every type other than hello starts with client id and nonce, 9 bytes in all, so a shorter
  // datagram fails here; unknown types still fail in the default case.
  if (length < 9) return false;
  p->client_id = read_u32(b + 1);
  p->nonce = read_u32(b + 5);
  switch (p->type) {
    case PACKET_CLIENT_INFO:
      // The text must end with its terminator, inside the datagram.
      if (length < 42 || b[length - 1] != 0) return false;
      p->proof = read_u32(b + 9);
      p->signature_seed = read_u32(b + 13);
      p->capabilities = read_u32(b + 17);
      // The text runs from offset 41 to the terminator checked above, and that terminator is the
      // last byte, so its 42 minimum allows an empty text.
      p->text = (const char*)b + 41;
      return true;
    case PACKET_TRACK_ACK:
    case PACKET_READY:
    case PACKET_RESTART_ACK:
      if (length != 13) return false;
      p->race_id = read_u32(b + 9);
      return true;
    case PACKET_BIKE_ACK:
      if (length != 17) return false;
      p->race_id = read_u32(b + 9);
      p->highest_slot = read_u32(b + 13);
      return true;
    case PACKET_STATE:
      // Exactly 21 header bytes plus the state, as encode_state writes them.
      if (length != 60) return false;
      p->race_id = read_u32(b + 9);
      p->server_tick = read_u32(b + 13);
      p->client_tick = read_u32(b + 17);
      memcpy(p->state.bytes, b + 21, BIKE_STATE_SIZE);
      return true;
    case PACKET_RESTART_REQUEST:
      return length == 13;
    case PACKET_DISCONNECT:
      return length == 9;
    case PACKET_RELIABLE:
      // 14 = type, id, nonce, sequence and kind; the payload is whatever follows, from 0 to
      // NET_RELIABLE_PAYLOAD_MAX bytes.
      if (length < 14 || length > 14 + NET_RELIABLE_PAYLOAD_MAX) return false;
      p->sequence = read_u32(b + 9);
      p->kind = b[13];
      p->payload = b + 14;
      p->payload_length = length - 14;
      return true;
    case PACKET_RELIABLE_ACK:
      if (length != 13) return false;
      p->sequence = read_u32(b + 9);
      return true;
    default:
      return false;
  }
}

// The server side has no client id or nonce; most types check only a least length, and bytes
// beyond the fields read are ignored.
bool decode_server_packet(uint8_t* b, int length, ServerPacket* p) {
  memset(p, 0, sizeof *p);
  if (length < 1 || length > NET_DATAGRAM_MAX) return false;
  b[length] = 0;
  p->type = b[0];
  switch (p->type) {
    case PACKET_SERVER_FULL:
    case PACKET_DISCONNECTED:
      return true;
    case PACKET_VERSION_REPLY:
      // Only the three fields are read, so a longer reply still decodes.
      if (length < 13) return false;
      p->client_id = read_u32(b + 1), p->nonce = read_u32(b + 5), p->version = read_u32(b + 9);
      return true;
    case PACKET_RACE:
      // 37 = type, four u32s and the 20-byte hash; the track name is the tail, terminated by the
      // byte written past length.
      if (length < 37) return false;
      p->race_id = read_u32(b + 1), p->time_limit = read_u32(b + 5), p->laps = read_u32(b + 9);
      p->start_tick = read_u32(b + 13);
      memcpy(p->track_hash, b + 17, 20);
      p->text = (const char*)b + 37;
      return true;
    case PACKET_RIDER_INFO:
    case PACKET_GRID:
      if (length < 9) return false;
      p->race_id = read_u32(b + 1), p->slot = read_u32(b + 5);
      p->text = (const char*)b + 9;
      return true;
    case PACKET_TIME:
    case PACKET_STATES:
      // Time stops at the echoed tick (13 bytes); states also carry the count at 13, so it needs
      // 17.
      if (length < (p->type == PACKET_TIME ? 13 : 17)) return false;
      p->race_id = read_u32(b + 1), p->server_tick = read_u32(b + 5), p->echoed_tick = read_u32(b + 9);
      if (p->type == PACKET_STATES) {
        uint32_t declared = read_u32(b + 13);
        // Counts the whole records that really arrived. Example: length 111 leaves 94 bytes, which
        // is 2 records of 47; a declared 3 is then cut to 2 and records_short is set.
        uint32_t fit = (uint32_t)(length - 17) / NET_STATE_RECORD_SIZE;
        p->records_short = declared > fit;
        p->record_count = (int)(declared > fit ? fit : declared);
        p->records = b + 17;
      }
      return true;
    case PACKET_VALUE:
    case PACKET_RESTART:
      if (length < 5) return false;
      // Both names get the same u32, so value and restart callers each read their own field.
      p->value = p->race_id = read_u32(b + 1);
      return true;
    case PACKET_KICKED:
      // No length check: a lone type byte gives an empty text, since b[1] holds the terminator.
      p->text = (const char*)b + 1;
      return true;
    case PACKET_RELIABLE:
      // 6 = type, sequence and kind; the payload's length is not capped here, only by
      // NET_DATAGRAM_MAX.
      if (length < 6) return false;
      p->sequence = read_u32(b + 1), p->kind = b[5];
      p->payload = b + 6, p->payload_length = length - 6;
      return true;
    case PACKET_RELIABLE_ACK:
      if (length < 5) return false;
      p->sequence = read_u32(b + 1);
      return true;
    default:
      return false;
  }
}

void state_record_at(const ServerPacket* packet, int index, StateRecord* out) {
  // index must be below record_count; the size_t cast keeps the offset multiply out of int.
  const uint8_t* r = packet->records + (size_t)index * NET_STATE_RECORD_SIZE;
  out->slot = (int)read_u16(r);
  out->ping = (int)read_u16(r + 2);
  out->tick = read_u32(r + 4);
  memcpy(out->state.bytes, r + 8, BIKE_STATE_SIZE);
}

uint32_t password_proof(const char* password, uint32_t nonce) {
  Digest d;
  digest_init(&d);
  // Hashes the characters only, not the terminator; password must not be null.
  digest_update(&d, password, strlen(password));
  // The nonce goes in as its little-endian bytes, so both ends hash the same four bytes whatever
  // their byte order.
  uint8_t n[4] = {(uint8_t)nonce, (uint8_t)(nonce >> 8), (uint8_t)(nonce >> 16), (uint8_t)(nonce >> 24)};
  digest_update(&d, n, 4);
  uint8_t out[DIGEST_SIZE];
  digest_final(&d, out);
  // Bytes [9..12] hold d[3], d[2], d[1], d[0]: little-endian, that is d[3] first.
  return (uint32_t)out[3] | (uint32_t)out[2] << 8 | (uint32_t)out[1] << 16 | (uint32_t)out[0] << 24;
}

// The integrity signature both sides derive from the client's seed and the
// connection's nonce: the first four bytes of RIPEMD-160 over the seed, the
// nonce (both little-endian) and "kestrix-state", read little-endian. The
// client puts one bit of it into every record it encodes (integrity_bit,
// which picks the bit and its flip from a hash of the record); the server
// drops a record whose bit does not match, so records not made by that
// client's encoder for this connection are not relayed.
uint32_t integrity_signature(uint32_t seed, uint32_t nonce) {
  Digest d;
  digest_init(&d);
  uint8_t bytes[8];
  // Seed bytes fill 0..3 and nonce bytes 4..7, each low byte first.
  for (int i = 0; i < 4; i++) bytes[i] = (uint8_t)(seed >> (8 * i)), bytes[4 + i] = (uint8_t)(nonce >> (8 * i));
  digest_update(&d, bytes, 8);
  // 13 is the label's length, so its terminator is not hashed.
  digest_update(&d, "kestrix-state", 13);
  uint8_t out[DIGEST_SIZE];
  digest_final(&d, out);
  return read_u32(out);
}

// --- Rider info text ---

int format_rider_text(const RiderText* r, char* out, int size_room) {
  int n = snprintf(out, size_room, "%s|%s|%s|%s|%s\n%s\n%s", r->bike, r->gear, r->bike_texture, r->wheel_texture,
                   r->helmet, r->number, r->name);
  // snprintf gives the length it would have needed, so n >= size_room means the long form was cut
  // and the short form is tried instead.
  if (n >= 0 && n < size_room) return n;
  n = snprintf(out, size_room, "%s\n%s\n%s", r->bike, r->number, r->name);
  if (n < 0) n = 0;
  // If even the short form is cut, the length is what snprintf stored: size_room - 1 characters.
  return n < size_room ? n : size_room - 1;
}

static void copy_field(char* out, int size, const char* from, int length) {
  // Cuts to leave room for the terminator and treats a negative length as empty, so out always
  // ends up terminated.
  if (length > size - 1) length = size - 1;
  if (length < 0) length = 0;
  memcpy(out, from, length);
  out[length] = 0;
}

void parse_rider_text(const char* text, RiderText* r) {
  memset(r, 0, sizeof *r);
  const char* line_end = strchr(text, '\n');
  // The first line ends at the first newline, or at the end of a text with no newline.
  int first = line_end ? (int)(line_end - text) : (int)strlen(text);
  struct Field {
    char* out;
    int size;
  } fields[5] = {{r->bike, sizeof r->bike},
                 {r->gear, sizeof r->gear},
                 {r->bike_texture, sizeof r->bike_texture},
                 {r->wheel_texture, sizeof r->wheel_texture},
                 {r->helmet, sizeof r->helmet}};
  const char* p = text;
  const char* end = text + first;
  // p <= end lets a trailing empty field through ("a|" gives bike "a", gear empty). When the line
  // runs out early the later fields stay empty: "a|b" fills only bike and gear.
  for (int f = 0; f < 5 && p <= end; f++) {
    const char* bar = (const char*)memchr(p, '|', end - p);
    // The fifth field does not stop at '|': "a|b|c|d|e|f" makes helmet "e|f".
    const char* stop = f < 4 && bar ? bar : end;
    copy_field(fields[f].out, fields[f].size, p, (int)(stop - p));
    // Steps past the bar; after the last field p goes one past end, which ends the loop.
    p = stop + 1;
  }
  // With no newline, number and name stay empty from the memset.
  if (!line_end) return;
  const char* second = line_end + 1;
  const char* second_end = strchr(second, '\n');
  int length = second_end ? (int)(second_end - second) : (int)strlen(second);
  // At most three characters of the second line, within number's four bytes with the terminator.
  copy_field(r->number, sizeof r->number, second, length < 3 ? length : 3);
  if (!second_end) return;
  const char* third = second_end + 1;
  // The name runs to the next newline or the end of the text.
  copy_field(r->name, sizeof r->name, third, (int)strcspn(third, "\n"));
}

// --- Fake lag and loss ---

void lag_queue_init(LagQueue* q, double lag_seconds, int loss_percent) {
  // One fixed ring of LAG_QUEUE_SIZE entries; lag_queue_free must release it.
  q->entries = (LagEntry*)xmalloc(sizeof(LagEntry) * LAG_QUEUE_SIZE);
  q->first = q->count = 0;
  q->lag = lag_seconds;
  q->loss = loss_percent;
}

void lag_queue_free(LagQueue* q) {
  free(q->entries);
  q->entries = nullptr;
  q->first = q->count = 0;
}

bool lag_queue_push(LagQueue* q, const uint8_t* bytes, int length, double clock, int random15) {
  // loss x 327 falls 68 short of 32768: at 100 % every datagram is lost, as asked.
  if (q->loss >= 100 || random15 < q->loss * 327) return false;
  // A full queue drops the new datagram and keeps the older ones.
  if (q->count >= LAG_QUEUE_SIZE || length < 0) return false;
  // Longer datagrams are cut to fit the entry's buffer, as the header says.
  if (length > NET_DATAGRAM_MAX) length = NET_DATAGRAM_MAX;
  // Ring slot after the last entry: first 1020 and count 10 give slot 6.
  LagEntry* e = &q->entries[(q->first + q->count) % LAG_QUEUE_SIZE];
  e->stamp = clock;
  e->length = length;
  memcpy(e->bytes, bytes, length);
  q->count++;
  return true;
}

int lag_queue_pop(LagQueue* q, uint8_t* out, double clock) {
  if (!q->count) return -1;
  LagEntry* e = &q->entries[q->first];
  // Strictly after: with lag 0.2, an entry stamped 1.0 comes out only once the clock passes 1.2,
  // and with lag 0 not within the same clock value. Only the oldest entry is looked at, so entries
  // come out in arrival order.
  if (!(e->stamp + q->lag < clock)) return -1;
  int length = e->length;
  memcpy(out, e->bytes, length);
  // Wraps first back to 0 after the last slot.
  q->first = (q->first + 1) % LAG_QUEUE_SIZE;
  q->count--;
  return length;
}
