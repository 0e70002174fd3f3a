#include "TremMode.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrindles {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
// Five degrees, the most the sync pull may bend the phase per 512 frames.
constexpr double kPullPer512 = 0.08726646259971647;
constexpr std::uint32_t kRingMask = TremMode::kRingSize - 1;
// Interpolation reads one sample beyond the delay, so the longest usable delay
// leaves two slots of the ring untouched. It only bites above ~3.4 MHz.
constexpr double kMaxDelaySamples = static_cast<double>(TremMode::kRingSize - 2);

static_assert((TremMode::kRingSize & kRingMask) == 0, "ring size must be a power of two");

// Passes NaN through; callers that can see NaN sanitise first.
inline double Clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// NaN counts as 0: a stray NaN setting must not stick in the LFO state.
inline double Clamp01Safe(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

inline std::int32_t TruncToInt32(double x) {
  if (!(x < 2147483647.0)) return std::numeric_limits<std::int32_t>::max();
  if (!(x > 0.0)) return 0;
  return static_cast<std::int32_t>(x);
}

inline double OnePoleCoef(double seconds, double sampleRate) { return 1.0 - emath::Exp(-1.0 / (seconds * sampleRate)); }

// Writes the input, then reads it back `delay` samples later with linear
// interpolation. A whole-sample delay returns the stored sample itself, so a
// zero delay gives back exactly what went in.
inline float WriteAndRead(TremMode::DelayRing& ring, float in, double delay) {
  ring.data[ring.writeIndex] = in;
  if (!(delay > 0.0)) {
    delay = 0.0;
  } else if (delay > kMaxDelaySamples) {
    delay = kMaxDelaySamples;
  }
  double p = static_cast<double>(ring.writeIndex) - delay;
  // The delay is shorter than the ring, so one wrap always suffices.
  if (p < 0.0) p += static_cast<double>(TremMode::kRingSize);
  const auto j = static_cast<std::uint32_t>(p);
  const double t = p - static_cast<double>(j);
  float out;
  if (t == 0.0) {
    out = ring.data[j & kRingMask];
  } else {
    const double a = static_cast<double>(ring.data[j & kRingMask]);
    const double b = static_cast<double>(ring.data[(j + 1) & kRingMask]);
    out = static_cast<float>(a * (1.0 - t) + b * t);
  }
  ring.writeIndex = (ring.writeIndex + 1) & kRingMask;
  return out;
}

}  // namespace

void TremMode::Init(double sampleRate, int /*maxBlockSize*/) {
  sampleRate_ = (sampleRate > 0.0 && std::isfinite(sampleRate)) ? sampleRate : 48000.0;
  rateSmooth_.SetTimeConstant(0.02, sampleRate_);
  depthSmooth_.SetTimeConstant(0.02, sampleRate_);
  shapeSmooth_.SetTimeConstant(0.02, sampleRate_);
  vibratoSmooth_.SetTimeConstant(0.02, sampleRate_);
  Reset();
}

void TremMode::Reset() {
  phase_ = 0.0;
  multiplier_ = 1;
  prevMultiplier_ = 1;
  multiplierFade_ = 1.0;
  multiplierMix_ = 0.0;

  rng_ = 1;
  seedEpoch_ = 0;
  seeded_ = false;
  cycleStart_ = false;
  softCycle_ = false;

  holdRemaining_ = 0;
  flickerRemaining_ = 0;
  flickerSamples_ = 0;
  flickerLevel_ = 1.0;
  flickerLevelSmooth_ = 1.0;
  flickerActiveSmooth_ = 0.0;
  depthScale_ = 1.0;

  coef5ms_ = OnePoleCoef(0.005, sampleRate_);
  coef1ms_ = OnePoleCoef(0.001, sampleRate_);

  pulseRiseRate_ = -1.0;
  softKneeRate_ = -1.0;

  ringL_.data.fill(0.0f);
  ringL_.writeIndex = 0;
  ringR_.data.fill(0.0f);
  ringR_.writeIndex = 0;

  rateSmooth_.target = rate_;
  depthSmooth_.target = depth_;
  shapeSmooth_.target = shape_;
  vibratoSmooth_.target = 0.0;
  rateSmooth_.Snap();
  depthSmooth_.Snap();
  shapeSmooth_.Snap();
  vibratoSmooth_.Snap();
}

void TremMode::SetMacros(double macro, double shape) {
  const double m = Clamp01Safe(macro);
  rate_ = 0.5 * emath::Pow(24.0, m);
  rateSmooth_.target = rate_;
  shape_ = Clamp01Safe(shape);
  shapeSmooth_.target = shape_;
}

void TremMode::SetTimePlain(double rateHz) {
  // An infinite rate would turn the phase into NaN for good.
  rate_ = (rateHz > 0.0 && std::isfinite(rateHz)) ? rateHz : 0.5;
  rateSmooth_.target = rate_;
}

void TremMode::SetGrid(const GridInfo& grid) { grid_ = grid; }

void TremMode::SetDepth(double depth) { depth_ = Clamp01Safe(depth); }

void TremMode::SetStereoPhase(double radians) { stereoPhase_ = std::isfinite(radians) ? radians : 0.0; }

void TremMode::SnapParams() {
  rateSmooth_.target = rate_;
  depthSmooth_.target = depth_;
  shapeSmooth_.target = shape_;
  rateSmooth_.Snap();
  depthSmooth_.Snap();
  shapeSmooth_.Snap();
}

double TremMode::Envelope(double x, double shape) const { return EnvelopeFrom(x, emath::Sin(x), shape); }

// The sine of x comes in from the caller, which often has it already.
double TremMode::EnvelopeFrom(double x, double sine, double shape) const {
  const double m = 3.0 * Clamp01Safe(shape);
  const double y = (x - kHalfPi) / kTwoPi;
  // Position in the cycle counted from the sine's peak.
  const double f = y - std::floor(y);

  // Only the two waves of the current morph segment are evaluated.
  const auto triangle = [f] { return 1.0 - 4.0 * std::min(f, 1.0 - f); };
  const auto pulse = [f, this] {
    double p;
    if (f < 0.65) {
      const double q = std::max(0.0, 1.0 - f / 0.65);
      p = q * q;
    } else {
      // A 1 ms smoothstep attack that ends on the peak.
      const double w = pulseRise_;
      const double u = Clamp((f - (1.0 - w)) / std::max(w, 1e-9), 0.0, 1.0);
      p = u * u * (3.0 - 2.0 * u);
    }
    return 2.0 * p - 1.0;
  };

  if (m < 1.0) return sine + (triangle() - sine) * m;
  if (m < 2.0) {
    const double tri = triangle();
    return tri + (pulse() - tri) * (m - 1.0);
  }
  const double q = Clamp(sine / std::max(softKnee_, 1e-9), -1.0, 1.0);
  const double soft = emath::Sin(q * kHalfPi);
  const double pul = pulse();
  return pul + (soft - pul) * (m - 2.0);
}

double TremMode::NextUniform() { return static_cast<double>(NextXorshift(rng_)) * 0x1p-32; }

void TremMode::DrawCycleEvents(double pM, double pF, double c, double cycleLength) {
  const double u1 = NextUniform();
  const double u2 = NextUniform();
  const double u3 = NextUniform();
  const double u4 = NextUniform();
  const double u5 = NextUniform();
  cycleStart_ = false;

  std::int32_t next = 1;
  if (pM > 0.0) {
    const double u6 = NextUniform();
    const double u7 = NextUniform();
    if (u6 < pM) next = static_cast<std::int32_t>(std::floor(4.0 * u7)) + 1;
  }
  if (next != multiplier_) {
    prevMultiplier_ = multiplier_;
    multiplier_ = next;
    multiplierFade_ = 0.0;
  }

  softCycle_ = u1 < 0.12 * c;
  if (u2 < 0.08 * c) holdRemaining_ = TruncToInt32((u3 + 0.5) * cycleLength);
  if (u4 < pF) flickerRemaining_ = TruncToInt32((0.12 + 0.08 * u5) * sampleRate_);
}

double TremMode::ChannelGain(double phi, double sinPhi, double s, double dn) const {
  double e = EnvelopeFrom(phi, sinPhi, s);
  if (multiplierMix_ != 0.0) {
    // Scaling about the peak keeps the multiplied wave's peak on the plain one's.
    const double fromPeak = phi - kHalfPi;
    double e1 = Envelope(static_cast<double>(multiplier_) * fromPeak + kHalfPi, s);
    if (multiplierFade_ < 1.0) {
      e1 = e1 * multiplierFade_ +
           Envelope(static_cast<double>(prevMultiplier_) * fromPeak + kHalfPi, s) * (1.0 - multiplierFade_);
    }
    e = e * (1.0 - multiplierMix_) + e1 * multiplierMix_;
  }
  return 1.0 - 0.5 * dn * (1.0 - e);
}

// The chaos inputs of one call; the bus does not move during a call but for
// the draw that derives the private stream.
TremMode::CallInputs TremMode::BeginCall(ChaosBus& bus) {
  CallInputs in;
  // A NaN amount counts as none rather than poisoning the phase.
  const double A = std::isnan(bus.amount) ? 0.0 : bus.amount;
  in.c = Clamp(A, 0.0, 1.0);
  in.a = Clamp(bus.Smoothed(0) * A, -A, A);
  in.b = Clamp(bus.Smoothed(1) * A, -A, A);

  // The private stream follows the bus seed; it is taken only once chaos is in
  // use, so the bus's draw order is untouched while "CHAOS" stays at 0.
  if (in.c > 0.0 && (!seeded_ || seedEpoch_ != bus.epoch)) {
    rng_ = bus.DerivePrivateStream();
    seeded_ = true;
    seedEpoch_ = bus.epoch;
  }
  in.pM = Clamp((in.c - 0.7) / 0.3, 0.0, 1.0);
  in.pF = Clamp(0.2 * (in.c - 0.5), 0.0, 1.0);
  in.mixTarget = in.pM > 0.0 ? 1.0 : 0.0;
  in.fadeStep = 1.0 / (0.005 * sampleRate_);
  return in;
}

// The smoothed rate and depth after a step of dt, and the wave constants for
// that rate; returns the rate, and the depth in d.
double TremMode::StepControls(const CallInputs& in, double dt, double& d) {
  rateSmooth_.Advance(dt);
  const double r0 = rateSmooth_.current;
  vibratoSmooth_.target = kMaxVibratoMs * (in.c * in.c);
  depthSmooth_.target = depth_;
  depthSmooth_.Advance(dt);
  const double d0 = depthSmooth_.current;

  double r = r0 * (1.0 + 0.35 * in.a);
  if (r < 0.01) r = 0.01;
  d = Clamp(d0 * (1.0 + 0.25 * in.b), 0.0, 1.0);

  if (r != pulseRiseRate_) {
    // The fraction of a cycle that lasts 1 ms.
    pulseRise_ = 0.001 * std::min(r, 100.0);
    pulseRiseRate_ = r;
  }
  if (r != softKneeRate_) {
    // The sine's value 3 ms past a zero crossing.
    softKnee_ = emath::Sin(0.006 * kPi * std::min(r, 83.33333333333333));
    softKneeRate_ = r;
  }
  return r;
}

// The phase step of a call of n frames, pulled toward the host's beat.
double TremMode::PhaseStep(double r, double n, bool hostRunning, double gridPhase) const {
  double inc = kTwoPi * r / sampleRate_;
  if (hostRunning && holdRemaining_ <= 0) {
    // A division boundary should fall on the wave's peak.
    const double target = kTwoPi * gridPhase + kHalfPi;
    double e = target - phase_;
    e -= kTwoPi * std::floor(e / kTwoPi);
    if (e > kPi) e -= kTwoPi;
    // Never more than three quarters of the block's own advance, so the LFO
    // neither stops nor runs backwards.
    const double limit = std::min(0.75 * inc * n, kPullPer512 * n / 512.0);
    inc += Clamp(e, -limit, limit) / n;
  }
  return inc;
}

inline void TremMode::Sample(float& left, float& right, const CallInputs& in, double r, double d, double inc) {
  if (cycleStart_ && seeded_) DrawCycleEvents(in.pM, in.pF, in.c, sampleRate_ / r);

  const std::int32_t h = holdRemaining_;
  if (h > 0) --holdRemaining_;

  double levelTarget = 1.0;
  double activeTarget = 0.0;
  if (flickerRemaining_ <= 0) {
    flickerSamples_ = 0;
    flickerLevel_ = 1.0;
  } else {
    --flickerRemaining_;
    if (flickerSamples_ % 32u == 0u) flickerLevel_ = 0.2 + 0.8 * NextUniform();
    ++flickerSamples_;
    levelTarget = flickerLevel_;
    activeTarget = 1.0;
  }
  flickerLevelSmooth_ += (levelTarget - flickerLevelSmooth_) * coef1ms_;
  flickerActiveSmooth_ += (activeTarget - flickerActiveSmooth_) * coef5ms_;

  const double g = (1.0 + flickerActiveSmooth_ * (flickerLevelSmooth_ - 1.0)) * (softCycle_ ? 0.15 : 1.0);
  depthScale_ += (g - depthScale_) * coef5ms_;
  const double dn = depthScale_ * d;

  const double phiL = phase_;
  const double phiR = phase_ + stereoPhase_;

  shapeSmooth_.Next();
  const double s = shapeSmooth_.current;

  multiplierMix_ += (in.mixTarget - multiplierMix_) * coef5ms_;
  multiplierFade_ = std::min(1.0, multiplierFade_ + in.fadeStep);

  // With no stereo offset both channels see the same phase, bit for bit;
  // the gain and the delay are pure functions of it, so one evaluation serves both.
  const bool samePhase = phiR == phiL && std::signbit(phiR) == std::signbit(phiL);

  vibratoSmooth_.Next();
  const double D = vibratoSmooth_.current * 0.001 * sampleRate_;

  // The left phase's sine feeds the wave, its cosine the vibrato: one
  // reduction serves both when both are wanted.
  double sinL = 0.0;
  double cosL = 0.0;
  if (dn != 0.0 && D != 0.0) {
    emath::SinCos(phiL, sinL, cosL);
  } else if (dn != 0.0) {
    sinL = emath::Sin(phiL);
  } else if (D != 0.0) {
    cosL = emath::Cos(phiL);
  }

  double gainL = 1.0;
  double gainR = 1.0;
  if (dn != 0.0) {
    gainL = ChannelGain(phiL, sinL, s, dn);
    gainR = samePhase ? gainL : ChannelGain(phiR, emath::Sin(phiR), s, dn);
  }

  double delayL = 0.0;
  double delayR = 0.0;
  if (D != 0.0) {
    delayL = D * (1.0 - cosL) / 2.0;
    delayR = samePhase ? delayL : D * (1.0 - emath::Cos(phiR)) / 2.0;
  }

  const float readL = WriteAndRead(ringL_, left, delayL);
  const float readR = WriteAndRead(ringR_, right, delayR);
  left = static_cast<float>(static_cast<double>(readL) * gainL);
  right = static_cast<float>(static_cast<double>(readR) * gainR);

  if (h <= 0) {
    phase_ += inc;
    if (phase_ >= kTwoPi) {
      phase_ -= kTwoPi;
      // Only a rate above the sample rate can leave more than one turn.
      if (phase_ >= kTwoPi) phase_ = emath::Fmod(phase_, kTwoPi);
      cycleStart_ = true;
    }
  }
}

void TremMode::Process(float* left, float* right, int frames, ChaosBus& bus) {
  if (frames < 1) return;
  const CallInputs in = BeginCall(bus);
  const double n = static_cast<double>(frames);
  double d;
  const double r = StepControls(in, n / sampleRate_, d);
  const double inc = PhaseStep(r, n, grid_.hostRunning, grid_.phase);
  for (int i = 0; i < frames; ++i) Sample(left[i], right[i], in, r, d, inc);
}

void TremMode::ProcessEachFrame(float* left, float* right, int frames, ChaosBus& bus, bool hostRunning,
                                const double* gridPhase) {
  if (frames < 1) return;
  // What a one-frame call does once, for each frame; the chaos inputs and
  // the stream derivation are the same for every frame of the run.
  const CallInputs in = BeginCall(bus);
  const double dt = 1.0 / sampleRate_;
  // Once the rate and depth smoothers sit on their targets a step leaves
  // them there (it adds +0), and every later frame's step gives the same
  // rate and depth and stores what is already stored: it is taken once.
  // A -0 would step to +0, so it does not count as sitting.
  const auto sits = [](const SmoothedValue& v) { return v.current == v.target && !std::signbit(v.current); };
  double d = 0.0;
  double r = 0.0;
  bool settled = false;
  for (int i = 0; i < frames; ++i) {
    if (!settled) {
      r = StepControls(in, dt, d);
      settled = sits(rateSmooth_) && sits(depthSmooth_);
    }
    const double inc = PhaseStep(r, 1.0, hostRunning, gridPhase[i]);
    Sample(left[i], right[i], in, r, d, inc);
  }
  grid_.hostRunning = hostRunning;
  grid_.phase = gridPhase[frames - 1];
}

}  // namespace vrindles
