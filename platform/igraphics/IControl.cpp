/*
 * Turns mouse input into values from 0 to 1 and asks for redraws through a dirty flag. A user's
 * change is stored with SetValue and announced by SetDirty(true), which sends it to the delegate,
 * updates the other controls of that parameter and runs the action function. A change from the
 * plug-in enters through SetValueFromDelegate and ends in SetDirty(false), so it is not sent back.
 * The delegate and the surface are set after construction, which is why GetUI() is tested before
 * use.
 */
#include "IControl.h"

#include <cmath>

#include "DelegateLink.h"
#include "IGraphics.h"
#include "IPopupMenu.h"

namespace iplug {
namespace igraphics {

// The action is fetched as a copy, so it stays alive while it runs even if it replaces the
// control's own action function.
void DefaultClickActionFunc(IControl* caller) {
  if (caller == nullptr) return;
  if (IActionFunction action = caller->GetActionFunction()) action(caller);
}

// The drawing and target rectangles start equal; SetRECT and SetTargetRECT can later move them
// apart.
IControl::IControl(const IRECT& bounds, int paramIdx, IActionFunction actionFunc)
    : mRECT(bounds), mTargetRECT(bounds), mActionFunc(std::move(actionFunc)), mParamIdx(paramIdx) {}

IControl::IControl(const IRECT& bounds, IActionFunction actionFunc) : IControl(bounds, kNoParameter, std::move(actionFunc)) {}

IControl::~IControl() = default;

void IControl::OnMouseDown(float, float, const IMouseMod&) {}
void IControl::OnMouseUp(float, float, const IMouseMod&) {}
void IControl::OnMouseDrag(float, float, float, float, const IMouseMod&) {}
void IControl::OnMouseDblClick(float, float, const IMouseMod&) { SetValueToDefault(); }
void IControl::OnMouseWheel(float, float, const IMouseMod&, float) {}

void IControl::OnMouseOver(float, float, const IMouseMod&) {
  // The flag limits the repaint to the moment of entry; otherwise every pointer move would cause
  // one.
  if (!mMouseIsOver) {
    mMouseIsOver = true;
    SetDirty(false);
  }
}

void IControl::OnMouseOut() {
  // The surface calls this on all its controls when the pointer leaves, and this test spares those
  // that were not hovered.
  if (mMouseIsOver) {
    mMouseIsOver = false;
    SetDirty(false);
  }
}

bool IControl::OnKeyDown(float, float, const IKeyPress&) { return false; }
bool IControl::OnKeyUp(float, float, const IKeyPress&) { return false; }
void IControl::CreateContextMenu(IPopupMenu&) {}
void IControl::OnContextSelection(int) {}
void IControl::OnPopupMenuSelection(IPopupMenu*, int) {}

bool IControl::IsHit(float x, float y) const { return mTargetRECT.Contains(x, y); }

bool IControl::IsDirty() { return mDirty; }

void IControl::SetDirty(bool triggerAction, int valIdx) {
  mDirty = true;
  if (!triggerAction) return;
  // The parameter is sent first, then the peers follow, then the action runs, so the action finds
  // the peers up to date. UpdatePeers marks them with SetDirty(false), which stops at the test
  // above and prevents an endless exchange.
  if (mParamIdx >= 0) {
    detail::SendParameterValueFromUI(mDelegate, mParamIdx, GetValue());
    if (mGraphics != nullptr) mGraphics->UpdatePeers(this, valIdx);
  }
  if (mActionFunc) mActionFunc(this);
}

void IControl::Hide(bool hide) {
  mHide = hide;
  SetDirty(false);
}

void IControl::SetDisabled(bool disable) {
  mDisabled = disable;
  // Only the weight changes and the blend mode stays. Enabling sets 1, whatever weight SetBlend
  // gave before.
  mBlend.mWeight = disable ? 0.25f : 1.f;
  SetDirty(false);
}

double IControl::GetValue(int) const { return mValue; }

void IControl::SetValue(double value, int) {
  // NaN fails every ordered comparison, so clipping cannot be relied on to bring it into range;
  // the old value stays instead.
  if (std::isnan(value)) return;
  mValue = Clip(value, 0.0, 1.0);
}

void IControl::SetValueFromDelegate(double value, int valIdx) {
  // A value from the plug-in never fights the user's drag.
  if (mGraphics != nullptr && mGraphics->ControlIsCaptured(this)) return;
  // A repeated value is dropped here, so steady updates from the plug-in cost no repaint.
  if (GetValue(valIdx) != value) {
    SetValue(value, valIdx);
    SetDirty(false);
  }
}

void IControl::SetValueFromUserInput(double value, int valIdx) {
  // An unchanged value is not sent again, unlike in SetValueToDefault, which sends regardless.
  if (GetValue(valIdx) != value) {
    SetValue(value, valIdx);
    SetDirty(true, valIdx);
  }
}

void IControl::SetValueToDefault(int valIdx) {
  // A negative index stores under 0 but reaches SetDirty as it came. Without a parameter the value
  // stays as it is, yet the action function still runs.
  if (const IParam* param = GetParam()) SetValue(detail::DefaultNormalized(*param), valIdx < 0 ? 0 : valIdx);
  SetDirty(true, valIdx);
}

int IControl::GetParamIdx(int) const { return mParamIdx; }

void IControl::SetParamIdx(int paramIdx, int) { mParamIdx = paramIdx; }

const IParam* IControl::GetParam(int) const {
  if (mParamIdx < 0) return nullptr;
  return detail::ParamOf(mDelegate, mParamIdx);
}

// ---- IBitmapBase ----

void IBitmapBase::RescaleBitmap(IGraphics& g) { mBitmap = g.GetScaledBitmap(mBitmap); }

// ---- IKnobControlBase ----

IKnobControlBase::IKnobControlBase(const IRECT& bounds, int paramIdx, EDirection direction, double gearing)
    : IControl(bounds, paramIdx), mDirection(direction), mGearing(gearing) {}

void IKnobControlBase::OnMouseDown(float, float, const IMouseMod&) {
  mMouseDown = true;
  // The drag adds to this unsnapped copy, which starts from the current value so that the knob
  // does not jump.
  mMouseDragValue = GetValue();
  if (mHideCursorOnDrag && GetUI() != nullptr) GetUI()->HideMouseCursor(true, true);
}

void IKnobControlBase::OnMouseUp(float, float, const IMouseMod&) {
  if (mHideCursorOnDrag && GetUI() != nullptr) GetUI()->HideMouseCursor(false);
  mMouseDown = false;
  SetDirty(false);
}

void IKnobControlBase::OnMouseDrag(float, float, float dX, float dY, const IMouseMod& mod) {
  const IRECT dragBounds = GetKnobDragBounds();
  double gearing = IsFineControl(mod) ? mGearing * 10.0 : mGearing;
  // A zero gearing would divide by zero and a negative one would reverse the drag.
  if (gearing <= 0.0) gearing = 1.0;
  double delta = 0.0;
  if (mDirection == EDirection::Vertical) {
    const double span = dragBounds.H();
    if (span <= 0.0) return;
    // Screen y grows downwards, so the sign is turned to make an upward drag raise the value. With
    // a height of 100, gearing 4 and dY -10 the change is 10 / 100 / 4 = 0.025; fine control gives
    // 0.0025.
    delta = -static_cast<double>(dY) / span / gearing;
  } else {
    const double span = dragBounds.W();
    if (span <= 0.0) return;
    delta = static_cast<double>(dX) / span / gearing;
  }
  // Clipping the running value keeps overshoot from piling up, so turning back at either end takes
  // effect at once.
  mMouseDragValue = Clip(mMouseDragValue + delta, 0.0, 1.0);
  double v = mMouseDragValue;
  if (const IParam* param = GetParam(); param != nullptr && detail::IsStepped(*param)) {
    // Only the sent value is snapped. The running value keeps its fraction, so small moves can add
    // up to the next step instead of being lost one by one.
    v = detail::ConstrainNormalized(*param, v);
  }
  SetValue(v);
  SetDirty(true);
}

void IKnobControlBase::OnMouseWheel(float, float, const IMouseMod& mod, float d) {
  const IParam* param = GetParam();
  if (param != nullptr && detail::IsStepped(*param)) {
    // Without this test a zero delta would count as a step down below.
    if (d == 0.f) return;
    // Only the sign of the delta counts here: 3 wheel units still move one step.
    SetValue(detail::StepNormalized(*param, GetValue(), d > 0.f ? 1 : -1));
  } else {
    const double gearing = IsFineControl(mod) ? 0.001 : 0.01;
    SetValue(Clip(GetValue() + static_cast<double>(d) * gearing, 0.0, 1.0));
  }
  // Keeps the drag's running value in line, so a drag that goes on after a wheel turn continues
  // from the new value.
  mMouseDragValue = GetValue();
  SetDirty(true);
}

// ---- IBitmapControl ----

IBitmapControl::IBitmapControl(const IRECT& bounds, const IBitmap& bitmap, int paramIdx, EBlend blend)
    : IControl(bounds, paramIdx), IBitmapBase(bitmap) {
  mBlend = IBlend(blend, 1.f);
}

IBitmapControl::IBitmapControl(float x, float y, const IBitmap& bitmap, int paramIdx, EBlend blend)
    : IBitmapControl(IRECT::MakeXYWH(x, y, static_cast<float>(bitmap.FW()), static_cast<float>(bitmap.FH())),
                     bitmap, paramIdx, blend) {}

void IBitmapControl::Draw(IGraphics& g) {
  if (!mBitmap.IsValid()) return;
  const int n = mBitmap.N();
  // Frames count from 1. With 5 frames and a value of 0.6, 0.6 * 4 = 2.4 rounds to 2 and gives
  // frame 3; the value 1 gives frame 5.
  const int frame = n > 1 ? 1 + static_cast<int>(std::lround(GetValue() * (n - 1))) : 1;
  const IRECT at = mRECT.GetCentredInside(static_cast<float>(mBitmap.FW()), static_cast<float>(mBitmap.FH()));
  g.DrawBitmap(mBitmap, at, frame, &mBlend);
}

void IBitmapControl::OnRescale() {
  if (GetUI() != nullptr) RescaleBitmap(*GetUI());
}

// ---- ICornerResizerControl ----

namespace {

// For bounds of 300 by 200 and size 20 this gives the square from (280, 180) to (300, 200).
IRECT CornerOf(const IRECT& graphicsBounds, float size) {
  return IRECT(graphicsBounds.R - size, graphicsBounds.B - size, graphicsBounds.R, graphicsBounds.B);
}

}  // namespace

ICornerResizerControl::ICornerResizerControl(const IRECT& graphicsBounds, float size, const IColor& color,
                                             const IColor& mouseOverColor, const IColor& dragColor)
    : IControl(CornerOf(graphicsBounds, size)), mSize(size), mColor(color), mMouseOverColor(mouseOverColor),
      mDragColor(dragColor) {}

void ICornerResizerControl::Draw(IGraphics& g) {
  // Dragging is tested first because the hover flag may be set at the same time.
  const IColor& c = mDragging ? mDragColor : mMouseIsOver ? mMouseOverColor : mColor;
  // A fully transparent colour hides the grip without turning it off: the hit test does not look
  // at colour.
  if (c.A == 0) return;
  g.FillTriangle(c, mRECT.L, mRECT.B, mRECT.R, mRECT.T, mRECT.R, mRECT.B);
}

void ICornerResizerControl::OnMouseDown(float, float, const IMouseMod&) {
  mDragging = true;
  // Has to come before any drag, since ResizeGestureTo ignores positions until the gesture has
  // started.
  if (GetUI() != nullptr) GetUI()->StartResizeGesture();
  SetDirty(false);
}

void ICornerResizerControl::OnMouseUp(float, float, const IMouseMod&) {
  mDragging = false;
  if (GetUI() != nullptr) GetUI()->EndResizeGesture();
  SetDirty(false);
}

void ICornerResizerControl::OnMouseDrag(float x, float y, float, float, const IMouseMod&) {
  if (GetUI() != nullptr) GetUI()->ResizeGestureTo(x, y);
}

void ICornerResizerControl::OnMouseDblClick(float, float, const IMouseMod&) {
  // A double click on the grip returns the editor to its natural size.
  if (IGraphics* g = GetUI()) g->Resize(g->Width(), g->Height(), 1.f);
}

void ICornerResizerControl::OnMouseOver(float x, float y, const IMouseMod& mod) { IControl::OnMouseOver(x, y, mod); }

void ICornerResizerControl::OnMouseOut() { IControl::OnMouseOut(); }

// Resize calls this on the grip even when the scale stayed the same, which keeps it in the corner
// after a pure size change.
void ICornerResizerControl::OnRescale() {
  if (IGraphics* g = GetUI()) SetTargetAndDrawRECTs(CornerOf(g->GetBounds(), mSize));
}

}  // namespace igraphics
}  // namespace iplug
