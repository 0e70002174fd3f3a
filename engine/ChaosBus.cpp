#include "ChaosBus.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

void ChaosBus::StepWalks(double sampleRate) {
  const double dt = static_cast<double>(kWalkInterval) / sampleRate;
  // The spread per second is the same at every rate: size grows with sqrt(dt).
  const double size = 0.5 * std::sqrt(std::max(dt, 0.0));
  for (ChaosChannel& ch : channels) {
    const std::uint32_t x = Draw();
    const double step = (static_cast<double>(x) * 0x1p-31 - 1.0) * size;
    ch.walk = std::clamp(ch.walk + step, -1.0, 1.0);
    ch.smooth.target = ch.walk;
    ch.smooth.Advance(dt);
  }
}

}  // namespace vrindles
