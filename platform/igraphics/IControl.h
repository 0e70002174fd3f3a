#pragma once

// The control base class of the graphics kit and the small kit controls the
// editor builds on: the bitmap holder, the knob base, the bitmap control and
// the corner resizer.

#include <functional>
#include <string>

#include "IBitmap.h"
#include "IGraphicsStructs.h"

namespace iplug {
class IParam;
class IGEditorDelegate;
}  // namespace iplug

namespace iplug {
namespace igraphics {

class IGraphics;
class IControl;
class IPopupMenu;

using IActionFunction = std::function<void(IControl*)>;
using IControlFunction = std::function<void(IControl*)>;

// Runs the control's own action function, if any (used as a click action).
void DefaultClickActionFunc(IControl* caller);

class IControl {
 public:
  explicit IControl(const IRECT& bounds, int paramIdx = kNoParameter, IActionFunction actionFunc = nullptr);
  IControl(const IRECT& bounds, IActionFunction actionFunc);
  IControl(const IControl&) = delete;
  IControl& operator=(const IControl&) = delete;
  virtual ~IControl();

  // Mouse and keys, sent by the surface. Coordinates are editor points.
  virtual void OnMouseDown(float x, float y, const IMouseMod& mod);
  virtual void OnMouseUp(float x, float y, const IMouseMod& mod);
  virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
  // Default: the linked parameter returns to its default, sent with the action.
  virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod);
  virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
  virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
  // Default: forget the hover state and redraw.
  virtual void OnMouseOut();
  virtual bool OnKeyDown(float x, float y, const IKeyPress& key);
  virtual bool OnKeyUp(float x, float y, const IKeyPress& key);
  // A right press (or Command press) on a control with a parameter asks for a
  // context menu; a menu left empty is not shown.
  virtual void CreateContextMenu(IPopupMenu& contextMenu);
  virtual void OnContextSelection(int itemSelected);
  // The menu holding the chosen item, or null when the menu closed without a choice.
  virtual void OnPopupMenuSelection(IPopupMenu* selectedMenu, int valIdx);

  // Life cycle, in the order the surface calls them at attach time.
  virtual void OnInit() {}
  virtual void OnResize() {}
  // At attach and whenever the editor's or the screen's scale changes.
  virtual void OnRescale() {}
  virtual void OnAttached() {}

  virtual void Draw(IGraphics& g) = 0;

  // The kit's hit test: inside the target rectangle (right and bottom edges outside).
  virtual bool IsHit(float x, float y) const;
  // Polled once per frame for every control, hidden ones included.
  virtual bool IsDirty();
  // Marks the control for redraw. With triggerAction the value goes to the
  // plug-in and the host (when a parameter is linked), the other controls of
  // that parameter follow, and the action function runs.
  virtual void SetDirty(bool triggerAction = true, int valIdx = kNoValIdx);
  virtual void SetClean() { mDirty = false; }

  virtual void Hide(bool hide);
  virtual void SetDisabled(bool disable);

  // Normalised value 0..1.
  double GetValue(int valIdx = 0) const;
  virtual void SetValue(double value, int valIdx = 0);
  // From the plug-in side (host automation, preset loads): ignored while the
  // control is captured by a press; marks dirty without the action.
  virtual void SetValueFromDelegate(double value, int valIdx = 0);
  // From the user: sets and sends the value.
  virtual void SetValueFromUserInput(double value, int valIdx = 0);
  // The linked parameter's default (normalised), sent with the action.
  virtual void SetValueToDefault(int valIdx = kNoValIdx);
  int NVals() const { return 1; }

  int GetParamIdx(int valIdx = 0) const;
  void SetParamIdx(int paramIdx, int valIdx = 0);
  // The linked parameter object, or null without a parameter or delegate.
  const IParam* GetParam(int valIdx = 0) const;
  int LinkedToParam(int paramIdx) const { return paramIdx == mParamIdx ? 0 : kNoValIdx; }

  const IRECT& GetRECT() const { return mRECT; }
  void SetRECT(const IRECT& bounds) { mRECT = bounds; }
  const IRECT& GetTargetRECT() const { return mTargetRECT; }
  void SetTargetRECT(const IRECT& bounds) { mTargetRECT = bounds; }
  void SetTargetAndDrawRECTs(const IRECT& bounds) { mRECT = mTargetRECT = bounds; }

  bool IsHidden() const { return mHide; }
  bool IsDisabled() const { return mDisabled; }
  bool GetIgnoreMouse() const { return mIgnoreMouse; }
  void SetIgnoreMouse(bool ignore) { mIgnoreMouse = ignore; }
  bool GetMouseIsOver() const { return mMouseIsOver; }
  bool GetMouseDblAsSingleClick() const { return mDblAsSingleClick; }
  void SetMouseDblAsSingleClick(bool single) { mDblAsSingleClick = single; }

  int GetTag() const { return mTag; }
  void SetTag(int tag) { mTag = tag; }
  const char* GetGroup() const { return mGroup.c_str(); }
  void SetGroup(const char* group) { mGroup = group != nullptr ? group : ""; }

  // Blend weight 0.25 while disabled, 1.0 otherwise.
  const IBlend& GetBlend() const { return mBlend; }
  void SetBlend(const IBlend& blend) { mBlend = blend; }

  IActionFunction GetActionFunction() const { return mActionFunc; }
  void SetActionFunction(IActionFunction actionFunc) { mActionFunc = std::move(actionFunc); }

  IGEditorDelegate* GetDelegate() const { return mDelegate; }
  void SetDelegate(IGEditorDelegate& dlg) { mDelegate = &dlg; }
  IGraphics* GetUI() const { return mGraphics; }
  void SetGraphics(IGraphics* graphics) { mGraphics = graphics; }

 protected:
  IRECT mRECT;
  IRECT mTargetRECT;
  IBlend mBlend;
  IActionFunction mActionFunc;
  bool mDirty = true;
  bool mHide = false;
  bool mDisabled = false;
  bool mIgnoreMouse = false;
  bool mMouseIsOver = false;
  bool mDblAsSingleClick = false;

 private:
  IGEditorDelegate* mDelegate = nullptr;
  IGraphics* mGraphics = nullptr;
  int mParamIdx = kNoParameter;
  double mValue = 0.0;
  int mTag = kNoTag;
  std::string mGroup;
};

// Holds the bitmap of a bitmap-drawing control.
class IBitmapBase {
 public:
  explicit IBitmapBase(const IBitmap& bitmap) : mBitmap(bitmap) {}
  virtual ~IBitmapBase() = default;

  const IBitmap& GetBitmap() const { return mBitmap; }
  void SetBitmap(const IBitmap& bitmap) { mBitmap = bitmap; }
  // Replaces the bitmap by the surface's variant for the current scale.
  void RescaleBitmap(IGraphics& g);

 protected:
  IBitmap mBitmap;
};

// A knob driven by vertical (or horizontal) drags and the wheel.
// A drag over the drag bounds' height changes the value by 1 / gearing; Shift
// or Control make it ten times finer. Stepped parameters snap to their steps.
class IKnobControlBase : public IControl {
 public:
  IKnobControlBase(const IRECT& bounds, int paramIdx = kNoParameter, EDirection direction = EDirection::Vertical,
                   double gearing = DEFAULT_GEARING);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  // 0.01 per wheel unit (0.001 fine), or one step of a stepped parameter.
  void OnMouseWheel(float x, float y, const IMouseMod& mod, float d) override;

  // The square the drag distance is measured against.
  virtual IRECT GetKnobDragBounds() { return mRECT; }

  double GetGearing() const { return mGearing; }
  void SetGearing(double gearing) { mGearing = gearing; }
  EDirection GetDirection() const { return mDirection; }
  void SetDirection(EDirection direction) { mDirection = direction; }
  bool GetHideCursorOnDrag() const { return mHideCursorOnDrag; }
  void SetHideCursorOnDrag(bool hide) { mHideCursorOnDrag = hide; }
  bool IsMouseDown() const { return mMouseDown; }

  static bool IsFineControl(const IMouseMod& mod) { return mod.S || mod.C; }

 protected:
  EDirection mDirection;
  double mGearing;
  bool mHideCursorOnDrag = true;
  bool mMouseDown = false;
  double mMouseDragValue = 0.0;
};

// Draws one frame of its bitmap unscaled and centred in its rectangle (the
// frame follows the value for a bitmap of several frames).
class IBitmapControl : public IControl, public IBitmapBase {
 public:
  IBitmapControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx = kNoParameter,
                 EBlend blend = EBlend::Default);
  IBitmapControl(float x, float y, const IBitmap& bitmap, int paramIdx = kNoParameter,
                 EBlend blend = EBlend::Default);

  void Draw(IGraphics& g) override;
  void OnRescale() override;
};

// The grip in the bottom-right corner that rescales (or resizes) the editor.
// The surface keeps it above every control.
class ICornerResizerControl : public IControl {
 public:
  ICornerResizerControl(const IRECT& graphicsBounds, float size, const IColor& color,
                        const IColor& mouseOverColor, const IColor& dragColor);

  void Draw(IGraphics& g) override;
  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnMouseDblClick(float x, float y, const IMouseMod& mod) override;
  void OnMouseOver(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  void OnRescale() override;

  bool IsDragging() const { return mDragging; }
  float GetSize() const { return mSize; }

 private:
  float mSize;
  IColor mColor;
  IColor mMouseOverColor;
  IColor mDragColor;
  bool mDragging = false;
};

}  // namespace igraphics
}  // namespace iplug
