// Drawing the HUD over the world on the plane z = -1 of the world
// projection: x from -u to u and y from -v to v, y up. Text goes through the
// main font with its drop shadow; the board, the status lines and the
// running order sit on text grids of that plane.
#include "ui/hud.h"

#include "bike/bike.h"
#include "core/vec.h"
#include "core/helpers.h"
#include "platform/kuvo.h"
#include "render/track_gl.h"
#include "track/track.h"
#include "ui/font.h"
#include "ui/text.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

static const float WHITE[4] = {1, 1, 1, 1};
static const float GREY[4] = {0.75f, 0.75f, 0.75f, 1};
static const float BLACK[4] = {0, 0, 0, 1};
static const char VERSION_LINE[] = "2015-04-13-1259 snapshot";

// Each counter's highest value since the last hud_reset. draw_status raises it on every call,
// whether or not the render statistics are drawn.
static struct {
  int maxima[HUD_COUNTER_COUNT];
} hud;

// Zeroing means a counter that only ever reports zero or negative values keeps a maximum of 0.
void hud_reset() { memset(&hud, 0, sizeof hud); }
// Returns the live array rather than a copy, so later status draws keep changing what the caller
// sees.
const int* hud_counter_maxima() { return hud.maxima; }

// ---------------------------------------------------------------------------
// Primitives on the plane

// Each drawing call keeps the GL state it found: the world and the menus
// set up their own, but state left behind must not leak into them.
struct PlaneScope {
  // Pushes the attributes and both matrices, then maps the plane onto the window. Construction
  // leaves the modelview matrix selected, which the drawing helpers rely on for their glPushMatrix
  // calls.
  PlaneScope(float u, float v) {
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TEXTURE_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(-u, u, -v, v, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // With depth testing off, the HUD covers the world whatever its depth. Source-alpha blending
    // is what makes the bands, stripes and shadows translucent.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  // Pops in the reverse order of the pushes. glPopAttrib also restores the matrix mode, since
  // GL_TRANSFORM_BIT was pushed.
  ~PlaneScope() {
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
  }
};

// The font lays text out downwards from its top; on the plane a line's
// origin is its bottom-left corner and y grows upwards.
static void put_text(const char* text, float x, float y, float height, const float colour[4], int flags) {
  // Moves to the line's top-left corner, then flips y so one font unit equals `height`. For y = 0
  // and height 0.1 the font's top lands at 0.1 and its last row at 0.
  glPushMatrix();
  glTranslatef(x, y + height, 0);
  glScalef(height, -height, 1);
  draw_text(&font_main, text, colour, flags);
  glPopMatrix();
}

static void text(const char* s, float x, float y, float height, const float colour[4], bool shadow = true) {
  // The shadow goes down first so the text covers it. It sits one sixteenth of the height right
  // and down, e.g. 0.00625 for height 0.1, with half the colour's alpha.
  if (shadow) {
    const float shade[4] = {0, 0, 0, 0.5f * colour[3]};
    put_text(s, x + 0.0625f * height, y - 0.0625f * height, height, shade, TEXT_KEEP_COLOUR);
  }
  put_text(s, x, y, height, colour, 0);
}

// Aligned within [x0, x1]: 0 left, 0.5 centred, 1 right.
static void text_in(const char* s, float x0, float x1, float y, float height, float align, const float colour[4],
                    bool shadow = true) {
  // The width is in font units, so scaling by height gives plane units. Align takes that fraction
  // of the leftover span: x0 = 0, x1 = 4, w = 1 and align 0.5 start the text at 1.5. Text wider
  // than the span starts left of x0 whenever align is above 0.
  float w = text_width(&font_main, s) * height;
  text(s, x0 + (x1 - x0 - w) * align, y, height, colour, shadow);
}

static void rect(float x0, float y0, float x1, float y1, const float colour[4]) {
  // Texturing is switched off so the colour fills flat, and it is left off afterwards.
  glDisable(GL_TEXTURE_2D);
  glColor4fv(colour);
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

// A textured quad; t0 is the texture row at the top edge.
static void textured(unsigned tid, float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
  // A zero texture id draws a plain white quad.
  if (tid) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tid);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  } else {
    glDisable(GL_TEXTURE_2D);
  }
  // White under GL_MODULATE leaves the texture's own colours unchanged.
  glColor4f(1, 1, 1, 1);
  glBegin(GL_QUADS);
  // The bottom edge y0 takes t1 and the top edge y1 takes t0, so t0 is the row shown at the top.
  glTexCoord2f(s0, t1);
  glVertex2f(x0, y0);
  glTexCoord2f(s1, t1);
  glVertex2f(x1, y0);
  glTexCoord2f(s1, t0);
  glVertex2f(x1, y1);
  glTexCoord2f(s0, t0);
  glVertex2f(x0, y1);
  glEnd();
  // Leaves no texture bound and texturing disabled for the calls that follow.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

static const Bike* slot_bike(const RaceState* race, int slot) {
  // Null both for a slot out of range and for an empty slot.
  return slot >= 0 && slot < RACE_SLOTS ? race->bikes[slot] : nullptr;
}

static const char* number_of(const RaceState* race, int slot) {
  // Prefers the rider's number, then the bike's, then an empty string. Unlike slot_bike it does no
  // range check; callers pass slots from the standings list.
  if (race->riders[slot].number[0]) return race->riders[slot].number;
  return race->bikes[slot] ? race->bikes[slot]->number : "";
}

static int laps_done(const RaceTiming* rt, int gates_passed) {
  // Counts as zero laps when no track is attached.
  return rt->track ? laps_completed(rt->track, gates_passed) : 0;
}

// ---------------------------------------------------------------------------
// Race board and status lines

static float draw_results_board(const HudView* view, const HudGrid* g) {
  const RaceState* race = view->race;
  const RaceTiming* rt = &race->timing;
  int count;
  const StandingsEntry* list = shown_list(rt, &count);
  // Draws nothing unless the first listed rider has finished. The returned width then is 0, so the
  // status column stays at the grid's left.
  if (count <= 0 || !rt->riders[list[0].slot].finished) return 0;
  float L = g->line;
  // Board units are line heights from a point a quarter line inside the grid's top-left. Negative
  // Y units run downwards.
  float ox = g->x + 0.25f * L, oy = g->y - 0.25f * L;
  auto X = [&](float units) { return ox + units * L; };
  auto Y = [&](float units) { return oy + units * L; };
  const float band[4] = {0, 0, 0, 0.25f};
  // The band runs from half a line under the title's origin to one line above it, covering the
  // title and the column headers.
  rect(X(0), Y(-0.5f), X(19), Y(1), band);
  text_in(rt->results_final ? "Final Results" : "Unofficial Results", X(0), X(19), Y(0), L, 0.5f, WHITE);
  static const struct {
    const char* label;
    float x0, x1;
  } columns[] = {{"Pos.", 0, 2},   {"No.", 2, 4},          {"Lap", 4, 6.25f},
                 {"Gap", 6.25f, 11.5f}, {"Best Time", 11.5f, 16.5f}, {"BLap", 16.5f, 19}};
  // Headers are half height, centred over each column's range.
  for (const auto& c : columns) text_in(c.label, X(c.x0), X(c.x1), Y(-0.5f), 0.5f * L, 0.5f, WHITE);
  float row_y = -1.5f;
  int drawn = 0;
  char buffer[64];
  for (int i = 0; i < count; i++) {
    int slot = list[i].slot;
    // Until results are final, only finished riders are listed. The position printed stays the
    // standings place i + 1, while `drawn` counts rows so that the stripes alternate.
    if (!rt->results_final && !rt->riders[slot].finished) continue;
    if (drawn % 2 == 1) {
      const float stripe[4] = {1, 1, 1, 0.25f};
      rect(X(0), Y(row_y), X(19), Y(row_y + 1), stripe);
    }
    const float* colour = slot == race->current_slot ? WHITE : GREY;
    const GateRecord* r = &rt->riders[slot];
    snprintf(buffer, sizeof buffer, "%d", i + 1);
    // Every value is right-aligned to its column's right edge. The left bound X(0) only matters
    // when text overflows.
    text_in(buffer, X(0), X(1.5f), Y(row_y), L, 1, colour);
    // "%3s" pads to three characters so short numbers line up on the right.
    snprintf(buffer, sizeof buffer, "%3s", number_of(race, slot));
    text_in(buffer, X(0), X(4), Y(row_y), L, 1, colour);
    snprintf(buffer, sizeof buffer, "L%d", laps_done(rt, list[i].gates_passed));
    text_in(buffer, X(0), X(6.25f), Y(row_y), L, 1, colour);
    // The gap is negated for display, and the leader always shows 0.000.
    double gap = i == 0 ? 0 : -standings_gap(rt, list, count, i);
    snprintf(buffer, sizeof buffer, "%7.3f", gap);
    text_in(buffer, X(0), X(11), Y(row_y), L, 1, colour);
    int best = rt->track ? best_lap(rt->track, r, rt->start_tick) : 0;
    if (best > 0) {
      // lap_time gives seconds. 83.456 becomes ms = 83456 and prints "1:23.456", followed by the
      // lap number in brackets.
      int ms = (int)(lap_time(rt->track, r, best, rt->start_tick) * 1000);
      snprintf(buffer, sizeof buffer, "%d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
      text_in(buffer, X(0), X(16.5f), Y(row_y), L, 1, colour);
      snprintf(buffer, sizeof buffer, "(%d)", best);
      text_in(buffer, X(0), X(19), Y(row_y), L, 1, colour);
    }
    row_y -= 1;
    drawn++;
  }
  if (rt->results_final) {
    // Race time runs from the start tick to the leader's last gate tick and is clamped at zero if
    // the leader's tick is earlier.
    int ms = (int)((list[0].last_tick - rt->start_tick) * 1000.0 / TICKS_PER_SECOND);
    if (ms < 0) ms = 0;
    snprintf(buffer, sizeof buffer, "Total Race Time: %d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
    text(buffer, X(0), Y(row_y), L, GREY);
    // After a blank line, each rider with a penalty line gets a red half-height line, stepping
    // half a line down each time.
    row_y -= 2;
    const float red[4] = {1, 0, 0, 1};
    char line[160];
    for (int i = 0; i < count; i++) {
      if (!penalty_line(rt, race, list[i].slot, line, sizeof line)) continue;
      text(line, X(0), Y(row_y), 0.5f * L, red);
      row_y -= 0.5f;
    }
  }
  // 19 units of board plus a quarter line on each side. draw_race_board starts the status column
  // this far right of the grid.
  return 19.5f * L;
}

// The pit board's size unit and its top edge above the window's bottom, in
// multiples of v.
static const float PIT_BOARD_UNIT = 0.6227179f;
// Serves both as the top edge of the pit board quad and as the height status text must stay above.
static const float PIT_BOARD_TOP = 0.8125f;

// The lowest text origin a status line may have: a column starting over the
// pit board stops above it (its shadow included), others use the window.
static float status_floor(const HudView* view, float x, bool board_shown) {
  const Bike* bike = slot_bike(view->race, view->race->current_slot);
  float board_right = -view->u + PIT_BOARD_UNIT * view->v;
  // The board spans x from -u to -u + S. It is only drawn when there is a watched bike, so without
  // one, or for a column starting right of the board, the window's bottom is the floor.
  if (!board_shown || !bike || x >= board_right) return -view->v;
  return -view->v + PIT_BOARD_TOP * PIT_BOARD_UNIT * view->v;
}

static void draw_status(const HudView* view, const HudGrid* g, float x, bool board_shown) {
  // Lines run downward from the grid's top, and each status call lowers y by one line.
  float y = g->y;
  char line[128];
  auto status = [&](const char* s) {
    text(s, x, y, g->line, GREY);
    y -= g->line;
  };
  if (view->draw_fps) {
    // Frames per second come from the last frame's duration; 0.016 s shows 62, and a non-positive
    // duration shows 0.
    snprintf(line, sizeof line, "FPS - %d", view->frame_seconds > 0 ? (int)(1 / view->frame_seconds) : 0);
    status(line);
  }
  if (view->draw_time) {
    const RaceTiming* rt = &view->race->timing;
    double t = (rt->tick - rt->start_tick) / (double)TICKS_PER_SECOND;
    // Time counts in whole tenths: 83.47 s gives 834 tenths, printed as "1:23.4". A negative time
    // shows zero.
    long tenths = t > 0 ? (long)(t * 10) : 0;
    snprintf(line, sizeof line, "Time - %ld:%02ld.%ld ", tenths / 600, tenths / 10 % 60, tenths % 10);
    status(line);
  }
  if (view->draw_ping && view->connected) {
    snprintf(line, sizeof line, "Ping - %dms (%dms offset)", view->ping_ms, view->offset_ms);
    status(line);
  }
  // Maxima are updated on every call, so they also record frames drawn while the stats were
  // hidden.
  for (int i = 0; i < HUD_COUNTER_COUNT; i++)
    if (view->counters[i] > hud.maxima[i]) hud.maxima[i] = view->counters[i];
  if (view->draw_render_stats) {
    static const char* const labels[HUD_COUNTER_COUNT] = {"Ground polygons", "Model polygons", "Billboards",
                                                          "Decals",          "Texture Changes", "Shader Changes"};
    for (int i = 0; i < HUD_COUNTER_COUNT; i++) {
      snprintf(line, sizeof line, "%s - %d max=%d", labels[i], view->counters[i], hud.maxima[i]);
      status(line);
    }
  }
  // Messages that would run into the pit board give way, oldest first, so
  // the newest stay readable.
  float lowest = status_floor(view, x, board_shown) + 0.0625f * g->line;
  int room = y < lowest ? 0 : (int)((y - lowest) / g->line) + 1;
  int shown = message_visible_count() < room ? message_visible_count() : room;
  // Oldest first, so the newest message ends lowest. When room runs short, the oldest ones are
  // dropped.
  for (int age = shown - 1; age >= 0; age--) {
    const char* m = message_line(age);
    if (m) status(m);
  }
}

void draw_race_board(const HudView* view) {
  if (!view->race) return;
  PlaneScope scope(view->u, view->v);
  HudGrid g = hud_grid(view->u, view->v, 50);
  // The status column starts right of the board, or at the grid's left when no board was drawn.
  draw_status(view, &g, g.x + draw_results_board(view, &g), true);
}

void draw_status_lines(const HudView* view) {
  if (!view->race) return;
  PlaneScope scope(view->u, view->v);
  HudGrid g = hud_grid(view->u, view->v, 50);
  // With no board shown, messages may run down to the window's bottom.
  draw_status(view, &g, g.x, false);
}

// ---------------------------------------------------------------------------
// Rider display

static void draw_dial(const HudView* view, const Bike* bike) {
  // `a` is the dial's radius. The dial sits in the bottom-right corner, and inside it the square
  // from -1 to 1 is the dial face.
  float u = view->u, v = view->v, a = 0.2334025f * v;
  glPushMatrix();
  glTranslatef(u - a, -v + a, 0);
  glScalef(a, a, 1);
  textured(startup_textures.tach, -1, -1, 1, 1, 0, 0, 1, 1);
  glPushMatrix();
  // A negative angle turns the needle clockwise from straight up.
  glRotatef(-dial_needle_degrees(engine_rpm(bike)), 0, 0, 1);
  glDisable(GL_TEXTURE_2D);
  glColor4f(0.75f, 0, 0, 1);
  glBegin(GL_TRIANGLES);
  glVertex2f(0, 0.75f);
  glVertex2f(-0.1f, 0.25f);
  glVertex2f(0.1f, 0.25f);
  glEnd();
  glPopMatrix();
  int column, row;
  gear_cell(bike->gear, &column, &row);
  // The shifter texture is a 3 x 3 grid of gear cells. Row r takes texture rows r/3 to (r+1)/3 and
  // shows row r/3 at the top.
  const float third = 1.0f / 3;
  textured(startup_textures.shifter, -third, -third, third, third, column * third, row * third, (column + 1) * third,
           (row + 1) * third);
  glPopMatrix();
}

static void draw_pit_board(const HudView* view, int slot) {
  // Board units: 1 is S, with the origin at the window's bottom-left. Only texture rows 0.1875 to
  // 0.875 are shown, on the quad from 0.125 to PIT_BOARD_TOP.
  float S = PIT_BOARD_UNIT * view->v;
  glPushMatrix();
  glTranslatef(-view->u, -view->v, 0);
  glScalef(S, S, 1);
  textured(startup_textures.pitboard, 0, 0.125f, 1, PIT_BOARD_TOP, 0, 0.1875f, 1, 0.875f);
  PitBoard board;
  pit_board_texts(view->race, slot, &board);
  text(board.number, 0.37109375f, 0.6796875f, 0.0703125f, BLACK, false);
  const float h = 0.087890625f;
  float y = 0.5390625f;
  text(board.place, 0.37109375f, y, h, BLACK, false);
  y -= h;
  text(board.gap, 0.37109375f, y, h, BLACK, false);
  y -= h;
  // The last and best lines are optional. Without a last lap, the best line moves up into its
  // place.
  if (board.last[0]) {
    text(board.last, 0.1953125f, y, h, BLACK, false);
    y -= h;
  }
  if (board.best[0]) text(board.best, 0.1953125f, y, h, BLACK, false);
  glPopMatrix();
}

static void draw_lapping_warning(const HudView* view, int slot) {
  // The static buffer keeps a kilobyte off the stack, but the function is therefore not reentrant.
  static char list[1024];
  if (!lapping_warning(view->race, slot, list, sizeof list)) return;
  // The warning's band and text both fill a strip one fifteenth of v high along the window's
  // bottom.
  float u = view->u, v = view->v, h = v / 15;
  const float band[4] = {0, 0.5f, 1, 0.5f};
  rect(-u, -v, u, -v + h, band);
  text_in(list, -u, u, -v, h, 0.5f, WHITE);
}

static void draw_lean_indicator(const HudView* view, const Bike* bike) {
  const Track* t = view->track;
  if (!t || !t->terrain.loaded) return;
  const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
  const dReal* R = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
  float position[3] = {(float)p[0], (float)p[1], (float)p[2]};
  float rows[9];
  // ODE rotations store three rows of four; this copies the 3 x 3 part and skips each row's fourth
  // entry.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) rows[i * 3 + j] = (float)R[i * 4 + j];
  LeanArc arc = lean_arc(frame_ground_tilt(&t->terrain, position, rows));
  // The arc runs from half of r out to r around the plane's centre, transparent inside and a
  // quarter opaque outside, and turns red on a warning.
  float r = 0.9336101f * view->v;
  float c0[4] = {0, 0, 0, 0}, c1[4] = {0, 0, 0, 0.25f};
  if (arc.warning) c0[0] = c1[0] = 1;
  glDisable(GL_TEXTURE_2D);
  glBegin(GL_QUAD_STRIP);
  for (int k = 0; k < arc.pairs; k++) {
    // Angles are measured from straight up towards +x, since sin gives x and cos gives y. The
    // division by pairs - 1 needs at least two pairs.
    float th = arc.from + (arc.to - arc.from) * k / (arc.pairs - 1);
    float s = sinf(th), c = cosf(th);
    glColor4fv(c0);
    glVertex2f(0.5f * r * s, 0.5f * r * c);
    glColor4fv(c1);
    glVertex2f(r * s, r * c);
  }
  glEnd();
}

// Map markers are quads and triangles in map units around a point.
static void marker(float mx, float my, float half, const float rgb[3]) {
  glColor4f(rgb[0], rgb[1], rgb[2], 1);
  glBegin(GL_QUADS);
  glVertex2f(mx - half, my - half);
  glVertex2f(mx + half, my - half);
  glVertex2f(mx + half, my + half);
  glVertex2f(mx - half, my + half);
  glEnd();
}

static Vec3 frame_position(const Bike* bike) { return vec3_from(dBodyGetPosition(bike->bodies[BIKE_FRAME])); }

// Needs a loaded track with a map texture; otherwise nothing of the map is drawn.
static void draw_map(const HudView* view) {
  const Track* t = view->track;
  if (!t || !t->loaded || !t->map_texture) return;
  const RaceState* race = view->race;
  float M = 0.4668050f * view->v, W = t->terrain.W;
  // Map units: (0, 0) the map's top-left, x right and y down, 1 = M.
  glPushMatrix();
  // The map is a square of side M in the top-right corner. The negative y scale makes map y run
  // down.
  glTranslatef(view->u - M, view->v, 0);
  glScalef(M, -M, 1);
  textured(t->map_texture_id, 0, 1, 1, 0, 0, 0, 1, 1);
  glDisable(GL_TEXTURE_2D);
  float mx, my;
  const float black[3] = {0, 0, 0};
  // First a larger black square under every bike, then smaller coloured squares on top.
  for (int s = 0; s < RACE_SLOTS; s++) {
    if (!race->bikes[s]) continue;
    Vec3 p = frame_position(race->bikes[s]);
    map_point(p.x, p.z, W, &mx, &my);
    marker(mx, my, 1.0f / 64, black);
  }
  const RaceTiming* rt = &race->timing;
  // The live list is drawn in reverse so that entry 0, the leader, lands on top.
  for (int i = rt->live_count - 1; i >= 0; i--) {
    int s = rt->live[i].slot;
    if (!race->bikes[s]) continue;
    float rgb[3];
    map_marker_colour(i == 0, rt->riders[s].finished, rgb);
    Vec3 p = frame_position(race->bikes[s]);
    map_point(p.x, p.z, W, &mx, &my);
    marker(mx, my, 1.0f / 128, rgb);
  }
  const Bike* own = slot_bike(race, race->current_slot);
  if (own) {
    Vec3 p = frame_position(own);
    Mat3 R = mat3_from_ode(dBodyGetRotation(own->bodies[BIKE_FRAME]));
    // The frame's -z axis projected onto the ground gives the heading. A vertical heading has zero
    // length and falls back to pointing up the map.
    Vec3 heading = -mat3_column(R, 2);
    float fx = heading.x, fy = heading.z;  // map y runs with world z
    float l = sqrtf(fx * fx + fy * fy);
    if (l > 0) fx /= l, fy /= l;
    else fx = 0, fy = -1;
    map_point(p.x, p.z, W, &mx, &my);
    // (across, along) with negative along pointing forward.
    auto vertex = [&](float across, float along) {
      // "Across" runs along (-fy, fx), a right angle to the heading. With fx = 0 and fy = -1,
      // along = -0.03 moves the point 0.03 up the map.
      glVertex2f(mx + across * -fy - along * fx, my + across * fx - along * fy);
    };
    // A black arrow and a smaller red one drawn over it, each made of two triangles in (across,
    // along) units.
    static const float shapes[2][2][3][2] = {
        {{{0, -0.03515625f}, {-0.03515625f, 0.03515625f}, {0.03515625f, 0.03515625f}},
         {{0, -0.03515625f}, {-0.0234375f, 0.05859375f}, {0.0234375f, 0.05859375f}}},
        {{{0, -0.0234375f}, {-0.0234375f, 0.0234375f}, {0.0234375f, 0.0234375f}},
         {{0, -0.0234375f}, {-0.01171875f, 0.046875f}, {0.01171875f, 0.046875f}}}};
    for (int k = 0; k < 2; k++) {
      if (k == 0) glColor4f(0, 0, 0, 1);
      else glColor4f(1, 0, 0, 1);
      glBegin(GL_TRIANGLES);
      for (int tri = 0; tri < 2; tri++)
        for (int c = 0; c < 3; c++) vertex(shapes[k][tri][c][0], shapes[k][tri][c][1]);
      glEnd();
    }
  }
  glPopMatrix();
}

static void draw_race_length(const HudView* view) {
  const RaceState* race = view->race;
  const Track* t = view->track;
  // Shown only in a race, not a time trial, and only for its first three seconds.
  if (race->time_trial || !t || !t->loaded) return;
  double seconds = race->timing.tick / (double)TICKS_PER_SECOND;
  if (seconds >= 3) return;
  // Fully opaque until 2 s, then fading: at 2.5 s the alpha is 0.5.
  const float colour[4] = {1, 1, 1, clamp((float)(3 - seconds), 0.0f, 1.0f)};
  const float h = 0.1f;
  // A series event name replaces both the track name and the race length.
  if (view->series_event) {
    text_in(view->series_event, -1, 1, 0, h, 0.5f, colour);
    return;
  }
  text_in(t->display_name, -1, 1, 0, h, 0.5f, colour);
  char length[64];
  race_length_text(&race->timing, length, sizeof length);
  text_in(length, -1, 1, -h, h, 0.5f, colour);
}

static void watched_name(const HudView* view) {
  const RaceState* race = view->race;
  int slot = race->current_slot;
  // Only KIND_STATES slots with a non-empty name are labelled, on the last line of a 30-line grid.
  if (slot < 0 || slot >= RACE_SLOTS || race->kind[slot] != KIND_STATES || !race->riders[slot].name[0]) return;
  HudGrid g = hud_grid(view->u, view->v, 30);
  text_in(race->riders[slot].name, -view->u, view->u, hud_grid_line_y(&g, 29), g.line, 0.5f, WHITE);
}

void draw_watched_name(const HudView* view) {
  if (!view->race) return;
  PlaneScope scope(view->u, view->v);
  watched_name(view);
}

// Without a watched bike, only the map and the race length are drawn.
void draw_rider_display(const HudView* view) {
  if (!view->race) return;
  PlaneScope scope(view->u, view->v);
  int slot = view->race->current_slot;
  const Bike* bike = slot_bike(view->race, slot);
  if (bike) {
    draw_dial(view, bike);
    draw_pit_board(view, slot);
    draw_lapping_warning(view, slot);
    watched_name(view);
    if (view->lean_indicator) draw_lean_indicator(view, bike);
  }
  draw_map(view);
  draw_race_length(view);
}

// ---------------------------------------------------------------------------
// Trackside running order

void draw_running_order(const HudView* view) {
  const RaceState* race = view->race;
  if (!race) return;
  const RaceTiming* rt = &race->timing;
  int n;
  const StandingsEntry* list = shown_list(rt, &n);
  PlaneScope scope(view->u, view->v);
  HudGrid g = hud_grid(view->u, view->v, 40);
  float L = g.line, y = g.y - 0.25f * L;
  // Cells move one width every two seconds. At clock = 5, h = 2.5, the first cell starts half a
  // cell left of the grid and shows entry 2 mod (n + 1).
  double h = view->clock * 0.5;
  double whole = std::floor(h);
  float x = g.x + (float)(whole - h) * 21.5f * L;
  int entry = (int)std::fmod(whole, (double)(n + 1));
  // fmod keeps the sign of a negative clock, so this wraps the result back into 0..n.
  if (entry < 0) entry += n + 1;
  char buffer[64];
  // The cycle has n + 1 cells, so with no riders every cell is blank.
  for (; x < view->u; x += 21.5f * L, entry = (entry + 1) % (n + 1)) {
    rect(x, y - L, x + 21.5f * L, y + L, BLACK);
    if (entry >= n) continue;  // the empty cell between the last rider and the first
    int slot = list[entry].slot;
    snprintf(buffer, sizeof buffer, "%d", entry + 1);
    text_in(buffer, x, x + 3 * L, y, L, 0.5f, WHITE, false);
    rect(x + 3 * L, y, x + 6 * L, y + L, WHITE);
    snprintf(buffer, sizeof buffer, "%3s", number_of(race, slot));
    text_in(buffer, x + 3 * L, x + 6 * L, y, L, 0.5f, BLACK, false);
    rect(x + 6.5f * L, y, x + 21.5f * L, y + L, WHITE);
    text(race->riders[slot].name, x + 6.75f * L, y, L, BLACK, false);
    if (entry > 0) {
      double gap = -standings_gap(rt, list, n, entry);
      // Gaps show only when positive, under the rider's name.
      if (gap > 0) {
        snprintf(buffer, sizeof buffer, "%7.3f", gap);
        text(buffer, x + 6.75f * L, y - L, L, WHITE, false);
      }
    }
  }
  // The lap box follows the first listed rider.
  if (n > 0 && rt->track && rt->total_laps != LAPS_UNKNOWN) {
    float x1 = view->u - 0.5f * L, x0 = x1 - 5 * L, y0 = y - 2.5f * L;
    // The lap shown is laps completed plus one.
    int lap = laps_done(rt, list[0].gates_passed) + 1;
    // Past the last lap: 10 x 2 half-line squares, filling exactly the box's 5 by 1 lines.
    if (lap > rt->total_laps) {
      // Checkered: 10 x 2 squares.
      for (int row = 0; row < 2; row++)
        for (int col = 0; col < 10; col++)
          rect(x0 + col * 0.5f * L, y0 + row * 0.5f * L, x0 + (col + 1) * 0.5f * L, y0 + (row + 1) * 0.5f * L,
               (row + col) % 2 ? BLACK : WHITE);
    } else {
      const float green[4] = {0, 1, 0, 1};
      // The final lap is white and earlier laps are green.
      rect(x0, y0, x1, y0 + L, lap == rt->total_laps ? WHITE : green);
      snprintf(buffer, sizeof buffer, "Lap %d", lap);
      text_in(buffer, x0, x1, y0, L, 0.5f, BLACK, false);
    }
  }
}

// ---------------------------------------------------------------------------
// Other screens

void draw_paused_text(const HudView* view) {
  PlaneScope scope(view->u, view->v);
  // Text one eighth of v high, centred across the window and on its middle.
  float h = view->v / 8;
  text_in("Paused", -view->u, view->u, -h / 2, h, 0.5f, WHITE);
}

void draw_warmup_text(const HudView* view) {
  PlaneScope scope(view->u, view->v);
  HudGrid g = hud_grid(view->u, view->v, 25);
  text_in("Warmup mode - collisions disabled", -view->u, view->u, hud_grid_line_y(&g, 2), g.line, 0.5f, WHITE);
}

// Right-aligned at the window's bottom, one sixteenth of v high.
static void version_line(float u, float v) { text_in(VERSION_LINE, -u, u, -v, v / 16, 1, GREY); }

void draw_version_line(float u, float v) {
  PlaneScope scope(u, v);
  version_line(u, v);
}

// The picture is 2:1. A window wider than that fits its width and crops top and bottom; u = 2.5, v
// = 1 gives a quad from -1.25 to 1.25 high. Narrower windows fit the height and crop the sides.
void draw_title_screen(int width, int height, float u, float v, unsigned title_texture, const char* message) {
  glViewport(0, 0, width, height);
  PlaneScope scope(u, v);
  rect(-u, -v, u, v, BLACK);
  // Without its picture the title screen stays black rather than white.
  if (title_texture && u > 2 * v) textured(title_texture, -u, -u / 2, u, u / 2, 0, 0, 1, 1);
  else if (title_texture) textured(title_texture, -2 * v, -v, 2 * v, v, 0, 0, 1, 1);
  if (message) {
    // The message also goes to the log.
    kuvo_log("%s\n", message);
    HudGrid g = hud_grid(u, v, 25);
    text(message, g.x, g.y, g.line, WHITE, false);
  }
  version_line(u, v);
}
