#pragma once

#include "IBitmap.h"
#include "IControl.h"
#include "VrindlesLayout.h"

// One of the back panel's four dirt-trim paddles: a bitmap thumb that slides
// vertically between its top (value 1) and bottom (value 0) positions as the
// pointer is dragged; dragging down lowers the trim.
class WPaddleSlider : public iplug::igraphics::IControl, public iplug::igraphics::IBitmapBase {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IBitmap = iplug::igraphics::IBitmap;

  WPaddleSlider(const VrindlesLayout::PaddleSpec& spec, int paramIdx, const IBitmap& bitmap);

  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void OnRescale() override;
  void Draw(IGraphics& g) override;

  // The rectangle the thumb is drawn into for the present value.
  IRECT ThumbRect() const;

  VrindlesLayout::PaddleSpec mSpec;
};
