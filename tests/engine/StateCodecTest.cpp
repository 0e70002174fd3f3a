/*
 * Pins the byte format that StateWriter produces and StateReader consumes, the errors both raise,
 * and the range check on a SmoothedValue. Values pass through a writer into a byte vector, and a
 * reader over those bytes must return them unchanged. The encoded size is exactly the sum of the
 * values, with no padding or type marks, so reads have to repeat the types and order of the
 * writes.
 */
#include "StateCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using namespace vrindles;

namespace {
// Each call gets its own reader, so one failing case cannot disturb the next. Exceptions other
// than runtime_error escape and fail the test.
std::string ErrorOf(const std::vector<std::uint8_t>& bytes, auto read) {
  try {
    StateReader r(bytes.data(), bytes.size());
    read(r);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(StateCodec, LittleEndianRoundTrip) {
  std::vector<std::uint8_t> bytes;
  StateWriter w(bytes);
  SmoothedValue s;
  s.current = 0.25;
  s.target = -0.5;
  s.coef = 0.125;
  s.tau = 0.02;
  const std::vector<float> ring{1.5f, -2.0f, 0.0f};
  // Bit 40 lies outside the low 32 bits, so a 64-bit value cut to 32 would read back as 0.
  w(0x4B444631u, std::int32_t{-2}, std::uint64_t{1} << 40, true, 48000.0, 0.75f, ring, s);
  // The vector takes a 4-byte count plus three floats, and the SmoothedValue four doubles, 77
  // bytes in total.
  ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 1 + 8 + 4 + (4 + 12) + 32);
  // The tag's first character sits in the most significant byte.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "1FDK");
  EXPECT_EQ(bytes[4], 0xFE);
  EXPECT_EQ(bytes[7], 0xFF);

  StateReader r(bytes.data(), bytes.size());
  std::uint32_t tag = 0;
  std::int32_t i = 0;
  std::uint64_t u = 0;
  bool b = false;
  double d = 0;
  float f = 0;
  // Sized before the read because the stored count must equal the vector's current size.
  std::vector<float> back(3);
  SmoothedValue t;
  r(tag, i, u, b, d, f, back, t);
  EXPECT_EQ(tag, 0x4B444631u);
  EXPECT_EQ(i, -2);
  EXPECT_EQ(u, std::uint64_t{1} << 40);
  EXPECT_TRUE(b);
  EXPECT_EQ(d, 48000.0);
  EXPECT_EQ(f, 0.75f);
  EXPECT_EQ(back, ring);
  EXPECT_EQ(t.current, 0.25);
  EXPECT_EQ(t.tau, 0.02);
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(StateCodec, WriterRefusesNonFiniteNumbers) {
  std::vector<std::uint8_t> bytes;
  StateWriter w(bytes);
  EXPECT_THROW(w(std::numeric_limits<double>::quiet_NaN()), std::runtime_error);
  EXPECT_THROW(w(std::numeric_limits<float>::infinity()), std::runtime_error);
  EXPECT_THROW(w(std::vector<float>{0.0f, std::numeric_limits<float>::quiet_NaN()}), std::runtime_error);
  EXPECT_THROW(w(std::vector<float>{std::numeric_limits<float>::infinity()}), std::runtime_error);
  // Bounded samples are clamped, infinities included; a NaN is still refused.
  EXPECT_THROW(w.Samples({1.0f, std::numeric_limits<float>::quiet_NaN()}, 64.0f), std::runtime_error);
}

TEST(StateCodec, BoundedSamplesAreClampedOnTheWay) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::uint8_t> bytes;
  StateWriter w(bytes);
  w.Samples({-inf, -64.5f, -64.0f, 0.25f, 63.9f, 1e30f, inf}, 64.0f);
  // Samples stores the same counted layout as a plain vector, so the ordinary vector read takes it
  // back.
  std::vector<float> back(7);
  StateReader r(bytes.data(), bytes.size());
  r(back);
  EXPECT_EQ(back, (std::vector<float>{-64.0f, -64.0f, -64.0f, 0.25f, 63.9f, 64.0f, 64.0f}));
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(StateCodec, ReaderErrors) {
  EXPECT_EQ(ErrorOf({1, 2, 3}, [](StateReader& r) { std::uint32_t v; r(v); }), "truncated state");
  EXPECT_EQ(ErrorOf({2}, [](StateReader& r) { bool v; r(v); }), "invalid bool");
  EXPECT_EQ(ErrorOf({0, 0, 0xC0, 0x7F}, [](StateReader& r) { float v; r(v); }), "nonfinite state");
  // A count that differs from the expected size, or that the bytes cannot hold.
  EXPECT_EQ(ErrorOf({1, 0, 0, 0, 0, 0, 0, 0}, [](StateReader& r) { std::vector<float> v(2); r(v); }),
            "invalid vector length");
  EXPECT_EQ(ErrorOf({0xFF, 0xFF, 0xFF, 0xFF}, [](StateReader& r) { std::vector<float> v; r(v); }),
            "invalid vector length");
  // Here the count matches, but two floats need 8 bytes and only 4 follow it.
  EXPECT_EQ(ErrorOf({2, 0, 0, 0, 0, 0, 0, 0}, [](StateReader& r) { std::vector<float> v(2); r(v); }),
            "invalid vector length");
}

TEST(SmoothedValue, ValidStateBounds) {
  SmoothedValue s;
  s.SetTimeConstant(0.02, 48000.0);
  s.current = 1.0;
  s.target = -1.0;
  EXPECT_TRUE(s.ValidState(1.0));
  // The bound itself is allowed, as the check above shows; this is just past it.
  s.current = 1.0000001;
  EXPECT_FALSE(s.ValidState(1.0));
  s.current = 0.0;
  s.tau = 0.0;
  EXPECT_FALSE(s.ValidState(1.0));
  s.tau = 60.0;
  EXPECT_TRUE(s.ValidState(1.0));
  s.coef = 1.5;
  EXPECT_FALSE(s.ValidState(1.0));
}
