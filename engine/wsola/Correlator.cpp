#include "Correlator.h"

#include <cstddef>

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#endif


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
  tableBuilt_ = -1;
}

void Correlator::StartSearch(int size, int offset, int increment) {
  size_ = static_cast<uint32_t>(size);
  offset_ = offset;
  increment_ = increment;
  candidate_ = 0;
  bestScore_ = 0;
  bestMatch_ = 0;
  done_ = false;
  tableBuilt_ = -1;
}

namespace {

// Agreement bits of the source with the destination read from bit b on.
// Agreement is counted as all bits less the disagreeing ones, which is the
// same integer as counting the agreeing bits directly.
template <typename Count>
inline uint32_t ScoreAt(const uint32_t* source, const uint32_t* destination, uint32_t words, int32_t b,
                        Count count) {
  const uint32_t* d = destination + (b >> 5);
  const uint32_t s = static_cast<uint32_t>(b & 31);
  uint32_t differ = 0;
  uint32_t k = 0;
  if (s == 0) {
    for (; k + 1 < words; k += 2) differ += count(Pair(source[k], source[k + 1]) ^ Pair(d[k], d[k + 1]));
    if (k < words) differ += count(static_cast<uint64_t>(source[k] ^ d[k]));
  } else {
    const uint32_t r = 32 - s;
    for (; k + 1 < words; k += 2) {
      const uint64_t shifted = (Pair(d[k], d[k + 1]) << s) | static_cast<uint64_t>(d[k + 2] >> r);
      differ += count(Pair(source[k], source[k + 1]) ^ shifted);
    }
    if (k < words) {
      const uint32_t d0 = (d[k] << s) | (d[k + 1] >> r);
      differ += count(static_cast<uint64_t>(source[k] ^ d0));
    }
  }
  return 32u * words - differ;
}

struct SoftCount {
  uint32_t operator()(uint64_t v) const { return CountOnes(v); }
};

// Candidates [first, last) of a search over `words` source words; keeps the
// earliest of equal best scores, as the one-at-a-time order does.
template <typename Count>
inline void ScoreRange(const uint32_t* source, const uint32_t* destination, uint32_t words, int32_t first,
                       int32_t last, uint32_t& bestScore, int32_t& bestMatch, Count count) {
  for (int32_t b = first; b < last; ++b) {
    const uint32_t score = ScoreAt(source, destination, words, b, count);
    if (score > bestScore) {
      bestScore = score;
      bestMatch = b;
    }
  }
}

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define WSOLA_HAVE_POPCNT_PATH 1
// The baseline target has no population-count instruction; where the CPU has
// one, this copy of the loop uses it. The counts are exact either way.
__attribute__((target("popcnt"))) void ScoreRangePopcnt(const uint32_t* source, const uint32_t* destination,
                                                       uint32_t words, int32_t first, int32_t last,
                                                       uint32_t& bestScore, int32_t& bestMatch) {
  for (int32_t b = first; b < last; ++b) {
    const uint32_t* d = destination + (b >> 5);
    const uint32_t s = static_cast<uint32_t>(b & 31);
    uint32_t differ = 0;
    uint32_t k = 0;
    if (s == 0) {
      for (; k + 1 < words; k += 2) {
        differ += static_cast<uint32_t>(__builtin_popcountll(Pair(source[k], source[k + 1]) ^ Pair(d[k], d[k + 1])));
      }
      if (k < words) differ += static_cast<uint32_t>(__builtin_popcount(source[k] ^ d[k]));
    } else {
      const uint32_t r = 32 - s;
      for (; k + 1 < words; k += 2) {
        const uint64_t shifted = (Pair(d[k], d[k + 1]) << s) | static_cast<uint64_t>(d[k + 2] >> r);
        differ += static_cast<uint32_t>(__builtin_popcountll(Pair(source[k], source[k + 1]) ^ shifted));
      }
      if (k < words) {
        const uint32_t d0 = (d[k] << s) | (d[k + 1] >> r);
        differ += static_cast<uint32_t>(__builtin_popcount(source[k] ^ d0));
      }
    }
    const uint32_t score = 32u * words - differ;
    if (score > bestScore) {
      bestScore = score;
      bestMatch = b;
    }
  }
}

__attribute__((target("popcnt"))) void ScoreTablePopcnt(const uint64_t* pairs, const uint64_t* table,
                                                       uint32_t words, int32_t first, int32_t last,
                                                       uint32_t& bestScore, int32_t& bestMatch) {
  const uint32_t full = words / 2;
  const bool odd = (words & 1u) != 0;
  const uint32_t tail = static_cast<uint32_t>(pairs[full]);
  for (int32_t b = first; b < last; ++b) {
    const uint64_t* e = table + (static_cast<std::size_t>(b >> 5) * 32u + static_cast<std::size_t>(b & 31));
    uint32_t differ = 0;
    for (uint32_t j = 0; j < full; ++j) {
      differ += static_cast<uint32_t>(__builtin_popcountll(pairs[j] ^ e[static_cast<std::size_t>(j) * 64u]));
    }
    if (odd) differ += static_cast<uint32_t>(__builtin_popcount(tail ^ static_cast<uint32_t>(e[full * 64u] >> 32)));
    const uint32_t score = 32u * words - differ;
    if (score > bestScore) {
      bestScore = score;
      bestMatch = b;
    }
  }
}

bool HavePopcnt() { return __builtin_cpu_supports("popcnt"); }

// Where the CPU has AVX2, neighbouring candidates side by side: their table
// words for one source pair lie next to each other (shifts s to s + 3 of one
// entry in one vector), so one load, XOR and byte-wise bit count serve four
// candidates, and one broadcast source pair serves Lanes such vectors. Byte
// counts are added over kPairsPerLook pairs before they are widened. The
// counts are exact integers, the same as one candidate at a time, and the
// best is taken in candidate order.
__attribute__((target("avx2"))) inline __m256i ByteCounts(__m256i x) {
  const __m256i nibbles = _mm256_set1_epi8(0x0F);
  const __m256i counts = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2,
                                          2, 3, 2, 3, 3, 4);
  const __m256i lo = _mm256_shuffle_epi8(counts, _mm256_and_si256(x, nibbles));
  const __m256i hi = _mm256_shuffle_epi8(counts, _mm256_and_si256(_mm256_srli_epi64(x, 4), nibbles));
  return _mm256_add_epi8(lo, hi);
}

// Source pairs counted between looks at whether a group can still beat the
// best; at most 31, as a byte count grows by up to 8 a pair.
constexpr uint32_t kPairsPerLook = 4;

template <int Lanes>
__attribute__((target("avx2,popcnt"))) inline void ScoreGroupAvx2(const uint64_t* pairs, const uint64_t* e,
                                                                 uint32_t full, bool odd, uint32_t tail,
                                                                 __m256i below, __m256i (&differ)[Lanes]) {
  const __m256i zero = _mm256_setzero_si256();
  for (int l = 0; l < Lanes; ++l) differ[l] = zero;
  for (uint32_t j0 = 0; j0 < full; j0 += kPairsPerLook) {
    const uint32_t j1 = full - j0 < kPairsPerLook ? full : j0 + kPairsPerLook;
    __m256i acc[Lanes];
    for (int l = 0; l < Lanes; ++l) acc[l] = zero;
    for (uint32_t j = j0; j < j1; ++j) {
      const __m256i p = _mm256_set1_epi64x(static_cast<long long>(pairs[j]));
      const uint64_t* row = e + static_cast<std::size_t>(j) * 64u;
      for (int l = 0; l < Lanes; ++l) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * l));
        acc[l] = _mm256_add_epi8(acc[l], ByteCounts(_mm256_xor_si256(t, p)));
      }
    }
    int open = 0;
    for (int l = 0; l < Lanes; ++l) {
      differ[l] = _mm256_add_epi64(differ[l], _mm256_sad_epu8(acc[l], zero));
      open |= _mm256_movemask_epi8(_mm256_cmpgt_epi64(below, differ[l]));
    }
    // Counts only grow: once every candidate differs in at least as many
    // bits as the best so far allows, none of them can beat it.
    if (open == 0) return;
  }
  if (odd) {
    const __m256i p = _mm256_set1_epi64x(static_cast<long long>(tail));
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFFll);
    const uint64_t* row = e + static_cast<std::size_t>(full) * 64u;
    for (int l = 0; l < Lanes; ++l) {
      const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * l));
      const __m256i x = _mm256_and_si256(_mm256_xor_si256(_mm256_srli_epi64(t, 32), p), low32);
      differ[l] = _mm256_add_epi64(differ[l], _mm256_sad_epu8(ByteCounts(x), zero));
    }
  }
}

// A candidate beats the best so far when fewer than all - bestScore bits
// differ; only a group with such a candidate is looked at lane by lane.
__attribute__((target("avx2"))) inline __m256i Below(uint32_t all, uint32_t bestScore) {
  return _mm256_set1_epi64x(static_cast<long long>(all - bestScore));
}

template <int Lanes>
__attribute__((target("avx2"))) inline void TakeBest(const __m256i (&differ)[Lanes], uint32_t all, int32_t b,
                                                    uint32_t& bestScore, int32_t& bestMatch) {
  const __m256i below = Below(all, bestScore);
  int better = 0;
  for (int l = 0; l < Lanes; ++l) better |= _mm256_movemask_epi8(_mm256_cmpgt_epi64(below, differ[l]));
  if (better == 0) return;
  alignas(32) uint64_t d[4 * Lanes];
  for (int l = 0; l < Lanes; ++l) _mm256_store_si256(reinterpret_cast<__m256i*>(d + 4 * l), differ[l]);
  for (int c = 0; c < 4 * Lanes; ++c) {
    const uint32_t score = all - static_cast<uint32_t>(d[c]);
    if (score > bestScore) {
      bestScore = score;
      bestMatch = b + c;
    }
  }
}

__attribute__((target("avx2,popcnt"))) void ScoreTableAvx2(const uint64_t* pairs, const uint64_t* table,
                                                          uint32_t words, int32_t first, int32_t last,
                                                          uint32_t& bestScore, int32_t& bestMatch) {
  const uint32_t full = words / 2;
  const bool odd = (words & 1u) != 0;
  const uint32_t tail = static_cast<uint32_t>(pairs[full]);
  const uint32_t all = 32u * words;
  for (int32_t b = first; b < last;) {
    const int32_t s = b & 31;
    const uint64_t* e = table + (static_cast<std::size_t>(b >> 5) * 32u + static_cast<std::size_t>(s));
    if ((s & 7) == 0 && last - b >= 8) {
      __m256i differ[2];
      ScoreGroupAvx2<2>(pairs, e, full, odd, tail, Below(all, bestScore), differ);
      TakeBest<2>(differ, all, b, bestScore, bestMatch);
      b += 8;
    } else if ((s & 3) == 0 && last - b >= 4) {
      __m256i differ[1];
      ScoreGroupAvx2<1>(pairs, e, full, odd, tail, Below(all, bestScore), differ);
      TakeBest<1>(differ, all, b, bestScore, bestMatch);
      b += 4;
    } else {
      uint32_t differ = 0;
      for (uint32_t j = 0; j < full; ++j) {
        differ += static_cast<uint32_t>(__builtin_popcountll(pairs[j] ^ e[static_cast<std::size_t>(j) * 64u]));
      }
      if (odd) differ += static_cast<uint32_t>(__builtin_popcount(tail ^ static_cast<uint32_t>(e[full * 64u] >> 32)));
      const uint32_t score = all - differ;
      if (score > bestScore) {
        bestScore = score;
        bestMatch = b;
      }
      ++b;
    }
  }
}

bool HaveAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

// Table entries [from, to) four shifts at a time where the CPU has AVX2; the
// same words as the plain loop in EnsureTable.
__attribute__((target("avx2"))) void BuildEntriesAvx2(const uint32_t* destination, uint64_t* shifted, int32_t from,
                                                      int32_t to, int32_t lastPairRead) {
  const __m256i four = _mm256_set1_epi64x(4);
  for (int32_t i = from; i < to; ++i) {
    const uint32_t* d = destination + i;
    const __m256i base = _mm256_set1_epi64x(static_cast<long long>(Pair(d[0], d[1])));
    // Shifted right by 32 - s; at s = 0 the 32-bit word drops out entirely.
    const __m256i next = _mm256_set1_epi64x(i + 2 <= lastPairRead ? static_cast<long long>(d[2]) : 0ll);
    __m256i left = _mm256_setr_epi64x(0, 1, 2, 3);
    __m256i right = _mm256_setr_epi64x(32, 31, 30, 29);
    uint64_t* e = shifted + static_cast<std::size_t>(i) * 32u;
    for (int k = 0; k < 8; ++k) {
      const __m256i v = _mm256_or_si256(_mm256_sllv_epi64(base, left), _mm256_srlv_epi64(next, right));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + 4 * k), v);
      left = _mm256_add_epi64(left, four);
      right = _mm256_sub_epi64(right, four);
    }
  }
}
#endif

void ScoreTable(const uint64_t* pairs, const uint64_t* table, uint32_t words, int32_t first, int32_t last,
                uint32_t& bestScore, int32_t& bestMatch) {
  const uint32_t full = words / 2;
  const bool odd = (words & 1u) != 0;
  const uint32_t tail = static_cast<uint32_t>(pairs[full]);
  for (int32_t b = first; b < last; ++b) {
    const uint64_t* e = table + (static_cast<std::size_t>(b >> 5) * 32u + static_cast<std::size_t>(b & 31));
    uint32_t differ = 0;
    for (uint32_t j = 0; j < full; ++j) differ += CountOnes(pairs[j] ^ e[static_cast<std::size_t>(j) * 64u]);
    if (odd) differ += CountOnes(static_cast<uint64_t>(tail ^ static_cast<uint32_t>(e[full * 64u] >> 32)));
    const uint32_t score = 32u * words - differ;
    if (score > bestScore) {
      bestScore = score;
      bestMatch = b;
    }
  }
}

}  // namespace

void Correlator::EvaluateNextCandidate() { EvaluateCandidates(1); }

void Correlator::EvaluateCandidates(int32_t count) {
  if (done_ || count <= 0) return;
  const int64_t left = static_cast<int64_t>(size_) - static_cast<int64_t>(candidate_);
  const int32_t n = left < static_cast<int64_t>(count) ? static_cast<int32_t>(left) : count;
  if (n <= 0) {
    // Only a search whose size does not exceed the candidate reached gets here.
    ++candidate_;
    done_ = true;
    return;
  }
  const int32_t first = candidate_;
  const int32_t last = first + n;
  if (size_ >= 32) {
    const uint32_t words = size_ / 32;
    // Candidate b reads table entries b / 32 to b / 32 + words - 1.
    const int32_t entries = ((last - 1) >> 5) + static_cast<int32_t>(words);
    if (EnsureTable(entries)) {
      const uint64_t* pairs = table_;
      const uint64_t* shifted = table_ + (tableSourceWords_ / 2 + 1);
#ifdef WSOLA_HAVE_POPCNT_PATH
      if (HaveAvx2()) {
        ScoreTableAvx2(pairs, shifted, words, first, last, bestScore_, bestMatch_);
      } else if (HavePopcnt()) {
        ScoreTablePopcnt(pairs, shifted, words, first, last, bestScore_, bestMatch_);
      } else {
        ScoreTable(pairs, shifted, words, first, last, bestScore_, bestMatch_);
      }
#else
      ScoreTable(pairs, shifted, words, first, last, bestScore_, bestMatch_);
#endif
    } else {
#ifdef WSOLA_HAVE_POPCNT_PATH
      if (HavePopcnt()) {
        ScoreRangePopcnt(source_, destination_, words, first, last, bestScore_, bestMatch_);
      } else {
        ScoreRange(source_, destination_, words, first, last, bestScore_, bestMatch_, SoftCount{});
      }
#else
      ScoreRange(source_, destination_, words, first, last, bestScore_, bestMatch_, SoftCount{});
#endif
    }
  }
  candidate_ = last;
  done_ = static_cast<int64_t>(candidate_) >= static_cast<int64_t>(size_);
}

// Source pairs first (the last slot holds an odd word in its low half), then
// entry i (32 words): the 64 destination bits from bit 32 i + s on, for s = 0
// to 31. An entry that only serves as an odd last word needs just its high
// half, and its low half is not read past the destination words the scores
// cover.
bool Correlator::EnsureTable(int32_t entries) {
  if (table_ == nullptr) return false;
  const int32_t words = static_cast<int32_t>(size_ / 32);
  if (words > tableSourceWords_ || entries > 2 * tableSourceWords_) return false;
  if (tableBuilt_ < 0) {
    const int32_t full = words / 2;
    for (int32_t j = 0; j < full; ++j) table_[j] = Pair(source_[2 * j], source_[2 * j + 1]);
    table_[full] = (words & 1) != 0 ? static_cast<uint64_t>(source_[words - 1]) : 0u;
    tableBuilt_ = 0;
  }
  uint64_t* shifted = table_ + (tableSourceWords_ / 2 + 1);
  // Pair entries start at most at 2 words - 3, so they read destination
  // words up to 2 words - 1.
  const int32_t lastPairRead = 2 * words - 1;
#ifdef WSOLA_HAVE_POPCNT_PATH
  if (HaveAvx2() && tableBuilt_ < entries) {
    BuildEntriesAvx2(destination_, shifted, tableBuilt_, entries, lastPairRead);
    tableBuilt_ = entries;
    return true;
  }
#endif
  for (int32_t i = tableBuilt_; i < entries; ++i) {
    const uint32_t* d = destination_ + i;
    const uint64_t base = Pair(d[0], d[1]);
    const uint32_t next = i + 2 <= lastPairRead ? d[2] : 0u;
    uint64_t* e = shifted + static_cast<std::size_t>(i) * 32u;
    e[0] = base;
    for (uint32_t sh = 1; sh < 32; ++sh) e[sh] = (base << sh) | static_cast<uint64_t>(next >> (32u - sh));
  }
  if (entries > tableBuilt_) tableBuilt_ = entries;
  return true;
}

int32_t Correlator::BestMatch() const {
  return offset_ + (((increment_ >> 4) * bestMatch_) >> 12);
}

}  // namespace wsola
