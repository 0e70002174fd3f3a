/*
 * Runs the whole engine and checks how it fades between its three modes. VrindlesEngineProbe reads
 * the mode weights and the looper's state directly, so the tests can step single frames and watch
 * a weight move. ScriptedRun plays one fixed session of parameter, tempo and beat changes over
 * seeded noise; the determinism test repeats it on fresh and re-initialised engines and compares
 * the bits. A mode set before Init is the starting mode, while one set after a processed frame
 * starts a fade.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace vrindles {

// White-box view of the mode cross-fade.
struct VrindlesEngineProbe {
  VrindlesEngine& e;
  float Weight(int m) const { return e.weight_[static_cast<std::size_t>(m)][0]; }
  const LoopsMode& Loops() const { return e.loops_; }
};

}  // namespace vrindles

using namespace vrindles;

namespace {

// Dividing a 32-bit draw by 2^31 and subtracting 1 maps it to -1..1: a draw of 3221225472 gives
// 1.5 - 1 = 0.5, or 0.25 at the default scale. Equal seeds give equal vectors, which the
// determinism test relies on.
std::vector<float> Noise(std::size_t n, std::uint32_t seed, float scale = 0.5f) {
  std::vector<float> v(n);
  for (float& x : v) x = scale * static_cast<float>(static_cast<double>(NextXorshift(seed)) / 2147483648.0 - 1.0);
  return v;
}

std::unique_ptr<VrindlesEngine> MakeEngine(double rate = 48000.0, int block = 256) {
  auto e = std::make_unique<VrindlesEngine>();
  e->Init(rate, block);
  return e;
}

// One scripted host session; returns the rendered output of both sides, back to back.
std::vector<float> ScriptedRun(VrindlesEngine& e, std::uint32_t seed) {
  kadrune_test::ScopedFlushDenormals ftz;
  const int block = 256;
  const std::vector<float> inL = Noise(48000 * 6, seed), inR = Noise(48000 * 6, seed + 1);
  std::vector<float> out(inL.size() * 2);
  double beat = 0.0;
  e.SetParam(kChaos, 1.0);
  e.SetParam(kSync, 1.0);
  // 288000 frames are exactly 1125 blocks of 256; a length that is not a multiple would make the
  // last block run past the buffers.
  for (std::size_t s = 0, blockIndex = 0; s < inL.size(); s += block, ++blockIndex) {
    // Mode changes, some in mid-fade; seed changes; engine and stereo toggles.
    if (blockIndex % 50 == 0) e.SetParam(kMode, static_cast<double>((blockIndex / 50) % 3));
    // Five blocks are 1280 frames, about 27 ms, so the fade begun at the multiple of 50 is still
    // running. Block 50 selects mode 1 and block 55 mode 0.
    if (blockIndex % 50 == 5) e.SetParam(kMode, static_cast<double>((blockIndex / 50 + 2) % 3));
    if (blockIndex % 120 == 60) e.SetParam(kChaosSeed, static_cast<double>(blockIndex % 99));
    if (blockIndex % 70 == 30) e.SetParam(kRepeatEngine, (blockIndex / 70) % 2 ? 1.0 : 0.0);
    if (blockIndex % 90 == 45) e.SetParam(kEchoPreserveStereo, (blockIndex / 90) % 2 ? 1.0 : 0.0);
    // Each block adds about 0.0114 beats, so the position is near 4.55 here and drops to about
    // -2.45: the jump also covers negative beats.
    if (blockIndex == 400) beat -= 7.0;  // the host jumps back
    e.SetTempo(128.0);
    e.SetHostBeatPosition(beat);
    e.Process(inL.data() + s, inR.data() + s, out.data() + s, out.data() + inL.size() + s, block);
    beat += block * 128.0 / 60.0 / 48000.0;
  }
  return out;
}

}  // namespace

TEST(ModeBlend, FirstFrameCarriesTheSelectedModeAlone) {
  for (int mode = 0; mode < 3; ++mode) {
    auto e = std::make_unique<VrindlesEngine>();
    e->SetParam(kMode, mode);
    e->Init(48000.0, 64);
    float in[1] = {0.1f}, out[1];
    e->Process(in, in, out, out, 1);
    VrindlesEngineProbe probe{*e};
    for (int m = 0; m < 3; ++m) EXPECT_EQ(probe.Weight(m), m == mode ? 1.0f : 0.0f) << mode << " " << m;
  }
}

TEST(ModeBlend, WeightsSumToOneUnderRandomModeChanges) {
  auto e = MakeEngine(48000.0, 1);
  VrindlesEngineProbe probe{*e};
  std::mt19937 rng(7);
  float in[1] = {0.0f}, out[1];
  kadrune_test::ScopedFlushDenormals ftz;
  int faded = 0;
  for (int i = 0; i < 48000 * 3; ++i) {
    if (rng() % 4000 == 0) e->SetParam(kMode, static_cast<double>(rng() % 3));
    e->Process(in, in, out, out, 1);
    const double sum = static_cast<double>(probe.Weight(0)) + probe.Weight(1) + probe.Weight(2);
    ASSERT_NEAR(sum, 1.0, 1e-6) << "frame " << i;
    // Counts frames in mid-fade, because a sum of one would also hold if no fade ever took place.
    if (probe.Weight(0) > 0.0f && probe.Weight(0) < 1.0f) ++faded;
  }
  EXPECT_GT(faded, 0);
}

TEST(ModeBlend, FadedOutModeStopsAfterAboutFadeLength) {
  auto e = MakeEngine(48000.0, 1);
  VrindlesEngineProbe probe{*e};
  float in[1] = {0.0f}, out[1];
  // One frame in mode 0 gives it full weight, so the change that follows fades instead of setting
  // the starting mode.
  e->Process(in, in, out, out, 1);
  e->SetParam(kMode, 2.0);
  int lastActive = -1;
  for (int i = 0; i < 48000; ++i) {
    e->Process(in, in, out, out, 1);
    if (static_cast<double>(probe.Weight(0)) > 1e-4) lastActive = i;
  }
  // exp(-t / 30 ms) reaches 1e-4 after 30 ms * ln(1e4), about 276 ms.
  EXPECT_NEAR(lastActive, 0.03 * std::log(1e4) * 48000.0, 48.0);
}

TEST(ModeBlend, FrozenLoopSurvivesSwitchingAwayAndAnUnfrozenOneKeepsRecording) {
  for (bool frozen : {true, false}) {
    auto e = std::make_unique<VrindlesEngine>();
    e->SetParam(kMode, 2.0);
    e->SetParam(kLoopFreeze, 1.0);
    e->Init(48000.0, 512);
    VrindlesEngineProbe probe{*e};
    const std::vector<float> in = Noise(48000 * 4, 99);
    std::vector<float> outL(512), outR(512);
    kadrune_test::ScopedFlushDenormals ftz;
    std::size_t s = 0;
    for (; s + 512 <= in.size() && !probe.Loops().captured_; s += 512) {
      e->Process(in.data() + s, in.data() + s, outL.data(), outR.data(), 512);
    }
    ASSERT_TRUE(probe.Loops().captured_);
    if (!frozen) e->SetParam(kLoopFreeze, 0.0);
    e->SetParam(kMode, 0.0);
    const std::vector<float> ringBefore = probe.Loops().ringL_;
    // 100 blocks last about 1.07 s, well beyond the 276 ms fade, so the ring is also checked after
    // the looper has faded out. The wrap keeps s + 512 inside the input.
    for (int k = 0; k < 100; ++k, s = (s + 512) % (in.size() - 512)) {
      e->Process(in.data() + s, in.data() + s, outL.data(), outR.data(), 512);
    }
    if (frozen) {
      EXPECT_TRUE(probe.Loops().captured_);
      EXPECT_EQ(probe.Loops().ringL_, ringBefore);
    } else {
      EXPECT_FALSE(probe.Loops().captured_);
      EXPECT_NE(probe.Loops().ringL_, ringBefore);
    }
  }
}

TEST(ModeBlend, EndToEndDeterminismAcrossModesAndReinit) {
  auto a = MakeEngine();
  auto b = MakeEngine();
  const std::vector<float> ra = ScriptedRun(*a, 5);
  std::vector<float> rb;
  {
    kadrune_test::ScopedAllocCounter counter;
    rb = ScriptedRun(*b, 5);
    // The only allocations are the test's own input and output vectors.
    EXPECT_EQ(counter.Count(), 3u);
  }
  ASSERT_EQ(ra.size(), rb.size());
  EXPECT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(float)), 0);
  // A third engine that ran other material, then was re-initialised, matches.
  auto c = MakeEngine(44100.0, 100);
  ScriptedRun(*c, 77);
  // ScriptedRun leaves parameters changed, so they go back to their defaults before Init;
  // otherwise the third run would start from other settings than the first.
  for (int i = 0; i < kNumParams; ++i) c->SetParam(static_cast<WParam>(i), kSpecs[static_cast<std::size_t>(i)].def);
  c->Init(48000.0, 256);
  const std::vector<float> rc = ScriptedRun(*c, 5);
  EXPECT_EQ(std::memcmp(ra.data(), rc.data(), ra.size() * sizeof(float)), 0);
  // Silent renders would compare equal as well, so the session must also have produced sound.
  double energy = 0.0;
  for (float x : ra) energy += static_cast<double>(x) * x;
  EXPECT_GT(energy, 1.0);
}
