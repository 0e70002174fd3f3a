#include "LoopsMode.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "EngineMath.h"

namespace vrindles {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kUnitScale = 2.3283064365386963e-10;  // 2^-32

inline double Uniform(std::uint32_t x) { return static_cast<double>(x) * kUnitScale; }
inline double Clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
inline double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Moves value towards target by at most step.
inline void SlewTowards(double& value, double target, double step) {
  if (value < target) {
    value = std::min(target, value + step);
  } else if (value > target) {
    value = std::max(target, value - step);
  }
}

// MurmurHash3's 32-bit finaliser over the anchor count: the anchor jitter.
inline std::uint32_t AnchorHash(std::uint32_t count) {
  std::uint32_t a = count * 0x9E3779B9u + 0x7F4A7C15u;
  a ^= a >> 16;
  a *= 0x85EBCA6Bu;
  a ^= a >> 13;
  a *= 0xC2B2AE35u;
  a ^= a >> 16;
  return a;
}

// A phase plus its step, reduced to its fractional part. A step stays far
// below a whole turn, so the phase rarely wraps; the floor only runs then (and
// for a phase outside (0, 1), where it gives what it always gave).
inline double WrapLfoPhase(double next) {
  if (next > 0.0 && next < 1.0) return next;
  return next - std::floor(next);
}

// One block's step of a head's five LFO phases, by the rates' own frequencies
// (0.025 to 0.1 Hz) times the motion rate. Where the compiler has vector
// types the first four go two at a time in one SSE2 or NEON register; each
// lane rounds exactly as the scalar expression does.
inline void AdvanceLfoPhases(double* phase, const double* rate, double motion, double dt) {
#if defined(__GNUC__) || defined(__clang__)
  using Pair = double __attribute__((vector_size(16)));
  for (int j = 0; j < 4; j += 2) {
    Pair p;
    Pair r;
    std::memcpy(&p, phase + j, sizeof p);
    std::memcpy(&r, rate + j, sizeof r);
    const Pair next = p + (0.025 + 0.075 * r) * motion * dt;
    if (next[0] > 0.0 && next[0] < 1.0 && next[1] > 0.0 && next[1] < 1.0) {
      std::memcpy(phase + j, &next, sizeof next);
    } else {
      phase[j] = WrapLfoPhase(next[0]);
      phase[j + 1] = WrapLfoPhase(next[1]);
    }
  }
  phase[4] = WrapLfoPhase(phase[4] + (0.025 + 0.075 * rate[4]) * motion * dt);
#else
  for (int j = 0; j < 5; ++j) phase[j] = WrapLfoPhase(phase[j] + (0.025 + 0.075 * rate[j]) * motion * dt);
#endif
}

// The block's targets of a head's smoothers: the anchor's speed within the
// rate bound, its level and pan moved by the slow motion.
inline void SetHeadTargets(LoopsMode::Head& head, double chaos, double lfo2, double lfo3) {
  head.speed.target = Clamp(head.speedTarget, -head.rateMagnitude, head.rateMagnitude);
  head.level.target = Clamp((1.0 + 0.05 * chaos * lfo2) * head.levelBase, 0.0, 1.0);
  head.pan.target = Clamp(head.panBase + 0.5 * chaos * lfo3, -1.0, 1.0);
}

// Folds a pre-roll position into the wrap range; unlike a head's single wrap
// this folds any distance, since k samples ahead may lap the range.
double FoldPreroll(double q, bool reversed, double loopStart, double loopLength) {
  if (!(loopLength > 0.0)) return loopStart;
  const double L = loopLength;
  double d = q - loopStart;
  if (!reversed) {
    if (d < 0.0 || d >= L) {
      d = d - std::floor(d / L) * L;
      if (d < 0.0 || d >= L) d = 0.0;
    }
  } else {
    if (d <= 0.0 || d > L) {
      d = d - std::floor(d / L) * L;
      if (d <= 0.0 || d > L) d = L;
    }
  }
  return loopStart + d;
}

}  // namespace

void LoopsMode::Init(double sampleRate, int /*maxBlockSize*/) {
  InitAllButRings(sampleRate);
  ringL_.assign(static_cast<std::size_t>(ringSize_), 0.0f);
  ringR_.assign(static_cast<std::size_t>(ringSize_), 0.0f);
  ResetPlayback();
}

void LoopsMode::InitWithoutRings(double sampleRate, int /*maxBlockSize*/) {
  InitAllButRings(sampleRate);
  std::vector<float>().swap(ringL_);
  std::vector<float>().swap(ringR_);
  ResetPlayback();
}

void LoopsMode::InitAllButRings(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  ringSize_ = static_cast<int>(kRingSeconds * sampleRate_) + 2;
  fadeSamples_ = static_cast<int>(std::lround(0.005 * sampleRate_));
  shapeSmooth_.SetTimeConstant(0.02, sampleRate_);
  octavesSmooth_.SetTimeConstant(0.02, sampleRate_);
  reverseSmooth_.SetTimeConstant(0.02, sampleRate_);
  reachSmooth_.SetTimeConstant(0.02, sampleRate_);
  widthSmooth_.SetTimeConstant(0.02, sampleRate_);
  for (Head& head : heads_) {
    head.speed.SetTimeConstant(0.02, sampleRate_);
    head.level.SetTimeConstant(0.02, sampleRate_);
    head.pan.SetTimeConstant(0.02, sampleRate_);
  }
  // The head smoothers were just given 0.02 s at this rate, so the cached
  // head smoothing time no longer describes them.
  headSmoothTimeValid_ = false;
  BuildBalanceTable();
  AAKernelFor(4);
  repitch_[0].Init(sampleRate_);
  repitch_[1].Init(sampleRate_);
  preroll_.assign(static_cast<std::size_t>(std::lround(0.06 * sampleRate_) + 4), 0.0f);
}

void LoopsMode::Reset() {
  std::fill(ringL_.begin(), ringL_.end(), 0.0f);
  std::fill(ringR_.begin(), ringR_.end(), 0.0f);
  ResetPlayback();
}

void LoopsMode::ResetPlayback() {
  mono_ = monoTarget_;
  headsStale_ = false;
  writeIndex_ = 0;
  written_ = 0.0;
  captured_ = false;
  anchorCount_ = 0;
  minLag_ = 1e300;
  maxLag_ = 0.0;
  SnapParams();
  seedEpoch_ = 0;
  seeded_ = false;
  repitch_[0].Reset();
  repitch_[1].Reset();
  repitchHead_ = -1;
  sampleCounter_ = 0;
  // The voice gains are set below without a slew, behind the normaliser's back.
  outputGainValid_ = false;
  voiceGainsSettledFor_ = kVoiceGainsMoving;
  gridLatched_ = false;
  statReverseFlips_ = 0;
  statSpeedHalvings_ = 0;
  statRepitchStarts_ = 0;
  statRepitchDown_ = 0;
  divisionsPerSegment_ = 1;
  lastSamplesPerDivision_ = 0;
  retrigCountdown_.fill(-1);
  for (int h = 0; h < kHeads; ++h) {
    voiceGain_[static_cast<std::size_t>(h)] = voiceRank_[static_cast<std::size_t>(h)] < voices_ ? 1.0 : 0.0;
  }
  for (Head& head : heads_) {
    head.segLength = 0;
    head.segPos = 0;
    head.readPos = 0.0;
    head.loopStart = 0.0;
    head.loopLength = 0.0;
    head.anchorTarget = 0;
    head.anchorSample = 0;
    head.reversed = false;
    head.silent = false;
    head.anchored = false;
    head.repitched = false;
    head.speed.current = head.speed.target = 1.0;
    head.level.current = head.level.target = 1.0;
    head.pan.current = head.pan.target = 0.0;
    head.speedNow = 1.0;
    head.levelNow = 1.0;
    head.panNow = 0.0;
    head.coverage = 1.0;
    head.coveragePeak = 0.0;
    head.lastOutL = head.lastOutR = 0.0;
    head.holdL = head.holdR = 0.0;
    head.tailCountdown = 0;
    head.tailActive = false;
  }
}

void LoopsMode::SetMacros(double macro, double shape) {
  loopSeconds_ = 0.01 * emath::Pow(16.0 / 0.01, Clamp01(macro));
  shape_ = Clamp01(shape);
  shapeSmooth_.target = shape_;
}

void LoopsMode::SetTimePlain(double seconds) { loopSeconds_ = seconds > 0.0 ? seconds : 0.01; }

void LoopsMode::SetGrid(const GridInfo& grid) {
  grid_ = grid;
  if (MaxSegmentSamples() < static_cast<long long>(grid_.samplesPerDivision)) grid_.hostRunning = false;
}

void LoopsMode::SnapParams() {
  shapeSmooth_.target = shape_;
  octavesSmooth_.target = octavesTarget_;
  reverseSmooth_.target = reverseTarget_;
  reachSmooth_.target = reachTarget_;
  widthSmooth_.target = widthTarget_;
  shapeSmooth_.Snap();
  octavesSmooth_.Snap();
  reverseSmooth_.Snap();
  reachSmooth_.Snap();
  widthSmooth_.Snap();
  octaves_ = octavesTarget_;
  reverse_ = reverseTarget_;
  reach_ = reachTarget_;
  width_ = widthTarget_;
}

void LoopsMode::ResetSettings() {
  const LoopsMode fresh;
  loopSeconds_ = fresh.loopSeconds_;
  lfoMotion_ = fresh.lfoMotion_;
  monoTarget_ = fresh.monoTarget_;
  shape_ = fresh.shape_;
  shapeSmooth_.target = fresh.shapeSmooth_.target;
  freezeRequested_ = fresh.freezeRequested_;
  motionRate_ = fresh.motionRate_;
  octavesTarget_ = fresh.octavesTarget_;
  reverseTarget_ = fresh.reverseTarget_;
  reachTarget_ = fresh.reachTarget_;
  widthTarget_ = fresh.widthTarget_;
  octavesSmooth_.target = fresh.octavesTarget_;
  reverseSmooth_.target = fresh.reverseTarget_;
  reachSmooth_.target = fresh.reachTarget_;
  widthSmooth_.target = fresh.widthTarget_;
  octaveDir_ = fresh.octaveDir_;
  voices_ = fresh.voices_;
  grid_ = fresh.grid_;
}

double LoopsMode::LfoValue(Head& head, int j) {
  const std::size_t s = static_cast<std::size_t>(j);
  if (head.lfoStale[s]) {
    head.lfoValue[s] = emath::Sin(kTwoPi * head.lfoPhase[s]);
    head.lfoStale[s] = false;
  }
  return head.lfoValue[s];
}

void LoopsMode::EnsureSeeded(ChaosBus& bus) {
  if (seeded_ && bus.epoch == seedEpoch_) return;
  for (int h = 0; h < kHeads; ++h) {
    Head& head = heads_[static_cast<std::size_t>(h)];
    std::uint32_t s = static_cast<std::uint32_t>(h) * 0x9E3779B9u + ((0x5EED1005u ^ bus.seed) + 0x9E3779B9u);
    s = NonZeroSeed(s);
    std::uint32_t x[18] = {};
    for (int k = 1; k <= 17; ++k) x[k] = NextXorshift(s);
    head.randOctave = 2.0 * Uniform(x[3]) - 1.0;
    head.randReverse = Uniform(x[4]);
    head.randReach = Uniform(x[5]);
    head.randLevel = Uniform(x[6]);
    head.randPan = 2.0 * Uniform(x[7]) - 1.0;
    for (int j = 0; j < kLfos; ++j) {
      head.lfoPhase[static_cast<std::size_t>(j)] = Uniform(x[8 + 2 * j]);
      head.lfoRate[static_cast<std::size_t>(j)] = Uniform(x[9 + 2 * j]);
    }
    head.rng = x[17];
    head.segLength = 0;
  }
  seeded_ = true;
  seedEpoch_ = bus.epoch;
}

void LoopsMode::PrimeRepitch(Head& head) {
  const int n = static_cast<int>(std::lround(0.06 * sampleRate_));
  const int count = std::min(n, static_cast<int>(preroll_.size()));
  const double sv = head.speedTarget;
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<float>& ring = channel == 0 ? ringL_ : ringR_;
    for (int k = 0; k < count; ++k) {
      const double q =
          FoldPreroll(head.readPos + static_cast<double>(k) * sv, head.reversed, head.loopStart, head.loopLength);
      preroll_[static_cast<std::size_t>(k)] = ReadRingLinear(ring, q);
    }
    repitch_[static_cast<std::size_t>(channel)].Prime(preroll_.data(), count);
  }
  head.readPos =
      FoldPreroll(head.readPos + static_cast<double>(n) * sv, head.reversed, head.loopStart, head.loopLength);
}

double LoopsMode::LongestReplaySeconds(double loopSeconds, bool lfoMotion) {
  if (lfoMotion) return kRingSeconds;
  // Bounds of Anchor's steps: chaos stretches a segment by up to a tenth; the
  // least distance is one segment at the fastest speed (4), and the chosen one
  // at most a segment and its stagger (5/6) plus 1.25 times the spread, which
  // stays within the two segments a head may reach, plus the jitter margin.
  const double len = std::min(16.0, 1.1 * Clamp(loopSeconds, 0.01, 16.0));
  const double reach = std::max(4.0 * len, (1.0 + 5.0 / 6.0) * len + 1.25 * 2.0 * len) + 0.02;
  // The segment then plays for up to its own length (a reversed head meets
  // the oldest audio last), and through the pitch pair's 0.06 s.
  return std::min(kRingSeconds, reach + len + 0.06);
}

void LoopsMode::Anchor(int h, double shape) {
  Head& H = heads_[static_cast<std::size_t>(h)];
  const double sr = sampleRate_;
  const int minSeg = std::max(1, 2 * fadeSamples_);
  const int oldSegLength = H.segLength;

  // 1. Segment length, and whether the grid sets it.
  const long long maxSeg = MaxSegmentSamples();
  const int spd = grid_.samplesPerDivision;
  const bool synced = grid_.hostRunning && spd > 0;
  long long len = 0;
  if (synced) {
    len = std::min(maxSeg, static_cast<long long>(spd) * static_cast<long long>(divisionsPerSegment_));
  } else {
    const double t = Clamp(loopSeconds_, 0.01, 16.0) * (1.0 + 0.1 * chaos_ * LfoValue(H, 4));
    len = std::max(static_cast<long long>(std::lround(Clamp(t, 0.01, 16.0) * sr)), static_cast<long long>(minSeg));
  }
  const double lenD = static_cast<double>(len);

  // 2. Octave.
  double x = lfoMotion_ ? (1.0 - chaos_) * H.randOctave + chaos_ * LfoValue(H, 0) : H.randOctave * shape;
  if (octaveDir_ == 2) {
    x = -std::fabs(x);
  } else if (octaveDir_ == 1) {
    x = std::fabs(x);
  }
  const long k = std::lround(2.0 * octaves_ * x);
  double speed = std::ldexp(1.0, static_cast<int>(k));

  // 3. Direction.
  bool rev = false;
  if (lfoMotion_) {
    if (reverse_ > 0.0) {
      const double v = (1.0 - chaos_) * H.randReverse +
                       0.5 * chaos_ * (1.0 + emath::Sin(kTwoPi * (H.lfoPhase[1] + H.randReverse)));
      rev = H.reversed ? v < 0.5 * reverse_ + 0.04 : v < 0.5 * reverse_ - 0.04;
    }
  } else {
    rev = H.randReverse < 0.5 * reverse_ * std::max(0.0, (shape - 0.4) / 0.6);
  }

  // 4. Chaos events; the four steps are taken whatever the mode.
  const double p = 0.35 * std::max(0.0, 2.0 * chaos_ - 1.0);
  const std::uint32_t r1 = NextXorshift(H.rng);
  const std::uint32_t r2 = NextXorshift(H.rng);
  const std::uint32_t r3 = NextXorshift(H.rng);
  const std::uint32_t r4 = NextXorshift(H.rng);
  bool down = false;
  if (octaveDir_ == 1) {
    down = false;
  } else if (octaveDir_ == 2) {
    down = true;
  } else {
    down = (static_cast<int>(2.0 * Uniform(r4)) & 1) != 0;
  }
  if (!lfoMotion_) {
    if (Uniform(r1) < p) {
      rev = !rev;
      statReverseFlips_ += 1;
    }
    if (octaveDir_ != 1 && Uniform(r2) < p) {
      speed *= 0.5;
      statSpeedHalvings_ += 1;
    }
  }

  // 5. Direction, release of the pair, rate bound.
  const double prevMag = Clamp(std::fabs(H.speed.current), 0.25, 4.0);
  H.reversed = rev;
  const double sv = rev ? -speed : speed;
  if (H.repitched && repitchHead_ == h) {
    repitchHead_ = -1;
    H.repitched = false;
  }
  const bool glide = lfoMotion_ && chaos_ > 0.0;
  H.rateMagnitude = glide ? std::max(prevMag, speed) : speed;
  const double rate = H.rateMagnitude;

  // 6. Length and coverage.
  const double lenSec = lenD / sr;
  double avail = std::min(std::min(2.0 * lenSec, 52.0 - lenSec - 4.0) * sr, written_);
  const double margin = std::min(lenD / 12.0, 0.02 * sr);
  const double last = std::max(0.0, written_ - 1.0);
  double seg = lenD;
  double coverage = 1.0;
  if (!synced) {
    const double c = std::min(1.0, last / (2.0 * lenD));
    seg = std::max(c * lenD, static_cast<double>(minSeg));
    coverage = seg / lenD;
    const double availC = avail * coverage;
    seg = std::min(std::max(last / rate, static_cast<double>(minSeg)), seg);
    coverage = seg / lenD;
    avail = std::min(std::max(last - 5.0 * seg / 6.0 - margin, seg), availC);
  }
  H.coverage = coverage;
  if (coverage > H.coveragePeak) {
    H.coveragePeak = coverage;
    H.shapeAtPeak = shape;
  }
  H.levelComp = emath::Pow(0.5, 1.0 - std::min(H.coveragePeak, 1.0));

  // 7. Distance behind the newest sample.
  const double spread = std::max(0.0, avail - seg);
  const double stagger = static_cast<double>(h) * seg / 6.0;
  const double lfo1 = LfoValue(H, 1);
  double target = seg + stagger + reach_ * shape * H.randReach * spread + 0.25 * reach_ * chaos_ * lfo1 * spread;
  if (!lfoMotion_) target += coverage * Uniform(AnchorHash(anchorCount_)) * margin;
  const double room = static_cast<double>(ringSize_) - seg;
  const double lo = std::min(room - 8.0, seg * rate);
  const double hi = room - 4.0;
  if (lfoMotion_) {
    const double A = std::min(hi, std::max(seg + stagger, lo));
    const double B = std::min(last, hi);
    const double v = Clamp01((1.0 - chaos_) * H.randReach + 0.5 * chaos_ * (1.0 + lfo1));
    target = A + std::max(0.0, B - A) * reach_ * v;
  }
  const double finalTarget = target < lo ? lo : std::min(std::max(hi, lo), target);
  H.anchorTarget = static_cast<int>(std::lround(finalTarget));

  // 8. Placement.
  H.silent = finalTarget > written_ - 1.0;
  if (H.silent) {
    H.readPos = H.loopStart = last;
    H.loopLength = 0.0;
  } else {
    H.anchored = true;
    if (Uniform(r3) < p && !lfoMotion_ && repitchHead_ < 0) {
      repitchHead_ = h;
      H.repitched = true;
      statRepitchStarts_ += 1;
      if (down) statRepitchDown_ += 1;
      const double ratio = down ? kRepitchRatios[1] : kRepitchRatios[0];
      for (Repitch& shifter : repitch_) {
        shifter.Reset();
        shifter.SetRatio(ratio);
      }
    }
    double start = std::max(0.0, (written_ - 1.0) - static_cast<double>(H.anchorTarget));
    double end = std::min(written_ - 1.0, start + lo);
    if (H.repitched) {
      // The pair is primed with the head's next 60 ms and the head moves on
      // past them, so a range of only what the segment uses runs out 60 ms
      // before the segment ends; an octave up the shifters sound that jump
      // back before the end fade, as a click. The range grows by what the
      // pre-roll reads, on the side the head moves towards, as far as the
      // recording goes there and no deeper than an anchor may reach.
      //
      // A head placed forwards at the least distance ends on the newest
      // sample. While the rings record, what follows it is there before the
      // head gets there, provided the pre-roll itself reads recorded audio
      // and the segment outlasts the pre-roll (a faster head would catch the
      // recording up); such a range is cut back to the newest sample when a
      // freeze holds the recording.
      const double preroll = static_cast<double>(std::lround(0.06 * sr)) * speed;
      const double newest = written_ - 1.0;
      if (rev) {
        start = std::max(std::max(0.0, newest - hi), start - preroll);
      } else if (!captured_ && start + preroll <= newest && preroll * speed <= lo) {
        end += preroll;
      } else {
        end = std::min(newest, end + preroll);
      }
    }
    H.loopStart = start;
    H.loopLength = std::max(0.0, end - start);
    H.readPos = rev ? end : start;
  }

  // 9. Segment; the first anchor after a restart spreads the boundaries.
  H.segLength = std::max(static_cast<int>(std::lround(seg)), minSeg);
  H.segPos = 0;
  if (oldSegLength == 0 && !synced) {
    const int off = (H.segLength * h) / 6;
    if (H.silent) {
      H.segPos = off;
    } else {
      H.segLength = std::max(H.segLength - off, minSeg);
    }
  }

  // 10. Base values of this segment.
  H.anchorSample = sampleCounter_;
  H.speedTarget = sv;
  H.levelBase = 1.0 - 0.75 * H.randLevel * shape;
  H.panBase = shape * width_ * H.randPan;

  // 11. A fresh repitch event starts with 60 ms of the head's audio in the pair.
  if (H.repitched) PrimeRepitch(H);

  // 12. Smoother targets.
  H.speed.target = sv;
  H.speed.current = glide ? std::copysign(prevMag, sv) : sv;
  H.level.target = Clamp((1.0 + 0.05 * chaos_ * H.lfoValue[2]) * H.levelBase, 0.0, 1.0);
  H.pan.target = Clamp(H.panBase + 0.5 * chaos_ * H.lfoValue[3], -1.0, 1.0);

  // 13.
  anchorCount_ += 1;
}

// Inlined into Process's head loop: six calls a sample.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((always_inline))
#endif
inline void LoopsMode::PlayHead(Head& head, const FrameView& view, double& oL, double& oR) {
  float readL = 0.0f;
  float readR = 0.0f;
  const int kernel = KernelForRate(head.rateMagnitude);
  if (kernel != 0) {
    ReadRingsAA(head.readPos, kernel, readL, readR);
  } else {
    LoopReadLinearStereo(view.ringL, view.ringR, view.ring, head.readPos, readL, readR);
  }
  if (head.repitched) {
    // Copies, so that the common path keeps the samples in registers.
    float shiftedL = readL;
    float shiftedR = readR;
    repitch_[0].Process(&shiftedL, &shiftedL, 1);
    repitch_[1].Process(&shiftedR, &shiftedR, 1);
    readL = shiftedL;
    readR = shiftedR;
  }
  double L = readL;
  double R = readR;
  if (view.mono > 0.0) {
    const double m = (L + R) * 0.5;
    L += (m - L) * view.mono;
    R += (m - R) * view.mono;
  }
  const int pos = head.segPos;
  const int fade = view.fade;
  const double edge = view.fadeTableReady && pos >= fade && head.segLength - 1 - pos >= fade
                          ? 1.0
                          : FadeGainSlow(pos, head.segLength, fade);
  const double g = edge * head.levelNow * head.levelComp;
  double gL = 1.0;
  double gR = 1.0;
  PanGainsFrom(view.balanceL, view.balanceR, head.panNow, gL, gR);
  oL = g * L * gL;
  oR = g * R * gR;
  if (head.tailCountdown > 0) {
    if (head.tailActive) {
      double tailL = oL;
      double tailR = oR;
      TailSample(head, tailL, tailR);
      oL = tailL;
      oR = tailR;
    } else {
      const double share =
          static_cast<double>(head.tailCountdown) / static_cast<double>(fadeSamples_ > 1 ? fadeSamples_ : 1);
      oL += share * head.holdL;
      oR += share * head.holdR;
      head.tailCountdown -= 1;
    }
  }

  double readPos = head.readPos + head.speedNow;
  FoldIntoLoop(readPos, head.reversed, head.loopStart, head.loopLength);
  if (readPos > view.upper) readPos = view.upper;
  if (readPos < 0.0) readPos = 0.0;
  head.readPos = readPos;
}

void LoopsMode::Process(float* left, float* right, int frames, ChaosBus& bus) {
  // 1. Stale heads anchor at their first sample of this block.
  if (headsStale_) {
    for (Head& head : heads_) head.segLength = 0;
    headsStale_ = false;
  }
  if (frames < 1) return;
  if (ringSize_ < 2 || static_cast<int>(ringL_.size()) < ringSize_ || static_cast<int>(ringR_.size()) < ringSize_) {
    // Not initialised (or a checkpoint without rings): nothing to play.
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }

  // 3.
  EnsureSeeded(bus);

  // 4. Block-rate smoothers.
  const double dt = static_cast<double>(frames) / sampleRate_;
  shapeSmooth_.Advance(dt);
  octavesSmooth_.Advance(dt);
  reverseSmooth_.Advance(dt);
  reachSmooth_.Advance(dt);
  widthSmooth_.Advance(dt);
  if (std::fabs(octavesSmooth_.current - octavesTarget_) <= 1e-9) octavesSmooth_.current = octavesTarget_;
  if (std::fabs(reverseSmooth_.current - reverseTarget_) <= 1e-9) reverseSmooth_.current = reverseTarget_;
  if (std::fabs(reachSmooth_.current - reachTarget_) <= 1e-9) reachSmooth_.current = reachTarget_;
  if (std::fabs(widthSmooth_.current - widthTarget_) <= 1e-9) widthSmooth_.current = widthTarget_;
  octaves_ = octavesSmooth_.current;
  reverse_ = reverseSmooth_.current;
  reach_ = reachSmooth_.current;
  width_ = widthSmooth_.current;
  const double shapeNow = shapeSmooth_.current;

  // 5. Freeze: only once every head has found audio; a release is immediate.
  bool allAnchored = true;
  for (const Head& head : heads_) allAnchored = allAnchored && head.anchored;
  const bool wasCaptured = captured_;
  if (allAnchored) {
    captured_ = freezeRequested_;
  } else if (!freezeRequested_) {
    captured_ = false;
  }
  if (captured_ && !wasCaptured) {
    // The held recording ends at its newest sample; only a repitched head
    // placed while it recorded may reach past it.
    const double newest = std::max(0.0, written_ - 1.0);
    for (Head& head : heads_) {
      if (head.loopStart + head.loopLength > newest) head.loopLength = std::max(0.0, newest - head.loopStart);
    }
  }

  // 6.
  chaos_ = Clamp01(bus.amount);

  // 7. Head smoothing time.
  const double smoothTime = lfoMotion_ ? 0.09 * chaos_ * chaos_ + 0.01 : 0.02;
  if (!headSmoothTimeValid_ || smoothTime != headSmoothTime_) {
    const double applied = smoothTime > 0.0 ? smoothTime : 1e-9;
    for (Head& head : heads_) {
      head.speed.SetTimeConstant(applied, sampleRate_);
      head.level.SetTimeConstant(applied, sampleRate_);
      head.pan.SetTimeConstant(applied, sampleRate_);
    }
    headSmoothTime_ = smoothTime;
    headSmoothTimeValid_ = true;
  }

  // 8. Slow motion; the phases stand still while the chaos amount stays 0.
  // 9. Smoother targets, in the same pass over the heads.
  const double chaos = chaos_;
  if (chaos > 0.0) {
    const double motion = motionRate_;
    for (Head& head : heads_) {
      AdvanceLfoPhases(head.lfoPhase.data(), head.lfoRate.data(), motion, dt);
      const double lfo2 = emath::Sin(kTwoPi * head.lfoPhase[2]);
      const double lfo3 = emath::Sin(kTwoPi * head.lfoPhase[3]);
      head.lfoValue[2] = lfo2;
      head.lfoValue[3] = lfo3;
      head.lfoStale = {true, true, false, false, true};
      SetHeadTargets(head, chaos, lfo2, lfo3);
    }
  } else {
    const bool clear = !chaosWasZero_;
    for (Head& head : heads_) {
      if (clear) {
        head.lfoValue.fill(0.0);
        head.lfoStale.fill(false);
      }
      SetHeadTargets(head, chaos, head.lfoValue[2], head.lfoValue[3]);
    }
  }
  chaosWasZero_ = chaos <= 0.0;

  // 10. Grid latch.
  int segSamples = 0;
  if (grid_.hostRunning) {
    const int spd = grid_.samplesPerDivision;
    const int dps = spd >= 1 ? DivisionsPerSyncedSegment(spd) : 1;
    if (spd != lastSamplesPerDivision_ || !gridLatched_ || grid_.jumpedBack || dps != divisionsPerSegment_) {
      tickCount_ = 0;
      retrigCountdown_.fill(-1);
    }
    gridLatched_ = true;
    divisionsPerSegment_ = dps;
    lastSamplesPerDivision_ = spd;
    if (spd > 0) {
      segSamples = static_cast<int>(
          std::min(MaxSegmentSamples(), static_cast<long long>(spd) * static_cast<long long>(dps)));
    } else {
      retrigCountdown_.fill(-1);
    }
  } else {
    gridLatched_ = false;
    divisionsPerSegment_ = 1;
    lastSamplesPerDivision_ = grid_.samplesPerDivision;
    retrigCountdown_.fill(-1);
  }

  const double slew = 1.0 / (0.02 * sampleRate_);
  const int fadeLen = std::max(1, fadeSamples_);
  const int ringSizeNow = ringSize_;

  for (int i = 0; i < frames; ++i) {
    // 1. Recording.
    if (!captured_) {
      ringL_[static_cast<std::size_t>(writeIndex_)] = left[i];
      ringR_[static_cast<std::size_t>(writeIndex_)] = right[i];
      written_ += 1.0;
      writeIndex_ = writeIndex_ + 1 >= ringSizeNow ? 0 : writeIndex_ + 1;
    }

    // 2. Grid tick; an offset of -1 never matches, compared unsigned.
    if (grid_.hostRunning && grid_.samplesPerDivision > 0 &&
        static_cast<std::uint32_t>(i) >= static_cast<std::uint32_t>(grid_.tickOffset) &&
        (i - grid_.tickOffset) % grid_.samplesPerDivision == 0) {
      tickCount_ += 1;
      if (tickCount_ % static_cast<std::uint32_t>(divisionsPerSegment_) == 0) {
        retrigCountdown_ = {0,
                            segSamples / 6,
                            segSamples / 3,
                            segSamples / 2,
                            (4 * segSamples) / 6,
                            (5 * segSamples) / 6};
      }
    }

    // 3.
    SlewTowards(mono_, monoTarget_, slew);

    // 4.1, the voice gains, ahead of the heads: each gain is used by its own
    // head alone, after its slew. Once every gain sits on its target the
    // slews stand still until the voice count changes.
    bool gainsMoved = false;
    if (voiceGainsSettledFor_ != voices_) {
      bool settled = true;
      for (std::size_t hs = 0; hs < kHeads; ++hs) {
        const double target = voiceRank_[hs] < voices_ ? 1.0 : 0.0;
        const double before = voiceGain_[hs];
        SlewTowards(voiceGain_[hs], target, slew);
        gainsMoved = gainsMoved || voiceGain_[hs] != before;
        settled = settled && voiceGain_[hs] == target;
      }
      voiceGainsSettledFor_ = settled ? voices_ : kVoiceGainsMoving;
    }

    double sL = 0.0;
    double sR = 0.0;
    const FrameView view = MakeFrameView();
    for (int h = 0; h < kHeads; ++h) {
      const std::size_t hs = static_cast<std::size_t>(h);
      Head& head = heads_[hs];

      // 2. Retrigger and anchor.
      const std::int32_t c = retrigCountdown_[hs];
      if (c == 0) {
        retrigCountdown_[hs] = -1;
        if (head.segPos < head.segLength) {
          head.holdL = head.lastOutL;
          head.holdR = head.lastOutR;
          head.tailCountdown = fadeLen;
          head.tailActive = false;
          if (!head.silent && !head.repitched) {
            head.tailActive = true;
            head.tailReversed = head.reversed;
            head.tailReadPos = head.readPos;
            head.tailLoopStart = head.loopStart;
            head.tailLoopLength = head.loopLength;
            head.tailSpeed = head.speedNow;
            head.tailLevel = head.levelNow;
            head.tailPan = head.panNow;
            head.tailLevelComp = head.levelComp;
            head.tailSegPos = head.segPos;
            head.tailSegLength = head.segLength;
            head.tailKernel = KernelForRate(head.rateMagnitude);
          }
        }
        Anchor(h, shapeNow);
      } else {
        if (c > 0) retrigCountdown_[hs] = c - 1;
        if (head.segPos >= head.segLength) Anchor(h, shapeNow);
      }

      // 3. Lag statistics.
      const double lag = view.written - head.readPos;
      minLag_ = std::min(minLag_, lag);
      maxLag_ = std::max(maxLag_, lag);

      // 4.
      head.speedNow = head.speed.Next();
      head.levelNow = head.level.Next();
      head.panNow = head.pan.Next();

      double oL = 0.0;
      double oR = 0.0;
      if (!head.silent) {
        // 5.
        PlayHead(head, view, oL, oR);
        sL += oL * voiceGain_[hs];
        sR += oR * voiceGain_[hs];
      } else if (head.tailActive && head.tailCountdown > 0) {
        // 6. A silent head only sounds the tail of the segment it left. What it
        // sounds is its last output, which a retrigger holds and fades out: a
        // value kept from before the head fell silent would step in from
        // nothing when the next segment starts.
        TailSample(head, oL, oR);
        sL += oL * voiceGain_[hs];
        sR += oR * voiceGain_[hs];
      }
      head.lastOutL = oL;
      head.lastOutR = oR;

      // 7.
      head.segPos += 1;
    }

    // 5. Normalisation over the summed squared voice gains; the sum only
    // changes on a frame where some gain moved.
    if (gainsMoved || !outputGainValid_) {
      double q = 0.0;
      for (const double g : voiceGain_) q += g * g;
      if (!outputGainValid_ || q != outputGainSumSq_) {
        outputGain_ = std::sqrt(6.0 / std::max(q, 1.0)) * 0.408248290463863;
        outputGainSumSq_ = q;
        outputGainValid_ = true;
      }
    }
    left[i] = static_cast<float>(sL * outputGain_);
    right[i] = static_cast<float>(sR * outputGain_);

    // 6.
    sampleCounter_ += 1;
  }
}

}  // namespace vrindles
