// A contact sheet of the generated art drawn for real: all 45 catalogue
// bikes on their wheels and the rider in its rest pose, one cell each,
// written into the build folder. Every cell must show a solid, coloured
// bike; the rider must stand where its bones say.
#include "../render/gl_fixture.h"

#include "bike/catalogue.h"

#include <cmath>

namespace {

class ContactSheet : public GlTest {
 protected:
  // After the fixture's scratch folders: the installed game data.
  DataFolderScope installed{folders.temp.path("xdg"), getenv("KX_BIN_DIR")};
};

const int kCell = 128, kColumns = 8, kRows = 6;
const float kBackground[3] = {0.55f, 0.65f, 0.75f};

void draw_part(const char* model_name, const char* texture, const float at[3]) {
  Mesh* model = load_model(model_name);
  ASSERT_TRUE(model) << model_name;
  glBindTexture(GL_TEXTURE_2D, load_texture(texture));
  glPushMatrix();
  glTranslatef(at[0], at[1], at[2]);
  static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  draw_model(model, at, identity, nullptr);
  glPopMatrix();
}

// Seen turned by `yaw` degrees, a little from above, the cell's world box centred.
void begin_cell(int index, float yaw, float cx, float cy, float cz, float half) {
  glViewport((index % kColumns) * kCell, (kRows - 1 - index / kColumns) * kCell, kCell, kCell);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-half, half, -half, half, -20, 20);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glRotatef(12, 1, 0, 0);
  glRotatef(yaw, 0, 1, 0);
  glTranslatef(-cx, -cy, -cz);
  const float light[4] = {0.4f, 0.8f, 0.5f, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
}

// Share of a cell's pixels that are not background, and their mean colour.
double cell_cover(const std::vector<unsigned char>& pixels, int width, int index, double mean[3]) {
  int x0 = (index % kColumns) * kCell, y0 = (kRows - 1 - index / kColumns) * kCell, covered = 0;
  mean[0] = mean[1] = mean[2] = 0;
  for (int y = y0; y < y0 + kCell; y++)
    for (int x = x0; x < x0 + kCell; x++) {
      const unsigned char* p = pixel_at(pixels, width, x, y);
      bool background = true;
      for (int c = 0; c < 3; c++) background = background && abs(p[c] - (int)lround(kBackground[c] * 255)) <= 2;
      if (background) continue;
      covered++;
      for (int c = 0; c < 3; c++) mean[c] += p[c];
    }
  for (int c = 0; c < 3; c++) mean[c] /= covered > 0 ? covered : 1;
  return (double)covered / (kCell * kCell);
}

TEST_F(ContactSheet, EveryBikeAndTheRiderDrawSolidly) {
  Offscreen target(kCell * kColumns, kCell * kRows);
  target.clear(kBackground[0], kBackground[1], kBackground[2]);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_COLOR_MATERIAL);
  const float ambient[4] = {0.45f, 0.45f, 0.45f, 1}, diffuse[4] = {0.75f, 0.75f, 0.75f, 1};
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glColor4f(1, 1, 1, 1);
  for (int i = 0; i < bike_model_count(); i++) {
    const BikeModel* m = bike_model_at(i);
    begin_cell(i, -55, 0, 2.1f, 3.6f, 4.4f);  // three-quarters from the exhaust side
    const char* skin = m->assets[BIKE_ASSET_BIKE_TEXTURE];
    draw_part(m->assets[BIKE_ASSET_FRAME_MODEL], skin, m->frame_pos);
    draw_part(m->assets[BIKE_ASSET_FORK_UPPER_MODEL], skin, m->fork_upper_pos);
    draw_part(m->assets[BIKE_ASSET_FORK_LOWER_MODEL], skin, m->fork_lower_pos);
    draw_part(m->assets[BIKE_ASSET_SWINGARM_MODEL], skin, m->swingarm_pos);
    draw_part(m->assets[BIKE_ASSET_SIDE_PLATES_MODEL], "@colors/white.png", m->frame_pos);
    draw_part(m->assets[BIKE_ASSET_FRONT_PLATE_MODEL], "@colors/white.png", m->fork_upper_pos);
    draw_part(m->assets[BIKE_ASSET_FRONT_WHEEL_MODEL], m->assets[BIKE_ASSET_WHEEL_TEXTURE], m->front_wheel_pos);
    draw_part(m->assets[BIKE_ASSET_REAR_WHEEL_MODEL], m->assets[BIKE_ASSET_WHEEL_TEXTURE], m->rear_wheel_pos);
  }
  // The rider in its rest pose: every bone where it rests, unturned.
  int rider_cell = bike_model_count();
  begin_cell(rider_cell, -20, 0, -1.2f, 0, 3.2f);
  float positions[3 * RIDER_BONE_COUNT], rotations[9 * RIDER_BONE_COUNT];
  for (int b = 0; b < RIDER_BONE_COUNT; b++) {
    for (int c = 0; c < 3; c++) positions[3 * b + c] = rider_rest_bone_centres[b][c];
    for (int c = 0; c < 9; c++) rotations[9 * b + c] = c % 4 == 0 ? 1.0f : 0.0f;
  }
  SkeletonPose rest = {RIDER_BONE_COUNT, &rider_rest_bone_centres[0][0], positions, rotations};
  Mesh* body = load_model("@rider_body.zm");
  ASSERT_TRUE(body);
  glBindTexture(GL_TEXTURE_2D, load_texture("@rider_body.png"));
  static const float origin[3] = {0, 0, 0}, identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  draw_model(body, origin, identity, &rest);
  const float neck[3] = {0, 1.24f, 0.01f};
  draw_part("@rider_head.zm", "@rider_head.png", neck);
  std::vector<unsigned char> pixels = target.read();
  target.save("bike_contact_sheet.png");

  for (int i = 0; i < bike_model_count(); i++) {
    double mean[3];
    double cover = cell_cover(pixels, target.width, i, mean);
    EXPECT_GT(cover, 0.15) << bike_model_name(i) << " barely shows";
    EXPECT_LT(cover, 0.8) << bike_model_name(i) << " overflows its cell";
  }
  double mean[3];
  double cover = cell_cover(pixels, target.width, rider_cell, mean);
  EXPECT_GT(cover, 0.05);
  // Arms out: round shoulder height the rider reaches across most of the cell.
  int shoulder = (kRows - 1 - rider_cell / kColumns) * kCell + (int)lround((0.875 + 1.2 + 3.2) / 6.4 * kCell);
  int x0 = (rider_cell % kColumns) * kCell, span_lo = kCell, span_hi = -1;
  for (int y = shoulder - 8; y <= shoulder + 8; y++)
    for (int x = 0; x < kCell; x++) {
      const unsigned char* p = pixel_at(pixels, target.width, x0 + x, y);
      if (abs(p[2] - (int)lround(kBackground[2] * 255)) > 2) span_lo = std::min(span_lo, x), span_hi = std::max(span_hi, x);
    }
  EXPECT_GT(span_hi - span_lo, kCell * 2 / 3) << "arms not spread along x";
  EXPECT_EQ(log_count("Warning"), 0) << log();
}

}  // namespace
