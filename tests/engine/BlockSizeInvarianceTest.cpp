// A host renders with whatever buffer it likes, and an offline bounce must
// sound like playback: the same input, tempo and host position rendered in
// blocks of any size give the same samples, bit for bit, in every mode, with
// "Sync" on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DrumGroove.h"
#include "FpEnv.h"
#include "GoldenRender.h"
#include "VrindlesEngine.h"

namespace {

using namespace vrindles;

constexpr double kRate = 48000.0;

struct Scene {
  const char* name;
  double bpm;
  double startBeat;
  double seconds;
  std::vector<std::pair<WParam, double>> params;
};

// TREM, REPEAT, the legacy echo (REPEAT with "Repeat Engine" off) and LOOPS, at
// tempos whose divisions fall between frames (97 and 133 BPM) and one where
// they land on frames (120), with straight, triplet and 1/32 divisions, the
// chaos walk high enough to move the tremolo's events and the looper's
// anchors, and the looper's LFO motion. Short, as it also runs under the
// sanitizers.
const Scene kScenes[] = {
    {"trem", 97.0, 0.0, 1.0, {{kMode, 0}, {kSyncDivision, 7}, {kChaos, 0.9}}},
    {"trem-triplet", 133.0, 2.3, 0.8, {{kMode, 0}, {kSyncDivision, 13}, {kChaos, 0.6}}},
    {"repeat", 120.0, 0.7, 1.2, {{kMode, 1}, {kSyncDivision, 1}, {kRepeatCount, 8}, {kChaos, 0.7}}},
    {"echo", 97.0, 1.1, 1.2, {{kMode, 1}, {kRepeatEngine, 0}, {kSyncDivision, 12}, {kChaos, 0.8}}},
    {"loops", 120.0, 0.0, 1.6, {{kMode, 2}, {kChaos, 0.9}}},
    {"loops-32nd-lfo", 97.0, 5.9, 1.2, {{kMode, 2}, {kSyncDivision, 0}, {kChaos, 0.6}, {kLoopLFOMotion, 1}}},
};

constexpr int kBlockSizes[] = {1, 7, 64, 96, 512, 4096};

struct Stereo {
  std::vector<float> left, right;
};

Stereo Material(int frames) {
  Stereo m{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
  kadrune_test::ToneNoiseMaterial source(kRate);
  for (std::size_t i = 0; i < m.left.size(); ++i) source.Next(m.left[i], m.right[i]);
  return m;
}

// A host with the given buffer size: every block carries the tempo and the
// position of its first frame, counted from the frames already played.
Stereo Render(const Scene& s, bool sync, int block, const Stereo& in) {
  const int frames = static_cast<int>(in.left.size());
  auto engine = std::make_unique<VrindlesEngine>();
  for (const auto& [p, v] : s.params) engine->SetParam(p, v);
  engine->SetParam(kSync, sync ? 1.0 : 0.0);
  engine->SetTempo(s.bpm);
  engine->Init(kRate, block);
  Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.right.size())};
  for (int i = 0; i < frames; i += block) {
    const int n = std::min(block, frames - i);
    engine->SetHostBeatPosition(s.startBeat + i * s.bpm / 60.0 / kRate);
    const auto at = static_cast<std::size_t>(i);
    engine->Process(&in.left[at], &in.right[at], &out.left[at], &out.right[at], n);
  }
  return out;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Where two renders part: the first frame whose bits differ, how many frames
// differ, and the largest difference.
std::string Difference(const Stereo& a, const Stereo& b) {
  std::size_t first = a.left.size();
  std::size_t count = 0;
  double peak = 0.0;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    const double d = std::max(std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i]));
    if (!SameBits(a.left[i], b.left[i]) || !SameBits(a.right[i], b.right[i])) {
      first = std::min(first, i);
      ++count;
    }
    peak = std::max(peak, d);
  }
  if (count == 0) return {};
  char text[128];
  std::snprintf(text, sizeof text, "parts at %.4f s, %zu frames differ, peak difference %.3g",
                static_cast<double>(first) / kRate, count, peak);
  return text;
}

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name << " at " << s.bpm << " BPM"; }

class BlockSizeInvariance : public ::testing::TestWithParam<Scene> {};

TEST_P(BlockSizeInvariance, RendersAlikeAtAnyHostBlockSizeWithSyncOnAndOff) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Scene& s = GetParam();
  const Stereo in = Material(static_cast<int>(s.seconds * kRate));
  for (bool sync : {true, false}) {
    const Stereo reference = Render(s, sync, kBlockSizes[0], in);
    for (int block : kBlockSizes) {
      if (block == kBlockSizes[0]) continue;
      const std::string diff = Difference(reference, Render(s, sync, block, in));
      EXPECT_TRUE(diff.empty()) << s.name << (sync ? " synced" : " free") << ", blocks of " << block
                                << " against blocks of 1: " << diff;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, BlockSizeInvariance, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<Scene>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Synced modes on a drum groove, at the full mix, long enough for the
// tremolo's pull to lock onto the beat: from then on each frame's LFO phase
// follows the grid's, so a grid phase whose rounding depends on where the
// host's blocks begin shows as single ulps here and there, which the short
// scenes above never reach.
const Scene kGrooveScenes[] = {
    {"trem", 120.0, 0.0, 8.0, {{kMode, 0}, {kChaos, 0.0}, {kMix, 1.0}}},
    {"trem-chaos", 97.0, 0.0, 8.0, {{kMode, 0}, {kChaos, 0.9}, {kMix, 1.0}}},
    {"trem-triplet", 133.0, 3.7, 8.0, {{kMode, 0}, {kSyncDivision, 14}, {kChaos, 0.5}, {kTremStereoPhase, 90}, {kMix, 1.0}}},
    {"repeat", 97.0, 0.0, 8.0, {{kMode, 1}, {kSyncDivision, 2}, {kChaos, 0.6}, {kMix, 1.0}}},
    {"echo", 97.0, 0.0, 8.0, {{kMode, 1}, {kRepeatEngine, 0}, {kSyncDivision, 4}, {kChaos, 0.9}, {kMix, 1.0}}},
    {"loops", 97.0, 0.0, 8.0, {{kMode, 2}, {kSyncDivision, 4}, {kChaos, 0.6}, {kMix, 1.0}}},
};

constexpr int kGrooveBlockSizes[] = {1, 64, 96, 512, 4096};

class SyncedGrooveBlockSizeInvariance : public ::testing::TestWithParam<Scene> {};

TEST_P(SyncedGrooveBlockSizeInvariance, RendersTheSameBitsAtAnyHostBlockSize) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Scene& s = GetParam();
  kadrune_test::DrumGroove groove;
  groove.bpm = s.bpm;
  Stereo in;
  groove.Render(static_cast<int>(s.seconds * kRate), in.left, in.right);
  const Stereo reference = Render(s, true, kGrooveBlockSizes[0], in);
  for (int block : kGrooveBlockSizes) {
    if (block == kGrooveBlockSizes[0]) continue;
    const std::string diff = Difference(reference, Render(s, true, block, in));
    EXPECT_TRUE(diff.empty()) << s.name << ", blocks of " << block << " against blocks of 1: " << diff;
  }
}

INSTANTIATE_TEST_SUITE_P(SyncedModes, SyncedGrooveBlockSizeInvariance, ::testing::ValuesIn(kGrooveScenes),
                         [](const ::testing::TestParamInfo<Scene>& param) {
                           std::string name = param.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
