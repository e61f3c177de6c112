// The menu layer plugged into the main loop's hooks at start-up: keys,
// cursor and drawing reach the menus, and what a menu asks for (quit, a
// race it started) reaches the program.
#pragma once
#include "core/app.h"
#include "ui/menu.h"

// Start-up step 21: the hooks, and the menus at the main menu unless the
// run is networked, scripted or headless.
void plug_in_menus(App* app);
// Quit, or follow a race the menus reset.
void follow_menu_action(App* app, MenuAction action);
