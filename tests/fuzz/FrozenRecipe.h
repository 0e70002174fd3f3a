#pragma once

// The compact form in which the structure-aware fuzz targets describe a
// frozen-loop blob at 8000 Hz, the lowest rate a blob may have.
//
// A blob is a few kilobytes of fields around megabytes of ring audio. The
// recipe keeps every field byte (the header, the playback state with its head
// records, the shifter records, the vector counts) in blob order, 3017 bytes,
// and drops the audio: the expansion fills the four float vectors with a quiet
// noise (not silence, so that a gain gone wrong shows in the output), always
// at their proper length, so that a blob keeps its exact size and every later
// check stays within reach. Then come up to eight patches:
//
//   u8 target   0 ringL_, 1 ringR_, 2 and 3 the shifter pair's buffers,
//               4 raw bytes appended after the blob, 5 to 7 nothing
//   u32 start   first sample (modulo the vector's length)
//   u8 count    samples (f32 each, raw bits) or appended bytes that follow
//
// A recipe shorter than the field bytes expands to a blob cut off at the same
// field.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "FrozenBlobLayout.h"

namespace kadrune_fuzz {

inline constexpr double kRecipeRate = 8000.0;

class FrozenRecipe {
 public:
  enum Target : std::uint8_t { kRingL = 0, kRingR = 1, kPair0 = 2, kPair1 = 3, kTrailing = 4 };
  static constexpr int kVectors = 4;
  static constexpr int kMaxPatches = 8;
  static constexpr std::size_t kPatchHeaderBytes = 6;

  struct Patch {
    Target target = kRingL;
    std::uint32_t start = 0;
    std::uint8_t count = 0;
  };

  // The layout at 8000 Hz, made once.
  static const FrozenRecipe& Get();

  const kadrune_test::FrozenBlobLayout& Layout() const { return layout_; }
  std::size_t FieldBytes() const { return fieldBytes_; }
  std::size_t VectorLength(int v) const { return length_[v]; }

  // The recipe of a full blob of this layout: its field bytes and the given
  // patches, filled with the blob's own samples.
  std::vector<std::uint8_t> Compact(const std::vector<std::uint8_t>& blob, const std::vector<Patch>& patches) const;

  // Where the field at this blob offset sits in a recipe.
  std::size_t RecipeOffset(std::size_t blobOffset) const;
  // The blob offset of sample `index` of vector v.
  std::size_t SampleOffset(int v, std::size_t index) const { return samplesAt_[v] + 4 * index; }
  // The noise sample the expansion puts at `index` of vector v.
  static float Noise(int v, std::size_t index);

 private:
  friend class RecipeExpander;
  FrozenRecipe();

  kadrune_test::FrozenBlobLayout layout_;
  std::size_t fieldBytes_ = 0;
  // Blob offset of each vector's first sample and its length in samples.
  std::size_t samplesAt_[kVectors] = {};
  std::size_t length_[kVectors] = {};
  // The field stretches between the vectors: blob start and length.
  std::size_t stretchAt_[kVectors + 1] = {};
  std::size_t stretchBytes_[kVectors + 1] = {};
};

// Expands recipes into one blob buffer it keeps, so that a recipe costs its
// field bytes and patches rather than megabytes of writing: the vectors'
// noise is laid down once, and the samples a recipe patched are put back
// before the next one.
class RecipeExpander {
 public:
  RecipeExpander();
  // The blob the recipe stands for; valid until the next call.
  std::span<const std::uint8_t> Expand(const std::uint8_t* data, std::size_t size);

 private:
  const FrozenRecipe& recipe_;
  std::vector<std::uint8_t> buffer_;
  // Vector and sample index of every sample the last recipe patched.
  std::vector<std::pair<int, std::size_t>> patched_;
};

}  // namespace kadrune_fuzz
