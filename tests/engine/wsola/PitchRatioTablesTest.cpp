/*
 * Checks the two tables behind the semitone-to-ratio conversion, then the conversion itself. The
 * high table holds whole semitones with ratio 1 at index 128, the low table holds steps of 1/256
 * semitone, and a ratio is built from one entry of each.
 */
#include "wsola/PitchRatioTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using wsola::lut_pitch_ratio_high;
using wsola::lut_pitch_ratio_low;
using wsola::SemitonesToRatio;

TEST(PitchRatioTables, HoldOctavesAndFineStepsToTheLastBit) {
  EXPECT_EQ(lut_pitch_ratio_high[128], 1.0f);
  EXPECT_EQ(lut_pitch_ratio_high[140], 2.0f);
  EXPECT_EQ(lut_pitch_ratio_high[104], 0.25f);
  // Index 0 is 128 semitones down, or 11 octaves below index 132, since 132 - 11 * 12 = 0.
  EXPECT_EQ(lut_pitch_ratio_high[0], std::ldexp(1.0f, -11) * lut_pitch_ratio_high[132]);
  // Doubling a float changes only its exponent, so exact equality holds.
  for (int i = 0; i + 12 < 256; ++i) EXPECT_EQ(lut_pitch_ratio_high[i + 12], 2.0f * lut_pitch_ratio_high[i]) << i;
  EXPECT_EQ(lut_pitch_ratio_low[0], 1.0f);
  for (int i = 0; i < 256; ++i) {
    const double high = std::pow(2.0, (i - 128) / 12.0);
    const double low = std::pow(2.0, i / 3072.0);
    // Each entry is the single-precision value nearest the exact power.
    EXPECT_LE(std::fabs(lut_pitch_ratio_high[i] - high), 0.5 * std::ldexp(1.0, std::ilogb(high) - 23)) << i;
    EXPECT_LE(std::fabs(lut_pitch_ratio_low[i] - low), 0.5 * std::ldexp(1.0, std::ilogb(low) - 23)) << i;
  }
  EXPECT_EQ(lut_pitch_ratio_high[256], 0.0f);
  EXPECT_EQ(lut_pitch_ratio_low[256], 0.0f);
}

TEST(PitchRatioTables, SemitonesBecomeRatios) {
  for (float s = -60.0f; s <= 24.0f; s += 0.37f) {
    // Dropping the part below 1/256 semitone costs up to 2^(1/3072) - 1, about 2.26e-4, just
    // inside the tolerance.
    EXPECT_NEAR(SemitonesToRatio(s) / std::exp2(s / 12.0), 1.0, 2.3e-4) << s;
  }
  EXPECT_EQ(SemitonesToRatio(0.0f), 1.0f);
  EXPECT_EQ(SemitonesToRatio(12.0f), 2.0f);
  EXPECT_EQ(SemitonesToRatio(-24.0f), 0.25f);
  // Truncation: 0.5 semitone is 128 steps of 1/256 semitone.
  EXPECT_EQ(SemitonesToRatio(0.5f), lut_pitch_ratio_low[128]);
}

TEST(PitchRatioTables, PitchesOutsideTheTablesStayInside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN must land on the lowest entry too, like pitches below the range.
  for (float s : {-129.0f, -1e30f, -inf, nan}) EXPECT_EQ(SemitonesToRatio(s), lut_pitch_ratio_high[0]) << s;
  for (float s : {128.0f, 1e30f, inf}) {
    const float r = SemitonesToRatio(s);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GE(r, lut_pitch_ratio_high[255]);
  }
}

}  // namespace
