#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "VrindlesEngine.h"

using namespace vrindles;

TEST(MacroTimes, FreeAndSyncedPerMode) {
  VrindlesEngine e;
  e.SetTempo(120.0);
  struct Case {
    double macro;
    bool sync;
    int division;
    double trem, echo, loop;
  } cases[] = {
      {0.0, false, 0, 2.0, 0.05, 0.01},
      {1.0, false, 0, 1.0 / 12.0, 0.05 * 23.999999999999996, 16.0},
      {0.5, false, 0, 1.0 / (0.5 * std::pow(24.0, 0.5)), 0.05 * std::pow(23.999999999999996, 0.5),
       0.01 * std::pow(1600.0, 0.5)},
      {0.3, true, 4, 0.5, 0.5, 0.5},
      {0.3, true, 10, 0.0625, 1.2000000000000002, 8.0},
      {0.3, true, 11, 0.0625 * 0.5, 0.03125, 0.03125},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(e.ComputeEffectiveTremPeriodSeconds(c.macro, c.sync, c.division), c.trem) << c.macro;
    EXPECT_EQ(e.ComputeEffectiveEchoSeconds(c.macro, c.sync, c.division), c.echo) << c.macro;
    EXPECT_DOUBLE_EQ(e.ComputeEffectiveLoopSeconds(c.macro, c.sync, c.division), c.loop) << c.macro;
  }
  EXPECT_NEAR(e.ComputeEffectiveLoopSeconds(0.5, false, 0), 0.4, 1e-12);
}

TEST(MacroTimes, DisplaySeconds) {
  struct Case {
    int mode;
    double macro;
    bool sync;
    int division;
    double bpm, rate;
    bool repeatEngine;
    double want, tolerance;
  } cases[] = {
      {1, 0.0, false, 0, 120, 48000, false, 4.0 / 48000.0 + 0.06, 0},
      {2, 0.7, true, 11, 999, 48000, false, 3 * 0.0625 * 60.0 / 999.0, 1e-15},
      {0, 0.5, false, 0, 120, 0, false, 0.408, 1e-3},
      {1, 0.0, false, 0, 120, 48000, true, 0.01, 1e-15},
      {1, 1.0, false, 0, 120, 48000, true, 1.2, 1e-15},
      {1, 0.5, true, 10, 120, 48000, true, 1.0, 0},    // "4/1" falls back to "1/2"
      {0, 0.5, true, 4, 120, 48000, false, 0.5, 0},    // division 4 read backwards is "1/4"
      {1, 1.0, true, 10, 120, 48000, false, 1.2000000000000002, 0},
      {2, 1.0, false, 0, 120, 48000, false, 16.0, 1e-12},
      {2, 0.0, true, 4, 120, 48000, false, 0.5, 0},
  };
  for (const Case& c : cases) {
    const double got =
        VrindlesEngine::MacroSecondsForDisplay(c.mode, c.macro, c.sync, c.division, c.bpm, c.rate, c.repeatEngine);
    if (c.tolerance == 0) {
      EXPECT_EQ(got, c.want) << "mode " << c.mode << " division " << c.division;
    } else {
      EXPECT_NEAR(got, c.want, c.tolerance) << "mode " << c.mode << " division " << c.division;
    }
  }
  EXPECT_NEAR(VrindlesEngine::MacroSecondsForDisplay(2, 0.7, true, 11, 999, 48000, false), 0.011261, 1e-6);
}

TEST(Routing, ChaosSeedChangeReseedsOnce) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kChaosSeed, 3.0);
  e->Init(48000.0, 64);
  std::vector<float> in(64, 0.0f), out(64);
  const std::uint32_t epoch = e->Bus().epoch;
  e->SetParam(kChaosSeed, 4.0);
  for (int i = 0; i < 3; ++i) e->Process(in.data(), in.data(), out.data(), out.data(), 64);
  EXPECT_EQ(e->Bus().epoch, epoch + 1);
  EXPECT_EQ(e->Bus().seed, 0x5EED0004u);
  e->SetParam(kChaosSeed, 3.0);
  e->Process(in.data(), in.data(), out.data(), out.data(), 64);
  EXPECT_EQ(e->Bus().epoch, epoch + 2);
  EXPECT_EQ(e->Bus().seed, 0x5EED0003u);
}
