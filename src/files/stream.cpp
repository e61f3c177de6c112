// Streams: opening data names and paths, the stored/descrambled/inflated
// byte layers, the writers with backups and replace-on-close.
#include "files/stream.h"

#include "core/helpers.h"
#include "files/data.h"
#include "files/digest.h"
#include "files/scramble.h"
#include "platform/kuvo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

// INFLATE_IN_SIZE is the compressed chunk taken per refill; INFLATE_OUT_SIZE and DESCRAMBLE_SIZE
// size the small buffers that byte reads drain, and reads at least that large bypass them;
// BACKUP_BLOCK is the copy block of make_backup.
enum { INFLATE_IN_SIZE = 16384, INFLATE_OUT_SIZE = 1024, DESCRAMBLE_SIZE = 1024, BACKUP_BLOCK = 65536 };

// Decoding state of a compressed stream: the inflate state, a compressed input buffer that
// inflater_fill replaces whole, and a small output buffer drained by stream_getc and short
// stream_read calls, whose unread part is out[out_pos..out_len).
struct StreamInflater {
  z_stream z;
  unsigned char in[INFLATE_IN_SIZE];
  unsigned char out[INFLATE_OUT_SIZE];
  size_t out_pos, out_len;
  // Counts header bytes taken by header_byte plus the input inflate took in each call of
  // inflate_into.
  int64_t consumed;  // compressed bytes handed to inflate
  // Set on the end of the deflate data, on damage or on cut input; after it inflate_into returns 0
  // at once.
  bool ended;
  bool input_done;   // the stored bytes are all handed to inflate
  bool started;      // inflateInit2 done, so inflateEnd is due
};

// The scramble state lives here between calls, so each stored byte is run through scramble_apply
// once and in stream order; buffer[pos..len) holds descrambled bytes not yet handed out.
struct StreamDescrambler {
  ScrambleState state;
  unsigned char buffer[DESCRAMBLE_SIZE];
  size_t pos, len;
};

// "rb" reads; "r+" counts as writing, as do "w" and "a" modes.
static bool is_read_mode(const char* mode) { return strchr(mode, 'r') && !strchr(mode, '+'); }

// pushed_back starts at -1 because 0 is a valid byte; every other field starts zeroed: no layers,
// position 0, not writing.
static Stream* stream_new() {
  Stream* s = (Stream*)xmalloc(sizeof(Stream));
  memset(s, 0, sizeof *s);
  s->limit = STREAM_WHOLE_FILE;
  s->pushed_back = -1;
  return s;
}

// The FILE is not closed here: finish_open, data_close and stream_discard close it first. free on
// a null field does nothing, so streams without a layer or path are fine.
static void stream_free(Stream* s) {
  if (s->inflater) {
    if (s->inflater->started) inflateEnd(&s->inflater->z);
    free(s->inflater);
  }
  free(s->descrambler);
  free(s->memory_output);
  free(s->final_path);
  free(s->temp_path);
  free(s->source);
  free(s);
}

// ---- stored bytes: the file or memory range, never past the limit ----

static size_t stored_read(Stream* s, void* buffer, size_t count) {
  // raw_read counts stored bytes taken from the range of limit bytes. Example: limit 100, raw_read
  // 90, count 64 gives a read of 10. A file is read at its current offset, which open and seek
  // place at start + raw_read.
  int64_t left = s->limit - s->raw_read;
  if (left <= 0 || count == 0) return 0;
  if ((int64_t)count > left) count = (size_t)left;
  size_t got;
  if (s->memory) {
    memcpy(buffer, s->memory + s->start + s->raw_read, count);
    got = count;
  } else {
    // fread may return short at end of file or on error; the 0 that follows ends each caller's
    // loop.
    got = fread(buffer, 1, count, s->file);
  }
  s->raw_read += got;
  return got;
}

// ---- descrambled bytes ----

static size_t descrambled_read(Stream* s, void* buffer, size_t count) {
  // Buffered bytes go first; then a remainder of at least DESCRAMBLE_SIZE is read and descrambled
  // straight into the caller's buffer, smaller ones through the buffer. Example: count 3000 with
  // 200 buffered copies 200, then reads the other 2800 directly.
  StreamDescrambler* d = s->descrambler;
  unsigned char* out = (unsigned char*)buffer;
  size_t done = 0;
  while (done < count) {
    if (d->pos < d->len) {
      size_t n = d->len - d->pos;
      if (n > count - done) n = count - done;
      memcpy(out + done, d->buffer + d->pos, n);
      d->pos += n;
      done += n;
      continue;
    }
    if (count - done >= DESCRAMBLE_SIZE) {
      size_t got = stored_read(s, out + done, count - done);
      if (!got) break;
      scramble_apply(&d->state, out + done, got);
      done += got;
      continue;
    }
    // An empty refill means the stored range is done, and the call returns what it has.
    d->len = stored_read(s, d->buffer, DESCRAMBLE_SIZE);
    d->pos = 0;
    if (!d->len) break;
    scramble_apply(&d->state, d->buffer, d->len);
  }
  return done;
}

// The header is the first stored bytes, so stream position 0 is the byte after it. A short range
// or a header scramble_parse_header refuses fails the open; the seed it yields starts the state.
static bool descrambler_start(Stream* s) {
  unsigned char header[SCRAMBLE_HEADER_SIZE];
  if (stored_read(s, header, sizeof header) != sizeof header) return false;
  uint32_t seed;
  if (!scramble_parse_header(header, &seed)) return false;
  s->descrambler = (StreamDescrambler*)xmalloc(sizeof(StreamDescrambler));
  memset(s->descrambler, 0, sizeof *s->descrambler);
  scramble_start(&s->descrambler->state, seed);
  return true;
}

// The bytes the inflater consumes: stored, or descrambled first.
static size_t encoded_read(Stream* s, void* buffer, size_t count) {
  return s->scrambled ? descrambled_read(s, buffer, count) : stored_read(s, buffer, count);
}

// ---- inflated bytes ----

static bool inflater_fill(Stream* s) {
  // Only called when inflate holds no input, so replacing next_in and avail_in loses nothing;
  // false at the end of the encoded bytes.
  StreamInflater* f = s->inflater;
  size_t got = encoded_read(s, f->in, INFLATE_IN_SIZE);
  f->z.next_in = f->in;
  f->z.avail_in = (uInt)got;
  return got > 0;
}

// Takes one byte out of inflate's own input, so inflate later starts right after the header; -1
// when no byte is left.
static int header_byte(Stream* s) {
  StreamInflater* f = s->inflater;
  if (f->z.avail_in == 0 && !inflater_fill(s)) return -1;
  f->z.avail_in--;
  f->consumed++;
  return *f->z.next_in++;
}

// Our own gzip header parse, then a raw inflate; the trailer is not checked.
static bool inflater_start(Stream* s) {
  // On failure the inflater stays attached with started false, so stream_free frees it without
  // inflateEnd.
  s->inflater = (StreamInflater*)xmalloc(sizeof(StreamInflater));
  StreamInflater* f = s->inflater;
  memset(f, 0, sizeof *f);
  if (!inflater_fill(s)) return false;
  // The gzip ID bytes 0x1f 0x8b and method 8, deflate; the || chain stops at the first byte that
  // does not match.
  if (header_byte(s) != 0x1f || header_byte(s) != 0x8b || header_byte(s) != 8) return false;
  int flags = header_byte(s);
  // Flag bits 32 and up are reserved in gzip and refused, as is a missing byte (-1).
  if (flags < 0 || flags >= 32) return false;
  // Skips the four modification-time bytes, the extra-flags byte and the OS byte.
  for (int i = 0; i < 6; i++)
    if (header_byte(s) < 0) return false;
  // FEXTRA: a little-endian length, then that many bytes. Example: lo 16 and hi 1 skip 16 | 256 =
  // 272 bytes.
  if (flags & 4) {
    int lo = header_byte(s), hi = header_byte(s);
    if (lo < 0 || hi < 0) return false;
    for (int n = lo | hi << 8; n > 0; n--)
      if (header_byte(s) < 0) return false;
  }
  // bit takes 8 then 16: the file name, then the comment, each skipped up to its zero byte;
  // running out first fails.
  for (int bit = 8; bit <= 16; bit <<= 1) {
    if (!(flags & bit)) continue;
    int c;
    while ((c = header_byte(s)) > 0) {
    }
    if (c < 0) return false;
  }
  // FHCRC: the two header check bytes are skipped unchecked.
  if ((flags & 2) && (header_byte(s) < 0 || header_byte(s) < 0)) return false;
  // Negative window bits make a raw deflate without a wrapper, since the gzip header is already
  // taken; the input left in the buffer is the deflate data.
  if (inflateInit2(&f->z, -15) != Z_OK) return false;
  f->started = true;
  return true;
}

// Damaged compressed data ends the stream where it breaks, but not in
// silence: a cut download or a bad disk should be traceable.
static void inflate_warning(Stream* s, const char* what) {
  // Memory streams have no source path, hence the fallback label.
  kuvo_log("Warning: compressed data of '%.900s' %s; it ends there\n", s->source ? s->source : "(memory)", what);
}

// Fills out with up to count inflated bytes and returns how many. Input is refilled only when
// inflate has none; Z_BUF_ERROR just means no progress this round, and the check below ends the
// loop when input is gone for good.
static size_t inflate_into(Stream* s, unsigned char* out, size_t count) {
  StreamInflater* f = s->inflater;
  if (f->ended) return 0;
  f->z.next_out = out;
  f->z.avail_out = (uInt)count;
  while (f->z.avail_out > 0) {
    // Once a fill finds nothing, input_done stops further reads of the encoded bytes.
    if (f->z.avail_in == 0 && !f->input_done && !inflater_fill(s)) f->input_done = true;
    uInt before_in = f->z.avail_in, before_out = f->z.avail_out;
    int result = inflate(&f->z, Z_NO_FLUSH);
    f->consumed += before_in - f->z.avail_in;
    // Bytes after the deflate data, such as the gzip trailer, are never read.
    if (result == Z_STREAM_END) {
      f->ended = true;
      break;
    }
    // Any other result ends the data with a warning carrying zlib's message, cut to 100
    // characters.
    if (result != Z_OK && result != Z_BUF_ERROR) {
      char what[160];
      snprintf(what, sizeof what, "is damaged (%.100s)", f->z.msg ? f->z.msg : "inflate error");
      inflate_warning(s, what);
      f->ended = true;
      break;
    }
    // Without input inflate may still hold output; only when it gives
    // nothing more has the data really run out.
    if (f->input_done && f->z.avail_in == 0 && f->z.avail_out == before_out) {
      inflate_warning(s, "is cut short");
      f->ended = true;
      break;
    }
  }
  // Short of count only when the stream has ended.
  return count - f->z.avail_out;
}

// Same buffer-then-bypass pattern as descrambled_read, with INFLATE_OUT_SIZE as the threshold; a 0
// from inflate_into means the data ended.
static size_t inflated_read(Stream* s, unsigned char* out, size_t count) {
  StreamInflater* f = s->inflater;
  size_t done = 0;
  while (done < count) {
    if (f->out_pos < f->out_len) {
      size_t n = f->out_len - f->out_pos;
      if (n > count - done) n = count - done;
      memcpy(out + done, f->out + f->out_pos, n);
      f->out_pos += n;
      done += n;
      continue;
    }
    // Large reads skip the small buffer; nothing is ever held whole.
    if (count - done >= INFLATE_OUT_SIZE) {
      size_t got = inflate_into(s, out + done, count - done);
      done += got;
      if (!got) break;
      continue;
    }
    f->out_pos = 0;
    f->out_len = inflate_into(s, f->out, INFLATE_OUT_SIZE);
    if (!f->out_len) break;
  }
  return done;
}

// ---- reading ----

// Bytes delivered at the current position; those the tap has not seen yet
// (everything but a byte given back and read again) go to it.
static void feed_tap(Stream* s, const unsigned char* bytes, size_t count) {
  // tapped_to is the position up to which the digest has seen bytes. Example: position 10 and
  // tapped_to 11 after a byte was given back, count 5: skip 1, bytes 11 to 14 are digested,
  // tapped_to becomes 15.
  int64_t skip = s->tapped_to - s->position;
  if (skip < 0) skip = 0;
  if ((size_t)skip >= count) return;
  digest_update(s->tap, bytes + skip, count - (size_t)skip);
  s->tapped_to = s->position + (int64_t)count;
}

// A given-back byte always comes first; then the compressed, scrambled, memory or plain-file
// layer. Every delivered byte, a re-read one too, moves position by one, which give_back and
// stream_peekc undo.
int stream_getc(Stream* s) {
  int c;
  if (s->pushed_back >= 0) {
    c = s->pushed_back;
    s->pushed_back = -1;
  } else if (s->compressed) {
    StreamInflater* f = s->inflater;
    if (f->out_pos == f->out_len) {
      f->out_pos = 0;
      f->out_len = inflate_into(s, f->out, INFLATE_OUT_SIZE);
      if (!f->out_len) return -1;
    }
    c = f->out[f->out_pos++];
  } else if (s->scrambled) {
    unsigned char byte;
    if (!descrambled_read(s, &byte, 1)) return -1;
    c = byte;
  } else if (s->memory) {
    if (s->raw_read >= s->limit) return -1;
    c = s->memory[s->start + s->raw_read++];
  } else {
    // A writer never reads its FILE; getc_unlocked skips the FILE lock.
    if (s->writing || s->raw_read >= s->limit) return -1;
    c = getc_unlocked(s->file);
    if (c == EOF) return -1;
    s->raw_read++;
  }
  if (s->tap) {
    unsigned char byte = (unsigned char)c;
    feed_tap(s, &byte, 1);
  }
  s->position++;
  return c;
}

// Uses the single pushback slot, as scanf's give_back does, and keeps position unchanged; the tap
// has already seen the byte and does not see it again.
int stream_peekc(Stream* s) {
  int c = stream_getc(s);
  if (c >= 0) {
    s->pushed_back = c;
    s->position--;
  }
  return c;
}

// fgets-like: at most size - 1 bytes, the newline kept, then a terminator. Example: size 4 on
// "abcdef" gives "abc". Null for size 1 or less, or when no byte was read.
char* stream_gets(Stream* s, char* buffer, int size) {
  if (size <= 1) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = stream_getc(s);
    if (c < 0) break;
    buffer[n++] = (char)c;
    if (c == '\n') break;
  }
  if (!n) return nullptr;
  buffer[n] = 0;
  return buffer;
}

// The given-back byte goes first. Plain stored reads loop because fread may come back short; the
// decoding layers loop inside their own readers.
size_t stream_read(Stream* s, void* buffer, size_t count) {
  if (s->writing || count == 0) return 0;
  unsigned char* out = (unsigned char*)buffer;
  size_t done = 0;
  if (s->pushed_back >= 0) {
    out[done++] = (unsigned char)s->pushed_back;
    s->pushed_back = -1;
  }
  if (s->compressed) done += inflated_read(s, out + done, count - done);
  else if (s->scrambled) done += descrambled_read(s, out + done, count - done);
  else {
    while (done < count) {
      size_t got = stored_read(s, out + done, count - done);
      if (!got) break;
      done += got;
    }
  }
  // Must come before position moves: feed_tap measures from the position of the first byte
  // delivered.
  if (s->tap) feed_tap(s, out, done);
  s->position += done;
  return done;
}

// A digest can be attached only on a reader still at position 0 with nothing given back, so it
// sees every byte from the start; detaching with null is always allowed.
bool stream_tap(Stream* s, Digest* digest) {
  if (digest && (s->writing || s->position != 0 || s->pushed_back >= 0)) return false;
  s->tap = digest;
  s->tapped_to = 0;
  return true;
}

// Reads to the end through stream_read, so a tap digests all remaining bytes and damaged
// compressed data gets its warning.
void stream_skip_rest(Stream* s) {
  unsigned char buffer[16384];
  while (stream_read(s, buffer, sizeof buffer) > 0) {
  }
}

// INT32_MIN when scanf does not assign exactly one value.
int stream_read_int(Stream* s) {
  int value;
  return stream_scanf(s, "%d", &value) == 1 ? value : INT32_MIN;
}

// Each pass skips white space, then a "#" line up to its newline, which the next pass takes as
// space. Example: "  # a\n# b\n5" needs four passes; the last moves nothing and leaves '5'.
void stream_skip_comments(Stream* s) {
  for (;;) {
    int64_t before = s->position;
    int n = 0;
    stream_scanf(s, " #%*[^\n]%n", &n);
    if (s->position == before) break;
  }
}

// Only plain layers without a tap can seek: a tap would skip or repeat bytes, and decoding state
// cannot jump. offset counts from the range start and may be 0 to limit.
bool stream_seek(Stream* s, int64_t offset) {
  if (s->tap || s->compressed || s->scrambled || offset < 0 || offset > s->limit) return false;
  if (s->memory) {
    if (s->writing) return false;
  } else {
    // Buffered output is flushed so it lands before the file offset moves.
    if (s->writing && fflush(s->file) != 0) return false;
    if (fseeko(s->file, (off_t)(s->start + offset), SEEK_SET) != 0) return false;
  }
  // Any given-back byte is dropped; on plain layers raw_read and position are the same count.
  s->pushed_back = -1;
  s->raw_read = offset;
  s->position = offset;
  return true;
}

int64_t stream_position(const Stream* s) { return s->position; }

// ---- writing ----

int stream_putc(Stream* s, int c) {
  if (!s->writing) return -1;
  if (putc_unlocked(c, s->file) == EOF) {
    s->write_failed = true;
    return -1;
  }
  s->position++;
  return (unsigned char)c;
}

// 0 when every byte was written, else -1; no newline is added.
int stream_puts(Stream* s, const char* text) {
  size_t n = strlen(text);
  return stream_write(s, text, n) == n ? 0 : -1;
}

// position grows only by the bytes fwrite accepted.
size_t stream_write(Stream* s, const void* bytes, size_t count) {
  if (!s->writing) return 0;
  size_t n = fwrite(bytes, 1, count, s->file);
  if (n != count) s->write_failed = true;
  s->position += n;
  return n;
}

// A negative vfprintf result marks the failure and leaves position as it was.
int stream_printf(Stream* s, const char* format, ...) {
  if (!s->writing) return -1;
  va_list arguments;
  va_start(arguments, format);
  int n = vfprintf(s->file, format, arguments);
  va_end(arguments);
  if (n < 0) s->write_failed = true;
  else s->position += n;
  return n;
}

// False when any earlier write failed too, not only this flush.
bool stream_flush(Stream* s) {
  if (!s->writing) return true;
  if (fflush(s->file) != 0) s->write_failed = true;
  return !s->write_failed;
}

// The flush makes open_memstream update the pointer and size; the buffer belongs to the stream,
// may move on later writes and is freed with the stream.
const char* stream_memory_bytes(Stream* s, size_t* size) {
  if (!s->memory_output) return nullptr;  // not a memory writer
  fflush(s->file);
  *size = s->memory_output_size;
  return s->memory_output;
}

// ---- opening ----

// Every missing "/"-separated prefix of path becomes a folder.
static void create_parents(const char* path) {
  // Starts at 1, so the leading "/" of an absolute path does not try to make an empty name.
  // Example: "a/b/c.txt" makes "a" and "a/b". mkdir errors, such as existing folders, are ignored;
  // too-long paths do nothing.
  size_t length = strlen(path);
  if (length > DATA_PATH_MAX) return;
  char buffer[DATA_PATH_MAX + 1];
  memcpy(buffer, path, length + 1);
  for (size_t i = 1; i < length; i++) {
    if (buffer[i] != '/') continue;
    buffer[i] = 0;
    mkdir(buffer, 0755);
    buffer[i] = '/';
  }
}

static bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// fopen, refusing folders (which Linux would open for reading).
static FILE* open_regular(const char* path, const char* mode) {
  // fstat checks the file actually opened, not whatever the path names afterwards.
  FILE* file = fopen(path, mode);
  struct stat st;
  if (file && (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode))) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

// Copies the existing file to the first free "path.~N~".
static bool make_backup(const char* path) {
  // No file means nothing to back up, which counts as success. Example: with "x.~1~" and "x.~2~"
  // present, "x" is copied to "x.~3~"; past 9999 it fails with EEXIST.
  if (strlen(path) > DATA_BACKUP_PATH_MAX) return false;
  if (!file_exists(path)) return true;
  char backup[DATA_BACKUP_PATH_MAX + 16];
  int i = 1;
  for (; i <= 9999; i++) {
    snprintf(backup, sizeof backup, "%s.~%d~", path, i);
    if (!file_exists(backup)) break;
  }
  if (i > 9999) {
    errno = EEXIST;
    return false;
  }
  FILE* in = fopen(path, "rb");
  if (!in) return false;
  FILE* out = fopen(backup, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  unsigned char* block = (unsigned char*)xmalloc(BACKUP_BLOCK);
  bool ok = true;
  for (;;) {
    size_t got = fread(block, 1, BACKUP_BLOCK, in);
    if (got && fwrite(block, 1, got, out) != got) ok = false;
    // A short read is the end or an error; ferror tells which.
    if (got < BACKUP_BLOCK) {
      if (ferror(in)) ok = false;
      break;
    }
    if (!ok) break;
  }
  free(block);
  // errno of the failure is saved before fclose and remove can change it; a failed close of the
  // copy replaces it.
  int saved = errno;
  fclose(in);
  if (fclose(out) != 0) ok = false, saved = errno;
  if (!ok) remove(backup);
  errno = saved;
  return ok;
}

// Decoding set-up for a stream whose stored bytes begin at its start.
static Stream* finish_open(Stream* s) {
  // The descrambler must start first: the inflater's first fill reads through it. On failure the
  // file is closed and every layer freed.
  if ((s->scrambled && !descrambler_start(s)) || (s->compressed && !inflater_start(s))) {
    if (s->file) fclose(s->file);
    stream_free(s);
    return nullptr;
  }
  return s;
}

// A plain path: no "@" lookup, fallbacks or backup; a writer gets its parent folders created.
Stream* stream_open_file(const char* path, const char* mode) {
  bool reading = is_read_mode(mode);
  if (!reading) create_parents(path);
  FILE* file = open_regular(path, mode);
  if (!file) return nullptr;
  Stream* s = stream_new();
  s->file = file;
  s->writing = !reading;
  return s;
}

// Reads size bytes starting at offset; start and limit keep every layer inside that range even
// when the file goes on.
Stream* stream_open_member(const char* path, int64_t offset, int64_t size, bool compressed, bool scrambled) {
  if (offset < 0 || size < 0) return nullptr;
  FILE* file = open_regular(path, "rb");
  if (!file) return nullptr;
  if (fseeko(file, (off_t)offset, SEEK_SET) != 0) {
    fclose(file);
    return nullptr;
  }
  Stream* s = stream_new();
  s->file = file;
  s->source = xstrdup(path);
  s->start = offset;
  s->limit = size;
  s->compressed = compressed;
  s->scrambled = scrambled;
  return finish_open(s);
}

// The bytes are not copied and must outlive the stream. A null pointer becomes an empty stream
// over a static byte, so memory stays non-null, since stream_getc and stored_read tell a memory
// source by it.
Stream* stream_open_memory(const void* bytes, size_t size, bool compressed, bool scrambled) {
  static const unsigned char empty = 0;
  Stream* s = stream_new();
  s->memory = bytes ? (const unsigned char*)bytes : &empty;
  s->limit = bytes ? (int64_t)size : 0;
  s->compressed = compressed;
  s->scrambled = scrambled;
  return finish_open(s);
}

// An open_memstream writer; its bytes are fetched with stream_memory_bytes.
Stream* stream_open_memory_writer() {
  Stream* s = stream_new();
  s->file = open_memstream(&s->memory_output, &s->memory_output_size);
  if (!s->file) {
    stream_free(s);
    return nullptr;
  }
  fflush(s->file);  // sets memory_output, which marks a memory writer
  s->writing = true;
  return s;
}

// A path with data-name fallbacks: backups for "~", ".gz" and ".scram" variants for reads.
static Stream* open_path(const char* path, const char* mode) {
  // A leading "~" backs up the file before a write. A read whose path fails tries path + ".gz",
  // ".scram", ".gz.scram" in that order.
  bool backup = mode[0] == '~';
  const char* real_mode = backup ? mode + 1 : mode;
  bool reading = is_read_mode(real_mode);
  if (!reading) {
    create_parents(path);
    if (backup && !make_backup(path)) {
      int saved = errno;
      kuvo_log("Warning: can't back up '%.900s'\n", path);
      errno = saved;
      return nullptr;
    }
  }
  FILE* file = open_regular(path, real_mode);
  bool compressed = false, scrambled = false;
  if (!file && reading) {
    static const char* const suffixes[] = {".gz", ".scram", ".gz.scram"};
    size_t length = strlen(path);
    char* variant = (char*)xmalloc(length + 16);
    // The loop stops at the first file opened, so the flags are those of that suffix: ".gz"
    // compressed, ".scram" scrambled, ".gz.scram" both.
    for (int i = 0; i < 3 && !file; i++) {
      memcpy(variant, path, length);
      strcpy(variant + length, suffixes[i]);
      file = open_regular(variant, "rb");
      compressed = i != 1;
      scrambled = i != 0;
    }
    free(variant);
  }
  if (!file) return nullptr;
  Stream* s = stream_new();
  s->file = file;
  s->source = xstrdup(path);
  s->writing = !reading;
  s->compressed = file && reading && compressed;
  s->scrambled = file && reading && scrambled;
  return finish_open(s);
}

// folder + rest, normalised; false when it is too long.
// A data name never climbs out of its search folder: names can come from
// demos, servers and track files.
static bool climbs_out(const char* rest) {
  // ".." counts only as a whole component, bounded by '/', '\\', or the ends. Example: "a/../b"
  // and ".." climb out; "a..b" and "..x" do not.
  for (const char* p = rest; (p = strstr(p, "..")); p += 2) {
    bool starts = p == rest || p[-1] == '/' || p[-1] == '\\';
    bool ends = !p[2] || p[2] == '/' || p[2] == '\\';
    if (starts && ends) return true;
  }
  return false;
}

// False when the folder does not exist, rest climbs out, or base plus rest would exceed
// DATA_NAME_PATH_MAX.
static bool folder_path(char* out, int folder, const char* rest) {
  const char* base = data_folder(folder);
  if (!base || climbs_out(rest)) return false;
  int n = snprintf(out, DATA_NAME_PATH_MAX + 1, "%s%s", base, rest);
  if (n < 0 || n > DATA_NAME_PATH_MAX) return false;
  normalize_path(out);
  return true;
}

// Looks up rest with each suffix in the index; the entry with the lowest priority number wins, and
// on a tie the earlier suffix stays. The suffix index gives the layers: 1 compressed, 2 scrambled,
// 3 both.
static Stream* open_indexed(const char* rest) {
  static const char* const suffixes[] = {"", ".gz", ".scram", ".gz.scram"};
  size_t length = strlen(rest);
  if (length > DATA_PATH_MAX) return nullptr;
  char name[DATA_PATH_MAX + 16];
  const DataEntry* chosen = nullptr;
  int chosen_kind = 0;
  for (int i = 0; i < 4; i++) {
    memcpy(name, rest, length);
    strcpy(name + length, suffixes[i]);
    const DataEntry* entry = data_find(name);
    if (entry && (!chosen || entry->priority < chosen->priority)) {
      chosen = entry;
      chosen_kind = i;
    }
  }
  if (!chosen) return nullptr;
  Stream* s = stream_open_member(chosen->path, chosen->offset, chosen->size, chosen_kind == 1 || chosen_kind == 3,
                                 chosen_kind >= 2);
  if (s && chosen->priority >= data_folder_count()) {
    // An archive member is named by the archive and the member.
    size_t length = strlen(chosen->path) + strlen(chosen->name) + 4;
    char* source = (char*)xmalloc(length);
    snprintf(source, length, "%s (%s)", chosen->path, chosen->name);
    free(s->source);
    s->source = source;
  }
  return s;
}

// Writes of data names go to the home folder or nowhere: falling through to
// the installation folder would leave a stale home copy and hand every user
// of a shared install one user's file.
static bool home_folder_path(char* out, const char* rest) {
  // ENOENT without a home folder, ENAMETOOLONG when the name cannot form a path in it.
  if (!data_home_folder()) {
    errno = ENOENT;
    return false;
  }
  if (!folder_path(out, 0, rest)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Names without "@" are plain paths. For "@" names a write goes to the home folder only; a read
// tries each search folder in order, with its .gz and .scram variants, then the index.
Stream* data_open(const char* name, const char* mode) {
  data_index_count();  // builds the index on first use
  if (name[0] != '@') return open_path(name, mode);
  const char* rest = name + 1;
  char path[DATA_NAME_PATH_MAX + 1];
  const char* real_mode = mode[0] == '~' ? mode + 1 : mode;
  if (!is_read_mode(real_mode)) return home_folder_path(path, rest) ? open_path(path, mode) : nullptr;
  for (int i = 0; i < data_folder_count(); i++) {
    if (!folder_path(path, i, rest)) continue;
    Stream* s = open_path(path, mode);
    if (s) return s;
  }
  return open_indexed(rest);
}

// Follows symbolic links to the file they name, so a replacing write
// updates the target instead of turning the link into a file of its own.
static bool resolve_links(char* path) {
  // A missing path is returned as it is, so a new file can be made there. A relative target is
  // joined to the link's folder. Example: "/d/link" to "x" gives "/d/x". After 40 hops it fails
  // with ELOOP.
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char target[DATA_PATH_MAX + 1];
    ssize_t n = readlink(path, target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = 0;
    char joined[2 * DATA_PATH_MAX + 2];
    const char* slash = strrchr(path, '/');
    if (target[0] == '/' || !slash) snprintf(joined, sizeof joined, "%s", target);
    else snprintf(joined, sizeof joined, "%.*s%s", (int)(slash + 1 - path), path, target);
    // The result must fit DATA_PATH_MAX - 16, the same limit replacing_target sets for plain
    // names.
    if (strlen(joined) > DATA_PATH_MAX - 16) {
      errno = ENAMETOOLONG;
      return false;
    }
    strcpy(path, joined);
  }
  errno = ELOOP;
  return false;
}

// A file without any write permission was made read-only on purpose.
static bool write_protected(const char* path) {
  // False for a missing or non-regular path; true when no write bit is set for anyone, or this
  // process may not write it.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return !(st.st_mode & 0222) || access(path, W_OK) != 0;
}

// The file a replacing write of `name` ends in: "@" names in the home
// folder, links followed.
static bool replacing_target(char* path, const char* name) {
  // "@" names go to the home folder; other names are used as given.
  if (name[0] == '@') {
    if (!home_folder_path(path, name + 1)) return false;
  } else {
    if (strlen(name) > DATA_PATH_MAX - 16) {
      errno = ENAMETOOLONG;
      return false;
    }
    strcpy(path, name);
  }
  return resolve_links(path);
}

// False too when the target cannot be found out.
bool data_write_protected(const char* name) {
  char path[DATA_PATH_MAX + 1];
  return replacing_target(path, name) && write_protected(path);
}

// Only truncating writes, with an optional "~" backup. Output goes to a temporary file next to the
// target, so data_close can rename it over the target in one step; the target is left as it is
// until then.
Stream* data_open_replacing(const char* name, const char* mode) {
  bool backup = mode[0] == '~';
  const char* real_mode = backup ? mode + 1 : mode;
  if (is_read_mode(real_mode) || strchr(real_mode, 'a') || strchr(real_mode, '+')) {
    errno = EINVAL;
    return nullptr;
  }
  char path[DATA_PATH_MAX + 1];
  if (!replacing_target(path, name)) return nullptr;
  if (write_protected(path)) {
    kuvo_log("'%.900s' is read-only; left as it is\n", path);
    errno = EACCES;
    return nullptr;
  }
  create_parents(path);
  if (backup && !make_backup(path)) return nullptr;
  size_t length = strlen(path);
  char* temp = (char*)xmalloc(length + 16);
  // mkstemp replaces the six X characters and creates the file.
  snprintf(temp, length + 16, "%s.new-XXXXXX", path);
  int fd = mkstemp(temp);
  if (fd < 0) {
    int saved = errno;
    free(temp);
    errno = saved;
    return nullptr;
  }
  // The replacement keeps the permissions of the file it replaces.
  struct stat st;
  // mkstemp makes the file 0600; an existing target's mode is copied, and a new file gets 0666
  // minus the umask, which can only be read by setting it and putting it back.
  if (stat(path, &st) == 0) {
    fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  // When fdopen fails, the temporary file is removed before returning.
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    int saved = errno;
    close(fd);
    remove(temp);
    free(temp);
    errno = saved;
    return nullptr;
  }
  Stream* s = stream_new();
  s->file = file;
  s->writing = true;
  s->temp_path = temp;
  s->final_path = xstrdup(path);
  return s;
}

// Removes files "name.new-" plus six characters, left by replacing writes that never reached
// data_close, in the target's folder; lstat keeps links and folders out. A path without "/" is
// left alone.
void data_remove_stale_temps(const char* name) {
  char path[DATA_PATH_MAX + 1];
  if (!replacing_target(path, name)) return;
  char* slash = strrchr(path, '/');
  if (!slash) return;
  char prefix[DATA_PATH_MAX + 16];
  snprintf(prefix, sizeof prefix, "%s.new-", slash + 1);
  size_t prefix_length = strlen(prefix);
  // Cutting after the slash leaves the folder with its trailing "/", reused as the prefix of each
  // stale name.
  slash[1] = 0;
  DIR* dir = opendir(path);
  if (!dir) return;
  while (struct dirent* d = readdir(dir)) {
    // mkstemp's six characters, nothing else.
    if (strncmp(d->d_name, prefix, prefix_length) || strlen(d->d_name) != prefix_length + 6) continue;
    char stale[2 * DATA_PATH_MAX + 2];
    snprintf(stale, sizeof stale, "%s%s", path, d->d_name);
    struct stat st;
    if (lstat(stale, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (remove(stale) == 0) kuvo_log("Removed '%.900s' left by an unfinished write\n", stale);
  }
  closedir(dir);
}

// Null closes nothing and succeeds. Flush, then fsync for replacing writes so the data is on disk
// before the rename, then fclose; close errors count only for writers.
bool data_close(Stream* s) {
  if (!s) return true;
  bool ok = true;
  if (s->file) {
    if (s->writing && fflush(s->file) != 0) s->write_failed = true;
    if (s->temp_path && !s->write_failed && fsync(fileno(s->file)) != 0) s->write_failed = true;
    if (fclose(s->file) != 0 && s->writing) s->write_failed = true;
    s->file = nullptr;
    ok = !s->write_failed;
  }
  int saved = errno;
  if (s->temp_path) {
    // On any failure the temporary file goes and the target keeps its old contents.
    if (ok && rename(s->temp_path, s->final_path) != 0) ok = false, saved = errno;
    if (!ok) {
      remove(s->temp_path);
      kuvo_log("Warning: couldn't write '%.900s': %s\n", s->final_path, strerror(saved));
    }
  }
  stream_free(s);
  errno = saved;  // the reason of a failure, for the caller to show
  return ok;
}

// Drops a stream without reporting anything; a replacing write's temporary file is removed, so the
// target stays unchanged.
void stream_discard(Stream* s) {
  if (!s) return;
  if (s->file) fclose(s->file);
  s->file = nullptr;
  if (s->temp_path) remove(s->temp_path);
  stream_free(s);
}

// Plain names are copied as they are; "@" names go under folder 0 and must fit DATA_PATH_MAX.
static bool home_path(char* out, const char* name) {
  if (name[0] != '@') {
    if (strlen(name) > DATA_PATH_MAX) return false;
    strcpy(out, name);
    return true;
  }
  const char* home = data_folder(0);
  if (!home || climbs_out(name + 1)) return false;
  int n = snprintf(out, DATA_PATH_MAX + 1, "%s%s", home, name + 1);
  if (n < 0 || n > DATA_PATH_MAX) return false;
  normalize_path(out);
  return true;
}

// False when either name has no path or the source file does not exist; the target's parent
// folders are created first.
bool data_rename(const char* from, const char* to) {
  char a[DATA_PATH_MAX + 1], b[DATA_PATH_MAX + 1];
  if (!home_path(a, from) || !home_path(b, to)) return false;
  if (!file_exists(a)) return false;
  create_parents(b);
  // rename replaces the target in one step, so it is never lost on failure.
  return rename(a, b) == 0;
}

