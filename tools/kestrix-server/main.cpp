// kestrix-server: the command line, the game data, signals and the loop.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "files/digest.h"
#include "gamedata_digests.h"
#include "platform/kuvo.h"
#include "server.h"

// Set only by the signal handler; server_run polls it between iterations of its loop.
static volatile int stop_flag = 0;
static void on_signal(int) { stop_flag = 1; }

static int usage() {
  fputs("usage: kestrix-server [--config FILE] [--port N] [--track FOLDER] [--laps N] [--races N]\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  kuvo_set_headless(true);
  ServerConfig config;
  char error[512];
  // The file first, then the options over it, whatever their order.
  for (int i = 1; i < argc; i++)
    if (!strcmp(argv[i], "--config")) {
      if (i + 1 >= argc) return usage();
      if (!server_read_config(argv[i + 1], &config, error, sizeof error)) {
        fprintf(stderr, "%s\n", error);
        return 1;
      }
    }
  bool track_given = false;
  // The second pass feeds each option to server_config_line as "key=value", the same parser that
  // reads config files. --config is skipped together with its value.
  for (int i = 1; i < argc; i++) {
    static const char* const keys[][2] = {
        {"--port", "port"}, {"--track", "track"}, {"--laps", "laps"}, {"--races", "races"}, {"--config", nullptr}};
    bool matched = false;
    for (const auto& k : keys) {
      if (strcmp(argv[i], k[0])) continue;
      if (i + 1 >= argc) return usage();
      matched = true;
      const char* value = argv[++i];
      if (!k[1]) break;
      // The first --track empties the track list taken from the file, so tracks given on the
      // command line replace it; each later --track adds one.
      if (!strcmp(k[1], "track") && !track_given) config.track_count = 0, track_given = true;
      char line[600];
      snprintf(line, sizeof line, "%s=%s", k[1], value);
      if (!server_config_line(&config, line, error, sizeof error)) {
        fprintf(stderr, "%s: %s\n", argv[i - 1], error);
        return 1;
      }
    }
    if (!matched) {
      fprintf(stderr, "bad option '%s'\n", argv[i]);
      return usage();
    }
  }
  if (find_game_data(game_data_digest_hex) < 0) {
    fputs("Can't find game data\n", stderr);
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // SIGINT and SIGTERM only set the flag, so the loop can stop the server and notify clients.
  // SIGPIPE is ignored.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  if (!server_start(&config, get_time_seconds(), error, sizeof error)) {
    fprintf(stderr, "%s\n", error);
    return 1;
  }
  int status = server_run(&stop_flag);
  kuvo_log(nullptr);
  return status;
}
