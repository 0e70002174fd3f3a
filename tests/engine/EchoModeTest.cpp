#include "EchoMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"

namespace vrindles {

// Reaches the echo's private state for checks that its output cannot show.
struct EchoModeTestAccess {
  static double Gain(const EchoMode& e, int k) { return e.gain_[k]; }
  static bool UseWsola(const EchoMode& e, int k) { return e.useWsola_[k]; }
  static double WsolaMix(const EchoMode& e, int k) { return e.wsolaMix_[k]; }
  static double TargetDelay(const EchoMode& e, int k) { return e.targetDelay_[k]; }
  static std::int32_t PeriodCountdown(const EchoMode& e) { return e.periodCountdown_; }
  static std::int32_t RingSize(const EchoMode& e) { return e.ringSize_; }
  static float* Ring(EchoMode& e) { return e.ring_.data(); }
  static float ReadRing(const EchoMode& e, double y) { return e.ReadRing(y); }
  static bool Seeded(const EchoMode& e) { return e.seeded_; }
  static std::uint32_t EventRng(const EchoMode& e) { return e.eventRng_; }
  static std::uint32_t LevelRng(const EchoMode& e) { return e.levelRng_; }
  static double LevelNow(const EchoMode& e, int k) { return e.levelNow_[k]; }
  static double DropoutGain(const EchoMode& e) { return e.dropoutGain_; }
  static std::int32_t DropoutLeft(const EchoMode& e) { return e.dropoutLeft_; }
  static std::int32_t ClickPos(const EchoMode& e) { return e.clickPos_; }
  static std::int32_t WowLeft(const EchoMode& e) { return e.wowLeft_; }
  static bool Reverse(const EchoMode& e, int k) { return e.reverse_[k]; }
  static bool Rush(const EchoMode& e, int k) { return e.rush_[k]; }
  static std::int32_t OctaveLeft(const EchoMode& e, int k) { return e.octaveLeft_[k]; }
  static std::int32_t MuteLeft(const EchoMode& e, int k) { return e.muteLeft_[k]; }
  static std::int32_t GhostLeft(const EchoMode& e, int k) { return e.ghostLeft_[k]; }
  // Every frame a chunk of its own: the block preparation and the shifters
  // once per frame, as a frame-at-a-time run makes them.
  static void RunFrameByFrame(EchoMode& e) { e.chunkFrames_ = 1; }
};

}  // namespace vrindles

namespace {

using vrindles::ChaosBus;
using vrindles::EchoMode;
using vrindles::GridInfo;
using Access = vrindles::EchoModeTestAccess;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// The engine's per-block grid (built from the host's beat position) and its
// per-frame re-expression, for a host that plays steadily from beat 0.
class HostGrid {
 public:
  HostGrid(double bpm, double rate, double beatsPerDivision, int blockFrames)
      : b_(bpm / 60.0 / rate), beats_(beatsPerDivision), block_(blockFrames) {}

  GridInfo Next() {
    if (frame_ == 0) Build();
    GridInfo g = grid_;
    const double x = phase0_ + static_cast<double>(frame_) * b_ / beats_;
    g.phase = x - std::trunc(x);
    g.tickOffset = (t0_ >= 0 && frame_ >= t0_ && (frame_ - t0_) % grid_.samplesPerDivision == 0) ? 0 : -1;
    if (++frame_ == block_) {
      frame_ = 0;
      ++blockIndex_;
    }
    return g;
  }

 private:
  void Build() {
    grid_ = GridInfo{};
    grid_.sync = true;
    grid_.beatsPerDivision = beats_;
    grid_.beatsPerSample = b_;
    const double spd = std::round(beats_ / b_);
    grid_.samplesPerDivision = spd < 2.0 ? 1 : static_cast<std::int32_t>(spd);
    t0_ = -1;
    phase0_ = 0.0;
    const double p = static_cast<double>(blockIndex_) * static_cast<double>(block_) * b_;
    const double last = last_;
    last_ = p;
    if (std::isnan(last) || p == last) return;
    grid_.hostRunning = true;
    const double q = p / beats_;
    phase0_ = q - std::floor(q);
    grid_.phase = phase0_;
    double next = beats_ * std::ceil(q - 1e-9);
    if (tickPrimed_ && std::fabs(next - lastTick_) < 1e-9) next += beats_;
    const double end = static_cast<double>(block_) * b_ + p - 1e-9;
    if (!(end > next)) return;
    int off = static_cast<int>(std::round((next - p) / b_));
    off = std::clamp(off, 0, block_ - 1);
    t0_ = off;
    double t = next;
    while (end > t + beats_) t += beats_;
    lastTick_ = t;
    tickPrimed_ = true;
  }

  double b_;
  double beats_;
  int block_;
  int frame_ = 0;
  long blockIndex_ = 0;
  double last_ = std::numeric_limits<double>::quiet_NaN();
  double lastTick_ = 0.0;
  bool tickPrimed_ = false;
  int t0_ = -1;
  double phase0_ = 0.0;
  GridInfo grid_{};
};

struct Settings {
  double period = 0.25;
  double shape = 0.3;  // interval 1
  double feedback = 0.5;
  int repeats = 4;
  bool sync = false;
};

std::unique_ptr<EchoMode> MakeEcho(const Settings& s) {
  auto e = std::make_unique<EchoMode>();
  e->Init(kRate, 512);
  e->SetMacros(0.0, s.shape);
  e->SetTimePlain(s.period);
  e->SetFeedback(s.feedback);
  e->SetRepeats(s.repeats);
  GridInfo g;
  g.sync = s.sync;
  g.samplesPerDivision = 1;
  e->SetGrid(g);
  e->SnapParams();
  return e;
}

// Runs the echo one frame per call, as the engine does; returns left and right.
struct Output {
  std::vector<float> left;
  std::vector<float> right;
};

template <typename Input>
Output RunEcho(EchoMode& e, ChaosBus& bus, int frames, Input input, HostGrid* host = nullptr) {
  Output out;
  out.left.resize(static_cast<std::size_t>(frames));
  out.right.resize(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    if (host != nullptr) e.SetGrid(host->Next());
    float l = input(i, 0);
    float r = input(i, 1);
    e.Process(&l, &r, 1, bus);
    out.left[static_cast<std::size_t>(i)] = l;
    out.right[static_cast<std::size_t>(i)] = r;
  }
  return out;
}

auto Silence() {
  return [](int, int) { return 0.0f; };
}

auto Sine(double hz, float amplitude) {
  return [hz, amplitude](int i, int) {
    return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate));
  };
}

// Frequency from the upward zero crossings of a stretch of signal.
double Frequency(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      const double frac = x[i - 1] / (x[i - 1] - x[i]);
      const double at = static_cast<double>(i - 1) + frac;
      if (first < 0.0) {
        first = at;
      } else {
        ++crossings;
      }
      last = at;
    }
  }
  return crossings > 0 ? static_cast<double>(crossings) * kRate / (last - first) : 0.0;
}

// An echo that played a tone, was fed silence from frame idleFrom and plays
// again from frame wake; the tone returns at frame toneAgain. Octave-up heads
// on a running host's 1/32 grid (3000 frames at 120 BPM): head 0 is too short
// for a shifter and reads the ring with a moving head, heads 1 to 7 run their
// shifters.
std::vector<float> IdleAndWake(int idleFrom, int wake, int toneAgain, int frames) {
  auto e = std::make_unique<EchoMode>();
  e->Init(48000.0, 512);
  e->SetMacros(0.0, 1.0);
  e->SetTimePlain(0.0625);
  e->SetFeedback(0.6);
  e->SetRepeats(8);
  e->SnapParams();
  ChaosBus bus(1);
  std::vector<float> out(static_cast<std::size_t>(frames));
  // The host's grid, frame by frame.
  const double beatsPerSample = 120.0 / 60.0 / 48000.0;
  for (int i = 0; i < frames; ++i) {
    GridInfo g;
    g.sync = true;
    g.hostRunning = true;
    g.beatsPerDivision = 0.125;
    g.beatsPerSample = beatsPerSample;
    g.samplesPerDivision = 3000;
    g.phase = static_cast<double>(i % 3000) / 3000.0;
    g.tickOffset = i % 3000 == 0 ? 0 : -1;
    const bool tone = i < idleFrom || i >= toneAgain;
    float l = tone ? static_cast<float>(0.4 * std::sin(2.0 * 3.14159265358979323846 * 310.0 * i / 48000.0)) : 0.0f;
    float r = l;
    if (i >= idleFrom && i < wake) {
      e->Feed(&l, &r, 1);
      l = 0.0f;
    } else {
      e->SetGrid(g);
      e->Process(&l, &r, 1, bus);
    }
    out[static_cast<std::size_t>(i)] = l;
  }
  return out;
}

TEST(EchoInterval, StationsAndRamps) {
  struct Case {
    double shape;
    double ratio;
  };
  const Case cases[] = {
      {-1.0, 0.5},  {0.0, 0.5},   {0.15, 0.5},  {0.175, 0.75}, {0.2, 1.0},
      {0.3, 1.0},   {0.35, 1.0},  {0.5, 1.005}, {0.575, 1.005 + (1.5 - 1.005) * 0.5},
      {0.7, 1.5},   {0.775, 1.75}, {0.9, 2.0},   {1.0, 2.0},    {3.0, 2.0},
      {std::numeric_limits<double>::quiet_NaN(), 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(EchoMode::IntervalFromShape(c.shape), c.ratio, 1e-12) << "shape " << c.shape;
  }
  // The plateaus are exact.
  EXPECT_EQ(EchoMode::IntervalFromShape(0.45), 1.005);
  EXPECT_EQ(EchoMode::IntervalFromShape(0.6), 1.5);
}

// An impulse through every head: each repeat lands k + 1 periods later with its
// decay, drive, first low-pass step and pan.
TEST(EchoHeads, ImpulseGeometryDecayAndPan) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.25;
  s.shape = 0.3;
  s.feedback = 0.9;
  s.repeats = 8;
  auto e = MakeEcho(s);
  ChaosBus bus(1);
  const float amp = 0.5f;
  const Output out = RunEcho(*e, bus, 12000 * 8 + 10, [amp](int i, int) { return i == 0 ? amp : 0.0f; });

  const double drive = 1.0 + 3.0 * (0.9 * 0.9 * 0.9);
  EXPECT_NEAR(drive, 3.187, 1e-12);
  const double panL[2] = {std::sqrt(0.6), std::sqrt(0.4)};
  const double panR[2] = {std::sqrt(0.4), std::sqrt(0.6)};
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = static_cast<std::size_t>(12000 * (k + 1));
    const double gk = std::pow(0.9, k + 1);
    const double coef = std::exp(EchoMode::kLowpassConstants[static_cast<std::size_t>(k)] / kRate);
    const double o = std::tanh(amp * gk * drive) / drive * (1.0 - coef);
    EXPECT_EQ(out.left[at - 1], 0.0f) << "head " << k;
    EXPECT_NEAR(out.left[at], o * panL[k % 2], 1e-7) << "head " << k;
    EXPECT_NEAR(out.right[at], o * panR[k % 2], 1e-7) << "head " << k;
    // The low-pass tail decays by its coefficient per frame.
    EXPECT_NEAR(out.left[at + 1] / out.left[at], coef, 1e-5) << "head " << k;
  }
  // Head 0 leans left, head 1 right.
  EXPECT_GT(out.left[12000], out.right[12000]);
  EXPECT_LT(out.left[24000], out.right[24000]);
}

TEST(EchoHeads, RepeatTimesForShortAndLongPeriods) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double period;
    int firstRepeat;
  };
  // Below the Repitch latency head 0's ring distance bottoms out at 4 samples.
  const Case cases[] = {{0.25, 12000}, {0.1, 4800}, {0.07, 3360}, {0.06, 2884}, {0.03, 2884}, {0.001, 2884}};
  for (const Case& c : cases) {
    Settings s;
    s.period = c.period;
    s.repeats = 1;
    auto e = MakeEcho(s);
    ChaosBus bus(1);
    const Output out = RunEcho(*e, bus, c.firstRepeat + 2, [](int i, int) { return i == 0 ? 1.0f : 0.0f; });
    for (int i = 0; i < c.firstRepeat; ++i) ASSERT_EQ(out.left[static_cast<std::size_t>(i)], 0.0f) << c.period;
    EXPECT_GT(out.left[static_cast<std::size_t>(c.firstRepeat)], 0.05f) << c.period;
  }
}

TEST(EchoHeads, RepeatCountRampsHeadsOut) {
  Settings s;
  s.repeats = 8;
  auto e = MakeEcho(s);
  ChaosBus bus(1);
  RunEcho(*e, bus, 100, Sine(300.0, 0.5f));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Access::Gain(*e, k), 1.0);
  e->SetRepeats(1);
  RunEcho(*e, bus, 240, Sine(300.0, 0.5f));
  EXPECT_EQ(Access::Gain(*e, 0), 1.0);
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(Access::Gain(*e, k), 0.5, 1e-9);
  RunEcho(*e, bus, 240, Sine(300.0, 0.5f));
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(Access::Gain(*e, k), 0.0, 1e-9);

  // Feedback 0 weights every head 0: silence.
  Settings mute;
  mute.feedback = 0.0;
  auto f = MakeEcho(mute);
  const Output out = RunEcho(*f, bus, 20000, Sine(300.0, 0.5f));
  for (float v : out.left) ASSERT_EQ(v, 0.0f);
}

// The moving read head and the WSOLA shifter both move the repeat by the
// interval; a slight detune accumulates from head to head.
TEST(EchoPitch, IntervalsShiftTheRepeats) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    double shape;
    bool sync;
    double ratio;
    bool wsola;
  };
  const Case cases[] = {
      {0.7, false, 1.5, false}, {0.7, true, 1.5, true}, {0.0, true, 0.5, false},
      {0.0, false, 0.5, false}, {0.9, true, 2.0, true},
  };
  for (const Case& c : cases) {
    Settings s;
    s.period = 0.25;
    s.shape = c.shape;
    s.repeats = 1;
    s.sync = c.sync;
    auto e = MakeEcho(s);
    ChaosBus bus(1);
    const Output out = RunEcho(*e, bus, 48000, Sine(400.0, 0.3f));
    EXPECT_EQ(Access::UseWsola(*e, 0), c.wsola) << c.shape;
    EXPECT_EQ(Access::WsolaMix(*e, 0), c.wsola ? 1.0 : 0.0) << c.shape;
    EXPECT_NEAR(Frequency(out.left, 30000, 48000), 400.0 * c.ratio, 400.0 * c.ratio * 0.02)
        << "shape " << c.shape << " sync " << c.sync;
  }
}

TEST(EchoPitch, ShifterOnlyForLongEnoughSyncedHeads) {
  Settings s;
  s.period = 0.05;  // 2400 samples per period
  s.shape = 0.7;    // 1.5: the shifter needs 4437.33 + 256 samples
  s.repeats = 8;
  s.sync = true;
  auto e = MakeEcho(s);
  ChaosBus bus(1);
  RunEcho(*e, bus, 2, Silence());
  EXPECT_FALSE(Access::UseWsola(*e, 0));
  for (int k = 1; k < 8; ++k) EXPECT_TRUE(Access::UseWsola(*e, k)) << k;

  // A slight detune accumulates: head 7 reads 1.005^8 faster, so it falls
  // (1.005^8 - 1) * D short of its rest distance right after a tick.
  Settings d;
  d.period = 0.25;
  d.shape = 0.5;
  d.repeats = 8;
  auto f = MakeEcho(d);
  RunEcho(*f, bus, 1, Silence());
  for (int k = 0; k < 8; ++k) {
    const double r = std::pow(1.005, k + 1);
    const double expect = 12000.0 * (k + 1) - 2880.0 + (r - 1.0) * 12000.0 - (r - 1.0);
    EXPECT_NEAR(Access::TargetDelay(*f, k), expect, 1e-6) << k;
  }
}

// With "Sync" on and a running host, grid ticks one frame after a period tick
// (the two counters round differently) must not restart the fade from a read
// that has already moved.
TEST(EchoSync, NoClickWhenGridAndPeriodTicksCrowd) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double bpm = 127.0;
  Settings s;
  s.period = 60.0 / bpm;  // "1/4"
  s.shape = 0.0;          // an octave down: moving read, no shifter
  s.repeats = 2;
  s.feedback = 0.9;
  s.sync = true;
  auto e = MakeEcho(s);
  HostGrid host(bpm, kRate, 1.0, 512);
  ChaosBus bus(1);
  const float amp = 0.5f;
  const double hz = 220.0;
  const int frames = 22677 * 14;
  const int dn = static_cast<int>(s.period * kRate);

  float prevL = 0.0f;
  double maxStep = 0.0;
  int lastTick = -1000000;
  int tickCount = 0;
  int crowded = 0;
  for (int i = 0; i < frames; ++i) {
    e->SetGrid(host.Next());
    float l = static_cast<float>(amp * std::sin(2.0 * kPi * hz * i / kRate));
    float r = l;
    e->Process(&l, &r, 1, bus);
    if (Access::PeriodCountdown(*e) == dn) {
      if (i - lastTick == 1) ++crowded;
      lastTick = i;
      ++tickCount;
    }
    if (i > 3 * 22677) maxStep = std::max(maxStep, static_cast<double>(std::fabs(l - prevL)));
    prevL = l;
  }
  const double inputStep = amp * 2.0 * kPi * hz / kRate;
  ASSERT_GE(tickCount, 14);
  ASSERT_GE(crowded, 1) << "the grid never crowded a period tick";
  EXPECT_LT(maxStep, inputStep) << "ticks " << tickCount << " crowded " << crowded;
}

// Period ticks fall one Repitch latency before every division line, and the
// chaos drift of the period is off while the host runs.
TEST(EchoSync, TicksFollowTheGridEarly) {
  const double bpm = 120.0;
  Settings s;
  s.period = 0.5;
  s.shape = 0.0;
  s.sync = true;
  auto e = MakeEcho(s);
  HostGrid host(bpm, kRate, 1.0, 256);
  ChaosBus bus(7);
  bus.amount = 1.0;
  std::vector<int> ticks;
  for (int i = 0; i < 24000 * 6; ++i) {
    if (i % 512 == 0) bus.StepWalks(kRate);
    e->SetGrid(host.Next());
    float l = 0.0f;
    float r = 0.0f;
    e->Process(&l, &r, 1, bus);
    if (Access::PeriodCountdown(*e) == 24000) ticks.push_back(i);
  }
  ASSERT_GE(ticks.size(), 5u);
  // The host starts running on the second block (frame 256); the lines are at
  // multiples of 24000 frames.
  for (std::size_t t = 1; t < ticks.size(); ++t) {
    EXPECT_EQ((ticks[t] + 2880) % 24000, 0) << ticks[t];
  }
}

TEST(EchoRing, ReadsWrapAndNeverIndexPastTheEnd) {
  Settings s;
  auto e = MakeEcho(s);
  const std::int32_t size = Access::RingSize(*e);
  EXPECT_EQ(size, static_cast<std::int32_t>(13.748 * kRate) + 2);
  float* ring = Access::Ring(*e);
  ring[0] = 1.0f;
  ring[1] = 3.0f;
  ring[size - 1] = 2.0f;
  EXPECT_EQ(Access::ReadRing(*e, 0.0), 1.0f);
  EXPECT_EQ(Access::ReadRing(*e, 0.5), 2.0f);
  EXPECT_EQ(Access::ReadRing(*e, -0.5), 1.5f);
  EXPECT_EQ(Access::ReadRing(*e, static_cast<double>(size) + 1.0), 3.0f);
  // A hair below 0 wraps to exactly the ring length in double precision.
  EXPECT_EQ(Access::ReadRing(*e, -1e-300), 1.0f);
  EXPECT_EQ(Access::ReadRing(*e, -static_cast<double>(size) * 3.0 - 1e-12), 1.0f);
}

// Priming the Repitch heads from the ring: an echo that was only fed picks up
// exactly where one that played all along is, apart from its low-pass state.
TEST(EchoIdle, FeedThenProcessContinuesWithoutGap) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.2;
  s.repeats = 3;
  s.feedback = 0.8;
  auto playing = MakeEcho(s);
  auto fed = MakeEcho(s);
  ChaosBus bus(1);
  const auto input = Sine(330.0, 0.4f);
  const int idle = 48000;
  RunEcho(*playing, bus, idle, input);
  for (int i = 0; i < idle; ++i) {
    const float x = input(i, 0);
    fed->Feed(&x, &x, 1);
  }
  const auto shifted = [&input](int i, int ch) { return input(i + idle, ch); };
  const Output a = RunEcho(*playing, bus, 2000, shifted);
  const Output b = RunEcho(*fed, bus, 2000, shifted);
  EXPECT_GT(std::fabs(b.left[5]) + std::fabs(b.left[6]), 0.01f);
  for (std::size_t i = 100; i < a.left.size(); ++i) {
    ASSERT_NEAR(a.left[i], b.left[i], 1e-5) << i;
    ASSERT_NEAR(a.right[i], b.right[i], 1e-5) << i;
  }
}

// The shifters come back staggered after an idle stretch and are faded in.
TEST(EchoIdle, ShiftersReturnAfterHold) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.25;
  s.shape = 0.7;
  s.repeats = 8;
  s.sync = true;
  auto e = MakeEcho(s);
  ChaosBus bus(1);
  RunEcho(*e, bus, 20000, Sine(300.0, 0.3f));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Access::WsolaMix(*e, k), 1.0);
  for (int i = 0; i < 1000; ++i) {
    const float x = 0.1f;
    e->Feed(&x, &x, 1);
  }
  RunEcho(*e, bus, 1, Sine(300.0, 0.3f));
  for (int k = 0; k < 8; ++k) EXPECT_LE(Access::WsolaMix(*e, k), 1.0 / 480.0 + 1e-12);
  const Output out = RunEcho(*e, bus, 20000, Sine(300.0, 0.3f));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Access::WsolaMix(*e, k), 1.0) << k;
  for (float v : out.left) ASSERT_TRUE(std::isfinite(v));
}

// Heads that wake over silence stay silent: a shifter held off after the
// idle stretch, or one not yet restarted, adds nothing of the audio it made
// before. No head reads more than half a second back, and the tone ended a
// second before the wake.
TEST(EchoIdle, WakingOverSilenceAddsNothingFromBefore) {
  kadrune_test::ScopedFlushDenormals ftz;
  const int idleFrom = 20013;
  const int toneAgain = 90000;
  for (int wake : {68021, 68032}) {
    const std::vector<float> out = IdleAndWake(idleFrom, wake, toneAgain, toneAgain);
    for (int i = wake; i < toneAgain; ++i) {
      ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << "woken at " << wake << ", frame " << i;
    }
  }
}

// After an idle stretch the shifters' chunks fall back onto the grid of the
// frames recorded, the chunk the echo wakes in ending at the next grid line,
// so the held shifters come back at the same frames whether the echo woke
// on a grid line or 11 frames before it. Once a few division ticks have
// aligned the moving head, the two play the returning tone alike.
TEST(EchoIdle, ShiftersReturnOnTheChunkGrid) {
  kadrune_test::ScopedFlushDenormals ftz;
  const int idleFrom = 20013;
  const int toneAgain = 90000;
  const int frames = toneAgain + 24000;
  const int onGrid = 68032;
  ASSERT_EQ(onGrid % EchoMode::kChunk, 0);
  const std::vector<float> early = IdleAndWake(idleFrom, onGrid - 11, toneAgain, frames);
  const std::vector<float> onLine = IdleAndWake(idleFrom, onGrid, toneAgain, frames);
  double energy = 0.0;
  for (int i = toneAgain; i < frames; ++i) {
    const auto at = static_cast<std::size_t>(i);
    ASSERT_EQ(early[at], onLine[at]) << "frame " << i;
    energy += static_cast<double>(onLine[at]) * onLine[at];
  }
  EXPECT_GT(energy, 1.0);
}

ChaosBus SeededBus(std::uint32_t seed, double amount) {
  ChaosBus bus(1);
  bus.Reseed(seed);
  bus.amount = amount;
  return bus;
}

// Runs with the engine's walk cadence; returns the output.
Output RunChaos(EchoMode& e, ChaosBus& bus, int frames, HostGrid* host = nullptr) {
  Output out;
  out.left.resize(static_cast<std::size_t>(frames));
  out.right.resize(static_cast<std::size_t>(frames));
  const auto input = Sine(250.0, 0.4f);
  for (int i = 0; i < frames; ++i) {
    if (i % 512 == 0) bus.StepWalks(kRate);
    if (host != nullptr) e.SetGrid(host->Next());
    float l = input(i, 0);
    float r = 0.5f * l;
    e.Process(&l, &r, 1, bus);
    out.left[static_cast<std::size_t>(i)] = l;
    out.right[static_cast<std::size_t>(i)] = r;
  }
  return out;
}

bool SameBytes(const Output& a, const Output& b) {
  return a.left.size() == b.left.size() &&
         std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)) == 0 &&
         std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)) == 0;
}

TEST(EchoChaos, DeterministicAcrossInstancesAndResets) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.08;
  s.shape = 0.7;
  s.repeats = 8;
  s.feedback = 0.8;
  s.sync = true;
  auto a = MakeEcho(s);
  auto b = MakeEcho(s);
  ChaosBus busA = SeededBus(0x5EED0000u, 1.0);
  ChaosBus busB = SeededBus(0x5EED0000u, 1.0);
  const int frames = 48000 * 2;
  const Output outA = RunChaos(*a, busA, frames);
  const Output outB = RunChaos(*b, busB, frames);
  EXPECT_TRUE(SameBytes(outA, outB));

  // After Reset the same seed gives the same events again.
  a->Reset();
  ChaosBus busC = SeededBus(0x5EED0000u, 1.0);
  EXPECT_TRUE(SameBytes(RunChaos(*a, busC, frames), outA));

  // A different seed gives different events.
  b->Reset();
  ChaosBus busD = SeededBus(0x5EED0001u, 1.0);
  EXPECT_FALSE(SameBytes(RunChaos(*b, busD, frames), outA));
  for (float v : outA.left) ASSERT_TRUE(std::isfinite(v));
}

TEST(EchoChaos, StreamsDeriveFromTheSeed) {
  Settings s;
  s.repeats = 1;
  auto e = MakeEcho(s);
  float l = 0.0f;
  float r = 0.0f;
  auto frames = [&](int n, ChaosBus& b) {
    for (int i = 0; i < n; ++i) e->Process(&l, &r, 1, b);
  };
  // The block preparation, which derives the streams, runs every frame:
  // frames without chaos derive nothing.
  ChaosBus quiet = SeededBus(1234u, 0.0);
  frames(EchoMode::kChunk, quiet);
  EXPECT_FALSE(Access::Seeded(*e));

  const std::uint32_t seed = 0x5EED0042u;
  ChaosBus bus = SeededBus(seed, 0.5);
  frames(1, bus);
  ASSERT_TRUE(Access::Seeded(*e));
  // 18 derivation steps, then the frame's four global and head 0's five draws
  // (the silent heads draw nothing). The level countdown ran while unseeded,
  // so no level draw is due yet.
  std::uint32_t x = seed;
  for (int i = 0; i < 18 + 4 + 5; ++i) x = vrindles::Xorshift32(x);
  EXPECT_EQ(Access::EventRng(*e), x);
  EXPECT_EQ(Access::LevelRng(*e), (seed & ~1u) ^ 0xECA01239u);

  // Reset keeps the level stream; a new epoch derives both again.
  const std::uint32_t level = Access::LevelRng(*e);
  e->Reset();
  EXPECT_EQ(Access::LevelRng(*e), level);
  EXPECT_EQ(Access::EventRng(*e), 1u);
  frames(1, bus);
  EXPECT_EQ(Access::EventRng(*e), x);
  // A reseed is taken up at the next frame. The next draws are a period
  // away, so right after the new derivation the streams hold their start
  // values.
  bus.Reseed(seed + 1);
  frames(1, bus);
  std::uint32_t y = seed + 1;
  for (int i = 0; i < 18; ++i) y = vrindles::Xorshift32(y);
  EXPECT_EQ(Access::EventRng(*e), y);
  EXPECT_EQ(Access::LevelRng(*e), ((seed + 1) & ~1u) ^ 0xECA01239u);
}

TEST(EchoChaos, NothingFiresWithoutChaos) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.02;
  s.repeats = 8;
  auto e = MakeEcho(s);
  auto ref = MakeEcho(s);
  ChaosBus bus = SeededBus(99u, 0.0);
  ChaosBus still = SeededBus(99u, 0.0);
  const auto input = Sine(250.0, 0.4f);
  for (int i = 0; i < 48000; ++i) {
    // The walks move on one bus only: with "CHAOS" 0 the period must not drift.
    if (i % 512 == 0) bus.StepWalks(kRate);
    float l = input(i, 0);
    float r = l;
    float l2 = l;
    float r2 = l;
    e->Process(&l, &r, 1, bus);
    ref->Process(&l2, &r2, 1, still);
    ASSERT_EQ(l, l2) << i;
    ASSERT_EQ(r, r2) << i;
  }
  EXPECT_FALSE(Access::Seeded(*e));
  for (int k = 0; k < 8; ++k) EXPECT_EQ(Access::LevelNow(*e, k), 1.0);
  EXPECT_EQ(Access::DropoutGain(*e), 1.0);
}

// On silence a dropout is heard only as its click: one 1.5 ms cycle while the
// output gain falls toward 0 for 80 to 150 ms.
TEST(EchoChaos, DropoutClickOnSilence) {
  Settings s;
  s.period = 0.01;  // 100 global draws per second
  s.repeats = 8;
  auto e = MakeEcho(s);
  ChaosBus bus = SeededBus(3u, 1.0);
  int clicks = 0;
  int i = 0;
  const int n = static_cast<int>(0.0015 * kRate);
  bool sawDropout = false;
  while (i < 48000 * 4 && clicks < 3) {
    float l = 0.0f;
    float r = 0.0f;
    if (i % 512 == 0) bus.StepWalks(kRate);
    e->Process(&l, &r, 1, bus);
    ++i;
    if (Access::ClickPos(*e) != 1) {
      ASSERT_EQ(l, 0.0f) << i;
      continue;
    }
    // Frame 0 of a click is silent (sin 0); check the whole cycle.
    ++clicks;
    const int left = Access::DropoutLeft(*e);
    EXPECT_GE(left + 1, static_cast<int>(0.08 * kRate) - 1);
    EXPECT_LE(left + 1, static_cast<int>(0.15 * kRate));
    ASSERT_EQ(l, 0.0f);
    float peak = 0.0f;
    for (int j = 1; j < n; ++j, ++i) {
      float a = 0.0f;
      float b = 0.0f;
      if (i % 512 == 0) bus.StepWalks(kRate);
      e->Process(&a, &b, 1, bus);
      const double th = 2.0 * kPi * j / n;
      EXPECT_NEAR(a, 0.09 * std::sin(th) * (1.0 - std::cos(th)), 1e-7) << j;
      EXPECT_EQ(a, b);
      peak = std::max(peak, a);
    }
    EXPECT_NEAR(peak, 0.1169, 2e-4);
    // The gain falls with a 5 ms time constant from the frame the dropout began.
    EXPECT_NEAR(Access::DropoutGain(*e), std::exp(-n / (0.005 * kRate)), 0.02);
    sawDropout = true;
  }
  EXPECT_TRUE(sawDropout);
  EXPECT_EQ(clicks, 3);
}

TEST(EchoChaos, EventRulesHold) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.02;  // head 0's base (960) is too short for a reverse
  s.repeats = 8;
  s.shape = 0.7;
  auto e = MakeEcho(s);
  // "CHAOS" 0.4: head events and half levels, never a dropout or a wow.
  ChaosBus bus = SeededBus(11u, 0.4);
  int reverses = 0;
  int rushes = 0;
  int octaves = 0;
  int mutes = 0;
  int ghosts = 0;
  bool halfLevel = false;
  for (int i = 0; i < 48000 * 3; ++i) {
    if (i % 512 == 0) bus.StepWalks(kRate);
    float l = 0.2f * static_cast<float>(std::sin(i * 0.05));
    float r = l;
    e->Process(&l, &r, 1, bus);
    ASSERT_TRUE(std::isfinite(l));
    ASSERT_EQ(Access::DropoutLeft(*e), 0);
    ASSERT_EQ(Access::WowLeft(*e), 0);
    ASSERT_FALSE(Access::Reverse(*e, 0));
    for (int k = 0; k < 8; ++k) {
      ASSERT_FALSE(Access::Reverse(*e, k) && Access::Rush(*e, k));
      reverses += Access::Reverse(*e, k) ? 1 : 0;
      rushes += Access::Rush(*e, k) ? 1 : 0;
      octaves += Access::OctaveLeft(*e, k) > 0 ? 1 : 0;
      mutes += Access::MuteLeft(*e, k) > 0 ? 1 : 0;
      ghosts += Access::GhostLeft(*e, k) > 0 ? 1 : 0;
      if (Access::LevelNow(*e, k) < 0.75) halfLevel = true;
    }
  }
  EXPECT_GT(reverses, 0);
  EXPECT_GT(rushes, 0);
  EXPECT_GT(octaves, 0);
  EXPECT_GT(mutes, 0);
  EXPECT_GT(ghosts, 0);
  EXPECT_TRUE(halfLevel);
}

// The heads and their shifters work in chunks on a grid of the frames
// recorded, so the same stream cut into calls of any size gives the same
// bits: shifted heads (WSOLA and moving reads), chaos events and the walk, a
// running host's grid, repeats and interval changed between calls, and an
// idle stretch fed in the middle.
TEST(EchoChunks, OutputDoesNotDependOnHowCallsCutTheStream) {
  kadrune_test::ScopedFlushDenormals ftz;
  const double bpm = 133.0;
  const int frames = static_cast<int>(1.5 * kRate);
  auto render = [&](const std::vector<int>& calls) {
    Settings s;
    s.period = 0.25;
    s.shape = 1.0;  // an octave up: the long heads run their shifters
    s.repeats = 8;
    s.sync = true;
    auto e = MakeEcho(s);
    ChaosBus bus = SeededBus(0x5EED0007u, 1.0);
    HostGrid host(bpm, kRate, 0.5, 96);
    std::vector<GridInfo> grids(static_cast<std::size_t>(frames));
    for (GridInfo& g : grids) g = host.Next();
    std::vector<std::int32_t> tick(grids.size());
    std::vector<double> phase(grids.size());
    for (std::size_t i = 0; i < grids.size(); ++i) {
      tick[i] = grids[i].tickOffset;
      phase[i] = grids[i].phase;
    }
    std::vector<float> l(static_cast<std::size_t>(frames)), r(l.size());
    for (int i = 0; i < frames; ++i) {
      l[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 330.0 * i / kRate));
      r[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 217.0 * i / kRate));
    }
    int walked = 0;
    int done = 0;
    for (std::size_t c = 0; done < frames; ++c) {
      const int n = std::min(calls[c % calls.size()], frames - done);
      const auto at = static_cast<std::size_t>(done);
      // Settings as a host block would bring them: at fixed frames, so every
      // cutting meets them alike (the cuttings below all have a call
      // boundary there).
      if (done == 47 * 512) e->SetRepeats(5);
      if (done == 70 * 512) e->SetMacros(0.0, 0.7);
      while (walked <= done) {
        bus.StepWalks(kRate);
        walked += ChaosBus::kWalkInterval;
      }
      if (done >= 94 * 512 && done < 102 * 512) {
        e->Feed(&l[at], &r[at], n);
      } else {
        e->SetGrid(grids[at]);
        e->SetGridFrames(&tick[at], &phase[at]);
        e->Process(&l[at], &r[at], n, bus);
      }
      done += n;
    }
    return std::make_pair(l, r);
  };
  // Every cutting has call boundaries at the frames the settings change, the
  // walk steps and the idle stretch starts and ends (all multiples of 512),
  // so that only the cutting differs.
  const auto reference = render({16});
  for (const std::vector<int>& calls : {std::vector<int>{32}, std::vector<int>{512}, std::vector<int>{16, 48, 256, 192}}) {
    const auto got = render(calls);
    ASSERT_EQ(std::memcmp(reference.first.data(), got.first.data(), reference.first.size() * sizeof(float)), 0)
        << "calls of " << calls[0];
    ASSERT_EQ(std::memcmp(reference.second.data(), got.second.data(), reference.second.size() * sizeof(float)), 0)
        << "calls of " << calls[0];
  }
}

// The chunks serve the shifters alone: with none in play, the chunked echo
// gives the bits of a frame-at-a-time run while "MACRO", "SHAPE" and
// "Legacy Echo Feedback" move, their smoothed values gliding every frame.
TEST(EchoChunks, ChunkedRunMatchesFrameByFrameWhileControlsMove) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case {
    const char* name;
    double shapeFrom;
    double shapeTo;
    double chaos;
  };
  const Case cases[] = {
      {"plain heads", 0.3, 0.3, 0.0},
      {"accumulating detune", 0.5, 0.5, 0.0},
      {"octave down", 0.0, 0.0, 0.0},
      {"interval gliding from unison to a fifth", 0.3, 0.7, 0.0},
      {"detune with chaos events and drift", 0.5, 0.5, 0.8},
  };
  const int frames = static_cast<int>(1.6 * kRate);
  const auto ramp = [](int frame, double from, double to, double start, double end) {
    const double t = (static_cast<double>(frame) / kRate - start) / (end - start);
    return from + (to - from) * std::clamp(t, 0.0, 1.0);
  };
  for (const Case& c : cases) {
    auto render = [&](bool frameByFrame, const std::vector<int>& calls) {
      Settings s;
      s.repeats = 8;
      auto e = MakeEcho(s);
      if (frameByFrame) Access::RunFrameByFrame(*e);
      ChaosBus bus = SeededBus(0x5EED0003u, c.chaos);
      Output out;
      out.left.resize(static_cast<std::size_t>(frames));
      out.right.resize(out.left.size());
      for (int i = 0; i < frames; ++i) {
        out.left[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(2.0 * kPi * 330.0 * i / kRate));
        out.right[static_cast<std::size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * kPi * 217.0 * i / kRate));
      }
      int done = 0;
      for (std::size_t k = 0; done < frames; ++k) {
        const int n = std::min(calls[k % calls.size()], frames - done);
        // The controls as a host's 512-frame blocks bring them, the walk at
        // the engine's cadence: every cutting below meets them alike.
        if (done % 512 == 0) {
          bus.StepWalks(kRate);
          e->SetMacros(ramp(done, 0.3, 0.8, 0.2, 0.7), ramp(done, c.shapeFrom, c.shapeTo, 0.3, 0.6));
          e->SetFeedback(ramp(done, 0.2, 0.9, 0.8, 1.3));
        }
        const auto at = static_cast<std::size_t>(done);
        e->Process(&out.left[at], &out.right[at], n, bus);
        done += n;
      }
      return out;
    };
    const Output reference = render(true, {1});
    for (const std::vector<int>& calls : {std::vector<int>{512}, std::vector<int>{1}, std::vector<int>{96, 7, 409}}) {
      const Output got = render(false, calls);
      float worst = 0.0f;
      for (std::size_t i = 0; i < got.left.size(); ++i) {
        worst = std::max(worst, std::fabs(got.left[i] - reference.left[i]));
        worst = std::max(worst, std::fabs(got.right[i] - reference.right[i]));
      }
      EXPECT_TRUE(SameBytes(got, reference)) << c.name << ", calls of " << calls[0] << ": differs by up to " << worst;
    }
  }
}

TEST(EchoRealtime, ProcessAndFeedAllocateNothing) {
  kadrune_test::ScopedFlushDenormals ftz;
  Settings s;
  s.period = 0.1;
  s.shape = 0.7;
  s.repeats = 8;
  s.sync = true;
  auto e = MakeEcho(s);
  ChaosBus bus = SeededBus(5u, 1.0);
  HostGrid host(120.0, kRate, 0.5, 256);
  std::size_t count = 0;
  {
    kadrune_test::ScopedAllocCounter counter;
    for (int i = 0; i < 30000; ++i) {
      if (i % 512 == 0) bus.StepWalks(kRate);
      e->SetGrid(host.Next());
      float l = 0.3f * static_cast<float>(std::sin(i * 0.03));
      float r = l;
      if (i >= 15000 && i < 16000) {
        e->Feed(&l, &r, 1);
      } else {
        e->Process(&l, &r, 1, bus);
      }
    }
    float block[64] = {};
    e->Process(block, block + 32, 32, bus);
    count = counter.Count();
  }
  EXPECT_EQ(count, 0u);
}

}  // namespace
