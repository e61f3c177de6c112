// libFuzzer harness over the client's datagram handler: the session is put
// into the state the first byte names, then every datagram of the input
// (separated by the byte pair 0xff 0x00) is handled as if the server sent it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/world.h"
#include "core/data_lists.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "files/digest.h"
#include "gamedata_digests.h"
#include "net/session.h"
#include "race/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    // Without the game data no track loads and every input would pass untested.
    if (find_game_data(game_data_digest_hex) < 0 || !physics_init()) {
      fprintf(stderr, "fuzz_net_client: no game data (set QV_HOME to the build's bin folder)\n");
      abort();
    }
    settings_reset();
    list_tracks(false);
    RaceConfig config = {};
    config.results_name = "@fuzz_results.txt";
    race_init(&config);
    ready = true;
  }
  if (size < 1) return 0;
  NetConfig config = {"pw", 0, 0, true, nullptr};
  net_init(&config);
  net_connect("127.0.0.1:9");
  net_tick();
  static const int states[] = {NET_CONTACTING, NET_IDENTIFIED, NET_RACE_KNOWN, NET_RIDERS,
                               NET_GRID,       NET_RACING,     NET_RESTARTING, NET_LEAVING};
  net.state = states[data[0] & 7];
  if (net.state != NET_CONTACTING) net.client_id = data[0] >> 3 < NET_NO_SLOT ? data[0] >> 3 : 0;
  uint8_t buffer[NET_DATAGRAM_MAX + 2];
  size_t at = 1;
  while (at < size) {
    size_t end = at;
    while (end + 1 < size && !(data[end] == 0xff && data[end + 1] == 0x00)) end++;
    if (end + 1 >= size) end = size;
    int length = (int)(end - at);
    if (length > NET_DATAGRAM_MAX) length = NET_DATAGRAM_MAX;
    if (length > 0) {
      memcpy(buffer, data + at, length);
      net_handle_datagram(buffer, length);
    }
    game_clock += 0.1;
    at = end + 2;
  }
  net_reset();
  race.online = false;
  return 0;
}
