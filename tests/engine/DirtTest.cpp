/*
 * Checks the wear stage from its amount table up to its sound. Wear and four trims are turned into
 * amounts, which Process hands to the motion, saturation, bandwidth, noise and crush parts while
 * it draws randomness from a ChaosBus. Most tests drive the stage through Rig, which calls Process
 * one frame at a time and steps the bus walks on a 512-frame grid. Tests that need exact control
 * of the bus state call the stage directly. Seeds are fixed, so the random parts repeat from run
 * to run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "ChaosBus.h"
#include "Dirt.h"
#include "DspPrimitives.h"
#include "FpEnv.h"
#include "wsola/LutUlaw.h"

using vrindles::ChaosBus;
using vrindles::Dirt;

namespace {

// Member order matches the arguments of SetSettings and ComputeAmounts, and the tests fill it by
// position. A trim of 0.5 is neutral, because wear is multiplied by twice the trim.
struct Settings {
  double wear, wow, bandwidth, noise, crush;
};

// Repeatable test noise: the 32-bit value times 2^-31, less 1, spans -1 to 1 before scaling, so
// 0x80000000 gives 0.
std::vector<float> Noise(int n, std::uint32_t seed, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  std::uint32_t s = seed;
  for (float& x : v) x = scale * static_cast<float>(static_cast<double>(vrindles::NextXorshift(s)) * 0x1p-31 - 1.0);
  return v;
}

// Compares bytes, not values, so 0.0 and -0.0 count as different. Sizes are checked first because
// memcmp reads the length of the first vector from both.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A stage with its chaos bus, driven one frame per call as the engine drives
// it, walks stepped every 512 frames.
struct Rig {
  std::unique_ptr<Dirt> dirt = std::make_unique<Dirt>();
  ChaosBus bus{1};
  // Kept across Run calls, so many one-frame runs step the walks at the same frames as one long
  // run.
  std::uint32_t frame = 0;

  // Settings go in before Init so that the stage starts at them; a later change through Set glides
  // instead.
  Rig(double rate, Settings s, std::uint32_t seed = 0x5EED0000u) {
    bus.Reseed(seed);
    bus.amount = 1.0;
    dirt->SetSettings(s.wear, s.wow, s.bandwidth, s.noise, s.crush);
    dirt->Init(rate);
  }
  void Set(Settings s) { dirt->SetSettings(s.wear, s.wow, s.bandwidth, s.noise, s.crush); }
  // Works in place, so a test that compares with the input must copy it first. The right channel
  // must be at least as long as the left.
  void Run(std::vector<float>& l, std::vector<float>& r) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (frame % 512 == 0) bus.StepWalks(dirt->SampleRate());
      ++frame;
      dirt->Process(&l[i], &r[i], 1, bus);
    }
  }
};

}  // namespace

// The rows fit ramps that start at a threshold and reach 1 at full drive, where drive is wear
// times twice the trim, limited to 1. Wow starts at 0.1, bandwidth at 0.35 and crush at 0.65. Hiss
// starts at a noise drive of 0.5 and dropouts at 0.75. Saturation follows wear alone from 0.2, so
// it keeps its value when all trims are 0.
TEST(DirtAmounts, TableAcrossWearAndTrims) {
  struct Case {
    Settings s;
    Dirt::Amounts want;
  };
  // This is 0.15 / 0.35, about 0.43. From it bitMix is about 0.61 and rateCrush about 0.12; at
  // wear 0.9 crush is about 0.71, past 0.7, so bitMix is held at 1.
  const double k = (0.8 * 1.0 - 0.65) / 0.35;  // crush at WEAR 0.8, trim 0.5
  const Case cases[] = {
      {{0.0, 0.5, 0.5, 0.5, 0.5}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0.15, 0.5, 0.5, 0.5, 0.5}, {0.05 / 0.9, 0, 0, 0.15, 0, 0, 0, 0, 0}},
      {{0.8, 0.5, 0.5, 0.5, 0.5},
       {0.7 / 0.9, 0.75, 0.45 / 0.65, 0.8, k, 0.02 * 0.6, 0.3 * 0.2, k / 0.7, (k - 0.35) / 0.65}},
      {{0.9, 0.5, 0.5, 0.5, 0.5},
       {0.8 / 0.9, 0.875, 0.55 / 0.65, 0.9, 0.25 / 0.35, 0.016, 0.18, 1.0, (0.25 / 0.35 - 0.35) / 0.65}},
      {{1.0, 0.5, 0.5, 0.5, 0.5}, {1, 1, 1, 1, 1, 0.02, 0.3, 1, 1}},
      // A trim of 1 doubles "WEAR" into its kind; 0 switches it off.
      {{0.5, 1, 1, 1, 1}, {1, 0.375, 1, 1, 1, 0.02, 0.3, 1, 1}},
      {{1.0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const Dirt::Amounts a = Dirt::ComputeAmounts(c.s.wear, c.s.wow, c.s.bandwidth, c.s.noise, c.s.crush);
    // Both arrays list the fields in the same order, so the index in a failure message identifies
    // the field: 0 is wow, 8 is rateCrush.
    const double got[] = {a.wow, a.saturation, a.bandwidth, a.noise, a.crush, a.hiss, a.dropChance, a.bitMix, a.rateCrush};
    const double want[] = {c.want.wow,  c.want.saturation, c.want.bandwidth,  c.want.noise,    c.want.crush,
                           c.want.hiss, c.want.dropChance, c.want.bitMix, c.want.rateCrush};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "wear " << c.s.wear << " field " << i;
  }
}

TEST(Dirt, ModelsReceiveTheAmountsAndTheClampedPush) {
  kadrune_test::ScopedFlushDenormals ftz;
  Dirt d;
  d.SetSettings(0.8, 0.5, 0.5, 0.5, 0.5);
  d.Init(48000.0);
  ChaosBus bus(3);
  const Dirt::Amounts a = Dirt::ComputeAmounts(0.8, 0.5, 0.5, 0.5, 0.5);
  for (const double walk : {0.4, 3.0, -7.0}) {
    // Writes the smoothed walk directly, including values outside -1 to 1 that a walk does not
    // reach, to exercise the clamp.
    bus.channels[4].smooth.current = walk;
    float l = 0.1f;
    float r = -0.1f;
    d.Process(&l, &r, 1, bus);
    // The clamp comes before the scaling: a walk of 3.0 gives exactly the wow amount, about 0.78,
    // and 0.4 gives about 0.31.
    const double push = std::max(-1.0, std::min(1.0, walk)) * a.wow;
    for (const auto* m : {&d.MotionL(), &d.MotionR()}) {
      EXPECT_EQ(m->Depth(), a.wow);
      EXPECT_EQ(m->ChaosPush(), push);
    }
    EXPECT_EQ(d.MagL().Amount(), a.saturation);
    EXPECT_EQ(d.MagR().Amount(), a.saturation);
    EXPECT_EQ(d.HeadL().Amount(), a.bandwidth);
    EXPECT_EQ(d.HeadR().Amount(), a.bandwidth);
  }
}

TEST(Dirt, WearZeroFromResetIsBitExact) {
  kadrune_test::ScopedFlushDenormals ftz;
  // The trims are all at 1, yet zero wear multiplies them away, so the output must equal the input
  // in every bit.
  Rig rig(44100.0, {0.0, 1.0, 1.0, 1.0, 1.0});
  std::vector<float> l = Noise(4096, 1, 1.0f);
  std::vector<float> r = Noise(4096, 2, 1.0f);
  const std::vector<float> l0 = l;
  const std::vector<float> r0 = r;
  rig.Run(l, r);
  EXPECT_TRUE(SameBits(l, l0));
  EXPECT_TRUE(SameBits(r, r0));
  EXPECT_TRUE(rig.dirt->IsIdle());
}

TEST(Dirt, GoesIdleAfterWearReturnsToZero) {
  kadrune_test::ScopedFlushDenormals ftz;
  Rig rig(48000.0, {0.5, 0.5, 0.5, 0.5, 0.5});
  std::vector<float> l = Noise(9600, 3, 0.5f);
  std::vector<float> r = Noise(9600, 4, 0.5f);
  rig.Run(l, r);
  EXPECT_FALSE(rig.dirt->IsIdle());

  rig.Set({0.0, 0.5, 0.5, 0.5, 0.5});
  int frames = 0;
  // The limit of 96000 frames, two seconds, ends the loop if the stage never becomes idle; the
  // assertion after it then reports that.
  while (!rig.dirt->IsIdle() && frames < 96000) {
    std::vector<float> fl(1, 0.25f);
    std::vector<float> fr(1, -0.25f);
    rig.Run(fl, fr);
    ++frames;
  }
  ASSERT_TRUE(rig.dirt->IsIdle());
  EXPECT_EQ(rig.dirt->SmoothedWear(), 0.0);
  // 20 ms glide down to 1e-12 from 0.5 (about 27 time constants), then the
  // 10 ms bypass fade to exactly 1 (about 28).
  EXPECT_GT(frames, 35000);
  // About 27 x 960 frames for the glide plus 28 x 480 for the fade gives some 39400, in the middle
  // of the two bounds.
  EXPECT_LT(frames, 45000);

  std::vector<float> il = Noise(2048, 5, 1.0f);
  std::vector<float> ir = Noise(2048, 6, 1.0f);
  const std::vector<float> il0 = il;
  const std::vector<float> ir0 = ir;
  // Leftover state from the worn passage must not colour the signal once the stage is idle.
  rig.Run(il, ir);
  EXPECT_TRUE(SameBits(il, il0));
  EXPECT_TRUE(SameBits(ir, ir0));
}

TEST(Dirt, PrivateStreamTakesOneBusStepPerEpoch) {
  kadrune_test::ScopedFlushDenormals ftz;
  Dirt d;
  d.Init(48000.0);  // "WEAR" 0: idle frames draw nothing, so the derived state stays visible
  ChaosBus bus(0x5EED0000u);
  float l = 0.0f;
  float r = 0.0f;
  EXPECT_EQ(bus.state, 0x5EED0000u);

  // Expected phases from the bus state, step by step.
  auto expectPhases = [&](std::uint32_t before) {
    // The inner step repeats the single draw taken from the bus; the second step moves the private
    // stream away from the bus's own state, so the two do not run through the same numbers in
    // lockstep.
    std::uint32_t s = vrindles::NonZeroSeed(vrindles::Xorshift32(vrindles::NonZeroSeed(vrindles::Xorshift32(before))));
    std::uint32_t first = 0;
    for (std::size_t k = 0; k < 5; ++k) {
      s = vrindles::Xorshift32(s);
      if (k == 0) first = s;
      // Maps the 32-bit state onto one turn: 0x80000000 gives pi. Both channels get the same five
      // phases.
      const double phase = static_cast<double>(s) * (2.0 * 3.14159265358979323846 / 4294967296.0);
      EXPECT_EQ(d.MotionL().LfoStartPhases()[k], phase) << k;
      EXPECT_EQ(d.MotionR().LfoStartPhases()[k], phase) << k;
    }
    // The generator for the later draws starts from the first of the five states, not from the
    // last.
    EXPECT_EQ(d.Rng(), first);
  };

  const std::uint32_t s0 = bus.state;
  d.Process(&l, &r, 1, bus);
  EXPECT_EQ(bus.state, vrindles::Xorshift32(s0));
  EXPECT_TRUE(d.Seeded());
  EXPECT_EQ(d.SeedEpoch(), bus.epoch);
  expectPhases(s0);

  d.Process(&l, &r, 1, bus);
  EXPECT_EQ(bus.state, vrindles::Xorshift32(s0));  // same epoch: no draw

  bus.Reseed(0x5EED0007u);
  // Taken after Reseed and before Process, since Process advances the state by one step.
  const std::uint32_t s1 = bus.state;
  d.Process(&l, &r, 1, bus);
  EXPECT_EQ(bus.state, vrindles::Xorshift32(s1));
  EXPECT_EQ(d.SeedEpoch(), bus.epoch);
  expectPhases(s1);

  d.Reset();  // a reset derives again on the next call, same epoch or not
  d.Process(&l, &r, 1, bus);
  // Two steps from s1: one for the new epoch, one for the derivation that Reset made due.
  EXPECT_EQ(bus.state, vrindles::Xorshift32(vrindles::Xorshift32(s1)));

  // Nothing at all for an empty call.
  const std::uint32_t before = bus.state;
  d.Reset();
  // Reset has just made a derivation due, so this shows that a call with no frames does not spend
  // a bus step on it.
  d.Process(&l, &r, 0, bus);
  EXPECT_EQ(bus.state, before);
}

TEST(Dirt, TwoStagesFedAlikeGiveIdenticalBytes) {
  kadrune_test::ScopedFlushDenormals ftz;
  const Settings full{1.0, 1.0, 1.0, 1.0, 1.0};
  Rig a(48000.0, full);
  Rig b(48000.0, full);
  // Differs from the other two in the seed alone, by one bit.
  Rig other(48000.0, full, 0x5EED0001u);
  std::vector<float> la = Noise(48000, 7, 0.7f);
  std::vector<float> ra = Noise(48000, 8, 0.7f);
  std::vector<float> lb = la, rb = ra, lo = la, ro = ra;
  a.Run(la, ra);
  b.Run(lb, rb);
  other.Run(lo, ro);
  EXPECT_TRUE(SameBits(la, lb));
  EXPECT_TRUE(SameBits(ra, rb));
  // Equal sound is not enough: both stages must also have taken the same number of draws from
  // their buses.
  EXPECT_EQ(a.bus.state, b.bus.state);
  EXPECT_FALSE(SameBits(la, lo));  // the seed reaches the sound
  for (float v : la) ASSERT_TRUE(std::isfinite(v));
}

TEST(Dirt, NoiseTrimZeroSilencesHissAndDropouts) {
  kadrune_test::ScopedFlushDenormals ftz;
  Rig quiet(48000.0, {1.0, 1.0, 1.0, 0.0, 1.0});
  std::vector<float> l(48000 * 2, 0.0f);
  std::vector<float> r(48000 * 2, 0.0f);
  bool dropped = false;
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Fresh one-frame buffers let the test read the dropout state after each frame.
    std::vector<float> fl(1, 0.0f), fr(1, 0.0f);
    quiet.Run(fl, fr);
    l[i] = fl[0];
    r[i] = fr[0];
    dropped = dropped || quiet.dirt->DropActive();
  }
  EXPECT_FALSE(dropped);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_EQ(l[i], 0.0f) << i;
    ASSERT_EQ(r[i], 0.0f) << i;
  }

  // With noise on, the same silence carries hiss and dips into dropouts of 20 to 60 ms.
  Rig noisy(48000.0, {1.0, 1.0, 1.0, 0.5, 1.0});
  double energy = 0.0;
  int dropouts = 0;
  bool wasActive = false;
  for (int i = 0; i < 48000 * 2; ++i) {
    std::vector<float> fl(1, 0.0f), fr(1, 0.0f);
    noisy.Run(fl, fr);
    energy += static_cast<double>(fl[0]) * fl[0];
    const bool active = noisy.dirt->DropActive();
    // Counts the start of a dropout, so one that lasts many frames counts once. The length limits
    // are 20 ms and 60 ms at 48 kHz: 960 and 2880 frames.
    if (active && !wasActive) {
      ++dropouts;
      EXPECT_GE(noisy.dirt->DropLength(), 960);
      EXPECT_LE(noisy.dirt->DropLength(), 2880);
    }
    wasActive = active;
  }
  EXPECT_GT(energy, 0.0);
  // 0.3 per 100 ms draw over 2 s; a draw during a dropout starts nothing.
  EXPECT_GE(dropouts, 2);
  // Two seconds hold 20 draws at a chance of 0.3, so about 6 dropouts are expected; the bounds
  // leave wide room around that.
  EXPECT_LE(dropouts, 14);
}

TEST(Dirt, DropoutGainEdges) {
  // 5 ms fades at 48 kHz: 240 samples.
  EXPECT_EQ(Dirt::DropoutGain(0, 2000, 48000.0), 1.0);
  // Halfway through the fade the gain is midway between 1 and the floor of 0.05: 1 - 0.95 / 2 =
  // 0.525. Position 1880 mirrors it, 120 samples before the end.
  EXPECT_NEAR(Dirt::DropoutGain(120, 2000, 48000.0), 0.525, 1e-12);
  EXPECT_EQ(Dirt::DropoutGain(1000, 2000, 48000.0), 0.05);
  EXPECT_NEAR(Dirt::DropoutGain(1880, 2000, 48000.0), 0.525, 1e-12);
  // Shorter than two fades: half the length each, here 3 samples.
  EXPECT_EQ(Dirt::DropoutGain(0, 6, 48000.0), 1.0);
  // Tells the shape of the fade: a third of the way in, a raised cosine has covered a quarter of
  // the drop, 1 - 0.95 x 0.25 = 0.7625, where a straight line would give about 0.683.
  EXPECT_NEAR(Dirt::DropoutGain(1, 6, 48000.0), 0.7625, 1e-12);
  EXPECT_EQ(Dirt::DropoutGain(3, 6, 48000.0), 0.05);
  EXPECT_NEAR(Dirt::DropoutGain(5, 6, 48000.0), 0.7625, 1e-12);
}

TEST(Dirt, CrushHoldsAtTheCrushRateAndCodesMuLaw) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double rate;
    Settings s;
    double holdsPerFrame;
    bool muLaw;
  };
  const Case cases[] = {
      {48000.0, {1.0, 0.5, 0.5, 0.5, 0.5}, 8000.0 / 48000.0, true},  // down to 8 kHz
      {8000.0, {1.0, 0.5, 0.5, 0.5, 0.5}, 1.0, true},                // already at 8 kHz: coding only
      {48000.0, {1.0, 0.5, 0.5, 0.5, 0.0}, 1.0, false},              // crush trim 0: off
  };
  for (const Case& c : cases) {
    Rig rig(c.rate, c.s);
    const int n = 4800;
    std::vector<float> l = Noise(n, 21, 0.8f);
    std::vector<float> r = Noise(n, 22, 0.8f);
    int changes = 0;
    int onGrid = 0;
    // Lies far outside the signal's range, so the first held value counts as a change.
    double last = 1e9;
    for (int i = 0; i < n; ++i) {
      std::vector<float> fl(1, l[static_cast<std::size_t>(i)]), fr(1, r[static_cast<std::size_t>(i)]);
      rig.Run(fl, fr);
      const double held = rig.dirt->HeldL();
      if (held != last) ++changes;
      last = held;
      const double code = held * 32768.0;
      if (code == std::round(code)) {
        const auto v = static_cast<std::int16_t>(code);
        // A value is on the mu-law grid when encoding and decoding it gives the same value back.
        // The whole-number test above comes first because the cast would otherwise round a value
        // onto the grid.
        if (wsola::lut_ulaw[Dirt::MuLawEncode(v)] == v) ++onGrid;
      }
    }
    const double expected = c.holdsPerFrame * n;
    EXPECT_LE(changes, expected + 1) << c.rate;
    // At 48 kHz crushed to 8 kHz, 4800 frames make 800 holds. The lower bound of 760 allows for
    // neighbouring holds that land on the same code and so show no change.
    EXPECT_GE(changes, 0.95 * expected) << c.rate;
    if (c.muLaw) {
      EXPECT_EQ(onGrid, n) << c.rate;
    } else {
      // Without coding, a noise sample lands on a grid value only by chance, so under a tenth of
      // the frames is a generous limit.
      EXPECT_LT(onGrid, n / 10) << c.rate;
    }
  }
}

TEST(Dirt, InitTreatsBadRatesAsDefault) {
  Dirt d;
  d.Init(0.0);
  EXPECT_EQ(d.SampleRate(), 48000.0);
  d.Init(-44100.0);
  EXPECT_EQ(d.SampleRate(), 48000.0);
  // A high rate is kept as given; the default of 48000 replaces zero and negative rates.
  d.Init(768000.0);
  EXPECT_EQ(d.SampleRate(), 768000.0);
}

TEST(Dirt, StaysFiniteAtTheHighestRate) {
  kadrune_test::ScopedFlushDenormals ftz;
  Rig rig(768000.0, {1.0, 1.0, 1.0, 1.0, 1.0});
  std::vector<float> l = Noise(76800, 31, 1.0f);
  std::vector<float> r = Noise(76800, 32, 1.0f);
  rig.Run(l, r);
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_TRUE(std::isfinite(l[i]));
    // The input stays within 1, so a limit of 2 leaves room for hiss and filter overshoot but
    // catches a part that runs away.
    ASSERT_LT(std::abs(l[i]), 2.0f);
  }
}

TEST(Dirt, ProcessAllocatesNothingAfterInit) {
  kadrune_test::ScopedFlushDenormals ftz;
  Dirt d;
  d.SetSettings(1.0, 1.0, 1.0, 1.0, 1.0);
  d.Init(48000.0);
  ChaosBus bus(9);
  std::vector<float> l = Noise(48000, 41, 0.9f);
  std::vector<float> r = Noise(48000, 42, 0.9f);
  std::size_t count = 0;
  {
    // Created after the buffers and Init, so what it counts comes from the processing calls.
    kadrune_test::ScopedAllocCounter counter;
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i % 512 == 0) bus.StepWalks(48000.0);
      // Turning wear off halfway takes the run through the glide down as well as full wear.
      if (i == 24000) d.SetSettings(0.0, 1.0, 1.0, 1.0, 1.0);
      d.Process(&l[i], &r[i], 1, bus);
    }
    d.Process(l.data(), r.data(), 256, bus);  // a longer block works too
    // Read inside the block, while the counter still exists; the check itself stays outside so
    // that it cannot add to the count.
    count = counter.Count();
  }
  EXPECT_EQ(count, 0u);
}
