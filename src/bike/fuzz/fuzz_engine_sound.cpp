// The engine voice's readers: the input is a ".braap" description, a NUL,
// and a sound table file (whose cells may name "@a.raw" or "@b.raw"); the
// description read over a built-in one, then a few firings synthesised.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/engine_sound.h"
#include "files/data.h"
#include "files/stream.h"

// Set once in LLVMFuzzerInitialize; every file the fuzzer writes goes into this folder.
static std::string folder;

// Replaces the named file in the temporary folder with the given bytes. A failed open aborts the
// whole run, so no input is ever tested against a missing file.
static void write(const std::string& name, const void* bytes, size_t size) {
  FILE* f = fopen((folder + "/" + name).c_str(), "wb");
  if (!f) abort();
  fwrite(bytes, 1, size, f);
  fclose(f);
}

// Runs once before any input. It sets the environment variables and writes the two raw samples a
// table may name, all before data_folders_init is called.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kx_fuzz_sound_XXXXXX";
  if (!mkdtemp(pattern)) abort();
  folder = pattern;
  setenv("XDG_DATA_HOME", "/nonexistent-kestrix-fuzz/home", 1);
  setenv("QV_HOME", folder.c_str(), 1);
  unsetenv("KUVO_LOGFILE");
  int16_t a[64], b[7];
  // A 64-sample ramp from -28000 in steps of 900, ending at 28700, which stays within int16.
  for (int i = 0; i < 64; i++) a[i] = (int16_t)(i * 900 - 28000);
  // Seven samples from -15000 to 15000 in steps of 5000.
  for (int i = 0; i < 7; i++) b[i] = (int16_t)(i * 5000 - 15000);
  write("a.raw", a, sizeof a);
  write("b.raw", b, sizeof b);
  data_folders_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is split at its first NUL. With no NUL, the whole input is the description and the
  // table file is written empty. For example, "x\0yz" gives a one-byte description and a two-byte
  // table.
  const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
  size_t braap_size = nul ? (size_t)(nul - data) : size;
  const uint8_t* table = nul ? nul + 1 : data + size;
  write("fuzz.table", table, size - (table - data));
  // The rescan lets the new fuzz.table be found. The reset drops tables shared from the previous
  // input, so "@fuzz.table" is read again.
  data_rescan();
  engine_sound_reset();

  // Static, which keeps the 32768-float ring off the stack.
  static EngineVoice voice;
  // Size parity picks the class: "450f" ends in "f" and gets the four-stroke built-in, "125" the
  // two-stroke one.
  load_engine_sound(&voice, nullptr, (size & 1) ? "450f" : "125");
  Stream* in = stream_open_memory(data, braap_size);
  read_sound_description(&voice.description, in, "fuzz.braap");
  data_close(in);
  // A table that cannot be read leaves the built-in table in place.
  if (const SoundTable* t = find_sound_table("@fuzz.table")) voice.description.table = t;
  // The rpms include zero, a negative value and values far above any key. The load rpm / 10000
  // then runs from -0.5 to 6, outside 0 ... 1.
  static const float rpms[] = {0, 900, 4000, 13000, 60000, -5000};
  for (float rpm : rpms) synthesize_engine(&voice, 300, rpm, rpm / 10000);
  uint8_t bytes[300];
  // Reads back the last 300 synthesised samples. The unsigned subtraction wraps like the ring
  // position.
  engine_bytes(&voice, voice.write_position - 300, 300, bytes);
  engine_sound_reset();
  return 0;
}
