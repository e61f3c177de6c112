// Demo files: what recording writes, backups, playing version 6, 5 and 4
// files back into the histories, rewind and skip, time-trial lap files, and
// damaged files that must neither crash nor reach outside the histories.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/helpers.h"
#include "demo_fixture.h"
#include "files/stream.h"

namespace {

using DemoFile = DemoTest;

// Packs v little-endian into four bytes, as the chunk headers and records read it: 0x01020304
// becomes 04 03 02 01.
std::string u32(uint32_t v) {
  std::string s(4, 0);
  for (int k = 0; k < 4; k++) s[k] = (char)(v >> (8 * k));
  return s;
}

// A record whose first byte says which tick it was made for.
std::string record_bytes(int tick, int size = BIKE_STATE_SIZE) {
  // The tick goes into the first two bytes, low byte first, so state_u16(state, 0) reads it back:
  // tick 1005 gives bytes ED 03. Every other byte stays zero.
  std::string s(size, 0);
  s[0] = (char)tick;
  s[1] = (char)(tick >> 8);
  return s;
}

// Chunks with the size chain a writer makes.
struct ChunkWriter {
  // Each chunk's size is stored XOR-ed with the size before it, and `last` carries that size from
  // chunk to chunk. A reader has to decode the chunks in order with the same running value, as
  // read_chunk_header(s, previous, &c) does below.
  std::string bytes;
  uint32_t last = 0;
  void chunk(uint32_t size, int tick, int type, const std::string& payload) {
    // The header is the chained size, the tick as four bytes, then one type byte. Type 1 carries
    // records and type 2 a message line, so other values test unknown types.
    bytes += u32(size ^ last) + u32((uint32_t)tick) + std::string(1, (char)type) + payload;
    last = size;
  }
  void records(int tick, const std::vector<std::pair<int, int>>& entries) {  // participant, tick
    // One record is a participant byte, the four-byte tick it was made for, and a state whose
    // first bytes repeat that tick. A negative tick or a participant above 127 still fits, as raw
    // bytes.
    std::string payload;
    for (auto& e : entries) payload += std::string(1, (char)e.first) + u32((uint32_t)e.second) + record_bytes(e.second);
    chunk((uint32_t)payload.size(), tick, 1, payload);
  }
};

// A version-6 header for one participant: the numbers are the version, the participant count, a
// zero, the laps and the start tick, followed by the track, the bike with four texture fields, the
// number, the name and an empty line.
const char one_rider_header[] = "QV06 1 0 3 1700\ntesttrack\ncrf450(2013)||||\n5\nRider\n\n";

// Ticks held by a slot, oldest first.
std::vector<int> held_ticks(int slot) {
  const SlotHistory* h = slot_history(slot);
  std::vector<int> out;
  // The history is a ring of HISTORY_LENGTH entries. The walk goes backwards from the newest entry
  // and stops at the first unused entry (negative tick) or after one full turn.
  int i = h->newest;
  // Adding HISTORY_LENGTH - 1 instead of subtracting 1 keeps the index from going negative when i
  // is 0.
  for (int n = 0; n < HISTORY_LENGTH && h->entries[i].tick >= 0; n++, i = (i + HISTORY_LENGTH - 1) % HISTORY_LENGTH)
    out.insert(out.begin(), h->entries[i].tick);
  return out;
}

const BikeState* held_state(int slot, int tick) {
  const SlotHistory* h = slot_history(slot);
  // Searches the whole ring, so any held tick is found wherever it sits. nullptr means the slot
  // never got that tick.
  for (const HistoryEntry& e : h->entries)
    if (e.tick == tick) return &e.state;
  return nullptr;
}

// Plays `name` into slots 10, 11, ... reading the body once per tick.
void play_steps(DemoRace* race, int steps) {
  for (int k = 0; k < steps; k++) {
    // read_body reads what the file holds up to and ahead of the current tick, so advancing the
    // tick after each read is what moves playback on.
    read_body(race);
    ++*race->tick;
  }
}

void give_slots(int first) {
  const DemoHeader* h = playback_header();
  ASSERT_NE(h, nullptr);
  // Participant p plays into slot first + p. If no header was read, the ASSERT returns before any
  // slot is given.
  for (int p = 0; p < h->stored; p++) set_participant_slot(p, first + p);
}

// Records ticks 0 ... last the way the race steps: the first chunk at the
// reset, then one call per tick after the tick advanced.
void record_race(DemoRace* race, int last, bool step_physics = false) {
  *race->tick = 0;
  // write_chunk is called once at tick 0 and then after every tick advance, so its own counting
  // decides which ticks become records and when a chunk closes. stop_recording writes the closing
  // chunk.
  ASSERT_TRUE(start_recording(race));
  write_chunk(race, false);
  while (*race->tick < last) {
    // Stepping physics before the tick advance changes the bikes' states between records, so the
    // recording is more than constant bodies.
    if (step_physics) physics_step();
    ++*race->tick;
    write_chunk(race, false);
  }
  stop_recording(race);
}

TEST_F(DemoFile, RecordingWritesTheHeaderAndRecordsEveryFourTicksInChunksOfSixteen) {
  seat(0, SLOT_LOCAL, "Alice", "12345");
  // A SLOT_STATES rider is already played back, so the header below lists two participants, not
  // three.
  seat(1, SLOT_STATES, "Ghost");  // played back: not recorded again
  seat(2, SLOT_ROBOT, "Roborider", "42");
  std::snprintf(riders[2].bike_texture, DEMO_FIELD_SIZE, "@crf250-alt1.png");
  DemoRace r = race();
  record_race(&r, 40);
  std::string file = home_file("demos/default.qvdemo");
  // Alice's number 12345 appears as "123", cut to size as in HeaderFieldsAreCutToSize. The bike
  // texture goes into the second of the four fields after the bike name.
  std::string header =
      "QV06 2 0 3 1700\ntesttrack\n"
      "crf450(2013)||||\n123\nAlice\n\n"
      "crf450(2013)||@crf250-alt1.png||\n42\nRoborider\n\n";
  ASSERT_EQ(file.substr(0, header.size()), header);

  Stream* s = stream_open_memory(file.data(), file.size());
  DemoHeader h;
  const char* why = nullptr;
  ASSERT_TRUE(parse_demo_header(s, &h, &why));
  EXPECT_EQ(h.body_start, (int64_t)header.size());
  std::vector<int> chunk_ticks;
  std::vector<std::vector<int>> chunk_records;
  DemoChunk c;
  // Each header decodes with the size of the chunk before it, starting from 0, matching the XOR
  // chain.
  uint32_t previous = 0;
  while (read_chunk_header(s, previous, &c)) {
    ASSERT_EQ(c.type, DEMO_CHUNK_RECORDS);
    ASSERT_EQ(c.size % DEMO_RECORD_SIZE, 0u);
    chunk_ticks.push_back(c.tick);
    std::vector<int> records;
    for (uint32_t k = 0; k < c.size / DEMO_RECORD_SIZE; k++) {
      uint8_t rec[DEMO_RECORD_SIZE];
      ASSERT_EQ(stream_read(s, rec, sizeof rec), sizeof rec);
      int participant, tick;
      // check_record rejects participants at or above h.stored and ticks that don't fit the
      // chunk's tick, so every record here must come back RECORD_OK.
      ASSERT_EQ(check_record(rec, h.stored, c.tick, &participant, &tick), RECORD_OK);
      // The value participant * 1000 + tick makes the lists readable: 1016 is participant 1 at
      // tick 16.
      records.push_back(participant * 1000 + tick);
    }
    chunk_records.push_back(records);
    previous = c.size;
  }
  data_close(s);
  // Records are made every 4 ticks and a chunk every 16. Ticks 36 and 40 only go out in the
  // closing chunk at tick 40.
  EXPECT_EQ(chunk_ticks, (std::vector<int>{0, 16, 32, 40}));
  ASSERT_EQ(chunk_records.size(), 4u);
  EXPECT_EQ(chunk_records[0], (std::vector<int>{0, 1000}));
  EXPECT_EQ(chunk_records[1], (std::vector<int>{4, 8, 12, 16, 1004, 1008, 1012, 1016}));
  EXPECT_EQ(chunk_records[3], (std::vector<int>{36, 40, 1036, 1040})) << "the closing chunk";
}

TEST_F(DemoFile, ARecordedRacePlaysBackTheSameRecords) {
  seat(0, SLOT_LOCAL, "Alice");
  seat(1, SLOT_ROBOT, "Roborider");
  DemoRace r = race();
  record_race(&r, 48);
  // The robot's state after the last recorded tick, 48, is what the tick-48 record must hold byte
  // for byte.
  BikeState recorded = encode_state(bikes[1], &terrain);

  history_reset();
  // A null file name plays the demo just recorded.
  ASSERT_TRUE(read_header(nullptr, &r));
  EXPECT_EQ(playback_version(), 6);
  EXPECT_STREQ(playback_header()->riders[1].name, "Roborider");
  EXPECT_STREQ(playback_header()->track, "testtrack");
  EXPECT_EQ(playback_header()->start_tick, 1700);
  give_slots(10);
  tick = 0;
  read_body(&r);
  std::vector<int> expected;
  for (int t = 0; t <= 48; t += 4) expected.push_back(t);
  EXPECT_EQ(held_ticks(10), expected);
  EXPECT_EQ(held_ticks(11), expected);
  ASSERT_NE(held_state(11, 48), nullptr);
  EXPECT_EQ(std::memcmp(held_state(11, 48)->bytes, recorded.bytes, BIKE_STATE_SIZE), 0);
}

// Recording twice from the same seating, with physics stepped, must give identical files, so
// nothing time- or address-dependent may reach the bytes.
TEST_F(DemoFile, TwoRecordingsOfTheSameRaceAreByteIdentical) {
  std::string files[2];
  for (std::string& file : files) {
    seat(0, SLOT_LOCAL, "Alice");
    seat(1, SLOT_ROBOT, "Roborider");
    history_reset();
    DemoRace r = race();
    record_race(&r, 100, true);  // bodies falling under gravity
    file = home_file("demos/default.qvdemo");
    for (int s : {0, 1}) {
      // The bikes are destroyed so the next seat() builds them fresh from the same starting state.
      destroy_bike(bikes[s]);
      bikes[s] = nullptr;
    }
  }
  // At least 26 records of 44 bytes: ticks 0, 4, ... 100 make 26 records per rider, and two riders
  // were recorded.
  EXPECT_GT(files[0].size(), 26u * 44);
  EXPECT_TRUE(files[0] == files[1]);
}

TEST_F(DemoFile, BackupsKeepThePreviousDemosOldestLast) {
  // With three backups, five recordings leave the newest in the default file and the three before
  // it in 00, 01 and 02. The first is dropped.
  settings.demo_backups = 3;
  seat(0, SLOT_LOCAL, "Alice");
  DemoRace r = race();
  for (int laps = 1; laps <= 5; laps++) {
    r.extra_laps = laps;  // tells the recordings apart
    record_race(&r, 4);
  }
  // Resetting the setting keeps the later tests in this fixture from making backups.
  settings.demo_backups = 0;
  struct Row {
    const char* file;
    const char* first_line;
  } rows[] = {
      {"demos/default.qvdemo", "QV06 1 0 5 1700\n"},
      {"demos/default00.qvdemo", "QV06 1 0 4 1700\n"},
      {"demos/default01.qvdemo", "QV06 1 0 3 1700\n"},
      {"demos/default02.qvdemo", "QV06 1 0 2 1700\n"},
  };
  // The fourth number of the first line is the laps, set here from extra_laps, so it tells which
  // recording each file holds.
  for (const Row& row : rows) EXPECT_EQ(home_file(row.file).substr(0, 16), row.first_line) << row.file;
  EXPECT_FALSE(exists(home + "demos/default03.qvdemo"));
}

TEST_F(DemoFile, WithoutBackupsTheDefaultIsReplaced) {
  seat(0, SLOT_LOCAL, "Alice");
  DemoRace r = race();
  record_race(&r, 4);
  record_race(&r, 4);
  EXPECT_FALSE(exists(home + "demos/default00.qvdemo"));
  EXPECT_TRUE(exists(home + "demos/default.qvdemo"));
}

TEST_F(DemoFile, VersionFiveFilesPlayWithoutRiderNames) {
  // Version 5 has no start tick, no names and no chunks: after the header, records of
  // BIKE_STATE_SIZE bytes follow for each participant in turn, tick after tick.
  std::string file = "QV05 2 0 3\ntesttrack\ncrf450(2013)|body.png|bike.png|wheels.png|head.png\n7\nkx125||||\n8\n";
  for (int t = 0; t < 20; t++) file += record_bytes(t) + record_bytes(1000 + t);
  put("demos/old.qvdemo", file);
  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/old.qvdemo", &r));
  const DemoHeader* h = playback_header();
  EXPECT_EQ(h->version, 5);
  EXPECT_EQ(h->start_tick, DEMO_DEFAULT_START_TICK) << "a header without start tick";
  EXPECT_STREQ(h->riders[0].head_texture, "head.png");
  EXPECT_STREQ(h->riders[1].bike, "kx125");
  EXPECT_STREQ(h->riders[1].number, "8");
  EXPECT_STREQ(h->riders[1].name, "");
  give_slots(20);
  tick = 0;
  read_body(&r);
  // One read at tick 0 already holds ticks 0 to 8.
  EXPECT_EQ(held_ticks(20), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8})) << "eight ticks ahead";
  ASSERT_NE(held_state(21, 5), nullptr);
  // Rider 1's records were written as 1000 + t, so its tick-5 record reads 1005.
  EXPECT_EQ(state_u16(held_state(21, 5), 0), 1005u);
  EXPECT_EQ(presence[20], 1.0f);
  // Past the end: the short read leaves the riders silent.
  play_steps(&r, 30);
  EXPECT_EQ(held_ticks(20).back(), 19);
  EXPECT_EQ(presence[21], 0.0f);
}

// Version 4 has only the version, participant count and a zero in its first line, and records of
// BIKE_STATE_V4_SIZE bytes.
TEST_F(DemoFile, VersionFourFilesHoldTwentySixBytesAndPlayUnblended) {
  std::string file = "QV04 1 0\ntesttrack\ncrf450(2013)||||\n3\n";
  for (int t = 0; t < 12; t++) file += record_bytes(t, BIKE_STATE_V4_SIZE);
  put("demos/older.qvdemo", file);
  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/older.qvdemo", &r));
  EXPECT_EQ(playback_version(), 4);
  EXPECT_EQ(playback_header()->extra_laps, 0);
  give_slots(30);
  tick = 0;
  play_steps(&r, 4);
  EXPECT_EQ(held_ticks(30).back(), 11);
  EXPECT_EQ(state_u16(held_state(30, 9), 0), 9u) << "records follow each other every 26 bytes";
  // Past the last record a version-4 rider holds the older record.
  HistoryPose pose;
  // Tick 30 lies well past tick 11, the last record held, so the pose comes from held records
  // instead of blending between two.
  ASSERT_TRUE(history_pose(30, 30, playback_version(), &pose));
  EXPECT_EQ(state_u16(&pose.state, 0), 10u);
}

TEST_F(DemoFile, RewindingReadsAgainFromAChunkAtLeast64TicksBeforeTheTarget) {
  seat(0, SLOT_LOCAL, "Alice");
  DemoRace r = race();
  record_race(&r, 400);
  destroy_bike(bikes[0]);
  bikes[0] = nullptr;
  // The recorded rider becomes a played-back one, because seeking is refused while a live rider is
  // seated.
  kinds[0] = SLOT_STATES;
  history_reset();
  ASSERT_TRUE(read_header(nullptr, &r));
  give_slots(10);
  tick = 0;
  play_steps(&r, 300);
  ASSERT_EQ(tick, 300);
  DemoSeek seek = seek_playback(&r, -1.0f, false);
  EXPECT_EQ(seek.kind, DEMO_SEEK_REWOUND);
  EXPECT_TRUE(seek.backwards);
  // One second is 128 ticks, so rewinding 1 s from tick 300 aims at 300 - 128 - 1 = 171.
  EXPECT_EQ(seek.target, 300 - 128 - 1);
  EXPECT_EQ(tick, seek.target);
  // The target less 64 is tick 107: the chunk of tick 96 (records 84 ... 96)
  // is read again, and on while chunks lie within 64 ticks of the target.
  std::vector<int> ticks = held_ticks(10);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front(), 84);
  EXPECT_EQ(ticks.back(), 224);

  DemoSeek skip = seek_playback(&r, 1.0f, false);
  EXPECT_EQ(skip.kind, DEMO_SEEK_SKIP);
  // A skip runs the race forward from the current tick, which the rewind left at 171.
  EXPECT_EQ(skip.target, tick + 128);

  // Back to the start: every chunk from the first.
  seek = seek_playback(&r, -10.0f, false);
  // Ten seconds back from 171 would be negative, so the target stops at tick 0.
  EXPECT_EQ(seek.target, 0);
  EXPECT_EQ(held_ticks(10).front(), 0);
}

TEST_F(DemoFile, RewindAndSkipInVersionFiveSeekByRecordSize) {
  // A version-5 file with start tick 100 and one record per tick, 0 to 399, so a seek can land on
  // any tick by record size.
  std::string file = "QV05 1 0 3 100\ntesttrack\ncrf450(2013)||||\n7\n";
  for (int t = 0; t < 400; t++) file += record_bytes(t);
  put("demos/old.qvdemo", file);
  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/old.qvdemo", &r));
  give_slots(0);
  tick = 0;
  play_steps(&r, 200);
  struct Case {
    const char* name;
    float seconds;
    bool accurate;
    DemoSeekKind kind;
    int target;
  } cases[] = {
      {"rewind a quarter second", -0.25f, false, DEMO_SEEK_REWOUND, 200 - 32 - 1},
      {"skip seeks too", 1.0f, false, DEMO_SEEK_REWOUND, 167 + 128 - 1},
      {"accurate skip runs the race", 1.0f, true, DEMO_SEEK_SKIP, 294 + 128},
  };
  // Each seek starts where the one before it left the tick, so the cases depend on their order:
  // 167 after the rewind, 294 after the inexact skip.
  for (const Case& c : cases) {
    DemoSeek seek = seek_playback(&r, c.seconds, c.accurate);
    EXPECT_EQ(seek.kind, c.kind) << c.name;
    EXPECT_EQ(seek.target, c.target) << c.name;
    // Only a rewind reloads the histories from the file, so only then must the target be the
    // oldest held tick and its record carry that tick.
    if (c.kind != DEMO_SEEK_REWOUND) continue;
    EXPECT_EQ(held_ticks(0).front(), c.target) << c.name;
    ASSERT_NE(held_state(0, c.target), nullptr) << c.name;
    EXPECT_EQ((int)state_u16(held_state(0, c.target), 0), c.target) << c.name;
  }
}

TEST_F(DemoFile, SeekingIsRefusedWhileRecordingOrWithLiveRiders) {
  std::string file = std::string(one_rider_header);
  put("demos/some.qvdemo", file);
  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/some.qvdemo", &r));
  seat(3, SLOT_LOCAL, "Alice");
  // A local rider in slot 3 blocks the seek. Once the slot plays states, seeking works again.
  EXPECT_EQ(seek_playback(&r, -1, false).kind, DEMO_SEEK_NONE) << "a live rider";
  kinds[3] = SLOT_STATES;
  EXPECT_NE(seek_playback(&r, -1, false).kind, DEMO_SEEK_NONE);
  close_playback();
  EXPECT_EQ(seek_playback(&r, -1, false).kind, DEMO_SEEK_NONE) << "nothing played";
}

TEST_F(DemoFile, DamagedChunksAreSkippedAndNothingLandsOutsideTheHistories) {
  ChunkWriter w;
  w.records(0, {{0, 0}});
  // 45 bytes are not whole 44-byte records, so the chunk is skipped.
  w.chunk(45, 4, 1, std::string(45, 'x'));       // not whole records
  w.chunk(10, 5, 7, std::string(10, 'y'));       // a type from the future
  // Only {0, 16} is good: participants 5 and 200 exceed the one stored, and ticks 100000 and -4
  // don't belong to a chunk at tick 16.
  w.records(16, {{5, 8}, {200, 12}, {0, 100000}, {0, -4}, {0, 16}});  // bad participants and ticks
  w.chunk(5, 20, 2, "hello");
  w.chunk(16, 1 << 31, 1, std::string(16, 'z'));  // a tick far out of range
  w.records(32, {{0, 32}});
  // The header declares 4400 bytes but only 30 follow, so the chunk is cut short and gives no
  // record.
  w.bytes += u32(44 * 100 ^ w.last) + u32(48) + std::string(1, 1) + std::string(30, 'w');  // cut short
  put("demos/damaged.qvdemo", one_rider_header + w.bytes);

  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/damaged.qvdemo", &r));
  // Slot 159 takes participant 0. Any record with a bad participant that still got written would
  // land in another slot, and the loop below checks that slots 0 to 158 stay empty.
  give_slots(159);
  tick = 0;
  play_steps(&r, 10);
  EXPECT_EQ(held_ticks(159), (std::vector<int>{0, 16, 32}));
  EXPECT_NE(std::string(message_line(0)).find("hello"), std::string::npos);
  for (int s = 0; s < 159; s++) EXPECT_TRUE(held_ticks(s).empty()) << "slot " << s;
}

TEST_F(DemoFile, BadHeadersPlayNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no numbers", "QV06\ntesttrack\n"},
      {"one number", "QV06 1\ntesttrack\n"},
      {"version 7", "QV07 1 0 3 1700\ntesttrack\ncrf450(2013)||||\n5\nRider\n\n"},
      {"version 3", "QV03 0 0\ntesttrack\n"},
      {"negative participants", "QV06 -1 0 3\ntesttrack\n"},
      {"not a demo", "PK\3\4 zip file\n"},
      {"no track line", "QV06 0 0 3 1700\ntesttrack"},
      {"participants cut short", "QV06 2 0 3 1700\ntesttrack\ncrf450(2013)||||\n5\nRider\n\n"},
      {"last line without newline", "QV06 1 0 3 1700\ntesttrack\ncrf450(2013)||||\n5\nRider\n"},
      {"huge participant count", "QV06 2000000000 0 3 1700\ntesttrack\na||||\n1\nb\n\n"},
  };
  for (const Case& c : cases) {
    put("demos/bad.qvdemo", c.bytes);
    // A refused header must leave no half-read playback behind, whatever the reason.
    EXPECT_FALSE(read_header("@demos/bad.qvdemo", nullptr)) << c.name;
    EXPECT_FALSE(demo_playing()) << c.name;
    EXPECT_EQ(playback_header(), nullptr) << c.name;
  }
  EXPECT_NE(captured.text().find("Bad demo header"), std::string::npos);
  EXPECT_FALSE(read_header("@demos/missing.qvdemo", nullptr));
}

TEST_F(DemoFile, HeaderFieldsAreCutToSize) {
  std::string long_name(5000, 'n');
  // The bike line has six fields instead of five, and the number and name are longer than their
  // fields.
  put("demos/long.qvdemo", "QV06 1 0 3 1700\ntesttrack\nbike|a|b|c|d|e\n98765\n" + long_name + "\n\n");
  ASSERT_TRUE(read_header("@demos/long.qvdemo", nullptr));
  const DemoParticipant& p = playback_header()->riders[0];
  EXPECT_STREQ(p.number, "987");
  // The name is cut to DEMO_FIELD_SIZE - 1 characters, which leaves room for the terminating zero.
  EXPECT_EQ(std::strlen(p.name), (size_t)DEMO_FIELD_SIZE - 1);
  EXPECT_STREQ(p.head_texture, "d|e") << "the last field takes the rest of the line";
}

TEST_F(DemoFile, TimeTrialLapsGoToTheTrackAndPlayAtTheirOffset) {
  seat(0, SLOT_LOCAL, "Alice");
  // race(true) is a time trial: the lap goes to the track's lastlap file, not to demos/default.
  DemoRace tt = race(true);
  record_race(&tt, 40);
  EXPECT_TRUE(exists(home + "testtrack/lastlap.qvdemo"));
  EXPECT_FALSE(exists(home + "demos/default.qvdemo"));
  EXPECT_FALSE(lap_file_exists("testtrack", "fastlap.qvdemo"));
  // copy_lap_file makes the last lap the fast lap, byte for byte, and that is the lap a time trial
  // plays.
  ASSERT_TRUE(copy_lap_file("testtrack"));
  EXPECT_EQ(home_file("testtrack/fastlap.qvdemo"), home_file("testtrack/lastlap.qvdemo"));

  history_reset();
  ASSERT_TRUE(read_header(nullptr, &tt));  // a time trial plays the fast lap
  give_slots(1);
  // Recorded ticks 0 to 40 are played relative to the current tick, so 38400 to 38440 are held,
  // and the clock is not moved to the file's ticks.
  tick = 38400;
  read_body(&tt);
  EXPECT_EQ(tick, 38400) << "a time trial keeps its clock";
  EXPECT_EQ(held_ticks(1).front(), 38400);
  EXPECT_EQ(held_ticks(1).back(), 38440);
}

TEST_F(DemoFile, PlaybackStartsWhereTheRecordingStarted) {
  ChunkWriter w;
  // The first chunk is at tick 1000, and its record at 996 is held too.
  w.records(1000, {{0, 996}, {0, 1000}});
  w.records(1016, {{0, 1016}});
  put("demos/late.qvdemo", one_rider_header + w.bytes);
  DemoRace r = race();
  ASSERT_TRUE(read_header("@demos/late.qvdemo", &r));
  give_slots(0);
  tick = 0;
  read_body(&r);
  // Reading from tick 0 jumps the clock to the first chunk's tick.
  EXPECT_EQ(tick, 1000);
  EXPECT_EQ(held_ticks(0), (std::vector<int>{996, 1000, 1016}));
}

TEST_F(DemoFile, MessagesRecordedArePlayedBack) {
  seat(0, SLOT_LOCAL, "Alice");
  DemoRace r = race();
  tick = 0;
  ASSERT_TRUE(start_recording(&r));
  write_chunk(&r, false);
  tick = 3;
  write_demo_message(&r, "Bob: nice pass");
  stop_recording(&r);
  // The ring is cleared so the line checked below can only come from playback.
  message_ring_clear();
  ASSERT_TRUE(read_header(nullptr, &r));
  give_slots(5);
  tick = 0;
  read_body(&r);
  EXPECT_STREQ(message_line(0), "Bob: nice pass");
  // The message at tick 3 is its own chunk, and stopping writes the closing records chunk at tick
  // 3.
  EXPECT_EQ(held_ticks(5), (std::vector<int>{0, 3})) << "the closing chunk after the message";
}

TEST_F(DemoFile, NamingTheRecordedDemo) {
  struct Case {
    const char* name;
    bool recording;
    const char* text;
    const char* message;
    const char* file;  // under demos/ after the recording stops
  } cases[] = {
      {"not recording", false, "race1", "Not currently recording a demo", nullptr},
      {"plain name", true, "race1", "Demo name updated", "race1.qvdemo"},
      {"first word, extension kept", true, "  race2.qvdemo and more", "Demo name updated", "race2.qvdemo"},
      {"too long", true, nullptr, "Name too long", "default.qvdemo"},
      {"a path out of the folder", true, "../../escape", "Bad demo name", "default.qvdemo"},
  };
  // 1020 characters are too long for a demo name.
  std::string too_long(1020, 'a');
  seat(0, SLOT_LOCAL, "Alice");
  DemoRace r = race();
  for (const Case& c : cases) {
    tick = 0;
    if (c.recording) {
      ASSERT_TRUE(start_recording(&r));
    }
    // Only the first word counts, and a given .qvdemo extension is not added a second time.
    name_demo(c.text ? c.text : too_long.c_str());
    EXPECT_STREQ(message_line(0), c.message) << c.name;
    stop_recording(&r);
    if (c.file) {
      EXPECT_TRUE(exists(home + "demos/" + c.file)) << c.name;
    }
  }
  EXPECT_FALSE(exists(home + "escape.qvdemo"));
}

TEST_F(DemoFile, PlayingTheDefaultDemoSwitchesRecordingOff) {
  struct Case {
    const char* play;
    bool record, still_recording;
  } cases[] = {
      {"@demos/default.qvdemo", true, false},
      {"@demos/race1.qvdemo", true, true},
      {"@demos/default.qvdemo", false, false},
      {nullptr, true, true},
  };
  for (const Case& c : cases) {
    message_ring_clear();
    bool record = c.record;
    // Playing the file that would be recorded over turns recording off and says so. Another file,
    // or none, leaves recording on.
    check_record_conflict(c.play, &record);
    EXPECT_EQ(record, c.still_recording) << (c.play ? c.play : "none");
    bool told = message_visible_count() > 0 &&
                std::string(message_line(0)) == "Can't record and play from same file - recording disabled";
    EXPECT_EQ(told, c.record && !c.still_recording);
  }
}

}  // namespace

namespace {

struct ToolRun {
  int status;
  std::string out;
};

ToolRun demoinfo(const std::string& file) {
  const char* bin = getenv("KX_BIN_DIR");
  // The file name is quoted for the shell, and stderr is merged so the tool's complaints are in
  // run.out.
  std::string command = std::string(bin ? bin : ".") + "/kestrix-data demoinfo '" + file + "' 2>&1";
  ToolRun run = {-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  // A tool that did not exit normally, or could not be started, reports -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(DemoFile, DemoinfoDescribesARecordingAndItsDamage) {
  seat(0, SLOT_LOCAL, "Alice", "12");
  DemoRace r = race();
  record_race(&r, 40);
  ToolRun run = demoinfo(home + "demos/default.qvdemo");
  EXPECT_EQ(run.status, 0) << run.out;
  for (const char* line : {"version 6\n", "track testtrack\n", "laps 3\n", "start tick 1700\n", "participants 1\n",
                           "  0: crf450(2013), number 12, Alice\n", "chunks 4, ticks 0 ... 40\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in:\n" << run.out;

  ChunkWriter w;
  // Participant 3 is out of range for a one-participant header.
  w.records(0, {{0, 0}, {3, 0}});
  w.chunk(45, 4, 1, std::string(45, 'x'));
  w.chunk(3, 8, 9, "abc");
  w.records(16, {{0, 16}});
  // This chunk declares 88 bytes but has fewer, which the report gives as 44 of 88.
  w.bytes += u32(88 ^ w.last) + u32(32) + std::string(1, 1) + std::string(50, 'w');
  put("demos/damaged.qvdemo", one_rider_header + w.bytes);
  run = demoinfo(home + "demos/damaged.qvdemo");
  EXPECT_EQ(run.status, 0) << run.out;
  // Only the two good records chunks are counted, at ticks 0 and 16.
  for (const char* text : {"1 records of a participant out of range", "skipped: size is not a multiple of 44",
                           "skipped: unknown type", "cut short, 44 of 88 bytes", "chunks 2, ticks 0 ... 16"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;

  // An unknown version makes the tool fail with status 1 instead of describing the file.
  put("demos/bad.qvdemo", "QV09 1 0\n");
  run = demoinfo(home + "demos/bad.qvdemo");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("bad demo header"), std::string::npos) << run.out;
}

}  // namespace
