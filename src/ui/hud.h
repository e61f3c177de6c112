// The head-up display drawn over the world: the race board and status
// lines, the rider display (rev dial, gear, pit board, lapping warning, name
// line, lean indicator, track map, race-length line), the trackside running
// order, the title screen and the paused text. Layout is in units of the
// world projection's plane z = -1, so everything scales with the window
// height; the rules that are numbers are plain functions for the tests.
#pragma once
#include "race/session.h"

struct HeightField;
struct Track;

// The render counters shown by the statistics overlay, one frame's worth.
enum HudCounter {
  HUD_GROUND,    // ground vertices
  HUD_MODELS,    // model triangles
  HUD_BILLBOARDS,
  HUD_DECALS,
  HUD_TEXTURES,  // texture binds
  HUD_SHADERS,   // program switches
  HUD_COUNTER_COUNT
};

// Everything one frame of the HUD draws from.
struct HudView {
  const RaceState* race;
  const Track* track;   // null or not loaded: no map, no race-length line
  int width, height;    // pixels
  float u, v;           // the projection's half-extent tangents
  double clock;         // the main loop's clock, seconds
  double frame_seconds; // the last frame's duration
  int draw_fps, draw_time, draw_ping, draw_render_stats;
  bool lean_indicator;
  bool connected;            // to a race server
  int ping_ms, offset_ms;    // the own slot's round trip and clock offset
  const char* series_event;  // during a points-series event, its name
  int counters[HUD_COUNTER_COUNT];
};

// --- Layout -----------------------------------------------------------------

// An n-line grid: line height 2v/n, origin on the top line at the left edge.
struct HudGrid {
  float x, y;  // text origin of line 1 (bottom left of the line)
  float line;  // line height
};
HudGrid hud_grid(float u, float v, int lines);
// Text origin of line k (from 1 at the top).
float hud_grid_line_y(const HudGrid* grid, int k);

// The needle's clockwise turn from straight up, degrees.
float dial_needle_degrees(float rpm);
// The gear's cell of the 3 x 3 shifter atlas: column and row from the top.
void gear_cell(int gear, int* column, int* row);
// A world point on the map, in map units from its top-left corner
// (rightwards and downwards), W the terrain extent.
void map_point(float x, float z, float W, float* mx, float* my);
// Map marker colour of a rider in the live standings.
void map_marker_colour(bool leader, bool finished, float rgb[3]);

// Lean indicator arc for tilt alpha: start and end angles clockwise from
// straight up, vertex pairs along it, and whether it is red.
struct LeanArc {
  float from, to;
  int pairs;
  bool warning;
};
LeanArc lean_arc(float alpha);
// The ground's sideways tilt under the bike's frame: the terrain triangle's
// normal turned into the frame's axes, atan2(n.x, n.y).
float frame_ground_tilt(const HeightField* hf, const float position[3], const float rotation_rows[9]);

// --- Texts from the race ----------------------------------------------------

// Gap of list entry `index` in seconds (the leader's lead is positive, the
// others' deficit negative); 0 with fewer than 2 entries or unknown ticks.
double standings_gap(const RaceTiming* timing, const StandingsEntry* list, int count, int index);
// The riders at least one lap ahead who are within 3 seconds behind
// `slot` on the track: " %.5s (%.1f) " each. Returns the text length.
int lapping_warning(const RaceState* race, int slot, char* out, int size);
// Minutes, seconds and tenths of a time in seconds, as the pit board shows
// them ("%d:%02d.%d"). Times beyond 10^12 s show as 10^12 s, so a buffer
// of TENTHS_TEXT_SIZE always holds the whole text.
enum { TENTHS_TEXT_SIZE = 24 };
void format_tenths(char* out, int size, double seconds);
// "%d laps", "%d minutes" or "%d minutes + %d laps".
void race_length_text(const RaceTiming* timing, char* out, int size);
// A penalised rider's line of the final results, or "" when the rider was
// not penalised. Returns true when there is a line.
bool penalty_line(const RaceTiming* timing, const RaceState* race, int slot, char* out, int size);
// The pit board's lines: number, "L%d P%d" (or "P%d"), "%+.1f ", then the
// last and best lap lines ("" when not shown).
struct PitBoard {
  char number[8];
  char place[32];
  char gap[32];
  char last[32];
  char best[32];
};
void pit_board_texts(const RaceState* race, int slot, PitBoard* out);
// The list the results board and running order show: the final results
// once final, else the live standings.
const StandingsEntry* shown_list(const RaceTiming* timing, int* count);

// --- Drawing ----------------------------------------------------------------

// Results board (once the first listed rider is finished) and status lines
// on the 50-line grid; they go with the rider display, so messages stop
// above the pit board.
void draw_race_board(const HudView* view);
// The status lines alone from the grid origin (the trackside view).
void draw_status_lines(const HudView* view);
// Dial, gear, pit board, lapping warning, name line and lean indicator for
// the current slot's bike; the map and the race-length line always.
void draw_rider_display(const HudView* view);
// Over a track camera's view: the scrolling running order and the lap box.
void draw_running_order(const HudView* view);
// A watched rider's name on line 29 of a 30-line grid (kind 1 slots only).
void draw_watched_name(const HudView* view);
// "Paused" in the middle of the window.
void draw_paused_text(const HudView* view);
// "Warmup mode - collisions disabled" near the top (online, riding without
// a grid slot).
void draw_warmup_text(const HudView* view);
// The title screen: black, the title picture, the message (also logged),
// the version line.
void draw_title_screen(int width, int height, float u, float v, unsigned title_texture, const char* message);
// "2015-04-13-1259 snapshot" at the bottom-right corner.
void draw_version_line(float u, float v);

// The maxima of the render counters since start (and their reset for tests).
const int* hud_counter_maxima();
void hud_reset();
