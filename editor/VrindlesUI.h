#pragma once

#include "IControl.h"
#include "IGraphics.h"

class Vrindles;

namespace iplug {
class IParam;
}

// Fills a fresh editor surface: scale limits, corner resizer, fonts, bitmaps,
// the face and back panels (control groups "face" and "back") with a preset
// bar each (tags 100 and 101), and shows the panel the plug-in remembers.
void MakeVrindlesLayout(iplug::igraphics::IGraphics* graphics, Vrindles* plug);

// Hides one panel's group and shows the other's (true: the back).
void ApplyPanelVisibility(iplug::igraphics::IGraphics* graphics, bool showBack);

// A click action that steps an integer parameter of the clicked control's
// delegate by delta, wrapping around at both ends.
iplug::igraphics::IActionFunction StepAction(int paramIdx, int delta);

// The "Chaos Seed" well's text: the seed as two digits, "00" without a parameter.
void FormatSeed(const iplug::IParam* param, char* buffer, int size);

// Tags of the two preset bars.
inline constexpr int kFacePresetBarTag = 100;
inline constexpr int kBackPresetBarTag = 101;
