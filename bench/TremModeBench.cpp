#include <benchmark/benchmark.h>

#include "TremMode.h"

// One frame per call, as the engine drives it; the argument is "CHAOS" in percent.
static void BM_TremModeFrame(benchmark::State& state) {
  vrindles::TremMode trem;
  trem.Init(48000.0, 512);
  trem.SetMacros(0.6, 0.8);
  trem.SetStereoPhase(1.0);
  trem.SnapParams();
  vrindles::ChaosBus bus(0x5EED0000u);
  bus.amount = static_cast<double>(state.range(0)) / 100.0;
  float l = 0.25f;
  float r = -0.25f;
  std::uint32_t frame = 0;
  for (auto _ : state) {
    if ((frame++ & 511u) == 0u) bus.StepWalks(48000.0);
    trem.Process(&l, &r, 1, bus);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
    l = 0.25f;
    r = -0.25f;
  }
}
BENCHMARK(BM_TremModeFrame)->Arg(0)->Arg(100);

// The parameters' defaults: "MACRO" 0.5, "SHAPE" 0.3, "CHAOS" 0.2, no stereo
// offset, full depth.
static void BM_TremModeDefaults(benchmark::State& state) {
  vrindles::TremMode trem;
  trem.Init(48000.0, 512);
  trem.SetMacros(0.5, 0.3);
  trem.SetStereoPhase(0.0);
  trem.SetDepth(1.0);
  trem.SnapParams();
  vrindles::ChaosBus bus(0x5EED0000u);
  bus.amount = 0.2;
  float l = 0.25f;
  float r = -0.25f;
  std::uint32_t frame = 0;
  for (auto _ : state) {
    if ((frame++ & 511u) == 0u) bus.StepWalks(48000.0);
    trem.Process(&l, &r, 1, bus);
    benchmark::DoNotOptimize(l);
    benchmark::DoNotOptimize(r);
    l = 0.25f;
    r = -0.25f;
  }
}
BENCHMARK(BM_TremModeDefaults);
