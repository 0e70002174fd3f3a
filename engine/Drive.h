#pragma once

namespace vrindles {

// Pass-through stand-in until the real stage lands.
class Drive {
 public:
  void SetSampleRate(double) {}
  void Reset() {}
  void Process(float*, float*, int) {}
};

}  // namespace vrindles
