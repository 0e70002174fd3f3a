/*
 * Toggles the freeze parameter and draws it from two bitmaps, while IsDirty polls the plug-in's
 * mode and frozen flag to decide on redraws and on whether presses are taken.
 */
#include "WFreezeButton.h"

#include "DrawTracked.h"
#include "IGraphics.h"
#include "Params.h"
#include "Vrindles.h"
#include "VrindlesLayout.h"

using iplug::igraphics::EBlend;
using iplug::igraphics::IBlend;
using iplug::igraphics::IColor;
using iplug::igraphics::IText;

namespace {

int PlugMode(const Vrindles* plug) {
  if (plug == nullptr) return 0;
  const iplug::IParam* param = plug->GetParam(vrindles::kMode);
  return param != nullptr ? static_cast<int>(param->Value()) : 0;
}

int PlugFrozen(const Vrindles* plug) {
  // Relaxed order is enough, as the flag just picks an opacity and guards no other data.
  return plug != nullptr && plug->mFrozenIndicator.load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

WFreezeButton::WFreezeButton(const IRECT& bounds, int paramIdx, const IBitmap& offBitmap, const IBitmap& onBitmap,
                             Vrindles* plug)
    : IControl(bounds, paramIdx), mOffBitmap(offBitmap), mOnBitmap(onBitmap), mPlug(plug) {
  // Until the first frame has seen the mode, the button may not be on show.
  SetIgnoreMouse(true);
}

void WFreezeButton::OnMouseDown(float, float, const IMouseMod&) {
  SetValue(GetValue() > 0.5 ? 0.0 : 1.0);
  SetDirty(true);
}

// Fetches both bitmaps again for the new scale.
void WFreezeButton::OnRescale() {
  if (IGraphics* g = GetUI()) {
    mOffBitmap = g->GetScaledBitmap(mOffBitmap);
    mOnBitmap = g->GetScaledBitmap(mOnBitmap);
  }
}

void WFreezeButton::Draw(IGraphics& g) {
  if (mPlug == nullptr || PlugMode(mPlug) != vrindles::kLoops) return;
  // The off face goes down first, so it shows through the half-transparent lit one.
  g.DrawBitmap(mOffBitmap, mRECT, 1, &mBlend);
  IColor caption = kInkLabel;
  if (GetValue() > 0.5) {
    const IBlend lit(EBlend::Default, PlugFrozen(mPlug) != 0 ? 1.f : 0.5f);
    g.DrawBitmap(mOnBitmap, mRECT, 1, &lit);
    caption = kInkFreezeLit;
  }
  const IText style(10.f, caption, "Jost-SemiBold");
  DrawTracked(g, style, "FREEZE", mRECT.MW(), mRECT.MH(), 0.24f);
}

bool WFreezeButton::IsDirty() {
  const int mode = PlugMode(mPlug);
  const int frozen = PlugFrozen(mPlug);
  // mLastFrozen starts at -1, which PlugFrozen cannot return, so the first check gets past this
  // line and sets the mouse state.
  if (mode == mLastMode && frozen == mLastFrozen) return IControl::IsDirty();
  mLastMode = mode;
  mLastFrozen = frozen;
  SetIgnoreMouse(mode != vrindles::kLoops);
  return true;
}
