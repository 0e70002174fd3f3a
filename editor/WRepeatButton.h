#pragma once

#include "IControl.h"

class Vrindles;

// The REPEAT section's "HOLD" (momentary, held only while pressed) and
// "LATCH" (toggles) buttons. They exist only in REPEAT with the repeat engine
// selected: otherwise they draw nothing and let presses through to the
// controls below (the freeze button shares HOLD's rectangle).
class WRepeatButton : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;

  // label is not copied; it must outlive the button (a string literal).
  WRepeatButton(const IRECT& bounds, int paramIdx, const char* label, Vrindles* plug, bool momentary);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseUp(float x, float y, const IMouseMod& mod) override;
  void OnMouseOut() override;
  void Draw(IGraphics& g) override;
  bool IsDirty() override;

  // REPEAT with the repeat engine selected.
  bool IsActive() const;

  const char* mLabel;
  Vrindles* mPlug;
  bool mMomentary;
  bool mPressed = false;
  int mLastState = -1;

 private:
  void Release();
};
