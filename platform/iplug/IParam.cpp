/*
 * Converts a parameter between its plain, normalised and textual forms and keeps the stored value
 * within its limits. The typed Init calls all end in Init, which sets range, step and flags before
 * it constrains the default. Normalised input passes through the shape and then Constrain, while
 * the way back clamps first and asks the shape for the inverse. Display texts are matched by exact
 * plain value and win over the display function, which wins over the number format.
 */
#include "IParam.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace iplug {

namespace {

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

double IParam::ShapeLinear::NormalizedToValue(double x, const IParam& param) const {
  return param.GetMin() + x * param.GetRange();
}

double IParam::ShapeLinear::ValueToNormalized(double v, const IParam& param) const {
  const double range = param.GetRange();
  // An empty range, where min equals max, gives 0 and avoids a division by zero.
  return range > 0.0 ? (v - param.GetMin()) / range : 0.0;
}

double IParam::ShapePowCurve::NormalizedToValue(double x, const IParam& param) const {
  return param.GetMin() + std::pow(x, mShape) * param.GetRange();
}

double IParam::ShapePowCurve::ValueToNormalized(double v, const IParam& param) const {
  const double range = param.GetRange();
  if (!(range > 0.0)) return 0.0;
  const double t = (v - param.GetMin()) / range;
  // With min 0, max 100 and shape 2, a value of 25 gives t = 0.25 and a position of 0.5. The test
  // on t keeps a negative base away from pow, which yields NaN for one with a fractional exponent.
  return t <= 0.0 ? 0.0 : std::pow(t, 1.0 / mShape);
}

IParam::IParam() : mShape(std::make_unique<ShapeLinear>()) {}

void IParam::Init(EParamType type, const char* name, double def, double min, double max, double step,
                  const char* label, int flags, const char* group, const Shape& shape, EParamUnit unit,
                  DisplayFunc displayFunc) {
  mType = type;
  mName = name != nullptr ? name : "";
  mLabel = label != nullptr ? label : "";
  mGroup = group != nullptr ? group : "";
  mMin = min;
  // A reversed range collapses to the single value min: 5 to 2 becomes 5 to 5.
  mMax = max < min ? min : max;
  mStep = step > 0.0 ? step : 1.0;
  mFlags = flags;
  mShape = shape.Clone();
  mUnit = unit;
  mDisplayFunc = std::move(displayFunc);
  mDisplayTexts.clear();
  // Constrain answers NaN with mDefault, so this is cleared first; a NaN default then gives 0 and
  // not the default of an earlier Init.
  mDefault = 0.0;
  mDefault = Constrain(def);
  mValue.store(mDefault, std::memory_order_relaxed);
}

void IParam::InitBool(const char* name, bool defaultValue, const char* label, int flags, const char* group,
                      const char* offText, const char* onText) {
  Init(kTypeBool, name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label, flags | kFlagStepped, group, ShapeLinear(),
       kUnitCustom, nullptr);
  SetDisplayText(0.0, offText);
  SetDisplayText(1.0, onText);
}

void IParam::InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> listItems, int flags,
                      const char* group) {
  const int n = static_cast<int>(listItems.size());
  // Items are numbered from 0, so three items give the range 0 to 2; an empty list gives 0 to 0.
  Init(kTypeEnum, name, defaultValue, 0.0, n > 0 ? n - 1 : 0, 1.0, "", flags | kFlagStepped, group, ShapeLinear(),
       kUnitCustom, nullptr);
  int i = 0;
  for (const char* item : listItems) SetDisplayText(i++, item);
}

void IParam::InitInt(const char* name, int defaultValue, int minVal, int maxVal, const char* label, int flags,
                     const char* group) {
  Init(kTypeInt, name, defaultValue, minVal, maxVal, 1.0, label, flags | kFlagStepped, group, ShapeLinear(),
       kUnitCustom, nullptr);
}

void IParam::InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                        const char* label, int flags, const char* group, const Shape& shape, EParamUnit unit,
                        DisplayFunc displayFunc) {
  Init(kTypeDouble, name, defaultVal, minVal, maxVal, step, label, flags, group, shape, unit, std::move(displayFunc));
}

double IParam::Constrain(double value) const {
  if (std::isnan(value)) return mDefault;
  double v = value;
  if (GetStepped()) v = std::round(v / mStep) * mStep;
  return Clamp(v, mMin, mMax);
}

double IParam::ToNormalized(double plainValue) const {
  const double v = std::isnan(plainValue) ? mDefault : Clamp(plainValue, mMin, mMax);
  // The value is not rounded to the step here. The outer clamp also holds a custom shape's result
  // inside 0 to 1.
  return Clamp(mShape->ValueToNormalized(v, *this), 0.0, 1.0);
}

double IParam::FromNormalized(double normalizedValue) const {
  const double x = std::isnan(normalizedValue) ? ToNormalized(mDefault) : Clamp(normalizedValue, 0.0, 1.0);
  // Rounding comes after the shape: on a stepped range of 0 to 10 with step 1, 0.52 becomes 5.2
  // and then 5.
  return Constrain(mShape->NormalizedToValue(x, *this));
}

void IParam::SetDisplayText(double value, const char* text) {
  for (DisplayText& dt : mDisplayTexts) {
    // Setting a text for a value that already has one replaces it in place, so the indexes used by
    // GetDisplayTextAtIdx stay the same.
    if (dt.value == value) {
      dt.text = text != nullptr ? text : "";
      return;
    }
  }
  mDisplayTexts.push_back({value, text != nullptr ? text : ""});
}

const char* IParam::GetDisplayText(double value) const {
  for (const DisplayText& dt : mDisplayTexts) {
    if (dt.value == value) return dt.text.c_str();
  }
  return "";
}

const char* IParam::GetDisplayTextAtIdx(int idx, double* pValue) const {
  if (idx < 0 || idx >= NDisplayTexts()) return "";
  const DisplayText& dt = mDisplayTexts[static_cast<std::size_t>(idx)];
  if (pValue != nullptr) *pValue = dt.value;
  return dt.text.c_str();
}

bool IParam::MapDisplayText(const char* text, double* pValue) const {
  if (text == nullptr) return false;
  for (const DisplayText& dt : mDisplayTexts) {
    if (dt.text == text) {
      if (pValue != nullptr) *pValue = dt.value;
      return true;
    }
  }
  return false;
}

void IParam::GetDisplay(std::string& display, bool withDisplayText) const {
  GetDisplay(Value(), false, display, withDisplayText);
}

void IParam::GetDisplay(double value, bool normalized, std::string& display, bool withDisplayText) const {
  const double v = normalized ? FromNormalized(value) : value;
  if (withDisplayText) {
    const char* text = GetDisplayText(v);
    if (text[0] != '\0') {
      display = text;
      return;
    }
  }
  if (mDisplayFunc) {
    mDisplayFunc(v, display);
    return;
  }
  char buf[64];
  // Only the printed number changes sign; the text lookup and the display function above work on v
  // itself.
  const double shown = (mFlags & kFlagNegateDisplay) != 0 ? -v : v;
  if (GetStepped() && mStep >= 1.0) {
    std::snprintf(buf, sizeof buf, (mFlags & kFlagSignDisplay) != 0 ? "%+.0f" : "%.0f", shown);
  } else {
    std::snprintf(buf, sizeof buf, (mFlags & kFlagSignDisplay) != 0 ? "%+.3f" : "%.3f", shown);
  }
  display = buf;
}

}  // namespace iplug
