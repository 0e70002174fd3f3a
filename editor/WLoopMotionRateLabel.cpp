#include "WLoopMotionRateLabel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ControlReads.h"
#include "IGraphics.h"
#include "TextFit.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IColor;
using iplug::igraphics::IText;

WLoopMotionRateLabel::WLoopMotionRateLabel(const IRECT& bounds) : IControl(bounds) { SetIgnoreMouse(true); }

double WLoopMotionRateLabel::RateFor(double motionRate) {
  const double c = std::clamp(motionRate, 0.0, 1.0);
  return c <= 0.5 ? std::pow(2.0, 4.0 * c - 2.0) : std::pow(2.0, 6.0 * c - 3.0);
}

void WLoopMotionRateLabel::FormatRate(double motionRate, char* text, std::size_t size) {
  // U+00B7 MIDDLE DOT in UTF-8.
  std::snprintf(text, size, "RATE \xC2\xB7 %.2gx", RateFor(motionRate));
}

void WLoopMotionRateLabel::Draw(IGraphics& g) {
  char text[32];
  FormatRate(ControlReads::Plain(*this, vrindles::kLoopMotionRate), text, sizeof(text));
  const IColor ink = ControlReads::Mode(*this) == vrindles::kLoops ? kInkLabel : kInkLabel.WithAlpha(110);
  const IText style(14.f, ink, "Jost-SemiBold");
  DrawTextFitted(g, style, text, mRECT);
}

// The text follows a knob on another control and the mode; redrawing this
// small label every frame is cheaper than tracking both.
bool WLoopMotionRateLabel::IsDirty() { return true; }
