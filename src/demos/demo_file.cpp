// Demo files: header reading and writing, the chunked body, recording with
// numbered backups, playback into the state history, rewind and skip, and
// the time-trial lap files. Every byte read from a demo is checked before
// it reaches the history: files come from other people.
#include "demos/demo_file.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "bike/bike.h"
#include "bike/world.h"
#include "core/helpers.h"
#include "core/settings.h"
#include "demos/bike_state.h"
#include "demos/history.h"
#include "files/stream.h"
#include "platform/kuvo.h"

// Non-time-trial recordings go to this file, playback falls back to it when no name is given, and
// rotate_backups shifts copies off it.
static const char DEFAULT_DEMO[] = "@demos/default.qvdemo";

// Records of a chunk lie at most this far before its tick (128 pending
// records every 4 ticks, with room to spare) and never after it by more
// than the look-ahead; anything else is damage.
static const int RECORD_TICKS_BEFORE_CHUNK = 1024;
// 2^30 bounds chunk ticks and every clamped tick, so ticks plus offsets stay well inside int.
static const int64_t DEMO_TICK_LIMIT = 1 << 30;

// --- Header ---

int demo_record_size(int version) { return version == 4 ? (int)BIKE_STATE_V4_SIZE : (int)BIKE_STATE_SIZE; }

// One header line cut at its newline (the rest of a long line is dropped).
// False when the input ends before a newline.
static bool read_line(Stream* s, char* out, int size) {
  // Characters beyond size - 1 are read and dropped up to the newline. A last line with no newline
  // returns false even if characters were read.
  int n = 0;
  for (;;) {
    int c = stream_getc(s);
    if (c < 0) return false;
    if (c == '\n') break;
    if (n < size - 1) out[n++] = (char)c;
  }
  out[n] = 0;
  return true;
}

// Truncates to size - 1 characters and always terminates the result.
static void copy_field(char* to, int size, const char* from, size_t length) {
  if (length > (size_t)size - 1) length = size - 1;
  std::memcpy(to, from, length);
  to[length] = 0;
}

// Reads one participant: a bar-separated line of bike and four textures, a number line, and from
// version 6 a name line plus a blank line. With p null, the lines are consumed and dropped.
// Missing bars leave the later fields empty, and the fifth field keeps any extra bars.
static bool read_participant(Stream* s, int version, DemoParticipant* p) {
  static char line[4096];
  if (!read_line(s, line, sizeof line)) return false;
  if (p) {
    char* fields[5] = {p->bike, p->rider_texture, p->bike_texture, p->wheels_texture, p->head_texture};
    const char* at = line;
    for (int k = 0; k < 5; k++) {
      const char* bar = k < 4 ? std::strchr(at, '|') : nullptr;
      size_t length = bar ? (size_t)(bar - at) : std::strlen(at);
      copy_field(fields[k], DEMO_FIELD_SIZE, at, length);
      at = bar ? bar + 1 : at + length;
    }
  }
  if (!read_line(s, line, sizeof line)) return false;
  if (p) copy_field(p->number, DEMO_NUMBER_SIZE, line, std::strlen(line));
  if (version < 6) return true;
  if (!read_line(s, line, sizeof line)) return false;
  if (p) copy_field(p->name, DEMO_FIELD_SIZE, line, std::strlen(line));
  return read_line(s, line, sizeof line);
}

// Only version, participants and duration are required. For example, "QV05 2 3000" yields version
// 5, two participants and duration 3000, with extra_laps 0 and the default start tick. A failure
// leaves h zeroed apart from the start tick and whatever was parsed.
bool parse_demo_header(Stream* s, DemoHeader* h, const char** error) {
  static char line[4096];
  const char* why = nullptr;
  std::memset(h, 0, sizeof *h);
  h->start_tick = DEMO_DEFAULT_START_TICK;
  if (!read_line(s, line, sizeof line)) {
    why = "no header line";
  } else {
    int fields = std::sscanf(line, "QV%d %d %d %d %d", &h->version, &h->participants, &h->duration,
                             &h->extra_laps, &h->start_tick);
    if (fields < 3) {
      why = "not a demo header";
    } else if (h->version < 4 || h->version > 6) {
      why = "unknown demo version";
    } else if (h->participants < 0) {
      why = "negative participant count";
    } else if (!read_line(s, h->track, sizeof h->track)) {
      why = "no track line";
    } else {
      // Participants past DEMO_MAX_PARTICIPANTS are still read, so that body_start lands after all
      // of their lines.
      for (int i = 0; i < h->participants && !why; i++) {
        DemoParticipant* p = i < DEMO_MAX_PARTICIPANTS ? &h->riders[i] : nullptr;
        if (!read_participant(s, h->version, p)) why = "participant lines cut short";
      }
    }
  }
  if (why) {
    if (error) *error = why;
    return false;
  }
  h->stored = h->participants < DEMO_MAX_PARTICIPANTS ? h->participants : DEMO_MAX_PARTICIPANTS;
  h->body_start = stream_position(s);
  return true;
}

static uint32_t get_u32(const uint8_t* b) {
  return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void put_u32(uint8_t* b, uint32_t v) {
  for (int k = 0; k < 4; k++) b[k] = (uint8_t)(v >> (8 * k));
}

// Reads four bytes of size, four of tick and one of type. The size is stored XORed with the
// previous chunk's size, so a chunk's size is only known from its predecessor. For example, two
// chunks of 440 store 440, then 0.
bool read_chunk_header(Stream* s, uint32_t previous_size, DemoChunk* chunk) {
  uint8_t b[DEMO_CHUNK_HEADER];
  chunk->position = stream_position(s);
  if (stream_read(s, b, sizeof b) != sizeof b) return false;
  chunk->size = get_u32(b) ^ previous_size;
  chunk->tick = (int32_t)get_u32(b + 4);
  chunk->type = b[8];
  return true;
}

// Record layout: byte 0 is the participant, bytes 1 ... 4 are the tick, and the state follows from
// byte 5. The comparisons are done in 64 bits so extreme ticks cannot overflow. Byte 0 is
// unsigned, so only the upper bound on participant is needed.
RecordCheck check_record(const uint8_t* record, int participants, int chunk_tick, int* participant, int* tick) {
  *participant = record[0];
  *tick = (int32_t)get_u32(record + 1);
  if (*participant >= participants) return RECORD_BAD_PARTICIPANT;
  if ((int64_t)*tick < (int64_t)chunk_tick - RECORD_TICKS_BEFORE_CHUNK ||
      (int64_t)*tick > (int64_t)chunk_tick + DEMO_LOOKAHEAD_TICKS || *tick < 0)
    return RECORD_BAD_TICK;
  return RECORD_OK;
}

bool chunk_tick_sane(int32_t tick) { return tick >= 0 && tick < DEMO_TICK_LIMIT; }

// Reads and drops count bytes; false when the input ends first.
static bool skip_bytes(Stream* s, uint64_t count) {
  // Reads in pieces of up to 4096 bytes until count is used up.
  char scratch[4096];
  while (count > 0) {
    size_t n = count < sizeof scratch ? (size_t)count : sizeof scratch;
    if (stream_read(s, scratch, n) != n) return false;
    count -= n;
  }
  return true;
}

// --- Recording ---

static struct Recording {
  Stream* file;
  uint32_t last_size;
  // Position in this array is the participant index written as byte 0 of each record.
  int slots[DEMO_MAX_PARTICIPANTS];  // participant index -> slot
  int count;
  bool default_file;
  char name[1100];  // the console's name, "" when none
} rec;

bool demo_recording() { return rec.file != nullptr; }

// Offline, local and robot bikes are recorded. With online set to 1, network-driven and robot
// bikes are recorded. Any other value records all three kinds.
static bool takes_part(const DemoRace* race, int slot) {
  if (!race->bikes[slot]) return false;
  int kind = race->kinds[slot];
  switch (race->online) {
    case 0: return kind == SLOT_LOCAL || kind == SLOT_ROBOT;
    case 1: return kind == SLOT_STATES || kind == SLOT_ROBOT;
    default: return kind == SLOT_LOCAL || kind == SLOT_STATES || kind == SLOT_ROBOT;
  }
}

// With n backups, default(n - 2) moves to default(n - 1) and so on down to 00, and then the
// current default file becomes 00. For example, n = 3 moves 01 to 02, 00 to 01, and default to 00.
// With n = 0 nothing moves.
static void rotate_backups() {
  int n = settings.demo_backups;
  n = n < 0 ? 0 : n > 100 ? 100 : n;
  char from[64], to[64];
  for (int i = n - 2; i >= 0; i--) {
    std::snprintf(from, sizeof from, "@demos/default%02d.qvdemo", i);
    std::snprintf(to, sizeof to, "@demos/default%02d.qvdemo", i + 1);
    data_rename(from, to);
  }
  if (n > 0) data_rename(DEFAULT_DEMO, "@demos/default00.qvdemo");
}

// Any recording in progress is stopped first, flushing its pending states. Time trials write
// lastlap.qvdemo in the track folder and skip the backups. last_size starts at 0, matching the
// reader's previous_size of 0 for the first chunk.
bool start_recording(const DemoRace* race) {
  if (rec.file) stop_recording(race);
  char path[DEMO_FIELD_SIZE + 32];
  if (race->time_trial) {
    std::snprintf(path, sizeof path, "@%s/lastlap.qvdemo", race->track_folder);
    rec.default_file = false;
  } else {
    rotate_backups();
    std::snprintf(path, sizeof path, "%s", DEFAULT_DEMO);
    rec.default_file = true;
  }
  rec.file = data_open(path, "wb");
  if (!rec.file) {
    kuvo_log("Can't record demo %.900s\n", path);
    return false;
  }
  rec.count = 0;
  for (int slot = 0; slot < HISTORY_SLOTS; slot++)
    if (takes_part(race, slot)) rec.slots[rec.count++] = slot;
  stream_printf(rec.file, "QV%02d %d %d %d %d\n", DEMO_VERSION, rec.count, race->duration, race->extra_laps,
                race->start_tick);
  stream_printf(rec.file, "%s\n", race->track_folder);
  for (int i = 0; i < rec.count; i++) {
    const DemoParticipant* p = &race->riders[rec.slots[i]];
    // The number is cut to three characters. The name line and blank line match the four lines
    // read_participant expects from version 6.
    stream_printf(rec.file, "%s|%s|%s|%s|%s\n%.3s\n%s\n\n", p->bike, p->rider_texture, p->bike_texture,
                  p->wheels_texture, p->head_texture, p->number, p->name);
  }
  rec.last_size = 0;
  return true;
}

// Must be called for every chunk in file order, because each header's stored size depends on the
// one before.
static void write_chunk_header(uint32_t size, int tick, int type) {
  uint8_t b[DEMO_CHUNK_HEADER];
  put_u32(b, size ^ rec.last_size);
  put_u32(b + 4, (uint32_t)tick);
  b[8] = (uint8_t)type;
  stream_write(rec.file, b, sizeof b);
  rec.last_size = size;
}

// Every fourth tick, or when forced, local and robot bikes are encoded into the history. Every
// sixteenth tick, one chunk carries all pending entries. history_pending is called once to size
// the header and again to write, with nothing taken in between, so both counts agree.
void write_chunk(const DemoRace* race, bool force) {
  if (!rec.file) return;
  int tick = *race->tick;
  if (tick % 4 == 0 || force) {
    for (int i = 0; i < rec.count; i++) {
      int slot = rec.slots[i];
      int kind = race->kinds[slot];
      Bike* bike = race->bikes[slot];
      if (!bike || (kind != SLOT_LOCAL && kind != SLOT_ROBOT)) continue;
      BikeState state = encode_state(bike, race->terrain);
      add_state_to_history(slot, &state, tick);
    }
  }
  if (tick % 16 != 0 && !force) return;
  static HistoryEntry pending[HISTORY_LENGTH];
  uint32_t total = 0;
  for (int i = 0; i < rec.count; i++) total += (uint32_t)history_pending(rec.slots[i], pending, HISTORY_LENGTH);
  // Nothing is written when no entries are pending, which leaves the XOR chain unchanged.
  if (total == 0) return;
  write_chunk_header(total * DEMO_RECORD_SIZE, tick, DEMO_CHUNK_RECORDS);
  for (int i = 0; i < rec.count; i++) {
    int n = history_pending(rec.slots[i], pending, HISTORY_LENGTH);
    for (int k = 0; k < n; k++) {
      uint8_t record[DEMO_RECORD_SIZE];
      // Byte 0 is the file's participant index, not the history slot.
      record[0] = (uint8_t)i;
      put_u32(record + 1, (uint32_t)pending[k].tick);
      std::memcpy(record + 5, pending[k].state.bytes, BIKE_STATE_SIZE);
      stream_write(rec.file, record, sizeof record);
    }
    history_take_pending(rec.slots[i]);
  }
  stream_flush(rec.file);
}

// The size excludes the terminator, and the message joins the same XOR chain as record chunks.
void write_demo_message(const DemoRace* race, const char* text) {
  if (!rec.file) return;
  uint32_t size = (uint32_t)std::strlen(text);
  write_chunk_header(size, *race->tick, DEMO_CHUNK_MESSAGE);
  stream_write(rec.file, text, size);
  stream_flush(rec.file);
}

// The forced final chunk keeps the last ticks before the stop. Only the default file is renamed,
// and only when name_demo set a name.
void stop_recording(const DemoRace* race) {
  if (!rec.file) return;
  write_chunk(race, true);
  if (!data_close(rec.file)) kuvo_log("Warning: demo not written completely\n");
  rec.file = nullptr;
  if (rec.name[0] && rec.default_file) {
    char to[sizeof rec.name + 16];
    std::snprintf(to, sizeof to, "@demos/%s", rec.name);
    if (!data_rename(DEFAULT_DEMO, to)) kuvo_log("Can't rename demo to %.900s\n", to);
  }
  rec.name[0] = 0;
}

// Takes the first whitespace-delimited word and adds .qvdemo unless it is already there. For
// example, "  race1 extra" becomes "race1.qvdemo". The 1024 limit keeps the name inside rec.name.
void name_demo(const char* text) {
  if (!rec.file) {
    show_message("Not currently recording a demo");
    return;
  }
  while (*text && std::isspace((unsigned char)*text)) text++;
  size_t length = 0;
  while (text[length] && !std::isspace((unsigned char)text[length])) length++;
  static const char extension[] = ".qvdemo";
  size_t ext = sizeof extension - 1;
  bool has_extension = length >= ext && std::strncmp(text + length - ext, extension, ext) == 0;
  size_t total = length + (has_extension ? 0 : ext);
  if (total > 1024) {
    show_message("Name too long");
    return;
  }
  // The name is a file in the demos folder, never a path out of it.
  if (length == 0 || std::memchr(text, '/', length) || std::memchr(text, '\\', length) ||
      (length >= 2 && text[0] == '.' && text[1] == '.')) {
    show_message("Bad demo name");
    return;
  }
  std::snprintf(rec.name, sizeof rec.name, "%.*s%s", (int)length, text, has_extension ? "" : extension);
  show_message("Demo name updated");
}

// Compares only against the default file path, ignoring case.
void check_record_conflict(const char* play_name, bool* record) {
  if (!*record || !play_name || strcasecmp(play_name, DEFAULT_DEMO) != 0) return;
  show_message("Can't record and play from same file - recording disabled");
  *record = false;
}

// --- Playback ---

static struct Playback {
  Stream* file;
  DemoHeader header;
  int slots[DEMO_MAX_PARTICIPANTS];
  int next_tick;          // versions 4/5: next tick to read; -1 before the first call
  int first_chunk_tick;   // -1 before the first chunk
  int offset;             // added to played ticks (time trial)
  int64_t last_chunk_pos; // -1 before any chunk
  uint32_t last_chunk_size;
  int64_t next_pos;       // where reading goes on
  uint32_t previous_size; // for the XOR of the next chunk
  char name[1024];
} play;

// The demo picked for later playback. choose_demo keeps the name even when its header fails to
// parse.
static char chosen[1024];

bool demo_playing() { return play.file != nullptr; }
const char* playback_name() { return play.file ? play.name : ""; }
const char* chosen_demo() { return chosen[0] ? chosen : nullptr; }

bool choose_demo(const char* name) {
  std::snprintf(chosen, sizeof chosen, "%s", name ? name : "");
  if (!chosen[0]) return false;
  // Opening and parsing the header checks the file, and closing right after leaves only the name
  // chosen.
  bool ok = read_header(chosen, nullptr);
  close_playback();
  return ok;
}
const DemoHeader* playback_header() { return play.file ? &play.header : nullptr; }
int playback_version() { return play.file ? play.header.version : 5; }

void close_playback() {
  if (play.file) data_close(play.file);
  play.file = nullptr;
}

// An out-of-range slot becomes -1, and records for such a participant are dropped.
void set_participant_slot(int participant, int slot) {
  if (participant < 0 || participant >= DEMO_MAX_PARTICIPANTS) return;
  play.slots[participant] = slot >= 0 && slot < HISTORY_SLOTS ? slot : -1;
}

int participant_slot(int participant) {
  return participant >= 0 && participant < DEMO_MAX_PARTICIPANTS ? play.slots[participant] : -1;
}

// Takes over the stream: it is closed on failure and kept as play.file on success. All slots are
// reset to -1, so set_participant_slot has to come after this call.
bool read_header_from(Stream* stream) {
  close_playback();
  for (int i = 0; i < DEMO_MAX_PARTICIPANTS; i++) play.slots[i] = -1;
  const char* why = nullptr;
  if (!parse_demo_header(stream, &play.header, &why)) {
    kuvo_log("Bad demo header: %s\n", why);
    data_close(stream);
    std::memset(&play.header, 0, sizeof play.header);
    return false;
  }
  play.file = stream;
  play.next_tick = -1;
  play.first_chunk_tick = -1;
  play.offset = 0;
  play.last_chunk_pos = -1;
  play.last_chunk_size = 0;
  play.next_pos = play.header.body_start;
  play.previous_size = 0;
  return true;
}

// With no name, the default demo is used, or for a time trial the track folder's fastlap.qvdemo.
// play.name is set only on success.
bool read_header(const char* name, const DemoRace* race) {
  char fallback[DEMO_FIELD_SIZE + 32];
  if (!name || !name[0]) {
    name = DEFAULT_DEMO;
    if (race && race->time_trial) {
      std::snprintf(fallback, sizeof fallback, "@%s/fastlap.qvdemo", race->track_folder);
      name = fallback;
    }
  }
  close_playback();
  Stream* s = data_open(name, "rb");
  if (!s) {
    kuvo_log("Can't open demo %.900s\n", name);
    return false;
  }
  if (!read_header_from(s)) return false;
  std::snprintf(play.name, sizeof play.name, "%s", name);
  return true;
}

// Avoids a seek when the stream is already at the position.
static bool go_to(int64_t position) {
  return stream_position(play.file) == position || stream_seek(play.file, position);
}

static int64_t clamp_tick(int64_t t) { return t < 0 ? 0 : t > DEMO_TICK_LIMIT ? DEMO_TICK_LIMIT : t; }

// Version 6: chunks until one lies more than the look-ahead past the tick.
static void read_chunks(const DemoRace* race) {
  for (int read = 0; read < DEMO_CHUNKS_PER_STEP; read++) {
    if (!go_to(play.next_pos)) return;
    DemoChunk chunk;
    if (!read_chunk_header(play.file, play.previous_size, &chunk)) break;
    bool sane = chunk_tick_sane(chunk.tick);
    // The first sane chunk is always read, whatever its tick.
    if (play.first_chunk_tick >= 0 && sane &&
        (int64_t)chunk.tick + play.offset > (int64_t)*race->tick + DEMO_LOOKAHEAD_TICKS)
      break;
    bool complete = true;
    if (!sane) {
      complete = skip_bytes(play.file, chunk.size);
    } else {
      // The first chunk anchors time. A time trial keeps its race tick and shifts the demo by the
      // offset; for example, race tick 5000 and first chunk 200 give offset 4800, so a record at
      // 204 lands at 5004. Otherwise the race tick jumps to the chunk's tick.
      if (play.first_chunk_tick < 0) {
        play.first_chunk_tick = chunk.tick;
        if (race->time_trial) {
          play.offset = (int)clamp_tick((int64_t)*race->tick - chunk.tick);
        } else {
          *race->tick = chunk.tick;
        }
      }
      if (chunk.type == DEMO_CHUNK_RECORDS && chunk.size % DEMO_RECORD_SIZE == 0) {
        for (uint32_t k = 0; k < chunk.size / DEMO_RECORD_SIZE && complete; k++) {
          uint8_t record[DEMO_RECORD_SIZE];
          if (stream_read(play.file, record, sizeof record) != sizeof record) {
            complete = false;
            break;
          }
          int participant, tick;
          // check_record bounds the participant by stored, so indexing play.slots is in range.
          if (check_record(record, play.header.stored, chunk.tick, &participant, &tick) != RECORD_OK) continue;
          int slot = play.slots[participant];
          if (slot < 0) continue;
          BikeState state;
          std::memcpy(state.bytes, record + 5, BIKE_STATE_SIZE);
          add_state_to_history(slot, &state, (int)clamp_tick((int64_t)tick + play.offset));
        }
      } else if (chunk.type == DEMO_CHUNK_MESSAGE) {
        char text[DEMO_MESSAGE_MAX + 1];
        // Longer messages are cut to DEMO_MESSAGE_MAX, and the rest is skipped.
        uint32_t n = chunk.size < (uint32_t)DEMO_MESSAGE_MAX ? chunk.size : (uint32_t)DEMO_MESSAGE_MAX;
        complete = stream_read(play.file, text, n) == n && skip_bytes(play.file, chunk.size - n);
        if (complete) {
          text[n] = 0;
          show_message(text);
        }
      } else {
        // Unknown types and record chunks of a broken size are passed over.
        complete = skip_bytes(play.file, chunk.size);
      }
    }
    // next_pos stays put, so the whole chunk is read again, and records already added from it are
    // added again.
    if (!complete) break;  // a short read: try again next step
    play.last_chunk_pos = chunk.position;
    play.last_chunk_size = chunk.size;
    // Chunks with bad ticks or skipped types still advance the XOR chain.
    play.previous_size = chunk.size;
    play.next_pos = chunk.position + DEMO_CHUNK_HEADER + chunk.size;
    if (sane) play.next_tick = (int)clamp_tick((int64_t)chunk.tick + play.offset);
  }
}

// Versions 4 and 5: one record per participant per tick, no ticks stored.
static void read_ticks(const DemoRace* race) {
  // Blocks are read until eight ticks past the race tick. Each block holds participants times the
  // record size, in participant order.
  if (play.next_tick < 0) play.next_tick = *race->tick;
  int size = demo_record_size(play.header.version);
  while ((int64_t)play.next_tick <= (int64_t)*race->tick + 8) {
    if (!go_to(play.next_pos)) return;
    bool whole = true;
    // After a short read, the loop keeps going over the stored participants only to set their
    // sound presence to 0, without reading.
    for (int p = 0; p < play.header.participants && (whole || p < play.header.stored); p++) {
      int slot = p < DEMO_MAX_PARTICIPANTS ? play.slots[p] : -1;
      BikeState state;
      // Zeroed so the bytes a version-4 record lacks decode from zeros.
      std::memset(&state, 0, sizeof state);
      if (whole) whole = slot >= 0 ? stream_read(play.file, state.bytes, size) == (size_t)size : skip_bytes(play.file, size);
      if (slot >= 0 && race->sound_presence) race->sound_presence[slot] = whole ? 1.0f : 0.0f;
      if (whole && slot >= 0) add_state_to_history(slot, &state, play.next_tick);
    }
    if (!whole) return;  // the block is read again next step
    play.next_pos = stream_position(play.file);
    play.next_tick++;
  }
}

void read_body(const DemoRace* race) {
  if (!play.file) return;
  if (play.header.version == 6) {
    read_chunks(race);
  } else {
    read_ticks(race);
  }
}

// The chunk to read again for a rewind to `target`: walking the chain back
// from the last chunk read until a chunk starts at or before target - 64.
static void rewind_chunks(int target) {
  int64_t limit = target - DEMO_LOOKAHEAD_TICKS > 0 ? target - DEMO_LOOKAHEAD_TICKS : 0;
  int64_t pos = play.last_chunk_pos;
  uint32_t size = play.last_chunk_size;
  while (pos >= play.header.body_start) {
    DemoChunk chunk;
    if (!stream_seek(play.file, pos) || !read_chunk_header(play.file, 0, &chunk)) break;
    // The stored value is this size XOR the previous one.
    uint32_t previous = (chunk.size) ^ size;
    if ((int64_t)chunk.tick + play.offset <= limit) {
      play.next_pos = pos;
      play.previous_size = previous;
      return;
    }
    int64_t before = pos - (int64_t)previous - DEMO_CHUNK_HEADER;
    if (pos == play.header.body_start || before < play.header.body_start) break;
    pos = before;
    size = previous;
  }
  // Without a chunk early enough, reading restarts at the body with a fresh chain.
  play.next_pos = play.header.body_start;
  play.previous_size = 0;
}

// Refused while recording or while any bike is not state-driven. Forward skips on version 6, or
// with accurate_skip, only return the target for the caller to reach. Otherwise the file is
// repositioned, the history cleared and refilled at once.
DemoSeek seek_playback(const DemoRace* race, float seconds, bool accurate_skip) {
  DemoSeek seek = {DEMO_SEEK_NONE, *race->tick, false};
  if (!play.file || rec.file) return seek;
  for (int slot = 0; slot < HISTORY_SLOTS; slot++)
    if (race->bikes[slot] && race->kinds[slot] != SLOT_STATES) return seek;
  int tick = *race->tick;
  int version = play.header.version;
  if (seconds > 0 && (version == 6 || accurate_skip)) {
    seek.kind = DEMO_SEEK_SKIP;
    seek.target = (int)clamp_tick(tick + (int64_t)(seconds / PHYSICS_STEP));
    return seek;
  }
  int64_t target = (int64_t)(tick + seconds / PHYSICS_STEP - 1);
  target = clamp_tick(target);
  if (version == 6) {
    rewind_chunks((int)target);
  } else {
    // Versions 4 and 5 have fixed blocks per tick. For example, two participants in version 5 at
    // target 100 give body_start + 100 * 2 * 39 = body_start + 7800.
    play.next_pos = play.header.body_start +
                    target * (int64_t)play.header.participants * demo_record_size(version);
  }
  play.next_tick = (int)target;
  seek.kind = DEMO_SEEK_REWOUND;
  seek.target = (int)target;
  seek.backwards = target < tick;
  *race->tick = (int)target;
  history_reset();
  read_body(race);
  return seek;
}

// --- Time-trial lap files ---

bool lap_file_exists(const char* track_folder, const char* file) {
  char name[DEMO_FIELD_SIZE + 32];
  std::snprintf(name, sizeof name, "@%s/%s", track_folder, file);
  Stream* s = data_open(name, "rb");
  if (!s) return false;
  data_close(s);
  return true;
}

// Copies lastlap.qvdemo over fastlap.qvdemo. ok stays false after any short write while reading
// carries on to the end, and a failed copy discards the output.
bool copy_lap_file(const char* track_folder) {
  char from[DEMO_FIELD_SIZE + 32], to[DEMO_FIELD_SIZE + 32];
  std::snprintf(from, sizeof from, "@%s/lastlap.qvdemo", track_folder);
  std::snprintf(to, sizeof to, "@%s/fastlap.qvdemo", track_folder);
  Stream* in = data_open(from, "rb");
  if (!in) return false;
  Stream* out = data_open_replacing(to, "wb");
  if (!out) {
    data_close(in);
    return false;
  }
  char buffer[8192];
  size_t n;
  bool ok = true;
  while ((n = stream_read(in, buffer, sizeof buffer)) > 0) ok = stream_write(out, buffer, n) == n && ok;
  data_close(in);
  if (!ok) {
    stream_discard(out);
    return false;
  }
  return data_close(out);
}

// Closes any recording without the final chunk or the rename that stop_recording does, and clears
// the chosen and playing demos.
void demos_reset() {
  chosen[0] = 0;
  if (rec.file) data_close(rec.file);
  rec.file = nullptr;
  rec.name[0] = 0;
  close_playback();
  for (int i = 0; i < DEMO_MAX_PARTICIPANTS; i++) play.slots[i] = -1;
}
