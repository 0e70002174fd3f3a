#include "TapeMotion.h"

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

double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void TapeMotion::DelayLine::Clear() {
  data.fill(0.0f);
  writeIndex = 0;
}

float TapeMotion::DelayLine::ProcessLagrange6(float input, double delaySamples) {
  data[writeIndex] = input;
  // Past kMaxDelay the oldest tap would already be overwritten; a NaN delay
  // falls to 0 rather than poisoning the index.
  const double d = delaySamples > 0.0 ? (delaySamples < kMaxDelay ? delaySamples : kMaxDelay) : 0.0;
  double p = static_cast<double>(writeIndex) - d;
  while (p < 0.0) p += static_cast<double>(kSize);
  // A tiny negative position rounds up to exactly kSize when wrapped; reading
  // from the last slot with f = 1 lands on index 0, which is the same point.
  double whole = std::trunc(p);
  if (whole > static_cast<double>(kSize - 1)) whole = static_cast<double>(kSize - 1);
  const std::uint32_t i = static_cast<std::uint32_t>(whole);
  const double f = p - whole;

  const double s0 = data[i];
  const double s1 = data[(i + 1) & kMask];
  const double lin = s0 * (1.0 - f) + s1 * f;
  double result = lin;
  if (d > 2.0) {
    const double sm2 = data[(i - 2) & kMask];
    const double sm1 = data[(i - 1) & kMask];
    const double s2 = data[(i + 2) & kMask];
    const double s3 = data[(i + 3) & kMask];
    // Lagrange basis on the nodes -2..3, evaluated at f.
    const double fp2 = f + 2.0;
    const double fp1 = f + 1.0;
    const double fm1 = f - 1.0;
    const double fm2 = f - 2.0;
    const double fm3 = f - 3.0;
    const double lm2 = fp1 * f * fm1 * fm2 * fm3 / -120.0;
    const double lm1 = fp2 * f * fm1 * fm2 * fm3 / 24.0;
    const double l0 = fp2 * fp1 * fm1 * fm2 * fm3 / -12.0;
    const double l1 = fp2 * fp1 * f * fm2 * fm3 / 12.0;
    const double l2 = fp2 * fp1 * f * fm1 * fm3 / -24.0;
    const double l3 = fp2 * fp1 * f * fm1 * fm2 / 120.0;
    const double lag = lm2 * sm2 + lm1 * sm1 + l0 * s0 + l1 * s1 + l2 * s2 + l3 * s3;
    // Between 2 and 3 samples the Lagrange read fades in over the linear one.
    result = d < 3.0 ? lin + (lag - lin) * (d - 2.0) : lag;
  }
  writeIndex = (writeIndex + 1) & kMask;
  return static_cast<float>(result);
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
  const double wow = (std::sin(phases[0]) + 0.6 * std::sin(phases[1]) + 0.35 * std::sin(phases[2])) / 1.95;
  const double flutter = (kFlutterWeight3 * std::sin(phases[3]) + kFlutterWeight4 * std::sin(phases[4])) / 2.5;
  return Clamp(wow / 1.25 + flutter + 0.3 * chaosPush, -1.0, 1.0);
}

double TapeMotion::DelaySamples(double depth, double modulation, double sampleRate) {
  const double ms = Clamp(depth * (6.0 + 2.5 * modulation), 0.0, 12.0);
  const double samples = ms * 0.001 * sampleRate;
  return samples < DelayLine::kMaxDelay ? samples : DelayLine::kMaxDelay;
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
    // The LFOs run whatever the depth, so both channels stay in step.
    for (int k = 0; k < kLfoCount; ++k) {
      const auto u = static_cast<std::size_t>(k);
      double phase = lfoPhase_[u] + lfoStep_[u];
      if (phase >= kTwoPi) {
        phase -= kTwoPi;
        if (phase >= kTwoPi) phase = std::fmod(phase, kTwoPi);
      }
      lfoPhase_[u] = phase;
    }
  }
}

}  // namespace vrindles
