#include "wsola/WSOLASamplePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FpEnv.h"
#include "WsolaShifter.h"
#include "wsola/PitchRatioTables.h"

namespace {

using wsola::Correlator;
using wsola::FloatBuffer;
using wsola::Parameters;
using wsola::Window;
using wsola::WSOLASamplePlayer;

struct Rig {
  explicit Rig(int ringSize, float fill = 0.0f) : ring(static_cast<size_t>(ringSize), fill), bits(390, 0u) {
    buffer.samples_ = ring.data();
    buffer.size_ = ringSize;
    buffer.writeHead_ = ringSize + ringSize / 2;
    correlator.Init(bits.data(), bits.data() + 130);
    player.Reset(&correlator);
  }
  // Sets the controls (and schedules the first window).
  void Start(float size, float pitch) {
    params.size = size;
    params.pitch = pitch;
    player.Play(&buffer, params, nullptr, 0);
  }

  std::vector<float> ring;
  std::vector<uint32_t> bits;
  FloatBuffer buffer;
  Correlator correlator;
  WSOLASamplePlayer player;
  Parameters params;
};

float SizeFor(double rate) {
  std::vector<float> ring(200000, 0.0f);
  vrindles::WsolaShifter s;
  s.Init(rate, ring.data(), static_cast<int>(ring.size()));
  return s.params().size;
}

TEST(WSOLASamplePlayer, ResetStateAndTheFirstWindow) {
  Rig rig(10000);
  EXPECT_EQ(rig.player.window_size(), 2048);
  EXPECT_TRUE(rig.player.correlator_loaded());
  EXPECT_TRUE(rig.player.window(0).done_ && rig.player.window(1).done_);
  rig.Start(SizeFor(48000.0), 0.0f);
  // The correlator holds no search: the window starts half a window before 0.
  const Window& w = rig.player.window(0);
  EXPECT_FALSE(w.done_);
  EXPECT_EQ(w.offset_, 10000 - 1024);
  EXPECT_EQ(w.increment_, 65536);
  EXPECT_EQ(w.scale_, 2.0f / 2048.0f);
  EXPECT_TRUE(rig.player.window(1).regenerated_);
  EXPECT_FALSE(rig.player.correlator_loaded());
  EXPECT_EQ(rig.player.search_source(), 0);
  EXPECT_EQ(rig.player.search_target(), 15000 - 2048);
}

// The pitch moves at most 12 semitones per window, and each window plays at
// the ratio in use before its own scheduling moved it.
TEST(WSOLASamplePlayer, PitchStepsAnOctavePerWindow) {
  struct Case { float pitch; int32_t increments[4]; };
  for (const Case c : {Case{24.0f, {65536, 131072, 262144, 262144}},
                       Case{-24.0f, {65536, 32768, 16384, 16384}},
                       Case{7.0f, {65536, static_cast<int32_t>(wsola::SemitonesToRatio(7.0f) * 65536.0f), 0, 0}}}) {
    Rig rig(20000);
    rig.Start(SizeFor(48000.0), c.pitch);
    EXPECT_EQ(rig.player.window(0).increment_, c.increments[0]) << c.pitch;
    Window w;
    const int count = c.increments[2] == 0 ? 1 : 3;
    for (int k = 1; k <= count; ++k) {
      rig.player.ScheduleAlignedWindow(&rig.buffer, &w);
      EXPECT_EQ(w.increment_, c.increments[k]) << c.pitch << " window " << k;
    }
  }
  EXPECT_EQ(wsola::SemitonesToRatio(24.0f), 4.0f);
}

TEST(WSOLASamplePlayer, WindowLengthApproachesTheSizeSetting) {
  auto lengths = [](float size, int windows) {
    Rig rig(20000);
    rig.Start(size, 0.0f);
    std::vector<int32_t> out{rig.player.window_size()};
    Window w;
    for (int k = 1; k < windows; ++k) {
      rig.player.ScheduleAlignedWindow(&rig.buffer, &w);
      out.push_back(rig.player.window_size());
    }
    return out;  // out[k - 1]: length after k windows
  };
  for (int32_t v : lengths(SizeFor(48000.0), 50)) EXPECT_EQ(v, 2048);

  const std::vector<int32_t> down = lengths(SizeFor(44100.0), 40);
  EXPECT_EQ(down[0], 2040);
  EXPECT_EQ(down[1], 2032);
  EXPECT_EQ(down[19], 1948);
  EXPECT_EQ(down[20], 1944);
  EXPECT_EQ(down.back(), 1944);

  const std::vector<int32_t> up = lengths(SizeFor(96000.0), 150);
  EXPECT_EQ(up[0], 2112);
  EXPECT_EQ(up[1], 2172);
  EXPECT_EQ(up[2], 2232);
  EXPECT_LT(up[103], 3972);
  EXPECT_EQ(up[104], 3972);
  EXPECT_EQ(up.back(), 3972);
}

// Two windows half a window apart add up to one on a constant ring.
TEST(WSOLASamplePlayer, OverlappingWindowsSumToUnity) {
  kadrune_test::ScopedFlushDenormals ftz;
  Rig rig(9000, 1.0f);
  rig.params.size = SizeFor(48000.0);
  std::vector<float> out(2 * 8000);
  rig.player.Play(&rig.buffer, rig.params, out.data(), 8000);
  for (int f = 0; f < 8000; ++f) {
    EXPECT_EQ(out[2 * static_cast<size_t>(f)], out[2 * static_cast<size_t>(f) + 1]);
    const float expected = f < 1024 ? static_cast<float>(f) / 1024.0f : 1.0f;
    ASSERT_NEAR(out[2 * static_cast<size_t>(f)], expected, 1e-5) << f;
  }
}

// Play, however it gets through a call, gives the bits of the frame-by-frame
// definition: each running window's Next, the other window scheduled in the
// frame where one passes its half. A second player only schedules for the
// definition, which keeps its own two windows. Covered: windows across the
// ring's edge, pitches up and down with steps between them, window lengths
// moving under overlapping windows, and calls of 0 to 37 frames.
TEST(WSOLASamplePlayer, PlayMatchesTheFrameByFrameDefinition) {
  kadrune_test::ScopedFlushDenormals ftz;
  struct Case { float size; float pitches[3]; };
  for (const Case c : {Case{SizeFor(48000.0), {0.0f, 12.0f, 7.0f}}, Case{SizeFor(96000.0), {-7.0f, 19.0f, 12.0f}},
                       Case{SizeFor(22050.0), {12.0f, -12.0f, 3.5f}}}) {
    Rig played(9001);
    Rig defined(9001);
    uint32_t x = 0x2545F491u;
    for (size_t i = 0; i < played.ring.size(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const float v = std::sin(0.031f * static_cast<float>(i)) + 0.25f * (static_cast<float>(x >> 8) * 0x1p-24f - 0.5f);
      played.ring[i] = v;
      defined.ring[i] = v;
    }
    played.Start(c.size, c.pitches[0]);
    defined.Start(c.size, c.pitches[0]);
    Window w[2] = {defined.player.window(0), defined.player.window(1)};
    std::vector<float> out(2 * 40);
    int64_t position = 0;
    uint32_t lengths = 7;
    for (int call = 0; call < 3000; ++call) {
      if (call % 1000 == 0) {
        played.params.pitch = c.pitches[call / 1000];
        defined.params.pitch = c.pitches[call / 1000];
        defined.player.Play(&defined.buffer, defined.params, nullptr, 0);  // takes the controls only
      }
      lengths = lengths * 1103515245u + 12345u;
      const int frames = static_cast<int>((lengths >> 16) % 38);
      for (Rig* r : {&played, &defined}) {
        r->buffer.writeHead_ = static_cast<int32_t>(9001 + position % 9001);
        r->player.LoadCorrelator(&r->buffer);
        r->correlator.EvaluateCandidates(150);
      }
      played.player.Play(&played.buffer, played.params, out.data(), static_cast<size_t>(frames));

      const FloatBuffer* b = &defined.buffer;
      WSOLASamplePlayer& p = defined.player;
      if (w[0].done_ && w[1].done_) {
        w[1].regenerated_ = true;
        p.ScheduleAlignedWindow(b, &w[0]);
      }
      for (int f = 0; f < frames; ++f) {
        float o = 0.0f;
        if (!w[0].done_) o += w[0].Next(b);
        if (!w[1].done_) o += w[1].Next(b);
        for (int k = 0; k < 2; ++k) {
          if (w[k].half_ && !w[k].regenerated_) {
            w[k].regenerated_ = true;
            p.ScheduleAlignedWindow(b, &w[1 - k]);
            if (!w[1 - k].done_) o += w[1 - k].Next(b);
          }
        }
        uint32_t got = 0, want = 0;
        std::memcpy(&got, &out[2 * static_cast<size_t>(f)], 4);
        std::memcpy(&want, &o, 4);
        ASSERT_EQ(got, want) << "call " << call << " frame " << f;
        ASSERT_EQ(out[2 * static_cast<size_t>(f) + 1], out[2 * static_cast<size_t>(f)]);
      }
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(played.player.window(k).phase_, w[k].phase_) << call;
        ASSERT_EQ(played.player.window(k).offset_, w[k].offset_) << call;
        ASSERT_EQ(played.player.window(k).half_, w[k].half_) << call;
      }
      position += frames;
    }
    EXPECT_EQ(played.player.window_size(), defined.player.window_size());
  }
}

// The search source is the sign pattern of the stretch the next window must
// continue, sampled every 1.25 samples (every 2 an octave up, more further
// up); the destination covers two windows before the present. Infinities,
// NaNs and signed zeros in the ring take the sign of the linear read itself.
TEST(WSOLASamplePlayer, LoadsSignPatternsOfSourceAndTarget) {
  struct Case { float pitch; int stride; };
  for (const Case c : {Case{0.0f, 81920}, Case{12.0f, 131072}, Case{7.0f, 0}, Case{-5.0f, 81920}}) {
    Rig rig(20000);
    for (size_t i = 0; i < rig.ring.size(); ++i) rig.ring[i] = std::sin(0.05f * static_cast<float>(i)) + 0.01f;
    const float odd[] = {INFINITY, -INFINITY, NAN, -0.0f, 0.0f, 3e38f, -3e38f};
    for (size_t k = 0; k < 70; ++k) {
      rig.ring[100 + 23 * k] = odd[k % 7];   // in the source stretch
      rig.ring[6000 + 37 * k] = odd[k % 7];  // in the destination stretch
    }
    rig.bits.assign(390, 0xA5A5A5A5u);  // stale words must not leak into the patterns
    rig.Start(SizeFor(48000.0), c.pitch);
    rig.player.LoadCorrelator(&rig.buffer);
    EXPECT_TRUE(rig.player.correlator_loaded());
    EXPECT_FALSE(rig.correlator.done());
    const int32_t ws = 2048;
    const int32_t target = rig.player.search_target();
    EXPECT_EQ(rig.correlator.BestMatch(), target - ws + ws / 2);

    auto bit = [&](int word, int b) { return (rig.bits[static_cast<size_t>(word + b / 32)] >> (31 - b % 32)) & 1u; };
    const int stride = c.stride != 0 ? c.stride : static_cast<int>(wsola::SemitonesToRatio(c.pitch) * 65536.0f);
    const int sourceBits = (ws * 65536 + stride - 1) / stride;  // 1639 at 1.25 samples a bit
    for (int b = 0; b < (sourceBits + 31) / 32 * 32; ++b) {
      const int q = b * stride;
      const uint32_t want = b < sourceBits && rig.buffer.ReadLinear(0 + (q >> 16), static_cast<uint16_t>(q & 0xFFFF)) > 0.0f;
      ASSERT_EQ(bit(0, b), want) << "pitch " << c.pitch << " source bit " << b;
    }
    const int destinationBits = (2 * ws * 65536 + stride - 1) / stride;
    for (int b = 0; b < (destinationBits + 31) / 32 * 32; ++b) {
      const int q = b * stride;
      const uint32_t want = b < destinationBits &&
                            rig.buffer.ReadLinear(target - ws + (q >> 16), static_cast<uint16_t>(q & 0xFFFF)) > 0.0f;
      ASSERT_EQ(bit(130, b), want) << "pitch " << c.pitch << " destination bit " << b;
    }
    // Loading again before a window is scheduled changes nothing.
    const std::vector<uint32_t> before = rig.bits;
    rig.player.LoadCorrelator(&rig.buffer);
    EXPECT_EQ(rig.bits, before);
  }
}

}  // namespace
