#pragma once

// The editor's native view (the layer-backed view that shows the surface in a
// host window), with the behaviour the editor relies on: a frame timer that
// runs only while the view is in a window and only on the main thread, frame
// counting with diagnostics in the unified log, pop-up menus anchored over
// their rectangle with a fresh pointer correction, and mouse-down records of
// that correction.
//
// The kit reaches it through IGraphicsView: install MakeEditorView as the
// surface's view factory (UseEditorView does that); the view installs itself
// as the surface's pop-up menu handler while it has a surface.

#include <cstdint>
#include <functional>
#include <memory>

#include "AUStandIn.h"
#include "IGraphics.h"
#include "IPlatformServices.h"

namespace iplug {
namespace igraphics {

// The unified-log handle of the editor: subsystem kEditorLogSubsystem,
// category "editor"; created once per process on first use.
inline constexpr const char* kEditorLogSubsystem = "com.quellary.audiounit.kadrune";
const IUnifiedLog& VrindlesEditorLog();

// A mouse event as the window hands it to the view: the position in window
// coordinates (the view fills its window's content, so these are view points),
// the click count and the modifier keys.
struct IViewMouseEvent {
  double x = 0.0;
  double y = 0.0;
  int clickCount = 1;
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
};

// The view's drawing layer. A Metal layer gets the scale and drawable size of
// the window it joins; any other layer keeps its drawable untouched.
struct IViewLayer {
  bool isMetal = true;
  bool opaque = false;
  bool redrawsDuringResize = false;
  int pixelFormat = 0;  // 80: 8-bit BGRA, unsigned normalised
  bool framebufferOnly = false;
  bool hasDevice = false;
  double contentsScale = 1.0;
  double drawableWidth = 0.0;
  double drawableHeight = 0.0;
};

// Where and how the native menu pops up: at `point` with the item `anchoredItem`
// of the root menu over it (−1: no item, the menu's top-left corner is there),
// in screen coordinates when inScreen, else in the view's.
struct INativeMenuPlacement {
  IScreenPoint point;
  bool inScreen = false;
  int anchoredItem = -1;
};

// What the native menu's receiver recorded when the menu closed: the menu
// model holding the chosen item (the root or a submenu) and its index there;
// holder null when the menu closed without a choice.
struct INativeMenuChoice {
  IPopupMenu* holder = nullptr;
  int index = -1;
};

// The native menu itself, as tests answer it: shows the menu model and returns
// the choice. Without a presenter every menu closes without a choice.
using INativeMenuPresenter = std::function<INativeMenuChoice(IPopupMenu& root, const INativeMenuPlacement& at)>;

class EditorView final : public IGraphicsView {
 public:
  // initWithIGraphics: a view the size of the surface's window, out of any
  // window and without a timer.
  explicit EditorView(IGraphics& graphics);
  ~EditorView() override;
  EditorView(const EditorView&) = delete;
  EditorView& operator=(const EditorView&) = delete;

  // Starts the frame timer on the main thread (off it, hops to the main queue).
  void SetTimer();
  void KillTimer() override;
  // The editor is closing: from now on nothing touches the surface.
  void DetachGraphics() override;
  // The host's handle: a KAUNativeView that moves this view in and out of a
  // window the host describes and turns the main run loop.
  void* NativeHandle() override { return &mNative; }
  static EditorView* FromNative(const KAUNativeView* native);

  // AppKit's move into a window (null: out of every window), followed by
  // viewDidMoveToWindow.
  void MoveToWindow(IPlatformWindow* window);
  // The same into a window that the view keeps a copy of (the host's).
  void MoveToHostWindow(const IPlatformWindow& window);
  void ViewDidMoveToWindow();

  // One frame: counts the tick, draws the dirty regions when there are any.
  void Render();

  void RecordPopupAnchorCorrection(const IViewMouseEvent& event);
  void MouseDown(const IViewMouseEvent& event);
  void RightMouseDown(const IViewMouseEvent& event);
  void MouseUp(const IViewMouseEvent& event);
  // dX, dY: the pointer's move since the last event, in view points.
  void MouseDragged(const IViewMouseEvent& event, double dX, double dY);
  void ScrollWheel(const IViewMouseEvent& event, double delta);

  // Shows the native menu for the surface; anchor in view coordinates.
  // Returns the model holding the chosen item with its chosen index set, or
  // null when nothing was chosen.
  IPopupMenu* CreatePopupMenu(IPopupMenu& menu, const IRECT& anchorInView);

  static void SetNativeMenuPresenter(INativeMenuPresenter presenter);

  // ---- what tests look at ----
  IGraphics* GetGraphics() const { return mGraphics; }
  IPlatformWindow* GetWindow() const { return mWindow; }
  bool HasTimer() const { return mTimer != 0; }
  IMainLoop::TimerID GetTimer() const { return mTimer; }
  std::uint64_t GetRenderTickCount() const { return mRenderTickCount; }
  bool GetRenderedSinceTimerStart() const { return mRenderedSinceTimerStart; }
  bool GetFrameObserverRegistered() const { return mFrameObserverRegistered; }
  int GetFrameObserverRegistrations() const { return mFrameObserverRegistrations; }
  bool IsFirstResponder() const { return mIsFirstResponder; }
  bool WindowAcceptsMouseMoved() const { return mWindowAcceptsMouseMoved; }
  IScreenPoint GetPopupAnchorCorrection() const { return mPopupAnchorCorrection; }
  double GetPopupAnchorCorrectionTime() const { return mPopupAnchorCorrectionTime; }
  double FrameWidth() const { return mFrameWidth; }
  double FrameHeight() const { return mFrameHeight; }
  IViewLayer& Layer() { return mLayer; }
  bool AcceptsDraggedFiles() const { return mAcceptsDraggedFiles; }
  bool MouseOutDuringDrag() const { return mMouseOutDuringDrag; }
  const INativeMenuPlacement& LastMenuPlacement() const { return mLastMenuPlacement; }

 private:
  IMouseMod MouseModFor(const IViewMouseEvent& event, bool rightButton) const;
  void PassMouseDown(const IViewMouseEvent& event, const IMouseMod& mod);

  // The framework's members.
  IGraphics* mGraphics = nullptr;
  IMainLoop::TimerID mTimer = 0;
  IRECTList mDirtyRects;
  bool mMouseOutDuringDrag = false;

  // This view's own.
  bool mFrameObserverRegistered = false;
  bool mRenderedSinceTimerStart = false;
  std::uint64_t mRenderTickCount = 0;
  IScreenPoint mPopupAnchorCorrection;
  double mPopupAnchorCorrectionTime = 0.0;

  // What AppKit would keep for the view.
  IPlatformWindow* mWindow = nullptr;
  double mFrameWidth = 0.0;
  double mFrameHeight = 0.0;
  IViewLayer mLayer;
  bool mAcceptsDraggedFiles = false;
  bool mIsFirstResponder = false;
  bool mWindowAcceptsMouseMoved = false;
  int mFrameObserverRegistrations = 0;
  INativeMenuPlacement mLastMenuPlacement;
  // The host's side of the view and the window it last placed the view in.
  KAUNativeView mNative{};
  IPlatformWindow mHostWindow;
  // Lets a queued hop to the main queue find out whether the view still lives;
  // the block holds it the way a block retains a view.
  std::shared_ptr<EditorView*> mAlive;
};

// The view factory for IGraphics::SetViewFactory.
std::unique_ptr<IGraphicsView> MakeEditorView(IGraphics& graphics);
// Installs MakeEditorView as the kit's view factory.
void UseEditorView();

}  // namespace igraphics
}  // namespace iplug
