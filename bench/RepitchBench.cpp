#include <benchmark/benchmark.h>

#include <vector>

#include "Repitch.h"

// One second of audio fed one sample per call, as the owners do.
static void BM_RepitchSecond(benchmark::State& state) {
  vrindles::Repitch r;
  r.Init(48000.0);
  r.SetRatio(static_cast<double>(state.range(0)) / 100.0);
  std::vector<float> buf(48000);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(i % 97) * 0.01f - 0.48f;
  for (auto _ : state) {
    for (float& x : buf) r.Process(&x, &x, 1);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_RepitchSecond)->Arg(100)->Arg(200)->Arg(50);
