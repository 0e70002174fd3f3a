// What the fuzz targets found, kept: every target's checks run over its seeds
// and over the inputs in regressions/<target>/ (each one an input that once
// made a target fail), in the ordinary build and under the sanitizers, and each
// fault has a case of its own below. A failing check stops the process with
// the check's text, as it does under the fuzzer.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FrozenBlobLayout.h"
#include "FuzzTargets.h"
#include "LoopsMode.h"

namespace {

namespace fs = std::filesystem;
using kadrune_fuzz::Bytes;

std::vector<fs::path> KeptInputs(const std::string& target) {
  std::vector<fs::path> paths;
  const fs::path dir = fs::path(KADRUNE_FUZZ_REGRESSIONS_DIR) / target;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  return paths;
}

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Replay(const std::string& target, void (*run)(const std::uint8_t*, std::size_t)) {
  const std::vector<Bytes> seeds = kadrune_fuzz::SeedsFor(target);
  ASSERT_FALSE(seeds.empty());
  for (const Bytes& seed : seeds) run(seed.data(), seed.size());
  for (const fs::path& path : KeptInputs(target)) {
    SCOPED_TRACE(path.string());
    const Bytes input = ReadAll(path);
    run(input.data(), input.size());
  }
}

}  // namespace

TEST(FuzzReplay, LoadFrozen) { Replay("load_frozen", &kadrune_fuzz::RunLoadFrozen); }
TEST(FuzzReplay, FrozenRecipe) { Replay("frozen_recipe", &kadrune_fuzz::RunFrozenRecipe); }
TEST(FuzzReplay, StateChunk) { Replay("state_chunk", &kadrune_fuzz::RunStateChunk); }
TEST(FuzzReplay, PresetFile) { Replay("preset_file", &kadrune_fuzz::RunPresetFile); }

// A head's speed, level and pan of its last frame start the tail of a segment
// that a retrigger cuts short. A blob that carried them far out of range was
// accepted, and its loop played at 1e13 as soon as the grid retriggered a head.
TEST(FuzzRegression, LoadedHeadsKeepTheSpeedLevelAndPanOfTheirLastFrameInRange) {
  const Bytes seed = kadrune_fuzz::FrozenSeedBlobs().front();
  const kadrune_test::FrozenBlobLayout layout(8000.0);
  const double rate = kadrune_test::GetLE<double>(seed, layout.Field("head[2].rateMagnitude").offset);
  struct Case {
    const char* field;
    double value;
    bool accepted;
  };
  const Case cases[] = {
      {"levelNow", 1.0, true},           {"levelNow", 0.0, true},
      {"levelNow", 1.0000001, false},    {"levelNow", -1.0000001, false},
      {"levelNow", 416002.0, false},     {"levelNow", 281474976710657.0, false},
      {"panNow", 1.0, true},             {"panNow", -1.0, true},
      {"panNow", 1.5, false},            {"panNow", -1.5, false},
      {"speedNow", rate, true},          {"speedNow", -rate, true},
      {"speedNow", rate + 1e-9, false},  {"speedNow", -17.0, false},
  };
  ASSERT_NE(vrindles::LoopsMode::LoadFrozen(seed.data(), seed.size()), nullptr);
  for (const Case& c : cases) {
    Bytes blob = seed;
    kadrune_test::PutLE<double>(blob, layout.Field(std::string("head[2].") + c.field).offset, c.value);
    EXPECT_EQ(vrindles::LoopsMode::LoadFrozen(blob.data(), blob.size()) != nullptr, c.accepted)
        << c.field << " = " << c.value;
  }
}
