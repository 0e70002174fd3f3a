#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "Dirt.h"
#include "wsola/LutUlaw.h"

namespace {

// Expansion written from the G.711 segment formula rather than bit tricks:
// the complemented code holds sign, 3-bit exponent and 4-bit mantissa, and the
// magnitude is (2m + 33) * 2^(e + 2) - 132.
int ReferenceDecode(int code) {
  const int u = 0xFF - code;
  const bool negative = (u & 0x80) != 0;
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 0x0F;
  const int magnitude = (2 * mantissa + 33) * (1 << (exponent + 2)) - 132;
  return negative ? -magnitude : magnitude;
}

// Encoder from the same formula: the exponent is the bit length of the biased
// 14-bit magnitude, counted from the first segment's six bits.
int ReferenceEncode(int sample) {
  const int scaled = sample >= 0 ? sample / 4 : -((-sample + 3) / 4);  // floor(sample / 4)
  const bool negative = scaled < 0;
  int magnitude = negative ? -scaled : scaled;
  if (magnitude > 8159) magnitude = 8159;
  const int biased = magnitude + 33;
  const int exponent = static_cast<int>(std::bit_width(static_cast<unsigned>(biased))) - 6;
  const int raw = exponent > 7 ? 0x7F : (exponent << 4) | ((biased >> (exponent + 1)) & 0x0F);
  return 0xFF ^ ((negative ? 0x80 : 0) | raw);
}

}  // namespace

TEST(MuLaw, TableMatchesSegmentFormulaAndIsOddSymmetric) {
  for (int code = 0; code < 256; ++code) {
    const int v = wsola::lut_ulaw[static_cast<std::size_t>(code)];
    ASSERT_EQ(v, ReferenceDecode(code)) << "code " << code;
    ASSERT_EQ(v, -wsola::lut_ulaw[static_cast<std::size_t>(code ^ 0x80)]) << "code " << code;
    ASSERT_LE(v, 32124);
    ASSERT_GE(v, -32124);
  }
  EXPECT_EQ(wsola::lut_ulaw[0x80], 32124);
  EXPECT_EQ(wsola::lut_ulaw[0x00], -32124);
}

TEST(MuLaw, EncoderMatchesReferenceOverEverySixteenBitInput) {
  int previousDecoded = -40000;
  for (int v = -32768; v <= 32767; ++v) {
    const std::uint8_t code = vrindles::Dirt::MuLawEncode(static_cast<std::int16_t>(v));
    ASSERT_EQ(code, ReferenceEncode(v)) << "sample " << v;
    // Decoding is monotonic in the input and never strays beyond one step.
    const int decoded = wsola::lut_ulaw[code];
    ASSERT_GE(decoded, previousDecoded) << "sample " << v;
    previousDecoded = decoded;
    const double pass = vrindles::Dirt::MuLawPass(static_cast<double>(v) / 32767.0);
    ASSERT_EQ(pass, static_cast<double>(decoded) / 32768.0) << "sample " << v;
  }
}

TEST(MuLaw, DecodeThenEncodeReturnsTheCode) {
  for (int code = 0; code < 256; ++code) {
    // 0x7F is the negative zero; it decodes to 0, which codes as 0xFF.
    if (code == 0x7F) continue;
    EXPECT_EQ(vrindles::Dirt::MuLawEncode(wsola::lut_ulaw[static_cast<std::size_t>(code)]), code);
  }
  EXPECT_EQ(vrindles::Dirt::MuLawEncode(0), 0xFF);
}

TEST(MuLaw, PassFixesZeroFullScaleAndClipsBeyond) {
  using vrindles::Dirt;
  EXPECT_EQ(Dirt::MuLawPass(0.0), 0.0);
  EXPECT_EQ(Dirt::MuLawPass(1.0), 32124.0 / 32768.0);
  EXPECT_EQ(Dirt::MuLawPass(-1.0), -32124.0 / 32768.0);
  EXPECT_EQ(Dirt::MuLawPass(3.0), 32124.0 / 32768.0);
  EXPECT_EQ(Dirt::MuLawPass(-3.0), -32124.0 / 32768.0);
  // Halves round away from zero before coding: 3.5 -> 4, which codes a step above 3.
  const double half = 3.5 / 32767.0;
  ASSERT_EQ(half * 32767.0, 3.5);
  EXPECT_EQ(Dirt::MuLawPass(half), wsola::lut_ulaw[Dirt::MuLawEncode(4)] / 32768.0);
  EXPECT_NE(Dirt::MuLawPass(half), wsola::lut_ulaw[Dirt::MuLawEncode(3)] / 32768.0);
}
