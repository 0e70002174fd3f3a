/*
 * Times a single StepWalks call at 48 kHz, keeping one channel's walk observable.
 */
#include <benchmark/benchmark.h>

#include "ChaosBus.h"

static void BM_ChaosWalkStep(benchmark::State& state) {
  vrindles::ChaosBus bus(1);
  for (auto _ : state) {
    bus.StepWalks(48000.0);
    benchmark::DoNotOptimize(bus.channels[0].walk);
  }
}
BENCHMARK(BM_ChaosWalkStep);
