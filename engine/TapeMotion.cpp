#include "TapeMotion.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vrindles {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

constexpr std::array<double, TapeMotion::kLfoCount> kLfoHz = {0.31, 0.47, 0.68, 5.3, 7.9};
// 0.9 / (2 pi f): both flutter tones move the pitch by the same amount.
constexpr double kFlutterWeight3 = 0.02702631109107657;
constexpr double kFlutterWeight4 = 0.018131575795279214;

constexpr double kDepthSnap = 1e-12;

using Lanes = double __attribute__((vector_size(16)));

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void TapeMotion::DelayLine::Clear() {
  data.fill(0.0f);
  writeIndex = 0;
}

TapeMotion::ReadPoint TapeMotion::DelayLine::Locate(std::uint32_t writeIndex, double delaySamples) {
  ReadPoint at;
  // Past kMaxDelay the oldest tap would already be overwritten; a NaN delay
  // falls to 0 rather than poisoning the index.
  const double d = delaySamples > 0.0 ? (delaySamples < kMaxDelay ? delaySamples : kMaxDelay) : 0.0;
  double p = static_cast<double>(writeIndex) - d;
  while (p < 0.0) p += static_cast<double>(kSize);
  // A tiny negative position rounds up to exactly kSize when wrapped; reading
  // from the last slot with f = 1 lands on index 0, which is the same point.
  double whole = std::trunc(p);
  if (whole > static_cast<double>(kSize - 1)) whole = static_cast<double>(kSize - 1);
  at.index = static_cast<std::uint32_t>(whole);
  at.f = p - whole;
  at.d = d;
  if (d > 2.0) {
    // Lagrange basis on the nodes -2..3, evaluated at f.
    const double f = at.f;
    const double fp2 = f + 2.0;
    const double fp1 = f + 1.0;
    const double fm1 = f - 1.0;
    const double fm2 = f - 2.0;
    const double fm3 = f - 3.0;
    // Two weights per vector step, each lane with its own factors in the
    // same order; the divisions overlap instead of queueing.
    //   w0 = fp1 f fm1 fm2 fm3 / -120    w1 = fp2 f fm1 fm2 fm3 / 24
    //   w2 = fp2 fp1 fm1 fm2 fm3 / -12   w3 = fp2 fp1 f fm2 fm3 / 12
    //   w4 = fp2 fp1 f fm1 fm3 / -24     w5 = fp2 fp1 f fm1 fm2 / 120
    const Lanes w01 = Lanes{fp1, fp2} * Lanes{f, f} * Lanes{fm1, fm1} * Lanes{fm2, fm2} * Lanes{fm3, fm3} /
                      Lanes{-120.0, 24.0};
    const Lanes w23 = Lanes{fp2, fp2} * Lanes{fp1, fp1} * Lanes{fm1, f} * Lanes{fm2, fm2} * Lanes{fm3, fm3} /
                      Lanes{-12.0, 12.0};
    const Lanes w45 = Lanes{fp2, fp2} * Lanes{fp1, fp1} * Lanes{f, f} * Lanes{fm1, fm1} * Lanes{fm3, fm2} /
                      Lanes{-24.0, 120.0};
    at.w[0] = w01[0];
    at.w[1] = w01[1];
    at.w[2] = w23[0];
    at.w[3] = w23[1];
    at.w[4] = w45[0];
    at.w[5] = w45[1];
  }
  return at;
}

float TapeMotion::DelayLine::ProcessAt(float input, const ReadPoint& at) {
  data[writeIndex] = input;
  writeIndex = (writeIndex + 1) & kMask;
  const std::uint32_t i = at.index;
  const double f = at.f;
  const double d = at.d;
  const double s0 = data[i];
  const double s1 = data[(i + 1) & kMask];
  if (d >= 3.0) {
    const double lag = at.w[0] * static_cast<double>(data[(i - 2) & kMask]) +
                       at.w[1] * static_cast<double>(data[(i - 1) & kMask]) + at.w[2] * s0 + at.w[3] * s1 +
                       at.w[4] * static_cast<double>(data[(i + 2) & kMask]) +
                       at.w[5] * static_cast<double>(data[(i + 3) & kMask]);
    return static_cast<float>(lag);
  }
  const double lin = s0 * (1.0 - f) + s1 * f;
  if (!(d > 2.0)) return static_cast<float>(lin);
  const double lag = at.w[0] * static_cast<double>(data[(i - 2) & kMask]) +
                     at.w[1] * static_cast<double>(data[(i - 1) & kMask]) + at.w[2] * s0 + at.w[3] * s1 +
                     at.w[4] * static_cast<double>(data[(i + 2) & kMask]) +
                     at.w[5] * static_cast<double>(data[(i + 3) & kMask]);
  // Between 2 and 3 samples the Lagrange read fades in over the linear one.
  return static_cast<float>(lin + (lag - lin) * (d - 2.0));
}

float TapeMotion::DelayLine::ProcessLagrange6(float input, double delaySamples) {
  return ProcessAt(input, Locate(writeIndex, delaySamples));
}

void TapeMotion::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  depthSmooth_.SetTimeConstant(0.03, sampleRate_);
  for (int k = 0; k < kLfoCount; ++k) {
    const auto u = static_cast<std::size_t>(k);
    lfoStep_[u] = kTwoPi * kLfoHz[u] / sampleRate_;
  }
  RestartState();
}

void TapeMotion::Reset() { RestartState(); }

void TapeMotion::RestartState() {
  line_.Clear();
  lfoPhase_ = lfoStartPhase_;
  depthSmooth_.target = depth_;
  depthSmooth_.Snap();
}

double TapeMotion::Modulation(const Phases& phases, double chaosPush) {
  const double wow = (emath::Sin(phases[0]) + 0.6 * emath::Sin(phases[1]) + 0.35 * emath::Sin(phases[2])) / 1.95;
  const double flutter = (kFlutterWeight3 * emath::Sin(phases[3]) + kFlutterWeight4 * emath::Sin(phases[4])) / 2.5;
  return Clamp(wow / 1.25 + flutter + 0.3 * chaosPush, -1.0, 1.0);
}

double TapeMotion::DelaySamples(double depth, double modulation, double sampleRate) {
  const double ms = Clamp(depth * (6.0 + 2.5 * modulation), 0.0, 12.0);
  const double samples = ms * 0.001 * sampleRate;
  return samples < DelayLine::kMaxDelay ? samples : DelayLine::kMaxDelay;
}

void TapeMotion::AdvancePhases() {
  // The LFOs run whatever the depth, so both channels stay in step.
  for (int k = 0; k < kLfoCount; ++k) {
    const auto u = static_cast<std::size_t>(k);
    double phase = lfoPhase_[u] + lfoStep_[u];
    if (phase >= kTwoPi) {
      phase -= kTwoPi;
      if (phase >= kTwoPi) phase = emath::Fmod(phase, kTwoPi);
    }
    lfoPhase_[u] = phase;
  }
}

void TapeMotion::Process(float* buffer, int frames) {
  if (buffer == nullptr || frames < 1) return;
  for (int n = 0; n < frames; ++n) {
    depthSmooth_.Next();
    if (std::abs(depthSmooth_.current - depth_) <= kDepthSnap) depthSmooth_.current = depth_;
    const double d = depthSmooth_.current;
    if (d == 0.0) {
      line_.Write(buffer[n]);
    } else {
      const double m = Modulation(lfoPhase_, chaosPush_);
      buffer[n] = line_.ProcessLagrange6(buffer[n], DelaySamples(d, m, sampleRate_));
    }
    AdvancePhases();
  }
}

bool TapeMotion::InStepWith(const TapeMotion& o) const {
  return sampleRate_ == o.sampleRate_ && depth_ == o.depth_ && chaosPush_ == o.chaosPush_ &&
         depthSmooth_.current == o.depthSmooth_.current && depthSmooth_.target == o.depthSmooth_.target &&
         depthSmooth_.coef == o.depthSmooth_.coef && line_.writeIndex == o.line_.writeIndex &&
         lfoPhase_ == o.lfoPhase_ && lfoStep_ == o.lfoStep_;
}

void TapeMotion::ProcessPairRun(TapeMotion& a, TapeMotion& b, float* xa, float* xb, int n) {
  // Two lines in step stay in step; two that are not run on their own, as
  // each frame's ProcessPair would run them.
  if (n < 1) return;
  if (!a.InStepWith(b)) {
    a.Process(xa, n);
    b.Process(xb, n);
    return;
  }
  int i = 0;
  for (; i < n && !a.AtRest(); ++i) StepPair(a, b, xa[i], xb[i]);
  for (; i < n; i += kRun) RunAtRest(a, b, xa + i, xb + i, std::min(kRun, n - i));
}

bool TapeMotion::AtRest() const {
  // The depth on its setting (its step then leaves it there) and not 0.
  const SmoothedValue& s = depthSmooth_;
  return s.current == depth_ && s.target == depth_ && depth_ != 0.0;
}

// Frames of two lines at rest in step: first the swing of every frame (the
// phases run on, and no frame's sines wait on another's), then the reads.
void TapeMotion::RunAtRest(TapeMotion& a, TapeMotion& b, float* xa, float* xb, int n) {
  const double d = a.depthSmooth_.current;
  double delay[kRun];
  for (int i = 0; i < n; ++i) {
    delay[i] = DelaySamples(d, Modulation(a.lfoPhase_, a.chaosPush_), a.sampleRate_);
    a.AdvancePhases();
  }
  b.lfoPhase_ = a.lfoPhase_;
  for (int i = 0; i < n; ++i) {
    const ReadPoint at = DelayLine::Locate(a.line_.writeIndex, delay[i]);
    xa[i] = a.line_.ProcessAt(xa[i], at);
    xb[i] = b.line_.ProcessAt(xb[i], at);
  }
}

void TapeMotion::ProcessPair(TapeMotion& a, TapeMotion& b, float& xa, float& xb) {
  if (!a.InStepWith(b)) {
    a.Process(&xa, 1);
    b.Process(&xb, 1);
    return;
  }
  StepPair(a, b, xa, xb);
}

inline void TapeMotion::StepPair(TapeMotion& a, TapeMotion& b, float& xa, float& xb) {
  a.depthSmooth_.Next();
  if (std::abs(a.depthSmooth_.current - a.depth_) <= kDepthSnap) a.depthSmooth_.current = a.depth_;
  b.depthSmooth_.current = a.depthSmooth_.current;
  const double d = a.depthSmooth_.current;
  if (d == 0.0) {
    a.line_.Write(xa);
    b.line_.Write(xb);
  } else {
    const double m = Modulation(a.lfoPhase_, a.chaosPush_);
    const ReadPoint at = DelayLine::Locate(a.line_.writeIndex, DelaySamples(d, m, a.sampleRate_));
    xa = a.line_.ProcessAt(xa, at);
    xb = b.line_.ProcessAt(xb, at);
  }
  a.AdvancePhases();
  b.lfoPhase_ = a.lfoPhase_;
}

}  // namespace vrindles
