#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ChaosBus.h"
#include "RepeatMode.h"

namespace {

// Noise bursts every quarter second, so onsets keep re-anchoring the pitched repeats.
std::vector<float> BurstNoise(int frames, double sampleRate) {
  std::vector<float> out(static_cast<std::size_t>(frames));
  std::uint32_t s = 2463534242u;
  const int period = static_cast<int>(0.25 * sampleRate);
  for (int n = 0; n < frames; ++n) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const float env = (n % period) < period / 2 ? 0.5f : 0.02f;
    out[static_cast<std::size_t>(n)] = env * static_cast<float>(static_cast<double>(s) / 2147483648.0 - 1.0);
  }
  return out;
}

// "Repeat Count" 64 with "CHAOS" 1, fed one frame per call as the engine does.
// The rt_factor counter is seconds of audio processed per second of wall time.
void BM_RepeatCount64Chaos1(benchmark::State& state) {
  const double sampleRate = static_cast<double>(state.range(0));
  vrindles::RepeatMode mode;
  vrindles::ChaosBus bus(0x5EED0000u);
  mode.repeatCount_ = 64;
  mode.decayTarget_ = 0.93;
  mode.feedbackTarget_ = 0.3;
  mode.preserveStereo_ = true;
  mode.SetMacros(static_cast<double>(state.range(1)) / 100.0, 0.28);
  mode.Init(sampleRate, 512);
  bus.amount = 1.0;

  // Every repeat reaches recorded audio from the start.
  const int fill = static_cast<int>(65 * 1.2 * sampleRate);
  const std::vector<float> prefill = BurstNoise(fill, sampleRate);
  mode.Capture(prefill.data(), prefill.data(), fill);

  const int block = 512;
  const std::vector<float> input = BurstNoise(static_cast<int>(sampleRate), sampleRate);
  std::vector<float> left(block);
  std::vector<float> right(block);
  std::size_t cursor = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (int i = 0; i < block; ++i) {
      left[static_cast<std::size_t>(i)] = input[cursor];
      right[static_cast<std::size_t>(i)] = -input[cursor];
      cursor = cursor + 1 == input.size() ? 0 : cursor + 1;
    }
    for (int i = 0; i < block; ++i) mode.Process(&left[static_cast<std::size_t>(i)], &right[static_cast<std::size_t>(i)], 1, bus);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    frames += block;
  }
  state.SetItemsProcessed(frames);
  state.counters["rt_factor"] =
      benchmark::Counter(static_cast<double>(frames) / sampleRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RepeatCount64Chaos1)->Args({48000, 71})->Args({192000, 71})->Args({48000, 0})->Args({48000, 30})->Unit(benchmark::kMicrosecond);

}  // namespace
