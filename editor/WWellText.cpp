/*
 * Has the supplied function write the linked parameter's text into a 16-byte buffer and draws it
 * at the middle of the control's rectangle.
 */
#include "WWellText.h"

#include "TextFit.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IText;

WWellText::WWellText(const IRECT& bounds, int paramIdx, Formatter formatter, float fontSize, float tracking)
    : IControl(bounds, paramIdx), mFormatter(std::move(formatter)), mFontSize(fontSize), mTracking(tracking) {
  SetIgnoreMouse(true);
}

void WWellText::Text(char (&buffer)[16]) const {
  // Without a formatter the text stays empty.
  for (char& c : buffer) c = '\0';
  if (mFormatter) mFormatter(GetParam(), buffer, static_cast<int>(sizeof(buffer)));
  // Cuts the text to 15 characters should the formatter fill the buffer without a terminator.
  buffer[sizeof(buffer) - 1] = '\0';
}

void WWellText::Draw(IGraphics& g) {
  char text[16];
  Text(text);
  const IText style(mFontSize, kInkValue, "Jost-Medium");
  DrawTrackedFitted(g, style, text, mRECT.MW(), mRECT.MH(), mTracking, mRECT);
}
