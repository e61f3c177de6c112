// The interactive half of the main loop: the game window from start-up to
// shutdown, every frame's begin and end, input events into the bike
// controls and the nine channels, key handling, the binding capture, the
// player and camera controls, screenshots and video frames. A headless run
// never opens the window and every call here is then a no-op.
#pragma once
#include "bike/bike.h"
#include "core/app.h"

#include <cstdio>

struct KuvoWindow;
struct SettingBinding;

enum WindowStart {
  WINDOW_STARTED,
  WINDOW_FAILED,         // exit with status 1
  WINDOW_NOT_DRAWABLE,   // go straight to shutdown
};

// Start-up: the video-mode choice, the window (from "Video Mode",
// --width/--height/--depth/--zdepth), the wait until it can be drawn, the
// GL state, the first swap, the cursor axes and every configured binding.
WindowStart open_game_window(App* app);
// Shutdown: cursor and control axes, then the window.
void close_game_window();
KuvoWindow* game_window();

// Binds every control and action key of the settings to codes and axes;
// names that bind nothing stay unbound with a log line.
void bind_configured_controls(KuvoWindow* window);

// The screens drawn over the game (the menus, the chat line of the
// console) plug in here at start-up; an entry left null is a layer that is
// not there, and the game then runs without it.
struct MenuHooks {
  bool (*is_open)();
  void (*open_main)();                 // Esc in game
  void (*close)();                     // Esc with a menu open
  void (*reset_selection)();           // after either
  void (*key)(App* app, int code);     // a press while a menu is open
  void (*open_chat)();                 // the Chat key in game
  void (*mouse)(int x, int y, bool select);  // the cursor moved; select the item under it
  void (*draw)(int width, int height); // last over the frame, before the swap
};
extern MenuHooks menu_hooks;
bool menu_shown();
// The current slot's bike is ridden from this seat.
bool current_bike_live();
// Tick step d: with a menu open, the current bike ridden from this seat and
// no connection, the rest of the tick (controls, race) waits.
bool tick_frozen(const App* app);

// Frame steps 1-2: the view choice, then a frame between begin and end
// (cleared; the world is drawn by the renderer), the video frame,
// glFinish. False when the swap failed and the loop must end.
bool draw_game_frame(App* app);
// The view a loaded race starts in: the chase camera when nobody rides the
// current bike from this seat (the title race's robot), else the rider's.
ViewMode view_after_title();

// Frame step 8: the cursor.
void mouse_step(App* app);

// Tick steps a-c: events stamped up to the tick, the binding capture,
// axis-bound controls. The channels are summed by the caller.
void tick_input(App* app, double tick_real_time, double now);
// Tick step f: the channels to the current bike, or to the cameras.
void tick_controls(App* app);

// One event as the main loop handles it.
void handle_key(App* app, int code, bool pressed);

// The channels as the bike takes them. `clutch` is the bike's current
// clutch; the sit/dab latch lives in *sit_latch and *sit_previous.
BikeControls player_controls_of(const float channels[CONTROL_CHANNELS], float clutch, bool reversed_steering,
                                bool sticky_sit, bool* sit_latch, float* sit_previous);

// Binding capture of one watched axis: the axis with the largest |value|
// (raw / 32768) past 0.5 gives its index and the range (+-0.0625 to
// +-0.9375 by the direction); -1 when none is moved that far.
int capture_axis_choice(const int* raw_values, int count, float* minimum, float* maximum);

// The next screenshot number: the largest "screenshot<n>..." of the data
// files + 1 on the first call (counter below 1), then counting on.
int next_screenshot_number(int* counter, const char* const* files);
// Reads the frame being drawn and writes "@screenshot%03d.png"; the message
// names the file. False when nothing was written.
bool take_screenshot(int width, int height);
// One P6 frame of the frame buffer, rows top first.
bool write_video_frame(FILE* out, int width, int height);
