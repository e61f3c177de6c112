// The texture cache in a real context: what a drawn texture shows, the
// name rules, level drops and resampling, links, animations, compression,
// generations and the purge, the number texture and bad files.
#include "gl_fixture.h"

#include <cstring>

class TexturesTest : public GlTest {
 protected:
  // Wraps glIsTexture so the purge test can check whether a texture name still exists after
  // finish_asset_generation.
  static bool is_texture(unsigned tid) { return glIsTexture(tid) == GL_TRUE; }
};

TEST_F(TexturesTest, a_textured_quad_shows_its_texture) {
  // Left half red, right half blue, a green stripe along the bottom rows.
  std::string name = put_png("halves.png", 64, 64, [](int x, int y, unsigned char* p) {
    // Fills one pixel of a 64x64 RGB file: red where x < 32, blue from x = 32, and green added on
    // rows 0 to 7.
    p[0] = x < 32 ? 255 : 0;
    p[1] = y < 8 ? 255 : 0;
    p[2] = x < 32 ? 0 : 255;
  });
  unsigned tid = load_texture(name.c_str());
  ASSERT_NE(0u, tid);
  Offscreen target(64, 64);
  target.clear(0, 0, 0);
  draw_screen_quad(tid);
  target.save("textured_quad.png");
  std::vector<unsigned char> pixels = target.read();
  // pixel_at takes the buffer width, then x and y; (12, 40) lies in the left half above the
  // stripe, (52, 40) in the right half, and (12, 2) inside the bottom stripe.
  const unsigned char* left = pixel_at(pixels, 64, 12, 40);
  const unsigned char* right = pixel_at(pixels, 64, 52, 40);
  const unsigned char* bottom = pixel_at(pixels, 64, 12, 2);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 50);
  EXPECT_GT(right[2], 200);
  EXPECT_LT(right[0], 50);
  // Row 0 of the file is texture row 0, drawn at the bottom.
  EXPECT_GT(bottom[1], 200);
  // Row 40 is above the eight green rows, so the left sample carries no green, which also shows
  // that the rows are not flipped.
  EXPECT_LT(left[1], 50);
}

TEST_F(TexturesTest, names_with_bang_or_other_letter_case_share_one_record) {
  std::string name = put_solid_png("Stone.png", 8, 8, 90, 90, 90);
  unsigned tid = load_texture(name.c_str());
  ASSERT_NE(0u, tid);
  // A leading "!" resolves to the record loaded without it, and the name matches exactly, so no
  // case warning is logged.
  EXPECT_EQ(tid, load_texture(("!" + name).c_str()));
  EXPECT_EQ(0, log_count("case mismatch"));
  // A name that differs only in letter case still hits the same record, but it logs one warning
  // that quotes the requested spelling.
  EXPECT_EQ(tid, load_texture("@stone.png"));
  EXPECT_EQ(1, log_count("Warning: case mismatch on '@stone.png'"));
  EXPECT_EQ(1, texture_cache_count());
  // The record keeps the spelling from its first load, without the "!".
  EXPECT_STREQ("@Stone.png", texture_name(tid));
}

TEST_F(TexturesTest, uploaded_size_follows_the_level_drop_and_resampling) {
  struct Case {
    int width, height;
    const char* prefix;
    int drop;
    int uploaded_width, uploaded_height;
    bool warns;
  };
  // Worked rows: 1024 with drop 2 is halved twice to 256, and a "!" name ignores the drop. 512x256
  // with drop 4 stops after one halving at 256x128, and 256x128 does not shrink at all. 300x200 is
  // resampled up to 512x256 with one warning before any halving, so drop 1 gives 256x128.
  const Case cases[] = {
      {1024, 1024, "", 2, 256, 256, false},
      {1024, 1024, "!", 2, 1024, 1024, false},
      {256, 128, "", 4, 256, 128, false},
      {512, 256, "", 4, 256, 128, false},
      {300, 200, "", 0, 512, 256, true},
      {300, 200, "", 1, 256, 128, true},
      {64, 64, "", 9, 64, 64, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    render_options.texture_level_drop = c.drop;
    std::string file = "size" + std::to_string(n++) + ".png";
    std::string name = put_solid_png(file, c.width, c.height, 10, 200, 30);
    // The log accumulates across files, so the warning count is taken before each load and
    // compared as a difference.
    int warnings = log_count("Non power of 2 texture");
    unsigned tid = load_texture((c.prefix + name).c_str());
    ASSERT_NE(0u, tid) << file;
    int w = 0, h = 0;
    std::vector<unsigned char> pixels = texture_pixels(tid, &w, &h);
    EXPECT_EQ(c.uploaded_width, w) << file;
    EXPECT_EQ(c.uploaded_height, h) << file;
    // texture_size must report the same uploaded size that the GL level query gives.
    EXPECT_TRUE(texture_size(tid, &w, &h));
    EXPECT_EQ(c.uploaded_width, w) << file;
    EXPECT_EQ(c.warns ? 1 : 0, log_count("Non power of 2 texture") - warnings) << file;
    // The chain goes all the way down: the 1x1 level exists and keeps the colour.
    int levels = 0;
    // Counts the halvings of the larger side, so 256x128 gives 8 and level 8 is 1x1, because the
    // smaller side stops at 1.
    for (int s = w > h ? w : h; s > 1; s /= 2) levels++;
    int lw, lh;
    std::vector<unsigned char> last = texture_pixels(tid, &lw, &lh, levels);
    EXPECT_EQ(1, lw * lh) << file;
    // Averaging a solid colour down the chain may only round, so the green stays within 2 of 200.
    EXPECT_NEAR(200, last[1], 2) << file;
  }
}

TEST_F(TexturesTest, a_texture_past_the_driver_limit_loses_levels_with_a_warning) {
  std::string name = put_solid_png("huge.png", 256, 256, 1, 2, 3);
  int real_limit = gl_caps.max_texture_size;
  // The limit is restored straight after the load and before any ASSERT can return, so a failure
  // cannot leave the fake cap for later tests.
  gl_caps.max_texture_size = 64;
  // The "!" name turns off the level drop, so only the driver cap can shrink 256 to 64, dropping
  // two levels.
  unsigned tid = load_texture(("!" + name).c_str());
  gl_caps.max_texture_size = real_limit;
  ASSERT_NE(0u, tid);
  int w, h;
  texture_pixels(tid, &w, &h);
  EXPECT_EQ(64, w);
  EXPECT_EQ(64, h);
  EXPECT_TRUE(texture_size(tid, &w, &h));
  EXPECT_EQ(64, w);
  EXPECT_EQ(1, log_count("Warning: 256x256 texture reduced"));
}

TEST_F(TexturesTest, repeat_flags_come_from_the_name) {
  struct Case {
    const char* file;
    GLint wrap_s, wrap_t;
  };
  const Case cases[] = {
      {"plain.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
      {"grass-repeat.png", GL_REPEAT, GL_REPEAT},
      {"fence-hrepeat.png", GL_REPEAT, GL_CLAMP_TO_EDGE},
      {"pole-vrepeat.png", GL_CLAMP_TO_EDGE, GL_REPEAT},
      {"repeat.png", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
  };
  for (const Case& c : cases) {
    unsigned tid = load_texture(put_solid_png(c.file, 4, 4, 1, 1, 1).c_str());
    ASSERT_NE(0u, tid) << c.file;
    glBindTexture(GL_TEXTURE_2D, tid);
    GLint s = 0, t = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
    EXPECT_EQ(c.wrap_s, s) << c.file;
    EXPECT_EQ(c.wrap_t, t) << c.file;
  }
  // Unbinds so that no later test inherits this texture binding.
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(TexturesTest, links_alias_their_target_and_a_loop_ends_at_white) {
  // The loop case below resolves to this file, so it must exist under this path.
  put_solid_png("colors/white.png", 4, 4, 255, 255, 255);
  std::string red = put_solid_png("red.png", 4, 4, 255, 0, 0);
  put("to_red.png", "LINK " + red + "\n");
  unsigned red_tid = load_texture(red.c_str());
  // The link file's own "@" name returns the tid of the texture named in its LINK line.
  EXPECT_EQ(red_tid, load_texture("@to_red.png"));
  EXPECT_EQ(1, texture_cache_count());  // no record for the link itself

  put("loop_a.png", "LINK @loop_b.png\n");
  put("loop_b.png", "LINK @loop_a.png\n");
  // loop_a points to loop_b and back again; instead of recursing forever, the lookup ends at the
  // white texture.
  unsigned tid = load_texture("@loop_a.png");
  ASSERT_NE(0u, tid);
  EXPECT_STREQ("@colors/white.png", texture_name(tid));
  // Both members of the loop resolve to the same white record.
  EXPECT_EQ(tid, load_texture("@loop_b.png"));
}

// Builds a Z7 text header with the width and height, then w*h four-byte pixels. Only the first
// pixel holds the colour and the rest are zero residuals, so the decoded image is solid; for
// example, 2x2 gives the header plus 16 bytes.
static std::string packed_rgba(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  // Z7 residuals of a solid colour: the first pixel carries it, the rest predict it.
  std::string bytes = "Z7 " + std::to_string(w) + " " + std::to_string(h) + "\n";
  for (int i = 0; i < w * h; i++) {
    unsigned char pixel[4] = {r, g, b, 255};
    if (i > 0) memset(pixel, 0, 4);
    bytes.append((const char*)pixel, 4);
  }
  return bytes;
}

TEST_F(TexturesTest, an_animation_shows_the_frame_of_the_tick) {
  std::string bytes = "ANIM1\n3 3 10 0\n0 1 2\n";
  bytes += packed_rgba(4, 4, 255, 0, 0);
  bytes += packed_rgba(4, 4, 0, 255, 0);
  bytes += packed_rgba(4, 4, 0, 0, 255);
  put("flag.seq", bytes);
  unsigned tid = load_texture("@flag.seq");
  ASSERT_NE(0u, tid);
  // Loading the sequence registers exactly one running animation.
  EXPECT_EQ(1, texture_animation_count());
  struct Step {
    int tick;
    int channel;  // the one at 255
  };
  // Frames change every 10 ticks (0 to 9 red, 10 to 19 green), tick 500 holds the last frame, and
  // going back to tick 3 shows red again, so the frame is worked out from the tick rather than
  // stepped forward.
  const Step steps[] = {{0, 0}, {9, 0}, {10, 1}, {19, 1}, {20, 2}, {500, 2}, {3, 0}};
  for (const Step& step : steps) {
    update_texture_animations(step.tick);
    int w, h;
    std::vector<unsigned char> pixels = texture_pixels(tid, &w, &h);
    for (int c = 0; c < 3; c++) EXPECT_EQ(c == step.channel ? 255 : 0, pixels[c]) << "tick " << step.tick;
    // Every level follows, not only level 0.
    std::vector<unsigned char> small = texture_pixels(tid, &w, &h, 2);
    EXPECT_EQ(255, small[step.channel]) << "tick " << step.tick;
  }
  pause_texture_animation(tid);
  // The pause keeps the frame from the last update at tick 3, so tick 25 would otherwise have
  // shown blue.
  update_texture_animations(25);  // paused: stays on frame 0 from tick 3
  int w, h;
  EXPECT_EQ(255, texture_pixels(tid, &w, &h)[0]);
  // Restarting at tick 100 makes 100 the new origin, so tick 112 is 12 ticks in and shows frame 1,
  // green.
  start_texture_animation(tid, 100);
  update_texture_animations(112);
  EXPECT_EQ(255, texture_pixels(tid, &w, &h)[1]);
}

TEST_F(TexturesTest, compression_needs_the_mode_and_version_two) {
  struct Case {
    int mode;
    bool tagged;
    int major;
    bool compressed;
  };
  // Mode 0 never compresses, mode 1 compresses only files tagged by a ".info" file, and mode 2
  // compresses every file; a major version of 1 turns compression off in both modes.
  const Case cases[] = {
      {0, true, 4, false}, {1, true, 4, true},  {1, false, 4, false},
      {2, false, 4, true}, {2, false, 1, false}, {1, true, 1, false},
  };
  int real_major = gl_caps.major;
  int n = 0;
  for (const Case& c : cases) {
    std::string file = "c" + std::to_string(n++) + ".png";
    std::string name = put_solid_png(file, 16, 16, 40, 80, 120);
    // The tag file must exist before the load, because it is read when the texture is first built.
    if (c.tagged) put(file + ".info", "[compress]");
    render_options.compression = c.mode;
    gl_caps.major = c.major;
    unsigned tid = load_texture(name.c_str());
    // Restored before the ASSERT, for the same reason as the texture-size cap above.
    gl_caps.major = real_major;
    ASSERT_NE(0u, tid) << file;
    glBindTexture(GL_TEXTURE_2D, tid);
    GLint compressed = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_COMPRESSED, &compressed);
    EXPECT_EQ(c.compressed, compressed != 0) << file;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

TEST_F(TexturesTest, purge_frees_exactly_what_the_new_generation_did_not_use) {
  std::string menu = put_solid_png("menu.png", 8, 8, 1, 1, 1);
  std::string kept = put_solid_png("kept.png", 8, 8, 2, 2, 2);
  std::string dropped = put_solid_png("dropped.png", 8, 8, 3, 3, 3);
  std::string image_kept = put_solid_png("ground_a.png", 8, 8, 4, 4, 4);
  std::string image_dropped = put_solid_png("ground_b.png", 8, 8, 5, 5, 5);
  put("statue_a.zm", "ZM1\n32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n");
  put("statue_b.zm", "ZM1\n32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n2 0 0 0 1 0 1 0\n0 0 2 0 1 0 0 1\n0 1 2\n");
  // Debug level 1 makes the purge log each deletion and the memory line, which the end of the test
  // searches for.
  assets_set_debug_level(1);

  // Loaded before any begin_asset_generation, so no later purge removes it.
  unsigned permanent = load_texture(menu.c_str());  // before any track: generation 0
  begin_asset_generation();
  unsigned a = load_texture(kept.c_str());
  unsigned b = load_texture(dropped.c_str());
  const unsigned char* pixels;
  int w, h;
  ASSERT_TRUE(load_image_rgba(image_kept.c_str(), &pixels, &w, &h));
  ASSERT_TRUE(load_image_rgba(image_dropped.c_str(), &pixels, &w, &h));
  Mesh* model_a = load_model("@statue_a.zm");
  Mesh* model_b = load_model("@statue_b.zm");
  ASSERT_TRUE(model_a && model_b);
  float origin[3] = {0, 0, 0};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  set_model_camera(origin);
  // Drawing once compiles the display list, so the test can later see the purge delete it.
  draw_model(model_b, origin, identity, nullptr);  // compiles its display list
  GLuint list_b = (GLuint)model_b->display_list;
  ASSERT_TRUE(glIsList(list_b));
  // After the first generation closes, menu, kept and dropped are still cached: three records.
  finish_asset_generation();  // a fresh generation keeps all it used
  EXPECT_EQ(3, texture_cache_count());

  begin_asset_generation();
  // Opening a generation resets the memory counter, which then counts only what is used again.
  EXPECT_EQ(0u, texture_memory_used());
  EXPECT_EQ(a, load_texture(kept.c_str()));
  // A hit counts the record's memory again: 8x8 RGB with its chain.
  EXPECT_EQ((64u + 16 + 4 + 1) * 3, texture_memory_used());
  ASSERT_TRUE(load_image_rgba(image_kept.c_str(), &pixels, &w, &h));
  EXPECT_EQ(model_a, load_model("@statue_a.zm"));
  // This purge removes what the new generation did not touch: the dropped texture, the ground_b
  // image, and statue_b together with its display list.
  finish_asset_generation();

  EXPECT_TRUE(is_texture(permanent));
  EXPECT_TRUE(is_texture(a));
  EXPECT_FALSE(is_texture(b));
  EXPECT_EQ(2, texture_cache_count());
  EXPECT_EQ(nullptr, texture_name(b));
  EXPECT_EQ(1, image_cache_count());
  EXPECT_EQ(1, model_cache_count());
  EXPECT_FALSE(glIsList(list_b));
  std::string text = log();
  EXPECT_NE(std::string::npos, text.find("deleting tid " + std::to_string(b) + " (" + dropped + ")"));
  EXPECT_NE(std::string::npos, text.find("deleting image " + image_dropped));
  EXPECT_NE(std::string::npos, text.find("deleting model @statue_b.zm"));
  // The memory line is logged once per finish_asset_generation, and there are two here.
  EXPECT_EQ(2, log_count(" MB texture memory used\n"));
}

TEST_F(TexturesTest, animations_go_with_their_purged_texture) {
  put("anim.seq", "ANIM1\n1 1 5 1\n0\n" + packed_rgba(2, 2, 9, 9, 9));
  begin_asset_generation();
  ASSERT_NE(0u, load_texture("@anim.seq"));
  // The texture was used only in the earlier generation, so closing this one purges it, and its
  // animation goes with it.
  begin_asset_generation();
  finish_asset_generation();
  EXPECT_EQ(0, texture_animation_count());
  EXPECT_EQ(0, texture_cache_count());
}

TEST_F(TexturesTest, unreadable_files_give_no_texture_and_a_warning) {
  put("garbage.png", "this is not an image at all");
  // A file that ends after 16 bytes.
  put("short.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  put("bad_anim.seq", "ANIM1\n2 1 5 1\n0 7\n" + packed_rgba(2, 2, 1, 1, 1));
  for (const char* name : {"@garbage.png", "@short.png", "@bad_anim.seq"}) {
    EXPECT_EQ(0u, load_texture(name)) << name;
    // The warning quotes the name exactly as it was requested, with its "@".
    EXPECT_NE(std::string::npos, log().find(std::string("Warning: Can't read image '") + name)) << name;
  }
  // A missing file and an empty name also return 0.
  EXPECT_EQ(0u, load_texture("@missing.png"));
  EXPECT_EQ(0u, load_texture(""));
  // A failed load leaves no record behind.
  EXPECT_EQ(0, texture_cache_count());
}

TEST_F(TexturesTest, companion_maps_are_looked_up_only_with_shader_programs) {
  std::string texture = put_solid_png("bikes/frame-repeat.png", 4, 4, 1, 1, 1);
  put_solid_png("bikes/frame_norm-repeat.png", 4, 4, 128, 128, 255);
  put_solid_png("bikes/body_spec.png", 4, 4, 9, 9, 9);
  // Without shader programs nothing is looked up, even though the normal map file exists.
  shader_state.in_use = false;
  EXPECT_EQ(0u, companion_map(texture.c_str(), "@bikes/body.zm", "_norm"));
  shader_state.in_use = true;
  // The suffix goes in before the texture's "-repeat" ending, giving frame_norm-repeat.png.
  unsigned normal = companion_map(texture.c_str(), "@bikes/body.zm", "_norm");
  ASSERT_NE(0u, normal);
  EXPECT_STREQ("@bikes/frame_norm-repeat.png", texture_name(normal));
  // There is no frame_spec file, so the lookup falls back to the model's base name with the
  // suffix: body_spec.png.
  unsigned specular = companion_map(texture.c_str(), "@bikes/body.zm", "_spec");
  ASSERT_NE(0u, specular);
  EXPECT_STREQ("@bikes/body_spec.png", texture_name(specular));
  // When neither the texture nor the model has a companion file, the result is 0.
  EXPECT_EQ(0u, companion_map("@nothing.png", "@bikes/none.zm", "_spec"));
  // Resets the flag so that later tests run without shaders.
  shader_state.in_use = false;
}

TEST_F(TexturesTest, number_texture_has_both_colours_and_a_clear_rim) {
  const float background[3] = {1, 1, 0}, foreground[3] = {0, 0, 1};
  unsigned tid = make_number_texture("27", 64, 64, background, foreground);
  ASSERT_NE(0u, tid);
  int w, h;
  std::vector<unsigned char> pixels = texture_pixels(tid, &w, &h);
  ASSERT_EQ(64, w);
  int fill = 0, outline = 0, clear = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char* p = &pixels[((size_t)y * w + x) * 4];
      // The one-pixel rim must be fully transparent; only the 62x62 = 3844 interior pixels are
      // counted.
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        EXPECT_EQ(0, p[3]);
        continue;
      }
      if (p[3] == 0) clear++;
      else if (p[0] > 200 && p[1] > 200 && p[2] < 50) fill++;  // glyph fill takes the background colour
      else if (p[0] < 50 && p[1] < 50 && p[2] > 200) outline++;  // its outline the foreground
    }
  EXPECT_GT(fill, 50);
  EXPECT_GT(outline, 20);
  EXPECT_GT(clear, 1000);
}

TEST_F(TexturesTest, image_cache_gives_rgba_with_the_level_drop) {
  std::string name = put_solid_png("cells.png", 512, 256, 10, 20, 30);
  // Drop 1 halves the 512x256 file to 256x128 in the image cache too.
  render_options.texture_level_drop = 1;
  const unsigned char* pixels;
  int w, h;
  ASSERT_TRUE(load_image_rgba(name.c_str(), &pixels, &w, &h));
  EXPECT_EQ(256, w);
  EXPECT_EQ(128, h);
  EXPECT_EQ(30, pixels[2]);
  // The RGB file comes back as RGBA with alpha 255.
  EXPECT_EQ(255, pixels[3]);
  // The name can be found from the pixel pointer alone.
  EXPECT_STREQ(name.c_str(), image_name(pixels));
  const unsigned char* again;
  ASSERT_TRUE(load_image_rgba(("!" + name).c_str(), &again, &w, &h));
  // The "!" name returns the same buffer and adds no record.
  EXPECT_EQ(pixels, again);
  EXPECT_EQ(1, image_cache_count());
}

TEST_F(TexturesTest, upload_counts_its_levels_and_sets_filters_and_border) {
  // 8 x 4 RGB: a red rim around a grey middle; the rim is the border colour.
  Image image;
  ASSERT_TRUE(image_alloc(&image, 8, 4, 3));
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 8; x++) {
      unsigned char* p = image.pixels + (y * 8 + x) * 3;
      bool rim = x == 0 || y == 0 || x == 7 || y == 3;
      p[0] = rim ? 250 : 100;
      p[1] = p[2] = rim ? 10 : 100;
    }
  // Builds the smaller levels before upload, since the default upload counts every level.
  build_mip_chain(image.pixels, 8, 4, 3, false);
  struct Case {
    int flags;
    size_t bytes;  // what the memory counter gains
    GLint min_filter;
  };
  // 8x4, 4x2, 2x1 and 1x1 make 32 + 8 + 2 + 1 = 43 pixels, or 129 bytes; a single level is 32
  // pixels, or 96 bytes, with no mipmap filter.
  const Case cases[] = {
      {0, (32 + 8 + 2 + 1) * 3, GL_LINEAR_MIPMAP_NEAREST},
      {TEXTURE_SINGLE_LEVEL, 32 * 3, GL_LINEAR},
  };
  for (const Case& c : cases) {
    size_t before = texture_memory_used();
    unsigned tid = upload_texture(image.pixels, 8, 4, 3, c.flags);
    ASSERT_NE(0u, tid);
    EXPECT_EQ(c.bytes, texture_memory_used() - before) << c.flags;
    glBindTexture(GL_TEXTURE_2D, tid);
    GLint min_filter = 0, mag_filter = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag_filter);
    EXPECT_EQ(c.min_filter, min_filter) << c.flags;
    EXPECT_EQ(GL_LINEAR, mag_filter);
    float border[4];
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    // The rim's bin: 250 * 7 / 255 = 6 of 7 in red, 0 in green and blue; alpha 0.
    EXPECT_FLOAT_EQ(6.0f / 7.0f, border[0]);
    EXPECT_FLOAT_EQ(0.0f, border[1]);
    EXPECT_FLOAT_EQ(0.0f, border[3]);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  image_free(&image);
}
