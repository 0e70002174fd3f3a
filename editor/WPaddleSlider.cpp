/*
 * Adds relative vertical drags to the control's value and draws the thumb at the height that value
 * gives.
 */
#include "WPaddleSlider.h"

#include <algorithm>

#include "IGraphics.h"

WPaddleSlider::WPaddleSlider(const VrindlesLayout::PaddleSpec& spec, int paramIdx, const IBitmap& bitmap)
    : IControl(spec.bounds, paramIdx), IBitmapBase(bitmap), mSpec(spec) {}

void WPaddleSlider::OnMouseDrag(float, float, float, float dY, const IMouseMod& mod) {
  const float travel = mSpec.bottomY - mSpec.topY;
  // Guards the division below against a spec without travel.
  if (travel <= 0.f) return;
  // Shift or Ctrl slows the drag to a quarter.
  const double factor = mod.S || mod.C ? 0.25 : 1.0;
  const float moved = dY / travel;
  SetValue(std::clamp(GetValue() - static_cast<double>(moved) * factor, 0.0, 1.0));
  SetDirty(true);
}

void WPaddleSlider::OnRescale() {
  if (IGraphics* g = GetUI()) RescaleBitmap(*g);
}

iplug::igraphics::IRECT WPaddleSlider::ThumbRect() const {
  const float v = static_cast<float>(std::clamp(GetValue(), 0.0, 1.0));
  // With topY 10 and bottomY 110, a value of 0.25 puts the thumb's top at 85.
  const float y = (mSpec.topY - mSpec.bottomY) * v + mSpec.bottomY;
  return IRECT(mSpec.thumbX, y, mSpec.thumbX + mSpec.thumbW, y + mSpec.thumbH);
}

void WPaddleSlider::Draw(IGraphics& g) { g.DrawBitmap(mBitmap, ThumbRect(), 1, &mBlend); }
