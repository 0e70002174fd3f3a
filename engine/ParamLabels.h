#pragma once

// The texts a host shows for the values of the stepped parameters, lowest
// value first. The plug-in's parameter objects take their texts from here, and
// the render commands and the host stand-in read the same table (for MODE and
// "Sync Division", whose objects are plain integers, too).

#include <array>
#include <span>

#include "Params.h"
#include "TempoGrid.h"

namespace vrindles {

inline constexpr std::array<const char*, 2> kOffOnLabels{"OFF", "ON"};
inline constexpr std::array<const char*, 3> kModeLabels{"TREM", "REPEAT", "LOOPS"};
inline constexpr std::array<const char*, 2> kDriveVoiceLabels{"OD", "FUZZ"};
inline constexpr std::array<const char*, 3> kOctaveDirLabels{"BOTH", "UP", "DOWN"};

// Empty for a parameter whose values are plain numbers.
constexpr std::span<const char* const> ParameterLabels(int index) {
  switch (index) {
    case kMode: return kModeLabels;
    case kSyncDivision: return kDivisionNames;
    case kDriveVoice: return kDriveVoiceLabels;
    case kLoopOctaveDir: return kOctaveDirLabels;
    case kSync:
    case kLoopFreeze:
    case kEchoPreserveStereo:
    case kSaveFrozenAudio:
    case kRepeatHold:
    case kRepeatLatch:
    case kRepeatEngine:
    case kLoopMonoVoices:
    case kLoopLFOMotion:
    case kRepeatGapless: return kOffOnLabels;
    default: return {};
  }
}

// Whether a parameter takes only whole numbers: every labelled one, and the
// counts and the seed, which the engine rounds before it uses them.
constexpr bool IsStepped(int index) {
  if (!ParameterLabels(index).empty()) return true;
  switch (index) {
    case kLegacyEchoRepeats:
    case kChaosSeed:
    case kRepeatCount:
    case kLoopVoices: return true;
    default: return false;
  }
}

}  // namespace vrindles
