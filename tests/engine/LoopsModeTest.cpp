#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "ChaosBus.h"
#include "DspPrimitives.h"
#include "FpEnv.h"
#include "LoopsMode.h"
#include "TempoGrid.h"

namespace {

using vrindles::ChaosBus;
using vrindles::GridInfo;
using vrindles::LoopsMode;

static_assert(std::is_nothrow_move_constructible_v<LoopsMode>);
static_assert(std::is_nothrow_move_assignable_v<LoopsMode>);
static_assert(std::is_copy_constructible_v<LoopsMode>);

// What the engine's routing writes into the looper once per block.
struct Settings {
  int voices = 6;
  double octaves = 1.0, reverse = 1.0, reach = 1.0, width = 1.0;
  int octaveDir = 0;
  bool lfoMotion = false;
  bool mono = false;
  bool freeze = false;
  double motionRate = 1.0;
  double macro = 0.3, shape = 0.8;
  double chaos = 0.2;
};

void Route(LoopsMode& m, ChaosBus& bus, const Settings& s) {
  bus.amount = s.chaos;
  m.voices_ = s.voices;
  m.motionRate_ = s.motionRate;
  m.lfoMotion_ = s.lfoMotion;
  m.octaveDir_ = s.octaveDir;
  m.monoTarget_ = s.mono ? 1.0 : 0.0;
  m.octavesTarget_ = m.octavesSmooth_.target = s.octaves;
  m.reverseTarget_ = m.reverseSmooth_.target = s.reverse;
  m.reachTarget_ = m.reachSmooth_.target = s.reach;
  m.widthTarget_ = m.widthSmooth_.target = s.width;
  m.freezeRequested_ = s.freeze;
  m.SetMacros(s.macro, s.shape);
}

// A looper driven the way the engine drives it: one frame per call, the grid
// handed over before each frame, stereo noise with a slow swell as input.
struct Rig {
  std::unique_ptr<LoopsMode> m = std::make_unique<LoopsMode>();
  ChaosBus bus{1};
  std::uint32_t noise = 12345;
  std::uint64_t frame = 0;
  GridInfo grid{};
  double sineHz = 0.0;  // 0: the noise; otherwise a smooth sine input of this frequency

  Rig(double rate, const Settings& s, std::int32_t chaosSeed = 0) {
    m->Init(rate, 512);
    bus.Reseed(vrindles::BusSeedFromParam(chaosSeed));
    Route(*m, bus, s);
    m->SnapParams();
  }

  float Noise() {
    return static_cast<float>(static_cast<double>(vrindles::NextXorshift(noise)) / 4294967296.0 - 0.5);
  }

  void Step(float& l, float& r) {
    if (sineHz > 0.0) {
      const double phase = 6.283185307179586 * sineHz * static_cast<double>(frame) / m->sampleRate_;
      l = static_cast<float>(0.5 * std::sin(phase));
      r = static_cast<float>(0.5 * std::cos(phase));
    } else {
      const double swell = 0.5 + 0.5 * std::sin(static_cast<double>(frame) * 1e-3);
      l = static_cast<float>(Noise() * swell);
      r = static_cast<float>(Noise() * swell);
    }
    m->SetGrid(grid);
    m->Process(&l, &r, 1, bus);
    ++frame;
  }

  // Runs n frames; appends the output when asked.
  void Run(int n, std::vector<float>* out = nullptr) {
    for (int i = 0; i < n; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      Step(l, r);
      if (out != nullptr) {
        out->push_back(l);
        out->push_back(r);
      }
    }
  }
};

GridInfo RunningGrid(int samplesPerDivision, bool tick) {
  GridInfo g;
  g.sync = true;
  g.hostRunning = true;
  g.samplesPerDivision = samplesPerDivision;
  g.tickOffset = tick ? 0 : -1;
  return g;
}

TEST(LoopsMode, FirstAnchorsAfterResetAreSilentAndStaggered) {
  Settings s;
  s.chaos = 0.0;
  Rig rig(4000.0, s);  // fade 20, shortest segment 40
  rig.Run(1);
  for (int h = 0; h < 6; ++h) {
    const LoopsMode::Head& head = rig.m->heads_[static_cast<std::size_t>(h)];
    EXPECT_TRUE(head.silent) << h;
    EXPECT_FALSE(head.anchored) << h;
    EXPECT_EQ(head.readPos, 0.0);
    EXPECT_EQ(head.loopStart, 0.0);
    EXPECT_EQ(head.loopLength, 0.0);
    EXPECT_EQ(head.segLength, 40);
    EXPECT_EQ(head.segPos, (40 * h) / 6 + 1) << h;  // staggered start, then one sample played
  }
  EXPECT_EQ(rig.m->anchorCount_, 6u);
}

TEST(LoopsMode, VoiceOrderAndNormalisation) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::set<int> heard[7] = {{}, {2}, {2, 3}, {1, 2, 3}, {1, 2, 3, 4}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}};
  for (int v = 1; v <= 6; ++v) {
    Settings s;
    s.voices = v;
    Rig rig(4000.0, s);
    rig.Run(8000);  // two seconds: every head has found audio
    for (int h = 0; h < 6; ++h) {
      EXPECT_EQ(rig.m->voiceGain_[static_cast<std::size_t>(h)], heard[v].count(h) ? 1.0 : 0.0) << v << " " << h;
    }
    EXPECT_NEAR(rig.m->outputGain_, 1.0 / std::sqrt(static_cast<double>(v)), 1e-15);
    // The output is the heard heads' sum, scaled by the normaliser.
    for (int i = 0; i < 400; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      rig.Step(l, r);
      double sL = 0.0;
      double sR = 0.0;
      for (int h = 0; h < 6; ++h) {
        const LoopsMode::Head& head = rig.m->heads_[static_cast<std::size_t>(h)];
        if (head.silent) continue;
        sL += head.lastOutL * rig.m->voiceGain_[static_cast<std::size_t>(h)];
        sR += head.lastOutR * rig.m->voiceGain_[static_cast<std::size_t>(h)];
      }
      ASSERT_EQ(l, static_cast<float>(sL * rig.m->outputGain_)) << v;
      ASSERT_EQ(r, static_cast<float>(sR * rig.m->outputGain_)) << v;
    }
  }
  // A change of voices slews every gain and the normaliser over 20 ms.
  Settings s;
  Rig rig(4000.0, s);
  rig.Run(4000);
  s.voices = 1;
  Route(*rig.m, rig.bus, s);
  rig.Run(40);  // half-way
  EXPECT_NEAR(rig.m->voiceGain_[0], 0.5, 1e-12);
  EXPECT_EQ(rig.m->voiceGain_[2], 1.0);
  EXPECT_NEAR(rig.m->outputGain_, 1.0 / std::sqrt(1.0 + 5 * 0.25), 1e-12);
  rig.Run(41);
  for (int h = 0; h < 6; ++h) EXPECT_EQ(rig.m->voiceGain_[static_cast<std::size_t>(h)], h == 2 ? 1.0 : 0.0);
  EXPECT_NEAR(rig.m->outputGain_, 1.0, 1e-15);

  // A reset sets the gains of a new count at once, without a slew; the
  // normaliser follows them although no gain moves afterwards.
  s.voices = 4;
  Route(*rig.m, rig.bus, s);
  rig.m->Reset();
  rig.Run(8000);
  EXPECT_NEAR(rig.m->outputGain_, 0.5, 1e-15);
  float l = 0.0f;
  float r = 0.0f;
  rig.Step(l, r);
  double sL = 0.0;
  for (int h = 0; h < 6; ++h) {
    sL += rig.m->heads_[static_cast<std::size_t>(h)].lastOutL * rig.m->voiceGain_[static_cast<std::size_t>(h)];
  }
  EXPECT_NE(sL, 0.0);
  EXPECT_EQ(l, static_cast<float>(sL * 0.5));
}

TEST(LoopsMode, FreezeWaitsForEveryHeadThenHoldsTheRings) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.voices = 2;  // unheard heads still anchor, and the freeze waits for them too
  s.freeze = true;
  s.macro = 0.5;
  Rig rig(2000.0, s);
  LoopsMode& m = *rig.m;
  int frames = 0;
  while (!m.Captured()) {
    const bool allBefore =
        std::all_of(m.heads_.begin(), m.heads_.end(), [](const LoopsMode::Head& h) { return h.anchored; });
    rig.Run(1);
    ++frames;
    if (!allBefore) {
      ASSERT_FALSE(m.captured_) << frames;
    }
    ASSERT_LT(frames, 20000) << "never captured";
  }
  EXPECT_GT(frames, 1);
  const std::vector<float> ringL = m.ringL_;
  const std::vector<float> ringR = m.ringR_;
  const double written = m.written_;
  const int writeIndex = m.writeIndex_;
  std::vector<float> out;
  rig.Run(6000, &out);
  EXPECT_TRUE(m.Captured());
  EXPECT_EQ(m.ringL_, ringL);
  EXPECT_EQ(m.ringR_, ringR);
  EXPECT_EQ(m.written_, written);
  EXPECT_EQ(m.writeIndex_, writeIndex);
  // The heads keep playing the frozen audio.
  double energy = 0.0;
  for (const float x : out) energy += static_cast<double>(x) * x;
  EXPECT_GT(energy, 1.0);
  // Releasing ends the freeze at the next block; recording resumes in place.
  s.freeze = false;
  Route(m, rig.bus, s);
  rig.Run(1);
  EXPECT_FALSE(m.Captured());
  EXPECT_EQ(m.written_, written + 1.0);
  EXPECT_EQ(m.writeIndex_, writeIndex + 1);
}

TEST(LoopsMode, ChaoticLoopersFedAlikeGiveIdenticalBytes) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.chaos = 1.0;
  s.shape = 0.9;
  s.macro = 0.15;
  auto run = [&](std::int32_t seed) {
    Rig rig(4000.0, s, seed);
    std::vector<float> out;
    rig.Run(6000, &out);
    // A stretch under a running grid, with retriggers and tails.
    for (int i = 0; i < 6000; ++i) {
      rig.grid = RunningGrid(500, i % 500 == 0);
      rig.Run(1, &out);
    }
    rig.grid = GridInfo{};
    s.lfoMotion = true;
    Route(*rig.m, rig.bus, s);
    rig.Run(4000, &out);
    s.lfoMotion = false;
    EXPECT_GT(rig.m->statReverseFlips_, 0u);
    EXPECT_GT(rig.m->statSpeedHalvings_, 0u);
    EXPECT_GT(rig.m->statRepitchStarts_, 0u);
    return out;
  };
  const std::vector<float> a = run(7);
  const std::vector<float> b = run(7);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  const std::vector<float> c = run(8);
  EXPECT_NE(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);
}

TEST(LoopsMode, ResetReturnsToAFreshLooper) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.chaos = 1.0;
  s.macro = 0.2;
  Rig used(4000.0, s);
  used.grid = RunningGrid(700, true);
  used.Run(1);
  used.grid = RunningGrid(700, false);
  used.Run(5000);
  used.grid = GridInfo{};
  used.Run(100);
  used.m->Reset();
  Rig fresh(4000.0, s);
  used.noise = fresh.noise;
  used.frame = fresh.frame;
  std::vector<float> a;
  std::vector<float> b;
  used.Run(8000, &a);
  fresh.Run(8000, &b);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

TEST(LoopsMode, LongRunReadsStayInsideTheHeldRecording) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.chaos = 1.0;
  s.shape = 1.0;
  s.macro = 0.4;
  Rig rig(2000.0, s);  // a ring of 104002 samples, so the run wraps it
  LoopsMode& m = *rig.m;
  const int total = m.ringSize_ * 2;
  std::uint32_t plan = 4242;
  bool sawK4 = false;
  bool sawK4Tail = false;
  bool sawDeepest = false;
  int gridLeft = 0;
  int spd = 0;
  int gridFrame = 0;
  for (int n = 0; n < total; ++n) {
    if (n % 1000 == 0) {
      // New settings every half second.
      const std::uint32_t x = vrindles::NextXorshift(plan);
      s.shape = static_cast<double>(x % 1000u) / 999.0;
      s.octaveDir = static_cast<int>((x >> 10) % 3u);
      s.lfoMotion = ((x >> 12) & 7u) == 0;
      s.mono = ((x >> 15) & 3u) == 0;
      s.macro = static_cast<double>((x >> 17) % 100u) / 99.0;
      s.reach = static_cast<double>((x >> 24) % 11u) / 10.0;
      s.freeze = n > total / 2 && ((x >> 28) & 3u) == 0;
      s.chaos = 1.0;
      s.motionRate = 1.0;
      if (n > total * 2 / 3) {
        // Past the wrap, 16-second segments with the reach and shape at full
        // send the far heads to the deepest distance the ring allows; at speed
        // 1 a reversed head ends its segment on the oldest sample it may read.
        s.lfoMotion = false;
        s.octaves = 0.0;
        s.macro = 1.0;
        s.reach = 1.0;
        s.shape = 1.0;
        s.freeze = false;
      }
      Route(m, rig.bus, s);
      if (gridLeft <= 0 && ((x >> 30) & 1u) != 0 && n < total * 2 / 3) {
        gridLeft = 3000;
        spd = 40 + static_cast<int>((x >> 5) % 900u);
        gridFrame = 0;
      }
    }
    if (gridLeft > 0) {
      rig.grid = RunningGrid(spd, gridFrame % spd == 0);
      ++gridFrame;
      --gridLeft;
    } else {
      rig.grid = GridInfo{};
    }
    // After this frame's write, the slot the following write overwrites holds
    // a marker that no read may weigh. Whether this frame records follows the
    // freeze rule, applied at the start of the block.
    const bool allAnchored =
        std::all_of(m.heads_.begin(), m.heads_.end(), [](const LoopsMode::Head& h) { return h.anchored; });
    const bool frozen = allAnchored ? m.freezeRequested_ : (m.freezeRequested_ && m.captured_);
    const std::size_t slot = static_cast<std::size_t>(frozen ? m.writeIndex_ : (m.writeIndex_ + 1) % m.ringSize_);
    const float savedL = m.ringL_[slot];
    const float savedR = m.ringR_[slot];
    m.ringL_[slot] = 1e9f;
    m.ringR_[slot] = 1e9f;
    float l = rig.Noise();
    float r = rig.Noise();
    m.SetGrid(rig.grid);
    m.Process(&l, &r, 1, rig.bus);
    ASSERT_EQ(m.captured_, frozen);
    ASSERT_EQ(slot, static_cast<std::size_t>(m.writeIndex_));
    m.ringL_[slot] = savedL;
    m.ringR_[slot] = savedR;
    ASSERT_LT(std::fabs(l), 50.0f) << n;
    ASSERT_LT(std::fabs(r), 50.0f) << n;
    const double oldestNext = m.written_ + (m.captured_ ? 0.0 : 1.0) - m.ringSize_ + 1.0;
    for (const LoopsMode::Head& head : m.heads_) {
      ASSERT_GE(head.readPos, 0.0);
      ASSERT_LE(head.readPos, std::max(0.0, m.written_ - 1.0));
      // A head that reads on without anchoring stays on what the ring holds.
      if (!head.silent && head.segPos < head.segLength) {
        ASSERT_GE(head.readPos, oldestNext) << n;
      }
      sawK4 = sawK4 || head.rateMagnitude >= 3.999;
      if (head.anchorSample + 1 == m.sampleCounter_ && !head.silent &&
          head.anchorTarget + head.segLength + 5 >= m.ringSize_) {
        sawDeepest = true;
      }
      sawK4Tail = sawK4Tail || (head.tailActive && head.tailKernel == 4);
    }
  }
  EXPECT_GT(m.written_, static_cast<double>(m.ringSize_));
  EXPECT_TRUE(sawK4);
  EXPECT_TRUE(sawK4Tail);
  EXPECT_TRUE(sawDeepest);
  EXPECT_GT(m.statRepitchStarts_, 0u);
}

TEST(LoopsMode, GridRetriggersHeadsAtTheSixthsOfASegment) {
  Settings s;
  s.chaos = 0.0;
  Rig rig(48000.0, s);  // fade 240: a division of 960 makes one segment
  LoopsMode& m = *rig.m;
  for (int n = 0; n < 960 * 3; ++n) {
    rig.grid = RunningGrid(960, n % 960 == 0);
    rig.Run(1);
  }
  const std::uint64_t tick = rig.frame;
  rig.grid = RunningGrid(960, true);
  rig.Run(1);
  EXPECT_EQ(m.divisionsPerSegment_, 1);
  const std::array<std::int32_t, 6> afterTick{-1, 159, 319, 479, 639, 799};
  EXPECT_EQ(m.retrigCountdown_, afterTick);
  for (int n = 1; n < 960; ++n) {
    rig.grid = RunningGrid(960, false);
    rig.Run(1);
  }
  const std::uint64_t offsets[6] = {0, 160, 320, 480, 640, 800};
  for (int h = 0; h < 6; ++h) {
    EXPECT_EQ(m.heads_[static_cast<std::size_t>(h)].anchorSample, tick + offsets[h]) << h;
    EXPECT_EQ(m.heads_[static_cast<std::size_t>(h)].segLength, 960) << h;
  }
  // Short divisions are gathered so that a segment holds two fade lengths.
  rig.grid = RunningGrid(100, true);
  rig.Run(1);
  EXPECT_EQ(m.divisionsPerSegment_, 5);
  // A division longer than 16 seconds does not drive the looper.
  m.SetGrid(RunningGrid(768001, false));
  EXPECT_FALSE(m.grid_.hostRunning);
  m.SetGrid(RunningGrid(768000, false));
  EXPECT_TRUE(m.grid_.hostRunning);
}

// A retrigger that finds too little recorded audio for the new segment leaves
// the head silent, but the segment it cut short still fades out over the fade
// length, as it does for a head that keeps playing: no hard stop.
TEST(LoopsMode, ASilencedHeadStillFadesOutTheSegmentItLeft) {
  Settings s;
  s.chaos = 0.0;
  Rig a(8000.0, s);  // fade 40
  const int fade = a.m->fadeSamples_;
  for (int n = 0; n < 8000 + 400; ++n) {  // one second on 800-sample divisions, then half a division
    a.grid = RunningGrid(800, n % 800 == 0);
    a.Run(1);
  }
  const LoopsMode::Head& head0 = a.m->heads_[0];
  ASSERT_FALSE(head0.silent);
  ASSERT_LT(head0.segPos, head0.segLength);

  // The same looper, but with head 0's segment already over when the cut comes.
  Rig b(8000.0, s);
  *b.m = *a.m;
  b.noise = a.noise;
  b.frame = a.frame;
  b.m->heads_[0].segPos = b.m->heads_[0].segLength;

  // A five-second division retriggers head 0 at once, onto more audio than exists.
  std::vector<float> withTail, without;
  for (int n = 0; n < 3 * fade; ++n) {
    a.grid = b.grid = RunningGrid(40000, n == 0);
    a.Run(1, &withTail);
    b.Run(1, &without);
    if (n == 0) {
      ASSERT_TRUE(head0.silent);
      ASSERT_TRUE(b.m->heads_[0].silent);
    }
  }
  // What head 0 adds: the cut segment, falling from about its full level to 0
  // over the fade length, then nothing.
  std::vector<double> tail;
  for (std::size_t i = 0; i < withTail.size(); i += 2) {
    tail.push_back(std::hypot(static_cast<double>(withTail[i]) - without[i],
                              static_cast<double>(withTail[i + 1]) - without[i + 1]));
  }
  const auto energy = [&](int from, int to) {
    double e = 0.0;
    for (int i = from; i < to; ++i) e += tail[static_cast<std::size_t>(i)] * tail[static_cast<std::size_t>(i)];
    return e;
  };
  for (int i = 0; i < fade / 2; ++i) EXPECT_GT(tail[static_cast<std::size_t>(i)], 0.0) << i;
  EXPECT_GT(energy(0, fade / 2), 4.0 * energy(fade / 2, fade));
  EXPECT_EQ(energy(fade, 3 * fade), 0.0);
}

// The hold that smooths a retrigger starts from what the head last put out.
// For a head that fell silent that is nothing (once its tail is over), not
// the sample it played before it fell silent: on a smooth input, a silenced
// head that finds audio again comes in without a step.
TEST(LoopsMode, AHeadThatFellSilentComesBackWithoutAStep) {
  Settings s;
  s.chaos = 0.0;
  Rig rig(8000.0, s);
  rig.sineHz = 50.0;
  const LoopsMode::Head& head0 = rig.m->heads_[0];
  for (int n = 0; n < 8000 + 400; ++n) {  // head 0 halfway through an 800-sample segment
    rig.grid = RunningGrid(800, n % 800 == 0);
    rig.Run(1);
  }
  ASSERT_FALSE(head0.silent);
  ASSERT_GT(std::fabs(head0.lastOutL) + std::fabs(head0.lastOutR), 0.1);
  // A five-second division silences head 0, which lets its segment fade out.
  for (int n = 0; n < 400; ++n) {
    rig.grid = RunningGrid(40000, n == 0);
    rig.Run(1);
  }
  ASSERT_TRUE(head0.silent);
  // Back to short divisions: head 0 is retriggered onto audio at once.
  std::vector<float> out;
  for (int n = 0; n < 200; ++n) {
    rig.grid = RunningGrid(800, n == 100);
    rig.Run(1, &out);
  }
  ASSERT_FALSE(head0.silent);
  double smooth = 0.0;  // the largest step of the sine output before the retrigger
  for (std::size_t i = 2; i + 1 < out.size(); i += 2) {
    const double step = std::fabs(out[i] - out[i - 2]) + std::fabs(out[i + 1] - out[i - 1]);
    if (i / 2 < 100) {
      smooth = std::max(smooth, step);
    } else {
      EXPECT_LE(step, 2.0 * smooth) << "frame " << i / 2 - 100 << " after the retrigger";
    }
  }
}

struct OctaveCase {
  const char* name;
  double octaves;
  int octaveDir;
  double chaos;
  bool lfoMotion;
  std::set<double> allowed;  // |speed| of every anchor
  bool events;               // chaos events expected
};

TEST(LoopsMode, OctaveRangeDirectionAndChaosEvents) {
  kadrune_test::ScopedFlushDenormals ftz;
  const OctaveCase cases[] = {
      {"octaves 0", 0.0, 0, 0.0, false, {1.0}, false},
      {"both ways", 1.0, 0, 0.0, false, {0.25, 0.5, 1.0, 2.0, 4.0}, false},
      {"up only", 1.0, 1, 1.0, false, {1.0, 2.0, 4.0}, true},
      {"down only", 1.0, 2, 1.0, false, {0.125, 0.25, 0.5, 1.0}, true},
      {"chaos at 0.5", 1.0, 0, 0.5, false, {0.25, 0.5, 1.0, 2.0, 4.0}, false},
      {"lfo motion", 1.0, 0, 1.0, true, {0.25, 0.5, 1.0, 2.0, 4.0}, false},
  };
  for (const OctaveCase& c : cases) {
    Settings s;
    s.octaves = c.octaves;
    s.octaveDir = c.octaveDir;
    s.chaos = c.chaos;
    s.lfoMotion = c.lfoMotion;
    s.shape = 1.0;
    s.macro = 0.0;  // 10 ms segments: many anchors
    Rig rig(4000.0, s);
    std::set<double> seen;
    for (int n = 0; n < 12000; ++n) {
      rig.Run(1);
      for (const LoopsMode::Head& head : rig.m->heads_) {
        if (head.anchorSample + 1 == rig.m->sampleCounter_) seen.insert(std::fabs(head.speedTarget));
      }
    }
    ASSERT_FALSE(seen.empty()) << c.name;
    for (const double v : seen) EXPECT_TRUE(c.allowed.count(v)) << c.name << " speed " << v;
    const LoopsMode& m = *rig.m;
    if (c.events) {
      EXPECT_GT(m.statReverseFlips_, 0u) << c.name;
      EXPECT_GT(m.statRepitchStarts_, 0u) << c.name;
      EXPECT_EQ(m.statRepitchDown_, c.octaveDir == 2 ? m.statRepitchStarts_ : 0u) << c.name;
      EXPECT_EQ(m.statSpeedHalvings_ > 0u, c.octaveDir != 1) << c.name;
    } else {
      EXPECT_EQ(m.statReverseFlips_ + m.statSpeedHalvings_ + m.statRepitchStarts_, 0u) << c.name;
    }
  }
}

TEST(LoopsMode, AnchorStepsTheHeadGeneratorAndReleasesThePair) {
  for (const bool lfo : {false, true}) {
    Settings s;
    s.chaos = 0.3;
    s.lfoMotion = lfo;
    Rig rig(4000.0, s);
    rig.Run(4000);
    LoopsMode& m = *rig.m;
    LoopsMode::Head& head = m.heads_[3];
    std::uint32_t expected = head.rng;
    for (int k = 0; k < 4; ++k) expected = vrindles::Xorshift32(expected);
    const std::uint32_t anchors = m.anchorCount_;
    head.repitched = true;
    m.repitchHead_ = 3;
    m.Anchor(3, 0.5);
    EXPECT_EQ(head.rng, expected);
    EXPECT_EQ(m.anchorCount_, anchors + 1);
    EXPECT_FALSE(head.repitched);
    EXPECT_EQ(m.repitchHead_, -1);
  }
}

// A looper holding a slow ramp, so that any jump of a read position shows as a
// step in what a head plays, with head h's next anchor a repitch event: an
// octave up at twice the speed or an octave down at half, forwards or
// reversed, at the full reach and shape or at the least distance. Every other
// head stays silent on the newest sample for a longest segment.
struct RepitchScene {
  double rate = 8000.0;
  double recorded = 6.0;  // seconds in the rings; more than 52 wraps them
  double segment = 0.5;   // wanted segment length, seconds
  int head = 3;
  bool up = true;
  bool reversed = false;
  bool least = false;  // as close to the newest sample as the head's speed allows
  bool freeze = true;

  // The ramp's value at written-sample coordinate x, left; the right is its negative.
  float Ramp(double x) const { return static_cast<float>(x / (10.0 * rate) - 0.5); }
};

std::unique_ptr<LoopsMode> LooperAtARepitch(const RepitchScene& sc, ChaosBus& bus) {
  auto m = std::make_unique<LoopsMode>();
  m->Init(sc.rate, 512);
  Settings s;
  s.octaves = 0.5;
  s.octaveDir = sc.up ? 1 : 2;
  s.chaos = 1.0;
  s.shape = 1.0;
  s.freeze = sc.freeze;
  bus.amount = 1.0;
  Route(*m, bus, s);
  m->SnapParams();
  m->SetTimePlain(sc.segment);
  m->chaos_ = 1.0;
  m->seeded_ = true;
  m->seedEpoch_ = bus.epoch;

  const long long written = std::llround(sc.recorded * sc.rate);
  const long long size = m->ringSize_;
  for (long long x = std::max(0LL, written - size); x < written; ++x) {
    const float v = sc.Ramp(static_cast<double>(x));
    m->ringL_[static_cast<std::size_t>(x % size)] = v;
    m->ringR_[static_cast<std::size_t>(x % size)] = -v;
  }
  m->written_ = static_cast<double>(written);
  m->writeIndex_ = static_cast<int>(written % size);

  for (LoopsMode::Head& other : m->heads_) {
    other.anchored = true;
    other.silent = true;
    other.segLength = static_cast<int>(16.0 * sc.rate) + 16;
    other.readPos = other.loopStart = m->written_ - 1.0;
  }
  LoopsMode::Head& head = m->heads_[static_cast<std::size_t>(sc.head)];
  head.segLength = 1;  // not a restart: no staggered first segment
  head.randOctave = 0.99;
  head.randReverse = sc.reversed ? 0.0 : 0.99;
  head.randReach = sc.least ? 0.0 : 0.99;
  head.lfoPhase = {0.0, sc.least ? 0.75 : 0.25, 0.0, 0.0, 0.0};  // the reach LFO at its bottom or top
  head.lfoStale = {true, true, true, true, true};
  // A generator whose draws flip no direction, halve no speed and start the
  // event (a chance of 0.35 each at full chaos).
  const auto u = [](std::uint32_t x) { return static_cast<double>(x) * 2.3283064365386963e-10; };
  for (std::uint32_t seed = 1;; ++seed) {
    const std::uint32_t r1 = vrindles::Xorshift32(seed);
    const std::uint32_t r2 = vrindles::Xorshift32(r1);
    const std::uint32_t r3 = vrindles::Xorshift32(r2);
    if (u(r1) >= 0.35 && u(r2) >= 0.35 && u(r3) < 0.35) {
      head.rng = seed;
      break;
    }
  }
  m->Anchor(sc.head, 1.0);
  return m;
}

// A copy of the looper, frozen by a request at its next frame, saves and loads again.
void ExpectFreezeLoads(const LoopsMode& m, ChaosBus bus, const char* what, long long at) {
  LoopsMode frozen = m;
  frozen.freezeRequested_ = true;
  float l = 0.0f;
  float r = 0.0f;
  frozen.Process(&l, &r, 1, bus);
  ASSERT_TRUE(frozen.captured_) << what << " at " << at;
  const std::vector<std::uint8_t> blob = frozen.SaveFrozen();
  ASSERT_FALSE(blob.empty()) << what << " at " << at;
  EXPECT_NE(LoopsMode::LoadFrozen(blob.data(), blob.size()), nullptr) << what << " at " << at;
}

// Through the pitch shifters a head is heard some tens of milliseconds late,
// so its reads start that far into the segment. They must still run to the
// segment's end without jumping back: an octave up the shifters would sound
// the jump just before the end fade, a click.
TEST(LoopsMode, ARepitchedHeadPlaysItsSegmentThroughWithoutJumpingBack) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    const char* name;
    bool up, reversed, least, recording;
  };
  const Case cases[] = {
      {"octave up, forwards", true, false, false, false},
      {"octave up, reversed", true, true, false, false},
      {"octave down, forwards", false, false, false, false},
      {"octave down, reversed", false, true, false, false},
      // Ends on the newest sample; what the head reads last is recorded meanwhile.
      {"octave up, forwards, least distance, recording", true, false, true, true},
      {"octave up, reversed, least distance, recording", true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RepitchScene sc;
    sc.up = c.up;
    sc.reversed = c.reversed;
    sc.least = c.least;
    sc.freeze = !c.recording;
    if (c.least) sc.head = 0;
    ChaosBus bus{1};
    const std::unique_ptr<LoopsMode> m = LooperAtARepitch(sc, bus);
    const LoopsMode::Head& head = m->heads_[static_cast<std::size_t>(sc.head)];
    ASSERT_TRUE(head.repitched);
    ASSERT_EQ(head.reversed, c.reversed);
    ASSERT_EQ(m->repitch_[0].ratio_, c.up ? 2.0 : 0.5);
    const double speed = head.speedTarget;
    ASSERT_EQ(std::fabs(speed), c.up ? 2.0 : 0.5);
    if (c.least) {
      ASSERT_EQ(head.anchorTarget, head.segLength * 2);
    }

    const int length = head.segLength;
    const int fade = m->fadeSamples_;
    ASSERT_GT(length, 20 * fade);
    int jumps = 0;         // reads that do not follow the one before by the speed
    double largest = 0.0;  // largest sample-to-sample change between the edge fades
    double previous[2] = {0.0, 0.0};
    for (int k = 0; k < length; ++k) {
      const double before = head.readPos;
      float l = sc.Ramp(m->written_);
      float r = -l;
      m->Process(&l, &r, 1, bus);
      ASSERT_EQ(m->captured_, !c.recording);
      ASSERT_EQ(head.segPos, k + 1);
      // The last advance lands on the range's end, where the next anchor takes over.
      if (k + 1 < length && head.readPos != before + speed) ++jumps;
      if (k > fade && k < length - fade) {
        largest = std::max({largest, std::fabs(head.lastOutL - previous[0]), std::fabs(head.lastOutR - previous[1])});
      }
      previous[0] = head.lastOutL;
      previous[1] = head.lastOutR;
    }
    EXPECT_EQ(jumps, 0);
    EXPECT_LT(largest, 2e-3);
  }
}

// However a repitched head's wrap range is laid out, a loop frozen while it
// plays loads again, and the head reads only what the ring still holds. The
// hardest places: a reversed head sent to the deepest distance of a full ring
// with 16-second segments while recording goes on, so that it ends its
// segment on the oldest sample the ring keeps; a forward head at the least
// distance, whose range reaches past the newest sample, frozen before the
// recording has got there. Then many anchors at full chaos, frozen whenever
// a head has just taken the pair or is about to end its segment on it.
TEST(LoopsMode, LoopsFrozenWithARepitchedHeadLoadAgain) {
  kadrune_test::ScopedFlushDenormals ftz;
  {
    RepitchScene sc;
    sc.least = true;
    sc.head = 0;
    sc.freeze = false;
    ChaosBus bus{1};
    const std::unique_ptr<LoopsMode> m = LooperAtARepitch(sc, bus);
    const LoopsMode::Head& head = m->heads_[0];
    ASSERT_TRUE(head.repitched);
    ASSERT_GT(head.loopStart + head.loopLength, m->written_ - 1.0);
    for (int k = 0; k < 3; ++k) {
      float l = 0.0f;
      float r = 0.0f;
      m->Process(&l, &r, 1, bus);
    }
    ExpectFreezeLoads(*m, bus, "forward head reaching past the newest sample", 3);
    m->freezeRequested_ = true;
    float l = 0.0f;
    float r = 0.0f;
    m->Process(&l, &r, 1, bus);
    ASSERT_TRUE(m->captured_);
    EXPECT_EQ(head.loopStart + head.loopLength, m->written_ - 1.0);
    EXPECT_TRUE(m->ValidFrozenState());
  }
  {
    RepitchScene sc;
    sc.rate = 8000.0;  // the lowest rate a blob may have
    sc.recorded = 3.0 * 52.0;
    sc.segment = 16.0;
    sc.head = 5;
    sc.reversed = true;
    sc.freeze = false;
    ChaosBus bus{1};
    const std::unique_ptr<LoopsMode> m = LooperAtARepitch(sc, bus);
    const LoopsMode::Head& head = m->heads_[5];
    ASSERT_TRUE(head.repitched);
    ASSERT_TRUE(head.reversed);
    ASSERT_GE(head.anchorTarget + head.segLength + 5, m->ringSize_);  // as deep as an anchor may go
    for (int k = 0; k < head.segLength; ++k) {
      float l = 0.1f;
      float r = -0.1f;
      m->Process(&l, &r, 1, bus);
      ASSERT_FALSE(m->captured_);
      // The next frame overwrites the oldest sample before the head reads.
      ASSERT_GE(head.readPos, m->written_ + 1.0 - m->ringSize_) << "sample " << k;
      if (k % 16000 == 0 || k + 2 >= head.segLength) {
        ExpectFreezeLoads(*m, bus, "deepest reversed head", k);
      }
    }
  }

  Settings s;
  s.chaos = 1.0;
  s.shape = 1.0;
  Rig rig(8000.0, s);
  LoopsMode& m = *rig.m;
  std::uint32_t plan = 777;
  int frozen = 0;
  const int total = m.ringSize_ + m.ringSize_ / 2;
  for (int n = 0; n < total; ++n) {
    if (n % 2000 == 0) {
      const std::uint32_t x = vrindles::NextXorshift(plan);
      s.octaveDir = static_cast<int>(x % 3u);
      s.macro = static_cast<double>((x >> 4) % 100u) / 99.0;
      s.reach = n > total / 2 ? 1.0 : static_cast<double>((x >> 12) % 11u) / 10.0;
      s.reverse = static_cast<double>((x >> 16) % 3u) / 2.0;
      Route(m, rig.bus, s);
    }
    rig.Run(1);
    for (const LoopsMode::Head& head : m.heads_) {
      if (!head.repitched) continue;
      const bool started = head.anchorSample + 1 == m.sampleCounter_;
      const bool ending = head.segLength - head.segPos <= 1;
      const bool allAnchored =
          std::all_of(m.heads_.begin(), m.heads_.end(), [](const LoopsMode::Head& h) { return h.anchored; });
      if ((started || ending) && allAnchored && frozen++ % 4 == 0) {
        ExpectFreezeLoads(m, rig.bus, head.reversed ? "reversed repitched head" : "repitched head", n);
      }
    }
  }
  EXPECT_GT(frozen, 100);  // a quarter of them frozen and reloaded
}

TEST(LoopsMode, SeedingFollowsTheBusEpoch) {
  Settings s;
  Rig rig(4000.0, s, 3);
  rig.Run(100);
  LoopsMode& m = *rig.m;
  const LoopsMode::Head before = m.heads_[4];
  // Same epoch: nothing reseeds.
  rig.Run(10);
  EXPECT_EQ(m.heads_[4].randPan, before.randPan);
  // A reseed with the same seed restarts every segment with the same choices.
  rig.bus.Reseed(rig.bus.seed);
  rig.Run(1);
  for (const LoopsMode::Head& head : m.heads_) EXPECT_EQ(head.anchorSample, rig.m->sampleCounter_ - 1);
  EXPECT_EQ(m.heads_[4].randOctave, before.randOctave);
  EXPECT_EQ(m.heads_[4].lfoRate, before.lfoRate);
  EXPECT_EQ(m.seedEpoch_, rig.bus.epoch);
  // A seed whose head-0 state computes to 0 starts from the fixed non-zero seed.
  rig.bus.Reseed(0x5EED1005u ^ 0x61C88647u);
  rig.Run(1);
  std::uint32_t x = vrindles::kXorshiftZeroSeed;
  std::uint32_t draws[18] = {};
  for (int k = 1; k <= 17; ++k) draws[k] = vrindles::NextXorshift(x);
  EXPECT_EQ(m.heads_[0].randReverse, static_cast<double>(draws[4]) * 2.3283064365386963e-10);
  EXPECT_EQ(m.heads_[0].randLevel, static_cast<double>(draws[6]) * 2.3283064365386963e-10);
  EXPECT_EQ(m.heads_[0].lfoRate[4], static_cast<double>(draws[17]) * 2.3283064365386963e-10);
  // Head 1's state is that same fixed seed by the formula, so it matches head 0.
  EXPECT_EQ(m.heads_[1].randLevel, m.heads_[0].randLevel);
  EXPECT_NE(m.heads_[2].randLevel, m.heads_[0].randLevel);
}

TEST(LoopsMode, ZeroFramesOnlyClearsStaleHeads) {
  Settings s;
  Rig rig(4000.0, s);
  rig.Run(3000);
  LoopsMode& m = *rig.m;
  m.headsStale_ = true;
  const double written = m.written_;
  const std::uint64_t counter = m.sampleCounter_;
  const std::uint32_t anchors = m.anchorCount_;
  float l = 0.0f;
  float r = 0.0f;
  m.Process(&l, &r, 0, rig.bus);
  EXPECT_FALSE(m.headsStale_);
  for (const LoopsMode::Head& head : m.heads_) EXPECT_EQ(head.segLength, 0);
  EXPECT_EQ(m.written_, written);
  EXPECT_EQ(m.sampleCounter_, counter);
  // The next frame anchors every head.
  rig.Run(1);
  EXPECT_EQ(m.anchorCount_, anchors + 6);
}

TEST(LoopsMode, ChaosAtZeroStopsTheMotion) {
  Settings s;
  s.chaos = 1.0;
  Rig rig(4000.0, s);
  rig.Run(3000);
  LoopsMode& m = *rig.m;
  s.chaos = 0.0;
  Route(m, rig.bus, s);
  rig.Run(1);
  const LoopsMode::Head snapshot = m.heads_[1];
  for (const LoopsMode::Head& head : m.heads_) {
    for (int j = 0; j < 5; ++j) EXPECT_EQ(head.lfoValue[static_cast<std::size_t>(j)], 0.0);
    EXPECT_EQ(head.level.target, std::clamp(head.levelBase, 0.0, 1.0));
    EXPECT_EQ(head.pan.target, std::clamp(head.panBase, -1.0, 1.0));
  }
  rig.Run(50);
  EXPECT_EQ(m.heads_[1].lfoPhase, snapshot.lfoPhase);
}

TEST(LoopsMode, MonoVoicesCollapseEachHeadToItsMid) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.shape = 0.0;  // centred pans, and no chaos to move them
  s.chaos = 0.0;
  s.mono = true;
  Rig rig(4000.0, s);
  rig.Run(4000);
  bool differs = false;
  for (int i = 0; i < 4000; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    rig.Step(l, r);
    ASSERT_EQ(l, r) << i;
    differs = differs || l != 0.0f;
  }
  EXPECT_TRUE(differs);
  s.mono = false;
  Route(*rig.m, rig.bus, s);
  rig.Run(200);
  int unequal = 0;
  for (int i = 0; i < 100; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    rig.Step(l, r);
    unequal += l != r ? 1 : 0;
  }
  EXPECT_GT(unequal, 90);
}

TEST(LoopsMode, ProcessAndSwapAllocateNothing) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.chaos = 1.0;
  s.macro = 0.1;
  Rig rig(8000.0, s);
  rig.Run(8000);
  LoopsMode other;
  other.Init(8000.0, 512);
  const std::uint32_t repitchBefore = rig.m->statRepitchStarts_;
  {
    kadrune_test::ScopedAllocCounter counter;
    for (int i = 0; i < 16000; ++i) {
      float l = 0.0f;
      float r = 0.0f;
      rig.grid = i < 8000 ? RunningGrid(900, i % 900 == 0) : GridInfo{};
      rig.Step(l, r);
    }
    std::swap(*rig.m, other);
    std::swap(*rig.m, other);
    EXPECT_EQ(counter.Count(), 0u);
  }
  EXPECT_GT(rig.m->statRepitchStarts_, repitchBefore);
}

}  // namespace
