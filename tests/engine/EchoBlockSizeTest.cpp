// The legacy echo's shifted heads (WSOLA shifters on the synced long heads,
// moving reads on the others), per side and in the middle, with every chaos
// event, under a running host: rendered through the engine in blocks of any
// size, the same input gives the same samples, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "FpEnv.h"
#include "GoldenRender.h"
#include "VrindlesEngine.h"

namespace {

using namespace vrindles;

constexpr double kRate = 48000.0;

struct Stereo {
  std::vector<float> left, right;
};

Stereo Render(const std::vector<std::pair<WParam, double>>& params, double bpm, int block, int frames) {
  auto engine = std::make_unique<VrindlesEngine>();
  for (const auto& [p, v] : params) engine->SetParam(p, v);
  engine->SetTempo(bpm);
  engine->Init(kRate, block);
  kadrune_test::ToneNoiseMaterial source(kRate);
  Stereo in{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
  for (std::size_t i = 0; i < in.left.size(); ++i) source.Next(in.left[i], in.right[i]);
  Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
  for (int i = 0; i < frames; i += block) {
    const int n = std::min(block, frames - i);
    engine->SetHostBeatPosition(0.75 + i * bpm / 60.0 / kRate);
    const auto at = static_cast<std::size_t>(i);
    engine->Process(&in.left[at], &in.right[at], &out.left[at], &out.right[at], n);
  }
  return out;
}

TEST(EchoBlockSize, ShiftedHeadsRenderAlikeAtAnyHostBlockSize) {
  kadrune_test::ScopedFlushDenormals ftz;
  const int frames = static_cast<int>(1.2 * kRate);
  for (double preserve : {0.0, 1.0}) {
    // "1/8" at 133 BPM: the heads from the second on are long enough for the
    // shifters at an octave up.
    const std::vector<std::pair<WParam, double>> params = {
        {kMode, 1},  {kRepeatEngine, 0}, {kEchoPreserveStereo, preserve}, {kLegacyEchoRepeats, 8},
        {kSync, 1},  {kSyncDivision, 2}, {kShape, 1},                     {kChaos, 1},
        {kWear, 0.6}, {kDrive, 0.5}};
    const Stereo reference = Render(params, 133.0, 1, frames);
    for (int block : {7, 96, 512}) {
      const Stereo got = Render(params, 133.0, block, frames);
      EXPECT_EQ(std::memcmp(reference.left.data(), got.left.data(), reference.left.size() * sizeof(float)), 0)
          << "preserve stereo " << preserve << ", blocks of " << block;
      EXPECT_EQ(std::memcmp(reference.right.data(), got.right.data(), reference.right.size() * sizeof(float)), 0)
          << "preserve stereo " << preserve << ", blocks of " << block;
    }
  }
}

}  // namespace
