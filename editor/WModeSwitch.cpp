/*
 * Turns a press into one of three stops and draws the thumb there. The press goes through StopAt
 * to a normalized value, while Draw reads the stop back from the parameter.
 */
#include "WModeSwitch.h"

#include <algorithm>
#include <cmath>

#include "ControlReads.h"
#include "IGraphics.h"
#include "VrindlesLayout.h"

WModeSwitch::WModeSwitch(const IRECT& bounds, int paramIdx, const IBitmap& thumb,
                         const VrindlesLayout::FaceLayout* layout)
    : IControl(bounds, paramIdx), IBitmapBase(thumb), mLayout(layout) {}

int WModeSwitch::StopAt(float x) const {
  const auto& stops = mLayout->modeStops;
  const float d0 = std::min(std::fabs(x - stops[0].MW()), 1e9f);
  const float d1 = std::fabs(x - stops[1].MW());
  const float d2 = std::fabs(x - stops[2].MW());
  int stop = d0 > d1 ? 1 : 0;
  if (std::min(d0, d1) > d2) stop = 2;
  return stop;
}

void WModeSwitch::OnMouseDown(float x, float, const IMouseMod&) {
  const int stop = StopAt(x);
  const iplug::IParam* param = GetParam();
  // Without a parameter the stops map to 0, 0.5 and 1.
  SetValue(param != nullptr ? ControlReads::Normalized(*param, stop) : stop * 0.5);
  SetDirty(true);
}

void WModeSwitch::OnRescale() {
  if (IGraphics* g = GetUI()) RescaleBitmap(*g);
}

void WModeSwitch::Draw(IGraphics& g) {
  const iplug::IParam* param = GetParam();
  // The clamp keeps the index inside the three stops, whatever the parameter's range.
  const int stop = param != nullptr ? std::clamp(static_cast<int>(param->Value()), 0, 2) : 0;
  g.DrawBitmap(mBitmap, mLayout->modeStops[static_cast<std::size_t>(stop)], 1, &mBlend);
}
