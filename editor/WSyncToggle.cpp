/*
 * Flips a two-state value on each press and draws the thumb at one of two positions from the face
 * layout, which must outlive the control because only a pointer is kept.
 */
#include "WSyncToggle.h"

#include "IGraphics.h"
#include "VrindlesLayout.h"

WSyncToggle::WSyncToggle(const IRECT& bounds, int paramIdx, const IBitmap& thumb,
                         const VrindlesLayout::FaceLayout* layout)
    : IControl(bounds, paramIdx), IBitmapBase(thumb), mLayout(layout) {}

void WSyncToggle::OnMouseDown(float, float, const IMouseMod&) {
  SetValue(GetValue() > 0.5 ? 0.0 : 1.0);
  SetDirty(true);
}

void WSyncToggle::OnRescale() {
  if (IGraphics* g = GetUI()) RescaleBitmap(*g);
}

// Uses the same threshold as OnMouseDown, so each flip moves the thumb.
iplug::igraphics::IRECT WSyncToggle::ThumbRect() const { return mLayout->syncThumbs[GetValue() > 0.5 ? 1 : 0]; }

void WSyncToggle::Draw(IGraphics& g) { g.DrawBitmap(mBitmap, ThumbRect(), 1, &mBlend); }
