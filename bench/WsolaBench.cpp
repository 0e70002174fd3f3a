#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "WsolaShifter.h"

// One echo head's shifter at 48 kHz, fed in the echo's 256-frame chunks from a
// 13.748 s ring of a busy signal. Items are output frames.
static void RunShifter(benchmark::State& state, double ratio) {
  const double rate = 48000.0;
  const int ringSize = static_cast<int>(13.748 * rate) + 2;
  std::vector<float> ring(static_cast<size_t>(ringSize));
  uint32_t x = 0x9E3779B9u;
  for (size_t i = 0; i < ring.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const double t = static_cast<double>(i) / rate;
    ring[i] = static_cast<float>(0.4 * std::sin(2.0 * 3.141592653589793 * 220.0 * t) +
                                 0.1 * (static_cast<double>(x) * 2.3283064365386963e-10 - 0.5));
  }
  vrindles::WsolaShifter shifter;
  shifter.Init(rate, ring.data(), ringSize);
  shifter.SetRatio(ratio);
  double inputPos = 20000.0;
  shifter.inputPos_ = inputPos;
  shifter.delay_ = shifter.latency_ + 256.0;
  shifter.Restart();
  float out[256];
  for (auto _ : state) {
    shifter.inputPos_ = inputPos;
    shifter.Process(out, 256);
    benchmark::DoNotOptimize(out);
    inputPos += 256.0;
  }
  state.SetItemsProcessed(state.iterations() * 256);
}

static void BM_WsolaShifterRatio15At48k(benchmark::State& state) { RunShifter(state, 1.5); }
BENCHMARK(BM_WsolaShifterRatio15At48k);

// An octave up, as every head of the echo's worst case runs.
static void BM_WsolaShifterRatio2At48k(benchmark::State& state) { RunShifter(state, 2.0); }
BENCHMARK(BM_WsolaShifterRatio2At48k);
