// libFuzzer harness over the server's datagram handler: any bytes from any
// of a few addresses, at advancing times, with the timers run in between.
// Datagrams are separated by the byte pair 0xff 0x00; each one's first byte
// picks the sender (bits 0-1) and whether the harness writes in the client
// id and nonce the server gave that sender (bit 2) and the race id it was
// last announced (bit 3; in a reliable message, the payload's first field):
// without them the fuzzer could never guess a fresh
// random nonce and would not get past the handshake.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/digest.h"
#include "gamedata_digests.h"
#include "server.h"

namespace {

struct Sender {
  uint32_t id, nonce, race_id;
};

void put_u32_at(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// What the server answered: a version reply or a race announcement to this sender.
void learn(Sender* s) {
  int length;
  const uint8_t* sent = server_last_sent(&length);
  if (length == 13 && sent[0] == 2) s->id = read_u32(sent + 1), s->nonce = read_u32(sent + 5);
  if (length >= 37 && sent[0] == 4) s->race_id = read_u32(sent + 1);
  if (length == 5 && sent[0] == 14) s->race_id = read_u32(sent + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  static double now = 1000;
  static Sender senders[4];
  if (!started) {
    // Without the game data no track loads and every input would pass untested.
    if (find_game_data(game_data_digest_hex) < 0) {
      fprintf(stderr, "fuzz_server: no game data (set QV_HOME to the build's bin folder)\n");
      abort();
    }
    ServerConfig config;
    config.port = -1;
    config.start_delay = 2;
    config.results_wait = 0.5;
    char uploads[] = "/tmp/kx_fuzz_server_XXXXXX";
    if (mkdtemp(uploads)) snprintf(config.upload_folder, sizeof config.upload_folder, "%s", uploads);
    config.upload_limit = 4096;
    char error[256];
    if (!server_start(&config, now, error, sizeof error)) {
      fprintf(stderr, "fuzz_server: %s\n", error);
      abort();
    }
    started = true;
  }
  uint8_t buffer[NET_DATAGRAM_MAX + 2];
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end + 1 < size && !(data[end] == 0xff && data[end + 1] == 0x00)) end++;
    if (end + 1 >= size) end = size;
    if (end > at) {
      int who = data[at] & 3;
      NetAddress from = {0x7f000001u, (uint16_t)(40000 + who)};
      int length = (int)(end - at - 1);
      if (length > NET_DATAGRAM_MAX) length = NET_DATAGRAM_MAX;
      if (length > 0) {
        memcpy(buffer, data + at + 1, length);
        Sender* s = &senders[who];
        if ((data[at] & 4) && length >= 9) put_u32_at(buffer + 1, s->id), put_u32_at(buffer + 5, s->nonce);
        // A reliable message carries it in its payload (a timing entry's first field).
        int race_at = buffer[0] == 17 ? 14 : 9;
        if ((data[at] & 8) && length >= race_at + 4) put_u32_at(buffer + race_at, s->race_id);
        server_handle(buffer, length, &from, now);
        learn(s);
      }
    }
    now += 0.01;
    server_poll(now);
    at = end + 2;
  }
  return 0;
}
