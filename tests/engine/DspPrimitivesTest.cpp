/*
 * Checks the smoother's stepping, coefficient caching and snapping, and the first outputs of the
 * random generator, mostly by exact comparison.
 */
#include "DspPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>

using vrindles::SmoothedValue;

TEST(SmoothedValue, DefaultJumpsStraightToTarget) {
  SmoothedValue s;
  s.target = 1.0;
  EXPECT_EQ(s.Next(), 1.0);
}

TEST(SmoothedValue, TimeConstantCachesItsCoefficient) {
  SmoothedValue s;
  s.SetTimeConstant(0.02, 48000.0);
  // 0.02 s at 48000 Hz is 960 samples; exact equality means even a rounding change in the formula
  // fails.
  EXPECT_EQ(s.coef, 1.0 - std::exp(-1.0 / 960.0));
  EXPECT_NEAR(s.coef, 0.0010411, 1e-7);
  const double before = s.coef;
  s.SetTimeConstant(0.02, 48000.0);
  EXPECT_EQ(s.coef, before);
  // A coefficient changed behind the cache (a restored state) is recomputed.
  s.coef = 0.5;
  s.SetTimeConstant(0.02, 48000.0);
  EXPECT_EQ(s.coef, before);
  s.SetTimeConstant(0.02, 0.0);
  EXPECT_EQ(s.coef, 1.0);
}

TEST(SmoothedValue, AdvanceIgnoresNonPositiveTimeAndComposes) {
  SmoothedValue a;
  a.SetTimeConstant(0.05, 48000.0);
  a.current = 0.25;
  a.target = 1.0;
  a.Advance(0.0);
  a.Advance(-1.0);
  EXPECT_EQ(a.current, 0.25);
  // Copied while both still sit at 0.25, so two steps of 0.01 can be compared with one of 0.02.
  SmoothedValue b = a;
  a.Advance(0.01);
  a.Advance(0.01);
  b.Advance(0.02);
  EXPECT_NEAR(a.current, b.current, 1e-15);
}

TEST(SmoothedValue, SnapLandsOnTarget) {
  SmoothedValue s;
  s.SetTimeConstant(0.03, 48000.0);
  s.target = 0.7;
  s.Snap();
  EXPECT_EQ(s.current, 0.7);
}

TEST(Xorshift32, KnownSequenceFromOne) {
  std::uint32_t state = 1;
  // With shifts 13, 17 and 5, state 1 becomes 8193, stays 8193, then 8193 ^ 262176 = 270369.
  EXPECT_EQ(vrindles::NextXorshift(state), 270369u);
  EXPECT_EQ(vrindles::NextXorshift(state), 67634689u);
}
