/*
 * Checks how macro, sync and tempo settings turn into seconds, and how long after the input a copy
 * can still sound. The figure from LongestCopyDelaySeconds is compared with expected values, then
 * with rendered audio by feeding a short input followed by silence and finding the last audible
 * frame. A further test counts chaos reseeds through the bus epoch. The last part is table driven:
 * a Routing row names a scene, an input and a figure function, Render plays the scene at the
 * default and at the row's value, and both figures must fall in the row's ranges. Inputs come from
 * fixed formulas and seeds, so both renders of a row hear the same signal.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FpEnv.h"
#include "VrindlesEngine.h"

using namespace vrindles;

// Unsynced, the macro moves each time along an exponential curve: the tremolo period is 1 / (0.5 *
// 24^macro), the echo runs from 0.05 s over a factor of 24, the loop from 0.01 s over 1600. Synced
// at 120 BPM the macro has no say: division 4 gives 0.5 s in all three modes, while division 10
// gives an 8 s loop but an echo held to 1.2 s.
TEST(MacroTimes, FreeAndSyncedPerMode) {
  VrindlesEngine e;
  e.SetTempo(120.0);
  struct Case {
    double macro;
    bool sync;
    int division;
    // Expected seconds in each mode; the tremolo figure is a period, not a rate in hertz.
    double trem, echo, loop;
  } cases[] = {
      {0.0, false, 0, 2.0, 0.05, 0.01},
      {1.0, false, 0, 1.0 / 12.0, 0.05 * 23.999999999999996, 16.0},
      {0.5, false, 0, 1.0 / (0.5 * std::pow(24.0, 0.5)), 0.05 * std::pow(23.999999999999996, 0.5),
       0.01 * std::pow(1600.0, 0.5)},
      {0.3, true, 4, 0.5, 0.5, 0.5},
      {0.3, true, 10, 0.0625, 1.2000000000000002, 8.0},
      {0.3, true, 11, 0.0625 * 0.5, 0.03125, 0.03125},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(e.ComputeEffectiveTremPeriodSeconds(c.macro, c.sync, c.division), c.trem) << c.macro;
    // Compared bit for bit, unlike its neighbours, which allow a few units in the last place. That
    // is why the table spells the factor as 23.999999999999996: a plain 24 could round to a
    // different double.
    EXPECT_EQ(e.ComputeEffectiveEchoSeconds(c.macro, c.sync, c.division), c.echo) << c.macro;
    EXPECT_DOUBLE_EQ(e.ComputeEffectiveLoopSeconds(c.macro, c.sync, c.division), c.loop) << c.macro;
  }
  // The middle of the loop curve is 0.01 * sqrt(1600) = 0.4 s.
  EXPECT_NEAR(e.ComputeEffectiveLoopSeconds(0.5, false, 0), 0.4, 1e-12);
}

// The display function is static and takes mode, tempo and sample rate as arguments, so no engine
// is built here. Its unsynced legacy echo does not start at the 0.05 s of the test above: at macro
// 0 it shows 0.06 s plus four sample periods.
TEST(MacroTimes, DisplaySeconds) {
  struct Case {
    int mode;
    double macro;
    bool sync;
    int division;
    // The unsynced tremolo row passes a rate of 0 and still expects 1 / (0.5 * sqrt(24)), about
    // 0.408 s, so that path must not depend on the sample rate.
    double bpm, rate;
    // Picks which mode 1 processor is shown: the beat repeat, 0.01 s to 1.2 s over the macro, or
    // with false the legacy echo.
    bool repeatEngine;
    double want, tolerance;
  } cases[] = {
      {1, 0.0, false, 0, 120, 48000, false, 4.0 / 48000.0 + 0.06, 0},
      {2, 0.7, true, 11, 999, 48000, false, 3 * 0.0625 * 60.0 / 999.0, 1e-15},
      {0, 0.5, false, 0, 120, 0, false, 0.408, 1e-3},
      {1, 0.0, false, 0, 120, 48000, true, 0.01, 1e-15},
      {1, 1.0, false, 0, 120, 48000, true, 1.2, 1e-15},
      {1, 0.5, true, 10, 120, 48000, true, 1.0, 0},    // "4/1" falls back to "1/2"
      {0, 0.5, true, 4, 120, 48000, false, 0.5, 0},    // division 4 read backwards is "1/4"
      {1, 1.0, true, 10, 120, 48000, false, 1.2000000000000002, 0},
      {2, 1.0, false, 0, 120, 48000, false, 16.0, 1e-12},
      {2, 0.0, true, 4, 120, 48000, false, 0.5, 0},
  };
  for (const Case& c : cases) {
    const double got =
        VrindlesEngine::MacroSecondsForDisplay(c.mode, c.macro, c.sync, c.division, c.bpm, c.rate, c.repeatEngine);
    // A tolerance of 0 in the table asks for exact equality.
    if (c.tolerance == 0) {
      EXPECT_EQ(got, c.want) << "mode " << c.mode << " division " << c.division;
    } else {
      EXPECT_NEAR(got, c.want, c.tolerance) << "mode " << c.mode << " division " << c.division;
    }
  }
  // Repeats the 999 BPM row against a plain decimal. One division lasts 0.0625 * 60 / 999 =
  // 0.00375 s; the display shows three of them, 0.01126 s, the first whole multiple above 10 ms.
  EXPECT_NEAR(VrindlesEngine::MacroSecondsForDisplay(2, 0.7, true, 11, 999, 48000, false), 0.011261, 1e-6);
}

// A render's tail waits for the latest copy the settings can bring; the wait
// is the engine's own timing, so it must agree with when copies sound.
TEST(MacroTimes, LongestCopyDelay) {
  // Each expected wait is written as copies times spacing. Four default repeats of a 1.2 s slice
  // give 4.8 s. A legacy head shifted an octave up adds a whole period and one shifted down adds
  // half, hence 2 periods for one head and 4.5 for four. At 20 BPM a quarter note would last 3 s,
  // but the echo period stays at its 1.2 s limit.
  struct Case {
    const char* what;
    std::vector<std::pair<WParam, double>> settings;
    double bpm, want;
  } cases[] = {
      {"the tremolo brings no copies", {{kMode, 0}}, 120, 0.0},
      {"four repeats of the longest slice", {{kMode, 1}, {kMacro, 1}}, 120, 4 * 1.2},
      {"a synced slice", {{kMode, 1}, {kSync, 1}, {kSyncDivision, 4}, {kRepeatCount, 2}}, 120, 2 * 0.5},
      {"a synced slice too long for the repeat", {{kMode, 1}, {kSync, 1}, {kSyncDivision, 8}, {kRepeatCount, 1}}, 120,
       1.0},
      {"the legacy echo's heads", {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 1}}, 120, 4 * 1.2000000000000002},
      {"heads an octave up read up to a period later",
       {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 1}, {kShape, 1}, {kLegacyEchoRepeats, 1}}, 120,
       2 * 1.2000000000000002},
      {"heads an octave down too", {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 1}, {kShape, 0}}, 120,
       4.5 * 1.2000000000000002},
      {"one head at a synced period",
       {{kMode, 1}, {kRepeatEngine, 0}, {kSync, 1}, {kSyncDivision, 6}, {kLegacyEchoRepeats, 1}}, 120, 1.0},
      {"the pitch of the beat repeat takes no longer", {{kMode, 1}, {kMacro, 1}, {kShape, 1}, {kRepeatCount, 1}}, 120,
       1.2},
      {"eight heads at the slowest tempo",
       {{kMode, 1}, {kRepeatEngine, 0}, {kSync, 1}, {kSyncDivision, 4}, {kLegacyEchoRepeats, 8}}, 20,
       8 * 1.2000000000000002},
      {"the longest loops reach back through all the ring holds", {{kMode, 2}, {kMacro, 1}}, 120, 52.0},
      {"so do heads moved by their LFOs", {{kMode, 2}, {kMacro, 0}, {kLoopLFOMotion, 1}}, 120, 52.0},
  };
  // Short loops are replayed for a few of their lengths, not for the whole ring.
  VrindlesEngine loops;
  // This case has bounds rather than an exact figure: with a loop of 0.4 s the wait must lie
  // between 1.6 s and 3.2 s, far below the 52 s of the longest loops.
  loops.SetParam(kMode, 2);
  const double loopSeconds = loops.ComputeEffectiveLoopSeconds(0.5, false, 0);
  EXPECT_GT(loops.LongestCopyDelaySeconds(), 4 * loopSeconds);
  EXPECT_LT(loops.LongestCopyDelaySeconds(), 8 * loopSeconds);
  for (const Case& c : cases) {
    VrindlesEngine e;
    std::array<double, kNumParams> values{};
    // The array starts from the same defaults the engine reports in its specs and then takes the
    // same overrides, so both overloads below see one set of settings.
    for (int i = 0; i < kNumParams; ++i) values[static_cast<std::size_t>(i)] = kSpecs[static_cast<std::size_t>(i)].def;
    for (const auto& [param, value] : c.settings) {
      e.SetParam(param, value);
      values[param] = value;
    }
    e.SetTempo(c.bpm);
    EXPECT_DOUBLE_EQ(e.LongestCopyDelaySeconds(), c.want) << c.what;
    // The static overload works from an array of values and a tempo, without an engine. The two
    // must agree exactly, or a caller using one would wait for a different time than the other.
    EXPECT_EQ(VrindlesEngine::LongestCopyDelaySeconds(values, c.bpm), e.LongestCopyDelaySeconds()) << c.what;
  }
}

// Ties the computed wait to real output: a burst goes in, and the last frame above the threshold
// must not come later than the wait plus 50 ms.
TEST(MacroTimes, TheLastCopyOfABurstSoundsWithinTheLongestCopyDelay) {
  // The object needs a name so that it lives until the test ends; an unnamed temporary would be
  // destroyed at the end of this statement.
  kadrune_test::ScopedFlushDenormals ftz;
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 256;
  // Applied before the row's own settings, so a row can override an entry, as the chaos rows do
  // with kChaos.
  const std::vector<std::pair<WParam, double>> quiet = {{kMix, 1}, {kDrive, 0}, {kWear, 0}, {kChaos, 0}, {kMode, 1}};
  const struct {
    const char* what;
    std::vector<std::pair<WParam, double>> settings;
    bool lastCopyAtTheWait;  // false: a shifted read comes anywhere up to the wait
  } cases[] = {
      {"the legacy echo", {{kRepeatEngine, 0}, {kLegacyEchoRepeats, 3}, {kMacro, 0.6}}, true},
      {"the legacy echo with chaos", {{kRepeatEngine, 0}, {kLegacyEchoRepeats, 2}, {kMacro, 1}, {kChaos, 1}}, true},
      {"the legacy echo an octave up", {{kRepeatEngine, 0}, {kLegacyEchoRepeats, 1}, {kMacro, 1}, {kShape, 1}}, false},
      {"the legacy echo a fifth up", {{kRepeatEngine, 0}, {kLegacyEchoRepeats, 1}, {kMacro, 1}, {kShape, 0.7}}, false},
      {"the legacy echo detuned, synced",
       {{kRepeatEngine, 0}, {kLegacyEchoRepeats, 8}, {kMacro, 1}, {kShape, 0.5}, {kSync, 1}, {kSyncDivision, 4}},
       false},
      {"the beat repeat", {{kRepeatCount, 3}, {kMacro, 0.6}, {kRepeatDecay, 1}}, true},
      {"the beat repeat an octave up", {{kRepeatCount, 1}, {kMacro, 1}, {kShape, 1}}, true},
      {"the beat repeat with chaos", {{kRepeatCount, 2}, {kMacro, 1}, {kChaos, 1}, {kShape, 0.5}}, true},
  };
  for (const auto& c : cases) {
    auto e = std::make_unique<VrindlesEngine>();
    for (const auto& [param, value] : quiet) e->SetParam(param, value);
    for (const auto& [param, value] : c.settings) e->SetParam(param, value);
    e->Init(kRate, kBlock);
    const double wait = e->LongestCopyDelaySeconds();
    // Keeps the lower bound further down meaningful. With a wait near zero, the input burst itself
    // could satisfy it without any copy being heard.
    ASSERT_GT(wait, 0.3) << c.what;
    // 10 ms of a loud tone, then silence well past the wait.
    const int total = static_cast<int>((wait + 2.0) * kRate);
    std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
    // Stays -1 if nothing crosses the threshold, which then fails both the lower bound on the time
    // and the plain check for a frame above 0.
    int lastLoud = -1;
    for (int start = 0; start < total; start += kBlock) {
      for (int i = 0; i < kBlock; ++i) {
        const int n = start + i;
        // The index counts across blocks, so the sine continues unbroken from one to the next: 480
        // frames fill the first block and 224 frames of the second.
        in[static_cast<std::size_t>(i)] = n < 480 ? static_cast<float>(0.5 * std::sin(0.05 * n)) : 0.0f;
      }
      e->Process(in.data(), in.data(), outL.data(), outR.data(), kBlock);
      for (int i = 0; i < kBlock; ++i) {
        if (std::fabs(outL[static_cast<std::size_t>(i)]) >= 3.1622776601683795e-05 ||
            std::fabs(outR[static_cast<std::size_t>(i)]) >= 3.1622776601683795e-05) {
          // Overwritten by each later loud frame, so after the loop it holds the last one on
          // either channel.
          lastLoud = start + i;
        }
      }
    }
    // No copy comes later than the wait (the burst lasts 10 ms); mostly the
    // farthest one comes just then.
    EXPECT_LT(lastLoud / kRate, wait + 0.05) << c.what;
    // Three legacy repeats at macro 0.6 are about 0.337 s apart, so the wait is about 1.01 s and
    // the last loud frame must fall between 0.96 s and 1.06 s. For shifted reads only the upper
    // limit is firm.
    if (c.lastCopyAtTheWait) {
      EXPECT_GT(lastLoud / kRate, wait - 0.05) << c.what;
    } else {
      EXPECT_GT(lastLoud, 0) << c.what;
    }
  }
}

// The looper's heads pick their segments at random: over several seeds and
// the settings that reach furthest, none replays the input later than the
// wait says.
TEST(MacroTimes, NoLooperHeadReplaysTheInputLaterThanTheLongestCopyDelay) {
  // Runs four variants with four seeds each, sixteen engines in all, each built afresh so that no
  // recorded material carries over.
  kadrune_test::ScopedFlushDenormals ftz;
  constexpr double kRate = 48000.0;
  constexpr int kBlock = 256;
  constexpr int kInput = 14400;  // 0.3 s
  const std::vector<std::pair<WParam, double>> base = {{kMix, 1}, {kDrive, 0}, {kWear, 0}, {kMode, 2}, {kMacro, 0.5}};
  const std::vector<std::vector<std::pair<WParam, double>>> variants = {
      {},
      {{kLoopReach, 1}, {kShape, 1}, {kChaos, 1}, {kLoopOctaves, 1}, {kLoopReverse, 1}},
      {{kLoopReach, 1}, {kShape, 1}, {kChaos, 0.6}, {kLoopOctaves, 1}, {kLoopOctaveDir, 2}},
      {{kMacro, 0.3}, {kLoopReach, 1}, {kShape, 1}, {kChaos, 1}, {kLoopOctaves, 1}, {kLoopOctaveDir, 1}},
  };
  for (std::size_t v = 0; v < variants.size(); ++v) {
    for (int seed = 0; seed < 4; ++seed) {
      SCOPED_TRACE("variant " + std::to_string(v) + ", seed " + std::to_string(seed));
      auto e = std::make_unique<VrindlesEngine>();
      for (const auto& [param, value] : base) e->SetParam(param, value);
      // Variants come after the base and may replace its entries; the last one shortens the loops
      // by setting kMacro to 0.3.
      for (const auto& [param, value] : variants[v]) e->SetParam(param, value);
      e->SetParam(kChaosSeed, seed);
      e->Init(kRate, kBlock);
      const double wait = e->LongestCopyDelaySeconds();
      // Three seconds beyond the wait leave room for a late copy to show up; a render that stopped
      // at the wait could not catch one.
      const int total = kInput + static_cast<int>((wait + 3.0) * kRate);
      std::vector<float> in(kBlock), outL(kBlock), outR(kBlock);
      int lastLoud = -1;
      for (int start = 0; start < total; start += kBlock) {
        for (int i = 0; i < kBlock; ++i) {
          const int n = start + i;
          in[static_cast<std::size_t>(i)] = n < kInput ? static_cast<float>(0.5 * std::sin(0.05 * n)) : 0.0f;
        }
        e->Process(in.data(), in.data(), outL.data(), outR.data(), kBlock);
        for (int i = 0; i < kBlock; ++i) {
          if (std::fabs(outL[static_cast<std::size_t>(i)]) >= 3.1622776601683795e-05 ||
              std::fabs(outR[static_cast<std::size_t>(i)]) >= 3.1622776601683795e-05) {
            lastLoud = start + i;
          }
        }
      }
      // Without this check a looper that stayed silent would pass the upper limit below.
      EXPECT_GT(lastLoud, kInput) << "the looper played nothing after the input";
      // Measured from the end of the input, because its last frame is the youngest material a head
      // can replay. Unlike the burst test there is no extra margin.
      EXPECT_LE((lastLoud - kInput) / kRate, wait);
    }
  }
}

// The engine's seed carries the parameter value in its low digits: 4 gives 0x5EED0004.
TEST(Routing, ChaosSeedChangeReseedsOnce) {
  auto e = std::make_unique<VrindlesEngine>();
  e->SetParam(kChaosSeed, 3.0);
  e->Init(48000.0, 64);
  std::vector<float> in(64, 0.0f), out(64);
  // Read after Init, so the counts below are relative to whatever epoch start-up left behind.
  const std::uint32_t epoch = e->Bus().epoch;
  e->SetParam(kChaosSeed, 4.0);
  // Three blocks follow one change. Reseeding on every block would raise the epoch by 3 instead of
  // 1.
  for (int i = 0; i < 3; ++i) e->Process(in.data(), in.data(), out.data(), out.data(), 64);
  EXPECT_EQ(e->Bus().epoch, epoch + 1);
  EXPECT_EQ(e->Bus().seed, 0x5EED0004u);
  // Going back to an earlier value is a change like any other and must bring that seed back.
  e->SetParam(kChaosSeed, 3.0);
  e->Process(in.data(), in.data(), out.data(), out.data(), 64);
  EXPECT_EQ(e->Bus().epoch, epoch + 2);
  EXPECT_EQ(e->Bus().seed, 0x5EED0003u);
}

// ---------------------------------------------------------------------------
// Every parameter reaches its processor and changes what the user hears in
// the way it promises. Each row renders one scene twice, with the parameter at
// its default and at the row's value, through the whole engine (drive, wear
// and chaos off unless the row needs them, "MIX" 1), reduces each output to
// one figure, and checks both figures against the documented effect.

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr double kPi = 3.14159265358979323846;

// Both channels must have the same length, since size() looks at the left one only.
struct Stereo {
  std::vector<float> left, right;
  std::size_t size() const { return left.size(); }
};

// Truncates to whole frames: 0.05 s is 2400.
int Frame(double seconds) { return static_cast<int>(seconds * kRate); }

// xorshift32 noise in -1..1.
struct Noise {
  // Must not be 0: the shifts and XORs would keep it at 0 and every sample would be -1.
  std::uint32_t s;
  explicit Noise(std::uint32_t seed) : s(seed) {}
  double Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<double>(s) * 0x1p-31 - 1.0;
  }
};

using Input = Stereo (*)(int frames);

// Both channels start as silence, so input makers write only the frames that sound.
Stereo Make(int frames) {
  return {std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
}

Stereo MonoNoise(int frames) {
  Stereo s = Make(frames);
  Noise n(0x1234567u);
  for (std::size_t i = 0; i < s.size(); ++i) s.left[i] = s.right[i] = static_cast<float>(0.3 * n.Next());
  return s;
}

Stereo TwoNoises(int frames) {
  Stereo s = Make(frames);
  // Two different seeds make the channels unrelated, which gives the signal the side content that
  // the mono folding row must remove.
  Noise a(0x1234567u), b(0x7654321u);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.left[i] = static_cast<float>(0.3 * a.Next());
    s.right[i] = static_cast<float>(0.3 * b.Next());
  }
  return s;
}

// A level that rises 0.1 per second on the left against a steady 0.5 on the
// right: the left/right ratio of a looped copy tells how old it is.
constexpr double kRampStart = 0.2;
// Slow enough for a 6 s render to end at 0.8, below full scale. One second in, the left is 0.3 and
// the left/right ratio 0.6.
constexpr double kRampPerSecond = 0.1;
Stereo RampAgainstSteady(int frames) {
  Stereo s = Make(frames);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.left[i] = static_cast<float>(kRampStart + kRampPerSecond * static_cast<double>(i) / kRate);
    s.right[i] = 0.5f;
  }
  return s;
}

Stereo Tone440(int frames) {
  Stereo s = Make(frames);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s.left[i] = s.right[i] = static_cast<float>(0.4 * std::sin(2.0 * kPi * 440.0 * static_cast<double>(i) / kRate));
  }
  return s;
}

// One rectangular burst of 200 frames at frame 100, then silence.
Stereo Burst(int frames) {
  Stereo s = Make(frames);
  // The second condition keeps the burst inside renders shorter than 300 frames.
  for (std::size_t i = 100; i < 300 && i < s.size(); ++i) s.left[i] = s.right[i] = 0.5f;
  return s;
}

// Noise for one second, then silence.
constexpr double kNoiseStops = 1.0;
Stereo NoiseThenSilence(int frames) {
  Stereo s = MonoNoise(frames);
  for (std::size_t i = static_cast<std::size_t>(Frame(kNoiseStops)); i < s.size(); ++i) s.left[i] = s.right[i] = 0.0f;
  return s;
}

using Settings = std::vector<std::pair<WParam, double>>;

// Plays one scene through a fresh engine and returns its output. Settings are applied in order,
// common ones first, so the scene can override them. The tested parameter is set only once the
// render reaches the given start time; until then the scene or the engine's default applies.
Stereo Render(const Settings& scene, WParam param, double value, double from, Input input, double seconds) {
  const Stereo in = input(Frame(seconds));
  auto e = std::make_unique<VrindlesEngine>();
  for (const auto& [p, v] : Settings{{kDrive, 0}, {kWear, 0}, {kChaos, 0}, {kMix, 1}}) e->SetParam(p, v);
  for (const auto& [p, v] : scene) e->SetParam(p, v);
  e->Init(kRate, kBlock);
  Stereo out = Make(static_cast<int>(in.size()));
  for (int i = 0; i < static_cast<int>(in.size()); i += kBlock) {
    // With a start of 0 this already holds for the first block, so the value is in place before
    // any audio is processed.
    if (static_cast<double>(i) >= from * kRate) e->SetParam(param, value);
    // Keeps the last block within the buffers when the length is not a multiple of 64.
    const int n = std::min(kBlock, static_cast<int>(in.size()) - i);
    const auto at = static_cast<std::size_t>(i);
    e->Process(&in.left[at], &in.right[at], &out.left[at], &out.right[at], n);
  }
  return out;
}

// Covers from up to but not including to, which must not exceed the buffer. An empty range yields
// 0 because the divisor is at least 1.
double Rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(std::max<std::size_t>(1, to - from)));
}

// Figures, each over the part of the render named by its start.

// Side over mid, from 1 s on: 0 for a centred mono image.
double SideOverMid(const Stereo& y) {
  double side = 0.0, mid = 0.0;
  for (std::size_t i = static_cast<std::size_t>(Frame(1.0)); i < y.size(); ++i) {
    const double s = 0.5 * (static_cast<double>(y.left[i]) - y.right[i]);
    const double m = 0.5 * (static_cast<double>(y.left[i]) + y.right[i]);
    side += s * s;
    mid += m * m;
  }
  // A silent render gives 0 / 0, a NaN, which no Range accepts, so silence cannot pass for a mono
  // image.
  return std::sqrt(side / mid);
}

// How far back in seconds the looped material lies, over the last second:
// the left/right ratio of the output is the ramp's value that long ago.
double SecondsBehind(const Stereo& y) {
  double sum = 0.0;
  int n = 0;
  for (std::size_t i = y.size() - static_cast<std::size_t>(Frame(1.0)); i < y.size(); ++i) {
    // Near an edge both channels fade towards zero and their ratio would be mostly rounding noise.
    if (std::fabs(y.right[i]) < 0.05f) continue;  // a segment edge
    const double now = kRampStart + kRampPerSecond * static_cast<double>(i) / kRate;
    // The right input is a steady 0.5, so a gain common to both channels cancels and half the
    // ratio is the old ramp value. At 5 s the ramp stands at 0.7; a ratio of 1.2 means 0.6 was
    // heard, 1 s behind. This needs centred heads, which is why the scene sets kLoopWidth to 0.
    const double heard = 0.5 * static_cast<double>(y.left[i]) / static_cast<double>(y.right[i]);
    sum += (now - heard) / kRampPerSecond;
    ++n;
  }
  return sum / n;
}

// Energy of the left output at a frequency, over the last two seconds.
double EnergyAt(const Stereo& y, double hz) {
  // Correlates with a sine and cosine over 96000 frames. The octaves used here complete whole
  // cycles in that span, so a steady tone at one adds next to nothing at another. The result is
  // not normalised, so only ratios between frequencies mean anything. The render must last at
  // least two seconds.
  const std::size_t from = y.size() - static_cast<std::size_t>(Frame(2.0));
  double re = 0.0, im = 0.0;
  for (std::size_t i = from; i < y.size(); ++i) {
    const double w = 2.0 * kPi * hz * static_cast<double>(i) / kRate;
    re += y.left[i] * std::cos(w);
    im += y.left[i] * std::sin(w);
  }
  return re * re + im * im;
}

// Two octaves either side of the 440 Hz input, the full range the pitched loop scenes can reach.
constexpr double kOctaves[] = {110.0, 220.0, 440.0, 880.0, 1760.0};

double ShareOf(const Stereo& y, bool above) {
  double total = 0.0, part = 0.0;
  for (double hz : kOctaves) {
    const double e = EnergyAt(y, hz);
    total += e;
    // Energy at 440 Hz itself counts towards the total but towards neither side, so untransposed
    // heads do not look like a shift.
    if (above ? hz > 440.0 : hz < 440.0) part += e;
  }
  return part / total;
}
// The table stores functions that take only a Stereo, so the direction is fixed in these two
// wrappers.
double ShareAbove440(const Stereo& y) { return ShareOf(y, true); }
double ShareBelow440(const Stereo& y) { return ShareOf(y, false); }

// Octaves of the 440 Hz input that carry at least 5 % of the energy.
double OctavesHeard(const Stereo& y) {
  double e[5], total = 0.0;
  // Stores the energy for the second pass and adds it to the total in one step; the 5 % limit
  // needs the complete total first.
  for (int k = 0; k < 5; ++k) total += e[k] = EnergyAt(y, kOctaves[k]);
  int heard = 0;
  for (double v : e) heard += v > 0.05 * total;
  return heard;
}

// Total movement of the left/right balance between 50 ms windows, from 1 s on.
double BalanceTravel(const Stereo& y) {
  const std::size_t w = static_cast<std::size_t>(Frame(0.05));
  double travel = 0.0, last = 0.0;
  bool first = true;
  for (std::size_t i = static_cast<std::size_t>(Frame(1.0)); i + w <= y.size(); i += w) {
    const double l = Rms(y.left, i, i + w), r = Rms(y.right, i, i + w);
    const double balance = (l - r) / (l + r);
    // Adds absolute steps, so moving out and back counts twice: balances of 0, 0.5 and 0 give a
    // travel of 1. The first window only sets the starting point.
    if (!first) travel += std::fabs(balance - last);
    last = balance;
    first = false;
  }
  return travel;
}

// Echoes of the burst heard at whole echo periods (0.05 * 24^0.25 s at "MACRO"
// 0.25): a period counts when its window peaks above 0.01.
double EchoesHeard(const Stereo& y) {
  const double period = 0.05 * std::pow(23.999999999999996, 0.25) * kRate;
  int heard = 0;
  // Looks two periods beyond the largest repeat setting, so a ninth or tenth echo would be counted
  // and break the expected 8.
  for (int k = 1; k <= 10; ++k) {
    // A period is about 5312 frames. Each window runs from a quarter period before the echo to
    // half a period after it, so windows do not overlap and the first opens well after the dry
    // burst has ended.
    const auto from = static_cast<std::size_t>(100.0 + k * period - 0.25 * period);
    const auto to = std::min(y.size(), static_cast<std::size_t>(100.0 + k * period + 0.5 * period));
    float peak = 0.0f;
    // Summing both channels lets an echo count wherever it is panned.
    for (std::size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(y.left[i]) + std::fabs(y.right[i]));
    heard += peak > 0.01f;
  }
  return heard;
}

// The second repeat's peak over the first's; the slice is 0.01 * 120^0.5 s
// at "MACRO" 0.5, and the burst sits at its start, clear of the onset dip.
double SecondRepeatOverFirst(const Stereo& y) {
  const double slice = 0.01 * std::sqrt(120.0) * kRate;
  float peak[2] = {0.0f, 0.0f};
  for (int k = 0; k < 2; ++k) {
    // A slice is about 5258 frames. Starting half a slice after the burst skips the dry sound, and
    // each window is centred on one repeat.
    const auto from = static_cast<std::size_t>(100.0 + (k + 0.5) * slice);
    const auto to = static_cast<std::size_t>(100.0 + (k + 1.5) * slice);
    for (std::size_t i = from; i < to; ++i) peak[k] = std::max(peak[k], std::fabs(y.left[i]));
  }
  return static_cast<double>(peak[1] / peak[0]);
}

// Share of 5 ms windows, from 0.5 s on, in which the repeats are silent.
double SilentShare(const Stereo& y) {
  const std::size_t w = static_cast<std::size_t>(Frame(0.005));
  int silent = 0, windows = 0;
  for (std::size_t i = static_cast<std::size_t>(Frame(0.5)); i + w <= y.size(); i += w, ++windows) {
    // The noise is far above this limit, so only real gaps count. A repeat an octave up finishes
    // in half its slice, which is why the row expects a share around one half at the default.
    silent += Rms(y.left, i, i + w) < 1e-3;
  }
  return static_cast<double>(silent) / windows;
}

// Level from 0.6 s to 1.6 s after the input has stopped.
double LevelAfterInputStops(const Stereo& y) {
  // The 0.6 s pause outlasts ordinary repeats: four of about 0.11 s end after 0.44 s. The latch
  // row can therefore demand exactly 0 at the default.
  return Rms(y.left, static_cast<std::size_t>(Frame(kNoiseStops + 0.6)),
             static_cast<std::size_t>(Frame(kNoiseStops + 1.6)));
}

struct Range {
  double lo, hi;
  // Both ends are included, so {8, 8} demands exactly 8. A NaN fails both comparisons.
  bool Holds(double x) const { return x >= lo && x <= hi; }
};

struct Routing {
  const char* name;
  WParam param;
  double value;
  // Worded to follow the parameter's name and value in the failure message.
  const char* effect;
  Settings scene;
  Input input;
  double seconds;
  double (*figure)(const Stereo&);
  // Checked as an absolute figure even in relative rows, so a ratio cannot hide a scene that does
  // not work at its default.
  Range atDefault;
  Range atValue;  // the figure, or with kRelative the figure over the one at the default
  bool relative = false;
  double from = 0.0;  // when the value is set; the default plays before
};

constexpr bool kRelative = true;
// Spelled out only where a row has to reach the field after it, the start time.
constexpr bool kAbsolute = false;

// A large finite number, so a figure that really becomes infinite still falls outside the range.
constexpr double kInf = 1e300;

// Looper scenes: "SHAPE" 1 lets the per-head random choices show fully.
const Settings kLoops{{kMode, 2}, {kMacro, 0.5}, {kShape, 1}};
// Takes its base by value, leaving the shared scene untouched. Additions go at the end, so they
// win when a parameter appears twice.
Settings With(Settings s, const Settings& more) {
  s.insert(s.end(), more.begin(), more.end());
  return s;
}
// Every head at the recorded speed, forwards and centred.
const Settings kPlainLoops = With(kLoops, {{kLoopOctaves, 0}, {kLoopReverse, 0}, {kLoopWidth, 0}});
// Two octaves either way; with "Chaos Seed" 2 the six heads take five
// different octaves, both up and down.
const Settings kPitchedLoops = With(kLoops, {{kLoopOctaves, 1}, {kLoopWidth, 0}, {kChaosSeed, 2}});

// The rows copy the scenes above while static objects are being initialised, which runs in order
// of definition within a source file, so the scenes have to stay above this table.
const Routing kRoutings[] = {
    {"Loop Width", kLoopWidth, 0.0, "pans every head to the centre: a mono source stays mono",
     With(kLoops, {{kLoopOctaves, 0}}), MonoNoise, 3.0, SideOverMid, {0.3, kInf}, {0.0, 1e-6}},
    {"Loop Mono Voices", kLoopMonoVoices, 1.0, "folds each head to its mid signal: a wide source comes out centred",
     With(kLoops, {{kLoopOctaves, 0}, {kLoopWidth, 0}}), TwoNoises, 3.0, SideOverMid, {0.5, kInf}, {0.0, 1e-6}},
    {"Loop Reach", kLoopReach, 1.0, "plays from further back in the past", kPlainLoops, RampAgainstSteady, 6.0,
     SecondsBehind, {0.3, 1.0}, {1.1, kInf}, kRelative},
    {"Loop Reach", kLoopReach, 0.0, "keeps to the recent past", kPlainLoops, RampAgainstSteady, 6.0, SecondsBehind,
     {0.3, 1.0}, {0.0, 0.9}, kRelative},
    {"Loop Octave Dir", kLoopOctaveDir, 1.0, "transposes upwards only", kPitchedLoops, Tone440, 4.0, ShareBelow440,
     {0.05, 1.0}, {0.0, 1e-3}},
    {"Loop Octave Dir", kLoopOctaveDir, 2.0, "transposes downwards only", kPitchedLoops, Tone440, 4.0, ShareAbove440,
     {0.05, 1.0}, {0.0, 1e-3}},
    {"Loop Voices", kLoopVoices, 1.0, "leaves one voice: one pitch where six voices sound several", kPitchedLoops,
     Tone440, 4.0, OctavesHeard, {3, 5}, {1, 1}},
    {"Loop Motion Rate", kLoopMotionRate, 1.0, "moves the voices around the stereo field eight times as fast",
     {{kMode, 2}, {kMacro, 0.5}, {kShape, 0}, {kChaos, 0.5}}, MonoNoise, 5.0, BalanceTravel, {0.1, kInf}, {3.0, kInf},
     kRelative},
    {"Legacy Echo Repeats", kLegacyEchoRepeats, 8.0, "sounds eight echoes",
     {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 0.25}, {kLegacyEchoFeedback, 0.9}}, Burst, 1.5, EchoesHeard, {4, 4},
     {8, 8}},
    {"Legacy Echo Repeats", kLegacyEchoRepeats, 1.0, "sounds one echo",
     {{kMode, 1}, {kRepeatEngine, 0}, {kMacro, 0.25}, {kLegacyEchoFeedback, 0.9}}, Burst, 1.5, EchoesHeard, {4, 4},
     {1, 1}},
    {"Repeat Decay", kRepeatDecay, 0.3, "lets each repeat fall to 0.3 of the one before",
     {{kMode, 1}, {kMacro, 0.5}}, Burst, 0.5, SecondRepeatOverFirst, {0.83, 0.87}, {0.28, 0.32}},
    {"Repeat Gapless", kRepeatGapless, 1.0, "fills the gap a repeat an octave up leaves in its slice",
     {{kMode, 1}, {kMacro, 0.5}, {kShape, 0.7}, {kRepeatCount, 1}}, MonoNoise, 1.5, SilentShare, {0.3, 0.6},
     {0.0, 0.02}},
    {"Repeat Latch", kRepeatLatch, 1.0, "holds the last slice and keeps looping it after the input stops",
     {{kMode, 1}, {kMacro, 0.5}}, NoiseThenSilence, 2.8, LevelAfterInputStops, {0.0, 0.0}, {0.05, kInf}, kAbsolute,
     kNoiseStops},
};

// GoogleTest finds this through the namespace of Routing, so it has to stay beside the type;
// otherwise a failing row would be printed as raw bytes.
void PrintTo(const Routing& r, std::ostream* os) { *os << '"' << r.name << "\" " << r.value; }

class DocumentedEffect : public ::testing::TestWithParam<Routing> {};

TEST_P(DocumentedEffect, ParameterChangesWhatIsHeard) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Routing& r = GetParam();
  // The default is sent through SetParam from the first block, so both renders take the same path
  // and differ only in the value and its start time.
  const double atDefault = r.figure(Render(r.scene, r.param, kSpecs[r.param].def, 0.0, r.input, r.seconds));
  const double atValue = r.figure(Render(r.scene, r.param, r.value, r.from, r.input, r.seconds));
  EXPECT_TRUE(r.atDefault.Holds(atDefault)) << r.name << " at its default: figure " << atDefault;
  // In relative rows the range applies to the ratio of the two figures: {1.1, kInf} for the loop
  // reach means at least a tenth further back than at the default.
  EXPECT_TRUE(r.atValue.Holds(r.relative ? atValue / atDefault : atValue))
      << "\"" << r.name << "\" " << r.value << " " << r.effect << ": figure " << atValue << ", at the default "
      << atDefault;
}

INSTANTIATE_TEST_SUITE_P(EveryQuietParameter, DocumentedEffect, ::testing::ValuesIn(kRoutings),
                         [](const ::testing::TestParamInfo<Routing>& row) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. The index separates rows for the same parameter: the two for
                           // the loop reach become Loop_Reach_2 and Loop_Reach_3.
                           std::string name = std::string(row.param.name) + "_" + std::to_string(row.index);
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
