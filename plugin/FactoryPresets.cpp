/*
 * Builds the factory preset table at compile time and hands out its rows by index. A row is made
 * in layers: one of two baselines, then the front-panel columns, then the row's own exceptions,
 * with each later layer overwriting the earlier one. The finished row holds a value for every
 * parameter, so a reader of the table needs no knowledge of the baselines. The table is constant,
 * so it can be read without locking and before other static objects are set up.
 */
#include "FactoryPresets.h"

#include <initializer_list>

namespace {

using vrindles::WParam;
using Values = std::array<double, vrindles::kNumParams>;

// One parameter and the value it is to take; lists of these describe a layer by name, so a layer
// doesn't depend on the parameters' index order.
struct Setting {
  WParam param;
  // A plain value in the parameter's own units, not a normalized one: the table holds 180 for
  // kTremStereoPhase, 64 for kRepeatCount and -3.596 for kLevel.
  double value;
};

constexpr Values Baseline(std::initializer_list<Setting> settings) {
  // Every element starts at 0, so a parameter that no layer names ends up as 0 in the preset
  // rather than at its default from the parameter table.
  Values v{};
  // If a list names a parameter twice, the later entry wins. Because the results are constexpr, an
  // index outside the array stops the build instead of writing past its end.
  for (const Setting& s : settings) v[s.param] = s.value;
  return v;
}

// The array comes in by value, so the caller's baseline is left alone and many rows can share it.
// For example, applying kTremDepth 0.7 to kBaseB returns a copy with 0.7, while kBaseB itself
// keeps 1.
constexpr Values Apply(Values v, std::initializer_list<Setting> settings) {
  for (const Setting& s : settings) v[s.param] = s.value;
  return v;
}

// The settings every row shares unless it names them.
constexpr Values kBaseB = Baseline({
    {vrindles::kTremStereoPhase, 0},     {vrindles::kLegacyEchoFeedback, 0.45},
    {vrindles::kLegacyEchoRepeats, 4},   {vrindles::kLoopBuffer, 4},
    {vrindles::kDirtTrimWow, 0.5},       {vrindles::kDirtTrimBandwidth, 0.5},
    {vrindles::kDirtTrimNoise, 0.5},     {vrindles::kDirtTrimCrush, 0.5},
    {vrindles::kChaosSeed, 0},           {vrindles::kInputGate, 0},
    {vrindles::kTremDepth, 1},           {vrindles::kDriveVoice, 0},
    {vrindles::kLoopOctaves, 1},         {vrindles::kLoopReverse, 1},
    {vrindles::kLoopReach, 1},           {vrindles::kLoopWidth, 1},
    {vrindles::kLoopFreeze, 0},          {vrindles::kEchoPreserveStereo, 1},
    {vrindles::kSaveFrozenAudio, 1},     {vrindles::kRepeatCount, 4},
    {vrindles::kRepeatDecay, 0.65},      {vrindles::kRepeatFeedback, 0},
    {vrindles::kRepeatHold, 0},          {vrindles::kRepeatLatch, 0},
    {vrindles::kRepeatEngine, 1},        {vrindles::kLoopMonoVoices, 1},
    {vrindles::kLoopLFOMotion, 1},       {vrindles::kLoopVoices, 6},
    {vrindles::kLoopMotionRate, 0.5},    {vrindles::kRepeatGapless, 0},
    {vrindles::kLoopOctaveDir, 0},
});

// Starts as a copy of kBaseB, so a setting not listed here, such as kLoopWidth at 1, comes from
// there, and editing it in kBaseB changes the rows of both baselines. Listed settings are
// independent: kRepeatCount is 16 here whatever kBaseB says. The order of the two definitions
// matters, as this one is computed from the other.
constexpr Values kBaseA = Apply(kBaseB, {
    {vrindles::kTremStereoPhase, 127},   {vrindles::kLegacyEchoFeedback, 0.305},
    {vrindles::kLegacyEchoRepeats, 8},   {vrindles::kLoopBuffer, 8},
    {vrindles::kDirtTrimWow, 0.9474},    {vrindles::kDirtTrimBandwidth, 0.9211},
    {vrindles::kDirtTrimNoise, 0.2895},  {vrindles::kDirtTrimCrush, 0},
    {vrindles::kChaosSeed, 1},           {vrindles::kTremDepth, 0.8056},
    {vrindles::kLoopOctaves, 0.7111},    {vrindles::kLoopReverse, 0.6167},
    {vrindles::kLoopReach, 0.3889},      {vrindles::kSaveFrozenAudio, 0},
    {vrindles::kRepeatCount, 16},        {vrindles::kRepeatDecay, 0.5944},
    {vrindles::kRepeatFeedback, 0.2375}, {vrindles::kLoopMonoVoices, 0},
    {vrindles::kLoopVoices, 3},
});

// Doubles because they are stored in the value array like any other setting; the plug-in rounds
// kMode to an integer when it works out the macro display.
constexpr double kTremMode = 0, kRepeatMode = 1, kLoopsMode = 2;

// The front-panel columns of a row, its mode, and what it changes beyond its baseline.
constexpr FactoryPresetRow Row(const char* name, const Values& base, double mode, double drive, double macro,
                               double shape, double chaos, double wear, double mix, double sync, double division,
                               double level, std::initializer_list<Setting> others = {}) {
  // These ten are written for every row, so a baseline entry for one of them would have no effect.
  // The arguments are all doubles matched by position, so two swapped columns still compile. In
  // "TREM - 06 Slow Bloom" the numbers 0, 0.5, 0.12, 0, 0.2, 0.85, 1, 0, 0 after the mode are
  // drive, macro, shape, chaos, wear, mix, sync, division and level.
  Values v = Apply(base, {
      {vrindles::kMode, mode},   {vrindles::kDrive, drive}, {vrindles::kMacro, macro},
      {vrindles::kShape, shape}, {vrindles::kChaos, chaos}, {vrindles::kWear, wear},
      {vrindles::kMix, mix},     {vrindles::kSync, sync},   {vrindles::kSyncDivision, division},
      {vrindles::kLevel, level},
  });
  // The exceptions go last so that they win over both the baseline and the columns. For "REPEAT -
  // 01 Half Note Pulse", kRepeatDecay is 0.65 in kBaseB, 0.5944 in kBaseA and finally 0.4722 from
  // the row. Only the name's pointer is kept, which works because the names are string literals.
  return {name, Apply(v, others)};
}

using namespace vrindles;

// A row's position is its index: the TREM rows take 0 to 9, REPEAT 10 to 24, LOOPS 25 to 39 and
// FUZZ TREM 40 to 47, so inserting a row renumbers those after it. The size is written out: an
// extra row fails to compile, but a missing one would leave a last entry with a null name and zero
// values. MakeConfig asks for the same number of preset slots, so the two must change together.
constexpr std::array<FactoryPresetRow, 48> kPresets{{
    Row("TREM - 01 Quarter Sine", kBaseB, kTremMode, 0, 0.5, 0, 0, 0, 0.85, 1, 4, 0),
    Row("TREM - 02 Triangle Current", kBaseB, kTremMode, 0, 0.5, 0.3333, 0, 0, 0.85, 1, 3, 0,
        {{kTremStereoPhase, 60}}),
    Row("TREM - 03 Pluck Steps", kBaseB, kTremMode, 0, 0.5, 0.6667, 0, 0, 0.95, 1, 6, 0),
    Row("TREM - 04 Square Cut", kBaseB, kTremMode, 0, 0.5, 1, 0, 0, 1, 1, 6, 0),
    Row("TREM - 05 Left Right Chop", kBaseB, kTremMode, 0, 0.5, 1, 0, 0, 1, 1, 5, 0, {{kTremStereoPhase, 180}}),
    Row("TREM - 06 Slow Bloom", kBaseB, kTremMode, 0, 0.5, 0.12, 0, 0.2, 0.85, 1, 0, 0, {{kTremDepth, 0.7}}),
    Row("TREM - 07 Tripwire Pulse", kBaseB, kTremMode, 0, 0.5, 0.8, 0.25, 0, 0.9, 1, 8, 0),
    Row("TREM - 08 Velvet Vrindle", kBaseB, kTremMode, 0, 0.28, 0.18, 0.3, 0.25, 0.8, 0, 4, 0, {{kTremDepth, 0.6}}),
    Row("TREM - 09 Distorted Guillotine", kBaseB, kTremMode, 0.45, 0.5, 1, 0.35, 0.22, 0.9, 1, 6, 4.671),
    Row("TREM - 10 Held Voltage", kBaseB, kTremMode, 0, 0.5, 0.75, 1, 0.12, 0.95, 1, 4, 0),

    Row("REPEAT - 01 Half Note Pulse", kBaseA, kRepeatMode, 0, 0.4333, 0.3, 0.8056, 0.7056, 0.6444, 1, 6, 0,
        {{kDirtTrimWow, 0.2667}, {kRepeatDecay, 0.4722}}),
    Row("REPEAT - 02 Broken 32nd repeats", kBaseA, kRepeatMode, 0.3389, 0.4333, 0.3056, 0.4944, 0.7278, 0.4778, 1,
        0, 4.899, {{kDirtTrimWow, 0.2667}, {kRepeatDecay, 0.8278}}),
    Row("REPEAT - 03 Octave Repeats", kBaseA, kRepeatMode, 0, 0.4333, 0.6833, 0, 0, 0.4778, 1, 2, 0,
        {{kDirtTrimWow, 0.2667}, {kRepeatDecay, 0.4722}}),
    Row("REPEAT - 04 Unison Afterimage", kBaseB, kRepeatMode, 0, 0.5, 0.28, 0, 0, 0.5, 1, 4, 0,
        {{kRepeatDecay, 0.7}}),
    Row("REPEAT - 05 Sixty Fourth Spark", kBaseB, kRepeatMode, 0, 0.5, 0.28, 0, 0, 0.55, 1, 11, 0,
        {{kRepeatCount, 8}}),
    Row("REPEAT - 06 Low Slung Echo", kBaseB, kRepeatMode, 0, 0.5, 0.05, 0, 0, 0.6, 1, 2, 0,
        {{kRepeatCount, 6}, {kRepeatDecay, 0.7}}),
    Row("REPEAT - 07 Fifth Staircase", kBaseB, kRepeatMode, 0, 0.5, 0.5, 0, 0, 0.55, 1, 3, 0,
        {{kRepeatCount, 8}, {kRepeatDecay, 0.68}, {kRepeatGapless, 1}}),
    Row("REPEAT - 08 Double Octave Glass", kBaseB, kRepeatMode, 0, 0.5, 1, 0, 0, 0.5, 1, 2, 0,
        {{kRepeatCount, 8}, {kRepeatDecay, 0.72}}),
    Row("REPEAT - 09 Crystal Feedback", kBaseB, kRepeatMode, 0, 0.5, 0.75, 0, 0, 0.45, 1, 4, 0,
        {{kRepeatCount, 5}, {kRepeatFeedback, 0.3}, {kRepeatGapless, 1}}),
    Row("REPEAT - 10 Sixty Four Ghosts", kBaseB, kRepeatMode, 0, 0.5, 0.28, 0.18, 0.18, 0.4, 1, 1, 0,
        {{kRepeatCount, 64}, {kRepeatDecay, 0.93}}),
    Row("REPEAT - 11 Sixteenth Ladder", kBaseB, kRepeatMode, 0, 0.5, 0.5, 0, 0, 0.55, 1, 1, 0,
        {{kRepeatCount, 6}, {kRepeatDecay, 0.66}}),
    Row("REPEAT - 12 Sub Drop", kBaseB, kRepeatMode, 0, 0.5, 0.05, 0, 0.4, 0.5, 1, 6, 0,
        {{kRepeatCount, 3}, {kRepeatDecay, 0.8}, {kRepeatFeedback, 0.5}}),
    Row("REPEAT - 13 Octave Roulette", kBaseB, kRepeatMode, 0, 0.5, 0.28, 0.9, 0, 0.55, 1, 1, 0,
        {{kRepeatCount, 12}, {kRepeatDecay, 0.8}}),
    Row("REPEAT - 14 Free Slapback", kBaseB, kRepeatMode, 0.2, 0.52, 0.28, 0, 0, 0.4, 0, 4, 6.645,
        {{kRepeatCount, 2}, {kRepeatDecay, 0.5}}),
    Row("REPEAT - 15 Gated Sixteenths", kBaseB, kRepeatMode, 0.3, 0.5, 0.28, 0, 0, 0.6, 1, 1, 5.939,
        {{kInputGate, 0.45}, {kEchoPreserveStereo, 0}, {kRepeatCount, 8}, {kRepeatDecay, 0.6}}),

    Row("LOOPS - 01 Micro Loops", kBaseA, kLoopsMode, 0, 0.4333, 0.1111, 0.4944, 0, 1, 1, 0, 0),
    Row("LOOPS - 02 Drunk Accompany", kBaseA, kLoopsMode, 0, 1, 0.7444, 1, 0.6, 0.7167, 0, 2, -0.908,
        {{kDriveVoice, 1}, {kLoopOctaves, 0.3278}, {kLoopVoices, 1}}),
    Row("LOOPS - 03 Sonic Fuzz", kBaseA, kLoopsMode, 0.5, 0.4333, 0.7444, 0.3556, 0.6, 0.7167, 1, 8, 0,
        {{kDriveVoice, 1}, {kLoopOctaves, 0.3278}}),
    Row("LOOPS - 04 Sonic Adolescents", kBaseA, kLoopsMode, 0.8167, 0.4333, 0.75, 1, 0.8278, 1, 1, 0, -1.003,
        {{kDriveVoice, 1}, {kLoopOctaves, 0.3278}, {kLoopVoices, 6}}),
    Row("LOOPS - 05 Box Full of Gremlins", kBaseA, kLoopsMode, 0.1222, 0.4333, 1, 1, 0.3278, 1, 1, 4, 6.416,
        {{kLoopOctaves, 0.3278}, {kLoopVoices, 6}}),
    Row("LOOPS - 06 Single Thread", kBaseB, kLoopsMode, 0, 0.5, 0.3, 0.15, 0, 0.75, 1, 4, 0,
        {{kLoopOctaves, 0}, {kLoopReverse, 0}, {kLoopReach, 0.2}, {kLoopWidth, 0.2}, {kLoopVoices, 1}}),
    Row("LOOPS - 07 Reverse Duet", kBaseB, kLoopsMode, 0, 0.5, 0.6, 0.75, 0, 0.8, 1, 6, 0,
        {{kLoopOctaves, 0}, {kLoopReach, 0.4}, {kLoopWidth, 0.7}, {kLoopVoices, 2}}),
    Row("LOOPS - 08 Four Part Drift", kBaseB, kLoopsMode, 0, 0.5, 0.55, 0.55, 0, 0.8, 1, 7, 0,
        {{kLoopOctaves, 0.6}, {kLoopReverse, 0.45}, {kLoopReach, 0.55}, {kLoopWidth, 0.8}, {kLoopVoices, 4}}),
    Row("LOOPS - 09 Deep Memory", kBaseB, kLoopsMode, 0, 0.906, 0.65, 0.8, 0, 0.8, 0, 4, -3.596,
        {{kLoopOctaves, 0.4}, {kLoopReverse, 0.5}}),
    Row("LOOPS - 10 Classic Constellation", kBaseB, kLoopsMode, 0, 0.5, 0.65, 0.5, 0, 0.8, 1, 5, 0,
        {{kLoopOctaves, 0.7}, {kLoopReverse, 0.6}, {kLoopReach, 0.7}, {kLoopLFOMotion, 0}, {kLoopVoices, 5}}),
    Row("LOOPS - 11 Low Shadow", kBaseB, kLoopsMode, 0, 0.5, 0.5, 0.1, 0, 0.7, 1, 8, 0,
        {{kLoopReverse, 0}, {kLoopReach, 0.3}, {kLoopWidth, 0.4}, {kLoopVoices, 2}}),
    Row("LOOPS - 12 Stereo Scatter", kBaseB, kLoopsMode, 0, 0.5, 0.8, 0.4, 0, 0.8, 1, 1, 0,
        {{kLoopOctaves, 0}, {kLoopReverse, 0.3}, {kLoopReach, 0.3}, {kLoopMonoVoices, 0}}),
    Row("LOOPS - 13 Classic Upheaval", kBaseB, kLoopsMode, 0, 0.5, 0.7, 0.9, 0, 0.8, 1, 6, 0,
        {{kLoopOctaves, 0.7},
         {kLoopReverse, 0.6},
         {kLoopReach, 0.6},
         {kLoopWidth, 0.9},
         {kLoopLFOMotion, 0},
         {kLoopVoices, 3}}),
    Row("LOOPS - 14 Worn Tape Loop", kBaseB, kLoopsMode, 0, 0.5, 0.1, 0.05, 0.9, 0.6, 1, 8, 0,
        {{kDirtTrimWow, 0.9},
         {kDirtTrimBandwidth, 0.7},
         {kDirtTrimNoise, 0.6},
         {kDirtTrimCrush, 0.2},
         {kLoopOctaves, 0},
         {kLoopReverse, 0},
         {kLoopReach, 0.1},
         {kLoopWidth, 0.2},
         {kLoopVoices, 1}}),
    Row("LOOPS - 15 Swarm", kBaseB, kLoopsMode, 0, 0.5, 0.9, 0.6, 0, 0.85, 1, 2, 0,
        {{kLoopOctaves, 0.5}, {kLoopReverse, 0.5}, {kLoopReach, 0.8}, {kLoopMotionRate, 1}}),

    Row("FUZZ TREM - 01 Sine Swell", kBaseB, kTremMode, 0.5, 0.5, 0, 0, 0, 0.85, 1, 4, 0,
        {{kTremDepth, 0.8}, {kDriveVoice, 1}}),
    Row("FUZZ TREM - 02 Sputter Square", kBaseB, kTremMode, 0.7, 0.5, 1, 0.25, 0.3, 0.95, 1, 6, -0.784,
        {{kDriveVoice, 1}}),
    Row("FUZZ TREM - 03 Octave Saw", kBaseB, kTremMode, 0.85, 0.5, 0.67, 0, 0, 1, 1, 7, -1.426, {{kDriveVoice, 1}}),
    Row("FUZZ TREM - 04 Gated Stabs", kBaseB, kTremMode, 0.6, 0.5, 1, 0, 0, 1, 1, 4, -0.599,
        {{kInputGate, 0.4}, {kDriveVoice, 1}}),
    Row("FUZZ TREM - 05 Ping Pong", kBaseB, kTremMode, 0.55, 0.5, 1, 0, 0.15, 0.95, 1, 6, -0.511,
        {{kTremStereoPhase, 180}, {kDriveVoice, 1}}),
    Row("FUZZ TREM - 06 Slow Tide", kBaseB, kTremMode, 0.4, 0.5, 0.33, 0, 0.35, 0.8, 1, 2, 0,
        {{kTremDepth, 0.7}, {kDriveVoice, 1}}),
    Row("FUZZ TREM - 07 Broken Machine", kBaseB, kTremMode, 0.75, 0.5, 0.9, 0.85, 0.5, 0.95, 1, 6, -0.863,
        {{kChaosSeed, 17}, {kDriveVoice, 1}}),
    // Free-running (Sync off): a slow fuzzed throb with a little drift.
    Row("FUZZ TREM - 08 Free Throb", kBaseB, kTremMode, 0.6, 0.35, 0.2, 0.1, 0.2, 0.9, 0, 4, -0.6,
        {{kTremDepth, 0.85}, {kDriveVoice, 1}}),
}};

}  // namespace

int NumFactoryPresets() { return static_cast<int>(kPresets.size()); }

// The result is never null and points into the static table, so callers may keep it but don't own
// it. An index past the end gives no sign of it, so loops need NumFactoryPresets as their bound.
const FactoryPresetRow* FactoryPresetAt(int index) {
  const int last = NumFactoryPresets() - 1;
  // With 48 rows last is 47, so -1 gives row 0 and 48 gives row 47. Clamping before the cast below
  // keeps a negative index from becoming a huge unsigned one.
  const int i = index < 0 ? 0 : (index > last ? last : index);
  return &kPresets[static_cast<std::size_t>(i)];
}
