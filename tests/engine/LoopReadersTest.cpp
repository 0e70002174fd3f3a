#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "DspPrimitives.h"
#include "FpEnv.h"
#include "LoopReaders.h"
#include "LoopsMode.h"

namespace {

using vrindles::LoopAAKernel;
using vrindles::LoopRingFrame;
using vrindles::LoopsMode;

constexpr double kPi = 3.141592653589793;

double Unit(std::uint32_t& s) { return static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0; }

const double* Row(const LoopAAKernel& k, int p) {
  return k.taps.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(2 * k.half);
}

TEST(LoopKernel, SeriesMatchesTheBesselFunction) {
  for (const double y : {0.0, 0.3, 1.0, 2.5, 5.0}) {
    EXPECT_NEAR(vrindles::LoopBesselI0(y), std::cyl_bessel_i(0.0, y), 1e-12 * std::cyl_bessel_i(0.0, y)) << y;
  }
}

TEST(LoopKernel, RowsAreNormalisedShiftedKaiserSincs) {
  for (const int d : {2, 4}) {
    const LoopAAKernel& k = LoopsMode::AAKernelFor(d);
    const int n = 16 * d;
    ASSERT_EQ(k.half, 8 * d);
    ASSERT_EQ(k.taps.size(), static_cast<std::size_t>(65 * n));
    for (int p = 0; p <= 64; ++p) {
      const double* row = Row(k, p);
      EXPECT_NEAR(std::accumulate(row, row + n, 0.0), 1.0, 1e-12) << "D " << d << " row " << p;
    }
    // Row 0 is centred on tap half - 1 and symmetric about it; its last tap
    // sits on the window's edge.
    const double* r0 = Row(k, 0);
    for (int t = 0; t < n - 1; ++t) EXPECT_NEAR(r0[t], r0[2 * k.half - 2 - t], 1e-15) << t;
    EXPECT_EQ(r0[n - 1], 0.0);
    for (int t = 0; t < n; ++t) EXPECT_LE(r0[t], r0[k.half - 1]);
    // Row 64 is row 0 moved by one tap.
    const double* r64 = Row(k, 64);
    for (int t = 1; t < n; ++t) EXPECT_NEAR(r64[t], r0[t - 1], 1e-15) << t;
    // An independent evaluation of one interior tap before normalisation.
    const int p = 21;
    const int t = k.half + 3;
    const double b = 0.9 / d;
    auto raw = [&](int tap) {
      const double x = (tap + 1 - k.half) - p / 64.0;
      const double r = x / k.half;
      const double w = r * r < 1.0 ? std::cyl_bessel_i(0.0, 5.0 * std::sqrt(1.0 - r * r)) / std::cyl_bessel_i(0.0, 5.0)
                                   : 0.0;
      return std::sin(kPi * b * x) / (kPi * b * x) * b * w;
    };
    double sum = 0.0;
    for (int tap = 0; tap < n; ++tap) sum += raw(tap);
    EXPECT_NEAR(Row(k, p)[t], raw(t) / sum, 1e-13);
  }
  // Both kernels are built once and shared.
  EXPECT_EQ(&LoopsMode::AAKernelFor(2), &LoopsMode::AAKernelFor(3));
  EXPECT_EQ(&LoopsMode::AAKernelFor(4), &LoopsMode::AAKernelFor(8));
  EXPECT_EQ(LoopsMode::BuildAAKernel(0).half, 0);
}

// A ring of n samples whose coordinate c holds value(c); write index and
// written count as after `written` recorded samples.
struct TestRing {
  std::vector<float> left, right;
  LoopRingFrame frame;
  TestRing(int size, double written) : left(static_cast<std::size_t>(size)), right(static_cast<std::size_t>(size)) {
    frame.size = size;
    frame.written = written;
    frame.writeIndex = static_cast<int>(std::fmod(written, size));
  }
  int IndexOf(double c) const { return static_cast<int>(frame.IndexOf(c)); }
};

TEST(LoopRingRead, ConstantRingReadsTheConstantThroughEveryReader) {
  kadrune_test::ScopedFlushDenormals ftz;
  TestRing ring(1000, 2345.0);
  std::fill(ring.left.begin(), ring.left.end(), 0.375f);
  std::fill(ring.right.begin(), ring.right.end(), -0.8125f);
  std::uint32_t s = 5;
  for (int trial = 0; trial < 2000; ++trial) {
    // Anywhere in the held part, the newest and oldest samples included.
    const double q = ring.frame.written - 999.0 + 998.0 * Unit(s);
    EXPECT_FLOAT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, q), 0.375f);
    for (const int d : {2, 4}) {
      float l = 0.0f;
      float r = 0.0f;
      vrindles::LoopReadAAStereo(ring.left.data(), ring.right.data(), ring.frame, q, LoopsMode::AAKernelFor(d), l, r);
      EXPECT_NEAR(l, 0.375f, 2e-7f) << q;
      EXPECT_NEAR(r, -0.8125f, 4e-7f) << q;
    }
  }
}

TEST(LoopRingRead, StereoReadsEqualSingleReadsBitForBit) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (const double written : {700.0, 1000.0, 5321.0}) {
    TestRing ring(1000, written);
    std::uint32_t s = 99;
    for (std::size_t i = 0; i < ring.left.size(); ++i) {
      ring.left[i] = static_cast<float>(Unit(s) - 0.5);
      ring.right[i] = static_cast<float>(Unit(s) - 0.5);
    }
    for (int trial = 0; trial < 3000; ++trial) {
      // Fast path, the wrap of the ring, and both clamped ends.
      const double q = written - 1010.0 + 1015.0 * Unit(s);
      for (const int d : {2, 4}) {
        const LoopAAKernel& k = LoopsMode::AAKernelFor(d);
        float l = 0.0f;
        float r = 0.0f;
        vrindles::LoopReadAAStereo(ring.left.data(), ring.right.data(), ring.frame, q, k, l, r);
        ASSERT_EQ(l, vrindles::LoopReadAA(ring.left.data(), ring.frame, q, k)) << q;
        ASSERT_EQ(r, vrindles::LoopReadAA(ring.right.data(), ring.frame, q, k)) << q;
      }
      float l = 0.0f;
      float r = 0.0f;
      vrindles::LoopReadLinearStereo(ring.left.data(), ring.right.data(), ring.frame, q, l, r);
      ASSERT_EQ(l, vrindles::LoopReadLinear(ring.left.data(), ring.frame, q));
      ASSERT_EQ(r, vrindles::LoopReadLinear(ring.right.data(), ring.frame, q));
    }
  }
}

TEST(LoopRingRead, KernelTapsLineUpWithTheReadPosition) {
  TestRing ring(4096, 10000.0);
  const double c = 9000.0;  // an impulse well inside the ring
  ring.left[static_cast<std::size_t>(ring.IndexOf(c))] = 1.0f;
  for (const int d : {2, 4}) {
    const LoopAAKernel& k = LoopsMode::AAKernelFor(d);
    // On the impulse: row 0 blended with row 1 by 0, the centre tap.
    EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, c, k), static_cast<float>(Row(k, 0)[k.half - 1]));
    // A quarter sample past it: row 16; two samples before it: tap half + 1.
    EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, c + 0.25, k),
              static_cast<float>(Row(k, 16)[k.half - 1]));
    EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, c - 2.0, k), static_cast<float>(Row(k, 0)[k.half + 1]));
    // Half-way between rows 3 and 4.
    const double f = 3.5 / 64.0;
    const double blended = Row(k, 3)[k.half - 1] * 0.5 + Row(k, 4)[k.half - 1] * 0.5;
    EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, c + f, k), static_cast<float>(blended));
  }
  // The linear read on a sample returns it; between samples it interpolates.
  EXPECT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, c), 1.0f);
  EXPECT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, c - 0.25), 0.75f);
  EXPECT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, c + 1.0), 0.0f);
}

TEST(LoopRingRead, ReadsNeverTouchTheSlotAboutToBeWrittenNorPastTheNewest) {
  for (const double written : {3000.0, 4096.0, 9999.0}) {
    TestRing ring(4096, written);
    // The oldest slot (next to be overwritten) holds a marker no read may see.
    ring.left[static_cast<std::size_t>(ring.frame.writeIndex)] = 1e9f;
    const double newest = written - 1.0;
    ring.left[static_cast<std::size_t>(ring.IndexOf(newest))] = 1.0f;
    for (const int d : {2, 4}) {
      const LoopAAKernel& k = LoopsMode::AAKernelFor(d);
      // At the newest sample every tap that would reach past it reads it.
      double expected = 0.0;
      for (int t = k.half - 1; t < 2 * k.half; ++t) expected += Row(k, 0)[t];
      EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, newest, k), static_cast<float>(expected));
      // Over the whole held span, including a hair around both ends.
      std::uint32_t s = 3;
      for (int trial = 0; trial < 2000; ++trial) {
        const double q = newest - 4095.0 + 4095.0 * Unit(s);
        const float v = vrindles::LoopReadAA(ring.left.data(), ring.frame, q, k);
        ASSERT_LT(std::fabs(v), 2.0f) << q;
        float l = 0.0f;
        float r = 0.0f;
        vrindles::LoopReadAAStereo(ring.left.data(), ring.right.data(), ring.frame, q, k, l, r);
        ASSERT_EQ(l, v);
      }
    }
    // The linear read at the newest sample gives the marker no weight.
    EXPECT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, newest), 1.0f);
  }
}

TEST(LoopRingRead, PositionAHairBelowRingStartStaysInsideTheRing) {
  // After a rate change the written count may be fractional with the write
  // index at 0; a coordinate one step below it wraps to exactly the ring size
  // in double precision. It must read index 0 (linearly: the sample there).
  TestRing ring(1 << 22, 0.0);
  ring.frame.written = 1000000.5;
  ring.frame.writeIndex = 0;
  ring.left[0] = 0.5f;
  ring.right[0] = -0.25f;
  ring.left[(1 << 22) - 1] = 0.125f;
  const double q = std::nextafter(ring.frame.written, 0.0);
  ASSERT_EQ(ring.frame.IndexOf(q), static_cast<double>(1 << 22));
  EXPECT_EQ(vrindles::LoopReadLinear(ring.left.data(), ring.frame, q), 0.5f);
  float l = 0.0f;
  float r = 0.0f;
  vrindles::LoopReadLinearStereo(ring.left.data(), ring.right.data(), ring.frame, q, l, r);
  EXPECT_EQ(l, 0.5f);
  EXPECT_EQ(r, -0.25f);
  // The filtered read takes it as index 0 too, the oldest end of the ring:
  // the taps that reach further back read the oldest held sample (index 1),
  // and none wraps round to the newest one (index size - 1).
  ring.left[1] = 0.75f;
  const LoopAAKernel& k = LoopsMode::AAKernelFor(4);
  double expected = 0.0;
  for (int t = 0; t <= k.half; ++t) expected += 0.75 * Row(k, 0)[t];
  EXPECT_EQ(vrindles::LoopReadAA(ring.left.data(), ring.frame, q, k), static_cast<float>(expected));
}

class LoopFadeAndTail : public ::testing::Test {
 protected:
  void SetUp() override {
    mode_ = std::make_unique<LoopsMode>();
    mode_->Init(2000.0, 512);  // fade of 10 samples, a ring of 104002
  }
  std::unique_ptr<LoopsMode> mode_;
};

TEST_F(LoopFadeAndTail, FadeGainEdges) {
  LoopsMode& m = *mode_;
  const double g1 = std::sin((kPi / 2.0) / 241.0);
  EXPECT_EQ(m.FadeGainCached(0, 1000, 240), g1);
  EXPECT_EQ(m.FadeGainCached(999, 1000, 240), g1);
  EXPECT_EQ(m.FadeGainCached(500, 1000, 240), 1.0);
  EXPECT_EQ(m.FadeGainCached(239, 1000, 240), std::sin(240 * (kPi / 2.0) / 241.0));
  EXPECT_EQ(m.FadeGainCached(760, 1000, 240), std::sin(240 * (kPi / 2.0) / 241.0));
  EXPECT_EQ(m.FadeGainCached(759, 1000, 240), 1.0);
  // Overlapping fades: the fade-in wins.
  EXPECT_EQ(m.FadeGainCached(5, 12, 240), std::sin(6 * (kPi / 2.0) / 241.0));
  // Past the end the curve goes through 0 and below.
  EXPECT_EQ(m.FadeGainCached(1000, 1000, 240), 0.0);
  EXPECT_LT(m.FadeGainCached(1001, 1000, 240), 0.0);
  EXPECT_EQ(m.FadeGainCached(-1, 1000, 240), 0.0);
  for (const int pos : {-5, 0, 17, 999, 5000}) EXPECT_EQ(m.FadeGainCached(pos, 1000, 0), 1.0);
  // A fade longer than the table is computed directly, to the same curve.
  EXPECT_EQ(m.FadeGainCached(0, 100000, 3000), std::sin((kPi / 2.0) / 3001.0));
  EXPECT_EQ(m.FadeGainCached(99999, 100000, 3000), std::sin((kPi / 2.0) / 3001.0));
  EXPECT_EQ(m.FadeGainCached(50000, 100000, 3000), 1.0);
  // Switching the length rebuilds the table.
  EXPECT_EQ(m.FadeGainCached(0, 1000, 10), std::sin((kPi / 2.0) / 11.0));
  EXPECT_EQ(m.FadeGainCached(0, 1000, 240), g1);
}

TEST_F(LoopFadeAndTail, PanTablesAreConstantPower) {
  const LoopsMode& m = *mode_;
  ASSERT_EQ(m.balanceL_.size(), 1025u);
  EXPECT_EQ(m.balanceL_[512], 1.0);
  EXPECT_EQ(m.balanceR_[512], 1.0);
  EXPECT_EQ(m.balanceL_[0], 1.4142135623730951);
  EXPECT_EQ(m.balanceR_[0], 0.0);
  EXPECT_NEAR(m.balanceL_[1024], 0.0, 1e-15);
  EXPECT_EQ(m.balanceR_[1024], 1.4142135623730951);
  for (std::size_t i = 0; i < 1025; ++i) {
    EXPECT_NEAR(m.balanceL_[i] * m.balanceL_[i] + m.balanceR_[i] * m.balanceR_[i], 2.0, 1e-14) << i;
  }
  double gL = 0.0;
  double gR = 0.0;
  m.PanGains(0.0, gL, gR);
  EXPECT_EQ(gL, 1.0);
  EXPECT_EQ(gR, 1.0);
  m.PanGains(1.0, gL, gR);  // frac 1 at index 1023
  EXPECT_EQ(gL, m.balanceL_[1023] + (m.balanceL_[1024] - m.balanceL_[1023]));
  EXPECT_EQ(gR, m.balanceR_[1023] + (m.balanceR_[1024] - m.balanceR_[1023]));
  m.PanGains(-1.0, gL, gR);
  EXPECT_EQ(gL, m.balanceL_[0]);
  EXPECT_EQ(gR, 0.0);
  m.PanGains(-3.0, gL, gR);
  EXPECT_EQ(gL, m.balanceL_[0]);
  m.PanGains(1e-300, gL, gR);  // not the centre shortcut, but the table's centre
  EXPECT_EQ(gL, 1.0);
}

TEST_F(LoopFadeAndTail, TailFadesOutAsTheComplementOfTheFadeIn) {
  kadrune_test::ScopedFlushDenormals ftz;
  LoopsMode& m = *mode_;
  std::fill(m.ringL_.begin(), m.ringL_.end(), 0.5f);
  std::fill(m.ringR_.begin(), m.ringR_.end(), -0.25f);
  m.written_ = 300000.0;
  m.writeIndex_ = static_cast<int>(std::fmod(m.written_, m.ringSize_));
  const int F = m.fadeSamples_;
  ASSERT_EQ(F, 10);
  for (const int kernel : {0, 2, 4}) {
    LoopsMode::Head head;
    head.tailActive = true;
    head.tailCountdown = F;
    head.tailReadPos = 250000.0;
    head.tailLoopStart = 249990.0;
    head.tailLoopLength = 400.0;
    head.tailSpeed = kernel == 0 ? 1.0 : static_cast<double>(kernel);
    head.tailLevel = 0.8;
    head.tailLevelComp = 0.5;
    head.tailPan = 0.0;
    head.tailSegPos = 100;
    head.tailSegLength = 1000;
    head.tailKernel = kernel;
    for (int tc = F; tc >= 1; --tc) {
      double l = 0.0;
      double r = 0.0;
      m.TailSample(head, l, r);
      const double w = 1.0 - std::sin((F - tc + 1) * (kPi / 2.0) / (F + 1));
      EXPECT_NEAR(l, 0.5 * w * 0.8 * 0.5, 1e-7) << kernel << " " << tc;
      EXPECT_NEAR(r, -0.25 * w * 0.8 * 0.5, 1e-7) << kernel << " " << tc;
      // Together with the new segment's fade-in the level stays whole.
      EXPECT_NEAR(w + m.FadeGainCached(F - tc, 100000, F), 1.0, 1e-15);
    }
    EXPECT_FALSE(head.tailActive);
    EXPECT_EQ(head.tailCountdown, 0);
    EXPECT_EQ(head.tailSegPos, 100 + F);
    EXPECT_DOUBLE_EQ(head.tailReadPos, 250000.0 + F * head.tailSpeed);
  }
}

TEST_F(LoopFadeAndTail, EndedOrRangelessTailIsSilentButStillCountsDown) {
  LoopsMode& m = *mode_;
  std::fill(m.ringL_.begin(), m.ringL_.end(), 0.5f);
  m.written_ = 5000.0;
  m.writeIndex_ = 5000;
  for (const bool ended : {true, false}) {
    LoopsMode::Head head;
    head.tailActive = true;
    head.tailCountdown = m.fadeSamples_;
    head.tailReadPos = 1000.0;
    head.tailLoopStart = 900.0;
    head.tailLoopLength = ended ? 200.0 : 0.0;
    head.tailSpeed = 1.0;
    head.tailLevel = head.tailLevelComp = 1.0;
    head.tailSegPos = ended ? 1000 : 10;
    head.tailSegLength = 1000;
    int calls = 0;
    while (head.tailActive) {
      double l = 0.0;
      double r = 0.0;
      m.TailSample(head, l, r);
      EXPECT_EQ(l, 0.0);
      EXPECT_EQ(r, 0.0);
      ++calls;
      ASSERT_LE(calls, m.fadeSamples_);
    }
    EXPECT_EQ(calls, m.fadeSamples_);
    EXPECT_EQ(head.tailReadPos, 1000.0);
  }
}

TEST_F(LoopFadeAndTail, TailWrapsInItsRangeAndStaysInsideTheRecording) {
  LoopsMode& m = *mode_;
  m.written_ = 500.0;
  m.writeIndex_ = 500;
  LoopsMode::Head head;
  head.tailActive = true;
  head.tailCountdown = 10;
  head.tailSegLength = 100;
  head.tailLevel = head.tailLevelComp = 1.0;
  head.tailLoopStart = 100.0;
  head.tailLoopLength = 50.0;
  struct Case {
    bool reversed;
    double pos, speed, expected;
  };
  const Case cases[] = {
      {false, 148.0, 4.0, 102.0},  // forwards past the end loses the length
      {false, 101.0, -4.0, 147.0},
      {true, 102.0, -2.0, 150.0},  // backwards onto the start gains it
      {true, 149.0, 4.0, 103.0},
      {false, 497.0, 4.0, 499.0},  // a range reaching the newest sample is cut at it
  };
  for (const Case& c : cases) {
    head.tailReversed = c.reversed;
    head.tailReadPos = c.pos;
    head.tailSpeed = c.speed;
    head.tailSegPos = 0;
    head.tailCountdown = 10;
    if (c.pos > 400.0) {
      head.tailLoopStart = 460.0;
      head.tailLoopLength = 100.0;
    }
    double l = 0.0;
    double r = 0.0;
    m.TailSample(head, l, r);
    EXPECT_EQ(head.tailReadPos, c.expected) << c.pos;
  }
  // Once the recording has wrapped, a tail is raised into what the ring holds.
  m.written_ = 1e6;
  m.writeIndex_ = static_cast<int>(std::fmod(m.written_, m.ringSize_));
  head.tailReversed = false;
  head.tailLoopStart = 0.0;
  head.tailLoopLength = 10.0;
  head.tailReadPos = 5.0;
  head.tailSpeed = 1.0;
  head.tailSegPos = 0;
  head.tailCountdown = 10;
  double l = 0.0;
  double r = 0.0;
  m.TailSample(head, l, r);
  EXPECT_EQ(head.tailReadPos, m.written_ - (m.ringSize_ - 2));
}

}  // namespace
