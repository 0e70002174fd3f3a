/*
 * Checks three tape models, a modulated delay, a saturator and a head equaliser, against
 * closed-form values and measured output. Most tests set the parameters first and then call Init,
 * which starts the smoothers on those settings, so the first frame already runs at the target.
 * Audio is then processed in place, one frame per call, and the test inspects either the samples
 * or the model's exposed state. The last two tests run against both the saturator and the
 * equaliser, which share the same bypass behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DspPrimitives.h"
#include "FpEnv.h"
#include "TapeHeadEQ.h"
#include "TapeMag.h"
#include "TapeMotion.h"

using vrindles::TapeHeadEQ;
using vrindles::TapeMag;
using vrindles::TapeMotion;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Maps each 32-bit draw onto -1 to 1 and scales it: a draw of 2^31 gives 0. The same seed repeats
// the same signal, so failures are reproducible.
std::vector<float> Noise(int n, std::uint32_t seed, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::uint32_t s = seed;
  for (float& x : v) x = scale * static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) * 0x1p-31 - 1.0);
  return v;
}

template <typename Model>
void RunFrames(Model& m, float* data, int n) {
  for (int i = 0; i < n; ++i) m.Process(data + i, 1);
}

// Compares bytes rather than values, so -0.0 and +0.0 count as different, which a float comparison
// would let through.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Steady-state gain in dB of a model for a sine, measured after it settles.
template <typename Model>
double SineGainDb(Model& m, double hz, double rate) {
  // One second to settle, then half a second of peaks. At 48000 Hz an 80 Hz cycle is 600 samples
  // and a 12 kHz cycle is 4, so both sines are sampled right at their crests.
  const int settle = static_cast<int>(rate);
  const int measure = static_cast<int>(rate / 2);
  double inPeak = 0.0;
  double outPeak = 0.0;
  for (int i = 0; i < settle + measure; ++i) {
    float x = static_cast<float>(0.25 * std::sin(2.0 * kPi * hz * i / rate));
    // Kept apart because Process overwrites x with the output.
    const double in = x;
    m.Process(&x, 1);
    if (i >= settle) {
      inPeak = std::max(inPeak, std::abs(in));
      outPeak = std::max(outPeak, std::abs(static_cast<double>(x)));
    }
  }
  return 20.0 * std::log10(outPeak / inPeak);
}

}  // namespace

// ---------------------------------------------------------------- TapeMotion

TEST(TapeMotionDelayLine, InterpolationMatchesTheDelayOnAQuadratic) {
  // On x[n] = n^2 the six-point Lagrange read is exact, while the linear read
  // overshoots by f(1 - f); the blend between 2 and 3 samples shows as a share of that.
  struct Case {
    double delay;
    double excess;
  };
  // The excess follows from f(1 - f) times the linear share: at 2.5 that is 0.25 x 0.5 = 0.125,
  // and at 2.75 it is 0.1875 x 0.25 = 0.046875. From 3 samples on it is zero.
  const Case cases[] = {{0.5, 0.25}, {1.5, 0.25}, {2.0, 0.0}, {2.5, 0.125}, {2.75, 0.046875},
                        {3.0, 0.0},  {3.5, 0.0},  {17.25, 0.0}, {288.0, 0.0}, {300.6, 0.0}};
  for (const Case& c : cases) {
    TapeMotion::DelayLine line;
    const int last = 400;
    float out = 0.0f;
    for (int n = 0; n <= last; ++n) out = line.ProcessLagrange6(static_cast<float>(n * n), c.delay);
    // For a delay of 0.5 this is 399.5, whose square is 159600.25; with the excess the read should
    // give 159600.5. Floats of that size are about 0.016 apart, hence the 0.02 tolerance.
    const double at = last - c.delay;
    EXPECT_NEAR(out, at * at + c.excess, 0.02) << "delay " << c.delay;
  }
}

TEST(TapeMotionDelayLine, TinyDelayAtIndexZeroReadsTheSampleJustWritten) {
  // last - 1e-20 wraps to exactly the ring size; the read must land on index 0.
  TapeMotion::DelayLine line;
  // A marker in the last slot: a read that strays there would pull the output away from 0.75.
  line.data[TapeMotion::DelayLine::kSize - 1] = 9.0f;
  EXPECT_EQ(line.ProcessLagrange6(0.75f, 1e-20), 0.75f);
  EXPECT_EQ(line.writeIndex, 1u);
}

TEST(TapeMotionDelayLine, OverlongDelayIsHeldInsideTheRing) {
  TapeMotion::DelayLine line;
  float out = 0.0f;
  const int last = 9000;
  // The input equals its own frame number, so the output shows directly how far back the read
  // went.
  for (int n = 0; n <= last; ++n) out = line.ProcessLagrange6(static_cast<float>(n), 20000.0);
  EXPECT_EQ(out, static_cast<float>(last) - static_cast<float>(TapeMotion::DelayLine::kMaxDelay));
}

TEST(TapeMotion, DelayAndModulationFormulas) {
  struct Case {
    double depth, modulation, rate, samples;
  };
  // The samples are depth x (6 + 2.5 x modulation) ms at the given rate: 8.5 ms at 768000 Hz is
  // 6528. At 2 MHz the same 8.5 ms would be 17000 samples, more than the ring allows.
  const Case cases[] = {
      {1.0, 0.0, 48000.0, 288.0},   // 6 ms at rest
      {1.0, 1.0, 48000.0, 408.0},   // +2.5 ms
      {1.0, -1.0, 48000.0, 168.0},  // -2.5 ms
      {0.5, 0.0, 48000.0, 144.0},
      {1.0, 1.0, 768000.0, 6528.0},
      {1.0, 1.0, 2.0e6, TapeMotion::DelayLine::kMaxDelay},  // beyond the ring: held at its end
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(TapeMotion::DelaySamples(c.depth, c.modulation, c.rate), c.samples, 1e-9)
        << c.depth << " " << c.modulation << " " << c.rate;
  }
  const TapeMotion::Phases zero{};
  EXPECT_EQ(TapeMotion::Modulation(zero, 0.0), 0.0);
  EXPECT_NEAR(TapeMotion::Modulation(zero, 1.0), 0.3, 1e-15);
  // The second argument adds 0.3 per unit, so 5 would give 1.5; the result is clamped to the range
  // -1 to 1.
  EXPECT_EQ(TapeMotion::Modulation(zero, 5.0), 1.0);
  EXPECT_EQ(TapeMotion::Modulation(zero, -5.0), -1.0);
  const double h = kPi / 2;
  const TapeMotion::Phases peak{h, h, h, h, h};
  EXPECT_NEAR(TapeMotion::Modulation(peak, 0.0), 0.8 + (0.02702631109107657 + 0.018131575795279214) / 2.5, 1e-12);
}

TEST(TapeMotion, DepthZeroPassesInputExactlyAndKeepsTheRing) {
  kadrune_test::ScopedFlushDenormals ftz;
  TapeMotion m;
  m.Init(48000.0);
  const std::vector<float> in = Noise(1000, 7, 0.9f);
  std::vector<float> out = in;
  RunFrames(m, out.data(), static_cast<int>(out.size()));
  EXPECT_TRUE(SameBits(in, out));
  // Even at depth 0 the input is still written to the ring, so its history is current when the
  // depth rises.
  EXPECT_EQ(m.Line().writeIndex, 1000u);
  EXPECT_EQ(m.Line().data[999], in[999]);
}

TEST(TapeMotion, ImpulseArrivesAfterTheModulatedDelay) {
  kadrune_test::ScopedFlushDenormals ftz;
  TapeMotion m;
  m.SetDepth(1.0);
  m.Init(48000.0);  // snaps the depth smoother onto 1; phases start at 0
  std::vector<float> buf(600, 0.0f);
  buf[0] = 1.0f;
  RunFrames(m, buf.data(), static_cast<int>(buf.size()));
  std::size_t peak = 0;
  for (std::size_t i = 0; i < buf.size(); ++i)
    if (std::abs(buf[i]) > std::abs(buf[peak])) peak = i;
  // 6 ms at rest (288 samples), stretched by the wow the LFOs have built up
  // by the time the impulse comes out.
  const double hz[5] = {0.31, 0.47, 0.68, 5.3, 7.9};
  std::size_t expected = 0;
  double best = 1e9;
  // An impulse written at frame 0 comes out at the frame n whose own delay equals n. The delay
  // changes with n through the LFO phases, so the loop searches for the frame with the smallest
  // mismatch.
  for (std::size_t n = 250; n < 350; ++n) {
    TapeMotion::Phases ph{};
    for (std::size_t k = 0; k < 5; ++k) ph[k] = 2.0 * kPi * hz[k] * static_cast<double>(n) / 48000.0;
    const double miss = std::abs(static_cast<double>(n) - TapeMotion::DelaySamples(1.0, TapeMotion::Modulation(ph, 0.0), 48000.0));
    if (miss < best) {
      best = miss;
      expected = n;
    }
  }
  // Confirms that the modulation really moved the peak; an unmodulated delay would land on 288.
  EXPECT_GT(expected, 288u);
  EXPECT_EQ(peak, expected);
}

TEST(TapeMotion, PhasesRunAtEveryDepthAndResetRestoresTheStart) {
  TapeMotion a;
  TapeMotion b;
  const TapeMotion::Phases start{0.1, 1.0, 2.0, 3.0, 6.2};
  a.SetStartPhases(start);
  b.SetStartPhases(start);
  b.SetDepth(0.7);
  a.Init(44100.0);
  b.Init(44100.0);
  // Three seconds take the 7.9 Hz phase through 23.7 turns, so wrapping is exercised many times.
  const int n = 44100 * 3;
  std::vector<float> bufA = Noise(n, 3, 0.5f);
  std::vector<float> bufB = bufA;
  RunFrames(a, bufA.data(), n);
  RunFrames(b, bufB.data(), n);
  const double hz[5] = {0.31, 0.47, 0.68, 5.3, 7.9};
  for (std::size_t k = 0; k < 5; ++k) {
    // Exact equality: the two models differ only in depth, which must not influence how the phases
    // advance.
    EXPECT_EQ(a.LfoPhases()[k], b.LfoPhases()[k]);
    EXPECT_GE(a.LfoPhases()[k], 0.0);
    EXPECT_LT(a.LfoPhases()[k], 2.0 * kPi);
    const double expected = std::fmod(start[k] + 2.0 * kPi * hz[k] * 3.0, 2.0 * kPi);
    EXPECT_NEAR(a.LfoPhases()[k], expected, 1e-6) << k;
  }
  a.Reset();
  // Reset returns to the phases given to SetStartPhases, not to zero.
  EXPECT_EQ(a.LfoPhases(), start);
  EXPECT_EQ(a.Line().writeIndex, 0u);
}

// ---------------------------------------------------------------- TapeMag

TEST(TapeMag, ShapeAtKnownAmounts) {
  const TapeMag::Shape full = TapeMag::ShapeFor(1.0);
  EXPECT_DOUBLE_EQ(full.gainPos, 6.125);
  EXPECT_DOUBLE_EQ(full.gainNeg, 2.625);
  // The normaliser is built on the mean of the two gains, (6.125 + 2.625) / 2 = 4.375.
  EXPECT_DOUBLE_EQ(full.norm, 1.0 / std::pow(4.375, 0.62));
  EXPECT_EQ(full.wet, 1.0);
  const TapeMag::Shape none = TapeMag::ShapeFor(0.0);
  EXPECT_EQ(none.gainPos, 1.0);
  EXPECT_EQ(none.gainNeg, 1.0);
  EXPECT_EQ(none.norm, 1.0);
  EXPECT_EQ(none.wet, 0.0);
  // Fits a smoothstep that reaches 1 at 0.075: 0.05 is two thirds of the way, and 3 x 4/9 - 2 x
  // 8/27 = 20/27.
  EXPECT_NEAR(TapeMag::Wet(0.05), 20.0 / 27.0, 1e-12);
  EXPECT_EQ(TapeMag::Wet(0.075), 1.0);
  EXPECT_EQ(TapeMag::Wet(-0.1), 0.0);

  kadrune_test::ScopedFlushDenormals ftz;
  TapeMag m;
  m.SetAmount(1.0);
  m.Init(48000.0);
  float x = 0.1f;
  m.Process(&x, 1);
  // One frame is enough to see the full gains, because Init put the amount on its setting instead
  // of letting it glide.
  EXPECT_DOUBLE_EQ(m.GainPos(), 6.125);
  EXPECT_DOUBLE_EQ(m.GainNeg(), 2.625);
}

TEST(TapeMag, SaturatesAndBlocksDc) {
  kadrune_test::ScopedFlushDenormals ftz;
  TapeMag m;
  m.SetAmount(1.0);
  m.Init(48000.0);
  double peak = 0.0;
  for (int i = 0; i < 48000; ++i) {
    float x = static_cast<float>(std::sin(2.0 * kPi * 500.0 * i / 48000.0));
    m.Process(&x, 1);
    // Only the second half counts, after the start-up offset has had time to decay.
    if (i > 24000) peak = std::max(peak, std::abs(static_cast<double>(x)));
  }
  // tanh bounds the shaped signal by the normaliser (about 0.40), plus the offset
  // the DC blocker is still removing.
  EXPECT_GT(peak, 0.3);
  EXPECT_LT(peak, 0.6);
  float last = 0.0f;
  for (int i = 0; i < 96000; ++i) {
    // Set again on every pass because Process replaces it; the model must see a constant 0.5 for
    // two seconds.
    last = 0.5f;
    m.Process(&last, 1);
  }
  EXPECT_LT(std::abs(last), 1e-3f);
}

// ---------------------------------------------------------------- TapeHeadEQ

TEST(TapeHeadEQ, TargetsAtTheEndsOfTheRange) {
  // 10^0.15 is about 1.413, the square root of the 6 dB boost measured at 80 Hz in the next test.
  EXPECT_NEAR(TapeHeadEQ::TargetsFor(1.0, 48000.0).peakGain, std::pow(10.0, 0.15), 1e-15);
  EXPECT_NEAR(TapeHeadEQ::TargetsFor(1.0, 48000.0).cutoffHz, 2600.0, 1e-9);
  EXPECT_EQ(TapeHeadEQ::TargetsFor(0.0, 48000.0).peakGain, 1.0);
  EXPECT_EQ(TapeHeadEQ::TargetsFor(0.0, 48000.0).cutoffHz, 18000.0);
  // The cutoff is also held to 0.45 of the sample rate: 0.45 x 32000 = 14400, while at 48000 that
  // limit is 21600 and 18000 stands.
  EXPECT_EQ(TapeHeadEQ::TargetsFor(0.0, 32000.0).cutoffHz, 14400.0);
}

TEST(TapeHeadEQ, BumpsEightyHertzAndDarkensTheTop) {
  kadrune_test::ScopedFlushDenormals ftz;
  TapeHeadEQ bump;
  bump.SetAmount(1.0);
  bump.Init(48000.0);
  EXPECT_NEAR(SineGainDb(bump, 80.0, 48000.0), 6.0, 0.1);
  EXPECT_NEAR(bump.LpPole(), std::exp(-2.0 * kPi * 2600.0 / 48000.0), 1e-15);
  TapeHeadEQ top;
  top.SetAmount(1.0);
  top.Init(48000.0);
  EXPECT_LT(SineGainDb(top, 12000.0, 48000.0), -10.0);
}

// ------------------------------------------------- bypass shared by TapeMag and TapeHeadEQ

template <typename Model>
class TapeBypass : public ::testing::Test {};
using BypassModels = ::testing::Types<TapeMag, TapeHeadEQ>;
// Instantiates the tests below once per listed model. A model added to the list needs Init,
// SetAmount, Process, IsIdle and BypassMix.
TYPED_TEST_SUITE(TapeBypass, BypassModels);

TYPED_TEST(TapeBypass, AmountZeroFromResetIsExactAndIdle) {
  kadrune_test::ScopedFlushDenormals ftz;
  TypeParam m;
  m.Init(0.0);  // a non-positive rate counts as 48000
  const std::vector<float> in = Noise(512, 11, 1.0f);
  std::vector<float> out = in;
  RunFrames(m, out.data(), static_cast<int>(out.size()));
  EXPECT_TRUE(SameBits(in, out));
  EXPECT_TRUE(m.IsIdle());
  EXPECT_EQ(m.BypassMix(), 1.0);
}

TYPED_TEST(TapeBypass, FadesToIdleAndRestartsFromSilence) {
  kadrune_test::ScopedFlushDenormals ftz;
  TypeParam m;
  m.SetAmount(1.0);
  m.Init(48000.0);
  std::vector<float> loud = Noise(4800, 5, 0.8f);
  RunFrames(m, loud.data(), static_cast<int>(loud.size()));
  EXPECT_FALSE(m.IsIdle());

  m.SetAmount(0.0);
  int frames = 0;
  std::vector<float> more = Noise(1, 6, 0.8f);
  // The frame cap turns a model that never goes idle into a failed assertion instead of an endless
  // loop.
  while (!m.IsIdle() && frames < 48000) {
    float x = 0.5f;
    m.Process(&x, 1);
    ++frames;
  }
  ASSERT_TRUE(m.IsIdle());
  // Exact 1 within 1e-12 of a 10 ms glide: about 28 time constants.
  EXPECT_GT(frames, 12000);
  // 10 ms is 480 frames and ln(1e12) is about 27.6, which puts the end of the glide near frame
  // 13260.
  EXPECT_LT(frames, 15000);
  const std::vector<float> in = Noise(256, 9, 1.0f);
  std::vector<float> out = in;
  RunFrames(m, out.data(), static_cast<int>(out.size()));
  EXPECT_TRUE(SameBits(in, out));

  // Back on with silence in: any memory kept from the loud passage would show.
  m.SetAmount(0.5);
  std::vector<float> silence(2048, 0.0f);
  RunFrames(m, silence.data(), static_cast<int>(silence.size()));
  // Shows that the model is running again, so the zeros checked next come from its processing path
  // and not from the idle bypass.
  EXPECT_FALSE(m.IsIdle());
  for (float s : silence) ASSERT_EQ(s, 0.0f);
}
