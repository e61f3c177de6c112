// The four graphics presets: twelve settings set at once, and which preset
// (if any) the current values match.
#include "ui/menu.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// One preset column; choices are stored as their option text so a reordered
// option list cannot silently pick the wrong entry.
struct PresetValues {
  const char* name;
  double ground_detail, ground_texture_levels;
  const char* ground_texture_resolution;
  const char* ground_mipmaps;
  const char* compress;
  const char* method;
  const char* shaders;
  double model_detail, model_texture_detail;
  const char* lens_flares;
  const char* reflections;
  double roost_density;
};

// One column per preset, indexed by GraphicsPreset, with fields in the order PresetValues declares
// them. The choice texts must match an option of the setting exactly, or applying the preset
// leaves that setting as it was.
const PresetValues presets[PRESET_COUNT] = {
    {"Compatibility", 70, 9, "64x64", "Yes", "No", "Software", "Yes", 50, 9, "Yes", "Yes", 1000},
    {"High FPS", 50, 7, "64x64", "Yes", "Yes", "Hardware/Direct", "No", 25, 7, "No", "No", 0},
    {"Normal", 70, 9, "128x128", "Yes", "Yes", "Shaders/Direct", "Yes", 50, 9, "Yes", "Yes", 1000},
    {"High Detail", 90, 10, "256x256", "Yes", "No", "Shaders/Direct", "Yes", 75, 10, "Yes", "Yes", 1000},
};

// Linear search of the option texts, so the first equal option wins; -1 when none matches or the
// list is empty.
int option_index(const SettingChoice& c, const char* text) {
  for (int i = 0; i < c.count; i++)
    if (!strcmp(c.options[i], text)) return i;
  return -1;
}

// An option text the setting does not offer leaves its current index unchanged, so a preset still
// sets the other eleven values.
void set_choice(SettingChoice* c, const char* text) {
  int i = option_index(*c, text);
  if (i >= 0) c->index = i;
}

// An out-of-range index compares unequal rather than reading outside the options.
bool choice_is(const SettingChoice& c, const char* text) {
  return c.index >= 0 && c.index < c.count && !strcmp(c.options[c.index], text);
}

}  // namespace

// Preset numbers outside 0 ... PRESET_COUNT-1 change nothing.
void apply_graphics_preset(int preset) {
  if (preset < 0 || preset >= PRESET_COUNT) return;
  const PresetValues& p = presets[preset];
  Settings& s = settings;
  s.ground_detail.value = p.ground_detail;
  s.ground_texture_detail.value = p.ground_texture_levels;
  set_choice(&s.ground_texture_dim, p.ground_texture_resolution);
  set_choice(&s.ground_mipmaps, p.ground_mipmaps);
  set_choice(&s.texture_compress, p.compress);
  set_choice(&s.render_texture, p.method);
  set_choice(&s.use_shader, p.shaders);
  s.model_detail.value = p.model_detail;
  s.model_texture_detail.value = p.model_texture_detail;
  set_choice(&s.lens_flare, p.lens_flares);
  set_choice(&s.reflections, p.reflections);
  s.roost_density.value = p.roost_density;
}

// The first preset in table order whose twelve values all match wins. Numbers are compared with
// ==, so a slider left at 69.9 instead of 70 counts as custom.
int current_graphics_preset() {
  const Settings& s = settings;
  for (int i = 0; i < PRESET_COUNT; i++) {
    const PresetValues& p = presets[i];
    if (s.ground_detail.value == p.ground_detail && s.ground_texture_detail.value == p.ground_texture_levels &&
        choice_is(s.ground_texture_dim, p.ground_texture_resolution) && choice_is(s.ground_mipmaps, p.ground_mipmaps) &&
        choice_is(s.texture_compress, p.compress) && choice_is(s.render_texture, p.method) &&
        choice_is(s.use_shader, p.shaders) && s.model_detail.value == p.model_detail &&
        s.model_texture_detail.value == p.model_texture_detail && choice_is(s.lens_flare, p.lens_flares) &&
        choice_is(s.reflections, p.reflections) && s.roost_density.value == p.roost_density)
      return i;
  }
  return -1;
}

const char* current_settings_line() {
  // A single static buffer: each call overwrites the text the last call returned.
  static char line[64];
  int p = current_graphics_preset();
  snprintf(line, sizeof line, "Current Settings: %s", p < 0 ? "Custom" : presets[p].name);
  return line;
}
