/*
 * Implements the native editor view that carries a drawing surface into a host window and feeds it
 * frames, mouse input and pop-up menus. The host reaches it through a table of plain function
 * pointers, whose static functions turn the handle back into the view and call its methods.
 * Joining a window sets scale and drawable size, marks everything dirty, starts the repeating
 * timer and draws once; leaving it stops the timer. A mouse press records how far the real pointer
 * lies from the event's position, and a menu opened soon afterwards is shifted by that amount. The
 * surface is borrowed: once it is detached, drawing and mouse input return early.
 */
#include "EditorView.h"

#include <cmath>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace iplug {
namespace igraphics {

namespace {

constexpr int kMetalPixelFormatBGRA8Unorm = 80;
// At 60 frames per second this gives one log line about every five seconds.
constexpr std::uint64_t kTicksPerLogLine = 300;
// In seconds, compared with the time since the last recorded press.
constexpr double kMaxCorrectionAge = 2.0;
constexpr double kMenuGapBelowAnchor = 4.0;

// Guards gPresenter, which all views share. It is held only while the function object is replaced
// or copied, not while a menu is showing.
std::mutex gPresenterMutex;
INativeMenuPresenter gPresenter;

int MainFlag() { return IMainLoop::Get().IsMainThread() ? 1 : 0; }

// Stands for the description of the current thread in the log lines.
std::string DescribeCurrentThread() {
  if (IMainLoop::Get().IsMainThread()) return "{number = 1, name = main}";
  std::ostringstream out;
  out << "{id = " << std::hash<std::thread::id>{}(std::this_thread::get_id()) << "}";
  return out.str();
}

// ---- the host's handle ----

void NativeMoveToWindow(KAUNativeView* native, const KAUNativeWindow* window);
// Declared ahead because the constructor stores the addresses of these functions; their bodies
// stand near the end, in the same unnamed namespace.
void NativeRunMainLoop(KAUNativeView* native, double seconds);
int NativeHasFrameTimer(const KAUNativeView* native);
std::uint64_t NativeRenderTicks(const KAUNativeView* native);
int NativeWriteSnapshotPNG(const KAUNativeView* native, KAUWriteProc write, void* context);
void NativeMouseEvent(KAUNativeView* native, const KAUNativeMouseEvent* event);

}  // namespace

const IUnifiedLog& VrindlesEditorLog() {
  static const IUnifiedLog log(kEditorLogSubsystem, "editor");
  return log;
}

// mAlive is a shared cell holding this view's address. A block queued by SetTimer copies the
// shared pointer, so the cell can outlive the view and tell the block that the view is gone.
EditorView::EditorView(IGraphics& graphics) : mAlive(std::make_shared<EditorView*>(this)) {
  const IUnifiedLog& log = VrindlesEditorLog();
  if (log.DefaultEnabled()) {
    log.Writef("initWithFrame thread=%s main=%d", DescribeCurrentThread().c_str(), MainFlag());
  }
  mGraphics = &graphics;
  mFrameWidth = graphics.WindowWidth();
  mFrameHeight = graphics.WindowHeight();
  mMouseOutDuringDrag = false;
  mFrameObserverRegistered = false;
  mRenderedSinceTimerStart = false;
  mRenderTickCount = 0;
  mLayer.opaque = true;
  mLayer.redrawsDuringResize = true;
  mAcceptsDraggedFiles = true;
  mLayer.pixelFormat = kMetalPixelFormatBGRA8Unorm;
  mLayer.hasDevice = true;
  mLayer.framebufferOnly = true;
  mNative.version = 0;
  // FromNative casts this pointer back to EditorView, so it must hold exactly that type.
  mNative.object = this;
  mNative.moveToWindow = &NativeMoveToWindow;
  mNative.runMainLoop = &NativeRunMainLoop;
  mNative.hasFrameTimer = &NativeHasFrameTimer;
  mNative.renderTicks = &NativeRenderTicks;
  mNative.writeSnapshotPNG = &NativeWriteSnapshotPNG;
  mNative.mouseEvent = &NativeMouseEvent;
  // The kit shows its menus through this view while the view has the surface.
  graphics.SetPopupMenuHandler(
      [this](IPopupMenu& menu, const IRECT& viewBounds) { return CreatePopupMenu(menu, viewBounds); });
}

// The cell is emptied first so that a queued SetTimer finds null. The timer and the menu handler
// both capture a bare `this`, so both must go before the members do.
EditorView::~EditorView() {
  *mAlive = nullptr;
  if (mTimer != 0) IMainLoop::Get().InvalidateTimer(mTimer);
  mTimer = 0;
  DetachGraphics();
}

// The handler is removed while the surface is still known. A second call finds null and does
// nothing, so the destructor can run this after the editor has already detached.
void EditorView::DetachGraphics() {
  if (mGraphics != nullptr) mGraphics->SetPopupMenuHandler(nullptr);
  mGraphics = nullptr;
}

// ---- frame timer ----

void EditorView::SetTimer() {
  IMainLoop& loop = IMainLoop::Get();
  const IUnifiedLog& log = VrindlesEditorLog();
  if (!loop.IsMainThread()) {
    if (log.DefaultEnabled()) {
      log.Writef("setTimer called off main thread (%s), hopping to main queue", DescribeCurrentThread().c_str());
    }
    std::shared_ptr<EditorView*> alive = mAlive;
    // The view may have been destroyed or detached between posting and running, so both are
    // checked again here. On the main thread SetTimer then takes the direct path below.
    loop.PostToMainQueue([alive] {
      EditorView* view = *alive;
      if (view != nullptr && view->mGraphics != nullptr) view->SetTimer();
    });
    return;
  }
  if (mGraphics == nullptr || mTimer != 0) return;  // a second call never makes a second timer
  // Reset for each new timer, so the first drawn frame after every start is logged again.
  mRenderedSinceTimerStart = false;
  // A rate of zero or less falls back to 60, which also keeps the division below valid; 30 gives
  // an interval of about 0.033 seconds.
  const int fps = mGraphics->FPS();
  // The run loop fires in every mode, so drawing goes on while a menu tracks the mouse.
  mTimer = loop.AddRepeatingTimer(1.0 / static_cast<double>(fps > 0 ? fps : 60), [this] { Render(); });
  if (log.DefaultEnabled()) {
    log.Writef("setTimer started NSTimer thread=%s main=%d fps=%d", DescribeCurrentThread().c_str(), MainFlag(),
               fps);
  }
}

// An id of 0 means no timer, so repeated calls are harmless; the log line is written either way.
void EditorView::KillTimer() {
  if (mTimer != 0) {
    IMainLoop::Get().InvalidateTimer(mTimer);
    mTimer = 0;
  }
  const IUnifiedLog& log = VrindlesEditorLog();
  if (log.DefaultEnabled()) log.Writef("killTimer main=%d", MainFlag());
}

// Keeps the pointer, not a copy: the window must stay valid until the view is moved again or
// destroyed.
void EditorView::MoveToWindow(IPlatformWindow* window) {
  mWindow = window;
  ViewDidMoveToWindow();
}

// Copying first lets the caller pass a short-lived object, as NativeMoveToWindow does with its
// local one.
void EditorView::MoveToHostWindow(const IPlatformWindow& window) {
  mHostWindow = window;
  MoveToWindow(&mHostWindow);
}

void EditorView::ViewDidMoveToWindow() {
  const IUnifiedLog& log = VrindlesEditorLog();
  if (mWindow == nullptr) {
    if (log.DefaultEnabled()) log.Write("viewDidMoveToWindow window=0, stopping timer");
    KillTimer();
    return;
  }
  mIsFirstResponder = true;
  mWindowAcceptsMouseMoved = true;
  const double scale = mWindow->backingScale;
  if (mGraphics != nullptr) mGraphics->SetScreenScale(static_cast<float>(scale));
  // The flag is not cleared on leaving a window, so moving in and out repeatedly still counts one
  // registration.
  if (!mFrameObserverRegistered) {
    ++mFrameObserverRegistrations;
    mFrameObserverRegistered = true;
  }
  // The drawable is measured in pixels: a 400 by 300 frame at scale 2 gets 800 by 600.
  if (mLayer.isMetal) {
    mLayer.contentsScale = scale;
    mLayer.drawableWidth = mFrameWidth * scale;
    mLayer.drawableHeight = mFrameHeight * scale;
  }
  const double drawableW = mLayer.isMetal ? mLayer.drawableWidth : 0.0;
  const double drawableH = mLayer.isMetal ? mLayer.drawableHeight : 0.0;
  // Without this the Render call below could find nothing dirty and leave the new window undrawn.
  if (mGraphics != nullptr) mGraphics->SetAllControlsDirty();
  if (log.DefaultEnabled()) {
    log.Writef("viewDidMoveToWindow window=1 scale=%.2f frame=(%.1f,%.1f) drawable=(%.1f,%.1f)", scale, mFrameWidth,
               mFrameHeight, drawableW, drawableH);
  }
  // Starting the timer clears mRenderedSinceTimerStart, so it has to come before Render, which
  // sets the flag again.
  SetTimer();
  Render();  // drawn at once, without waiting for the first tick
}

// A tick is counted even when nothing is dirty, so the counter shows that the timer runs, not how
// many frames were drawn.
void EditorView::Render() {
  if (mGraphics == nullptr) return;
  ++mRenderTickCount;
  const IUnifiedLog& log = VrindlesEditorLog();
  if (mRenderTickCount % kTicksPerLogLine == 0 && log.DefaultEnabled()) {
    log.Writef("render tick=%lu", static_cast<unsigned long>(mRenderTickCount));
  }
  // The list is a member reused by every frame, so the previous frame's rectangles are dropped
  // first.
  mDirtyRects.Clear();
  if (!mGraphics->IsDirty(mDirtyRects)) return;
  // Marked clean before drawing, so that a control which becomes dirty during Draw keeps its mark
  // for a later tick.
  mGraphics->SetAllControlsClean();
  mGraphics->Draw(mDirtyRects);
  if (!mRenderedSinceTimerStart) {
    mRenderedSinceTimerStart = true;
    if (log.DefaultEnabled()) {
      log.Writef("first successful render after timer start, tick=%lu", static_cast<unsigned long>(mRenderTickCount));
    }
  }
}

// ---- mouse ----

void EditorView::RecordPopupAnchorCorrection(const IViewMouseEvent& event) {
  if (mWindow == nullptr) return;
  const IScreenPoint pointer = IPlatformPointer::Location();
  const IScreenPoint pressed = mWindow->ViewToScreen(IScreenPoint{event.x, event.y});
  // If the pointer is at (105, 200) and the event maps to (100, 198), the correction is (5, 2).
  // CreatePopupMenu adds it to the menu's screen position.
  mPopupAnchorCorrection = IScreenPoint{pointer.x - pressed.x, pointer.y - pressed.y};
  mPopupAnchorCorrectionTime = IPlatformClock::SecondsSinceReferenceDate();
}

IMouseMod EditorView::MouseModFor(const IViewMouseEvent& event, bool rightButton) const {
  // For the left button the right-button flag stands for the Command key.
  const bool right = rightButton || event.command;
  // A left press with Command therefore reports both buttons, while a right press reports only the
  // right one.
  return IMouseMod(!rightButton, right, event.shift, event.control, event.option);
}

void EditorView::PassMouseDown(const IViewMouseEvent& event, const IMouseMod& mod) {
  if (mGraphics == nullptr) return;
  const float scale = mGraphics->GetDrawScale();
  // Surface coordinates are view points divided by the draw scale: x = 150 at scale 1.5 becomes
  // 100.
  const float x = static_cast<float>(event.x) / scale;
  const float y = static_cast<float>(event.y) / scale;
  // Clicks alternate in a fast series: 1 and 3 are plain presses, 2 and 4 are double clicks.
  if (event.clickCount % 2 != 0) {
    mGraphics->OnMouseDown(x, y, mod);
  } else {
    mGraphics->OnMouseDblClick(x, y, mod);
  }
}

void EditorView::MouseDown(const IViewMouseEvent& event) {
  const IMouseMod mod = MouseModFor(event, false);
  // Recorded before the press is passed on, because handling the press may open a menu that needs
  // the fresh correction.
  RecordPopupAnchorCorrection(event);
  PassMouseDown(event, mod);
}

void EditorView::RightMouseDown(const IViewMouseEvent& event) {
  const IMouseMod mod = MouseModFor(event, true);
  RecordPopupAnchorCorrection(event);
  PassMouseDown(event, mod);
}

void EditorView::MouseUp(const IViewMouseEvent& event) {
  if (mGraphics == nullptr) return;
  const float scale = mGraphics->GetDrawScale();
  mGraphics->OnMouseUp(static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale,
                       MouseModFor(event, false));
}

void EditorView::MouseDragged(const IViewMouseEvent& event, double dX, double dY) {
  if (mGraphics == nullptr) return;
  const float scale = mGraphics->GetDrawScale();
  mGraphics->OnMouseDrag(static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale,
                         static_cast<float>(dX) / scale, static_cast<float>(dY) / scale, MouseModFor(event, false));
}

// The position is scaled like any other, but the wheel amount is passed on unscaled.
void EditorView::ScrollWheel(const IViewMouseEvent& event, double delta) {
  if (mGraphics == nullptr) return;
  const float scale = mGraphics->GetDrawScale();
  mGraphics->OnMouseWheel(static_cast<float>(event.x) / scale, static_cast<float>(event.y) / scale,
                          MouseModFor(event, false), static_cast<float>(delta));
}

// ---- pop-up menus ----

void EditorView::SetNativeMenuPresenter(INativeMenuPresenter presenter) {
  std::lock_guard<std::mutex> lock(gPresenterMutex);
  gPresenter = std::move(presenter);
}

IPopupMenu* EditorView::CreatePopupMenu(IPopupMenu& menu, const IRECT& anchorInView) {
  INativeMenuPlacement at;
  const double x = anchorInView.L;
  double y = anchorInView.B + kMenuGapBelowAnchor;
  // With a rectangle from T = 40 to B = 60, a menu with a valid chosen item is placed at y = 40
  // with that item over the point; otherwise its corner goes to y = 64.
  if (menu.GetChosenItemIdx() >= 0 && menu.GetItem(menu.GetChosenItemIdx()) != nullptr) {
    at.anchoredItem = menu.GetChosenItemIdx();
    y = anchorInView.T;
  }
  at.point = IScreenPoint{x, y};
  if (mWindow != nullptr) {
    at.inScreen = true;
    at.point = mWindow->ViewToScreen(at.point);
    const double now = IPlatformClock::SecondsSinceReferenceDate();
    // A time of 0 means no press was recorded; the age of -1 then fails the test below. A press
    // 0.5 seconds ago passes, one 3 seconds ago does not.
    const double age = mPopupAnchorCorrectionTime > 0.0 ? now - mPopupAnchorCorrectionTime : -1.0;
    // A correction from an earlier press, or one stamped in the future, is stale.
    if (age >= 0.0 && age <= kMaxCorrectionAge) {
      at.point.x += mPopupAnchorCorrection.x;
      at.point.y += mPopupAnchorCorrection.y;
    }
  }
  mLastMenuPlacement = at;

  INativeMenuPresenter presenter;
  {
    // The presenter is copied under the lock and called after its release, so it may itself
    // replace the presenter without deadlock.
    std::lock_guard<std::mutex> lock(gPresenterMutex);
    presenter = gPresenter;
  }
  const INativeMenuChoice choice = presenter ? presenter(menu, at) : INativeMenuChoice{};
  // The index is checked against the holder, which may be a submenu, before the choice is stored
  // in that same menu.
  if (choice.holder == nullptr || choice.index < 0 || choice.holder->GetItem(choice.index) == nullptr) return nullptr;
  choice.holder->SetChosenItemIdx(choice.index);
  return choice.holder;
}

EditorView* EditorView::FromNative(const KAUNativeView* native) {
  return native != nullptr ? static_cast<EditorView*>(native->object) : nullptr;
}

namespace {

void NativeMoveToWindow(KAUNativeView* native, const KAUNativeWindow* window) {
  EditorView* view = EditorView::FromNative(native);
  if (view == nullptr) return;
  if (window == nullptr) {
    view->MoveToWindow(nullptr);
    return;
  }
  IPlatformWindow host;
  // A missing or negative scale counts as 1, so the drawable size does not collapse to zero.
  host.backingScale = window->backingScale > 0.0 ? window->backingScale : 1.0;
  host.viewOrigin = IScreenPoint{window->originX, window->originY};
  view->MoveToHostWindow(host);
}

// The view's timers live in this library's copy of the main run loop, which
// only the host knows when to turn.
void NativeRunMainLoop(KAUNativeView* /*native*/, double seconds) {
  // Needs no view, so the handle is ignored; zero or negative time does nothing.
  if (seconds > 0.0) IMainLoop::Get().Advance(seconds);
}

int NativeHasFrameTimer(const KAUNativeView* native) {
  const EditorView* view = EditorView::FromNative(native);
  return view != nullptr && view->HasTimer() ? 1 : 0;
}

std::uint64_t NativeRenderTicks(const KAUNativeView* native) {
  const EditorView* view = EditorView::FromNative(native);
  return view != nullptr ? view->GetRenderTickCount() : 0;
}

int NativeWriteSnapshotPNG(const KAUNativeView* native, KAUWriteProc write, void* context) {
  const EditorView* view = EditorView::FromNative(native);
  // After DetachGraphics there is no surface to write, and the host gets 0, the same answer as for
  // a failed write.
  if (view == nullptr || view->GetGraphics() == nullptr || write == nullptr) return 0;
  return view->GetGraphics()->WriteSurfacePNG(write, context) ? 1 : 0;
}

// The window only sends events to a view it shows.
void NativeMouseEvent(KAUNativeView* native, const KAUNativeMouseEvent* event) {
  EditorView* view = EditorView::FromNative(native);
  if (view == nullptr || event == nullptr || view->GetWindow() == nullptr) return;
  IViewMouseEvent e;
  e.x = event->x;
  e.y = event->y;
  e.clickCount = event->clickCount;
  e.shift = (event->modifiers & kKAUModShift) != 0;
  e.control = (event->modifiers & kKAUModControl) != 0;
  e.option = (event->modifiers & kKAUModOption) != 0;
  e.command = (event->modifiers & kKAUModCommand) != 0;
  switch (event->kind) {
    case kKAUMouseDown: view->MouseDown(e); break;
    case kKAUMouseUp: view->MouseUp(e); break;
    case kKAUMouseDragged: view->MouseDragged(e, event->deltaX, event->deltaY); break;
    case kKAURightMouseDown: view->RightMouseDown(e); break;
    // Only the vertical delta reaches the surface; event kinds not listed here are ignored.
    case kKAUScrollWheel: view->ScrollWheel(e, event->deltaY); break;
    default: break;
  }
}

}  // namespace

std::unique_ptr<IGraphicsView> MakeEditorView(IGraphics& graphics) { return std::make_unique<EditorView>(graphics); }

void UseEditorView() { IGraphics::SetViewFactory(&MakeEditorView); }

}  // namespace igraphics
}  // namespace iplug
