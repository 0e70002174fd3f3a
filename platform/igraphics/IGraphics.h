#pragma once

// The editor surface: an offscreen cairo surface of the editor's size times
// its draw scale and the screen scale, the controls attached to it in drawing
// order, fonts and bitmaps, mouse and key dispatch, pop-up menus and file
// dialogs. Everything runs on the main thread.

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IBitmap.h"
#include "IControl.h"
#include "IGraphicsStructs.h"
#include "IPopupMenu.h"

namespace iplug {
namespace igraphics {

class IGraphicsView;

// The native side of a pop-up menu: shows the menu over the anchor rectangle
// (view coordinates: editor points times the draw scale, left and top rounded
// down, right and bottom up), returns the menu holding the chosen item with its
// chosen index set, or null when nothing was chosen.
using IPopupMenuHandler = std::function<IPopupMenu*(IPopupMenu& menu, const IRECT& viewBounds)>;

// The native side of a modal file dialog: given the proposed file name, the
// starting folder, the action and the allowed extensions, returns the chosen
// full path, or an empty string when the user cancelled.
using IFileDialogHandler =
    std::function<std::string(const std::string& fileName, const std::string& folder, EFileAction action,
                              const std::string& extensions)>;

// Takes the next piece of a stream of bytes; returns 0 when it cannot.
using IByteWriter = int (*)(void* context, const unsigned char* data, unsigned int length);

// Creates the platform view of a surface when its window opens.
using IGraphicsViewFactory = std::function<std::unique_ptr<IGraphicsView>(IGraphics& graphics)>;

class IGraphics {
 public:
  IGraphics(IGEditorDelegate& dlg, int w, int h, int fps = 0, float scale = 1.f);
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;
  virtual ~IGraphics();

  IGEditorDelegate* GetDelegate() const { return mDelegate; }

  // ---- size and scale ----
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  // Window size in view points: editor size times draw scale, truncated.
  int WindowWidth() const;
  int WindowHeight() const;
  IRECT GetBounds() const { return IRECT(0.f, 0.f, static_cast<float>(mWidth), static_cast<float>(mHeight)); }
  int FPS() const { return mFPS; }
  void SetFPS(int fps) { mFPS = fps; }
  // The editor's own scale (the user's zoom), between the scale constraints.
  float GetDrawScale() const { return mDrawScale; }
  // The display's backing scale (2 on a high-density screen).
  float GetScreenScale() const { return mScreenScale; }
  float GetTotalScale() const { return mDrawScale * mScreenScale; }
  // A new screen scale reallocates the backing surface, rescales every control
  // (bitmaps follow) and redraws everything.
  void SetScreenScale(float scale);
  // New size and draw scale (clipped to the scale constraints); controls are
  // rescaled and everything is redrawn.
  void Resize(int w, int h, float scale, bool needsPlatformResize = true);
  void SetScaleConstraints(float lo, float hi);
  float GetMinScale() const { return mMinScale; }
  float GetMaxScale() const { return mMaxScale; }
  // Called by the surface after every resize (the delegate's editor size, say).
  void SetResizeCallback(std::function<void(int w, int h, float scale)> cb) { mResizeCallback = std::move(cb); }

  // ---- corner resizer ----
  void AttachCornerResizer(EUIResizerMode sizeMode = EUIResizerMode::Scale, bool layoutOnResize = false,
                           const IColor& color = COLOR_TRANSPARENT, const IColor& mouseOverColor = COLOR_BLACK,
                           const IColor& dragColor = COLOR_BLACK, float size = 20.f);
  ICornerResizerControl* GetCornerResizer() const { return mCornerResizer.get(); }
  EUIResizerMode GetResizerMode() const { return mResizerMode; }
  bool GetLayoutOnResize() const { return mLayoutOnResize; }
  // True while the corner grip is being dragged.
  bool GetResizingInProcess() const { return mResizingInProcess; }
  // Used by the corner grip: start, follow (pointer in editor points) and end a drag.
  void StartResizeGesture();
  void ResizeGestureTo(float x, float y);
  void EndResizeGesture();

  // ---- resources ----
  // Folders searched for fonts and images, in order: those added here, then
  // the folders of the KADRUNE_RESOURCES variable (colon-separated), then the
  // build's resource folder. Each folder is searched as is and in its "fonts"
  // and "img" subfolders.
  static void AddResourcePath(const std::string& folder);
  static std::vector<std::string> ResourcePaths();
  // Full path of a resource file, or empty when none is found.
  static std::string LocateResource(const std::string& fileName);
  void SetBundleID(const char* id) { mBundleID = id != nullptr ? id : ""; }
  void SetAppGroupID(const char* id) { mAppGroupID = id != nullptr ? id : ""; }
  void SetSharedResourcesSubPath(const char* path) { mSharedResourcesSubPath = path != nullptr ? path : ""; }
  const std::string& GetBundleID() const { return mBundleID; }
  const std::string& GetAppGroupID() const { return mAppGroupID; }
  const std::string& GetSharedResourcesSubPath() const { return mSharedResourcesSubPath; }

  // Registers a TrueType / OpenType / WOFF font file under an identifier.
  // False when the file cannot be found or read.
  bool LoadFont(const char* fontID, const char* fileName);
  bool HasFont(const char* fontID) const;
  // The font drawn when a text style names none (the first font loaded).
  void SetDefaultFont(const char* fontID) { mDefaultFont = fontID != nullptr ? fontID : ""; }

  // Loads a PNG with nStates frames. Target scale 0 picks the variant made for
  // the screen's scale ("name@2x.png" on a 2x screen) and falls back to the
  // plain file. Images are cached by name and scale. An invalid bitmap when
  // nothing is found.
  IBitmap LoadBitmap(const char* name, int nStates = 1, bool framesAreHorizontal = false, int targetScale = 0);
  // The same image for the current screen scale.
  IBitmap GetScaledBitmap(const IBitmap& src);
  // Number of image files decoded so far (the cache's misses).
  int NumBitmapFilesRead() const { return mBitmapFilesRead; }

  // ---- controls ----
  // Appends the control on top of the drawing order (the surface owns it) and
  // runs OnInit, OnResize, OnRescale and OnAttached.
  IControl* AttachControl(IControl* control, int ctrlTag = kNoTag, const char* group = "");
  void RemoveAllControls();
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int idx) const;
  int GetControlIdx(const IControl* control) const;
  IControl* GetControlWithTag(int ctrlTag) const;
  // Visit in attach order.
  void ForAllControlsFunc(const IControlFunction& func);
  void ForAllControls(const IControlFunction& func) { ForAllControlsFunc(func); }
  void ForControlInGroup(const char* group, const IControlFunction& func);
  void ForControlWithParam(int paramIdx, const IControlFunction& func);
  void HideControl(int paramIdx, bool hide);
  void DisableControl(int paramIdx, bool disable);
  // Gives the other controls of the caller's parameter the caller's value.
  void UpdatePeers(IControl* caller, int valIdx);

  // ---- redraw ----
  void SetAllControlsDirty();
  void SetAllControlsClean();
  // Polls every control (hidden ones included) and the corner grip; collects
  // the rectangles of the dirty ones. True when anything is dirty.
  bool IsDirty(IRECTList& rects);
  // Draws the regions: in attach order every visible control whose rectangle
  // meets a region (the first control even when hidden), then the corner grip.
  void Draw(const IRECTList& rects);
  // One frame as the view's timer runs it: poll, clean, draw. True when it drew.
  bool DrawDirtyFrame();
  // Draws the whole surface regardless of dirty flags (snapshots).
  void DrawAll();
  // Frames drawn by Draw so far, and the controls drawn by the last Draw.
  int NumFramesDrawn() const { return mFramesDrawn; }
  int NumControlsDrawnLastFrame() const { return mControlsDrawnLastFrame; }

  // ---- the offscreen surface ----
  int SurfacePixelWidth() const;
  int SurfacePixelHeight() const;
  // Writes the backing pixels as a PNG; false on failure.
  bool SaveSurfacePNG(const std::string& path) const;
  // The same PNG bytes handed to `write` piece by piece (it returns 0 when it
  // cannot take them), for a caller that owns the file.
  bool WriteSurfacePNG(IByteWriter write, void* context) const;
  // The colour at a point in editor points (nearest backing pixel), unpremultiplied.
  IColor GetPixel(float x, float y) const;
  void ClearSurface(const IColor& color = COLOR_TRANSPARENT);

  // ---- drawing (inside Draw of a control; editor points) ----
  void FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr);
  void DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr, float thickness = 1.f);
  void FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius = 5.f,
                     const IBlend* blend = nullptr);
  void DrawRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius = 5.f,
                     const IBlend* blend = nullptr, float thickness = 1.f);
  void FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr);
  void DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr,
                  float thickness = 1.f);
  void FillEllipse(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr);
  // Angles in degrees, 0 at the top, clockwise.
  void DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend = nullptr,
               float thickness = 1.f);
  void FillArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend = nullptr);
  void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                float thickness = 1.f);
  void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                    const IBlend* blend = nullptr);
  // Draws the part of the bitmap that starts at (srcX, srcY) in points into
  // bounds, unscaled, clipped to bounds.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int srcX, int srcY, const IBlend* blend = nullptr);
  // Draws frame `frame` (counted from 1) unscaled from bounds' top-left corner.
  void DrawBitmap(const IBitmap& bitmap, const IRECT& bounds, int frame = 1, const IBlend* blend = nullptr);
  // Draws the whole bitmap stretched into bounds.
  void DrawFittedBitmap(const IBitmap& bitmap, const IRECT& bounds, const IBlend* blend = nullptr);
  // Text placed in bounds by the style's alignment; returns the text width.
  float DrawText(const IText& text, const char* str, const IRECT& bounds, const IBlend* blend = nullptr);
  float DrawText(const IText& text, const char* str, float x, float y, const IBlend* blend = nullptr);
  // Width of the text in points; bounds becomes the box DrawText would fill,
  // placed by the style's alignment inside the given bounds.
  float MeasureText(const IText& text, const char* str, IRECT& bounds) const;

  void PathTransformSave();
  void PathTransformRestore();
  void PathTransformReset();
  void PathTransformTranslate(float x, float y);
  void PathTransformScale(float sx, float sy);
  void PathTransformScale(float s) { PathTransformScale(s, s); }
  void PathTransformRotate(float degrees);
  void PathClipRegion(const IRECT& r = IRECT());

  // ---- mouse and keys (editor points) ----
  void OnMouseDown(float x, float y, const IMouseMod& mod);
  void OnMouseUp(float x, float y, const IMouseMod& mod);
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
  void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float delta);
  // Pointer movement without a button; tracks the control under the pointer.
  bool OnMouseOver(float x, float y, const IMouseMod& mod);
  // The pointer left the editor: every control gets OnMouseOut.
  void OnMouseOut();
  // Sent to the control under the pointer; true when it handled the key.
  bool OnKeyDown(float x, float y, const IKeyPress& key);
  bool OnKeyUp(float x, float y, const IKeyPress& key);
  // The topmost control at the point that is visible, enabled, not ignoring
  // the mouse and hit by its IsHit; null for none.
  IControl* GetMouseControl(float x, float y) const;
  // Controls held by a press until its release.
  bool ControlIsCaptured() const { return !mCapturedMap.empty(); }
  bool ControlIsCaptured(const IControl* control) const;
  IControl* GetCapturedControl(ITouchID id = 0) const;
  const std::map<ITouchID, IControl*>& GetCapturedMap() const { return mCapturedMap; }
  IControl* GetMouseOverControl() const { return mMouseOver; }
  void HideMouseCursor(bool hide = true, bool lock = true);
  bool IsMouseCursorHidden() const { return mCursorHidden; }

  // ---- pop-up menus ----
  // Shows the menu for a control over the anchor rectangle (editor points);
  // the chosen item comes back through the control's OnPopupMenuSelection.
  // With a native handler (the view's) this returns after the menu closed;
  // without one the menu stays pending until a test picks from it.
  void CreatePopupMenu(IControl& control, IPopupMenu& menu, const IRECT& bounds, int valIdx = 0);
  void CreatePopupMenu(IControl& control, IPopupMenu& menu, float x, float y, int valIdx = 0);
  void SetPopupMenuHandler(IPopupMenuHandler handler) { mPopupMenuHandler = std::move(handler); }
  IPopupMenu* GetPendingPopupMenu() const { return mPendingMenu; }
  IControl* GetPendingPopupMenuControl() const { return mPendingMenuControl; }
  // Anchor rectangle of the last menu in view coordinates (see IPopupMenuHandler).
  const IRECT& GetLastPopupMenuViewBounds() const { return mLastMenuViewBounds; }
  // Picks the item at itemIdx of `holder` (the root menu or one of its
  // submenus) of the pending menu. False when nothing is pending or the item
  // does not exist, is disabled, a separator or a submenu holder.
  bool PickPendingPopupMenuItem(IPopupMenu& holder, int itemIdx);
  // Picks by item texts from the root: {"TREM", "Quarter Sine"}.
  bool PickPendingPopupMenuItem(std::initializer_list<const char*> textPath);
  // Closes the pending menu without a choice (the control gets null).
  void DismissPendingPopupMenu();

  // ---- files ----
  void PromptForFile(std::string& fileName, std::string& path, EFileAction action = EFileAction::Open,
                     const char* extensions = "");
  static void SetFileDialogHandler(IFileDialogHandler handler);
  // Shows a folder or file in the file browser; the stand-in records the path.
  bool RevealPathInExplorerOrFinder(const std::string& path, bool select = false);
  static std::vector<std::string> RevealedPaths();
  static void ClearRevealedPaths();

  // ---- window ----
  // Creates the platform view through the installed factory (if any) and
  // returns its native handle; an existing view is closed first.
  void* OpenWindow(void* parent);
  // The same with the view class the plug-in configured, used when no
  // factory is installed.
  void* OpenWindow(void* parent, const IGraphicsViewFactory& viewClass);
  // Stops and destroys the view.
  void CloseWindow();
  IGraphicsView* GetView() const { return mView.get(); }
  static void SetViewFactory(IGraphicsViewFactory factory);

 private:
  struct Impl;
  void ReallocateSurface();
  void DrawControl(IControl& control, const IRECT& region);
  IControl* CaptureTarget(const IMouseMod& mod) const;
  void FinishPopupMenu(IPopupMenu* chosen);

  std::unique_ptr<Impl> mImpl;
  IGEditorDelegate* mDelegate;
  int mWidth;
  int mHeight;
  int mFPS;
  float mDrawScale;
  float mScreenScale = 1.f;
  float mMinScale = 0.75f;
  float mMaxScale = 2.f;
  std::function<void(int, int, float)> mResizeCallback;

  std::vector<std::unique_ptr<IControl>> mControls;
  std::unique_ptr<ICornerResizerControl> mCornerResizer;
  EUIResizerMode mResizerMode = EUIResizerMode::Scale;
  bool mLayoutOnResize = false;
  bool mResizingInProcess = false;

  std::map<ITouchID, IControl*> mCapturedMap;
  IControl* mMouseOver = nullptr;
  bool mCursorHidden = false;

  IPopupMenuHandler mPopupMenuHandler;
  IPopupMenu* mPendingMenu = nullptr;
  IControl* mPendingMenuControl = nullptr;
  int mPendingMenuValIdx = 0;
  IRECT mLastMenuViewBounds;

  std::string mBundleID;
  std::string mAppGroupID;
  std::string mSharedResourcesSubPath;
  std::string mDefaultFont;
  int mBitmapFilesRead = 0;
  int mFramesDrawn = 0;
  int mControlsDrawnLastFrame = 0;

  std::unique_ptr<IGraphicsView> mView;
};

// The platform's editor factory: a surface for the delegate with the editor's
// size in points, frame rate and draw scale.
IGraphics* MakeGraphics(IGEditorDelegate& dlg, int w, int h, int fps = 0, float scale = 1.f);

// Installs the delegate's hooks through which the framework destroys a
// surface and hands parameter values to the linked controls.
void InstallGraphicsHooks(IGEditorDelegate& dlg);

// The platform view of a surface (the native view stand-in): it owns the frame
// timer and shows pop-up menus. The surface calls KillTimer when it closes or
// replaces the view, and clears the view's surface pointer before that.
class IGraphicsView {
 public:
  virtual ~IGraphicsView() = default;
  virtual void KillTimer() {}
  // The surface is going away; the view must not touch it any more.
  virtual void DetachGraphics() {}
  // What the host is handed as the view (a plain view stands for itself).
  virtual void* NativeHandle() { return this; }
};

}  // namespace igraphics
}  // namespace iplug
