// Whole-engine speed, as seconds of audio per second of CPU (x_realtime),
// per mode and setting and per sample rate, and the resident memory one
// engine adds (engine_MB). `make bench` prints them in one table.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "DspPrimitives.h"
#include "FloatingPointMode.h"
#include "VrindlesEngine.h"
#include "WorstCase.h"

namespace {

using vrindles::WParam;
using Settings = std::vector<std::pair<WParam, double>>;

// One row of the table. The settings are applied to a fresh engine before Init, so whatever is not
// listed keeps the engine's own value. With modeChangeEverySecond set, RunScenario writes kMode
// itself while rendering, so a kMode entry in the settings would be overwritten.
struct Scenario {
  const char* name;
  Settings settings;
  bool modeChangeEverySecond = false;
};

// Must stay defined above kRegistered, whose initializer copies this through Scenarios() during
// static initialization. Within one file that runs in definition order.
const Settings kEchoOff = {{vrindles::kMode, 1}, {vrindles::kRepeatEngine, 0}};

// Names steer registration as well as labelling: one containing "defaults", or exactly
// "worst-case", is run at four sample rates, the others at 48 kHz only.
std::vector<Scenario> Scenarios() {
  using namespace vrindles;
  return {
      {"trem/defaults", {{kMode, 0}}},
      {"trem/sync-eighths", {{kMode, 0}, {kSync, 1}, {kSyncDivision, 2}, {kShape, 0.8}, {kChaos, 0.5}}},
      {"trem/slow-square", {{kMode, 0}, {kMacro, 0.1}, {kShape, 0.66}, {kTremStereoPhase, 180}}},
      {"trem/fast-chaos", {{kMode, 0}, {kMacro, 0.9}, {kChaos, 1}, {kWear, 0.6}}},
      {"trem/fuzz-pulse", {{kMode, 0}, {kDrive, 0.8}, {kDriveVoice, 1}, {kShape, 0.5}}},
      {"repeat/defaults", {{kMode, 1}}},
      {"repeat/stutter-16", {{kMode, 1}, {kRepeatCount, 16}, {kMacro, 0.3}, {kChaos, 0.4}}},
      {"repeat/synced-hold", {{kMode, 1}, {kSync, 1}, {kSyncDivision, 4}, {kRepeatHold, 1}}},
      {"repeat/feedback-pitch", {{kMode, 1}, {kRepeatFeedback, 0.6}, {kShape, 0.8}, {kRepeatCount, 8}}},
      {"repeat/gapless-32", {{kMode, 1}, {kRepeatCount, 32}, {kRepeatGapless, 1}, {kWear, 0.5}}},
      {"echo/defaults", kEchoOff},
      {"echo/synced-dotted", {{kMode, 1}, {kRepeatEngine, 0}, {kSync, 1}, {kSyncDivision, 3}, {kShape, 0.5}}},
      {"echo/wide-stereo", {{kMode, 1}, {kRepeatEngine, 0}, {kEchoPreserveStereo, 1}, {kLegacyEchoRepeats, 8}}},
      {"echo/tape-chaos", {{kMode, 1}, {kRepeatEngine, 0}, {kChaos, 1}, {kWear, 0.8}, {kLegacyEchoFeedback, 0.8}}},
      {"echo/short-slap", {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 0.1}, {kLegacyEchoRepeats, 2}}},
      {"loops/defaults", {{kMode, 2}}},
      {"loops/frozen-six", {{kMode, 2}, {kLoopFreeze, 1}, {kLoopVoices, 6}}},
      {"loops/octaves-reverse", {{kMode, 2}, {kLoopOctaves, 1}, {kLoopReverse, 1}, {kChaos, 1}}},
      {"loops/synced-mono", {{kMode, 2}, {kSync, 1}, {kSyncDivision, 4}, {kLoopMonoVoices, 1}, {kLoopVoices, 3}}},
      {"loops/lfo-motion", {{kMode, 2}, {kLoopLFOMotion, 1}, {kLoopMotionRate, 0.8}, {kLoopReach, 1}}},
      // The slowest setting the worst-case search found (WorstCase.h).
      {"worst-case", kadrune_bench::WorstCaseSettings()},
      // Every mode in turn, one second each, with the heaviest settings of each.
      {"mode-change-every-second",
       {{kRepeatCount, 64}, {kChaos, 1}, {kWear, 1}, {kDirtTrimWow, 1}, {kDirtTrimBandwidth, 1}, {kDirtTrimNoise, 1},
        {kDirtTrimCrush, 1}, {kDrive, 1}, {kDriveVoice, 1}, {kLoopVoices, 6}, {kLoopOctaves, 1}, {kLoopReverse, 1},
        {kSync, 1}},
       true},
  };
}

// Ten seconds of stereo noise with an impulse every half second.
struct Material {
  std::vector<float> left, right;
  explicit Material(double rate) {
    // The length follows the rate, so a pass is ten seconds at every rate: 480000 frames at 48
    // kHz.
    const std::size_t n = static_cast<std::size_t>(10.0 * rate);
    left.resize(n);
    right.resize(n);
    std::uint32_t s = 77;
    for (std::size_t i = 0; i < n; ++i) {
      // Left and right draw in turn from one generator with a fixed seed, so the channels differ
      // but each run gets the same input. Values stay within about ±0.15, well under the 0.9
      // impulses.
      left[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      right[i] = static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) / 4294967296.0 - 0.5) * 0.3f;
      if (i % static_cast<std::size_t>(rate / 2.0) == 0) left[i] = right[i] = 0.9f;
    }
  }
};

// Resident size of this process in units of 1e6 bytes. The second field of statm counts resident
// pages, hence the page size factor. If the file cannot be read, resident stays 0 and so does the
// result.
double ResidentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

void RunScenario(benchmark::State& state, const Scenario& scenario, double rate) {
  const Material m(rate);
  constexpr int kBlock = 512;
  // Read after the input is allocated, and the output buffers come after the second reading, so
  // neither counts towards engine_MB. Pages show up only once touched, which is why Init has to
  // lie between the two readings.
  const double before = ResidentMegabytes();
  auto engine = std::make_unique<vrindles::VrindlesEngine>();
  for (const auto& [p, v] : scenario.settings) engine->SetParam(p, v);
  engine->Init(rate, kBlock);
  const double engineMb = ResidentMegabytes() - before;
  std::vector<float> outL(m.left.size()), outR(m.right.size());
  // 120 BPM is two beats a second, so at 48 kHz a block of 512 frames moves the host position by
  // about 0.0213 beats.
  const double beatsPerFrame = 120.0 / 60.0 / rate;
  kadrune_platform::ScopedFlushDenormals ftz;
  // Kept outside the benchmark loop so that the host position runs on from one block, and one
  // pass, to the next without jumping back.
  double beat = 0.0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < m.left.size(); s += kBlock) {
      // The last block may be short: 480000 frames are 937 full blocks and one of 256.
      const int n = static_cast<int>(std::min<std::size_t>(kBlock, m.left.size() - s));
      if (scenario.modeChangeEverySecond) {
        // Cycles 0, 1, 2 by the second in which the block starts. The change waits for a block
        // boundary: at 48 kHz, second 1 begins at frame 48000, but the first block to see it
        // starts at 48128.
        engine->SetParam(vrindles::kMode, static_cast<double>((s / static_cast<std::size_t>(rate)) % 3));
      }
      engine->SetTempo(120.0);
      engine->SetHostBeatPosition(beat);
      engine->Process(m.left.data() + s, m.right.data() + s, outL.data() + s, outR.data() + s, n);
      beat += n * beatsPerFrame;
    }
    benchmark::DoNotOptimize(outL.data());
  }
  // Each pass renders ten seconds of audio, so a pass that takes 0.2 s reports 50.
  state.counters["x_realtime"] =
      benchmark::Counter(10.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["engine_MB"] = engineMb;
}

// Every mode and setting at 48 kHz; the defaults of each mode and the worst
// case across the common rates.
const int kRegistered = [] {
  for (const Scenario& scenario : Scenarios()) {
    const std::string name = scenario.name;
    // Matches anywhere in the name, so "loops/defaults" qualifies through its suffix.
    const bool acrossRates = name.find("defaults") != std::string::npos || name == "worst-case";
    const std::vector<double> rates = acrossRates ? std::vector<double>{44100, 48000, 96000, 192000}
                                                  : std::vector<double>{48000};
    for (double rate : rates) {
      // The lambda must hold its own copy of the scenario: the vector from Scenarios() is gone
      // once this loop ends, and the benchmarks run later. The registered name ends in the rate,
      // as in "Engine/trem/defaults/44100". The count is fixed at one pass, since each already
      // covers ten seconds.
      benchmark::RegisterBenchmark(("Engine/" + name + "/" + std::to_string(static_cast<int>(rate))).c_str(),
                                   [scenario, rate](benchmark::State& st) { RunScenario(st, scenario, rate); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  // The value is unused; the constant exists so that its initializer registers the benchmarks
  // before main.
  return 0;
}();

}  // namespace
