#pragma once

#include "IBitmap.h"
#include "IControl.h"

namespace VrindlesLayout {
struct FaceLayout;
}

// The "Drive Voice" toggle ("OD" / "FUZZ") under the DRIVE knob: every press
// flips it; its thumb is stretched into the thumb rectangle of the value.
class WVoiceToggle : public iplug::igraphics::IControl, public iplug::igraphics::IBitmapBase {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IBitmap = iplug::igraphics::IBitmap;

  WVoiceToggle(const IRECT& bounds, int paramIdx, const IBitmap& thumb, const VrindlesLayout::FaceLayout* layout);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnRescale() override;
  void Draw(IGraphics& g) override;

  // The rectangle the thumb is drawn into for the present value.
  IRECT ThumbRect() const;

  const VrindlesLayout::FaceLayout* mLayout;
};
