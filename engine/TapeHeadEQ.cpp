/*
 * Colours one channel in place with a bass boost followed by a low-pass, and crossfades to the
 * untouched input once the amount is zero or below. Init stores the rate before calling Reset,
 * which derives the bypass step and the bump's sine and cosine from it. Both public process calls
 * go through Run, where the amount moves per chunk but the bypass mix and filter history move per
 * frame.
 */
#include "TapeHeadEQ.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
constexpr double kBumpHz = 80.0;
constexpr double kBypassSnap = 1e-12;
// 2600 / 18000: the corner falls from 18 kHz to 2.6 kHz over the amount.
constexpr double kCutoffRatio = 0.14444444444444443;

}  // namespace

TapeHeadEQ::Targets TapeHeadEQ::TargetsFor(double a, double sampleRate) {
  Targets t{};
  // At a = 1 this is 10^0.15, about 1.41; the peaking section applies it in both numerator and
  // denominator, so the centre gain is its square, about 2 (6 dB).
  t.peakGain = emath::Pow(10.0, 6.0 * a / 40.0);
  t.cutoffHz = std::min(0.45 * sampleRate, 18000.0 * emath::Pow(kCutoffRatio, a));
  return t;
}

void TapeHeadEQ::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  amountSmooth_.SetTimeConstant(0.01, sampleRate_);
  Reset();
}

void TapeHeadEQ::ClearState() {
  x1_ = 0.0;
  x2_ = 0.0;
  y1_ = 0.0;
  y2_ = 0.0;
  lp_ = 0.0;
}

void TapeHeadEQ::Reset() {
  idle_ = false;
  ClearState();
  // No amount from 0 up equals -1, so the next active frame recomputes the coefficients for the
  // current rate.
  coeffsAmount_ = -1.0;
  bypassMix_ = amount_ <= 0.0 ? 1.0 : 0.0;
  bypassCoef_ = 1.0 - emath::Exp(-1.0 / (0.01 * sampleRate_));
  amountSmooth_.current = amount_;
  amountSmooth_.target = amount_;
  const double w0 = kTwoPi * kBumpHz / sampleRate_;
  cosW0_ = emath::Cos(w0);
  sinW0_ = emath::Sin(w0);
}

void TapeHeadEQ::UpdateCoefficients(double a) {
  const Targets t = TargetsFor(a, sampleRate_);
  const double gain = t.peakGain;
  // Peaking section at 80 Hz, Q 1.1, normalised by a0.
  const double alpha = sinW0_ / 2.2;
  const double n = 1.0 + alpha / gain;
  b0_ = (1.0 + alpha * gain) / n;
  b1_ = -2.0 * cosW0_ / n;
  b2_ = (1.0 - alpha * gain) / n;
  a1_ = -2.0 * cosW0_ / n;
  a2_ = (1.0 - alpha / gain) / n;
  lpPole_ = emath::Exp(-kTwoPi * t.cutoffHz / sampleRate_);
  coeffsAmount_ = a;
}

void TapeHeadEQ::Process(float* buffer, int frames) { Run(buffer, frames, kChunk); }

void TapeHeadEQ::ProcessEachFrame(float* buffer, int frames) { Run(buffer, frames, 1); }

void TapeHeadEQ::Run(float* buffer, int frames, int chunk) {
  if (buffer == nullptr || frames < 1) return;
  const double bypassTarget = amount_ <= 0.0 ? 1.0 : 0.0;
  // Idle with smoother and bypass at rest: every frame would find it so.
  if (bypassMix_ == 1.0 && amount_ <= 0.0 && amountSmooth_.current == amountSmooth_.target) {
    idle_ = true;
    return;
  }
  for (int start = 0; start < frames; start += chunk) {
    const int count = std::min(chunk, frames - start);
    // Smoothing runs ahead to the chunk's last frame, so 20 frames at chunk 8 use three amounts,
    // after 8, 16 and 20 steps.
    for (int k = 0; k < count; ++k) amountSmooth_.Next();
    const double a = amountSmooth_.current;
    for (int n = start; n < start + count; ++n) {
      bypassMix_ += (bypassTarget - bypassMix_) * bypassCoef_;
      // Landing exactly on the target lets the equality test below detect full bypass.
      if (std::abs(bypassTarget - bypassMix_) <= kBypassSnap) bypassMix_ = bypassTarget;
      if (bypassMix_ == 1.0 && amount_ <= 0.0) {
        idle_ = true;
        continue;
      }
      if (idle_) {
        // Idle frames never enter the history, so waking must discard what was left from before
        // the gap.
        ClearState();
        idle_ = false;
      }
      // The exponentials are paid only when the smoothed amount has moved.
      if (a != coeffsAmount_) UpdateCoefficients(a);
      const double x = buffer[n];
      const double y = b0_ * x + b1_ * x1_ + b2_ * x2_ - a1_ * y1_ - a2_ * y2_;
      x2_ = x1_;
      x1_ = x;
      y2_ = y1_;
      y1_ = y;
      lp_ = (1.0 - lpPole_) * y + lpPole_ * lp_;
      const double m = bypassMix_;
      buffer[n] = static_cast<float>(x * m + lp_ * (1.0 - m));
    }
  }
}

}  // namespace vrindles
