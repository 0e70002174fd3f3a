#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "Dirt.h"
#include "DspPrimitives.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;

struct DirtSettings {
  double wear, wow, bandwidth, noise, crush;
  double chaos;
};

// One second of stereo material; with an impulse period, noise at 0.3 with
// impulses as in the engine benchmark, else plain noise at 0.5.
struct Source {
  std::vector<float> left, right;
  Source(std::uint32_t seed, double scale, std::size_t impulseEvery)
      : left(static_cast<std::size_t>(kFrames)), right(static_cast<std::size_t>(kFrames)) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = static_cast<float>((static_cast<double>(vrindles::NextXorshift(seed)) * 0x1p-31 - 1.0) * scale);
      right[i] = static_cast<float>((static_cast<double>(vrindles::NextXorshift(seed)) * 0x1p-31 - 1.0) * scale);
      if (impulseEvery > 0 && i % impulseEvery == 0) left[i] = right[i] = 0.9f;
    }
  }
};

// Driven one frame per call, walks every 512 frames, flush-to-zero on, as the
// engine runs the stage.
void RunDirt(benchmark::State& state, const DirtSettings& settings, const Source& src) {
  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);
  auto dirt = std::make_unique<vrindles::Dirt>();
  dirt->SetSettings(settings.wear, settings.wow, settings.bandwidth, settings.noise, settings.crush);
  dirt->Init(kRate);
  vrindles::ChaosBus bus(vrindles::BusSeedFromParam(0));
  bus.amount = settings.chaos;
  std::vector<float> l(kFrames), r(kFrames);
  std::uint32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    l = src.left;
    r = src.right;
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

// "WEAR" at 1 with every trim at 1: all six kinds of wear at full.
void BM_DirtFullWear48k(benchmark::State& state) {
  RunDirt(state, {1.0, 1.0, 1.0, 1.0, 1.0, 1.0}, Source(12345, 0.5, 0));
}
BENCHMARK(BM_DirtFullWear48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parameter defaults: WEAR 0.25, trims 0.5.
void BM_DirtDefaults(benchmark::State& state) {
  RunDirt(state, {0.25, 0.5, 0.5, 0.5, 0.5, 0.0}, Source(77, 0.15, 24000));
}
BENCHMARK(BM_DirtDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
