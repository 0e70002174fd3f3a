/*
 * Pairs each parameter index with a row holding its name, range and default. The link between the
 * two is position alone: an enumerator's value is the index of its row in kSpecs, so a parameter
 * is added at the same place in both lists and the count is raised with them.
 */
#pragma once

#include <array>
#include <cstdint>

namespace vrindles {

// Fixed underlying type: an index cast from a negative int compares as a large
// unsigned value, which SetParam rejects.
enum WParam : std::uint32_t {
  kDrive = 0,
  kMode,
  kMacro,
  kShape,
  kChaos,
  kWear,
  kMix,
  kSync,
  kSyncDivision,
  kTremStereoPhase,
  kLegacyEchoFeedback,
  kLegacyEchoRepeats,
  kLoopBuffer,
  kDirtTrimWow,
  kDirtTrimBandwidth,
  kDirtTrimNoise,
  kDirtTrimCrush,
  kChaosSeed,
  kInputGate,
  kTremDepth,
  kDriveVoice,
  kLevel,
  kLoopOctaves,
  kLoopReverse,
  kLoopReach,
  kLoopWidth,
  kLoopFreeze,
  kEchoPreserveStereo,
  kSaveFrozenAudio,
  kRepeatCount,
  kRepeatDecay,
  kRepeatFeedback,
  kRepeatHold,
  kRepeatLatch,
  kRepeatEngine,
  kLoopMonoVoices,
  kLoopLFOMotion,
  kLoopVoices,
  kLoopMotionRate,
  kRepeatGapless,
  kLoopOctaveDir,
};

// One more than the last enumerator, kLoopOctaveDir = 40. If the count outgrew the table, the
// spare rows would be value-initialized, with a null name and a range of 0 to 0.
inline constexpr int kNumParams = 41;

struct WParamSpec {
  const char* name;
  double min;
  double max;
  double def;
};

// Nothing checks the order against WParam. For example kMix is 6, and row 6 is "MIX" with range 0
// to 1 and default 0.5.
inline constexpr std::array<WParamSpec, kNumParams> kSpecs{{
    {"DRIVE", 0, 1, 0.15},
    {"MODE", 0, 2, 0},
    {"MACRO", 0, 1, 0.5},
    {"SHAPE", 0, 1, 0.3},
    {"CHAOS", 0, 1, 0.2},
    {"WEAR", 0, 1, 0.25},
    {"MIX", 0, 1, 0.5},
    {"Sync", 0, 1, 0},
    {"Sync Division", 0, 15, 4},
    {"Trem Stereo Phase", 0, 180, 0},
    {"Legacy Echo Feedback", 0, 0.9, 0.45},
    {"Legacy Echo Repeats", 1, 8, 4},
    {"Loop Buffer", 1, 16, 4},
    {"Dirt Trim Wow", 0, 1, 0.5},
    {"Dirt Trim Bandwidth", 0, 1, 0.5},
    {"Dirt Trim Noise", 0, 1, 0.5},
    {"Dirt Trim Crush", 0, 1, 0.5},
    {"Chaos Seed", 0, 99, 0},
    {"Input Gate", 0, 1, 0},
    {"Trem Depth", 0, 1, 1},
    {"Drive Voice", 0, 1, 0},
    {"Level", -12, 12, 0},
    {"Loop Octaves", 0, 1, 0.5},
    {"Loop Reverse", 0, 1, 0.5},
    {"Loop Reach", 0, 1, 0.5},
    {"Loop Width", 0, 1, 1},
    {"Loop Freeze", 0, 1, 0},
    {"Echo Preserve Stereo", 0, 1, 0},
    {"Save Frozen Audio", 0, 1, 1},
    {"Repeat Count", 1, 64, 4},
    {"Repeat Decay", 0, 1, 0.85},
    {"Repeat Feedback", 0, 0.95, 0},
    {"Repeat Hold", 0, 1, 0},
    {"Repeat Latch", 0, 1, 0},
    {"Repeat Engine", 0, 1, 1},
    {"Loop Mono Voices", 0, 1, 0},
    {"Loop LFO Motion", 0, 1, 0},
    {"Loop Voices", 1, 6, 6},
    {"Loop Motion Rate", 0, 1, 0.5},
    {"Repeat Gapless", 0, 1, 0},
    {"Loop Octave Dir", 0, 2, 0},
}};

// The values span the range of the "MODE" row, 0 to 2, whose default 0 is kTrem.
enum WMode : int { kTrem = 0, kRepeat = 1, kLoops = 2 };

}  // namespace vrindles
