#pragma once

#include "ModeProcessor.h"

namespace vrindles {

// Pass-through stand-in until the real processor lands.
class EchoMode : public ModeProcessor {
 public:
  void Init(double, int) override {}
  void Reset() override {}
  void SetMacros(double, double) override {}
  void Process(float*, float*, int, ChaosBus&) override {}
  void SetTimePlain(double) override {}
  void SetGrid(const GridInfo&) override {}
};

}  // namespace vrindles
