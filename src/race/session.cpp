// The race session: reset from a lineup, the tick in its fixed order, the
// starting gate's fall, time trials, standings, results.txt and telemetry.
#include "race/session.h"
#include "race/series.h"

#include "bike/bike.h"
#include "bike/catalogue.h"
#include "bike/contacts.h"
#include "bike/setup.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "core/data_lists.h"
#include "core/settings.h"
#include "files/stream.h"
#include "platform/kuvo.h"
#include "race/online_riders.h"
#include "race/race_demos.h"
#include "race/race_roost.h"
#include "robots/race_robots.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <ode/ode.h>

// The one session every function here reads and writes; race_step does nothing while its timing
// has no track.
RaceState race;

// --- The robot roster ---

static RosterEntry roster[ROSTER_SIZE];
// Backing storage for each entry's number text, since RosterEntry only points at it.
static char roster_numbers[ROSTER_SIZE][RIDER_NUMBER_SIZE];
// Only the gritty entries fill a texture name here; the others keep a null bike_texture and
// wheel_texture from static zero-initialisation, which copy_text turns into empty strings.
static char roster_bike_textures[ROSTER_SIZE][64];

// Built once: a non-null number in entry 0 marks the roster as filled. Entry i gets rider number
// 20 + i, and its body and head cycle through the three alternates by i % 3.
static void build_roster() {
  if (roster[0].number) return;
  static const char* const steady_two_strokes[] = {"kx125", "yz125", "cr125", "rm125"};
  static const char* const four_strokes[] = {"crf250", "kx250f", "rmz250", "yz250f", "yz250f_se(2006)"};
  static const char* const gritty[] = {"crf250", "kx250f", "yz250f", "rmz250"};
  static const char* const bodies[] = {"@rider_body-alt1.png", "@rider_body-alt2.png", "@rider_body-alt3.png"};
  static const char* const heads[] = {"@rider_head-alt1.png", "@rider_head-alt2.png", "@rider_head-alt3.png"};
  for (int i = 0; i < ROSTER_SIZE; i++) {
    int number = 20 + i;
    RosterEntry* e = &roster[i];
    snprintf(roster_numbers[i], RIDER_NUMBER_SIZE, "%d", number);
    e->number = roster_numbers[i];
    e->rider_texture = bodies[i % 3];
    e->head_texture = heads[i % 3];
    if (number < 40) {
      e->personality = "steady";
      // Five numbers per model: number 33 gives (33 - 20) / 5 = 2, cr125; numbers 20 to 39 use all
      // four models.
      e->bike = steady_two_strokes[(number - 20) / 5];
    } else if (number < 80) {
      // 40-59 brisk, 60-79 steady; rmz250 and yz250f share their ten
      // numbers 4 + 5 (brisk) and 5 + 4 (steady), the special edition last.
      int k = number % 20;
      e->personality = number < 60 ? "brisk" : "steady";
      // k is the number's place within its twenty. Number 54 has k = 14, which reaches the brisk
      // split, so it rides a yz250f; number 74 also has k = 14 but the steady split is 15, so it
      // rides an rmz250.
      int split = number < 60 ? 14 : 15;  // first yz250f
      // k below 5 is crf250 and 5 to 9 is kx250f; from the split up to 18 is yz250f, and k = 19
      // (numbers 59 and 79) is the special edition.
      e->bike = k < 5 ? four_strokes[0] : k < 10 ? four_strokes[1] : k < split ? four_strokes[2] : k < 19 ? four_strokes[3] : four_strokes[4];
    } else {
      e->personality = "gritty";
      // Five numbers per model again, so numbers 80 to 99 cover the four gritty models.
      e->bike = gritty[(number - 80) / 5];
      // Even numbers take the first alternate and odd numbers the second: number 80 gets
      // "@crf250-alt1.png" and the first wheels, and number 81 gets alt2.
      int alt = (number - 80) % 2 + 1;
      snprintf(roster_bike_textures[i], sizeof roster_bike_textures[i], "@%s-alt%d.png", e->bike, alt);
      e->bike_texture = roster_bike_textures[i];
      e->wheel_texture = alt == 1 ? "@wheels-alt1.png" : "@wheels-alt2.png";
    }
  }
}

// Safe to call before race_init, since the roster is built on demand; an index outside the roster
// gives null.
const RosterEntry* roster_entry(int index) {
  build_roster();
  return index >= 0 && index < ROSTER_SIZE ? &roster[index] : nullptr;
}

// An out-of-range skill is clamped, so a negative skill reads the novice lines and one past the
// end reads the last file.
const char* skill_lines_file(int skill) {
  static const char* const files[SKILL_COUNT] = {"lines_novice", "lines_amateur", "lines_expert"};
  return files[std::clamp(skill, 0, SKILL_COUNT - 1)];
}

// --- Steps other subsystems fill in ---
// Each is the one place its subsystem's per-tick or per-reset work is
// called from; the order of the calls is the tick's order.

// Tick 1: bikes of kind 1 take their recorded or received state.
static void pose_recorded_bikes() { race_demos_pose(); }
// Tick 3: contacts against terrain, statues and each other.
static void collide_bikes() {
  // Bikes that only follow recorded or received states are left out, so contacts move only the
  // bikes that physics drives.
  Bike* riding[RACE_SLOTS];
  int count = 0;
  for (int s = 0; s < RACE_SLOTS; s++)
    if (race.bikes[s] && race.kind[s] != KIND_STATES) riding[count++] = race.bikes[s];
  contacts_step(&current_track, riding, count);
}
// Tick 4 and 8: roost.
static void emit_roost() {
  // Draws from the session's random source, the same one reset_race seeds and uses to shuffle the
  // roster.
  race_emit_roost(&race.roost, &current_track.terrain, race.bikes, race.kind, RACE_SLOTS, race.timing.tick,
                  &race.random);
}
static void move_roost() { update_particles(&race.roost); }
// Tick 6: terrain wear under every bike not of kind 1.
static void erode_terrain() {
  // Called only when the configured erode value is above zero (see race_step).
  race_erode(race.erosion, &current_track.terrain, race.bikes, race.kind, RACE_SLOTS, race.config.erode);
}
// Tick 3 online: the local bike against statues and the riders taking part.
static void collide_online() { online_collide(); }
// Tick 7: a robot's controls for this tick.
static void robot_controls(int slot) {
  // A rider with no personality falls back to "steady"; one example is the local rider driven with
  // --robot-rider, since rider_from_settings clears it.
  const char* personality = race.riders[slot].personality ? race.riders[slot].personality : "steady";
  race_robot_step(&current_track, slot, race.bikes[slot], personality, &race.timing, race.bikes,
                  RACE_SLOTS, &race.random);
}
// Tick 7 online: a remote rider's bike runs on from its last state.
static void extrapolate_remote(int slot) { online_extrapolate(slot); }
// A robot rides the slot: a robot's, or the local rider's with --robot-rider.
static bool robot_driven(int slot) {
  // Decides both who gets robot controls in step_bikes and how a passed gate is handed to the
  // robot lines.
  return race.kind[slot] == KIND_ROBOT || (race.kind[slot] == KIND_HUMAN && race.config.robot_rider);
}
// Tick 7: a real gate passed; the robot lines take the finished segment.
static void gate_passed(int slot, int position) {
  (void)position;
  // The robot lines only need the slot and bike, so the gate index is unused.
  race_robots_gate_passed(&current_track, slot, race.bikes[slot], robot_driven(slot), &race.timing);
}
// Tick 11: demos are recorded and played.
static void record_and_play_demos() { race_demos_step(); }
// Reset 3 and 13: robot lines saved, emptied, loaded and prepared; the
// demos closed and opened; roost particles cleared.
static void close_demos() { race_demos_close(); }
// Runs after the track is loaded and before bikes are created (see reset_race).
static void prepare_robot_lines(int skill) { race_robots_prepare(&current_track, skill); }
// The flag chooses between recording a demo and only playing one.
static void open_demos(bool record) { race_demos_open(record); }
// Reset 7: the track of the demo to be played (its header read), or null.
static const char* played_demo_track() { return race_demos_read_header(); }
// Reset 10: with a demo played, an empty lineup place takes the demo's next
// participant (its rider info filled); false when none is left.
static bool next_demo_participant(int slot, RiderInfo* info) { return race_demos_participant(slot, info); }
// Reset 18: the first chunk written and the first played chunk read.
static void start_demos() { race_demos_start(); }
// Reset 13: no particle flies on, and the new bikes have no wear pending.
static void reset_roost() {
  // Clearing every erosion queue drops wear left by the bikes of the previous reset.
  reset_particles(&race.roost, &current_track);
  for (ErosionQueue& queue : race.erosion) erosion_queue_clear(&queue);
}

// --- Helpers ---

static Track* track() { return &current_track; }

// Cut to fit: rider texts come from settings, rosters and peers.
static void copy_text(char* out, size_t size, const char* text) {
  // The length is capped at size - 1, so the output is always terminated; a null text gives an
  // empty string. The size must be at least 1.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(out, text, n);
  out[n] = 0;
}

static bool is_robot_value(int v) {
  // Any value from LINEUP_ROSTER upward names a roster rider, so it counts as a robot.
  return v == LINEUP_ROBOT || v == LINEUP_ROBOT_TWO_STROKE || v == LINEUP_ROBOT_FOUR_STROKE || v >= LINEUP_ROSTER;
}

// Each slot is set to null after its bike is destroyed, so later checks see the slot as empty.
static void destroy_bikes() {
  kuvo_log("Deallocating bikes\n");
  for (int s = 0; s < RACE_SLOTS; s++)
    if (race.bikes[s]) destroy_bike(race.bikes[s]), race.bikes[s] = nullptr;
  kuvo_log("Finished deallocating bikes\n");
}

// Returns a static buffer that the next call overwrites; callers use or copy the position at once,
// as reset_race does with its memcpy.
static const float* frame_position(const Bike* bike) {
  static float p[3];
  const dReal* q = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
  p[0] = (float)q[0], p[1] = (float)q[1], p[2] = (float)q[2];
  return p;
}

// The bike in its rest pose turned by `angle` about the vertical and set
// down with the build frame's origin on the terrain sample nearest to
// (x, z); then raised while it collides.
static void set_down_bike(Bike* bike, float x, float z, float angle) {
  // Uses the height-field sample nearest to (x, z): with s = 2 and x = 7.2, the index is
  // lrintf(3.6) = 4, clamped to 0 ... N-1. With no heights loaded, the ground is 0.
  const HeightField* hf = &track()->terrain;
  float ground = 0;
  if (hf->heights && hf->N > 0) {
    int i = std::clamp((int)lrintf(x / hf->s), 0, hf->N - 1), j = std::clamp((int)lrintf(z / hf->s), 0, hf->N - 1);
    ground = sample(hf, i, j);
  }
  place_bike(bike, x, ground, z, angle);
  // Raised in steps of 0.25 for at most 400 steps (100 units). After that the bike is left where
  // it is, even if it still collides.
  for (int k = 0; k < 400 && bike_collides(bike, track()); k++) move_bike(bike, 0, 0.25, 0);
}

// Everything is cleared first, so personality stays null and the bike name stays empty unless the
// bike option index is in range.
static void rider_from_settings(RiderInfo* info) {
  memset(info, 0, sizeof *info);
  if (settings.bike.options && settings.bike.index >= 0 && settings.bike.index < settings.bike.count)
    copy_text(info->bike, sizeof info->bike, settings.bike.options[settings.bike.index]);
  copy_text(info->name, sizeof info->name, settings.name.text);
  copy_text(info->number, sizeof info->number, settings.number.text);
  copy_text(info->rider_texture, sizeof info->rider_texture, graphics_texture_path(&settings.rider_texture));
  copy_text(info->head_texture, sizeof info->head_texture, graphics_texture_path(&settings.head_texture));
  copy_text(info->bike_texture, sizeof info->bike_texture, graphics_texture_path(&settings.bike_texture));
  copy_text(info->wheel_texture, sizeof info->wheel_texture, graphics_texture_path(&settings.wheel_texture));
}

// Every robot is named "Roborider"; a null texture in the entry becomes an empty string.
static void rider_from_roster(RiderInfo* info, const RosterEntry* e) {
  memset(info, 0, sizeof *info);
  copy_text(info->bike, sizeof info->bike, e->bike);
  copy_text(info->name, sizeof info->name, "Roborider");
  copy_text(info->number, sizeof info->number, e->number);
  copy_text(info->rider_texture, sizeof info->rider_texture, e->rider_texture);
  copy_text(info->head_texture, sizeof info->head_texture, e->head_texture);
  copy_text(info->bike_texture, sizeof info->bike_texture, e->bike_texture);
  copy_text(info->wheel_texture, sizeof info->wheel_texture, e->wheel_texture);
  info->personality = e->personality;
}

// The roster in shuffled order, each entry handed out once (then again
// from the start when a field has more robots than the roster).
struct RosterDeal {
  // A permutation of roster indices, shuffled in reset_race.
  int order[ROSTER_SIZE];
  // True for each roster index already handed out in this reset.
  bool used[ROSTER_SIZE];
};

// Walks the shuffled order for the first unused entry whose bike name contains bike_part ("125" or
// "250"; null accepts any). When a pass finds none, every used mark is cleared and a second pass
// runs. If that pass also finds none, the first entry in shuffled order is returned without being
// marked.
static const RosterEntry* deal_robot(RosterDeal* deal, const char* bike_part) {
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < ROSTER_SIZE; i++) {
      int k = deal->order[i];
      if (deal->used[k] || (bike_part && !strstr(roster[k].bike, bike_part))) continue;
      deal->used[k] = true;
      return &roster[k];
    }
    memset(deal->used, 0, sizeof deal->used);
  }
  return &roster[deal->order[0]];
}

// A track already loaded from the same folder is kept, unless online its terrain was deformed or
// offline reload_track was set. The offline flag is consumed on each call, whatever the outcome.
static bool load_track_for_race(const char* folder) {
  Track* t = track();
  bool same = t->loaded && !strcmp(t->folder, folder);
  bool reload = same && (race.online ? t->terrain.deformed : race.reload_track);
  if (!race.online) race.reload_track = false;
  if (same && !reload) return true;
  track_deallocate(t);
  TrackLoadOptions options = {race.config.debug_level, 0, race.config.shaders};
  // The callbacks run around every real load; the one after it receives null when loading failed.
  if (race.config.before_track_load) race.config.before_track_load(folder);
  bool loaded = track_load(t, folder, track_display_name(folder), &options);
  if (race.config.after_track_load) race.config.after_track_load(loaded ? t : nullptr);
  if (!loaded) return false;
  // Online, the terrain is locked after each load.
  if (race.online) t->terrain.locked = true;
  // The gates' upright pose, which the fall turns from.
  for (int g = 0; g < t->start_slot_count && g < 160; g++) {
    // At most 160 gate poses are saved, the same bound the fall loops use. A gate whose statue
    // index is out of range keeps no base pose, and set_gate_pose skips it.
    int statue = t->start_slots[g].statue;
    if (statue >= 0 && statue < t->statues.count)
      memcpy(race.gate_base[g], array_at<Statue>(&t->statues, statue)->orientation, sizeof(float) * 9);
  }
  return true;
}

// --- Reset ---

static void kinds_from_lineup(const int* lineup, int* values, bool play_demo) {
  // No lineup means a time trial: the local rider takes slot 0, every other value is zeroed, and
  // slot 0 is current.
  if (!lineup) {
    memset(values, 0, sizeof(int) * RACE_SLOTS);
    values[0] = LINEUP_HUMAN;
    race.current_slot = 0;
    return;
  }
  memcpy(values, lineup, sizeof(int) * RACE_SLOTS);
  int first_rider = -1, first_human = -1;
  for (int s = 0; s < RACE_SLOTS; s++) {
    if (values[s] != LINEUP_EMPTY && first_rider < 0) first_rider = s;
    if (values[s] == LINEUP_HUMAN && first_human < 0) first_human = s;
  }
  // An all-empty lineup gets a robot in slot 0, except when a demo plays: then the empty places
  // are left for the demo's participants.
  if (first_rider < 0) {
    if (!play_demo) values[0] = LINEUP_ROBOT;
    else race.current_slot = 0;
  } else {
    // The viewed slot is the first human if there is one, otherwise the first rider of any kind.
    race.current_slot = first_human >= 0 ? first_human : first_rider;
  }
}

static Bike* create_slot_bike(int slot) {
  RiderInfo* info = &race.riders[slot];
  // A rider without a bike name rides an rm125.
  const char* name = info->bike[0] ? bike_alias(info->bike) : "rm125";
  return create_bike(name, slot, info->number, info->rider_texture, info->head_texture, info->bike_texture,
                     info->wheel_texture);
}

// Kind-1 bikes only follow states; their assists are set so a bike woken
// by a touch settles instead of toppling.
static void settle_state_driven(Bike* bike) {
  // The bike is deactivated until something touches it. The strong roll damping and lock limits
  // then keep it upright instead of letting it fall.
  deactivate_bike(bike);
  set_roll_damping(&bike->tuning, 100);
  set_full_lock_speed(&bike->tuning, 5);
  set_restricted_lock_speed(&bike->tuning, 50);
  set_restricted_lock_angle(&bike->tuning, 0.0436f);
}

// Bikes are placed in slot order. The first G fill the start slots in order, and each later group
// of G goes to the same slots one row further out: with G = 8, the 11th bike (placed = 10) uses
// slot 2 with row 1.0625, 10.625 units along the slot's angle. A track without start slots lines
// bikes up 5 apart from the terrain centre.
static void place_field() {
  const Track* t = track();
  int placed = 0;
  for (int s = 0; s < RACE_SLOTS; s++) {
    Bike* bike = race.bikes[s];
    if (!bike) continue;
    int G = t->start_slot_count;
    if (G > 0) {
      const StartSlot* gate = &t->start_slots[placed % G];
      float row = placed / G + 0.0625f, a = gate->angle;
      set_down_bike(bike, gate->position[0] + sinf(a) * row * 10, gate->position[2] + cosf(a) * row * 10, a);
    } else {
      float W = t->terrain.W;
      set_down_bike(bike, placed * 5 + W / 2, W / 2, 0);
    }
    placed++;
  }
}

// The previous series race is recorded before anything is torn down. The roster is then shuffled
// with the random source seeded from the current tick; each step swaps entry i with an index drawn
// from 0 ... i - 1.
bool reset_race(const int* lineup, bool play_demo, bool record_demo, int duration, int extra_laps, int skill) {
  kuvo_log("\x13" "FLUSH");
  record_series_event();
  show_message("Resetting...");
  build_roster();
  RosterDeal deal = {};
  for (int i = 0; i < ROSTER_SIZE; i++) deal.order[i] = i;
  mt_seed(&race.random, (uint32_t)race.timing.tick);
  for (int i = ROSTER_SIZE - 1; i >= 1; i--) std::swap(deal.order[i], deal.order[(mt_next(&race.random) >> 16) % i]);

  // Robot lines are remembered and demos closed while the old track and bikes still exist.
  if (track()->loaded) {
    show_message("Remembering lines...");
    race_robots_remember(track());
    close_demos();
  }
  show_message("Cleaning up...");
  destroy_bikes();

  // Offline, the start is 13 seconds plus twice the value of mt_f31, converted to ticks by
  // PHYSICS_STEP; online, the server gives the start tick.
  int start_tick = race.online ? race.server_start_tick : int((13.0 + 2.0 * mt_f31(&race.random)) / PHYSICS_STEP);
  race.five_seconds = 640;
  race.time_trial = lineup == nullptr;
  race.skill = skill;
  race.best_lap = race.last_lap = 0;
  // Online, rider info and kinds are kept as they are.
  if (!race.online) {
    memset(race.riders, 0, sizeof race.riders);
    for (int& k : race.kind) k = KIND_STATES;
  }

  // A played demo names its own track and replaces the start tick, duration and extra laps. The
  // timing is reset before the load result is checked. On failure its track is cleared, so
  // race_step does nothing until a later reset succeeds.
  const char* folder = play_demo ? played_demo_track() : nullptr;
  bool loaded = load_track_for_race(folder ? folder : settings_track_folder());
  kuvo_log("\x13" "NOFLUSH");
  if (folder) race_demos_race_values(&start_tick, &duration, &extra_laps);
  race_timing_reset(&race.timing, track(), start_tick, duration, extra_laps);
  if (!loaded) {
    race.timing.track = nullptr;
    reset_particles(&race.roost, nullptr);
    return false;
  }

  int values[RACE_SLOTS];
  kinds_from_lineup(lineup, values, play_demo);
  memcpy(race.lineup, values, sizeof values);
  // A time trial's clock begins at 300 seconds rather than at the reset's tick.
  if (race.time_trial) race.timing.tick = 300 * TICKS_PER_SECOND;

  prepare_robot_lines(skill);

  show_message("Loading bikes...");
  bool human_taken = false;
  for (int s = 0; s < RACE_SLOTS; s++) {
    int v = values[s];
    RiderInfo* info = &race.riders[s];
    // Only the first human value gets the local rider. Any later human value reaches the final
    // branch and its slot gets no bike.
    if (v == LINEUP_HUMAN && !human_taken) {
      human_taken = true;
      rider_from_settings(info);
      race.kind[s] = KIND_HUMAN;
    } else if (is_robot_value(v)) {
      // A roster value whose offset from LINEUP_ROSTER is a rider number from 20 up picks that
      // fixed entry: LINEUP_ROSTER + 45 gives roster[25], rider 45. Any other robot value is dealt
      // from the shuffle, filtered to two-strokes, four-strokes or neither.
      const RosterEntry* e = v >= LINEUP_ROSTER && v - LINEUP_ROSTER >= 20 && v - LINEUP_ROSTER < 20 + ROSTER_SIZE
                                 ? &roster[v - LINEUP_ROSTER - 20]
                                 : deal_robot(&deal, v == LINEUP_ROBOT_TWO_STROKE   ? "125"
                                                     : v == LINEUP_ROBOT_FOUR_STROKE ? "250"
                                                                                     : nullptr);
      rider_from_roster(info, e);
      race.kind[s] = KIND_ROBOT;
    } else if (v == LINEUP_PARTICIPANT || (v == LINEUP_EMPTY && play_demo && next_demo_participant(s, info))) {
      race.kind[s] = KIND_STATES;
    } else {
      continue;
    }
    race.bikes[s] = create_slot_bike(s);
    // A bike that could not be created leaves its slot empty with the state kind.
    if (!race.bikes[s]) race.kind[s] = KIND_STATES;
  }

  // Placement waits until every bike exists, so start positions follow slot order.
  place_field();
  for (int s = 0; s < RACE_SLOTS; s++) {
    Bike* bike = race.bikes[s];
    if (!bike) continue;
    race.timing.in_race[s] = true;
    if (race.kind[s] == KIND_HUMAN) {
      // The human's starting frame position is the reference the online false-start test compares
      // against.
      memcpy(race.false_start.start_position, frame_position(bike), sizeof(float) * 3);
      race.false_start.hold = 0;
    } else if (race.kind[s] == KIND_STATES) {
      settle_state_driven(bike);
    } else if (race.config.practice) {
      race.riders[s].personality = "tester";
    }
  }

  open_demos(record_demo);
  reset_roost();
  size_t texture_bytes = race.config.texture_memory ? race.config.texture_memory() : 0;
  show_messagef("%d MB texture memory used\n", (int)(texture_bytes >> 20));
  // Every gate starts fully upright; drop_starting_gate lowers them after the start tick.
  for (int g = 0; g < 160; g++) race.gate_fall[g] = 1.0f;
  // A time trial keeps only the player in slot 0 and moves the bike to its gate before the first
  // tick.
  if (race.time_trial) abort_attempt();
  start_demos();
  race.results_logged = false;
  update_standings();

  // If the viewed slot has no bike, the view moves to the leader's slot, or to slot 0 when no one
  // is live.
  if (race.current_slot < 0 || race.current_slot >= RACE_SLOTS || !race.bikes[race.current_slot])
    race.current_slot = race.timing.live_count ? race.timing.live[0].slot : 0;
  // Any joints left in the physics group are dropped before the first step.
  dJointGroupEmpty(physics_joint_group());
  Bike* current = race.bikes[race.current_slot];
  // The settings' bike setup applies only when the viewed bike is the local human's.
  if (current && race.kind[race.current_slot] == KIND_HUMAN) {
    BikeSetup setup;
    settings_bike_setup(&setup);
    apply_setup(current, &setup);
  }
  kuvo_log("\x13" "NOFLUSH");
  return true;
}

// Every bike from slot 1 up (the ghosts) is removed and marked out of the race. The player is then
// put back at the gate before the first lap's last one.
void abort_attempt() {
  close_demos();
  for (int s = 1; s < RACE_SLOTS; s++)
    if (race.bikes[s]) {
      destroy_bike(race.bikes[s]);
      race.bikes[s] = nullptr;
      race.kind[s] = KIND_STATES;
      race.timing.in_race[s] = false;
    }
  Track* t = track();
  Bike* player = race.bikes[0];
  if (!player || !track_has_gates(t)) return;
  // With first_lap_count = 5, k = 3: the bike stands at gate 3, faces against its normal, and
  // counts as having passed it.
  int k = std::max(t->first_lap_count - 2, 0);
  const TimingGate* gate = &t->gates[race_gate(t, k)];
  set_down_bike(player, gate->position[0], gate->position[2], atan2f(-gate->normal[0], -gate->normal[2]));
  dJointGroupEmpty(physics_joint_group());
  set_gates_passed(&race.timing.riders[0], k, &player->crash_flag);
  // The new attempt has no last lap yet.
  race.last_lap = 0;
  update_standings();
  // The attempt starts over: so does its lap file.
  race_demos_open_lap();
}

// --- The tick ---

// The gate statues turn from standing (33.75 degrees at 1) to lying (0)
// about their own x axis. The rows are the statue's axes in the world and
// the riders stand on its +z side: standing raises that side, so the grate
// reaching back from the hinge is a wall in front of their wheels.
static void set_gate_pose(int g, float value) {
  // Each pose is rebuilt from the saved upright pose, so no rounding error builds up over the
  // fall. Row 0 (the hinge axis) is kept, and rows 1 and 2 are rotated together.
  Track* t = track();
  int statue = t->start_slots[g].statue;
  if (statue < 0 || statue >= t->statues.count) return;
  Statue* s = array_at<Statue>(&t->statues, statue);
  const float* base = race.gate_base[g];
  // 0.5890486 radians is 33.75 degrees at value 1; value 0.5 gives 16.875 degrees.
  float angle = value * 0.5890486f, c = cosf(angle), sn = sinf(angle);
  for (int i = 0; i < 3; i++) {
    s->orientation[i] = base[i];
    s->orientation[3 + i] = c * base[3 + i] - sn * base[6 + i];
    s->orientation[6 + i] = sn * base[3 + i] + c * base[6 + i];
  }
}

static void drop_starting_gate() {
  Track* t = track();
  RaceTiming* rt = &race.timing;
  // Gates are handled only for a window after the start: 127 ticks for an online rider without a
  // server slot, otherwise ten seconds. After that they are never touched again.
  int until = race.online && !race.has_server_slot ? 127 : 10 * TICKS_PER_SECOND;
  if (rt->tick >= rt->start_tick + until) return;
  for (int g = 0; g < t->start_slot_count && g < 160; g++) {
    if (race.gate_fall[g] <= 0) continue;
    // Up to the start tick, a gate is only held at its current pose. After it, each gate loses 8 /
    // TICKS_PER_SECOND per tick, so a free gate is flat in an eighth of a second. A gate whose
    // statue was touched in this very tick pauses for that tick.
    if (rt->tick > rt->start_tick) {
      int statue = t->start_slots[g].statue;
      bool touched = statue >= 0 && statue < t->statues.count &&
                     array_at<Statue>(&t->statues, statue)->touch_tick == rt->tick;
      if (touched) continue;
      race.gate_fall[g] = std::max(0.0f, race.gate_fall[g] - 8.0f / TICKS_PER_SECOND);
    }
    set_gate_pose(g, race.gate_fall[g]);
  }
}

// Both brakes, the clutch pulled and no throttle, so the rider stays still behind the gate.
static void countdown_hold(BikeControls* c) {
  c->front_brake = 1;
  c->rear_brake = 1;
  c->clutch = 1;
  c->throttle = 0;
  c->back_up = 0;
  c->sit_dab = 1;
}

// For each bike, in slot order: robot controls, online extrapolation, the false-start or countdown
// hold, the physics step, and then gate tracking.
static void step_bikes() {
  Track* t = track();
  RaceTiming* rt = &race.timing;
  for (int s = 0; s < RACE_SLOTS; s++) {
    Bike* bike = race.bikes[s];
    if (!bike) continue;
    if (robot_driven(s)) robot_controls(s);
    if (race.kind[s] == KIND_STATES && race.online) extrapolate_remote(s);
    if (race.kind[s] == KIND_HUMAN && race.online) {
      // The test runs every tick online, but the message shows only on the tick the test reports
      // true.
      if (false_start_test(&race.false_start, frame_position(bike), rt->tick, rt->start_tick))
        show_message("15 second false start penalty");
      BikeControls controls = bike->controls;
      // Only the copy is changed, and it is applied only while the penalty hold is active.
      if (false_start_hold(&race.false_start, &controls)) set_controls(bike, &controls);
    } else if (race.kind[s] == KIND_HUMAN && rt->tick <= rt->start_tick) {
      // The gate countdown: a rider pressing on the gate would hold it up
      // (a touched gate does not fall) and stay shut in behind it.
      BikeControls controls = bike->controls;
      countdown_hold(&controls);
      set_controls(bike, &controls);
    }
    bike_step(bike);
    // Online, gates and robot records are kept here only for the local human.
    if (race.online && race.kind[s] != KIND_HUMAN) continue;
    const dReal* q = dBodyGetPosition(bike->bodies[BIKE_FRONT_WHEEL]);
    float front[3] = {(float)q[0], (float)q[1], (float)q[2]};
    // The robot lines record from the bike after its step, with the robot_driven flag choosing
    // how.
    race_robots_record(t, s, bike, robot_driven(s), rt);
    int passed = update_gates(&rt->riders[s], t, front, rt->tick);
    // A negative result means no gate was passed. Gates whose reference reaches GATE_FLAG are not
    // handed to the robot lines.
    if (passed >= 0 && race_gate_ref(t, passed) < GATE_FLAG) gate_passed(s, passed);
  }
}

// The hold and the last-lap records of a time trial.
bool keeps_fast_lap(bool fast_lap_exists, int player_gates, int ghost_gates, int lap) {
  // With no fast lap saved, the lap is always kept. Otherwise the player must have passed more
  // gates than the ghost and timed a lap: 40 gates against 38 with lap 900 keeps it, and lap 0
  // never replaces one.
  return !fast_lap_exists || (player_gates > ghost_gates && lap > 0);
}

// The lap runs from the pass of gate first - 1 to that of gate first + lap - 1. With first = 3 and
// lap = 10, that is tick(12) - tick(2). If any pass between them is missing (-1), the result is 0.
int first_normal_lap_ticks(const Track* t, const GateRecord* r) {
  int first = t->first_lap_count, lap = t->normal_lap_count;
  for (int k = first - 1; k <= first + lap - 1; k++)
    if (pass_tick(r, k) == -1) return 0;
  return pass_tick(r, first + lap - 1) - pass_tick(r, first - 1);
}

// Existence is tested by opening the file; the folder name is cut to 511 characters.
static bool fast_lap_exists() {
  char name[TRACK_NAME_MAX + 32];
  snprintf(name, sizeof name, "@%.511s/fastlap.qvdemo", track()->folder);
  Stream* s = data_open(name, "rb");
  data_close(s);
  return s != nullptr;
}

// Copies lastlap.qvdemo over fastlap.qvdemo when asked, then sets the
// ghosts of fastlap.qvdemo up in slots 1, 2, ...
static bool add_ghost(int slot) {
  // Called back for each ghost. Its gates are set to the first lap's last gate, so it starts on
  // the same lap as the player.
  Bike* bike = race.bikes[slot] = create_slot_bike(slot);
  if (!bike) return false;
  settle_state_driven(bike);
  race.timing.in_race[slot] = true;
  set_gates_passed(&race.timing.riders[slot], track()->first_lap_count - 1, &bike->crash_flag);
  return true;
}
static void store_time_trial_lap(bool replace_fast) { race_demos_lap_end(replace_fast, add_ghost); }
static void open_lap_recording() { race_demos_open_lap(); }

// Lap ends are judged against the counts race_step took before this tick's step. A finished ghost
// lap can still improve the best lap. When the player finishes a lap, the gate counts are taken
// before the ghosts are removed, the lap is stored (replacing the fast lap if it qualifies), and
// the player starts a fresh lap with new ghosts and a new lap recording.
static void time_trial_laps() {
  Track* t = track();
  RaceTiming* rt = &race.timing;
  if (!race.time_trial || !track_has_gates(t)) return;
  if (race.bikes[1] && laps_completed(t, rt->riders[1].gates_passed) > race.time_trial_laps[1]) {
    int lap = first_normal_lap_ticks(t, &rt->riders[1]);
    if (lap > 0 && (race.best_lap == 0 || lap < race.best_lap)) race.best_lap = lap;
  }
  Bike* player = race.bikes[0];
  if (!player || laps_completed(t, rt->riders[0].gates_passed) <= race.time_trial_laps[0]) return;
  int player_gates = rt->riders[0].gates_passed;
  int ghost_gates = race.bikes[1] ? rt->riders[1].gates_passed : 0;
  close_demos();
  for (int s = 1; s < RACE_SLOTS; s++)
    if (race.bikes[s] && race.kind[s] == KIND_STATES) {
      destroy_bike(race.bikes[s]);
      race.bikes[s] = nullptr;
      rt->in_race[s] = false;
    }
  int lap = first_normal_lap_ticks(t, &rt->riders[0]);
  if (lap > 0 && (race.best_lap == 0 || lap < race.best_lap)) race.best_lap = lap;
  race.last_lap = lap;
  store_time_trial_lap(keeps_fast_lap(fast_lap_exists(), player_gates, ghost_gates, lap));
  set_gates_passed(&rt->riders[0], t->first_lap_count - 1, &player->crash_flag);
  const dReal* q = dBodyGetPosition(player->bodies[BIKE_FRONT_WHEEL]);
  float front[3] = {(float)q[0], (float)q[1], (float)q[2]};
  // The present front-wheel position is fed right after the gates are reset, so gate tracking
  // resumes from where the bike is.
  update_gates(&rt->riders[0], t, front, rt->tick);
  open_lap_recording();
  update_standings();
}

static void write_telemetry() {
  // The file is opened on the first call. If opening fails, this is logged once, and
  // telemetry_failed stops any further attempt for the session.
  if (!race.config.telemetry_name || race.telemetry_failed) return;
  if (!race.telemetry) {
    race.telemetry = fopen(race.config.telemetry_name, "w");
    if (!race.telemetry) {
      race.telemetry_failed = true;
      kuvo_log("\x13" "FLUSH");
      kuvo_log("Can't open telemetry file \"%.900s\"\n", race.config.telemetry_name);
      kuvo_log("\x13" "NOFLUSH");
      return;
    }
    fputs("tick,slot,x,y,z,speed,rpm,gear,throttle,steer,lean,wheel_contacts,crashed,gates_passed\n", race.telemetry);
  }
  for (int s = 0; s < RACE_SLOTS; s++) {
    Bike* bike = race.bikes[s];
    if (!bike) continue;
    const dReal* p = dBodyGetPosition(bike->bodies[BIKE_FRAME]);
    const dReal* v = dBodyGetLinearVel(bike->bodies[BIKE_FRAME]);
    const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    double speed = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Lean: how far the frame's lateral axis has tipped out of the horizontal.
    double lean = asin(std::clamp((double)r[4], -1.0, 1.0)) * 180.0 / M_PI;
    // Bit 1 is the front wheel and bit 2 the rear, so 3 means both wheels touch.
    int contacts = (wheel_touching(bike, WHEEL_FRONT) ? 1 : 0) | (wheel_touching(bike, WHEEL_REAR) ? 2 : 0);
    // Gear is written 1-based, and crashed is 1 while the crash counter is above zero.
    fprintf(race.telemetry, "%d,%d,%.3f,%.3f,%.3f,%.3f,%.0f,%d,%.3f,%.3f,%.2f,%d,%d,%d\n", race.timing.tick, s,
            (double)p[0], (double)p[1], (double)p[2], speed, (double)engine_rpm(bike), bike->gear + 1,
            (double)bike->controls.throttle, (double)bike->controls.steer, lean, contacts, bike->crash_counter > 0,
            race.timing.riders[s].gates_passed);
  }
}

// "Roost Density" takes effect at once when the menus change it; until
// then a --roostfrequency given on the command line stands.
static void follow_roost_density() {
  // Compared with the value last seen rather than the frequency. This keeps a command-line
  // frequency until the menu value itself changes; a menu value of 250.4 gives frequency 250,
  // clamped to 0 ... 1000.
  double density = settings.roost_density.value;
  if (density == race.roost_density_seen) return;
  race.roost_density_seen = density;
  race.roost.frequency = std::clamp((int)lrint(density), 0, 1000);
}

// The order of these calls is the tick's order. The gate fall is applied before the tick counter
// advances, and standings, demos, laps and telemetry run after it.
void race_step() {
  RaceTiming* rt = &race.timing;
  if (!rt->track) return;
  follow_roost_density();
  physics_set_clock(rt->tick, rt->start_tick);
  pose_recorded_bikes();
  if (race.time_trial) {
    // These lap counts are taken before the step, so time_trial_laps sees which bike completed a
    // lap during this tick.
    for (int s = 0; s < 2; s++) race.time_trial_laps[s] = laps_completed(track(), rt->riders[s].gates_passed);
  }
  if (race.online) collide_online();
  else collide_bikes();
  emit_roost();
  physics_step();
  if (race.config.erode > 0) erode_terrain();
  step_bikes();
  move_roost();
  drop_starting_gate();
  rt->tick++;
  // Offline, standings update every tick; online, only on every 512th tick (when the low nine bits
  // are all set).
  if (race.online ? (rt->tick & 511) == 511 : true) update_standings();
  record_and_play_demos();
  time_trial_laps();
  // Telemetry is written on every fourth tick.
  if (rt->tick % 4 == 0) write_telemetry();
}

// --- Standings and results ---

void format_race_time(char* out, int size, int ticks) {
  // The ticks are widened before being multiplied, so long races do not overflow. 83456 ms prints
  // as "  1:23.456", with minutes padded to three places.
  int ms = (int)((long long)ticks * 1000 / TICKS_PER_SECOND);
  snprintf(out, size, "%3d:%02d.%03d", ms / 60000, ms / 1000 % 60, ms % 1000);
}

// Row 0 is the heading; rows 1 ... are the finished riders in result order.
int results_table_row(int index, char* out, int size) {
  // Only finished riders count as rows, in results order. An index past the last finished rider
  // returns 0, which ends the loops in write_results and publish_results.
  RaceTiming* rt = &race.timing;
  if (index == 0) {
    snprintf(out, size, "%4s | %12s | %4s | %10s | %4s | %10s", "No.", "Bike", "Laps", "Total Time", "BLap",
             "Best Time");
    return 1;
  }
  int row = 0;
  for (int i = 0; i < rt->results_count; i++) {
    const StandingsEntry* e = &rt->results[i];
    const GateRecord* r = &rt->riders[e->slot];
    if (!r->finished) continue;
    if (++row != index) continue;
    const Track* t = rt->track;
    // best_lap gives a lap number, 0 when there is none, and then the best time prints as zero.
    int best = best_lap(t, r, rt->start_tick);
    char total[32], best_time[32];
    format_race_time(total, sizeof total, e->last_tick - rt->start_tick);
    format_race_time(best_time, sizeof best_time, best ? lap_ticks(t, r, best, rt->start_tick) : 0);
    const Bike* bike = race.bikes[e->slot];
    // The bike's model name is used when its bike still exists; otherwise the rider's bike text is
    // used.
    snprintf(out, size, "%4s | %12s | %4d | %s | %4d | %s", race.riders[e->slot].number,
             bike ? bike->model.name : race.riders[e->slot].bike,
             laps_completed(t, e->gates_passed), total, best, best_time);
    return 1;
  }
  return 0;
}

// Lines end in CRLF. After the header, the table and a blank line, each finished rider gets its
// gate count and then pass times in seconds from the start. A missing pass is -1, and a row breaks
// at each lap end and after the last gate.
void write_results(Stream* out, long date) {
  RaceTiming* rt = &race.timing;
  const Track* t = rt->track;
  stream_printf(out, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", rt->duration / double(TICKS_PER_SECOND),
                rt->extra_laps, t ? t->folder : "", date);
  char line[256];
  for (int row = 0; results_table_row(row, line, sizeof line); row++) stream_printf(out, "%s\r\n", line);
  stream_puts(out, "\r\n");
  for (int i = 0; i < rt->results_count; i++) {
    const GateRecord* r = &rt->riders[rt->results[i].slot];
    if (!r->finished) continue;
    stream_printf(out, "%d\r\n", r->gates_passed);
    for (int k = 0; k < r->gates_passed; k++) {
      int tick = pass_tick(r, k);
      if (tick == -1) stream_printf(out, "%8d", -1);
      else stream_printf(out, "%8.3f", (tick - rt->start_tick) / double(TICKS_PER_SECOND));
      stream_puts(out, is_lap_end(t, k) || k == r->gates_passed - 1 ? "\r\n" : " ");
    }
  }
}

static void publish_results() {
  RaceTiming* rt = &race.timing;
  // Nothing is published until the first rider in the results has finished.
  if (!rt->results_count || !rt->riders[rt->results[0].slot].finished) return;
  const char* name = race.config.results_name ? race.config.results_name : "@results.txt";
  // The default file is "@results.txt"; a failed open skips the file but still logs the table.
  Stream* out = data_open_replacing(name, "wb");
  if (out) {
    write_results(out, (long)time(nullptr));
    if (!data_close(out)) kuvo_log("Can't write %.900s\n", name);
  }
  // The race runs with the log buffered; the table goes to disk at once.
  kuvo_log("\x13" "FLUSH");
  kuvo_log("Final results:\n");
  char line[256];
  for (int row = 0; results_table_row(row, line, sizeof line); row++) kuvo_log("%s\n", line);
  kuvo_log("\x13" "NOFLUSH");
  // Marks the results as logged; reset_race clears the mark again.
  race.results_logged = true;
}

void update_standings() {
  // Results are published and the series event recorded only when the timing update returns true.
  if (!timing_update_standings(&race.timing)) return;
  publish_results();
  record_series_event();
}

bool race_leader_done() {
  const RaceTiming* rt = &race.timing;
  // False without riders or gates; otherwise true once the live leader's laps reach the race's
  // total.
  if (!rt->live_count || !track_has_gates(rt->track)) return false;
  return laps_completed(rt->track, rt->live[0].gates_passed) >= rt->total_laps;
}

// --- Lineups ---

void rotate_lineup(int* lineup, int n) {
  // Each value moves shift slots up, wrapping around. A negative n is normalised first: n = -1
  // moves slot 0's value to the last slot.
  int rotated[RACE_SLOTS];
  int shift = ((n % RACE_SLOTS) + RACE_SLOTS) % RACE_SLOTS;
  for (int i = 0; i < RACE_SLOTS; i++) rotated[(i + shift) % RACE_SLOTS] = lineup[i];
  memcpy(lineup, rotated, sizeof rotated);
}

void lineup_from_gate_settings(int* lineup) {
  // Slots beyond the gate settings are empty.
  for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < GATE_COUNT ? settings.gates[s].index : LINEUP_EMPTY;
}

void lineup_to_gate_settings(const int* lineup) {
  for (int s = 0; s < GATE_COUNT; s++) {
    int v = lineup[s];
    // A value outside 0 ... count - 1 of that gate's option list is stored as LINEUP_EMPTY.
    settings.gates[s].index = v >= 0 && v < settings.gates[s].count ? v : LINEUP_EMPTY;
  }
}

// --- Life cycle ---

void race_init(const RaceConfig* config) {
  // A session still open gives its bikes, track and records back first;
  // initialising over them would lose what they own.
  if (race.timing.riders[0].pass_ticks.items) race_shutdown();
  // The timing must be initialised before the config is copied, since everything later reads
  // race.config.
  race_timing_init(&race.timing);
  race.config = *config;
  race.roost.frequency = std::clamp(config->roost_frequency, 0, 1000);
  // Recording the current menu density here keeps follow_roost_density from overriding the
  // command-line frequency on the first tick.
  race.roost_density_seen = settings.roost_density.value;
  race_robots_configure(config->debug_level, config->learn);
  race.current_slot = 0;
  for (int& k : race.kind) k = KIND_STATES;
  build_roster();
}

void race_shutdown() {
  // Bikes go first, then the robot lines while the track still exists, then the track itself.
  // Clearing the timing's track makes race_step a no-op until the next successful reset.
  destroy_bikes();
  race_robots_shutdown(track());
  reset_particles(&race.roost, nullptr);
  track_deallocate(track());
  race_timing_free(&race.timing);
  race.timing.track = nullptr;
  if (race.telemetry) fclose(race.telemetry), race.telemetry = nullptr;
}
