// The engine's own transcendental functions against the standard library's,
// over arguments like those of the hot loops. Reported per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "EngineMath.h"

namespace {

namespace fm = vrindles::fastmath;

// Gives 4096 evenly spaced values from lo up to but not including hi, in scattered order.
std::vector<double> Arguments(double lo, double hi) {
  std::vector<double> xs(4096);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // The multiplier is odd, so modulo 4096 it permutes the indices and each grid point comes up
    // once. With 0 to 26, i = 1 gives 2481 / 4096 * 26, about 15.75, and i = 2 falls back to about
    // 5.50.
    xs[i] = lo + (hi - lo) * static_cast<double>((i * 2654435761u) % 4096u) / 4096.0;
  }
  return xs;
}

// Taking the callable as a template parameter lets its body be inlined, so no indirect call is
// timed.
template <typename F>
void Run(benchmark::State& state, double lo, double hi, F f) {
  const std::vector<double> xs = Arguments(lo, hi);
  double sum = 0.0;
  for (auto _ : state) {
    for (double x : xs) sum += f(x);
    // Keeps sum observable; otherwise the calls feeding it could be removed.
    benchmark::DoNotOptimize(sum);
  }
  // Items are single calls, while one iteration is a pass over all 4096 arguments.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}

// Both halves of a Std and Fast pair need the same range to stay comparable.
void BM_MathSinStd(benchmark::State& s) { Run(s, 0.0, 26.0, [](double x) { return std::sin(x); }); }
void BM_MathSinFast(benchmark::State& s) { Run(s, 0.0, 26.0, [](double x) { return fm::Sin(x); }); }
void BM_MathTanhStd(benchmark::State& s) { Run(s, -4.0, 4.0, [](double x) { return std::tanh(x); }); }
void BM_MathTanhFast(benchmark::State& s) { Run(s, -4.0, 4.0, [](double x) { return fm::Tanh(x); }); }
void BM_MathExpStd(benchmark::State& s) { Run(s, -20.0, 2.0, [](double x) { return std::exp(x); }); }
void BM_MathExpFast(benchmark::State& s) { Run(s, -20.0, 2.0, [](double x) { return fm::Exp(x); }); }
void BM_MathPowStd(benchmark::State& s) { Run(s, 0.0, 1.0, [](double x) { return std::pow(24.0, x); }); }
void BM_MathPowFast(benchmark::State& s) { Run(s, 0.0, 1.0, [](double x) { return fm::Pow(24.0, x); }); }
// Pitch ratios, as the WSOLA shifter takes their logarithm.
void BM_MathLog2Std(benchmark::State& s) { Run(s, 0.25, 4.0, [](double x) { return std::log2(x); }); }
void BM_MathLog2Fast(benchmark::State& s) { Run(s, 0.25, 4.0, [](double x) { return fm::Log2(x); }); }
// The quotient runs from 0 to 4 here: 1,817,138.67 reduces to 569,138.67.
void BM_MathFmodStd(benchmark::State& s) { Run(s, 0.0, 3e6, [](double x) { return std::fmod(x, 624000.0); }); }
void BM_MathFmodFast(benchmark::State& s) { Run(s, 0.0, 3e6, [](double x) { return fm::Fmod(x, 624000.0); }); }
BENCHMARK(BM_MathSinStd);
BENCHMARK(BM_MathSinFast);
BENCHMARK(BM_MathTanhStd);
BENCHMARK(BM_MathTanhFast);
BENCHMARK(BM_MathExpStd);
BENCHMARK(BM_MathExpFast);
BENCHMARK(BM_MathPowStd);
BENCHMARK(BM_MathPowFast);
BENCHMARK(BM_MathLog2Std);
BENCHMARK(BM_MathLog2Fast);
BENCHMARK(BM_MathFmodStd);
BENCHMARK(BM_MathFmodFast);

}  // namespace
