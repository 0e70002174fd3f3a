#pragma once

// The frozen-loop blob's byte layout, written out field by field from the
// format's tables rather than from the codec, so that tests and the fuzzer can
// address any field of a blob by name and check the codec against it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "LoopsMode.h"

namespace kadrune_test {

enum class BlobKind { kU32, kI32, kU64, kBool, kF64 };

struct BlobField {
  std::string name;  // e.g. "written_", "head[2].speed.target", "repitch[1].grainPhase_[0]"
  std::size_t offset = 0;
  BlobKind kind = BlobKind::kU32;
};

std::size_t BlobKindBytes(BlobKind kind);

// Every fixed field of a blob at one sample rate, in order. The ring samples
// are not listed one by one: RingSample and PairSample give their offsets.
struct FrozenBlobLayout {
  explicit FrozenBlobLayout(double sampleRate);

  std::size_t n = 0;         // looper ring length
  std::size_t m = 0;         // pitch-shifter ring length
  std::size_t total = 0;     // blob size
  std::size_t playback = 0;  // start of the playback state
  std::size_t heads = 0;     // start of head 0's record
  std::size_t pair[2] = {};  // start of each shifter record
  std::vector<BlobField> fields;

  // Aborts the test run when the name is unknown.
  const BlobField& Field(std::string_view name) const;
  std::size_t RingSample(int channel, std::size_t index) const;
  std::size_t PairSample(int member, std::size_t index) const;
};

template <typename T>
void PutLE(std::vector<std::uint8_t>& blob, std::size_t offset, T value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) blob[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

template <typename T>
T GetLE(const std::vector<std::uint8_t>& blob, std::size_t offset) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<std::uint64_t>(blob[offset + i]) << (8 * i);
  T value;
  std::memcpy(&value, &bits, sizeof(T));
  return value;
}

// A looper driven the way the engine drives it (one frame per call, the
// routed settings before each frame) with a deterministic stereo input.
struct LoopDriverSettings {
  int voices = 6;
  double octaves = 1.0, reverse = 1.0, reach = 1.0, width = 1.0;
  int octaveDir = 0;
  bool lfoMotion = false;
  bool mono = false;
  bool freeze = true;
  double motionRate = 1.0;
  double macro = 0.3, shape = 0.8;
  double chaos = 0.0;
  // 0: no host grid; otherwise the grid runs with this many samples per division.
  int gridDivision = 0;
};

class LoopDriver {
 public:
  LoopDriver(double sampleRate, const LoopDriverSettings& settings, std::uint32_t chaosSeed = 7);
  // Drives an existing looper (a loaded or converted one) with the same bus.
  LoopDriver(std::unique_ptr<vrindles::LoopsMode> looper, const LoopDriverSettings& settings,
             std::uint32_t chaosSeed = 7);

  void Route(const LoopDriverSettings& settings);
  // One frame: routing, grid, then Process on the given input, in place.
  void Step(float& left, float& right);
  // One frame of the driver's own input: a noise with a slow swell, or a sine.
  void StepOwn(float& left, float& right);
  void Run(int frames, std::vector<float>* out = nullptr);

  vrindles::LoopsMode& looper() { return *looper_; }
  std::unique_ptr<vrindles::LoopsMode> Release() { return std::move(looper_); }
  vrindles::ChaosBus& bus() { return bus_; }
  // 0 for the noise; otherwise the input is a sine of this frequency.
  double sineHz = 0.0;

 private:
  std::unique_ptr<vrindles::LoopsMode> looper_;
  vrindles::ChaosBus bus_{1};
  LoopDriverSettings settings_;
  std::uint32_t noise_ = 12345;
  std::uint64_t frame_ = 0;
};

// Seed loops: a looper frozen under one of several settings, at any rate.
//  0: chaos 0, no grid (a loop that continues bit for bit)
//  1: chaos 1 and short segments, saved while a head plays through the pitch shifter pair
//  2: LFO motion, octaves down, mono voices, a running grid
//  3: chaos 1 with a grid, saved while a retriggered head's hold fade runs
constexpr int kSeedVariants = 4;
std::unique_ptr<vrindles::LoopsMode> MakeFrozenLooper(double sampleRate, int variant);
LoopDriverSettings SeedSettings(int variant);

}  // namespace kadrune_test
