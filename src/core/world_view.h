// The main loop's world drawing: the camera each view mode looks through
// (rider, chase or orbit, trackside or key frames) and the scene the world
// renderer draws from the race. Only runs with a window.
#pragma once
#include "core/app.h"

struct TracksideCamera;

// Camera controls the key handling keeps between frames.
struct ViewControls {
  float orbit_yaw, orbit_distance, orbit_height;
  int trackside_camera;  // -1 = the free camera
  bool auto_switch;
};

// Draws the world for the current view into a width x height frame.
void draw_game_world(const App* app, const ViewControls* controls, int width, int height);

// The trackside camera the view looks through (the free camera for -1 or
// an index past the track's cameras); null without a track.
TracksideCamera* trackside_view_camera(int index);
// One tick of the trackside view: with automatic switching a track camera
// gives way to the one the next gate names and follows the current bike;
// otherwise it is looked around with the channels. Returns the camera now
// current.
int trackside_view_tick(const App* app, const ViewControls* controls);

// Whether the frame being drawn shows the world (a race, the title race
// with its robot) under whatever comes next: the menus draw their
// backdrop see-through over it, and opaque when there is none.
bool world_behind_menus();
