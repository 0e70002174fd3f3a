#pragma once

#include "DspPrimitives.h"

namespace vrindles {

// The playback head of one channel: a low-frequency bump at 80 Hz and a
// one-pole low-pass whose corner falls as the amount rises.
class TapeHeadEQ {
 public:
  static constexpr int kChunk = 8;

  struct Targets {
    double peakGain;  // linear amplitude of the 80 Hz bump
    double cutoffHz;  // corner of the low-pass
  };

  void Init(double sampleRate);
  void Reset();

  // The amount is both the setting and the target of its 10 ms smoother.
  void SetAmount(double amount) {
    amount_ = amount;
    amountSmooth_.target = amount;
  }

  void Process(float* buffer, int frames);
  // Exactly what frames calls of one frame each do.
  void ProcessEachFrame(float* buffer, int frames);

  static Targets TargetsFor(double a, double sampleRate);

  double Amount() const { return amount_; }
  double BypassMix() const { return bypassMix_; }
  bool IsIdle() const { return idle_; }
  double LpPole() const { return lpPole_; }
  double B0() const { return b0_; }
  double B1() const { return b1_; }
  double B2() const { return b2_; }
  double A1() const { return a1_; }
  double A2() const { return a2_; }

 private:
  void ClearState();
  void UpdateCoefficients(double a);
  void Run(float* buffer, int frames, int chunk);

  double sampleRate_ = 48000.0;
  double amount_ = 0.0;
  SmoothedValue amountSmooth_;
  double bypassMix_ = 1.0;
  double bypassCoef_ = 1.0;
  bool idle_ = false;
  double coeffsAmount_ = -1.0;
  double b0_ = 1.0;
  double b1_ = 0.0;
  double b2_ = 0.0;
  double a1_ = 0.0;
  double a2_ = 0.0;
  double lpPole_ = 0.0;
  double cosW0_ = 1.0;
  double sinW0_ = 0.0;
  double x1_ = 0.0;
  double x2_ = 0.0;
  double y1_ = 0.0;
  double y2_ = 0.0;
  double lp_ = 0.0;
};

}  // namespace vrindles
