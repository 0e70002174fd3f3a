/*
 * Keeps one knob linked to the parameter of the selected engine: each IsDirty poll picks the
 * target and relinks the knob when it has changed.
 */
#include "WRepeatKnob.h"

#include "ControlReads.h"
#include "IParam.h"

WRepeatKnob::WRepeatKnob(const IRECT& bounds, const IBitmap& strip, int repeatParam, int legacyParam)
    : WStripKnob(bounds, strip, repeatParam), mRepeatParam(repeatParam), mLegacyParam(legacyParam) {}

bool WRepeatKnob::IsDirty() {
  int target = mRepeatParam;
  bool enabled = true;
  if (!ControlReads::RepeatEngine(*this)) {
    if (mLegacyParam >= 0) {
      target = mLegacyParam;
    } else {
      enabled = false;
    }
  }
  SetDisabled(!enabled);
  if (GetParamIdx() == target) return WStripKnob::IsDirty();
  SetParamIdx(target);
  // Takes over the new parameter's value at once, or the knob would still show the old one's
  // position.
  if (const iplug::IParam* param = GetParam()) SetValueFromDelegate(param->GetNormalized());
  return true;
}
