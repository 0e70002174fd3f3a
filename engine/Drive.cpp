#include "Drive.h"

#include <algorithm>
#include <cmath>

#include "EngineMath.h"

namespace vrindles {

namespace {

constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// Half-band polyphase taps; tap k multiplies the sample k steps back. The
// other phase of each filter is a single centre tap of 0.5.
constexpr double kH1[12] = {-0.005198285344379434, 0.01791067627227659,  -0.03077689740432813,
                            0.04886828179898888,   -0.09786722543396198, 0.317063450111404,
                            0.317063450111404,     -0.09786722543396198, 0.04886828179898888,
                            -0.03077689740432813,  0.01791067627227659,  -0.005198285344379434};
constexpr double kH2[6] = {0.010142655140882232, -0.05891475106369009, 0.2987720959228078,
                           0.2987720959228078,   -0.05891475106369009, 0.010142655140882232};

constexpr double kPeakFloor = 0.0031622777;  // about -50 dB
constexpr double kExpanderKnee = 0.000316228;  // about -70 dB
constexpr double kVoiceSnap = 1e-9;
constexpr double kBypassSnap = 1e-12;

inline double Smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

inline double OnePoleCoef(double seconds, double rate) { return 1.0 - emath::Exp(-1.0 / (seconds * rate)); }

// Glides toward the target and lands on it exactly once close enough, so that
// equality tests against the target are meaningful.
inline void Glide(double& value, double target, double coef, double snap) {
  value += (target - value) * coef;
  if (std::fabs(target - value) <= snap) value = target;
}

// What the clipper would be fed for a silent input: its bias plus what the
// octave path's 30 Hz high-pass still holds. The clipper's output for it is
// taken off, so that in silence the fuzz rests at 0. Left in, that resting
// level moves as the choke slides the bias and the octave path's memory
// drains, and the expander then cuts it away: a thump some 10 to 40 ms after
// every note. The sputter above it stays as it was.
inline double SilentClipInput(double fuzzHp2, const Drive::Coeffs& c, double bias) {
  return -fuzzHp2 * c.octaveMix * c.fuzzGain + bias;
}

// Antiderivative of the hard clip to [-0.44, 0.62].
inline double ClipAntiderivative(double z) {
  if (z > 0.62) return 0.62 * z - 0.1922;
  if (z < -0.44) return -0.44 * z - 0.0968;
  return z * z / 2.0;
}

// Everything but the two tone poles and the make-up gains.
Drive::Coeffs Candidates(double x) {
  Drive::Coeffs c;
  c.odGain = 1.0 + 30.0 * x;
  c.odLevel = 1.0 / (1.0 + 8.405 * emath::Tanh((1.0 + 30.0 * x) / 37.5));
  c.fuzzGain = 1.0 + 80.0 * x;
  c.fuzzLevel = 0.193 / std::max(1e-9, 0.55 * emath::Tanh((1.0 + 80.0 * x) / 2.2));
  c.octaveMix = 0.6 * std::clamp((x - 0.2) / 0.8, 0.0, 1.0);
  c.openBias = 0.18 * x;
  c.chokeBias = 0.65 * x + 0.15;
  c.gateOpen = emath::Pow(10.0, (14.0 * x - 30.0) / 20.0);
  c.gateClosed = emath::Pow(10.0, (14.0 * x - 45.0) / 20.0);
  return c;
}

}  // namespace

void Drive::Reset() {
  if (!(sampleRate_ > 0.0)) sampleRate_ = 48000.0;
  coeffsDrive_ = -1.0;
  ClearChannels();
  idle_ = false;
  fuzzStale_ = false;
  bypassMix_ = drive_ <= 0.0 ? 1.0 : 0.0;
  voiceMix_ = voice_ == 1 ? 1.0 : 0.0;

  const double rate = sampleRate_;
  const double rate4 = 4.0 * rate;
  bypassCoef_ = OnePoleCoef(0.01, rate);
  voiceCoef_ = OnePoleCoef(0.01, rate);
  bandLowPole_ = emath::Exp(-kTwoPi * 720.0 / rate4);
  bandHighPole_ = emath::Exp(-kTwoPi * 9000.0 / rate4);
  fuzzHp1Pole_ = emath::Exp(-kTwoPi * 250.0 / rate4);
  fuzzHp2Pole_ = emath::Exp(-kTwoPi * 30.0 / rate4);
  envCoef_ = OnePoleCoef(0.005, rate);
  peakCoef_ = OnePoleCoef(10.0, rate);

  driveSmooth_.SetTimeConstant(0.01, rate);
  driveSmooth_.current = drive_;
  driveSmooth_.target = drive_;
}

void Drive::ApplyLevel459(Coeffs& coeffs, double drive) const {
  const double x = drive;
  double odDb;
  double fzDb;
  if (x <= 0.0) {
    odDb = kOdMakeupDb[0];
    fzDb = kFzMakeupDb[0];
  } else if (x > 1.0) {
    odDb = kOdMakeupDb[kLevelPoints - 1];
    fzDb = kFzMakeupDb[kLevelPoints - 1];
  } else {
    int i = 1;
    while (i < kLevelPoints - 1 && kLevelAt[i] < x) ++i;
    const double t = (x - kLevelAt[i - 1]) / (kLevelAt[i] - kLevelAt[i - 1]);
    odDb = kOdMakeupDb[i - 1] + (kOdMakeupDb[i] - kOdMakeupDb[i - 1]) * t;
    fzDb = kFzMakeupDb[i - 1] + (kFzMakeupDb[i] - kFzMakeupDb[i - 1]) * t;
  }
  coeffs.odLevel *= emath::Pow(10.0, odDb / 20.0);
  coeffs.fuzzLevel *= emath::Pow(10.0, fzDb / 20.0);
  // Clamped below as well: a negative drive must not overshoot the fade.
  const double fadeT = x >= 0.04 ? 1.0 : std::max(0.0, x / 0.04);
  coeffs.lowDriveFade = Smoothstep(fadeT);
}

double Drive::FuzzCoreAdaa(double input, ChannelState& state, const Coeffs& coeffs, double hp1Pole, double hp2Pole,
                           double choke) {
  const double v = input;
  state.fuzzHp1 += (v - state.fuzzHp1) * (1.0 - hp1Pole);
  const double a = v - state.fuzzHp1;

  // Octave-up rectifier, antiderivative form. Both branches share the same
  // missing factor of one half, which the fuzz level was tuned around.
  const double p = state.rectPrev;
  double r;
  if (std::fabs(a - p) > 1e-6) {
    r = (std::fabs(a) * a - std::fabs(p) * p) / (a - p);
  } else {
    r = std::fabs(a + p);
  }
  state.rectPrev = a;

  state.fuzzHp2 += (r - state.fuzzHp2) * (1.0 - hp2Pole);
  const double h = r - state.fuzzHp2;
  const double m = a + (h - a) * coeffs.octaveMix;

  const double b = coeffs.openBias + choke * (-(coeffs.chokeBias + 0.44) - coeffs.openBias);
  const double z = m * coeffs.fuzzGain + b;

  const double q = state.clipPrev;
  double y;
  if (std::fabs(z - q) > 1e-6) {
    y = (ClipAntiderivative(z) - ClipAntiderivative(q)) / (z - q);
  } else {
    y = std::clamp((z + q) / 2.0, -0.44, 0.62);
  }
  state.clipPrev = z;
  y -= std::clamp(SilentClipInput(state.fuzzHp2, coeffs, b), -0.44, 0.62);

  state.fuzzTone += (y - state.fuzzTone) * (1.0 - coeffs.fuzzTonePole);
  return state.fuzzTone;
}

double Drive::VoiceKernel(double v, ChannelState& state, const Coeffs& coeffs, double voiceMix, bool fuzzOn,
                          double gate, double choke) const {
  state.bandLow += (v - state.bandLow) * (1.0 - bandLowPole_);
  state.bandHigh += ((v - state.bandLow) - state.bandHigh) * (1.0 - bandHighPole_);

  const double d = state.bandHigh * coeffs.odGain;
  double q;
  if (d > 1.05) {
    q = 1.05 + 0.62 * (1.0 - emath::Exp(-(d - 1.05) / 0.62));
  } else if (d < -0.62) {
    q = -0.62 - 0.33 * (1.0 - emath::Exp((d + 0.62) / 0.33));
  } else {
    q = d;
  }
  state.odTone += (q - state.odTone) * (1.0 - coeffs.odTonePole);
  const double od = v + coeffs.lowDriveFade * ((state.odTone + v) * coeffs.odLevel - v);
  if (!fuzzOn) return od;

  const double f = FuzzCoreAdaa(v, state, coeffs, fuzzHp1Pole_, fuzzHp2Pole_, choke);
  const double fz = v + coeffs.lowDriveFade * (f * coeffs.fuzzLevel * gate - v);
  return od + (fz - od) * voiceMix;
}

namespace {

using Lanes = Drive::Lanes;
using LaneMask = long long __attribute__((vector_size(16)));

inline Lanes Splat(double x) { return Lanes{x, x}; }

// The sign bit cleared, as fabs does.
inline Lanes Abs(Lanes x) {
  constexpr long long kMagnitude = 0x7FFFFFFFFFFFFFFFll;
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & LaneMask{kMagnitude, kMagnitude});
}

// Per lane: where the mask is set, a; elsewhere b.
inline Lanes Select(LaneMask m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & m) | (reinterpret_cast<LaneMask>(b) & ~m));
}

inline Lanes ClipAntiderivative(Lanes z) {
  const Lanes inside = z * z / 2.0;
  const Lanes below = Select(z < -0.44, -0.44 * z - 0.0968, inside);
  return Select(z > 0.62, 0.62 * z - 0.1922, below);
}

// The one-pole states of both channels, held in registers for a frame.
struct PairFilters {
  Lanes bandLow, bandHigh, odTone, fuzzHp1, fuzzHp2, fuzzTone, clipPrev, rectPrev;

  PairFilters(const Drive::ChannelState& l, const Drive::ChannelState& r)
      : bandLow{l.bandLow, r.bandLow},
        bandHigh{l.bandHigh, r.bandHigh},
        odTone{l.odTone, r.odTone},
        fuzzHp1{l.fuzzHp1, r.fuzzHp1},
        fuzzHp2{l.fuzzHp2, r.fuzzHp2},
        fuzzTone{l.fuzzTone, r.fuzzTone},
        clipPrev{l.clipPrev, r.clipPrev},
        rectPrev{l.rectPrev, r.rectPrev} {}

  void Store(Drive::ChannelState& s, int lane) const {
    s.bandLow = bandLow[lane];
    s.bandHigh = bandHigh[lane];
    s.odTone = odTone[lane];
    s.fuzzHp1 = fuzzHp1[lane];
    s.fuzzHp2 = fuzzHp2[lane];
    s.fuzzTone = fuzzTone[lane];
    s.clipPrev = clipPrev[lane];
    s.rectPrev = rectPrev[lane];
  }
};

// Whether either lane lies above hi or below lo. On x86-64 two compares and
// sign-mask moves, where reading each lane of a mask apart costs a dozen
// instructions in the voices' innermost loop; it decides a branch only,
// never a value.
inline bool AnyOutside(Lanes d, double lo, double hi) {
#if defined(__SSE2__)
  return (__builtin_ia32_movmskpd(reinterpret_cast<Lanes>(d > hi)) |
          __builtin_ia32_movmskpd(reinterpret_cast<Lanes>(d < lo))) != 0;
#else
  const LaneMask outside = (d > hi) | (d < lo);
  return (outside[0] | outside[1]) != 0;
#endif
}

// The overdrive's soft clip of one lane, as VoiceKernel forms it; out of
// line, as the lanes' form below needs it only for rare arguments.
__attribute__((noinline)) double OdClipOne(double x) {
  if (x > 1.05) return 1.05 + 0.62 * (1.0 - emath::Exp(-(x - 1.05) / 0.62));
  if (x < -0.62) return -0.62 - 0.33 * (1.0 - emath::Exp((x + 0.62) / 0.33));
  return x;
}

// The overdrive's soft clip of both lanes, as VoiceKernel forms it.
inline Lanes OdClip(Lanes d) {
  if (!AnyOutside(d, -0.62, 1.05)) return d;
#if !defined(KADRUNE_REFERENCE_MATH)
  // One exponential for both lanes, of whichever argument each lane's clip
  // takes (a lane inside takes a stand-in and keeps d). Arguments where Exp
  // takes its main path run Exp's steps on both lanes; any other (a result
  // near or below 2^-1022, or an argument too near 0) goes lane by lane.
  namespace fm = fastmath::detail;
  const LaneMask above = d > 1.05;
  const LaneMask below = d < -0.62;
  const Lanes arg = Select(above, -(d - 1.05) / 0.62, Select(below, (d + 0.62) / 0.33, Splat(-1.0)));
  if (!AnyOutside(arg, -708.0, -0x1p-54)) {
    constexpr double kShift = 0x1.8p52;
    const Lanes shifted = arg * fm::kInvLn2 + kShift;
    const Lanes n = shifted - kShift;
    const Lanes r = (arg - n * fm::kLn2Hi) - n * fm::kLn2Lo;
    // 2^n from the shifted value's low bits, as Pow2 forms it.
    const Lanes scale = reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(shifted) + 1023) << 52);
    const Lanes e = (1.0 + fm::Expm1Kernel<Lanes>(r)) * scale;
    return Select(above, 1.05 + 0.62 * (1.0 - e), Select(below, -0.62 - 0.33 * (1.0 - e), d));
  }
#endif
  return Lanes{OdClipOne(d[0]), OdClipOne(d[1])};
}

// std::clamp(x, -0.44, 0.62) of both lanes: x < lo ? lo : (hi < x ? hi : x).
// On x86-64 minpd and maxpd, which take their second operand unless the
// first compares below (above) it, so those very tests, NaN included.
inline Lanes ClampClip(Lanes x) {
#if defined(__SSE2__)
  return __builtin_ia32_maxpd(Splat(-0.44), __builtin_ia32_minpd(Splat(0.62), x));
#else
  return Select(x < -0.44, Splat(-0.44), Select(0.62 < x, Splat(0.62), x));
#endif
}

// Whether either lane lies below lo; decides a branch only, as AnyOutside.
inline bool AnyBelow(Lanes d, double lo) {
#if defined(__SSE2__)
  return __builtin_ia32_movmskpd(reinterpret_cast<Lanes>(d < lo)) != 0;
#else
  const LaneMask below = d < lo;
  return (below[0] | below[1]) != 0;
#endif
}

// The overdrive of KernelStep over count quadruple-rate samples in place: the
// coefficients stay in registers and no sample tests the voice. Without the
// fuzz a sample is its overdrive; with it, the mix toward the fuzz samples fz
// the fuzz stage has formed. The same operations, in the same order, as count
// calls.
template <bool kWithFuzz>
__attribute__((noinline)) void OverdriveRun(Lanes* q, int count, PairFilters& st, const Drive::Coeffs& c, const double* steps,
                         const Lanes* fz = nullptr, double voiceMix = 0.0) {
  const Lanes lowStep = Splat(steps[0]);
  const Lanes highStep = Splat(steps[1]);
  const Lanes toneStep = Splat(steps[2]);
  const Lanes gain = Splat(c.odGain);
  const Lanes fade = Splat(c.lowDriveFade);
  const Lanes level = Splat(c.odLevel);
  const Lanes mix = Splat(voiceMix);
  Lanes bandLow = st.bandLow;
  Lanes bandHigh = st.bandHigh;
  Lanes odTone = st.odTone;
  for (int j = 0; j < count; ++j) {
    const Lanes v = q[j];
    bandLow += (v - bandLow) * lowStep;
    bandHigh += ((v - bandLow) - bandHigh) * highStep;
    odTone += (OdClip(bandHigh * gain) - odTone) * toneStep;
    const Lanes od = v + fade * ((odTone + v) * level - v);
    if constexpr (kWithFuzz) {
      q[j] = od + (fz[j] - od) * mix;
    } else {
      q[j] = od;
    }
  }
  st.bandLow = bandLow;
  st.bandHigh = bandHigh;
  st.odTone = odTone;
}

// The fuzz of KernelStep over frames frames (four quadruple-rate samples
// each, with that frame's gate and bias), written to fz. Each antiderivative
// form a sample takes of the previous sample is the one that sample formed of
// itself, so it is carried rather than formed again: the same value.
inline void FuzzRun(const Lanes* q, int frames, PairFilters& st, const Drive::Coeffs& c, const double* steps,
                    const Lanes* gate, const Lanes* bias, Lanes* fz) {
  const Lanes hp1Step = Splat(steps[3]);
  const Lanes hp2Step = Splat(steps[4]);
  const Lanes toneStep = Splat(steps[5]);
  const Lanes octaveMix = Splat(c.octaveMix);
  const Lanes fuzzGain = Splat(c.fuzzGain);
  const Lanes fuzzLevel = Splat(c.fuzzLevel);
  const Lanes fade = Splat(c.lowDriveFade);
  Lanes hp1 = st.fuzzHp1;
  Lanes hp2 = st.fuzzHp2;
  Lanes tone = st.fuzzTone;
  Lanes rectPrev = st.rectPrev;
  Lanes rectPrevSquare = Abs(rectPrev) * rectPrev;
  Lanes clipPrev = st.clipPrev;
  Lanes clipPrevArea = ClipAntiderivative(clipPrev);
  for (int t = 0; t < frames; ++t) {
    const Lanes g = gate[t];
    const Lanes b = bias[t];
    for (int j = 4 * t; j < 4 * t + 4; ++j) {
      const Lanes v = q[j];
      hp1 += (v - hp1) * hp1Step;
      const Lanes a = v - hp1;
      const Lanes p = rectPrev;
      // Both forms are formed on both lanes; a lane keeps the one it would
      // have taken alone (the other may be 0/0 and is dropped).
      const Lanes aSquare = Abs(a) * a;
      const Lanes rSlope = (aSquare - rectPrevSquare) / (a - p);
      const Lanes rNear = Abs(a + p);
      const Lanes r = Select(Abs(a - p) > 1e-6, rSlope, rNear);
      rectPrev = a;
      rectPrevSquare = aSquare;
      hp2 += (r - hp2) * hp2Step;
      const Lanes h = r - hp2;
      const Lanes m = a + (h - a) * octaveMix;
      const Lanes z = m * fuzzGain + b;
      const Lanes qq = clipPrev;
      const Lanes zArea = ClipAntiderivative(z);
      const Lanes ySlope = (zArea - clipPrevArea) / (z - qq);
      const Lanes mid = (z + qq) / 2.0;
      const Lanes yNear = ClampClip(mid);
      const Lanes silent = -hp2 * octaveMix * fuzzGain + b;  // as SilentClipInput
      const Lanes rest = ClampClip(silent);
      const Lanes y = Select(Abs(z - qq) > 1e-6, ySlope, yNear) - rest;
      clipPrev = z;
      clipPrevArea = zArea;
      tone += (y - tone) * toneStep;
      fz[j] = v + fade * (tone * fuzzLevel * g - v);
    }
  }
  st.fuzzHp1 = hp1;
  st.fuzzHp2 = hp2;
  st.fuzzTone = tone;
  st.rectPrev = rectPrev;
  st.clipPrev = clipPrev;
}

}  // namespace

void Drive::ClearChannels() {
  left_ = ChannelState{};
  right_ = ChannelState{};
  pairHistories_ = PairHistories{};
}

double Drive::ProcessSample(double input, ChannelState& state, const Coeffs& coeffs, double dcPole, double voiceMix,
                            bool fuzzOn) const {
  const double s = input;
  state.env += (std::fabs(s) - state.env) * envCoef_;
  if (state.env < 1e-12) state.env = 0.0;
  state.peak = state.env > state.peak ? state.env : state.peak + (state.env - state.peak) * peakCoef_;
  state.peak = std::max(state.peak, kPeakFloor);

  double gate = 1.0;
  double choke = 0.0;
  if (fuzzOn) {
    if (state.env < kExpanderKnee) gate = emath::Pow(state.env / kExpanderKnee, 6.0);
    const double hi = coeffs.gateOpen * state.peak;
    const double lo = coeffs.gateClosed * state.peak;
    if (state.env >= hi) {
      choke = 0.0;
    } else if (state.env <= lo) {
      choke = 1.0;
    } else {
      choke = Smoothstep((hi - state.env) / (hi - lo));
    }
  }

  state.up1.Push(s);
  double acc = 0.0;
  for (std::int32_t k = 0; k < 12; ++k) acc += kH1[k] * state.up1.Tap(k);
  const double u[2] = {2.0 * acc, state.up1.Tap(5)};

  double aligned[2];
  for (int i = 0; i < 2; ++i) {
    state.up2.Push(u[i]);
    acc = 0.0;
    for (std::int32_t k = 0; k < 6; ++k) acc += kH2[k] * state.up2.Tap(k);
    const double x4a = 2.0 * acc;
    const double x4b = state.up2.Tap(2);

    const double y4a = VoiceKernel(x4a, state, coeffs, voiceMix, fuzzOn, gate, choke);
    const double y4b = VoiceKernel(x4b, state, coeffs, voiceMix, fuzzOn, gate, choke);

    state.down2.Push(y4a);
    const double y4bLate = state.down2Delay.PushDelayed(y4b);
    acc = 0.0;
    for (std::int32_t k = 0; k < 6; ++k) acc += kH2[k] * state.down2.Tap(k);
    const double r = acc + 0.5 * y4bLate;
    // One double-rate sample late, so that the pair handed to the last
    // decimator is an even/odd pair of the same base-rate frame.
    aligned[i] = state.align.PushDelayed(r);
  }

  state.down1.Push(aligned[0]);
  const double a1Late = state.down1Delay.PushDelayed(aligned[1]);
  acc = 0.0;
  for (std::int32_t k = 0; k < 12; ++k) acc += kH1[k] * state.down1.Tap(k);
  const double z = acc + 0.5 * a1Late;

  const double out = z - state.dcIn + dcPole * state.dcOut;
  state.dcIn = z;
  state.dcOut = out;
  return out;
}

void Drive::Process(float* left, float* right, int frames) { Run(left, right, frames, 8); }

void Drive::ProcessEachFrame(float* left, float* right, int frames) { Run(left, right, frames, 1); }

void Drive::Run(float* left, float* right, int frames, int chunk) {
  if (frames < 1) return;
  if (sampleRate_ != dcPoleRate_) {
    dcPole_ = DcBlockerPole(sampleRate_);
    dcPoleRate_ = sampleRate_;
  }
  const double voiceTarget = voice_ == 1 ? 1.0 : 0.0;
  const double bypassTarget = drive_ <= 0.0 ? 1.0 : 0.0;
  Work& w = work_;
  double x = driveSmooth_.current;
  // Smoother and mixes on their targets stay there: every frame then has the
  // same controls, and is idle or not alike.
  const bool settled = x == driveSmooth_.target && voiceMix_ == voiceTarget && bypassMix_ == bypassTarget;
  if (settled && drive_ <= 0.0 && bypassMix_ == 1.0) {
    idle_ = true;
    return;
  }
  for (int first = 0; first < frames; first += kPass) {
    const int n = std::min(kPass, frames - first);
    if (settled) {
      std::fill_n(w.drive, n, x);
      std::fill_n(w.voiceMix, n, voiceMix_);
      std::fill_n(w.bypassMix, n, bypassMix_);
      std::fill_n(w.idle, n, false);
    }
    // The mixes move frame by frame, and their values alone say which frames
    // the stage leaves untouched.
    for (int i = 0; i < n && !settled; ++i) {
      const int f = first + i;
      if (f % chunk == 0) {
        const int count = std::min(chunk, frames - f);
        for (int k = 0; k < count; ++k) driveSmooth_.Next();
        x = driveSmooth_.current;
      }
      Glide(voiceMix_, voiceTarget, voiceCoef_, kVoiceSnap);
      Glide(bypassMix_, bypassTarget, bypassCoef_, kBypassSnap);
      w.drive[i] = x;
      w.voiceMix[i] = voiceMix_;
      w.bypassMix[i] = bypassMix_;
      w.idle[i] = drive_ <= 0.0 && voiceMix_ == voiceTarget && bypassMix_ == 1.0;
    }
    for (int i = 0; i < n;) {
      if (w.idle[i]) {
        idle_ = true;
        ++i;
        continue;
      }
      int e = i + 1;
      while (e < n && !w.idle[e]) ++e;
      if (idle_) {
        ClearChannels();
        idle_ = false;
        fuzzStale_ = false;
      }
      RunChain(left + first + i, right + first + i, i, e - i);
      i = e;
    }
  }
}

// The level follower and peak of both channels over frames whose fuzz is off,
// with ProcessSample's arithmetic on each lane.
void Drive::TrackLevels(const Lanes* in, int frames) {
  Lanes env{left_.env, right_.env};
  Lanes peak{left_.peak, right_.peak};
  const Lanes envCoef = Splat(envCoef_);
  const Lanes peakCoef = Splat(peakCoef_);
  for (int t = 0; t < frames; ++t) {
    env += (Abs(in[t]) - env) * envCoef;
    env = Select(env < 1e-12, Splat(0.0), env);
    peak = Select(env > peak, env, peak + (env - peak) * peakCoef);
    peak = Select(peak < kPeakFloor, Splat(kPeakFloor), peak);  // as std::max(peak, kPeakFloor)
  }
  left_.env = env[0];
  right_.env = env[1];
  left_.peak = peak[0];
  right_.peak = peak[1];
}

// The level follower and peak of both channels over frames whose fuzz is on,
// with each frame's expander gain and fuzz bias: ProcessSample's arithmetic
// on each lane, the choke's three cases formed on both lanes and selected.
void Drive::FuzzLevels(const Lanes* in, int frames, Lanes* gate, Lanes* bias) {
  Lanes env{left_.env, right_.env};
  Lanes peak{left_.peak, right_.peak};
  const Lanes envCoef = Splat(envCoef_);
  const Lanes peakCoef = Splat(peakCoef_);
  const Lanes open = Splat(coeffs_.gateOpen);
  const Lanes closed = Splat(coeffs_.gateClosed);
  const Lanes openBias = Splat(coeffs_.openBias);
  const Lanes biasSpan = Splat(-(coeffs_.chokeBias + 0.44) - coeffs_.openBias);
  for (int t = 0; t < frames; ++t) {
    env += (Abs(in[t]) - env) * envCoef;
    env = Select(env < 1e-12, Splat(0.0), env);
    peak = Select(env > peak, env, peak + (env - peak) * peakCoef);
    peak = Select(peak < kPeakFloor, Splat(kPeakFloor), peak);  // as std::max(peak, kPeakFloor)
    Lanes g = Splat(1.0);
    if (AnyBelow(env, kExpanderKnee)) {
      for (int lane = 0; lane < 2; ++lane) {
        if (env[lane] < kExpanderKnee) g[lane] = emath::Pow(env[lane] / kExpanderKnee, 6.0);
      }
    }
    const Lanes hi = open * peak;
    const Lanes lo = closed * peak;
    // Where hi and lo meet, one of the first two cases holds and the
    // quotient is dropped.
    const Lanes u = (hi - env) / (hi - lo);
    const Lanes smooth = u * u * (3.0 - 2.0 * u);  // as Smoothstep
    const Lanes choke = Select(env >= hi, Splat(0.0), Select(env <= lo, Splat(1.0), smooth));
    gate[t] = g;
    bias[t] = openBias + choke * biasSpan;
  }
  left_.env = env[0];
  right_.env = env[1];
  left_.peak = peak[0];
  right_.peak = peak[1];
}

void Drive::RunChain(float* left, float* right, int c0, int n) {
  Work& w = work_;
  PairHistories& hist = pairHistories_;

  // Base-rate input and the first interpolator: the double-rate signal is
  // 2 sum h1[k] x[n - k], then x[n - 5]. Every sum keeps its order, newest
  // tap first, and starts from +0 as a plain accumulation does.
  std::copy(hist.in, hist.in + 11, w.in);
  for (int t = 0; t < n; ++t) w.in[11 + t] = Lanes{static_cast<double>(left[t]), static_cast<double>(right[t])};
  std::copy(hist.up, hist.up + 5, w.up);
  for (int t = 0; t < n; ++t) {
    const Lanes* x = w.in + 11 + t;
    Lanes acc = Splat(0.0) + kH1[0] * x[0];
    for (int k = 1; k < 12; ++k) acc += kH1[k] * x[-k];
    w.up[5 + 2 * t] = 2.0 * acc;
    w.up[5 + 2 * t + 1] = x[-5];
  }
  std::copy(w.in + n, w.in + n + 11, hist.in);

  // Second interpolator: each double-rate sample gives 2 sum h2[k] u[m - k],
  // then u[m - 2].
  for (int m = 0; m < 2 * n; ++m) {
    const Lanes* u = w.up + 5 + m;
    Lanes acc = Splat(0.0) + kH2[0] * u[0];
    for (int k = 1; k < 6; ++k) acc += kH2[k] * u[-k];
    w.quad[2 * m] = 2.0 * acc;
    w.quad[2 * m + 1] = u[-2];
  }
  std::copy(w.up + 2 * n, w.up + 2 * n + 5, hist.up);

  // The voices at four times the rate, frame by frame with the frame's drive
  // and mixes; the one-pole states stay in registers for the pass.
  PairFilters filters(left_, right_);
  double steps[6] = {1.0 - bandLowPole_, 1.0 - bandHighPole_, 1.0 - coeffs_.odTonePole,
                     1.0 - fuzzHp1Pole_,  1.0 - fuzzHp2Pole_,  1.0 - coeffs_.fuzzTonePole};
  for (int t = 0; t < n; ++t) {
    const double x = w.drive[c0 + t];
    // The candidates depend on x alone, so they are formed only when they
    // are about to be stored; that is at most once per chunk.
    if (x != coeffsDrive_) {
      coeffs_ = Candidates(x);
      coeffs_.fuzzTonePole = emath::Exp(-kTwoPi * 7400.0 * emath::Pow(2300.0 / 7400.0, x) / (4.0 * sampleRate_));
      coeffs_.odTonePole = emath::Exp(-kTwoPi * 9000.0 * emath::Pow(2600.0 / 9000.0, x) / (4.0 * sampleRate_));
      ApplyLevel459(coeffs_, x);
      coeffsDrive_ = x;
      steps[2] = 1.0 - coeffs_.odTonePole;
      steps[5] = 1.0 - coeffs_.fuzzTonePole;
    }
    const double voiceMix = w.voiceMix[c0 + t];
    if (voiceMix == 0.0) {
      // The frames from here on with this drive and the fuzz off: their
      // levels and their overdrive samples depend on nothing else, so each
      // runs over the frames at once. The fuzz is then stale.
      int e = t + 1;
      while (e < n && w.drive[c0 + e] == x && w.voiceMix[c0 + e] == 0.0) ++e;
      fuzzStale_ = true;
      TrackLevels(w.in + 11 + t, e - t);
      OverdriveRun<false>(w.quad + 4 * t, 4 * (e - t), filters, coeffs_, steps);
      t = e - 1;
      continue;
    }
    if (fuzzStale_) {
      const Lanes zero = Splat(0.0);
      filters.fuzzHp1 = zero;
      filters.fuzzHp2 = zero;
      filters.fuzzTone = zero;
      filters.clipPrev = zero;
      filters.rectPrev = zero;
      fuzzStale_ = false;
    }
    // The frames from here on with this drive and this mix: their levels,
    // then their fuzz samples, then their overdrive and the mix, each stage
    // over the frames at once.
    int e = t + 1;
    while (e < n && w.drive[c0 + e] == x && w.voiceMix[c0 + e] == voiceMix) ++e;
    FuzzLevels(w.in + 11 + t, e - t, w.gate, w.bias);
    FuzzRun(w.quad + 4 * t, e - t, filters, coeffs_, steps, w.gate, w.bias, w.fuzz);
    OverdriveRun<true>(w.quad + 4 * t, 4 * (e - t), filters, coeffs_, steps, w.fuzz, voiceMix);
    t = e - 1;
  }
  filters.Store(left_, 0);
  filters.Store(right_, 1);

  // First decimator: r = sum h2[k] a[m - k] + 0.5 b[m - 3] over the two
  // quadruple-rate phases.
  std::copy(hist.downA, hist.downA + 5, w.downA);
  std::copy(hist.downB, hist.downB + 3, w.downB);
  for (int m = 0; m < 2 * n; ++m) {
    w.downA[5 + m] = w.quad[2 * m];
    w.downB[3 + m] = w.quad[2 * m + 1];
  }
  std::copy(hist.lastB, hist.lastB + 12, w.lastB);
  std::copy(hist.lastA, hist.lastA + 6, w.lastA);
  for (int m = 0; m < 2 * n; ++m) {
    const Lanes* a = w.downA + 5 + m;
    Lanes down = Splat(0.0) + kH2[0] * a[0];
    for (int k = 1; k < 6; ++k) down += kH2[k] * a[-k];
    const Lanes r = down + 0.5 * w.downB[m];
    // The pair handed to the last decimator is an even/odd pair of one
    // base-rate frame.
    if ((m & 1) == 0) {
      w.lastA[6 + m / 2] = r;
    } else {
      w.lastB[12 + m / 2] = r;
    }
  }
  std::copy(w.downA + 2 * n, w.downA + 2 * n + 5, hist.downA);
  std::copy(w.downB + 2 * n, w.downB + 2 * n + 3, hist.downB);

  // Last decimator, a frame behind: z = sum h1[k] b[n - 1 - k] + 0.5 a[n - 6],
  // then the DC blocker and the bypass mix.
  const double dcPole = dcPole_;
  Lanes dcIn{left_.dcIn, right_.dcIn};
  Lanes dcOut{left_.dcOut, right_.dcOut};
  for (int t = 0; t < n; ++t) {
    const Lanes* b = w.lastB + 12 + t - 1;
    Lanes acc = Splat(0.0) + kH1[0] * b[0];
    for (int k = 1; k < 12; ++k) acc += kH1[k] * b[-k];
    const Lanes z = acc + 0.5 * w.lastA[t];
    const Lanes out = z - dcIn + dcPole * dcOut;
    dcIn = z;
    dcOut = out;
    const double m = w.bypassMix[c0 + t];
    const Lanes in = w.in[11 + t];
    const Lanes y = in * m + out * (1.0 - m);
    left[t] = static_cast<float>(y[0]);
    right[t] = static_cast<float>(y[1]);
  }
  left_.dcIn = dcIn[0];
  right_.dcIn = dcIn[1];
  left_.dcOut = dcOut[0];
  right_.dcOut = dcOut[1];
  std::copy(w.lastB + n, w.lastB + n + 12, hist.lastB);
  std::copy(w.lastA + n, w.lastA + n + 6, hist.lastA);
}

}  // namespace vrindles
