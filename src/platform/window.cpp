// The window and its GL context on SDL: opening with a compatibility
// context, frames under the frame mutex, display modes, mode switches and
// the window's own messages (size, close, focus). Key, mouse and controller
// messages go to the input layer.
#include "platform/window.h"

#include "platform/input.h"
#include "platform/kuvo.h"

#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static bool depth_is_listed(int bits) {
  return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The display going away under us (the X server ended, the connection
// broke) leaves no window to draw to: Xlib calls its I/O error handler and
// never comes back. Ours says so, lets the program save what it can, and
// ends the process with status 1 instead of Xlib's bare exit.
static void (*display_lost_hook)() = nullptr;

void window_on_display_lost(void (*hook)()) { display_lost_hook = hook; }

static int on_display_io_error(void*) {
  static bool lost = false;
  if (!lost) {
    lost = true;
    fputs("Kestrix: the display connection was lost; quitting.\n", stderr);
    kuvo_log("Error: display connection lost\n");
    if (display_lost_hook) display_lost_hook();
  }
  _exit(1);
}

// SDL reaches X through its own handle on libX11; the handler is installed
// only when that library is already loaded, so other video drivers are
// left alone.
static void watch_display() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || strcmp(driver, "x11")) return;
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!x11) return;
  typedef int (*IoErrorHandler)(void*);
  auto set_handler = (IoErrorHandler(*)(IoErrorHandler))dlsym(x11, "XSetIOErrorHandler");
  if (set_handler) set_handler(on_display_io_error);
  dlclose(x11);
}

// SDL's video subsystem is started by whichever comes first, the mode list
// or the window, and shut down with the window.
static bool video_up = false;

static bool unseen_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"));
}

static bool start_video() {
  if (video_up) return true;
  // The game's own signal handlers end the main loop; SDL must not replace
  // them with its quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    char why[512];
    snprintf(why, sizeof why, "Can't create window! (%s)", SDL_GetError());
    kuvo_error(why);
    return false;
  }
  // With no display SDL falls back to drawing off screen, where nobody sees
  // the game; only a user who names such a driver gets one. SDL's own probe
  // can also miss a display that is there once its video has been started
  // and stopped a few times in one process, so the display's own driver is
  // asked by name before giving up.
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  bool has_x = x && x[0], has_wayland = wayland && wayland[0];
  if (unseen_driver() && !getenv("SDL_VIDEODRIVER") && (has_x || has_wayland)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, has_x ? "x11" : "wayland");
    bool up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    if (!up) {
      char why[512];
      snprintf(why, sizeof why, "can't reach the display \"%.200s\" (%.200s); --headless runs without one",
               has_x ? x : wayland, SDL_GetError());
      kuvo_error(why);
      return false;
    }
  }
  if (unseen_driver() && !getenv("SDL_VIDEODRIVER")) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    kuvo_error("no display to open it on (DISPLAY is not set); --headless runs without one");
    return false;
  }
  video_up = true;
  watch_display();
  return true;
}

static void stop_video() {
  if (!video_up) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  video_up = false;
}

static std::vector<DisplayMode> mode_list;
static bool modes_built = false;

void display_modes_reset() {
  mode_list.clear();
  modes_built = false;
}

static bool same_mode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

const DisplayMode* display_modes() {
  if (modes_built) return mode_list.data();
  modes_built = true;
  mode_list.clear();
  if (start_video()) {
    SDL_DisplayMode desktop;
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      DisplayMode m = {desktop.w, desktop.h, (int)SDL_BITSPERPIXEL(desktop.format)};
      bool kept = depth_is_listed(m.bits);
      kuvo_log("Registry mode is %dx%dx%d@%dhz%s\n", m.width, m.height, m.bits, desktop.refresh_rate,
               kept ? "" : " (ignored)");
      if (kept) mode_list.push_back(m);
    }
    int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; i++) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
      DisplayMode m = {mode.w, mode.h, (int)SDL_BITSPERPIXEL(mode.format)};
      if (!depth_is_listed(m.bits)) {
        kuvo_log("Found mode %dx%dx%d@%dhz (ignored)\n", m.width, m.height, m.bits, mode.refresh_rate);
        continue;
      }
      bool seen = false;
      for (const DisplayMode& listed : mode_list) seen = seen || same_mode(listed, m);
      if (seen) continue;
      mode_list.push_back(m);
      kuvo_log("Found mode %dx%dx%d@%dhz\n", m.width, m.height, m.bits, mode.refresh_rate);
    }
  }
  mode_list.push_back({0, 0, 0});
  return mode_list.data();
}

void choose_fullscreen_mode(const DisplayMode* modes, int width, int height, int* out_width,
                            int* out_height) {
  *out_width = modes && modes[0].width ? modes[0].width : 0;
  *out_height = modes && modes[0].width ? modes[0].height : 0;
  if (width <= 0 || height <= 0 || !modes) return;
  int best = -1;
  for (int i = 0; modes[i].width; i++) {
    if (modes[i].width < width || modes[i].height < height) continue;
    if (best < 0 || modes[i].width + modes[i].height < modes[best].width + modes[best].height) best = i;
  }
  if (best < 0) return;
  *out_width = modes[best].width;
  *out_height = modes[best].height;
}

static void desktop_size(int* width, int* height) {
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    *width = desktop.w;
    *height = desktop.h;
  } else {
    *width = 800;
    *height = 600;
  }
}

// Fullscreen at the mode chosen for the request; the desktop's own mode is
// left alone, any other is a temporary switch SDL undoes when we leave.
static bool enter_fullscreen(KuvoWindow* window, int width, int height) {
  int w, h;
  choose_fullscreen_mode(display_modes(), width, height, &w, &h);
  int dw, dh;
  desktop_size(&dw, &dh);
  if (!w || !h) w = dw, h = dh;
  int result;
  if (w == dw && h == dh) {
    result = SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  } else {
    SDL_DisplayMode mode = {};
    mode.w = w, mode.h = h;
    SDL_DisplayMode closest;
    if (SDL_GetClosestDisplayMode(0, &mode, &closest)) SDL_SetWindowDisplayMode(window->sdl_window, &closest);
    result = SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN);
  }
  if (result != 0) {
    kuvo_log("Can't switch to fullscreen %dx%d: %s\n", w, h, SDL_GetError());
    return false;
  }
  window->fullscreen = true;
  window->fullscreen_width = w;
  window->fullscreen_height = h;
  return true;
}

static void colour_bits(int depth, int* r, int* g, int* b) {
  if (depth == 32) depth = 24;
  if (depth >= 24) *r = *g = *b = 8;
  else if (depth == 15) *r = *g = *b = 5;
  else if (depth == 16) *r = 5, *g = 6, *b = 5;
  else *r = *g = *b = 1;  // whatever the display offers
}

static void store_client_size(KuvoWindow* window) {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
  if (w <= 0 || h <= 0) SDL_GetWindowSize(window->sdl_window, &w, &h);
  mutex_lock(window->frame_mutex);
  window->client_width = w;
  window->client_height = h;
  mutex_unlock(window->frame_mutex);
}

static void release_window(KuvoWindow* window) {
  if (window->gl_context) {
    kuvo_log("Deleting OpenGL context\n");
    SDL_GL_MakeCurrent(window->sdl_window, nullptr);
    SDL_GL_DeleteContext((SDL_GLContext)window->gl_context);
    window->gl_context = nullptr;
  }
  input_close(window);
  if (window->sdl_window) {
    kuvo_log("Destroying window\n");
    SDL_DestroyWindow(window->sdl_window);  // a fullscreen mode is restored with it
  }
  if (window->frame_mutex) mutex_close(window->frame_mutex);
  if (window->event_mutex) mutex_close(window->event_mutex);
  free(window);
  stop_video();
  kuvo_log("Window shutdown complete\n");
}

static bool options_logged = false;

KuvoWindow* open_gl_window(const char* title, int width, int height, int flags, int alpha_bits,
                           int depth_bits, int stencil_bits, int accumulation_bits) {
  bool option_fullscreen = option_flag("fullscreen", 0);
  bool threaded = option_flag("threaded", 0);
  if (!options_logged) {
    options_logged = true;
    kuvo_log("Options:\n");
    kuvo_log("%10s [%s]\n", "threaded:", threaded ? "on" : "off");
  }
  if (!start_video()) return nullptr;  // the reason is the last error
  KuvoWindow* window = (KuvoWindow*)calloc(1, sizeof(KuvoWindow));
  if (!window) return nullptr;
  snprintf(window->title, sizeof window->title, "%s", title ? title : "");
  window->requested_width = width;
  window->requested_height = height;
  window->decorated = !(flags & WINDOW_BORDERLESS);
  window->threaded = threaded;
  window->frame_mutex = mutex_create();
  window->event_mutex = mutex_create();

  int r, g, b;
  colour_bits(flags & WINDOW_DEPTH_MASK, &r, &g, &b);
  kuvo_log("Choosing pixel format\n");
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accumulation_bits / 4);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accumulation_bits / 4);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accumulation_bits / 4);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accumulation_bits / 4);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // The renderer draws with the fixed pipeline, shaders optional.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);

  int w = width, h = height;
  if (w <= 0 || h <= 0) desktop_size(&w, &h);
  Uint32 sdl_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
  if (!window->decorated) sdl_flags |= SDL_WINDOW_BORDERLESS;
  kuvo_log("Creating window\n");
  window->sdl_window = SDL_CreateWindow(window->title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                                        sdl_flags);
  if (!window->sdl_window) {
    kuvo_log("Error: Can't create window! (%s)\n", SDL_GetError());
    kuvo_error("Can't create window!");
    release_window(window);
    return nullptr;
  }
  window->window_id = SDL_GetWindowID(window->sdl_window);
  kuvo_log("Creating OpenGL context\n");
  window->gl_context = SDL_GL_CreateContext(window->sdl_window);
  if (!window->gl_context) {
    kuvo_log("Error: Couldn't create OpenGL context (%s)\n", SDL_GetError());
    kuvo_error("Couldn't create OpenGL context");
    release_window(window);
    return nullptr;
  }
  if (SDL_GL_MakeCurrent(window->sdl_window, (SDL_GLContext)window->gl_context) != 0) {
    kuvo_error("Can't make the OpenGL context current");
    release_window(window);
    return nullptr;
  }
  int got_r = 0, got_g = 0, got_b = 0, got_depth = 0;
  SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &got_r);
  SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &got_g);
  SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &got_b);
  SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &got_depth);
  kuvo_log("Pixel format: %d/%d/%d colour bits, %d depth bits\n", got_r, got_g, got_b, got_depth);

  if ((flags & WINDOW_FULLSCREEN) || option_fullscreen) enter_fullscreen(window, width, height);
  SDL_ShowWindow(window->sdl_window);
  SDL_RaiseWindow(window->sdl_window);
  kuvo_log("Foregrounded and locked\n");
  store_client_size(window);

  input_open(window);
  return window;
}

void close_gl_window(KuvoWindow* window) {
  if (!window) return;
  if (window->in_frame) {
    window->in_frame = false;
    mutex_unlock(window->frame_mutex);
  }
  window->close_flag = true;
  release_window(window);
}

bool window_drawable(KuvoWindow* window) {
  if (!window || !window->gl_context || window->close_flag || window->busy) return false;
  Uint32 f = SDL_GetWindowFlags(window->sdl_window);
  return !(f & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
}

bool begin_frame(KuvoWindow* window, int* width, int* height) {
  if (!window_drawable(window)) return false;
  mutex_lock(window->frame_mutex);
  if (window->busy) {
    mutex_unlock(window->frame_mutex);
    return false;
  }
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
  if (w > 0 && h > 0) window->client_width = w, window->client_height = h;
  *width = window->client_width;
  *height = window->client_height;
  window->in_frame = true;
  return true;
}

bool end_frame(KuvoWindow* window) {
  if (!window || !window->gl_context || window->close_flag) return false;
  SDL_GL_SwapWindow(window->sdl_window);
  if (window->in_frame) {
    window->in_frame = false;
    mutex_unlock(window->frame_mutex);
  }
  return true;
}

void request_mode(KuvoWindow* window, int width, int height, bool fullscreen) {
  if (!window) return;
  mutex_lock(window->frame_mutex);
  window->busy = true;
  mutex_unlock(window->frame_mutex);
  if (fullscreen) {
    enter_fullscreen(window, width, height);
  } else {
    window->fullscreen = false;
    SDL_SetWindowFullscreen(window->sdl_window, 0);
    int w = width, h = height;
    if (w <= 0 || h <= 0) desktop_size(&w, &h);
    if (window->decorated) SDL_SetWindowBordered(window->sdl_window, SDL_TRUE);
    SDL_SetWindowSize(window->sdl_window, w, h);
    SDL_ShowWindow(window->sdl_window);
  }
  store_client_size(window);
  mutex_lock(window->frame_mutex);
  window->busy = false;
  mutex_unlock(window->frame_mutex);
}

// The window's own messages; everything else is input.
static void handle_window_event(KuvoWindow* window, const SDL_WindowEvent* e) {
  switch (e->event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (window->gl_context) {
        store_client_size(window);
        kuvo_log("WM_SIZE message %dx%d\n", window->client_width, window->client_height);
      }
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_EXPOSED:
      // A window can only take the keyboard once it is on the display;
      // without a window manager nobody else hands it over.
      if (!window->shown) {
        window->shown = true;
        SDL_RaiseWindow(window->sdl_window);
        SDL_SetWindowInputFocus(window->sdl_window);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (window->fullscreen) SDL_RaiseWindow(window->sdl_window);
      break;
    default: break;
  }
}

void pump_messages(KuvoWindow* window) {
  if (!window) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_WINDOWEVENT && event.window.windowID == window->window_id &&
        event.window.event != SDL_WINDOWEVENT_CLOSE)
      handle_window_event(window, &event.window);
    else
      input_handle_sdl_event(window, &event);
  }
}

void window_set_icon(KuvoWindow* window, const unsigned char* rgba, int width, int height) {
  if (!window || !rgba || width <= 0 || height <= 0) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom((void*)rgba, width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_RGBA32);
  if (!surface) return;
  SDL_SetWindowIcon(window->sdl_window, surface);
  SDL_FreeSurface(surface);
}
