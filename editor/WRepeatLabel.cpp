/*
 * Draws either a repeat count or the section caption, read through ControlReads because the
 * control is linked to no parameter itself. IsDirty asks for a redraw when Key changes, in the
 * caption form too, where a new count merely repaints the same word.
 */
#include "WRepeatLabel.h"

#include <cmath>
#include <cstdio>

#include "ControlReads.h"
#include "TextFit.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IText;

WRepeatLabel::WRepeatLabel(const IRECT& bounds, bool showCount, float anchorX, float anchorY)
    : IControl(bounds), mShowCount(showCount), mAnchor{anchorX, anchorY} {
  SetIgnoreMouse(true);
}

int WRepeatLabel::Count() const {
  const int param = ControlReads::RepeatEngine(*this) ? vrindles::kRepeatCount : vrindles::kLegacyEchoRepeats;
  // Rounds rather than truncates, so 3.9999 shows as 4.
  return static_cast<int>(std::lround(ControlReads::Plain(*this, param)));
}

// Four repeats give 1004 with the repeat engine and 4 with the legacy echo; the two ranges stay
// apart while counts are below 1000.
int WRepeatLabel::Key() const { return Count() + (ControlReads::RepeatEngine(*this) ? 1000 : 0); }

void WRepeatLabel::Draw(IGraphics& g) {
  if (mShowCount) {
    char text[32];
    std::snprintf(text, sizeof(text), "%d", Count());
    const IText style(18.f, kInkLabel, "Jost-Medium");
    DrawTrackedFitted(g, style, text, mRECT.MW(), mRECT.MH(), 0.f, mRECT);
  } else {
    const IText style(11.f, kInkLabel, "Jost-SemiBold");
    DrawTrackedFitted(g, style, ControlReads::RepeatEngine(*this) ? "REPEAT" : "ECHO", mAnchor[0], mAnchor[1], 0.18f,
                      mRECT);
  }
}

bool WRepeatLabel::IsDirty() {
  const int key = Key();
  if (key != mLastKey) {
    mLastKey = key;
    return true;
  }
  return IControl::IsDirty();
}
