#include "TremMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

using vrindles::ChaosBus;
using vrindles::GridInfo;
using vrindles::TremMode;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 2.0 * kPi;

struct Settings {
  double sampleRate = 48000.0;
  double rateHz = 4.0;
  double shape = 0.0;
  double depth = 1.0;
  double stereoDegrees = 0.0;
};

// Sets a processor up the way the engine does after a reset: settings first,
// then the first-frame snap.
void Configure(TremMode& t, const Settings& s) {
  t.Init(s.sampleRate, 512);
  t.SetMacros(0.0, s.shape);
  t.SetTimePlain(s.rateHz);
  t.SetDepth(s.depth);
  t.SetStereoPhase(s.stereoDegrees * kPi / 180.0);
  t.SnapParams();
}

// One frame per call, as the engine's per-sample chain drives it, stepping
// the bus walks every 512 frames like the engine does.
struct Runner {
  TremMode& trem;
  ChaosBus& bus;
  std::uint64_t frame = 0;

  void Frame(float& l, float& r) {
    if (frame % 512 == 0) bus.StepWalks(trem.SampleRate());
    ++frame;
    trem.Process(&l, &r, 1, bus);
  }
};

// Test signal in [-1, 1).
float InputAt(std::uint32_t& rng) {
  rng = vrindles::Xorshift32(rng);
  return static_cast<float>(static_cast<double>(rng) * 0x1p-31 - 1.0);
}

}  // namespace

TEST(TremMode, SineGainAndStereoOffsetFollowThePhase) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double depth;
    double stereoDegrees;
  } const cases[] = {{1.0, 180.0}, {0.6, 180.0}, {0.8, 90.0}, {1.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth << " stereo " << c.stereoDegrees);
    TremMode t;
    Configure(t, {48000.0, 3.0, 0.0, c.depth, c.stereoDegrees});
    ChaosBus bus(1);
    Runner run{t, bus};
    const double offset = c.stereoDegrees * kPi / 180.0;
    double maxGain = -1.0;
    double minGain = 2.0;
    for (int i = 0; i < 48000; ++i) {
      const double phi = t.Phase();
      float l = 1.0f;
      float r = 1.0f;
      run.Frame(l, r);
      ASSERT_NEAR(l, 1.0 - 0.5 * c.depth * (1.0 - std::sin(phi)), 1e-6) << i;
      // The right channel runs ahead by the offset.
      ASSERT_NEAR(r, 1.0 - 0.5 * c.depth * (1.0 - std::sin(phi + offset)), 1e-6) << i;
      if (c.stereoDegrees == 180.0) {
        // Half a cycle apart, the two sines cancel: gains sum to 2 - depth.
        ASSERT_NEAR(static_cast<double>(l) + static_cast<double>(r), 2.0 - c.depth, 2e-6) << i;
      }
      maxGain = std::max(maxGain, static_cast<double>(l));
      minGain = std::min(minGain, static_cast<double>(l));
    }
    EXPECT_NEAR(maxGain, 1.0, 1e-6);
    EXPECT_NEAR(minGain, 1.0 - c.depth, 1e-6);
  }
}

TEST(TremMode, EnvelopeHitsItsFourShapesAndMorphsLinearly) {
  TremMode t;
  const double rate = 4.0;
  Configure(t, {48000.0, rate, 0.0, 1.0, 0.0});
  ChaosBus bus(1);
  float l = 0.0f;
  float r = 0.0f;
  t.Process(&l, &r, 1, bus);  // computes the wave constants for this rate
  const double w = 0.001 * rate;
  const double k = std::sin(0.006 * kPi * rate);
  ASSERT_DOUBLE_EQ(t.PulseRise(), w);
  ASSERT_DOUBLE_EQ(t.SoftKnee(), k);

  // Phases counted as a fraction f of the cycle from the sine's peak.
  const auto at = [](double f) { return kPi / 2.0 + kTwoPi * f; };
  const double pulseQuarter = 2.0 * std::pow(1.0 - 0.25 / 0.65, 2.0) - 1.0;
  const double pulseEighth = 2.0 * std::pow(1.0 - 0.125 / 0.65, 2.0) - 1.0;
  const double xHalfKnee = std::asin(0.5 * k);  // soft square's q = 1/2 here
  struct Case {
    double shape;
    double x;
    double expected;
  } const cases[] = {
      {0.0, 0.7, std::sin(0.7)},
      {0.0, at(0.5), -1.0},
      {1.0 / 3.0, at(0.0), 1.0},
      {1.0 / 3.0, at(0.25), 0.0},
      {1.0 / 3.0, at(0.5), -1.0},
      {1.0 / 3.0, at(0.875), 0.5},
      {2.0 / 3.0, at(0.0), 1.0},
      {2.0 / 3.0, at(0.25), pulseQuarter},
      {2.0 / 3.0, at(0.65), -1.0},
      {2.0 / 3.0, at(0.9), -1.0},
      {2.0 / 3.0, at(1.0 - w / 2.0), 0.0},  // halfway up the 1 ms attack
      {1.0, 0.3, 1.0},
      {1.0, kPi + 0.3, -1.0},
      {1.0, xHalfKnee, std::sin(kPi / 4.0)},
      {1.0, 0.0, 0.0},
      // Linear morphs between neighbours.
      {1.0 / 6.0, at(0.125), 0.5 * (std::sqrt(0.5) + 0.5)},
      {0.5, at(0.25), 0.5 * (0.0 + pulseQuarter)},
      {5.0 / 6.0, at(0.125), 0.5 * (pulseEighth + 1.0)},
      // Out-of-range shapes are clamped.
      {-1.0, 0.7, std::sin(0.7)},
      {2.0, 0.3, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << c.shape << " x " << c.x);
    EXPECT_NEAR(t.Envelope(c.x, c.shape), c.expected, 1e-9);
  }
}

TEST(TremMode, SoftSquareHoldsOutsideThreeMillisecondsOfEachCrossing) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double rate = 5.0;
  const double depth = 0.8;
  TremMode t;
  Configure(t, {48000.0, rate, 1.0, depth, 0.0});
  ChaosBus bus(1);
  Runner run{t, bus};
  const double k = std::sin(kTwoPi * rate * 0.003);
  int edges = 0;
  for (int i = 0; i < 48000; ++i) {
    const double sine = std::sin(t.Phase());
    float l = 1.0f;
    float r = 1.0f;
    run.Frame(l, r);
    if (sine > k * 1.0001) {
      ASSERT_FLOAT_EQ(l, 1.0f) << i;
    } else if (sine < -k * 1.0001) {
      ASSERT_FLOAT_EQ(l, static_cast<float>(1.0 - depth)) << i;
    } else {
      ++edges;
    }
  }
  // Ten crossings a second, each edge 6 ms wide.
  EXPECT_NEAR(edges, 10 * 288, 40);
}

TEST(TremMode, ZeroDepthPassesInputBitForBitFromTheFirstFrame) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (const double rate : {44100.0, 48000.0, 768000.0}) {
    SCOPED_TRACE(rate);
    // As the engine does: constructed defaults (depth 1), Init, then routing
    // writes depth 0, then the first-frame snap.
    TremMode t;
    t.Init(rate, 512);
    t.SetMacros(0.7, 0.4);
    t.SetTimePlain(7.0);
    t.SetDepth(0.0);
    t.SetStereoPhase(kPi / 2.0);
    t.SnapParams();
    ChaosBus bus(0x5EED0000u);
    Runner run{t, bus};
    std::uint32_t rng = 12345;
    for (int i = 0; i < 20000; ++i) {
      const float inL = i == 7 ? -0.0f : InputAt(rng);
      const float inR = InputAt(rng);
      float l = inL;
      float r = inR;
      run.Frame(l, r);
      ASSERT_EQ(std::memcmp(&l, &inL, sizeof l), 0) << i;
      ASSERT_EQ(std::memcmp(&r, &inR, sizeof r), 0) << i;
    }
  }

  // Without the snap the depth would glide down from the constructed 1.
  TremMode glide;
  glide.Init(48000.0, 512);
  glide.SetDepth(0.0);
  ChaosBus bus(1);
  float l = 1.0f;
  float r = 1.0f;
  glide.Process(&l, &r, 1, bus);
  glide.Process(&l, &r, 1, bus);
  EXPECT_GT(glide.DepthSmoother().current, 0.9);
}

TEST(TremMode, RateSettingsAndTheirFallbacks) {
  struct Case {
    double setting;
    bool viaMacro;
    double expected;
  } const cases[] = {
      {0.0, true, 0.5},
      {1.0, true, 12.0},
      {0.5, true, 0.5 * std::sqrt(24.0)},
      {-3.0, true, 0.5},
      {4.0, true, 12.0},
      {2.0, false, 2.0},
      {0.0, false, 0.5},
      {-1.0, false, 0.5},
      {std::nan(""), false, 0.5},
      {INFINITY, false, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << (c.viaMacro ? " macro" : " Hz"));
    TremMode t;
    t.Init(48000.0, 512);
    if (c.viaMacro) {
      t.SetMacros(c.setting, 0.0);
    } else {
      t.SetTimePlain(c.setting);
    }
    t.SnapParams();
    EXPECT_NEAR(t.Rate(), c.expected, 1e-12);
    ChaosBus bus(1);
    float l = 0.0f;
    float r = 0.0f;
    t.Process(&l, &r, 1, bus);
    EXPECT_NEAR(t.Phase(), kTwoPi * c.expected / 48000.0, 1e-15);
  }

  // A non-positive sample rate counts as 48000; an empty call changes nothing.
  TremMode t;
  t.Init(-1.0, 0);
  EXPECT_EQ(t.SampleRate(), 48000.0);
  t.Init(std::nan(""), 0);
  EXPECT_EQ(t.SampleRate(), 48000.0);
  ChaosBus bus(1);
  bus.amount = 1.0;
  float l = 0.5f;
  float r = 0.5f;
  t.Process(&l, &r, 0, bus);
  t.Process(&l, &r, -4, bus);
  EXPECT_EQ(t.Phase(), 0.0);
  EXPECT_FALSE(t.Seeded());
  EXPECT_EQ(bus.state, 1u);
}

TEST(TremMode, ChaosWalksBendRateAndDepthWithinTheirShares) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double amount;
    double walkRate;
    double walkDepth;
    double setRate;
    double expectRate;
    double expectDepth;
  } const cases[] = {
      {0.5, 1.0, -1.0, 4.0, 4.0 * (1.0 + 0.35 * 0.5), 0.8 * (1.0 - 0.25 * 0.5)},
      {1.0, -1.0, 1.0, 2.0, 2.0 * 0.65, 1.0},  // depth 0.8 x 1.25 clamps to 1
      {0.0, 1.0, 1.0, 3.0, 3.0, 0.8},          // no chaos, no bend
      {0.0, 0.0, 0.0, 0.005, 0.01, 0.8},       // effective rates stop at 0.01 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "amount " << c.amount << " rate " << c.setRate);
    TremMode t;
    Configure(t, {48000.0, c.setRate, 0.0, 0.8, 0.0});
    ChaosBus bus(2);
    bus.amount = c.amount;
    bus.channels[0].smooth.current = c.walkRate;
    bus.channels[1].smooth.current = c.walkDepth;
    double minGain = 2.0;
    const int frames = 48000;
    double firstStep = 0.0;
    for (int i = 0; i < frames; ++i) {
      const double before = t.Phase();
      float l = 1.0f;
      float r = 1.0f;
      t.Process(&l, &r, 1, bus);
      if (i == 0) firstStep = t.Phase() - before;
      // Soft cycles and flickers would change the depth; skip those frames.
      if (t.DepthScale() == 1.0) minGain = std::min(minGain, static_cast<double>(l));
    }
    EXPECT_NEAR(firstStep, kTwoPi * c.expectRate / 48000.0, 1e-15);
    if (c.expectRate > 0.5) {
      EXPECT_NEAR(minGain, 1.0 - c.expectDepth, 1e-5);
    }
  }
}

TEST(TremMode, SyncPullCreepsTowardTheBeatWithoutStoppingOrReversing) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double sr = 48000.0;

  struct Case {
    bool sync;
    double gridOffset;  // grid phase at frame 0, in cycles
    double rate;        // below ~1.73 Hz the 3/4-of-the-step limit is the tighter
  } const cases[] = {{true, 0.25, 2.0}, {true, 0.5, 2.0}, {true, 0.9, 2.0}, {true, 0.0, 2.0},
                     {true, 0.25, 0.5}, {true, 0.6, 1.0}, {false, 0.25, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sync " << c.sync << " offset " << c.gridOffset << " rate " << c.rate);
    const double rate = c.rate;
    const double freeInc = kTwoPi * rate / sr;
    const double limit = std::min(0.75 * freeInc, 0.08726646259971647 / 512.0);
    bool sawFullLimit = false;
    TremMode t;
    Configure(t, {sr, rate, 0.0, 1.0, 0.0});
    ChaosBus bus(1);
    Runner run{t, bus};
    GridInfo g;
    g.sync = c.sync;
    g.hostRunning = c.sync;
    int pulled = 0;
    double error = 0.0;
    for (int i = 0; i < 2 * 48000; ++i) {
      const double x = c.gridOffset + static_cast<double>(i) * rate / sr;
      g.phase = x - std::trunc(x);
      t.SetGrid(g);
      const double before = t.Phase();
      double e = (kTwoPi * g.phase + kPi / 2.0) - before;
      e -= kTwoPi * std::floor(e / kTwoPi);
      if (e > kPi) e -= kTwoPi;
      error = e;
      float l = 0.0f;
      float r = 0.0f;
      run.Frame(l, r);
      double step = t.Phase() - before;
      if (step < 0.0) step += kTwoPi;
      ASSERT_GT(step, 0.0) << i;
      ASSERT_LE(step, freeInc + limit + 1e-13) << i;
      ASSERT_GE(step, freeInc - limit - 1e-13) << i;
      if (std::fabs(step - freeInc) > 1e-12) ++pulled;
      if (std::fabs(std::fabs(step - freeInc) - limit) < 1e-12) sawFullLimit = true;
    }
    if (c.sync) {
      // At most 5 degrees per 512 frames: half a cycle takes 18432 frames.
      EXPECT_GT(pulled, 0);
      EXPECT_TRUE(sawFullLimit);
      EXPECT_NEAR(error, 0.0, 1e-9);
    } else {
      EXPECT_EQ(pulled, 0);
    }
  }

  // A quarter cycle off, the first 512 frames close exactly five degrees.
  const double rate = 2.0;
  const double freeInc = kTwoPi * rate / sr;
  TremMode t;
  Configure(t, {sr, rate, 0.0, 1.0, 0.0});
  ChaosBus bus(1);
  GridInfo g;
  g.sync = true;
  g.hostRunning = true;
  double freeRun = 0.0;
  for (int i = 0; i < 512; ++i) {
    const double x = 0.5 + static_cast<double>(i) * rate / sr;
    g.phase = x - std::trunc(x);
    t.SetGrid(g);
    float l = 0.0f;
    float r = 0.0f;
    t.Process(&l, &r, 1, bus);
    freeRun += freeInc;
  }
  EXPECT_NEAR(std::fabs(t.Phase() - freeRun), 5.0 * kPi / 180.0, 1e-9);
}

TEST(TremMode, HoldFreezesPhaseGainAndDelay) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double sr = 8000.0;
  // Two processors with the same seed draw the same events: one shows the
  // gain on a constant input, the other (depth 0) the delay on a ramp.
  TremMode gainSide;
  TremMode delaySide;
  Configure(gainSide, {sr, 12.0, 0.5, 1.0, 90.0});
  Configure(delaySide, {sr, 12.0, 0.5, 0.0, 90.0});
  ChaosBus busA(7);
  ChaosBus busB(7);
  busA.amount = 1.0;
  busB.amount = 1.0;
  // The walks stay still here: the depth walk would move the gain on its own.
  GridInfo g;
  g.sync = true;
  g.hostRunning = true;
  g.phase = 0.37;  // far from the LFO, so a pull would show
  gainSide.SetGrid(g);
  delaySide.SetGrid(g);
  int holds = 0;
  int checked = 0;
  int heldFor = 0;
  int sinceFlicker = 1 << 20;
  float lastGain = 0.0f;
  double lastDelay = 0.0;
  for (int i = 0; i < 30 * 8000; ++i) {
    const bool held = gainSide.HoldRemaining() > 0;
    ASSERT_EQ(held, delaySide.HoldRemaining() > 0);
    const double before = gainSide.Phase();
    float l = 0.5f;
    float r = 0.5f;
    gainSide.Process(&l, &r, 1, busA);
    float rampL = static_cast<float>(i);
    float rampR = rampL;
    delaySide.Process(&rampL, &rampR, 1, busB);
    const double delay = static_cast<double>(i) - static_cast<double>(rampL);
    sinceFlicker = gainSide.FlickerRemaining() > 0 ? 0 : sinceFlicker + 1;
    if (held) {
      ASSERT_EQ(gainSide.Phase(), before) << i;
      if (heldFor == 0) ++holds;
      ++heldFor;
      // Past the 5 ms depth-scale settling, nothing phase-driven moves.
      if (heldFor > 400 && sinceFlicker > 400) {
        ++checked;
        ASSERT_NEAR(l, lastGain, 1e-4) << i;
        ASSERT_NEAR(delay, lastDelay, 0.05) << i;
      }
    } else {
      heldFor = 0;
    }
    lastGain = l;
    lastDelay = delay;
  }
  // At CHAOS 1 a hold starts on 8 % of cycles and lasts 0.5 to 1.5 cycles.
  EXPECT_GT(holds, 10);
  EXPECT_GT(checked, 1000);
}

TEST(TremMode, ChaosEventsFollowTheirThresholds) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double sr = 8000.0;
  struct Case {
    double chaos;
    bool multipliers;
    bool flickers;
  } const cases[] = {{0.0, false, false}, {0.5, false, false}, {0.7, false, true}, {1.0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chaos);
    TremMode t;
    Configure(t, {sr, 12.0, 0.3, 1.0, 0.0});
    ChaosBus bus(99);
    bus.amount = c.chaos;
    Runner run{t, bus};
    int cycles = 0;
    int flickerStarts = 0;
    int seen[5] = {0, 0, 0, 0, 0};
    std::int32_t lastFlicker = 0;
    for (int i = 0; i < 50 * 8000; ++i) {
      const double before = t.Phase();
      float l = 0.25f;
      float r = 0.25f;
      run.Frame(l, r);
      ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
      if (t.Phase() < before) ++cycles;
      const std::int32_t fr = t.FlickerRemaining();
      if (fr > lastFlicker) {
        ++flickerStarts;
        // 120 ms to 200 ms, less the sample already spent.
        ASSERT_GE(fr, static_cast<std::int32_t>(0.12 * sr) - 1);
        ASSERT_LT(fr, static_cast<std::int32_t>(0.2 * sr));
      }
      lastFlicker = fr;
      ASSERT_GE(t.Multiplier(), 1);
      ASSERT_LE(t.Multiplier(), 4);
      ++seen[t.Multiplier()];
    }
    ASSERT_GT(cycles, 400);
    if (c.multipliers) {
      for (int m = 1; m <= 4; ++m) EXPECT_GT(seen[m], 0) << m;
    } else {
      EXPECT_EQ(seen[1], 50 * 8000);
    }
    if (c.flickers) {
      // Probability 0.2 x (chaos - 0.5) per cycle: 0.04 at 0.7, 0.1 at 1.
      const double expected = 0.2 * (c.chaos - 0.5) * cycles;
      EXPECT_GT(flickerStarts, expected * 0.5);
      EXPECT_LT(flickerStarts, expected * 1.6);
    } else {
      EXPECT_EQ(flickerStarts, 0);
    }
  }
}

TEST(TremMode, PrivateStreamDerivesOnFirstChaosAndOnEveryReseed) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double sr = 8000.0;
  TremMode t;
  Configure(t, {sr, 10.0, 0.0, 1.0, 0.0});
  ChaosBus bus(0x5EED0003u);
  float l = 0.0f;
  float r = 0.0f;

  // No chaos since the reset: the bus is never drawn from, no events are drawn.
  for (int i = 0; i < 2000; ++i) t.Process(&l, &r, 1, bus);
  EXPECT_FALSE(t.Seeded());
  EXPECT_EQ(bus.state, 0x5EED0003u);
  EXPECT_EQ(t.PrivateState(), 1u);

  bus.amount = 0.2;
  ChaosBus expectBus = bus;
  const std::uint32_t derived = expectBus.DerivePrivateStream();
  const std::uint32_t busAfter = expectBus.state;
  double before = t.Phase();
  t.Process(&l, &r, 1, bus);
  ASSERT_TRUE(t.Seeded());
  EXPECT_EQ(bus.state, busAfter);
  // A wrap pending from the unseeded run draws its events on this very frame.
  std::uint32_t expect = derived;
  for (int k = 0; k < 5; ++k) expect = vrindles::Xorshift32(expect);
  EXPECT_EQ(t.PrivateState(), expect);

  // Back at CHAOS 0 the stream stays in use and every wrap takes five draws.
  bus.amount = 0.0;
  int wraps = 0;
  for (int i = 0; i < 4000; ++i) {
    before = t.Phase();
    t.Process(&l, &r, 1, bus);
    if (t.Phase() < before) ++wraps;
  }
  // The last wrap's draws happen on the frame after it.
  t.Process(&l, &r, 1, bus);
  ASSERT_GT(wraps, 3);
  for (int k = 0; k < 5 * wraps; ++k) expect = vrindles::Xorshift32(expect);
  EXPECT_EQ(t.PrivateState(), expect);
  EXPECT_EQ(bus.state, busAfter);

  // A reseed takes effect with the next call that has chaos.
  bus.Reseed(0x5EED0004u);
  t.Process(&l, &r, 1, bus);
  EXPECT_EQ(bus.state, 0x5EED0004u);
  bus.amount = 0.1;
  ChaosBus again = bus;
  const std::uint32_t rederived = again.DerivePrivateStream();
  t.Process(&l, &r, 1, bus);
  EXPECT_EQ(bus.state, again.state);
  EXPECT_EQ(t.PrivateState(), rederived);
}

TEST(TremMode, VibratoDelayFollowsTheLfoAndFitsTheRingAtHighRates) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double sampleRate;
    double chaos;
  } const cases[] = {{192000.0, 1.0}, {768000.0, 1.0}, {48000.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampleRate << " chaos " << c.chaos);
    const double sr = c.sampleRate;
    // 1.2 ms at full chaos, rising with the square of the amount.
    const double maxDelay = TremMode::kMaxVibratoMs * c.chaos * c.chaos * 0.001 * sr;
    ASSERT_LT(TremMode::kMaxVibratoMs * 0.001 * sr + 2.0, static_cast<double>(TremMode::kRingSize));
    TremMode t;
    // Depth 0 leaves only the delay; a ramp input shows the delay directly.
    Configure(t, {sr, 12.0, 0.0, 0.0, 180.0});
    ChaosBus bus(5);
    bus.amount = c.chaos;
    const int frames = static_cast<int>(0.25 * sr);
    double longest = 0.0;
    for (int i = 0; i < frames; ++i) {
      const double phi = t.Phase();
      float l = static_cast<float>(i);
      float r = static_cast<float>(i);
      t.Process(&l, &r, 1, bus);
      const double D = t.VibratoSmoother().current * 0.001 * sr;
      // Before the ring has filled, the far end reads silence.
      const double expectL = std::min(D * (1.0 - std::cos(phi)) / 2.0, static_cast<double>(i));
      const double expectR = std::min(D * (1.0 - std::cos(phi + kPi)) / 2.0, static_cast<double>(i));
      const double delayL = static_cast<double>(i) - static_cast<double>(l);
      const double delayR = static_cast<double>(i) - static_cast<double>(r);
      if (i > static_cast<int>(maxDelay) + 2) {
        ASSERT_NEAR(delayL, expectL, 0.05) << i;
        ASSERT_NEAR(delayR, expectR, 0.05) << i;
        longest = std::max({longest, delayL, delayR});
      }
    }
    // The smoothed vibrato depth gets within a percent of its target in 0.25 s.
    EXPECT_GT(longest, 0.98 * maxDelay);
    EXPECT_LT(longest, maxDelay + 0.05);
  }
}

TEST(TremMode, CycleEventsReplayExactlyFromThePrivateStream) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double sr = 8000.0;
  const double rate = 12.0;
  const double depth = 0.9;
  const double shape = 0.5;
  struct Case {
    double chaos;
  } const cases[] = {{1.0}, {0.85}, {0.6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chaos);
    TremMode t;
    Configure(t, {sr, rate, shape, depth, 0.0});
    // The walks stay still, so the rate and depth are exactly the settings.
    ChaosBus bus(0x5EED0011u);
    bus.amount = c.chaos;
    const double pM = std::clamp((c.chaos - 0.7) / 0.3, 0.0, 1.0);
    const double pF = std::clamp(0.2 * (c.chaos - 0.5), 0.0, 1.0);
    const double cycleLength = sr / rate;

    std::uint32_t model = 0;
    std::uint32_t flickerCount = 0;
    bool wrapped = false;
    int events = 0;
    int softSettled = 0;
    int multSettled = 0;
    int sinceChange = 0;
    int sinceFlicker = 0;
    int sinceSoftChange = 0;
    std::int32_t lastMultiplier = 1;
    std::int32_t prevMultiplier = 1;
    bool lastSoft = false;
    int fadeChecks = 0;
    int flickerFrames = 0;
    double lowestFlickerScale = 1.0;
    for (int i = 0; i < 40 * 8000; ++i) {
      const double phi = t.Phase();
      const std::int32_t holdBefore = t.HoldRemaining();
      std::int32_t flicker = t.FlickerRemaining();
      float l = 1.0f;
      float r = 1.0f;
      t.Process(&l, &r, 1, bus);
      if (i == 0) model = t.PrivateState();  // derived on the first call
      const auto draw = [&model] {
        model = vrindles::Xorshift32(model);
        return static_cast<double>(model) * 0x1p-32;
      };
      std::int32_t expectHold = holdBefore;
      if (wrapped) {
        ++events;
        const double u1 = draw();
        const double u2 = draw();
        const double u3 = draw();
        const double u4 = draw();
        const double u5 = draw();
        std::int32_t mult = 1;
        if (pM > 0.0) {
          const double u6 = draw();
          const double u7 = draw();
          if (u6 < pM) mult = static_cast<std::int32_t>(std::floor(4.0 * u7)) + 1;
        }
        ASSERT_EQ(t.Multiplier(), mult) << i;
        ASSERT_EQ(t.SoftCycle(), u1 < 0.12 * c.chaos) << i;
        if (u2 < 0.08 * c.chaos) expectHold = static_cast<std::int32_t>((u3 + 0.5) * cycleLength);
        if (u4 < pF) flicker = static_cast<std::int32_t>((0.12 + 0.08 * u5) * sr);
      }
      ASSERT_EQ(t.HoldRemaining(), expectHold > 0 ? expectHold - 1 : 0) << i;
      if (flicker > 0) {
        // A running flicker redraws its level every 32 frames.
        if (flickerCount % 32 == 0) draw();
        ++flickerCount;
        ASSERT_EQ(t.FlickerRemaining(), flicker - 1) << i;
      } else {
        flickerCount = 0;
        ASSERT_EQ(t.FlickerRemaining(), 0) << i;
      }
      ASSERT_EQ(t.PrivateState(), model) << i;
      wrapped = t.Phase() < phi;

      // Settled gains: a soft cycle scales the depth to 0.15, a multiplier
      // runs the wave M times per cycle about the same peak.
      sinceFlicker = t.FlickerRemaining() > 0 ? 0 : sinceFlicker + 1;
      if (t.Multiplier() != lastMultiplier) prevMultiplier = lastMultiplier;
      sinceChange = t.Multiplier() != lastMultiplier ? 0 : sinceChange + 1;
      sinceSoftChange = t.SoftCycle() != lastSoft ? 0 : sinceSoftChange + 1;
      lastMultiplier = t.Multiplier();
      lastSoft = t.SoftCycle();
      // A flicker dips the depth to 0.2 .. 1 of its value.
      flickerFrames = t.FlickerRemaining() > 0 ? flickerFrames + 1 : 0;
      if (flickerFrames > 60 && !t.SoftCycle() && sinceSoftChange > 400) {
        ASSERT_GE(t.DepthScale(), 0.2 - 1e-9) << i;
        ASSERT_LE(t.DepthScale(), 1.0 + 1e-9) << i;
        lowestFlickerScale = std::min(lowestFlickerScale, t.DepthScale());
      }
      if (sinceFlicker > 400 && sinceSoftChange > 400) {
        const double scale = t.SoftCycle() ? 0.15 : 1.0;
        ASSERT_NEAR(t.DepthScale(), scale, 1e-4) << i;
        if (t.SoftCycle()) ++softSettled;
        if (pM > 0.0 && sinceChange > 400) {
          const double M = static_cast<double>(t.Multiplier());
          const double e = t.Envelope(M * (phi - kPi / 2.0) + kPi / 2.0, shape);
          ASSERT_NEAR(l, 1.0 - 0.5 * depth * scale * (1.0 - e), 2e-4) << i;
          if (t.Multiplier() > 1) ++multSettled;
        }
        if (pM > 0.0 && sinceChange < 40 && i > 400) {
          // A new multiplier fades in linearly over 5 ms (40 frames here).
          const double fade = static_cast<double>(sinceChange + 1) / (0.005 * sr);
          const double eM = t.Envelope(static_cast<double>(t.Multiplier()) * (phi - kPi / 2.0) + kPi / 2.0, shape);
          const double eP = t.Envelope(static_cast<double>(prevMultiplier) * (phi - kPi / 2.0) + kPi / 2.0, shape);
          const double e = eM * fade + eP * (1.0 - fade);
          ASSERT_NEAR(l, 1.0 - 0.5 * depth * scale * (1.0 - e), 2e-4) << i;
          ++fadeChecks;
        }
      }
    }
    EXPECT_GT(events, 300);
    EXPECT_GT(softSettled, 0);
    EXPECT_LT(lowestFlickerScale, 0.35);
    if (pM > 0.0) {
      EXPECT_GT(multSettled, 0);
      EXPECT_GT(fadeChecks, 0);
    }
  }
}

TEST(TremMode, SameSetupAndInputGiveIdenticalBytesAndResetRestarts) {
  kadrune_test::ScopedFlushDenormals ftz;
  const auto render = [](TremMode& t, std::uint32_t seed, std::vector<float>& out) {
    ChaosBus bus(seed);
    bus.amount = 0.93;
    Runner run{t, bus};
    GridInfo g;
    g.sync = true;
    g.hostRunning = true;
    std::uint32_t rng = 777;
    out.clear();
    for (int i = 0; i < 48000; ++i) {
      const double x = 0.3 + i * 3.0 / 48000.0;
      g.phase = x - std::trunc(x);
      t.SetGrid(g);
      float l = InputAt(rng);
      float r = InputAt(rng);
      run.Frame(l, r);
      out.push_back(l);
      out.push_back(r);
    }
  };
  const Settings s{48000.0, 6.0, 0.85, 0.9, 127.0};
  TremMode a;
  TremMode b;
  Configure(a, s);
  Configure(b, s);
  std::vector<float> outA;
  std::vector<float> outB;
  render(a, 11, outA);
  render(b, 11, outB);
  ASSERT_EQ(outA.size(), outB.size());
  EXPECT_EQ(std::memcmp(outA.data(), outB.data(), outA.size() * sizeof(float)), 0);

  // Reset brings back the start state; settings survive it.
  a.Reset();
  std::vector<float> outReset;
  render(a, 11, outReset);
  EXPECT_EQ(std::memcmp(outA.data(), outReset.data(), outA.size() * sizeof(float)), 0);

  // Another seed gives other events.
  TremMode c;
  Configure(c, s);
  std::vector<float> outC;
  render(c, 12, outC);
  EXPECT_NE(std::memcmp(outA.data(), outC.data(), outA.size() * sizeof(float)), 0);
}

// The engine's chain hands the tremolo runs of frames; a run must do what
// one-frame calls do, while the rate and depth glide, when they land on
// their settings within a run, and while they sit there.
TEST(TremMode, FrameRunsMatchOneFrameCalls) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Settings s{48000.0, 3.0, 0.4, 0.8, 90.0};
  TremMode runs;
  TremMode singles;
  Configure(runs, s);
  Configure(singles, s);
  ChaosBus busRuns(5);
  ChaosBus busSingles(5);
  constexpr int kFrames = 48000;
  std::vector<float> inL(kFrames);
  std::vector<float> inR(kFrames);
  std::uint32_t rng = 99;
  for (int i = 0; i < kFrames; ++i) {
    inL[static_cast<std::size_t>(i)] = InputAt(rng);
    inR[static_cast<std::size_t>(i)] = InputAt(rng);
  }
  std::vector<float> runL(inL);
  std::vector<float> runR(inR);
  std::vector<float> oneL(inL);
  std::vector<float> oneR(inR);
  std::vector<double> grid(512, 0.25);
  constexpr int kRuns[] = {1, 3, 17, 64, 200, 512};
  int block = 0;
  for (int at = 0; at < kFrames; ++block) {
    // Rate and depth move every few blocks, apart, so each smoother glides
    // while the other sits, and both land and sit.
    if (block % 12 == 0) {
      const double rate = 2.0 + static_cast<double>(block % 5);
      for (TremMode* t : {&runs, &singles}) t->SetTimePlain(rate);
    }
    if (block % 12 == 6) {
      const double depth = 0.3 + 0.1 * static_cast<double>(block % 7);
      for (TremMode* t : {&runs, &singles}) t->SetDepth(depth);
    }
    const int n = std::min(kFrames - at, kRuns[block % static_cast<int>(std::size(kRuns))]);
    const auto u = static_cast<std::size_t>(at);
    runs.ProcessEachFrame(runL.data() + u, runR.data() + u, n, busRuns, false, grid.data());
    for (int k = 0; k < n; ++k) {
      singles.Process(oneL.data() + u + static_cast<std::size_t>(k), oneR.data() + u + static_cast<std::size_t>(k), 1,
                      busSingles);
    }
    at += n;
  }
  EXPECT_EQ(std::memcmp(runL.data(), oneL.data(), runL.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(runR.data(), oneR.data(), runR.size() * sizeof(float)), 0);
}

TEST(TremMode, ProcessAllocatesNothingAfterInit) {
  kadrune_test::ScopedFlushDenormals ftz;
  TremMode t;
  Configure(t, {96000.0, 9.0, 0.8, 1.0, 45.0});
  ChaosBus bus(3);
  bus.amount = 1.0;
  GridInfo g;
  g.hostRunning = true;
  float block[64] = {};
  float blockR[64] = {};
  kadrune_test::ScopedAllocCounter counter;
  for (int i = 0; i < 20000; ++i) {
    g.phase = std::fmod(i * 1e-4, 1.0);
    t.SetGrid(g);
    float l = 0.1f;
    float r = -0.1f;
    t.Process(&l, &r, 1, bus);
  }
  t.Process(block, blockR, 64, bus);
  t.Reset();
  EXPECT_EQ(counter.Count(), 0u);
}
