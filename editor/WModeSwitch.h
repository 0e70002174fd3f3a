#pragma once

#include "IBitmap.h"
#include "IControl.h"

namespace VrindlesLayout {
struct FaceLayout;
}

// The face's three-position "MODE" switch (TREM, REPEAT, LOOPS): a press
// anywhere on it picks the stop nearest the pointer horizontally, and the
// thumb sits in the chosen stop.
class WModeSwitch : public iplug::igraphics::IControl, public iplug::igraphics::IBitmapBase {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IBitmap = iplug::igraphics::IBitmap;

  WModeSwitch(const IRECT& bounds, int paramIdx, const IBitmap& thumb, const VrindlesLayout::FaceLayout* layout);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnRescale() override;
  void Draw(IGraphics& g) override;

  // The stop (0 to 2) a press at horizontal position x selects; a pointer
  // exactly between two stops takes the lower one.
  int StopAt(float x) const;

  const VrindlesLayout::FaceLayout* mLayout;
};
