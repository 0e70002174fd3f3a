// Every LOOPS factory preset on a drum groove: no playback head may step from
// one sample to the next. The groove itself is free of steps, so a step is
// the looper's own: an unfaded segment edge, a cut without its fade-out, a
// hold or tail starting from the wrong value, a read jumping back inside its
// segment (heard through the pitch shifters before the edge fade).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "DrumGroove.h"
#include "FactoryPresets.h"
#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace vrindles {

struct VrindlesEngineProbe {
  VrindlesEngine& e;
  const LoopsMode& Live() const { return e.loops_; }
};

}  // namespace vrindles

using namespace vrindles;

namespace {

constexpr double kRate = 16000.0;
constexpr double kBpm = 120.0;
constexpr int kFrames = static_cast<int>(5.5 * kRate);

struct HeadTrace {
  std::vector<float> out[2];
};

// One head's output as it plays, frame by frame through the engine.
std::vector<HeadTrace> PlayPreset(const FactoryPresetRow& row) {
  auto e = std::make_unique<VrindlesEngine>();
  const auto push = [&] {
    for (int p = 0; p < kNumParams; ++p) e->SetParam(static_cast<WParam>(p), row.values[static_cast<std::size_t>(p)]);
    // The fuzz voice squares the groove off before the looper records it;
    // its edges would be replayed as steps that are not the looper's.
    e->SetParam(kDrive, 0.0);
    e->SetTempo(kBpm);
  };
  push();
  e->Init(kRate, 64);
  kadrune_test::DrumGroove groove;
  groove.sampleRate = kRate;
  groove.bpm = kBpm;
  std::vector<float> inL, inR;
  groove.Render(kFrames, inL, inR);

  const LoopsMode& m = VrindlesEngineProbe{*e}.Live();
  std::vector<HeadTrace> heads(LoopsMode::kHeads);
  kadrune_test::ScopedFlushDenormals ftz;
  for (int i = 0; i < kFrames; ++i) {
    push();
    e->SetHostBeatPosition(static_cast<double>(i) * kBpm / (60.0 * kRate));
    float oL = 0.0f, oR = 0.0f;
    e->Process(&inL[static_cast<std::size_t>(i)], &inR[static_cast<std::size_t>(i)], &oL, &oR, 1);
    for (int h = 0; h < LoopsMode::kHeads; ++h) {
      const LoopsMode::Head& head = m.heads_[static_cast<std::size_t>(h)];
      HeadTrace& t = heads[static_cast<std::size_t>(h)];
      t.out[0].push_back(static_cast<float>(head.lastOutL));
      t.out[1].push_back(static_cast<float>(head.lastOutR));
    }
  }
  return heads;
}

// A step: a change from one sample to the next of more than 2e-3, eight times
// the mean change over the 6 ms around it and four times the changes next to
// it. A steep stretch of the material (an attack read backwards at four times
// the speed) changes as much on the samples beside it; a step does not.
struct Step {
  int head, channel, frame;
  double size, ratio;
};

std::vector<Step> Steps(const std::vector<HeadTrace>& heads) {
  constexpr int kAround = 48;
  std::vector<Step> steps;
  for (int h = 0; h < static_cast<int>(heads.size()); ++h) {
    const HeadTrace& t = heads[static_cast<std::size_t>(h)];
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& x = t.out[c];
      std::vector<double> d(x.size(), 0.0);
      for (std::size_t i = 1; i < x.size(); ++i) d[i] = std::fabs(static_cast<double>(x[i]) - x[i - 1]);
      double window = 0.0;  // sum of d over [i - kAround, i + kAround]
      for (int i = 1; i <= 2 * kAround; ++i) window += d[static_cast<std::size_t>(i)];
      for (int i = kAround + 1; i + kAround + 1 < static_cast<int>(x.size()); ++i) {
        const double here = d[static_cast<std::size_t>(i)];
        const double mean = (window - here) / (2 * kAround);
        const std::size_t u = static_cast<std::size_t>(i);
        const double beside = std::max({d[u - 2], d[u - 1], d[u + 1], d[u + 2]});
        if (here > 2e-3 && here > 8.0 * mean && here > 4.0 * beside) {
          steps.push_back({h, c, i, here, here / mean});
        }
        window += d[static_cast<std::size_t>(i + kAround + 1)] - d[static_cast<std::size_t>(i - kAround)];
      }
    }
  }
  return steps;
}

}  // namespace

TEST(LoopsModeGroove, NoHeadStepsInAnyLoopsPreset) {
  int presets = 0;
  for (int p = 0; p < NumFactoryPresets(); ++p) {
    const FactoryPresetRow& row = *FactoryPresetAt(p);
    if (std::string(row.name).rfind("LOOPS", 0) != 0) continue;
    ++presets;
    SCOPED_TRACE(row.name);
    const std::vector<Step> steps = Steps(PlayPreset(row));
    for (std::size_t i = 0; i < steps.size() && i < 5; ++i) {
      const Step& s = steps[i];
      ADD_FAILURE() << "head " << s.head << (s.channel == 0 ? " left" : " right") << " steps by " << s.size << " ("
                    << s.ratio << " times its neighbours) at " << s.frame / kRate << " s";
    }
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps";
  }
  EXPECT_EQ(presets, 15);
}
