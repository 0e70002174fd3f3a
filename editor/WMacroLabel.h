#pragma once

#include "IControl.h"

namespace VrindlesLayout {
struct FaceLayout;
}

// The caption above the MACRO knob: what the knob stands for in the present
// mode ("RATE", "TIME" or "LENGTH"). Display only; it ignores the mouse.
class WMacroLabel : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  WMacroLabel(const IRECT& bounds, const VrindlesLayout::FaceLayout* layout);

  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // The caption for a mode; "RATE" also stands for a control without a delegate.
  static const char* CaptionFor(int mode);

  const VrindlesLayout::FaceLayout* mLayout;
  int mLastMode = -1;
};
