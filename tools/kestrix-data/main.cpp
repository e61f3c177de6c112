// kestrix-data: lists, reads, packs, unpacks, digests and scrambles game
// data through the same layer the game uses.
#include "files/archive.h"
#include "files/data.h"
#include "files/digest.h"
#include "files/scramble.h"
#include "files/stream.h"
#include "track/track_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

// Exit codes: 0 done, 1 a file could not be read or written, 2 bad usage.
enum { EXIT_OK = 0, EXIT_FAILED = 1, EXIT_USAGE = 2 };

// Printed to standard error with exit code 2 when the command line is not understood, and to
// standard output with exit code 0 for help.
static const char usage_text[] =
    "Usage: kestrix-data COMMAND [ARGUMENTS]\n"
    "  list [TEXT]                 data names and their files (\"name -> path\"),\n"
    "                              only those containing TEXT (any letter case)\n"
    "  cat NAME                    the bytes of a data name as the game reads them\n"
    "  pack FOLDER ARCHIVE.saf     pack every file below FOLDER into an archive\n"
    "  unpack ARCHIVE.saf FOLDER   write every member of an archive into FOLDER\n"
    "  digest FILE...              the RIPEMD-160 digest of each file\n"
    "  scramble IN OUT             write IN in the scrambled form\n"
    "  unscramble IN OUT           write the plain bytes of a scrambled IN\n"
    "  trackinfo TRACK             load a track folder and report what it holds\n"
    "  trackinfo TRACK --map FILE.png\n"
    "                              also draw the track from above into FILE.png\n"
    "  demoinfo FILE               a demo's header, riders, chunks and damage\n"
    "The search folders are $XDG_DATA_HOME/Kestrix/ (or ~/.local/share/Kestrix/),\n"
    "then $QV_HOME/ or the folder of this program.\n";

int demo_info(const char* name, FILE* out);  // demoinfo.cpp
// Returns 0 when the picture was written and 1 when the track could not be loaded or the PNG could
// not be written; main runs it only after the text report has returned 0.
int track_map(const char* folder, const char* png);  // trackmap.cpp

static int usage() {
  fputs(usage_text, stderr);
  return EXIT_USAGE;
}

// Tries the part at every start position of the text, for example "GRA" matches "grass ->
// tracks/a" at position 0. An empty part matches any text, including an empty one, through the
// final n == 0.
static bool contains_ignoring_case(const char* text, const char* part) {
  size_t n = strlen(part);
  for (; *text; text++)
    if (strncasecmp(text, part, n) == 0) return true;
  return n == 0;
}

// A null filter prints every line. The index counts up from 0 until describe_data_file reports
// that there is no such entry.
static int list(const char* filter) {
  char line[4096];
  for (int i = 0; describe_data_file(i, line, sizeof line); i++)
    if (!filter || contains_ignoring_case(line, filter)) puts(line);
  return EXIT_OK;
}

// Copies a stream to a file (or standard output for null); false on a short write.
static bool copy_stream(Stream* in, FILE* out) {
  // Static, so the 64 KiB buffer is not on the stack; the unscramble command uses its own buffer
  // of the same size.
  static unsigned char buffer[65536];
  size_t n;
  // The copy ends at the first zero-length read. Only a short write or a failing flush makes the
  // result false.
  while ((n = stream_read(in, buffer, sizeof buffer)) > 0)
    if (fwrite(buffer, 1, n, out) != n) return false;
  // Buffered bytes are only pushed out here, so a full disk may first show up at this point rather
  // than in fwrite.
  return fflush(out) == 0;
}

static int cat(const char* name) {
  char data_name[2048];
  // Adds a leading '@' only when the name lacks one, so "tracks/x" and "@tracks/x" open the same
  // data name.
  snprintf(data_name, sizeof data_name, "%s%s", name[0] == '@' ? "" : "@", name);
  Stream* in = data_open(data_name, "rb");
  if (!in) {
    fprintf(stderr, "kestrix-data: no data file '%s'\n", name);
    return EXIT_FAILED;
  }
  bool ok = copy_stream(in, stdout);
  data_close(in);
  if (!ok) fprintf(stderr, "kestrix-data: can't write the output\n");
  return ok ? EXIT_OK : EXIT_FAILED;
}

// The whole file: a whole-file stream stops at 2 GiB, so the stream is
// given the file's real size as its limit.
static Stream* open_whole(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  // A pipe or device has no real size, so it gets INT64_MAX as its limit, which also turns off the
  // whole-file check in digest.
  int64_t size = S_ISREG(st.st_mode) ? (int64_t)st.st_size : INT64_MAX;
  return stream_open_member(path, 0, size, false, false);
}

static int digest(int count, char** files) {
  int status = EXIT_OK;
  for (int i = 0; i < count; i++) {
    Stream* in = open_whole(files[i]);
    if (!in) {
      fprintf(stderr, "kestrix-data: can't read '%s'\n", files[i]);
      status = EXIT_FAILED;
      continue;
    }
    Digest state;
    digest_init(&state);
    digest_stream(&state, in);
    // The position after digesting is the number of bytes actually read; the limit is the size
    // open_whole expected.
    int64_t read = stream_position(in), expected = in->limit;
    data_close(in);
    // A digest of part of a file would pass for the file's.
    if (expected != INT64_MAX && read != expected) {
      fprintf(stderr, "kestrix-data: can't read '%s' whole (%lld of %lld bytes)\n", files[i], (long long)read,
              (long long)expected);
      status = EXIT_FAILED;
      continue;
    }
    unsigned char result[DIGEST_SIZE];
    char hex[DIGEST_HEX_SIZE];
    digest_final(&state, result);
    digest_to_hex(result, hex);
    // One line per file: the hex digest, two spaces, then the path as given.
    printf("%s  %s\n", hex, files[i]);
  }
  // A file that fails only sets the exit code; the files after it are still digested.
  return status;
}

// Reads a whole file into memory; null on failure.
static unsigned char* read_file(const char* path, size_t* size) {
  Stream* in = stream_open_file(path, "rb");
  if (!in) return nullptr;
  // The capacity doubles whenever the buffer is full, so each read has room. A 100000-byte file
  // fills 65536, the buffer grows to 131072, and the next reads add 34464 and then 0. An empty
  // file returns a 64 KiB buffer with size 0.
  size_t capacity = 65536, n = 0, got;
  unsigned char* bytes = (unsigned char*)xmalloc(capacity);
  while ((got = stream_read(in, bytes + n, capacity - n)) > 0) {
    n += got;
    if (n == capacity) bytes = (unsigned char*)xrealloc(bytes, capacity *= 2);
  }
  data_close(in);
  *size = n;
  return bytes;
}

static int scramble(const char* in_path, const char* out_path) {
  size_t size;
  unsigned char* bytes = read_file(in_path, &size);
  if (!bytes) {
    fprintf(stderr, "kestrix-data: can't read '%s'\n", in_path);
    return EXIT_FAILED;
  }
  // The seed comes from the content, so the same file always scrambles the same.
  Digest state;
  unsigned char sum[DIGEST_SIZE];
  digest_init(&state);
  digest_update(&state, bytes, size);
  digest_final(&state, sum);
  // The first four digest bytes are read as a little-endian number. The cast on sum[3] keeps the
  // shift by 24 in unsigned arithmetic.
  uint32_t seed = sum[0] | sum[1] << 8 | sum[2] << 16 | (uint32_t)sum[3] << 24;
  unsigned char header[SCRAMBLE_HEADER_SIZE];
  // The header is built from the same seed as the keystream, and it is written ahead of the bytes,
  // which are scrambled in place.
  scramble_header(seed, header);
  ScrambleState keystream;
  scramble_start(&keystream, seed);
  scramble_apply(&keystream, bytes, size);
  Stream* out = data_open_replacing(out_path, "wb");
  bool ok = out && stream_write(out, header, sizeof header) == sizeof header && stream_write(out, bytes, size) == size;
  // On success the result is whatever data_close reports, so a failing close still counts as a
  // write error. On failure the output is discarded instead of closed.
  if (out) ok = ok ? data_close(out) : (stream_discard(out), false);
  free(bytes);
  if (!ok) fprintf(stderr, "kestrix-data: can't write '%s'\n", out_path);
  return ok ? EXIT_OK : EXIT_FAILED;
}

static int unscramble(const char* in_path, const char* out_path) {
  // When no stream comes back, this reports that the input is not a scrambled file.
  Stream* in = stream_open_member(in_path, 0, STREAM_WHOLE_FILE, false, true);
  if (!in) {
    fprintf(stderr, "kestrix-data: '%s' is not a scrambled file\n", in_path);
    return EXIT_FAILED;
  }
  Stream* out = data_open_replacing(out_path, "wb");
  bool ok = out != nullptr;
  static unsigned char buffer[65536];
  size_t n;
  while (ok && (n = stream_read(in, buffer, sizeof buffer)) > 0) ok = stream_write(out, buffer, n) == n;
  data_close(in);
  if (out) ok = ok ? data_close(out) : (stream_discard(out), false);
  if (!ok) fprintf(stderr, "kestrix-data: can't write '%s'\n", out_path);
  return ok ? EXIT_OK : EXIT_FAILED;
}

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const char* command = argv[1];
  // Each command is matched together with its argument count; a known command with the wrong count
  // falls through to the usage text at the end.
  int rest = argc - 2;
  char error[1024];
  if (!strcmp(command, "list") && rest <= 1) return list(rest ? argv[2] : nullptr);
  if (!strcmp(command, "cat") && rest == 1) return cat(argv[2]);
  if (!strcmp(command, "digest") && rest >= 1) return digest(rest, argv + 2);
  if (!strcmp(command, "scramble") && rest == 2) return scramble(argv[2], argv[3]);
  if (!strcmp(command, "unscramble") && rest == 2) return unscramble(argv[2], argv[3]);
  if (!strcmp(command, "trackinfo") && rest == 1) return track_info_report(argv[2], stdout);
  // Takes the form "trackinfo TRACK --map FILE.png": argv[3] must be "--map" and argv[4] is the
  // PNG. The map is drawn only when the report returned 0.
  if (!strcmp(command, "trackinfo") && rest == 3 && !strcmp(argv[3], "--map")) {
    int status = track_info_report(argv[2], stdout);
    return status ? status : track_map(argv[2], argv[4]);
  }
  if (!strcmp(command, "demoinfo") && rest == 1) return demo_info(argv[2], stdout);
  if (!strcmp(command, "pack") && rest == 2) {
    // On failure the archive code fills error with the message printed here.
    if (saf_pack_folder(argv[2], argv[3], error, sizeof error)) return EXIT_OK;
    fprintf(stderr, "kestrix-data: %s\n", error);
    return EXIT_FAILED;
  }
  if (!strcmp(command, "unpack") && rest == 2) {
    if (saf_unpack(argv[2], argv[3], error, sizeof error)) return EXIT_OK;
    fprintf(stderr, "kestrix-data: %s\n", error);
    return EXIT_FAILED;
  }
  if (!strcmp(command, "--help") || !strcmp(command, "-h") || !strcmp(command, "help")) {
    fputs(usage_text, stdout);
    return EXIT_OK;
  }
  return usage();
}
