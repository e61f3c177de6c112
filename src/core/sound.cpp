// The main loop's sound step: the output chosen at start-up, an engine
// voice per bike slot loaded whenever a slot's bike changes, the levels of
// the paused game and of competitors, and the raw recording of the mix.
#include "core/sound.h"

#include "bike/bike.h"
#include "bike/engine_sound.h"
#include "core/app.h"
#include "core/controls.h"
#include "core/settings.h"
#include "demos/history.h"
#include "files/stream.h"
#include "platform/audio.h"
#include "platform/kuvo.h"
#include "race/session.h"
#include "render/world_render.h"

#include <cstdlib>

// What a slot's voice was loaded for: a different bike, model or paint in
// the slot means a bike joined and the voice is loaded again.
struct SlotVoice {
  EngineVoice* voice;
  const Bike* bike;
  const char* model;
  const char* texture;
};

static struct {
  SlotVoice slots[RACE_SLOTS];
  Stream* record;
  const char* record_name;
} state;

bool sound_startup(const LaunchOptions* o) {
  if (o->record_audio) {
    state.record = data_open(o->record_audio, "wb");
    if (!state.record) {
      kuvo_log("Can't open %.900s for the recorded audio\n", o->record_audio);
      return false;
    }
    state.record_name = o->record_audio;
    if (!audio_open_readback(RECORD_AUDIO_RATE, RECORD_AUDIO_FRAMES)) {
      data_close(state.record);
      state.record = nullptr;
    }
    return true;
  }
  if (o->nosound) return true;
  if (o->headless) {
    kuvo_log("No audio output in a headless run\n");
    return true;
  }
  audio_open();
  return true;
}

// The camera's eye when the world was drawn, else the current rider.
static void place_listener() {
  SoundListener listener;
  if (game_window()) {
    const Mat3& r = world_frame.rotation;
    listener = {world_frame.eye, world_frame.eye_velocity, vec3(r.m[0][0], r.m[1][0], r.m[2][0])};
  } else {
    int slot = race.current_slot;
    const Bike* bike = slot >= 0 && slot < RACE_SLOTS ? race.bikes[slot] : nullptr;
    if (!bike) {
      set_sound_listener(nullptr);
      return;
    }
    const dReal* r = dBodyGetRotation(bike->bodies[BIKE_FRAME]);
    listener = {vec3_from(dBodyGetPosition(bike->bodies[BIKE_RIDER])),
                vec3_from(dBodyGetLinearVel(bike->bodies[BIKE_RIDER])), vec3(r[0], r[4], r[8])};
  }
  set_sound_listener(&listener);
}

static void update_voices(const App* app) {
  // A menu over the game mutes the rider's own engine, but lets a watched
  // race go on quietly.
  float base = 1;
  if (app->paused || app->view == EDITOR_VIEW) base = 0;
  else if (menu_shown()) base = current_bike_live() ? 0.0f : 0.25f;
  float master = base * (float)settings.volume.value * 0.1f;
  place_listener();
  for (int s = 0; s < RACE_SLOTS; s++) {
    SlotVoice* slot = &state.slots[s];
    const Bike* bike = race.bikes[s];
    if (!bike) {
      if (slot->voice) {
        release_engine_voice(slot->voice);
        free(slot->voice);
        *slot = SlotVoice{};
      }
      continue;
    }
    const char* texture = bike->assets.textures[BIKE_SKIN_BIKE];
    if (!slot->voice || slot->bike != bike || slot->model != bike->model.name || slot->texture != texture) {
      if (!slot->voice) slot->voice = (EngineVoice*)calloc(1, sizeof(EngineVoice));
      if (!slot->voice) continue;
      load_bike_sound(slot->voice, bike, nullptr);
      *slot = SlotVoice{slot->voice, bike, bike->model.name, texture};
    }
    float level = master;
    if (is_absent(s, bike, race.kind[s], race.timing.tick)) level = 0;
    else if (s != race.current_slot) level *= (float)settings.comp_volume.value * 0.1f;
    update_bike_sound(slot->voice, bike, level);
  }
}

void sound_frame(const App* app) {
  if (!audio_active()) return;
  // A recording follows the ticks instead, however many a frame runs.
  if (!state.record) update_voices(app);
  audio_update();
}

void sound_tick(const App* app) {
  if (!state.record) return;
  int bytes = 0;
  const uint8_t* mixed = nullptr;
  if (audio_active()) {
    update_voices(app);
    mixed = audio_read_back(&bytes);
  }
  static uint8_t silence[2 * RECORD_AUDIO_FRAMES];
  if (!mixed) {
    // Without an output the record still keeps time.
    for (uint8_t& b : silence) b = 128;
    mixed = silence;
    bytes = sizeof silence;
  }
  if (stream_write(state.record, mixed, bytes) != (size_t)bytes) {
    kuvo_log("Can't write %.900s\n", state.record_name);
    data_close(state.record);
    state.record = nullptr;
  }
}

void sound_shutdown() {
  for (SlotVoice& slot : state.slots) {
    if (!slot.voice) continue;
    release_engine_voice(slot.voice);
    free(slot.voice);
    slot = SlotVoice{};
  }
  engine_sound_reset();
  if (audio_active()) audio_close();
  if (state.record && !data_close(state.record)) kuvo_log("Can't write %.900s\n", state.record_name);
  state.record = nullptr;
}

bool sound_set_pipe(int slot, float a, float b, float gain, int first, int last) {
  if (slot < 0 || slot >= RACE_SLOTS || !state.slots[slot].voice) return false;
  set_pipe_taps(&state.slots[slot].voice->description, a, b, gain, first, last);
  return true;
}
