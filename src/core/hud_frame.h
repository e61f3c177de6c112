// The main loop's HUD: what each view draws over the world (the race board
// and rider display, the trackside running order, the statistics overlay,
// "Paused") and the title screen, filled from the program's state.
#pragma once
#include "core/app.h"

struct ViewControls;

// Draws the frame's HUD layer into a width x height frame after the world.
void draw_game_hud(const App* app, const ViewControls* controls, int width, int height);
