// Moving looper state between instances: the playback copy the engine keeps
// as its checkpoint, and the conversion of a restored loop to the host's rate.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "LoopsMode.h"

namespace vrindles {

void LoopsMode::CopyPlaybackFrom(const LoopsMode& source) {
  if (&source == this) return;
  writeIndex_ = source.writeIndex_;
  written_ = source.written_;
  captured_ = source.captured_;
  loopSeconds_ = source.loopSeconds_;
  shape_ = source.shape_;
  freezeRequested_ = source.freezeRequested_;
  octaveDir_ = source.octaveDir_;
  motionRate_ = source.motionRate_;
  chaos_ = source.chaos_;
  fadeSamples_ = source.fadeSamples_;
  shapeSmooth_ = source.shapeSmooth_;
  octavesTarget_ = source.octavesTarget_;
  reverseTarget_ = source.reverseTarget_;
  reachTarget_ = source.reachTarget_;
  widthTarget_ = source.widthTarget_;
  octaves_ = source.octaves_;
  reverse_ = source.reverse_;
  reach_ = source.reach_;
  width_ = source.width_;
  octavesSmooth_ = source.octavesSmooth_;
  reverseSmooth_ = source.reverseSmooth_;
  reachSmooth_ = source.reachSmooth_;
  widthSmooth_ = source.widthSmooth_;
  heads_ = source.heads_;
  sampleCounter_ = source.sampleCounter_;
  divisionsPerSegment_ = source.divisionsPerSegment_;
  tickCount_ = source.tickCount_;
  gridLatched_ = source.gridLatched_;
  retrigCountdown_ = source.retrigCountdown_;
  lastSamplesPerDivision_ = source.lastSamplesPerDivision_;
  seeded_ = source.seeded_;
  seedEpoch_ = source.seedEpoch_;
  anchorCount_ = source.anchorCount_;
  minLag_ = source.minLag_;
  maxLag_ = source.maxLag_;
  repitchHead_ = source.repitchHead_;
  statReverseFlips_ = source.statReverseFlips_;
  statSpeedHalvings_ = source.statSpeedHalvings_;
  statRepitchStarts_ = source.statRepitchStarts_;
  statRepitchDown_ = source.statRepitchDown_;
  headsStale_ = source.headsStale_;
  grid_ = source.grid_;
  // The pair only matters while a head plays through it. Copy-assigning into
  // rings of the same length reuses their storage.
  if (source.repitchHead_ >= 0) repitch_ = source.repitch_;
  // The copied head smoothers carry the source's time constant, which this
  // instance's cache does not know about.
  headSmoothTimeValid_ = false;
}

void LoopsMode::ChangeSampleRate(double newRate) {
  const double old = sampleRate_;
  if (newRate == old) return;
  // The engine converts only to host rates within the blob's range; beyond it
  // the scaled counts could overflow.
  if (!(newRate >= kMinFrozenRate && newRate <= kMaxFrozenRate)) return;

  LoopsMode t;
  t.Init(newRate, 512);
  t.CopyPlaybackFrom(*this);

  const double ratio = newRate / old;
  t.written_ = written_ * ratio;
  t.writeIndex_ = 0;

  // Every new coordinate x is the old coordinate x / ratio. The source is kept
  // inside what the old ring holds: never older than its oldest sample but
  // one, and never past its newest, which would blend in the oldest sample
  // that sits next to it in the ring.
  const int newSize = t.ringSize_;
  const double oldestSource = written_ - static_cast<double>(ringSize_ - 1);
  const double newestSource = written_ - 1.0;
  for (int channel = 0; channel < 2; ++channel) {
    const std::vector<float>& from = channel == 0 ? ringL_ : ringR_;
    std::vector<float>& to = channel == 0 ? t.ringL_ : t.ringR_;
    for (int j = 0; j < newSize; ++j) {
      double x = std::max(oldestSource, written_ - static_cast<double>(newSize - j) / ratio);
      x = std::min(x, newestSource);
      to[static_cast<std::size_t>(j)] = ReadRingLinear(from, x);
    }
  }

  // Counts and positions follow the rate; speeds, levels, pans and the LFOs
  // do not depend on it.
  // Positions stay inside what the new ring holds. A loop saved at the very
  // edge of the old ring can otherwise land a fraction of a sample before the
  // new ring's oldest sample, and scaling down can lift the newest read just
  // past the newest sample.
  const double newest = t.written_ > 1.0 ? t.written_ - 1.0 : 0.0;
  const double oldest = std::max(0.0, t.written_ - static_cast<double>(newSize));
  for (Head& head : t.heads_) {
    head.segLength = std::max(1, static_cast<int>(std::lround(static_cast<double>(head.segLength) * ratio)));
    head.segPos =
        std::min(head.segLength - 1, static_cast<int>(std::lround(static_cast<double>(head.segPos) * ratio)));
    head.tailCountdown = static_cast<int>(std::lround(static_cast<double>(head.tailCountdown) * ratio));
    head.tailActive = false;
    head.readPos = std::clamp(head.readPos * ratio, oldest, newest);
    head.loopStart = std::max(head.loopStart * ratio, oldest);
    head.loopLength *= ratio;
    head.anchorTarget = static_cast<int>(std::lround(static_cast<double>(head.anchorTarget) * ratio));
    head.anchorSample = static_cast<std::uint64_t>(static_cast<double>(head.anchorSample) * ratio);
    head.speed.SetTimeConstant(0.02, newRate);
    head.level.SetTimeConstant(0.02, newRate);
    head.pan.SetTimeConstant(0.02, newRate);
  }
  t.fadeSamples_ = static_cast<int>(std::lround(static_cast<double>(fadeSamples_) * ratio));
  t.sampleCounter_ = static_cast<std::uint64_t>(static_cast<double>(sampleCounter_) * ratio);
  t.shapeSmooth_.SetTimeConstant(0.02, newRate);
  t.octavesSmooth_.SetTimeConstant(0.02, newRate);
  t.reverseSmooth_.SetTimeConstant(0.02, newRate);
  t.reachSmooth_.SetTimeConstant(0.02, newRate);
  t.widthSmooth_.SetTimeConstant(0.02, newRate);
  t.repitch_[0].ChangeSampleRate(newRate);
  t.repitch_[1].ChangeSampleRate(newRate);

  // The grid is the host's and is handed over again before the next frame.
  t.grid_ = GridInfo{};
  t.gridLatched_ = false;
  t.retrigCountdown_.fill(-1);
  t.lastSamplesPerDivision_ = 0;

  swap(*this, t);
}

}  // namespace vrindles
