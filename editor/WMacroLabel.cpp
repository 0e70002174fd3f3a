/*
 * Draws a caption picked from the present mode; with no parameter bound to it, the label polls
 * that mode in IsDirty to learn when to redraw.
 */
#include "WMacroLabel.h"

#include "ControlReads.h"
#include "TextFit.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IText;

WMacroLabel::WMacroLabel(const IRECT& bounds, const VrindlesLayout::FaceLayout* layout)
    : IControl(bounds), mLayout(layout) {
  SetIgnoreMouse(true);
}

// Any mode other than the two tested gets "LENGTH".
const char* WMacroLabel::CaptionFor(int mode) {
  if (mode == vrindles::kTrem) return "RATE";
  if (mode == vrindles::kRepeat) return "TIME";
  return "LENGTH";
}

void WMacroLabel::Draw(IGraphics& g) {
  const char* caption = GetDelegate() != nullptr ? CaptionFor(ControlReads::Mode(*this)) : "RATE";
  const IText style(13.f, kInkLabel, "Jost-SemiBold");
  // The caption's optical centre sits a little above the layout's anchor.
  const VrindlesLayout::Point anchor = mLayout->macroCaption;
  DrawTrackedFitted(g, style, caption, anchor.x, anchor.y - 4.55f, 0.18f, mRECT);
}

bool WMacroLabel::IsDirty() {
  const int mode = GetDelegate() != nullptr ? ControlReads::Mode(*this) : 0;
  // mLastMode starts at -1, which no valid mode equals, so the first check redraws.
  if (mode != mLastMode) {
    mLastMode = mode;
    return true;
  }
  return IControl::IsDirty();
}
