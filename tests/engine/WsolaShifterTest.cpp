#include "WsolaShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

namespace {

using vrindles::WsolaShifter;

constexpr double kPi = 3.14159265358979323846;

// Drives a shifter the way the echo does: one ring, chunks of 256 frames, the
// chunk produced from the ring as it stands before the chunk is recorded.
struct Owner {
  Owner(double rate, int ringSize, float fill = 0.0f) : sampleRate(rate), ring(static_cast<size_t>(ringSize), fill) {
    shifter.Init(rate, ring.data(), ringSize);
  }

  // Records `frames` samples of input(n) and returns what the shifter played.
  // The shifter starts once startAt samples have been recorded.
  std::vector<float> Run(int frames, const std::function<float(int64_t)>& input, int64_t startAt,
                         double extraDelay = 256.0) {
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    const int64_t size = static_cast<int64_t>(ring.size());
    for (int i = 0; i < frames; i += 256) {
      const int len = std::min(256, frames - i);
      if (written >= startAt) {
        shifter.inputPos_ = static_cast<double>(written);
        shifter.delay_ = shifter.latency_ + extraDelay;
        if (!active) {
          shifter.Restart();
          active = true;
        }
        shifter.Process(out.data() + i, len);
      }
      for (int k = 0; k < len; ++k) {
        ring[static_cast<size_t>(written % size)] = input(written);
        ++written;
      }
    }
    return out;
  }

  double sampleRate;
  std::vector<float> ring;
  WsolaShifter shifter;
  int64_t written = 0;
  bool active = false;
};

// Frequency from the interpolated positive-going zero crossings of x[begin, end).
double ZeroCrossingFrequency(const std::vector<float>& x, size_t begin, size_t end, double rate) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (size_t i = begin + 1; i < end; ++i) {
    if (x[i - 1] <= 0.0f && x[i] > 0.0f) {
      const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
  }
  if (count < 2) return 0.0;
  return (count - 1) / (last - first) * rate;
}

double Rms(const std::vector<float>& x, size_t begin, size_t end) {
  double sum = 0.0;
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(end - begin));
}

struct ShiftCase {
  double rate;
  double ratio;
};

class ShiftedSine : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftedSine, PlaysTheInputAtTheRatioAndItsLevel) {
  kadrune_test::ScopedFlushDenormals ftz;
  const ShiftCase c = GetParam();
  const double f = 331.0;
  const double amplitude = 0.5;
  // Slots not yet written, ahead of the input or behind its start, hold NaN:
  // a single read of one at any weight would poison the output.
  const float marker = std::numeric_limits<float>::quiet_NaN();
  Owner owner(c.rate, static_cast<int>(4.0 * c.rate), marker);
  owner.shifter.SetRatio(c.ratio);
  const int frames = static_cast<int>(2.0 * c.rate);
  auto sine = [&](int64_t n) {
    return static_cast<float>(amplitude * std::sin(2.0 * kPi * f * static_cast<double>(n) / c.rate));
  };
  const double delay = owner.shifter.latency_ + 256.0;
  const int64_t startAt = static_cast<int64_t>(2.0 * delay) / 256 * 256;
  const std::vector<float> out = owner.Run(frames, sine, startAt);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
  // After the first windows (the player restarts at 2048 samples and ratio 1)
  // the windows add up to at most the input; below 48 kHz they shrink toward
  // W over many windows, and a shrinking window overlaps a little more.
  const size_t warm = static_cast<size_t>(startAt) +
                      static_cast<size_t>(std::ceil(2.0 * std::max(owner.shifter.window_, 2048) / std::max(c.ratio, 2.0 / 3.0)));
  float peak = 0.0f;
  for (size_t i = warm; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
  EXPECT_LT(peak, 1.03f * amplitude);
  // Skip the warm-up: the delay plus a few windows.
  const size_t begin = static_cast<size_t>(startAt) + static_cast<size_t>(delay + 6.0 * owner.shifter.window_);
  const size_t end = out.size();
  ASSERT_LT(begin + static_cast<size_t>(0.5 * c.rate), end);
  const double measured = ZeroCrossingFrequency(out, begin, end, c.rate);
  EXPECT_NEAR(measured, f * c.ratio, 0.01 * f * c.ratio);
  const double db = 20.0 * std::log10(Rms(out, begin, end) / (amplitude / std::sqrt(2.0)));
  EXPECT_LT(std::fabs(db), 1.5) << "level " << db << " dB";
}

INSTANTIATE_TEST_SUITE_P(RatesAndRatios, ShiftedSine,
                         ::testing::Values(ShiftCase{48000.0, 1.0}, ShiftCase{48000.0, 1.5},
                                           ShiftCase{48000.0, 2.0}, ShiftCase{44100.0, 0.75},
                                           ShiftCase{96000.0, 1.5}, ShiftCase{22050.0, 1.5}));

// At ratio 1 the shifter is a delay: the output follows the input closely at
// some lag within the search range.
TEST(WsolaShifter, RatioOneIsADelayedCopy) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double rate = 48000.0;
  Owner owner(rate, 4 * 48000);
  auto chord = [&](int64_t n) {
    const double t = static_cast<double>(n) / rate;
    return static_cast<float>(0.3 * std::sin(2 * kPi * 220.0 * t) + 0.2 * std::sin(2 * kPi * 347.0 * t) +
                              0.1 * std::sin(2 * kPi * 513.0 * t + 1.0));
  };
  const std::vector<float> out = owner.Run(96000, chord, 12800);
  std::vector<float> in(96000);
  for (int n = 0; n < 96000; ++n) in[static_cast<size_t>(n)] = chord(n);
  const int begin = 40000, end = 96000;
  const int center = static_cast<int>(owner.shifter.delay_);
  double best = -1.0;
  int bestLag = -1;
  for (int lag = center - 3000; lag < center + 3000; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (int t = begin; t < end; t += 8) {
      const double x = out[static_cast<size_t>(t)], y = in[static_cast<size_t>(t - lag)];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    const double r = xy / std::sqrt(xx * yy);
    if (r > best) {
      best = r;
      bestLag = lag;
    }
  }
  EXPECT_GT(best, 0.99) << "lag " << bestLag;
  // The search spans half its width (512 samples) either side of the delay
  // the owner asked for.
  EXPECT_GE(bestLag, center - 520);
  EXPECT_LE(bestLag, center + 520);
}

TEST(WsolaShifter, InitChoosesTheWindowForTheRateAndRing) {
  struct Case { double rate; int ring; int32_t window; int32_t candidates; };
  const Case cases[] = {
      {48000.0, 700000, 2048, 819},  {44100.0, 700000, 1882, 752}, {96000.0, 1400000, 4096, 819},
      {192000.0, 2700000, 4096, 819}, {8000.0, 110000, 341, 136},  {0.0, 700000, 2048, 819},
      {-5.0, 700000, 2048, 819},     {48000.0, 1000, 128, 51},     {48000.0, 0, 2048, 819},
      {96000.0, 20000, 2500, 819},
  };
  for (const Case& c : cases) {
    std::vector<float> ring(static_cast<size_t>(c.ring), 0.0f);
    WsolaShifter s;
    s.SetRatio(3.0);
    s.Init(c.rate, ring.data(), c.ring);
    EXPECT_EQ(s.window_, c.window) << c.rate << " " << c.ring;
    EXPECT_EQ(s.ratio(), 1.0);
    EXPECT_EQ(s.params().pitch, 0.0f);
    EXPECT_EQ(s.search_candidates(), c.candidates) << c.rate << " " << c.ring;
    EXPECT_DOUBLE_EQ(s.latency_, 2.5 * c.window);
    EXPECT_FLOAT_EQ(s.params().size, static_cast<float>(std::log2(c.window / 4096.0) / 5.0 + 1.0));
  }
}

TEST(WsolaShifter, RatioSetsCandidatesAndLatency) {
  std::vector<float> ring(700000, 0.0f);
  WsolaShifter s;
  s.Init(48000.0, ring.data(), 700000);
  struct Case { double ratio; int32_t candidates; double latency; };
  for (const Case c : {Case{1.5, 910, 4437.333333333333}, Case{2.0, 768, 4096.0}, Case{1.005, 823, 5109.8109452736},
                       Case{1.25, 983, 4710.4}, Case{4.0, 448, 3584.0}, Case{0.75, 546, 5802.666666666667},
                       Case{0.5, 0, 7168.0}, Case{0.25, 0, 11264.0}, Case{1.0, 819, 5120.0}}) {
    s.SetRatio(c.ratio);
    EXPECT_EQ(s.search_candidates(), c.candidates) << c.ratio;
    EXPECT_NEAR(s.latency_, c.latency, 1e-6) << c.ratio;
    EXPECT_EQ(s.params().pitch, static_cast<float>(12.0 * std::log2(c.ratio)));
  }
}

// The player's present is placed between L and 2L - 1 whatever the sign and
// size of the position; positions beyond 2^31 samples (12 hours at 48 kHz)
// still land on the right slot.
TEST(WsolaShifter, WriteHeadWrapsIntoTheSecondLap) {
  // Ring 1000: W = 128, 51 candidates, so at ratio 1 the head is
  // inputPos - delay + 3072 + 2048 - 31.875 for a fresh player (ws = 2048).
  std::vector<float> ring(1000, 0.0f);
  struct Case { double inputPos; double h; int32_t head; };
  for (const Case c : {Case{0.0, -1.0, 1999}, Case{0.0, 2500.0, 1500}, Case{0.0, -1000.0, 1000}, Case{0.0, 999.0, 1999},
                       Case{3000000123.0, 3000000123.0, 1123}, Case{1099511627776.0, 1099511627776.0, 1776},
                       Case{0.0, -2.4, 1998}, Case{0.0, -2.5, 1997}, Case{0.0, 2.5, 1003}}) {
    WsolaShifter s;
    s.Init(48000.0, ring.data(), 1000);
    ASSERT_EQ(s.search_candidates(), 51);
    s.inputPos_ = c.inputPos;
    s.delay_ = c.inputPos - c.h + 5120.0 - 31.875;
    float out[1];
    s.Process(out, 1);
    EXPECT_EQ(s.buffer().writeHead_, c.head) << c.h;
  }
}

TEST(WsolaShifter, SubChunksEachTakeTheirOwnWriteHead) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> ring(100000);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = std::sin(0.031f * static_cast<float>(i)) * 0.5f;
  auto make = [&] {
    WsolaShifter s;
    s.Init(48000.0, ring.data(), 100000);
    s.SetRatio(1.5);
    s.inputPos_ = 60000.0;
    s.delay_ = s.latency_ + 256.0;
    s.Restart();
    return s;
  };
  WsolaShifter whole = make();
  WsolaShifter parts = make();
  for (int chunk = 0; chunk < 40; ++chunk) {
    float a[100], b[100];
    whole.inputPos_ = parts.inputPos_ = 60000.0 + 100.0 * chunk;
    whole.Process(a, 100);
    for (int j = 0; j < 100; j += 32) {
      parts.inputPos_ = 60000.0 + 100.0 * chunk + j;
      parts.Process(b + j, std::min(32, 100 - j));
    }
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << chunk;
    ASSERT_EQ(whole.buffer().writeHead_, parts.buffer().writeHead_);
  }
}

// After a restart the first window plays unshifted and the pitch climbs by
// at most an octave per window.
TEST(WsolaShifter, RestartClimbsToTheRatioWindowByWindow) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> ring(200000);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = std::sin(0.02f * static_cast<float>(i));
  struct Case { double ratio; std::vector<int32_t> increments; };
  for (const Case& c : {Case{2.0, {65536, 131072, 131072}}, Case{4.0, {65536, 131072, 262144, 262144}},
                        Case{0.5, {65536, 32768, 32768}}}) {
    WsolaShifter s;
    s.Init(48000.0, ring.data(), 200000);
    s.SetRatio(c.ratio);
    s.inputPos_ = 100000.0;
    s.delay_ = s.latency_ + 256.0;
    s.Restart();
    EXPECT_TRUE(s.player().window(0).done_ && s.player().window(1).done_);
    std::vector<int32_t> seen;
    for (int f = 0; f < 20000 && seen.size() < c.increments.size(); ++f) {
      s.inputPos_ = 100000.0 + f;
      float out[1];
      s.Process(out, 1);
      for (int w = 0; w < 2; ++w) {
        const auto& win = s.player().window(w);
        if (!win.done_ && win.phase_ == win.increment_) seen.push_back(win.increment_);
      }
    }
    EXPECT_EQ(seen, c.increments) << c.ratio;
  }
}

TEST(WsolaShifter, EmptyRingGivesSilence) {
  WsolaShifter s;
  s.Init(48000.0, nullptr, 0);
  float out[70];
  std::fill(out, out + 70, 5.0f);
  s.Restart();
  s.Process(out, 70);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  s.Process(out, 0);
  s.Process(nullptr, -3);
}

TEST(WsolaShifter, SameSetupSameBytesAndResetStartsOver) {
  kadrune_test::ScopedFlushDenormals ftz;
  uint32_t x = 12345;
  auto noise = [&x](int64_t) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(x) * 2.3283064e-10f - 0.5f;
  };
  auto run = [&](Owner& o) {
    x = 12345;
    o.shifter.SetRatio(1.25);
    return o.Run(30000, noise, 0);
  };
  Owner a(44100.0, 60000), b(44100.0, 60000);
  const std::vector<float> ya = run(a);
  const std::vector<float> yb = run(b);
  ASSERT_EQ(std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)), 0);

  // Reset, a fresh ring and the same feed again reproduce the first run.
  a.shifter.Reset();
  std::fill(a.ring.begin(), a.ring.end(), 0.0f);
  a.written = 0;
  a.active = false;
  const std::vector<float> again = run(a);
  EXPECT_EQ(std::memcmp(ya.data(), again.data(), ya.size() * sizeof(float)), 0);
}

// A copy carries its own pattern storage: it plays on alike once the original
// is gone.
TEST(WsolaShifter, CopiesRunOnTheirOwn) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> ring(100000);
  for (size_t i = 0; i < ring.size(); ++i) ring[i] = std::sin(0.013f * static_cast<float>(i)) * 0.5f;
  auto original = std::make_unique<WsolaShifter>();
  original->Init(48000.0, ring.data(), 100000);
  original->SetRatio(1.5);
  original->inputPos_ = 50000.0;
  original->delay_ = original->latency_ + 256.0;
  original->Restart();
  float a[256], b[256];
  original->Process(a, 256);
  WsolaShifter reference(*original);
  WsolaShifter assigned;
  assigned = *original;
  original.reset();
  for (int chunk = 1; chunk < 30; ++chunk) {
    reference.inputPos_ = assigned.inputPos_ = 50000.0 + 256.0 * chunk;
    reference.Process(a, 256);
    assigned.Process(b, 256);
    ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << chunk;
  }
}

TEST(WsolaShifter, ProcessAllocatesNothing) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> ring(200000, 0.0f);
  std::vector<float> out(256);
  WsolaShifter s;
  s.Init(48000.0, ring.data(), 200000);
  kadrune_test::ScopedAllocCounter counter;
  for (int chunk = 0; chunk < 100; ++chunk) {
    for (int k = 0; k < 256; ++k) ring[static_cast<size_t>(chunk * 256 + k)] = std::sin(0.01f * static_cast<float>(chunk * 256 + k));
    s.SetRatio(chunk < 50 ? 1.5 : 0.75);
    s.inputPos_ = 256.0 * chunk;
    s.delay_ = s.latency_ + 256.0;
    if (chunk == 0 || chunk == 70) s.Restart();
    s.Process(out.data(), 256);
  }
  s.Reset();
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
