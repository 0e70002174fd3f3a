#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "EditorView.h"
#include "IGEditorDelegate.h"
#include "IGraphics.h"

using namespace iplug::igraphics;

namespace {

// Timer requests from several threads at once all hop to the main queue, and
// however many arrive, the view ends up with one timer.
TEST(EditorViewThreaded, ConcurrentTimerRequestsMakeOneTimer) {
  IMainLoop::Get().MakeCurrentThreadMain();
  IMainLoop::Get().Reset();
  IUnifiedLog::ClearRecords();
  iplug::IGEditorDelegate delegate(0);
  IGraphics graphics(delegate, 460, 640, 60, 1.f);
  EditorView view(graphics);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&view] {
      for (int k = 0; k < 25; ++k) view.SetTimer();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(view.HasTimer());
  int hops = 0;
  for (const IUnifiedLog::Record& r : IUnifiedLog::Records()) {
    hops += r.message.rfind("setTimer called off main thread", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(hops, 200);
  EXPECT_EQ(IMainLoop::Get().RunQueued(), 200);
  EXPECT_TRUE(view.HasTimer());
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
  view.DetachGraphics();
  view.KillTimer();
  IMainLoop::Get().Reset();
}

}  // namespace
