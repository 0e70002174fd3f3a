#include "Drive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

namespace {

using vrindles::Drive;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr int kOd = 0;
constexpr int kFuzz = 1;
// Base-rate samples from input to output through the two up/down stages.
constexpr int kLatency = 14;

// What the routing does before every block.
void Route(Drive& d, double drive, int voice) {
  d.drive_ = drive;
  d.driveSmooth_.target = drive;
  d.voice_ = voice;
}

Drive Make(double drive, int voice, double rate = kRate) {
  Drive d;
  d.sampleRate_ = rate;
  Route(d, drive, voice);
  d.Reset();
  return d;
}

// One frame per call, as the engine drives the stage. Both channels get the
// same input; the left output is returned.
float Step(Drive& d, float x) {
  float l = x;
  float r = x;
  d.Process(&l, &r, 1);
  return l;
}

float Sine(double amp, double freq, int i) {
  return static_cast<float>(amp * std::sin(2.0 * kPi * freq * i / kRate));
}

float Noise(std::uint32_t& s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return static_cast<float>(static_cast<double>(s) * 2.3283064365386963e-10 * 2.0 - 1.0);
}

double Rms(const std::vector<float>& v, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < v.size(); ++i) sum += static_cast<double>(v[i]) * v[i];
  return std::sqrt(sum / static_cast<double>(v.size() - from));
}

double Db(double ratio) { return 20.0 * std::log10(ratio); }

bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sine gain in dB, measured by correlation after the filters have settled.
double SineGainDb(double drive, int voice, double freq, double amp) {
  Drive d = Make(drive, voice);
  const int total = 24000;
  const int skip = 12000;
  double s = 0.0;
  double c = 0.0;
  for (int i = 0; i < total; ++i) {
    const double ph = 2.0 * kPi * freq * i / kRate;
    const float y = Step(d, static_cast<float>(amp * std::sin(ph)));
    if (i >= skip) {
      s += y * std::sin(ph);
      c += y * std::cos(ph);
    }
  }
  const double a = 2.0 * std::sqrt(s * s + c * c) / (total - skip);
  return Db(a / amp);
}

TEST(Drive, ZeroDriveFromResetIsBitExactAndIdle) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (int voice : {kOd, kFuzz}) {
    Drive d = Make(0.0, voice);
    std::uint32_t seed = 7;
    for (int i = 0; i < 2000; ++i) {
      const float l = Noise(seed) * 3.0f;
      const float r = i == 5 ? -0.0f : Noise(seed);
      float ol = l;
      float or_ = r;
      d.Process(&ol, &or_, 1);
      ASSERT_TRUE(SameBits(ol, l) && SameBits(or_, r)) << "voice " << voice << " frame " << i;
      ASSERT_TRUE(d.idle_);
    }
  }
}

TEST(Drive, TurningDriveOffGlidesOutThenIdles) {
  kadrune_test::ScopedFlushDenormals ftz;
  Drive d = Make(0.5, kOd);
  int i = 0;
  for (; i < 9600; ++i) Step(d, Sine(0.3, 330.0, i));
  EXPECT_EQ(d.bypassMix_, 0.0);

  Route(d, 0.0, kOd);
  bool differed = false;
  for (int k = 0; k < 480; ++k, ++i) {
    const float x = Sine(0.3, 330.0, i);
    const float y = Step(d, x);
    differed = differed || y != x;
  }
  EXPECT_TRUE(differed);
  EXPECT_FALSE(d.idle_);
  // One 10 ms time constant.
  EXPECT_NEAR(d.bypassMix_, 1.0 - std::exp(-1.0), 1e-3);

  int idleAt = -1;
  for (int k = 0; k < 24000; ++k, ++i) {
    const float x = Sine(0.3, 330.0, i);
    const float y = Step(d, x);
    if (d.idle_ && idleAt < 0) idleAt = k;
    if (idleAt >= 0) {
      ASSERT_TRUE(SameBits(y, x)) << k;
    }
  }
  ASSERT_GE(idleAt, 0);
  EXPECT_EQ(d.bypassMix_, 1.0);
  // 1e-12 of the distance is left after about 27.6 time constants.
  EXPECT_NEAR(idleAt + 480, 27.6 * 480, 480);
}

TEST(Drive, LeavingIdleStartsFromClearedState) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (int voice : {kOd, kFuzz}) {
    Drive a = Make(0.7, voice);
    int i = 0;
    for (; i < 4800; ++i) Step(a, Sine(0.5, 150.0, i));
    Route(a, 0.0, voice);
    while (!a.idle_) Step(a, Sine(0.5, 150.0, i++));
    ASSERT_NE(a.left_.bandLow, 0.0);  // stale state left behind

    Drive b = a;
    b.left_ = Drive::ChannelState{};
    b.right_ = Drive::ChannelState{};
    Route(a, 0.6, voice);
    Route(b, 0.6, voice);
    for (int k = 0; k < 2000; ++k, ++i) {
      const float x = Sine(0.5, 150.0, i);
      ASSERT_TRUE(SameBits(Step(a, x), Step(b, x))) << "voice " << voice << " frame " << k;
    }
  }
}

TEST(Drive, TinyDriveIsFlatWithFixedLatency) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double tiny = 1e-5;
  const double ref = SineGainDb(tiny, kOd, 0.01 * kRate, 0.1);
  EXPECT_NEAR(ref, 0.0, 0.05);
  for (double f : {0.05, 0.1, 0.2, 0.3, 0.4}) {
    EXPECT_NEAR(SineGainDb(tiny, kOd, f * kRate, 0.1), ref, 0.3) << f << " of the rate";
  }

  Drive d = Make(tiny, kOd);
  int peakAt = -1;
  float peak = 0.0f;
  for (int i = 0; i < 64; ++i) {
    const float y = Step(d, i == 0 ? 1.0f : 0.0f);
    if (i < kLatency) {
      EXPECT_LT(std::fabs(y), 0.06f) << i;
    }
    if (std::fabs(y) > peak) {
      peak = std::fabs(y);
      peakAt = i;
    }
  }
  EXPECT_EQ(peakAt, kLatency);
  EXPECT_NEAR(peak, 0.9534, 1e-3);
}

TEST(Drive, MakeupLevelsInterpolateBetweenTableEntries) {
  struct Case {
    double x, odDb, fzDb, fade;
  };
  const Case cases[] = {
      {-0.5, -3.3, 1.0, 0.0},   {0.0, -3.3, 1.0, 0.0},  {0.02, -4.16, 0.34, 0.5}, {0.04, -5.0, 0.45, 1.0},
      {0.3, -6.2, 0.2, 1.0},    {0.9, -1.31, 1.79, 1.0}, {1.0, -0.69, 2.55, 1.0},  {1.5, -0.69, 2.55, 1.0},
  };
  Drive d = Make(0.5, kOd);
  for (const Case& c : cases) {
    Drive::Coeffs k;
    k.odLevel = 2.0;
    k.fuzzLevel = 0.5;
    d.ApplyLevel459(k, c.x);
    EXPECT_NEAR(Db(k.odLevel / 2.0), c.odDb, 1e-9) << c.x;
    EXPECT_NEAR(Db(k.fuzzLevel / 0.5), c.fzDb, 1e-9) << c.x;
    EXPECT_NEAR(k.lowDriveFade, c.fade, 1e-12) << c.x;
  }
}

// The anti-aliased rectifier and clipper, fed through a core whose filters
// are opened (poles 1 hold the high-passes at 0, a tone pole 0 passes y).
TEST(Drive, FuzzCoreAntiderivativeForms) {
  Drive::Coeffs k;
  k.fuzzGain = 1.0;
  k.fuzzTonePole = 0.0;

  // Rectifier alone (octave share 1): the difference form and, on a repeat,
  // the midpoint form; both without the factor one half.
  k.octaveMix = 1.0;
  Drive::ChannelState s;
  s.rectPrev = 0.5;
  s.clipPrev = 0.0;
  Drive::FuzzCoreAdaa(-0.3, s, k, 1.0, 1.0, 0.0);
  const double r1 = (0.3 * -0.3 - 0.5 * 0.5) / (-0.3 - 0.5);  // 0.425, fed to the clip
  EXPECT_DOUBLE_EQ(s.clipPrev, r1);
  Drive::FuzzCoreAdaa(-0.3, s, k, 1.0, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(s.clipPrev, 0.6);

  // Clipper on a held input: the first step averages the antiderivative, the
  // repeat uses the clamped midpoint.
  struct Case {
    double bias, choke, first, held;
  };
  const Case cases[] = {
      {1.0, 0.0, 0.62 - 0.1922, 0.62},       // above the upper knee
      {-1.0, 0.0, (-0.44 * -1.0 - 0.0968) / -1.0, -0.44},
      {0.3, 0.0, 0.15, 0.3},                 // inside: z^2 / 2 over z
      {0.18, 1.0, (-0.44 * -1.24 - 0.0968) / -1.24, -0.44},  // fully choked
      {0.18, 0.25, -0.175 / 2.0, -0.175},
  };
  k.octaveMix = 0.0;
  k.chokeBias = 0.8;
  for (const Case& c : cases) {
    k.openBias = c.bias;
    Drive::ChannelState st;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(0.0, st, k, 1.0, 1.0, c.choke), c.first, 1e-12) << c.bias << " " << c.choke;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(0.0, st, k, 1.0, 1.0, c.choke), c.held, 1e-12) << c.bias << " " << c.choke;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(0.0, st, k, 1.0, 1.0, c.choke), c.held, 1e-12) << c.bias << " " << c.choke;
  }
}

TEST(Drive, ExtremeInputStaysFiniteAndBounded) {
  kadrune_test::ScopedFlushDenormals ftz;
  enum Kind { kSquare, kDc, kAlternate, kLoudNoise };
  for (int voice : {kOd, kFuzz}) {
    for (double drive : {1.0, 0.5, 0.02}) {
      for (Kind kind : {kSquare, kDc, kAlternate, kLoudNoise}) {
        Drive d = Make(drive, voice);
        std::uint32_t seed = 99;
        float worst = 0.0f;
        float top = 0.0f;
        for (int i = 0; i < 24000; ++i) {
          float x = 0.0f;
          switch (kind) {
            case kSquare: x = (i / 24) % 2 ? 1e3f : -1e3f; break;
            case kDc: x = 1e3f; break;
            case kAlternate: x = i % 2 ? 1.0f : -1.0f; break;
            case kLoudNoise: x = 1e3f * Noise(seed); break;
          }
          float l = x;
          float r = -x;
          d.Process(&l, &r, 1);
          ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << voice << " " << drive << " " << kind << " " << i;
          worst = std::fmax(worst, std::fmax(std::fabs(l), std::fabs(r)));
          top = std::fmax(top, std::fabs(x));
        }
        EXPECT_LE(worst, 2.0f * top + 1.0f) << voice << " " << drive << " " << kind;
      }
    }
  }
}

TEST(Drive, FuzzExpanderMutesBelowSeventyDb) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto gainDb = [](int voice, double amp) {
    Drive d = Make(1.0, voice);
    std::vector<float> out(24000);
    for (int i = 0; i < 24000; ++i) out[i] = Step(d, Sine(amp, 440.0, i));
    return Db(Rms(out, 12000) / (amp / std::sqrt(2.0)));
  };
  // -50 dB peak: the fuzz is loud; -80 dB peak: the envelope sits near
  // -84 dB, deep under the knee, and the fuzz is pushed below its input.
  EXPECT_GT(gainDb(kFuzz, 3e-3), 20.0);
  EXPECT_LT(gainDb(kFuzz, 1e-4), -25.0);
  // The overdrive has no expander.
  EXPECT_GT(gainDb(kOd, 1e-4), 0.0);
}

TEST(Drive, FuzzChokesAsANoteDecays) {
  kadrune_test::ScopedFlushDenormals ftz;
  // The same quiet tail, once after a loud note (peak far above the tail)
  // and once on its own (no decay from a peak).
  auto tailRms = [](bool loudFirst) {
    Drive d = Make(1.0, kFuzz);
    std::vector<float> out(36000);
    for (int i = 0; i < 36000; ++i) {
      const double amp = loudFirst && i < 14400 ? 0.5 : 0.005;
      out[i] = Step(d, Sine(amp, 220.0, i));
    }
    return Rms(out, 24000);
  };
  const double alone = tailRms(false);
  const double choked = tailRms(true);
  EXPECT_GT(Db(alone), -35.0);
  EXPECT_LT(Db(choked), Db(alone) - 60.0);
}

TEST(Drive, VoiceChangeCrossFadesAndRestartsTheFuzz) {
  kadrune_test::ScopedFlushDenormals ftz;
  Drive a = Make(0.8, kFuzz);
  int i = 0;
  for (; i < 4800; ++i) Step(a, Sine(0.4, 200.0, i));
  Route(a, 0.8, kOd);
  for (int k = 0; k < 480; ++k, ++i) Step(a, Sine(0.4, 200.0, i));
  EXPECT_NEAR(a.voiceMix_, std::exp(-1.0), 1e-3);
  while (a.voiceMix_ != 0.0) Step(a, Sine(0.4, 200.0, i++));
  for (int k = 0; k < 100; ++k, ++i) Step(a, Sine(0.4, 200.0, i));
  EXPECT_TRUE(a.fuzzStale_);
  ASSERT_NE(a.left_.fuzzTone, 0.0);  // left over from the fuzz run

  Drive b = a;
  for (Drive::ChannelState* s : {&b.left_, &b.right_}) {
    s->fuzzHp1 = s->fuzzHp2 = s->fuzzTone = s->clipPrev = s->rectPrev = 0.0;
  }
  Route(a, 0.8, kFuzz);
  Route(b, 0.8, kFuzz);
  for (int k = 0; k < 12000; ++k, ++i) {
    const float x = Sine(0.4, 200.0, i);
    ASSERT_TRUE(SameBits(Step(a, x), Step(b, x))) << k;
  }
  EXPECT_FALSE(a.fuzzStale_);
  EXPECT_EQ(a.voiceMix_, 1.0);
}

TEST(Drive, DeterministicAndBlockCallsMatchFrameCalls) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (int voice : {kOd, kFuzz}) {
    Drive a = Make(0.35, voice);
    Drive b = Make(0.35, voice);
    std::vector<float> la(3000), ra(3000);
    std::uint32_t seed = 3;
    for (std::size_t i = 0; i < la.size(); ++i) {
      la[i] = 0.5f * Noise(seed);
      ra[i] = 0.5f * Noise(seed);
    }
    std::vector<float> lb = la, rb = ra;
    // Settled drive: a block of any length gives what frame calls give.
    for (std::size_t i = 0; i < la.size(); ++i) a.Process(&la[i], &ra[i], 1);
    b.Process(lb.data(), rb.data(), 37);
    b.Process(lb.data() + 37, rb.data() + 37, static_cast<int>(lb.size()) - 37);
    ASSERT_EQ(std::memcmp(la.data(), lb.data(), la.size() * sizeof(float)), 0) << voice;
    ASSERT_EQ(std::memcmp(ra.data(), rb.data(), ra.size() * sizeof(float)), 0) << voice;
  }
}

// The filter, level and DC-blocker states both paths keep per channel.
bool SameChannelState(const Drive::ChannelState& a, const Drive::ChannelState& b) {
  const double av[] = {a.bandLow,  a.bandHigh, a.odTone, a.fuzzHp1, a.fuzzHp2, a.fuzzTone,
                       a.clipPrev, a.rectPrev, a.env,    a.peak,    a.dcIn,    a.dcOut};
  const double bv[] = {b.bandLow,  b.bandHigh, b.odTone, b.fuzzHp1, b.fuzzHp2, b.fuzzTone,
                       b.clipPrev, b.rectPrev, b.env,    b.peak,    b.dcIn,    b.dcOut};
  return std::memcmp(av, bv, sizeof av) == 0;
}

TEST(Drive, BothChannelsTogetherMatchEachChannelAlone) {
  kadrune_test::ScopedFlushDenormals ftz;
  // Process runs the two channels in step; ProcessSample is one channel on
  // its own. Fed alike, frame by frame, they must agree to the bit on every
  // output and every state, through both voices, voice changes, drive moves,
  // idle and back, loud clipping, silence and noise under the expander.
  for (double rate : {48000.0, 44100.0}) {
    Drive d = Make(0.0, kOd, rate);
    Drive::ChannelState twin[2];
    const double dcPole = vrindles::DcBlockerPole(rate);
    std::uint32_t seed = 0xD21u;
    std::uint32_t moves = 0x5EEDu;
    double phase = 0.0;
    const int frames = static_cast<int>(6.0 * rate);
    const int seg = static_cast<int>(0.15 * rate);
    int idleFrames = 0;
    int fuzzRestarts = 0;
    for (int i = 0; i < frames; ++i) {
      if (i % seg == 0) {
        // A new drive every 150 ms, now and then 0; the voice changes every
        // 450 ms, long enough for the fuzz to go stale; 0.6 s at drive 0 from
        // 1.2 s, long enough to go idle.
        const int at = i / seg;
        const std::uint32_t m = vrindles::NextXorshift(moves);
        const double drive = m % 7 == 0 || (at >= 8 && at < 12) ? 0.0 : static_cast<double>(m % 1001) / 1000.0;
        Route(d, drive, at / 3 % 2 == 0 ? kFuzz : kOd);
      }
      const int kind = i / seg % 6;
      const int j = i % seg;
      phase += 2.0 * kPi * (90.0 + 25.0 * kind) / rate;
      float in[2];
      for (int ch = 0; ch < 2; ++ch) {
        const double n = Noise(seed);
        double x = 0.0;
        switch (kind) {
          case 0: x = 0.4 * n; break;
          case 1: x = (ch ? -1.3 : 1.6) * std::sin(phase + ch); break;
          case 2: x = 0.0; break;  // long enough to flush the envelope
          case 3: x = 2e-4 * n; break;
          case 4: x = 0.7 * std::exp(-30.0 * j / rate) * std::sin(phase * (1.0 + 0.01 * ch)); break;
          default: x = j == 7 && ch == 0 ? 0.9 : 0.0; break;
        }
        in[ch] = static_cast<float>(x);
      }

      const bool wasIdle = d.idle_;
      const bool wasStale = d.fuzzStale_;
      float out[2] = {in[0], in[1]};
      d.Process(&out[0], &out[1], 1);
      if (d.idle_) {
        ASSERT_TRUE(SameBits(out[0], in[0]) && SameBits(out[1], in[1])) << rate << " frame " << i;
        ++idleFrames;
        continue;
      }
      const bool fuzzOn = d.voiceMix_ != 0.0;
      if (fuzzOn && wasStale) ++fuzzRestarts;
      for (int ch = 0; ch < 2; ++ch) {
        Drive::ChannelState& t = twin[ch];
        if (wasIdle) t = Drive::ChannelState{};
        if (fuzzOn && wasStale) t.fuzzHp1 = t.fuzzHp2 = t.fuzzTone = t.clipPrev = t.rectPrev = 0.0;
        const double y = d.ProcessSample(in[ch], t, d.coeffs_, dcPole, d.voiceMix_, fuzzOn);
        const double m = d.bypassMix_;
        const float expected = static_cast<float>(in[ch] * m + y * (1.0 - m));
        ASSERT_TRUE(SameBits(out[ch], expected)) << rate << " frame " << i << " channel " << ch;
        ASSERT_TRUE(SameChannelState(ch == 0 ? d.left_ : d.right_, t)) << rate << " frame " << i << " channel " << ch;
      }
    }
    EXPECT_GT(idleFrames, 0) << rate;
    EXPECT_GT(fuzzRestarts, 0) << rate;
  }
}

TEST(Drive, ResetGuardsTheRateAndEmptyCallsDoNothing) {
  for (double bad : {0.0, -44100.0, std::nan("")}) {
    Drive d = Make(0.5, kOd, bad);
    EXPECT_EQ(d.sampleRate_, 48000.0);
    EXPECT_DOUBLE_EQ(d.bypassCoef_, 1.0 - std::exp(-1.0 / 480.0));
  }
  Drive d = Make(0.5, kOd);
  Route(d, 1.0, kFuzz);
  const Drive before = d;
  float l = 0.25f;
  float r = 0.25f;
  d.Process(&l, &r, 0);
  d.Process(&l, &r, -3);
  EXPECT_EQ(l, 0.25f);
  EXPECT_EQ(d.driveSmooth_.current, before.driveSmooth_.current);
  EXPECT_EQ(d.voiceMix_, before.voiceMix_);
  EXPECT_EQ(d.coeffsDrive_, -1.0);
}

TEST(Drive, ProcessAllocatesNothing) {
  kadrune_test::ScopedFlushDenormals ftz;
  Drive d = Make(0.9, kFuzz);
  std::vector<float> l(256, 0.1f), r(256, -0.1f);
  kadrune_test::ScopedAllocCounter counter;
  for (int pass = 0; pass < 4; ++pass) {
    Route(d, pass == 2 ? 0.0 : 0.9, pass == 1 ? kOd : kFuzz);
    for (std::size_t i = 0; i < l.size(); ++i) d.Process(&l[i], &r[i], 1);
    d.Process(l.data(), r.data(), static_cast<int>(l.size()));
  }
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
