#pragma once

#include <cstdint>
#include <vector>

namespace kadrune_test {

// A two-bar drum groove in eighths: sine-sweep kicks, snares of tone and
// band-limited noise, and quiet hats on every eighth, slightly right. Every
// hit rises over 2 ms and overlaps the tails of the ones before, so the
// material itself has no sample-to-sample steps: a step in what a processor
// makes of it is the processor's own.
struct DrumGroove {
  double sampleRate = 48000.0;
  double bpm = 120.0;
  std::uint32_t seed = 0x1234567u;

  // Renders frames of the groove from its first downbeat.
  void Render(int frames, std::vector<float>& left, std::vector<float>& right) const;
};

}  // namespace kadrune_test
