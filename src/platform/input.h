// Input on SDL: the window's time-ordered event queue, keyboard codes as PC
// set-1 scan values, typed characters, mouse buttons and cursor, game
// controllers (hot-plugged too) as devices with buttons and axes, control
// names both ways, aliases and the binding capture.
#pragma once
#include "platform/window.h"

union SDL_Event;

// Event codes: 1 ... 255 typed characters; KEY_CODE_BASE + scan value for
// keys; the mouse buttons and close button of keynames.h; a device base
// (a nonzero multiple of 0x10000) + button number for controllers.
enum {
  DEVICE_AXIS_LIMIT = 100,
  DEVICE_BUTTON_LIMIT = 500,
  DEVICE_HAT_LIMIT = 8,
  AXIS_RANGE = 32767,
  CAPTURE_CENTRE_LIMIT = 16384,
};

enum DeviceKind { DEVICE_CURSOR, DEVICE_CONTROLLER };

struct InputDevice {
  InputDevice* next;
  char name[64];
  int base;
  int buttons;  // controller buttons, then four per hat (up, right, down, left)
  int axes;
  int open_count;
  bool active;    // a button is bound: its presses are queued
  DeviceKind kind;
  void* joystick;        // SDL_Joystick, null while unplugged
  int instance_id;       // SDL's id of the attached joystick, -1 when unplugged
  int sdl_buttons, hats;
  unsigned char hat_state[DEVICE_HAT_LIMIT];
  KuvoWindow* window;
};

struct InputAxis {
  InputDevice* device;
  int axis;
};

// Queues one event in stamp order (after every queued event not later than
// it); false when the queue is full and the event is dropped.
bool queue_event(KuvoWindow* window, int code, bool pressed, long seconds, long microseconds);
bool next_event(KuvoWindow* window, KuvoEvent* event);
// Only an event stamped at or before the given time.
bool next_event_until(KuvoWindow* window, long seconds, long microseconds, KuvoEvent* event);

// SDL scancodes and set-1 scan values (0x100 added for extended keys); 0
// when the key has no counterpart.
int scan_value_of_sdl(int sdl_scancode);
int sdl_of_scan_value(int scan_value);

// Name -> event code, 0 when the name binds nothing. Binding a device
// button makes the device active.
int bind_key(KuvoWindow* window, const char* name);
// Code -> name, or null. Equal names are one string.
const char* key_name(KuvoWindow* window, int code);

InputAxis* open_axis(KuvoWindow* window, const char* name);
// -32767 ... 32767 for controller axes, client pixels for the cursor; 0
// for a controller that has been unplugged.
int read_axis(InputAxis* axis);
void close_axis(InputAxis* axis);

int watched_axis_count(KuvoWindow* window);
const char* watched_axis(KuvoWindow* window, int index);

// Aliases: a second alias for a name is ignored with a log line.
void add_alias(const char* name, const char* target);
const char* resolve_alias(const char* name);
void aliases_reset();

// Base code of a device name: characters at even and odd positions summed.
int device_base_of_name(const char* name);
// The device name for an instance name: blanks and "." removed, "#2",
// "#3", ... while the name is taken. `taken` is asked about each candidate.
void device_name_of(const char* instance_name, bool (*taken)(void* context, const char* name),
                    void* context, char* out, int size);
InputDevice* find_device(KuvoWindow* window, const char* name);

// Binding capture: remember the control and open every centred watched
// axis. The main loop binds the first key or the first axis moved far.
void start_binding_capture(KuvoWindow* window, void* control);
void stop_binding_capture(KuvoWindow* window);
void input_set_debug(int level);

// Window side: set the input up after the window opens, tear it down
// before it closes, and turn one SDL event into queued events.
void input_open(KuvoWindow* window);
void input_close(KuvoWindow* window);
void input_handle_sdl_event(KuvoWindow* window, const SDL_Event* event);
