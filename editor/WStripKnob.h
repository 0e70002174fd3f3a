#pragma once

#include "IBitmap.h"
#include "IControl.h"
#include "IGraphics.h"

// Draws the filmstrip frame for position pos (0..1) stretched into rect. The
// strip's frames are counted from 1; a strip without usable frames draws
// nothing.
void DrawStripFrame(iplug::igraphics::IGraphics& g, const iplug::igraphics::IBitmap& strip,
                    const iplug::igraphics::IRECT& rect, double pos, iplug::igraphics::IBlend blend);

// The frame DrawStripFrame shows for a position on a strip of nFrames frames.
int StripFrameFor(double pos, int nFrames);

// A knob drawn from a filmstrip of frames stacked top to bottom. Vertical
// drags over a 120-point square at gearing 1.5 (full travel over 180 points,
// ten times finer with Shift or Control), the wheel; the pointer stays visible.
class WStripKnob : public iplug::igraphics::IKnobControlBase, public iplug::igraphics::IBitmapBase {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IBitmap = iplug::igraphics::IBitmap;

  WStripKnob(const IRECT& bounds, const IBitmap& strip, int paramIdx);

  void OnRescale() override;
  void Draw(IGraphics& g) override;
  IRECT GetKnobDragBounds() override;
};
