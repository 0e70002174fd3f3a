#pragma once

#include "IControl.h"

// A two-way choice of the back panel ("STEREO" / "MONO", "CLASSIC" / "LFO"):
// a press on either half selects that half's option.
class WBackChoice : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;

  // The captions are not copied; they must outlive the control (literals).
  WBackChoice(const IRECT& bounds, int paramIdx, const char* leftLabel, const char* rightLabel);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  const char* mLeftLabel;
  const char* mRightLabel;
};
