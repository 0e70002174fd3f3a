#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "EchoMode.h"

namespace {

using vrindles::ChaosBus;
using vrindles::EchoMode;
using vrindles::GridInfo;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// REPEAT with "Repeat Engine" off: the three legacy echoes (mid, left, right)
// driven one frame at a time as the engine's blend runs them, synced to a
// running host at 120 BPM "1/4", "SHAPE" 0.7 (a fifth up, so the synced heads
// run their WSOLA shifters), 8 repeats, "CHAOS" 1.
class EchoTrio {
 public:
  EchoTrio() {
    for (auto& e : echoes_) {
      e = std::make_unique<EchoMode>();
      e->Init(kRate, kBlock);
      e->SetMacros(0.5, 0.7);
      e->SetTimePlain(0.5);
      e->SetFeedback(0.45);
      e->SetRepeats(8);
      e->SnapParams();
    }
    bus_.Reseed(0x5EED0000u);
    bus_.amount = 1.0;
    grid_.sync = true;
    grid_.hostRunning = true;
    grid_.samplesPerDivision = 24000;
    grid_.beatsPerDivision = 1.0;
    grid_.beatsPerSample = 120.0 / 60.0 / kRate;
    input_.resize(kBlock * 2);
    std::uint32_t x = 12345u;
    for (float& v : input_) {
      x = vrindles::Xorshift32(x);
      v = static_cast<float>(static_cast<double>(x) * 0x1p-32 - 0.5) * 0.5f;
    }
  }

  // allThree: all three echoes processed (the preserve-stereo blend, the
  // heaviest case); otherwise the steady preserve-stereo state, mid fed and
  // the per-side echoes processed.
  float Block(bool allThree) {
    float sum = 0.0f;
    for (int i = 0; i < kBlock; ++i) {
      if (walkCounter_++ % 512 == 0) bus_.StepWalks(kRate);
      const std::int32_t p = grid_.samplesPerDivision;
      const std::int64_t pos = frame_ % p;
      grid_.phase = static_cast<double>(pos) / static_cast<double>(p);
      grid_.tickOffset = pos == 0 ? 0 : -1;
      ++frame_;
      for (auto& e : echoes_) e->SetGrid(grid_);

      const float inL = input_[static_cast<std::size_t>(2 * i)];
      const float inR = input_[static_cast<std::size_t>(2 * i + 1)];
      float modeL = inL;
      float modeR = inR;
      if (allThree) {
        echoes_[0]->Process(&modeL, &modeR, 1, bus_);
      } else {
        echoes_[0]->Feed(&inL, &inR, 1);
      }
      float a1 = inL;
      float a2 = inL;
      echoes_[1]->Process(&a1, &a2, 1, bus_);
      float c1 = inR;
      float c2 = inR;
      echoes_[2]->Process(&c1, &c2, 1, bus_);
      sum += modeL + modeR + a1 + a2 + c1 + c2;
    }
    return sum;
  }

 private:
  std::unique_ptr<EchoMode> echoes_[3];
  ChaosBus bus_{1};
  GridInfo grid_{};
  std::vector<float> input_;
  std::int64_t frame_ = 0;
  std::int64_t walkCounter_ = 0;
};

void RunTrio(benchmark::State& state, bool allThree) {
  EchoTrio trio;
  // Past the first repeats so every head sounds and the shifters run.
  for (int b = 0; b < 48000 * 5 / kBlock; ++b) trio.Block(allThree);
  for (auto _ : state) {
    benchmark::DoNotOptimize(trio.Block(allThree));
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                                    benchmark::Counter::kIsRate);
}

void BM_EchoTrioSyncedChaos48k(benchmark::State& state) { RunTrio(state, true); }
void BM_EchoPairSyncedChaos48k(benchmark::State& state) { RunTrio(state, false); }

}  // namespace

BENCHMARK(BM_EchoTrioSyncedChaos48k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EchoPairSyncedChaos48k)->Unit(benchmark::kMicrosecond);
