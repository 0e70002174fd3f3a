#include "Correlator.h"


namespace wsola {

namespace {

// Bit count of 64 bits without relying on a population-count instruction: the
// baseline target lacks one and the library fallback costs a call per word.
inline uint32_t CountOnes(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555ull);
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((v * 0x0101010101010101ull) >> 56);
}

inline uint64_t Pair(uint32_t high, uint32_t low) {
  return (static_cast<uint64_t>(high) << 32) | low;
}

}  // namespace

void Correlator::Init(uint32_t* source, uint32_t* destination) {
  source_ = source;
  destination_ = destination;
  offset_ = 0;
  increment_ = 0;
  candidate_ = 0;
  bestScore_ = 0;
  bestMatch_ = 0;
  done_ = true;
}

void Correlator::StartSearch(int size, int offset, int increment) {
  size_ = static_cast<uint32_t>(size);
  offset_ = offset;
  increment_ = increment;
  candidate_ = 0;
  bestScore_ = 0;
  bestMatch_ = 0;
  done_ = false;
}

void Correlator::EvaluateNextCandidate() {
  if (done_) return;
  if (size_ >= 32) {
    const uint32_t words = size_ / 32;
    const int32_t b = candidate_;
    const int32_t w = b >> 5;
    const uint32_t s = static_cast<uint32_t>(b & 31);
    const uint32_t* d = destination_ + w;
    // Agreement bits, two words at a time.
    uint32_t score = 0;
    uint32_t k = 0;
    if (s == 0) {
      for (; k + 1 < words; k += 2) {
        score += CountOnes(~(Pair(source_[k], source_[k + 1]) ^ Pair(d[k], d[k + 1])));
      }
      if (k < words) score += CountOnes(~(source_[k] ^ d[k]) & 0xFFFFFFFFull);
    } else {
      const uint32_t r = 32 - s;
      for (; k + 1 < words; k += 2) {
        const uint32_t d0 = (d[k] << s) | (d[k + 1] >> r);
        const uint32_t d1 = (d[k + 1] << s) | (d[k + 2] >> r);
        score += CountOnes(~(Pair(source_[k], source_[k + 1]) ^ Pair(d0, d1)));
      }
      if (k < words) {
        const uint32_t d0 = (d[k] << s) | (d[k + 1] >> r);
        score += CountOnes(~(source_[k] ^ d0) & 0xFFFFFFFFull);
      }
    }
    // Strictly greater: of equal scores the earliest candidate stays.
    if (score > bestScore_) {
      bestScore_ = score;
      bestMatch_ = b;
    }
  }
  ++candidate_;
  done_ = static_cast<int64_t>(candidate_) >= static_cast<int64_t>(size_);
}

int32_t Correlator::BestMatch() const {
  return offset_ + (((increment_ >> 4) * bestMatch_) >> 12);
}

}  // namespace wsola
