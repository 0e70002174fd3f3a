/*
 * Draws a knob caption whose wording and ink follow the repeat engine, polled by IsDirty so that a
 * switch repaints it.
 */
#include "WDecayLabel.h"

#include "ControlReads.h"
#include "IGraphics.h"
#include "TextFit.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IColor;
using iplug::igraphics::IText;

WDecayLabel::WDecayLabel(const IRECT& bounds, bool feedbackOnly) : IControl(bounds), mFeedbackOnly(feedbackOnly) {
  // A caption takes no presses, so they reach whatever lies beneath.
  SetIgnoreMouse(true);
}

const char* WDecayLabel::Caption() const {
  return mFeedbackOnly || !ControlReads::RepeatEngine(*this) ? "FEEDBACK" : "DECAY";
}

void WDecayLabel::Draw(IGraphics& g) {
  const bool engine = ControlReads::RepeatEngine(*this);
  // The feedback knob has no legacy counterpart and greys out; so does its caption.
  const IColor ink = mFeedbackOnly && !engine ? kInkLabel.WithAlpha(100) : kInkLabel;
  const IText style(14.f, ink, "Jost-SemiBold");
  DrawTextFitted(g, style, Caption(), mRECT);
}

bool WDecayLabel::IsDirty() {
  const bool engine = ControlReads::RepeatEngine(*this);
  // mLastNewEngine starts false, so an engine already on at the first check causes one extra
  // redraw.
  if (engine != mLastNewEngine) {
    mLastNewEngine = engine;
    return true;
  }
  return IControl::IsDirty();
}
