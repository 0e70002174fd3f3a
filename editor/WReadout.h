#pragma once

#include "IControl.h"

class Vrindles;

// The face's value readout: what the MACRO knob stands for at present, as a
// rate ("4.0 Hz"), a time ("0.50 s"), a tempo division ("1/4.") or, when the
// time is held to its limit under a division, the time with "MAX" or "MIN".
// Display only; it ignores the mouse.
class WReadout : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  WReadout(const IRECT& bounds, Vrindles* plug);

  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // Writes the readout text (at most 31 characters and the terminating zero).
  void Format(char (&text)[32]) const;

  Vrindles* mPlug;
  char mLastText[32] = {};
};
