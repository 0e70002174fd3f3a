#pragma once

#include <cstdint>

namespace wsola {

// Scores candidate alignments of two one-bit sign patterns by counting the bits
// on which they agree. Patterns are packed 32 bits per word, first bit in the
// most significant position. Candidates are evaluated one call at a time so an
// owner can spread a search over several audio callbacks.
class Correlator {
 public:
  void Init(uint32_t* source, uint32_t* destination);
  // Points at new pattern storage holding the same words (an owner that was
  // copied); the search state is kept.
  void Rebind(uint32_t* source, uint32_t* destination) {
    source_ = source;
    destination_ = destination;
  }
  // Optional working storage of TableSize(maxSourceWords) words, for searches
  // of up to maxSourceWords source words: the destination pre-shifted by every
  // bit offset, built as the search reaches it, so a candidate costs one XOR
  // and bit count per 64 bits. Scores are the same with or without it. The
  // storage's contents belong to the search in progress (an owner that is
  // copied copies them and attaches its own copy).
  static constexpr int32_t TableSize(int32_t maxSourceWords) {
    return (maxSourceWords / 2 + 1) + 2 * maxSourceWords * 32;
  }
  void AttachTable(uint64_t* table, int32_t maxSourceWords) {
    table_ = table;
    tableSourceWords_ = maxSourceWords;
  }
  // size: number of source bits (a multiple of 32), also the candidate count;
  // offset: ring position of candidate 0; increment: 16.16 samples per bit.
  void StartSearch(int size, int offset, int increment);
  void EvaluateNextCandidate();
  // Up to count candidates in order, as that many EvaluateNextCandidate calls
  // would (it stops when the search is done).
  void EvaluateCandidates(int32_t count);
  // Ring position of the best candidate so far.
  int32_t BestMatch() const;

  uint32_t* source() const { return source_; }
  uint32_t* destination() const { return destination_; }
  int32_t candidate() const { return candidate_; }
  bool done() const { return done_; }
  uint32_t best_score() const { return bestScore_; }
  int32_t best_match_bit() const { return bestMatch_; }

 private:
  uint32_t* source_ = nullptr;
  uint32_t* destination_ = nullptr;
  int32_t offset_ = 0;
  int32_t increment_ = 0;
  uint32_t size_ = 0;
  int32_t candidate_ = 0;
  uint32_t bestScore_ = 0;
  int32_t bestMatch_ = 0;
  bool done_ = true;
  uint64_t* table_ = nullptr;
  int32_t tableSourceWords_ = 0;
  // Shifted destination entries built for the current search; -1 also means
  // the source pairs are not built yet.
  int32_t tableBuilt_ = -1;

  bool EnsureTable(int32_t entries);
};

}  // namespace wsola
