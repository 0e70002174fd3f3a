// Byte-exact guard for the legacy echo and its WSOLA shifters: several seconds
// of varied material through scripted setting changes, hashed over the output
// float bits. The expected hashes were recorded from a build known to be
// right; any change to the arithmetic (order, precision, a skipped state
// update) changes them. Set KADRUNE_PRINT_GOLDEN=1 to print the hashes.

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
#include "EchoMode.h"
#include "FpEnv.h"
#include "GoldenRender.h"

namespace {

using vrindles::ChaosBus;
using vrindles::EchoMode;
using vrindles::GridInfo;

constexpr double kRate = 48000.0;

int Frames(double seconds) { return static_cast<int>(seconds * kRate); }

using Fnv1a = kadrune_test::SampleHash;

struct Material : kadrune_test::ToneNoiseMaterial {
  Material() : ToneNoiseMaterial(kRate) {}
};

struct EchoSetup {
  double period = 0.12;
  double shape = 0.3;
  double feedback = 0.6;
  int repeats = 8;
};

std::unique_ptr<EchoMode> MakeEcho(const EchoSetup& s, const GridInfo& grid, double rate = kRate) {
  auto e = std::make_unique<EchoMode>();
  e->Init(rate, 512);
  e->SetMacros(0.4, s.shape);
  e->SetTimePlain(s.period);
  e->SetFeedback(s.feedback);
  e->SetRepeats(s.repeats);
  e->SetGrid(grid);
  e->SnapParams();
  return e;
}

// A host at a steady tempo: the division grid re-expressed for every frame.
struct HostClock {
  std::int32_t samplesPerDivision = 6000;
  std::int64_t frame = 0;
  void Apply(GridInfo& g) {
    g.sync = true;
    g.hostRunning = true;
    g.samplesPerDivision = samplesPerDivision;
    g.beatsPerDivision = 0.25;
    g.beatsPerSample = 2.0 / kRate;
    const std::int64_t pos = frame % samplesPerDivision;
    g.phase = static_cast<double>(pos) / static_cast<double>(samplesPerDivision);
    g.tickOffset = pos == 0 ? 0 : -1;
    ++frame;
  }
};

// Runs one echo frame by frame; `script` is called before every frame with
// the frame number and may change settings, the bus or the grid, and return
// true to have the frame fed (idle) instead of processed.
using Script = std::function<bool(int, EchoMode&, ChaosBus&, GridInfo&)>;

std::uint64_t RunSingle(const EchoSetup& setup, GridInfo grid, ChaosBus& bus, int frames, const Script& script,
                        bool host, double rate = kRate) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto echo = MakeEcho(setup, grid, rate);
  Material material;
  HostClock clock;
  Fnv1a hash;
  for (int f = 0; f < frames; ++f) {
    if (f % ChaosBus::kWalkInterval == 0) bus.StepWalks(rate);
    if (host) clock.Apply(grid);
    const bool idle = script(f, *echo, bus, grid);
    echo->SetGrid(grid);
    float l = 0.0f;
    float r = 0.0f;
    material.Next(l, r);
    if (idle) {
      echo->Feed(&l, &r, 1);
      continue;
    }
    echo->Process(&l, &r, 1, bus);
    hash.Add(l);
    hash.Add(r);
  }
  return hash.value();
}

void Check(const char* name, std::uint64_t got, std::uint64_t want) {
  if (std::getenv("KADRUNE_PRINT_GOLDEN") != nullptr) {
    std::printf("%s 0x%016llxull\n", name, static_cast<unsigned long long>(got));
  }
  EXPECT_EQ(got, want) << name << " hash 0x" << std::hex << got;
}

TEST(EchoGolden, FreeRunningShapesFeedbackAndRepeats) {
  ChaosBus bus(7);
  bus.amount = 0.0;
  const double shapes[] = {0.3, 0.0, 0.5, 0.7, 0.9, 0.18, 0.65, 1.0};
  const Script script = [&](int f, EchoMode& e, ChaosBus&, GridInfo&) {
    if (f % Frames(0.3) == 0) e.SetMacros(0.4, shapes[(f / Frames(0.3)) % 8]);
    if (f == Frames(1.1)) e.SetFeedback(0.85);
    if (f == Frames(1.6)) e.SetRepeats(3);
    if (f == Frames(1.9)) e.SetRepeats(8);
    if (f == Frames(2.1)) e.SetTimePlain(0.07);
    return false;
  };
  Check("free", RunSingle(EchoSetup{}, GridInfo{}, bus, Frames(2.4), script, false), 0x19b80af7ccd855ddull);
}

TEST(EchoGolden, SyncedWithoutHostRunsShiftersAndIdles) {
  ChaosBus bus(11);
  bus.amount = 0.0;
  GridInfo grid;
  grid.sync = true;
  grid.samplesPerDivision = 1;
  const double shapes[] = {0.7, 0.9, 0.5, 0.62, 0.3, 0.7, 0.95, 0.45};
  const Script script = [&](int f, EchoMode& e, ChaosBus&, GridInfo&) {
    if (f % Frames(0.28) == 0) e.SetMacros(0.4, shapes[(f / Frames(0.28)) % 8]);
    if (f == Frames(0.9)) e.SetTimePlain(0.2);
    if (f == Frames(1.3)) e.SetFeedback(0.3);
    if (f == Frames(1.5)) e.SetRepeats(5);
    if (f == Frames(1.8)) e.SetRepeats(8);
    return f >= Frames(1.0) && f < Frames(1.25);
  };
  EchoSetup s;
  s.period = 0.11;
  s.shape = 0.7;
  Check("synced", RunSingle(s, grid, bus, Frames(2.5), script, false), 0x4cf8e9e1e1566dc2ull);
}

TEST(EchoGolden, HostSyncedChaosWithReseedAndIdle) {
  ChaosBus bus(0x5EED0003u);
  bus.amount = 1.0;
  const Script script = [&](int f, EchoMode& e, ChaosBus& b, GridInfo&) {
    if (f == Frames(0.8)) e.SetMacros(0.4, 0.9);
    if (f == Frames(1.2)) b.Reseed(0x5EED0009u);
    if (f == Frames(1.4)) e.SetFeedback(0.75);
    if (f == Frames(1.7)) e.SetMacros(0.4, 0.55);
    if (f == Frames(2.0)) e.SetRepeats(6);
    if (f == Frames(2.3)) e.SetMacros(0.4, 0.7);
    return f >= Frames(1.5) && f < Frames(1.65);
  };
  EchoSetup s;
  s.period = 0.125;
  s.shape = 0.7;
  s.feedback = 0.45;
  GridInfo grid;
  Check("host-chaos", RunSingle(s, grid, bus, Frames(2.8), script, true), 0xcc9e97baf575d6f6ull);
}

TEST(EchoGolden, FreeRunningChaosDriftsAndEvents) {
  ChaosBus bus(0x5EED0001u);
  bus.amount = 1.0;
  const Script script = [&](int f, EchoMode& e, ChaosBus& b, GridInfo&) {
    if (f == Frames(0.7)) e.SetMacros(0.4, 0.0);
    if (f == Frames(1.0)) b.amount = 0.6;
    if (f == Frames(1.3)) b.Reseed(0x5EED0002u);
    if (f == Frames(1.5)) e.SetMacros(0.4, 0.7);
    if (f == Frames(1.8)) b.amount = 1.0;
    return false;
  };
  EchoSetup s;
  s.period = 0.09;
  s.shape = 0.5;
  s.feedback = 0.7;
  Check("free-chaos", RunSingle(s, GridInfo{}, bus, Frames(2.3), script, false), 0xfddf981c354d7d09ull);
}

// Another rate: a window that is not 2048 samples, which the player reaches
// by steps from its reset size.
TEST(EchoGolden, SyncedAt44k1) {
  ChaosBus bus(0x5EED0007u);
  bus.amount = 1.0;
  GridInfo grid;
  grid.sync = true;
  grid.samplesPerDivision = 1;
  const Script script = [&](int f, EchoMode& e, ChaosBus&, GridInfo&) {
    if (f == Frames(0.9)) e.SetMacros(0.4, 0.9);
    return false;
  };
  EchoSetup s;
  s.period = 0.13;
  s.shape = 0.7;
  Check("synced-44k1", RunSingle(s, grid, bus, Frames(1.6), script, false, 44100.0), 0x391dd739f2ec5f4dull);
}

// The engine's three echoes: mid fed with both channels, left with (L, L),
// right with (R, R); the mid echo is only fed through stretches where the
// blend keeps stereo.
TEST(EchoGolden, EngineTrioSyncedChaos) {
  kadrune_test::ScopedFlushDenormals ftz;
  ChaosBus bus(0x5EED0000u);
  bus.amount = 1.0;
  EchoSetup s;
  s.period = 0.125;
  s.shape = 0.7;
  s.feedback = 0.45;
  GridInfo grid;
  std::unique_ptr<EchoMode> echoes[3] = {MakeEcho(s, grid), MakeEcho(s, grid), MakeEcho(s, grid)};
  Material material;
  HostClock clock;
  // Starts between grid lines, so the first tick comes from the phase.
  clock.frame = 1500;
  Fnv1a hash;
  const int frames = Frames(2.6);
  for (int f = 0; f < frames; ++f) {
    if (f % ChaosBus::kWalkInterval == 0) bus.StepWalks(kRate);
    if (f == Frames(1.0)) bus.Reseed(0x5EED0004u);
    if (f == Frames(1.3)) {
      for (auto& e : echoes) e->SetMacros(0.4, 0.9);
    }
    if (f == Frames(1.9)) {
      for (auto& e : echoes) e->SetFeedback(0.8);
    }
    clock.Apply(grid);
    for (auto& e : echoes) e->SetGrid(grid);
    float inL = 0.0f;
    float inR = 0.0f;
    material.Next(inL, inR);
    const bool midFed = (f >= Frames(0.6) && f < Frames(1.1)) || f >= Frames(2.2);
    float modeL = inL;
    float modeR = inR;
    if (midFed) {
      echoes[0]->Feed(&inL, &inR, 1);
    } else {
      echoes[0]->Process(&modeL, &modeR, 1, bus);
      hash.Add(modeL);
      hash.Add(modeR);
    }
    float a1 = inL;
    float a2 = inL;
    echoes[1]->Process(&a1, &a2, 1, bus);
    float c1 = inR;
    float c2 = inR;
    echoes[2]->Process(&c1, &c2, 1, bus);
    hash.Add(a1);
    hash.Add(a2);
    hash.Add(c1);
    hash.Add(c2);
  }
  Check("trio", hash.value(), 0x538b60e39b0026feull);
}

// Blocks of several sizes, across the 256-frame shifter chunks.
TEST(EchoGolden, BlocksOfMixedSizes) {
  kadrune_test::ScopedFlushDenormals ftz;
  ChaosBus bus(0x5EED0005u);
  bus.amount = 1.0;
  GridInfo grid;
  grid.sync = true;
  grid.samplesPerDivision = 1;
  EchoSetup s;
  s.period = 0.1;
  s.shape = 0.7;
  auto echo = MakeEcho(s, grid);
  Material material;
  Fnv1a hash;
  const int sizes[] = {1, 37, 256, 300, 512, 5, 255, 257};
  std::vector<float> l(512);
  std::vector<float> r(512);
  int done = 0;
  int walked = 0;
  for (int b = 0; done < Frames(2.0); ++b) {
    const int n = sizes[b % 8];
    while (walked <= done) {
      bus.StepWalks(kRate);
      walked += ChaosBus::kWalkInterval;
    }
    if (b == 40) echo->SetMacros(0.4, 0.9);
    if (b == 90) echo->SetRepeats(4);
    for (int i = 0; i < n; ++i) material.Next(l[static_cast<std::size_t>(i)], r[static_cast<std::size_t>(i)]);
    echo->Process(l.data(), r.data(), n, bus);
    for (int i = 0; i < n; ++i) {
      hash.Add(l[static_cast<std::size_t>(i)]);
      hash.Add(r[static_cast<std::size_t>(i)]);
    }
    done += n;
  }
  Check("blocks", hash.value(), 0x311a2bebfab60c36ull);
}

}  // namespace
