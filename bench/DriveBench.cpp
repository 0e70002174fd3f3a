#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <xmmintrin.h>

#include "Drive.h"

// Full drive at 48 kHz, one frame per call as the engine runs it. The
// "rtf" counter is seconds of stereo audio processed per second of CPU.
static void BM_DriveFullDrive(benchmark::State& state) {
  const unsigned savedCsr = _mm_getcsr();
  _mm_setcsr(savedCsr | 0x8040u);

  constexpr double kRate = 48000.0;
  constexpr int kFrames = 4800;
  vrindles::Drive d;
  d.sampleRate_ = kRate;
  d.drive_ = 1.0;
  d.driveSmooth_.target = 1.0;
  d.voice_ = static_cast<int>(state.range(0));
  d.Reset();

  // A decaying pluck with a little noise, so the fuzz gate and choke move.
  std::vector<float> srcL(kFrames), srcR(kFrames);
  std::uint32_t seed = 12345;
  for (int i = 0; i < kFrames; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const double noise = static_cast<double>(seed) * 2.3283064365386963e-10 - 0.5;
    const double env = std::exp(-3.0 * i / kFrames);
    const double ph = 2.0 * 3.14159265358979323846 * 196.0 * i / kRate;
    srcL[i] = static_cast<float>(0.6 * env * std::sin(ph) + 0.01 * noise);
    srcR[i] = static_cast<float>(0.6 * env * std::sin(1.01 * ph) - 0.01 * noise);
  }
  std::vector<float> l(kFrames), r(kFrames);

  for (auto _ : state) {
    l = srcL;
    r = srcR;
    for (int i = 0; i < kFrames; ++i) d.Process(&l[i], &r[i], 1);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["rtf"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames / kRate, benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 1 ? "FUZZ" : "OD");
  _mm_setcsr(savedCsr);
}
BENCHMARK(BM_DriveFullDrive)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
