#pragma once

#include <array>
#include <cstdint>

// Division tables and tempo functions shared by the engine and the editor.
// Nothing here holds engine state, so any thread may call it.
namespace vrindles {

struct GridInfo {
  bool sync = false;
  bool hostRunning = false;
  bool jumpedBack = false;
  double phase = 0.0;
  std::int32_t tickOffset = -1;
  std::int32_t samplesPerDivision = 0;
  double beatsPerDivision = 0.0;
  double beatsPerSample = 0.0;
};

inline constexpr int kNumDivisions = 16;

inline constexpr std::array<const char*, kNumDivisions> kDivisionNames{
    "1/32", "1/16", "1/8", "1/8.", "1/4", "1/4.", "1/2", "1/2.",
    "1/1",  "2/1",  "4/1", "1/64", "1/16T", "1/8T", "1/4T", "1/2T"};

inline constexpr std::array<double, kNumDivisions> kSyncBeatsTable{
    0.125, 0.25, 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 8.0, 16.0, 0.0625,
    1.0 / 6.0, 1.0 / 3.0, 2.0 / 3.0, 4.0 / 3.0};

// The straight division that replaces each triplet 12..15 in the repeat engine.
inline constexpr std::array<int, 4> kTripletFallback{0, 1, 2, 4};

double ClampBpm(double bpm);
double EffectiveSeconds(double plainSeconds, bool sync, int division, double bpm);
int EffectiveDivisionIndex(int mode, int division);
int RepeatDivisionIndex(int division, double bpm);

}  // namespace vrindles
