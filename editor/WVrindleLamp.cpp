/*
 * Paints a lamp from three circles whose opacity follows the control's value; centre and radius
 * are read from the layout at each draw.
 */
#include "WVrindleLamp.h"

#include <algorithm>

#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::EBlend;
using iplug::igraphics::IBlend;

WVrindleLamp::WVrindleLamp(const IRECT& bounds, int paramIdx, const VrindlesLayout::FaceLayout* layout)
    : IControl(bounds, paramIdx), mLayout(layout) {
  SetIgnoreMouse(true);
}

// Never fully dark, so the lamp reads as a lamp at "CHAOS" 0.
float WVrindleLamp::GlowFor(double value) { return static_cast<float>(value) * 0.82f + 0.18f; }

void WVrindleLamp::Draw(IGraphics& g) {
  const float a = GlowFor(GetValue());
  const float cx = mLayout->lampCentre.x;
  const float cy = mLayout->lampCentre.y;
  const float r = mLayout->lampRadius;
  // A value of 0.5 gives a glow of 0.59, so the halo blends at about 0.27 and the body at 0.59.
  const IBlend halo(EBlend::Default, std::clamp(0.45f * a, 0.f, 1.f));
  const IBlend body(EBlend::Default, std::clamp(a, 0.f, 1.f));
  g.FillCircle(kLampRim, cx, cy, r + 4.f, &halo);
  g.FillCircle(kLampRim, cx, cy, r, &body);
  // The core sits up and to the left, yet reaches only about 0.87 r from the centre, inside the
  // body.
  g.FillCircle(kLampCore, cx - 0.3f * r, cy - 0.3f * r, 0.45f * r, &body);
}
