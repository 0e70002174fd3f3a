// libFuzzer target for the frozen-loop blob reader, fed raw bytes.
//
// Every input goes to LoopsMode::LoadFrozen as it is (see FrozenLoopHarness.cpp).
// Blobs are megabytes of ring samples around a few kilobytes of fields, so a
// custom mutator aims most mutations at the fields, by name and kind from the
// format's layout, and leaves the rest to libFuzzer's own mutations. The
// recipe target reaches the same checks thousands of times faster; this one
// keeps the reader honest about inputs of any shape.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "BlobFieldEdits.h"
#include "FrozenBlobLayout.h"
#include "FuzzTargets.h"
#include "FrozenRecipe.h"

using kadrune_test::BlobField;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrune_fuzz::RunLoadFrozen(data, size);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  const kadrune_test::FrozenBlobLayout& layout = kadrune_fuzz::FrozenRecipe::Get().Layout();
  std::mt19937 rng(seed);
  const unsigned choice = rng() % 16u;
  if (size != layout.total || choice == 0) return LLVMFuzzerMutate(data, size, maxSize);
  if (choice < 10) {
    // One to three fields set to an edge of some range or next to their value.
    const unsigned edits = 1 + rng() % 3u;
    for (unsigned e = 0; e < edits; ++e) {
      const BlobField& f = layout.fields[rng() % layout.fields.size()];
      kadrune_fuzz::WriteField(data + f.offset, f.kind,
                               kadrune_fuzz::EdgeValue(rng, f.kind, kadrune_fuzz::ReadField(data + f.offset, f.kind), layout));
    }
    return size;
  }
  if (choice < 14) {
    // libFuzzer's own mutations over the fields after the rings.
    const size_t start = layout.playback;
    return start + LLVMFuzzerMutate(data + start, size - start, maxSize - start);
  }
  const float v = kadrune_fuzz::EdgeSample(rng);
  const size_t at = (rng() % 2u) == 0 ? layout.RingSample(static_cast<int>(rng() % 2u), rng() % layout.n)
                                      : layout.PairSample(static_cast<int>(rng() % 2u), rng() % layout.m);
  std::memcpy(data + at, &v, 4);
  return size;
}
