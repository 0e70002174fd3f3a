#pragma once

#include "IBitmap.h"
#include "IControl.h"

namespace VrindlesLayout {
struct FaceLayout;
}

// The "Sync" toggle beside the readout: every press flips it; its thumb is
// drawn unscaled at the thumb position of the value.
class WSyncToggle : public iplug::igraphics::IControl, public iplug::igraphics::IBitmapBase {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IBitmap = iplug::igraphics::IBitmap;

  WSyncToggle(const IRECT& bounds, int paramIdx, const IBitmap& thumb, const VrindlesLayout::FaceLayout* layout);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnRescale() override;
  void Draw(IGraphics& g) override;

  // The rectangle whose top-left corner the thumb is drawn from.
  IRECT ThumbRect() const;

  const VrindlesLayout::FaceLayout* mLayout;
};
