/*
 * Picks one to six voices on a dotted line. Presses and drags go through Select, which turns x
 * into a count and stores it normalised; Draw reads the plain value back to place the handle and
 * the number.
 */
#include "WLoopVoices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "BackPanelInks.h"
#include "ControlReads.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IRECT;
using iplug::igraphics::IText;

WLoopVoices::WLoopVoices(const IRECT& bounds, int paramIdx) : IControl(bounds, paramIdx) {}

int WLoopVoices::CountAt(float x) const {
  const float fromFirstDot = x - (mRECT.L + kLineInset);
  // Clamping lets a drag run past either end. At 100 points from the first dot, t * 5 is about
  // 2.27, which rounds to 2 and gives 3 voices.
  const double t = std::clamp(static_cast<double>(fromFirstDot) / 220.0, 0.0, 1.0);
  return static_cast<int>(std::lround(t * 5.0)) + 1;
}

void WLoopVoices::Select(float x) {
  const int n = CountAt(x);
  const iplug::IParam* param = GetParam();
  // Without a parameter, counts 1..6 are spread evenly over 0..1.
  SetValue(param != nullptr ? ControlReads::Normalized(*param, n) : (n - 1) / 5.0);
  SetDirty(true);
}

void WLoopVoices::OnMouseDown(float x, float, const IMouseMod& mod) {
  if (mod.L) Select(x);
}

void WLoopVoices::OnMouseDrag(float x, float, float, float, const IMouseMod&) { Select(x); }

void WLoopVoices::Draw(IGraphics& g) {
  const float x0 = mRECT.L + kLineInset;
  const float x1 = mRECT.L + kLineInset + kLineWidth;
  const float w = x1 - x0;
  const float y = mRECT.T + 14.f;
  g.DrawLine(kInkLabel, x0, y, x1, y, nullptr, 2.f);
  for (int i = 0; i <= 5; ++i) g.FillCircle(kInkLabel, x0 + static_cast<float>(i) * w / 5.f, y, 2.f);

  const int n = static_cast<int>(ControlReads::Plain(*this, GetParamIdx()));
  // One voice sits on the first dot; three sit two fifths along.
  const float hx = x0 + static_cast<float>(n - 1) * w / 5.f;
  const IRECT handle(hx - 9.f, y - 10.f, hx + 9.f, y + 10.f);
  g.FillRoundRect(BackPanelInks::kSelectedFace, handle, 5.f);
  g.DrawRoundRect(kInkLabel, handle, 5.f, nullptr, 1.f);

  char text[8];
  std::snprintf(text, sizeof(text), "%d", n);
  const IText style(15.f, kInkLabel, "Jost-Medium");
  g.DrawText(style, text, IRECT(mRECT.L + 245.f, mRECT.T, mRECT.L + 280.f, mRECT.B), nullptr);
}
