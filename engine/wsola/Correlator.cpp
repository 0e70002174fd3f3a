#include "Correlator.h"

#include <bit>

namespace wsola {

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
    uint32_t score = 0;
    if (s == 0) {
      for (uint32_t k = 0; k < words; ++k) {
        score += static_cast<uint32_t>(std::popcount(~(source_[k] ^ d[k])));
      }
    } else {
      const uint32_t r = 32 - s;
      for (uint32_t k = 0; k < words; ++k) {
        const uint32_t dk = (d[k] << s) | (d[k + 1] >> r);
        score += static_cast<uint32_t>(std::popcount(~(source_[k] ^ dk)));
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
