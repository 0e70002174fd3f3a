#include "TapeMag.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

namespace {

// Half-band style interpolator and decimator kernel; sums to 1.
constexpr std::array<double, TapeMag::kTaps> kHalfBand = {-0.0051639, -0.0228819, 0.0967484, 0.4313074,
                                                          0.4313074,  0.0967484,  -0.0228819, -0.0051639};

constexpr double kBypassSnap = 1e-12;

// Newest sample at index 0.
void Push(std::array<double, TapeMag::kTaps>& history, double v) {
  for (int k = TapeMag::kTaps - 1; k > 0; --k) history[static_cast<std::size_t>(k)] = history[static_cast<std::size_t>(k - 1)];
  history[0] = v;
}

double Convolve(const std::array<double, TapeMag::kTaps>& history) {
  double sum = 0.0;
  for (int k = 0; k < TapeMag::kTaps; ++k) sum += kHalfBand[static_cast<std::size_t>(k)] * history[static_cast<std::size_t>(k)];
  return sum;
}

}  // namespace

double TapeMag::Wet(double a) {
  if (a <= 0.0) return 0.0;
  if (a >= 0.075) return 1.0;
  // Fades the shaper in so the first steps off zero do not click.
  const double t = a / 0.075;
  return t * t * (3.0 - 2.0 * t);
}

TapeMag::Shape TapeMag::ShapeFor(double a) {
  const double g = (2.5 * std::pow(a, 1.3) + 1.0) / (1.0 - 0.2 * (a * a));
  Shape s{};
  s.gainPos = (1.0 + 0.4 * a) * g;
  s.gainNeg = (1.0 - 0.4 * a) * g;
  s.norm = 1.0 / std::pow(g, 0.62);
  s.wet = Wet(a);
  return s;
}

void TapeMag::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  amountSmooth_.SetTimeConstant(0.01, sampleRate_);
  Reset();
}

void TapeMag::ClearState() {
  upHistory_.fill(0.0);
  downHistory_.fill(0.0);
  dcIn_ = 0.0;
  dcOut_ = 0.0;
}

void TapeMag::Reset() {
  ClearState();
  idle_ = false;
  coeffsAmount_ = -1.0;
  bypassMix_ = amount_ <= 0.0 ? 1.0 : 0.0;
  bypassCoef_ = 1.0 - std::exp(-1.0 / (0.01 * sampleRate_));
  amountSmooth_.current = amount_;
  amountSmooth_.target = amount_;
}

void TapeMag::Process(float* buffer, int frames) {
  if (buffer == nullptr || frames < 1) return;
  const double dcPole = DcBlockerPole(sampleRate_);
  const double bypassTarget = amount_ <= 0.0 ? 1.0 : 0.0;
  for (int start = 0; start < frames; start += kChunk) {
    const int count = std::min(kChunk, frames - start);
    for (int k = 0; k < count; ++k) amountSmooth_.Next();
    const double a = amountSmooth_.current;
    const double wet = Wet(a);
    for (int n = start; n < start + count; ++n) {
      bypassMix_ += (bypassTarget - bypassMix_) * bypassCoef_;
      if (std::abs(bypassTarget - bypassMix_) <= kBypassSnap) bypassMix_ = bypassTarget;
      if (bypassMix_ == 1.0 && amount_ <= 0.0) {
        idle_ = true;
        continue;
      }
      if (idle_) {
        ClearState();
        idle_ = false;
      }
      // The powers are paid only when the smoothed amount has moved.
      if (a != coeffsAmount_) {
        const Shape s = ShapeFor(a);
        gainPos_ = s.gainPos;
        gainNeg_ = s.gainNeg;
        norm_ = s.norm;
        coeffsAmount_ = a;
      }
      const double x = buffer[n];

      Push(upHistory_, 2.0 * x);
      const double up0 = Convolve(upHistory_);
      Push(upHistory_, 0.0);
      const double up1 = Convolve(upHistory_);

      const double t0 = std::tanh((up0 < 0.0 ? gainNeg_ : gainPos_) * up0) * norm_;
      const double t1 = std::tanh((up1 < 0.0 ? gainNeg_ : gainPos_) * up1) * norm_;
      const double shaped0 = up0 + (t0 - up0) * wet;
      const double shaped1 = up1 + (t1 - up1) * wet;

      Push(downHistory_, shaped0);
      const double z = Convolve(downHistory_);
      Push(downHistory_, shaped1);

      const double out = z - dcIn_ + dcPole * dcOut_;
      dcIn_ = z;
      dcOut_ = out;

      const double m = bypassMix_;
      buffer[n] = static_cast<float>(x * m + out * (1.0 - m));
    }
  }
}

}  // namespace vrindles
