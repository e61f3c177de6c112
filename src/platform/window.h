// The program's one window and its OpenGL context on SDL: opening and
// closing, frames between begin_frame and end_frame, display modes and mode
// switches, and the window's messages turned into input events.
#pragma once
#include <cstdint>

struct KuvoMutex;
struct InputDevice;
struct InputAxis;
struct SDL_Window;

enum {
  WINDOW_DEPTH_MASK = 0xFF,    // low byte of the flags: colour bits (32 asks for 24)
  WINDOW_BORDERLESS = 0x100,
  WINDOW_FULLSCREEN = 0x200,
  EVENT_QUEUE_SIZE = 256,
};

// One input event: a code (see input.h), pressed or released, and a stamp
// on the platform clock.
struct KuvoEvent {
  int code;
  bool pressed;
  long seconds;
  long microseconds;
};

struct DisplayMode {
  int width, height, bits;
};

struct KuvoWindow {
  char title[128];
  int requested_width, requested_height;
  bool decorated;
  bool threaded;    // the option is kept; events are always read on the main thread
  bool fullscreen;
  int client_width, client_height;
  int fullscreen_width, fullscreen_height;
  bool busy;        // moving, sizing or switching mode: no frame is drawn
  bool close_flag;  // set when the window is going away
  bool in_frame;    // between a successful begin_frame and its end_frame
  bool shown;       // mapped on the display at least once
  KuvoMutex* frame_mutex;
  KuvoMutex* event_mutex;

  // The time-ordered event ring (input.cpp).
  KuvoEvent events[EVENT_QUEUE_SIZE];
  int event_head, event_count;

  // Input devices, newest first, and the names of every absolute axis.
  InputDevice* devices;
  char** watched_axes;
  int watched_axis_count, watched_axis_capacity;
  int cursor_x, cursor_y;

  // Binding capture ("watching pots"): the control being bound and the
  // watched axes opened for it.
  void* capture_control;
  InputAxis** capture_axes;
  const char** capture_axis_names;
  int capture_axis_count;

  SDL_Window* sdl_window;
  void* gl_context;
  uint32_t window_id;
};

// Opens the window (width x height client pixels, 0 x 0 = the desktop
// size) with a compatibility GL context made current. Null on failure,
// with the reason logged.
KuvoWindow* open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                           int depth_bits, int stencil_bits, int accumulation_bits);
void close_gl_window(KuvoWindow* window);

// The client size when a frame can be drawn; false (and no frame mutex
// held) when minimised, hidden, closing or busy.
bool begin_frame(KuvoWindow* window, int* width, int* height);
// Swaps the buffers and ends the frame; false when the swap failed.
bool end_frame(KuvoWindow* window);
// Whether a frame could be drawn now (start-up waits for this).
bool window_drawable(KuvoWindow* window);

// Desktop mode first, then every mode listed, duplicates skipped, ending
// with an all-zero entry. Built once.
const DisplayMode* display_modes();
// Forget the list so the next call builds it again (tests).
void display_modes_reset();

// The fullscreen size for a request: the listed mode with width >= w and
// height >= h of the smallest width + height; the desktop size for 0 x 0
// or when nothing qualifies. `modes` ends with an all-zero entry; entry 0
// is the desktop mode.
void choose_fullscreen_mode(const DisplayMode* modes, int width, int height, int* out_width,
                            int* out_height);

// Fullscreen at width x height (0 x 0: the desktop), or a window with that
// client size.
void request_mode(KuvoWindow* window, int width, int height, bool fullscreen);

// Reads pending window messages into the event queue.
void pump_messages(KuvoWindow* window);

// Called once when the display connection breaks under the program, just
// before the process ends with status 1 (the hook must not touch the
// window or GL). Null for none.
void window_on_display_lost(void (*hook)());

// The window's icon from RGBA pixels, rows top first.
void window_set_icon(KuvoWindow* window, const unsigned char* rgba, int width, int height);
