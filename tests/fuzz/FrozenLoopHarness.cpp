// The frozen-loop targets: an input either is refused by the reader or gives
// a loop that saves back to the very same bytes and then plays (sometimes
// after a rate conversion) with finite, bounded output and every head reading
// inside its ring.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "FloatingPointMode.h"
#include "FrozenBlobLayout.h"
#include "FrozenRecipe.h"
#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "LoopsMode.h"

namespace kadrune_fuzz {

namespace {

using vrindles::LoopsMode;

// A ring holds at most 64; the heads' gains and the shifter pair stay well
// below this on any accepted loop.
constexpr float kLevelBound = 2048.0f;

std::uint32_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  const std::size_t step = size / 64 + 1;
  for (std::size_t i = 0; i < size; i += step) h = (h ^ data[i]) * 16777619u;
  return h == 0 ? 1u : h;
}

void Play(std::unique_ptr<LoopsMode> loop, std::uint32_t flavour) {
  kadrune_test::LoopDriverSettings s;
  s.chaos = (flavour & 1u) != 0 ? 1.0 : 0.3;
  s.gridDivision = (flavour & 2u) != 0 ? 300 : 0;
  s.lfoMotion = (flavour & 4u) != 0;
  s.mono = (flavour & 8u) != 0;
  s.macro = (flavour & 16u) != 0 ? 0.02 : 0.5;
  s.voices = 1 + static_cast<int>((flavour >> 5) % 6u);
  kadrune_test::LoopDriver driver(std::move(loop), s, flavour);
  const LoopsMode& l = driver.looper();
  const double ring = static_cast<double>(l.ringSize_);
  for (int i = 0; i < 400; ++i) {
    float left = 0.0f;
    float right = 0.0f;
    driver.StepOwn(left, right);
    KADRUNE_FUZZ_CHECK(std::fabs(left) <= kLevelBound && std::fabs(right) <= kLevelBound);
    const double oldest = std::max(0.0, l.written_ - ring);
    const double newest = std::max(0.0, l.written_ - 1.0);
    for (const LoopsMode::Head& head : l.heads_) {
      KADRUNE_FUZZ_CHECK(head.readPos >= oldest && head.readPos <= newest);
    }
  }
}

void CheckFrozenBlob(const std::uint8_t* data, std::size_t size) {
  kadrune_platform::ScopedFlushDenormals ftz;
  std::unique_ptr<LoopsMode> loop = LoopsMode::LoadFrozen(data, size);
  if (!loop) return;
  const std::vector<std::uint8_t> again = loop->SaveFrozen();
  KADRUNE_FUZZ_CHECK(again.size() == size && std::memcmp(again.data(), data, size) == 0);
  const std::uint32_t flavour = Hash(data, size);
  // A conversion reads every ring sample again: one loop in 32 is enough of them.
  if ((flavour >> 12) % 32u == 0) loop->ChangeSampleRate((flavour >> 16) % 2u == 0 ? 8001.0 : 11025.0);
  Play(std::move(loop), flavour);
}

}  // namespace

void RunLoadFrozen(const std::uint8_t* data, std::size_t size) { CheckFrozenBlob(data, size); }

void RunFrozenRecipe(const std::uint8_t* data, std::size_t size) {
  static RecipeExpander expander;
  const std::span<const std::uint8_t> blob = expander.Expand(data, size);
  CheckFrozenBlob(blob.data(), blob.size());
}

std::vector<Bytes> FrozenSeedBlobs() {
  kadrune_platform::ScopedFlushDenormals ftz;
  std::vector<Bytes> blobs;
  for (int v = 0; v <= kadrune_test::kSeedVariants; ++v) {
    std::unique_ptr<LoopsMode> m;
    if (v < kadrune_test::kSeedVariants) {
      m = kadrune_test::MakeFrozenLooper(kRecipeRate, v);
    } else {
      // A loop converted from another rate.
      m = kadrune_test::MakeFrozenLooper(11025.0, 1);
      if (m) m->ChangeSampleRate(kRecipeRate);
    }
    KADRUNE_FUZZ_CHECK(m != nullptr);
    blobs.push_back(m->SaveFrozen());
    KADRUNE_FUZZ_CHECK(LoopsMode::LoadFrozen(blobs.back().data(), blobs.back().size()) != nullptr);
  }
  return blobs;
}

std::vector<Bytes> FrozenRecipeSeeds() {
  const FrozenRecipe& recipe = FrozenRecipe::Get();
  const kadrune_test::FrozenBlobLayout& layout = recipe.Layout();
  std::vector<Bytes> seeds;
  for (const Bytes& blob : FrozenSeedBlobs()) {
    // The audio around where the first heads read and the newest samples of
    // the shifter pair: what a few hundred frames of playback reach first.
    std::vector<FrozenRecipe::Patch> patches;
    for (int h = 0; h < 2; ++h) {
      const double readPos = kadrune_test::GetLE<double>(blob, layout.Field("head[" + std::to_string(h) + "].readPos").offset);
      const auto start = static_cast<std::uint32_t>(static_cast<std::uint64_t>(readPos) % layout.n);
      patches.push_back({FrozenRecipe::kRingL, start, 64});
      patches.push_back({FrozenRecipe::kRingR, start, 64});
    }
    for (int r = 0; r < 2; ++r) {
      const std::string p = "repitch[" + std::to_string(r) + "].";
      const auto write = kadrune_test::GetLE<std::int32_t>(blob, layout.Field(p + "writeIndex_").offset);
      const auto start = static_cast<std::uint32_t>((static_cast<std::int64_t>(write) + static_cast<std::int64_t>(layout.m) - 32) %
                                                    static_cast<std::int64_t>(layout.m));
      patches.push_back({r == 0 ? FrozenRecipe::kPair0 : FrozenRecipe::kPair1, start, 32});
    }
    seeds.push_back(recipe.Compact(blob, patches));
  }
  return seeds;
}

}  // namespace kadrune_fuzz
