#pragma once

#include "IControl.h"

// Either the face caption of the repeat section ("REPEAT" for the repeat
// engine, "ECHO" for the legacy echo) or, on the back, the number of repeats
// of whichever engine is selected.
class WRepeatLabel : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;

  // anchorX, anchorY: the caption's centre (used only without the count).
  WRepeatLabel(const IRECT& bounds, bool showCount, float anchorX = 0.f, float anchorY = 0.f);

  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // The count shown: "Repeat Count" with the repeat engine, else "Legacy Echo
  // Repeats", to the nearest whole number.
  int Count() const;
  // The redraw key: the count, plus 1000 with the repeat engine, so a change
  // of engine redraws even when both counts agree.
  int Key() const;

  bool mShowCount;
  float mAnchor[2];
  int mLastKey = -1;
};
