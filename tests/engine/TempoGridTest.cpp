#include "TempoGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "VrindlesEngine.h"

namespace vrindles {

// Drives the engine's grid without running the chain.
struct VrindlesEngineProbe {
  VrindlesEngine& e;
  // Returns the frames of the block whose mode grid has tick offset 0.
  std::vector<int> Block(int frames, std::vector<GridInfo>* perFrame = nullptr) {
    e.ComputeGrid(frames);
    std::vector<int> ticks;
    for (int i = 0; i < frames; ++i) {
      e.ExpressGridForFrame(e.gridTrack_[0], e.tremGrid_, i, frames);
      e.ExpressGridForFrame(e.gridTrack_[1], e.modeGrid_, i, frames);
      if (perFrame) perFrame->push_back(e.modeGrid_);
      if (e.modeGrid_.tickOffset == 0) ticks.push_back(i);
    }
    return ticks;
  }
};

}  // namespace vrindles

using namespace vrindles;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

TEST(TempoFunctions, Table) {
  EXPECT_EQ(EffectiveSeconds(0.3, false, 4, 120), 0.3);
  EXPECT_EQ(EffectiveSeconds(0.3, true, 4, 120), 0.5);
  EXPECT_EQ(EffectiveSeconds(0.3, true, 20, 120), (4.0 / 3.0) * 60.0 / 120.0);
  EXPECT_EQ(EffectiveSeconds(0.3, true, 4, kNaN), 0.5);

  const int eff[][3] = {{0, 0, 8}, {0, 8, 0}, {0, 9, 0}, {0, 10, 0}, {0, 11, 11}, {0, 15, 15},
                        {1, 3, 3}, {2, -4, 0}, {0, -4, 8}, {2, 99, 15}};
  for (const auto& c : eff) EXPECT_EQ(EffectiveDivisionIndex(c[0], c[1]), c[2]) << c[0] << "," << c[1];

  struct Rep {
    int division;
    double bpm;
    int want;
  } rep[] = {{10, 120, 6}, {15, 120, 15}, {15, 40, 3}, {11, 20, 11}, {11, 999, 11}, {5, 60, 4},
             // "1/2" at 100 BPM lasts exactly 1.2 s: the limit is inclusive.
             {6, 100, 6}, {0, 20, 0}, {12, 20, 12}, {8, 20, 1}, {13, 20, 13}, {14, 20, 1}};
  for (const Rep& c : rep) EXPECT_EQ(RepeatDivisionIndex(c.division, c.bpm), c.want) << c.division << "@" << c.bpm;
  EXPECT_EQ(kSyncBeatsTable[12], 1.0 / 6.0);
  EXPECT_STREQ(kDivisionNames[15], "1/2T");
}

TEST(TempoGrid, FreshPositionStartsTheGridOnABoundary) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kSync, 1.0);
  e->SetParam(kSyncDivision, 4.0);
  e->Init(48000.0, 512);
  VrindlesEngineProbe probe{*e};
  // The first fresh position runs the grid at once, however long the block.
  e->SetHostBeatPosition(0.5);
  std::vector<GridInfo> frames;
  EXPECT_TRUE(probe.Block(512, &frames).empty());
  EXPECT_TRUE(frames[0].hostRunning);
  EXPECT_FALSE(frames[0].jumpedBack);
  EXPECT_EQ(frames[0].phase, 0.5);
  frames.clear();
  e->SetHostBeatPosition(1.0);
  EXPECT_EQ(probe.Block(512, &frames), std::vector<int>{0});
  EXPECT_TRUE(frames[0].hostRunning);
  EXPECT_EQ(frames[0].phase, 0.0);
  EXPECT_EQ(frames[0].samplesPerDivision, 24000);
  // Without a position the block is not running.
  EXPECT_TRUE(probe.Block(512).empty());
  EXPECT_FALSE(e->ModeGrid().hostRunning);
}

// A host stopped from the start repeats one position: the grid runs for the
// first block only, and a boundary it sits on is announced once.
TEST(TempoGrid, PositionThatStaysPutStopsTheGridAfterTheFirstBlock) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kSync, 1.0);
  e->Init(48000.0, 256);
  VrindlesEngineProbe probe{*e};
  e->SetHostBeatPosition(4.0);
  EXPECT_EQ(probe.Block(256), std::vector<int>{0});
  EXPECT_TRUE(e->ModeGrid().hostRunning);
  for (int block = 0; block < 3; ++block) {
    e->SetHostBeatPosition(4.0);
    EXPECT_TRUE(probe.Block(256).empty());
    EXPECT_FALSE(e->ModeGrid().hostRunning);
    EXPECT_FALSE(e->TremGrid().hostRunning);
  }
}

TEST(TempoGrid, JumpBackReannouncesAndFlagsOnlyTheFirstFrame) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kSync, 1.0);
  e->Init(48000.0, 64);
  VrindlesEngineProbe probe{*e};
  e->SetHostBeatPosition(1.96);
  probe.Block(64);
  e->SetHostBeatPosition(2.0);
  EXPECT_EQ(probe.Block(64), std::vector<int>{0});
  e->SetHostBeatPosition(8.0);
  probe.Block(64);
  e->SetHostBeatPosition(2.0);
  std::vector<GridInfo> frames;
  EXPECT_EQ(probe.Block(64, &frames), std::vector<int>{0});
  EXPECT_TRUE(frames[0].jumpedBack);
  EXPECT_FALSE(frames[1].jumpedBack);
}

// A host's position for a block rounds its own way; one that agrees with the
// frames played to within a thousandth of a frame leaves the grid on its own
// count, so a frame's phase is the same whichever block it starts. One that
// disagrees by more moves the grid onto the host.
TEST(TempoGrid, PositionsThatAgreeWithTheFramesPlayedKeepTheGridsCount) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kSync, 1.0);
  e->SetParam(kSyncDivision, 4.0);  // one beat
  e->SetTempo(97.0);
  e->Init(48000.0, 512);
  VrindlesEngineProbe probe{*e};
  const double b = 97.0 / 60.0 / 48000.0;
  const double start = 0.3;
  e->SetHostBeatPosition(start);
  probe.Block(512);
  std::vector<GridInfo> frames;
  for (int block = 1; block <= 3; ++block) {
    // Off by some ulps of the position: still the grid's own count.
    e->SetHostBeatPosition(start + 512.0 * block * b + 3e-15);
    frames.clear();
    probe.Block(512, &frames);
    for (int i = 0; i < 512; i += 97) {
      const double q = start + (512.0 * block + i) * b;
      ASSERT_EQ(frames[static_cast<std::size_t>(i)].phase, q - std::floor(q)) << block << " " << i;
    }
  }
  // A hundredth of a frame off: the grid follows the host.
  const double moved = start + 2048.0 * b + 0.01 * b;
  e->SetHostBeatPosition(moved);
  frames.clear();
  probe.Block(512, &frames);
  EXPECT_EQ(frames[0].phase, moved - std::floor(moved));
  EXPECT_EQ(frames[100].phase, (moved + 100.0 * b) - std::floor(moved + 100.0 * b));
}

TEST(TempoGrid, NonFiniteAndHugePositionsNeverHang) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kSync, 1.0);
  e->SetParam(kSyncDivision, 11.0);
  e->Init(48000.0, 4096);
  VrindlesEngineProbe probe{*e};
  const double positions[] = {kNaN, std::numeric_limits<double>::infinity(), 0x1p50, 0x1p52 + 1.0, 0x1p60, 1e300};
  for (double p : positions) {
    e->SetHostBeatPosition(p);
    const std::vector<int> ticks = probe.Block(4096);
    EXPECT_LE(ticks.size(), 4096u);
  }
}

// Random tempos, divisions, rates and block sizes over a steadily advancing
// position: every boundary crossed is announced once, on its nearest frame
// (halves going to the later frame), from the first block on, even when a
// block spans several boundaries.
TEST(TempoGrid, PropertyEveryBoundaryAnnouncedOnceOnItsNearestFrame) {
  std::mt19937 rng(1234);
  const double rates[] = {22050, 44100, 48000, 96000, 192000};
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int run = 0; run < 40; ++run) {
    auto e = std::make_unique<VrindlesEngine>();
    const double rate = rates[pick(5)];
    const int division = pick(16);
    const double bpm = 20.0 + pick(980);
    e->SetParam(kSync, 1.0);
    e->SetParam(kSyncDivision, division);
    e->SetTempo(bpm);
    e->Init(rate, 4096);
    VrindlesEngineProbe probe{*e};
    const double b = bpm / 60.0 / rate;
    const double B = kSyncBeatsTable[static_cast<std::size_t>(division)];
    const double pos0 = pick(1000) * 0.0173;
    long frameAt = 0;
    std::vector<long> announced;
    for (int blk = 0; blk < 60; ++blk) {
      const int n = 1 + pick(4096);
      e->SetHostBeatPosition(pos0 + static_cast<double>(frameAt) * b);
      for (int f : probe.Block(n)) announced.push_back(frameAt + f);
      frameAt += n;
    }
    // Every boundary whose nearest frame was played, once each.
    std::vector<double> expected;
    for (double k = std::floor(pos0 / B) - 1.0;; k += 1.0) {
      const double frame = (k * B - pos0) / b;
      if (std::floor(frame + 0.5) >= static_cast<double>(frameAt)) break;
      if (std::floor(frame + 0.5) >= 0.0) expected.push_back(frame);
    }
    ASSERT_EQ(announced.size(), expected.size()) << "run " << run << " division " << division << " bpm " << bpm;
    for (std::size_t k = 0; k < announced.size(); ++k) {
      const double exact = expected[k];
      // A boundary within rounding of a half frame may go either way.
      if (std::fabs(exact - std::floor(exact) - 0.5) < 1e-6) {
        EXPECT_NEAR(static_cast<double>(announced[k]), exact, 0.5 + 1e-6) << "run " << run << " tick " << k;
      } else {
        EXPECT_EQ(announced[k], static_cast<long>(std::floor(exact + 0.5))) << "run " << run << " tick " << k;
      }
    }
  }
}
