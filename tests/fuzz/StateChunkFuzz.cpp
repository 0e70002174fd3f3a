// libFuzzer target for the plug-in's state chunk (StateChunkHarness.cpp).

#include <cstddef>
#include <cstdint>

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrune_fuzz::RunStateChunk(data, size);
  return 0;
}
