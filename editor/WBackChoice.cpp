/*
 * Splits its bounds into two halves, sets 0 or 1 by the half pressed, and draws the selected face
 * behind that half's caption.
 */
#include "WBackChoice.h"

#include "BackPanelInks.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IRECT;
using iplug::igraphics::IText;

WBackChoice::WBackChoice(const IRECT& bounds, int paramIdx, const char* leftLabel, const char* rightLabel)
    : IControl(bounds, paramIdx), mLeftLabel(leftLabel), mRightLabel(rightLabel) {}

void WBackChoice::OnMouseDown(float x, float, const IMouseMod& mod) {
  if (!mod.L) return;
  // Bounds of 160..278 give 219; a press at 219 counts as right. Pressing the selected half again
  // changes nothing.
  const float mid = (mRECT.L + mRECT.R) / 2.f;
  SetValue(x >= mid ? 1.0 : 0.0);
  SetDirty(true);
}

void WBackChoice::Draw(IGraphics& g) {
  const float mid = (mRECT.L + mRECT.R) / 2.f;
  const IRECT left(mRECT.L, mRECT.T, mid, mRECT.B);
  const IRECT right(mid, mRECT.T, mRECT.R, mRECT.B);
  BackPanelInks::DrawGround(g, mRECT);
  BackPanelInks::DrawSelectedFace(g, GetValue() > 0.5 ? right : left);
  const IText style(12.f, kInkLabel, "Jost-SemiBold");
  g.DrawText(style, mLeftLabel, left, nullptr);
  g.DrawText(style, mRightLabel, right, nullptr);
}
