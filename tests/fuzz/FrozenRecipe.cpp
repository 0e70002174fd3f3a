#include "FrozenRecipe.h"

#include <cstring>

namespace kadrune_fuzz {

const FrozenRecipe& FrozenRecipe::Get() {
  static const FrozenRecipe recipe;
  return recipe;
}

FrozenRecipe::FrozenRecipe() : layout_(kRecipeRate) {
  // A float vector's samples follow its count field.
  samplesAt_[0] = layout_.RingSample(0, 0);
  samplesAt_[1] = layout_.RingSample(1, 0);
  samplesAt_[2] = layout_.PairSample(0, 0);
  samplesAt_[3] = layout_.PairSample(1, 0);
  length_[0] = length_[1] = layout_.n;
  length_[2] = length_[3] = layout_.m;
  std::size_t at = 0;
  for (int v = 0; v <= kVectors; ++v) {
    const std::size_t end = v < kVectors ? samplesAt_[v] : layout_.total;
    stretchAt_[v] = at;
    stretchBytes_[v] = end - at;
    fieldBytes_ += end - at;
    if (v < kVectors) at = end + 4 * length_[v];
  }
}

void FrozenRecipe::Expand(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& blob) const {
  blob.clear();
  blob.reserve(layout_.total + 256);
  std::size_t read = 0;
  for (int v = 0; v <= kVectors; ++v) {
    const std::size_t want = stretchBytes_[v];
    const std::size_t take = size - read < want ? size - read : want;
    blob.insert(blob.end(), data + read, data + read + take);
    read += take;
    if (take < want) return;  // cut off inside this stretch
    if (v < kVectors) blob.resize(blob.size() + 4 * length_[v], 0);
  }

  std::size_t p = fieldBytes_;
  for (int k = 0; k < kMaxPatches && size - p >= kPatchHeaderBytes; ++k) {
    const unsigned target = data[p] % 8u;
    std::uint32_t start = 0;
    std::memcpy(&start, data + p + 1, 4);
    const unsigned count = data[p + 5];
    p += kPatchHeaderBytes;
    if (target < kVectors) {
      const std::size_t length = length_[target];
      for (unsigned i = 0; i < count && size - p >= 4; ++i, p += 4) {
        const std::size_t index = (static_cast<std::size_t>(start) + i) % length;
        std::memcpy(blob.data() + samplesAt_[target] + 4 * index, data + p, 4);
      }
    } else if (target == kTrailing) {
      const std::size_t take = size - p < count ? size - p : count;
      blob.insert(blob.end(), data + p, data + p + take);
      p += take;
    }
  }
}

std::vector<std::uint8_t> FrozenRecipe::Compact(const std::vector<std::uint8_t>& blob,
                                                const std::vector<Patch>& patches) const {
  std::vector<std::uint8_t> out;
  if (blob.size() != layout_.total) return out;
  for (int v = 0; v <= kVectors; ++v) {
    out.insert(out.end(), blob.begin() + static_cast<std::ptrdiff_t>(stretchAt_[v]),
               blob.begin() + static_cast<std::ptrdiff_t>(stretchAt_[v] + stretchBytes_[v]));
  }
  for (const Patch& patch : patches) {
    out.push_back(patch.target);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(patch.start >> (8 * i)));
    out.push_back(patch.count);
    if (patch.target >= kVectors) continue;
    const std::size_t length = length_[patch.target];
    for (unsigned i = 0; i < patch.count; ++i) {
      const std::size_t at = SampleOffset(patch.target, (static_cast<std::size_t>(patch.start) + i) % length);
      out.insert(out.end(), blob.begin() + static_cast<std::ptrdiff_t>(at),
                 blob.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
  }
  return out;
}

std::size_t FrozenRecipe::RecipeOffset(std::size_t blobOffset) const {
  std::size_t dropped = 0;
  for (int v = 0; v <= kVectors; ++v) {
    if (blobOffset < stretchAt_[v] + stretchBytes_[v]) return blobOffset - dropped;
    if (v < kVectors) dropped += 4 * length_[v];
  }
  return blobOffset - dropped;
}

}  // namespace kadrune_fuzz
