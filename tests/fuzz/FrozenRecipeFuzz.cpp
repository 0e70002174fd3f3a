// libFuzzer target for the frozen-loop blob reader, fed recipes: the fields
// of a blob at 8000 Hz and a few patches of its ring audio (FrozenRecipe.h),
// expanded to the full blob before the checks of FrozenLoopHarness.cpp. A recipe is
// a few kilobytes, so mutations land on fields instead of audio, and each run
// costs one pass of the reader over the rings rather than libFuzzer's work on
// megabytes of input.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BlobFieldEdits.h"
#include "FrozenRecipe.h"
#include "FuzzTargets.h"

using kadrune_fuzz::FrozenRecipe;
using kadrune_test::BlobField;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrune_fuzz::RunFrozenRecipe(data, size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  const FrozenRecipe& recipe = FrozenRecipe::Get();
  const kadrune_test::FrozenBlobLayout& layout = recipe.Layout();
  std::mt19937 rng(seed);
  const unsigned choice = rng() % 8u;
  if (size < recipe.FieldBytes() || choice < 3) return LLVMFuzzerMutate(data, size, maxSize);
  if (choice < 6) {
    // One to three fields set to an edge of some range or next to their value.
    const unsigned edits = 1 + rng() % 3u;
    for (unsigned e = 0; e < edits; ++e) {
      const BlobField& f = layout.fields[rng() % layout.fields.size()];
      uint8_t* at = data + recipe.RecipeOffset(f.offset);
      kadrune_fuzz::WriteField(at, f.kind, kadrune_fuzz::EdgeValue(rng, f.kind, kadrune_fuzz::ReadField(at, f.kind), layout));
    }
    return size;
  }
  // A patch of one sample at the edge of its bound, added after the fields.
  const size_t patch = FrozenRecipe::kPatchHeaderBytes + 4;
  if (size + patch > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
  const int vector = static_cast<int>(rng() % FrozenRecipe::kVectors);
  const uint32_t start = static_cast<uint32_t>(rng() % recipe.VectorLength(vector));
  const float v = kadrune_fuzz::EdgeSample(rng);
  std::memmove(data + recipe.FieldBytes() + patch, data + recipe.FieldBytes(), size - recipe.FieldBytes());
  uint8_t* p = data + recipe.FieldBytes();
  p[0] = static_cast<uint8_t>(vector);
  std::memcpy(p + 1, &start, 4);
  p[5] = 1;
  std::memcpy(p + 6, &v, 4);
  return size + patch;
}
