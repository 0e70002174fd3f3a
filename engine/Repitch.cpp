#include "Repitch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "DspPrimitives.h"
#include "EngineMath.h"

namespace vrindles {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoToThe32 = 4294967296.0;

struct Taps {
  int i;
  int j;
  double f;
};

// Where a (fractional) sample number falls in a ring of the given length. The
// wrapped position can round up to exactly the length for a position a hair
// below a multiple of it; the index is clamped so that case weights the last
// entry by 0 and entry 0 by 1, the continuous value, instead of reading past
// the end.
Taps WrapTaps(int size, double position) {
  const double length = static_cast<double>(size);
  double y = emath::Fmod(position, length);
  if (y < 0.0) y += length;
  int i = 0;
  if (y >= 0.0 && y < length) {
    i = static_cast<int>(y);
    if (i > size - 1) i = size - 1;
  } else if (y >= length) {
    i = size - 1;
  }
  int j = i + 1;
  if (j == size) j = 0;
  return {i, j, y - static_cast<double>(i)};
}

double ReadWrapped(const float* ring, int size, double position) {
  if (size <= 0) return 0.0;
  const Taps t = WrapTaps(size, position);
  return static_cast<double>(ring[t.i]) * (1.0 - t.f) + static_cast<double>(ring[t.j]) * t.f;
}

// The old ring read during a rate change. Only samples the ring really holds
// count: a neighbour below sample number 0, not yet written, or older than the
// ring keeps reads as 0, so the newest converted entries do not blend in the
// oldest audio (which sits next in the ring) when the rate goes up, and the
// oldest ones do not wrap onto the newest when it goes down.
double ReadHeld(const float* ring, int size, double written, double position) {
  if (size <= 0) return 0.0;
  const Taps t = WrapTaps(size, position);
  const double oldest = written - static_cast<double>(size);
  const auto held = [&](double n) { return n >= 0.0 && n < written && n >= oldest; };
  const double low = std::floor(position);
  const double a = held(low) ? static_cast<double>(ring[t.i]) : 0.0;
  const double b = held(low + 1.0) ? static_cast<double>(ring[t.j]) : 0.0;
  return a * (1.0 - t.f) + b * t.f;
}

}  // namespace

double Repitch::GrainSeconds(double a) {
  if (a <= 1.25) return 0.05;
  // One ulp below 0.053: a grain above ratio 1 then closes at most 0.053 s on
  // the newest sample per period, short of the 0.06 s start distance minus
  // the 3 ms jitter.
  const double closing = 0.05299999999999999 / (a - 1.0);
  const double ramp = 0.05 + 0.045 * std::min(1.0, (a - 1.25) / 0.75);
  return std::min(closing, ramp);
}

void Repitch::Init(double sampleRate) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  size_ = static_cast<int>(kRingSeconds * sampleRate_) + 2;
  buffer_.assign(static_cast<std::size_t>(size_), 0.0f);
  latency_ = kLatencySeconds * sampleRate_;
  grainLength_ = sampleRate_ * GrainSeconds(std::fabs(ratio_));
  // The ring was just allocated silent.
  ResetState(false);
}

void Repitch::Reset() { ResetState(true); }

void Repitch::ResetState(bool clearTail) {
  // The grains start at negative sample numbers, which land in the tail of
  // the ring; clearing it keeps the first latency silent rather than
  // replaying audio from before the restart.
  const int wanted = static_cast<int>(std::ceil(0.098 * sampleRate_ + latency_)) + 64;
  const int n = std::min(wanted, size_);
  if (clearTail && n > 0 && static_cast<int>(buffer_.size()) >= size_) {
    std::fill(buffer_.begin() + (size_ - n), buffer_.begin() + size_, 0.0f);
  }
  writeIndex_ = 0;
  written_ = 0.0;
  grainPos_[0] = grainPos_[1] = -1.0 - latency_;
  grainPhase_[0] = 0.0;
  grainPhase_[1] = 0.5;
  rng_ = kSeed;
  minHeadroom_ = 1e30;
  xfadeLeft_ = 0;
}

bool Repitch::IsBypassed() const { return std::fabs(ratio_ - 1.0) < kUnityTolerance; }

void Repitch::SetRatio(double ratio) {
  if (std::fabs(ratio - 1.0) < kUnityTolerance) {
    // Only a real change of ratio starts the fade; repeating 1 leaves a
    // running fade alone.
    if (!IsBypassed()) {
      prevRatio_ = ratio_;
      prevGrainLength_ = grainLength_;
      xfadeLength_ = std::max(1, static_cast<int>(std::lround(grainLength_)));
      xfadeLeft_ = xfadeLength_;
    }
  } else {
    xfadeLeft_ = 0;
  }
  ratio_ = ratio;
  grainLength_ = sampleRate_ * GrainSeconds(std::fabs(ratio));
}

double Repitch::ReadRing(double position) const { return ReadWrapped(buffer_.data(), size_, position); }

double Repitch::GrainSample(double rate, double grainLength) {
  double out = 0.0;
  for (int g = 0; g < 2; ++g) {
    const double w = 0.5 * (1.0 - emath::Cos(2.0 * kPi * grainPhase_[g]));
    const float s = static_cast<float>(ReadRing(grainPos_[g]));
    grainPos_[g] += rate;
    grainPhase_[g] += 1.0 / grainLength;
    if (grainPhase_[g] >= 1.0) {
      grainPhase_[g] -= 1.0;
      const double head = written_ - 1.0;
      minHeadroom_ = std::min(minHeadroom_, head - grainPos_[g]);
      double start = head - latency_;
      if (rate > 1.25) {
        const std::uint32_t x = NextXorshift(rng_);
        start += (2.0 * static_cast<double>(x) / kTwoToThe32 - 1.0) * kJitterSeconds * sampleRate_;
      }
      grainPos_[g] = start;
      minHeadroom_ = std::min(minHeadroom_, head - start);
    }
    out += static_cast<double>(s) * w;
  }
  return out;
}

void Repitch::Process(const float* in, float* out, int frames) {
  if (frames <= 0) return;
  if (size_ <= 0 || static_cast<int>(buffer_.size()) < size_) {
    // Never initialised: no ring to delay through.
    std::fill(out, out + frames, 0.0f);
    return;
  }
  const bool bypass = IsBypassed();
  if (bypass) minHeadroom_ = std::min(minHeadroom_, latency_);
  float* const ring = buffer_.data();
  if (bypass && xfadeLeft_ <= 0) {
    // The plain delay: each read lands one sample after the last, so its
    // place in the ring follows from the last ring start below it; that is
    // the exact remainder Fmod gives, and the read is ReadRing's.
    const double length = static_cast<double>(size_);
    for (int n = 0; n < frames; ++n) {
      ring[writeIndex_] = in[n];
      if (++writeIndex_ >= size_) writeIndex_ = 0;
      written_ += 1.0;
      const double x = written_ - 1.0 - latency_;
      grainPos_[0] = grainPos_[1] = x;
      grainPhase_[0] = 0.0;
      grainPhase_[1] = 0.5;
      double y = x - readBase_;
      if (!(y >= 0.0 && y < length) || readBaseSize_ != size_) {
        if (!(x >= 0.0 && x < 0x1p52)) {
          out[n] = static_cast<float>(ReadRing(x));
          continue;
        }
        readBase_ = x - emath::Fmod(x, length);
        readBaseSize_ = size_;
        y = x - readBase_;
      }
      int i = static_cast<int>(y);
      if (i > size_ - 1) i = size_ - 1;
      int j = i + 1;
      if (j == size_) j = 0;
      const double f = y - static_cast<double>(i);
      out[n] = static_cast<float>(static_cast<double>(ring[i]) * (1.0 - f) + static_cast<double>(ring[j]) * f);
    }
    return;
  }
  for (int n = 0; n < frames; ++n) {
    ring[writeIndex_] = in[n];
    if (++writeIndex_ >= size_) writeIndex_ = 0;
    written_ += 1.0;
    if (!bypass) {
      out[n] = static_cast<float>(GrainSample(ratio_, grainLength_));
      continue;
    }
    const double x = written_ - 1.0 - latency_;
    if (xfadeLeft_ > 0) {
      // In double throughout: an integer quotient here would turn the fade
      // into a step.
      const double t = xfadeLength_ > 0
                           ? static_cast<double>(xfadeLength_ - xfadeLeft_) / static_cast<double>(xfadeLength_)
                           : 1.0;
      const double g = GrainSample(prevRatio_, prevGrainLength_);
      const float d = static_cast<float>(ReadRing(x));
      out[n] = static_cast<float>(emath::Cos(t * kPi / 2.0) * g + emath::Sin(t * kPi / 2.0) * static_cast<double>(d));
      if (--xfadeLeft_ == 0) {
        grainPos_[0] = grainPos_[1] = x;
        grainPhase_[0] = 0.0;
        grainPhase_[1] = 0.5;
      }
    } else {
      // Parked on the delay position with grain 1 at the top of its window,
      // so leaving ratio 1 continues from exactly this sample.
      grainPos_[0] = grainPos_[1] = x;
      grainPhase_[0] = 0.0;
      grainPhase_[1] = 0.5;
      out[n] = static_cast<float>(ReadRing(x));
    }
  }
}

int Repitch::PeekPlain(float* out, int count) const {
  if (!(count > 0 && IsBypassed() && xfadeLeft_ <= 0 && size_ > 0 && readBaseSize_ == size_ &&
        static_cast<int>(buffer_.size()) >= size_ && latency_ == std::floor(latency_) &&
        static_cast<double>(count) + 2.0 <= latency_ && written_ == std::floor(written_) && written_ >= 0.0 &&
        written_ < 0x1p52)) {
    return 0;
  }
  // Whole numbers throughout: Process's read for each sample is this one
  // plus the samples since, at the same fraction (0).
  const double x = (written_ + 1.0) - 1.0 - latency_;
  const double y = x - readBase_;
  if (!(y >= 0.0 && y < static_cast<double>(size_))) return 0;
  const int i0 = static_cast<int>(y);
  const double f = y - static_cast<double>(i0);
  const int made = std::min(count, size_ - i0);
  // The last read of the ring takes its second sample from entry 0.
  const int straight = i0 + made == size_ ? made - 1 : made;
  const float* const ring = buffer_.data() + i0;
  for (int n = 0; n < straight; ++n) {
    out[n] = static_cast<float>(static_cast<double>(ring[n]) * (1.0 - f) + static_cast<double>(ring[n + 1]) * f);
  }
  if (straight < made) {
    out[straight] = static_cast<float>(static_cast<double>(ring[straight]) * (1.0 - f) +
                                       static_cast<double>(buffer_[0]) * f);
  }
  return made;
}

void Repitch::PushPlain(const float* in, int count) {
  if (count <= 0) return;
  minHeadroom_ = std::min(minHeadroom_, latency_);
  float* const ring = buffer_.data();
  for (int n = 0; n < count; ++n) {
    ring[writeIndex_] = in[n];
    if (++writeIndex_ >= size_) writeIndex_ = 0;
    written_ += 1.0;
  }
  grainPos_[0] = grainPos_[1] = written_ - 1.0 - latency_;
  grainPhase_[0] = 0.0;
  grainPhase_[1] = 0.5;
}

void Repitch::Prime(const float* samples, int count) {
  if (count <= 0 || size_ <= 0 || static_cast<int>(buffer_.size()) < size_) return;
  const double before = written_;
  for (int n = 0; n < count; ++n) {
    buffer_[static_cast<std::size_t>(writeIndex_)] = samples[n];
    if (++writeIndex_ >= size_) writeIndex_ = 0;
    written_ += 1.0;
  }
  grainPos_[0] = grainPos_[1] = before;
}

bool Repitch::ValidState() const {
  // Written so that a NaN fails every comparison.
  if (size_ != static_cast<int>(buffer_.size())) return false;
  if (!(writeIndex_ >= 0 && writeIndex_ < size_)) return false;
  if (!(ratio_ > 0.0 && ratio_ <= kMaxRatio)) return false;
  if (!(grainLength_ > 0.0)) return false;
  if (!(latency_ > 0.0)) return false;
  // A rate change divides by the stored rate.
  if (!(sampleRate_ > 0.0)) return false;
  return true;
}

void Repitch::ChangeSampleRate(double newRate) {
  if (newRate == sampleRate_) return;
  if (!(newRate > 0.0) || !std::isfinite(newRate)) return;
  const double k = newRate / sampleRate_;
  const int newSize = static_cast<int>(kRingSeconds * newRate) + 2;
  std::vector<float> ring(static_cast<std::size_t>(newSize), 0.0f);
  const int oldSize = static_cast<int>(buffer_.size()) < size_ ? 0 : size_;
  for (int o = 0; o < newSize; ++o) {
    const double oldPosition = written_ - static_cast<double>(newSize - o) / k;
    ring[static_cast<std::size_t>(o)] = static_cast<float>(ReadHeld(buffer_.data(), oldSize, written_, oldPosition));
  }

  written_ *= k;
  grainLength_ *= k;
  latency_ *= k;
  minHeadroom_ *= k;
  prevGrainLength_ *= k;
  grainPos_[0] *= k;
  grainPos_[1] *= k;
  xfadeLength_ = static_cast<int>(std::lround(static_cast<double>(xfadeLength_) * k));
  xfadeLeft_ = static_cast<int>(std::lround(static_cast<double>(xfadeLeft_) * k));

  // Put each sample at its new sample number modulo the new length.
  double wrapped = emath::Fmod(written_, static_cast<double>(newSize));
  if (wrapped < 0.0) wrapped += static_cast<double>(newSize);
  int r = wrapped >= 0.0 && wrapped < static_cast<double>(newSize) ? static_cast<int>(wrapped) : 0;
  if (r >= newSize) r = newSize - 1;
  std::rotate(ring.begin(), ring.end() - r, ring.end());
  buffer_ = std::move(ring);
  writeIndex_ = r;
  size_ = newSize;
  sampleRate_ = newRate;
}

}  // namespace vrindles
