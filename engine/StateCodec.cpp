/*
 * Turns engine state into a flat run of bytes and back again. The stream has no names or tags, so
 * the order of the calls is the format: each composite reader must visit its fields in the same
 * order and with the same types as its writer. Composites break down into scalar overloads, while
 * sample vectors carry a length and take a bulk path. Both sides throw std::runtime_error on a
 * nonfinite number, and a read that throws can leave the target partly overwritten. Range checks
 * such as SmoothedValue::ValidState are separate from decoding, so a caller has to run them
 * afterwards.
 */
#include "StateCodec.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vrindles {

// Least significant byte first, whatever the machine's own order: Bytes(0x0102, 4) appends 02 01
// 00 00.
void StateWriter::Bytes(std::uint64_t v, int count) {
  for (int i = 0; i < count; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void StateWriter::operator()(std::uint32_t v) { Bytes(v, 4); }
void StateWriter::operator()(std::int32_t v) { Bytes(static_cast<std::uint32_t>(v), 4); }
void StateWriter::operator()(std::uint64_t v) { Bytes(v, 8); }
void StateWriter::operator()(bool v) { Bytes(v ? 1u : 0u, 1); }

// Stores the bit pattern rather than a rounded value, so a finite number comes back exactly,
// including the sign of -0.0.
void StateWriter::operator()(double v) {
  if (!std::isfinite(v)) throw std::runtime_error("nonfinite state");
  Bytes(std::bit_cast<std::uint64_t>(v), 8);
}

void StateWriter::operator()(float v) {
  if (!std::isfinite(v)) throw std::runtime_error("nonfinite state");
  Bytes(std::bit_cast<std::uint32_t>(v), 4);
}

// An infinite bound clamps nothing, so an infinite sample is refused too.
void StateWriter::operator()(const std::vector<float>& v) { Samples(v, std::numeric_limits<float>::infinity()); }

// Works on a copy of each sample, so the caller's ring keeps its unclamped values. With bound 4, a
// sample of 5.5 is stored as 4 and minus infinity as -4, while NaN throws. Three samples take 16
// bytes: 4 for the count, then 12. A throw leaves the output already grown to full size, so it is
// not a usable record.
void StateWriter::Samples(const std::vector<float>& v, float bound) {
  (*this)(static_cast<std::uint32_t>(v.size()));
  // Rings run to millions of samples: grow once, then store the bytes in place.
  std::size_t at = out_.size();
  out_.resize(at + 4 * v.size());
  for (float x : v) {
    // Written so that a NaN passes unchanged and is refused below.
    if (x > bound) {
      x = bound;
    } else if (x < -bound) {
      x = -bound;
    }
    if (!std::isfinite(x)) throw std::runtime_error("nonfinite state");
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    for (int i = 0; i < 4; ++i) out_[at++] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
}

// No count is written, since the type fixes the length: 24 bytes.
void StateWriter::operator()(const std::array<std::int32_t, 6>& v) {
  for (std::int32_t x : v) (*this)(x);
}

void StateWriter::operator()(const SmoothedValue& s) { (*this)(s.current, s.target, s.coef, s.tau); }

// The head record keeps rateMagnitude ahead of the four output values, unlike
// the member order.
void StateWriter::operator()(const LoopsMode::Head& h) {
  (*this)(h.randOctave, h.randReverse, h.randReach, h.randLevel, h.randPan, h.rng, h.segLength, h.segPos, h.readPos,
          h.loopStart, h.loopLength, h.anchorTarget, h.anchorSample, h.reversed, h.silent, h.anchored, h.repitched,
          h.speed, h.level, h.pan, h.speedNow, h.levelNow, h.panNow);
  // All phases come first, then all rates, then all values, not one oscillator after another.
  for (double v : h.lfoPhase) (*this)(v);
  for (double v : h.lfoRate) (*this)(v);
  for (double v : h.lfoValue) (*this)(v);
  (*this)(h.coverage, h.coveragePeak, h.shapeAtPeak, h.levelComp, h.rateMagnitude, h.lastOutL, h.lastOutR, h.holdL,
          h.holdR, h.tailCountdown);
}

void StateWriter::operator()(const Repitch& r) {
  (*this)(r.sampleRate_, r.ratio_, r.buffer_, r.size_, r.writeIndex_, r.written_, r.grainLength_, r.rng_, r.latency_,
          r.minHeadroom_, r.grainPos_[0], r.grainPos_[1], r.grainPhase_[0], r.grainPhase_[1]);
}

// The length test comes before the position moves, so a short read throws without consuming
// anything.
std::uint64_t StateReader::Bytes(int count) {
  if (Remaining() < static_cast<std::size_t>(count)) throw std::runtime_error("truncated state");
  std::uint64_t v = 0;
  for (int i = 0; i < count; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
  pos_ += static_cast<std::size_t>(count);
  return v;
}

void StateReader::operator()(std::uint32_t& v) { v = static_cast<std::uint32_t>(Bytes(4)); }
void StateReader::operator()(std::int32_t& v) { v = static_cast<std::int32_t>(static_cast<std::uint32_t>(Bytes(4))); }
void StateReader::operator()(std::uint64_t& v) { v = Bytes(8); }

// Accepts just the two bytes the writer produces; 2 or 255 marks a damaged or misaligned stream.
void StateReader::operator()(bool& v) {
  const std::uint64_t b = Bytes(1);
  if (b > 1) throw std::runtime_error("invalid bool");
  v = b == 1;
}

// Decodes into a local first, so a refused value leaves the destination as it was.
void StateReader::operator()(double& v) {
  const double x = std::bit_cast<double>(Bytes(8));
  if (!std::isfinite(x)) throw std::runtime_error("nonfinite state");
  v = x;
}

void StateReader::operator()(float& v) {
  const float x = std::bit_cast<float>(static_cast<std::uint32_t>(Bytes(4)));
  if (!std::isfinite(x)) throw std::runtime_error("nonfinite state");
  v = x;
}

// The caller must size the vector beforehand: a differing count is refused rather than resized to,
// so the stream cannot cause an allocation. Dividing the remaining bytes by 4 avoids multiplying
// an unchecked count.
void StateReader::operator()(std::vector<float>& v) {
  std::uint32_t count = 0;
  (*this)(count);
  // Checked before any sample is read, so a corrupt count never reads past the end.
  if (count != v.size() || count > Remaining() / 4) throw std::runtime_error("invalid vector length");
  // The position advances once, after the last sample; a throw midway leaves the earlier samples
  // already replaced.
  const std::uint8_t* p = data_ + pos_;
  for (float& x : v) {
    const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    const float f = std::bit_cast<float>(bits);
    if (!std::isfinite(f)) throw std::runtime_error("nonfinite state");
    x = f;
    p += 4;
  }
  pos_ += 4 * static_cast<std::size_t>(count);
}

void StateReader::operator()(std::array<std::int32_t, 6>& v) {
  for (std::int32_t& x : v) (*this)(x);
}

void StateReader::operator()(SmoothedValue& s) { (*this)(s.current, s.target, s.coef, s.tau); }

void StateReader::operator()(LoopsMode::Head& h) {
  (*this)(h.randOctave, h.randReverse, h.randReach, h.randLevel, h.randPan, h.rng, h.segLength, h.segPos, h.readPos,
          h.loopStart, h.loopLength, h.anchorTarget, h.anchorSample, h.reversed, h.silent, h.anchored, h.repitched,
          h.speed, h.level, h.pan, h.speedNow, h.levelNow, h.panNow);
  for (double& v : h.lfoPhase) (*this)(v);
  for (double& v : h.lfoRate) (*this)(v);
  for (double& v : h.lfoValue) (*this)(v);
  (*this)(h.coverage, h.coveragePeak, h.shapeAtPeak, h.levelComp, h.rateMagnitude, h.lastOutL, h.lastOutR, h.holdL,
          h.holdR, h.tailCountdown);
}

// The ring must already have the stored length, so the shifter needs an Init at the matching rate
// first. Fade members are not in the record and keep their present values.
void StateReader::operator()(Repitch& r) {
  (*this)(r.sampleRate_, r.ratio_, r.buffer_, r.size_, r.writeIndex_, r.written_, r.grainLength_, r.rng_, r.latency_,
          r.minHeadroom_, r.grainPos_[0], r.grainPos_[1], r.grainPhase_[0], r.grainPhase_[1]);
}

// A NaN fails its comparison and so the whole check. The bound is inclusive: with bound 1, a
// current of -1 passes.
bool SmoothedValue::ValidState(double bound) const {
  return std::fabs(current) <= bound && std::fabs(target) <= bound && coef >= 0.0 && coef <= 1.0 && tau > 0.0 &&
         tau <= 60.0;
}

}  // namespace vrindles
