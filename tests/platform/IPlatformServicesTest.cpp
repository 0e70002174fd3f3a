// The run loop, the log, the clock and the pointer that stand in for the
// operating system around the editor view.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "IPlatformServices.h"

namespace {

using namespace iplug::igraphics;

// The loop is one shared object, so it is reset on both sides of each test to keep timers and time
// from leaking into the next.
class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { IMainLoop::Get().Reset(); }
  void TearDown() override { IMainLoop::Get().Reset(); }
};

TEST_F(MainLoopTest, TimersFireInTimeOrderAndOnlyWhileValid) {
  IMainLoop& loop = IMainLoop::Get();
  std::vector<std::pair<char, double>> ticks;
  const auto fast = loop.AddRepeatingTimer(1.0 / 60.0, [&] { ticks.emplace_back('f', loop.Now()); });
  loop.AddRepeatingTimer(0.02, [&] { ticks.emplace_back('i', loop.Now()); });
  EXPECT_TRUE(ticks.empty()) << "adding a timer does not fire it";
  loop.Advance(0.05);
  // The fast timer is due at about 0.0167, 0.0333 and 0.05, the other at 0.02 and 0.04. A tick due
  // right at the end of the advance still counts.
  const std::vector<char> order = {'f', 'i', 'f', 'i', 'f'};
  ASSERT_EQ(ticks.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(ticks[i].first, order[i]) << i;
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LE(ticks[i - 1].second, ticks[i].second);
  EXPECT_DOUBLE_EQ(loop.Now(), 0.05);

  loop.InvalidateTimer(fast);
  EXPECT_FALSE(loop.TimerIsValid(fast));
  ticks.clear();
  loop.Advance(1.0);
  // Time runs from 0.05 to 1.05, so the remaining timer ticks from 0.06 to 1.04, which is 50
  // times.
  EXPECT_EQ(ticks.size(), 50u);
  EXPECT_EQ(loop.NumValidTimers(), 1);
}

TEST_F(MainLoopTest, ATickMayStopItsOwnTimer) {
  IMainLoop& loop = IMainLoop::Get();
  int count = 0;
  // The id is declared first because the callback captures it by reference; it is set before
  // Advance can run the first tick.
  IMainLoop::TimerID id = 0;
  id = loop.AddRepeatingTimer(0.01, [&] {
    if (++count == 3) loop.InvalidateTimer(id);
  });
  loop.Advance(1.0);
  EXPECT_EQ(count, 3);
}

TEST_F(MainLoopTest, BlocksPostedFromAnotherThreadRunOnTheMainThread) {
  IMainLoop& loop = IMainLoop::Get();
  loop.MakeCurrentThreadMain();
  bool offMain = true;
  bool ranOnMain = false;
  std::thread worker([&] {
    offMain = !loop.IsMainThread();
    loop.PostToMainQueue([&] { ranOnMain = loop.IsMainThread(); });
  });
  // Joining first makes it safe to read the flags the worker wrote. The posted block is still
  // waiting and runs only in RunQueued, which returns how many it ran.
  worker.join();
  EXPECT_TRUE(offMain);
  EXPECT_FALSE(ranOnMain);
  EXPECT_EQ(loop.RunQueued(), 1);
  EXPECT_TRUE(ranOnMain);
}

TEST(UnifiedLogTest, RecordsDefaultLevelLinesWithTheirHandle) {
  IUnifiedLog::ClearRecords();
  IUnifiedLog log("com.quellary.kadrune", "editor");
  EXPECT_TRUE(log.DefaultEnabled());
  log.Writef("render tick=%lu", 300ul);
  IUnifiedLog::SetDefaultEnabled(false);
  log.Write("dropped");
  // The switch is static, so it is turned back on for whatever logs next.
  IUnifiedLog::SetDefaultEnabled(true);
  const auto records = IUnifiedLog::Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].subsystem, "com.quellary.kadrune");
  EXPECT_EQ(records[0].category, "editor");
  EXPECT_EQ(records[0].message, "render tick=300");
}

TEST(PlatformClockTest, PinnedClockAndPointer) {
  const double now = IPlatformClock::SecondsSinceReferenceDate();
  EXPECT_GT(now, 7.0e8) << "seconds since 2001 are well past 2023";
  IPlatformClock::Pin(100.0);
  EXPECT_DOUBLE_EQ(IPlatformClock::SecondsSinceReferenceDate(), 100.0);
  IPlatformClock::Unpin();
  EXPECT_GE(IPlatformClock::SecondsSinceReferenceDate(), now);

  IPlatformPointer::SetLocation({12.0, 34.0});
  EXPECT_DOUBLE_EQ(IPlatformPointer::Location().x, 12.0);
  IPlatformWindow window{2.0, {100.0, 50.0}};
  // The window's origin is added to the view point: 50 + 6 = 56.
  EXPECT_DOUBLE_EQ(window.ViewToScreen({5.0, 6.0}).y, 56.0);
}

}  // namespace
