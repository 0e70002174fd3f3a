#pragma once

// The fuzz targets as plain functions, so that the libFuzzer entry points and
// the replay test run the same checks, and their seed inputs, made at run
// time from the code itself rather than kept in the tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kadrune_fuzz {

using Bytes = std::vector<std::uint8_t>;

// The frozen-loop blob reader, fed a whole blob.
void RunLoadFrozen(const std::uint8_t* data, std::size_t size);
// The same reader, fed a recipe (FrozenRecipe.h) that expands to a blob.
void RunFrozenRecipe(const std::uint8_t* data, std::size_t size);
// The plug-in's state chunk reader (StateChunkHarness.cpp tells the input's form).
void RunStateChunk(const std::uint8_t* data, std::size_t size);
// A user preset file, read and imported through the preset bar.
void RunPresetFile(const std::uint8_t* data, std::size_t size);

// Real frozen loops at 8000 Hz, saved as blobs.
std::vector<Bytes> FrozenSeedBlobs();
std::vector<Bytes> FrozenRecipeSeeds();
std::vector<Bytes> StateChunkSeeds();
std::vector<Bytes> PresetFileSeeds();

// The seeds of a target by its name ("load_frozen", "frozen_recipe",
// "state_chunk", "preset_file"); empty for an unknown name.
std::vector<Bytes> SeedsFor(const std::string& target);

}  // namespace kadrune_fuzz
