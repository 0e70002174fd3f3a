#pragma once

#include <cstdint>
#include <limits>

// Small numeric helpers private to the legacy echo's translation units.
namespace vrindles::echo_detail {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kHalfPi = kPi / 2.0;
inline constexpr double kTwoPi = 2.0 * kPi;
inline constexpr double kDrawScale = 2.3283064365386963e-10;  // 2^-32

// Passes a value that is not a number through, as the interval table expects.
inline double Clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

// Truncation toward zero that saturates instead of overflowing (a huge period
// setting would otherwise be undefined behaviour); not-a-number gives 0.
inline std::int32_t TruncToInt32(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace vrindles::echo_detail
