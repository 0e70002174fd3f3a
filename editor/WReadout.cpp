/*
 * Turns the plug-in's mode, sync, division and tempo into one short string and draws it at the
 * middle of the control's rectangle. IsDirty formats the text afresh on each poll and asks for a
 * redraw when it differs from the copy in mLastText; Draw then formats it again from the live
 * values. Both go through Format, so the comparison and the picture follow the same rules.
 */
#include "WReadout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TextFit.h"
#include "IGraphics.h"
#include "Params.h"
#include "TempoGrid.h"
#include "Vrindles.h"
#include "VrindlesEngine.h"
#include "VrindlesLayout.h"

using iplug::igraphics::IText;
using vrindles::VrindlesEngine;

namespace {

// Falls back to the table's default when the plug-in has no such parameter, so paramIdx must be a
// valid index into kSpecs.
double PlugPlain(const Vrindles& plug, int paramIdx) {
  const iplug::IParam* param = plug.GetParam(paramIdx);
  return param != nullptr ? param->Value() : vrindles::kSpecs[static_cast<std::size_t>(paramIdx)].def;
}

}  // namespace

WReadout::WReadout(const IRECT& bounds, Vrindles* plug) : IControl(bounds), mPlug(plug) { SetIgnoreMouse(true); }

void WReadout::Format(char (&text)[32]) const {
  // IsDirty compares all 32 bytes, so those after the terminator must not vary between calls.
  std::memset(text, 0, sizeof(text));
  if (mPlug == nullptr) return;
  const Vrindles& plug = *mPlug;
  const int mode = static_cast<int>(PlugPlain(plug, vrindles::kMode));
  const int division = std::clamp(static_cast<int>(PlugPlain(plug, vrindles::kSyncDivision)), 0, 15);
  const bool sync = PlugPlain(plug, vrindles::kSync) > 0.5;
  const bool engine = PlugPlain(plug, vrindles::kRepeatEngine) >= 0.5;
  const double tempo = plug.mHostTempo.load(std::memory_order_relaxed);
  const double shown = plug.GetMacroDisplaySeconds();

  if (sync && mode == vrindles::kRepeat && engine) {
    const int d = VrindlesEngine::RepeatDivisionIndex(division, tempo);
    std::snprintf(text, sizeof(text), "%s", vrindles::kDivisionNames[static_cast<std::size_t>(d)]);
  } else if (sync) {
    const int d = VrindlesEngine::EffectiveDivisionIndex(mode, division);
    const double length = VrindlesEngine::EffectiveSeconds(0.0, true, d, tempo);
    // A division of 2 s shown as 1.5 s reads "1.50s MAX"; one of 0.1 s shown as 0.25 s reads
    // "0.25s MIN". The tolerance keeps rounding differences from counting as a limit.
    if (std::fabs(shown - length) > 0.0001) {
      // The mode cannot play the whole division: say which limit holds it.
      std::snprintf(text, sizeof(text), "%.2fs %s", shown, length > shown ? "MAX" : "MIN");
    } else {
      std::snprintf(text, sizeof(text), "%s", vrindles::kDivisionNames[static_cast<std::size_t>(d)]);
    }
  } else if (mode == vrindles::kTrem) {
    // The shown time is the period: 0.25 s gives "4.0 Hz". A period near zero prints "0.0 Hz"
    // rather than being divided by.
    std::snprintf(text, sizeof(text), "%.1f Hz", shown > 1e-9 ? 1.0 / shown : 0.0);
  } else {
    std::snprintf(text, sizeof(text), "%.2f s", shown);
  }
}

void WReadout::Draw(IGraphics& g) {
  char text[32];
  Format(text);
  const IText style(14.f, kInkValue, "Jost-Medium");
  DrawTrackedFitted(g, style, text, mRECT.MW(), mRECT.MH(), 0.2f, mRECT);
}

bool WReadout::IsDirty() {
  char text[32];
  Format(text);
  if (std::memcmp(text, mLastText, sizeof(text)) != 0) {
    std::memcpy(mLastText, text, sizeof(text));
    return true;
  }
  return IControl::IsDirty();
}
