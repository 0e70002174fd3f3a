// The frozen-loop blob: saving a frozen looper, reading one back, and the
// bounds a loaded loop must meet.
//
// A blob arrives inside project and preset files that people exchange, so
// every byte is treated as hostile. The reader refuses anything malformed;
// ValidFrozenState then refuses every value that could take a read outside
// the rings, a count past its range, a conversion out of range or a gain
// above its bound, so that a loop it accepts plays safely however long it runs.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "LoopsMode.h"
#include "Repitch.h"
#include "StateCodec.h"

namespace vrindles {

namespace {

constexpr double kMaxCount = 281474976710656.0;  // 2^48 samples, some 46 years at 192 kHz
constexpr std::uint64_t kMaxCounter = std::uint64_t{1} << 48;
constexpr double kMaxRingSample = 64.0;
// The pitch-shifter pair is fed by filtered ring reads, whose taps' magnitudes
// sum to about 1.7: a ring bounded by 64 can put a little over 100 into it.
constexpr double kMaxPairSample = 128.0;
constexpr double kMaxRate = 16.0;
// Start value of a shifter's headroom statistic, times the largest rate change.
constexpr double kMaxHeadroom = 1e32;

int LooperRingSize(double rate) { return static_cast<int>(LoopsMode::kRingSeconds * rate) + 2; }
int PairRingSize(double rate) { return static_cast<int>(Repitch::kRingSeconds * rate) + 2; }

// All comparisons are written so that a NaN fails them.
bool Within(double x, double lo, double hi) { return x >= lo && x <= hi; }
bool Magnitude(double x, double bound) { return std::fabs(x) <= bound; }
// The generated range of a uniform draw, [lo, hi).
bool Drawn(double x, double lo, double hi) { return x >= lo && x < hi; }

bool SamplesWithin(const std::vector<float>& ring, double bound) {
  const float b = static_cast<float>(bound);
  for (float x : ring) {
    if (!(x >= -b && x <= b)) return false;
  }
  return true;
}

double ClampMagnitude(double x, double bound) { return x > bound ? bound : (x < -bound ? -bound : x); }

// The looper records whatever reaches it, but the reader refuses levels
// beyond its bounds, so a loop from a source far too hot (above +36 dBFS)
// would be saved and then lost when the project opens. What is saved is
// therefore brought within those bounds; a loop at any sane level is saved
// exactly as it plays.
LoopsMode::Head SavedHead(const LoopsMode::Head& head) {
  LoopsMode::Head saved = head;
  saved.lastOutL = ClampMagnitude(head.lastOutL, kMaxRingSample);
  saved.lastOutR = ClampMagnitude(head.lastOutR, kMaxRingSample);
  saved.holdL = ClampMagnitude(head.holdL, kMaxRingSample);
  saved.holdR = ClampMagnitude(head.holdR, kMaxRingSample);
  return saved;
}

void WritePair(StateWriter& w, const Repitch& pair) {
  if (SamplesWithin(pair.buffer_, kMaxPairSample)) {
    w(pair);
    return;
  }
  Repitch saved = pair;
  for (float& x : saved.buffer_) x = static_cast<float>(ClampMagnitude(x, kMaxPairSample));
  w(saved);
}

void WritePlayback(StateWriter& w, const LoopsMode& m) {
  w(m.writeIndex_, m.written_, m.captured_, m.loopSeconds_, m.shape_, m.freezeRequested_, m.chaos_, m.fadeSamples_,
    m.shapeSmooth_, m.octavesTarget_, m.reverseTarget_, m.reachTarget_, m.widthTarget_, m.octaves_, m.reverse_,
    m.reach_, m.width_, m.octavesSmooth_, m.reverseSmooth_, m.reachSmooth_, m.widthSmooth_);
  for (const LoopsMode::Head& head : m.heads_) w(SavedHead(head));
  w(m.sampleCounter_, m.divisionsPerSegment_, m.tickCount_, m.gridLatched_, m.retrigCountdown_,
    m.lastSamplesPerDivision_, m.seeded_, m.seedEpoch_, m.anchorCount_, m.minLag_, m.maxLag_);
  WritePair(w, m.repitch_[0]);
  WritePair(w, m.repitch_[1]);
  w(m.repitchHead_, m.statReverseFlips_, m.statSpeedHalvings_, m.statRepitchStarts_, m.headsStale_);
}

void ReadPlayback(StateReader& r, LoopsMode& m) {
  r(m.writeIndex_, m.written_, m.captured_, m.loopSeconds_, m.shape_, m.freezeRequested_, m.chaos_, m.fadeSamples_,
    m.shapeSmooth_, m.octavesTarget_, m.reverseTarget_, m.reachTarget_, m.widthTarget_, m.octaves_, m.reverse_,
    m.reach_, m.width_, m.octavesSmooth_, m.reverseSmooth_, m.reachSmooth_, m.widthSmooth_);
  for (LoopsMode::Head& head : m.heads_) r(head);
  r(m.sampleCounter_, m.divisionsPerSegment_, m.tickCount_, m.gridLatched_, m.retrigCountdown_,
    m.lastSamplesPerDivision_, m.seeded_, m.seedEpoch_, m.anchorCount_, m.minLag_, m.maxLag_, m.repitch_[0],
    m.repitch_[1], m.repitchHead_, m.statReverseFlips_, m.statSpeedHalvings_, m.statRepitchStarts_, m.headsStale_);
}

// One member of the pitch-shifter pair, checked against its owner's rate.
bool ValidPairMember(const Repitch& p, double ownerRate) {
  if (!p.ValidState()) return false;
  if (!(p.sampleRate_ == ownerRate)) return false;
  if (p.size_ != PairRingSize(ownerRate)) return false;
  const double size = static_cast<double>(p.size_);
  if (!Within(p.written_, 0.0, kMaxCount)) return false;
  // A grain advances its phase by 1 / length per sample; the rate change
  // scales the lengths and positions, which must stay finite.
  if (!Within(p.grainLength_, 1.0, size)) return false;
  if (!Within(p.latency_, 0.0, size)) return false;
  if (!Magnitude(p.minHeadroom_, kMaxHeadroom)) return false;
  for (int g = 0; g < 2; ++g) {
    if (!Drawn(p.grainPhase_[g], 0.0, 1.0)) return false;
    // Grains read within a few tenths of a second of the newest sample.
    if (!Within(p.grainPos_[g], p.written_ - 2.0 * size, p.written_ + size)) return false;
  }
  return SamplesWithin(p.buffer_, kMaxPairSample);
}

// The anchor values are not stored; the smoother targets are what the last
// anchor and the block update made of them. Without them every restored head
// would glide to forward speed, full level and centre pan. The block update
// adds the chaos motion to the level and pan on every block, so it is taken
// out here with the chaos amount and LFO values the targets were made with;
// otherwise a loop saved at "CHAOS" above 0 would have it added twice.
void RecoverAnchorValues(LoopsMode& m) {
  const double shape = m.shapeSmooth_.current;
  for (LoopsMode::Head& head : m.heads_) {
    // The speed target carries no motion and always lies within the rate bound.
    head.speedTarget = head.speed.target;

    // What an anchor under the saved shape and width chose. Where that gives
    // the saved target back exactly (the shape has not moved since), it is
    // the anchor's own value, so the loop continues bit for bit.
    const double levelScale = 1.0 + 0.05 * m.chaos_ * head.lfoValue[2];
    const double panShift = 0.5 * m.chaos_ * head.lfoValue[3];
    const double levelGuess = 1.0 - 0.75 * head.randLevel * shape;
    const double panGuess = shape * m.width_ * head.randPan;
    const double level = head.level.target;
    const double pan = head.pan.target;
    if (std::clamp(levelScale * levelGuess, 0.0, 1.0) == level) {
      head.levelBase = levelGuess;
    } else if (level >= 1.0) {
      // Clamped at full level: any base from 1 / scale up gave it.
      head.levelBase = std::clamp(levelGuess, std::min(1.0, 1.0 / levelScale), 1.0);
    } else {
      head.levelBase = level / levelScale;
    }
    if (std::clamp(panGuess + panShift, -1.0, 1.0) == pan) {
      head.panBase = panGuess;
    } else if (pan >= 1.0) {
      head.panBase = std::clamp(panGuess, std::min(1.0, 1.0 - panShift), 1.0);
    } else if (pan <= -1.0) {
      head.panBase = std::clamp(panGuess, -1.0, std::max(-1.0, -1.0 - panShift));
    } else {
      head.panBase = pan - panShift;
    }
  }
}

}  // namespace

std::size_t LoopsMode::FrozenBlobSize(double sampleRate) {
  const std::size_t n = static_cast<std::size_t>(LooperRingSize(sampleRate));
  const std::size_t m = static_cast<std::size_t>(PairRingSize(sampleRate));
  return 3017 + 8 * n + 8 * m;
}

std::vector<std::uint8_t> LoopsMode::SaveFrozen() const {
  std::vector<std::uint8_t> out;
  if (!captured_) return out;
  out.reserve(3017 + 4 * (ringL_.size() + ringR_.size() + repitch_[0].buffer_.size() + repitch_[1].buffer_.size()));
  StateWriter w(out);
  w(kFrozenTag, kFrozenVersion, sampleRate_);
  w.Samples(ringL_, static_cast<float>(kMaxRingSample));
  w.Samples(ringR_, static_cast<float>(kMaxRingSample));
  WritePlayback(w, *this);
  return out;
}

std::unique_ptr<LoopsMode> LoopsMode::LoadFrozen(const std::uint8_t* data, std::size_t size) noexcept {
  try {
    if (size > kMaxFrozenBytes) return nullptr;
    if (data == nullptr) return nullptr;
    StateReader r(data, size);
    std::uint32_t tag = 0;
    std::uint32_t version = 0;
    double rate = 0.0;
    r(tag, version, rate);
    if (tag != kFrozenTag || version != kFrozenVersion) return nullptr;
    if (!(rate >= kMinFrozenRate && rate <= kMaxFrozenRate)) return nullptr;
    // Before anything is allocated: a short blob claiming a high rate must not
    // make the reader clear tens of megabytes first.
    if (size != FrozenBlobSize(rate)) return nullptr;

    auto loop = std::make_unique<LoopsMode>();
    loop->Init(rate, 512);
    r(loop->ringL_, loop->ringR_);
    ReadPlayback(r, *loop);
    if (r.Remaining() != 0) return nullptr;
    if (!loop->ValidFrozenState()) return nullptr;

    RecoverAnchorValues(*loop);
    return loop;
  } catch (...) {
    return nullptr;
  }
}

bool LoopsMode::ValidFrozenState() const {
  // The shape of the looper itself.
  if (!Within(sampleRate_, kMinFrozenRate, kMaxFrozenRate)) return false;
  if (ringSize_ != LooperRingSize(sampleRate_)) return false;
  if (static_cast<int>(ringL_.size()) != ringSize_ || static_cast<int>(ringR_.size()) != ringSize_) return false;
  const double ring = static_cast<double>(ringSize_);

  if (!(captured_ && freezeRequested_)) return false;
  if (!(writeIndex_ >= 0 && writeIndex_ < ringSize_)) return false;
  if (!Within(written_, 0.0, kMaxCount)) return false;
  if (!(fadeSamples_ >= 1 && static_cast<double>(fadeSamples_) <= sampleRate_)) return false;
  if (!Within(loopSeconds_, 0.01, 16.0)) return false;
  if (!(repitchHead_ >= -1 && repitchHead_ < kHeads)) return false;
  if (!(sampleCounter_ <= kMaxCounter)) return false;

  for (const SmoothedValue* s : {&shapeSmooth_, &octavesSmooth_, &reverseSmooth_, &reachSmooth_, &widthSmooth_}) {
    if (!s->ValidState(1.0)) return false;
  }
  // Routed values live in [0, 1]; the targets reach the smoothers when the
  // engine snaps them, and the octave amount becomes a power of two.
  for (double v : {shape_, chaos_, octavesTarget_, reverseTarget_, reachTarget_, widthTarget_, octaves_, reverse_,
                   reach_, width_}) {
    if (!Within(v, 0.0, 1.0)) return false;
  }

  // Grid state: the segment count divides, the countdowns count down.
  const int maxSegment = static_cast<int>(16.0 * sampleRate_) + 16;
  if (divisionsPerSegment_ < 1) return false;
  for (std::int32_t c : retrigCountdown_) {
    if (!(c >= -1 && c <= maxSegment)) return false;
  }

  const double newest = written_ > 1.0 ? written_ - 1.0 : 0.0;
  const double oldest = written_ - ring > 0.0 ? written_ - ring : 0.0;
  for (int h = 0; h < kHeads; ++h) {
    const Head& H = heads_[static_cast<std::size_t>(h)];
    if (!(Drawn(H.randOctave, -1.0, 1.0) && Drawn(H.randReverse, 0.0, 1.0) && Drawn(H.randReach, 0.0, 1.0) &&
          Drawn(H.randLevel, 0.0, 1.0) && Drawn(H.randPan, -1.0, 1.0))) {
      return false;
    }
    if (H.rng == 0) return false;  // xorshift would stay at 0
    for (int j = 0; j < kLfos; ++j) {
      const std::size_t s = static_cast<std::size_t>(j);
      if (!(Drawn(H.lfoPhase[s], 0.0, 1.0) && Drawn(H.lfoRate[s], 0.0, 1.0) && Magnitude(H.lfoValue[s], 1.0))) {
        return false;
      }
    }

    if (!(H.segLength >= 1 && H.segLength <= maxSegment)) return false;
    if (!(H.segPos >= 0 && H.segPos <= H.segLength)) return false;
    if (!(H.tailCountdown >= 0 && H.tailCountdown <= fadeSamples_)) return false;
    if (!(H.anchorTarget >= 0 && H.anchorTarget <= ringSize_)) return false;
    if (!(H.anchorSample <= kMaxCounter)) return false;

    // Positions: inside what the ring holds.
    if (!(H.rateMagnitude > 0.0 && H.rateMagnitude <= kMaxRate)) return false;
    if (!Within(H.readPos, oldest, newest)) return false;
    if (!Within(H.loopStart, 0.0, written_) || !(H.loopStart >= written_ - ring)) return false;
    if (!Within(H.loopLength, 0.0, ring)) return false;
    if (!(H.loopStart + H.loopLength <= written_ + 1.0)) return false;
    // A playing head wraps once per sample; a wrap range shorter than its
    // fastest step would let it walk out of the range and the ring.
    if (!H.silent && !(H.loopLength >= 1.0 && H.loopLength >= H.rateMagnitude)) return false;
    if (H.repitched != (h == repitchHead_)) return false;

    // Speed, level and pan.
    if (!(H.speed.ValidState(kMaxRate) && H.level.ValidState(1.0) && H.pan.ValidState(1.0))) return false;
    if (!(Magnitude(H.speed.current, H.rateMagnitude) && Magnitude(H.speed.target, H.rateMagnitude))) return false;
    // The last frame's values start the tail of a segment a retrigger cuts
    // short; out of range, they would play that tail at any level.
    if (!(Magnitude(H.speedNow, H.rateMagnitude) && Magnitude(H.levelNow, 1.0) && Magnitude(H.panNow, 1.0))) {
      return false;
    }
    if (!(Within(H.coverage, 0.0, 1.0) && Within(H.coveragePeak, 0.0, 1.0) && Within(H.levelComp, 0.5, 1.0))) {
      return false;
    }
    if (!(Magnitude(H.lastOutL, kMaxRingSample) && Magnitude(H.lastOutR, kMaxRingSample) &&
          Magnitude(H.holdL, kMaxRingSample) && Magnitude(H.holdR, kMaxRingSample))) {
      return false;
    }
  }

  if (!(SamplesWithin(ringL_, kMaxRingSample) && SamplesWithin(ringR_, kMaxRingSample))) return false;
  return ValidPairMember(repitch_[0], sampleRate_) && ValidPairMember(repitch_[1], sampleRate_);
}

}  // namespace vrindles
