// The console's commands in one table walked by the matcher, the history,
// and chat lines handed to the network session.
#include "core/console.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/bike.h"
#include "bike/setup.h"
#include "core/app.h"
#include "core/helpers.h"
#include "core/world_view.h"
#include "demos/demo_file.h"
#include "files/data.h"
#include "files/digest.h"
#include "files/stream.h"
#include "net/session.h"
#include "platform/keynames.h"
#include "race/session.h"
#include "render/cameras.h"
#include "core/sound.h"
#include "track/track.h"
#include "ui/hud.h"
#include "ui/widgets.h"

// Zeroed by console_init; the history, the input line and the last pipe parameters all live here
// between key presses.
ConsoleState console;
// Set by console_init. Commands that need the app (renderstats, fpshist) do nothing with it while
// it is null.
static App* console_app;

// --- Helpers ---

static Bike* current_bike() {
  // A slot outside 0..RACE_SLOTS-1 gives null, and the commands that need a bike stop there.
  int s = race.current_slot;
  return s >= 0 && s < RACE_SLOTS ? race.bikes[s] : nullptr;
}

// The feature name is cut at 60 characters, e.g. "Spy mode ON".
static void show_toggle(const char* feature, bool on) { show_messagef("%.60s %s", feature, on ? "ON" : "OFF"); }

// A name ending at its first trailing white space.
static void trimmed(const char* text, char* out, int size) {
  // Copies at most size-1 characters, then strips white space from the end only: "  foo \n"
  // becomes "  foo".
  snprintf(out, size, "%s", text);
  int n = (int)strlen(out);
  while (n > 0 && isspace((unsigned char)out[n - 1])) out[--n] = 0;
}

// Case-insensitive substring test. An empty part matches every text, even an empty one, through
// the final !n; a non-empty part never matches an empty text.
static bool contains_folded(const char* text, const char* part) {
  size_t n = strlen(part);
  for (const char* p = text; *p; p++)
    if (!strncasecmp(p, part, n)) return true;
  return !n;
}

// --- Commands ---

static void savetrackinfo(const char*) {
  const Track* t = &current_track;
  if (!t->loaded) {
    show_message("No track loaded");
    return;
  }
  // An empty display name falls back to the folder name.
  const char* name = t->display_name[0] ? t->display_name : t->folder;
  if (!write_track_info(t->folder, name, t->first_lap_count, t->normal_lap_count, t->gate_count, t->hash)) {
    show_messagef("Can't write %.100s.trackinfo", t->folder);
    return;
  }
  show_messagef("Track info saved to %.100s.trackinfo", t->folder);
}

static void renderstats(const char*) {
  if (console_app) console_app->options.draw_render_stats = 1;
  // The HUD is reset even when there is no app to flag.
  hud_reset();
}

static void togglespy(const char*) {
  settings.spy = !settings.spy;
  show_toggle("Spy mode", settings.spy);
}

// The configuration file's ranges hold for the console too, said in the same
// words; a number that cannot be read leaves the value as it was.
static bool set_in_range(const char* key, const char* args) {
  char* end;
  // strtol is used only to learn whether args starts with a number. When no digit is read (e.g.
  // "abc"), true is returned with the setting untouched, so the caller reports the current value.
  strtol(args, &end, 10);
  if (end == args) return true;
  char refusal[320];
  // On a refusal, set_integer_setting fills the message shown in its place, and the caller prints
  // nothing more.
  if (set_integer_setting(find_setting_key(key), args, refusal, sizeof refusal)) return true;
  show_message(refusal);
  return false;
}

static void bbopt(const char* args) {
  // bbopt matches as PREFIX_SKIP, so "/bbopt 12" hands over "12"; the one character after the name
  // is dropped whatever it is.
  if (!set_in_range("billboard_optimize_lookahead", args)) return;
  show_messagef("Billboard optimization window is now %d", settings.billboard_optimize_lookahead);
}

static void pipe(const char* args) {
  Bike* bike = current_bike();
  if (!bike) return;
  // Only the "250f" and "450f" sound classes get the four-stroke defaults; a bike with no sound
  // class gets the two-stroke ones.
  bool four_stroke = bike->model.sound_class &&
                     (!strcmp(bike->model.sound_class, "250f") || !strcmp(bike->model.sound_class, "450f"));
  PipeParameters p = four_stroke ? PipeParameters{5.0f, 0.9182071685791016f, -0.85f, 0, 15}
                                 : PipeParameters{1.75f, 0.3f, -0.75f, 0, 15};
  // Starting from the defaults, sscanf fills fields left to right and stops at the first it cannot
  // read, so "/pipe 2" changes only a.
  PipeParameters given = p;
  sscanf(args, "%f %f %f %d %d", &given.a, &given.b, &given.c, &given.first, &given.last);
  // "nan" and "inf" read as numbers; like a number not given, they keep the default.
  if (std::isfinite(given.a)) p.a = given.a;
  if (std::isfinite(given.b)) p.b = given.b;
  if (std::isfinite(given.c)) p.c = given.c;
  // first and last take the typed value or, when it was not read, the default copied into given.
  p.first = given.first, p.last = given.last;
  console.pipe = p;
  // Headless or silent runs have no voice; the parameters are kept all the same.
  sound_set_pipe(race.current_slot, p.a, p.b, p.c, p.first, p.last);
  show_message("Pipe updated");
}

static void namedemo(const char* args) { name_demo(args); }

static void camangle(const char* args) {
  float yaw, pitch;
  TracksideCamera* camera = trackside_view_camera(-1);
  if (!current_bike() || !camera || sscanf(args, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) ||
      !std::isfinite(pitch)) {
    show_message("Usage: camangle <yaw> <pitch>");
    return;
  }
  // Whole turns first: the camera's angle wrapping steps by one turn at a
  // time and would never finish on a huge angle.
  camera->yaw = fmodf(yaw, 360) * (float)M_PI / 180;
  camera->pitch = fmodf(pitch, 360) * (float)M_PI / 180;
  // Both rates are zeroed along with the new angles.
  camera->yaw_rate = camera->pitch_rate = 0;
  show_message("Camera aimed");
}

static void fov(const char* args) {
  double degrees;
  // Only NaN is refused; an infinity is clamped to the setting's minimum or maximum by the next
  // step like any out-of-range number.
  if (sscanf(args, "%lf", &degrees) != 1 || std::isnan(degrees)) {
    show_message("Usage: fov <degrees>");
    return;
  }
  SettingNumber* f = &settings.fov;
  f->value = degrees < f->minimum ? f->minimum : degrees > f->maximum ? f->maximum : degrees;
  show_message("fov set");
}

static void fpshist(const char*) {
  if (!console_app) return;
  unsigned* h = console_app->timing.histogram;
  char text[256];
  int n = 0;
  // Eight buckets labelled 128, 64, ..., 1, giving a line like "128=3 64=40 ...".
  for (int i = 0; i < 8; i++) n += snprintf(text + n, sizeof text - n, "%d=%u ", 128 >> i, h[i]);
  show_message(text);
  // The histogram is cleared after each report, so the next one counts only frames drawn since.
  memset(h, 0, sizeof console_app->timing.histogram);
}

static void forcereload(const char*) {
  race.reload_track = true;
  show_message("Track will be reloaded on next restart");
}

// "@setups/" + the name without its trailing white space; false (with a
// message) for a name that is empty or climbs out of the setups folder.
static bool setup_path(const char* args, char* path, int size) {
  char name[256];
  trimmed(args, name, sizeof name);
  // Refuses a name starting with "..", any "/.." or "\.." inside, and a leading slash or
  // backslash; "a..b" is still accepted.
  bool climbs = !strncmp(name, "..", 2) || strstr(name, "/..") || strstr(name, "\\..");
  if (!name[0] || climbs || name[0] == '/' || name[0] == '\\') {
    show_message("Bad setup name");
    return false;
  }
  snprintf(path, size, "@setups/%s", name);
  return true;
}

static void readsetup(const char* args) {
  char path[300];
  if (!setup_path(args, path, sizeof path)) return;
  Stream* in = data_open(path, "r");
  if (!in) {
    show_message("Error reading setup");
    return;
  }
  char line[1025];
  // Each line is "key=value". The value is everything after the first '=', and lines with no '='
  // are skipped.
  while (stream_gets(in, line, sizeof line)) {
    line[strcspn(line, "\r\n")] = 0;
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    apply_setup_key(line, eq + 1);
  }
  data_close(in);
  show_message("Setup updated");
  // The network is told after every read, but the setup is applied to the bike only when the
  // current slot is a human rider.
  net_setup_changed();
  Bike* bike = current_bike();
  if (bike && race.kind[race.current_slot] == KIND_HUMAN) {
    BikeSetup setup;
    settings_bike_setup(&setup);
    apply_setup(bike, &setup);
  }
}

static void writesetup(const char* args) {
  char path[300];
  if (!setup_path(args, path, sizeof path)) return;
  Stream* out = data_open_replacing(path, "w");
  // A failed open writes nothing and falls into the same error message as a failed close.
  if (out) write_setup(out);
  // A setup that did not reach the disk is not reported as written.
  if (!out || !data_close(out)) {
    // path + 1 drops the leading '@' from the name shown.
    show_messagef("Can't write %.200s", path + 1);
    return;
  }
  show_message("Setup written");
}

static void addkey(const char*) {
  TracksideCamera* camera = trackside_view_camera(-1);
  if (!camera) {
    show_message("No track loaded");
    return;
  }
  // The key frame takes the camera's pose at the current race tick and the fov setting of this
  // moment.
  KeyFrame frame = key_frame_of(camera, race.timing.tick);
  frame.fov = (float)settings.fov.value;
  key_frames_add(frame);
  show_message("Keyframe added");
}

static void deletekey(const char*) {
  // The message is shown whether or not a key frame was there to delete.
  key_frames_delete_nearest(race.timing.tick);
  show_message("Keyframe deleted");
}

static void clearkeys(const char*) {
  key_frames_clear();
  show_message("Keyframes cleared");
}

static void listkeys(const char*) {
  for (int i = 0; i < key_frame_count(); i++) {
    char text[MESSAGE_LINE_SIZE];
    // Each key frame becomes its own message line.
    key_frame_describe(i, text, sizeof text);
    show_message(text);
  }
}

static void togglekeycam(const char*) { show_toggle("Keycam mode", key_camera_toggle()); }

static void togglefps(const char*) {
  settings.draw_fps = !settings.draw_fps;
  show_toggle("FPS display", settings.draw_fps);
}
static void toggletime(const char*) {
  settings.draw_time = !settings.draw_time;
  show_toggle("Time display", settings.draw_time);
}
static void toggleping(const char*) {
  settings.draw_ping = !settings.draw_ping;
  show_toggle("Ping display", settings.draw_ping);
}

static void sendfile(const char* args) {
  char name[256];
  int n = 0;
  while (args[n] && !isspace((unsigned char)args[n]) && n < (int)sizeof name - 1) n++;
  memcpy(name, args, n);
  name[n] = 0;
  net_send_file(name);
}

static void listfiles(const char* args) {
  char part[128];
  // An empty filter lists every data file.
  trimmed(args, part, sizeof part);
  char line[2048];
  for (int i = 0; describe_data_file(i, line, sizeof line); i++)
    if (contains_folded(line, part)) show_message(line);
}

static void messagelines(const char* args) {
  if (!set_in_range("message_lines", args)) return;
  // The message area takes the new limit only after the setting accepted it.
  message_set_line_limit(settings.message_lines);
  show_messagef("Maximum showing messages is now %d", settings.message_lines);
}

static void demobackups(const char* args) {
  if (!set_in_range("demo_backups", args)) return;
  show_messagef("Now keeping %d demo backups", settings.demo_backups);
}

// How a command's name is matched (see console_execute).
enum Match { WHOLE, PREFIX, PREFIX_SKIP, WORD };

// One console command: its name after the "/" or "\" mark, how the typed text must match it, and
// the handler given the argument text.
struct Command {
  const char* name;
  Match match;
  void (*run)(const char* args);
};

// Table order is matching order: "rmkey" and "deletekey" are one command.
static const Command commands[] = {
    {"savetrackinfo", WHOLE, savetrackinfo}, {"renderstats", WHOLE, renderstats},
    {"togglespy", WHOLE, togglespy},         {"bbopt", PREFIX_SKIP, bbopt},
    {"pipe", PREFIX, pipe},                  {"namedemo", PREFIX, namedemo},
    {"camangle", PREFIX, camangle},          {"fov", PREFIX, fov},
    {"fpshist", PREFIX, fpshist},            {"forcereload", WHOLE, forcereload},
    {"readsetup", PREFIX_SKIP, readsetup},   {"writesetup", PREFIX_SKIP, writesetup},
    {"addkey", WHOLE, addkey},               {"deletekey", WHOLE, deletekey},
    {"rmkey", WHOLE, deletekey},             {"clearkeys", WHOLE, clearkeys},
    {"listkeys", WHOLE, listkeys},           {"togglekeycam", WHOLE, togglekeycam},
    {"togglefps", WHOLE, togglefps},         {"toggletime", WHOLE, toggletime},
    {"toggleping", WHOLE, toggleping},       {"sendfile", WORD, sendfile},
    {"listfiles", WORD, listfiles},          {"messagelines", WORD, messagelines},
    {"demobackups", WORD, demobackups},
};

const char* const* console_command_names() {
  // The array is static and one longer than the table, so its last slot stays null. The names are
  // refilled on each call.
  static const char* names[sizeof commands / sizeof commands[0] + 1];
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++) names[i] = commands[i].name;
  return names;
}

// The argument text when `text` (after the mark) calls the command, else null.
static const char* match_command(const Command* c, const char* text) {
  // Examples: PREFIX_SKIP "readsetup my" gives "my", and "readsetup" alone gives "". WORD "
  // listfiles  Abc" gives "Abc", while "listfilesx" gives null.
  size_t n = strlen(c->name);
  switch (c->match) {
    case WHOLE:
      return strcmp(text, c->name) ? nullptr : text + n;
    case PREFIX:
      return strncmp(text, c->name, n) ? nullptr : text + n;
    case PREFIX_SKIP:
      if (strncmp(text, c->name, n)) return nullptr;
      return text[n] ? text + n + 1 : text + n;
    case WORD: {
      while (isspace((unsigned char)*text)) text++;
      if (strncmp(text, c->name, n) || (text[n] && !isspace((unsigned char)text[n]))) return nullptr;
      const char* args = text + n;
      while (isspace((unsigned char)*args)) args++;
      return args;
    }
  }
  return nullptr;
}

// The newest handled line becomes entry 1; the oldest falls off past 100.
static void remember(const char* line) {
  // Entry 0 is the line being edited and is not moved. With count 1, nothing moves and the line
  // goes into entry 1 (count 2). With count 100, keep is 99: entries 1..98 move to 2..99, the old
  // entry 99 is lost and the count stays 100.
  int keep = console.history_count < CONSOLE_HISTORY ? console.history_count : CONSOLE_HISTORY - 1;
  memmove(console.history[2], console.history[1], sizeof console.history[0] * (keep > 1 ? keep - 1 : 0));
  snprintf(console.history[1], sizeof console.history[1], "%s", line);
  console.history_count = keep + 1;
}

// A line that ran nothing would otherwise just sit there: say why. A
// whole-line command with something after it is the usual slip.
static void report_unknown(const char* line) {
  for (const Command& c : commands) {
    size_t n = strlen(c.name);
    // The name matched n characters, so line[1 + n] exists and is either its terminator or the
    // next character: "/addkey 3" gets "/addkey takes nothing after its name", keeping the typed
    // mark.
    if (c.match == WHOLE && !strncmp(line + 1, c.name, n) && isspace((unsigned char)line[1 + n])) {
      show_messagef("%c%s takes nothing after its name", line[0], c.name);
      return;
    }
  }
  show_messagef("Unknown command: %.100s", line);
}

static bool run_line(const char* line) {
  // An empty line says nothing; it is not sent as chat.
  if (!line[0]) return false;
  // Chat counts as handled only when net_send_chat reports success, so a line that was not sent
  // stays in the input.
  if (line[0] != '/' && line[0] != '\\') return net_send_chat(line);
  for (const Command& c : commands) {
    // match_command is given the text after the mark, so "\" and "/" work the same.
    const char* args = match_command(&c, line + 1);
    if (!args) continue;
    c.run(args);
    return true;
  }
  report_unknown(line);
  return false;
}

bool console_execute(const char* line) {
  char copy[CONSOLE_LINE_MAX + 1];
  // Longer lines are cut to CONSOLE_LINE_MAX characters, so whatever runs also fits one history
  // entry.
  snprintf(copy, sizeof copy, "%s", line);
  if (!run_line(copy)) return false;
  remember(copy);
  return true;
}

// --- Keys and history ---

void console_init(App* app) {
  console_app = app;
  memset(&console, 0, sizeof console);
  console.input.label = "> ";
  console.input.max_length = CONSOLE_LINE_MAX;
  console.input.insert = true;
  // Entry 0, the line being edited, always counts as one entry.
  console.history_count = 1;
}

static void set_input(const char* text) {
  // The cursor goes to the end of the new text.
  snprintf(console.input.text, sizeof console.input.text, "%.*s", CONSOLE_LINE_MAX, text);
  console.input.cursor = (int)strlen(console.input.text);
}

static void run_input() {
  // A line that was not handled stays as typed so it can be corrected.
  if (!console_execute(console.input.text)) return;  // it stays in the line
  // After a handled line, entry 0 is emptied and the cursor is back on it, so the next up key
  // starts from the newest line.
  console.history[0][0] = 0;
  set_input("");
  console.history_cursor = 0;
}

void console_open() { console.swallow_typed = true; }

static void walk_history(int step) {
  // Up (+1) goes to older entries and down (-1) to newer ones; walking stops at 0 and at
  // history_count - 1.
  int to = console.history_cursor + step;
  if (to < 0 || to >= console.history_count) return;
  // The text is saved into the entry being left before moving, so a half-typed line in entry 0, or
  // an edit to a recalled entry, is there on return.
  snprintf(console.history[console.history_cursor], sizeof console.history[0], "%.*s", CONSOLE_LINE_MAX,
           console.input.text);
  console.history_cursor = to;
  set_input(console.history[to]);
}

// Tab: a command mark and the start of a name become the whole name when
// exactly one command begins so; with several, their common start.
static void complete() {
  const char* text = console.input.text;
  if (text[0] != '/' && text[0] != '\\') return;
  const char* typed = text + 1;
  // Completes only a bare name: any space in the line leaves it alone.
  if (strchr(typed, ' ')) return;
  size_t n = strlen(typed);
  char common[64] = "";
  bool any = false;
  for (const Command& c : commands) {
    // Examples: "/togglet" becomes "/toggletime"; "/li" matches listkeys and listfiles and becomes
    // "/list"; "/r" stays "/r" (renderstats, readsetup, rmkey).
    if (strncmp(c.name, typed, n)) continue;
    if (!any) snprintf(common, sizeof common, "%s", c.name);
    else
      for (size_t k = 0; common[k]; k++)
        if (common[k] != c.name[k]) {
          common[k] = 0;
          break;
        }
    any = true;
  }
  if (!any) return;
  char line[CONSOLE_LINE_MAX + 1];
  // The typed mark, "/" or "\", is kept.
  snprintf(line, sizeof line, "%c%s", text[0], common);
  set_input(line);
}

void console_key(int code) {
  static int enter, keypad_enter, up, down, page_up, page_down, del;
  // The fixed key codes are looked up once, on the first call.
  if (!enter) {
    enter = fixed_key_code("enter"), keypad_enter = fixed_key_code("keypad enter");
    up = fixed_key_code("up"), down = fixed_key_code("down");
    page_up = fixed_key_code("page up"), page_down = fixed_key_code("page down");
    del = fixed_key_code("delete");
  }
  // The Chat key's own character trails the press that opened the console.
  bool swallow = console.swallow_typed;
  console.swallow_typed = false;
  // Only a character code (1..255) is swallowed. Any key clears the flag, so at most one key press
  // is dropped.
  if (swallow && code >= 1 && code <= 255) return;
  if (code == enter || code == keypad_enter) run_input();
  else if (code == up) walk_history(+1);
  else if (code == down) walk_history(-1);
  else if (code == page_up) console.scroll = console.scroll < CONSOLE_SCROLL_MAX ? console.scroll + 1 : CONSOLE_SCROLL_MAX;
  else if (code == page_down) console.scroll = console.scroll > 0 ? console.scroll - 1 : 0;
  else if (code == '\t') complete();  // the Tab key types it
  else if (code == del) text_input(&console.input, KEY_DELETE_CHAR);
  else text_input(&console.input, code);
}
