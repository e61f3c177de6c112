// Track, demo and texture-variant lists, all read off the data file list.
#include "core/data_lists.h"

#include "core/settings.h"
#include "files/data.h"
#include "files/stream.h"
#include "platform/kuvo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Builds the track and demo lists from the data layer's file list and keeps them in two file-level
// arrays that track_count, track_at, track_display_name, demo_count and demo_at read. Until
// list_tracks or list_demos has run, the counts are 0 and the lookups return null. find_tracks
// finds a track by its terrain file, names it from its "desc", keeps each folder once ignoring
// case and sorts by display name, while find_demos keeps list order. Texture variants are built
// per call into the caller's arrays, and every stored string is interned.
static Array tracks = {nullptr, 0, 0, 0};
static Array demos = {nullptr, 0, 0, 0};
// Reset to 0 each time list_demos rebuilds the demo list.
int demo_page = 0;

// The longest display name kept; a longer first line of "desc" is cut at 255 characters.
enum { DISPLAY_NAME_MAX = 255 };

static bool ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  // Case is ignored, so "RED.PNG" ends with ".png"; a suffix longer than the text never matches.
  return n >= m && !strcasecmp(text + n - m, suffix);
}

static const char* base_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void empty_array(Array* array, int element_size) {
  // Storage is set up only on first use; later calls keep it and reset the count, so old entries
  // are overwritten.
  if (!array->items) array_init(array, element_size);
  array->count = 0;
}

// The first line of the folder's "desc" up to CR, LF, NUL or the end; the
// folder itself when there is no such file or the line is empty.
static const char* read_display_name(const char* folder) {
  char path[DATA_PATH_MAX + 1];
  snprintf(path, sizeof path, "@%s/desc", folder);
  Stream* stream = data_open(path, "rb");
  if (!stream) return folder;
  char name[DISPLAY_NAME_MAX + 1];
  int length = 0, c;
  // Reading stops at a line end, a NUL, any non-positive return of stream_getc, or after
  // DISPLAY_NAME_MAX characters.
  while (length < DISPLAY_NAME_MAX && (c = stream_getc(stream)) > 0 && c != '\r' && c != '\n')
    name[length++] = (char)c;
  name[length] = 0;
  data_close(stream);
  // The name buffer is on the stack, so a non-empty name is interned before returning; an empty
  // line gives back the folder string passed in.
  return length ? intern_string(name) : folder;
}

// Any one of these file names marks its folder as a track.
static const char* const terrain_suffixes[] = {"/terrain.hf", "/terrain.hf.gz", "/terrain.hf.scram",
                                               "/terrain.hf.gz.scram"};

static bool track_goes_before(const TrackEntry* a, const TrackEntry* b) {
  int order = strcasecmp(a->name, b->name);
  // Equal display names fall back to a case-sensitive folder comparison, so the order stays fixed.
  return order < 0 || (order == 0 && strcmp(a->folder, b->folder) < 0);
}

void find_tracks(const char* const* files, Array* list, bool debug) {
  empty_array(list, sizeof(TrackEntry));
  for (int i = 0; files && files[i]; i++) {
    const char* file = files[i];
    bool terrain = false;
    for (const char* suffix : terrain_suffixes) terrain = terrain || ends_with(file, suffix);
    if (!terrain) continue;
    const char* slash = strrchr(file, '/');
    char folder[DATA_PATH_MAX + 1];
    // The folder is everything before the last slash: "rabbithill/terrain.hf.gz" gives
    // "rabbithill". Every suffix starts with '/', so slash is never null here.
    snprintf(folder, sizeof folder, "%.*s", (int)(slash - file), file);
    // A folder holding terrain.hf and terrain.hf.gz is still one track.
    bool known = false;
    // Linear, case-insensitive scan over the tracks found so far.
    for (int j = 0; j < list->count && !known; j++)
      known = !strcasecmp(array_at<TrackEntry>(list, j)->folder, folder);
    if (known) continue;
    TrackEntry entry = {intern_string(folder), nullptr};
    entry.name = read_display_name(entry.folder);
    // A failed append ends the scan and keeps the tracks already listed.
    if (!array_append(list, &entry)) break;
  }
  // Insertion sort: a handful of tracks, and ties fall in folder order.
  for (int i = 1; i < list->count; i++) {
    TrackEntry moving = *array_at<TrackEntry>(list, i);
    int j = i;
    for (; j > 0 && track_goes_before(&moving, array_at<TrackEntry>(list, j - 1)); j--)
      *array_at<TrackEntry>(list, j) = *array_at<TrackEntry>(list, j - 1);
    *array_at<TrackEntry>(list, j) = moving;
  }
  // Logged after sorting, so the lines come in display order.
  if (debug)
    for (int i = 0; i < list->count; i++)
      kuvo_log("%s -> %s\n", array_at<TrackEntry>(list, i)->folder, array_at<TrackEntry>(list, i)->name);
}

void find_demos(const char* const* files, Array* list, bool debug) {
  empty_array(list, sizeof(DemoEntry));
  for (int i = 0; files && files[i]; i++) {
    const char* file = files[i];
    // Only files under "demos/" (any case) ending in ".qvdemo" count: "demos/Run1.qvdemo" gives
    // the name "Run1".
    if (strncasecmp(file, "demos/", 6) || !ends_with(file, ".qvdemo")) continue;
    const char* base = base_name(file);
    char name[DATA_PATH_MAX + 1];
    snprintf(name, sizeof name, "%.*s", (int)(strlen(base) - strlen(".qvdemo")), base);
    DemoEntry entry = {intern_string(file), intern_string(name)};
    if (!array_append(list, &entry)) break;
    if (debug) kuvo_log("%s -> %s\n", entry.file, entry.name);
  }
}

int list_tracks(bool debug) {
  find_tracks(data_file_list(), &tracks, debug);
  // Parallel pointer arrays over the sorted list, freed once settings_set_tracks returns; the
  // interned strings they point to stay.
  const char** folders = (const char**)xmalloc(sizeof(char*) * (tracks.count + 1));
  const char** names = (const char**)xmalloc(sizeof(char*) * (tracks.count + 1));
  for (int i = 0; i < tracks.count; i++) {
    folders[i] = array_at<TrackEntry>(&tracks, i)->folder;
    names[i] = array_at<TrackEntry>(&tracks, i)->name;
  }
  settings_set_tracks(folders, names, tracks.count);
  free(folders);
  free(names);
  return tracks.count;
}

int list_demos(bool debug) {
  find_demos(data_file_list(), &demos, debug);
  demo_page = 0;
  return demos.count;
}

int track_count() { return tracks.count; }
const TrackEntry* track_at(int index) {
  // Any index outside 0..count-1, negative included, gives null.
  return index >= 0 && index < tracks.count ? array_at<TrackEntry>(&tracks, index) : nullptr;
}
const char* track_display_name(const char* folder) {
  for (int i = 0; i < tracks.count; i++) {
    const TrackEntry* entry = array_at<TrackEntry>(&tracks, i);
    // Folders are compared ignoring case, as in find_tracks.
    if (!strcasecmp(entry->folder, folder)) return entry->name;
  }
  return nullptr;
}
int demo_count() { return demos.count; }
const DemoEntry* demo_at(int index) {
  return index >= 0 && index < demos.count ? array_at<DemoEntry>(&demos, index) : nullptr;
}

// The length of a variant's image suffix, or 0 when the name is no variant
// image (normal and specular maps belong to their image).
static size_t image_suffix_length(const char* name) {
  static const char* const images[] = {".png", ".png.scram"};
  for (const char* suffix : images) {
    if (!ends_with(name, suffix)) continue;
    size_t stem = strlen(name) - strlen(suffix);
    // The map check looks at the five characters before the suffix, ignoring case:
    // "rider_body-red_norm.png" gives 0.
    bool map = (stem >= 5 && !strncasecmp(name + stem - 5, "_norm", 5)) ||
               (stem >= 5 && !strncasecmp(name + stem - 5, "_spec", 5));
    return map ? 0 : strlen(suffix);
  }
  return 0;
}

void list_texture_variants(const char* prefix, Array* paths, Array* names) {
  empty_array(paths, sizeof(const char*));
  empty_array(names, sizeof(const char*));
  // Entry 0 is always the empty path named "default", even when no file matches.
  const char* none = intern_string("");
  const char* fallback = intern_string("default");
  array_append(paths, &none);
  array_append(names, &fallback);
  const char* const* files = data_file_list();
  size_t prefix_length = strlen(prefix);
  for (int i = 0; files && files[i]; i++) {
    const char* file = files[i];
    size_t suffix = image_suffix_length(file);
    const char* base = base_name(file);
    // Matching uses the base name only, with the prefix at its start. An empty X passes:
    // "rider_body-.png" gives the name "".
    if (!suffix || strlen(base) < prefix_length + suffix || strncasecmp(base, prefix, prefix_length))
      continue;
    size_t name_length = strlen(base) - prefix_length - suffix;
    // One more byte than a data name, for the leading '@'.
    char buffer[DATA_PATH_MAX + 2];
    snprintf(buffer, sizeof buffer, "@%s", file);
    // With prefix "rider_body-", "gfx/rider_body-red.png.scram" gives the path
    // "@gfx/rider_body-red.png" and the name "red".
    if (ends_with(buffer, ".scram")) buffer[strlen(buffer) - strlen(".scram")] = 0;
    const char* path = intern_string(buffer);
    snprintf(buffer, sizeof buffer, "%.*s", (int)name_length, base + prefix_length);
    const char* name = intern_string(buffer);
    if (!array_append(paths, &path) || !array_append(names, &name)) break;
  }
}

