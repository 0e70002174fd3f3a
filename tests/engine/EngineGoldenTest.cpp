// Locks the exact output bits of the whole engine, mode by mode, over varied
// material, parameter moves, mode switches caught mid-fade, a host position
// that runs and jumps back, and random block sizes. The figures are those of
// the engine's own maths (the default build; the build with
// KADRUNE_REFERENCE_MATH differs in a few last bits, which EngineReferenceTest
// bounds); speed work anywhere in the chain must keep them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "FpEnv.h"
#include "GoldenRender.h"
#include "VrindlesEngine.h"

namespace {

using namespace vrindles;

constexpr double kPi = 3.14159265358979323846;

// Recorded with the short offset basis.
struct Fnv : kadrune_test::SampleHash {
  Fnv() : SampleHash(kShortBasis) {}
};
using Rng = kadrune_test::TestRng;

// Six kinds of material taking turns every 0.2 s: noise, low sines, sparse
// impulses, silence, a quiet hum the input gate shuts on, and a loud
// clipping chord. Left and right differ.
struct Material {
  std::vector<float> left, right;
  Material(double rate, int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {
    Rng rng(0xBADC0DEu);
    const int seg = static_cast<int>(0.2 * rate);
    for (int i = 0; i < frames; ++i) {
      const int kind = (i / seg) % 6;
      const int j = i % seg;
      const double t = static_cast<double>(i) / rate;
      const double n1 = rng.White();
      const double n2 = rng.White();
      double l = 0.0;
      double r = 0.0;
      switch (kind) {
        case 0:
          l = 0.4 * n1;
          r = 0.35 * n2;
          break;
        case 1:
          l = 0.7 * std::sin(2.0 * kPi * 110.0 * t);
          r = 0.6 * std::sin(2.0 * kPi * 164.0 * t + 0.4);
          break;
        case 2:
          l = j % 1499 == 0 ? 0.9 : 0.0;
          r = j % 2003 == 0 ? -0.8 : 0.0;
          break;
        case 3:
          break;
        case 4:
          l = 0.03 * std::sin(2.0 * kPi * 60.0 * t) + 0.002 * n1;
          r = 0.025 * std::sin(2.0 * kPi * 61.0 * t) + 0.002 * n2;
          break;
        default:
          l = 1.3 * std::sin(2.0 * kPi * 440.0 * t) + 0.4 * std::sin(2.0 * kPi * 660.0 * t);
          r = -1.1 * std::sin(2.0 * kPi * 330.0 * t) + 0.05 * n2;
          break;
      }
      left[static_cast<std::size_t>(i)] = static_cast<float>(l);
      right[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
  }
};

// Called before every block with the block's start time in seconds; it sets
// parameters as a host would.
using Schedule = std::function<void(VrindlesEngine&, double, Rng&)>;

struct Case {
  const char* name;
  double seconds;
  std::vector<std::pair<WParam, double>> initial;
  Schedule schedule;
};

std::uint64_t Render(const Case& c, double rate, double seconds, std::uint32_t blockSeed) {
  const int frames = static_cast<int>(std::min(c.seconds, seconds) * rate);
  const Material m(rate, frames);
  constexpr int kMaxBlock = 512;
  auto engine = std::make_unique<VrindlesEngine>();
  for (const auto& [p, v] : c.initial) engine->SetParam(p, v);
  engine->Init(rate, kMaxBlock);
  std::vector<float> outL(static_cast<std::size_t>(kMaxBlock)), outR(static_cast<std::size_t>(kMaxBlock));
  Rng blocks(blockSeed);
  Rng control(blockSeed * 7u + 1u);
  Fnv fnv;
  double beat = 3.25;
  bool jumped = false;
  int i = 0;
  while (i < frames) {
    // Mostly host-sized blocks, with short and single-frame ones mixed in.
    const std::uint32_t kind = blocks.Next() % 4u;
    int n = kind == 0 ? 1 : (kind == 1 ? 1 + static_cast<int>(blocks.Next() % 37u)
                                       : 1 + static_cast<int>(blocks.Next() % static_cast<std::uint32_t>(kMaxBlock)));
    n = std::min(n, frames - i);
    const double t = static_cast<double>(i) / rate;
    c.schedule(*engine, t, control);
    const double bpm = t < 1.7 ? 120.0 : 97.0;
    if (!jumped && t >= 1.3) {
      beat -= 5.5;  // the host loops back
      jumped = true;
    }
    engine->SetTempo(bpm);
    // Now and then a block arrives without a position.
    if (blocks.Next() % 9u != 0u) engine->SetHostBeatPosition(beat);
    engine->Process(&m.left[static_cast<std::size_t>(i)], &m.right[static_cast<std::size_t>(i)], outL.data(),
                    outR.data(), n);
    for (int k = 0; k < n; ++k) {
      fnv.Add(outL[static_cast<std::size_t>(k)]);
      fnv.Add(outR[static_cast<std::size_t>(k)]);
    }
    beat += n * (bpm / 60.0) / rate;
    i += n;
  }
  return fnv.value();
}

// Drive ramps through both voices and back to 0, WEAR ramps up with the trims
// walking and returns to 0, the gate opens and shuts, level and mix move.
void CommonMoves(VrindlesEngine& e, double t, Rng& rng) {
  e.SetParam(kDrive, t < 0.8 ? t / 0.8 : (t < 1.6 ? 0.35 : (t < 2.2 ? 0.0 : 0.6)));
  e.SetParam(kDriveVoice, static_cast<int>(t / 0.45) % 2 == 0 ? 0.0 : 1.0);
  e.SetParam(kWear, t < 1.0 ? t : (t < 1.8 ? 1.0 : (t < 2.4 ? 0.0 : 0.5)));
  e.SetParam(kDirtTrimWow, 0.5 + 0.5 * std::sin(3.1 * t));
  e.SetParam(kDirtTrimBandwidth, 0.5 + 0.5 * std::cos(2.3 * t));
  e.SetParam(kDirtTrimNoise, t < 1.8 ? 1.0 : 0.5);
  e.SetParam(kDirtTrimCrush, 0.5 + 0.5 * std::sin(1.7 * t + 1.0));
  e.SetParam(kInputGate, t > 0.5 && t < 1.5 ? 0.4 : 0.0);
  e.SetParam(kLevel, t < 1.2 ? 0.0 : (t < 2.0 ? -7.5 : 4.0));
  e.SetParam(kMix, t < 0.3 ? 0.5 : (t < 1.4 ? 1.0 : (t < 1.9 ? 0.0 : 0.75)));
  e.SetParam(kMacro, 0.5 + 0.3 * std::sin(0.9 * t) + 0.02 * rng.White());
  e.SetParam(kShape, 0.3 + 0.2 * std::sin(1.3 * t));
}

// CHAOS 0 for the first part, then 1, with a seed change on the way.
void ChaosMoves(VrindlesEngine& e, double t) {
  e.SetParam(kChaos, t < 1.1 ? 0.0 : 1.0);
  e.SetParam(kChaosSeed, t < 2.0 ? 0.0 : 42.0);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"trem", 3.0, {{kMode, 0}}, [](VrindlesEngine& e, double t, Rng& r) {
                     CommonMoves(e, t, r);
                     ChaosMoves(e, t);
                     e.SetParam(kSync, t > 1.0 && t < 2.5 ? 1.0 : 0.0);
                     e.SetParam(kSyncDivision, t < 1.8 ? 2.0 : 13.0);
                     e.SetParam(kTremStereoPhase, t * 60.0);
                   }});
  cases.push_back({"repeat", 3.0, {{kMode, 1}}, [](VrindlesEngine& e, double t, Rng& r) {
                     CommonMoves(e, t, r);
                     ChaosMoves(e, t);
                     e.SetParam(kSync, t > 1.5 ? 1.0 : 0.0);
                     e.SetParam(kRepeatCount, t < 1.0 ? 4.0 : 16.0);
                     e.SetParam(kRepeatFeedback, t < 2.0 ? 0.0 : 0.6);
                     e.SetParam(kRepeatHold, t > 2.2 && t < 2.6 ? 1.0 : 0.0);
                   }});
  for (double preserve : {0.0, 1.0}) {
    cases.push_back({preserve > 0.5 ? "echo-stereo" : "echo", 3.0, {{kMode, 1}, {kRepeatEngine, 0}},
                     [preserve](VrindlesEngine& e, double t, Rng& r) {
                       CommonMoves(e, t, r);
                       ChaosMoves(e, t);
                       e.SetParam(kRepeatEngine, t > 2.4 && t < 2.7 ? 1.0 : 0.0);
                       // Toggled now and then so the stereo blend is caught mid-fade.
                       e.SetParam(kEchoPreserveStereo, static_cast<int>(t / 0.7) % 2 == 0 ? preserve : 1.0 - preserve);
                       e.SetParam(kSync, t > 1.2 ? 1.0 : 0.0);
                       e.SetParam(kSyncDivision, 3.0);
                       e.SetParam(kLegacyEchoFeedback, 0.7);
                     }});
  }
  for (bool frozen : {false, true}) {
    cases.push_back({frozen ? "loops-frozen" : "loops", 3.0, {{kMode, 2}}, [frozen](VrindlesEngine& e, double t, Rng& r) {
                       CommonMoves(e, t, r);
                       ChaosMoves(e, t);
                       e.SetParam(kLoopFreeze, frozen && t > 0.9 ? 1.0 : 0.0);
                       e.SetParam(kLoopOctaves, t < 1.5 ? 0.5 : 1.0);
                       e.SetParam(kLoopReverse, t < 2.0 ? 0.5 : 1.0);
                       e.SetParam(kSync, t > 2.0 ? 1.0 : 0.0);
                     }});
  }
  // Mode switches every 20 ms to 70 ms, so most land inside the 30 ms fade.
  cases.push_back({"switching", 3.0, {{kMode, 0}}, [](VrindlesEngine& e, double t, Rng& r) {
                     CommonMoves(e, t, r);
                     ChaosMoves(e, t);
                     static const double kModes[] = {0, 1, 2, 1, 0, 2, 2, 0, 1};
                     const int slot = static_cast<int>(t / 0.045) % 9;
                     e.SetParam(kMode, kModes[slot]);
                     e.SetParam(kRepeatEngine, static_cast<int>(t / 0.33) % 2 == 0 ? 1.0 : 0.0);
                     e.SetParam(kEchoPreserveStereo, static_cast<int>(t / 0.5) % 2 == 0 ? 0.0 : 1.0);
                     e.SetParam(kSync, t > 1.5 ? 1.0 : 0.0);
                   }});
  return cases;
}

struct Expected {
  const char* name;
  double rate;
  std::uint64_t hash;
};

void CheckAll(double rate, double seconds, std::uint32_t blockSeed, const std::vector<Expected>& expected) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (const Case& c : Cases()) {
    const std::uint64_t got = Render(c, rate, seconds, blockSeed);
    bool found = false;
    for (const Expected& e : expected) {
      if (e.rate != rate || std::strcmp(e.name, c.name) != 0) continue;
      found = true;
      EXPECT_EQ(got, e.hash) << c.name << " at " << rate << ": got 0x" << std::hex << got;
    }
    if (!found) ADD_FAILURE() << c.name << " at " << rate << " has no figure; got 0x" << std::hex << got;
  }
}

const std::vector<Expected> kExpected = {
    {"trem", 48000.0, 0x5c56cac9434d1dc2ull},
    {"repeat", 48000.0, 0xdc4cc9d15967d1a3ull},
    {"echo", 48000.0, 0xe734809a8bae2302ull},
    {"echo-stereo", 48000.0, 0x808a7758cdf7e1b0ull},
    {"loops", 48000.0, 0x22909097fada6a2aull},
    {"loops-frozen", 48000.0, 0x3c93e4bbece713f0ull},
    {"switching", 48000.0, 0xda641784f12da4dcull},
    {"trem", 44100.0, 0xc4a8cb0fc4d46b4full},
    {"repeat", 44100.0, 0x40319ff1665e1ecfull},
    {"echo", 44100.0, 0xf88b27eccff81636ull},
    {"echo-stereo", 44100.0, 0x778f143718a877fdull},
    {"loops", 44100.0, 0xf8f83c01d018880aull},
    {"loops-frozen", 44100.0, 0xfd302bc5aa27d02bull},
    {"switching", 44100.0, 0xfc8096e590837d65ull},
};

TEST(EngineGolden, OutputBitsAt48kAreUnchanged) { CheckAll(48000.0, 3.0, 11u, kExpected); }

TEST(EngineGolden, OutputBitsAt44k1AreUnchanged) { CheckAll(44100.0, 2.2, 29u, kExpected); }

}  // namespace
