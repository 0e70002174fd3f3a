/*
 * Measures how many times faster than real time the drive stage runs on one second of stereo
 * noise. The material is built once, then copied into work buffers before each pass, because
 * Process is given mutable pointers into them. Timing is paused for the copy, so just the
 * frame-by-frame calls are measured.
 */
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Drive.h"
#include "DspPrimitives.h"

namespace {

// The drive stage at its parameter default (DRIVE 0.15 OD), one frame per call as the engine runs them, over
// the engine benchmark's material: noise with an impulse every half second.
struct Source {
  std::vector<float> left, right;
  explicit Source(int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {
    std::uint32_t s = 77;
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      right[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      // In one second at 48 kHz this hits frames 0 and 24000, on both channels.
      if (i % 24000 == 0) left[i] = right[i] = 0.9f;
    }
  }
};

constexpr double kRate = 48000.0;
constexpr int kFrames = 48000;

void BM_DriveDefaults(benchmark::State& state) {
  const unsigned savedCsr = _mm_getcsr();
  // Sets flush-to-zero and denormals-are-zero in the SSE control register, since denormal
  // arithmetic can be far slower. The saved value is put back at the end so later benchmarks are
  // unaffected.
  _mm_setcsr(savedCsr | 0x8040u);
  vrindles::Drive d;
  d.sampleRate_ = kRate;
  d.drive_ = 0.15;
  // Same value as drive_, so the smoother has no other setting to head for.
  d.driveSmooth_.target = 0.15;
  d.voice_ = 0;
  d.Reset();
  const Source src(kFrames);
  std::vector<float> l(kFrames), r(kFrames);
  for (auto _ : state) {
    state.PauseTiming();
    l = src.left;
    r = src.right;
    state.ResumeTiming();
    for (int i = 0; i < kFrames; ++i) d.Process(&l[static_cast<std::size_t>(i)], &r[static_cast<std::size_t>(i)], 1);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(kFrames) / kRate * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  _mm_setcsr(savedCsr);
}
BENCHMARK(BM_DriveDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
