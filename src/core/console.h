// The console: the one-line prompt the Chat key opens. A line starting with
// "/" or "\" is a command (diagnostics, display toggles, setup files, camera
// key frames, track information, file upload); any other line is chat for
// the race server. Keeps the line history and the message scroll.
#pragma once
#include "core/settings.h"

struct App;

enum {
  CONSOLE_LINE_MAX = 119,  // characters in the input line
  CONSOLE_HISTORY = 100,   // entries of CONSOLE_LINE_MAX + 1 bytes; 0 is the line being edited
  CONSOLE_SCROLL_MAX = 950,
};

// Exhaust-pipe parameters the "pipe" command gives the current bike's
// engine sound.
struct PipeParameters {
  float a, b, c;
  int first, last;
};

struct ConsoleState {
  SettingText input;  // "> ", at most 119 characters
  char history[CONSOLE_HISTORY][CONSOLE_LINE_MAX + 1];
  int history_count;  // entries in use, 0 included
  int history_cursor;  // 0 = the line being edited
  int scroll;          // message lines scrolled back
  PipeParameters pipe;  // the last parameters set
  bool swallow_typed;   // the next typed character is the Chat key's own
};
extern ConsoleState console;

// Empties the line, the history and the scroll. The app gives the frame
// histogram and the current view (may be null in tests).
void console_init(App* app);
// The Chat key opened the console screen: its trailing typed character is
// not part of the line.
void console_open();
// One key press of the console screen: enter runs the line, up and down walk
// the history, page up and down scroll the messages, tab completes a command
// name, everything else edits the line.
void console_key(int code);
// Runs one line; true when it was handled (it then goes into the history).
bool console_execute(const char* line);
// The command names in table order (for completion and help); null-ended.
const char* const* console_command_names();
