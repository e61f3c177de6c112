// A loaded track gets texture ids for every name it holds, 0 for names
// that cannot be read, with the texture-memory lines at debug level 1.
#include "gl_fixture.h"

#include "render/terrain_render.h"
#include "render/track_gl.h"
#include "track/track.h"

class TrackGlTest : public GlTest {
 protected:
  // Value-initialised, so TearDown hands track_deallocate a track with defined fields even in
  // tests that never create one.
  Track track = {};
  void TearDown() override {
    // The track is freed before the base fixture's own teardown runs.
    track_deallocate(&track);
    GlTest::TearDown();
  }
};

TEST_F(TrackGlTest, every_named_texture_gets_its_id) {
  // No sky name is set on the track, yet sky_id[0] is expected to match this file's id, so the
  // load finds it by file name; sky_id[1] has no file and stays 0.
  std::string sky = put_solid_png("sky-n.ppm", 4, 4, 20, 40, 200);
  std::string dirt = put_solid_png("dirt.png", 8, 8, 120, 80, 40);
  std::string tree = put_solid_png("tree.png", 8, 8, 10, 90, 10);
  std::string rock = put_solid_png("rock.png", 8, 8, 90, 90, 90);
  std::string flag = put_solid_png("flag_green.png", 8, 8, 0, 255, 0);
  std::string map = put_solid_png("t/map.png", 16, 16, 200, 200, 200);
  // The model that the first statue names with "@rock.zm". A statue given a model gets its texture
  // id; the one with "null" stays at 0.
  put("rock.zm", "ZM1\n32 0 1 1 1 3 1\n0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n");

  track_create_empty(&track, "t", 5, 1.0f);
  track.terrain.surface_types[0].texture = intern_string(dirt.c_str());
  track.terrain.surface_types[0].roost[0].texture = intern_string(dirt.c_str());
  const uint8_t white[4] = {255, 255, 255, 255};
  // Added before first_track_billboard is set, so this billboard lies below the track's own
  // billboards and belongs to the flagger.
  int flagger_billboard = add_billboard(&track, 1, 0, 1, 2, 1, flag.c_str(), white);
  Flagger flagger = {};
  flagger.billboard = flagger_billboard;
  flagger.textures[0] = intern_string(flag.c_str());
  // The names beginning with "@" here and below have no file written for them, so their ids are
  // expected to be 0.
  flagger.textures[1] = intern_string("@flag_missing.png");
  array_append(&track.flaggers, &flagger);
  track.first_track_billboard = track.billboards.count;
  int with_texture = add_billboard(&track, 5, 0, 5, 3, 1, tree.c_str(), white);
  int missing = add_billboard(&track, 6, 0, 6, 3, 1, "@no_such_tree.png", white);
  int statue = add_statue(&track, 10, 0, 10, 0, "@rock.zm", rock.c_str(), "null", false);
  int bare = add_statue(&track, 12, 0, 12, 0, "null", rock.c_str(), "null", false);
  track.map_texture = intern_string(map.c_str());

  // Debug level 1 makes the load write the texture-memory lines counted at the end of this test.
  track_gl_load(&track, 1);

  // These checks compare against load_texture of the same name, so they rely on a name that is
  // already loaded giving back its existing id.
  unsigned dirt_tid = load_texture(dirt.c_str());
  EXPECT_NE(0u, dirt_tid);
  EXPECT_EQ(dirt_tid, track.terrain.surface_types[0].texture_id);
  EXPECT_EQ(dirt_tid, track.terrain.surface_types[0].roost[0].texture_id);
  EXPECT_EQ(load_texture(sky.c_str()), track.lighting.sky_id[0]);
  EXPECT_NE(0u, track.lighting.sky_id[0]);
  EXPECT_EQ(0u, track.lighting.sky_id[1]);  // no file for it
  EXPECT_EQ(load_texture(flag.c_str()), array_at<Billboard>(&track.billboards, flagger_billboard)->texture_id);
  const Flagger* loaded = array_at<Flagger>(&track.flaggers, 0);
  EXPECT_EQ(load_texture(flag.c_str()), loaded->texture_ids[0]);
  EXPECT_EQ(0u, loaded->texture_ids[1]);
  EXPECT_EQ(load_texture(tree.c_str()), array_at<Billboard>(&track.billboards, with_texture)->texture_id);
  EXPECT_EQ(0u, array_at<Billboard>(&track.billboards, missing)->texture_id);
  EXPECT_EQ(load_texture(rock.c_str()), array_at<Statue>(&track.statues, statue)->texture_id);
  EXPECT_NE(0u, array_at<Statue>(&track.statues, statue)->texture_id);
  EXPECT_EQ(0u, array_at<Statue>(&track.statues, bare)->texture_id) << "a statue without a model draws nothing";
  EXPECT_EQ(load_texture(map.c_str()), track.map_texture_id);
  EXPECT_NE(0u, track.map_texture_id);

  // One memory line per loading stage, each logged exactly once.
  for (const char* step : {"hf creation", "flagger creation", "billboard creation", "statue creation"})
    EXPECT_EQ(1, log_count(std::string(" bytes texture memory used after ") + step + "\n")) << step;
}

TEST_F(TrackGlTest, quiet_below_debug_level_one) {
  track_create_empty(&track, "t", 5, 1.0f);
  track_gl_load(&track, 0);
  EXPECT_EQ(0, log_count("texture memory used"));
}

TEST_F(TrackGlTest, loading_screen_clears_and_asks_for_its_text) {
  Offscreen target(32, 32);
  // The green channel 0.6 is 0.6 * 255 = 153 in the read-back pixel, which is the value checked
  // below within 2.
  glClearColor(0.196078f, 0.6f, 0.8f, 0);
  static std::string drawn;
  drawn.clear();
  // The lambda captures nothing, so the text goes out through the static string.
  draw_loading_screen(32, 32, [](const char* text, float, float, float) { drawn = text; });
  EXPECT_EQ("Loading track...", drawn);
  std::vector<unsigned char> pixels = target.read();
  EXPECT_NEAR(153, pixel_at(pixels, 32, 5, 5)[1], 2);
  // Restores the clear colour so later tests start from black.
  glClearColor(0, 0, 0, 0);
}

TEST_F(TrackGlTest, a_new_folder_starts_a_generation_and_the_old_tracks_textures_go) {
  // Starts generation counting afresh, so the first load below is generation 1.
  track_gl_reset();
  static int shown;
  shown = 0;
  // The hook counts each time the loading screen is shown.
  set_loading_screen([] { shown++; });
  std::string a = put_solid_png("a.png", 4, 4, 1, 1, 1);
  std::string b = put_solid_png("b.png", 4, 4, 2, 2, 2);
  struct Load {
    const char* folder;
    const std::string* texture;
    int generation;
  };
  // Trace: "one" gives 1; "one" again keeps 1; "two" gives 2; going back to "one" gives 3, because
  // any change of folder starts a new generation.
  const Load loads[] = {{"one", &a, 1}, {"one", &a, 1}, {"two", &b, 2}, {"one", &a, 3}};
  for (const Load& load : loads) {
    gl_before_track_load(load.folder);
    track_create_empty(&track, load.folder, 5, 1.0f);
    track.map_texture = intern_string(load.texture->c_str());
    gl_after_track_load(&track);
    EXPECT_EQ(load.generation, asset_generation()) << load.folder;
    EXPECT_NE(0u, track.map_texture_id);
    // Only the texture of the track just loaded is left.
    EXPECT_EQ(1, texture_cache_count()) << load.folder;
    EXPECT_STREQ(load.texture->c_str(), texture_name(track.map_texture_id));
    track_deallocate(&track);
  }
  // The screen shows on all four loads, including the repeat of "one".
  EXPECT_EQ(4, shown);
  // Each load logs its memory use once in megabytes.
  EXPECT_EQ(4, log_count(" MB texture memory used\n"));
  set_loading_screen(nullptr);
}

// The first frame after a load is drawn before the frame loop's ground
// update, so the load itself composes the whole base level.
TEST_F(TrackGlTest, a_loaded_track_has_its_base_ground_tiles_before_the_first_frame) {
  track_gl_reset();
  gl_before_track_load("ground");
  track_create_empty(&track, "ground", 7, 1.0f);
  gl_after_track_load(&track);
  ASSERT_TRUE(terrain_render_ready());
  // base_tiles counts tiles along one side, so the base level holds its square.
  int sides = terrain_render_info().base_tiles;
  ASSERT_GT(sides, 0);
  int base = 0;
  // Counts only the composed tiles at the base level, leaving out tiles of any other level.
  for (const TerrainTileRef& t : terrain_composed_log()) base += t.level == TERRAIN_BASE_LEVEL;
  EXPECT_EQ(sides * sides, base);
  terrain_render_free();
}
