/*
 * Checks reads from a ring of floats at positions inside it, across its edge and whole laps away.
 * The tests build a small ring, lay a view over it and compare wrapped indices, linear reads and
 * four-point Hermite reads with values worked out here. The fraction counts steps of 1/65536
 * sample, and for the same index the Hermite read lands one sample later than the linear one.
 */
#include "wsola/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using wsola::FloatBuffer;

std::vector<float> Ramp(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i * i % 7) - 2.5f + 0.125f * static_cast<float>(i);
  return v;
}

// The buffer holds a pointer into v, so v must outlive it and must not be resized meanwhile.
FloatBuffer View(const std::vector<float>& v) {
  FloatBuffer b;
  b.samples_ = v.data();
  b.size_ = static_cast<int32_t>(v.size());
  return b;
}

// Reference cubic in Horner form. The tests compare it for exact equality, so regrouping the terms
// could change the last bit and fail them. At f = 0 the result is x1.
float HermiteOf(float x0, float x1, float x2, float x3, uint16_t f) {
  const float t = static_cast<float>(f) * 1.5258789e-05f;
  const float c = (x2 - x0) * 0.5f;
  const float v = x1 - x2;
  const float w = v + c;
  const float a = (x3 - x1) * 0.5f + (v + w);
  const float b = w + a;
  return ((a * t - b) * t + c) * t + x1;
}

TEST(AudioBuffer, WrapsLikeATruncatedRemainder) {
  const std::vector<float> ring = Ramp(10);
  const FloatBuffer b = View(ring);
  struct Case { int64_t index; int32_t wrapped; };
  // Index -25 leaves a truncated remainder of -5, and adding 10 gives 5. Index -10 leaves 0, which
  // must stay 0 and not become 10. The last index does not fit in 32 bits.
  for (const Case c : {Case{0, 0}, Case{9, 9}, Case{10, 0}, Case{23, 3}, Case{-1, 9}, Case{-10, 0},
                       Case{-11, 9}, Case{-20, 0}, Case{-25, 5}, Case{4000000007LL, 7}}) {
    EXPECT_EQ(b.Wrap(c.index), c.wrapped) << c.index;
  }
}

TEST(AudioBuffer, ReadsAtFractionZeroLandOnTheirSamples) {
  const std::vector<float> ring = Ramp(10);
  const FloatBuffer b = View(ring);
  for (int i = -12; i < 22; ++i) {
    const auto at = [&](int k) { return ring[static_cast<size_t>(b.Wrap(k))]; };
    EXPECT_EQ(b.ReadHermite(i, 0), at(i + 1)) << i;
    EXPECT_EQ(b.ReadLinear(i, 0), at(i)) << i;
  }
}

TEST(AudioBuffer, ReadsAcrossTheRingEdgeUseBothEnds) {
  const std::vector<float> ring = Ramp(10);
  const FloatBuffer b = View(ring);
  EXPECT_EQ(b.ReadLinear(9, 32768), ring[9] + (ring[0] - ring[9]) * 0.5f);
  // Index -1 reads the samples at 9, 0, 1 and 2.
  for (uint16_t f : {uint16_t{0}, uint16_t{1}, uint16_t{20000}, uint16_t{65535}}) {
    EXPECT_EQ(b.ReadHermite(-1, f), HermiteOf(ring[9], ring[0], ring[1], ring[2], f)) << f;
    EXPECT_EQ(b.ReadHermite(8, f), HermiteOf(ring[8], ring[9], ring[0], ring[1], f)) << f;
    EXPECT_EQ(b.ReadHermite(9, f), HermiteOf(ring[9], ring[0], ring[1], ring[2], f)) << f;
  }
  EXPECT_EQ(b.ReadHermite(-1, 0), ring[0]);
}

TEST(AudioBuffer, InRangeAndWrappedReadsAgreeToTheBit) {
  const std::vector<float> ring = Ramp(37);
  const FloatBuffer b = View(ring);
  // From i = 34 on, the four Hermite samples cross the edge even before a lap is added.
  for (int i = 0; i < 37; ++i) {
    for (uint16_t f : {uint16_t{0}, uint16_t{12345}, uint16_t{65535}}) {
      const float h = b.ReadHermite(i, f);
      const float l = b.ReadLinear(i, f);
      EXPECT_EQ(h, b.ReadHermite(i + 37, f));
      EXPECT_EQ(h, b.ReadHermite(i - 74, f));
      EXPECT_EQ(l, b.ReadLinear(i + 74, f));
      EXPECT_EQ(l, b.ReadLinear(i - 37, f));
    }
  }
}

TEST(AudioBuffer, HermiteFollowsAQuadraticAndLinearItsChord) {
  // Four-point Hermite reproduces any quadratic between its middle samples.
  std::vector<float> ring(64);
  for (int i = 0; i < 64; ++i) ring[static_cast<size_t>(i)] = 0.01f * static_cast<float>((i - 30) * (i - 30)) - 1.0f;
  const FloatBuffer b = View(ring);
  // The last i is 56, so the samples end at 59 and no read wraps, which would break the quadratic.
  for (int i = 0; i < 60; i += 7) {
    for (uint16_t f : {uint16_t{8192}, uint16_t{32768}, uint16_t{50000}}) {
      // For i = 28 and f = 32768, x is 29.5 and the curve gives -0.9975, while the chord from
      // -0.96 to -0.99 gives -0.975.
      const double x = i + 1 + f / 65536.0;
      EXPECT_NEAR(b.ReadHermite(i, f), 0.01 * (x - 30) * (x - 30) - 1.0, 2e-5);
      const double chord = ring[static_cast<size_t>(i)] + (ring[static_cast<size_t>(i + 1)] - ring[static_cast<size_t>(i)]) * (f / 65536.0);
      EXPECT_NEAR(b.ReadLinear(i, f), chord, 1e-6);
    }
  }
}

}  // namespace
