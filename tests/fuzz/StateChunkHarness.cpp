// The state chunk target: input bytes reach Vrindles::UnserializeState the
// way a host restore, a preset recall or a preset file hands them over.
//
// Input form:
//   u8  flags   bits 0-1: 1 = the chunk head is followed by a well-framed
//               frozen-loop section whose blob is expanded from a recipe
//               (FrozenRecipe.h); otherwise the rest of the input is the whole
//               chunk. Bits 4-7: how many filler bytes precede the chunk, so
//               that it is read at that start position.
//   u16 head    length of the chunk head (with a section only)
//   ...         the chunk, or the chunk head and the recipe
//
// Checks: a rejected chunk changes nothing (the saved state and the state
// generation stay); an accepted one leaves every parameter inside its range
// (stepped ones on their step) with the cache agreeing, reports a position
// inside the chunk, and saves to a state that loads and saves to the same
// bytes; a loop it kept is the loop the chunk ends with.

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "FloatingPointMode.h"
#include "FrozenRecipe.h"
#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "IByteChunk.h"
#include "Params.h"
#include "Vrindles.h"

namespace kadrune_fuzz {

namespace {

constexpr std::uint32_t kTagParams = iplug::FourCC("KDR2");
constexpr std::uint32_t kTagFrozen = iplug::FourCC("KDS1");
constexpr std::size_t kInputHeader = 3;

struct PlugDeleter {
  void operator()(Vrindles* plug) const { delete plug; }
};

void PutU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutF64(Bytes& out, double d) {
  std::uint64_t v = 0;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The parameter part of a chunk holding these values.
Bytes ChunkHead(const std::vector<double>& values) {
  Bytes out;
  PutU32(out, kTagParams);
  PutU32(out, static_cast<std::uint32_t>(values.size()));
  for (double v : values) PutF64(out, v);
  return out;
}

std::vector<double> Defaults() {
  std::vector<double> v;
  for (const vrindles::WParamSpec& spec : vrindles::kSpecs) v.push_back(spec.def);
  return v;
}

// One plug-in for the whole run, prepared at the blob rate so that a loop is
// staged without a rate conversion. No audio ever runs, so what a save writes
// depends only on the last load.
class Harness {
 public:
  Harness() : plug_(static_cast<Vrindles*>(MakePlug(nullptr))) {
    plug_->SetSampleRate(kRecipeRate);
    plug_->SetBlockSize(64);
    plug_->SetChannelConnections(iplug::kInput, 2);
    plug_->SetChannelConnections(iplug::kOutput, 2);
    plug_->OnParamReset(iplug::kReset);
    plug_->OnReset();
    Bytes head = ChunkHead(Defaults());
    PutU32(head, kTagFrozen);
    PutU32(head, 1);
    PutU32(head, 0);
    defaults_.PutBytes(head.data(), static_cast<int>(head.size()));
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    if (size < kInputHeader) return;
    kadrune_platform::ScopedFlushDenormals ftz;
    const unsigned flags = data[0];
    const int filler = static_cast<int>(flags >> 4);
    std::size_t headBytes = static_cast<std::size_t>(data[1]) | (static_cast<std::size_t>(data[2]) << 8);
    const std::uint8_t* body = data + kInputHeader;
    const std::size_t bodyBytes = size - kInputHeader;

    Bytes bytes(static_cast<std::size_t>(filler), 0xA5);
    if ((flags & 3u) == 1u) {
      if (headBytes > bodyBytes) headBytes = bodyBytes;
      bytes.insert(bytes.end(), body, body + headBytes);
      const std::span<const std::uint8_t> blob = expander_.Expand(body + headBytes, bodyBytes - headBytes);
      PutU32(bytes, kTagFrozen);
      PutU32(bytes, 1);
      PutU32(bytes, static_cast<std::uint32_t>(blob.size()));
      bytes.insert(bytes.end(), blob.begin(), blob.end());
    } else {
      bytes.insert(bytes.end(), body, body + bodyBytes);
    }
    iplug::IByteChunk chunk;
    if (!bytes.empty()) chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));

    // Every run starts from the defaults, with nothing staged.
    KADRUNE_FUZZ_CHECK(plug_->UnserializeState(defaults_, 0) == defaults_.Size());
    const iplug::IByteChunk before = Save();
    const std::uint64_t generation = plug_->mStateGeneration.load();

    const int result = plug_->UnserializeState(chunk, filler);
    if (result < 1) {
      KADRUNE_FUZZ_CHECK(result == 0);
      KADRUNE_FUZZ_CHECK(plug_->mStateGeneration.load() == generation);
      KADRUNE_FUZZ_CHECK(Save().IsEqual(before));
      return;
    }
    KADRUNE_FUZZ_CHECK(result <= chunk.Size());
    KADRUNE_FUZZ_CHECK(plug_->mStateGeneration.load() == generation + 1);
    CheckParameters();

    const std::vector<std::uint8_t> pending = plug_->PendingFrozenBlob();
    if (!pending.empty()) {
      // Only the loop the chunk ends with, whole.
      KADRUNE_FUZZ_CHECK(static_cast<std::size_t>(result) >= pending.size() &&
                         std::memcmp(chunk.GetData() + (static_cast<std::size_t>(result) - pending.size()),
                                     pending.data(), pending.size()) == 0);
    }

    const iplug::IByteChunk first = Save();
    KADRUNE_FUZZ_CHECK(plug_->UnserializeState(first, 0) == first.Size());
    CheckParameters();
    KADRUNE_FUZZ_CHECK(Save().IsEqual(first));
  }

 private:
  iplug::IByteChunk Save() const {
    iplug::IByteChunk out;
    KADRUNE_FUZZ_CHECK(plug_->SerializeState(out));
    return out;
  }

  void CheckParameters() const {
    for (int i = 0; i < vrindles::kNumParams; ++i) {
      const iplug::IParam* p = plug_->GetParam(i);
      const double v = p->Value();
      const vrindles::WParamSpec& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
      KADRUNE_FUZZ_CHECK(std::isfinite(v) && v >= spec.min && v <= spec.max);
      KADRUNE_FUZZ_CHECK(v >= p->GetMin() && v <= p->GetMax());
      if (p->GetStepped()) KADRUNE_FUZZ_CHECK(v == std::round(v));
      KADRUNE_FUZZ_CHECK(plug_->mParamCache[static_cast<std::size_t>(i)].load() == v);
    }
  }

  std::unique_ptr<Vrindles, PlugDeleter> plug_;
  iplug::IByteChunk defaults_;
  RecipeExpander expander_;
};

}  // namespace

void RunStateChunk(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  harness.Run(data, size);
}

std::vector<Bytes> StateChunkSeeds() {
  std::vector<Bytes> seeds;
  auto raw = [&seeds](const Bytes& chunk, unsigned filler = 0) {
    Bytes s = {static_cast<std::uint8_t>(filler << 4), 0, 0};
    s.insert(s.end(), chunk.begin(), chunk.end());
    seeds.push_back(s);
  };
  auto withSection = [](Bytes head) {
    PutU32(head, kTagFrozen);
    PutU32(head, 1);
    PutU32(head, 0);
    return head;
  };
  std::vector<double> values = Defaults();
  raw(withSection(ChunkHead(values)));
  raw(withSection(ChunkHead(values)), 4);
  raw(ChunkHead(std::vector<double>(values.begin(), values.begin() + 35)));
  // Older chunks without tags: 27 values, and 29.
  Bytes old;
  for (int i = 0; i < 29; ++i) PutF64(old, values[static_cast<std::size_t>(i)]);
  raw(Bytes(old.begin(), old.begin() + 27 * 8));
  raw(old);
  // A frozen loop with the state that asks for it.
  values[vrindles::kMode] = 2.0;
  values[vrindles::kLoopFreeze] = 1.0;
  values[vrindles::kSaveFrozenAudio] = 1.0;
  const Bytes head = ChunkHead(values);
  const std::vector<Bytes> recipes = FrozenRecipeSeeds();
  for (std::size_t k = 0; k < recipes.size() && k < 2; ++k) {
    Bytes s = {1, static_cast<std::uint8_t>(head.size() & 0xFF), static_cast<std::uint8_t>(head.size() >> 8)};
    s.insert(s.end(), head.begin(), head.end());
    s.insert(s.end(), recipes[k].begin(), recipes[k].end());
    seeds.push_back(s);
  }
  return seeds;
}

}  // namespace kadrune_fuzz
