#pragma once

#include <functional>

#include "IControl.h"

namespace iplug {
class IParam;
}

// A number in a recessed well, letter-spaced, formatted by a function of the
// linked parameter (the back panel's "Chaos Seed" well). Redrawn when the kit
// hands it a new value.
class WWellText : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  // Writes the text for the parameter (null when none) into the buffer.
  using Formatter = std::function<void(const iplug::IParam* param, char* buffer, int size)>;

  WWellText(const IRECT& bounds, int paramIdx, Formatter formatter, float fontSize, float tracking);

  void Draw(IGraphics& g) override;

  // The text Draw shows.
  void Text(char (&buffer)[16]) const;

  Formatter mFormatter;
  float mFontSize;
  float mTracking;
};
