// Start-up's GL steps, kept out of the main file: the capability lines and
// shader decision, the render settings, the start-up textures, and the race
// session's hooks around track loads. Only runs with a window.
#pragma once

struct LaunchOptions;
struct RaceConfig;

// After the window is drawable: capabilities, shader programs, the render
// options from the settings and the command line, the HUD and title
// textures. show_loading_screen draws the "Loading track..." screen and
// swaps (may be null).
void app_gl_startup(const LaunchOptions* options, void (*show_loading_screen)());
// Points the race session's track-load hooks at the GL steps.
void app_gl_race_hooks(RaceConfig* config);
// Before the window closes: the shader programs, textures and images while
// the context still exists, then the model cache (also without a window).
void app_gl_shutdown(bool with_window);
// Clears the game window and shows "Loading track..." at once.
void show_loading_screen();
