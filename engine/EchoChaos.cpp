// The legacy echo's tape events: dropouts with their click, wow, and per head
// rushes, reverses, octave jumps, mutes, ghost taps and half-level periods.
// Two private xorshift32 streams derived from the bus seed drive them, drawn
// once per echo period in a fixed order (global draws, then head by head), so
// the same seed, settings and input give the same events.

#include <algorithm>
#include <cmath>

#include "EchoMode.h"
#include "EchoModeMath.h"
#include "EngineMath.h"

namespace vrindles {

using echo_detail::kDrawScale;
using echo_detail::kPi;
using echo_detail::kTwoPi;
using echo_detail::TruncToInt32;

namespace {

double Draw(std::uint32_t& stream) { return static_cast<double>(NextXorshift(stream)) * kDrawScale; }

}  // namespace

void EchoMode::DeriveEventStreams(const ChaosBus& bus) {
  std::uint32_t x = NonZeroSeed(bus.seed);
  for (int step = 0; step < 18; ++step) x = Xorshift32(x);
  eventRng_ = x;
  // The constant is odd and the seed's lowest bit is cleared, so the level
  // stream never starts at 0.
  levelRng_ = (bus.seed & ~1u) ^ 0xECA01239u;
  seeded_ = true;
  seededEpoch_ = bus.epoch;
}

double EchoMode::StepGlobalEvents(const BlockValues& bv) {
  if (seeded_) {
    const std::int32_t old = eventCountdown_;
    eventCountdown_ = old - 1;
    if (old <= 1) {
      eventCountdown_ = bv.periodFrames;
      const double c = bv.chaos;
      const double u1 = Draw(eventRng_);
      const double u2 = Draw(eventRng_);
      const double u3 = Draw(eventRng_);
      const double u4 = Draw(eventRng_);
      const double p = c > 0.4 ? 0.05 * c : 0.0;
      if (dropoutLeft_ <= 0 && u1 < p) {
        dropoutLeft_ = TruncToInt32((u2 * 0.06999999999999999 + 0.08) * sampleRate_);
        clickPos_ = 0;
      }
      if (wowLeft_ <= 0 && u3 < p) {
        wowLength_ = TruncToInt32(sampleRate_ * (u4 * 0.09999999999999998 + 0.2));
        wowLeft_ = wowLength_;
        wowDepth_ = static_cast<double>(wowLength_) * 0.15 / kPi;
      }
    }
  }

  // The read point falls behind along a raised cosine and catches up again.
  double w = 0.0;
  if (wowLeft_ > 0) {
    const double phase = 1.0 - static_cast<double>(wowLeft_) / static_cast<double>(wowLength_);
    w = (1.0 - emath::Cos(kTwoPi * phase)) * wowDepth_ * 0.5;
    --wowLeft_;
  }

  double target = 1.0;
  if (dropoutLeft_ > 0) {
    target = 0.0;
    --dropoutLeft_;
  }
  dropoutGain_ += (target - dropoutGain_) * dropoutCoef_;
  return w;
}

bool EchoMode::ClickSample(double& value) {
  if (clickPos_ < 0) return false;
  const std::int32_t n = TruncToInt32(0.0015 * sampleRate_);
  if (clickPos_ >= n) {
    clickPos_ = -1;
    return false;
  }
  // One 1.5 ms cycle, added after the dropout gain so it sounds on silence.
  const double theta = kTwoPi * static_cast<double>(clickPos_) / static_cast<double>(n);
  value = 0.18 * 0.5 * emath::Sin(theta) * (1.0 - emath::Cos(theta));
  ++clickPos_;
  return true;
}

// A head's draws at the end of its period; the per-frame part of its events
// runs in the head step.
void EchoMode::DrawHeadEvents(int k, double base, const BlockValues& bv) {
  headEventCountdown_[k] = bv.periodFrames;
  const double c = bv.chaos;
  const double d = bv.periodSamples;
  const double u1 = Draw(eventRng_);
  const double u2 = Draw(eventRng_);
  const double u3 = Draw(eventRng_);
  const double u4 = Draw(eventRng_);
  const double u5 = Draw(eventRng_);
  if (!rush_[k] && !reverse_[k] && u1 < 0.1 * c) {
    rush_[k] = true;
    rushLength_[k] = 0.5 * d;
    rushPos_[k] = 0.0;
  }
  if (octaveLeft_[k] <= 0 && u2 < 0.07 * c) {
    octaveLeft_[k] = TruncToInt32(d);
    if (octaveLeft_[k] > 0) octaveHeads_ |= 1u << k;
  }
  if (muteLeft_[k] <= 0 && u3 < 0.08 * c) muteLeft_[k] = TruncToInt32(d);
  if (ghostLeft_[k] <= 0 && u4 < 0.08 * c) ghostLeft_[k] = TruncToInt32(d);
  if (!reverse_[k] && !rush_[k] && u5 < 0.05 * c) {
    const double len = std::min(0.32 * sampleRate_, base);
    if (len > 0.03 * sampleRate_) {
      reverse_[k] = true;
      reverseLength_[k] = len;
      reversePos_[k] = 0.0;
    }
  }
}

void EchoMode::DrawLevel(int k, const BlockValues& bv) {
  levelCountdown_[k] = bv.periodFrames;
  levelTarget_[k] = 1.0;
  if (seeded_ && Draw(levelRng_) < 0.15 * bv.chaos) levelTarget_[k] = 0.5;
}

double EchoMode::GhostTap(int k, double n, double wow, const BlockValues& bv) {
  --ghostLeft_[k];
  const double gg = duck_[k] * ghostDecay_[k];
  const float v = ReadRingNear(n - (targetDelay_[k] + 0.5 * bv.periodSamples) - wow);
  const double z = emath::Tanh(static_cast<double>(v) * gg * bv.drive) / bv.drive;
  ghost_[k] += (z - ghost_[k]) * (1.0 - lowpassCoef_[k]);
  return ghost_[k];
}

}  // namespace vrindles
