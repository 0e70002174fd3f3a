#pragma once

#include <cmath>
#include <cstdint>

#include "EngineMath.h"

namespace vrindles {

// One-pole smoother. Both caches remember their inputs so that the audio thread
// pays for an exponential only when the time constant, rate or block length moves.
struct SmoothedValue {
  double current = 0.0;
  double target = 0.0;
  double coef = 1.0;
  double tau = 0.05;
  double stepDt = 0.0;
  double stepTau = 0.0;
  double step = 0.0;
  double coefTau = 0.0;
  double coefRate = 0.0;
  double coefValue = 0.0;
  bool stepValid = false;
  bool coefValid = false;

  void SetTimeConstant(double newTau, double sampleRate) {
    // A coef changed behind the cache's back (a restored state) is recomputed.
    if (coefValid && coefTau == newTau && coefRate == sampleRate && tau == newTau && coef == coefValue) return;
    tau = newTau;
    const double product = newTau * sampleRate;
    coef = product > 0.0 ? 1.0 - emath::Exp(-1.0 / product) : 1.0;
    coefTau = newTau;
    coefRate = sampleRate;
    coefValue = coef;
    coefValid = true;
  }

  double Next() {
    current = current + (target - current) * coef;
    return current;
  }

  void Advance(double dt) {
    if (!(dt > 0.0)) return;
    double s;
    if (stepValid && stepDt == dt && stepTau == tau) {
      s = step;
    } else {
      s = 1.0 - emath::Exp(-dt / tau);
      step = s;
      stepDt = dt;
      stepTau = tau;
      stepValid = true;
    }
    current = current + (target - current) * s;
  }

  void Snap() { Advance(1e6); }

  // Range check for a smoother read back from a frozen-loop blob.
  bool ValidState(double bound) const;
};

inline constexpr std::uint32_t kXorshiftZeroSeed = 0x9E3779B9u;

inline constexpr std::uint32_t Xorshift32(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// Advances the state in place and returns the draw.
inline std::uint32_t NextXorshift(std::uint32_t& state) {
  state = Xorshift32(state);
  return state;
}

inline constexpr std::uint32_t NonZeroSeed(std::uint32_t x) { return x == 0 ? kXorshiftZeroSeed : x; }

// Pole of every 10 Hz DC blocker in the chain.
inline double DcBlockerPole(double sampleRate) {
  const double pole = 1.0 - 2.0 * 3.14159265358979323846 * 10.0 / sampleRate;
  return pole < 0.0 ? 0.0 : (pole > 0.999999 ? 0.999999 : pole);
}

// Rounds halves away from zero, the rule for every whole-numbered parameter.
inline double RoundHalfAway(double x) { return std::round(x); }

}  // namespace vrindles
