// libFuzzer target for the frozen-loop blob reader.
//
// Every input goes to LoopsMode::LoadFrozen. An accepted loop must save back to
// the very same bytes, and must then play (sometimes after a rate conversion)
// with finite, bounded output and every head reading inside its ring.
//
// Blobs are megabytes of ring samples around a few kilobytes of fields, so a
// custom mutator aims most mutations at the fields, by name and kind from the
// format's layout, and leaves the rest to libFuzzer's own mutations.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "FloatingPointMode.h"
#include "FrozenBlobLayout.h"
#include "LoopsMode.h"

using kadrune_test::BlobField;
using kadrune_test::BlobKind;
using kadrune_test::FrozenBlobLayout;
using vrindles::LoopsMode;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// A ring holds at most 64; see the bound in the blob tests.
constexpr float kLevelBound = 2048.0f;

const FrozenBlobLayout& Layout() {
  static const FrozenBlobLayout layout(8000.0);
  return layout;
}

std::uint32_t Hash(const uint8_t* data, size_t size) {
  std::uint32_t h = 2166136261u;
  const size_t step = size / 64 + 1;
  for (size_t i = 0; i < size; i += step) h = (h ^ data[i]) * 16777619u;
  return h == 0 ? 1u : h;
}

void Play(LoopsMode& m, std::uint32_t flavour) {
  kadrune_test::LoopDriverSettings s;
  s.chaos = (flavour & 1u) != 0 ? 1.0 : 0.3;
  s.gridDivision = (flavour & 2u) != 0 ? 300 : 0;
  s.lfoMotion = (flavour & 4u) != 0;
  s.mono = (flavour & 8u) != 0;
  s.macro = (flavour & 16u) != 0 ? 0.02 : 0.5;
  s.voices = 1 + static_cast<int>((flavour >> 5) % 6u);
  kadrune_test::LoopDriver driver(std::make_unique<LoopsMode>(std::move(m)), s, flavour);
  const LoopsMode& l = driver.looper();
  const double ring = static_cast<double>(l.ringSize_);
  for (int i = 0; i < 400; ++i) {
    float left = 0.0f;
    float right = 0.0f;
    driver.StepOwn(left, right);
    if (!(std::fabs(left) <= kLevelBound && std::fabs(right) <= kLevelBound)) __builtin_trap();
    const double oldest = std::max(0.0, l.written_ - ring);
    const double newest = std::max(0.0, l.written_ - 1.0);
    for (const LoopsMode::Head& head : l.heads_) {
      if (!(head.readPos >= oldest && head.readPos <= newest)) __builtin_trap();
    }
  }
}

double Edge(std::mt19937& rng, BlobKind kind, double now) {
  const double n = static_cast<double>(Layout().n);
  const double m = static_cast<double>(Layout().m);
  std::uniform_real_distribution<double> any(-2.0, 2.0);
  const double f64[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.9999999999999999, 16.0, 64.0, 1e-300, 281474976710656.0,
                        281474976710657.0, -281474976710656.0, 1e300, std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        now + 1.0, now - 1.0, now * (1.0 + 1e-12), now * (1.0 - 1e-12), now * 2.0, now * 0.5,
                        now * 24.0, -now, n, m, any(rng)};
  const double ints[] = {0.0, 1.0, -1.0, 2147483647.0, -2147483648.0, n, n - 1.0, m, m - 1.0, now + 1.0,
                         now - 1.0, now * 2.0, 128016.0, 128017.0, 8000.0, 8001.0};
  switch (kind) {
    case BlobKind::kF64:
      return f64[rng() % (sizeof f64 / sizeof f64[0])];
    case BlobKind::kBool:
      return static_cast<double>(rng() % 3u);
    default:
      return ints[rng() % (sizeof ints / sizeof ints[0])];
  }
}

void Write(uint8_t* data, const BlobField& f, double v) {
  std::uint64_t bits = 0;
  switch (f.kind) {
    case BlobKind::kF64:
      std::memcpy(&bits, &v, 8);
      break;
    case BlobKind::kI32:
      bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::fmin(std::fmax(v, -2147483648.0), 2147483647.0)));
      break;
    case BlobKind::kU32:
      bits = static_cast<std::uint32_t>(std::fmin(std::fabs(v), 4294967295.0));
      break;
    case BlobKind::kU64:
      bits = static_cast<std::uint64_t>(std::fmin(std::fabs(v), 1.8e19));
      break;
    case BlobKind::kBool:
      bits = static_cast<std::uint64_t>(v);
      break;
  }
  for (size_t i = 0; i < kadrune_test::BlobKindBytes(f.kind); ++i) {
    data[f.offset + i] = static_cast<uint8_t>(bits >> (8 * i));
  }
}

double Read(const uint8_t* data, const BlobField& f) {
  std::uint64_t bits = 0;
  for (size_t i = 0; i < kadrune_test::BlobKindBytes(f.kind); ++i) {
    bits |= static_cast<std::uint64_t>(data[f.offset + i]) << (8 * i);
  }
  switch (f.kind) {
    case BlobKind::kF64: {
      double v;
      std::memcpy(&v, &bits, 8);
      return std::isfinite(v) ? v : 0.0;
    }
    case BlobKind::kI32:
      return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
    default:
      return static_cast<double>(bits);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kadrune_platform::ScopedFlushDenormals ftz;
  std::unique_ptr<LoopsMode> loop = LoopsMode::LoadFrozen(data, size);
  if (!loop) return 0;
  const std::vector<uint8_t> again = loop->SaveFrozen();
  if (again.size() != size || std::memcmp(again.data(), data, size) != 0) __builtin_trap();
  const std::uint32_t flavour = Hash(data, size);
  if ((flavour >> 12) % 8u == 0) loop->ChangeSampleRate((flavour >> 16) % 2u == 0 ? 8001.0 : 11025.0);
  Play(*loop, flavour);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  const FrozenBlobLayout& layout = Layout();
  std::mt19937 rng(seed);
  const unsigned choice = rng() % 16u;
  if (size != layout.total || choice == 0) return LLVMFuzzerMutate(data, size, maxSize);
  if (choice < 10) {
    // One to three fields set to an edge of some range or next to their value.
    const unsigned edits = 1 + rng() % 3u;
    for (unsigned e = 0; e < edits; ++e) {
      const BlobField& f = layout.fields[rng() % layout.fields.size()];
      Write(data, f, Edge(rng, f.kind, Read(data, f)));
    }
    return size;
  }
  if (choice < 14) {
    // libFuzzer's own mutations over the fields after the rings.
    const size_t start = layout.playback;
    return start + LLVMFuzzerMutate(data + start, size - start, maxSize - start);
  }
  // A ring or shifter sample at the edge of its bound or beyond.
  const float values[] = {64.0f, -64.0f, 64.00001f, 128.0f, -128.0f, 128.00002f, 0.0f, -0.0f, 1e-40f,
                          std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  const float v = values[rng() % (sizeof values / sizeof values[0])];
  const size_t at = (rng() % 2u) == 0 ? layout.RingSample(static_cast<int>(rng() % 2u), rng() % layout.n)
                                      : layout.PairSample(static_cast<int>(rng() % 2u), rng() % layout.m);
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, 4);
  for (size_t i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(bits >> (8 * i));
  return size;
}
