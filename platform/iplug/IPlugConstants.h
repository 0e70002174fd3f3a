#pragma once

// Numbers and enumerations shared by the plug-in framework stand-in, the
// plug-ins built on it and the host stand-in that loads them.

#include <cstdint>

namespace iplug {

using sample = double;  // the framework's audio sample type at ProcessBlock

inline constexpr int kNoParameter = -1;
inline constexpr int kNoTag = -1;

// Where a parameter change came from; the numbering is part of the framework's
// contract (a preset recall is 2).
enum EParamSource {
  kReset = 0,
  kHost = 1,
  kPresetRecall = 2,
  kUI = 3,
  kDelegate = 4,
  kRecompile = 5,
  kUnknown = 6,
};

enum ERoute { kInput = 0, kOutput = 1 };

// 0 is an effect.
enum EIPlugPluginType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

inline constexpr int kMaxChannels = 2;

// A four-character code: the first character in the most significant byte.
constexpr std::uint32_t FourCC(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

}  // namespace iplug
