/*
 * Draws and handles a button whose value is 1 while on and 0 while off. IsActive gates both
 * presses and drawing. IsDirty does more than report: on each poll it ends a press whose mode has
 * gone and switches mouse handling on or off to match the mode. A momentary press sets mPressed,
 * and Release clears it on mouse-up, on mouse-out or from that poll.
 */
#include "WRepeatButton.h"

#include "IGraphics.h"
#include "Params.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IColor;
using iplug::igraphics::IText;

namespace {

constexpr IColor kLitFill(255, 234, 190, 120);
constexpr IColor kRestFill(255, 237, 221, 187);

double PlugPlain(const Vrindles* plug, int paramIdx) {
  if (plug == nullptr) return 0.0;
  const iplug::IParam* param = plug->GetParam(paramIdx);
  return param != nullptr ? param->Value() : 0.0;
}

}  // namespace

WRepeatButton::WRepeatButton(const IRECT& bounds, int paramIdx, const char* label, Vrindles* plug, bool momentary)
    : IControl(bounds, paramIdx), mLabel(label), mPlug(plug), mMomentary(momentary) {}

bool WRepeatButton::IsActive() const {
  if (mPlug == nullptr) return false;
  return static_cast<int>(PlugPlain(mPlug, vrindles::kMode)) == vrindles::kRepeat &&
         PlugPlain(mPlug, vrindles::kRepeatEngine) >= 0.5;
}

void WRepeatButton::Release() {
  mPressed = false;
  SetValue(0.0);
  // Marking the control dirty also sends the 0 to the linked parameter; without it the hold would
  // end only on screen.
  SetDirty(true);
}

void WRepeatButton::OnMouseDown(float, float, const IMouseMod& mod) {
  if (!IsActive() || !mod.L) return;
  // Only a momentary press counts as held, so mouse-up leaves a latched value alone.
  mPressed = mMomentary;
  SetValue(mMomentary ? 1.0 : (GetValue() > 0.5 ? 0.0 : 1.0));
  SetDirty(true);
}

void WRepeatButton::OnMouseUp(float, float, const IMouseMod&) {
  if (mPressed) Release();
}

void WRepeatButton::OnMouseOut() {
  if (mMomentary && mPressed) Release();
  IControl::OnMouseOut();
}

bool WRepeatButton::IsDirty() {
  const bool active = IsActive();
  // A hold must not outlive its mode: automation may leave REPEAT mid-press.
  if (!active && mPressed) Release();
  SetIgnoreMouse(!active);
  const bool indicator = mPlug != nullptr && mPlug->mRepeatActiveIndicator.load(std::memory_order_relaxed);
  // The key runs from 0 to 3, for example 3 when active with the indicator lit. mLastState starts
  // at -1, which no key equals, so the first poll asks for a redraw.
  const int key = (active ? 1 : 0) + 2 * (indicator ? 1 : 0);
  if (key != mLastState) {
    mLastState = key;
    return true;
  }
  return IControl::IsDirty();
}

void WRepeatButton::Draw(IGraphics& g) {
  if (!IsActive()) return;
  g.FillRoundRect(GetValue() > 0.5 ? kLitFill : kRestFill, mRECT, 10.f);
  g.DrawRoundRect(kInkLabel, mRECT, 10.f, nullptr, 1.f);
  const IText style(12.f, kInkLabel, "Jost-SemiBold");
  g.DrawText(style, mLabel, mRECT, nullptr);
}
