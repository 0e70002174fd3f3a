#pragma once

#include "IGraphics.h"
#include "IGraphicsStructs.h"

// Labels whose texts change with the values they show: each text is drawn at
// its style's size when it fits the room it has, and only when it does not at
// the largest size that does, so no value is cut off by the rectangle.

// The style's size when the text is at most `width` wide at it; otherwise the
// largest size (to within a thousandth) at which it is a point narrower, so
// the glyphs' smoothed edges stay clear of the ends.
float FittedTextSize(const iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                     float width);
// The same for letter-spaced text as DrawTracked lays it out.
float FittedTrackedSize(const iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                        float tracking, float width);

// DrawText into the bounds, within their width.
void DrawTextFitted(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text,
                    const iplug::igraphics::IRECT& bounds);
// DrawTracked centred on (cx, cy), within the bounds' width: the room is twice
// the distance from the centre to the nearer side.
void DrawTrackedFitted(iplug::igraphics::IGraphics& g, const iplug::igraphics::IText& style, const char* text, float cx,
                       float cy, float tracking, const iplug::igraphics::IRECT& bounds);
