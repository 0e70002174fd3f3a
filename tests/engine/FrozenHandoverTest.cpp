#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace vrindles {

// White-box view of the hand-over slots.
struct VrindlesEngineProbe {
  VrindlesEngine& e;
  LoopsMode& Live() { return e.loops_; }
  LoopsMode* Checkpoint() { return e.checkpoint_.get(); }
  bool StagedOrRetired() const { return e.pendingRestore_.load() != nullptr || e.retiredLoops_.load() != nullptr; }
  std::uint32_t State() const { return e.checkpointState_.load(); }
  void SetState(CheckpointState s) { e.checkpointState_.store(s); }
  // The first steps of a block, one at a time, so a test can act between them.
  void BlockStartUpToTheCheckpoint() {
    e.AdoptStagedLooper();
    // Process keeps what this says for the block; older code looked again later.
    e.saveReadingAtBlockStart_ = e.InvalidateCheckpoint();
  }
  void BlockStartAfterTheCheckpoint() { e.RouteParamsPerBlock(); }
};

}  // namespace vrindles

using namespace vrindles;

namespace {

constexpr double kRate = 8000.0;
constexpr int kBlock = 256;

std::unique_ptr<VrindlesEngine> LoopEngine(bool freeze) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kMode, 2.0);
  e->SetParam(kLoopFreeze, freeze ? 1.0 : 0.0);
  e->SetParam(kChaos, 0.0);
  e->Init(kRate, kBlock);
  return e;
}

void Play(VrindlesEngine& e, int blocks, std::uint32_t seed = 1) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> l(kBlock), r(kBlock), oL(kBlock), oR(kBlock);
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kBlock; ++i) {
      l[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(NextXorshift(seed)) / 4294967296.0 - 0.5);
      r[static_cast<std::size_t>(i)] = -l[static_cast<std::size_t>(i)];
    }
    e.Process(l.data(), r.data(), oL.data(), oR.data(), kBlock);
  }
}

// One block of noise of any length up to kBlock.
void PlayFrames(VrindlesEngine& e, int frames, std::uint32_t& seed) {
  kadrune_test::ScopedFlushDenormals ftz;
  std::vector<float> l(kBlock), r(kBlock), oL(kBlock), oR(kBlock);
  for (int i = 0; i < frames; ++i) {
    l[static_cast<std::size_t>(i)] = static_cast<float>(static_cast<double>(NextXorshift(seed)) / 4294967296.0 - 0.5);
    r[static_cast<std::size_t>(i)] = 0.5f * l[static_cast<std::size_t>(i)];
  }
  e.Process(l.data(), r.data(), oL.data(), oR.data(), frames);
}

// Plays until the looper has captured a frozen loop.
void Capture(VrindlesEngine& e, std::uint32_t seed) {
  VrindlesEngineProbe probe{e};
  for (int guard = 0; guard < 2000 && !probe.Live().captured_; ++guard) Play(e, 1, seed + static_cast<std::uint32_t>(guard));
  ASSERT_TRUE(probe.Live().captured_);
  Play(e, 1, seed);
}

}  // namespace

TEST(FrozenHandover, SaveNeedsACapturedFrozenLoop) {
  auto e = LoopEngine(true);
  FrozenSaveResult none = e->SaveFrozenState();
  EXPECT_TRUE(none.blob.empty());
  EXPECT_FALSE(none.failed);
  Capture(*e, 10);
  FrozenSaveResult saved = e->SaveFrozenState();
  EXPECT_FALSE(saved.failed);
  ASSERT_FALSE(saved.blob.empty());
  EXPECT_EQ(saved.blob.size(), 3017u + 8u * (416000u + 2u) + 8u * (3200u + 2u));
  e->SetParam(kLoopFreeze, 0.0);
  Play(*e, 1);
  EXPECT_TRUE(e->SaveFrozenState().blob.empty());
}

TEST(FrozenHandover, AFailedSaveIsToldApartFromNoLoop) {
  auto e = LoopEngine(true);
  Capture(*e, 11);
  VrindlesEngineProbe probe{*e};
  probe.Checkpoint()->loopSeconds_ = std::nan("");  // the writer refuses non-finite state
  const FrozenSaveResult result = e->SaveFrozenState();
  EXPECT_TRUE(result.failed);
  EXPECT_TRUE(result.blob.empty());
  EXPECT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointReady));
}

// A save copies the checkpoint, so what it holds is the playing loop as it
// stood at most 127 frames ago, whatever the host's block size: it is
// refreshed at the end of the block that completes 128 frames since the last
// refresh, and not before.
TEST(FrozenHandover, CheckpointIsRefreshedEvery128Frames) {
  for (const int block : {1, 32, 100, 127, 128, 200}) {
    SCOPED_TRACE(block);
    auto e = LoopEngine(true);
    Capture(*e, 60);
    VrindlesEngineProbe probe{*e};
    std::uint32_t seed = 61;
    // Start right after a refresh.
    for (int guard = 0; guard < 1000 && probe.Checkpoint()->sampleCounter_ != probe.Live().sampleCounter_; ++guard) {
      PlayFrames(*e, block, seed);
    }
    ASSERT_EQ(probe.Checkpoint()->sampleCounter_, probe.Live().sampleCounter_);
    int since = 0;
    int refreshes = 0;
    for (int b = 0; b < 3000 / block + 4; ++b) {
      const std::uint64_t before = probe.Checkpoint()->sampleCounter_;
      PlayFrames(*e, block, seed);
      since += block;
      ASSERT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointReady));
      if (since >= 128) {
        ASSERT_EQ(probe.Checkpoint()->sampleCounter_, probe.Live().sampleCounter_) << b;
        since = 0;
        ++refreshes;
      } else {
        ASSERT_EQ(probe.Checkpoint()->sampleCounter_, before) << b;
      }
    }
    EXPECT_GT(refreshes, 10);
  }
}

// While a save copies the loop (the checkpoint is being read), the live loop
// stays frozen even with "Loop Freeze" switched off and audio coming in, so
// the rings the save copies never change under it; the loop is released at
// the first block after the save. A restore staged meanwhile waits too.
TEST(FrozenHandover, ASaveHoldsTheLoopFrozenWhileItReads) {
  auto e = LoopEngine(true);
  Capture(*e, 70);
  auto other = LoopEngine(true);
  Capture(*other, 700);
  const std::vector<std::uint8_t> blob = other->SaveFrozenState().blob;
  ASSERT_FALSE(blob.empty());
  VrindlesEngineProbe probe{*e};
  ASSERT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointReady));
  const std::vector<float> ringL = probe.Live().ringL_;
  const std::vector<float> ringR = probe.Live().ringR_;
  const double written = probe.Live().written_;
  const std::uint64_t checkpointAt = probe.Checkpoint()->sampleCounter_;

  probe.SetState(kCheckpointReading);  // a save has begun
  e->SetParam(kLoopFreeze, 0.0);
  ASSERT_TRUE(e->RestoreFrozenState(blob.data(), blob.size(), kRate));
  std::uint32_t seed = 71;
  for (int b = 0; b < 8; ++b) {
    PlayFrames(*e, kBlock, seed);
    ASSERT_TRUE(probe.Live().captured_) << b;
    ASSERT_EQ(probe.Live().written_, written) << b;
    ASSERT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointReading)) << b;
  }
  EXPECT_EQ(probe.Live().ringL_, ringL);
  EXPECT_EQ(probe.Live().ringR_, ringR);
  EXPECT_EQ(probe.Checkpoint()->sampleCounter_, checkpointAt);
  EXPECT_TRUE(e->HasPendingRestore());

  probe.SetState(kCheckpointReady);  // the save is done
  e->CancelPendingRestore();
  PlayFrames(*e, kBlock, seed);
  EXPECT_FALSE(probe.Live().captured_);
  EXPECT_EQ(probe.Live().written_, written + kBlock);
  EXPECT_NE(probe.Live().ringL_, ringL);
}

// A save that is reading when a block starts, with "Loop Freeze" off, holds
// the loop frozen for that block even if it ends during the block: its end
// leaves the checkpoint ready, and a second save could begin at once and copy
// the rings while the block records into them.
TEST(FrozenHandover, ASaveEndingDuringABlockStillHoldsThatBlockFrozen) {
  auto e = LoopEngine(true);
  Capture(*e, 70);
  VrindlesEngineProbe probe{*e};
  ASSERT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointReady));
  e->SetParam(kLoopFreeze, 0.0);
  probe.SetState(kCheckpointReading);  // a save has begun
  probe.BlockStartUpToTheCheckpoint();
  probe.SetState(kCheckpointReady);  // it ends before the block routes its controls
  probe.BlockStartAfterTheCheckpoint();
  EXPECT_TRUE(probe.Live().freezeRequested_);
  // The next block, with no save reading, lets the loop go.
  probe.BlockStartUpToTheCheckpoint();
  probe.BlockStartAfterTheCheckpoint();
  EXPECT_FALSE(probe.Live().freezeRequested_);
  EXPECT_EQ(probe.State(), static_cast<std::uint32_t>(kCheckpointEmpty));
}

TEST(FrozenHandover, RestoreCancelAndReplaceProtocol) {
  auto source = LoopEngine(true);
  Capture(*source, 20);
  const std::vector<std::uint8_t> blobA = source->SaveFrozenState().blob;
  auto other = LoopEngine(true);
  Capture(*other, 300);
  const std::vector<std::uint8_t> blobB = other->SaveFrozenState().blob;
  ASSERT_FALSE(blobA.empty());
  ASSERT_FALSE(blobB.empty());
  const std::vector<float> ringA = VrindlesEngineProbe{*source}.Live().ringL_;
  const std::vector<float> ringB = VrindlesEngineProbe{*other}.Live().ringL_;
  ASSERT_NE(ringA, ringB);

  auto e = LoopEngine(true);
  VrindlesEngineProbe probe{*e};
  // Two restores before a block: only the second is adopted.
  ASSERT_TRUE(e->RestoreFrozenState(blobA.data(), blobA.size(), kRate));
  ASSERT_TRUE(e->RestoreFrozenState(blobB.data(), blobB.size(), kRate));
  EXPECT_TRUE(e->HasPendingRestore());
  Play(*e, 1);
  EXPECT_FALSE(e->HasPendingRestore());
  EXPECT_EQ(probe.Live().ringL_, ringB);
  EXPECT_TRUE(probe.Live().captured_);
  // The save right after an adoption gives the adopted loop.
  Play(*e, 1);
  const std::vector<std::uint8_t> again = e->SaveFrozenState().blob;
  const std::size_t ringBytes = 24 + 8 * ringB.size();
  ASSERT_GE(again.size(), ringBytes);
  EXPECT_TRUE(std::equal(again.begin(), again.begin() + static_cast<long>(ringBytes), blobB.begin()));

  // A damaged blob is refused and the loop keeps playing.
  std::vector<std::uint8_t> damaged = blobA;
  damaged[0] ^= 1;
  EXPECT_FALSE(e->RestoreFrozenState(damaged.data(), damaged.size(), kRate));
  Play(*e, 1);
  EXPECT_EQ(probe.Live().ringL_, ringB);

  // A cancelled restore is never adopted, and cancelling drains every slot.
  ASSERT_TRUE(e->RestoreFrozenState(blobA.data(), blobA.size(), kRate));
  e->CancelPendingRestore();
  EXPECT_FALSE(probe.StagedOrRetired());
  Play(*e, 1);
  EXPECT_EQ(probe.Live().ringL_, ringB);

  // An empty restore clears the loop at the next block.
  ASSERT_TRUE(e->RestoreFrozenState(nullptr, 0, 44100.0));
  Play(*e, 1);
  EXPECT_FALSE(e->HasPendingRestore());
  EXPECT_LE(probe.Live().written_, static_cast<double>(kBlock));  // a fresh recording, at most one block old
  EXPECT_EQ(probe.Live().sampleRate_, kRate);  // at the engine's rate, not the caller's
  e->CancelPendingRestore();
  EXPECT_FALSE(probe.StagedOrRetired());

  // Init leaves the live looper and a fresh, ring-less checkpoint only: its
  // rings hold no memory at all, not just no samples.
  ASSERT_TRUE(e->RestoreFrozenState(blobA.data(), blobA.size(), kRate));
  e->Init(kRate, kBlock);
  EXPECT_FALSE(probe.StagedOrRetired());
  ASSERT_NE(probe.Checkpoint(), nullptr);
  EXPECT_TRUE(probe.Checkpoint()->ringL_.empty());
  EXPECT_EQ(probe.Checkpoint()->ringL_.capacity(), 0u);
  EXPECT_EQ(probe.Checkpoint()->ringR_.capacity(), 0u);
  // Nor does it gain any while it is refreshed and saved from.
  Capture(*e, 50);
  ASSERT_FALSE(e->SaveFrozenState().blob.empty());
  EXPECT_EQ(probe.Checkpoint()->ringL_.capacity(), 0u);
  EXPECT_EQ(probe.Checkpoint()->ringR_.capacity(), 0u);
}

TEST(FrozenHandover, RestoredLoopIsConvertedToTheEngineRate) {
  auto source = LoopEngine(true);
  Capture(*source, 40);
  const std::vector<std::uint8_t> blob = source->SaveFrozenState().blob;
  ASSERT_FALSE(blob.empty());
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kMode, 2.0);
  e->SetParam(kLoopFreeze, 1.0);
  e->Init(16000.0, kBlock);
  // The caller's rate is not trusted: the engine's own one rules.
  ASSERT_TRUE(e->RestoreFrozenState(blob.data(), blob.size(), 8000.0));
  Play(*e, 1);
  VrindlesEngineProbe probe{*e};
  EXPECT_EQ(probe.Live().sampleRate_, 16000.0);
  EXPECT_TRUE(probe.Live().captured_);
  // Outside the rates a loop can be converted to, a restore is refused.
  auto slow = std::make_unique<VrindlesEngine>();
  slow->Init(4000.0, kBlock);
  EXPECT_FALSE(slow->RestoreFrozenState(blob.data(), blob.size(), 4000.0));
  EXPECT_FALSE(slow->HasPendingRestore());
}

// Whatever level reaches the looper, the loop it saves loads again: a loop
// recorded from a misbehaving source upstream must not be lost when the
// project opens. A loop at a normal level is saved exactly as it plays.
TEST(FrozenHandover, ALoopRecordedAtAnyLevelLoadsAgain) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (const double amplitude : {0.5, 200.0, 1e6}) {
    SCOPED_TRACE(amplitude);
    auto e = LoopEngine(true);
    e->SetParam(kDrive, 0.0);
    e->SetParam(kLoopOctaves, 1.0);  // fast heads read through the filtering kernels
    e->SetParam(kChaos, 1.0);        // and octave events play through the pitch shifters
    VrindlesEngineProbe probe{*e};
    std::uint32_t seed = 5;
    std::vector<float> l(kBlock), r(kBlock), oL(kBlock), oR(kBlock);
    for (int b = 0; b < 400 && !(probe.Live().captured_ && b > 300); ++b) {
      for (int i = 0; i < kBlock; ++i) {
        const double x = static_cast<double>(NextXorshift(seed)) / 2147483648.0 - 1.0;
        l[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * x);
        r[static_cast<std::size_t>(i)] = static_cast<float>(-0.5 * amplitude * x);
      }
      e->Process(l.data(), r.data(), oL.data(), oR.data(), kBlock);
    }
    ASSERT_TRUE(probe.Live().captured_);
    const std::vector<float>& live = probe.Live().ringL_;
    const float loudest = std::fabs(*std::max_element(live.begin(), live.end(), [](float a, float b) {
      return std::fabs(a) < std::fabs(b);
    }));
    ASSERT_EQ(loudest > 64.0f, amplitude > 64.0) << loudest;
    const FrozenSaveResult saved = e->SaveFrozenState();
    ASSERT_FALSE(saved.failed);
    ASSERT_FALSE(saved.blob.empty());

    auto other = LoopEngine(true);
    ASSERT_TRUE(other->RestoreFrozenState(saved.blob.data(), saved.blob.size(), kRate));
    Play(*other, 2);
    VrindlesEngineProbe loaded{*other};
    EXPECT_TRUE(loaded.Live().captured_);
    EXPECT_FALSE(other->HasPendingRestore());
    // What loads is the loop that played, brought within the loader's bounds.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
      ASSERT_EQ(loaded.Live().ringL_[i], std::min(64.0f, std::max(-64.0f, live[i]))) << i;
      changed += loaded.Live().ringL_[i] != live[i] ? 1 : 0;
    }
    EXPECT_EQ(changed == 0, amplitude < 64.0);
  }
}
