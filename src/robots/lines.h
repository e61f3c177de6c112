// The robot line store of a track: segments and their store rows, human
// riders' recording buffers, what a completed segment adds to the store (new
// lines, robot statistics, failures), the eviction choice, pruning, and the
// line files ("ct03") the store is loaded from and saved to.
#pragma once
#include "track/track.h"

struct Stream;

enum {
  LINE_POINT_TICKS = 32,        // a human's line gets a point this often
  LINE_NO_TIME = 1000000,       // best times of an untested line, E of an empty slot
  LINE_NEVER_PICKED = -1000000,
  LINE_MAX_POINTS = 65536,      // longer lines in a file are refused
  LINE_SKILLS = 3,
  LINE_RING = 4,                // picked ids of the last four segments
};

// "lines_novice", "lines_amateur", "lines_expert" by robot skill index.
extern const char* const line_file_names[LINE_SKILLS];

// What the line code reads of a rider's timing: pass tick per race position
// (-1 = missed), gates_passed of them.
struct RiderPasses {
  const int* ticks;
  int gates_passed;
  int race_start_tick;
};

// A human rider's two recording buffers, one per segment parity.
struct LineRecorder {
  RobotLinePoint* points[2];
  int count[2], capacity[2];
  bool canceled[2];
};

// The module's state: the id counter and the log verbosity.
void lines_init(int verbosity);
int lines_verbosity();
int lines_new_id();

// The store for the track's gates (allocated with the track's allocator, so
// track_deallocate frees it); for tools and tests that build tracks in code.
void lines_create_store(Track* track);
// Empties every slot (the race reset before loading).
void lines_clear_store(Track* track);
// last picked := never, for a new race.
void lines_mark_undriven(Track* track);

RobotLine* line_slot(const Track* track, int row, int slot);
void line_empty(RobotLine* line);
int row_line_count(const Track* track, int row);
// The slot of `row` holding id, or null (id 0 is never a line).
RobotLine* find_line(const Track* track, int row, int id);

// Race positions: the gate reference at a position of the endless race
// sequence, whether it is real (timed), its segment index (real references
// before it) and the store row of a segment.
int race_reference(const Track* track, int position);
bool position_is_real(const Track* track, int position);
int segment_of_position(const Track* track, int position);
int row_of_segment(const Track* track, int segment);

// The effective time E of a slot in ticks (LINE_NO_TIME for an empty slot),
// and the slot the store gives up next in a full row (-1 when none may go).
double effective_time(const RobotLine* line);
int eviction_choice(const Track* track, int row);

void recorder_init(LineRecorder* recorder);
void recorder_free(LineRecorder* recorder);
void recorder_clear(LineRecorder* recorder);
// Every tick for a human rider who has not finished: a point every 32 ticks
// into the buffer of its segment's parity.
void record_point(const Track* track, LineRecorder* recorder, const RiderPasses* passes, int tick,
                  const RobotLinePoint* point);

// After a pass at a real gate (the passes already include it). A human gives
// its recorder (its finished segment becomes a candidate line), a robot its
// ring of picked ids (the line gets a test). crash_flag is the bike's.
void segment_completed(Track* track, const RiderPasses* passes, int crash_flag, LineRecorder* recorder,
                       const int* robot_ring);
// Each tick for a robot whose crash flag just became 2: the lines it rides
// (and the one before, when it passed a gate less than a second ago) fail.
void robot_line_failed(Track* track, const RiderPasses* passes, const int* robot_ring, int tick);

// "Analyzing lines...": thins crowded first-lap rows.
void prune_lines(Track* track);

// Line files. Reading fills an emptied store; a file whose row count is not
// the track's is ignored (false). Lines past 45 a row, with a short or
// non-finite point list or a refused point count are dropped.
bool read_lines(Track* track, Stream* stream);
bool write_lines(const Track* track, Stream* stream);
// "@" + folder + "/" + the skill's file name; true when a file was read.
bool load_lines(Track* track, int skill);
bool save_lines(const Track* track, int skill);
