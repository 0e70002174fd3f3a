#pragma once

#include <utility>
#include <vector>

#include "Params.h"

namespace kadrune_bench {

using Settings = std::vector<std::pair<vrindles::WParam, double>>;

// The slowest setting found by the worst-case search (kadrune_worst_case_search:
// random settings of one second each, the slowest re-timed and refined), kept
// by name so the engine table and the peer comparison time the same thing.
// The synced heads at "SHAPE" 1 (an octave up) run a WSOLA shifter each, in
// both per-side echoes; a quarter-note period draws the chaos events often;
// the tape stage runs every model but the crush.
inline const char* const kWorstCaseName =
    "legacy echo synced 1/4, 8 heads, SHAPE 1, preserve stereo, CHAOS 1, WEAR 1 (trims up, no crush), FUZZ full";

inline Settings WorstCaseSettings() {
  using namespace vrindles;
  return {{kMode, 1},         {kRepeatEngine, 0},      {kLegacyEchoRepeats, 8}, {kEchoPreserveStereo, 1},
          {kSync, 1},         {kSyncDivision, 4},      {kShape, 1},             {kChaos, 1},
          {kWear, 1},         {kDirtTrimWow, 1},       {kDirtTrimBandwidth, 1}, {kDirtTrimNoise, 1},
          {kDirtTrimCrush, 0}, {kLegacyEchoFeedback, 0.9}, {kDrive, 1},        {kDriveVoice, 1}};
}

}  // namespace kadrune_bench
