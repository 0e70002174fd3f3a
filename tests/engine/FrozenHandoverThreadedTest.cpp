// An audio thread plays a frozen loop while a host thread saves, restores and
// cancels under its state lock and toggles "Loop Freeze": every saved blob
// must be a clean copy of a frozen loop, the last restore must end up live,
// and the audio thread must never allocate. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace vrindles {

struct VrindlesEngineProbe {
  VrindlesEngine& e;
  const LoopsMode& Live() const { return e.loops_; }
};

}  // namespace vrindles

using namespace vrindles;

namespace {

constexpr double kRate = 8000.0;
constexpr int kBlock = 64;

struct FrozenLoop {
  std::vector<std::uint8_t> blob;
  std::vector<float> ringL, ringR;
};

FrozenLoop MakeFrozenLoop(std::uint32_t seed) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kMode, 2.0);
  e->SetParam(kLoopFreeze, 1.0);
  e->SetParam(kLoopOctaves, 1.0);  // octave voices play through the grain shifters
  e->Init(kRate, kBlock);
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> l(kBlock), r(kBlock), o(kBlock);
  VrindlesEngineProbe probe{*e};
  for (int b = 0; b < 4000 && !(probe.Live().captured_ && b > 200); ++b) {
    for (int i = 0; i < kBlock; ++i) {
      l[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(NextXorshift(seed)) / 4294967296.0 - 0.5);
      r[static_cast<std::size_t>(i)] = 0.5f * l[static_cast<std::size_t>(i)];
    }
    e->Process(l.data(), r.data(), o.data(), o.data(), kBlock);
  }
  e->Process(l.data(), r.data(), o.data(), o.data(), kBlock);
  FrozenLoop loop;
  loop.blob = e->SaveFrozenState().blob;
  loop.ringL = probe.Live().ringL_;
  loop.ringR = probe.Live().ringR_;
  return loop;
}

// Fed with silence, a live ring only ever gains zeros over a restored loop,
// so a clean save holds, at every sample, that loop's sample or 0.
bool CleanCopyOf(const std::vector<float>& saved, const std::vector<float>& loop) {
  if (saved.size() != loop.size()) return false;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i] != loop[i] && saved[i] != 0.0f) return false;
  }
  return true;
}

}  // namespace

TEST(FrozenHandoverThreaded, SavesAndRestoresWhileAudioRuns) {
  const FrozenLoop loops[2] = {MakeFrozenLoop(3), MakeFrozenLoop(99)};
  ASSERT_FALSE(loops[0].blob.empty());
  ASSERT_FALSE(loops[1].blob.empty());
  ASSERT_NE(loops[0].ringL, loops[1].ringL);

  auto engine = std::make_unique<VrindlesEngine>();
  engine->SetParam(kMode, 2.0);
  engine->SetParam(kLoopFreeze, 1.0);
  engine->Init(kRate, kBlock);
  ASSERT_TRUE(engine->RestoreFrozenState(loops[0].blob.data(), loops[0].blob.size(), kRate));

  std::mutex stateLock;
  std::atomic<bool> freeze{true};
  std::atomic<bool> hostDone{false};
  std::atomic<bool> audioDone{false};
  std::atomic<std::size_t> audioAllocations{0};
  std::atomic<long> blocks{0};

  std::thread audio([&] {
    kadrune_test::ScopedFlushDenormals ftz;
    const std::vector<float> silence(kBlock, 0.0f);
    std::vector<float> outL(kBlock), outR(kBlock);
    kadrune_test::ScopedAllocCounter counter;
    long afterHost = 0;
    while (afterHost < 200) {
      engine->SetParam(kLoopFreeze, freeze.load() ? 1.0 : 0.0);
      engine->Process(silence.data(), silence.data(), outL.data(), outR.data(), kBlock);
      blocks.fetch_add(1);
      if (hostDone.load()) ++afterHost;
    }
    audioAllocations.store(counter.Count());
    audioDone.store(true);
  });

  std::mt19937 rng(2026);
  int saves = 0, cleanSaves = 0, restores = 0;
  int lastRestored = 0;
  for (int op = 0; op < 120; ++op) {
    std::lock_guard<std::mutex> lock(stateLock);
    switch (rng() % 5) {
      case 0:
      case 1: {
        const FrozenSaveResult saved = engine->SaveFrozenState();
        EXPECT_FALSE(saved.failed);
        if (saved.blob.empty()) break;
        ++saves;
        const std::unique_ptr<LoopsMode> back = LoopsMode::LoadFrozen(saved.blob.data(), saved.blob.size());
        ASSERT_NE(back, nullptr) << "save " << saves << " does not load";
        const bool clean = (CleanCopyOf(back->ringL_, loops[0].ringL) && CleanCopyOf(back->ringR_, loops[0].ringR)) ||
                           (CleanCopyOf(back->ringL_, loops[1].ringL) && CleanCopyOf(back->ringR_, loops[1].ringR));
        EXPECT_TRUE(clean) << "save " << saves << " mixes two loops or holds audio that was never there";
        cleanSaves += clean ? 1 : 0;
        break;
      }
      case 2: {
        const int which = static_cast<int>(rng() % 2);
        ASSERT_TRUE(engine->RestoreFrozenState(loops[which].blob.data(), loops[which].blob.size(), kRate));
        lastRestored = which;
        ++restores;
        break;
      }
      case 3:
        engine->CancelPendingRestore();
        break;
      case 4:
        freeze.store(!freeze.load());
        break;
    }
    // Let the audio thread run a few blocks between host calls.
    const long until = blocks.load() + static_cast<long>(rng() % 8);
    while (blocks.load() < until) std::this_thread::yield();
  }
  {
    std::lock_guard<std::mutex> lock(stateLock);
    freeze.store(true);
    const int which = lastRestored == 0 ? 1 : 0;
    ASSERT_TRUE(engine->RestoreFrozenState(loops[which].blob.data(), loops[which].blob.size(), kRate));
    lastRestored = which;
  }
  hostDone.store(true);
  audio.join();

  EXPECT_EQ(audioAllocations.load(), 0u);
  EXPECT_GT(saves, 0);
  EXPECT_GT(restores, 0);
  EXPECT_FALSE(engine->HasPendingRestore());
  VrindlesEngineProbe probe{*engine};
  EXPECT_TRUE(probe.Live().captured_);
  EXPECT_EQ(probe.Live().ringL_, loops[lastRestored].ringL) << "the last restored loop is not the one playing";
  EXPECT_EQ(probe.Live().ringR_, loops[lastRestored].ringR);
  engine->CancelPendingRestore();
}
