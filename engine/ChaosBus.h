#pragma once

#include <array>
#include <cstdint>

#include "DspPrimitives.h"

namespace vrindles {

struct ChaosChannel {
  double walk = 0.0;
  SmoothedValue smooth = StartSmoother();

  // Only the block step is ever used on a channel, so its per-sample
  // coefficient is prepared for a nominal rate of 1.
  static SmoothedValue StartSmoother() {
    SmoothedValue s;
    s.SetTimeConstant(0.05, 1.0);
    return s;
  }
};

// The engine's shared random source: a seeded xorshift32 state, an epoch that
// tells processors the seed changed, the "CHAOS" amount and eight random walks.
struct ChaosBus {
  static constexpr int kChannels = 8;
  static constexpr int kWalkInterval = 512;

  std::uint32_t state = 1;
  std::uint32_t seed = 1;
  std::uint32_t epoch = 1;
  double amount = 0.0;
  std::array<ChaosChannel, kChannels> channels{};

  explicit ChaosBus(std::uint32_t initialSeed = 1) : state(NonZeroSeed(initialSeed)), seed(initialSeed) {}

  void Reseed(std::uint32_t newSeed) {
    seed = newSeed;
    state = NonZeroSeed(newSeed);
    ++epoch;
    channels.fill(ChaosChannel{});
  }

  std::uint32_t Draw() { return NextXorshift(state); }

  // One walk step covering kWalkInterval frames at the given rate.
  void StepWalks(double sampleRate);

  double Smoothed(int channel) const { return channels[static_cast<std::size_t>(channel)].smooth.current; }

  // A processor's private stream: one bus step, then one more step of that
  // value; a zero at either step counts as the fixed non-zero seed.
  std::uint32_t DerivePrivateStream() {
    const std::uint32_t advanced = NonZeroSeed(Draw());
    return NonZeroSeed(Xorshift32(advanced));
  }
};

// The engine reseeds with round("Chaos Seed") + 0x5EED0000, modulo 2^32.
inline constexpr std::uint32_t BusSeedFromParam(std::int32_t roundedSeed) {
  return static_cast<std::uint32_t>(roundedSeed) + 0x5EED0000u;
}

}  // namespace vrindles
