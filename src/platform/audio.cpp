// The audio back ends: the software mixer fed to SDL's audio callback, the
// read-back mixer for recording, and the silent fallback; the voice
// operations go to whichever is open.
#include "platform/audio.h"

#include "platform/audio_mixer.h"
#include "platform/kuvo.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>

static struct {
  Mixer* mixer;
  SDL_AudioDeviceID device;  // 0 for read-back
  int offset;                // bytes of the current fragment already handed to SDL
} output;

// --- Operations shared by both mixing back ends ---

static Voice* mix_new(int count, const uint8_t* samples, int rate) {
  return mixer_sound_new(output.mixer, count, samples, rate);
}

// --- The device ---

// SDL's audio thread: mixes whole fragments, handing over as many bytes as
// it asks for; the mixer takes its mutex for every fragment.
static void device_callback(void*, Uint8* stream, int length) {
  Mixer* m = output.mixer;
  int bytes = mixer_output_bytes(m);
  while (length > 0) {
    if (output.offset >= bytes) {
      mixer_mix(m);
      output.offset = 0;
    }
    int n = bytes - output.offset < length ? bytes - output.offset : length;
    memcpy(stream, m->output + output.offset, n);
    output.offset += n;
    stream += n;
    length -= n;
  }
}

static int clamp_option(const char* name, int fallback, int low, int high) {
  int value = option_int(name, fallback);
  return value < low ? low : value > high ? high : value;
}

int audio_queue_depth(int mixahead_ms) {
  int depth = (int)((int64_t)mixahead_ms * 64 / 1000);
  return depth < 1 ? 1 : depth > 32 ? 32 : depth;
}

// A program ending without closing (out of memory) stops the callback
// before its mixer goes; nothing is logged that late.
static void device_close_at_exit() {
  if (!output.device) return;
  SDL_CloseAudioDevice(output.device);
  output.device = 0;
}

// True when the kernel lists an ALSA card (each has a control device).
static bool alsa_card_present() {
  DIR* folder = opendir("/dev/snd");
  if (!folder) return false;
  bool found = false;
  while (dirent* entry = readdir(folder))
    if (!strncmp(entry->d_name, "controlC", 8)) found = true;
  closedir(folder);
  return found;
}

// Without a sound card the ALSA library writes a page of errors to standard
// error before SDL gives up (sndio goes through it too); the sound servers
// are still tried then, and a driver the user chose with SDL_AUDIODRIVER is
// always obeyed.
static void choose_audio_drivers() {
  if (getenv("SDL_AUDIODRIVER")) return;
  SDL_SetHint(SDL_HINT_AUDIODRIVER, alsa_card_present() ? nullptr : "pipewire,pulseaudio");
}

static bool device_open(int, int) {
  kuvo_log("Opening waveOut audio...\n");
  choose_audio_drivers();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    kuvo_log("No audio device\n");
    return false;
  }
  const char* driver = SDL_GetCurrentAudioDriver();
  kuvo_log("Found a %s\n", driver ? driver : "audio device");
  int voice_limit = clamp_option("sound-channels", 16, 0, 1024);
  int rate = clamp_option("sound-rate", 22050, 4000, 192000);
  int fragment = rate / 64;
  int depth = audio_queue_depth(option_int("sound-mixahead", 125));
  kuvo_log("Waveout rate: %d\n", rate);
  kuvo_log("Waveout channels: %d\n", voice_limit);
  kuvo_log("Waveout mixahead: %d\n", depth * 1000 / 64);

  output.mixer = mixer_create(rate, fragment, true, voice_limit);
  if (!output.mixer) {
    kuvo_log("malloc() failed\n");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  output.offset = mixer_output_bytes(output.mixer);
  // SDL's buffer stands in for the queue of fragments: the largest power
  // of two that the queue depth fills.
  int frames = 64;
  while (frames * 2 <= depth * fragment && frames < 8192) frames *= 2;
  SDL_AudioSpec want = {}, have = {};
  want.freq = rate;
  want.format = AUDIO_U8;
  want.channels = 2;
  want.samples = (Uint16)frames;
  want.callback = device_callback;
  output.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!output.device) {
    kuvo_log("Can't open waveOut\n");
    mixer_destroy(output.mixer);
    output.mixer = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  static bool exit_handler = false;
  if (!exit_handler) exit_handler = atexit(device_close_at_exit) == 0;
  SDL_PauseAudioDevice(output.device, 0);
  kuvo_log("Audio opened!\n");
  return true;
}

static void device_close() {
  kuvo_log("Closing audio\n");
  // Returns once the callback has ended for good.
  SDL_CloseAudioDevice(output.device);
  output.device = 0;
  mixer_destroy(output.mixer);
  output.mixer = nullptr;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static void nothing() {}

static const uint8_t* no_read_back(int* bytes) {
  *bytes = 0;
  return nullptr;
}

// --- Read-back ---

static bool readback_open(int rate, int frames) {
  kuvo_log("Opening readback audio...\n");
  int voice_limit = clamp_option("sound-channels", 16, 0, 1024);
  output.mixer = rate > 0 && frames > 0 ? mixer_create(rate, frames, true, voice_limit) : nullptr;
  if (!output.mixer) {
    kuvo_log("Malloc failed\n");
    return false;
  }
  kuvo_log("Audio opened!\n");
  return true;
}

static void readback_close() {
  kuvo_log("Closing audio\n");
  mixer_destroy(output.mixer);
  output.mixer = nullptr;
}

static const uint8_t* readback_read(int* bytes) {
  mixer_mix(output.mixer);
  *bytes = mixer_output_bytes(output.mixer);
  return output.mixer->output;
}

// --- None ---

static bool none_open(int, int) { return false; }
static Voice* none_new(int, const uint8_t*, int) { return nullptr; }
static Voice* none_duplicate(Voice*) { return nullptr; }
static void none_voice(Voice*) {}
static void none_int(Voice*, int) {}
static void none_flag(Voice*, bool) {}
static int none_position(Voice*) { return 0; }
static void none_write(Voice*, int, const uint8_t*, int) {}

static const AudioOps none_ops = {
    "none",         none_open,     nothing,        nothing,  nothing,   no_read_back,
    none_new,       none_duplicate, none_voice,    none_voice, none_voice, none_int,
    none_int,       none_int,      none_flag,      none_position, none_write,
};

static const AudioOps device_ops = {
    "device",
    device_open,
    nothing,
    device_close,
    nothing,
    no_read_back,
    mix_new,
    mixer_sound_duplicate,
    mixer_sound_free,
    mixer_sound_play,
    mixer_sound_stop,
    mixer_sound_set_rate,
    mixer_sound_set_volume,
    mixer_sound_set_pan,
    mixer_sound_set_loop,
    mixer_sound_position,
    mixer_sound_write,
};

static const AudioOps readback_ops = {
    "readback",
    readback_open,
    nothing,
    readback_close,
    nothing,
    readback_read,
    mix_new,
    mixer_sound_duplicate,
    mixer_sound_free,
    mixer_sound_play,
    mixer_sound_stop,
    mixer_sound_set_rate,
    mixer_sound_set_volume,
    mixer_sound_set_pan,
    mixer_sound_set_loop,
    mixer_sound_position,
    mixer_sound_write,
};

static const AudioOps* ops = &none_ops;

static bool open_with(const AudioOps* backend, int rate, int frames) {
  if (ops != &none_ops) {
    kuvo_log("Audio already open\n");
    return false;
  }
  if (!backend->open(rate, frames)) return false;
  ops = backend;
  return true;
}

// There is no system-mixed output on this platform: "dsnd" and "waveout"
// both lead to the software mixer on SDL's device, which behaves as the
// mixer-fed output does.
bool audio_open() {
  if (!option_flag("dsnd", 1) && !option_flag("waveout", 1)) return false;
  return open_with(&device_ops, 0, 0);
}

bool audio_open_readback(int rate, int frames_per_fragment) {
  return open_with(&readback_ops, rate, frames_per_fragment);
}

void audio_close() {
  if (ops == &none_ops) {
    kuvo_log("Can't close audio, not open\n");
    return;
  }
  const AudioOps* closing = ops;
  ops = &none_ops;
  closing->close();
}

bool audio_active() { return ops != &none_ops; }
const char* audio_backend_name() { return ops->name; }
void audio_update() { ops->update(); }
const uint8_t* audio_read_back(int* bytes) { return ops->read_back(bytes); }

Voice* sound_new(int count, const uint8_t* samples, int rate) { return ops->sound_new(count, samples, rate); }
Voice* sound_duplicate(Voice* voice) { return ops->sound_duplicate(voice); }
void sound_free(Voice* voice) { ops->sound_free(voice); }
void sound_play(Voice* voice) { ops->sound_play(voice); }
void sound_stop(Voice* voice) { ops->sound_stop(voice); }
void sound_set_rate(Voice* voice, int rate) { ops->sound_set_rate(voice, rate); }
void sound_set_volume(Voice* voice, int volume) { ops->sound_set_volume(voice, volume); }
void sound_set_pan(Voice* voice, int pan) { ops->sound_set_pan(voice, pan); }
void sound_set_loop(Voice* voice, bool loop) { ops->sound_set_loop(voice, loop); }
int sound_position(Voice* voice) { return ops->sound_position(voice); }
void sound_write(Voice* voice, int count, const uint8_t* samples, int offset) {
  ops->sound_write(voice, count, samples, offset);
}
