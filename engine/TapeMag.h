#pragma once

#include <array>

#include "DspPrimitives.h"

namespace vrindles {

// Magnetic saturation of one channel: an asymmetric tanh run at twice the
// sample rate, then a 10 Hz DC blocker for the offset the asymmetry leaves.
class TapeMag {
 public:
  static constexpr int kChunk = 8;
  static constexpr int kTaps = 8;

  struct Shape {
    double gainPos;  // drive of positive samples
    double gainNeg;  // drive of negative samples
    double norm;     // output normaliser
    double wet;      // share of the shaped signal
  };

  void Init(double sampleRate);
  void Reset();

  // The amount is both the setting and the target of its 10 ms smoother.
  void SetAmount(double amount) {
    amount_ = amount;
    amountSmooth_.target = amount;
  }

  void Process(float* buffer, int frames);

  // Gains and wet share for a smoothed amount a.
  static Shape ShapeFor(double a);
  static double Wet(double a);

  double Amount() const { return amount_; }
  double SmoothedAmount() const { return amountSmooth_.current; }
  double BypassMix() const { return bypassMix_; }
  bool IsIdle() const { return idle_; }
  double GainPos() const { return gainPos_; }
  double GainNeg() const { return gainNeg_; }
  double Norm() const { return norm_; }

 private:
  void ClearState();

  double sampleRate_ = 48000.0;
  double amount_ = 0.0;
  SmoothedValue amountSmooth_;
  double bypassMix_ = 1.0;
  double bypassCoef_ = 1.0;
  bool idle_ = false;
  double coeffsAmount_ = -1.0;
  double gainPos_ = 1.0;
  double gainNeg_ = 1.0;
  double norm_ = 1.0;
  std::array<double, kTaps> upHistory_{};
  std::array<double, kTaps> downHistory_{};
  double dcIn_ = 0.0;
  double dcOut_ = 0.0;
};

}  // namespace vrindles
