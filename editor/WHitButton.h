#pragma once

#include "IControl.h"

// An invisible click area that runs its action on any press (left or right:
// it has no parameter, so the kit never turns a right press into a context
// menu request). The panel flips and the seed step are built on it.
class WHitButton : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;
  using IActionFunction = iplug::igraphics::IActionFunction;

  WHitButton(const IRECT& bounds, IActionFunction action);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;
};
