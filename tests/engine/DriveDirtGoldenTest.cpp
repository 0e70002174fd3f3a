// Locks the exact output bits of the drive and tape-wear stages (and the tape
// models on their own) over varied material and parameter moves. The figures
// below are those of the engine's own maths (the default build; the build with
// KADRUNE_REFERENCE_MATH differs in a few last bits, which EngineReferenceTest
// bounds); any change to the arithmetic, however small, changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ChaosBus.h"
#include "Dirt.h"
#include "Drive.h"
#include "FpEnv.h"
#include "GoldenRender.h"
#include "TapeHeadEQ.h"
#include "TapeMag.h"
#include "TapeMotion.h"

namespace {

using vrindles::ChaosBus;
using vrindles::Dirt;
using vrindles::Drive;

constexpr double kPi = 3.14159265358979323846;

// Recorded with the short offset basis.
struct Fnv : kadrune_test::SampleHash {
  Fnv() : SampleHash(kShortBasis) {}
};
using Rng = kadrune_test::TestRng;

// Eight kinds of material taking turns every 0.15 s: noise, low sines,
// impulses, silence, noise under the fuzz expander's knee, clipping sines,
// a decaying pluck and a sweep. Left and right differ.
struct Material {
  std::vector<float> left, right;
  Material(double rate, int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {
    Rng rng(0xC0FFEEu);
    const int seg = static_cast<int>(0.15 * rate);
    double sweepPhase = 0.0;
    for (int i = 0; i < frames; ++i) {
      const int kind = (i / seg) % 8;
      const int j = i % seg;
      const double t = static_cast<double>(i) / rate;
      const double n1 = rng.White();
      const double n2 = rng.White();
      double l = 0.0;
      double r = 0.0;
      switch (kind) {
        case 0:
          l = 0.5 * n1;
          r = 0.45 * n2;
          break;
        case 1:
          l = 0.8 * std::sin(2.0 * kPi * 110.0 * t);
          r = 0.7 * std::sin(2.0 * kPi * 113.0 * t + 0.3);
          break;
        case 2:
          l = j % 997 == 0 ? 0.9 : 0.0;
          r = j % 1301 == 0 ? -0.8 : 0.0;
          break;
        case 3:
          break;
        case 4:
          l = 1e-4 * n1;
          r = 3e-5 * n2;
          break;
        case 5:
          l = 1.5 * std::sin(2.0 * kPi * 2000.0 * t) + 0.05 * n1;
          r = -1.2 * std::sin(2.0 * kPi * 1500.0 * t) + 0.05 * n2;
          break;
        case 6: {
          const double env = std::exp(-8.0 * static_cast<double>(j) / static_cast<double>(seg));
          l = 0.6 * env * std::sin(2.0 * kPi * 196.0 * t) + 0.01 * n1;
          r = 0.6 * env * std::sin(2.0 * kPi * 198.0 * t) - 0.01 * n2;
          break;
        }
        default: {
          const double f = 50.0 * std::pow(160.0, static_cast<double>(j) / static_cast<double>(seg));
          sweepPhase += 2.0 * kPi * f / rate;
          l = 0.3 * std::sin(sweepPhase);
          r = 0.3 * std::cos(sweepPhase);
          break;
        }
      }
      left[static_cast<std::size_t>(i)] = static_cast<float>(l);
      right[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
  }
};

// Block lengths: every call one frame, or lengths 1..40 drawn at random.
int NextBlock(bool variable, Rng& rng) { return variable ? 1 + static_cast<int>(rng.Next() % 40u) : 1; }

struct DriveSetting {
  double drive;
  int voice;
};

// Drive ramps up over both voices, holds full, drops to 0 long enough to go
// idle, comes back through the low-drive fade, then jumps at random.
DriveSetting DriveAt(double t, Rng& rng) {
  const int toggle = static_cast<int>(t / 0.37) % 2;
  if (t < 1.2) return {t / 1.2, toggle};
  if (t < 1.6) return {1.0, toggle};
  if (t < 2.05) return {0.0, toggle};
  if (t < 2.5) return {0.05 * (t - 2.05) / 0.45, 1 - toggle};
  if (t < 3.1) return {rng.Unit() < 0.1 ? 0.0 : rng.Unit(), static_cast<int>(rng.Next() % 2u)};
  return {0.15, 0};
}

std::uint64_t RenderDrive(double rate, double seconds, bool variable) {
  const int frames = static_cast<int>(seconds * rate);
  Material m(rate, frames);
  Drive d;
  d.sampleRate_ = rate;
  d.drive_ = 0.0;
  d.driveSmooth_.target = 0.0;
  d.voice_ = 0;
  d.Reset();
  Rng control(17u);
  Rng blocks(99u);
  Fnv fnv;
  int i = 0;
  while (i < frames) {
    const int n = std::min(NextBlock(variable, blocks), frames - i);
    const DriveSetting s = DriveAt(static_cast<double>(i) / rate, control);
    d.drive_ = s.drive;
    d.driveSmooth_.target = s.drive;
    d.voice_ = s.voice;
    d.Process(&m.left[static_cast<std::size_t>(i)], &m.right[static_cast<std::size_t>(i)], n);
    for (int k = i; k < i + n; ++k) {
      fnv.Add(m.left[static_cast<std::size_t>(k)]);
      fnv.Add(m.right[static_cast<std::size_t>(k)]);
    }
    i += n;
  }
  return fnv.value();
}

struct WearSetting {
  double wear, wow, bandwidth, noise, crush;
};

// WEAR ramps up with the trims walking, holds every kind of wear at full,
// returns to 0 long enough to go idle, sits at the defaults, then jumps.
WearSetting WearAt(double t, Rng& rng, WearSetting& walk) {
  auto step = [&rng](double& v) {
    v += 0.08 * rng.White();
    v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  };
  step(walk.wow);
  step(walk.bandwidth);
  step(walk.noise);
  step(walk.crush);
  if (t < 1.2) return {t / 1.2, walk.wow, walk.bandwidth, walk.noise, walk.crush};
  if (t < 1.6) return {1.0, 1.0, 1.0, 1.0, 1.0};
  if (t < 2.8) return {0.0, walk.wow, walk.bandwidth, walk.noise, walk.crush};
  if (t < 3.3) return {0.25, 0.5, 0.5, 0.5, 0.5};
  return {rng.Unit() < 0.1 ? 0.0 : rng.Unit(), rng.Unit(), rng.Unit(), rng.Unit(), rng.Unit()};
}

std::uint64_t RenderDirt(double rate, double seconds, bool variable) {
  const int frames = static_cast<int>(seconds * rate);
  Material m(rate, frames);
  auto dirt = std::make_unique<Dirt>();
  dirt->SetSettings(0.1, 0.5, 0.5, 0.5, 0.5);
  dirt->Init(rate);
  ChaosBus bus(vrindles::BusSeedFromParam(3));
  Rng control(23u);
  Rng blocks(5u);
  WearSetting walk{0.0, 0.5, 0.5, 0.5, 0.5};
  Fnv fnv;
  std::uint32_t walkCounter = 0;
  bool reseeded = false;
  int i = 0;
  while (i < frames) {
    const int n = std::min(NextBlock(variable, blocks), frames - i);
    const double t = static_cast<double>(i) / rate;
    const WearSetting s = WearAt(t, control, walk);
    dirt->SetSettings(s.wear, s.wow, s.bandwidth, s.noise, s.crush);
    bus.amount = 0.5 + 0.5 * std::sin(t);
    if (!reseeded && t >= 3.5) {
      bus.Reseed(12345u);
      reseeded = true;
    }
    for (int k = 0; k < n; ++k) {
      if (walkCounter++ % static_cast<std::uint32_t>(ChaosBus::kWalkInterval) == 0u) bus.StepWalks(rate);
    }
    dirt->Process(&m.left[static_cast<std::size_t>(i)], &m.right[static_cast<std::size_t>(i)], n, bus);
    for (int k = i; k < i + n; ++k) {
      fnv.Add(m.left[static_cast<std::size_t>(k)]);
      fnv.Add(m.right[static_cast<std::size_t>(k)]);
    }
    i += n;
  }
  return fnv.value();
}

// One tape model alone, its amount walking and now and then resting at 0.
template <typename Model, typename SetAmount>
std::uint64_t RenderModel(double rate, double seconds, bool variable, SetAmount set) {
  const int frames = static_cast<int>(seconds * rate);
  Material m(rate, frames);
  Model model;
  model.Init(rate);
  Rng control(31u);
  Rng blocks(7u);
  Fnv fnv;
  double amount = 0.0;
  int i = 0;
  while (i < frames) {
    const int n = std::min(NextBlock(variable, blocks), frames - i);
    const double t = static_cast<double>(i) / rate;
    if (static_cast<int>(t / 0.4) % 3 == 2) {
      amount = 0.0;
    } else {
      amount += 0.05 * control.White();
      amount = amount < 0.0 ? 0.0 : (amount > 1.0 ? 1.0 : amount);
    }
    set(model, amount, t);
    model.Process(&m.left[static_cast<std::size_t>(i)], n);
    for (int k = i; k < i + n; ++k) fnv.Add(m.left[static_cast<std::size_t>(k)]);
    i += n;
  }
  return fnv.value();
}

struct Case {
  const char* name;
  double rate;
  double seconds;
  bool variable;
  std::uint64_t expected;
};

void Check(const Case& c, std::uint64_t got) {
  EXPECT_EQ(got, c.expected) << c.name << " at " << c.rate << (c.variable ? " (variable blocks)" : " (frame calls)")
                             << ": got 0x" << std::hex << got;
}

TEST(DriveDirtGolden, DriveOutputBitsAreUnchanged) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Case cases[] = {
      {"drive", 48000.0, 4.0, false, 0x89d9996e3a4f2f9ull},
      {"drive", 44100.0, 4.0, false, 0xe725ca1763f13733ull},
      {"drive", 96000.0, 3.5, false, 0xe063aca56420abe9ull},
      {"drive", 48000.0, 4.0, true, 0x346fe5c8815e8682ull},
  };
  for (const Case& c : cases) Check(c, RenderDrive(c.rate, c.seconds, c.variable));
}

TEST(DriveDirtGolden, DirtOutputBitsAreUnchanged) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Case cases[] = {
      {"dirt", 48000.0, 4.0, false, 0xd678371949116cfdull},
      {"dirt", 44100.0, 4.0, false, 0x4e97fb3481c57a6full},
      {"dirt", 96000.0, 4.0, false, 0x4502f858fe140b97ull},
      {"dirt", 48000.0, 4.0, true, 0xb432a01651dc83b7ull},
  };
  for (const Case& c : cases) Check(c, RenderDirt(c.rate, c.seconds, c.variable));
}

TEST(DriveDirtGolden, TapeModelOutputBitsAreUnchanged) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto motion = [](vrindles::TapeMotion& mo, double a, double t) {
    mo.SetDepth(a);
    mo.SetChaosPush(std::sin(3.0 * t));
  };
  auto mag = [](vrindles::TapeMag& mg, double a, double) { mg.SetAmount(a); };
  auto head = [](vrindles::TapeHeadEQ& h, double a, double) { h.SetAmount(a); };
  for (bool variable : {false, true}) {
    Check({"motion", 48000.0, 2.0, variable, variable ? 0xf80a87e8576ca2e0ull : 0x195456c93ec24f20ull},
          RenderModel<vrindles::TapeMotion>(48000.0, 2.0, variable, motion));
    Check({"mag", 48000.0, 2.0, variable, variable ? 0xc5f51d8b8e00987eull : 0x3444ad9b5e42046eull},
          RenderModel<vrindles::TapeMag>(48000.0, 2.0, variable, mag));
    Check({"head", 48000.0, 2.0, variable, variable ? 0x2bdefce8f3419840ull : 0x48e0aff1f8bc3787ull},
          RenderModel<vrindles::TapeHeadEQ>(48000.0, 2.0, variable, head));
  }
}

// The paired calls the tape-wear stage makes must give what two separate
// channels give, both while the pair runs in step and when it does not.
template <typename Model, typename Set>
void CheckPairMatchesSingles(Set set, const char* name) {
  const double rate = 48000.0;
  const int frames = 12000;
  Material m(rate, frames);
  for (bool inStep : {true, false}) {
    Model pa;
    Model pb;
    Model sa;
    Model sb;
    for (Model* x : {&pa, &pb, &sa, &sb}) x->Init(rate);
    for (int i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / rate;
      const double amountA = 0.5 + 0.5 * std::sin(5.0 * t);
      const double amountB = inStep ? amountA : 0.5 + 0.5 * std::cos(3.0 * t);
      set(pa, amountA, t);
      set(sa, amountA, t);
      set(pb, amountB, t);
      set(sb, amountB, t);
      float xa = m.left[static_cast<std::size_t>(i)];
      float xb = m.right[static_cast<std::size_t>(i)];
      float ya = xa;
      float yb = xb;
      Model::ProcessPair(pa, pb, xa, xb);
      sa.Process(&ya, 1);
      sb.Process(&yb, 1);
      ASSERT_EQ(std::memcmp(&xa, &ya, sizeof xa), 0) << name << (inStep ? " in step" : " apart") << " frame " << i;
      ASSERT_EQ(std::memcmp(&xb, &yb, sizeof xb), 0) << name << (inStep ? " in step" : " apart") << " frame " << i;
    }
  }
}

// How the paired-model tests move each tape model's controls over time.
void MoveMotion(vrindles::TapeMotion& mo, double a, double t) {
  mo.SetDepth(a);
  mo.SetChaosPush(std::sin(3.0 * t));
}
void MoveMag(vrindles::TapeMag& mg, double a, double) { mg.SetAmount(a); }

TEST(DriveDirtGolden, PairedTapeModelsMatchSeparateChannels) {
  kadrune_test::ScopedFlushDenormals ftz;
  CheckPairMatchesSingles<vrindles::TapeMotion>(MoveMotion, "motion");
  CheckPairMatchesSingles<vrindles::TapeMag>(MoveMag, "mag");
}

// The runs the tape-wear stage hands the pair, of every length, must give
// what each frame's single calls give: the run form's stage-by-stage
// arithmetic, and the filter histories it leaves for the frame-by-frame form
// when the setting moves again.
template <typename Model, typename Set>
void CheckRunsMatchSingles(Set set, const char* name) {
  const double rate = 48000.0;
  const int frames = 130000;
  Material m(rate, frames);
  Model pa;
  Model pb;
  Model sa;
  Model sb;
  for (Model* x : {&pa, &pb, &sa, &sb}) x->Init(rate);
  std::vector<float> runL(m.left);
  std::vector<float> runR(m.right);
  std::vector<float> oneL(m.left);
  std::vector<float> oneR(m.right);
  // Settings held long enough for the smoothers to land (then the runs are at
  // rest) and moved now and then (the frame-by-frame form), each held
  // setting split into runs of 1 to 70.
  constexpr int kRuns[] = {1, 2, 3, 4, 5, 7, 8, 9, 13, 31, 64, 65, 70};
  Rng rng(0x5EEDu);
  int i = 0;
  for (int held = 0; i < frames; ++held) {
    const double amount = held % 5 == 4 ? 0.0 : 0.15 + 0.2 * static_cast<double>(held % 4);
    const double t = static_cast<double>(i) / rate;
    for (Model* x : {&pa, &pb, &sa, &sb}) set(*x, amount, t);
    const int span = std::min(frames - i, held % 3 == 0 ? 40 : 30000);
    for (int done = 0; done < span;) {
      const int n = std::min(span - done, kRuns[rng.Next() % std::size(kRuns)]);
      const auto at = static_cast<std::size_t>(i + done);
      Model::ProcessPairRun(pa, pb, runL.data() + at, runR.data() + at, n);
      for (int k = 0; k < n; ++k) {
        sa.Process(oneL.data() + at + static_cast<std::size_t>(k), 1);
        sb.Process(oneR.data() + at + static_cast<std::size_t>(k), 1);
      }
      done += n;
    }
    i += span;
  }
  for (int k = 0; k < frames; ++k) {
    const auto u = static_cast<std::size_t>(k);
    ASSERT_EQ(std::memcmp(&runL[u], &oneL[u], sizeof(float)), 0) << name << " left, frame " << k;
    ASSERT_EQ(std::memcmp(&runR[u], &oneR[u], sizeof(float)), 0) << name << " right, frame " << k;
  }
}

TEST(DriveDirtGolden, TapeModelRunsMatchSingleFrames) {
  kadrune_test::ScopedFlushDenormals ftz;
  CheckRunsMatchSingles<vrindles::TapeMotion>(MoveMotion, "motion");
  CheckRunsMatchSingles<vrindles::TapeMag>(MoveMag, "mag");
}

}  // namespace
