/*
 * Drives the editor's native view through opening, window changes, ticks, presses and popup menus,
 * and checks what the surface and the log show for it. The fixture pins or resets the process-wide
 * state the view reads: main loop, log, clock, pointer and menu presenter. Opening creates the
 * view without a timer; joining a window starts it, and from then on time passes only when a test
 * advances the main loop. A probe control on the surface counts the draws, presses and menu
 * choices that reach it. The log lines are compared as text, so their wording and order are part
 * of what is tested.
 */
#include "EditorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "AllocCounter.h"
#include "IGEditorDelegate.h"
#include "IGraphics.h"

using namespace iplug::igraphics;

namespace {

// A control that counts what the surface does with it.
class ProbeControl : public IControl {
 public:
  explicit ProbeControl(const IRECT& r) : IControl(r) {}
  void Draw(IGraphics&) override { ++draws; }
  void OnMouseDown(float x, float y, const IMouseMod& mod) override {
    ++downs;
    lastX = x;
    lastY = y;
    lastMod = mod;
  }
  void OnMouseDblClick(float x, float y, const IMouseMod& mod) override {
    ++doubles;
    lastX = x;
    lastY = y;
    lastMod = mod;
  }
  // A menu closed without a choice also arrives here, with a null menu.
  void OnPopupMenuSelection(IPopupMenu* menu, int) override {
    ++selections;
    selected = menu;
  }
  int draws = 0;
  int downs = 0;
  int doubles = 0;
  int selections = 0;
  // Null both before a menu has closed and after one was dismissed; the selections count tells the
  // two apart.
  IPopupMenu* selected = nullptr;
  // -1 lies outside the surface, so a press that never arrived cannot pass for one at the origin.
  float lastX = -1.f;
  float lastY = -1.f;
  IMouseMod lastMod;
};

// The editor's own log messages, in the order they were recorded. Both category and subsystem must
// match, so records from elsewhere in the process do not upset the exact comparisons below.
std::vector<std::string> LogMessages() {
  std::vector<std::string> out;
  for (const IUnifiedLog::Record& r : IUnifiedLog::Records()) {
    if (r.category == "editor" && r.subsystem == kEditorLogSubsystem) out.push_back(r.message);
  }
  return out;
}

// Counts whole-line matches; a line that merely contains the text does not count.
int CountLines(const std::string& text) {
  const std::vector<std::string> lines = LogMessages();
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// The delegate is declared before the surface because the surface takes it in its constructor. The
// main loop, clock, log, pointer and presenter are shared by the whole process, so they are set
// afresh before a test and the loop, clock, presenter and view factory are put back after it.
class EditorViewTest : public ::testing::Test {
 protected:
  EditorViewTest() : delegate(0), graphics(delegate, 460, 640, 60, 1.f) {
    // The view decides by thread whether it may start a timer directly, so the test's thread has
    // to count as the main one.
    IMainLoop::Get().MakeCurrentThreadMain();
    IMainLoop::Get().Reset();
    IUnifiedLog::SetDefaultEnabled(true);
    IUnifiedLog::ClearRecords();
    IPlatformClock::Pin(700000000.0);
    IPlatformPointer::SetLocation(IScreenPoint{});
    EditorView::SetNativeMenuPresenter(nullptr);
    // The probe covers the top strip, 44 points high, where the tests below press. The surface
    // holds the control; the fixture keeps the pointer just to read its counters.
    probe = static_cast<ProbeControl*>(graphics.AttachControl(new ProbeControl(IRECT(0.f, 0.f, 460.f, 44.f))));
    // The scale turns points into pixels for the drawable, and the origin turns view coordinates
    // into screen coordinates for menus. Both appear in the expected numbers below.
    window.backingScale = 2.0;
    window.viewOrigin = IScreenPoint{100.0, 200.0};
  }
  ~EditorViewTest() override {
    EditorView::SetNativeMenuPresenter(nullptr);
    IGraphics::SetViewFactory(nullptr);
    IPlatformClock::Unpin();
    IMainLoop::Get().Reset();
  }

  // Opens the surface's window with our view, as the framework does.
  EditorView& Open() {
    // Has to come before OpenWindow, which creates the view.
    UseEditorView();
    graphics.OpenWindow(nullptr);
    auto* view = dynamic_cast<EditorView*>(graphics.GetView());
    // ASSERT_NE works only in functions that return void, so this helper uses EXPECT_NE.
    EXPECT_NE(view, nullptr);
    return *view;
  }

  iplug::IGEditorDelegate delegate;
  IGraphics graphics;
  ProbeControl* probe = nullptr;
  IPlatformWindow window;
};

TEST_F(EditorViewTest, CreatedOutOfWindowWithoutTimer) {
  EditorView& view = Open();
  EXPECT_FALSE(view.HasTimer());
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 0);
  EXPECT_EQ(view.FrameWidth(), 460.0);
  EXPECT_EQ(view.FrameHeight(), 640.0);
  EXPECT_EQ(view.Layer().pixelFormat, 80);
  EXPECT_TRUE(view.Layer().framebufferOnly);
  const std::vector<std::string> lines = LogMessages();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "initWithFrame thread={number = 1, name = main} main=1");
  // A whole second passes without a tick, since the view is in no window yet.
  IMainLoop::Get().Advance(1.0);
  EXPECT_EQ(view.GetRenderTickCount(), 0u);
}

// Nothing advances the main loop here, so the one draw and the one tick come from MoveToWindow
// itself. The drawable is the frame times the backing scale: 460 x 2 = 920 by 640 x 2 = 1280.
TEST_F(EditorViewTest, JoiningAWindowStartsOneTimerAndDrawsAtOnce) {
  EditorView& view = Open();
  IUnifiedLog::ClearRecords();
  view.MoveToWindow(&window);
  EXPECT_TRUE(view.HasTimer());
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
  EXPECT_EQ(probe->draws, 1);
  EXPECT_EQ(view.GetRenderTickCount(), 1u);
  EXPECT_EQ(graphics.GetScreenScale(), 2.f);
  EXPECT_TRUE(view.IsFirstResponder());
  EXPECT_TRUE(view.WindowAcceptsMouseMoved());
  EXPECT_EQ(view.Layer().contentsScale, 2.0);
  const std::vector<std::string> want = {
      "viewDidMoveToWindow window=1 scale=2.00 frame=(460.0,640.0) drawable=(920.0,1280.0)",
      "setTimer started NSTimer thread={number = 1, name = main} main=1 fps=60",
      "first successful render after timer start, tick=1",
  };
  EXPECT_EQ(LogMessages(), want);

  const IMainLoop::TimerID timer = view.GetTimer();
  // A request while a timer runs changes nothing: same timer, no second one, no log line.
  view.SetTimer();
  EXPECT_EQ(view.GetTimer(), timer);
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
  EXPECT_EQ(LogMessages().size(), want.size());
}

TEST_F(EditorViewTest, TicksAtTheFrameRateAndDrawsOnlyDirtyFrames) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  const int drawn = probe->draws;
  IMainLoop::Get().Advance(1.0);
  // One tick from joining plus 60 in the second gives 61; the tolerance of 1 allows for a tick
  // that falls right on the end of the interval.
  EXPECT_NEAR(static_cast<double>(view.GetRenderTickCount()), 61.0, 1.0);
  EXPECT_EQ(probe->draws, drawn);  // nothing was dirty
  // The probe is marked dirty even though the argument is false, so one more frame period brings
  // exactly one more draw.
  probe->SetDirty(false);
  IMainLoop::Get().Advance(1.0 / 60.0);
  EXPECT_EQ(probe->draws, drawn + 1);
  // Only the first drawing frame after a timer start is logged.
  EXPECT_EQ(LogMessages().back().rfind("first successful render", 0), 0u);
  EXPECT_EQ(CountLines("first successful render after timer start, tick=1"), 1);
}

TEST_F(EditorViewTest, EveryThreeHundredthTickIsLogged) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  // 10.5 s at 60 ticks a second is 630, plus the one from joining: past 600 and well short of 900,
  // so two lines are due. The ASSERTs below confirm that range before the lines are counted.
  IMainLoop::Get().Advance(10.5);
  const std::uint64_t ticks = view.GetRenderTickCount();
  ASSERT_GE(ticks, 600u);
  ASSERT_LT(ticks, 900u);
  EXPECT_EQ(CountLines("render tick=300"), 1);
  EXPECT_EQ(CountLines("render tick=600"), 1);
  int tickLines = 0;
  // rfind with position 0 matches at the start of the line or not at all, which makes it a prefix
  // test.
  for (const std::string& line : LogMessages()) tickLines += line.rfind("render tick=", 0) == 0 ? 1 : 0;
  EXPECT_EQ(tickLines, 2);
}

TEST_F(EditorViewTest, LeavingTheWindowStopsTheTimer) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  IUnifiedLog::ClearRecords();
  view.MoveToWindow(nullptr);
  EXPECT_FALSE(view.HasTimer());
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 0);
  const std::vector<std::string> want = {"viewDidMoveToWindow window=0, stopping timer", "killTimer main=1"};
  EXPECT_EQ(LogMessages(), want);
  const std::uint64_t ticks = view.GetRenderTickCount();
  IMainLoop::Get().Advance(1.0);
  EXPECT_EQ(view.GetRenderTickCount(), ticks);
  // A stop without a timer is harmless and still logged.
  view.KillTimer();
  EXPECT_EQ(LogMessages().back(), "killTimer main=1");
}

// Each timer start logs its first drawn frame again, but the tick count carries on and the frame
// observer stays registered once, however often the view joins a window.
TEST_F(EditorViewTest, RejoiningStartsANewTimerAndLogsTheFirstFrameAgain) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  IMainLoop::Get().Advance(0.5);
  view.MoveToWindow(nullptr);
  const std::uint64_t ticks = view.GetRenderTickCount();
  // Drops the first start's lines, so the count below can find just the second start.
  IUnifiedLog::ClearRecords();
  view.MoveToWindow(&window);
  EXPECT_EQ(view.GetFrameObserverRegistrations(), 1);
  EXPECT_TRUE(view.HasTimer());
  EXPECT_EQ(view.GetRenderTickCount(), ticks + 1);  // the count runs over the view's life
  EXPECT_EQ(CountLines("first successful render after timer start, tick=" + std::to_string(ticks + 1)), 1);

  // Straight into another window: the running timer stays.
  const IMainLoop::TimerID timer = view.GetTimer();
  IPlatformWindow other;
  other.backingScale = 1.0;
  view.MoveToWindow(&other);
  EXPECT_EQ(view.GetTimer(), timer);
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
  // The new window's scale reaches the surface although the timer was not restarted.
  EXPECT_EQ(graphics.GetScreenScale(), 1.f);
}

TEST_F(EditorViewTest, TimerRequestOffTheMainThreadHopsToTheMainQueue) {
  EditorView& view = Open();
  // Joined at once, so the request is already queued when the checks run and no other thread
  // touches the view.
  std::thread([&view] { view.SetTimer(); }).join();
  EXPECT_FALSE(view.HasTimer());
  const std::vector<std::string> lines = LogMessages();
  ASSERT_FALSE(lines.empty());
  // The thread's id differs from run to run, so the text on either side of it is checked instead
  // of the whole line.
  EXPECT_EQ(lines.back().rfind("setTimer called off main thread ({id = ", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find("), hopping to main queue"), std::string::npos);
  IMainLoop::Get().RunQueued();
  EXPECT_TRUE(view.HasTimer());
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 1);
}

// The request is queued while the view lives and runs after it is gone. RunQueued still reports
// one block run, so the block itself has to notice that its view no longer exists.
TEST_F(EditorViewTest, QueuedTimerRequestStartsNothingOnceTheEditorClosed) {
  EditorView& view = Open();
  std::thread([&view] { view.SetTimer(); }).join();
  graphics.CloseWindow();  // clears the surface, stops and destroys the view
  EXPECT_EQ(IMainLoop::Get().RunQueued(), 1);
  EXPECT_EQ(IMainLoop::Get().NumValidTimers(), 0);
}

// This view is built directly on the surface and then cut off from it. Render must return before
// it counts a tick, and joining a window must start no timer.
TEST_F(EditorViewTest, ClosedViewNeitherRendersNorStartsTimers) {
  EditorView view(graphics);
  view.DetachGraphics();
  view.Render();
  EXPECT_EQ(view.GetRenderTickCount(), 0u);
  view.MoveToWindow(&window);
  EXPECT_FALSE(view.HasTimer());
  EXPECT_EQ(view.GetRenderTickCount(), 0u);
}

// With a layer that is not Metal, the drawable size is left at zero instead of being set to 920 by
// 1280.
TEST_F(EditorViewTest, OtherLayerKeepsItsDrawable) {
  EditorView& view = Open();
  view.Layer().isMetal = false;
  view.MoveToWindow(&window);
  EXPECT_EQ(CountLines("viewDidMoveToWindow window=1 scale=2.00 frame=(460.0,640.0) drawable=(0.0,0.0)"), 1);
  EXPECT_EQ(view.Layer().drawableWidth, 0.0);
}

// The draw scale enlarges the frame and the backing scale then enlarges the drawable: 460 x 1.5 =
// 690 and 690 x 2 = 1380, 640 x 1.5 = 960 and 960 x 2 = 1920.
TEST_F(EditorViewTest, FrameFollowsTheDrawScale) {
  graphics.Resize(460, 640, 1.5f);
  EditorView& view = Open();
  view.MoveToWindow(&window);
  EXPECT_EQ(CountLines("viewDidMoveToWindow window=1 scale=2.00 frame=(690.0,960.0) drawable=(1380.0,1920.0)"), 1);
}

TEST_F(EditorViewTest, MouseDownsReachTheSurfaceInEditorPoints) {
  // At draw scale 2 the view's point (100, 40) is the editor's point (50, 20), inside the probe's
  // strip.
  graphics.Resize(460, 640, 2.f);
  EditorView& view = Open();
  view.MoveToWindow(&window);
  IViewMouseEvent press;
  press.x = 100.0;
  press.y = 40.0;
  view.MouseDown(press);
  EXPECT_EQ(probe->downs, 1);
  EXPECT_FLOAT_EQ(probe->lastX, 50.f);
  EXPECT_FLOAT_EQ(probe->lastY, 20.f);
  EXPECT_TRUE(probe->lastMod.L);
  EXPECT_FALSE(probe->lastMod.R);
  // The release goes straight to the surface, already in editor points, so the next press starts
  // with no button held.
  graphics.OnMouseUp(50.f, 20.f, probe->lastMod);

  press.command = true;  // for the left button, Command stands for the right-button flag
  view.MouseDown(press);
  EXPECT_TRUE(probe->lastMod.L);
  EXPECT_TRUE(probe->lastMod.R);
  graphics.OnMouseUp(50.f, 20.f, probe->lastMod);

  press.command = false;
  press.clickCount = 2;
  view.MouseDown(press);
  EXPECT_EQ(probe->doubles, 1);
  press.clickCount = 3;
  press.shift = true;
  view.RightMouseDown(press);
  // The plain press, the Command press and this right press make three; the double click went to
  // its own handler and is not among them.
  EXPECT_EQ(probe->downs, 3);
  EXPECT_FALSE(probe->lastMod.L);
  EXPECT_TRUE(probe->lastMod.R);
  EXPECT_TRUE(probe->lastMod.S);
}

// The anchor: a menu over (52, 0, 408, 44) in a window whose view sits at
// (100, 200) on the screen; the pointer lay 12 points right of the event.
class PopupAnchorTest : public EditorViewTest {
 protected:
  // Puts the pointer (dx, dy) away from where the event says it is, in screen coordinates. The 100
  // and 200 repeat the fixture's viewOrigin and must change with it.
  void PressWithPointerOffset(EditorView& view, double dx, double dy) {
    IViewMouseEvent press;
    press.x = 60.0;
    press.y = 10.0;
    IPlatformPointer::SetLocation(IScreenPoint{100.0 + 60.0 + dx, 200.0 + 10.0 + dy});
    view.MouseDown(press);
    graphics.OnMouseUp(60.f, 10.f, IMouseMod(true));
  }
  const IRECT anchor{52.f, 0.f, 408.f, 44.f};
};

TEST_F(PopupAnchorTest, FreshCorrectionMovesTheMenuOnTheScreen) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  // Pinned before the press, because the press records this time along with its correction.
  IPlatformClock::Pin(800000000.0);
  PressWithPointerOffset(view, 12.0, 0.0);
  EXPECT_EQ(view.GetPopupAnchorCorrection().x, 12.0);
  EXPECT_EQ(view.GetPopupAnchorCorrectionTime(), 800000000.0);

  struct Case {
    double age;
    double wantX;
  };
  // The anchor's left edge is at 100 + 52 = 152 on the screen, and the correction makes it 164. It
  // holds up to and including 2 s; at 2.5 s it is stale, and a negative age, from a clock set
  // back, is refused too.
  const Case cases[] = {{0.1, 164.0}, {2.0, 164.0}, {2.5, 152.0}, {-0.5, 152.0}};
  for (const Case& c : cases) {
    IPlatformClock::Pin(800000000.0 + c.age);
    IPopupMenu menu;
    menu.AddItem("a");
    EXPECT_EQ(view.CreatePopupMenu(menu, anchor), nullptr);  // nobody chose
    const INativeMenuPlacement& at = view.LastMenuPlacement();
    EXPECT_TRUE(at.inScreen);
    EXPECT_EQ(at.point.x, c.wantX) << "age " << c.age;
    EXPECT_EQ(at.point.y, 200.0 + 44.0 + 4.0) << "age " << c.age;  // below the anchor
    EXPECT_EQ(at.anchoredItem, -1);
  }
}

TEST_F(PopupAnchorTest, ChosenItemOpensOverTheTopLeftCorner) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  IPopupMenu menu;
  menu.AddItem("a");
  menu.AddItem("b");
  menu.SetChosenItemIdx(1);
  view.CreatePopupMenu(menu, anchor);  // no press recorded: no correction
  EXPECT_EQ(view.LastMenuPlacement().anchoredItem, 1);
  EXPECT_EQ(view.LastMenuPlacement().point.x, 152.0);
  // With a chosen item the menu starts at the anchor's top edge, without the 4-point gap used
  // below it.
  EXPECT_EQ(view.LastMenuPlacement().point.y, 200.0);
}

TEST_F(PopupAnchorTest, WithoutAWindowMenusOpenInViewCoordinates) {
  EditorView& view = Open();
  PressWithPointerOffset(view, 12.0, 5.0);  // not recorded out of a window
  EXPECT_EQ(view.GetPopupAnchorCorrectionTime(), 0.0);
  IPopupMenu menu;
  view.CreatePopupMenu(menu, anchor);
  EXPECT_FALSE(view.LastMenuPlacement().inScreen);
  EXPECT_EQ(view.LastMenuPlacement().point.x, 52.0);
  // 44 + 4 in the view's own coordinates; no window origin is added.
  EXPECT_EQ(view.LastMenuPlacement().point.y, 48.0);
}

TEST_F(PopupAnchorTest, TheChoiceComesBackThroughTheKit) {
  graphics.Resize(460, 640, 1.5f);
  EditorView& view = Open();
  view.MoveToWindow(&window);
  IPopupMenu menu;
  auto* sub = new IPopupMenu();
  sub->AddItem("x");
  sub->AddItem("y");
  menu.AddItem("first");
  menu.AddItem("sub", sub);
  INativeMenuPlacement seen;
  // The presenter stands for the user, who picks the second entry of the submenu. It holds a
  // reference to a local, and the fixture's destructor clears it.
  EditorView::SetNativeMenuPresenter([&seen](IPopupMenu& root, const INativeMenuPlacement& at) {
    seen = at;
    return INativeMenuChoice{root.GetItem(1)->GetSubmenu(), 1};
  });
  graphics.CreatePopupMenu(*probe, menu, anchor);
  // The kit scales the anchor by the draw scale, edges rounded outward.
  EXPECT_EQ(seen.point.x, 100.0 + 78.0);
  // 44 x 1.5 = 66; the gap of 4 is not scaled.
  EXPECT_EQ(seen.point.y, 200.0 + 66.0 + 4.0);
  EXPECT_EQ(probe->selections, 1);
  ASSERT_EQ(probe->selected, sub);
  EXPECT_EQ(sub->GetChosenItemIdx(), 1);

  // An empty choice means the menu was dismissed. The control is still told, with a null menu.
  EditorView::SetNativeMenuPresenter([](IPopupMenu&, const INativeMenuPlacement&) { return INativeMenuChoice{}; });
  graphics.CreatePopupMenu(*probe, menu, anchor);
  EXPECT_EQ(probe->selections, 2);
  EXPECT_EQ(probe->selected, nullptr);
}

TEST_F(EditorViewTest, IdleTicksAllocateNothing) {
  EditorView& view = Open();
  view.MoveToWindow(&window);
  // Gets the first frame and its log line out of the way before counting starts.
  IMainLoop::Get().Advance(0.1);
  const std::uint64_t before = view.GetRenderTickCount();
  std::size_t allocations = 0;
  {
    kadrune_test::ScopedAllocCounter counter;
    // About 7 ticks have passed, so these 120 end well before the 300th, which would write a log
    // line.
    for (int i = 0; i < 120; ++i) view.Render();
    allocations = counter.Count();
  }
  EXPECT_EQ(view.GetRenderTickCount(), before + 120);
  EXPECT_EQ(allocations, 0u);
}

}  // namespace
