// libFuzzer harness over the server's datagram handler: any bytes from any
// of a few addresses, at advancing times, with the timers run in between.
#include <cstdint>
#include <cstring>

#include "files/digest.h"
#include "gamedata_digests.h"
#include "server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  static double now = 1000;
  if (!started) {
    if (find_game_data(game_data_digest_hex) < 0) return 0;
    ServerConfig config;
    config.port = -1;
    config.start_delay = 2;
    config.results_wait = 0.5;
    char error[256];
    if (!server_start(&config, now, error, sizeof error)) return 0;
    started = true;
  }
  // Datagrams separated by the byte pair 0xff 0x00; each first byte picks the sender.
  uint8_t buffer[NET_DATAGRAM_MAX + 2];
  size_t at = 0;
  while (at < size) {
    size_t end = at;
    while (end + 1 < size && !(data[end] == 0xff && data[end + 1] == 0x00)) end++;
    if (end + 1 >= size) end = size;
    if (end > at) {
      NetAddress from = {0x7f000001u, (uint16_t)(40000 + (data[at] & 3))};
      int length = (int)(end - at - 1);
      if (length > NET_DATAGRAM_MAX) length = NET_DATAGRAM_MAX;
      if (length > 0) {
        memcpy(buffer, data + at + 1, length);
        server_handle(buffer, length, &from, now);
      }
    }
    now += 0.01;
    server_poll(now);
    at = end + 2;
  }
  return 0;
}
