// Accuracy of the engine's own transcendental functions against long-double
// references, over dense sweeps of the ranges the stages use, random points
// across the whole domain, and the special values a stage may pass (NaN,
// infinities, zeros, huge arguments, subnormals).
#include "EngineMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace fm = vrindles::fastmath;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The raw bit pattern tells 0.0 from -0.0, which compare equal as doubles, and lets a NaN match an
// identical NaN. The copy through memcpy avoids the undefined behaviour of reading a double
// through an integer pointer.
std::uint64_t Bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

// Distance of a result from the reference in units of the reference's last
// place; results near zero are measured against `absFloor` instead.
double UlpError(double got, long double want, long double absFloor = 0.0L) {
  // The subtraction runs in long double, so the error is not first rounded to the precision of the
  // values under test. The reference must be finite: infinity minus infinity would give NaN here,
  // not zero.
  const long double err = std::fabs(static_cast<long double>(got) - want);
  if (err <= absFloor) return 0.0;
  const double w = static_cast<double>(want);
  // frexp writes the value as m * 2^e with m in [0.5, 1), so one unit in the last place of a
  // 53-bit significand is 2^(e-53). For 1.0, e is 1 and the unit is 2^-52. The clamp at 2^-1074
  // keeps the unit at the spacing of the subnormals. A zero reference is replaced by the smallest
  // normal, 2^-1022, whose e of -1021 gives that same 2^-1074.
  int e = 0;
  std::frexp(w == 0.0 ? std::numeric_limits<double>::min() : w, &e);
  const long double ulp = std::ldexp(1.0L, std::max(e - 53, -1074));
  return static_cast<double>(err / ulp);
}

// The fixed starting state makes each new instance replay the same sequence, so a failing argument
// comes up again on the next run. The state must never be set to zero, because the shifts and XORs
// would then return zero for ever.
struct Xorshift64 {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  double Uniform(double lo, double hi) {
    // The top 53 bits, scaled by 2^-53, give a fraction in [0, 1) that a double holds exactly. A
    // fraction of 0.5 with bounds -1 and 1 gives 0.
    return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * 0x1p-53);
  }
  // Any finite double, spread evenly over the exponents.
  double AnyFinite() {
    double x;
    do {
      // Random bits are taken as a double directly, which is what spreads the values over the
      // exponents and both signs. Only patterns with all exponent bits set are infinite or NaN,
      // about one in 2048, so the loop rarely repeats.
      const std::uint64_t u = Next();
      std::memcpy(&x, &u, sizeof x);
    } while (!std::isfinite(x));
    return x;
  }
};

// Arguments for a sweep: evenly spaced over [lo, hi], plus random points.
std::vector<double> Sweep(double lo, double hi, int even, int random) {
  std::vector<double> xs;
  xs.reserve(static_cast<std::size_t>(even + random));
  // Dividing by even - 1 puts both ends into the sweep, so even must be at least 2. With -6.3, 6.3
  // and 200001 points, i = 100000 gives a fraction of exactly 0.5 and so the argument 0.
  for (int i = 0; i < even; ++i) xs.push_back(lo + (hi - lo) * (static_cast<double>(i) / (even - 1)));
  Xorshift64 rng;
  for (int i = 0; i < random; ++i) xs.push_back(rng.Uniform(lo, hi));
  return xs;
}

// One sweep and its limit. Cases that leave absFloor at 0 are held to maxUlp even where the result
// is tiny.
struct UnaryCase {
  const char* name;
  std::function<double(double)> fast;
  std::function<long double(long double)> reference;
  double lo, hi;
  double maxUlp;
  long double absFloor = 0.0L;
};

TEST(EngineMath, UnaryFunctionsStayWithinTheirStatedErrorOverDenseSweeps) {
  // Near a zero crossing of sine or cosine the reference's unit shrinks towards nothing, so a
  // minute absolute error would count as many ulp. Errors up to 2^-60 count as none there. The
  // tiny sine case leaves this floor out and so tests relative accuracy around 0.
  constexpr long double kNearZero = 0x1p-60L;
  const std::vector<UnaryCase> cases = {
      {"Sin, one turn", fm::Sin, [](long double x) { return std::sin(x); }, -6.3, 6.3, 2.0, kNearZero},
      {"Sin, LFO phases", fm::Sin, [](long double x) { return std::sin(x); }, -60.0, 60.0, 2.0, kNearZero},
      {"Sin, up to 2^20 pi/2", fm::Sin, [](long double x) { return std::sin(x); }, -1.6e6, 1.6e6, 3.0, kNearZero},
      {"Sin, tiny", fm::Sin, [](long double x) { return std::sin(x); }, -1e-6, 1e-6, 1.0},
      {"Cos, one turn", fm::Cos, [](long double x) { return std::cos(x); }, -6.3, 6.3, 2.0, kNearZero},
      {"Cos, LFO phases", fm::Cos, [](long double x) { return std::cos(x); }, -60.0, 60.0, 2.0, kNearZero},
      {"Cos, up to 2^20 pi/2", fm::Cos, [](long double x) { return std::cos(x); }, -1.6e6, 1.6e6, 3.0, kNearZero},
      {"Exp, whole range", fm::Exp, [](long double x) { return std::exp(x); }, -745.0, 709.78, 2.0},
      {"Exp, coefficients", fm::Exp, [](long double x) { return std::exp(x); }, -2.0, 2.0, 2.0},
      {"Exp, subnormal results", fm::Exp, [](long double x) { return std::exp(x); }, -745.0, -708.0, 2.0},
      {"Expm1, small", fm::Expm1, [](long double x) { return std::expm1(x); }, -0.4, 0.4, 3.0},
      {"Expm1, tiny", fm::Expm1, [](long double x) { return std::expm1(x); }, -1e-9, 1e-9, 3.0},
      {"Expm1, wide", fm::Expm1, [](long double x) { return std::expm1(x); }, -50.0, 709.0, 3.0},
      {"Tanh, drive range", fm::Tanh, [](long double x) { return std::tanh(x); }, -8.0, 8.0, 3.0},
      {"Tanh, saturated", fm::Tanh, [](long double x) { return std::tanh(x); }, -40.0, 40.0, 3.0},
      {"Tanh, tiny", fm::Tanh, [](long double x) { return std::tanh(x); }, -1e-5, 1e-5, 3.0},
      {"Log, near one", fm::Log, [](long double x) { return std::log(x); }, 0.5, 2.0, 2.0},
      {"Log, wide", fm::Log, [](long double x) { return std::log(x); }, 1e-300, 1e300, 2.0},
      {"Log, subnormal", fm::Log, [](long double x) { return std::log(x); }, 4.9e-324, 2.2e-308, 2.0},
      {"Log2, pitch ratios", fm::Log2, [](long double x) { return std::log2(x); }, 0.01, 8.0, 2.0},
  };
  for (const UnaryCase& c : cases) {
    double worst = 0.0, worstAt = 0.0;
    // The whole sweep runs before anything is judged, so a failure reports the worst argument, not
    // the first one over the limit.
    for (double x : Sweep(c.lo, c.hi, 200001, 200000)) {
      const double e = UlpError(c.fast(x), c.reference(static_cast<long double>(x)), c.absFloor);
      if (e > worst) {
        worst = e;
        worstAt = x;
      }
    }
    EXPECT_LE(worst, c.maxUlp) << c.name << ": " << worst << " ulp at x = " << worstAt;
  }
}

TEST(EngineMath, WholeDomainsGiveAccurateOrBoundedResults) {
  Xorshift64 rng;
  for (int i = 0; i < 400000; ++i) {
    const double x = rng.AnyFinite();
    const long double lx = x;
    const double ax = std::fabs(x);
    // The limit is 2^20 quarter turns, about 1.647 million. Inside it the error is measured, with
    // a tighter bound below 64; outside it only the magnitude is checked.
    if (ax < 0x1p20 * 1.5707963267948966) {
      const double bound = ax < 64.0 ? 2.0 : 3.0;
      ASSERT_LE(UlpError(fm::Sin(x), std::sin(lx), 0x1p-60L), bound) << x;
      ASSERT_LE(UlpError(fm::Cos(x), std::cos(lx), 0x1p-60L), bound) << x;
    } else {
      // Beyond the accurate range the results still behave like a sine and cosine.
      ASSERT_LE(std::fabs(fm::Sin(x)), 1.0) << x;
      ASSERT_LE(std::fabs(fm::Cos(x)), 1.0) << x;
    }
    // These limits keep the reference finite as a double and above zero: e^709.78 lies just under
    // the largest double, and results near -745 are the last subnormals.
    if (x > -745.0 && x < 709.78) {
      ASSERT_LE(UlpError(fm::Exp(x), std::exp(lx)), 2.0) << x;
    }
    if (x > -60.0 && x < 709.0) {
      ASSERT_LE(UlpError(fm::Expm1(x), std::expm1(lx)), 3.0) << x;
    }
    ASSERT_LE(UlpError(fm::Tanh(x), std::tanh(lx)), 3.0) << x;
    if (x > 0.0) {
      ASSERT_LE(UlpError(fm::Log(x), std::log(lx)), 2.0) << x;
    }
  }
}

// The logarithm of a power of two is whole, as the standard library gives
// it: a pitch ratio of exactly an octave must read as 12 semitones, not a
// hair below. Every power a double holds, subnormal ones included, and every
// power a float holds through the float form.
TEST(EngineMath, Log2OfEveryPowerOfTwoIsWhole) {
  int missed = 0;
  for (int k = -1074; k <= 1023; ++k) {
    const double x = std::ldexp(1.0, k);
    ASSERT_EQ(std::log2(x), static_cast<double>(k));
    if (fm::Log2(x) != static_cast<double>(k)) {
      ++missed;
      ADD_FAILURE() << "Log2(2^" << k << ") = " << fm::Log2(x);
    }
  }
  EXPECT_EQ(missed, 0) << "of 2098 powers of two";
  for (int k = -149; k <= 127; ++k) {
    const float x = std::ldexp(1.0f, k);
    EXPECT_EQ(vrindles::emath::Log2(x), static_cast<float>(k)) << "float 2^" << k;
  }
  // Their neighbours keep the ordinary path.
  for (int k : {-1074, -1073, -1022, -1, 1, 3, 1023}) {
    const double x = std::ldexp(1.0, k);
    for (double y : {std::nextafter(x, 0.0), std::nextafter(x, kInf)}) {
      if (y > 0.0 && y < kInf) {
        EXPECT_LE(UlpError(fm::Log2(y), std::log2(static_cast<long double>(y))), 2.0) << y;
      }
    }
  }
}

// The comparison is by bits, with no tolerance, so any change to the arithmetic of SinCos must be
// matched in Sin and Cos.
TEST(EngineMath, SinCosGivesTheValuesOfSinAndCos) {
  for (double x : Sweep(-1e4, 1e4, 100001, 100000)) {
    double s = 0.0, c = 0.0;
    fm::SinCos(x, s, c);
    ASSERT_EQ(Bits(s), Bits(fm::Sin(x))) << x;
    ASSERT_EQ(Bits(c), Bits(fm::Cos(x))) << x;
  }
}

TEST(EngineMath, TwoLaneTanhGivesEachLaneTheScalarBits) {
  // Dense sweeps over the ranges the stages feed them, any finite value, and
  // the special values, every argument in either lane beside another.
  std::vector<double> xs = Sweep(-30.0, 30.0, 200001, 100000);
  for (double x : Sweep(-1e9, 1e9, 1001, 20000)) xs.push_back(x);
  Xorshift64 rng;
  for (int i = 0; i < 100000; ++i) xs.push_back(rng.AnyFinite());
  const double specials[] = {kNaN,    -kNaN,   kInf,  -kInf,  0.0,        -0.0,         0x1p-1074,
                             0x1p-28, -0x1p-28, 0x1p-27, 19.0, 22.0,      -22.0,        21.999999999999996,
                             0x1p-26, 0x1p30,  -0x1p30, 1e300, 0x1.921fb54442d18p+0, 3.141592653589793};
  for (double x : specials) xs.push_back(x);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double a = xs[i];
    // The stride pairs neighbours in a sweep with distant arguments: index 0 goes with 13, index 1
    // with 7932. As 7919 is prime and does not divide the list's length, each entry also serves
    // exactly once as the second lane.
    const double b = xs[(i * 7919u + 13u) % xs.size()];
    const fm::Lanes t = fm::TanhLanes(fm::Lanes{a, b});
    ASSERT_EQ(Bits(t[0]), Bits(fm::Tanh(a))) << "tanh " << a;
    ASSERT_EQ(Bits(t[1]), Bits(fm::Tanh(b))) << "tanh " << b;
  }
}

TEST(EngineMath, PowStaysWithinItsErrorForTheExponentsTheStagesUse) {
  Xorshift64 rng;
  double worst = 0.0;
  for (int i = 0; i < 400000; ++i) {
    // Bases from 1e-4 to 1e4 and exponents up to 40 in size, the span of the
    // decibel, macro and decay maps.
    const double x = std::exp(rng.Uniform(-9.2, 9.2));
    const double y = rng.Uniform(-40.0, 40.0);
    const long double want = std::pow(static_cast<long double>(x), static_cast<long double>(y));
    if (!std::isfinite(static_cast<double>(want)) || want < 0x1p-1000L) continue;
    // The power is e^(y ln x), so a relative error in the logarithm grows with the size of that
    // exponent. The bound follows it: for x = e^2 and y = 10 it is 3 + 3 * 20 = 63 ulp.
    const double bound = 3.0 + 3.0 * std::fabs(y * std::log(x));
    // Dividing by the bound turns each error into a share of what is allowed, so one worst figure
    // covers all exponents and 1.0 is the limit.
    const double e = UlpError(fm::Pow(x, y), want) / bound;
    worst = std::max(worst, e);
  }
  EXPECT_LE(worst, 1.0);
  // Whole exponents of a negative base, as the echo's accumulated intervals use them.
  for (double x : {-0.5, -1.5, -2.0, -3.75}) {
    // Odd and even exponents alternate the sign of the result, as in (-2)^3 = -8 and (-2)^4 = 16,
    // and 0 must give 1.
    for (int y = -12; y <= 12; ++y) {
      const double yy = y;
      const long double want = std::pow(static_cast<long double>(x), static_cast<long double>(yy));
      EXPECT_LE(UlpError(fm::Pow(x, yy), want), 3.0 + 3.0 * std::fabs(yy * std::log(-x))) << x << "^" << y;
    }
  }
}

// Special values against the standard library: the same class of result
// (NaN, infinity, zero with its sign) or the same value.
TEST(EngineMath, SpecialValuesFollowTheStandardLibrary) {
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 0x1p-1074, -0x1p-1074, 0x1p-1022,
                             std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                             709.782712893384, 709.79, -745.14, -745.13, 22.0, -22.0, 0x1p30, -0x1p52, 1e300};
  // Plain function pointers are used here because, unlike std::function, they can be compared with
  // fm::Sin and fm::Cos below.
  struct Named {
    const char* name;
    double (*fast)(double);
    double (*ref)(double);
  };
  const Named unary[] = {
      {"Sin", fm::Sin, [](double x) { return std::sin(x); }},  {"Cos", fm::Cos, [](double x) { return std::cos(x); }},
      {"Exp", fm::Exp, [](double x) { return std::exp(x); }},  {"Expm1", fm::Expm1, [](double x) { return std::expm1(x); }},
      {"Tanh", fm::Tanh, [](double x) { return std::tanh(x); }}, {"Log", fm::Log, [](double x) { return std::log(x); }},
      {"Log2", fm::Log2, [](double x) { return std::log2(x); }},
  };
  // The second argument is the reference. NaN is tested first because any NaN will do, whatever
  // its bits; infinities and zeros must match in sign too. For other values only finiteness is
  // checked, and the callers measure the error separately.
  auto sameClass = [](double a, double b) {
    if (std::isnan(b)) return std::isnan(a);
    if (std::isinf(b) || b == 0.0) return Bits(a) == Bits(b);
    return std::isfinite(a);
  };
  for (const Named& f : unary) {
    for (double x : specials) {
      const double want = f.ref(x);
      const double got = f.fast(x);
      const bool trigOutsideRange = (f.fast == fm::Sin || f.fast == fm::Cos) && std::fabs(x) >= 0x1p30;
      // Infinite arguments also pass the magnitude test, so isfinite sends them on to the class
      // check, where sine and cosine must give NaN.
      if (trigOutsideRange && std::isfinite(x)) {
        EXPECT_LE(std::fabs(got), 1.0) << f.name << "(" << x << ")";
        continue;
      }
      EXPECT_TRUE(sameClass(got, want)) << f.name << "(" << x << ") = " << got << ", std gives " << want;
      if (std::isfinite(want) && want != 0.0) {
        EXPECT_LE(UlpError(got, want), 3.0) << f.name << "(" << x << ")";
      }
    }
  }
  const double powArgs[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 0.5, -0.5, 3.0, -3.0, 2.5, 1e300};
  for (double x : powArgs) {
    for (double y : powArgs) {
      const double want = std::pow(x, y);
      const double got = fm::Pow(x, y);
      EXPECT_TRUE(sameClass(got, want)) << "Pow(" << x << ", " << y << ") = " << got << ", std gives " << want;
      if (std::isfinite(want) && want != 0.0) {
        const double growth = std::fabs(y * std::log(std::fabs(x)));
        // The growth term can be NaN where the power is still finite: Pow(0, 0) is 1, but 0 times
        // the logarithm of 0 is NaN. The bound is then the plain 3 ulp.
        const double bound = 3.0 + (std::isfinite(growth) ? 3.0 * growth : 0.0);
        EXPECT_LE(UlpError(got, want), bound) << "Pow(" << x << ", " << y << ")";
      }
    }
  }
}

TEST(EngineMath, FmodIsExact) {
  Xorshift64 rng;
  // A floating-point remainder is always exactly representable, so equal bits can be demanded,
  // including the sign of a zero. A failed ASSERT leaves only this lambda, so the loops go on to
  // the next pair.
  auto check = [](double x, double y) {
    const double want = std::fmod(x, y);
    const double got = fm::Fmod(x, y);
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << "Fmod(" << x << ", " << y << ")";
    } else {
      ASSERT_EQ(Bits(got), Bits(want)) << "Fmod(" << x << ", " << y << ") = " << got << ", std gives " << want;
    }
  };
  // Ring positions against ring lengths, phases against a turn.
  for (int i = 0; i < 200000; ++i) {
    // Rounding down from at least 1 keeps the divisor a whole number and never zero.
    check(rng.Uniform(-1e7, 1e7), std::floor(rng.Uniform(1.0, 2e6)));
    check(rng.Uniform(-100.0, 100.0), 6.283185307179586);
    check(rng.Uniform(0.0, 1e15), rng.Uniform(0.5, 1e5));
  }
  // Any pair of doubles: huge quotients, subnormals, either sign.
  for (int i = 0; i < 200000; ++i) check(rng.AnyFinite(), rng.AnyFinite());
  const double specials[] = {kNaN, kInf, -kInf, 0.0, -0.0, 1.0, -1.0, 0x1p-1074, 3.0, -7.5,
                             std::numeric_limits<double>::max()};
  // The crossed pairs include zero divisors and infinite dividends, which give NaN, and finite
  // dividends with an infinite divisor, which come back unchanged.
  for (double x : specials) {
    for (double y : specials) check(x, y);
  }
}

}  // namespace
