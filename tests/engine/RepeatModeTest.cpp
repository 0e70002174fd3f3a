#include "RepeatMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

namespace vrindles {

// Reaches the processor's state, and its straight per-reader frame, from tests.
struct RepeatModeTestPeer {
  static void ReferenceFrame(RepeatMode& m, float& l, float& r, ChaosBus& bus) { m.ProcessFrame<true>(l, r, bus); }
  static std::uint64_t WriteCount(const RepeatMode& m) { return m.writeCount_; }
  static double SliceSamples(const RepeatMode& m) { return m.sliceSamples_; }
  static double& SlicePhase(RepeatMode& m) { return m.slicePhase_; }
  static double& Anchor(RepeatMode& m) { return m.anchor_; }
  static double HoldMix(const RepeatMode& m) { return m.holdMix_; }
  static double HeldStart(const RepeatMode& m) { return m.heldStart_; }
  static int HeldCopied(const RepeatMode& m) { return m.heldCopied_; }
  static const std::vector<float>& HeldL(const RepeatMode& m) { return m.heldL_; }
  static const std::vector<float>& HistoryL(const RepeatMode& m) { return m.historyL_; }
  static const std::vector<float>& FeedbackL(const RepeatMode& m) { return m.feedbackL_; }
  static std::uint64_t CaptureMark(const RepeatMode& m) { return m.captureMark_; }
  static int LengthXfade(const RepeatMode& m) { return m.lengthXfade_; }
  static double Correlation(const RepeatMode& m) { return m.xfadeCorrelation_; }
  static int& SinceOnset(RepeatMode& m) { return m.sinceOnset_; }
  static double TapGain(const RepeatMode& m, int k) { return m.tapGain_[static_cast<std::size_t>(k)]; }
  static double Ratio(const RepeatMode& m, int k) { return m.repeatRatio_[static_cast<std::size_t>(k)]; }
  static double PrevAnchor(const RepeatMode& m) { return m.prevAnchor_; }
  static double SampleRate(const RepeatMode& m) { return m.sampleRate_; }
  static int SinceRedraw(const RepeatMode& m) { return m.sinceRedraw_; }
};

}  // namespace vrindles

namespace {

using vrindles::ChaosBus;
using vrindles::RepeatMode;
using Peer = vrindles::RepeatModeTestPeer;

std::uint32_t BitsOf(float x) {
  std::uint32_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

struct Noise {
  std::uint32_t s = 12345;
  float Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(static_cast<double>(s) / 2147483648.0 - 1.0);
  }
};

// A processor set up for a plain, exactly predictable repeat: ratio 1 everywhere.
struct Plain {
  RepeatMode mode;
  ChaosBus bus{7};

  explicit Plain(double sr = 48000.0, double slice = 0.25, int count = 3, double decay = 0.5) {
    mode.sliceSeconds_ = slice;
    mode.shape_ = 0.28;
    mode.repeatCount_ = count;
    mode.decayTarget_ = decay;
    mode.feedbackTarget_ = 0.0;
    mode.preserveStereo_ = true;
    mode.Init(sr, 1);
  }

  std::pair<float, float> Frame(float l, float r) {
    mode.Process(&l, &r, 1, bus);
    return {l, r};
  }
};

TEST(RepeatModeRing, ReadRuleOnATinyRing) {
  // Four slots after six writes hold samples 4, 5, 2, 3; sample 2 counts as
  // overwritten already, as the next write replaces it.
  const std::vector<float> ring{40.0f, 50.0f, 20.0f, 30.0f};
  struct Case {
    double p;
    double floor;
    float expected;
  };
  const Case cases[] = {
      {-0.5, 0.0, 0.0f},    // before the recording
      {6.0, 0.0, 0.0f},     // not yet written
      {7.25, 0.0, 0.0f},    // far ahead
      {1.5, 0.0, 0.0f},     // overwritten, although its neighbour is held
      {1.0, 0.0, 0.0f},     // overwritten
      {2.0, 0.0, 0.0f},     // the slot the next write takes
      {2.5, 0.0, 0.0f},     //
      {3.0, 0.0, 30.0f},    // the oldest readable sample
      {3.25, 0.0, 32.5f},   // interpolated across the ring's wrap
      {4.5, 0.0, 45.0f},    //
      {5.0, 0.0, 50.0f},    // the newest sample
      {5.75, 0.0, 50.0f},   // the newest sample has no neighbour to lean on
      {3.5, 4.0, 0.0f},     // below a floor
      {4.0, 4.0, 40.0f},    // at the floor
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepeatMode::ReadRing(ring, 6, c.p, c.floor), c.expected) << "p=" << c.p << " floor=" << c.floor;
  }
  EXPECT_EQ(RepeatMode::ReadRing(ring, 0, 0.0, 0.0), 0.0f);
  EXPECT_EQ(RepeatMode::ReadRing(std::vector<float>{}, 3, 1.0, 0.0), 0.0f);
}

TEST(RepeatModeTiming, ImpulseRepeatsAtSliceMultiplesWithDecayDipAndLimit) {
  kadrune_test::ScopedFlushDenormals ftz;
  // Slice 0.25 s at 48 kHz, "CHAOS" 0, Count 3, Decay 0.5.
  struct Case {
    int at;          // frame of the impulse
    float amplitude;
    float dip;       // onset dip at the impulse's place in its slice
  };
  const Case cases[] = {
      {0, 0.5f, 1.0f},
      {9900, 0.5f, 0.1f},  // 82.5 % into the slice: the dip's floor
      {2000, 3.0f, 1.0f},  // a sum of 3 leaves the limiter as 1 + tanh(2)
      {2000, -3.0f, 1.0f},
  };
  for (const Case& c : cases) {
    Plain p;
    const int frames = 12000 * 5;
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (int n = 0; n < frames; ++n) {
      const float x = n == c.at ? c.amplitude : 0.0f;
      const auto y = p.Frame(x, x);
      EXPECT_EQ(BitsOf(y.first), BitsOf(y.second));
      out[static_cast<std::size_t>(n)] = y.first;
    }
    for (int n = 0; n < frames; ++n) {
      const int k = (n - c.at) / 12000 - 1;
      float expected = 0.0f;
      if (n > c.at && (n - c.at) % 12000 == 0 && k < 3) {
        const double v = std::ldexp(1.0, -k) * static_cast<double>(c.amplitude) * static_cast<double>(c.dip);
        expected = static_cast<float>(v);
        if (std::fabs(v) > 1.0) expected = static_cast<float>(std::copysign(1.0 + std::tanh(std::fabs(v) - 1.0), v));
      }
      if (c.dip != 1.0f && expected != 0.0f) {
        ASSERT_NEAR(out[static_cast<std::size_t>(n)], expected, 1e-7f) << "impulse " << c.at << " frame " << n;
      } else {
        ASSERT_EQ(out[static_cast<std::size_t>(n)], expected) << "impulse " << c.at << " frame " << n;
      }
    }
  }
}

TEST(RepeatModeTiming, MonoWhenStereoIsNotPreserved) {
  Plain p(48000.0, 0.01, 1, 0.5);
  p.mode.preserveStereo_ = false;
  p.mode.Reset();
  std::pair<float, float> y{};
  for (int n = 0; n <= 480; ++n) y = p.Frame(n == 0 ? 0.5f : 0.0f, 0.0f);
  EXPECT_EQ(y.first, 0.25f);
  EXPECT_EQ(y.second, 0.25f);
}

TEST(RepeatModeTiming, CountChangesRampGainsOverFiveMilliseconds) {
  Plain p(48000.0, 0.25, 1, 0.5);
  p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::TapGain(p.mode, 0), 1.0);
  EXPECT_EQ(Peer::TapGain(p.mode, 1), 0.0);
  p.mode.repeatCount_ = 3;
  for (int n = 0; n < 239; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_GT(Peer::TapGain(p.mode, 2), 0.99);
  EXPECT_LT(Peer::TapGain(p.mode, 2), 1.0);
  p.Frame(0.0f, 0.0f);
  p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::TapGain(p.mode, 2), 1.0);
  p.mode.repeatCount_ = 1;
  for (int n = 0; n < 242; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::TapGain(p.mode, 1), 0.0);
  EXPECT_EQ(Peer::TapGain(p.mode, 0), 1.0);
}

TEST(RepeatModeChaos, RatiosFollowShapeAndChaos) {
  struct Case {
    double shape;
    double chaos;
    double base;
  };
  const Case cases[] = {{0.1, 0.0, 0.5}, {0.3, 0.0, 1.0}, {0.5, 0.0, 1.5}, {0.7, 0.0, 2.0}, {0.95, 0.0, 4.0},
                        {0.3, 0.75, 1.0}, {0.3, 1.0, 1.0}};
  for (const Case& c : cases) {
    Plain p(8000.0, 0.01, 4, 0.5);  // 80-sample slices: a redraw every 80 frames
    p.mode.shape_ = c.shape;
    p.bus.amount = c.chaos;
    int shifted = 0;
    int doubled = 0;
    int total = 0;
    for (int slice = 0; slice < 200; ++slice) {
      const std::uint32_t before = p.bus.state;
      for (int n = 0; n < 80; ++n) p.Frame(0.0f, 0.0f);
      std::uint32_t expectedState = before;
      for (int i = 0; i < 128; ++i) expectedState = vrindles::Xorshift32(expectedState);
      if (slice > 0) {
        ASSERT_EQ(p.bus.state, expectedState) << "two steps per repeat at every redraw";
      }
      for (int k = 0; k < 64; ++k) {
        const double octave = std::log2(Peer::Ratio(p.mode, k) / c.base);
        ASSERT_EQ(octave, std::round(octave));
        ASSERT_LE(std::fabs(octave), 2.0);
        shifted += octave != 0.0;
        doubled += std::fabs(octave) == 2.0;
        ++total;
      }
    }
    const double shiftShare = static_cast<double>(shifted) / total;
    EXPECT_NEAR(shiftShare, 0.8 * c.chaos, 0.02) << c.shape << " " << c.chaos;
    if (c.chaos > 0.75) {
      EXPECT_NEAR(static_cast<double>(doubled) / shifted, 0.25, 0.02);
    } else {
      EXPECT_EQ(doubled, 0);
    }
  }
}

// The fast pass in Process must give the very bytes of the readers applied one
// call at a time, across everything that changes which reads are made.
TEST(RepeatModeEquivalence, ProcessMatchesTheStraightReaders) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    RepeatMode fast;
    RepeatMode ref;
    ChaosBus busFast(seed);
    ChaosBus busRef(seed);
    Noise rng{seed * 7919u};
    Noise sig{seed * 104729u};
    const double sr = 8000.0;
    fast.Init(sr, 1);
    ref.Init(sr, 1);
    int xfadeFrames = 0;
    int holdBlend = 0;
    int anchorBlend = 0;
    int captured = 0;
    bool capturing = false;
    float level = 0.5f;
    for (int n = 0; n < 36000; ++n) {
      if (n % 160 == 0) {
        // A block's routing: both instances get the same settings.
        const auto pick = [&rng] { return 0.5 + 0.5 * static_cast<double>(rng.Next()); };
        const double r = pick();
        RepeatMode* modes[] = {&fast, &ref};
        const double macro = 0.55 * pick();
        const double shape = pick();
        const int count = 1 + static_cast<int>(63.99 * pick());
        const double decay = pick();
        const double feedback = 0.95 * pick();
        const bool gapless = pick() < 0.5;
        const bool hold = pick() < 0.2;
        const bool stereo = pick() < 0.7;
        const double chaos = pick();
        const bool changeTime = r < 0.3;
        for (RepeatMode* m : modes) {
          if (changeTime) m->SetMacros(macro, shape);
          if (r < 0.6) m->repeatCount_ = count;
          if (r < 0.5) m->decayTarget_ = decay;
          if (r > 0.4) m->feedbackTarget_ = feedback;
          if (r > 0.2) m->gapless_ = gapless;
          m->holdRequested_ = hold;
          if (r > 0.8) m->preserveStereo_ = stereo;
        }
        busFast.amount = busRef.amount = chaos;
        capturing = n > 4000 && pick() < 0.08;
        level = pick() < 0.3 ? 0.0f : static_cast<float>(1.4 * pick());
      }
      // Bursts with gaps, so onsets keep arriving.
      const float env = (n / 97) % 5 == 0 ? 0.0f : level;
      float l = env * sig.Next();
      float r = env * sig.Next();
      if (capturing) {
        fast.Capture(&l, &r, 1);
        ref.Capture(&l, &r, 1);
        ++captured;
        continue;
      }
      float lr = l;
      float rr = r;
      fast.Process(&l, &r, 1, busFast);
      Peer::ReferenceFrame(ref, lr, rr, busRef);
      ASSERT_EQ(BitsOf(l), BitsOf(lr)) << "seed " << seed << " frame " << n;
      ASSERT_EQ(BitsOf(r), BitsOf(rr)) << "seed " << seed << " frame " << n;
      ASSERT_EQ(busFast.state, busRef.state);
      xfadeFrames += Peer::LengthXfade(fast) >= 0;
      holdBlend += Peer::HoldMix(fast) > 0.0 && Peer::HoldMix(fast) < 1.0;
      anchorBlend += Peer::SinceOnset(fast) < 160 && fast.gapless_;
    }
    // The run went through the states that change the reads.
    EXPECT_GT(xfadeFrames, 1000);
    EXPECT_GT(holdBlend, 100);
    EXPECT_GT(anchorBlend, 100);
    EXPECT_GT(captured, 100);
  }
}

TEST(RepeatModeHold, EdgeSnapshotsTheLastSliceAndReleaseFadesOut) {
  kadrune_test::ScopedFlushDenormals ftz;
  Plain p(48000.0, 0.01, 1, 0.5);  // 480-sample slice
  std::vector<float> in;
  for (int n = 0; n < 2000; ++n) {
    const float x = 0.001f * static_cast<float>(n % 700);
    in.push_back(x);
    p.Frame(x, -x);
  }
  p.mode.holdRequested_ = true;
  p.Frame(0.0f, 0.0f);
  EXPECT_TRUE(p.mode.holding());
  EXPECT_EQ(p.mode.heldLength(), 480);
  EXPECT_EQ(Peer::HeldStart(p.mode), 2000.0 - 480.0);
  EXPECT_EQ(Peer::SlicePhase(p.mode), 1.0);  // restarted at the edge
  for (int n = 0; n < 600; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::HeldCopied(p.mode), 480);
  for (int i = 0; i < 480; ++i) {
    ASSERT_EQ(Peer::HeldL(p.mode)[static_cast<std::size_t>(i)], in[static_cast<std::size_t>(1520 + i)]);
  }
  EXPECT_EQ(Peer::HoldMix(p.mode), 1.0);
  // The held loop sounds although the input is silent now.
  float peak = 0.0f;
  for (int n = 0; n < 480; ++n) peak = std::max(peak, std::fabs(p.Frame(0.0f, 0.0f).first));
  EXPECT_GT(peak, 0.3f);

  p.mode.holdRequested_ = false;
  for (int n = 0; n < 239; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_GT(Peer::HoldMix(p.mode), 0.0);
  p.Frame(0.0f, 0.0f);
  p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::HoldMix(p.mode), 0.0);
  EXPECT_FALSE(p.mode.holding());
  EXPECT_EQ(p.mode.heldLength(), 480);  // kept for the fade and the indicator logic
  // Silence in, and the repeats are past the old audio: silence out.
  for (int n = 0; n < 2000; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_EQ(p.Frame(0.0f, 0.0f).first, 0.0f);
}

TEST(RepeatModeHold, HoldAtTheVeryStartKeepsTheRecordedPart) {
  // The held slice reaches back before sample 0; the part that was recorded
  // must still be held.
  Plain p(48000.0, 0.25, 1, 0.5);
  for (int n = 0; n < 6000; ++n) p.Frame(0.25f, 0.25f);
  p.mode.holdRequested_ = true;
  p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::HeldStart(p.mode), 6000.0 - 12000.0);
  for (int n = 0; n < 12000; ++n) p.Frame(0.0f, 0.0f);
  const auto& held = Peer::HeldL(p.mode);
  EXPECT_EQ(held[0], 0.0f);
  EXPECT_EQ(held[5999], 0.0f);
  EXPECT_EQ(held[6000], 0.25f);
  EXPECT_EQ(held[11999], 0.25f);
  float peak = 0.0f;
  for (int n = 0; n < 12000; ++n) peak = std::max(peak, std::fabs(p.Frame(0.0f, 0.0f).first));
  EXPECT_GT(peak, 0.2f);
}

TEST(RepeatModeHold, CaptureTakesTheEdgeAndLeavesNoneForProcess) {
  Plain p(48000.0, 0.01, 1, 0.5);
  for (int n = 0; n < 1000; ++n) p.Frame(0.1f, 0.1f);
  p.mode.holdRequested_ = true;
  std::vector<float> l(100, 0.2f);
  std::vector<float> r(100, 0.2f);
  p.mode.Capture(l.data(), r.data(), 100);
  EXPECT_TRUE(p.mode.holding());
  EXPECT_EQ(Peer::HoldMix(p.mode), 1.0);  // at once
  EXPECT_EQ(p.mode.heldLength(), 480);
  EXPECT_EQ(Peer::HeldStart(p.mode), 1000.0 - 480.0);
  EXPECT_EQ(Peer::HeldCopied(p.mode), 100);
  EXPECT_EQ(Peer::CaptureMark(p.mode), 1100u);
  EXPECT_EQ(Peer::SlicePhase(p.mode), 0.0);
  // A second edge would redraw (moving the bus) and restart the snapshot.
  const std::uint32_t state = p.bus.state;
  p.Frame(0.0f, 0.0f);
  EXPECT_EQ(p.bus.state, state);
  EXPECT_EQ(Peer::HeldCopied(p.mode), 101);
  EXPECT_EQ(Peer::SlicePhase(p.mode), 1.0);
  // No frames: nothing changes, not even the hold state.
  p.mode.holdRequested_ = false;
  p.mode.Capture(l.data(), r.data(), 0);
  EXPECT_TRUE(p.mode.holding());
  EXPECT_EQ(Peer::WriteCount(p.mode), 1101u);
}

// A held slice at ratio 1 keeps the onset dip of the slice it was taken from:
// when that slice began with an onset, the loop sinks to a tenth of its level
// 82.5 % into every slice period, as its repeats did; a held slice without an
// onset plays on evenly.
TEST(RepeatModeHold, HeldLoopKeepsTheOnsetDipOfItsSlice) {
  kadrune_test::ScopedFlushDenormals ftz;
  constexpr int kSlice = 2400;             // 0.05 s at 48 kHz, ratio 1
  constexpr int kEdge = 4 * kSlice + 200;  // the hold starts 200 frames into slice 4
  // The input steps from silence to 0.5, an onset, this many slices before the
  // slice of the hold edge; either way the held slice is all 0.5.
  struct Case {
    int slicesBefore;
    bool heldOnset;
  };
  const Case cases[] = {{1, true}, {3, false}};
  std::vector<float> held[2];
  for (int c = 0; c < 2; ++c) {
    Plain p(48000.0, 0.05, 1, 0.5);
    const int step = (4 - cases[c].slicesBefore) * kSlice + 100;
    for (int n = 0; n < kEdge; ++n) p.Frame(n >= step ? 0.5f : 0.0f, n >= step ? 0.5f : 0.0f);
    p.mode.holdRequested_ = true;
    // The fade into the hold, then one held slice period measured.
    for (int n = 0; n < kSlice; ++n) p.Frame(0.0f, 0.0f);
    ASSERT_EQ(Peer::HoldMix(p.mode), 1.0);
    for (int n = 0; n < kSlice; ++n) held[c].push_back(p.Frame(0.0f, 0.0f).first);
  }
  // Mid-slice both loops play the held level; at 82.5 % the one from the
  // onset slice is at a tenth of the other.
  EXPECT_NEAR(held[0][kSlice / 2], 0.5f, 1e-6);
  EXPECT_NEAR(held[1][kSlice / 2], 0.5f, 1e-6);
  const int dip = kSlice * 825 / 1000;
  EXPECT_GT(held[1][dip], 0.25f);
  EXPECT_NEAR(held[0][dip] / held[1][dip], 0.1f, 1e-5);
  // Outside 70 % to 95 % of the slice the two agree.
  for (int i : {kSlice / 10, kSlice * 69 / 100, kSlice * 96 / 100}) EXPECT_FLOAT_EQ(held[0][i], held[1][i]) << i;
}

TEST(RepeatModeFeedback, StaleFeedbackFromBeforeACaptureStaysSilent) {
  kadrune_test::ScopedFlushDenormals ftz;
  // Pitched-down repeats of repeat 0 reach into feedback positions that only
  // Capture passed over; the ring still holds the audio of the last active run there.
  for (std::uint32_t seed : {99u, 5u, 17u}) {
  RepeatMode m;
  ChaosBus bus(seed);
  m.sliceSeconds_ = 0.1;
  m.shape_ = 0.1;  // base 0.5, octaves below it under chaos
  m.repeatCount_ = 1;
  m.decayTarget_ = 0.5;
  m.feedbackTarget_ = 0.95;
  m.preserveStereo_ = true;
  m.Init(48000.0, 1);
  bus.amount = 1.0;
  Noise noise;
  for (int n = 0; n < 48000; ++n) {
    float l = 0.8f * noise.Next();
    float r = 0.8f * noise.Next();
    m.Process(&l, &r, 1, bus);
  }
  const std::size_t fbSize = Peer::FeedbackL(m).size();
  const int silentCapture = static_cast<int>(fbSize) - 24000;
  std::vector<float> zeros(static_cast<std::size_t>(silentCapture), 0.0f);
  m.Capture(zeros.data(), zeros.data(), silentCapture);
  const std::uint64_t mark = Peer::CaptureMark(m);
  // The stale audio is really there, one slice below the mark.
  int stale = 0;
  for (std::uint64_t n = mark - 4800; n < mark; ++n) stale += Peer::FeedbackL(m)[n % fbSize] != 0.0f;
  ASSERT_GT(stale, 4000);
  // Read as the recording knows it, and as the feedback path does.
  const double before = static_cast<double>(mark) - 100.0;
  EXPECT_NE(RepeatMode::ReadRing(Peer::FeedbackL(m), mark, before, 0.0), 0.0f);
  EXPECT_EQ(m.RingRead(Peer::FeedbackL(m), before), 0.0f);
  for (int n = 0; n < 48000; ++n) {
    float l = 0.0f;
    float r = 0.0f;
    m.Process(&l, &r, 1, bus);
    ASSERT_EQ(l, 0.0f) << "seed " << seed << " frame " << n;
    ASSERT_EQ(r, 0.0f) << "seed " << seed << " frame " << n;
  }
  }
}

// While the repeat engine is not heard, Capture only records; whatever the
// feedback low-pass still held from before must not come back. A repeat two
// octaves up on 1 ms slices reads the feedback ring from just after the
// capture mark, so a stale low-pass would sound there as a burst of the old
// feedback; silence captured must give silence.
TEST(RepeatModeFeedback, CaptureLeavesNothingOfTheOldFeedbackToComeBack) {
  kadrune_test::ScopedFlushDenormals ftz;
  // Different lengths of loud audio before the capture put the anchor, and
  // with it the read that sweeps the capture mark, at different phases.
  for (int loud : {24000, 24013, 24029, 24042}) {
    Plain p(48000.0, 0.001, 1, 0.5);
    p.mode.shape_ = 0.95;  // ratio 4
    p.mode.feedbackTarget_ = 0.95;
    p.mode.Reset();
    Noise noise;
    for (int n = 0; n < loud; ++n) p.Frame(0.9f * noise.Next(), 0.9f * noise.Next());
    std::vector<float> silence(4800, 0.0f);
    p.mode.Capture(silence.data(), silence.data(), static_cast<int>(silence.size()));
    float peak = 0.0f;
    for (int n = 0; n < 4800; ++n) {
      const auto y = p.Frame(0.0f, 0.0f);
      peak = std::max({peak, std::fabs(y.first), std::fabs(y.second)});
    }
    EXPECT_EQ(peak, 0.0f) << "after " << loud << " frames of noise";
  }
}

TEST(RepeatModeFeedback, FeedbackLoopSustainsAndDecays) {
  kadrune_test::ScopedFlushDenormals ftz;
  // Count 1 and feedback 0.5: one slice after the impulse the repeat, and
  // from then on the low-passed, saturated loop keeps it coming back softer.
  Plain p(48000.0, 0.05, 1, 0.5);
  p.mode.feedbackTarget_ = 0.5;
  p.mode.Reset();
  std::vector<float> peaks(6, 0.0f);
  for (int n = 0; n < 2400 * 6; ++n) {
    const float y = p.Frame(n < 48 ? 0.5f : 0.0f, n < 48 ? 0.5f : 0.0f).first;
    peaks[static_cast<std::size_t>(n / 2400)] = std::max(peaks[static_cast<std::size_t>(n / 2400)], std::fabs(y));
  }
  EXPECT_EQ(peaks[0], 0.0f);
  EXPECT_GT(peaks[1], 0.45f);
  EXPECT_GT(peaks[2], 0.05f);
  for (std::size_t i = 3; i < peaks.size(); ++i) {
    EXPECT_LT(peaks[i], peaks[i - 1]);
    EXPECT_GT(peaks[i], 0.0f);
  }
}

TEST(RepeatModeXfade, LengthChangeCrossFadesAtConstantLevelForCorrelatedAudio) {
  kadrune_test::ScopedFlushDenormals ftz;
  Plain p(48000.0, 0.25, 1, 0.5);
  for (int n = 0; n < 30000; ++n) p.Frame(0.25f, 0.25f);
  // Within half a sample: no fade, no change.
  p.mode.SetTimePlain(0.25 + 0.4 / 48000.0);
  p.Frame(0.25f, 0.25f);
  EXPECT_EQ(Peer::LengthXfade(p.mode), -1);
  EXPECT_EQ(Peer::SliceSamples(p.mode), 12000.0);

  p.mode.SetTimePlain(0.125);
  const double phase = Peer::SlicePhase(p.mode);
  p.Frame(0.25f, 0.25f);
  EXPECT_EQ(Peer::SliceSamples(p.mode), 6000.0);
  EXPECT_EQ(Peer::SlicePhase(p.mode), phase * 0.5 + 1.0);
  EXPECT_EQ(Peer::Correlation(p.mode), 1.0);
  EXPECT_EQ(Peer::LengthXfade(p.mode), 1);
  // Identical audio under both lengths: the fade is linear and the level holds.
  for (int n = 1; n < 1920; ++n) {
    const float y = p.Frame(0.25f, 0.25f).first;
    ASSERT_NEAR(y, 0.25f, 1e-6f) << n;
  }
  EXPECT_EQ(Peer::LengthXfade(p.mode), -1);
  // A change made during a fade waits for its end.
  p.mode.SetTimePlain(0.2);
  p.Frame(0.25f, 0.25f);
  EXPECT_EQ(Peer::LengthXfade(p.mode), 1);
  p.mode.SetTimePlain(0.1);
  for (int n = 0; n < 1919; ++n) p.Frame(0.25f, 0.25f);
  EXPECT_DOUBLE_EQ(Peer::SliceSamples(p.mode), 9600.0);
  p.Frame(0.25f, 0.25f);
  EXPECT_DOUBLE_EQ(Peer::SliceSamples(p.mode), 4800.0);
}

TEST(RepeatModeXfade, CorrelationOfSilencePeriodicAndAntiphaseAudio) {
  struct Case {
    int period;  // 0 for silence
    double expected;
  };
  // The lengths differ by 6000 samples: a whole number of 100-sample periods,
  // and an odd number of half periods of 4000.
  const Case cases[] = {{0, 0.0}, {100, 1.0}, {4000, 0.0}};
  for (const Case& c : cases) {
    Plain p(48000.0, 0.25, 1, 0.5);
    for (int n = 0; n < 30000; ++n) {
      const float x = c.period == 0 ? 0.0f
                                    : static_cast<float>(0.3 * std::sin(2.0 * 3.141592653589793 *
                                                                        (n % c.period) / c.period));
      p.Frame(x, x);
    }
    p.mode.SetTimePlain(0.125);
    p.Frame(0.0f, 0.0f);
    EXPECT_EQ(Peer::Correlation(p.mode), c.expected) << c.period;
  }
}

TEST(RepeatModeReaders, PitchedReadsSilenceFadeAndGapless) {
  // A constant ring isolates the gains: every valid read is exactly 1.
  Plain p(48000.0, 0.1, 1, 0.5);  // S 4800, pre 480, E 576
  for (int n = 0; n < 48000; ++n) p.Frame(1.0f, 1.0f);
  const auto& ring = Peer::HistoryL(p.mode);
  const double S = 4800.0;
  const double pre = 480.0;
  const double W = static_cast<double>(Peer::WriteCount(p.mode));
  const double pos = W - S;
  // Ratio 2 without gapless is silent once its slice has been played.
  p.mode.gapless_ = false;
  const double silentFrom = (S + pre) / 2.0;
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 2.0, silentFrom), 0.0);
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 2.0, S - 1.0), 0.0);
  EXPECT_GT(p.mode.AnchoredRead448(ring, pos, 2.0, silentFrom - 200.0), 0.0);
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 2.0, 1500.0), 1.0);
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 2.0, 0.0), 0.0);  // faded in from the anchor
  // With gapless it plays on, and only the end of its slice fades it.
  p.mode.gapless_ = true;
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 2.0, silentFrom), 1.0);
  EXPECT_GT(p.mode.AnchoredRead448(ring, pos, 2.0, S - 100.0), 0.0);
  EXPECT_LT(p.mode.AnchoredRead448(ring, pos, 2.0, S - 100.0), 1.0);
  // ...and before it reaches the newest sample: at 4 times speed from one
  // slice back it gets there inside the slice.
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 4.0, pre + S / 3.0), 0.0);
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 4.0, pre + S / 3.0 - 1000.0), 1.0);
  // Halfway down the tail ramp: the read sits 1.5 * (r - 1) samples short of the newest.
  const double E = 576.0;
  const double tailHalf = pre + (W - 1.0 - 0.5 * 3.0 * E - pos) / 3.0;
  EXPECT_NEAR(p.mode.AnchoredRead448(ring, pos, 4.0, tailHalf), 0.5, 1e-9);
  // Ratio 0.5 reads throughout its period and fades at both ends.
  p.mode.gapless_ = false;
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 0.5, 2000.0), 1.0);
  EXPECT_LT(p.mode.AnchoredRead448(ring, pos, 0.5, S - 100.0), 1.0);
  EXPECT_GT(p.mode.AnchoredRead448(ring, pos, 0.5, S - 100.0), 0.0);
  EXPECT_LT(p.mode.AnchoredRead448(ring, pos, 0.5, 100.0), 1.0);
  // Ratio 1 ignores anchors.
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 1.0, 0.0), 1.0);
  EXPECT_EQ(p.mode.AnchoredRead448(ring, pos, 1.0, S - 1.0), 1.0);
}

TEST(RepeatModeReaders, HeldSliceIsLoopedOrSpreadOverTheSlice) {
  // A held slice of 1000 samples under 500-sample slices plays its last 500;
  // under 2000-sample slices it is read at half speed.
  struct Case {
    double sliceAfter;
    double phase;
    double expectedIndex;
  };
  // Phases away from the slice edges, where no fade applies.
  const Case cases[] = {{500.0, 130.0, 630.0}, {500.0, 250.0, 750.0}, {2000.0, 1000.0, 500.0},
                        {2000.0, 701.0, 350.5}};
  for (const Case& c : cases) {
    Plain p(48000.0, 1000.0 / 48000.0, 1, 0.5);
    for (int n = 0; n < 3000; ++n) p.Frame(0.0001f * static_cast<float>(n % 1500), 0.0f);
    p.mode.holdRequested_ = true;
    p.Frame(0.0f, 0.0f);
    for (int n = 0; n < 1200; ++n) p.Frame(0.0f, 0.0f);
    ASSERT_EQ(p.mode.heldLength(), 1000);
    p.mode.SetTimePlain(c.sliceAfter / 48000.0);
    for (int n = 0; n < 2000; ++n) p.Frame(0.0f, 0.0f);  // through the length fade
    ASSERT_EQ(Peer::LengthXfade(p.mode), -1);
    Peer::SlicePhase(p.mode) = c.phase;
    // Held samples 0..999 are inputs 2000..2999, that is 0.0001 * (500 + i).
    const double expected = 0.0001 * (500.0 + c.expectedIndex);
    EXPECT_NEAR(p.mode.ReadHeld(0), expected, 1e-6) << c.sliceAfter << " " << c.phase;
  }
}

TEST(RepeatModeLimits, TimeMappingAndNonFiniteTimes) {
  RepeatMode m;
  struct Case {
    double seconds;
    double expected;
  };
  const Case cases[] = {{0.5, 0.5},
                        {2.0, 1.2},
                        {0.0005, 0.001},
                        {-3.0, 0.001},
                        {std::nan(""), 0.25},
                        {HUGE_VAL, 0.25},
                        {-HUGE_VAL, 0.25}};
  for (const Case& c : cases) {
    m.SetTimePlain(c.seconds);
    EXPECT_EQ(m.sliceSeconds_, c.expected) << c.seconds;
  }
  m.SetMacros(0.0, 0.5);
  EXPECT_DOUBLE_EQ(m.sliceSeconds_, 0.01);
  m.SetMacros(1.0, 2.0);
  EXPECT_DOUBLE_EQ(m.sliceSeconds_, 1.2);
  EXPECT_EQ(m.shape_, 1.0);
  m.SetMacros(-1.0, -1.0);
  EXPECT_DOUBLE_EQ(m.sliceSeconds_, 0.01);
  EXPECT_EQ(m.shape_, 0.0);
  m.SetMacros(0.5, 0.3);
  EXPECT_DOUBLE_EQ(m.sliceSeconds_, 0.01 * std::sqrt(120.0));

  // Before Init there is nothing to record into: calls are ignored.
  ChaosBus bus;
  float l = 0.5f;
  float r = 0.5f;
  m.Process(&l, &r, 1, bus);
  m.Capture(&l, &r, 1);
  EXPECT_EQ(l, 0.5f);
}

TEST(RepeatModeLimits, OnsetCountSaturates) {
  Plain p(48000.0, 0.05, 2, 0.5);
  p.mode.shape_ = 0.1;
  p.bus.amount = 1.0;
  p.Frame(0.0f, 0.0f);
  Peer::SinceOnset(p.mode) = INT_MAX - 2;
  for (int n = 0; n < 10; ++n) p.Frame(0.0f, 0.0f);
  EXPECT_EQ(Peer::SinceOnset(p.mode), INT_MAX);
}

TEST(RepeatModeLifecycle, BuffersSizedFromTheRateAndResetRestartsTheRecording) {
  RepeatMode m;
  m.Init(48000.0, 512);
  EXPECT_EQ(Peer::HistoryL(m).size(), 3744008u);
  EXPECT_EQ(Peer::HeldL(m).size(), 57608u);
  EXPECT_EQ(Peer::FeedbackL(m).size(), 115216u);
  ChaosBus bus;
  m.holdRequested_ = true;
  for (int n = 0; n < 100; ++n) {
    float l = 0.3f;
    float r = 0.3f;
    m.Process(&l, &r, 1, bus);
  }
  EXPECT_TRUE(m.holding());
  m.Reset();
  EXPECT_FALSE(m.holding());
  EXPECT_EQ(m.heldLength(), 0);
  EXPECT_EQ(Peer::WriteCount(m), 0u);
  EXPECT_EQ(Peer::SinceRedraw(m), 1000000);
  m.holdRequested_ = false;
  // The old history is unreachable: the first slices after Reset are silent.
  for (int n = 0; n < 12000; ++n) {
    float l = 0.0f;
    float r = 0.0f;
    m.Process(&l, &r, 1, bus);
    ASSERT_EQ(l, 0.0f) << n;
  }
}

TEST(RepeatModeRealTime, ProcessAndCaptureDoNotAllocate) {
  RepeatMode m;
  m.repeatCount_ = 64;
  m.gapless_ = true;
  m.feedbackTarget_ = 0.5;
  m.Init(48000.0, 1);
  ChaosBus bus;
  bus.amount = 1.0;
  Noise noise;
  kadrune_test::ScopedAllocCounter counter;
  for (int n = 0; n < 4000; ++n) {
    float l = noise.Next();
    float r = noise.Next();
    if (n == 1000) m.SetTimePlain(0.05);
    if (n == 2000) m.holdRequested_ = true;
    if (n % 1000 < 100) {
      m.Capture(&l, &r, 1);
    } else {
      m.Process(&l, &r, 1, bus);
    }
  }
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
