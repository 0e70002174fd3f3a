#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "DspPrimitives.h"
#include "FloatingPointMode.h"
#include "VrindlesEngine.h"

namespace {

// Ten seconds of stereo noise with an impulse every half second.
struct Material {
  std::vector<float> left, right;
  explicit Material(double rate) {
    const std::size_t n = static_cast<std::size_t>(10.0 * rate);
    left.resize(n);
    right.resize(n);
    std::uint32_t s = 77;
    for (std::size_t i = 0; i < n; ++i) {
      left[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      right[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      if (i % static_cast<std::size_t>(rate / 2.0) == 0) left[i] = right[i] = 0.9f;
    }
  }
};

void BM_EngineDefaults(benchmark::State& state) {
  const double rate = static_cast<double>(state.range(0));
  const Material m(rate);
  auto engine = std::make_unique<vrindles::VrindlesEngine>();
  engine->Init(rate, 512);
  std::vector<float> outL(m.left.size()), outR(m.right.size());
  kadrune_platform::ScopedFlushDenormals ftz;
  for (auto _ : state) {
    for (std::size_t s = 0; s < m.left.size(); s += 512) {
      const int n = static_cast<int>(std::min<std::size_t>(512, m.left.size() - s));
      engine->SetTempo(120.0);
      engine->Process(m.left.data() + s, m.right.data() + s, outL.data() + s, outR.data() + s, n);
    }
    benchmark::DoNotOptimize(outL.data());
  }
  // Seconds of audio per second of CPU.
  state.counters["x_realtime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineDefaults)->Arg(48000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
