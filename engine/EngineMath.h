#pragma once

// The engine's transcendental functions. `fastmath` holds portable
// implementations in plain IEEE double arithmetic: no library calls, no
// intrinsics, no fused operations (the build forbids contraction), so they
// give the same bits on every platform and compiler and are inlined into the
// hot loops. `emath` is what the engine calls: the fast versions, or, in the
// reference build (KADRUNE_REFERENCE_MATH), the standard library's.
//
// Maximum errors against the exact result, checked by tests/engine/EngineMathTest.cpp
// over dense sweeps (ulp = unit in the last place of the exact result):
//   Sin, Cos, SinCos  2 ulp for |x| < 64, 3 ulp for |x| < 2^20 * pi/2, or 2^-60
//                     absolute near a zero; beyond that the result stays in [-1, 1]
//                     but loses accuracy (about |x| * 2^-53 absolute). Inf and NaN
//                     give NaN.
//   Exp               2 ulp over the whole range, subnormal results included.
//   Expm1             3 ulp.
//   Tanh              3 ulp.
//   Log, Log2         2 ulp; Log2 of a power of two is exact, as std::log2.
//   Pow               (3 + 3 |y ln x|) ulp: the rounding of y ln x grows with it.
//                     Negative x with a whole y, and the special cases of zero,
//                     infinity and NaN, as std::pow.
//   Fmod              exact, as std::fmod.
//   TanhLanes         two arguments side by side (GCC vector extensions, plain
//                     SSE2 or NEON arithmetic): each lane gives the bits Tanh
//                     gives for it.
//
// The polynomial kernels are Chebyshev fits made in 60-digit arithmetic; each
// names the function it fits, its degree and interval.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vrindles {

namespace fastmath {

namespace detail {

inline double FromBits(std::uint64_t u) { return std::bit_cast<double>(u); }
inline std::uint64_t ToBits(double x) { return std::bit_cast<std::uint64_t>(x); }

// 2^n for a whole n in [-1022, 1023].
inline double Pow2(int n) { return FromBits(static_cast<std::uint64_t>(n + 1023) << 52); }

// Round to the nearest whole number (ties to even) by the 1.5 * 2^52 shift;
// valid for |x| < 2^51.
inline double RoundShift(double x) {
  constexpr double kShift = 0x1.8p52;
  return (x + kShift) - kShift;
}

// x * 2^n for the n an exponential needs, with results into the subnormal
// range rounded once.
inline double ScaleByPow2(double x, int n) {
  if (n > 1023) return (x * 2.0) * Pow2(n - 1);
  if (n < -1022) return (x * Pow2(n + 54)) * 0x1p-54;
  return x * Pow2(n);
}

// (sin(sqrt(z)) - sqrt(z)) / z^1.5, degree 5 on [0, (pi/4)^2].
inline double SinKernel(double x) {
  const double z = x * x;
  const double p =
      -0.16666666666666666 +
      z * (0.008333333333330948 +
           z * (-0.00019841269836758574 +
                z * (2.755731610255244e-06 + z * (-2.5051131845003624e-08 + z * 1.5918129294866608e-10))));
  return x + x * z * p;
}

// (cos(sqrt(z)) - 1 + z / 2) / z^2, degree 5 on [0, (pi/4)^2].
inline double CosKernel(double x) {
  const double z = x * x;
  const double p =
      0.041666666666666664 +
      z * (-0.0013888888888887398 +
           z * (2.480158729876569e-05 +
                z * (-2.7557317271729793e-07 + z * (2.08761462684032e-09 + z * -1.1382632425521717e-11))));
  // 1 - z/2 loses the low bits of z/2 when z is near 2; keeping the
  // correction apart from the leading 1 holds the error below an ulp.
  const double hz = 0.5 * z;
  const double w = 1.0 - hz;
  return w + (((1.0 - w) - hz) + z * z * p);
}

// (expm1(r) - r - r^2 / 2) / r^3, degree 8 on [-ln2/2, ln2/2]; returns expm1(r).
// A template so that the two-lane form below runs the very same sums.
template <typename T>
inline T Expm1Kernel(T r) {
  const T p =
      0.16666666666666666 +
      r * (0.041666666666651364 +
           r * (0.008333333333332157 +
                r * (0.0013888888905871347 +
                     r * (0.0001984126985433077 +
                          r * (2.4801536409064087e-05 +
                               r * (2.7557280082684685e-06 + r * (2.761379555451986e-07 + r * 2.509554598170022e-08)))))));
  const T r2 = r * r;
  return r + (0.5 * r2 + r2 * r * p);
}

// (2 atanh(sqrt(w)) - 2 sqrt(w)) / w^1.5, degree 7 on [0, ((sqrt2 - 1) / (sqrt2 + 1))^2].
inline double LogKernelT(double w) {
  return w * (0.6666666666666666 +
              w * (0.4000000000000088 +
                   w * (0.28571428570803614 +
                        w * (0.22222222391713917 +
                             w * (0.18181795640132906 +
                                  w * (0.15386239702814658 + w * (0.13268773138656886 + w * 0.13086626147840102)))))));
}

constexpr double kPio2Hi = 0x1.921fb54400000p+0;   // 33 bits: n * kPio2Hi is exact for n < 2^20
constexpr double kPio2Mid = 0x1.0b4611a600000p-34;  // the next 33 bits
constexpr double kPio2Lo = 0x1.3198a2e037073p-69;
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kLn2Hi = 0x1.62e42fefa3800p-1;  // 42 bits: n * kLn2Hi is exact for |n| < 2^11
constexpr double kLn2Lo = 0x1.ef35793c76730p-45;
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr double kExpOverflow = 709.782712893384;     // above: exp overflows
constexpr double kExpUnderflow = -745.1332191019412;  // below: exp rounds to 0

constexpr double kMaxFinite = 1.7976931348623157e308;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A finite |x| of 2^30 or more brought below 2^30 by whole turns, in plain
// double arithmetic: the phase is only as good as x's own last bits allow.
inline double ReduceHuge(double x) {
  constexpr double kInvTwoPi = 0x1.45f306dc9c883p-3;
  constexpr double kTwoPi = 0x1.921fb54442d18p+2;
  const double t = x * kInvTwoPi;
  const double n = std::fabs(t) < 0x1p51 ? RoundShift(t) : t;
  const double r = x - n * kTwoPi;
  return std::fabs(r) < 0x1p30 ? r : 0.0;
}

// Reduces x to r in [-pi/4, pi/4] and the quadrant q (0..3) with x = r + q pi/2 mod 2 pi.
// The caller has checked that |x| < 2^30.
inline double ReduceQuadrant(double x, int& q) {
  const double n = RoundShift(x * kTwoOverPi);
  q = static_cast<int>(static_cast<std::int64_t>(n) & 3);
  return ((x - n * kPio2Hi) - n * kPio2Mid) - n * kPio2Lo;
}

}  // namespace detail

inline double Sin(double x) {
  if (!(std::fabs(x) < 0x1p30)) {
    if (!(std::fabs(x) <= detail::kMaxFinite)) return x - x;  // Inf, NaN
    x = detail::ReduceHuge(x);
  }
  if (std::fabs(x) < 0x1p-26) return x;
  int q;
  const double r = detail::ReduceQuadrant(x, q);
  switch (q) {
    case 0: return detail::SinKernel(r);
    case 1: return detail::CosKernel(r);
    case 2: return -detail::SinKernel(r);
    default: return -detail::CosKernel(r);
  }
}

inline double Cos(double x) {
  if (!(std::fabs(x) < 0x1p30)) {
    if (!(std::fabs(x) <= detail::kMaxFinite)) return x - x;
    x = detail::ReduceHuge(x);
  }
  int q;
  const double r = detail::ReduceQuadrant(x, q);
  switch (q) {
    case 0: return detail::CosKernel(r);
    case 1: return -detail::SinKernel(r);
    case 2: return -detail::CosKernel(r);
    default: return detail::SinKernel(r);
  }
}

// Both at once from one reduction; the same values as Sin and Cos.
inline void SinCos(double x, double& s, double& c) {
  if (!(std::fabs(x) < 0x1p30) || std::fabs(x) < 0x1p-26) {
    s = Sin(x);
    c = Cos(x);
    return;
  }
  int q;
  const double r = detail::ReduceQuadrant(x, q);
  const double sr = detail::SinKernel(r);
  const double cr = detail::CosKernel(r);
  switch (q) {
    case 0: s = sr; c = cr; break;
    case 1: s = cr; c = -sr; break;
    case 2: s = -sr; c = -cr; break;
    default: s = -cr; c = sr; break;
  }
}

inline double Exp(double x) {
  if (!(x <= detail::kExpOverflow)) return x > 0.0 ? detail::kInf : x;  // NaN stays
  if (!(x > detail::kExpUnderflow)) return 0.0;
  if (std::fabs(x) < 0x1p-54) return 1.0 + x;
  const double n = detail::RoundShift(x * detail::kInvLn2);
  const double r = (x - n * detail::kLn2Hi) - n * detail::kLn2Lo;
  return detail::ScaleByPow2(1.0 + detail::Expm1Kernel(r), static_cast<int>(n));
}

inline double Expm1(double x) {
  if (!(x <= detail::kExpOverflow)) return x > 0.0 ? detail::kInf : x;
  if (x < -38.0) return -1.0;  // e^x is below half an ulp of 1
  if (std::fabs(x) < 0x1p-54) return x;
  const double n = detail::RoundShift(x * detail::kInvLn2);
  if (n == 0.0) return detail::Expm1Kernel(x);
  const double r = (x - n * detail::kLn2Hi) - n * detail::kLn2Lo;
  const double em = detail::Expm1Kernel(r);
  const int k = static_cast<int>(n);
  if (k > 56) return detail::ScaleByPow2(1.0 + em, k);
  // 2^k e^r - 1 = 2^k (e^r - 1) + (2^k - 1), and the two parts cannot
  // cancel. 2^k - 1 is exact for |k| <= 53. At k = -54 and -55 (x near -38)
  // it rounds to -1, off by 2^k, at most half an ulp of a result just above
  // -1; at k = 54 to 56 (x near 38) to 2^k, off by 1 against a result above
  // 2^53. Either way the error stays within Expm1's bound.
  const double p = detail::Pow2(k);
  return p * em + (p - 1.0);
}

inline double Tanh(double x) {
  const double a = std::fabs(x);
  if (!(a < 22.0)) return a == a ? (x > 0.0 ? 1.0 : -1.0) : x;  // |tanh| rounds to 1; NaN stays
  if (a < 0x1p-28) return x;
  const double e = Expm1(-2.0 * a);
  const double t = -e / (e + 2.0);
  return x < 0.0 ? -t : t;
}

inline double Log(double x) {
  if (!(x > 0.0)) return x == 0.0 ? -detail::kInf : detail::kNaN;
  if (!(x < detail::kInf)) return x;  // +Inf
  int k = 0;
  if (x < 0x1p-1022) {
    x *= 0x1p54;
    k = -54;
  }
  const std::uint64_t bits = detail::ToBits(x);
  k += static_cast<int>(bits >> 52) - 1023;
  double m = detail::FromBits((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > 0x1.6a09e667f3bcdp+0) {
    m *= 0.5;
    ++k;
  }
  const double f = m - 1.0;
  // log(1 + f) = 2 atanh(s) with s = f / (2 + f); since 2s = f - s f this is
  // f - s (f - T) with T = 2 atanh(s) / s - 2, which keeps f exact in front.
  const double s = f / (2.0 + f);
  const double t = detail::LogKernelT(s * s);
  const double l = f - s * (f - t);
  const double dk = static_cast<double>(k);
  return dk * detail::kLn2Hi + (l + dk * detail::kLn2Lo);
}

inline double Log2(double x) {
  const std::uint64_t bits = detail::ToBits(x);
  // A power of two has a whole logarithm, which ln x / ln 2 misses by an ulp
  // for one power in six: an octave would read as a hair under 12 semitones.
  // Its exponent field is the answer. Only an empty significand field (the
  // powers, zero, infinity) or an empty exponent field (subnormals) takes
  // the branch; every other argument keeps the product's bits.
  if ((bits & 0x000FFFFFFFFFFFFFull) == 0 || (bits >> 52) == 0) [[unlikely]] {
    const std::uint64_t e = bits >> 52;  // a set sign bit puts it above 0x7FF
    if (e >= 1 && e <= 0x7FE) return static_cast<double>(static_cast<int>(e) - 1023);
    if (e == 0 && bits != 0 && (bits & (bits - 1)) == 0) return static_cast<double>(std::countr_zero(bits) - 1074);
  }
  return Log(x) * detail::kInvLn2;
}

inline double Pow(double x, double y) {
  if (y == 0.0 || x == 1.0) return 1.0;
  if (x != x || y != y) return x + y;
  if (y == 1.0) return x;
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (ay == detail::kInf) {
    if (ax == 1.0) return 1.0;
    return (ax > 1.0) == (y > 0.0) ? detail::kInf : 0.0;
  }
  // Every double from 2^52 up is whole and, from 2^53 up, even.
  const bool wholeY = ay >= 0x1p52 || detail::RoundShift(ay) == ay;
  const bool oddY = wholeY && ay < 0x1p53 && (static_cast<std::int64_t>(ay) & 1) != 0;
  const double sign = (std::signbit(x) && oddY) ? -1.0 : 1.0;
  if (ax == 0.0) return y > 0.0 ? sign * 0.0 : sign * detail::kInf;
  if (ax == detail::kInf) return y > 0.0 ? sign * detail::kInf : sign * 0.0;
  if (x < 0.0 && !wholeY) return detail::kNaN;
  return sign * Exp(y * Log(ax));
}

// Exact remainder of x / y with the sign of x, as std::fmod.
inline double Fmod(double x, double y);

namespace detail {

// The shift-and-subtract remainder on the significands: exact for every
// finite x and non-zero finite y, and slow; Fmod uses it only when the
// quotient is too large for one exact step.
inline double FmodBits(double x, double y) {
  const std::uint64_t ux = ToBits(x);
  const std::uint64_t sign = ux & 0x8000000000000000ull;
  std::uint64_t ax = ux & 0x7FFFFFFFFFFFFFFFull;
  const std::uint64_t ay = ToBits(y) & 0x7FFFFFFFFFFFFFFFull;
  if (ax < ay) return x;
  if (ax == ay) return FromBits(sign);
  auto split = [](std::uint64_t a, int& e) {
    e = static_cast<int>(a >> 52);
    std::uint64_t m = a & 0x000FFFFFFFFFFFFFull;
    if (e == 0) {
      e = 1;
      while ((m & 0x0010000000000000ull) == 0) {
        m <<= 1;
        --e;
      }
    } else {
      m |= 0x0010000000000000ull;
    }
    return m;
  };
  int ex = 0, ey = 0;
  std::uint64_t mx = split(ax, ex);
  const std::uint64_t my = split(ay, ey);
  for (; ex > ey; --ex) {
    if (mx >= my) mx -= my;
    mx <<= 1;
  }
  if (mx >= my) mx -= my;
  if (mx == 0) return FromBits(sign);
  while ((mx & 0x0010000000000000ull) == 0) {
    mx <<= 1;
    --ex;
  }
  if (ex > 0) return FromBits(sign | (static_cast<std::uint64_t>(ex) << 52) | (mx & 0x000FFFFFFFFFFFFFull));
  return FromBits(sign | (mx >> (1 - ex)));
}

// The high half of a double with its low 27 significand bits cleared.
inline double HighHalf(double a) { return FromBits(ToBits(a) & 0xFFFFFFFFF8000000ull); }

}  // namespace detail

inline double Fmod(double x, double y) {
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  if (!(ax <= detail::kMaxFinite) || !(ay > 0.0)) return detail::kNaN;  // x Inf or NaN, y 0 or NaN
  if (ax < ay) return x;  // y = Inf included
  const double q = ax / ay;
  if (!(q < 0x1p52) || !(ay > 0x1p-960) || !(ax < 0x1p960)) return detail::FmodBits(x, y);
  // r = ax - n ay exactly: n ay = p + e by Dekker's product on 26-bit halves,
  // ax - p is exact (the two lie within a factor of two), and the remainder
  // itself is representable, so each step below is exact.
  const double nearest = detail::RoundShift(q);
  const double nn = nearest > q ? nearest - 1.0 : nearest;
  const double p = nn * ay;
  const double nh = detail::HighHalf(nn), nl = nn - nh;
  const double yh = detail::HighHalf(ay), yl = ay - yh;
  const double e = ((nh * yh - p) + nh * yl + nl * yh) + nl * yl;
  double r = (ax - p) - e;
  if (r < 0.0) r += ay;
  if (r >= ay) r -= ay;
  return x < 0.0 ? -r : r;
}

// Two doubles side by side; one operation does on each lane the IEEE
// operation the scalar code does.
using Lanes = double __attribute__((vector_size(16)));
using LaneMask = long long __attribute__((vector_size(16)));

namespace detail {

inline Lanes Select(LaneMask m, Lanes a, Lanes b) {
  return reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(a) & m) | (reinterpret_cast<LaneMask>(b) & ~m));
}

inline Lanes AbsLanes(Lanes x) {
  constexpr long long kMagnitude = 0x7FFFFFFFFFFFFFFFll;
  return reinterpret_cast<Lanes>(reinterpret_cast<LaneMask>(x) & LaneMask{kMagnitude, kMagnitude});
}

}  // namespace detail

// Tanh of each lane, without branches on the lanes' values: both lanes take
// Tanh's main path (on an argument held inside its range) and keep it or the
// value a special case gives.
inline Lanes TanhLanes(Lanes x) {
  using namespace detail;
  const Lanes a = AbsLanes(x);
  const LaneMask inRange = a < 22.0;  // false for NaN
  const Lanes am = Select(inRange, a, Lanes{1.0, 1.0});
  // Expm1 of y = -2 a, which lies in (-44, 0): its main path, and -1 below -38.
  const Lanes y = -2.0 * am;
  constexpr double kShift = 0x1.8p52;
  const Lanes shifted = y * kInvLn2 + kShift;
  const Lanes n = shifted - kShift;
  const Lanes r = (y - n * kLn2Hi) - n * kLn2Lo;
  const Lanes em = Expm1Kernel<Lanes>(r);
  // 2^n from the shifted value's low bits, as Pow2 forms it.
  const Lanes p = reinterpret_cast<Lanes>((reinterpret_cast<LaneMask>(shifted) + 1023) << 52);
  Lanes e = p * em + (p - 1.0);
  e = Select(y < -38.0, Lanes{-1.0, -1.0}, e);
  const Lanes t = -e / (e + 2.0);
  Lanes out = Select(x < 0.0, -t, t);
  out = Select(a < 0x1p-28, x, out);
  const Lanes one = Select(x > 0.0, Lanes{1.0, 1.0}, Lanes{-1.0, -1.0});
  const LaneMask isNaN = x != x;
  return Select(inRange, out, Select(isNaN, x, one));
}

}  // namespace fastmath

// What the engine calls.
namespace emath {

#if defined(KADRUNE_REFERENCE_MATH)
inline double Sin(double x) { return std::sin(x); }
inline double Cos(double x) { return std::cos(x); }
inline void SinCos(double x, double& s, double& c) {
  s = std::sin(x);
  c = std::cos(x);
}
inline double Tanh(double x) { return std::tanh(x); }
inline double Exp(double x) { return std::exp(x); }
inline double Expm1(double x) { return std::expm1(x); }
inline double Log(double x) { return std::log(x); }
inline double Log2(double x) { return std::log2(x); }
inline float Log2(float x) { return std::log2(x); }
inline double Pow(double x, double y) { return std::pow(x, y); }
inline double Fmod(double x, double y) { return std::fmod(x, y); }
inline fastmath::Lanes TanhLanes(fastmath::Lanes x) { return fastmath::Lanes{std::tanh(x[0]), std::tanh(x[1])}; }
#else
using fastmath::Cos;
using fastmath::Exp;
using fastmath::Expm1;
using fastmath::Fmod;
using fastmath::Log;
using fastmath::Log2;
inline float Log2(float x) { return static_cast<float>(fastmath::Log2(static_cast<double>(x))); }
using fastmath::Pow;
using fastmath::Sin;
using fastmath::SinCos;
using fastmath::Tanh;
using fastmath::TanhLanes;
#endif

}  // namespace emath

}  // namespace vrindles
