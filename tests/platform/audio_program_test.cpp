// The game records its mixed sound: a headless race with --record-audio
// writes 1380 bytes per tick, silence is 128, and the engine's fundamental
// in the record rises with the engine speed the telemetry reports.
#include "../support/test_support.h"

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Window {
  double rpm;    // mean over the window
  double hertz;  // measured
};

// The engine's fundamental in a mono signal at 44100 Hz: the shortest lag
// that is a peak of the normalised autocorrelation within 20% of the
// strongest over the lags of 10 ... 700 Hz. (A voice alternating between
// two recorded firings repeats exactly only every other firing; its
// fundamental is still the firing rate.)
double fundamental(const std::vector<double>& x) {
  int min_lag = 44100 / 700, max_lag = 44100 / 10;
  int span = (int)x.size() - max_lag - 1;
  std::vector<double> r(max_lag + 2, 0.0);
  double best = 0;
  for (int lag = min_lag; lag <= max_lag + 1; lag++) {
    double num = 0, a = 0, b = 0;
    for (int i = 0; i < span; i++) {
      num += x[i] * x[i + lag];
      a += x[i] * x[i];
      b += x[i + lag] * x[i + lag];
    }
    r[lag] = a > 0 && b > 0 ? num / std::sqrt(a * b) : 0;
    best = std::max(best, r[lag]);
  }
  for (int lag = min_lag + 1; lag <= max_lag; lag++)
    if (r[lag] >= best * 0.8 && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) return 44100.0 / lag;
  return 0;
}

TEST(AudioProgram, a_recorded_race_has_the_engine_pitch_of_its_telemetry) {
  TempFolder home{"kx_audio_home"}, install{"kx_audio_install"};
  std::string archive = read_file(std::string(getenv("KX_BIN_DIR")) + "/zzzz.saf", "");
  ASSERT_GT(archive.size(), 0u);
  write_file(install.path("zzzz.saf"), archive);
  std::string config;
  for (int g = 0; g < 40; g++) config += "slot" + std::string(g < 10 ? "0" : "") + std::to_string(g) + "=" +
                                        (g == 0 ? "Robot (4 stroke)" : "Empty") + "\n";
  write_file(home.path("Kestrix/config"), config);

  std::string raw = home.path("race.raw"), csv = home.path("telemetry.csv"), log = home.path("log.txt");
  std::string command = "XDG_DATA_HOME='" + home.root + "' QV_HOME='" + install.root + "' KUVO_LOGFILE='" + log +
                        "' '" + getenv("KX_BIN_DIR") + "/kestrix' --headless --warp --race --quit-after 14" +
                        " --record-audio '" + raw + "' --telemetry '" + csv + "' >/dev/null 2>&1";
  int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(log);
  std::string text = read_file(log, "");
  EXPECT_NE(text.find("Opening readback audio...\n"), std::string::npos) << text;
  long long ticks = 0;
  size_t at = text.find("Shut down after ");
  ASSERT_NE(at, std::string::npos) << text;
  sscanf(text.c_str() + at, "Shut down after %lld ticks", &ticks);
  std::string record = read_file(raw, "");
  ASSERT_GT(ticks, 1000);
  ASSERT_EQ((long long)record.size(), ticks * 1380);
  // The first tick plays the voice's silent start: silence is 128.
  for (int i = 0; i < 1380; i++) ASSERT_EQ((unsigned char)record[i], 128) << i;

  // rpm by tick from the telemetry (one row every 4 ticks).
  std::vector<std::pair<int, double>> rpm;
  std::istringstream rows(read_file(csv, ""));
  std::string row;
  std::getline(rows, row);
  while (std::getline(rows, row)) {
    int tick, slot;
    double x, y, z, speed, value;
    if (sscanf(row.c_str(), "%d,%d,%lf,%lf,%lf,%lf,%lf", &tick, &slot, &x, &y, &z, &speed, &value) == 7 && slot == 0)
      rpm.push_back({tick, value});
  }
  ASSERT_GT(rpm.size(), 100u);
  int first_tick = rpm.front().first;

  // Quarter-second windows of the left channel at 44100 Hz where the engine
  // held its speed; sound plays about 13 ticks after it was synthesised.
  const int window_ticks = 32, latency = 13;
  std::vector<Window> steady;
  for (long long start = 0; (start + window_ticks + latency) * 1380 <= (long long)record.size(); start += window_ticks) {
    double low = 1e9, high = 0, sum = 0;
    int n = 0;
    for (auto& [tick, value] : rpm)
      if (tick - first_tick >= start && tick - first_tick < start + window_ticks)
        low = std::min(low, value), high = std::max(high, value), sum += value, n++;
    if (n < 6 || high > low * 1.04) continue;
    std::vector<double> x;
    for (long long t = start + latency; t < start + latency + window_ticks; t++)
      for (int f = 0; f < 690; f += 2) x.push_back((unsigned char)record[t * 1380 + f * 2] - 128.0);
    steady.push_back({sum / n, fundamental(x)});
  }
  std::sort(steady.begin(), steady.end(), [](const Window& a, const Window& b) { return a.rpm < b.rpm; });
  std::ostringstream table;
  for (const Window& w : steady) table << w.rpm << " rpm: " << w.hertz << " Hz\n";
  ASSERT_GE(steady.size(), 2u) << table.str();
  ASSERT_GT(steady.back().rpm, steady.front().rpm * 1.5) << table.str();
  // A four-stroke fires every other turn: rpm / 120 Hz.
  for (const Window& w : steady) EXPECT_NEAR(w.hertz, w.rpm / 120, w.rpm / 120 * 0.1) << table.str();
  EXPECT_GT(steady.back().hertz, steady.front().hertz * 1.5) << table.str();
}

}  // namespace
