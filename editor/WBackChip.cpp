/*
 * Flips its parameter on a left press and draws it as a captioned chip, whose ink depends on the
 * repeat engine that IsDirty watches.
 */
#include "WBackChip.h"

#include "BackPanelInks.h"
#include "ControlReads.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IText;

WBackChip::WBackChip(const IRECT& bounds, int paramIdx, const char* label) : IControl(bounds, paramIdx), mLabel(label) {}

void WBackChip::OnMouseDown(float, float, const IMouseMod& mod) {
  if (!mod.L) return;
  SetValue(GetValue() > 0.5 ? 0.0 : 1.0);
  SetDirty(true);
}

void WBackChip::Draw(IGraphics& g) {
  BackPanelInks::DrawGround(g, mRECT);
  if (GetValue() > 0.5) BackPanelInks::DrawSelectedFace(g, mRECT);
  const IText style(13.f, ControlReads::RepeatEngine(*this) ? kInkLabel : BackPanelInks::kFaintInk, "Jost-SemiBold");
  g.DrawText(style, mLabel, mRECT, nullptr);
}

bool WBackChip::IsDirty() {
  const bool engine = ControlReads::RepeatEngine(*this);
  // The engine is not this chip's own parameter, so it is compared here; storing it gives one
  // redraw per change.
  if (engine != mLastEngine) {
    mLastEngine = engine;
    return true;
  }
  return IControl::IsDirty();
}
