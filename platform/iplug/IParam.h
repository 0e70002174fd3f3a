#pragma once

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace iplug {

// One automatable parameter: a plain value inside [min, max], its normalised
// form in [0, 1] through a shape, and the texts a host or editor shows.
// The value is stored atomically; any thread may read it.
class IParam {
 public:
  enum EParamType { kTypeNone, kTypeBool, kTypeInt, kTypeEnum, kTypeDouble };
  enum EParamUnit { kUnitPercentage, kUnitSeconds, kUnitMilliseconds, kUnitDB, kUnitLinearGain, kUnitDegrees, kUnitCustom };
  enum EFlags {
    kFlagsNone = 0,
    kFlagCannotAutomate = 1 << 0,
    kFlagStepped = 1 << 1,
    kFlagNegateDisplay = 1 << 2,
    kFlagSignDisplay = 1 << 3,
    kFlagMeta = 1 << 4,
  };

  // Maps a normalised position to a plain value and back.
  struct Shape {
    virtual ~Shape() = default;
    virtual std::unique_ptr<Shape> Clone() const = 0;
    virtual double NormalizedToValue(double x, const IParam& param) const = 0;
    virtual double ValueToNormalized(double v, const IParam& param) const = 0;
  };
  struct ShapeLinear final : Shape {
    std::unique_ptr<Shape> Clone() const override { return std::make_unique<ShapeLinear>(*this); }
    double NormalizedToValue(double x, const IParam& param) const override;
    double ValueToNormalized(double v, const IParam& param) const override;
  };
  // plain = min + x^shape * (max - min)
  struct ShapePowCurve final : Shape {
    explicit ShapePowCurve(double shape) : mShape(shape) {}
    std::unique_ptr<Shape> Clone() const override { return std::make_unique<ShapePowCurve>(*this); }
    double NormalizedToValue(double x, const IParam& param) const override;
    double ValueToNormalized(double v, const IParam& param) const override;
    double mShape;
  };

  using DisplayFunc = std::function<void(double value, std::string& display)>;

  IParam();
  IParam(const IParam&) = delete;
  IParam& operator=(const IParam&) = delete;

  void InitBool(const char* name, bool defaultValue, const char* label = "", int flags = 0, const char* group = "",
                const char* offText = "off", const char* onText = "on");
  void InitEnum(const char* name, int defaultValue, std::initializer_list<const char*> listItems, int flags = 0,
                const char* group = "");
  void InitInt(const char* name, int defaultValue, int minVal, int maxVal, const char* label = "", int flags = 0,
               const char* group = "");
  void InitDouble(const char* name, double defaultVal, double minVal, double maxVal, double step,
                  const char* label = "", int flags = 0, const char* group = "", const Shape& shape = ShapeLinear(),
                  EParamUnit unit = kUnitCustom, DisplayFunc displayFunc = nullptr);

  // Stepped parameters round to the nearest multiple of the step (halves away
  // from zero) before the clamp; NaN gives the default.
  double Constrain(double value) const;
  double ToNormalized(double plainValue) const;
  double FromNormalized(double normalizedValue) const;

  void Set(double plainValue) { mValue.store(Constrain(plainValue), std::memory_order_relaxed); }
  void SetNormalized(double normalizedValue) { Set(FromNormalized(normalizedValue)); }
  void SetToDefault() { Set(mDefault); }

  double Value() const { return mValue.load(std::memory_order_relaxed); }
  bool Bool() const { return Value() >= 0.5; }
  int Int() const { return static_cast<int>(Value()); }
  double GetNormalized() const { return ToNormalized(Value()); }
  double GetDefault(bool normalized = false) const { return normalized ? ToNormalized(mDefault) : mDefault; }

  double GetMin() const { return mMin; }
  double GetMax() const { return mMax; }
  double GetRange() const { return mMax - mMin; }
  double GetStep() const { return mStep; }
  bool GetStepped() const { return (mFlags & kFlagStepped) != 0; }
  int GetFlags() const { return mFlags; }
  bool GetCanAutomate() const { return (mFlags & kFlagCannotAutomate) == 0; }
  EParamType Type() const { return mType; }
  EParamUnit Unit() const { return mUnit; }
  const Shape& GetShape() const { return *mShape; }
  const char* GetName() const { return mName.c_str(); }
  const char* GetNameForHost() const { return mName.c_str(); }
  const char* GetLabel() const { return mLabel.c_str(); }
  const char* GetGroup() const { return mGroup.c_str(); }

  // Texts attached to exact plain values (the on/off and list texts).
  int NDisplayTexts() const { return static_cast<int>(mDisplayTexts.size()); }
  void SetDisplayText(double value, const char* text);
  const char* GetDisplayText(double value) const;  // empty when none
  const char* GetDisplayTextAtIdx(int idx, double* pValue = nullptr) const;
  bool MapDisplayText(const char* text, double* pValue) const;

  // The value as a host shows it: a display text when one matches, else the
  // number (whole numbers for stepped parameters).
  void GetDisplay(std::string& display, bool withDisplayText = true) const;
  void GetDisplay(double value, bool normalized, std::string& display, bool withDisplayText = true) const;

 private:
  struct DisplayText {
    double value;
    std::string text;
  };
  void Init(EParamType type, const char* name, double def, double min, double max, double step, const char* label,
            int flags, const char* group, const Shape& shape, EParamUnit unit, DisplayFunc displayFunc);

  std::atomic<double> mValue{0.0};
  EParamType mType = kTypeNone;
  EParamUnit mUnit = kUnitCustom;
  std::string mName;
  std::string mLabel;
  std::string mGroup;
  double mMin = 0.0;
  double mMax = 1.0;
  double mStep = 1.0;
  double mDefault = 0.0;
  int mFlags = 0;
  std::unique_ptr<Shape> mShape;
  DisplayFunc mDisplayFunc;
  std::vector<DisplayText> mDisplayTexts;
};

}  // namespace iplug
