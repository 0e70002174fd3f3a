#pragma once

#include "IBitmap.h"
#include "IControl.h"

class Vrindles;

// The LOOPS-only "FREEZE" toggle. Outside LOOPS it draws nothing and ignores
// the mouse, so presses reach the control below. While freezing is requested
// but the looper has not captured a loop yet, its lit face is half
// transparent; it turns opaque once the plug-in reports the frozen loop.
class WFreezeButton : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IBitmap = iplug::igraphics::IBitmap;

  WFreezeButton(const IRECT& bounds, int paramIdx, const IBitmap& offBitmap, const IBitmap& onBitmap,
                Vrindles* plug);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnRescale() override;
  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  IBitmap mOffBitmap;
  IBitmap mOnBitmap;
  Vrindles* mPlug;
  int mLastMode = -1;
  int mLastFrozen = -1;
};
