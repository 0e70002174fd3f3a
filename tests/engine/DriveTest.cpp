#include "Drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "VrindlesEngine.h"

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

  // Clipper on a held input (the high-passes held at 0 pass it straight to
  // the clip): the first step averages the antiderivative, the repeat uses
  // the clamped midpoint; from both, what a silent input would give at that
  // bias is taken off, so the held level is what the input lifts the clip by.
  struct Case {
    double input, bias, choke, first, held;
  };
  auto clipAverage = [](double z) { return (z > 0.62 ? 0.62 * z - 0.1922 : -0.44 * z - 0.0968) / z; };
  const Case cases[] = {
      {0.5, 1.0, 0.0, clipAverage(1.5) - 0.62, 0.0},    // above the upper knee
      {-0.5, -1.0, 0.0, clipAverage(-1.5) + 0.44, 0.0},  // below the lower knee
      {0.1, 0.3, 0.0, 0.2 - 0.3, 0.1},                   // inside: z^2 / 2 over z, then z
      {0.5, 0.18, 1.0, clipAverage(-0.74) + 0.44, 0.0},  // fully choked: the note cannot lift it
      {0.1, 0.18, 0.25, -0.0375 + 0.175, 0.1},           // bias -0.175, z -0.075
  };
  k.octaveMix = 0.0;
  k.chokeBias = 0.8;
  for (const Case& c : cases) {
    k.openBias = c.bias;
    Drive::ChannelState st;
    const double in = c.input;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(in, st, k, 1.0, 1.0, c.choke), c.first, 1e-12) << c.input << " " << c.bias;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(in, st, k, 1.0, 1.0, c.choke), c.held, 1e-12) << c.input << " " << c.bias;
    EXPECT_NEAR(Drive::FuzzCoreAdaa(in, st, k, 1.0, 1.0, c.choke), c.held, 1e-12) << c.input << " " << c.bias;
  }

  // A silent input rests at 0 even while the octave path's high-pass still
  // holds charge from a note (here held at 0.5 by its pole of 1): the clip
  // sits at -0.2, and that is what a silent input gives.
  k.octaveMix = 1.0;
  k.openBias = 0.3;
  Drive::ChannelState charged;
  charged.fuzzHp2 = 0.5;
  EXPECT_NEAR(Drive::FuzzCoreAdaa(0.0, charged, k, 1.0, 1.0, 0.0), -0.1 + 0.2, 1e-12);
  EXPECT_DOUBLE_EQ(charged.clipPrev, -0.2);
  EXPECT_EQ(Drive::FuzzCoreAdaa(0.0, charged, k, 1.0, 1.0, 0.0), 0.0);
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

// A held note, then silence. Returns the left output from the note's start.
std::vector<float> NoteThenSilence(Drive& d, double amp, double freq, int noteFrames, int silentFrames) {
  std::vector<float> out(static_cast<std::size_t>(noteFrames + silentFrames));
  for (int i = 0; i < noteFrames + silentFrames; ++i) {
    out[static_cast<std::size_t>(i)] = Step(d, i < noteFrames ? Sine(amp, freq, i) : 0.0f);
  }
  return out;
}

// In silence the DC blocker can only let go of what it held: its output falls
// by its pole every frame. Anything else the output does there is a DC step
// the stage made in silence. Returns the largest departure from that release,
// from `from` to the end.
double StepAfter(const std::vector<float>& out, std::size_t from) {
  const double pole = vrindles::DcBlockerPole(kRate);
  double release = out[from];
  double worst = 0.0;
  for (std::size_t i = from + 1; i < out.size(); ++i) {
    release *= pole;
    worst = std::fmax(worst, std::fabs(out[i] - release));
  }
  return worst;
}

TEST(Drive, FuzzNoteEndsIntoSilenceWithoutADcStep) {
  kadrune_test::ScopedFlushDenormals ftz;
  const int note = 24000;
  // From 3 ms after the note has left the stage, while the choke slides the
  // bias down and the expander closes.
  const std::size_t from = static_cast<std::size_t>(note + kLatency + 144);
  for (double drive : {0.15, 0.3, 0.6, 1.0}) {
    for (double amp : {0.5, 0.1, 0.02}) {
      Drive d = Make(drive, kFuzz);
      const std::vector<float> out = NoteThenSilence(d, amp, 220.0, note, 14400);
      EXPECT_LT(Db(StepAfter(out, from)), -30.0) << "drive " << drive << " note " << amp;
      EXPECT_LT(std::fabs(out.back()), 1e-6f) << "drive " << drive << " note " << amp;
    }
  }
}

TEST(Drive, FuzzFadingNoteNeverSwells) {
  kadrune_test::ScopedFlushDenormals ftz;
  // A note fading by 26 dB a second chokes and then falls under the
  // expander; neither may lift the level of a 20 ms window above the one
  // before it, least of all out of silence.
  const int window = 960;
  for (double drive : {0.15, 0.5, 1.0}) {
    for (double amp : {0.5, 0.05}) {
      Drive d = Make(drive, kFuzz);
      double last = 0.0;
      double worstRise = -400.0;
      int worstAt = -1;
      for (int w = 0; w < 150; ++w) {
        double sum = 0.0;
        for (int k = 0; k < window; ++k) {
          const int i = w * window + k;
          const double x = amp * std::exp(-3.0 * i / kRate) * std::sin(2.0 * kPi * 220.0 * i / kRate);
          const double y = Step(d, static_cast<float>(x));
          sum += y * y;
        }
        const double level = Db(std::sqrt(sum / window) + 1e-30);
        if (w >= 5 && level > -90.0 && level - last > worstRise) {
          worstRise = level - last;
          worstAt = w;
        }
        last = level;
      }
      EXPECT_LT(worstRise, 1.0) << "drive " << drive << " note " << amp << " window " << worstAt;
    }
  }
}

// Level in dB of the component at freq in out[from, from + frames), by correlation.
double HarmonicDb(const std::vector<float>& out, int from, int frames, double freq) {
  double s = 0.0;
  double c = 0.0;
  for (int i = from; i < from + frames; ++i) {
    const double ph = 2.0 * kPi * freq * i / kRate;
    s += out[static_cast<std::size_t>(i)] * std::sin(ph);
    c += out[static_cast<std::size_t>(i)] * std::cos(ph);
  }
  return Db(2.0 * std::sqrt(s * s + c * c) / frames);
}

TEST(Drive, FuzzHeldNoteKeepsItsHarmonics) {
  kadrune_test::ScopedFlushDenormals ftz;
  // The fuzz's first four harmonics on a held 220 Hz note once the DC
  // blocker has settled, recorded before the clipper's resting level was
  // taken off. During a held note that is a change of DC (and, where the
  // octave path works near the clip, of its slowest part), so what is heard
  // must stay where it was.
  struct Case {
    double drive, amp;
    double harmonicDb[4];  // -400: none to speak of
  };
  const Case cases[] = {
      {0.15, 0.5, {-12.37, -49.06, -22.14, -49.40}},   {0.15, 0.1, {-13.00, -37.17, -28.52, -50.16}},
      {0.3, 0.005, {-31.28, -54.57, -400.0, -68.62}},  {0.5, 0.05, {-12.55, -26.21, -26.00, -29.69}},
      {0.6, 0.5, {-12.31, -23.04, -25.61, -24.86}},    {1.0, 0.1, {-14.75, -13.45, -22.13, -32.62}},
      {1.0, 0.005, {-26.04, -24.07, -400.0, -38.47}},
  };
  for (const Case& c : cases) {
    Drive d = Make(c.drive, kFuzz);
    std::vector<float> out(96000);
    for (int i = 0; i < 96000; ++i) out[static_cast<std::size_t>(i)] = Step(d, Sine(c.amp, 220.0, i));
    for (int k = 0; k < 4; ++k) {
      const double got = HarmonicDb(out, 48000, 48000, 220.0 * (k + 1));
      if (c.harmonicDb[k] > -100.0) {
        EXPECT_NEAR(got, c.harmonicDb[k], 0.2) << "drive " << c.drive << " note " << c.amp << " harmonic " << k + 1;
      }
    }
  }
}

TEST(Drive, FuzzThroughTheEngineIsQuietAfterANote) {
  kadrune_test::ScopedFlushDenormals ftz;
  // The engine at its defaults with the fuzz voice, the tremolo, the wear and
  // the chaos turned off: a held note, cut, then what is heard in silence.
  const int note = 48000;
  const int total = note + 19200;
  auto render = [&](double drive) {
    auto e = std::make_unique<vrindles::VrindlesEngine>();
    e->SetParam(vrindles::kDrive, drive);
    e->SetParam(vrindles::kDriveVoice, 1.0);
    e->SetParam(vrindles::kTremDepth, 0.0);
    e->SetParam(vrindles::kWear, 0.0);
    e->SetParam(vrindles::kChaos, 0.0);
    e->Init(kRate, 512);
    std::vector<float> in(static_cast<std::size_t>(total), 0.0f);
    for (int i = 0; i < note; ++i) in[static_cast<std::size_t>(i)] = Sine(0.5, 220.0, i);
    std::vector<float> l(in.size());
    std::vector<float> r(in.size());
    for (int s = 0; s < total; s += 512) {
      e->SetTempo(120.0);
      e->Process(in.data() + s, in.data() + s, l.data() + s, r.data() + s, std::min(512, total - s));
    }
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = std::fmax(std::fabs(l[i]), std::fabs(r[i]));
    return l;
  };
  const std::vector<float> atDefault = render(0.15);
  const std::vector<float> atFull = render(1.0);

  struct Case {
    const std::vector<float>* peaks;
    double fromMs, toMs;
    double peakBelowDb;
  };
  const Case cases[] = {
      {&atDefault, 15.0, 25.0, -30.0},
      {&atDefault, 80.0, 200.0, -60.0},
      {&atFull, 40.0, 80.0, -30.0},
  };
  for (const Case& c : cases) {
    const auto first = c.peaks->begin() + note + static_cast<int>(c.fromMs * 48.0);
    const auto last = c.peaks->begin() + note + static_cast<int>(c.toMs * 48.0);
    EXPECT_LT(Db(*std::max_element(first, last)), c.peakBelowDb)
        << (c.peaks == &atDefault ? "DRIVE 0.15, " : "DRIVE 1, ") << c.fromMs << " to " << c.toMs << " ms";
  }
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

TEST(Drive, RunsOfFramesMatchFrameCalls) {
  kadrune_test::ScopedFlushDenormals ftz;
  // A block runs the voices stage by stage over runs of frames; one frame per
  // call runs a frame at a time. Fed alike they must agree to the bit on
  // every output and state, on material that takes every branch: the
  // expander under its knee, the choke shut, opening and in between, the
  // overdrive clipping both ways, the fuzz's near forms on silence, and the
  // voice gliding from one to the other (a new mix every frame). With
  // "DRIVE" moving (a new value now and then at a block's start, 0 among
  // them, and the smoothed drive gliding inside blocks and runs), each voice
  // and each glide must take new coefficients wherever the drive moves:
  // ProcessEachFrame, the engine's form, against frame calls, and Process,
  // which holds the drive for chunks of 8 frames from the block's start,
  // against calls of those chunks one by one.
  struct Case {
    double drive;
    int voice;
    int voiceLater;
    bool driveMoves;
  };
  const Case cases[] = {
      {1.0, kFuzz, kFuzz, false}, {0.4, kFuzz, kFuzz, false}, {0.05, kFuzz, kFuzz, false},
      {0.7, kFuzz, kOd, false},   {0.7, kOd, kFuzz, false},   {0.3, kOd, kOd, true},
      {0.3, kFuzz, kFuzz, true},  {0.3, kFuzz, kOd, true},    {0.3, kOd, kFuzz, true},
  };
  constexpr double kDrives[] = {0.0, 0.02, 0.05, 0.3, 0.31, 0.7, 1.0};
  constexpr int kBlocks[] = {1, 2, 3, 5, 8, 9, 17, 31, 63, 64, 65, 70};
  const int frames = 30000;
  const int seg = 2500;
  for (const Case& c : cases) {
    std::vector<float> inL(frames), inR(frames);
    std::uint32_t seed = 0xF22u;
    for (int i = 0; i < frames; ++i) {
      const int j = i % seg;
      const double ph = 2.0 * kPi * 110.0 * i / kRate;
      for (int ch = 0; ch < 2; ++ch) {
        const double n = Noise(seed);
        double x = 0.0;
        switch (i / seg % 5) {
          case 0: x = 0.5 * n; break;
          case 1: x = (ch ? -1.4 : 1.7) * std::sin(ph + ch); break;
          case 2: x = 0.8 * std::exp(-12.0 * j / kRate) * std::sin(ph * (1.0 + 0.02 * ch)); break;
          case 3: x = 1e-4 * n; break;  // under the expander's knee
          default: x = j < 600 && ch == 0 ? 0.6 * n : 0.0; break;
        }
        (ch ? inR : inL)[static_cast<std::size_t>(i)] = static_cast<float>(x);
      }
    }
    // Frame calls; the engine's form; blocks; the blocks' chunks one by one.
    Drive one = Make(c.drive, c.voice);
    Drive each = Make(c.drive, c.voice);
    Drive runs = Make(c.drive, c.voice);
    Drive chunks = Make(c.drive, c.voice);
    Drive* all[] = {&one, &each, &runs, &chunks};
    std::vector<float> oneL = inL, oneR = inR, eachL = inL, eachR = inR;
    std::vector<float> runL = inL, runR = inR, chunkL = inL, chunkR = inR;
    std::uint32_t pick = 0x5EEDu;
    double drive = c.drive;
    int moves = 0;
    for (int i = 0; i < frames;) {
      if (c.driveMoves && vrindles::NextXorshift(pick) % 6 == 0) {
        drive = kDrives[vrindles::NextXorshift(pick) % std::size(kDrives)];
        ++moves;
      }
      for (Drive* d : all) Route(*d, drive, i >= frames / 2 ? c.voiceLater : c.voice);
      const int n = std::min(frames - i, kBlocks[vrindles::NextXorshift(pick) % std::size(kBlocks)]);
      const auto at = static_cast<std::size_t>(i);
      for (std::size_t k = at; k < at + static_cast<std::size_t>(n); ++k) one.Process(&oneL[k], &oneR[k], 1);
      each.ProcessEachFrame(eachL.data() + at, eachR.data() + at, n);
      runs.Process(runL.data() + at, runR.data() + at, n);
      for (std::size_t k = at; k < at + static_cast<std::size_t>(n); k += 8) {
        const int m = static_cast<int>(std::min<std::size_t>(8, at + static_cast<std::size_t>(n) - k));
        chunks.Process(&chunkL[k], &chunkR[k], m);
      }
      i += n;
      ASSERT_TRUE(SameChannelState(one.left_, each.left_) && SameChannelState(one.right_, each.right_))
          << c.drive << " " << c.voice << " " << c.driveMoves << " frame " << i;
      ASSERT_TRUE(SameChannelState(chunks.left_, runs.left_) && SameChannelState(chunks.right_, runs.right_))
          << c.drive << " " << c.voice << " " << c.driveMoves << " frame " << i;
      if (!c.driveMoves) {
        ASSERT_TRUE(SameChannelState(one.left_, runs.left_) && SameChannelState(one.right_, runs.right_))
            << c.drive << " " << c.voice << " frame " << i;
      }
    }
    if (c.driveMoves) {
      EXPECT_GT(moves, 100);
    }
    for (std::size_t k = 0; k < oneL.size(); ++k) {
      ASSERT_TRUE(SameBits(oneL[k], eachL[k]) && SameBits(oneR[k], eachR[k]))
          << c.drive << " " << c.voice << " " << c.driveMoves << " frame " << k;
      ASSERT_TRUE(SameBits(chunkL[k], runL[k]) && SameBits(chunkR[k], runR[k]))
          << c.drive << " " << c.voice << " " << c.driveMoves << " frame " << k;
      if (!c.driveMoves) {
        ASSERT_TRUE(SameBits(oneL[k], runL[k]) && SameBits(oneR[k], runR[k])) << c.drive << " " << c.voice << " frame " << k;
      }
    }
  }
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
