// Drives the engine the way hosts do, from seeded generators so a failure
// reproduces: many rates and block sizes, re-initialisation without
// destruction, random and extreme parameter values, erratic tempo and
// transport, and hostile input. Every block must come out finite, free of
// subnormals, bounded, and without a heap allocation.
//
// Each rate's small and large blocks are tests of their own, so that ctest
// runs them side by side. The sanitizer builds play a quarter of the audio;
// every rate, block size and input kind stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "VrindlesEngine.h"

using namespace vrindles;

namespace {

// Level adds at most +12 dB to the wet path; the modes' own gains, the
// repeat feedback, drive make-up and tape saturation keep the wet signal
// within a few times full scale for full-scale input, so 64 leaves room for
// any legitimate peak while catching runaway feedback at once.
constexpr float kOutputBound = 64.0f;

enum class Input { kNoise, kSilence, kSquare, kDc, kImpulse };
constexpr int kInputKinds = 5;

#ifndef KADRUNE_SANITIZED_BUILD
#define KADRUNE_SANITIZED_BUILD 0
#endif
constexpr double kAudioScale = KADRUNE_SANITIZED_BUILD ? 0.25 : 1.0;

struct Validator {
  std::mt19937_64 rng;
  explicit Validator(std::uint64_t seed) : rng(seed) {}

  double Uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  void RandomParams(VrindlesEngine& e) {
    const int count = Int(0, 10);
    for (int k = 0; k < count; ++k) {
      const WParam p = static_cast<WParam>(Int(0, kNumParams - 1));
      const WParamSpec& spec = kSpecs[p];
      const int roll = Int(0, 19);
      double v = Uniform(spec.min, spec.max);
      if (roll == 0) v = spec.min;
      if (roll == 1) v = spec.max;
      if (roll == 2) v = std::numeric_limits<double>::quiet_NaN();
      if (roll == 3) v = Int(0, 1) ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      e.SetParam(p, v);
    }
  }

  void Fill(Input kind, std::vector<float>& l, std::vector<float>& r, int n, long& phase) {
    for (int i = 0; i < n; ++i, ++phase) {
      float x = 0.0f;
      switch (kind) {
        case Input::kNoise: x = static_cast<float>(Uniform(-1.0, 1.0)); break;
        case Input::kSilence: x = 0.0f; break;
        case Input::kSquare: x = (phase / 50) % 2 ? 1.0f : -1.0f; break;
        case Input::kDc: x = 1.0f; break;
        case Input::kImpulse: x = phase % 9973 == 0 ? 1.0f : 0.0f; break;
      }
      l[static_cast<std::size_t>(i)] = x;
      r[static_cast<std::size_t>(i)] = kind == Input::kNoise ? static_cast<float>(Uniform(-1.0, 1.0)) : x;
    }
  }
};

void ExpectClean(const std::vector<float>& out, int n, double rate, int block, int blockIndex) {
  for (int i = 0; i < n; ++i) {
    const float x = out[static_cast<std::size_t>(i)];
    ASSERT_TRUE(std::isfinite(x)) << "rate " << rate << " block " << block << " #" << blockIndex << " frame " << i;
    ASSERT_NE(std::fpclassify(x), FP_SUBNORMAL) << "rate " << rate << " #" << blockIndex;
    ASSERT_LE(std::fabs(x), kOutputBound) << "rate " << rate << " #" << blockIndex << " frame " << i;
  }
}

// One host session: the engine re-initialised for the rate and largest block,
// then blocks of that size (or random sizes up to it). Every input kind plays
// for a fifth of the session, in an order of the generator's choosing, and
// for at least one block.
void RunHostSession(VrindlesEngine& engine, Validator& v, double rate, int maxBlock, bool randomSizes, double seconds) {
  engine.Init(rate, maxBlock);
  std::vector<float> inL(static_cast<std::size_t>(maxBlock)), inR(inL.size()), outL(inL.size()), outR(inL.size());
  double bpm = 120.0;
  double beat = 0.0;
  long phase = 0;
  Input order[kInputKinds] = {Input::kNoise, Input::kSilence, Input::kSquare, Input::kDc, Input::kImpulse};
  std::shuffle(std::begin(order), std::end(order), v.rng);
  long done = 0;
  const long total = std::max(static_cast<long>(seconds * rate), static_cast<long>(kInputKinds) * maxBlock);
  kadrune_test::ScopedFlushDenormals ftz;
  for (int blockIndex = 0; done < total; ++blockIndex) {
    const int n = randomSizes ? v.Int(1, maxBlock) : maxBlock;
    const Input input = order[std::min<long>(done * kInputKinds / total, kInputKinds - 1)];
    v.Fill(input, inL, inR, n, phase);
    v.RandomParams(engine);
    const int tempoRoll = v.Int(0, 40);
    if (tempoRoll == 0) bpm = v.Uniform(20.0, 999.0);
    if (tempoRoll == 1) bpm = std::numeric_limits<double>::quiet_NaN();
    if (tempoRoll == 2) bpm = 120.0;
    engine.SetTempo(bpm);
    const int transport = v.Int(0, 30);
    if (transport == 0) beat = std::max(0.0, beat - v.Uniform(0.0, 16.0));  // jump back
    if (transport == 1) beat += v.Uniform(0.0, 64.0);                       // jump ahead
    const bool stopped = transport == 2;
    const bool missing = transport == 3;
    if (!missing) engine.SetHostBeatPosition(transport == 4 ? std::numeric_limits<double>::infinity() : beat);
    {
      kadrune_test::ScopedAllocCounter allocations;
      engine.Process(inL.data(), inR.data(), outL.data(), outR.data(), n);
      ASSERT_EQ(allocations.Count(), 0u) << "rate " << rate << " block #" << blockIndex;
    }
    ExpectClean(outL, n, rate, maxBlock, blockIndex);
    ExpectClean(outR, n, rate, maxBlock, blockIndex);
    if (!stopped) beat += n * (std::isfinite(bpm) ? std::clamp(bpm, 20.0, 999.0) : 120.0) / 60.0 / rate;
    done += n;
  }
}

constexpr double kRates[] = {22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000};
// The sessions of a rate in two halves, each its own test: the small blocks,
// then the large and the random ones. 0 stands for random sizes up to 4096.
constexpr int kRandomBlocks = 0;
constexpr int kHalves[2][3] = {{1, 7, 64}, {512, 4096, kRandomBlocks}};

}  // namespace

class EngineValidation : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(EngineValidation, RatesAndBlockSizesUnderHostAbuse) {
  const int r = std::get<0>(GetParam());
  const int half = std::get<1>(GetParam());
  const double rate = kRates[r];
  Validator v(20261218 + static_cast<std::uint64_t>(2 * r + half));
  // One engine, re-initialised between sessions without destruction, and
  // first run a little at the rate before this one.
  auto engine = std::make_unique<VrindlesEngine>();
  RunHostSession(*engine, v, kRates[(r + std::size(kRates) - 1) % std::size(kRates)], 4096, true, 0.0);
  if (HasFatalFailure()) return;
  for (int block : kHalves[half]) {
    if (block == kRandomBlocks) {
      RunHostSession(*engine, v, rate, 4096, true, kAudioScale * 0.3);
    } else {
      RunHostSession(*engine, v, rate, block, false, kAudioScale * (block == 1 ? 0.05 : 0.15));
    }
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineValidation,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kRates))),
                                            ::testing::Range(0, 2)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& param) {
                           const int half = std::get<1>(param.param);
                           return std::to_string(static_cast<int>(kRates[std::get<0>(param.param)])) +
                                  (half == 0 ? "_blocks_1_7_64" : "_blocks_512_4096_random");
                         });
