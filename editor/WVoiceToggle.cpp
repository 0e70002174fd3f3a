#include "WVoiceToggle.h"

#include "IGraphics.h"
#include "VrindlesLayout.h"
#include "WStripKnob.h"

WVoiceToggle::WVoiceToggle(const IRECT& bounds, int paramIdx, const IBitmap& thumb,
                           const VrindlesLayout::FaceLayout* layout)
    : IControl(bounds, paramIdx), IBitmapBase(thumb), mLayout(layout) {}

void WVoiceToggle::OnMouseDown(float, float, const IMouseMod&) {
  SetValue(GetValue() > 0.5 ? 0.0 : 1.0);
  SetDirty(true);
}

void WVoiceToggle::OnRescale() {
  if (IGraphics* g = GetUI()) RescaleBitmap(*g);
}

iplug::igraphics::IRECT WVoiceToggle::ThumbRect() const { return mLayout->voiceThumbs[GetValue() > 0.5 ? 1 : 0]; }

// The thumb image is the mode switch's; the voice slot is smaller, so it is
// stretched rather than placed.
void WVoiceToggle::Draw(IGraphics& g) { DrawStripFrame(g, mBitmap, ThumbRect(), 0.0, mBlend); }
