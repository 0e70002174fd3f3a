#pragma once

#include "IControl.h"

// A captioned on/off chip of the back panel ("GAPLESS" on "Repeat Gapless").
// Its caption dims while the legacy echo is selected, which ignores the
// setting; the chip stays clickable.
class WBackChip : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;

  // label is not copied; it must outlive the chip (a string literal).
  WBackChip(const IRECT& bounds, int paramIdx, const char* label);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  const char* mLabel;
  // Starts true, so a first frame with the legacy echo redraws the chip dimmed.
  bool mLastEngine = true;
};
