#include "TextFit.h"

#include <algorithm>

#include "DrawTracked.h"

using iplug::igraphics::IGraphics;
using iplug::igraphics::IRECT;
using iplug::igraphics::IText;

namespace {

// A text that must shrink is made this much narrower than its room: the
// smoothed edge of a glyph can reach a little past its advance, and a shrunk
// text has no space to spare at either end.
constexpr float kShrunkEdgeRoom = 1.f;

// Text widths grow in proportion to the size (the surface measures without
// hinting), so one proportional step lands on the width; the factor keeps
// the rounding of that step from landing a hair over it.
template <typename Measure>
float FittedSize(float size, float width, Measure&& widthAt) {
  float w = widthAt(size);
  if (!(w > width) || !(width > kShrunkEdgeRoom)) return size;
  const float target = width - kShrunkEdgeRoom;
  float s = size;
  for (int i = 0; i < 8 && w > target && s > 0.f; ++i) {
    s *= target / w * 0.999f;
    w = widthAt(s);
  }
  return s;
}

IText Sized(const IText& style, float size) {
  IText s = style;
  s.mSize = size;
  return s;
}

}  // namespace

float FittedTextSize(const IGraphics& g, const IText& style, const char* text, float width) {
  return FittedSize(style.mSize, width, [&](float size) {
    IRECT unused;
    return g.MeasureText(Sized(style, size), text, unused);
  });
}

float FittedTrackedSize(const IGraphics& g, const IText& style, const char* text, float tracking, float width) {
  return FittedSize(style.mSize, width,
                    [&](float size) { return TrackedWidth(g, Sized(style, size), text, tracking); });
}

void DrawTextFitted(IGraphics& g, const IText& style, const char* text, const IRECT& bounds) {
  g.DrawText(Sized(style, FittedTextSize(g, style, text, bounds.W())), text, bounds, nullptr);
}

void DrawTrackedFitted(IGraphics& g, const IText& style, const char* text, float cx, float cy, float tracking,
                       const IRECT& bounds) {
  const float room = 2.f * std::min(cx - bounds.L, bounds.R - cx);
  DrawTracked(g, Sized(style, FittedTrackedSize(g, style, text, tracking, room)), text, cx, cy, tracking);
}
