/*
 * Checks the engine's parameter handling, helper maths, gate, gain smoothing, repeatability and
 * allocation behaviour through its public calls. Audio tests mostly build an engine with
 * MakeEngine, which sets parameters before Init, then stream buffers through Render, which
 * supplies tempo and beat position ahead of each Process call. That order matters: values set
 * before Init apply from the first frame, while later changes glide. Render keeps no state of its
 * own between calls, so an engine rendered twice carries on from its earlier audio but sees the
 * beat restart at zero.
 */
#include "VrindlesEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

using namespace vrindles;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Dividing by 2^32 and subtracting 0.5 centres the noise on zero, with a peak of about 0.5. The
// seed is a local copy, so calling again with the same seed repeats the sequence and tests can
// compare runs.
std::vector<float> Noise(std::size_t n, std::uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) x = static_cast<float>(static_cast<double>(NextXorshift(seed)) / 4294967296.0 - 0.5);
  return v;
}

struct Rendered {
  std::vector<float> left, right;
};

// Plays a block sequence through an engine as a host would.
Rendered Render(VrindlesEngine& engine, const std::vector<float>& inL, const std::vector<float>& inR, int block) {
  kadrune_test::ScopedFlushDenormals ftz;
  Rendered out{std::vector<float>(inL.size()), std::vector<float>(inR.size())};
  double beat = 0.0;
  // The last block may be short: 48000 frames in blocks of 512 end with one of 384. The block size
  // must be positive, or the loop would not advance.
  for (std::size_t s = 0; s < inL.size(); s += static_cast<std::size_t>(block)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), inL.size() - s));
    engine.SetTempo(120.0);
    engine.SetHostBeatPosition(beat);
    engine.Process(inL.data() + s, inR.data() + s, out.left.data() + s, out.right.data() + s, n);
    // 120 BPM is 2 beats per second, so 512 frames advance the position by about 0.0213 beats. The
    // 48000 here must match the rate MakeEngine passes to Init.
    beat += n * 2.0 / 48000.0;
  }
  return out;
}

// Blocks rendered through the returned engine must not exceed the 512 frames given to Init.
std::unique_ptr<VrindlesEngine> MakeEngine(std::initializer_list<std::pair<WParam, double>> settings) {
  auto e = std::make_unique<VrindlesEngine>();
  for (auto [p, v] : settings) e->SetParam(p, v);
  e->Init(48000.0, 512);
  return e;
}

}  // namespace

TEST(ParamTable, RowsNamesRangesAndDefaults) {
  // This is an ASSERT because the lines below index the table.
  ASSERT_EQ(kSpecs.size(), 41u);
  EXPECT_STREQ(kSpecs[kDrive].name, "DRIVE");
  EXPECT_STREQ(kSpecs[kLoopOctaveDir].name, "Loop Octave Dir");
  EXPECT_STREQ(kSpecs[kLoopLFOMotion].name, "Loop LFO Motion");
  EXPECT_EQ(kSpecs[kLevel].min, -12.0);
  EXPECT_EQ(kSpecs[kLevel].max, 12.0);
  EXPECT_EQ(kSpecs[kRepeatFeedback].max, 0.95);
  EXPECT_EQ(kSpecs[kLegacyEchoFeedback].max, 0.9);
  EXPECT_EQ(kSpecs[kRepeatDecay].def, 0.85);
  EXPECT_EQ(kSpecs[kChaosSeed].max, 99.0);
  for (const WParamSpec& s : kSpecs) {
    EXPECT_LE(s.min, s.def) << s.name;
    EXPECT_LE(s.def, s.max) << s.name;
  }
  // The defaults must be readable without Init having been called.
  VrindlesEngine e;
  for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(e.Param(static_cast<WParam>(i)), kSpecs[static_cast<std::size_t>(i)].def);
}

TEST(SetParam, IgnoresBadIndicesAndNonFiniteValuesAndClamps) {
  VrindlesEngine e;
  // 41 is the first index past the table; the cast of -1 below gives 4294967295, the far end of
  // the range. Neither may change a stored value.
  e.SetParam(static_cast<WParam>(41), 1.0);
  const int minusOne = -1;
  e.SetParam(static_cast<WParam>(static_cast<std::uint32_t>(minusOne)), 1.0);
  for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(e.Param(static_cast<WParam>(i)), kSpecs[static_cast<std::size_t>(i)].def);
  // The 3.0 must survive all three non-finite writes. Clamping infinity instead of ignoring it
  // would leave 12 or -12.
  e.SetParam(kLevel, 3.0);
  e.SetParam(kLevel, kNaN);
  e.SetParam(kLevel, kInf);
  e.SetParam(kLevel, -kInf);
  EXPECT_EQ(e.Param(kLevel), 3.0);
  e.SetParam(kLevel, 20.0);
  EXPECT_EQ(e.Param(kLevel), 12.0);
  e.SetParam(kLevel, -40.0);
  EXPECT_EQ(e.Param(kLevel), -12.0);
}

TEST(EngineHelpers, ConventionTable) {
  // Mode values round to the nearest index with halves going up, so 0.5 selects the second mode
  // and 0.49 the first. Values outside the range land on the nearest end.
  EXPECT_EQ(VrindlesEngine::ModeIndexFromParam(0.5), kRepeat);
  EXPECT_EQ(VrindlesEngine::ModeIndexFromParam(1.5), kLoops);
  EXPECT_EQ(VrindlesEngine::ModeIndexFromParam(0.49), kTrem);
  EXPECT_EQ(VrindlesEngine::ModeIndexFromParam(-3.0), kTrem);
  EXPECT_EQ(VrindlesEngine::ModeIndexFromParam(7.0), kLoops);
  // Infinity yields the 120 fallback, not the 999 ceiling; only finite tempos are clamped.
  EXPECT_EQ(VrindlesEngine::ClampBpm(kNaN), 120.0);
  EXPECT_EQ(VrindlesEngine::ClampBpm(kInf), 120.0);
  EXPECT_EQ(VrindlesEngine::ClampBpm(10.0), 20.0);
  EXPECT_EQ(VrindlesEngine::ClampBpm(1000.0), 999.0);
  EXPECT_EQ(VrindlesEngine::ClampBpm(120.5), 120.5);
  // Inputs of 1 and -1 reach the two ends of the range, about 0.05 * 24 = 1.2 and 0.05. The
  // comparison has no tolerance, so rearranging the arithmetic can fail it through rounding alone.
  EXPECT_EQ(VrindlesEngine::ExpMap(1.0, 0.05, 1.2), 0.05 * 23.999999999999996);
  EXPECT_EQ(VrindlesEngine::ExpMap(-1.0, 0.05, 1.2), 0.05);
  EXPECT_EQ(VrindlesEngine::Smoothstep01(0.5), 0.5);
  EXPECT_EQ(VrindlesEngine::Smoothstep01(2.0), 1.0);
  EXPECT_EQ(VrindlesEngine::Clamp01(-0.1), 0.0);
}

TEST(EngineInit, InvalidRatesAndSizesFallBack) {
  // Rate and block size fall back independently: an infinite rate becomes 48000 while its block of
  // 1 is kept. 768000 is the highest rate accepted, and 768001 falls back.
  struct Case {
    double rate;
    int block;
    double wantRate;
    int wantBlock;
  } cases[] = {{0, 0, 48000, 512}, {kNaN, -5, 48000, 512}, {96000, 64, 96000, 64},
               {kInf, 1, 48000, 1}, {768001, 8, 48000, 8}, {768000, 8, 768000, 8}};
  for (const Case& c : cases) {
    auto e = std::make_unique<VrindlesEngine>();
    e->Init(c.rate, c.block);
    EXPECT_EQ(e->SampleRate(), c.wantRate) << c.rate;
    EXPECT_EQ(e->MaxBlock(), c.wantBlock) << c.block;
  }
}

TEST(EngineProcess, ZeroFramesLeavesOutputsUntouched) {
  auto e = MakeEngine({});
  float in[4] = {1, 1, 1, 1};
  // The 7s differ from both silence and the input of 1, so clearing the outputs or copying the
  // input through would show.
  float outL[4] = {7, 7, 7, 7}, outR[4] = {7, 7, 7, 7};
  e->Process(in, in, outL, outR, 0);
  e->Process(in, in, outL, outR, -3);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(outL[i], 7.0f);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(outR[i], 7.0f);
}

TEST(EngineProcess, MixZeroIsTheDryPathAtAnyLevel) {
  auto e = MakeEngine({{kMix, 0.0}, {kLevel, 12.0}, {kDrive, 0.0}, {kWear, 0.0}});
  const std::vector<float> l = Noise(4096, 3), r = Noise(4096, 4);
  const Rendered out = Render(*e, l, r, 256);
  // Equality is exact, so at mix 0 the 12 dB of level must not leak in, and mix must not glide
  // from another value at the start.
  EXPECT_EQ(out.left, l);
  EXPECT_EQ(out.right, r);
}

TEST(EngineProcess, LevelScalesTheWetPathFromTheFirstFrame) {
  auto e = MakeEngine({{kMix, 1.0}, {kLevel, -12.0}, {kDrive, 0.0}, {kWear, 0.0}, {kTremDepth, 0.0}});
  const std::vector<float> l(2048, 0.5f), r(2048, -0.25f);
  const Rendered out = Render(*e, l, r, 512);
  const double g = std::pow(10.0, -12.0 / 20.0);
  EXPECT_NEAR(g, 0.251, 0.001);
  // The gain is about 0.2512, so 0.5 becomes about 0.1256 at frame 0. A level that glided in from
  // 0 dB would start near 0.5.
  EXPECT_FLOAT_EQ(out.left[0], static_cast<float>(0.5f * g));
  EXPECT_FLOAT_EQ(out.right[2047], static_cast<float>(-0.25f * g));
}

TEST(EngineProcess, MixAndLevelGlideWithTheirTimeConstants) {
  auto e = MakeEngine({{kMix, 0.0}, {kDrive, 0.0}, {kWear, 0.0}, {kTremDepth, 0.0}});
  const std::vector<float> one(480, 1.0f), zero(480, 0.0f);
  // Dry is 1 on the left and the wet path carries the same 1; set dry apart
  // from wet with Level so the mix shows: wet = dry * level gain.
  Render(*e, one, zero, 480);
  // The engine has already processed audio, so these two changes glide instead of jumping.
  e->SetParam(kMix, 1.0);
  e->SetParam(kLevel, -12.0);
  const Rendered out = Render(*e, one, zero, 480);
  // After 10 ms (480 frames) the mix is 1 - 1/e of the way, the level 1 - 1/e^(1/2).
  const double mix = 1.0 - std::exp(-1.0);
  // Level glides as a linear gain, not in decibels. Here mix is about 0.632 and gain about 0.705,
  // giving roughly 0.368 + 0.446 = 0.814.
  const double gain = 1.0 + (std::pow(10.0, -0.6) - 1.0) * (1.0 - std::exp(-0.5));
  EXPECT_NEAR(out.left[479], (1.0 - mix) + gain * mix, 2e-3);
}

TEST(InputGate, ShutsBelowAndPassesAboveItsThreshold) {
  struct Case {
    float level;
    bool open;
  } cases[] = {{0.05f, false}, {0.09f, false}, {0.2f, true}, {0.5f, true}};
  for (const Case& c : cases) {
    auto e = MakeEngine({{kInputGate, 1.0}, {kMix, 0.0}, {kDrive, 0.0}});
    const std::vector<float> in(48000, c.level);
    const Rendered out = Render(*e, in, in, 512);
    // Only the last of 48000 frames is checked, which gives the gate a full second to settle. A
    // shut gate must reach exact zero and an open one must return the input unaltered.
    EXPECT_EQ(out.left.back(), c.open ? c.level : 0.0f) << c.level;
  }
}

TEST(InputGate, NonFiniteInputAndTinyThresholdNeverPoisonTheChain) {
  // 1e-320 is a subnormal double: above zero, yet small enough to vanish when denormals are
  // flushed.
  auto e = MakeEngine({{kInputGate, 1e-320}, {kMix, 0.0}, {kDrive, 0.0}});
  std::vector<float> in(1024, 0.25f);
  in[10] = std::numeric_limits<float>::quiet_NaN();
  in[11] = std::numeric_limits<float>::infinity();
  const Rendered out = Render(*e, in, in, 64);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out.left[i])) << i;
  }
  // The NaN frame comes out as silence, and the final 0.25 shows that the bad samples left nothing
  // behind in the gate's state.
  EXPECT_EQ(out.left[10], 0.0f);
  EXPECT_EQ(out.left.back(), 0.25f);
}

TEST(EngineDeterminism, TwoEnginesFedAlikeGiveIdenticalBytes) {
  const std::vector<float> l = Noise(48000, 11), r = Noise(48000, 12);
  auto a = MakeEngine({{kChaos, 1.0}, {kWear, 1.0}, {kDrive, 0.7}});
  auto b = MakeEngine({{kChaos, 1.0}, {kWear, 1.0}, {kDrive, 0.7}});
  const Rendered ra = Render(*a, l, r, 100);
  const Rendered rb = Render(*b, l, r, 100);
  // Comparing bytes is stricter than comparing floats, since it also tells 0.0 from -0.0.
  ASSERT_EQ(std::memcmp(ra.left.data(), rb.left.data(), l.size() * sizeof(float)), 0);
  ASSERT_EQ(std::memcmp(ra.right.data(), rb.right.data(), r.size() * sizeof(float)), 0);
  // Re-initialising after other material starts over from the same state.
  Render(*a, r, l, 333);
  // Init must clear the audio state yet keep the chaos, wear and drive settings, as they are not
  // set again before the comparison.
  a->Init(48000.0, 512);
  const Rendered again = Render(*a, l, r, 100);
  EXPECT_EQ(again.left, ra.left);
  EXPECT_EQ(again.right, ra.right);
}

TEST(EngineRealTime, ProcessAllocatesNothingAfterInit) {
  auto e = MakeEngine({{kChaos, 1.0}, {kWear, 1.0}});
  const std::vector<float> l = Noise(8192, 5), r = Noise(8192, 6);
  std::vector<float> oL(8192), oR(8192);
  kadrune_test::ScopedFlushDenormals ftz;
  // Counting starts after the engine and buffers exist. Process is called directly because Render
  // allocates its output vectors. Mode changes fall inside the counted region too.
  kadrune_test::ScopedAllocCounter counter;
  for (int mode = 0; mode < 3; ++mode) {
    e->SetParam(kMode, mode);
    for (int s = 0; s < 8192; s += 512) e->Process(l.data() + s, r.data() + s, oL.data() + s, oR.data() + s, 512);
  }
  EXPECT_EQ(counter.Count(), 0u);
}

TEST(EngineRouting, FirstBlockStartsEveryStageAtItsRoutedSettings) {
  // With the tremolo at depth 0 (and no chaos vibrato) and every other stage at rest, the output is
  // the input from the first frame: nothing glides in from construction values.
  auto e = MakeEngine(
      {{kMode, 0.0}, {kTremDepth, 0.0}, {kChaos, 0.0}, {kDrive, 0.0}, {kWear, 0.0}, {kInputGate, 0.0}, {kMix, 1.0}});
  const std::vector<float> l = Noise(4800, 21), r = Noise(4800, 22);
  // With mix at 1 this is the wet path, and it must still match the input exactly.
  const Rendered out = Render(*e, l, r, 512);
  EXPECT_EQ(out.left, l);
  EXPECT_EQ(out.right, r);

  // A stage that is on from the start is at full strength on its first
  // frames, not gliding in from its constructed bypass.
  auto fuzz = MakeEngine({{kDrive, 1.0}, {kDriveVoice, 1.0}, {kMix, 0.0}});
  std::vector<float> sine(480);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  const Rendered driven = Render(*fuzz, sine, sine, 480);
  // Mix is 0 here, so drive must also act on the dry signal. Over frames 20 to 199, within about
  // the first 4 ms, the summed difference from the input must exceed half the input's summed
  // magnitude.
  double changed = 0.0, level = 0.0;
  for (std::size_t i = 20; i < 200; ++i) {
    changed += std::fabs(driven.left[i] - sine[i]);
    level += std::fabs(sine[i]);
  }
  EXPECT_GT(changed, 0.5 * level);
}
