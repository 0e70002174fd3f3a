#pragma once

#include "WStripKnob.h"

// The back-panel "Loop Motion Rate" knob: usable only in LOOPS, greyed out
// (and deaf to the mouse) in the other modes.
class WLoopMotionRate : public WStripKnob {
 public:
  using WStripKnob::WStripKnob;

  bool IsDirty() override;
};
