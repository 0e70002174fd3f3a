// The legacy echo through the engine while its controls move: the smoothed
// period, interval and feedback glide frame by frame, so a sweep of "MACRO"
// or "Legacy Echo Feedback" stays as smooth as the tone it repeats. Measured
// by the largest second difference of the output; read distances stepped once
// per 64-frame chunk gave 0.138 for the "MACRO" sweep and 0.00087 for the
// feedback sweep, against 0.0049 and 0.0004 with them moved every frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace {

using namespace vrindles;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct Roughness {
  double peak = 0.0;
  double rms = 0.0;
};

// A 220 Hz tone at 0.3 through REPEAT's legacy echo, wet only, with no
// drive, wear or chaos; the swept control holds its first value for a
// second, moves linearly once per 512-frame block, then holds its last.
Roughness SweepRoughness(WParam swept, double from, double to, double seconds) {
  auto engine = std::make_unique<VrindlesEngine>();
  engine->SetParam(kMode, 1);
  engine->SetParam(kRepeatEngine, 0);
  engine->SetParam(kMix, 1);
  engine->SetParam(kDrive, 0);
  engine->SetParam(kWear, 0);
  engine->SetParam(kChaos, 0);
  engine->SetParam(swept, from);
  engine->SetTempo(120.0);
  constexpr int kBlock = 512;
  engine->Init(kRate, kBlock);
  const int start = static_cast<int>(kRate);
  const int end = start + static_cast<int>(seconds * kRate);
  const int frames = end + static_cast<int>(kRate);
  std::vector<float> in(static_cast<std::size_t>(frames));
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 220.0 * static_cast<double>(i) / kRate));
  }
  std::vector<float> left(in.size()), right(in.size());
  for (int i = 0; i < frames; i += kBlock) {
    const double t = std::clamp(static_cast<double>(i - start) / static_cast<double>(end - start), 0.0, 1.0);
    engine->SetParam(swept, from + (to - from) * t);
    engine->SetHostBeatPosition(i * 2.0 / kRate);
    const auto at = static_cast<std::size_t>(i);
    engine->Process(&in[at], &in[at], &left[at], &right[at], std::min(kBlock, frames - i));
  }
  Roughness r;
  double sum = 0.0;
  std::size_t count = 0;
  for (const std::vector<float>* out : {&left, &right}) {
    for (std::size_t i = static_cast<std::size_t>(start); i < out->size(); ++i) {
      const double d = std::fabs(static_cast<double>((*out)[i]) - 2.0 * (*out)[i - 1] + (*out)[i - 2]);
      r.peak = std::max(r.peak, d);
      sum += d * d;
      ++count;
    }
  }
  r.rms = std::sqrt(sum / static_cast<double>(count));
  return r;
}

TEST(EchoSweep, ControlsMoveWithoutZipping) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    const char* name;
    WParam swept;
    double from;
    double to;
    double seconds;
    double peakBound;
    double rmsBound;
  };
  // Bounds some 1.5 to 3 times the frame-by-frame figures, well below the
  // chunked ones.
  const Case cases[] = {
      {"MACRO 0.3 to 0.8 in 0.5 s", kMacro, 0.3, 0.8, 0.5, 0.012, 3e-4},
      {"MACRO 0.3 to 0.8 in 2 s", kMacro, 0.3, 0.8, 2.0, 0.004, 1.5e-4},
      {"Legacy Echo Feedback 0 to 0.9 in 0.5 s", kLegacyEchoFeedback, 0.0, 0.9, 0.5, 0.0006, 3e-4},
  };
  for (const Case& c : cases) {
    const Roughness r = SweepRoughness(c.swept, c.from, c.to, c.seconds);
    EXPECT_LT(r.peak, c.peakBound) << c.name;
    EXPECT_LT(r.rms, c.rmsBound) << c.name;
  }
}

}  // namespace
