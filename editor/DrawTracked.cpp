/*
 * Lays out and draws letter-spaced text one byte at a time. Drawing, box lookup and width
 * measurement go through the same layout routine with different callbacks, so their positions
 * agree for equal arguments. That routine measures the whole run first to find its left edge, then
 * walks the text again and hands out one box per byte. Nothing is kept between calls.
 */
#include "DrawTracked.h"

using iplug::igraphics::EAlign;
using iplug::igraphics::EVAlign;
using iplug::igraphics::IGraphics;
using iplug::igraphics::IRECT;
using iplug::igraphics::IText;

namespace {

// The style every character is drawn with: left-aligned in its own box, so the
// box's left edge is the character's left edge.
IText CharStyle(const IText& style) {
  IText s = style;
  s.mAlign = EAlign::Near;
  s.mVAlign = EVAlign::Middle;
  return s;
}

float CharWidth(const IGraphics& g, const IText& style, char c) {
  const char one[2] = {c, '\0'};
  IRECT unused;
  return g.MeasureText(style, one, unused);
}

// Calls place(index, box) for each character; false when nothing is drawn.
template <typename Place>
bool LayOut(const IGraphics& g, const IText& charStyle, const char* text, float cx, float cy, float tracking,
            Place&& place) {
  if (text == nullptr || *text == '\0') return false;
  const float size = charStyle.mSize;
  const float gap = tracking * size;
  float total = 0.f;
  for (const char* p = text; *p != '\0'; ++p) total += CharWidth(g, charStyle, *p) + gap;
  if (total <= 0.f) return false;
  // The total counts a gap after the last character too, so one gap comes off before halving. With
  // widths 10 and 6, size 20 and tracking 0.1, the gap is 2, the total 20 and the run 18: the
  // boxes span cx-9 to cx+1 and cx+3 to cx+9.
  float x = cx - (total - gap) / 2.f;
  std::size_t i = 0;
  for (const char* p = text; *p != '\0'; ++p, ++i) {
    const float w = CharWidth(g, charStyle, *p);
    place(i, IRECT(x, cy - size, x + w, cy + size));
    x = x + w + gap;
  }
  return true;
}

}  // namespace

void DrawTracked(IGraphics& g, const IText& style, const char* text, float cx, float cy, float tracking) {
  const IText s = CharStyle(style);
  LayOut(g, s, text, cx, cy, tracking, [&](std::size_t i, const IRECT& box) {
    const char one[2] = {text[i], '\0'};
    g.DrawText(s, one, box, nullptr);
  });
}

std::size_t TrackedCharBoxes(const IGraphics& g, const IText& style, const char* text, float cx, float cy,
                             float tracking, IRECT* boxes, std::size_t maxBoxes) {
  std::size_t n = 0;
  const bool drawn = LayOut(g, CharStyle(style), text, cx, cy, tracking, [&](std::size_t i, const IRECT& box) {
    // Counting goes on past maxBoxes, so the result can exceed the number of boxes stored; a null
    // array just counts.
    if (i < maxBoxes && boxes != nullptr) boxes[i] = box;
    n = i + 1;
  });
  return drawn ? n : 0;
}

float TrackedWidth(const IGraphics& g, const IText& style, const char* text, float tracking) {
  float left = 0.f;
  float right = 0.f;
  const bool drawn = LayOut(g, CharStyle(style), text, 0.f, 0.f, tracking, [&](std::size_t i, const IRECT& box) {
    if (i == 0) left = box.L;
    right = box.R;
  });
  return drawn ? right - left : 0.f;
}
