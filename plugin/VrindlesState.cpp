// The state chunk: every parameter as a plain value, then a framed section
// that may carry the frozen loop's blob. Hosts, factory presets and preset
// files all carry these same bytes, so every byte read here is untrusted.

#include <bit>
#include <cmath>
#include <cstring>

#include "FactoryPresets.h"
#include "Vrindles.h"

static_assert(std::endian::native == std::endian::little, "the state chunk is little-endian");

using iplug::IByteChunk;
using vrindles::kNumParams;
using vrindles::kSpecs;

namespace {

constexpr std::uint32_t kTagParams = iplug::FourCC("KDR2");
constexpr std::uint32_t kTagFrozen = iplug::FourCC("KDS1");
constexpr std::int32_t kFrozenSectionVersion = 1;
// An untagged chunk of exactly this many bytes holds 27 values; any other holds 29.
constexpr std::int64_t kOldShortChunkBytes = 27 * 8;
constexpr std::int64_t kMinChunkBytes = 216;
constexpr std::uint32_t kMinTaggedCount = 35;
constexpr std::uint32_t kMaxBlobBytes = 134217728;

bool PutU32(IByteChunk& chunk, std::uint32_t v) { return chunk.Put(&v) != 0; }
bool PutI32(IByteChunk& chunk, std::int32_t v) { return chunk.Put(&v) != 0; }
bool PutDouble(IByteChunk& chunk, double v) { return chunk.Put(&v) != 0; }

std::uint32_t ReadU32(const IByteChunk& chunk, std::int64_t pos) {
  std::uint32_t v = 0;
  std::memcpy(&v, chunk.GetData() + pos, sizeof v);
  return v;
}

// The chunk of a factory preset row: every value as stored, no blob.
IByteChunk ChunkFromRow(const FactoryPresetRow& row) {
  IByteChunk chunk;
  PutU32(chunk, kTagParams);
  PutI32(chunk, kNumParams);
  for (double v : row.values) PutDouble(chunk, v);
  PutU32(chunk, kTagFrozen);
  PutI32(chunk, kFrozenSectionVersion);
  PutI32(chunk, 0);
  return chunk;
}

}  // namespace

void Vrindles::RegisterFactoryPresets() {
  for (int i = 0; i < NumFactoryPresets(); ++i) {
    const FactoryPresetRow* row = FactoryPresetAt(i);
    MakePresetFromChunk(row->name, ChunkFromRow(*row));
  }
}

bool Vrindles::SerializeState(IByteChunk& chunk) const {
  std::lock_guard<std::recursive_mutex> lock(mStateMutex);
  // The loop is chosen before anything is written: when it cannot be saved,
  // the chunk is left as it was and the host keeps the state it had.
  std::vector<std::uint8_t> blob;
  if (mParamCache[vrindles::kLoopFreeze].load(std::memory_order_relaxed) > 0.5 &&
      mParamCache[vrindles::kSaveFrozenAudio].load(std::memory_order_relaxed) > 0.5) {
    if (mEngine.HasPendingRestore()) {
      // A loaded loop the audio thread has not taken yet: it is the current
      // one, not the loop still playing.
      blob = mPendingFrozen;
    } else {
      vrindles::FrozenSaveResult saved = mEngine.SaveFrozenState();
      // No blob for the loop that plays: any other loop written in its place
      // would replace the user's loop when the project opens again.
      if (saved.failed) return false;
      blob = std::move(saved.blob);
      // A state was loaded or the engine reset and no audio has run since: the
      // loop to save is the one waiting to be applied.
      if (blob.empty() && !mProcessedSinceReset.load(std::memory_order_relaxed)) blob = mPendingFrozen;
    }
  }
  if (blob.size() > static_cast<std::size_t>(0x7FFFFFFF)) return false;

  if (!PutU32(chunk, kTagParams) || !PutI32(chunk, kNumParams)) return false;
  for (int i = 0; i < kNumParams; ++i) {
    // The momentary repeat controls never come back on from a saved state.
    const double v = (i == vrindles::kRepeatHold || i == vrindles::kRepeatLatch)
                         ? 0.0
                         : mParamCache[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    if (!PutDouble(chunk, v)) return false;
  }
  if (!PutU32(chunk, kTagFrozen) || !PutI32(chunk, kFrozenSectionVersion) ||
      !PutI32(chunk, static_cast<std::int32_t>(blob.size()))) {
    return false;
  }
  if (!blob.empty() && chunk.PutBytes(blob.data(), static_cast<int>(blob.size())) == 0) return false;
  return true;
}

int Vrindles::UnserializeState(const IByteChunk& chunk, int startPos) {
  std::lock_guard<std::recursive_mutex> lock(mStateMutex);
  // All arithmetic on positions in 64 bits: counts and lengths come from the chunk.
  const std::int64_t size = chunk.Size();
  const std::int64_t start = startPos;
  if (start < 0 || size - start < kMinChunkBytes || start + 4 > size) return 0;

  std::array<double, kNumParams> table{};
  for (int i = 0; i < kNumParams; ++i) table[static_cast<std::size_t>(i)] = kSpecs[static_cast<std::size_t>(i)].def;

  std::int64_t valuesStart = start;
  std::int64_t count = 0;
  if (ReadU32(chunk, start) == kTagParams) {
    valuesStart = start + 8;
    if (size < valuesStart) return 0;
    const std::uint32_t c = ReadU32(chunk, start + 4);
    if (c < kMinTaggedCount || 8 * static_cast<std::int64_t>(c) > size - valuesStart) return 0;
    count = c;
  } else {
    // Older chunks: no tags; the legacy echo was the only repeat engine then.
    count = size - start == kOldShortChunkBytes ? 27 : 29;
    table[vrindles::kRepeatEngine] = 0.0;
  }

  const std::int64_t readCount = count < kNumParams ? count : kNumParams;
  for (std::int64_t i = 0; i < readCount; ++i) {
    const std::int64_t at = valuesStart + 8 * i;
    if (at + 8 > size) return 0;
    double v = 0.0;
    std::memcpy(&v, chunk.GetData() + at, sizeof v);
    if (!std::isfinite(v)) return 0;
    const vrindles::WParamSpec& spec = kSpecs[static_cast<std::size_t>(i)];
    table[static_cast<std::size_t>(i)] = v < spec.min ? spec.min : (v > spec.max ? spec.max : v);
  }

  const std::int64_t pos = valuesStart + 8 * count;
  std::int64_t result = pos;
  std::vector<std::uint8_t> blob;
  if (pos < size) {
    const bool framed = pos + 12 <= size && static_cast<std::int64_t>(ReadU32(chunk, pos + 8)) == size - (pos + 12);
    if (!framed) {
      result = size;
    } else {
      const std::uint32_t n = ReadU32(chunk, pos + 8);
      result = pos + 12 + n;
      if (ReadU32(chunk, pos) == kTagFrozen && static_cast<std::int32_t>(ReadU32(chunk, pos + 4)) == kFrozenSectionVersion &&
          n >= 1 && n <= kMaxBlobBytes && table[vrindles::kLoopFreeze] > 0.5) {
        const std::uint8_t* bytes = chunk.GetData() + pos + 12;
        blob.assign(bytes, bytes + n);
        if (!mEngine.RestoreFrozenState(blob.data(), blob.size(), mLastSampleRate.load(std::memory_order_relaxed))) {
          blob.clear();
        }
      }
    }
  }
  // Without a usable blob, a loop staged by an earlier load must not appear later.
  if (blob.empty()) mEngine.CancelPendingRestore();
  mPendingFrozen = std::move(blob);
  mProcessedSinceReset.store(false, std::memory_order_relaxed);

  for (int i = 0; i < kNumParams; ++i) {
    // Set rounds stepped parameters to their step (halves away from zero) and clamps.
    GetParam(i)->Set(table[static_cast<std::size_t>(i)]);
    mParamCache[static_cast<std::size_t>(i)].store(GetParam(i)->Value(), std::memory_order_relaxed);
  }
  for (int i = 0; i < NParams(); ++i) {
    OnParamChange(i, iplug::kPresetRecall, -1);
    OnParamChangeUI(i, iplug::kPresetRecall);
  }
  mStateGeneration.fetch_add(1, std::memory_order_acq_rel);
  return static_cast<int>(result);
}
