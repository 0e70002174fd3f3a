#pragma once

#include "ChaosBus.h"
#include "TempoGrid.h"

namespace vrindles {

// The common face of the four mode processors, reached by the engine's
// cross-fade without knowing which mode it drives.
class ModeProcessor {
 public:
  virtual ~ModeProcessor() = default;
  virtual void Init(double sampleRate, int maxBlockSize) = 0;
  virtual void Reset() = 0;
  virtual void SetMacros(double macro, double shape) = 0;
  virtual void Process(float* left, float* right, int frames, ChaosBus& bus) = 0;
  // Seconds for every processor but TremMode, which takes a rate in Hz.
  virtual void SetTimePlain(double value) = 0;
  virtual void SetGrid(const GridInfo& grid) = 0;

 protected:
  ModeProcessor() = default;
  ModeProcessor(const ModeProcessor&) = default;
  ModeProcessor& operator=(const ModeProcessor&) = default;
  ModeProcessor(ModeProcessor&&) noexcept = default;
  ModeProcessor& operator=(ModeProcessor&&) noexcept = default;
};

}  // namespace vrindles
