#pragma once

#include "IControl.h"

// The back panel's "Loop Octave Dir" selector: three segments showing a double
// arrow (both ways), an arrow up and an arrow down.
class WOctaveDir : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;

  WOctaveDir(const IRECT& bounds, int paramIdx);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  // The segment (0 both ways, 1 up, 2 down) a horizontal position falls in.
  int SegmentAt(float x) const;
};
