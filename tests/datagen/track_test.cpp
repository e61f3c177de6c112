// Every shipped track loads through the real loader, as the track maker's
// tool reports it, without a single warning.
#include <gtest/gtest.h>

#include "../support/test_support.h"
#include "assets/image.h"
#include "files/data.h"
#include "files/stream.h"
#include "track/track.h"

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string bin_dir() { return getenv("KX_BIN_DIR"); }

// Track folders: every data name ending in "/terrain.hf".
std::vector<std::string> shipped_tracks() {
  setenv("QV_HOME", bin_dir().c_str(), 1);
  data_folders_init();
  std::vector<std::string> tracks;
  for (const char* const* name = data_file_list(); *name; name++) {
    size_t n = strlen(*name);
    if (n > 11 && !strcmp(*name + n - 11, "/terrain.hf")) tracks.push_back(std::string(*name, n - 11));
  }
  return tracks;
}

struct Report {
  int status;
  std::map<std::string, std::string> values;
  std::string text;
};

Report trackinfo(const std::string& folder) {
  std::string cmd = "QV_HOME=" + bin_dir() + " " + bin_dir() + "/kestrix-data trackinfo " + folder + " 2>&1";
  Report r;
  FILE* pipe = popen(cmd.c_str(), "r");
  char line[2048];
  while (pipe && fgets(line, sizeof line, pipe)) {
    r.text += line;
    char* eq = strchr(line, '=');
    if (eq && line[0] != ' ') {
      line[strcspn(line, "\n")] = 0;
      r.values[std::string(line, eq - line)] = eq + 1;
    }
  }
  r.status = pipe ? pclose(pipe) : -1;
  return r;
}

TEST(ShippedTracks, LoadWithoutWarnings) {
  std::vector<std::string> tracks = shipped_tracks();
  ASSERT_GE(tracks.size(), 2u);
  for (const std::string& track : tracks) {
    Report r = trackinfo(track);
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.values["messages"], "0") << r.text;
    EXPECT_EQ(r.text.find("arning"), std::string::npos) << r.text;
    EXPECT_EQ(r.values["dir"], track);
    EXPECT_EQ(r.values["hash"].size(), 40u) << r.text;
    EXPECT_GT(atoi(r.values["gatecount"].c_str()), 8) << r.text;
    EXPECT_GT(atoi(r.values["firstlap"].c_str()), 0) << r.text;
    EXPECT_GT(atoi(r.values["statues"].c_str()), 20) << r.text;
    EXPECT_GE(atoi(r.values["cameras"].c_str()), 8) << r.text;
    EXPECT_GE(atoi(r.values["surfacetypes"].c_str()), 3) << r.text;
  }
}

TEST(ShippedTracks, RabbitHillIsTheDefaultTrackWithFortyGates) {
  Report r = trackinfo("rabbithill");
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_EQ(r.values["longname"], "Rabbit Hill");
  EXPECT_EQ(r.values["startslots"], "40");
  EXPECT_GE(atoi(r.values["flaggers"].c_str()), 4) << r.text;  // starter, lap board, blind jumps
  EXPECT_GE(atoi(r.values["billboards"].c_str()), 100) << r.text;
}

// The track maker's picture: the track from above, with the starting-gate
// places, statues, cameras and gate numbers where the track has them.
TEST(TrackMap, ShowsTheTrackFromAbove) {
  TempFolder out{"kx_trackmap"};
  std::string png = out.path("rabbithill.png");
  std::string cmd = "QV_HOME=" + bin_dir() + " " + bin_dir() + "/kestrix-data trackinfo rabbithill --map " + png +
                    " >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // A copy for people to look at.
  system(("cp " + png + " " + bin_dir() + "/../rabbithill-map.png").c_str());
  Image image = {};
  Stream* in = stream_open_file(png.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_TRUE(read_png_stream(in, "map", &image, nullptr));
  data_close(in);
  ASSERT_EQ(image.width, 1024);
  ASSERT_EQ(image.height, 1024);

  TempFolder home{"kx_trackmap_home"};
  DataFolderScope scope{home.root, bin_dir()};
  Track* track = (Track*)calloc(1, sizeof(Track));
  TrackLoadOptions options = {};
  ASSERT_TRUE(track_load(track, "rabbithill", "Rabbit Hill", &options));
  float scale = 1024 / track->terrain.W;
  auto pixel = [&](float x, float z) {
    int px = (int)lroundf(x * scale), py = (int)lroundf(z * scale);
    const unsigned char* p = &image.pixels[((size_t)py * image.width + px) * image.channels];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // Start places white, statues orange, cameras magenta.
  int white = 0, orange = 0, magenta = 0;
  for (int s = 0; s < track->start_slot_count; s++) {
    std::vector<int> p = pixel(track->start_slots[s].position[0], track->start_slots[s].position[2]);
    white += p[0] > 240 && p[1] > 240 && p[2] > 240;
  }
  int statues = track->statues.count - track->first_track_statue;
  for (int k = track->first_track_statue; k < track->statues.count; k++) {
    const Statue* st = array_at<Statue>(&track->statues, k);
    std::vector<int> p = pixel(st->x, st->z);
    orange += p[0] > 200 && p[1] > 90 && p[1] < 160 && p[2] < 60;
  }
  for (int k = 0; k < track->cameras.count; k++) {
    const TrackCamera* c = array_at<TrackCamera>(&track->cameras, k);
    std::vector<int> p = pixel(c->x, c->z);
    magenta += p[0] > 200 && p[1] < 80 && p[2] > 200;
  }
  EXPECT_EQ(white, track->start_slot_count);
  EXPECT_GT(orange, statues * 9 / 10);  // a few are covered by gate lines and numbers
  EXPECT_EQ(magenta, track->cameras.count);
  // The ridden dirt looks different from the grass beside it.
  const TimingGate* g = &track->gates[3];
  std::vector<int> dirt = pixel(g->position[0] - g->normal[0] * 6, g->position[2] - g->normal[2] * 6);
  std::vector<int> grass = pixel(g->position[0] + g->normal[2] * 60, g->position[2] - g->normal[0] * 60);
  EXPECT_GT(dirt[0] - dirt[1], 20) << dirt[0] << " " << dirt[1];
  EXPECT_GT(grass[1] - grass[0], 20) << grass[0] << " " << grass[1];
  track_deallocate(track);
  free(track);
  image_free(&image);
}

// Crowded gates (the arena's stacked lanes) still get numbers a person can
// read: on every shipped track each gate has one and no two boxes touch.
TEST(TrackMap, GateNumbersNeverOverlap) {
  TempFolder out{"kx_trackmap_labels"};
  for (const std::string& track : shipped_tracks()) {
    Report r = trackinfo(track + " --map " + out.path(track + ".png"));
    ASSERT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(r.values["gatelabels"], r.values["gatecount"]) << r.text;
    EXPECT_EQ(r.values["gatelabeloverlaps"], "0") << track << "\n" << r.text;
    system(("cp " + out.path(track + ".png") + " " + bin_dir() + "/../" + track + "-map.png").c_str());
  }
}

// The overview map the HUD shows (a world point (x, z) at (x/W, z/W) of the
// picture) lies over the layout: every timing gate and starting-gate place
// falls on the drawn course, and the picture's corners, far from any lap,
// stay background.
TEST(TrackMap, OverviewMapsLieOverTheirLayout) {
  TempFolder home{"kx_overview_home"};
  DataFolderScope scope{home.root, bin_dir()};
  for (const std::string& folder : shipped_tracks()) {
    SCOPED_TRACE(folder);
    Track* track = (Track*)calloc(1, sizeof(Track));
    TrackLoadOptions options = {};
    ASSERT_TRUE(track_load(track, folder.c_str(), folder.c_str(), &options));
    Image map = {};
    Stream* in = data_open(("@" + folder + "/map.png").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(read_png_stream(in, "map", &map, nullptr));
    data_close(in);
    ASSERT_EQ(map.channels, 4);
    float W = track->terrain.W;
    // The course is drawn opaque, the ground around it mostly see-through.
    auto alpha = [&](float x, float z) {
      int px = std::clamp((int)(x / W * map.width), 0, map.width - 1);
      int py = std::clamp((int)(z / W * map.height), 0, map.height - 1);
      return (int)map.pixels[((size_t)py * map.width + px) * 4 + 3];
    };
    int off_course = 0;
    for (int g = 0; g < track->gate_count; g++) {
      const TimingGate* gate = &track->gates[g];
      if (alpha(gate->position[0], gate->position[2]) < 200 && off_course++ < 5)
        ADD_FAILURE() << "gate " << g << " off the drawn course";
    }
    for (int s = 0; s < track->start_slot_count; s++) {
      const StartSlot* slot = &track->start_slots[s];
      if (alpha(slot->position[0], slot->position[2]) < 200 && off_course++ < 5)
        ADD_FAILURE() << "gate place " << s << " off the drawn course";
    }
    EXPECT_EQ(off_course, 0);
    for (float x : {0.01f * W, 0.99f * W})
      for (float z : {0.01f * W, 0.99f * W}) EXPECT_LT(alpha(x, z), 200) << x << "," << z;
    image_free(&map);
    track_deallocate(track);
    free(track);
  }
}

TEST(TrackMap, RefusesWhatItCannotDo) {
  TempFolder out{"kx_trackmap"};
  // A plain file where a folder would have to be.
  FILE* blocker = fopen(out.path("file").c_str(), "w");
  ASSERT_NE(blocker, nullptr);
  fclose(blocker);
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"trackinfo no-such-track --map " + out.path("x.png"), 1},
      {"trackinfo rabbithill --map " + out.path("file/x.png"), 1},
      {"trackinfo rabbithill --mop " + out.path("x.png"), 2},
  };
  for (const Case& c : cases) {
    std::string cmd = "QV_HOME=" + bin_dir() + " " + bin_dir() + "/kestrix-data " + c.args + " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args;
  }
  EXPECT_NE(access(out.path("x.png").c_str(), F_OK), 0);
}

}  // namespace
