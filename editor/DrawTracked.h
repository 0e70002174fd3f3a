#pragma once

#include <cstddef>

#include "IGraphics.h"
#include "IGraphicsStructs.h"

// Letter-spaced text: each character (one byte) is measured and drawn on its
// own, with a gap of tracking x text size between neighbours, and the run from
// the first character's left edge to the last one's right edge is centred on
// (cx, cy). Draws nothing for an empty text.
void DrawTracked(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text, float cx,
                 float cy, float tracking);

// The boxes DrawTracked draws the characters into, one per byte of text, at
// most maxBoxes; returns the number of characters laid out (0 when nothing
// would be drawn).
std::size_t TrackedCharBoxes(const iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style,
                             const char* text, float cx, float cy, float tracking, iplug::igraphics::IRECT* boxes,
                             std::size_t maxBoxes);

// The width of the run DrawTracked draws, from the first character's left
// edge to the last one's right edge; 0 when it would draw nothing.
float TrackedWidth(const iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                   float tracking);
