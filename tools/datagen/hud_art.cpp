// HUD and title pictures drawn by code: the rev dial, the gear atlas, the
// pit board and the title screen.
#include "art.h"
#include "datagen.h"

#include <cmath>
#include <cstdio>

static const double kPi = 3.14159265358979323846;

// The HUD turns its needle clockwise from straight up by this angle.
static double dial_angle(double rpm) { return (rpm * 0.000046875 - 0.375) * 2 * kPi; }

// 256 x 256; the square's centre is the needle's pivot and its middle third
// stays plain for the gear cell drawn over it.
static bool write_tach(const char* root) {
  const int size = 256;
  const double c = size / 2.0, R = size / 2.0 - 2;
  Picture pic = picture(size, size, 0, 0, 0, 0);
  fill_disc(&pic, c, c, R, 70, 72, 78);
  fill_disc(&pic, c, c, R - 5, 16, 17, 20);
  // Red zone from 12000 rpm to the end of the scale.
  fill_arc(&pic, c, c, R - 22, R - 8, dial_angle(12000), dial_angle(16000), 200, 30, 25);
  for (int rpm = 0; rpm <= 16000; rpm += 500) {
    bool major = rpm % 1000 == 0;
    double a = dial_angle(rpm), sx = sin(a), sy = -cos(a);
    double r0 = major ? R - 26 : R - 18, r1 = R - 8;
    draw_line(&pic, c + sx * r0, c + sy * r0, c + sx * r1, c + sy * r1, major ? 4 : 2, 235, 235, 235);
    if (major) {
      char label[8];
      snprintf(label, sizeof label, "%d", rpm / 1000);
      double rl = R - 44;
      draw_text_centred(&pic, FONT_CONDENSED_BOLD, label, 21, c + sx * rl, c + sy * rl, 235, 235, 235);
    }
  }
  draw_text_centred(&pic, FONT_CONDENSED_BOLD, "RPM x1000", 15, c, c + R * 0.62, 170, 170, 175);
  return save_picture(root, "tach.png", &pic, true);
}

// A 3 x 3 atlas, gear index g in column g mod 3, row g div 3 from the top;
// the six gears show 1 to 6, the last row is empty.
static bool write_shifter(const char* root) {
  const int size = 256;
  const double cell = size / 3.0;
  Picture pic = picture(size, size, 255, 255, 255, 0);
  for (int g = 0; g < 6; g++) {
    double cx = (g % 3 + 0.5) * cell, cy = (g / 3 + 0.5) * cell;
    char label[4];
    snprintf(label, sizeof label, "%d", g + 1);
    // A dark edge keeps the digit readable over the needle.
    for (int k = 0; k < 8; k++) {
      double a = k * kPi / 4;
      draw_text_centred(&pic, FONT_SANS_BOLD, label, 64, cx + 2.5 * cos(a), cy + 2.5 * sin(a), 10, 10, 10);
    }
    draw_text_centred(&pic, FONT_SANS_BOLD, label, 64, cx, cy, 255, 190, 40);
  }
  return save_picture(root, "shifter.png", &pic, true);
}

// The HUD shows rows 48 to 224 over the full width; the riders' lines are
// written in black from about a fifth of the width, so the board is light
// there and a signaller's pole stands at the left.
static bool write_pitboard(const char* root) {
  const int size = 256;
  Picture pic = picture(size, size, 0, 0, 0, 0);
  fill_rect(&pic, 16, 120, 30, 224, 60, 60, 64);                  // pole
  fill_rect(&pic, 36, 52, 252, 220, 25, 25, 28);                  // frame
  fill_rect(&pic, 42, 58, 246, 214, 236, 236, 228);               // board
  fill_rect(&pic, 42, 58, 246, 66, 230, 120, 20);                 // team stripe
  for (int k = 0; k < 3; k++) fill_disc(&pic, 23, 130 + 24 * k, 4, 120, 120, 125);  // clamps
  return save_picture(root, "pitboard.png", &pic, true);
}

// 2 : 1, shown filling the window height: dusk sky, a ridge of dirt, the
// name and a kestrel's wing chevron.
static bool write_title(const char* root) {
  const int w = 1024, h = 512;
  Picture pic = picture(w, h, 0, 0, 0, 255);
  for (int y = 0; y < h; y++) {
    double t = (double)y / h;
    int r = (int)(30 + 190 * t * t), g = (int)(34 + 100 * t * t), b = (int)(70 + 20 * t);
    fill_rect(&pic, 0, y, w, y + 1, r, g, b);
  }
  // Rolling dirt with a take-off ramp.
  std::vector<double> ground;
  for (int x = 0; x <= w; x += 16) {
    double y = 400 + 18 * sin(x * 0.011) + 10 * sin(x * 0.031 + 1.0);
    if (x > 620 && x < 820) y -= (x - 620) * 0.45;
    if (x >= 820 && x < 860) y -= 90 - (x - 820) * 2.2;
    ground.push_back(x);
    ground.push_back(y);
  }
  ground.push_back(w), ground.push_back(h), ground.push_back(0), ground.push_back(h);
  fill_polygon(&pic, ground.data(), (int)ground.size() / 2, 92, 62, 38);
  for (int k = 0; k < 400; k++) {
    double x = hash_unit(k, 1, 0x717eu) * w, y = 420 + hash_unit(k, 2, 0x717eu) * 90;
    fill_disc(&pic, x, y, 1 + 2 * hash_unit(k, 3, 0x717eu), 120, 84, 52, 0.6);
  }
  // The chevron, and the name over it.
  double wing[] = {312, 150, 512, 230, 712, 150, 712, 188, 512, 268, 312, 188};
  fill_polygon(&pic, wing, 6, 230, 110, 20);
  const char* name = "KESTRIX";
  for (int k = 0; k < 12; k++) {
    double a = k * kPi / 6;
    draw_text_centred(&pic, FONT_SANS_BOLD, name, 150, 512 + 5 * cos(a), 200 + 5 * sin(a), 15, 15, 18);
  }
  draw_text_centred(&pic, FONT_SANS_BOLD, name, 150, 512, 200, 250, 250, 245);
  draw_text_centred(&pic, FONT_CONDENSED_BOLD, "MOTOCROSS", 46, 512, 315, 250, 200, 120);
  return save_picture(root, "title.png", &pic, false);
}

bool write_hud_art(const char* root) {
  if (!fonts_open()) return false;
  bool ok = write_tach(root);
  ok = write_shifter(root) && ok;
  ok = write_pitboard(root) && ok;
  ok = write_title(root) && ok;
  return ok;
}
