// Input on SDL: the event ring, the SDL-scancode to set-1 table, typed
// characters, the cursor, controllers through SDL's joystick API (present at
// start and plugged in later), control names, aliases and the capture.
#include "platform/input.h"

#include "platform/keynames.h"
#include "platform/kuvo.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Nonzero turns on the capture log lines in start_binding_capture and stop_binding_capture; zero,
// the start value, keeps them quiet.
static int debug_level = 0;
void input_set_debug(int level) { debug_level = level; }

// ---------------------------------------------------------------------------
// The event ring

static long long stamp_us(long seconds, long microseconds) {
  // Folds a seconds and microseconds pair into one count so stamps compare with a single test; 2 s
  // and 500 us give 2000500.
  return (long long)seconds * 1000000 + microseconds;
}

// The ring stays sorted by stamp from event_head onward, so pop_event only ever looks at the head;
// a full ring drops the new event rather than an old one.
bool queue_event(KuvoWindow* window, int code, bool pressed, long seconds, long microseconds) {
  mutex_lock(window->event_mutex);
  if (window->event_count >= EVENT_QUEUE_SIZE) {
    mutex_unlock(window->event_mutex);
    return false;
  }
  // After every queued event not later than this one, so equal stamps keep
  // their arrival order.
  long long stamp = stamp_us(seconds, microseconds);
  // Walks back from the newest slot while queued stamps are later. With stamps 10, 20, 30 queued
  // and a new 20, the walk stops at the queued 20 and position becomes 2.
  int position = window->event_count;
  while (position > 0) {
    const KuvoEvent& e = window->events[(window->event_head + position - 1) % EVENT_QUEUE_SIZE];
    if (stamp_us(e.seconds, e.microseconds) <= stamp) break;
    position--;
  }
  // Shifts the later events one slot toward the tail, wrapping with the modulus; in the example
  // the 30 moves from offset 2 to offset 3, freeing offset 2.
  for (int i = window->event_count; i > position; i--)
    window->events[(window->event_head + i) % EVENT_QUEUE_SIZE] =
        window->events[(window->event_head + i - 1) % EVENT_QUEUE_SIZE];
  window->events[(window->event_head + position) % EVENT_QUEUE_SIZE] = {code, pressed, seconds, microseconds};
  window->event_count++;
  mutex_unlock(window->event_mutex);
  return true;
}

// Because queue_event keeps the ring sorted, the head is the earliest event; with a limit it is
// taken only when its stamp is not later than the limit, and otherwise nothing is taken even
// though events wait.
static bool pop_event(KuvoWindow* window, const long long* limit, KuvoEvent* event) {
  mutex_lock(window->event_mutex);
  bool got = false;
  if (window->event_count > 0) {
    const KuvoEvent& head = window->events[window->event_head];
    if (!limit || stamp_us(head.seconds, head.microseconds) <= *limit) {
      *event = head;
      window->event_head = (window->event_head + 1) % EVENT_QUEUE_SIZE;
      window->event_count--;
      got = true;
    }
  }
  mutex_unlock(window->event_mutex);
  return got;
}

bool next_event(KuvoWindow* window, KuvoEvent* event) {
  if (!window) return false;
  // Pumps first so SDL events that have arrived become queued events before the ring is read.
  pump_messages(window);
  return pop_event(window, nullptr, event);
}

bool next_event_until(KuvoWindow* window, long seconds, long microseconds, KuvoEvent* event) {
  if (!window) return false;
  pump_messages(window);
  // The limit is folded like the stamps, so an event stamped exactly at the limit still counts.
  long long limit = stamp_us(seconds, microseconds);
  return pop_event(window, &limit, event);
}

// SDL stamps events with its own millisecond count; carried onto the
// platform clock, and never ahead of it.
static void stamp_of_sdl(Uint32 sdl_ms, long* seconds, long* microseconds) {
  // The event's age by SDL's clock is taken off the platform clock's now. With SDL at 5000 ms, an
  // event at 4980 ms and the platform at 1000000 ms, the stamp is 999980 ms, giving 999 s and
  // 980000 us.
  uint64_t now = get_time_ms();
  Uint32 sdl_now = SDL_GetTicks();
  // An event that seems newer than SDL's now gets age zero, so the stamp is never ahead of the
  // platform clock; the next line's guard keeps t from going below zero.
  uint64_t age = sdl_now >= sdl_ms ? sdl_now - sdl_ms : 0;
  uint64_t t = now >= age ? now - age : 0;
  *seconds = (long)(t / 1000);
  *microseconds = (long)(t % 1000) * 1000;
}

// ---------------------------------------------------------------------------
// SDL scancodes and set-1 scan values

struct ScanPair {
  // One SDL key and its set-1 value; extended keys carry 0x100 on top, as 0x11C for keypad Enter.
  SDL_Scancode sdl;
  int scan;
};

// Each set-1 value appears once, except where two SDL keys share a PC key
// (the first row is the one the value maps back to).
static const ScanPair scan_pairs[] = {
    {SDL_SCANCODE_ESCAPE, 1},
    {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4}, {SDL_SCANCODE_4, 5},
    {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8}, {SDL_SCANCODE_8, 9},
    {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11},
    {SDL_SCANCODE_MINUS, 12}, {SDL_SCANCODE_EQUALS, 13}, {SDL_SCANCODE_BACKSPACE, 14},
    {SDL_SCANCODE_TAB, 15},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_R, 19},
    {SDL_SCANCODE_T, 20}, {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_I, 23},
    {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25},
    {SDL_SCANCODE_LEFTBRACKET, 26}, {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28},
    {SDL_SCANCODE_LCTRL, 29},
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_D, 32}, {SDL_SCANCODE_F, 33},
    {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37},
    {SDL_SCANCODE_L, 38},
    {SDL_SCANCODE_SEMICOLON, 39}, {SDL_SCANCODE_APOSTROPHE, 40}, {SDL_SCANCODE_GRAVE, 41},
    {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_BACKSLASH, 43}, {SDL_SCANCODE_NONUSHASH, 43},
    {SDL_SCANCODE_Z, 44}, {SDL_SCANCODE_X, 45}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_V, 47},
    {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_M, 50},
    {SDL_SCANCODE_COMMA, 51}, {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53},
    {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_LALT, 56},
    {SDL_SCANCODE_SPACE, 57}, {SDL_SCANCODE_CAPSLOCK, 58},
    {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61}, {SDL_SCANCODE_F4, 62},
    {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65}, {SDL_SCANCODE_F8, 66},
    {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68},
    // The window's key messages report Pause unextended and Num Lock extended.
    {SDL_SCANCODE_PAUSE, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},
    {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_KP_9, 73},
    {SDL_SCANCODE_KP_MINUS, 74}, {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76},
    {SDL_SCANCODE_KP_6, 77}, {SDL_SCANCODE_KP_PLUS, 78}, {SDL_SCANCODE_KP_1, 79},
    {SDL_SCANCODE_KP_2, 80}, {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_PERIOD, 83}, {SDL_SCANCODE_NONUSBACKSLASH, 86},
    {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_F13, 100}, {SDL_SCANCODE_F14, 101}, {SDL_SCANCODE_F15, 102},
    {SDL_SCANCODE_F16, 103}, {SDL_SCANCODE_F17, 104}, {SDL_SCANCODE_F18, 105},
    {SDL_SCANCODE_F19, 106}, {SDL_SCANCODE_F20, 107}, {SDL_SCANCODE_F21, 108},
    {SDL_SCANCODE_F22, 109}, {SDL_SCANCODE_F23, 110}, {SDL_SCANCODE_F24, 118},
    {SDL_SCANCODE_INTERNATIONAL2, 112}, {SDL_SCANCODE_INTERNATIONAL1, 115},
    {SDL_SCANCODE_INTERNATIONAL4, 121}, {SDL_SCANCODE_INTERNATIONAL5, 123},
    {SDL_SCANCODE_INTERNATIONAL3, 125}, {SDL_SCANCODE_KP_EQUALS, 89},
    // Extended keys.
    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_VOLUMEDOWN, 0x12E}, {SDL_SCANCODE_VOLUMEUP, 0x130},
    {SDL_SCANCODE_KP_DIVIDE, 0x135}, {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_RALT, 0x138},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_UP, 0x148},
    {SDL_SCANCODE_PAGEUP, 0x149}, {SDL_SCANCODE_LEFT, 0x14B}, {SDL_SCANCODE_RIGHT, 0x14D},
    {SDL_SCANCODE_END, 0x14F}, {SDL_SCANCODE_DOWN, 0x150}, {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_LGUI, 0x15B},
    {SDL_SCANCODE_RGUI, 0x15C}, {SDL_SCANCODE_APPLICATION, 0x15D}, {SDL_SCANCODE_POWER, 0x15E},
    {SDL_SCANCODE_SLEEP, 0x15F},
};

// Indexed by SDL scancode and by set-1 value respectively, zero meaning no counterpart; being
// static, both start all zero, which build_scan_tables relies on.
static int scan_of_sdl_table[SDL_NUM_SCANCODES];
static int sdl_of_scan_table[KEY_SCAN_MAX + 1];
static bool scan_tables_built = false;

// Built on the first lookup and again called from input_open; the flag turns later calls into a
// single test.
static void build_scan_tables() {
  if (scan_tables_built) return;
  scan_tables_built = true;
  for (const ScanPair& p : scan_pairs) {
    // Only empty slots are filled, so the first row for a value wins: 43 maps back to
    // SDL_SCANCODE_BACKSLASH, while SDL_SCANCODE_NONUSHASH still maps forward to 43.
    if (!scan_of_sdl_table[p.sdl]) scan_of_sdl_table[p.sdl] = p.scan;
    if (!sdl_of_scan_table[p.scan]) sdl_of_scan_table[p.scan] = p.sdl;
  }
}

int scan_value_of_sdl(int sdl_scancode) {
  build_scan_tables();
  // Zero is SDL's unknown scancode; it and values outside the table give 0, which callers treat as
  // no key.
  return sdl_scancode > 0 && sdl_scancode < SDL_NUM_SCANCODES ? scan_of_sdl_table[sdl_scancode] : 0;
}

int sdl_of_scan_value(int scan_value) {
  build_scan_tables();
  // The upper bound is inclusive, matching the table's KEY_SCAN_MAX + 1 slots.
  return scan_value > 0 && scan_value <= KEY_SCAN_MAX ? sdl_of_scan_table[scan_value] : 0;
}

// ---------------------------------------------------------------------------
// Names

// One copy of every name handed out, so equal names are one string.
static std::set<std::string>& name_store() {
  // Set elements stay in place as others are inserted, so each c_str pointer handed out stays
  // valid for the life of the process.
  static std::set<std::string> store;
  return store;
}
// Inserting a name already stored returns the stored copy, so two requests for one name give the
// same pointer.
static const char* keep_name(const std::string& name) { return name_store().insert(name).first->c_str(); }

// The system's name of each scan value, or "" (read once).
static const char* system_names[KEY_SCAN_MAX + 1];
static void build_system_names() {
  // Slot 0 doubles as the built flag: it is set to "" first, and scan value 0 is never a key.
  if (system_names[0]) return;
  system_names[0] = "";
  for (int v = 1; v <= KEY_SCAN_MAX; v++) {
    int sdl = sdl_of_scan_value(v);
    // Values with no SDL counterpart, and keys SDL cannot name, get "", which key_code_by and
    // key_name skip.
    const char* name = sdl ? SDL_GetScancodeName((SDL_Scancode)sdl) : "";
    system_names[v] = keep_name(name ? name : "");
  }
}

static std::vector<std::pair<std::string, std::string>>& alias_list() {
  static std::vector<std::pair<std::string, std::string>> list;
  return list;
}

// Aliases live in insertion order; the first alias for a name stays and later ones only log.
void add_alias(const char* name, const char* target) {
  for (const auto& a : alias_list())
    if (a.first == name) {
      kuvo_log("Second alias for '%s' ('%s') ignored\n", name, target);
      return;
    }
  alias_list().emplace_back(name, target);
}

// KUVO's own aliases; a second window in one process finds them defined.
static void add_builtin_alias(const char* name, const char* target) {
  // An identical pair already present is skipped quietly, so opening input again logs nothing; a
  // different target for the same name still goes through add_alias and is ignored there with its
  // log line.
  for (const auto& a : alias_list())
    if (a.first == name && a.second == target) return;
  add_alias(name, target);
}

const char* resolve_alias(const char* name) {
  // One step only: the target comes back as is, even when it is itself an alias name.
  for (const auto& a : alias_list())
    if (a.first == name) return a.second.c_str();
  return name;
}

// Clears user and built-in aliases alike; the next input_open adds the built-in ones again.
void aliases_reset() { alias_list().clear(); }

InputDevice* find_device(KuvoWindow* window, const char* name) {
  for (InputDevice* d = window ? window->devices : nullptr; d; d = d->next)
    if (!strcmp(d->name, name)) return d;
  return nullptr;
}

static InputDevice* device_of_code(KuvoWindow* window, int code) {
  for (InputDevice* d = window ? window->devices : nullptr; d; d = d->next)
    if (d->kind == DEVICE_CONTROLLER && (code & ~0xFFFF) == d->base) return d;
  return nullptr;
}

static int key_code_by(const char* name, bool relaxed) {
  // Exact comparison, or the relaxed match of keynames.h, as chosen per pass by bind_key.
  auto same = [&](const char* a) { return relaxed ? key_names_match_relaxed(a, name) : !strcmp(a, name); };
  // Special names first, then SDL's name of each scan value, then the fixed table, so a name in an
  // earlier list wins over the same name in a later one.
  for (const KeyName& k : special_key_names)
    if (same(k.name)) return k.value;
  build_system_names();
  for (int v = 1; v <= KEY_SCAN_MAX; v++)
    if (system_names[v][0] && same(system_names[v])) return KEY_CODE_BASE + v;
  for (const KeyName& k : fixed_key_names)
    if (same(k.name)) return KEY_CODE_BASE + k.value;
  return 0;
}

int bind_key(KuvoWindow* window, const char* name) {
  if (!name || !name[0]) return 0;
  name = resolve_alias(name);
  int code = key_code_by(name, false);
  // Every list is tried exactly before any is tried relaxed, so an exact hit in a later list beats
  // a relaxed hit in an earlier one.
  if (!code) code = key_code_by(name, true);
  if (code) return code;
  unsigned scan = 0;
  int used = 0;
  // %n records how far the parse got and the name must end there: "0x1c" gives KEY_CODE_BASE + 28,
  // while "0x1cz" falls through to the device parse.
  if (sscanf(name, "0x%x%n", &scan, &used) == 1 && !name[used] && scan <= KEY_SCAN_MAX)
    return KEY_CODE_BASE + (int)scan;
  char device_name[DEVICE_NAME_MAX + 1];
  int button;
  if (!parse_device_button(name, device_name, &button)) return 0;
  InputDevice* device = find_device(window, device_name);
  // A button past the device's count, hats included, binds nothing; unplugged devices still bind
  // because they stay in the list.
  if (!device || device->kind != DEVICE_CONTROLLER || button >= device->buttons) return 0;
  // Marks the device so its presses are queued from now on; queue_device_button drops presses from
  // devices never bound, outside a capture.
  device->active = true;
  return device->base + button;
}

const char* key_name(KuvoWindow* window, int code) {
  // Searched in the same order as key_code_by, special names first.
  for (const KeyName& k : special_key_names)
    if (k.value == code) return k.name;
  if (code >= KEY_CODE_BASE && code <= KEY_CODE_BASE + KEY_SCAN_MAX) {
    build_system_names();
    int scan = code - KEY_CODE_BASE;
    if (system_names[scan][0]) return system_names[scan];
    // A value SDL cannot name falls back to the fixed table, then to "0x" and the value in
    // lower-case hex, the form bind_key reads back.
    if (const char* fixed = fixed_key_name(code)) return keep_name(fixed);
    char text[16];
    snprintf(text, sizeof text, "0x%x", scan);
    return keep_name(text);
  }
  if (InputDevice* device = device_of_code(window, code)) {
    char text[1100];
    // The precision keeps the text within the buffer whatever the name; the button number is the
    // code's low 16 bits.
    snprintf(text, sizeof text, "%.1000s button %d", device->name, code & 0xFFFF);
    return keep_name(text);
  }
  // Typed characters and codes of no known device have no name here.
  return nullptr;
}

// ---------------------------------------------------------------------------
// Devices

int device_base_of_name(const char* name) {
  // s sums the characters at even positions and t those at odd positions modulo 256. For "ab", s
  // is 97 and t is 98, so the result is (97 + 256 * 98) % 32768 = 25185, times 65536.
  unsigned s = 0, t = 0;
  for (int i = 0; name[i]; i++) {
    if (i % 2 == 0) s += (unsigned char)name[i];
    else t = (t + (unsigned char)name[i]) & 0xFF;
  }
  // The modulus keeps the result below 32768 * 65536, inside a non-negative int, and leaves the
  // low 16 bits free for button numbers.
  return (int)(((s + 256 * t) % 32768) * 65536);
}

void device_name_of(const char* instance_name, bool (*taken)(void* context, const char* name), void* context,
                    char* out, int size) {
  char base[64];
  int n = 0;
  // Keeps at most 63 characters, dropping blanks and dots: "Pad 1.2" becomes "Pad12".
  for (const char* c = instance_name; *c && n < (int)sizeof base - 1; c++)
    if (*c != ' ' && *c != '.') base[n++] = *c;
  base[n] = 0;
  snprintf(out, size, "%s", base);
  // Suffixes count up from 2 while `taken` says yes, so a second "Pad12" becomes "Pad12#2" and a
  // third "Pad12#3".
  for (int number = 2; taken(context, out); number++) {
    char suffix[16];
    int length = snprintf(suffix, sizeof suffix, "#%d", number);
    int keep = (int)strlen(base);
    // When base and suffix do not fit in out, base is cut so the suffix always survives whole.
    if (keep + length >= size) keep = size - 1 - length;
    snprintf(out, size, "%.*s%s", keep, base, suffix);
  }
}

static bool name_taken(void* context, const char* name) {
  return find_device((KuvoWindow*)context, name) != nullptr;
}

// Used to keep device bases distinct, so each controller code maps back to one device.
static bool base_taken(KuvoWindow* window, int base) {
  for (InputDevice* d = window->devices; d; d = d->next)
    if (d->base == base) return true;
  return false;
}

static void add_watched_axis(KuvoWindow* window, const char* name) {
  // A name already watched is not added twice.
  for (int i = 0; i < window->watched_axis_count; i++)
    if (!strcmp(window->watched_axes[i], name)) return;
  if (window->watched_axis_count == window->watched_axis_capacity) {
    // Grows by doubling from 16; if realloc fails the axis is left out and the old array stays as
    // it was.
    int capacity = window->watched_axis_capacity ? window->watched_axis_capacity * 2 : 16;
    char** grown = (char**)realloc(window->watched_axes, capacity * sizeof(char*));
    if (!grown) return;
    window->watched_axes = grown;
    window->watched_axis_capacity = capacity;
  }
  // The window owns these copies; input_close frees them.
  window->watched_axes[window->watched_axis_count++] = strdup(name);
  kuvo_log("Adding axis \"%s\"\n", name);
}

int watched_axis_count(KuvoWindow* window) { return window ? window->watched_axis_count : 0; }
const char* watched_axis(KuvoWindow* window, int index) {
  return window && index >= 0 && index < window->watched_axis_count ? window->watched_axes[index] : nullptr;
}

static InputDevice* device_of_instance(KuvoWindow* window, int instance_id) {
  for (InputDevice* d = window->devices; d; d = d->next)
    if (d->kind == DEVICE_CONTROLLER && d->joystick && d->instance_id == instance_id) return d;
  return nullptr;
}

// The name without "#n", to find an unplugged device coming back.
static bool same_stem(const char* device_name, const char* stem) {
  size_t n = strlen(stem);
  // "Pad" matches "Pad" and "Pad#2" but not "Pad2", so numbered copies of one stem are found while
  // names that merely start alike are not.
  return !strncmp(device_name, stem, n) && (device_name[n] == 0 || device_name[n] == '#');
}

// Rolls one attached joystick in: a new device, or the unplugged device of
// the same name taken up again so its bindings work as before.
static void add_controller(KuvoWindow* window, int device_index) {
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(device_index);
  // A live device already holding this instance id means the joystick is in, so it is not opened a
  // second time.
  if (id >= 0 && device_of_instance(window, id)) return;
  const char* instance = SDL_JoystickNameForIndex(device_index);
  if (!instance) instance = "Joystick";
  SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(device_index);
  char guid_text[40];
  SDL_JoystickGetGUIDString(guid, guid_text, sizeof guid_text);
  kuvo_log("%s (%s)\n", instance, guid_text);
  SDL_Joystick* joystick = SDL_JoystickOpen(device_index);
  if (!joystick) {
    kuvo_log("Can't create \"%s\"\n", instance);
    return;
  }
  int axes = SDL_JoystickNumAxes(joystick);
  int buttons = SDL_JoystickNumButtons(joystick);
  int hats = SDL_JoystickNumHats(joystick);
  if (axes < 0 || buttons < 0 || hats < 0) {
    kuvo_log("Can't get device caps\n");
    SDL_JoystickClose(joystick);
    return;
  }
  // A joystick with no axes, buttons or hats is closed and skipped, since it could produce no
  // events.
  if (axes == 0 && buttons == 0 && hats == 0) {
    kuvo_log("Ignoring Dunsel device\n");
    SDL_JoystickClose(joystick);
    return;
  }
  kuvo_log("%d axes, %d keys\n", axes, buttons + 4 * hats);
  // Axes and buttons beyond the limits are cut off; the log names the first one that will not
  // exist.
  if (axes > DEVICE_AXIS_LIMIT) {
    kuvo_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"axis %d\"\n",
             DEVICE_AXIS_LIMIT);
    axes = DEVICE_AXIS_LIMIT;
  }
  if (buttons > DEVICE_BUTTON_LIMIT) {
    kuvo_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"button %d\"\n",
             DEVICE_BUTTON_LIMIT);
    buttons = DEVICE_BUTTON_LIMIT;
  }
  if (hats > DEVICE_HAT_LIMIT) hats = DEVICE_HAT_LIMIT;
  // Hats are cut so buttons plus four per hat stay within the limit: 480 buttons and 8 hats leave
  // (500 - 480) / 4 = 5 hats, for 500 buttons in all.
  if (buttons + 4 * hats > DEVICE_BUTTON_LIMIT) hats = (DEVICE_BUTTON_LIMIT - buttons) / 4;
  for (int a = 0; a < axes; a++) kuvo_log("axis %d is %s\n", a, "absolute");

  char stem[64], name[64];
  // A callback that never reports a clash gives the bare stem without "#n", which the reuse search
  // compares against.
  device_name_of(instance, [](void*, const char*) { return false; }, nullptr, stem, sizeof stem);
  InputDevice* device = nullptr;
  // An unplugged device with the same stem and the same counts after the cuts is taken as the same
  // controller, so its name, base, active flag and bound codes carry over.
  for (InputDevice* d = window->devices; d && !device; d = d->next)
    if (d->kind == DEVICE_CONTROLLER && !d->joystick && same_stem(d->name, stem) && d->sdl_buttons == buttons &&
        d->axes == axes && d->hats == hats)
      device = d;
  if (device) {
    kuvo_log("\"%s\" is back\n", device->name);
  } else {
    device = (InputDevice*)calloc(1, sizeof(InputDevice));
    if (!device) {
      SDL_JoystickClose(joystick);
      return;
    }
    // A new device gets a name that no device in the list holds, unplugged ones included.
    device_name_of(instance, name_taken, window, name, sizeof name);
    snprintf(device->name, sizeof device->name, "%s", name);
    int base = device_base_of_name(device->name);
    while (base == 0 || base_taken(window, base)) base = (base + 0x10000) & 0x7FFF0000;
    device->base = base;
    device->kind = DEVICE_CONTROLLER;
    device->axes = axes;
    device->sdl_buttons = buttons;
    device->hats = hats;
    device->buttons = buttons + 4 * hats;
    device->window = window;
    // New devices go to the head of the list.
    device->next = window->devices;
    window->devices = device;
    char axis_name[256];
    // Each axis is registered under "<name> axis <n>"; a returning device keeps the entries it
    // registered before.
    for (int a = 0; a < axes; a++) {
      snprintf(axis_name, sizeof axis_name, "%.200s axis %d", device->name, a);
      add_watched_axis(window, axis_name);
    }
  }
  // Set for new and returning devices alike, which makes them visible to device_of_instance.
  device->joystick = joystick;
  device->instance_id = SDL_JoystickInstanceID(joystick);
}

static void remove_controller(KuvoWindow* window, int instance_id) {
  // Unknown ids, such as a joystick that failed to open, are ignored.
  InputDevice* device = device_of_instance(window, instance_id);
  if (!device) return;
  kuvo_log("\"%s\" unplugged\n", device->name);
  SDL_JoystickClose((SDL_Joystick*)device->joystick);
  // The device stays in the list with its name, base and bindings, so codes and open axis handles
  // stay valid and read_axis gives 0 until it comes back.
  device->joystick = nullptr;
  device->instance_id = -1;
}

// True only while input_open holds the joystick subsystem; gates hot-plug handling and the
// device-only built-in aliases.
static bool controllers_on = false;

void input_open(KuvoWindow* window) {
  build_scan_tables();
  window->cursor_x = window->cursor_y = 0;
  // Seeds the cursor from SDL's mouse state so read_axis has a value before the first motion
  // event.
  SDL_GetMouseState(&window->cursor_x, &window->cursor_y);
  // Controllers can be turned off by option; keyboard, mouse and cursor work either way.
  if (!option_flag("dinput", 1)) {
    kuvo_log("DirectInput disabled\n");
  } else if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    kuvo_log("Can't open direct input library\n");
  } else {
    controllers_on = true;
    kuvo_log("DirectInput roll call...\n");
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) add_controller(window, i);
    kuvo_log("End of DirectInput roll call\n");
  }
  // The cursor is a device with two axes and no buttons, added after the controllers so it sits at
  // the head of the list.
  InputDevice* cursor = (InputDevice*)calloc(1, sizeof(InputDevice));
  if (cursor) {
    snprintf(cursor->name, sizeof cursor->name, "cursor");
    cursor->kind = DEVICE_CURSOR;
    cursor->axes = 2;
    cursor->instance_id = -1;
    cursor->window = window;
    cursor->next = window->devices;
    window->devices = cursor;
  }
  // Aliases marked for device input are added only when the joystick subsystem came up.
  for (const ControlAlias& alias : builtin_aliases)
    if (!alias.device_input_only || controllers_on) add_builtin_alias(alias.name, alias.target);
}

void input_close(KuvoWindow* window) {
  // Capture stops first, since its axis handles point into devices freed below.
  stop_binding_capture(window);
  kuvo_log("Closing input devices\n");
  // Each device is unlinked before it is freed; only a plugged-in controller has a joystick to
  // close.
  while (InputDevice* d = window->devices) {
    window->devices = d->next;
    if (d->kind == DEVICE_CONTROLLER) {
      kuvo_log("Killing %s\n", d->name);
      kuvo_log("Timestamp adjustment was %d\n", 0);
      if (d->joystick) SDL_JoystickClose((SDL_Joystick*)d->joystick);
    }
    free(d);
  }
  for (int i = 0; i < window->watched_axis_count; i++) free(window->watched_axes[i]);
  free(window->watched_axes);
  window->watched_axes = nullptr;
  window->watched_axis_count = window->watched_axis_capacity = 0;
  // The subsystem is quit only if input_open started it, keeping start and quit paired.
  if (controllers_on) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  controllers_on = false;
}

// ---------------------------------------------------------------------------
// Axes

InputAxis* open_axis(KuvoWindow* window, const char* name) {
  if (!window || !name) return nullptr;
  // Aliases are resolved first, so an alias can name an axis.
  name = resolve_alias(name);
  char device_name[DEVICE_NAME_MAX + 1];
  int axis;
  if (!parse_device_axis(name, device_name, &axis)) return nullptr;
  InputDevice* device = find_device(window, device_name);
  // An axis past the device's count gives null; unplugged controllers still open and read 0.
  if (!device || axis >= device->axes) return nullptr;
  InputAxis* handle = (InputAxis*)malloc(sizeof(InputAxis));
  if (!handle) return nullptr;
  handle->device = device;
  handle->axis = axis;
  // Counts the handles on the device; close_axis takes one off.
  device->open_count++;
  return handle;
}

int read_axis(InputAxis* handle) {
  if (!handle) return 0;
  InputDevice* device = handle->device;
  // For the cursor, axis 0 is x and axis 1 is y, as last reported by SDL's mouse events.
  if (device->kind == DEVICE_CURSOR) return handle->axis == 0 ? device->window->cursor_x : device->window->cursor_y;
  if (!device->joystick) return 0;
  int value = SDL_JoystickGetAxis((SDL_Joystick*)device->joystick, handle->axis);
  // SDL axes reach down to -32768; that value is raised to -32767 so the range is symmetric.
  return value < -AXIS_RANGE ? -AXIS_RANGE : value;
}

void close_axis(InputAxis* handle) {
  if (!handle) return;
  handle->device->open_count--;
  free(handle);
}

// ---------------------------------------------------------------------------
// Binding capture

void start_binding_capture(KuvoWindow* window, void* control) {
  if (!window) return;
  // Any capture already running ends first, closing its handles.
  stop_binding_capture(window);
  window->capture_control = control;
  if (debug_level) kuvo_log("Watching pots\n");
  int count = window->watched_axis_count;
  // At least one slot is allocated, so a window with no watched axes still gets non-null arrays.
  window->capture_axes = (InputAxis**)calloc(count ? count : 1, sizeof(InputAxis*));
  window->capture_axis_names = (const char**)calloc(count ? count : 1, sizeof(const char*));
  window->capture_axis_count = 0;
  // If allocation fails the control stays remembered with no axes watched; stop_binding_capture
  // frees whatever was allocated.
  if (!window->capture_axes || !window->capture_axis_names) return;
  for (int i = 0; i < count; i++) {
    const char* name = window->watched_axes[i];
    InputAxis* axis = open_axis(window, name);
    // An axis already past half range when capture starts is left out, so its resting position
    // cannot be taken as the movement that binds.
    if (axis && abs(read_axis(axis)) > CAPTURE_CENTRE_LIMIT) {
      close_axis(axis);
      if (debug_level) kuvo_log("\t%s Ignored (not centered)\n", name);
      continue;
    }
    if (debug_level) kuvo_log("\t%s %s\n", name, axis ? "Ok" : "Failed");
    if (!axis) continue;
    window->capture_axes[window->capture_axis_count] = axis;
    // Names come from the shared store, so they outlive the watched list and are never freed here.
    window->capture_axis_names[window->capture_axis_count] = keep_name(name);
    window->capture_axis_count++;
  }
}

void stop_binding_capture(KuvoWindow* window) {
  if (!window) return;
  // Read before the reset, so the closing log line appears only when a capture was running.
  bool watching = window->capture_control != nullptr;
  for (int i = 0; i < window->capture_axis_count; i++) close_axis(window->capture_axes[i]);
  free(window->capture_axes);
  free(window->capture_axis_names);
  window->capture_axes = nullptr;
  window->capture_axis_names = nullptr;
  window->capture_axis_count = 0;
  window->capture_control = nullptr;
  if (watching && debug_level) kuvo_log("Done watching pots\n");
}

// ---------------------------------------------------------------------------
// SDL events

static void queue_now(KuvoWindow* window, int code, bool pressed) {
  long s, us;
  // Stamps with the platform clock, as these events carry no SDL stamp here.
  get_time(&s, &us);
  queue_event(window, code, pressed, s, us);
}

// The characters a key types besides text (those text input leaves out).
static int control_character(SDL_Scancode scancode) {
  // SDL's text events leave these keys out, so the key event itself queues them as characters.
  switch (scancode) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    default: return 0;
  }
}

// Typed text as characters 1 ... 255; others cannot be told apart from
// key codes and are left out.
static void queue_text(KuvoWindow* window, const char* text, long s, long us) {
  // Decodes UTF-8 by hand, keeping only code points 1 ... 255.
  const unsigned char* p = (const unsigned char*)text;
  while (*p) {
    unsigned c = *p;
    // The lead byte gives the number of continuation bytes; a byte that cannot start a sequence
    // gives -1 and is skipped alone.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      p++;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three extra
    // bytes. "é" arrives as C3 A9: 0xC3 & 0x1F is 3, then (3 << 6) | 0x29 is 233.
    unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
    int i = 1;
    for (; i <= extra && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
    // A sequence cut short stops at the first non-continuation byte, which is then read afresh,
    // and the incomplete character is dropped.
    p += i;
    // Characters are queued as presses only, with no release.
    if (i == extra + 1 && cp >= 1 && cp <= 255) queue_event(window, (int)cp, true, s, us);
  }
}

static void queue_device_button(KuvoWindow* window, InputDevice* device, int button, bool pressed, Uint32 ms) {
  // Unbound devices stay quiet, except while a control is being bound.
  if (!device || button < 0 || button >= device->buttons) return;
  // Bound devices always queue; an unbound one queues only during capture, so the main loop can
  // see any button then.
  if (!device->active && !window->capture_control) return;
  long s, us;
  stamp_of_sdl(ms, &s, &us);
  queue_event(window, device->base + button, pressed, s, us);
}

void input_handle_sdl_event(KuvoWindow* window, const SDL_Event* event) {
  long s, us;
  switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      stamp_of_sdl(event->key.timestamp, &s, &us);
      bool down = event->type == SDL_KEYDOWN;
      // Keys with no set-1 value queue no key code but still reach the character step below.
      int scan = scan_value_of_sdl(event->key.keysym.scancode);
      // A held key presses once; only its typed character repeats.
      if (scan && !event->key.repeat) queue_event(window, KEY_CODE_BASE + scan, down, s, us);
      // Only key-downs type, so a control character repeats with SDL's key repeat.
      int c = down ? control_character(event->key.keysym.scancode) : 0;
      if (c) queue_event(window, c, true, s, us);
      break;
    }
    case SDL_TEXTINPUT:
      stamp_of_sdl(event->text.timestamp, &s, &us);
      queue_text(window, event->text.text, s, us);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Other mouse buttons queue nothing but still move the cursor.
      int code = event->button.button == SDL_BUTTON_LEFT     ? KEY_CODE_MOUSE_LEFT
                 : event->button.button == SDL_BUTTON_MIDDLE ? KEY_CODE_MOUSE_MIDDLE
                 : event->button.button == SDL_BUTTON_RIGHT  ? KEY_CODE_MOUSE_RIGHT
                                                             : 0;
      window->cursor_x = event->button.x;
      window->cursor_y = event->button.y;
      if (code) {
        stamp_of_sdl(event->button.timestamp, &s, &us);
        queue_event(window, code, event->type == SDL_MOUSEBUTTONDOWN, s, us);
      }
      break;
    }
    case SDL_MOUSEMOTION:
      window->cursor_x = event->motion.x;
      window->cursor_y = event->motion.y;
      break;
    case SDL_WINDOWEVENT:
      // Queued as a press of KEY_CODE_CLOSE, stamped with the platform clock.
      if (event->window.event == SDL_WINDOWEVENT_CLOSE) queue_now(window, KEY_CODE_CLOSE, true);
      break;
    case SDL_JOYDEVICEADDED:
      // Handled only while input_open holds the joystick subsystem; for this event SDL's `which`
      // is a device index, what add_controller takes.
      if (controllers_on) add_controller(window, event->jdevice.which);
      break;
    case SDL_JOYDEVICEREMOVED:
      // For removal SDL's `which` is an instance id, matching remove_controller.
      if (controllers_on) remove_controller(window, event->jdevice.which);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      InputDevice* device = device_of_instance(window, event->jbutton.which);
      // Buttons beyond the cut are dropped here, so they cannot land on the codes given to hats.
      if (device && event->jbutton.button < device->sdl_buttons)
        queue_device_button(window, device, event->jbutton.button, event->type == SDL_JOYBUTTONDOWN,
                            event->jbutton.timestamp);
      break;
    }
    case SDL_JOYHATMOTION: {
      InputDevice* device = device_of_instance(window, event->jhat.which);
      if (!device || event->jhat.hat >= device->hats) break;
      // Each hat is four buttons; a diagonal holds two of them.
      static const Uint8 directions[4] = {SDL_HAT_UP, SDL_HAT_RIGHT, SDL_HAT_DOWN, SDL_HAT_LEFT};
      // Hat buttons follow the plain buttons, four per hat, in the order up, right, down, left.
      int first = device->sdl_buttons + 4 * event->jhat.hat;
      Uint8 now = event->jhat.value;
      // hat_state keeps each hat's last value, and only changed direction bits are queued: from up
      // to up plus right, right is pressed; then from up plus right to right, up is released.
      Uint8& last = device->hat_state[event->jhat.hat];
      for (int d = 0; d < 4; d++)
        if ((now ^ last) & directions[d])
          queue_device_button(window, device, first + d, (now & directions[d]) != 0, event->jhat.timestamp);
      last = now;
      break;
    }
    default: break;
  }
}
