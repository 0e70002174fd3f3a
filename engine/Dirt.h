#pragma once

#include "ChaosBus.h"

namespace vrindles {

// Pass-through stand-in until the real stage lands.
class Dirt {
 public:
  void Init(double) {}
  void Process(float*, float*, int, ChaosBus&) {}
};

}  // namespace vrindles
