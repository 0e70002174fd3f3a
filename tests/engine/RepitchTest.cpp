#include "Repitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "../support/AllocCounter.h"
#include "../support/FpEnv.h"
#include "DspPrimitives.h"

using vrindles::Repitch;

namespace {

constexpr double kPi = 3.14159265358979323846;

static_assert(std::is_nothrow_move_constructible_v<Repitch>);
static_assert(std::is_nothrow_move_assignable_v<Repitch>);
static_assert(std::is_copy_constructible_v<Repitch>);
static_assert(std::is_copy_assignable_v<Repitch>);

// Deterministic white noise in [-1, 1).
std::vector<float> Noise(int n, std::uint32_t seed) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::uint32_t s = seed;
  for (auto& x : v) x = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) * 0x1p-31 - 1.0);
  return v;
}

std::vector<float> Feed(Repitch& r, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) r.Process(&in[i], &out[i], 1);
  return out;
}

float RunOne(Repitch& r, float x) {
  float y = 0.0f;
  r.Process(&x, &y, 1);
  return y;
}

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Frequency of the strongest line between lo and hi (Hann-windowed DFT scan).
double PeakFrequency(const std::vector<float>& x, double sampleRate, double lo, double hi, double step) {
  const std::size_t n = x.size();
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = static_cast<double>(x[i]) * (0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n)));
  }
  double best = lo;
  double bestPower = -1.0;
  for (double f = lo; f <= hi; f += step) {
    // Goertzel.
    const double c = 2.0 * std::cos(2.0 * kPi * f / sampleRate);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double s0 = w[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace

TEST(RepitchGrainLaw, LengthsFollowTheRatio) {
  struct Case {
    double a;
    double seconds;
  };
  const Case cases[] = {
      {0.25, 0.05}, {0.5, 0.05}, {1.0, 0.05}, {1.25, 0.05},
      {1.5, 0.05 + 0.045 * (0.25 / 0.75)},  // the ramp is shorter than the closing limit
      {2.0, 0.05299999999999999},            // both limits meet just below 0.053
      {4.0, 0.05299999999999999 / 3.0},     {16.0, 0.05299999999999999 / 15.0},
  };
  for (const auto& c : cases) EXPECT_EQ(Repitch::GrainSeconds(c.a), c.seconds) << c.a;
  EXPECT_EQ(0.05299999999999999, std::nextafter(0.053, 0.0));

  // Above 1.25 a grain never closes more than 0.053 s on the newest sample.
  for (double a = 1.26; a <= 16.0; a += 0.01) EXPECT_LE(Repitch::GrainSeconds(a) * (a - 1.0), 0.053) << a;

  Repitch r;
  r.Init(48000.0);
  r.SetRatio(2.0);
  EXPECT_EQ(r.grainLength_, 2543.9999999999995);
  EXPECT_NE(r.grainLength_, 2544.0);
}

TEST(RepitchInit, SizesTheRingAndKeepsRatioAndFade) {
  Repitch r;
  EXPECT_EQ(r.size_, 0);
  EXPECT_TRUE(r.buffer_.empty());
  r.Init(48000.0);
  EXPECT_EQ(r.size_, 19202);
  EXPECT_EQ(r.buffer_.size(), 19202u);
  EXPECT_EQ(r.latency_, 2880.0);
  EXPECT_EQ(r.grainLength_, 2400.0);
  EXPECT_EQ(r.grainPos_[0], -2881.0);
  EXPECT_EQ(r.grainPos_[1], -2881.0);
  EXPECT_TRUE(r.ValidState());

  r.Init(0.0);
  EXPECT_EQ(r.sampleRate_, 48000.0);
  r.Init(-5.0);
  EXPECT_EQ(r.sampleRate_, 48000.0);

  r.Init(44100.0);
  EXPECT_EQ(r.size_, 17642);
  EXPECT_EQ(r.latency_, 2646.0);

  // Init leaves the ratio and a running fade alone but uses the ratio for the grain length.
  r.SetRatio(2.0);
  r.SetRatio(1.0);
  r.SetRatio(4.0);
  r.Init(48000.0);
  EXPECT_EQ(r.ratio_, 4.0);
  EXPECT_EQ(r.grainLength_, 48000.0 * Repitch::GrainSeconds(4.0));
}

TEST(RepitchDelay, RatioOneIsAPlainDelayBitForBit) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double rate;
    int latency;
  };
  const Case cases[] = {{48000.0, 2880}, {44100.0, 2646}, {96000.0, 5760}, {8000.0, 480}, {192000.0, 11520}};
  for (const auto& c : cases) {
    Repitch r;
    r.Init(c.rate);
    // Longer than the ring, so the write index wraps several times.
    const int n = r.size_ * 2 + 1234;
    const auto in = Noise(n, 7);
    const auto out = Feed(r, in);
    for (int i = 0; i < n; ++i) {
      const float want = i < c.latency ? 0.0f : in[static_cast<std::size_t>(i - c.latency)];
      ASSERT_TRUE(SameBits(out[static_cast<std::size_t>(i)], want)) << c.rate << " at " << i;
    }
    EXPECT_EQ(r.minHeadroom_, static_cast<double>(c.latency));
  }
}

// The owners' fast paths against Process: ProcessOne a sample at a time, and
// PeekPlain's outputs made ahead of PushPlain's inputs, in runs of several
// lengths across ring wraps; the outputs and the state must match bit for bit.
TEST(RepitchDelay, OutputsMadeAheadMatchProcessBitForBit) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double rate;
    int run;
    bool madeAhead;  // false where the latency is no whole number of samples
  };
  const Case cases[] = {{48000.0, 64, true}, {48000.0, 37, true}, {8000.0, 1, true}, {11025.0, 64, false}};
  for (const auto& c : cases) {
    Repitch ref;
    Repitch one;
    Repitch ahead;
    for (Repitch* r : {&ref, &one, &ahead}) r->Init(c.rate);
    const auto in = Noise(ref.size_ * 3 + 555, 21);
    std::vector<float> aheadOut(static_cast<std::size_t>(c.run));
    int madeTotal = 0;
    for (std::size_t i = 0; i < in.size();) {
      const int run = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.run), in.size() - i));
      const int made = ahead.PeekPlain(aheadOut.data(), run);
      ASSERT_LE(made, run);
      madeTotal += made;
      for (int n = 0; n < run; ++n) {
        const float want = RunOne(ref, in[i + static_cast<std::size_t>(n)]);
        ASSERT_TRUE(SameBits(one.ProcessOne(in[i + static_cast<std::size_t>(n)]), want)) << c.rate << " at " << i + n;
        if (n < made) {
          ASSERT_TRUE(SameBits(aheadOut[static_cast<std::size_t>(n)], want)) << c.rate << " at " << i + n;
        }
      }
      ahead.PushPlain(&in[i], made);
      for (int n = made; n < run; ++n) RunOne(ahead, in[i + static_cast<std::size_t>(n)]);
      for (const Repitch* r : {&one, &ahead}) {
        ASSERT_EQ(r->written_, ref.written_);
        ASSERT_EQ(r->writeIndex_, ref.writeIndex_);
        ASSERT_EQ(r->grainPos_[0], ref.grainPos_[0]);
        ASSERT_EQ(r->grainPos_[1], ref.grainPos_[1]);
        ASSERT_EQ(r->grainPhase_[1], ref.grainPhase_[1]);
        ASSERT_EQ(r->minHeadroom_, ref.minHeadroom_);
      }
      i += static_cast<std::size_t>(run);
    }
    EXPECT_EQ(ahead.buffer_, ref.buffer_);
    EXPECT_EQ(madeTotal > 0, c.madeAhead) << c.rate;
  }
  // Nothing is made ahead away from the plain delay or while its fade runs.
  Repitch r;
  r.Init(48000.0);
  Feed(r, Noise(6000, 22));
  std::vector<float> out(64);
  r.SetRatio(2.0);
  EXPECT_EQ(r.PeekPlain(out.data(), 64), 0);
  Feed(r, Noise(100, 23));
  r.SetRatio(1.0);
  EXPECT_EQ(r.PeekPlain(out.data(), 64), 0);
}

TEST(RepitchDelay, StartsSilentAfterResetOnADirtyRing) {
  kadrune_test::ScopedFlushDenormals ftz;
  // The first output depends on how fast the grains walk onto recorded audio:
  // at ratio 1 and below never before the latency, at ratio 2 after half of it.
  struct Case {
    double ratio;
    int silent;
  };
  const Case cases[] = {{1.0, 2880}, {0.5, 2880}, {0.25, 2880}, {2.0, 1440}};
  for (const auto& c : cases) {
    Repitch r;
    r.Init(48000.0);
    r.SetRatio(c.ratio);
    Feed(r, Noise(r.size_ + 777, 3));  // fill the whole ring with loud audio
    r.Reset();
    std::vector<float> ones(static_cast<std::size_t>(c.silent), 0.5f);
    const auto out = Feed(r, ones);
    for (int i = 0; i < c.silent; ++i) ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << c.ratio << " at " << i;
    // ...and then audio does come through.
    const auto later = Feed(r, std::vector<float>(3000, 0.5f));
    EXPECT_NE(later.back(), 0.0f) << c.ratio;
  }
}

TEST(RepitchGrains, RestartsLandAtTheLatencyWithJitterOnlyAboveOnePointTwoFive) {
  struct Case {
    double ratio;
    double jitter;  // samples at 48 kHz
  };
  const Case cases[] = {{2.0, 144.0}, {4.0, 144.0}, {1.26, 144.0}, {1.25, 0.0}, {0.5, 0.0}, {0.25, 0.0}};
  for (const auto& c : cases) {
    Repitch r;
    r.Init(48000.0);
    r.SetRatio(c.ratio);
    const auto in = Noise(48000, 11);
    int restarts = 0;
    double spread = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const double before[2] = {r.grainPhase_[0], r.grainPhase_[1]};
      RunOne(r, in[i]);
      for (int g = 0; g < 2; ++g) {
        // The two windows stay half a period apart.
        ASSERT_NEAR(std::fmod(r.grainPhase_[1] - r.grainPhase_[0] + 1.0, 1.0), 0.5, 1e-9);
        if (r.grainPhase_[g] < before[g]) {
          ++restarts;
          const double behind = (r.written_ - 1.0) - r.grainPos_[g];
          ASSERT_LE(std::fabs(behind - 2880.0), c.jitter + 1e-9) << c.ratio;
          spread = std::max(spread, std::fabs(behind - 2880.0));
        }
      }
    }
    EXPECT_GT(restarts, 10) << c.ratio;
    if (c.jitter > 0.0) {
      EXPECT_GT(spread, 100.0) << c.ratio;
    } else {
      EXPECT_EQ(spread, 0.0) << c.ratio;
    }
  }
}

TEST(RepitchGrains, HeadroomStaysPositiveUnderRandomRatioChanges) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
    Repitch r;
    r.Init(rate);
    std::uint32_t s = 0x1234567u;
    const auto in = Noise(static_cast<int>(rate * 4.0), 5);
    int countdown = 0;
    double maxBehind = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (--countdown <= 0) {
        const double u = static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0;
        // Log-uniform over 0.25 to 16, with ratio 1 (and so the fade) now and then.
        const double ratio = u < 0.15 ? 1.0 : 0.25 * std::pow(64.0, (u - 0.15) / 0.85);
        r.SetRatio(ratio);
        countdown = 1 + static_cast<int>(vrindles::NextXorshift(s) % static_cast<std::uint32_t>(rate * 0.1));
      }
      const float y = RunOne(r, in[i]);
      ASSERT_TRUE(std::isfinite(y));
      for (double p : r.grainPos_) maxBehind = std::max(maxBehind, (r.written_ - 1.0) - p);
    }
    EXPECT_GT(r.minHeadroom_, 0.0) << rate;
    // Grains never reach audio older than the ring keeps.
    EXPECT_LT(maxBehind, static_cast<double>(r.size_) - 2.0) << rate;
    EXPECT_TRUE(r.ValidState());
  }
}

TEST(RepitchGrains, ShiftedSineComesOutAtTheRatio) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double rate = 48000.0;
  const double f0 = 440.0;
  for (double ratio : {2.0, 0.5, 1.5, 0.75}) {
    Repitch r;
    r.Init(rate);
    r.SetRatio(ratio);
    const int warm = 9600;
    const int n = 16384;
    std::vector<float> in(static_cast<std::size_t>(warm + n));
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * f0 * static_cast<double>(i) / rate));
    }
    const auto out = Feed(r, in);
    const std::vector<float> tail(out.begin() + warm, out.end());
    const double want = f0 * ratio;
    const double peak = PeakFrequency(tail, rate, want * 0.6, want * 1.4, 1.0);
    // Overlapping grains add side lines about two grain lengths apart; the
    // strongest line must still be the shifted one, within about 1/grain.
    const double tolerance = rate / r.grainLength_;
    EXPECT_NEAR(peak, want, tolerance) << ratio;
  }
}

TEST(RepitchFade, BackToOneIsAnEqualPowerRampOfOneGrain) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  r.SetRatio(2.0);
  // DC: the two Hann grains sum to the input, so the fade shows cos + sin of its own position.
  for (int i = 0; i < 9600; ++i) RunOne(r, 1.0f);
  r.SetRatio(1.0);
  ASSERT_EQ(r.xfadeLength_, 2544);
  ASSERT_EQ(r.xfadeLeft_, 2544);
  EXPECT_EQ(r.prevRatio_, 2.0);
  EXPECT_EQ(r.prevGrainLength_, 2543.9999999999995);
  double previous = 0.0;
  for (int i = 0; i < 2544; ++i) {
    const double t = static_cast<double>(i) / 2544.0;
    const double want = std::cos(t * kPi / 2.0) + std::sin(t * kPi / 2.0);
    const float y = RunOne(r, 1.0f);
    ASSERT_NEAR(y, want, 1e-5) << i;
    if (i > 0) {
      // Smooth: no step anywhere along the ramp.
      ASSERT_LT(std::fabs(y - previous), 1e-3) << i;
    }
    previous = y;
  }
  EXPECT_EQ(r.xfadeLeft_, 0);
  const double parked = r.written_ - 1.0 - r.latency_;
  EXPECT_EQ(r.grainPos_[0], parked);
  EXPECT_EQ(r.grainPos_[1], parked);
  EXPECT_EQ(r.grainPhase_[0], 0.0);
  EXPECT_EQ(r.grainPhase_[1], 0.5);
  EXPECT_EQ(RunOne(r, 1.0f), 1.0f);
}

TEST(RepitchFade, OnlyARealReturnToOneStartsAFade) {
  Repitch r;
  r.Init(48000.0);
  r.SetRatio(2.0);
  Feed(r, Noise(4000, 2));

  // 2 -> 0.5: no fade, the new length at once.
  r.SetRatio(0.5);
  EXPECT_EQ(r.xfadeLeft_, 0);
  EXPECT_EQ(r.grainLength_, 2400.0);

  // 0.5 -> 1 fades; a repeated 1 leaves the running fade alone.
  r.SetRatio(1.0);
  EXPECT_EQ(r.xfadeLength_, 2400);
  Feed(r, Noise(100, 4));
  EXPECT_EQ(r.xfadeLeft_, 2300);
  r.SetRatio(1.0 + 5e-10);
  EXPECT_EQ(r.xfadeLeft_, 2300);
  EXPECT_EQ(r.prevRatio_, 0.5);

  // Leaving 1 mid-fade drops it.
  r.SetRatio(2.0);
  EXPECT_EQ(r.xfadeLeft_, 0);

  // 1 -> 1 from rest changes nothing.
  Repitch q;
  q.Init(48000.0);
  q.SetRatio(1.0);
  EXPECT_EQ(q.xfadeLeft_, 0);
  EXPECT_EQ(q.xfadeLength_, 0);
}

TEST(RepitchFade, LeavingOneContinuesFromTheDelayedSample) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  std::vector<float> ramp(6000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) * 1e-4f;
  const auto out = Feed(r, ramp);
  r.SetRatio(2.0);
  const float next = 6000.0f * 1e-4f;
  const float y = RunOne(r, next);
  // Grain 1 sits at the top of its window on the delay position, so the
  // first shifted sample continues the plain delay without a jump.
  EXPECT_EQ(out.back(), ramp[5999 - 2880]);
  EXPECT_EQ(y, out.back());
}

TEST(RepitchRing, ReadJustBelowZeroStaysInsideTheRing) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  r.buffer_.front() = 0.75f;
  r.buffer_.back() = 0.25f;
  const double size = static_cast<double>(r.size_);
  // fmod keeps these a hair below 0; adding the length rounds up to the length itself.
  for (double y : {-1e-300, -1e-17, -1e-13, -1e-12}) {
    ASSERT_EQ(std::fmod(y, size) + size, size) << y;
    EXPECT_EQ(r.ReadRing(y), 0.75) << y;
  }
  EXPECT_EQ(r.ReadRing(-0.5), 0.5);
  EXPECT_EQ(r.ReadRing(size - 1.0), 0.25);
  EXPECT_EQ(r.ReadRing(0.0), 0.75);

  // The same read through both grains and the plain delay path.
  r.SetRatio(2.0);
  r.grainPos_[0] = -1e-17;
  r.grainPos_[1] = -1e-300;
  r.grainPhase_[0] = 0.25;
  r.grainPhase_[1] = 0.75;
  EXPECT_TRUE(std::isfinite(RunOne(r, 0.0f)));
  r.SetRatio(1.0);
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(std::isfinite(RunOne(r, 0.0f)));

  // An uninitialised shifter reads silence and outputs it.
  Repitch empty;
  EXPECT_EQ(empty.ReadRing(-1e-17), 0.0);
  float io = 1.0f;
  empty.Process(&io, &io, 1);
  EXPECT_EQ(io, 0.0f);
}

TEST(RepitchPrime, PrimedAudioPlaysAheadOfTheInput) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  // Move the write index close to the end so that priming wraps.
  Feed(r, std::vector<float>(static_cast<std::size_t>(r.size_ - 100), 0.0f));
  const double before = r.written_;
  const int n = 2884;  // lround(0.06 * rate) + 4, the owners' pre-roll
  const auto pre = Noise(n, 21);
  r.Prime(pre.data(), n);
  EXPECT_EQ(r.written_, before + n);
  EXPECT_EQ(r.writeIndex_, (r.size_ - 100 + n) % r.size_);
  EXPECT_EQ(r.grainPos_[0], before);
  EXPECT_EQ(r.grainPos_[1], before);

  // At ratio 1 the pre-roll and the live input form one signal delayed by the latency.
  const auto in = Noise(5000, 22);
  const auto out = Feed(r, in);
  std::vector<float> joined(pre);
  joined.insert(joined.end(), in.begin(), in.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    ASSERT_TRUE(SameBits(out[i], joined[i + static_cast<std::size_t>(n) - 2880])) << i;
  }

  // Nothing happens for an empty pre-roll.
  const Repitch copy = r;
  r.Prime(pre.data(), 0);
  EXPECT_EQ(r.written_, copy.written_);
  EXPECT_EQ(r.grainPos_[0], copy.grainPos_[0]);
}

TEST(RepitchState, ValidStateRefusesOutOfRangeFields) {
  Repitch fresh;
  fresh.Init(48000.0);
  ASSERT_TRUE(fresh.ValidState());
  const double nan = std::nan("");
  struct Case {
    const char* what;
    void (*spoil)(Repitch&, double);
  };
  const Case cases[] = {
      {"ratio 0", [](Repitch& r, double) { r.ratio_ = 0.0; }},
      {"negative ratio", [](Repitch& r, double) { r.ratio_ = -2.0; }},
      {"ratio above 16", [](Repitch& r, double) { r.ratio_ = 16.000001; }},
      {"ratio NaN", [](Repitch& r, double n) { r.ratio_ = n; }},
      {"write index negative", [](Repitch& r, double) { r.writeIndex_ = -1; }},
      {"write index at size", [](Repitch& r, double) { r.writeIndex_ = r.size_; }},
      {"size not the ring length", [](Repitch& r, double) { r.size_ += 1; }},
      {"short ring", [](Repitch& r, double) { r.buffer_.pop_back(); }},
      {"grain length 0", [](Repitch& r, double) { r.grainLength_ = 0.0; }},
      {"grain length NaN", [](Repitch& r, double n) { r.grainLength_ = n; }},
      {"latency 0", [](Repitch& r, double) { r.latency_ = 0.0; }},
      {"latency NaN", [](Repitch& r, double n) { r.latency_ = n; }},
      {"sample rate 0", [](Repitch& r, double) { r.sampleRate_ = 0.0; }},
  };
  for (const auto& c : cases) {
    Repitch r = fresh;
    c.spoil(r, nan);
    EXPECT_FALSE(r.ValidState()) << c.what;
  }
  Repitch edge = fresh;
  edge.ratio_ = 16.0;
  edge.writeIndex_ = edge.size_ - 1;
  EXPECT_TRUE(edge.ValidState());
}

TEST(RepitchRate, ChangeSampleRateKeepsEverySampleAtItsTime) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double from, to;
  };
  const Case cases[] = {{48000.0, 96000.0}, {96000.0, 44100.0}, {44100.0, 48000.0}, {48000.0, 8000.0}};
  for (const auto& c : cases) {
    Repitch r;
    r.Init(c.from);
    r.SetRatio(2.0);
    // A slow ramp in time: value = seconds since the start.
    const int n = r.size_ + 3333;
    for (int i = 0; i < n; ++i) RunOne(r, static_cast<float>(static_cast<double>(i) / c.from));
    r.SetRatio(1.0);  // a fade in progress, so its counts convert as well
    for (int i = n; i < n + 500; ++i) RunOne(r, static_cast<float>(static_cast<double>(i) / c.from));
    const Repitch old = r;
    r.ChangeSampleRate(c.to);
    const double k = c.to / c.from;
    ASSERT_TRUE(r.ValidState());
    EXPECT_EQ(r.sampleRate_, c.to);
    EXPECT_EQ(r.size_, static_cast<int>(0.4 * c.to) + 2);
    EXPECT_EQ(r.written_, old.written_ * k);
    EXPECT_EQ(r.latency_, old.latency_ * k);
    EXPECT_EQ(r.grainLength_, old.grainLength_ * k);
    EXPECT_EQ(r.prevGrainLength_, old.prevGrainLength_ * k);
    EXPECT_EQ(r.minHeadroom_, old.minHeadroom_ * k);
    EXPECT_EQ(r.grainPos_[0], old.grainPos_[0] * k);
    EXPECT_EQ(r.grainPos_[1], old.grainPos_[1] * k);
    EXPECT_EQ(r.grainPhase_[0], old.grainPhase_[0]);
    EXPECT_EQ(r.grainPhase_[1], old.grainPhase_[1]);
    EXPECT_EQ(r.ratio_, old.ratio_);
    EXPECT_EQ(r.rng_, old.rng_);
    EXPECT_EQ(r.prevRatio_, old.prevRatio_);
    EXPECT_EQ(r.xfadeLength_, std::lround(old.xfadeLength_ * k));
    EXPECT_EQ(r.xfadeLeft_, std::lround(old.xfadeLeft_ * k));
    EXPECT_EQ(r.writeIndex_, static_cast<int>(std::fmod(r.written_, r.size_)));
    if (k < 1.0) {
      // The oldest new entry lies before anything the old ring still held.
      EXPECT_EQ(r.buffer_[static_cast<std::size_t>(r.writeIndex_)], 0.0f);
    }

    // Every new sample number in the ring holds the audio of its own time.
    const double newest = r.written_ - 1.0;
    const double oldest = std::max(newest - static_cast<double>(r.size_) + 2.0, (old.written_ - old.size_ + 2.0) * k);
    // Sample numbers that are not whole after the scaling keep their fraction:
    // the entry at whole number m holds the audio of m plus that fraction.
    const double fraction = r.written_ - std::floor(r.written_);
    for (double m = std::ceil(oldest); m <= newest - 3.0; m += 1.0) {
      const double want = (m + fraction) / c.to;
      ASSERT_NEAR(r.ReadRing(m), want, 2e-6 * want + 1e-6) << c.from << " -> " << c.to << " at " << m;
    }
  }
}

TEST(RepitchRate, YoungRingConvertsOnlyWhatWasWritten) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  Feed(r, Noise(r.size_ + 500, 31));
  r.Reset();  // the ring still holds old audio outside its cleared tail
  Feed(r, Noise(1000, 32));
  r.ChangeSampleRate(96000.0);
  ASSERT_TRUE(r.ValidState());
  EXPECT_EQ(r.written_, 2000.0);
  int nonzero = 0;
  for (float v : r.buffer_) nonzero += v != 0.0f ? 1 : 0;
  EXPECT_LE(nonzero, 2001);  // new numbers -1 (half of sample 0) to 1999
  EXPECT_GT(nonzero, 1900);
  // Negative sample numbers read silence, as after a reset.
  for (double m = -12000.0; m < -1.0; m += 1.0) ASSERT_EQ(r.ReadRing(m), 0.0) << m;
}

TEST(RepitchRate, SameRateOrBadRateChangesNothing) {
  Repitch r;
  r.Init(48000.0);
  r.SetRatio(0.5);
  Feed(r, Noise(30000, 9));
  for (double rate : {48000.0, 0.0, -1.0, std::nan(""), HUGE_VAL}) {
    Repitch c = r;
    c.ChangeSampleRate(rate);
    EXPECT_EQ(c.buffer_, r.buffer_) << rate;
    EXPECT_EQ(c.written_, r.written_) << rate;
    EXPECT_EQ(c.sampleRate_, r.sampleRate_) << rate;
    EXPECT_EQ(c.writeIndex_, r.writeIndex_) << rate;
  }
}

TEST(RepitchRate, ConvertedDelayStillLinesUpWithTheInput) {
  kadrune_test::ScopedFlushDenormals ftz;
  // A slow sine played through at ratio 1 keeps its 0.06 s delay across a rate change.
  const double f = 50.0;
  Repitch r;
  r.Init(48000.0);
  for (int i = 0; i < 24000; ++i) RunOne(r, static_cast<float>(std::sin(2.0 * kPi * f * i / 48000.0)));
  const float newest = r.buffer_[static_cast<std::size_t>((r.writeIndex_ + r.size_ - 1) % r.size_)];
  r.ChangeSampleRate(96000.0);
  for (int i = 0; i < 20000; ++i) {
    const double t = 0.5 + i / 96000.0;
    const float y = RunOne(r, static_cast<float>(std::sin(2.0 * kPi * f * t)));
    if (i == 5759) {
      // Half a sample after the newest recorded one: its later neighbour was
      // never written and reads as 0 instead of the oldest sample in the ring.
      ASSERT_EQ(y, static_cast<float>(0.5 * static_cast<double>(newest)));
      continue;
    }
    ASSERT_NEAR(y, std::sin(2.0 * kPi * f * (t - 0.06)), 1e-4) << i;
  }
}

TEST(RepitchCopies, CopiesAndMovesContinueIdentically) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch a;
  a.Init(44100.0);
  a.SetRatio(3.0);  // jitter draws in play
  Feed(a, Noise(7000, 13));
  Repitch b = a;
  Repitch tmp = a;
  Repitch c(std::move(tmp));
  Repitch d;
  d = c;
  Repitch e;
  e = std::move(d);
  const auto in = Noise(20000, 14);
  std::vector<float> ya(in.size()), yb(in.size()), ye(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == 5000) {
      a.SetRatio(1.0);
      b.SetRatio(1.0);
      e.SetRatio(1.0);
    }
    a.Process(&in[i], &ya[i], 1);
    b.Process(&in[i], &yb[i], 1);
    e.Process(&in[i], &ye[i], 1);
  }
  EXPECT_EQ(std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)), 0);
  EXPECT_EQ(std::memcmp(ya.data(), ye.data(), ya.size() * sizeof(float)), 0);
  EXPECT_EQ(a.rng_, e.rng_);
  // The copy owns its ring.
  b.buffer_[0] = 123.0f;
  EXPECT_NE(a.buffer_[0], 123.0f);
}

TEST(RepitchRealtime, ProcessingAllocatesNothingAfterInit) {
  kadrune_test::ScopedFlushDenormals ftz;
  Repitch r;
  r.Init(48000.0);
  const auto in = Noise(20000, 17);
  std::vector<float> out(in.size());
  const std::vector<float> pre = Noise(2884, 18);
  kadrune_test::ScopedAllocCounter counter;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i == 3000) r.SetRatio(2.0);
    if (i == 9000) r.SetRatio(1.0);
    if (i == 14000) {
      r.Reset();
      r.Prime(pre.data(), static_cast<int>(pre.size()));
      r.SetRatio(0.5);
    }
    r.Process(&in[i], &out[i], 1);
  }
  r.Process(in.data(), out.data(), 0);
  EXPECT_EQ(counter.Count(), 0u);
}
