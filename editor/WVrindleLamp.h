#pragma once

#include "IControl.h"

namespace VrindlesLayout {
struct FaceLayout;
}

// The modulation lamp beside the readout: it glows brighter with "CHAOS".
// It follows the kit's dirty flag, which the kit sets whenever "CHAOS" moves.
class WVrindleLamp : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  WVrindleLamp(const IRECT& bounds, int paramIdx, const VrindlesLayout::FaceLayout* layout);

  void Draw(IGraphics& g) override;

  // The lamp's opacity for a "CHAOS" value: 0.18 at 0, 1 at 1.
  static float GlowFor(double value);

  const VrindlesLayout::FaceLayout* mLayout;
};
