// Byte-exact guard for the LOOPS, TREM and REPEAT processors: several seconds
// of varied material through each, one frame per call as the engine makes
// them, with scripted setting changes, hashed over the output float bits. The
// expected hashes were recorded from a build known to be right; any change to
// the arithmetic (order, precision, a skipped state update) changes them. Set
// KADRUNE_PRINT_GOLDEN=1 to print the hashes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "FpEnv.h"
#include "GoldenRender.h"
#include "LoopsMode.h"
#include "RepeatMode.h"
#include "TremMode.h"

namespace {

using vrindles::ChaosBus;
using vrindles::GridInfo;
using vrindles::LoopsMode;
using vrindles::RepeatMode;
using vrindles::TremMode;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Truncates to a whole frame. Script events compare the frame counter with this result, so another
// rounding could shift an event by a frame and change a hash.
int Frames(double seconds) { return static_cast<int>(seconds * kRate); }

using Fnv1a = kadrune_test::SampleHash;

struct Material : kadrune_test::ToneNoiseMaterial {
  Material() : ToneNoiseMaterial(kRate) {}
};

// A host at a steady tempo: the division grid re-expressed for every frame.
struct HostClock {
  // The default is a quarter beat at 120 BPM: 0.125 s, or 6000 frames at 48 kHz.
  std::int32_t samplesPerDivision = 6000;
  std::int64_t frame = 0;
  void Apply(GridInfo& g) {
    g.sync = true;
    g.hostRunning = true;
    g.samplesPerDivision = samplesPerDivision;
    g.beatsPerDivision = 0.25;
    g.beatsPerSample = 2.0 / kRate;
    // With 6000 frames per division, frame 7500 gives position 1500, phase 0.25 and tick offset
    // -1; frame 12000 gives position 0, phase 0 and tick offset 0, the mark of a division's first
    // frame.
    const std::int64_t pos = frame % samplesPerDivision;
    g.phase = static_cast<double>(pos) / static_cast<double>(samplesPerDivision);
    g.tickOffset = pos == 0 ? 0 : -1;
    // Advances only when a grid is applied, so the clock stands still while the script has the
    // host switched off and resumes from the same position.
    ++frame;
  }
};

// Prints before comparing, in the form of the literals used below, so one run with the variable
// set lists the hashes even when they differ. The expectation is not fatal.
void Check(const char* name, std::uint64_t got, std::uint64_t want) {
  if (std::getenv("KADRUNE_PRINT_GOLDEN") != nullptr) {
    std::printf("%s 0x%016llxull\n", name, static_cast<unsigned long long>(got));
  }
  EXPECT_EQ(got, want) << name << " hash 0x" << std::hex << got;
}

// ---------------------------------------------------------------------------
// LOOPS

// What the engine's routing writes into the looper once per block.
struct LoopSettings {
  int voices = 6;
  double octaves = 0.5, reverse = 0.5, reach = 0.5, width = 1.0;
  int octaveDir = 0;
  bool lfoMotion = false;
  bool mono = false;
  bool freeze = false;
  double motionRate = 1.0;
  double macro = 0.5, shape = 0.3;
  double loopSeconds = -1.0;  // below 0: left to the macro
  double chaos = 0.2;
  bool host = false;
  bool idle = false;  // recorded into by the owner, as a faded-out mode
};

// Copies one set of settings into the looper and the bus. It runs before the parameters are
// snapped and again at each block start, so it must be harmless to repeat with unchanged values.
void RouteLoops(LoopsMode& m, ChaosBus& bus, const LoopSettings& s) {
  bus.amount = s.chaos;
  m.voices_ = s.voices;
  m.motionRate_ = s.motionRate;
  m.lfoMotion_ = s.lfoMotion;
  m.octaveDir_ = s.octaveDir;
  m.monoTarget_ = s.mono ? 1.0 : 0.0;
  // The parameter's target and its smoother's target are written together, here and in the next
  // three lines, so that the two cannot disagree.
  m.octavesTarget_ = m.octavesSmooth_.target = s.octaves;
  m.reverseTarget_ = m.reverseSmooth_.target = s.reverse;
  m.reachTarget_ = m.reachSmooth_.target = s.reach;
  m.widthTarget_ = m.widthSmooth_.target = s.width;
  m.freezeRequested_ = s.freeze;
  m.SetMacros(s.macro, s.shape);
  // Comes after SetMacros so that an explicit time replaces the one derived from the macro. Zero
  // counts as explicit; only a negative value leaves the macro in charge.
  if (s.loopSeconds >= 0.0) m.SetTimePlain(s.loopSeconds);
}

// The script may change the settings (and the bus) before any frame; they are
// routed at each block start, as the engine routes them.
using LoopScript = std::function<void(int, LoopSettings&, ChaosBus&)>;

// Renders the script through a fresh looper and returns the hash. The settings are a copy, so
// edits by the script end with the run, while the bus belongs to the caller and is changed in
// place. Within a frame the order is script, routing, bus walk, grid, input, processing; moving a
// step changes what the processor sees and so the hash.
std::uint64_t RunLoops(LoopSettings s, ChaosBus& bus, int frames, const LoopScript& script,
                       std::int32_t samplesPerDivision = 6000) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto loops = std::make_unique<LoopsMode>();
  loops->Init(kRate, kBlock);
  RouteLoops(*loops, bus, s);
  // Must follow the routing, so that the run starts at the requested settings instead of gliding
  // towards them from the values Init left.
  loops->SnapParams();
  Material material;
  HostClock clock;
  clock.samplesPerDivision = samplesPerDivision;
  GridInfo grid;
  Fnv1a hash;
  for (int f = 0; f < frames; ++f) {
    script(f, s, bus);
    // A scripted setting waits for the next block start: one changed at 1.5 s, frame 72000, is
    // routed at frame 72192, which is 141 * 512. The host and idle flags are read by this loop
    // itself and act on the same frame.
    if (f % kBlock == 0) RouteLoops(*loops, bus, s);
    if (f % ChaosBus::kWalkInterval == 0) bus.StepWalks(kRate);
    if (s.host) {
      clock.Apply(grid);
    } else {
      // Resets the whole grid, so no tempo or phase from an earlier synced stretch stays behind
      // once the host is off.
      grid = GridInfo{};
    }
    loops->SetGrid(grid);
    float l = 0.0f;
    float r = 0.0f;
    // Drawn before the idle test, so the material moves on during idle frames and each frame
    // number meets the same input whether or not the looper plays.
    material.Next(l, r);
    if (s.idle) {
      // The owner's recording while the mode is faded out.
      if (!(loops->freezeRequested_ && loops->captured_)) {
        // A captured loop with freeze still requested skips this branch and keeps its ring
        // untouched. Otherwise recording goes on, and the captured flag must drop because the ring
        // no longer holds a fixed loop.
        loops->captured_ = false;
        const std::size_t at = static_cast<std::size_t>(loops->writeIndex_);
        loops->ringL_[at] = l;
        loops->ringR_[at] = r;
        // The write index wraps at the ring size, from the last slot back to 0, while the written
        // count below keeps growing.
        loops->writeIndex_ = (loops->writeIndex_ + 1) % loops->ringSize_;
        loops->written_ = loops->written_ + 1;
        loops->headsStale_ = true;
      }
      // Idle frames produce no output to hash. What they recorded shows up in the hash later, when
      // the heads play from the ring.
      continue;
    }
    loops->Process(&l, &r, 1, bus);
    hash.Add(l);
    hash.Add(r);
  }
  // Adds the event counters and lag bounds after the audio, so a change in them is caught even if
  // the rendered samples stay the same.
  hash.Add(static_cast<float>(loops->statRepitchStarts_));
  hash.Add(static_cast<float>(loops->statReverseFlips_));
  hash.Add(static_cast<float>(loops->minLag_));
  hash.Add(static_cast<float>(loops->maxLag_));
  return hash.value();
}

// Steps the voice count through 6, 3, 1, 6 and 4, so voices both leave and return while the other
// settings keep their defaults; the width narrows last.
TEST(ModesGolden, LoopsDefaultsThroughVoiceCounts) {
  ChaosBus bus(0x5EED0000u);
  const LoopScript script = [](int f, LoopSettings& s, ChaosBus&) {
    if (f == Frames(1.5)) s.voices = 3;
    if (f == Frames(2.0)) s.voices = 1;
    if (f == Frames(2.6)) s.voices = 6;
    if (f == Frames(3.0)) s.voices = 4;
    if (f == Frames(3.3)) s.width = 0.4;
  };
  Check("loops-defaults", RunLoops(LoopSettings{}, bus, Frames(4.0), script), 0x38eef133cfcbd734ull);
}

TEST(ModesGolden, LoopsOctavesReverseChaosRepitchAndMono) {
  // Seeds take the form the engine builds from its chaos seed parameter, where 3 gives 0x5EED0003.
  ChaosBus bus(0x5EED0003u);
  LoopSettings s;
  s.octaves = 1.0;
  s.reverse = 1.0;
  s.chaos = 1.0;
  s.macro = 0.35;
  s.shape = 0.8;
  const LoopScript script = [](int f, LoopSettings& st, ChaosBus& b) {
    if (f == Frames(1.2)) st.mono = true;
    if (f == Frames(1.6)) st.octaveDir = 1;
    if (f == Frames(2.0)) st.octaveDir = 2;
    // Reseeds the bus directly, so it acts on this very frame, usually in the middle of a block,
    // unlike the settings around it.
    if (f == Frames(2.3)) b.Reseed(0x5EED0011u);
    if (f == Frames(2.5)) st.mono = false;
    if (f == Frames(2.7)) st.voices = 2;
    if (f == Frames(2.9)) st.octaveDir = 0;
    if (f == Frames(3.1)) st.voices = 5;
    if (f == Frames(3.4)) st.shape = 1.0;
  };
  Check("loops-octaves", RunLoops(s, bus, Frames(4.0), script), 0x53acad3671f7db3aull);
}

// Takes chaos down to exactly zero and back up while the LFO motion runs, then switches the motion
// itself off and on, so the transitions are hashed as well as the steady states.
TEST(ModesGolden, LoopsLfoMotionChaosOnAndOff) {
  ChaosBus bus(0x5EED0005u);
  LoopSettings s;
  s.lfoMotion = true;
  s.motionRate = 4.0;
  s.reach = 1.0;
  s.chaos = 0.6;
  s.macro = 0.3;
  s.shape = 0.6;
  const LoopScript script = [](int f, LoopSettings& st, ChaosBus&) {
    if (f == Frames(1.0)) st.chaos = 0.0;
    if (f == Frames(1.5)) st.chaos = 1.0;
    if (f == Frames(2.0)) st.octaves = 1.0;
    if (f == Frames(2.2)) st.voices = 3;
    if (f == Frames(2.6)) st.lfoMotion = false;
    if (f == Frames(2.9)) st.lfoMotion = true;
    if (f == Frames(3.2)) st.chaos = 0.3;
  };
  Check("loops-lfo", RunLoops(s, bus, Frames(3.8), script), 0x6afabde63037aa6aull);
}

// Covers both outcomes of the idle branch: the first idle stretch falls inside the freeze, where a
// captured loop must be left alone, and the second comes after the release, where recording goes
// on. The division is 5000 frames against a loop time of 6000, so the two do not line up by
// themselves.
TEST(ModesGolden, LoopsSyncedFreezeReleaseIdleAndReseed) {
  ChaosBus bus(0x5EED0007u);
  LoopSettings s;
  s.host = true;
  s.mono = true;
  s.voices = 3;
  s.octaves = 1.0;
  s.chaos = 0.5;
  s.loopSeconds = 0.125;
  const LoopScript script = [](int f, LoopSettings& st, ChaosBus& b) {
    if (f == Frames(1.0)) st.freeze = true;
    if (f == Frames(1.6)) st.voices = 6;
    if (f == Frames(1.9)) st.idle = true;
    if (f == Frames(2.1)) st.idle = false;
    if (f == Frames(2.3)) st.freeze = false;
    if (f == Frames(2.5)) b.Reseed(0x5EED0017u);
    if (f == Frames(2.7)) st.host = false;
    if (f == Frames(2.8)) st.idle = true;
    if (f == Frames(2.9)) st.idle = false;
    if (f == Frames(3.2)) st.host = true;
    if (f == Frames(3.4)) st.mono = false;
  };
  Check("loops-synced", RunLoops(s, bus, Frames(3.8), script, 5000), 0x30727fc947700ac6ull);
}

TEST(ModesGolden, LoopsNoChaosTimesAndShapes) {
  ChaosBus bus(0x5EED0009u);
  LoopSettings s;
  s.chaos = 0.0;
  s.octaves = 1.0;
  s.reverse = 1.0;
  s.shape = 1.0;
  s.loopSeconds = 0.05;
  const LoopScript script = [](int f, LoopSettings& st, ChaosBus&) {
    if (f == Frames(0.8)) st.loopSeconds = 0.4;
    if (f == Frames(1.4)) st.shape = 0.0;
    // 0.011 s is 528 frames, barely more than one block and close to the 0.01 s that the macro
    // gives at 0.
    if (f == Frames(1.8)) st.loopSeconds = 0.011;
    if (f == Frames(2.2)) st.shape = 0.7;
    if (f == Frames(2.4)) st.chaos = 0.9;
    if (f == Frames(2.8)) st.chaos = 0.0;
    if (f == Frames(3.0)) st.width = 0.0;
  };
  Check("loops-nochaos", RunLoops(s, bus, Frames(3.5), script), 0x1397362882a0c17cull);
}

// ---------------------------------------------------------------------------
// TREM

struct TremSettings {
  double macro = 0.5, shape = 0.3;
  double rateHz = -1.0;  // below 0: left to the macro
  double depth = 1.0;
  double stereo = 0.0;
  double chaos = 0.2;
  bool host = false;
};

void RouteTrem(TremMode& t, ChaosBus& bus, const TremSettings& s) {
  bus.amount = s.chaos;
  t.SetStereoPhase(s.stereo);
  t.SetDepth(s.depth);
  t.SetMacros(s.macro, s.shape);
  // The value is a rate in Hz here, whereas the setter of the same name takes seconds in the
  // looper and the repeater.
  if (s.rateHz >= 0.0) t.SetTimePlain(s.rateHz);
}

using TremScript = std::function<void(int, TremSettings&, ChaosBus&)>;

// Follows the same frame order as RunLoops, with the same snap after the first routing, but has no
// idle path: each frame is processed and hashed.
std::uint64_t RunTrem(TremSettings s, ChaosBus& bus, int frames, const TremScript& script) {
  kadrune_test::ScopedFlushDenormals ftz;
  TremMode trem;
  trem.Init(kRate, kBlock);
  RouteTrem(trem, bus, s);
  trem.SnapParams();
  Material material;
  HostClock clock;
  // 9000 frames per division are 48000 / 9000, about 5.33 divisions per second; the sync test
  // picks its free rates around this figure.
  clock.samplesPerDivision = 9000;
  GridInfo grid;
  Fnv1a hash;
  for (int f = 0; f < frames; ++f) {
    script(f, s, bus);
    if (f % kBlock == 0) RouteTrem(trem, bus, s);
    if (f % ChaosBus::kWalkInterval == 0) bus.StepWalks(kRate);
    if (s.host) {
      clock.Apply(grid);
    } else {
      grid = GridInfo{};
    }
    trem.SetGrid(grid);
    float l = 0.0f;
    float r = 0.0f;
    material.Next(l, r);
    trem.Process(&l, &r, 1, bus);
    hash.Add(l);
    hash.Add(r);
  }
  return hash.value();
}

TEST(ModesGolden, TremShapesSweep) {
  ChaosBus bus(0x5EED0000u);
  TremSettings s;
  s.chaos = 0.0;
  s.stereo = 1.2;
  const TremScript script = [](int f, TremSettings& st, ChaosBus&) {
    // Every morph segment and its ends.
    if (f % Frames(0.25) == 0) {
      const double shapes[] = {0.0, 0.2, 0.3333333333333333, 0.5, 0.6666666666666666, 0.8, 0.95, 1.0};
      st.shape = shapes[(f / Frames(0.25)) % 8];
    }
    if (f == Frames(1.0)) st.macro = 0.9;
    if (f == Frames(1.6)) st.depth = 0.0;
    if (f == Frames(1.7)) st.depth = 0.6;
    if (f == Frames(2.2)) st.rateHz = 3.0;
    if (f == Frames(2.6)) st.stereo = 3.141592653589793;
  };
  Check("trem-shapes", RunTrem(s, bus, Frames(3.2), script), 0x47dc0012d9e6a27dull);
}

TEST(ModesGolden, TremChaosEventsAndDepth) {
  ChaosBus bus(0x5EED0002u);
  TremSettings s;
  s.chaos = 1.0;
  s.macro = 0.8;
  s.shape = 0.5;
  const TremScript script = [](int f, TremSettings& st, ChaosBus& b) {
    if (f == Frames(0.8)) st.shape = 0.9;
    if (f == Frames(1.2)) st.chaos = 0.6;
    if (f == Frames(1.5)) b.Reseed(0x5EED0013u);
    if (f == Frames(1.8)) st.chaos = 0.85;
    if (f == Frames(2.0)) st.depth = 0.3;
    if (f == Frames(2.4)) st.shape = 0.1;
    if (f == Frames(2.7)) st.chaos = 0.0;
    if (f == Frames(2.9)) st.chaos = 1.0;
  };
  Check("trem-chaos", RunTrem(s, bus, Frames(3.4), script), 0x15d405128e2803abull);
}

// The free rate starts at 5 Hz, below the grid's 5.33 Hz, and then moves to 5.6 Hz, above it, so
// the pull is exercised from both sides. The host also drops out for 0.3 s and returns.
TEST(ModesGolden, TremSyncPull) {
  ChaosBus bus(0x5EED0004u);
  TremSettings s;
  s.host = true;
  s.rateHz = 5.0;
  s.shape = 0.7;
  s.chaos = 0.5;
  s.stereo = 0.5;
  const TremScript script = [](int f, TremSettings& st, ChaosBus&) {
    if (f == Frames(1.0)) st.rateHz = 5.6;
    if (f == Frames(1.5)) st.chaos = 0.9;
    if (f == Frames(2.0)) st.host = false;
    if (f == Frames(2.3)) st.host = true;
    if (f == Frames(2.6)) st.shape = 0.4;
  };
  Check("trem-sync", RunTrem(s, bus, Frames(3.0), script), 0x52253cac4a86c6a0ull);
}

// ---------------------------------------------------------------------------
// REPEAT

struct RepeatSettings {
  double macro = 0.5, shape = 0.3;
  double sliceSeconds = -1.0;  // below 0: left to the macro
  double decay = 0.85;
  double feedback = 0.0;
  bool gapless = false;
  int count = 4;
  bool hold = false;
  bool preserveStereo = false;
  double chaos = 0.2;
  bool capture = false;  // fed by the owner while faded out
};

void RouteRepeat(RepeatMode& m, ChaosBus& bus, const RepeatSettings& s) {
  bus.amount = s.chaos;
  m.repeatCount_ = s.count;
  m.decayTarget_ = s.decay;
  m.feedbackTarget_ = s.feedback;
  m.gapless_ = s.gapless;
  m.holdRequested_ = s.hold;
  m.preserveStereo_ = s.preserveStereo;
  m.SetMacros(s.macro, s.shape);
  // As in RouteLoops, an explicit slice length has to come after the macros to take their place.
  if (s.sliceSeconds >= 0.0) m.SetTimePlain(s.sliceSeconds);
}

using RepeatScript = std::function<void(int, RepeatSettings&, ChaosBus&)>;

std::uint64_t RunRepeat(RepeatSettings s, ChaosBus& bus, int frames, const RepeatScript& script) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto repeat = std::make_unique<RepeatMode>();
  // The settings are in place before Init runs and no snap follows, the reverse of the order in
  // RunLoops and RunTrem. Swapping the two calls could change the first frames and with them the
  // hash.
  RouteRepeat(*repeat, bus, s);
  repeat->Init(kRate, kBlock);
  Material material;
  Fnv1a hash;
  for (int f = 0; f < frames; ++f) {
    script(f, s, bus);
    if (f % kBlock == 0) RouteRepeat(*repeat, bus, s);
    if (f % ChaosBus::kWalkInterval == 0) bus.StepWalks(kRate);
    float l = 0.0f;
    float r = 0.0f;
    material.Next(l, r);
    if (s.capture) {
      // Feeds the repeater without rendering, so these frames add nothing to the hash. Routing and
      // bus walks still go on, and a hold request can arrive in the meantime.
      repeat->Capture(&l, &r, 1);
      continue;
    }
    repeat->Process(&l, &r, 1, bus);
    hash.Add(l);
    hash.Add(r);
  }
  return hash.value();
}

TEST(ModesGolden, RepeatCountsDecayAndSlices) {
  ChaosBus bus(0x5EED0000u);
  RepeatSettings s;
  s.sliceSeconds = 0.03;
  const RepeatScript script = [](int f, RepeatSettings& st, ChaosBus&) {
    const int counts[] = {1, 4, 16, 64, 7, 32, 2, 64};
    // Each count lasts 19200 frames, so the eight fill the 3.2 s run exactly once. At 0.011 s a
    // slice, 64 repeats need about 0.7 s, so the count also changes while a long series is still
    // sounding.
    if (f % Frames(0.4) == 0) st.count = counts[(f / Frames(0.4)) % 8];
    if (f == Frames(0.9)) st.sliceSeconds = 0.011;
    if (f == Frames(1.5)) st.decay = 0.97;
    if (f == Frames(1.9)) st.sliceSeconds = 0.05;
    if (f == Frames(2.3)) st.preserveStereo = true;
    if (f == Frames(2.6)) st.sliceSeconds = 0.02;
  };
  Check("repeat-counts", RunRepeat(s, bus, Frames(3.2), script), 0x187db0b83b1abc96ull);
}

TEST(ModesGolden, RepeatPitchedChaosFeedbackHoldAndLatch) {
  ChaosBus bus(0x5EED0006u);
  RepeatSettings s;
  s.sliceSeconds = 0.04;
  s.shape = 0.8;
  s.chaos = 1.0;
  s.count = 16;
  s.feedback = 0.6;
  const RepeatScript script = [](int f, RepeatSettings& st, ChaosBus& b) {
    if (f == Frames(0.6)) st.hold = true;
    if (f == Frames(1.0)) st.hold = false;
    if (f == Frames(1.2)) st.shape = 0.5;
    if (f == Frames(1.4)) b.Reseed(0x5EED0015u);
    // A latch holds across blocks.
    if (f == Frames(1.5)) st.hold = true;
    // Shortens the slice from 0.04 s to 0.02 s while the hold is on, so the hash covers a new
    // length arriving during a hold and the release after it.
    if (f == Frames(1.6)) st.sliceSeconds = 0.02;
    if (f == Frames(2.1)) st.hold = false;
    if (f == Frames(2.2)) st.shape = 0.1;
    if (f == Frames(2.5)) st.chaos = 0.4;
    if (f == Frames(2.7)) st.count = 64;
  };
  Check("repeat-pitched", RunRepeat(s, bus, Frames(3.2), script), 0x491f7396da94331dull);
}

TEST(ModesGolden, RepeatGaplessCapturesAndLongSlices) {
  ChaosBus bus(0x5EED0008u);
  RepeatSettings s;
  s.gapless = true;
  s.count = 32;
  s.shape = 0.95;
  s.chaos = 0.8;
  s.macro = 0.2;
  const RepeatScript script = [](int f, RepeatSettings& st, ChaosBus&) {
    if (f == Frames(0.7)) st.capture = true;
    if (f == Frames(0.9)) st.capture = false;
    if (f == Frames(1.1)) st.feedback = 0.9;
    if (f == Frames(1.4)) st.hold = true;
    // The earlier capture ran without a hold; this one starts and ends inside the hold, so feeding
    // the repeater is covered in both states.
    if (f == Frames(1.5)) st.capture = true;
    if (f == Frames(1.6)) st.capture = false;
    if (f == Frames(1.9)) st.hold = false;
    if (f == Frames(2.0)) st.macro = 0.6;
    if (f == Frames(2.4)) st.gapless = false;
    if (f == Frames(2.7)) st.shape = 0.7;
  };
  Check("repeat-gapless", RunRepeat(s, bus, Frames(3.2), script), 0xa23227b144f9d245ull);
}

}  // namespace
