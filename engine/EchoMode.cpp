#include "EchoMode.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "EchoModeMath.h"
#include "EngineMath.h"

// The head step and the reads and event steps it makes run in the innermost
// loop, eight heads a frame; a call each costs more than most of them do.
#if defined(__GNUC__) || defined(__clang__)
#define KADRUNE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KADRUNE_ALWAYS_INLINE inline
#endif

namespace vrindles {

using echo_detail::Clamp01;
using echo_detail::kHalfPi;
using echo_detail::TruncToInt32;

void EchoMode::Init(double sampleRate, int /*maxBlockSize*/) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  frameSeconds_ = 1.0 / sampleRate_;
  fadeFrames_ = kFadeSeconds * sampleRate_;
  fadeStep_ = 1.0 / fadeFrames_;
  repitchLatency_ = kRepitchLatencySeconds * sampleRate_;
  repitchLatencyFrames_ = static_cast<std::int32_t>(std::lround(kRepitchLatencySeconds * sampleRate_));
  levelStep_ = 0.5 / std::max(1.0, 0.005 * sampleRate_);
  const std::size_t fadeLength = static_cast<std::size_t>(std::ceil(fadeFrames_)) + 2;
  fadeIn_.assign(fadeLength, 0.0);
  fadeOut_.assign(fadeLength, 0.0);
  for (std::size_t x = 0; x < fadeLength; ++x) {
    const double t = static_cast<double>(x) / fadeFrames_;
    fadeIn_[x] = emath::Sin(t * kHalfPi);
    fadeOut_[x] = emath::Cos(t * kHalfPi);
  }
  ringSize_ = TruncToInt32(kRingSeconds * sampleRate_) + 2;
  ring_.assign(static_cast<std::size_t>(ringSize_), 0.0f);
  for (Repitch& r : repitch_) r.Init(sampleRate_);
  preroll_.assign(static_cast<std::size_t>(std::lround(kRepitchLatencySeconds * sampleRate_) + 4), 0.0f);
  for (WsolaShifter& s : shifter_) s.Init(sampleRate_, ring_.data(), ringSize_);
  for (int k = 0; k < kHeads; ++k) {
    lowpassCoef_[k] = emath::Exp(kLowpassConstants[k] / sampleRate_);
  }
  timeSmooth_.SetTimeConstant(0.02, sampleRate_);
  intervalSmooth_.SetTimeConstant(0.02, sampleRate_);
  feedbackSmooth_.SetTimeConstant(0.02, sampleRate_);
  panLeft_ = {0.7745966692414834, 0.6324555320336759};
  panRight_ = {0.6324555320336759, 0.7745966692414834};
  // The ring was just allocated silent.
  ResetState(false);
}

void EchoMode::Reset() { ResetState(true); }

void EchoMode::ResetState(bool clearRing) {
  fedWhileIdle_ = false;
  if (clearRing) std::fill(ring_.begin(), ring_.end(), 0.0f);
  writeIndex_ = 0;
  written_ = 0.0;
  for (int k = 0; k < kHeads; ++k) {
    levelCountdown_[k] = 0;
    levelNow_[k] = 1.0;
    levelTarget_[k] = 1.0;
    repitch_[k].Reset();
    plainReady_[k] = 0;
    plainUsed_[k] = 0;
    plainPushed_[k] = 0;
    shifter_[k].Reset();
    wsolaMix_[k] = 0.0;
    gain_[k] = k < repeats_ ? 1.0 : 0.0;
    wsolaActive_[k] = false;
    wsolaWarmup_[k] = 0;
    wsolaHold_[k] = 0;
    useWsola_[k] = false;
    headDelayBase_[k] = 0.0;
    lowpass_[k] = 0.0;
    headEventCountdown_[k] = 0;
    reverse_[k] = false;
    reverseLength_[k] = 0.0;
    reversePos_[k] = 0.0;
    rush_[k] = false;
    rushLength_[k] = 0.0;
    rushPos_[k] = 0.0;
    targetDelay_[k] = 0.0;
    prevDelay_[k] = 0.0;
    xfadePos_[k] = -1.0;
    octaveLeft_[k] = 0;
    muteLeft_[k] = 0;
    duck_[k] = 1.0;
    ghostLeft_[k] = 0;
    ghost_[k] = 0.0;
  }
  octaveHeads_ = 0;
  gainsPrimed_ = false;
  decayValid_ = false;
  eventRng_ = 1;
  seededEpoch_ = 0;
  seeded_ = false;
  periodCountdown_ = 0;
  targetsPrimed_ = false;
  gridCountdown_ = -1;
  eventCountdown_ = 0;
  dropoutLeft_ = 0;
  clickPos_ = -1;
  dropoutGain_ = 1.0;
  wowLeft_ = 0;
  wowLength_ = 0;
  wowDepth_ = 0.0;
  duckCoef_ = 1.0 - emath::Exp(-1.0 / (0.005 * sampleRate_));
  dropoutCoef_ = duckCoef_;
  prepared_ = BlockValues{};
  preparedFor_ = PreparedFor{};
  chunkLeft_ = 0;
  chunkPos_ = 0;
  SnapParams();
}

void EchoMode::ResetSettings() {
  time_ = 0.25;
  shape_ = 0.0;
  feedback_ = 0.5;
  repeats_ = 4;
  grid_ = GridInfo{};
}

void EchoMode::SetMacros(double macro, double shape) {
  time_ = 0.05 * emath::Pow(23.999999999999996, Clamp01(macro));
  timeSmooth_.target = time_;
  shape_ = Clamp01(shape);
  intervalSmooth_.target = IntervalFromShape(shape_);
}

void EchoMode::SetTimePlain(double seconds) {
  // A non-finite period would reach the integer frame counts; treat it like
  // any other unusable value.
  time_ = (seconds > 0.0 && std::isfinite(seconds)) ? seconds : 0.05;
  timeSmooth_.target = time_;
}

void EchoMode::SetGrid(const GridInfo& grid) { grid_ = grid; }

void EchoMode::SnapParams() {
  timeSmooth_.target = time_;
  intervalSmooth_.target = IntervalFromShape(shape_);
  feedbackSmooth_.target = feedback_;
  timeSmooth_.Snap();
  intervalSmooth_.Snap();
  feedbackSmooth_.Snap();
}

double EchoMode::IntervalFromShape(double shape) {
  const double x = Clamp01(shape);
  for (std::size_t row = 0; row < kStations.size(); ++row) {
    const Station& st = kStations[row];
    if (!(st.end >= x)) continue;
    if (x >= st.start || row == 0) return st.ratio;
    const Station& prev = kStations[row - 1];
    return prev.ratio + (st.ratio - prev.ratio) * (x - prev.end) / (st.start - prev.end);
  }
  return 2.0;  // only a value that is not a number gets here
}

void EchoMode::Feed(const float* a, const float* b, int frames) {
  if (ringSize_ > 0) {
    for (int i = 0; i < frames; ++i) {
      ring_[static_cast<std::size_t>(writeIndex_)] = (a[i] + b[i]) * 0.5f;
      if (++writeIndex_ == ringSize_) writeIndex_ = 0;
      written_ += 1.0;
    }
  }
  fedWhileIdle_ = true;
}

float EchoMode::ReadRing(double position) const {
  const double size = static_cast<double>(ringSize_);
  // fmod returns a position already inside (-size, size) unchanged, exactly;
  // only the rare position further out pays for the division.
  double y = (position < size && position > -size) ? position : emath::Fmod(position, size);
  if (y < 0.0) y += size;
  // A position a hair below a multiple of the ring length wraps to exactly
  // size; the clamped index then takes the full weight of sample 0, which is
  // where that position lies.
  std::int32_t i = static_cast<std::int32_t>(y);
  if (i > ringSize_ - 1) i = ringSize_ - 1;
  if (i < 0) i = 0;
  return ReadBetween(i, y - static_cast<double>(i));
}

// The block preparation of one frame. While the smoothers sit on their
// targets and nothing else it reads has moved, every value it would make is
// the one it made for the frame before, so it stops after the smoothers'
// steps; Process does not call it at all for the frames of a call where
// that is known to hold throughout (PreparationStands).
void EchoMode::PrepareFrame(ChaosBus& bus, BlockValues& bv) {
  const bool wasIdle = fedWhileIdle_;
  if (wasIdle) {
    timeSmooth_.Snap();
    intervalSmooth_.Snap();
    feedbackSmooth_.Snap();
    periodCountdown_ = 0;
    targetsPrimed_ = false;
    for (int k = 0; k < kHeads; ++k) {
      wsolaActive_[k] = false;
      wsolaMix_[k] = 0.0;
      wsolaHold_[k] = 64 * k;
      repitch_[k].Reset();
      ghost_[k] = 0.0;
      lowpass_[k] = 0.0;
    }
    fedWhileIdle_ = false;
  }

  const double a = bus.amount;
  const double chaos2 = a * bus.Smoothed(2);

  timeSmooth_.Advance(frameSeconds_);
  intervalSmooth_.Advance(frameSeconds_);
  feedbackSmooth_.Advance(frameSeconds_);
  const double time = timeSmooth_.current;
  const double interval = intervalSmooth_.current;
  const double fb = feedbackSmooth_.current;

  const double c = Clamp01(a);
  bv.amount = a;
  bv.chaos = c;
  if (c > 0.0 && (!seeded_ || bus.epoch != seededEpoch_)) DeriveEventStreams(bus);
  bv.restartAllowed = gainsPrimed_ || wasIdle;

  const PreparedFor inputs = PreparationInputs(bus, OctaveHeads());
  if (!wasIdle && gainsPrimed_ && preparedFor_ == inputs) return;
  preparedFor_ = inputs;

  // The period drifts with "CHAOS" except while it follows a running host.
  const double scale = grid_.hostRunning ? 1.0 : 1.0 + 0.02 * std::min(std::max(chaos2, -a), a);
  bv.period = std::max(0.01, time * scale);
  bv.periodSamples = bv.period * sampleRate_;
  bv.periodFrames = std::max<std::int32_t>(1, TruncToInt32(bv.periodSamples));

  // A slight detune accumulates from repeat to repeat; larger intervals are
  // the same for every repeat.
  const bool accumulate = interval > 1.0 && interval <= 1.02;
  for (int k = 0; k < kHeads; ++k) {
    double r = accumulate ? emath::Pow(interval, static_cast<double>(k + 1)) : interval;
    r = std::min(std::max(r, 0.25), 2.5);
    bv.ratio[k] = r;
    bv.extra[k] = r > 1.0 ? (r - 1.0) * bv.periodSamples : 0.0;
  }

  bv.drive = 1.0 + 3.0 * (fb * fb * fb);

  if (wasIdle) PrimeHeads(bv);

  // The shifters take their ratios every frame, so that the latency each
  // head's choice compares with is the one its ratio gives now; a shifter
  // makes its output for a chunk with the ratio it holds at the chunk's start.
  for (int k = 0; k < kHeads; ++k) {
    double rho = (octaveLeft_[k] > 0 ? 2.0 : 1.0) * bv.ratio[k];
    if (!(rho > 0.0)) rho = 1.0;
    rho = std::min(std::max(rho, 0.25), 4.0);
    WsolaShifter& sh = shifter_[k];
    sh.SetRatio(rho);
    headDelayBase_[k] = static_cast<double>(k + 1) * bv.period * sampleRate_;
    bv.headDelay[k] = std::max(4.0, headDelayBase_[k] - repitchLatency_);
    const double r = bv.ratio[k];
    useWsola_[k] = r >= 0.6666666666666666 && std::fabs(r - 1.0) >= 1e-9 &&
                   headDelayBase_[k] >= sh.latency_ + static_cast<double>(kWsolaChunk) &&
                   (grid_.sync || grid_.hostRunning);
  }

  if (!decayValid_ || fb != decayFor_) {
    for (int k = 0; k < kHeads; ++k) {
      repeatDecay_[k] = emath::Pow(fb, static_cast<double>(k + 1));
      ghostDecay_[k] = emath::Pow(fb, static_cast<double>(k) + 1.5);
    }
    decayFor_ = fb;
    decayValid_ = true;
  }

  if (!gainsPrimed_) {
    for (int k = 0; k < kHeads; ++k) gain_[k] = k < repeats_ ? 1.0 : 0.0;
  }
  gainsPrimed_ = true;
}

namespace {

// A step of the smoother over dt would leave its value as it is, bit for
// bit: on its target, or so near it that the step rounds back (a snap can
// leave it an ulp away for good).
bool StepLeavesAlone(const SmoothedValue& s, double dt) {
  if (!(s.stepValid && s.stepDt == dt && s.stepTau == s.tau)) return false;
  const double next = s.current + (s.target - s.current) * s.step;
  return std::bit_cast<std::uint64_t>(next) == std::bit_cast<std::uint64_t>(s.current);
}

}  // namespace

// Whether the block preparation of every frame of this call would stop
// after its smoothers' steps, as long as no head starts or ends an octave
// event: the smoothers at rest and the bus and grid as the last preparation
// found them. All of it holds for a whole call.
bool EchoMode::PreparationStands(const ChaosBus& bus) const {
  const PreparedFor& last = preparedFor_;
  if (!last.valid || !gainsPrimed_ || fedWhileIdle_) return false;
  if (!StepLeavesAlone(timeSmooth_, frameSeconds_) || !StepLeavesAlone(intervalSmooth_, frameSeconds_) ||
      !StepLeavesAlone(feedbackSmooth_, frameSeconds_)) {
    return false;
  }
  if (Clamp01(bus.amount) > 0.0 && (!seeded_ || bus.epoch != seededEpoch_)) return false;
  // The octave events are left to the caller, which checks them every frame.
  return last == PreparationInputs(bus, last.octaves);
}

EchoMode::PreparedFor EchoMode::PreparationInputs(const ChaosBus& bus, std::uint32_t octaves) const {
  const double a = bus.amount;
  return PreparedFor{timeSmooth_.current, intervalSmooth_.current, feedbackSmooth_.current, a, a * bus.Smoothed(2),
                     octaves, grid_.hostRunning, grid_.sync, true};
}

// Period ticks are pulled onto the division grid one Repitch latency early,
// so that a head's jump is heard on the grid line. Followed frame by frame:
// each division boundary sets the countdown anew.
void EchoMode::FollowGrid(std::int32_t tick, double phase) {
  const std::int32_t latency = repitchLatencyFrames_;
  const std::int32_t p = grid_.samplesPerDivision;
  if (!(grid_.hostRunning && p > 0)) {
    gridCountdown_ = -1;
    return;
  }
  bool haveT0 = false;
  std::int64_t t0 = 0;
  if (tick >= 0) {
    t0 = tick;
    haveT0 = true;
  } else if (gridCountdown_ < 0) {
    t0 = static_cast<std::int64_t>(std::lround((1.0 - phase) * static_cast<double>(p)));
    haveT0 = t0 >= 0;
  }
  if (haveT0) {
    const std::int64_t pp = p;
    const std::int64_t m = t0 >= latency ? 0 : (latency - t0 + pp - 1) / pp;
    gridCountdown_ = static_cast<std::int32_t>(t0 + m * pp - latency);
  }
}

void EchoMode::PrimeHeads(const BlockValues& bv) {
  const int n = static_cast<int>(preroll_.size());
  const double latency = kRepitchLatencySeconds * sampleRate_;
  for (int k = 0; k < kHeads; ++k) {
    const double r = bv.ratio[k];
    const double hdk = std::max(4.0, static_cast<double>(k + 1) * bv.periodSamples - latency) + bv.extra[k];
    const double p = written_ - hdk;
    for (int j = 0; j < n; ++j) {
      preroll_[static_cast<std::size_t>(j)] = ReadRing(p - static_cast<double>(n - j) * r);
    }
    repitch_[k].Prime(preroll_.data(), n);
  }
}

void EchoMode::RunShifterChunk(int i, int len, const BlockValues& bv) {
  for (int k = 0; k < kHeads; ++k) {
    const bool silent = k >= repeats_ && gain_[k] <= 0.0;
    if (silent || wsolaHold_[k] > 0) {
      if (wsolaHold_[k] > 0) wsolaHold_[k] -= len;
      wsolaActive_[k] = false;
      wsolaMix_[k] = 0.0;
      continue;
    }
    if (useWsola_[k] || wsolaMix_[k] > 0.0) {
      WsolaShifter& sh = shifter_[k];
      sh.delay_ = std::max(sh.latency_ + static_cast<double>(kWsolaChunk), headDelayBase_[k]);
      sh.inputPos_ = blockStart_ + static_cast<double>(i);
      if (!wsolaActive_[k]) {
        if (i > 0 || bv.restartAllowed) {
          sh.Restart();
          // Keep the restarted shifter out of the mix until its first windows
          // have settled.
          const double w = static_cast<double>(sh.window_);
          wsolaWarmup_[k] = TruncToInt32(std::ceil(2.0 * w / std::max(bv.ratio[k], 0.6666666666666666)));
        } else {
          wsolaWarmup_[k] = 0;
        }
        wsolaActive_[k] = true;
      }
      sh.Process(wsolaOut_[k].data(), len);
    } else {
      wsolaActive_[k] = false;
      wsolaMix_[k] = 0.0;
    }
  }
}

void EchoMode::PeekPlainOutputs(int len) {
  for (int k = 0; k < kHeads; ++k) {
    const bool silent = k >= repeats_ && gain_[k] == 0.0;
    plainUsed_[k] = 0;
    plainPushed_[k] = 0;
    plainReady_[k] = silent ? 0 : repitch_[k].PeekPlain(plainOut_[k].data(), len);
  }
}

void EchoMode::PushPlainInputs() {
  for (int k = 0; k < kHeads; ++k) {
    if (plainUsed_[k] > plainPushed_[k]) {
      repitch_[k].PushPlain(plainIn_[k].data() + plainPushed_[k], plainUsed_[k] - plainPushed_[k]);
      plainPushed_[k] = plainUsed_[k];
    }
  }
}

// The per-frame part of a head's tape events; the draws once per period are
// made with the other events.
KADRUNE_ALWAYS_INLINE double EchoMode::StepHeadEvents(int k, double base, const BlockValues& bv) {
  if (seeded_) {
    const std::int32_t old = headEventCountdown_[k];
    headEventCountdown_[k] = old - 1;
    if (old <= 1) DrawHeadEvents(k, base, bv);
  }

  double target = 1.0;
  if (muteLeft_[k] > 0) {
    target = 0.0;
    --muteLeft_[k];
  }
  duck_[k] += (target - duck_[k]) * duckCoef_;

  // The frame on which an event reaches its length still plays at its speed.
  if (reverse_[k]) {
    reversePos_[k] += 1.0;
    if (reversePos_[k] >= reverseLength_[k]) reverse_[k] = false;
    return -1.0;
  }
  if (rush_[k]) {
    rushPos_[k] += 1.0;
    if (rushPos_[k] >= rushLength_[k]) rush_[k] = false;
    return 2.0;
  }
  return 1.0;
}

KADRUNE_ALWAYS_INLINE void EchoMode::StepLevel(int k, const BlockValues& bv) {
  const std::int32_t old = levelCountdown_[k];
  levelCountdown_[k] = old - 1;
  if (old <= 1) DrawLevel(k, bv);
  const double maxStep = levelStep_;
  levelNow_[k] += std::min(std::max(levelTarget_[k] - levelNow_[k], -maxStep), maxStep);
}

// The head's state lives in locals for the step and is stored once: the
// compiler would otherwise reload each member after every store that may
// alias it.
KADRUNE_ALWAYS_INLINE void EchoMode::StepHead(int k, double n, double wow, bool tick, const BlockValues& bv, int i,
                                              double& accL, double& accR) {
  // A silent head stays silent: its ramp would add nothing.
  if (k >= repeats_ && gain_[k] == 0.0) return;
  const double fadeFrames = fadeFrames_;
  const double g = k < repeats_ ? 1.0 : 0.0;
  const double rampStep = fadeStep_;
  double gain = gain_[k];
  gain += std::min(std::max(g - gain, -rampStep), rampStep);
  gain_[k] = gain;
  if (g == 0.0 && gain == 0.0) return;

  const double s = StepHeadEvents(k, headDelayBase_[k], bv);
  const double hd = bv.headDelay[k];
  const double r = bv.ratio[k];
  double target = targetDelay_[k];
  double prev = prevDelay_[k];
  double xpos = xfadePos_[k];

  if (tick) {
    const double nd = hd + bv.extra[k];
    if (targetsPrimed_ && nd != target) {
      // A tick that lands while the previous latch is still fading (two ticks
      // closer than the fade, such as a grid tick one frame after a period
      // tick) leaves the head alone: restarting would drop the fading-out
      // read at once, from a position that has already moved.
      const bool fading = xpos >= 0.0 && xpos / fadeFrames < 1.0;
      if (!fading) {
        prev = target;
        xpos = 0.0;
        target = nd;
      }
    } else {
      target = nd;
    }
  }

  const bool plain = s == 1.0 && std::fabs(r - 1.0) < 1e-9;
  if (plain && target != hd) {
    if (targetsPrimed_ && xpos < 0.0) {
      prev = target;
      xpos = 0.0;
    }
    target = hd;
  }
  const bool resting = plain && xpos < 0.0;

  const double speed = r * s - 1.0;
  float v = ReadRingNear(n - target - wow);
  if (xpos >= 0.0) {
    const double t = xpos / fadeFrames;
    if (t >= 1.0) {
      xpos = -1.0;
    } else {
      const float old = ReadRingNear(n - prev - wow);
      // The position counts whole frames from 0 and stays below fadeFrames_ here.
      const auto x = static_cast<std::size_t>(xpos);
      v = static_cast<float>(static_cast<double>(v) * fadeIn_[x] + static_cast<double>(old) * fadeOut_[x]);
      prev = std::max(4.0, prev - speed);
      xpos += 1.0;
    }
  }

  if (!resting) {
    double d = target - speed;
    const double hi = static_cast<double>(ringSize_ - 4);
    if (d < 4.0) {
      d = 4.0;
    } else if (d > hi) {
      d = hi;
    }
    target = d;
  }
  targetDelay_[k] = target;
  prevDelay_[k] = prev;
  xfadePos_[k] = xpos;

  Repitch& rp = repitch_[k];
  const double ratio = octaveLeft_[k] > 0 ? 2.0 : 1.0;
  if (octaveLeft_[k] > 0 && --octaveLeft_[k] == 0) octaveHeads_ &= ~(1u << k);
  float y = 0.0f;
  const std::int32_t used = plainUsed_[k];
  if (used < plainReady_[k] && rp.ratio_ == ratio) {
    y = plainOut_[k][static_cast<std::size_t>(used)];
    plainIn_[k][static_cast<std::size_t>(used)] = v;
    plainUsed_[k] = used + 1;
  } else {
    // The outputs made ahead end here: record the inputs taken for them,
    // and step the delay itself from now on.
    if (used > plainPushed_[k]) {
      rp.PushPlain(plainIn_[k].data() + plainPushed_[k], used - plainPushed_[k]);
      plainPushed_[k] = used;
    }
    plainReady_[k] = used;
    // Setting the ratio it already has changes nothing.
    if (rp.ratio_ != ratio) rp.SetRatio(ratio);
    y = rp.ProcessOne(v);
  }

  const double sigma = fadeStep_;
  const float u = wsolaOut_[k][static_cast<std::size_t>(i % kWsolaChunk)];
  double mix = wsolaMix_[k];
  if (wsolaWarmup_[k] > 0) {
    --wsolaWarmup_[k];
    mix -= sigma;
  } else if (s == 1.0 && useWsola_[k] && wsolaActive_[k]) {
    // Only a shifter that made this chunk's output may be faded in: one held
    // off, or chosen after the chunk began, holds an older chunk's output.
    mix += sigma;
  } else {
    mix -= sigma;
  }
  mix = std::min(std::max(mix, 0.0), 1.0);
  wsolaMix_[k] = mix;
  double h;
  if (mix == 0.0) {
    h = static_cast<double>(y);
  } else if (mix == 1.0) {
    h = static_cast<double>(u);
  } else {
    double sn = 0.0;
    double cs = 0.0;
    emath::SinCos(mix * kHalfPi, sn, cs);
    h = static_cast<double>(u) * sn + static_cast<double>(y) * cs;
  }

  StepLevel(k, bv);

  const double drive = bv.drive;
  const double gk = levelNow_[k] * repeatDecay_[k] * duck_[k];
  const double z = emath::Tanh(h * gk * drive) / drive;
  double o = lowpass_[k];
  o += (z - o) * (1.0 - lowpassCoef_[k]);
  lowpass_[k] = o;
  if (ghostLeft_[k] > 0) o += GhostTap(k, n, wow, bv);

  const std::size_t side = static_cast<std::size_t>(k % 2);
  accL += o * gain * panLeft_[side];
  accR += o * gain * panRight_[side];
}

void EchoMode::StepFrame(float& left, float& right, int i, const BlockValues& bv) {
  ring_[static_cast<std::size_t>(writeIndex_)] = (left + right) * 0.5f;
  if (++writeIndex_ == ringSize_) writeIndex_ = 0;
  written_ += 1.0;
  const double n = written_ - 1.0;
  if (!(n >= readBase_ && n - readBase_ < static_cast<double>(ringSize_))) {
    readBase_ = n - emath::Fmod(n, static_cast<double>(ringSize_));
  }

  const double wow = StepGlobalEvents(bv);

  bool tick = periodCountdown_ < 2;
  periodCountdown_ = tick ? bv.periodFrames : periodCountdown_ - 1;
  if (gridCountdown_ >= 0) {
    if (gridCountdown_ == 0) {
      periodCountdown_ = bv.periodFrames;
      tick = true;
      gridCountdown_ = grid_.samplesPerDivision - 1;
    } else {
      --gridCountdown_;
    }
  }

  double accL = 0.0;
  double accR = 0.0;
  for (int k = 0; k < kHeads; ++k) StepHead(k, n, wow, tick, bv, i, accL, accR);

  if (tick) targetsPrimed_ = true;

  accL *= dropoutGain_;
  accR *= dropoutGain_;
  double click = 0.0;
  if (ClickSample(click)) {
    accL += click;
    accR += click;
  }
  left = static_cast<float>(accL);
  right = static_cast<float>(accR);
}

void EchoMode::Process(float* left, float* right, int frames, ChaosBus& bus) {
  if (frames < 1) return;
  const std::int32_t* tick = frameTick_;
  const double* phase = framePhase_;
  frameTick_ = nullptr;
  framePhase_ = nullptr;
  if (ringSize_ < 1) {
    // Not initialised: nothing recorded, nothing to play.
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    return;
  }
  bool stands = PreparationStands(bus);
  for (int i = 0; i < frames;) {
    const bool start = chunkLeft_ <= 0 || fedWhileIdle_;
    if (start) {
      // A chunk starts on the grid line, or at once after an idle stretch,
      // and then runs to the next grid line. Its first frame is prepared
      // before the shifters make their output for the chunk.
      const double into = emath::Fmod(written_, static_cast<double>(chunkFrames_));
      const int len = chunkFrames_ - static_cast<int>(into);
      PushPlainInputs();
      PrepareFrame(bus, prepared_);
      stands = PreparationStands(bus);
      blockStart_ = written_;
      chunkLeft_ = len;
      chunkPos_ = 0;
      RunShifterChunk(0, len, prepared_);
      PeekPlainOutputs(len);
    }
    const int n = std::min(chunkLeft_, frames - i);
    for (int f = i; f < i + n; ++f) {
      // The octave events are the one input that moves within a call.
      if ((f > i || !start) && !(stands && OctaveHeads() == preparedFor_.octaves)) {
        PrepareFrame(bus, prepared_);
        stands = PreparationStands(bus);
      }
      const bool boundary = tick != nullptr ? tick[f] == 0 : f == grid_.tickOffset;
      FollowGrid(boundary ? 0 : -1, phase != nullptr ? phase[f] : grid_.phase);
      StepFrame(left[f], right[f], chunkPos_, prepared_);
      ++chunkPos_;
    }
    chunkLeft_ -= n;
    i += n;
  }
  // Between calls every Repitch holds all it has been given.
  PushPlainInputs();
}

}  // namespace vrindles
