/*
 * Maps a target's exact name to its seed builder, which runs anew on each call since nothing is
 * cached here.
 */
#include "FuzzTargets.h"

namespace kadrune_fuzz {

std::vector<Bytes> SeedsFor(const std::string& target) {
  if (target == "load_frozen") return FrozenSeedBlobs();
  if (target == "frozen_recipe") return FrozenRecipeSeeds();
  if (target == "state_chunk") return StateChunkSeeds();
  if (target == "preset_file") return PresetFileSeeds();
  return {};
}

}  // namespace kadrune_fuzz
