#include "Dirt.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "wsola/LutUlaw.h"
#include "EngineMath.h"

namespace vrindles {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
// 2 pi / 2^32: turns a generator state into a phase in [0, 2 pi).
constexpr double kStateToPhase = 1.4629180792671596e-9;
constexpr double kSnap = 1e-12;

// NaN counts as 0, so a bad setting cannot poison the smoothers.
double C01(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

// Truncates toward zero, saturating at the int32 range for absurd rates.
std::int32_t TruncToInt32(double v) {
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (!(v > -kMax)) return -std::numeric_limits<std::int32_t>::max();
  if (v >= kMax) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

void AdvanceIfMoved(SmoothedValue& s, double setting, double dt) {
  if (s.current != setting) s.Advance(dt);
}

}  // namespace

void Dirt::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  frameDt_ = static_cast<double>(1) / sampleRate_;
  memo_ = AmountsMemo{};
  wearSmooth_.SetTimeConstant(0.02, sampleRate_);
  wowSmooth_.SetTimeConstant(0.02, sampleRate_);
  bandwidthSmooth_.SetTimeConstant(0.02, sampleRate_);
  noiseSmooth_.SetTimeConstant(0.02, sampleRate_);
  crushSmooth_.SetTimeConstant(0.02, sampleRate_);
  followerAttack_ = 1.0 - emath::Exp(-1.0 / (0.01 * sampleRate_));
  followerRelease_ = 1.0 - emath::Exp(-1.0 / (0.2 * sampleRate_));
  const std::int32_t interval = TruncToInt32(0.1 * sampleRate_);
  dropInterval_ = interval > 1 ? interval : 1;
  noiseHpPole_ = emath::Exp(-kTwoPi * 2000.0 / sampleRate_);
  noiseLpPole_ = emath::Exp(-kTwoPi * 14000.0 / sampleRate_);
  motionL_.Init(sampleRate_);
  motionR_.Init(sampleRate_);
  magL_.Init(sampleRate_);
  magR_.Init(sampleRate_);
  headL_.Init(sampleRate_);
  headR_.Init(sampleRate_);
  Reset();
}

void Dirt::Reset() {
  motionL_.Reset();
  motionR_.Reset();
  magL_.Reset();
  magR_.Reset();
  headL_.Reset();
  headR_.Reset();

  dropActive_ = false;
  dropPos_ = 0;
  dropLen_ = 0;
  dropCountdown_ = 0;
  seeded_ = false;
  seedEpoch_ = 0;
  rng_ = 1;

  heldL_ = 0.0;
  heldR_ = 0.0;
  ClearCrushAndNoise();

  idle_ = false;
  duckDb_ = 1.0;
  duckGain_ = 1.0;

  wearSmooth_.target = wear_;
  wearSmooth_.Snap();
  wowSmooth_.target = trimWow_;
  wowSmooth_.Snap();
  bandwidthSmooth_.target = trimBandwidth_;
  bandwidthSmooth_.Snap();
  noiseSmooth_.target = trimNoise_;
  noiseSmooth_.Snap();
  crushSmooth_.target = trimCrush_;
  crushSmooth_.Snap();

  bypassMix_ = wear_ <= 0.0 ? 1.0 : 0.0;
  bypassCoef_ = 1.0 - emath::Exp(-1.0 / (0.01 * sampleRate_));
}

void Dirt::SetSettings(double wear, double trimWow, double trimBandwidth, double trimNoise, double trimCrush) {
  wear_ = C01(wear);
  trimWow_ = C01(trimWow);
  trimBandwidth_ = C01(trimBandwidth);
  trimNoise_ = C01(trimNoise);
  trimCrush_ = C01(trimCrush);
  wearSmooth_.target = wear_;
  wowSmooth_.target = trimWow_;
  bandwidthSmooth_.target = trimBandwidth_;
  noiseSmooth_.target = trimNoise_;
  crushSmooth_.target = trimCrush_;
}

Dirt::Amounts Dirt::ComputeAmounts(double w, double tw, double tb, double tn, double tc) {
  Amounts a{};
  a.wow = C01((C01(2.0 * w * tw) - 0.1) / 0.9);
  a.saturation = C01((C01(w) - 0.2) / 0.8);
  a.bandwidth = C01((C01(2.0 * w * tb) - 0.35) / 0.65);
  a.noise = C01(2.0 * w * tn);
  a.crush = C01((C01(2.0 * w * tc) - 0.65) / 0.35);
  a.hiss = 0.02 * C01(2.0 * (a.noise - 0.5));
  a.dropChance = 0.3 * C01(4.0 * (a.noise - 0.75));
  a.bitMix = C01(a.crush / 0.7);
  a.rateCrush = C01((a.crush - 0.35) / 0.65);
  return a;
}

std::uint8_t Dirt::MuLawEncode(std::int16_t sample) {
  // The 14-bit code space of G.711: drop the two lowest bits, keep the sign.
  int pcm = sample >> 2;
  int mask = 0xFF;
  if (pcm < 0) {
    pcm = -pcm;
    mask = 0x7F;
  }
  if (pcm > 8159) pcm = 8159;
  pcm += 33;
  constexpr int kSegmentEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int segment = 0;
  while (segment < 8 && pcm > kSegmentEnd[segment]) ++segment;
  if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  const int code = (segment << 4) | ((pcm >> (segment + 1)) & 0x0F);
  return static_cast<std::uint8_t>(code ^ mask);
}

double Dirt::MuLawPass(double y) {
  double v = y * 32767.0;
  // Beyond full scale clips; NaN takes the lower bound instead of an undefined cast.
  v = v > -32768.0 ? (v < 32767.0 ? v : 32767.0) : -32768.0;
  const auto sample = static_cast<std::int16_t>(std::round(v));
  return static_cast<double>(wsola::lut_ulaw[MuLawEncode(sample)]) * 0x1p-15;
}

double Dirt::DropoutGain(std::int32_t pos, std::int32_t len, double sampleRate) {
  double fade = 0.005 * sampleRate;
  if (static_cast<double>(len) < 2.0 * fade) fade = static_cast<double>(len) / 2.0;
  double d;
  if (static_cast<double>(pos) < fade) {
    d = static_cast<double>(pos);
  } else if (static_cast<double>(len - pos) < fade) {
    d = static_cast<double>(len - pos);
  } else {
    return 0.05;
  }
  return 1.0 - 0.95 * (1.0 - emath::Cos(kPi * d / fade)) / 2.0;
}

void Dirt::DeriveStream(ChaosBus& bus) {
  std::uint32_t state = bus.DerivePrivateStream();
  TapeMotion::Phases phases{};
  for (int k = 0; k < TapeMotion::kLfoCount; ++k) {
    state = Xorshift32(state);
    if (k == 0) rng_ = state;
    phases[static_cast<std::size_t>(k)] = static_cast<double>(state) * kStateToPhase;
  }
  // Both channels share the phases, so their pitch moves in step.
  motionL_.SetStartPhases(phases);
  motionR_.SetStartPhases(phases);
  seeded_ = true;
  seedEpoch_ = bus.epoch;
}

// The work of a call before its frames: the stream, the smoothers, the
// amounts handed to the models.
Dirt::CallValues Dirt::BeginCall(int frames, ChaosBus& bus) {
  if (!seeded_ || seedEpoch_ != bus.epoch) DeriveStream(bus);

  const double dt = frames == 1 ? frameDt_ : static_cast<double>(frames) / sampleRate_;
  AdvanceIfMoved(wearSmooth_, wear_, dt);
  AdvanceIfMoved(wowSmooth_, trimWow_, dt);
  AdvanceIfMoved(bandwidthSmooth_, trimBandwidth_, dt);
  AdvanceIfMoved(noiseSmooth_, trimNoise_, dt);
  AdvanceIfMoved(crushSmooth_, trimCrush_, dt);
  // The geometric glide never lands on 0 by itself; without the snap the stage
  // could never go idle.
  if (std::abs(wearSmooth_.current - wearSmooth_.target) <= kSnap) wearSmooth_.current = wearSmooth_.target;
  const double w = wearSmooth_.current;

  AmountsMemo& memo = memo_;
  if (!memo.valid || memo.w != w || memo.wow != wowSmooth_.current || memo.bandwidth != bandwidthSmooth_.current ||
      memo.noise != noiseSmooth_.current || memo.crush != crushSmooth_.current) {
    memo.w = w;
    memo.wow = wowSmooth_.current;
    memo.bandwidth = bandwidthSmooth_.current;
    memo.noise = noiseSmooth_.current;
    memo.crush = crushSmooth_.current;
    memo.amounts = ComputeAmounts(w, memo.wow, memo.bandwidth, memo.noise, memo.crush);
    const double lo = sampleRate_ < kCrushSrLo ? sampleRate_ : kCrushSrLo;
    const double crushRate = std::max(1.0, sampleRate_ + (lo - sampleRate_) * memo.amounts.rateCrush);
    memo.holdStep = crushRate < sampleRate_ ? crushRate / sampleRate_ : 1.0;
    memo.valid = true;
  }
  const Amounts& a = memo.amounts;
  const double bus4 = bus.Smoothed(4);
  const double push = (bus4 < -1.0 ? -1.0 : (bus4 > 1.0 ? 1.0 : bus4)) * a.wow;

  motionL_.SetDepth(a.wow);
  motionR_.SetDepth(a.wow);
  motionL_.SetChaosPush(push);
  motionR_.SetChaosPush(push);
  magL_.SetAmount(a.saturation);
  magR_.SetAmount(a.saturation);
  headL_.SetAmount(a.bandwidth);
  headR_.SetAmount(a.bandwidth);

  CallValues v;
  v.w = w;
  v.holdStep = memo.holdStep;
  v.bypassTarget = w <= 0.0 ? 1.0 : 0.0;
  return v;
}

// The bypass of one frame; false while the stage is idle for it.
void Dirt::ClearCrushAndNoise() {
  crushPhase_ = 0.0;
  noisePrevL_ = 0.0;
  noiseHpL_ = 0.0;
  noisePrevR_ = 0.0;
  noiseHpR_ = 0.0;
  noiseLpL_ = 0.0;
  noiseLpR_ = 0.0;
  follower_ = 0.0;
}

inline bool Dirt::StepBypass(const CallValues& v) {
  bypassMix_ += (v.bypassTarget - bypassMix_) * bypassCoef_;
  if (std::abs(v.bypassTarget - bypassMix_) <= kSnap) bypassMix_ = v.bypassTarget;
  if (bypassMix_ == 1.0 && v.w <= 0.0) {
    idle_ = true;
    return false;
  }
  if (idle_) {
    idle_ = false;
    ClearCrushAndNoise();
  }
  return true;
}

// Crush, hiss and dropouts of one frame: xL and xR are the stage's input, yL
// and yR what the tape models made of it.
inline void Dirt::FinishFrame(const CallValues& v, double xL, double xR, float yL, float yR, float& outL,
                              float& outR) {
  const Amounts& a = memo_.amounts;
  if (crushPhase_ <= 0.0) {
    const double sL = yL;
    const double sR = yR;
    if (a.bitMix > 0.0) {
      heldL_ = sL * (1.0 - a.bitMix) + MuLawPass(sL) * a.bitMix;
      heldR_ = sR * (1.0 - a.bitMix) + MuLawPass(sR) * a.bitMix;
    } else {
      heldL_ = sL;
      heldR_ = sR;
    }
    crushPhase_ += 1.0;
  }
  crushPhase_ -= v.holdStep;

  // The hiss ducks by up to 6 dB under a loud signal, as tape hiss is masked.
  const double level = (std::abs(heldL_) + std::abs(heldR_)) / 2.0;
  follower_ += (level - follower_) * (level <= follower_ ? followerRelease_ : followerAttack_);
  double duck = 1.0;
  if (a.hiss != 0.0) {
    const double ratio = follower_ / 0.3;
    const double db = -6.0 * (ratio > 0.0 ? (ratio < 1.0 ? ratio : 1.0) : 0.0);
    if (db != duckDb_) {
      duckDb_ = db;
      duckGain_ = emath::Pow(10.0, db / 20.0);
    }
    duck = duckGain_;
  }

  // Two draws every frame whatever the hiss level, so the dropouts that
  // follow see the same stream at every setting.
  const double wL = DrawWhite();
  noiseHpL_ = noiseHpPole_ * noiseHpL_ + (wL - noisePrevL_);
  noisePrevL_ = wL;
  const double wR = DrawWhite();
  noiseHpR_ = noiseHpPole_ * noiseHpR_ + (wR - noisePrevR_);
  noisePrevR_ = wR;
  noiseLpL_ = (1.0 - noiseLpPole_) * noiseHpL_ + noiseLpPole_ * noiseLpL_;
  noiseLpR_ = (1.0 - noiseLpPole_) * noiseHpR_ + noiseLpPole_ * noiseLpR_;

  if (dropCountdown_ <= 0) {
    const double u = DrawUnit();
    if (!dropActive_ && u < a.dropChance) {
      const double u2 = DrawUnit();
      const std::int32_t len = TruncToInt32((20.0 + 40.0 * u2) * 0.001 * sampleRate_);
      dropLen_ = len > 1 ? len : 1;
      dropPos_ = 0;
      dropActive_ = true;
    }
    dropCountdown_ = dropInterval_;
  }
  --dropCountdown_;

  double g = 1.0;
  if (dropActive_) {
    g = DropoutGain(dropPos_, dropLen_, sampleRate_);
    ++dropPos_;
    if (dropPos_ >= dropLen_) dropActive_ = false;
  }

  const double m = bypassMix_;
  outL = static_cast<float>(xL * m + (heldL_ + a.hiss * noiseLpL_ * duck) * g * (1.0 - m));
  outR = static_cast<float>(xR * m + (heldR_ + a.hiss * noiseLpR_ * duck) * g * (1.0 - m));
}

void Dirt::Process(float* left, float* right, int frames, ChaosBus& bus) {
  if (frames < 1 || left == nullptr || right == nullptr) return;
  const CallValues v = BeginCall(frames, bus);
  for (int n = 0; n < frames; ++n) {
    if (!StepBypass(v)) continue;
    const double xL = left[n];
    const double xR = right[n];
    float yL = left[n];
    float yR = right[n];
    TapeMotion::ProcessPair(motionL_, motionR_, yL, yR);
    TapeMag::ProcessPair(magL_, magR_, yL, yR);
    headL_.Process(&yL, 1);
    headR_.Process(&yR, 1);
    FinishFrame(v, xL, xR, yL, yR, left[n], right[n]);
  }
}

bool Dirt::ControlsSettled(const ChaosBus& bus) const {
  return !NeedsStream(bus) && wearSmooth_.current == wear_ && wowSmooth_.current == trimWow_ &&
         bandwidthSmooth_.current == trimBandwidth_ && noiseSmooth_.current == trimNoise_ &&
         crushSmooth_.current == trimCrush_ && memo_.valid;
}

void Dirt::ProcessEachFrame(float* left, float* right, int frames, ChaosBus& bus) {
  if (frames < 1 || left == nullptr || right == nullptr) return;
  int i = 0;
  // While a control glides every frame's call sets the models up anew.
  for (; i < frames && !ControlsSettled(bus); ++i) Process(left + i, right + i, 1, bus);
  if (i == frames) return;
  // From here every frame's call would set the models up alike: once does.
  const CallValues v = BeginCall(1, bus);
  // A bypass mix on its target stays there: every frame is then idle, or
  // none is.
  if (bypassMix_ == v.bypassTarget && bypassMix_ == 1.0 && v.w <= 0.0) {
    idle_ = true;
    return;
  }
  for (; i < frames;) {
    const int n = std::min(kPass, frames - i);
    float* l = left + i;
    float* r = right + i;
    bool busy[kPass];
    if (bypassMix_ == v.bypassTarget && StepBypass(v)) {
      for (int k = 1; k < n; ++k) busy[k] = true;
      busy[0] = true;
    } else {
      for (int k = 0; k < n; ++k) busy[k] = StepBypass(v);
    }
    for (int k = 0; k < n;) {
      if (!busy[k]) {
        ++k;
        continue;
      }
      int e = k + 1;
      while (e < n && busy[e]) ++e;
      // The models run stage by stage over the frames; each keeps to its own
      // state, so the order within a frame is kept.
      const int len = e - k;
      std::copy_n(l + k, len, passL_);
      std::copy_n(r + k, len, passR_);
      TapeMotion::ProcessPairRun(motionL_, motionR_, passL_, passR_, len);
      TapeMag::ProcessPairRun(magL_, magR_, passL_, passR_, len);
      headL_.ProcessEachFrame(passL_, len);
      headR_.ProcessEachFrame(passR_, len);
      for (int f = 0; f < len; ++f) {
        FinishFrame(v, l[k + f], r[k + f], passL_[f], passR_[f], l[k + f], r[k + f]);
      }
      k = e;
    }
    i += n;
  }
}

}  // namespace vrindles
