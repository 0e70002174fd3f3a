#include "TapeMag.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

namespace {

// Half-band style interpolator and decimator kernel; sums to 1.
constexpr std::array<double, TapeMag::kTaps> kHalfBand = {-0.0051639, -0.0228819, 0.0967484, 0.4313074,
                                                          0.4313074,  0.0967484,  -0.0228819, -0.0051639};

constexpr double kBypassSnap = 1e-12;

constexpr double kH0 = kHalfBand[0];
constexpr double kH1 = kHalfBand[1];
constexpr double kH2 = kHalfBand[2];
constexpr double kH3 = kHalfBand[3];
constexpr double kH4 = kHalfBand[4];
constexpr double kH5 = kHalfBand[5];
constexpr double kH6 = kHalfBand[6];
constexpr double kH7 = kHalfBand[7];

}  // namespace

double TapeMag::Wet(double a) {
  if (a <= 0.0) return 0.0;
  if (a >= 0.075) return 1.0;
  // Fades the shaper in so the first steps off zero do not click.
  const double t = a / 0.075;
  return t * t * (3.0 - 2.0 * t);
}

TapeMag::Shape TapeMag::ShapeFor(double a) {
  const double g = (2.5 * emath::Pow(a, 1.3) + 1.0) / (1.0 - 0.2 * (a * a));
  Shape s{};
  s.gainPos = (1.0 + 0.4 * a) * g;
  s.gainNeg = (1.0 - 0.4 * a) * g;
  s.norm = 1.0 / emath::Pow(g, 0.62);
  s.wet = Wet(a);
  return s;
}

void TapeMag::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  dcPole_ = DcBlockerPole(sampleRate_);
  amountSmooth_.SetTimeConstant(0.01, sampleRate_);
  Reset();
}

void TapeMag::ClearState() {
  upInputs_.fill(0.0);
  downRing_.fill(0.0);
  downPos_ = 0;
  dcIn_ = 0.0;
  dcOut_ = 0.0;
}

void TapeMag::Reset() {
  ClearState();
  idle_ = false;
  coeffsAmount_ = -1.0;
  bypassMix_ = amount_ <= 0.0 ? 1.0 : 0.0;
  bypassCoef_ = 1.0 - emath::Exp(-1.0 / (0.01 * sampleRate_));
  amountSmooth_.current = amount_;
  amountSmooth_.target = amount_;
}

void TapeMag::Upsample(double x, double& up0, double& up1) {
  upInputs_[3] = upInputs_[2];
  upInputs_[2] = upInputs_[1];
  upInputs_[1] = upInputs_[0];
  upInputs_[0] = 2.0 * x;
  // The even taps meet the inputs for the first output, the odd taps for the
  // second; every other product would be of a stuffed zero.
  double s0 = 0.0;
  s0 += kH0 * upInputs_[0];
  s0 += kH2 * upInputs_[1];
  s0 += kH4 * upInputs_[2];
  s0 += kH6 * upInputs_[3];
  double s1 = 0.0;
  s1 += kH1 * upInputs_[0];
  s1 += kH3 * upInputs_[1];
  s1 += kH5 * upInputs_[2];
  s1 += kH7 * upInputs_[3];
  up0 = s0;
  up1 = s1;
}

double TapeMag::Shaped(double up, double wet) const {
  const double t = emath::Tanh((up < 0.0 ? gainNeg_ : gainPos_) * up) * norm_;
  return up + (t - up) * wet;
}

fastmath::Lanes TapeMag::ShapedLanes(fastmath::Lanes up, double wet) const {
  const fastmath::Lanes gain =
      fastmath::detail::Select(up < 0.0, fastmath::Lanes{gainNeg_, gainNeg_}, fastmath::Lanes{gainPos_, gainPos_});
  const fastmath::Lanes t = emath::TanhLanes(gain * up) * norm_;
  return up + (t - up) * wet;
}

double TapeMag::Finish(double x, double shaped0, double shaped1) {
  int pos = downPos_ == 0 ? kTaps - 1 : downPos_ - 1;
  downRing_[static_cast<std::size_t>(pos)] = shaped0;
  downRing_[static_cast<std::size_t>(pos + kTaps)] = shaped0;
  // The newest tap comes from the register: reading it back over the store
  // just made would stall the load.
  const double* h = downRing_.data() + pos;
  double z = 0.0;
  z += kH0 * shaped0;
  for (int k = 1; k < kTaps; ++k) z += kHalfBand[static_cast<std::size_t>(k)] * h[k];
  pos = pos == 0 ? kTaps - 1 : pos - 1;
  downRing_[static_cast<std::size_t>(pos)] = shaped1;
  downRing_[static_cast<std::size_t>(pos + kTaps)] = shaped1;
  downPos_ = pos;

  const double out = z - dcIn_ + dcPole_ * dcOut_;
  dcIn_ = z;
  dcOut_ = out;
  const double m = bypassMix_;
  return x * m + out * (1.0 - m);
}

void TapeMag::Process(float* buffer, int frames) {
  if (buffer == nullptr || frames < 1) return;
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
      double up0;
      double up1;
      Upsample(x, up0, up1);
      buffer[n] = static_cast<float>(Finish(x, Shaped(up0, wet), Shaped(up1, wet)));
    }
  }
}

bool TapeMag::InStepWith(const TapeMag& o) const {
  return sampleRate_ == o.sampleRate_ && amount_ == o.amount_ && amountSmooth_.current == o.amountSmooth_.current &&
         amountSmooth_.target == o.amountSmooth_.target && amountSmooth_.coef == o.amountSmooth_.coef &&
         bypassMix_ == o.bypassMix_ && bypassCoef_ == o.bypassCoef_ && idle_ == o.idle_ &&
         coeffsAmount_ == o.coeffsAmount_ && gainPos_ == o.gainPos_ && gainNeg_ == o.gainNeg_ && norm_ == o.norm_;
}

bool TapeMag::StepControl(double& wet) {
  amountSmooth_.Next();
  const double a = amountSmooth_.current;
  wet = Wet(a);
  const double bypassTarget = amount_ <= 0.0 ? 1.0 : 0.0;
  bypassMix_ += (bypassTarget - bypassMix_) * bypassCoef_;
  if (std::abs(bypassTarget - bypassMix_) <= kBypassSnap) bypassMix_ = bypassTarget;
  if (bypassMix_ == 1.0 && amount_ <= 0.0) {
    idle_ = true;
    return false;
  }
  if (idle_) {
    ClearState();
    idle_ = false;
  }
  if (a != coeffsAmount_) {
    const Shape s = ShapeFor(a);
    gainPos_ = s.gainPos;
    gainNeg_ = s.gainNeg;
    norm_ = s.norm;
    coeffsAmount_ = a;
  }
  return true;
}

void TapeMag::ProcessPairRun(TapeMag& a, TapeMag& b, float* xa, float* xb, int n) {
  // Two models in step stay in step; two that are not run on their own, one
  // frame per call as each frame's ProcessPair would run them.
  if (n < 1) return;
  if (a.IdleAtRest() && b.IdleAtRest()) return;
  if (!a.InStepWith(b)) {
    for (int i = 0; i < n; ++i) a.Process(xa + i, 1);
    for (int i = 0; i < n; ++i) b.Process(xb + i, 1);
    return;
  }
  // The first frame stores the gains if the amount has moved since.
  StepPair(a, b, xa[0], xb[0]);
  int i = 1;
  for (; i < n && !a.AtRest(); ++i) StepPair(a, b, xa[i], xb[i]);
  for (; i < n; i += kRun) RunAtRest(a, b, xa + i, xb + i, std::min(kRun, n - i));
}

bool TapeMag::AtRest() const {
  // A smoother its step leaves where it is, a bypass on its target of 0 and
  // the gains stored for that amount: every frame's control step changes
  // nothing.
  const SmoothedValue& s = amountSmooth_;
  return !idle_ && amount_ > 0.0 && bypassMix_ == 0.0 && s.current + (s.target - s.current) * s.coef == s.current &&
         coeffsAmount_ == s.current;
}

// Frames of two models at rest in step, stage by stage with both channels
// side by side: the interpolators over the frames, then the tanh of every
// sample (no sample waits on another's), then the decimators and DC
// blockers. Each stage's sums keep the order of Upsample and Finish, lane by
// lane, and the histories go back where those keep them.
void TapeMag::RunAtRest(TapeMag& a, TapeMag& b, float* xa, float* xb, int n) {
  using fastmath::Lanes;
  const double wet = Wet(a.amountSmooth_.current);

  // Twice the inputs, the four of before in front.
  Lanes in[kTaps / 2 - 1 + kRun];
  for (int k = 0; k < kTaps / 2 - 1; ++k) {
    const auto u = static_cast<std::size_t>(kTaps / 2 - 2 - k);
    in[k] = Lanes{a.upInputs_[u], b.upInputs_[u]};
  }
  Lanes* const now = in + kTaps / 2 - 1;
  for (int i = 0; i < n; ++i) now[i] = 2.0 * Lanes{static_cast<double>(xa[i]), static_cast<double>(xb[i])};
  for (int k = 0; k < kTaps / 2; ++k) {
    const auto u = static_cast<std::size_t>(k);
    a.upInputs_[u] = now[n - 1 - k][0];
    b.upInputs_[u] = now[n - 1 - k][1];
  }

  // The double-rate stream, the seven samples of before in front: frame i
  // gives seq[2 i] and seq[2 i + 1].
  Lanes seq[kTaps - 1 + 2 * kRun];
  for (int k = 0; k < kTaps - 1; ++k) {
    const auto u = static_cast<std::size_t>(a.downPos_ + kTaps - 2 - k);
    seq[k] = Lanes{a.downRing_[u], b.downRing_[u]};
  }
  Lanes* const up = seq + kTaps - 1;
  for (int i = 0; i < n; ++i) {
    const Lanes* x = now + i;
    Lanes s0 = Lanes{0.0, 0.0};
    s0 += kH0 * x[0];
    s0 += kH2 * x[-1];
    s0 += kH4 * x[-2];
    s0 += kH6 * x[-3];
    Lanes s1 = Lanes{0.0, 0.0};
    s1 += kH1 * x[0];
    s1 += kH3 * x[-1];
    s1 += kH5 * x[-2];
    s1 += kH7 * x[-3];
    up[2 * i] = s0;
    up[2 * i + 1] = s1;
  }

  // The models are in step, so they share gains and normaliser.
  const Lanes gainNeg{a.gainNeg_, a.gainNeg_};
  const Lanes gainPos{a.gainPos_, a.gainPos_};
  const Lanes norm{a.norm_, a.norm_};
  const Lanes wetShare{wet, wet};
  for (int k = 0; k < 2 * n; ++k) {
    const Lanes v = up[k];
    const Lanes t = emath::TanhLanes(fastmath::detail::Select(v < 0.0, gainNeg, gainPos) * v) * norm;
    up[k] = v + (t - v) * wetShare;
  }

  const Lanes dcPole{a.dcPole_, b.dcPole_};
  Lanes dcIn{a.dcIn_, b.dcIn_};
  Lanes dcOut{a.dcOut_, b.dcOut_};
  const Lanes m{a.bypassMix_, b.bypassMix_};
  for (int i = 0; i < n; ++i) {
    const Lanes* h = up + 2 * i;
    Lanes z = Lanes{0.0, 0.0};
    z += kH0 * h[0];
    for (int k = 1; k < kTaps; ++k) z += kHalfBand[static_cast<std::size_t>(k)] * h[-k];
    const Lanes out = z - dcIn + dcPole * dcOut;
    dcIn = z;
    dcOut = out;
    const Lanes x{static_cast<double>(xa[i]), static_cast<double>(xb[i])};
    const Lanes y = x * m + out * (1.0 - m);
    xa[i] = static_cast<float>(y[0]);
    xb[i] = static_cast<float>(y[1]);
  }
  a.dcIn_ = dcIn[0];
  b.dcIn_ = dcIn[1];
  a.dcOut_ = dcOut[0];
  b.dcOut_ = dcOut[1];

  // Finish leaves the newest sample at downPos_, the older ones after it.
  const int pos = ((a.downPos_ - 2 * n) % kTaps + kTaps) % kTaps;
  for (int k = 0; k < kTaps; ++k) {
    const Lanes v = up[2 * n - 1 - k];
    const auto u = static_cast<std::size_t>((pos + k) % kTaps);
    a.downRing_[u] = v[0];
    a.downRing_[u + kTaps] = v[0];
    b.downRing_[u] = v[1];
    b.downRing_[u + kTaps] = v[1];
  }
  a.downPos_ = pos;
  b.downPos_ = pos;
}

void TapeMag::ProcessPair(TapeMag& a, TapeMag& b, float& xa, float& xb) {
  if (!a.InStepWith(b)) {
    a.Process(&xa, 1);
    b.Process(&xb, 1);
    return;
  }
  StepPair(a, b, xa, xb);
}

inline void TapeMag::StepPair(TapeMag& a, TapeMag& b, float& xa, float& xb) {
  double wet;
  const bool wasIdle = a.idle_;
  const bool active = a.StepControl(wet);
  b.amountSmooth_.current = a.amountSmooth_.current;
  b.bypassMix_ = a.bypassMix_;
  b.idle_ = a.idle_;
  if (!active) return;
  if (wasIdle) b.ClearState();
  b.gainPos_ = a.gainPos_;
  b.gainNeg_ = a.gainNeg_;
  b.norm_ = a.norm_;
  b.coeffsAmount_ = a.coeffsAmount_;

  const double x0 = xa;
  const double x1 = xb;
  double a0;
  double a1;
  double b0;
  double b1;
  a.Upsample(x0, a0, a1);
  b.Upsample(x1, b0, b1);
  // The two channels' samples side by side through one tanh each; the
  // models are in step, so they share gains and normaliser.
  const fastmath::Lanes s0 = a.ShapedLanes(fastmath::Lanes{a0, b0}, wet);
  const fastmath::Lanes s1 = a.ShapedLanes(fastmath::Lanes{a1, b1}, wet);
  const double sa0 = s0[0];
  const double sb0 = s0[1];
  const double sa1 = s1[0];
  const double sb1 = s1[1];
  xa = static_cast<float>(a.Finish(x0, sa0, sa1));
  xb = static_cast<float>(b.Finish(x1, sb0, sb1));
}

}  // namespace vrindles
