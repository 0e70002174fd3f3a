#include "ComparisonRender.h"

#include <algorithm>
#include <memory>

#include "FpEnv.h"
#include "VrindlesEngine.h"

namespace vrindles {

// As a host plays: parameters, tempo and a running position before every
// block. Compiled once with the engine's maths and once, renamed, with the
// standard library's.
kadrune_compare::Render RenderForComparison(const kadrune_compare::Job& job) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto engine = std::make_unique<VrindlesEngine>();
  for (const auto& [p, v] : job.params) engine->SetParam(static_cast<WParam>(p), v);
  engine->SetTempo(job.bpm);
  engine->Init(job.sampleRate, job.block);
  kadrune_compare::Render out;
  out.left.resize(static_cast<std::size_t>(job.frames));
  out.right.resize(static_cast<std::size_t>(job.frames));
  for (int i = 0; i < job.frames; i += job.block) {
    const int n = std::min(job.block, job.frames - i);
    for (const auto& [p, v] : job.params) engine->SetParam(static_cast<WParam>(p), v);
    engine->SetTempo(job.bpm);
    engine->SetHostBeatPosition(job.startBeat + i * job.bpm / 60.0 / job.sampleRate);
    const auto at = static_cast<std::size_t>(i);
    engine->Process(job.inL + at, job.inR + at, &out.left[at], &out.right[at], n);
  }
  return out;
}

}  // namespace vrindles
