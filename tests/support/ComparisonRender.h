#pragma once

#include <utility>
#include <vector>

// One render through the engine, described without the engine's types, so
// that the engine built with its own maths and the engine built with the
// standard library's (namespace vrindles_ref, see tests/CMakeLists.txt) can
// be run side by side in one program.
namespace kadrune_compare {

struct Job {
  double sampleRate = 48000.0;
  double bpm = 120.0;
  double startBeat = 0.0;
  int block = 512;
  // Parameter index and plain value, set before every block.
  std::vector<std::pair<int, double>> params;
  const float* inL = nullptr;
  const float* inR = nullptr;
  int frames = 0;
};

struct Render {
  std::vector<float> left, right;
};

}  // namespace kadrune_compare

namespace vrindles {
kadrune_compare::Render RenderForComparison(const kadrune_compare::Job& job);
}
namespace vrindles_ref {
kadrune_compare::Render RenderForComparison(const kadrune_compare::Job& job);
}
