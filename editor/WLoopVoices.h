#pragma once

#include "IControl.h"

// The back panel's "Loop Voices" slider: six dots on a line, a handle on the
// chosen count and the count beside it. A press or a drag picks the dot
// nearest the pointer.
class WLoopVoices : public iplug::igraphics::IControl {
 public:
  using IGraphics = iplug::igraphics::IGraphics;
  using IRECT = iplug::igraphics::IRECT;
  using IMouseMod = iplug::igraphics::IMouseMod;

  WLoopVoices(const IRECT& bounds, int paramIdx);

  void OnMouseDown(float x, float y, const IMouseMod& mod) override;
  void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod) override;
  void Draw(IGraphics& g) override;

  // Sets and sends the voice count nearest the pointer's horizontal position.
  void Select(float x);
  // The voice count (1 to 6) a horizontal position picks.
  int CountAt(float x) const;

  // The first dot lies 13 points inside the left edge, the dots span 220 points.
  static constexpr float kLineInset = 13.f;
  static constexpr float kLineWidth = 220.f;
};
