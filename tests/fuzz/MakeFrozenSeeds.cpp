// Writes the fuzzer's seed corpus: valid frozen-loop blobs at 8 kHz, one per
// seed loop, and one converted to 8 kHz from another rate. Deterministic, so
// the corpus is made at fuzz time instead of being kept in the tree.
//
// Usage: kadrune_frozen_seeds <directory>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FloatingPointMode.h"
#include "FrozenBlobLayout.h"
#include "LoopsMode.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  kadrune_platform::ScopedFlushDenormals ftz;
  const std::string dir = argv[1];
  for (int v = 0; v <= kadrune_test::kSeedVariants; ++v) {
    std::unique_ptr<vrindles::LoopsMode> m;
    if (v < kadrune_test::kSeedVariants) {
      m = kadrune_test::MakeFrozenLooper(8000.0, v);
    } else {
      m = kadrune_test::MakeFrozenLooper(11025.0, 1);
      if (m) m->ChangeSampleRate(8000.0);
    }
    if (!m) {
      std::fprintf(stderr, "seed loop %d never froze\n", v);
      return 1;
    }
    const std::vector<unsigned char> blob = m->SaveFrozen();
    if (vrindles::LoopsMode::LoadFrozen(blob.data(), blob.size()) == nullptr) {
      std::fprintf(stderr, "seed blob %d does not load\n", v);
      return 1;
    }
    const std::string path = dir + "/seed-" + std::to_string(v) + ".blob";
    if (!WriteFile(path, blob)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
