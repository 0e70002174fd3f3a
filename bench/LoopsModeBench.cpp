#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "DspPrimitives.h"
#include "FloatingPointMode.h"
#include "LoopsMode.h"
#include "TempoGrid.h"

namespace {

// LOOPS at its busiest: six voices, "Loop Octaves" 1, "Loop Reverse" 1 and
// "CHAOS" 1 (reverse flips, halvings and repitch events), driven as the engine
// drives it: the grid handed over and Process called once per frame. The
// looper first records 10 s so that every head plays audio, then each
// iteration renders 1 s of stereo noise.
void RunLoops(benchmark::State& state, bool defaults) {
  const double rate = static_cast<double>(state.range(0));
  const bool grid = state.range(1) != 0;
  const int frames = static_cast<int>(rate);
  std::vector<float> inL(static_cast<std::size_t>(frames)), inR(static_cast<std::size_t>(frames));
  std::uint32_t s = 77;
  for (int i = 0; i < frames; ++i) {
    inL[static_cast<std::size_t>(i)] =
        static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.6f;
    inR[static_cast<std::size_t>(i)] =
        static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.6f;
  }

  auto loops = std::make_unique<vrindles::LoopsMode>();
  loops->Init(rate, 512);
  vrindles::ChaosBus bus(1);
  bus.Reseed(vrindles::BusSeedFromParam(0));
  bus.amount = defaults ? 0.2 : 1.0;
  loops->voices_ = 6;
  loops->octavesTarget_ = loops->octavesSmooth_.target = defaults ? 0.5 : 1.0;
  loops->reverseTarget_ = loops->reverseSmooth_.target = defaults ? 0.5 : 1.0;
  loops->reachTarget_ = loops->reachSmooth_.target = 0.5;
  loops->widthTarget_ = loops->widthSmooth_.target = 1.0;
  loops->motionRate_ = 1.0;
  loops->SetMacros(0.5, defaults ? 0.3 : 0.8);
  loops->SnapParams();

  // 120 BPM quarter notes when the grid runs.
  vrindles::GridInfo g;
  const int spd = static_cast<int>(rate / 2.0);
  std::int64_t frame = 0;
  auto render = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (grid) {
        g.sync = g.hostRunning = true;
        g.samplesPerDivision = spd;
        g.tickOffset = frame % spd == 0 ? 0 : -1;
      }
      float l = inL[static_cast<std::size_t>(i)];
      float r = inR[static_cast<std::size_t>(i)];
      loops->SetGrid(g);
      loops->Process(&l, &r, 1, bus);
      benchmark::DoNotOptimize(l);
      benchmark::DoNotOptimize(r);
      ++frame;
    }
  };

  kadrune_platform::ScopedFlushDenormals ftz;
  for (int k = 0; k < 10; ++k) render(frames);
  for (auto _ : state) render(frames);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["repitch_events"] = static_cast<double>(loops->statRepitchStarts_);
}

void BM_LoopsBusy(benchmark::State& state) { RunLoops(state, false); }

// The parameters' defaults: "CHAOS" 0.2, octaves, reverse and reach 0.5,
// "SHAPE" 0.3, six voices.
void BM_LoopsDefaults(benchmark::State& state) { RunLoops(state, true); }

BENCHMARK(BM_LoopsDefaults)
    ->ArgNames({"rate", "grid"})
    ->Args({48000, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_LoopsBusy)
    ->ArgNames({"rate", "grid"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({192000, 0})
    ->Args({192000, 1})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
