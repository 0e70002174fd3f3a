// An audio thread plays a frozen loop, fed with audio, while a host thread
// saves, restores and cancels under its state lock and toggles "Loop Freeze":
// every saved blob must be a clean copy of a frozen loop, the last restore
// must end up live, and the audio thread must never allocate. Run under
// ThreadSanitizer in CI.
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
  int writeIndex = 0;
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
  loop.writeIndex = probe.Live().writeIndex_;
  EXPECT_LT(probe.Live().written_, 0.6 * static_cast<double>(loop.ringL.size()));  // room to record after it
  return loop;
}

// Between a restore and a save the live loop records, while "Loop Freeze" is
// off, from the restored loop's write index up to the one the save holds; the
// rest of a clean copy is the restored loop untouched. Audio that a copy holds
// past its own write index was recorded while the copy was being made, and
// audio, not silence, comes in, so such a torn copy shows.
bool CleanCopyOf(const LoopsMode& saved, const FrozenLoop& loop) {
  if (saved.ringL_.size() != loop.ringL.size() || saved.writeIndex_ < loop.writeIndex) return false;
  for (std::size_t i = 0; i < loop.ringL.size(); ++i) {
    const bool recorded = i >= static_cast<std::size_t>(loop.writeIndex) && i < static_cast<std::size_t>(saved.writeIndex_);
    if (!recorded && (saved.ringL_[i] != loop.ringL[i] || saved.ringR_[i] != loop.ringR[i])) return false;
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
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    std::uint32_t noise = 4242;
    kadrune_test::ScopedAllocCounter counter;
    long afterHost = 0;
    while (afterHost < 200) {
      for (int i = 0; i < kBlock; ++i) {
        inL[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(NextXorshift(noise)) / 4294967296.0 - 0.5);
        inR[static_cast<std::size_t>(i)] = -inL[static_cast<std::size_t>(i)];
      }
      engine->SetParam(kLoopFreeze, freeze.load() ? 1.0 : 0.0);
      engine->Process(inL.data(), inR.data(), outL.data(), outR.data(), kBlock);
      blocks.fetch_add(1);
      if (hostDone.load()) ++afterHost;
    }
    audioAllocations.store(counter.Count());
    audioDone.store(true);
  });

  std::mt19937 rng(2026);
  int saves = 0, restores = 0;
  int lastRestored = 0;
  const auto saveAndCheck = [&] {
    const FrozenSaveResult saved = engine->SaveFrozenState();
    EXPECT_FALSE(saved.failed);
    if (saved.blob.empty()) return;
    ++saves;
    const std::unique_ptr<LoopsMode> back = LoopsMode::LoadFrozen(saved.blob.data(), saved.blob.size());
    ASSERT_NE(back, nullptr) << "save " << saves << " does not load";
    EXPECT_TRUE(CleanCopyOf(*back, loops[0]) || CleanCopyOf(*back, loops[1]))
        << "save " << saves << " mixes two loops or holds audio recorded while it was copied";
  };
  const auto waitBlocks = [&](long n) {
    const long until = blocks.load() + n;
    while (blocks.load() < until) std::this_thread::yield();
  };
  for (int op = 0; op < 120; ++op) {
    std::lock_guard<std::mutex> lock(stateLock);
    switch (rng() % 5) {
      case 0:
      case 1:
        saveAndCheck();
        break;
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
    waitBlocks(static_cast<long>(rng() % 8));
  }
  // "Loop Freeze" switched off just as a save begins: the audio thread sees the
  // switch while the save copies, and must keep the loop frozen until it is done.
  for (int round = 0; round < 20; ++round) {
    std::lock_guard<std::mutex> lock(stateLock);
    freeze.store(true);
    waitBlocks(4);
    freeze.store(false);
    saveAndCheck();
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
