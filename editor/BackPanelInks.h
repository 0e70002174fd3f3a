#pragma once

#include "IGraphics.h"
#include "IGraphicsStructs.h"

// The look shared by the back panel's vector selectors: a rounded ground and,
// on the chosen option, a lighter raised face.
namespace BackPanelInks {

inline constexpr iplug::igraphics::IColor kGround(255, 223, 207, 171);
inline constexpr iplug::igraphics::IColor kSelectedFace(255, 250, 242, 222);
// The label ink at alpha 110.
inline constexpr iplug::igraphics::IColor kFaintInk(110, 107, 82, 54);
inline constexpr float kGroundRadius = 8.f;
inline constexpr float kFaceRadius = 6.f;

inline void DrawGround(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& r) {
  g.FillRoundRect(kGround, r, kGroundRadius);
}

// The face sits 2 points inside the option it marks.
inline void DrawSelectedFace(iplug::igraphics::IGraphics& g, const iplug::igraphics::IRECT& option) {
  const iplug::igraphics::IRECT face = option.GetPadded(-2.f);
  g.FillRoundRect(kSelectedFace, face, kFaceRadius);
  g.DrawRoundRect(kFaintInk, face, kFaceRadius, nullptr, 0.75f);
}

}  // namespace BackPanelInks
