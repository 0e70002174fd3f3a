/*
 * Picks boundary values for blob fields and converts fields between their stored bytes and a
 * double, the one form all kinds share. A mutation passes what ReadField returns to EdgeValue as
 * `now`, then stores the pick with WriteField. Nothing is kept between calls except the caller's
 * generator, so the order of draws decides what a seed produces.
 */
#include "BlobFieldEdits.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace kadrune_fuzz {

using kadrune_test::BlobKind;

double EdgeValue(std::mt19937& rng, BlobKind kind, double now, const kadrune_test::FrozenBlobLayout& layout) {
  const double n = static_cast<double>(layout.n);
  const double m = static_cast<double>(layout.m);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  // The table is built before the switch, so any(rng) takes its draws for every kind, not just
  // kF64.
  const double f64[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.9999999999999999, 16.0, 64.0, 1e-300, 281474976710656.0,
                        281474976710657.0, -281474976710656.0, 1e300, std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        now + 1.0, now - 1.0, now * (1.0 + 1e-12), now * (1.0 - 1e-12), now * 2.0, now * 0.5,
                        now * 24.0, -now, n, m, any(rng)};
  const double ints[] = {0.0, 1.0, -1.0, 2147483647.0, -2147483648.0, n, n - 1.0, m, m - 1.0, now + 1.0,
                         now - 1.0, now * 2.0, 128016.0, 128017.0, 8000.0, 8001.0};
  switch (kind) {
    case BlobKind::kF64:
      return f64[rng() % (sizeof f64 / sizeof f64[0])];
    case BlobKind::kBool:
      return static_cast<double>(rng() % 3u);
    default:
      return ints[rng() % (sizeof ints / sizeof ints[0])];
  }
}

void WriteField(std::uint8_t* at, BlobKind kind, double v) {
  std::uint64_t bits = 0;
  switch (kind) {
    case BlobKind::kF64:
      std::memcpy(&bits, &v, 8);
      break;
    case BlobKind::kI32:
      // Clamped first, because converting an out-of-range double to an integer is undefined:
      // 4294967294.0 becomes 2147483647.
      bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
      break;
    case BlobKind::kU32:
      // The sign is dropped rather than clamped, so an edge of -1.0 is stored as 1.
      bits = static_cast<std::uint32_t>(std::fmin(std::fabs(v), 4294967295.0));
      break;
    case BlobKind::kU64:
      // The cap stays below 2^64, since the largest u64 itself rounds up to 2^64 as a double and
      // would not fit.
      bits = static_cast<std::uint64_t>(std::fmin(std::fabs(v), 1.8e19));
      break;
    case BlobKind::kBool:
      bits = static_cast<std::uint64_t>(v);
      break;
  }
  for (std::size_t i = 0; i < kadrune_test::BlobKindBytes(kind); ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double ReadField(const std::uint8_t* at, BlobKind kind) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kadrune_test::BlobKindBytes(kind); ++i) bits |= static_cast<std::uint64_t>(at[i]) << (8 * i);
  switch (kind) {
    case BlobKind::kF64: {
      double v;
      std::memcpy(&v, &bits, 8);
      // With NaN or infinity as `now`, edges such as now + 1.0 would not be finite either.
      return std::isfinite(v) ? v : 0.0;
    }
    case BlobKind::kI32:
      // Going through 32 bits restores the sign: FF FF FF FF reads as -1, not 4294967295.
      return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    default:
      return static_cast<double>(bits);
  }
}

float EdgeSample(std::mt19937& rng) {
  const float values[] = {64.0f, -64.0f, 64.00001f, 128.0f, -128.0f, 128.00002f, 0.0f, -0.0f, 1e-40f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  return values[rng() % (sizeof values / sizeof values[0])];
}

}  // namespace kadrune_fuzz
