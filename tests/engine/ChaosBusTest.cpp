/*
 * Checks the shared source of randomness, both alone and inside the engine. The engine turns the
 * seed parameter into a bus seed and counts reseeds in an epoch, while the walks advance on a
 * fixed frame grid. Engine tests change a parameter, call Process and then look at the bus.
 */
#include "ChaosBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "VrindlesEngine.h"

using namespace vrindles;

TEST(ChaosBus, SeedAndEpochFollowTheChaosSeed) {
  auto e = std::make_unique<VrindlesEngine>();
  e->Init(48000.0, 100);
  EXPECT_EQ(e->Bus().seed, 0x5EED0000u);
  EXPECT_EQ(e->Bus().epoch, 2u);
  std::vector<float> in(100, 0.0f), out(100);
  e->SetParam(kChaosSeed, 7.0);
  e->Process(in.data(), in.data(), out.data(), out.data(), 100);
  // The parameter fills the low digits of a fixed base: 7 gives 0x07, and 99 gives 0x63 further
  // down.
  EXPECT_EQ(e->Bus().seed, 0x5EED0007u);
  EXPECT_EQ(e->Bus().epoch, 3u);
  e->Process(in.data(), in.data(), out.data(), out.data(), 100);
  EXPECT_EQ(e->Bus().epoch, 3u);  // an unchanged seed does not reseed
  e->SetParam(kChaosSeed, 99.0);
  e->Process(in.data(), in.data(), out.data(), out.data(), 100);
  EXPECT_EQ(e->Bus().seed, 0x5EED0063u);
}

// A xorshift generator at zero stays at zero, so a zero seed is swapped for a fixed non-zero
// state.
TEST(ChaosBus, ZeroSeedNeverSticksAndWalksStayBounded) {
  ChaosBus bus(0);
  EXPECT_EQ(bus.state, 0x9E3779B9u);
  bus.Reseed(0);
  EXPECT_EQ(bus.state, 0x9E3779B9u);
  for (int i = 0; i < 200000; ++i) {
    bus.StepWalks(8000.0);
    for (const ChaosChannel& c : bus.channels) {
      ASSERT_GE(c.walk, -1.0);
      ASSERT_LE(c.walk, 1.0);
    }
  }
}

TEST(ChaosBus, WalksStepEvery512FramesAcrossBlocks) {
  auto e = std::make_unique<VrindlesEngine>();
  e->Init(48000.0, 100);
  std::vector<float> in(100, 0.0f), out(100);
  // Channel 3 is read by no stage: it moves only on a walk step.
  double last = e->Bus().channels[3].walk;
  std::vector<int> steps;
  for (int block = 0; block < 12; ++block) {
    for (int i = 0; i < 100; ++i) {
      // One frame per call pins each step to its exact frame: 512 is block 5, frame 12.
      e->Process(in.data() + i, in.data() + i, out.data() + i, out.data() + i, 1);
      if (e->Bus().channels[3].walk != last) {
        steps.push_back(block * 100 + i);
        last = e->Bus().channels[3].walk;
      }
    }
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 512, 1024}));
}
