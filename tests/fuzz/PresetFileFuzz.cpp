// libFuzzer target for user preset files (PresetFileHarness.cpp).

#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrune_fuzz::RunPresetFile(data, size);
  return 0;
}
