// kestrix-data demoinfo: what a demo file holds as the game reads it: the
// header, the riders, the body's chunks and their tick range, and every
// chunk or record playback would skip.
#include <cstdio>
#include <cstring>

#include "demos/demo_file.h"
#include "files/stream.h"

// Walks chunk headers from the stream's position, passing each the previous chunk's size. Each
// body is read or drained so the next header follows it. A chunk is skipped for a bad tick, for a
// records chunk that is not whole records, or for an unknown type. Skipped chunks are still
// consumed but leave the tick range alone.
static void describe_chunks(Stream* s, const DemoHeader* h, FILE* out) {
  int count = 0, first = 0, last = 0;
  uint32_t previous = 0;
  DemoChunk c;
  while (read_chunk_header(s, previous, &c)) {
    const char* skipped = nullptr;
    if (!chunk_tick_sane(c.tick)) {
      skipped = "tick out of range";
    } else if (c.type == DEMO_CHUNK_RECORDS && c.size % DEMO_RECORD_SIZE != 0) {
      skipped = "size is not a multiple of 44";
    } else if (c.type != DEMO_CHUNK_RECORDS && c.type != DEMO_CHUNK_MESSAGE) {
      skipped = "unknown type";
    }
    if (skipped)
      fprintf(out, "chunk at byte %lld, tick %d, type %d, %u bytes: skipped: %s\n", (long long)c.position,
              c.tick, c.type, c.size, skipped);
    int bad_participants = 0, bad_ticks = 0;
    uint32_t done = 0;
    if (!skipped && c.type == DEMO_CHUNK_RECORDS) {
      uint8_t record[DEMO_RECORD_SIZE];
      // Reading stops at c.size or at a short read, so done counts only whole records.
      for (; done < c.size && stream_read(s, record, sizeof record) == sizeof record; done += sizeof record) {
        int participant, tick;
        // Only the kind of check is counted; participant and tick are not used here.
        RecordCheck check = check_record(record, h->stored, c.tick, &participant, &tick);
        bad_participants += check == RECORD_BAD_PARTICIPANT;
        bad_ticks += check == RECORD_BAD_TICK;
      }
    } else {
      char buffer[4096];
      size_t n;
      // Each read is capped at what remains of the chunk, so the next header is never consumed.
      // Skipped records chunks are drained here too.
      while (done < c.size &&
             (n = stream_read(s, buffer, c.size - done < sizeof buffer ? c.size - done : sizeof buffer)) > 0) {
        // Only the start of a message is shown, at most 80 bytes of its first read.
        if (c.type == DEMO_CHUNK_MESSAGE && done == 0 && !skipped)
          fprintf(out, "message at tick %d: %.*s\n", c.tick, (int)(n < 80 ? n : 80), buffer);
        done += (uint32_t)n;
      }
    }
    if (bad_participants)
      fprintf(out, "chunk at byte %lld, tick %d: %d records of a participant out of range, skipped\n",
              (long long)c.position, c.tick, bad_participants);
    if (bad_ticks)
      fprintf(out, "chunk at byte %lld, tick %d: %d records with a tick out of range, skipped\n",
              (long long)c.position, c.tick, bad_ticks);
    // A short body means the stream ended, so no later header can follow and the walk stops.
    if (done < c.size) {
      fprintf(out, "chunk at byte %lld, tick %d: cut short, %u of %u bytes\n", (long long)c.position, c.tick,
              done, c.size);
      break;
    }
    if (!skipped) {
      // Chunks need not come in tick order, so first and last are a minimum and a maximum, seeded
      // by the first chunk kept.
      if (count == 0 || c.tick < first) first = c.tick;
      if (count == 0 || c.tick > last) last = c.tick;
      count++;
    }
    // previous is set for skipped chunks as well.
    previous = c.size;
  }
  if (count) {
    fprintf(out, "chunks %d, ticks %d ... %d\n", count, first, last);
  } else {
    fprintf(out, "chunks 0\n");
  }
}

// Without chunks, the body is one block of records per participant per tick, read to the end. With
// 3 participants and 40-byte records, a block is 120 bytes, so 1000 bytes give 8 ticks with 40
// bytes left over.
static void describe_records(Stream* s, const DemoHeader* h, FILE* out) {
  int64_t block = (int64_t)h->participants * demo_record_size(h->version);
  int64_t bytes = 0;
  char buffer[4096];
  size_t n;
  while ((n = stream_read(s, buffer, sizeof buffer)) > 0) bytes += (int64_t)n;
  // No participants means a zero block, which is caught here before any division.
  if (block == 0) {
    fprintf(out, "no participants, %lld body bytes\n", (long long)bytes);
    return;
  }
  fprintf(out, "ticks %lld\n", (long long)(bytes / block));
  if (bytes % block) fprintf(out, "last tick cut short: %lld of %lld bytes\n", (long long)(bytes % block), (long long)block);
}

int demo_info(const char* name, FILE* out) {
  Stream* s = data_open(name, "rb");
  if (!s) {
    fprintf(stderr, "Can't open %s\n", name);
    return 1;
  }
  static DemoHeader h;
  const char* why = nullptr;
  if (!parse_demo_header(s, &h, &why)) {
    fprintf(stderr, "%s: bad demo header: %s\n", name, why);
    data_close(s);
    return 1;
  }
  fprintf(out, "version %d\n", h.version);
  fprintf(out, "track %s\n", h.track);
  // The printout counts 128 ticks as one second.
  fprintf(out, "duration %d ticks (%.2f s)\n", h.duration, h.duration / 128.0);
  fprintf(out, "laps %d\n", h.extra_laps);
  fprintf(out, "start tick %d\n", h.start_tick);
  fprintf(out, "participants %d\n", h.participants);
  // Only stored riders are listed; the rest are counted below.
  for (int i = 0; i < h.stored; i++) {
    const DemoParticipant* p = &h.riders[i];
    // Only version 6 prints a rider name. An empty bike name prints as the default.
    fprintf(out, "  %d: %s, number %s%s%s\n", i, p->bike[0] ? p->bike : "(default bike)", p->number,
            h.version == 6 ? ", " : "", h.version == 6 ? p->name : "");
  }
  if (h.participants > h.stored) fprintf(out, "  (%d more not played)\n", h.participants - h.stored);
  // Version 6 bodies are chunked; every other version is read as fixed blocks.
  if (h.version == 6) {
    describe_chunks(s, &h, out);
  } else {
    describe_records(s, &h, out);
  }
  data_close(s);
  return 0;
}
