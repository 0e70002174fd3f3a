#pragma once

// The texts a host shows for the values of the stepped parameters, lowest
// value first, as the parameter objects and the editor name them. Header-only
// data, so the host stand-in can offer the same texts for the parameters whose
// objects carry none.

#include <array>
#include <span>

#include "Params.h"
#include "TempoGrid.h"

namespace kadrune_cli {

inline constexpr std::array<const char*, 2> kOffOnLabels{"OFF", "ON"};
inline constexpr std::array<const char*, 3> kModeLabels{"TREM", "REPEAT", "LOOPS"};
inline constexpr std::array<const char*, 2> kDriveVoiceLabels{"OD", "FUZZ"};
inline constexpr std::array<const char*, 3> kOctaveDirLabels{"BOTH", "UP", "DOWN"};

// Empty for a parameter whose values are plain numbers.
constexpr std::span<const char* const> ParameterLabels(int index) {
  switch (index) {
    case vrindles::kMode: return kModeLabels;
    case vrindles::kSyncDivision: return vrindles::kDivisionNames;
    case vrindles::kDriveVoice: return kDriveVoiceLabels;
    case vrindles::kLoopOctaveDir: return kOctaveDirLabels;
    case vrindles::kSync:
    case vrindles::kLoopFreeze:
    case vrindles::kEchoPreserveStereo:
    case vrindles::kSaveFrozenAudio:
    case vrindles::kRepeatHold:
    case vrindles::kRepeatLatch:
    case vrindles::kRepeatEngine:
    case vrindles::kLoopMonoVoices:
    case vrindles::kLoopLFOMotion:
    case vrindles::kRepeatGapless: return kOffOnLabels;
    default: return {};
  }
}

}  // namespace kadrune_cli
