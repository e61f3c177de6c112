// Real key presses on the X display through the XTest extension, as a
// person at the keyboard would make them; the libraries are opened at run
// time so the tests build without their headers.
#pragma once
#include <dlfcn.h>
#include <unistd.h>

// Presses and releases the key of an X keysym; false when the libraries or
// the display are missing.
inline bool press_x_key(unsigned long keysym) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  if (!x11 || !xtst) return false;
  auto open_display = (void* (*)(const char*))dlsym(x11, "XOpenDisplay");
  auto keycode_of = (unsigned char (*)(void*, unsigned long))dlsym(x11, "XKeysymToKeycode");
  auto flush = (int (*)(void*))dlsym(x11, "XFlush");
  auto close_display = (int (*)(void*))dlsym(x11, "XCloseDisplay");
  auto fake_key = (int (*)(void*, unsigned, int, unsigned long))dlsym(xtst, "XTestFakeKeyEvent");
  if (!open_display || !keycode_of || !flush || !close_display || !fake_key) return false;
  void* display = open_display(nullptr);
  if (!display) return false;
  unsigned code = keycode_of(display, keysym);
  // A release followed within 2 ms of server time by a press of the same
  // key reads as the keyboard's auto-repeat, and the second press is lost.
  // Sleeping here is not enough on a loaded machine, where the display
  // server may handle both requests in one go; the server's own delay puts
  // the press at least 30 ms after whatever it handled before.
  bool ok = code && fake_key(display, code, 1, 30) && flush(display);
  usleep(100000);
  ok = ok && fake_key(display, code, 0, 0) && flush(display);
  close_display(display);
  usleep(100000);
  return ok;
}

// X keysyms the tests press.
enum : unsigned long {
  XK_KEY_RETURN = 0xff0d,
  XK_KEY_ESCAPE = 0xff1b,
  XK_KEY_UP = 0xff52,
  XK_KEY_RIGHT = 0xff53,
  XK_KEY_DOWN = 0xff54,
  XK_KEY_S = 0x73,
};
