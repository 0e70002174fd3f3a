#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "FpEnv.h"
#include "PluginTestSupport.h"

namespace {

using kadrune_test::Block;
using kadrune_test::NewPlug;
using kadrune_test::Prepare;
using kadrune_test::SetTime;

// A block that starts and ends while a reset holds the engine plays silence,
// keeps the editor's tempo current and leaves the flag with the reset.
TEST(VrindlesResetThreaded, RenderDuringResetIsSilentAndLeavesTheFlag) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  // Large blocks make Init slow enough to land render calls inside it.
  Prepare(*plug, 96000.0, 1 << 15);
  bool observed = false;
  for (int trial = 0; trial < 200 && !observed; ++trial) {
    std::atomic<bool> done{false};
    std::thread host([&] {
      plug->OnReset();
      done = true;
    });
    while (plug->AudioBusyState() != 2 && !done) std::this_thread::yield();
    const double tempo = 80.0 + trial;
    SetTime(*plug, tempo, 1.0);
    Block b(64, 0.5);
    const std::int32_t before = plug->AudioBusyState();
    b.Run(*plug, 64);
    const std::int32_t after = plug->AudioBusyState();
    host.join();
    if (before == 2 && after == 2) {
      observed = true;
      EXPECT_TRUE(b.OutputSilent());
      EXPECT_EQ(plug->mHostTempo.load(), tempo);
    }
    EXPECT_EQ(plug->AudioBusyState(), 0);
    // Give the next reset something to carry.
    Block warm(64, 0.5);
    warm.Run(*plug, 64);
  }
  EXPECT_TRUE(observed) << "no render call landed inside a reset";
}

// Resets, parameter changes and state loads on host threads while the render
// thread runs: every block is finite, the flag ends idle, the scratch is sized.
TEST(VrindlesResetThreaded, ResetsAndStateLoadsWhileRendering) {
  auto plug = NewPlug();
  Prepare(*plug, 48000.0, 256);
  iplug::IByteChunk preset;
  ASSERT_TRUE(plug->SerializeState(preset));

  std::atomic<bool> stop{false};
  std::atomic<int> rendered{0};
  std::atomic<bool> bad{false};
  std::thread render([&] {
    kadrune_test::ScopedFlushDenormals ftz;
    Block b(256);
    double beat = 0.0;
    while (!stop) {
      kadrune_test::FillTone(b.inL, 200.0, 48000.0, static_cast<std::size_t>(rendered.load()) * 256);
      b.inR = b.inL;
      SetTime(*plug, 120.0, beat);
      b.Run(*plug, 256);
      for (std::size_t i = 0; i < 256; ++i) {
        if (!std::isfinite(b.outL[i]) || !std::isfinite(b.outR[i])) bad = true;
      }
      beat += 0.01;
      ++rendered;
    }
  });
  std::thread automation([&] {
    for (int k = 0; k < 2000 && !stop; ++k) {
      plug->SendParameterValueFromAPI(vrindles::kMode, k % 3, false);
      plug->SendParameterValueFromAPI(vrindles::kMix, (k % 10) / 10.0, false);
      plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, k % 2, false);
      std::this_thread::yield();
    }
  });
  for (int k = 0; k < 30; ++k) {
    plug->OnReset();
    ASSERT_GT(plug->UnserializeState(preset, 0), 0);
    iplug::IByteChunk saved;
    ASSERT_TRUE(plug->SerializeState(saved));
    while (rendered.load() < 2 * (k + 1)) std::this_thread::yield();
  }
  stop = true;
  automation.join();
  render.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(plug->AudioBusyState(), 0);
  EXPECT_EQ(plug->ScratchFrames(), 256u);
  EXPECT_GT(rendered.load(), 30);
}

// A reset waits for a running block to finish instead of pulling the engine
// out from under it.
TEST(VrindlesResetThreaded, ResetWaitsForARunningBlock) {
  auto plug = NewPlug();
  constexpr int kFrames = 1 << 16;
  Prepare(*plug, 48000.0, kFrames);
  plug->SendParameterValueFromAPI(vrindles::kMode, 2, false);
  std::atomic<bool> inBlock{false};
  std::thread render([&] {
    kadrune_test::ScopedFlushDenormals ftz;
    Block b(kFrames);
    kadrune_test::FillTone(b.inL, 300.0, 48000.0);
    b.inR = b.inL;
    for (int k = 0; k < 20; ++k) {
      inBlock = true;
      b.Run(*plug, kFrames);
    }
    inBlock = false;
  });
  while (!inBlock) std::this_thread::yield();
  for (int k = 0; k < 5; ++k) {
    plug->OnReset();
    EXPECT_EQ(plug->ScratchFrames(), static_cast<std::size_t>(kFrames));
  }
  render.join();
  EXPECT_EQ(plug->AudioBusyState(), 0);
}

// Plays a frozen loop of a tone and returns the chunk that saves it.
iplug::IByteChunk FreezeToneAndSave(Vrindles& plug, double toneHz, int blockSize) {
  kadrune_test::ScopedFlushDenormals ftz;
  plug.SendParameterValueFromAPI(vrindles::kMode, 2, false);
  Block b(blockSize);
  const int blocks = 4 * 48000 / blockSize + 1;
  for (int k = 0; k < blocks; ++k) {
    kadrune_test::FillTone(b.inL, toneHz, 48000.0, static_cast<std::size_t>(k) * static_cast<std::size_t>(blockSize));
    b.inR = b.inL;
    if (k == 3 * blocks / 4) plug.SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
    b.Run(plug, blockSize);
  }
  iplug::IByteChunk chunk;
  EXPECT_TRUE(plug.SerializeState(chunk));
  EXPECT_GT(chunk.Size(), 348);
  return chunk;
}

// A state load that lands while a block runs (after the block has looked for
// a staged loop) leaves the loop staged behind a block that counts as audio;
// the next reset must carry the loaded loop, not the one that was playing.
TEST(VrindlesResetThreaded, AStateLoadDuringABlockSurvivesTheNextReset) {
  // Blocks long beside what the load does after it stages the loop (it frees
  // the looper the last adoption retired, slow under AddressSanitizer), so a
  // block boundary seldom falls in between and a trial is seldom missed.
  constexpr int kFrames = 1 << 17;
  auto source = NewPlug();
  Prepare(*source, 48000.0, kFrames);
  const iplug::IByteChunk loaded = FreezeToneAndSave(*source, 220.0, kFrames);
  const std::vector<std::uint8_t> loadedBlob(loaded.GetData() + 348, loaded.GetData() + loaded.Size());

  auto plug = NewPlug();
  Prepare(*plug, 48000.0, kFrames);
  const iplug::IByteChunk own = FreezeToneAndSave(*plug, 330.0, kFrames);
  Block b(kFrames);
  kadrune_test::FillTone(b.inL, 330.0, 48000.0);
  b.inR = b.inL;
  bool observed = false;
  for (int trial = 0; trial < 50 && !observed; ++trial) {
    // Its own loop plays again.
    ASSERT_EQ(plug->UnserializeState(own, 0), own.Size());
    {
      kadrune_test::ScopedFlushDenormals ftz;
      b.Run(*plug, kFrames);
    }
    ASSERT_FALSE(plug->Engine().HasPendingRestore());
    // Blocks run back to back until the load has returned, so the load lands
    // inside one of them however long it takes next to a block; it is missed
    // only when the next block starts between the staging and the return.
    std::atomic<bool> loadReturned{false};
    std::atomic<bool> started{false};
    std::thread render([&] {
      kadrune_test::ScopedFlushDenormals ftz;
      do {
        started = true;
        b.Run(*plug, kFrames);
      } while (!loadReturned);
    });
    while (!started || plug->AudioBusyState() != 1) std::this_thread::yield();
    const int read = plug->UnserializeState(loaded, 0);
    loadReturned = true;
    render.join();
    ASSERT_EQ(read, loaded.Size());
    if (!plug->ProcessedSinceReset() || !plug->Engine().HasPendingRestore()) continue;  // the block took it
    observed = true;
    plug->OnReset();
    EXPECT_EQ(plug->PendingFrozenBlob(), loadedBlob);
  }
  EXPECT_TRUE(observed) << "no state load landed inside a block";
}

}  // namespace
