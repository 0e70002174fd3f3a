#pragma once

#include "WStripKnob.h"

// A back-panel knob of the repeat engine that shows a parameter of the legacy
// echo while that engine is selected, or greys out when the legacy echo has
// no counterpart.
class WRepeatKnob : public WStripKnob {
 public:
  WRepeatKnob(const IRECT& bounds, const IBitmap& strip, int repeatParam, int legacyParam);

  bool IsDirty() override;

  int mRepeatParam;
  int mLegacyParam;
};
