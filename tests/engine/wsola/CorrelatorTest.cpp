#include "wsola/Correlator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using wsola::Correlator;

uint32_t Next(uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

bool GetBit(const std::vector<uint32_t>& w, int bit) {
  return ((w[static_cast<size_t>(bit / 32)] >> (31 - bit % 32)) & 1u) != 0;
}

void SetBit(std::vector<uint32_t>& w, int bit, bool on) {
  const uint32_t mask = 1u << (31 - bit % 32);
  auto& word = w[static_cast<size_t>(bit / 32)];
  word = on ? (word | mask) : (word & ~mask);
}

void RunToEnd(Correlator& c) {
  int guard = 0;
  while (!c.done() && guard++ < 100000) c.EvaluateNextCandidate();
}

// Random source; the destination carries the source again `shift` bits in,
// with random bits around it. Only that candidate can agree on every bit.
TEST(Correlator, FindsTheShiftedCopy) {
  constexpr int kWords = 4;  // 128 source bits, 128 candidates
  for (const int shift : {0, 1, 31, 32, 37, 64, 95, 127}) {
    uint32_t seed = 0x1234567u + static_cast<uint32_t>(shift);
    std::vector<uint32_t> source(kWords), destination(2 * kWords + 1);
    for (auto& w : source) w = Next(seed);
    for (auto& w : destination) w = Next(seed);
    for (int k = 0; k < 32 * kWords; ++k) SetBit(destination, shift + k, GetBit(source, k));

    Correlator c;
    c.Init(source.data(), destination.data());
    c.StartSearch(32 * kWords, 1000, 65536);
    RunToEnd(c);
    EXPECT_EQ(c.best_match_bit(), shift);
    EXPECT_EQ(c.best_score(), 32u * kWords);
    EXPECT_EQ(c.candidate(), 32 * kWords);
    // Candidate b lies b * increment / 65536 samples after the offset.
    EXPECT_EQ(c.BestMatch(), 1000 + shift);
  }
}

TEST(Correlator, EqualScoresKeepTheFirstCandidate) {
  // A pattern with period 16: the destination agrees fully at 5, 21, 37, ...
  uint32_t seed = 99;
  const uint32_t period = Next(seed) & 0xFFFFu;
  auto bitOf = [&](int k) { return ((period >> (k % 16)) & 1u) != 0; };
  std::vector<uint32_t> source(2), destination(5);
  for (int k = 0; k < 64; ++k) SetBit(source, k, bitOf(k));
  for (int j = 0; j < 160; ++j) SetBit(destination, j, bitOf(j + 11));  // (j - 5) mod 16
  Correlator c;
  c.Init(source.data(), destination.data());
  c.StartSearch(64, 0, 65536);
  RunToEnd(c);
  EXPECT_EQ(c.best_match_bit(), 5);
  EXPECT_EQ(c.best_score(), 64u);
}

TEST(Correlator, BestMatchScalesByTheStrideInFixedPoint) {
  // Ones in destination bits 32..95: only candidate 32 agrees on all 64 bits.
  std::vector<uint32_t> source(2, 0xFFFFFFFFu), destination{0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u};
  Correlator c;
  c.Init(source.data(), destination.data());
  const int stride = 81920;  // 1.25 samples per bit
  c.StartSearch(64, -500, stride);
  RunToEnd(c);
  EXPECT_EQ(c.best_match_bit(), 32);
  EXPECT_EQ(c.BestMatch(), -500 + 40);
  // With a stride whose low four bits are set, those bits are dropped first.
  c.StartSearch(64, 3, 81935);
  RunToEnd(c);
  EXPECT_EQ(c.BestMatch(), 3 + (((81935 >> 4) * 32) >> 12));
}

TEST(Correlator, ShortPatternsScoreNothingButStillCountCandidates) {
  std::vector<uint32_t> source(1, 0u), destination(2, 0u);
  Correlator c;
  c.Init(source.data(), destination.data());
  EXPECT_TRUE(c.done());
  c.EvaluateNextCandidate();  // no search: nothing happens
  EXPECT_EQ(c.candidate(), 0);
  c.StartSearch(16, 7, 65536);
  for (int i = 0; i < 15; ++i) {
    c.EvaluateNextCandidate();
    EXPECT_FALSE(c.done()) << i;
  }
  c.EvaluateNextCandidate();
  EXPECT_TRUE(c.done());
  EXPECT_EQ(c.candidate(), 16);
  EXPECT_EQ(c.best_score(), 0u);
  EXPECT_EQ(c.BestMatch(), 7);
  c.EvaluateNextCandidate();
  EXPECT_EQ(c.candidate(), 16);
}

// The pre-shifted table and the batched calls give the scores of the plain
// one-at-a-time search at every point of the search, for even and odd word
// counts, patterns that tie, and a table too small for the search.
TEST(Correlator, TableAndBatchesMatchOneAtATime) {
  for (const int words : {1, 2, 3, 5, 43, 52, 129, 130}) {
    for (const bool ties : {false, true}) {
      uint32_t seed = 0xC0FFEEu + static_cast<uint32_t>(words) * 7u + (ties ? 1u : 0u);
      std::vector<uint32_t> source(static_cast<size_t>(words)), destination(260);
      for (auto& w : source) w = ties ? (Next(seed) & 0x0F0F0F0Fu) : Next(seed);
      for (auto& w : destination) w = ties ? (Next(seed) & 0x0F0F0F0Fu) : Next(seed);
      for (const int tableWords : {130, 4}) {
        std::vector<uint64_t> table(static_cast<size_t>(Correlator::TableSize(tableWords)));
        Correlator plain;
        Correlator fast;
        plain.Init(source.data(), destination.data());
        fast.Init(source.data(), destination.data());
        fast.AttachTable(table.data(), tableWords);
        plain.StartSearch(32 * words, 10, 81920);
        fast.StartSearch(32 * words, 10, 81920);
        int step = 1;
        while (!plain.done()) {
          for (int i = 0; i < step; ++i) plain.EvaluateNextCandidate();
          fast.EvaluateCandidates(step);
          ASSERT_EQ(fast.candidate(), plain.candidate()) << words;
          ASSERT_EQ(fast.done(), plain.done()) << words;
          ASSERT_EQ(fast.best_score(), plain.best_score()) << words << " at " << plain.candidate();
          ASSERT_EQ(fast.best_match_bit(), plain.best_match_bit()) << words << " at " << plain.candidate();
          step = step * 3 % 97 + 1;
        }
      }
    }
  }
}

}  // namespace
