/*
 * Creates the plug-in in-process and plays the host's part, so that a test can drive it directly.
 * A test takes an instance from NewPlug, readies it with Prepare, gives tempo and position through
 * SetTime and then passes audio through a Block. The other helpers supply a test tone, raw chunk
 * data and a temporary HOME for the length of a scope.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "IByteChunk.h"
#include "Vrindles.h"

namespace kadrune_test {

struct PlugDeleter {
  void operator()(Vrindles* plug) const { delete plug; }
};
using PlugPtr = std::unique_ptr<Vrindles, PlugDeleter>;

// A plug-in as the heap entry makes it, before any host set-up.
inline PlugPtr NewPlug() { return PlugPtr(static_cast<Vrindles*>(MakePlug(nullptr))); }

// What a host does before rendering: formats, announcement, reset.
inline void Prepare(Vrindles& plug, double sampleRate = 48000.0, int blockSize = 256, int inputs = 2) {
  // Rate, block size and connections come before OnReset, because the reset sizes the plug-in's
  // buffers from them.
  plug.SetSampleRate(sampleRate);
  plug.SetBlockSize(blockSize);
  plug.SetChannelConnections(iplug::kInput, inputs);
  plug.SetChannelConnections(iplug::kOutput, 2);
  plug.OnParamReset(iplug::kReset);
  plug.OnReset();
}

inline void SetTime(Vrindles& plug, double tempo, double ppq) {
  iplug::ITimeInfo t;
  t.mTempo = tempo;
  t.mPPQPos = ppq;
  plug.SetTimeInfo(t);
}

// Planar double buffers for ProcessBlock.
struct Block {
  // Outputs start at 7.0, so a block the plug-in left unwritten cannot pass for silence.
  explicit Block(int frames, double fill = 0.0)
      : inL(static_cast<std::size_t>(frames), fill), inR(static_cast<std::size_t>(frames), fill),
        outL(static_cast<std::size_t>(frames), 7.0), outR(static_cast<std::size_t>(frames), 7.0) {}
  std::vector<double> inL, inR, outL, outR;
  double* ins[2] = {nullptr, nullptr};
  double* outs[2] = {nullptr, nullptr};
  void Run(Vrindles& plug, int frames) {
    // The pointers are taken again on each run, because a test may have reassigned the vectors
    // since the last one. `frames` must not exceed the buffers' length, but may be shorter.
    ins[0] = inL.data();
    ins[1] = inR.data();
    outs[0] = outL.data();
    outs[1] = outR.data();
    plug.ProcessBlock(ins, outs, frames);
  }
  bool OutputSilent() const {
    // Checks the whole buffer, not just the frames last run: after a shorter run the leftover 7.0
    // makes this false. A NaN also counts as sound.
    for (std::size_t i = 0; i < outL.size(); ++i) {
      if (outL[i] != 0.0 || outR[i] != 0.0) return false;
    }
    return true;
  }
};

// A sine burst that keeps the engine busy.
inline void FillTone(std::vector<double>& v, double freq, double rate, std::size_t offset = 0) {
  // `offset` is the number of samples already played. Passing k * 128 for block k of 128 frames
  // continues the sine without a phase jump.
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = 0.5 * std::sin(6.283185307179586 * freq * static_cast<double>(i + offset) / rate);
  }
}

// Values of a chunk in the current format, for building test chunks.
struct ChunkWriter {
  iplug::IByteChunk chunk;
  ChunkWriter& U32(std::uint32_t v) {
    chunk.Put(&v);
    return *this;
  }
  ChunkWriter& I32(std::int32_t v) {
    chunk.Put(&v);
    return *this;
  }
  ChunkWriter& F64(double v) {
    chunk.Put(&v);
    return *this;
  }
  ChunkWriter& Bytes(const std::vector<std::uint8_t>& b) {
    chunk.PutBytes(b.data(), static_cast<int>(b.size()));
    return *this;
  }
};

inline constexpr std::uint32_t kTagKDR2 = iplug::FourCC("KDR2");
inline constexpr std::uint32_t kTagKDS1 = iplug::FourCC("KDS1");

// HOME pointed at a fresh folder for the scope.
class ScopedHome {
 public:
  ScopedHome() {
    const char* old = std::getenv("HOME");
    mHadHome = old != nullptr;
    // Copied at once, because the later setenv may invalidate the pointer getenv returned.
    if (mHadHome) mOldHome = old;
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kadrune-home-XXXXXX";
    const char* dir = mkdtemp(pattern);
    mDir = dir != nullptr ? dir : "/tmp";
    setenv("HOME", mDir.c_str(), 1);
  }
  ~ScopedHome() {
    // An unset HOME is told apart from an empty one, so each is put back as it was.
    if (mHadHome) {
      setenv("HOME", mOldHome.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    std::filesystem::remove_all(mDir, ec);
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::string& Dir() const { return mDir; }

 private:
  std::string mDir;
  std::string mOldHome;
  bool mHadHome = false;
};

}  // namespace kadrune_test
