// Writes a fuzz target's seed corpus. The seeds are made from the code itself
// (real frozen loops, saved states, factory presets) and are deterministic, so
// the corpus is made at fuzz time instead of being kept in the tree.
//
// Usage: kadrune_fuzz_seeds <target> <directory>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzTargets.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> <directory>\n", argv[0]);
    return 2;
  }
  const std::vector<kadrune_fuzz::Bytes> seeds = kadrune_fuzz::SeedsFor(argv[1]);
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds for target '%s'\n", argv[1]);
    return 2;
  }
  for (std::size_t k = 0; k < seeds.size(); ++k) {
    const std::string path = std::string(argv[2]) + "/seed-" + std::to_string(k);
    if (!WriteFile(path, seeds[k])) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
