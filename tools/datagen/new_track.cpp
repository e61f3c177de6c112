// "kestrix-datagen newtrack": a complete track from a seed, written into the
// player's home folder where the game lists it, robot lines included.
#include "datagen.h"

#include "files/data.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Parses the newtrack options, checks the seed and the name, builds a design from the seed and
// writes it as a folder under the home data folder, then rides the robot lines on that folder.
// Usage errors return 2, while failures to build, place or write the track return 1.
static int usage() {
  fprintf(stderr, "usage: kestrix-datagen newtrack --seed N --name NAME [--style outdoor|stadium|sand]\n");
  return 2;
}

// Folder names are data names: lower case letters, digits, '_' and '-'.
static bool good_name(const char* name) {
  // A name can only hold lower-case letters, digits, '_' and '-', so it can contain no '/' or '.',
  // and the folder lands directly under the home folder.
  size_t n = strlen(name);
  if (n == 0 || n > 40) return false;
  for (size_t k = 0; k < n; k++)
    if (!islower((unsigned char)name[k]) && !isdigit((unsigned char)name[k]) && name[k] != '_' && name[k] != '-')
      return false;
  return true;
}

// Robot lines are ridden on the track as the game loads it, with the
// bikes of the installed game data: a scratch folder holds links to both.
static bool ride_robot_lines(const TrackDesign* d, const std::string& folder) {
  // The installed game data is found through one of its files, and that file's path becomes the
  // target of the data link.
  const DataEntry* data = data_find("startgate.zm");
  if (!data) {
    fprintf(stderr, "kestrix-datagen: can't find the game data to ride the robot lines on\n");
    return false;
  }
  char scratch[] = "/tmp/kestrix-newtrack-XXXXXX";
  if (!mkdtemp(scratch)) return report_failure("a scratch folder");
  // The track link carries the design's folder name, beside it sits the data link, and
  // write_robot_lines then uses the scratch folder as its root.
  std::string track_link = std::string(scratch) + "/" + d->folder, data_link = std::string(scratch) + "/zzzz.saf";
  bool ok = symlink(folder.c_str(), track_link.c_str()) == 0 && symlink(data->path, data_link.c_str()) == 0;
  ok = ok && write_robot_lines(d, scratch);
  // Both links and the scratch folder are removed whether or not the ride succeeded; rmdir only
  // works once the links are gone.
  unlink(track_link.c_str());
  unlink(data_link.c_str());
  rmdir(scratch);
  return ok;
}

int new_track(int argc, char** argv, const char* program) {
  (void)program;
  const char* seed_text = nullptr;
  const char* name = nullptr;
  TrackStyle style = STYLE_OUTDOOR;
  for (int k = 0; k < argc; k++) {
    // Every option takes a value, so a flag in the last slot ends in the usage message.
    if (k + 1 >= argc) return usage();
    if (!strcmp(argv[k], "--seed")) {
      seed_text = argv[++k];
    } else if (!strcmp(argv[k], "--name")) {
      name = argv[++k];
    } else if (!strcmp(argv[k], "--style")) {
      if (!track_style_from_name(argv[++k], &style)) {
        fprintf(stderr, "kestrix-datagen: unknown style '%s' (outdoor, stadium or sand)\n", argv[k]);
        return 2;
      }
    } else {
      return usage();
    }
  }
  if (!seed_text || !name) return usage();
  char* end = nullptr;
  errno = 0;
  unsigned long seed = strtoul(seed_text, &end, 10);
  // With a 32-bit long, strtoul turns "-1" into 4294967295 without an error, which passes the
  // range test, so a leading '-' is rejected on its own.
  if (!*seed_text || *end || errno || seed > 0xffffffffUL || seed_text[0] == '-') {
    fprintf(stderr, "kestrix-datagen: the seed must be a whole number from 0 to 4294967295\n");
    return 2;
  }
  if (!good_name(name)) {
    fprintf(stderr, "kestrix-datagen: a track name is 1 to 40 lower-case letters, digits, '_' or '-'\n");
    return 2;
  }
  // Static storage keeps the generated track off the stack.
  static SeededTrack track;
  char error[256];
  if (!seeded_design((uint32_t)seed, style, name, name, &track, error, sizeof error)) {
    fprintf(stderr, "kestrix-datagen: %s\n", error);
    return 1;
  }
  data_folders_init();
  const char* home = data_home_folder();
  if (!home || !data_create_home_folder()) {
    fprintf(stderr, "kestrix-datagen: can't make the home folder\n");
    return 1;
  }
  std::string root = home;
  // A home of "/h/" would otherwise give "/h//name".
  if (!root.empty() && root.back() == '/') root.pop_back();
  std::string folder = root + "/" + name;
  struct stat st;
  // An existing folder with a terrain.hf is taken as an earlier track and written over; any other
  // existing path under this name is refused.
  if (stat(folder.c_str(), &st) == 0 && stat((folder + "/terrain.hf").c_str(), &st) != 0) {
    fprintf(stderr, "kestrix-datagen: %s exists and is not a track folder\n", folder.c_str());
    return 1;
  }
  // The robot lines are ridden on the folder write_track has just filled, so the writing has to
  // come first.
  if (!write_track(&track.design, root.c_str()) || !ride_robot_lines(&track.design, folder)) return 1;
  report_track(&track.design, stdout);
  printf("kestrix-datagen: wrote %s\n", folder.c_str());
  return 0;
}
