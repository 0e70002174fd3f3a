/*
 * Maps a position to a filmstrip frame and draws that frame stretched into a rectangle. The knob
 * adds little to these two functions: it hands them its value and bounds, and leaves the dragging
 * to the kit's knob base.
 */
#include "WStripKnob.h"

#include <algorithm>

using iplug::igraphics::EDirection;
using iplug::igraphics::IBitmap;
using iplug::igraphics::IBlend;
using iplug::igraphics::IGraphics;
using iplug::igraphics::IRECT;

int StripFrameFor(double pos, int nFrames) {
  if (nFrames < 2) return 1;
  // Bounded before the cast: a wild position must not overflow the integer.
  const double k = std::clamp(pos * (nFrames - 1) + 0.5, -1.0, static_cast<double>(nFrames));
  // With 101 frames, position 0.5 gives k = 50.5, cut to 50, so frame 51; position 1 gives frame
  // 101.
  return std::min(std::max(static_cast<int>(k), 0) + 1, nFrames);
}

void DrawStripFrame(IGraphics& g, const IBitmap& strip, const IRECT& rect, double pos, IBlend blend) {
  if (!strip.IsValid()) return;
  const int n = strip.N();
  const int frame = StripFrameFor(pos, n);
  const int frameW = strip.GetFramesAreHorizontal() ? strip.W() / n : strip.W();
  const int frameH = strip.GetFramesAreHorizontal() ? strip.H() : strip.H() / n;
  if (frameW <= 0 || frameH <= 0) return;
  const float fw = static_cast<float>(frameW);
  const float fh = static_cast<float>(frameH);
  g.PathTransformSave();
  // The frame is drawn at its own size from the origin, and the transform moves and stretches it:
  // a frame 100 wide in a rectangle 50 wide is scaled by 0.5. The save and restore around it keep
  // later drawing unaffected.
  g.PathTransformTranslate(rect.L, rect.T);
  g.PathTransformScale((rect.R - rect.L) / fw, (rect.B - rect.T) / fh);
  g.DrawBitmap(strip, IRECT(0.f, 0.f, fw, fh), frame, &blend);
  g.PathTransformRestore();
}

WStripKnob::WStripKnob(const IRECT& bounds, const IBitmap& strip, int paramIdx)
    : IKnobControlBase(bounds, paramIdx, EDirection::Vertical, 1.5), IBitmapBase(strip) {
  // The kit's knob base would hide the pointer while dragging.
  mHideCursorOnDrag = false;
}

void WStripKnob::OnRescale() {
  if (IGraphics* g = GetUI()) RescaleBitmap(*g);
}

void WStripKnob::Draw(IGraphics& g) { DrawStripFrame(g, mBitmap, mRECT, GetValue(), mBlend); }

IRECT WStripKnob::GetKnobDragBounds() {
  const float cx = mRECT.MW();
  const float cy = mRECT.MH();
  // The square does not depend on the knob's size, so small and large knobs turn equally fast.
  return IRECT(cx - 60.f, cy - 60.f, cx + 60.f, cy + 60.f);
}
