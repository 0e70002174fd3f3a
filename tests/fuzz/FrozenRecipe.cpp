/*
 * Converts between a full blob and its recipe by treating the blob as five field stretches with
 * four sample vectors between them. The FrozenRecipe constructor computes that map once, and
 * Compact, RecipeOffset and the expander all rely on it. Expand lays the recipe's fields over a
 * buffer already full of noise, then applies the patches and remembers the samples they touched,
 * which the next call resets first.
 */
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
  // Needs the vectors in ascending blob order, or end - at would wrap. With samples at 100 and a
  // length of 10, the first stretch is bytes 0 to 99 and the next starts at 140.
  for (int v = 0; v <= kVectors; ++v) {
    const std::size_t end = v < kVectors ? samplesAt_[v] : layout_.total;
    stretchAt_[v] = at;
    stretchBytes_[v] = end - at;
    fieldBytes_ += end - at;
    if (v < kVectors) at = end + 4 * length_[v];
  }
}

// Must depend on nothing but v and index, because Expand recomputes it to restore patched samples.
float FrozenRecipe::Noise(int v, std::size_t index) {
  // A hash of the position, within a quarter of full scale.
  std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u ^ (static_cast<std::uint32_t>(v) * 0x9E3779B9u + 0x85EBCA6Bu);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  // The top 24 bits fit a float exactly, so the result lies from -0.25 up to but not including
  // 0.25.
  return (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.5f;
}

std::vector<std::uint8_t> FrozenRecipe::Compact(const std::vector<std::uint8_t>& blob,
                                                const std::vector<Patch>& patches) const {
  std::vector<std::uint8_t> out;
  // The stretch offsets hold for this one size, so any other blob gives an empty recipe.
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
    // Meant for offsets of field bytes, not audio. If 40 audio bytes follow a first stretch of
    // 100, blob offset 150 lies in the second stretch and maps to 110.
    if (blobOffset < stretchAt_[v] + stretchBytes_[v]) return blobOffset - dropped;
    if (v < kVectors) dropped += 4 * length_[v];
  }
  return blobOffset - dropped;
}

RecipeExpander::RecipeExpander() : recipe_(FrozenRecipe::Get()) {
  // Room for the blob and for every byte the patches may append after it.
  buffer_.assign(recipe_.layout_.total + FrozenRecipe::kMaxPatches * 255, 0);
  for (int v = 0; v < FrozenRecipe::kVectors; ++v) {
    for (std::size_t i = 0; i < recipe_.length_[v]; ++i) {
      const float x = FrozenRecipe::Noise(v, i);
      std::memcpy(buffer_.data() + recipe_.SampleOffset(v, i), &x, 4);
    }
  }
}

std::span<const std::uint8_t> RecipeExpander::Expand(const std::uint8_t* data, std::size_t size) {
  // Fields need no such reset: a full recipe overwrites them all, and a short one returns a span
  // that ends before the stale bytes. A sample listed twice just gets the same noise again.
  for (const auto& [v, i] : patched_) {
    const float x = FrozenRecipe::Noise(v, i);
    std::memcpy(buffer_.data() + recipe_.SampleOffset(v, i), &x, 4);
  }
  patched_.clear();

  std::size_t read = 0;
  for (int v = 0; v <= FrozenRecipe::kVectors; ++v) {
    const std::size_t want = recipe_.stretchBytes_[v];
    const std::size_t take = size - read < want ? size - read : want;
    std::memcpy(buffer_.data() + recipe_.stretchAt_[v], data + read, take);
    read += take;
    // Cut off inside this stretch.
    if (take < want) return {buffer_.data(), recipe_.stretchAt_[v] + take};
  }

  std::size_t end = recipe_.layout_.total;
  std::size_t p = recipe_.fieldBytes_;
  // Reaching this point means size is at least fieldBytes_, and p never passes size below, so the
  // unsigned subtraction cannot wrap. Fewer than six leftover bytes end the loop.
  for (int k = 0; k < FrozenRecipe::kMaxPatches && size - p >= FrozenRecipe::kPatchHeaderBytes; ++k) {
    // The modulo gives every byte a meaning: 9 selects vector 1, while 5 to 7 use up only the
    // header.
    const unsigned target = data[p] % 8u;
    std::uint32_t start = 0;
    std::memcpy(&start, data + p + 1, 4);
    const unsigned count = data[p + 5];
    p += FrozenRecipe::kPatchHeaderBytes;
    if (target < FrozenRecipe::kVectors) {
      const int v = static_cast<int>(target);
      const std::size_t length = recipe_.length_[v];
      // A patch that runs out of input keeps the samples it has already written.
      for (unsigned i = 0; i < count && size - p >= 4; ++i, p += 4) {
        const std::size_t index = (static_cast<std::size_t>(start) + i) % length;
        // Copied as raw bits, so a NaN or a subnormal reaches the reader unchanged.
        std::memcpy(buffer_.data() + recipe_.SampleOffset(v, index), data + p, 4);
        patched_.emplace_back(v, index);
      }
    } else if (target == FrozenRecipe::kTrailing) {
      const std::size_t take = size - p < count ? size - p : count;
      // Eight patches of 255 bytes add at most 2040, which the constructor reserved, so the buffer
      // never moves under the returned span.
      std::memcpy(buffer_.data() + end, data + p, take);
      end += take;
      p += take;
    }
  }
  return {buffer_.data(), end};
}

}  // namespace kadrune_fuzz
