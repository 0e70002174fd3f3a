/*
 * A three-way selector that stores its segment as a normalized value of 0, 0.5 or 1. A left press
 * turns the pointer position into a segment, and Draw turns the value back into one to highlight
 * it.
 */
#include "WOctaveDir.h"

#include <algorithm>
#include <cmath>

#include "BackPanelInks.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IRECT;

WOctaveDir::WOctaveDir(const IRECT& bounds, int paramIdx) : IControl(bounds, paramIdx) {}

int WOctaveDir::SegmentAt(float x) const {
  // On a control 300 wide, x at 150 gives 1.5 and so segment 1; the right edge gives 3, which the
  // clamp brings back to 2.
  const float third = (x - mRECT.L) / (mRECT.R - mRECT.L) * 3.f;
  return std::clamp(static_cast<int>(third), 0, 2);
}

void WOctaveDir::OnMouseDown(float x, float, const IMouseMod& mod) {
  if (!mod.L) return;
  SetValue(SegmentAt(x) * 0.5);
  SetDirty(true);
}

void WOctaveDir::Draw(IGraphics& g) {
  BackPanelInks::DrawGround(g, mRECT);
  const float s = (mRECT.R - mRECT.L) / 3.f;
  const long selected = std::lround(GetValue() * 2.0);
  constexpr float kThickness = 1.5f;
  for (int i = 0; i < 3; ++i) {
    const float l = mRECT.L + static_cast<float>(i) * s;
    // The right edge uses the same formula as the next segment's left edge, so neighbours meet
    // without a gap.
    const IRECT segment(l, mRECT.T, mRECT.L + static_cast<float>(i + 1) * s, mRECT.B);
    if (i == selected) BackPanelInks::DrawSelectedFace(g, segment);
    const float cx = segment.MW();
    const float cy = segment.MH();
    g.DrawLine(kInkLabel, cx, cy - 6.f, cx, cy + 6.f, nullptr, kThickness);
    if (i != 2) {  // both ways and up: a head at the top
      g.DrawLine(kInkLabel, cx - 3.5f, cy - 2.5f, cx, cy - 6.f, nullptr, kThickness);
      g.DrawLine(kInkLabel, cx + 3.5f, cy - 2.5f, cx, cy - 6.f, nullptr, kThickness);
    }
    if (i != 1) {  // both ways and down: a head at the bottom
      g.DrawLine(kInkLabel, cx - 3.5f, cy + 2.5f, cx, cy + 6.f, nullptr, kThickness);
      g.DrawLine(kInkLabel, cx + 3.5f, cy + 2.5f, cx, cy + 6.f, nullptr, kThickness);
    }
  }
}
