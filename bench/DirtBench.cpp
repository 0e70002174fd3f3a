#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "Dirt.h"
#include "DspPrimitives.h"

namespace {

// "WEAR" at 1 with every trim at 1: all six kinds of wear at full. Driven one
// frame per call, walks every 512 frames, flush-to-zero on, as the engine runs it.
void BM_DirtFullWear48k(benchmark::State& state) {
  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);
  constexpr double kRate = 48000.0;
  constexpr int kFrames = 48000;
  auto dirt = std::make_unique<vrindles::Dirt>();
  dirt->SetSettings(1.0, 1.0, 1.0, 1.0, 1.0);
  dirt->Init(kRate);
  vrindles::ChaosBus bus(vrindles::BusSeedFromParam(0));
  bus.amount = 1.0;
  std::vector<float> srcL(kFrames);
  std::vector<float> srcR(kFrames);
  std::uint32_t s = 12345;
  for (int i = 0; i < kFrames; ++i) {
    srcL[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(vrindles::NextXorshift(s) * 0x1p-31 - 1.0);
    srcR[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(vrindles::NextXorshift(s) * 0x1p-31 - 1.0);
  }
  std::vector<float> l(kFrames);
  std::vector<float> r(kFrames);
  std::uint32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    l = srcL;
    r = srcR;
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) {
      if (frame % 512 == 0) bus.StepWalks(kRate);
      ++frame;
      dirt->Process(&l[static_cast<std::size_t>(i)], &r[static_cast<std::size_t>(i)], 1, bus);
    }
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  // Seconds of stereo audio per second of processing: the real-time factor.
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(kFrames) / kRate * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  _mm_setcsr(savedCsr);
}
BENCHMARK(BM_DirtFullWear48k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
