#pragma once

#include <cstddef>

#include "IControl.h"

// The text under the "Loop Motion Rate" knob: the motion rate as a factor
// ("RATE · 2.8x"), dimmed outside LOOPS. Drawn at every frame.
class WLoopMotionRateLabel : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  explicit WLoopMotionRateLabel(const IRECT& bounds);

  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // 0.25 at 0, 1 at 0.5, 8 at 1: two octaves below the middle, three above.
  static double RateFor(double motionRate);
  // The label text for a "Loop Motion Rate" value, into at most size bytes.
  static void FormatRate(double motionRate, char* text, std::size_t size);
};
