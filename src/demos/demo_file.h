// Demo files: a text header naming the race and its riders, then the
// riders' records in chunks. Recording every race, playing one back into
// the state history, rewinding and skipping, and the time-trial lap files.
#pragma once
#include <cstdint>

struct Bike;
struct HeightField;
struct Stream;

enum {
  DEMO_VERSION = 6,
  DEMO_MAX_PARTICIPANTS = 160,
  DEMO_FIELD_SIZE = 256,        // texts of a participant, cut to fit
  DEMO_NUMBER_SIZE = 4,         // 3 characters
  DEMO_CHUNK_HEADER = 9,        // size XOR previous size, tick, type
  DEMO_RECORD_SIZE = 44,        // participant, tick, record
  DEMO_CHUNK_RECORDS = 1,
  DEMO_CHUNK_MESSAGE = 2,
  DEMO_MESSAGE_MAX = 1023,
  DEMO_DEFAULT_START_TICK = 1792,  // 14 s, for headers that do not say
  DEMO_LOOKAHEAD_TICKS = 64,
  DEMO_CHUNKS_PER_STEP = 128,
};

// One rider as the header names them.
struct DemoParticipant {
  char bike[DEMO_FIELD_SIZE];
  char rider_texture[DEMO_FIELD_SIZE];
  char bike_texture[DEMO_FIELD_SIZE];
  char wheels_texture[DEMO_FIELD_SIZE];
  char head_texture[DEMO_FIELD_SIZE];
  char number[DEMO_NUMBER_SIZE];
  char name[DEMO_FIELD_SIZE];
};

struct DemoHeader {
  int version;       // 4, 5 or 6
  int participants;  // as the file says
  int duration;      // race duration, ticks
  int extra_laps;
  int start_tick;
  char track[DEMO_FIELD_SIZE];
  int stored;        // participants kept, at most 160
  DemoParticipant riders[DEMO_MAX_PARTICIPANTS];
  int64_t body_start;  // file position after the header
};

// Reads and checks a header; on failure `error` says why. The stream is
// left after the header.
bool parse_demo_header(Stream* stream, DemoHeader* header, const char** error);
// Bytes of one record in a version-4 or -5 body.
int demo_record_size(int version);

// A version-6 chunk header, read at the stream's position.
struct DemoChunk {
  int64_t position;  // of the header
  uint32_t size;     // of the payload
  int32_t tick;
  int type;
};
bool read_chunk_header(Stream* stream, uint32_t previous_size, DemoChunk* chunk);
// Chunk ticks outside 0 ... 2^30 are damage.
bool chunk_tick_sane(int32_t tick);
// A record of a type-1 chunk: its participant must exist and its tick lie
// near the chunk's.
enum RecordCheck { RECORD_OK, RECORD_BAD_PARTICIPANT, RECORD_BAD_TICK };
RecordCheck check_record(const uint8_t* record, int participants, int chunk_tick, int* participant, int* tick);

// What recording and playback need of the race, filled by the race session
// for each call. Arrays are per slot (160).
struct DemoRace {
  int* tick;                  // playback may move it
  int start_tick;
  int duration;
  int extra_laps;
  bool time_trial;
  int online;                 // 0 offline, 1 online without a server slot, 2 with one
  const char* track_folder;
  const int* kinds;           // SLOT_LOCAL, SLOT_STATES, SLOT_ROBOT
  Bike* const* bikes;
  const DemoParticipant* riders;  // who rides in each slot, for the header
  const HeightField* terrain;
  float* sound_presence;      // engine-sound presence of each slot, or null
};

// Recording.
bool start_recording(const DemoRace* race);
// Every step after the tick advanced: records every 4 ticks, a chunk every
// 16 (or both now when forced).
void write_chunk(const DemoRace* race, bool force);
void write_demo_message(const DemoRace* race, const char* text);
// The last chunk, close, and the console's name if one was given.
void stop_recording(const DemoRace* race);
bool demo_recording();
// The console's name for the demo being recorded (first word; ".qvdemo"
// added). Shows how it went.
void name_demo(const char* text);
// Playing "@demos/default.qvdemo" while recording into it cannot work:
// shows why and switches recording off.
void check_record_conflict(const char* play_name, bool* record);

// The demo the Playback menu or the command line chose (null: none). True
// when its header checks.
bool choose_demo(const char* name);
const char* chosen_demo();

// Playback. The name given (a data name or a path) or, without one, the
// track's "fastlap.qvdemo" in a time trial, else "@demos/default.qvdemo".
bool read_header(const char* name, const DemoRace* race);
const char* playback_name();  // of the demo played, "" when none
// The same from an open stream (taken over; closed on failure).
bool read_header_from(Stream* stream);
void close_playback();
bool demo_playing();
const DemoHeader* playback_header();  // null when nothing is played
// The race reset hands each participant, in order, its slot (-1 = none).
void set_participant_slot(int participant, int slot);
int participant_slot(int participant);
// Every step: feeds the histories of the played riders up to a little
// ahead of the tick. The first chunk sets the tick (or, in a time trial,
// the offset added to every played tick).
void read_body(const DemoRace* race);
int playback_version();  // 5 when nothing is played

// Rewind and skip. Done here: the file position, the tick, the histories
// and the body read after a rewind. Left to the caller (it owns the race
// step): after DEMO_SEEK_REWOUND, drop gate passes after `target` when
// `backwards` and run one race step; after DEMO_SEEK_SKIP, run race steps
// until the tick reaches `target`, throwing no roost meanwhile.
enum DemoSeekKind { DEMO_SEEK_NONE, DEMO_SEEK_REWOUND, DEMO_SEEK_SKIP };
struct DemoSeek {
  DemoSeekKind kind;
  int target;
  bool backwards;
};
DemoSeek seek_playback(const DemoRace* race, float seconds, bool accurate_skip);

// Time-trial lap files in the track's home folder.
bool lap_file_exists(const char* track_folder, const char* file);
bool copy_lap_file(const char* track_folder);  // lastlap.qvdemo over fastlap.qvdemo

// Closes both demos and forgets their state (tests, shutdown).
void demos_reset();
