#pragma once

#include <array>

#include "DspPrimitives.h"
#include "EngineMath.h"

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
  // One frame through two channels. While both run in step (same amount,
  // smoother and bypass, as the tape-wear stage keeps them) the control work
  // is done once; otherwise each runs on its own.
  static void ProcessPair(TapeMag& a, TapeMag& b, float& xa, float& xb);
  // ProcessPair for each of n frames.
  static void ProcessPairRun(TapeMag& a, TapeMag& b, float* xa, float* xb, int n);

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
  bool InStepWith(const TapeMag& o) const;
  // Idle with smoother and bypass at rest: every frame would find it so.
  bool IdleAtRest() const {
    return idle_ && bypassMix_ == 1.0 && amount_ <= 0.0 && amountSmooth_.current == amountSmooth_.target;
  }
  // One frame of two models known to be in step.
  static void StepPair(TapeMag& a, TapeMag& b, float& xa, float& xb);
  static constexpr int kRun = 64;
  bool AtRest() const;
  static void RunAtRest(TapeMag& a, TapeMag& b, float* xa, float* xb, int n);
  // Control for one frame: advances the smoother and the bypass; false while idle.
  bool StepControl(double& wet);
  void Upsample(double x, double& up0, double& up1);
  double Shaped(double up, double wet) const;
  // Shaped for two samples at once, with this model's gains.
  fastmath::Lanes ShapedLanes(fastmath::Lanes up, double wet) const;
  double Finish(double x, double shaped0, double shaped1);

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
  double dcPole_ = 0.0;
  // Twice the last four inputs, newest first: the zeros stuffed between them
  // add nothing to the interpolator's sums, so they are not kept.
  std::array<double, kTaps / 2> upInputs_{};
  // Decimator history kept twice (at downPos_ and downPos_ + kTaps) so the
  // newest kTaps values read without wrapping.
  std::array<double, 2 * kTaps> downRing_{};
  int downPos_ = 0;
  double dcIn_ = 0.0;
  double dcOut_ = 0.0;
};

}  // namespace vrindles
