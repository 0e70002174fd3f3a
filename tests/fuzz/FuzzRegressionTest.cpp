// Runs every fuzz target's checks over its seeds and over the inputs kept in
// regressions/<target>/ (each one an input that once made a target fail), in
// the ordinary build and under the sanitizers. A failing check stops the
// process with the check's text, as it does under the fuzzer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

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
