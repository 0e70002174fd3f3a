/*
 * Checks that a looper survives copying, swapping, partial copying and sample rate conversion with
 * its sound intact. Loopers are compared through their SaveFrozen bytes, through their members and
 * ring addresses, and by playing them in a LoopDriver. The driver takes ownership of the looper it
 * plays, so the helpers hand it a fresh copy and leave the caller's object alone. Allocation
 * counters enclose only the calls that must not allocate, with blobs and snapshots taken outside
 * them. The conversion test measures pitch from zero crossings and segment timing from changes of
 * each head's anchorSample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "FrozenBlobLayout.h"
#include "LoopsMode.h"

namespace {

using kadrune_test::LoopDriver;
using kadrune_test::LoopDriverSettings;
using kadrune_test::MakeFrozenLooper;
using vrindles::LoopsMode;

// Checked at compile time: a member whose move assignment may throw would stop the build here
// rather than fail a test.
static_assert(std::is_nothrow_move_assignable_v<LoopsMode>);
static_assert(std::is_nothrow_swappable_v<LoopsMode>);

// Plays two loopers on the same input and expects the same bytes.
void ExpectSameOutput(LoopsMode& a, LoopsMode& b, int frames) {
  // Both drivers play copies under equal settings, so the arguments stay unchanged and any
  // difference must come from the loopers. The right channel gets the negated input, which would
  // expose swapped channels.
  const LoopDriverSettings s = kadrune_test::SeedSettings(1);
  LoopDriver da(std::make_unique<LoopsMode>(a), s);
  LoopDriver db(std::make_unique<LoopsMode>(b), s);
  std::uint32_t noise = 5;
  for (int i = 0; i < frames; ++i) {
    const float in = static_cast<float>(static_cast<double>(vrindles::NextXorshift(noise)) / 4294967296.0 - 0.5);
    float al = in, ar = -in, bl = in, br = -in;
    da.Step(al, ar);
    db.Step(bl, br);
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, while
    // identical NaNs count as equal.
    ASSERT_EQ(std::memcmp(&al, &bl, sizeof al), 0) << i;
    ASSERT_EQ(std::memcmp(&ar, &br, sizeof ar), 0) << i;
  }
}

TEST(LoopsModeCopies, CopyConstructorCopiesEverything) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, 3);
  ASSERT_TRUE(m);
  const LoopsMode copy(*m);
  EXPECT_EQ(copy.SaveFrozen(), m->SaveFrozen());
  EXPECT_EQ(copy.ringL_, m->ringL_);
  EXPECT_EQ(copy.repitch_[1].buffer_, m->repitch_[1].buffer_);
  EXPECT_EQ(copy.balanceR_, m->balanceR_);
  EXPECT_EQ(copy.preroll_.size(), m->preroll_.size());
  // Equal contents at different addresses show that the copy owns its ring; a shared buffer would
  // let one looper overwrite the other's recording.
  EXPECT_NE(copy.ringL_.data(), m->ringL_.data());
  // b is a copy of a copy, so state lost in either generation would show up as a difference in the
  // output.
  LoopsMode a(*m);
  LoopsMode b(copy);
  ExpectSameOutput(a, b, 8000);
}

TEST(LoopsModeCopies, SwapExchangesLoopersWithoutAllocating) {
  std::unique_ptr<LoopsMode> a = MakeFrozenLooper(8000.0, 0);
  std::unique_ptr<LoopsMode> b = MakeFrozenLooper(8000.0, 1);
  ASSERT_TRUE(a && b);
  // SaveFrozen returns a vector, so the reference blobs are made before the counter starts.
  const std::vector<std::uint8_t> blobA = a->SaveFrozen();
  const std::vector<std::uint8_t> blobB = b->SaveFrozen();
  const float* ringA = a->ringL_.data();
  {
    kadrune_test::ScopedAllocCounter counter;
    // The unqualified call finds the swap that belongs to LoopsMode by argument-dependent lookup;
    // no std::swap is brought into scope here.
    swap(*a, *b);
    EXPECT_EQ(counter.Count(), 0u);
  }
  EXPECT_EQ(b->ringL_.data(), ringA);  // taken over, not copied
  EXPECT_EQ(a->SaveFrozen(), blobB);
  EXPECT_EQ(b->SaveFrozen(), blobA);
}

TEST(LoopsModeCopies, LoadedAndConvertedLoopsPlayWithoutAllocating) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, 1);
  ASSERT_TRUE(m);
  const std::vector<std::uint8_t> blob = m->SaveFrozen();
  std::unique_ptr<LoopsMode> loaded = LoopsMode::LoadFrozen(blob.data(), blob.size());
  ASSERT_TRUE(loaded);
  loaded->ChangeSampleRate(16000.0);
  LoopDriverSettings s = kadrune_test::SeedSettings(1);
  s.gridDivision = 1000;
  LoopDriver d(std::move(loaded), s);
  // The first frame runs before the counter exists, so whatever it allocates is not held against
  // playback. The 16000 counted frames are one second at the converted rate.
  d.Run(1);
  kadrune_test::ScopedAllocCounter counter;
  d.Run(16000);
  EXPECT_EQ(counter.Count(), 0u);
}

TEST(LoopsModeCopies, PlaybackCopyTakesThePlaybackStateOnly) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::unique_ptr<LoopsMode> source = MakeFrozenLooper(8000.0, 1);
  ASSERT_TRUE(source);
  // A head must own the repitch pair here, because the copy takes the pair's buffers only in that
  // case and the checks below compare them.
  ASSERT_GE(source->repitchHead_, 0);
  // The source has run a tail and a grid; give it some of everything the blob
  // does not carry.
  source->heads_[1].tailActive = true;
  source->heads_[1].tailReadPos = 123.5;
  source->heads_[4].lfoStale[0] = true;
  source->statRepitchDown_ = 7;
  source->grid_.samplesPerDivision = 900;
  source->octaveDir_ = 2;
  source->motionRate_ = 3.0;

  LoopsMode dest;
  // Init gives dest its buffers beforehand, at the source's rate, so the copy can fill them
  // without allocating.
  dest.Init(8000.0, 512);
  // The ring and the members set here are marked so that the checks can tell kept from
  // overwritten; headSmoothTimeValid_ starts true so that its reset is visible.
  dest.ringL_.assign(dest.ringL_.size(), 0.25f);
  dest.voices_ = 2;
  dest.lfoMotion_ = true;
  dest.monoTarget_ = 1.0;
  dest.headSmoothTimeValid_ = true;
  const std::vector<float> ownRing = dest.ringL_;
  {
    kadrune_test::ScopedAllocCounter counter;
    dest.CopyPlaybackFrom(*source);
    EXPECT_EQ(counter.Count(), 0u);
  }
  // Kept: the rings and the per-instance members.
  EXPECT_EQ(dest.ringL_, ownRing);
  EXPECT_EQ(dest.voices_, 2);
  EXPECT_TRUE(dest.lfoMotion_);
  EXPECT_EQ(dest.monoTarget_, 1.0);
  EXPECT_FALSE(dest.headSmoothTimeValid_);  // the copied head smoothers are reapplied
  // Copied: everything else, the pair included while a head owns it.
  EXPECT_EQ(dest.heads_[1].tailReadPos, 123.5);
  EXPECT_TRUE(dest.heads_[1].tailActive);
  EXPECT_TRUE(dest.heads_[4].lfoStale[0]);
  for (int h = 0; h < 6; ++h) {
    EXPECT_EQ(dest.heads_[static_cast<std::size_t>(h)].speedTarget,
              source->heads_[static_cast<std::size_t>(h)].speedTarget);
    EXPECT_EQ(dest.heads_[static_cast<std::size_t>(h)].panBase, source->heads_[static_cast<std::size_t>(h)].panBase);
  }
  EXPECT_EQ(dest.statRepitchDown_, 7u);
  EXPECT_EQ(dest.grid_.samplesPerDivision, 900);
  EXPECT_EQ(dest.octaveDir_, 2);
  EXPECT_EQ(dest.motionRate_, 3.0);
  EXPECT_EQ(dest.repitch_[0].buffer_, source->repitch_[0].buffer_);
  // With the rings handed over by hand the blobs must match, so no other state that the blob
  // carries may have stayed behind in dest.
  dest.ringL_ = source->ringL_;
  dest.ringR_ = source->ringR_;
  EXPECT_EQ(dest.SaveFrozen(), source->SaveFrozen());

  // From a looper whose pair nobody plays through, the destination's pair stays.
  const std::unique_ptr<LoopsMode> calm = MakeFrozenLooper(8000.0, 0);
  ASSERT_TRUE(calm);
  ASSERT_LT(calm->repitchHead_, 0);
  // By now dest holds the pair copied from the first source, so this snapshot is that data. The
  // second copy must leave it in place even though repitchHead_ ends at -1.
  const std::vector<float> pairRing = dest.repitch_[1].buffer_;
  const double pairWritten = dest.repitch_[1].written_;
  dest.CopyPlaybackFrom(*calm);
  EXPECT_EQ(dest.repitch_[1].buffer_, pairRing);
  EXPECT_EQ(dest.repitch_[1].written_, pairWritten);
  EXPECT_EQ(dest.repitchHead_, -1);
}

TEST(LoopsModeCopies, SameRateConversionChangesNothing) {
  const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, 2);
  ASSERT_TRUE(m);
  const std::vector<std::uint8_t> before = m->SaveFrozen();
  const float* ring = m->ringL_.data();
  m->ChangeSampleRate(8000.0);
  // Zero, NaN, 7999 and 192001 must be ignored just like the current rate. The unchanged ring
  // address below shows that the buffer was not even rebuilt.
  m->ChangeSampleRate(0.0);
  m->ChangeSampleRate(std::nan(""));
  m->ChangeSampleRate(7999.0);
  m->ChangeSampleRate(192001.0);
  EXPECT_EQ(m->ringL_.data(), ring);
  EXPECT_EQ(m->SaveFrozen(), before);
}

// Frequency from the rising zero crossings of a stretch of samples.
double PitchHz(const std::vector<float>& x, double rate) {
  double first = -1.0;
  double last = -1.0;
  int crossings = 0;
  for (std::size_t i = 1; i < x.size(); ++i) {
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
      // Linear interpolation places the crossing between samples: for -0.25 followed by 0.75 the
      // fraction is -0.25 / -1.0 = 0.25, a quarter sample after i - 1.
      const double at = static_cast<double>(i - 1) + static_cast<double>(x[i - 1]) / static_cast<double>(x[i - 1] - x[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods, hence the subtraction. Fewer than three count as no
  // measurable pitch and give 0.
  if (crossings < 3) return 0.0;
  return rate * static_cast<double>(crossings - 1) / (last - first);
}

// The newest part of a ring in time order.
std::vector<float> Newest(const LoopsMode& m, int count) {
  std::vector<float> out;
  for (int k = count; k >= 1; --k) {
    // writeIndex_ is the next slot to be written, so k = 1 is the newest sample. Adding ringSize_
    // keeps the index from going negative as long as count is at most ringSize_: with index 1,
    // size 100 and k = 3 it gives 98.
    out.push_back(m.ringL_[static_cast<std::size_t>((m.writeIndex_ - k + m.ringSize_) % m.ringSize_)]);
  }
  return out;
}

// Seconds between a head's anchors over some frozen playing.
std::vector<std::vector<double>> AnchorTimes(const LoopsMode& start, int frames, const LoopDriverSettings& s) {
  LoopDriver d(std::make_unique<LoopsMode>(start), s);
  std::vector<std::vector<double>> times(6);
  std::vector<std::uint64_t> seen(6);
  // Starting from the anchors already present keeps them from being reported as new ones.
  for (int h = 0; h < 6; ++h) seen[static_cast<std::size_t>(h)] = d.looper().heads_[static_cast<std::size_t>(h)].anchorSample;
  for (int i = 0; i < frames; ++i) {
    d.Run(1);
    for (std::size_t h = 0; h < 6; ++h) {
      const LoopsMode::Head& head = d.looper().heads_[h];
      if (head.anchorSample != seen[h]) {
        seen[h] = head.anchorSample;
        // Entries are seconds since playing began, not gaps; callers subtract neighbours to get a
        // segment's length.
        times[h].push_back(static_cast<double>(i) / d.looper().sampleRate_);
      }
    }
  }
  return times;
}

// A 1 kHz sine recorded at 48 kHz and converted up and down.
TEST(LoopsModeCopies, RateConversionKeepsPitchTimeAndTheNewestSample) {
  kadrune_test::ScopedFlushDenormals ftz;
  LoopDriverSettings s;
  s.octaves = 0.0;  // every head at speed 1
  s.chaos = 0.0;
  s.macro = 0.6;  // segments of some 0.84 s
  s.freeze = false;
  LoopDriver d(48000.0, s);
  d.sineHz = 1000.0;
  d.Run(4 * 48000);  // enough recording for whole segments
  s.freeze = true;
  d.Route(s);
  while (!d.looper().Captured()) d.Run(1);
  d.Run(2000);
  // This refers to the driver's own looper, not a copy, so d must not run again below or the
  // reference values would move.
  const LoopsMode& old = d.looper();
  const std::vector<float> oldNewest = Newest(old, 4);

  // 96000 frames are two seconds, room for two anchors per head with segments of about 0.84 s.
  const auto oldTimes = AnchorTimes(old, 96000, s);
  for (const double rate : {96000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    const double ratio = rate / 48000.0;
    LoopsMode m(old);
    m.ChangeSampleRate(rate);
    EXPECT_EQ(m.sampleRate_, rate);
    EXPECT_EQ(m.ringSize_, static_cast<int>(52.0 * rate) + 2);
    EXPECT_EQ(m.ringL_.size(), static_cast<std::size_t>(m.ringSize_));
    EXPECT_EQ(m.repitch_[0].sampleRate_, rate);
    EXPECT_EQ(m.written_, old.written_ * ratio);
    // Both figures are 5 ms: 0.005 * 96000 = 480, and 0.005 * 44100 = 220.5, which rounds to 221.
    EXPECT_EQ(m.fadeSamples_, rate == 96000.0 ? 480 : 221);
    EXPECT_TRUE(m.ValidFrozenState());

    // The recording keeps its pitch and its newest sample.
    EXPECT_NEAR(PitchHz(Newest(m, static_cast<int>(0.5 * rate)), rate), 1000.0, 5.0);
    const float newest = Newest(m, 1)[0];
    // With W old samples written, the newest one sits at W - 1. At the doubled rate the new newest
    // is 2W - 1, or W - 0.5 in old samples, past the recording's last sample, so that value is
    // held. At 44100 it is about W - 1.09, between the last two old samples.
    if (rate > 48000.0) {
      EXPECT_EQ(newest, oldNewest[3]);
    } else {
      EXPECT_GE(newest, std::min(oldNewest[2], oldNewest[3]));
      EXPECT_LE(newest, std::max(oldNewest[2], oldNewest[3]));
    }

    // Every segment in progress keeps its length and what is left of it in seconds.
    for (std::size_t h = 0; h < 6; ++h) {
      const LoopsMode::Head& a = old.heads_[h];
      const LoopsMode::Head& b = m.heads_[h];
      // Lengths are whole samples, so rounding may cost half a sample; the remainder is a
      // difference of two rounded values and may be off by one. loopStart is fractional and only
      // scaled, hence the much tighter bound.
      EXPECT_NEAR(b.segLength / rate, a.segLength / 48000.0, 0.5 / rate) << h;
      EXPECT_NEAR((b.segLength - b.segPos) / rate, (a.segLength - a.segPos) / 48000.0, 1.0 / rate) << h;
      EXPECT_NEAR(b.loopStart / rate, a.loopStart / 48000.0, 1e-9) << h;
      EXPECT_LE(b.readPos, m.written_ - 1.0);
    }
    // And the segments that follow last as long as at the old rate: the first
    // anchor comes when the converted segment ends, the next ones one segment
    // length apart.
    const auto times = AnchorTimes(m, static_cast<int>(2.0 * rate), s);
    for (std::size_t h = 0; h < 6; ++h) {
      ASSERT_GE(times[h].size(), 2u) << h;
      ASSERT_GE(oldTimes[h].size(), 2u) << h;
      EXPECT_NEAR(times[h][0], oldTimes[h][0], 2.0 / rate) << h;
      EXPECT_NEAR(times[h][1] - times[h][0], oldTimes[h][1] - oldTimes[h][0], 1.0 / rate + 1.0 / 48000.0) << h;
      // An absolute check beside the relative one: 0.01 * 1600^0.6 is about 0.8365 s, the segment
      // length for macro 0.6.
      EXPECT_NEAR(times[h][1] - times[h][0], 0.01 * std::pow(1600.0, 0.6), 1.0 / rate) << h;
    }

    // Played back, head 2 alone sounds the sine at 1 kHz inside its segments.
    LoopDriverSettings one = s;
    one.voices = 1;
    LoopDriver p(std::make_unique<LoopsMode>(m), one);
    std::vector<float> inside;
    std::vector<float> best;
    for (int i = 0; i < static_cast<int>(1.5 * rate); ++i) {
      float l = 0.0f;
      float r = 0.0f;
      p.StepOwn(l, r);
      const LoopsMode::Head& head = p.looper().heads_[2];
      // Staying two fade lengths away from both edges keeps the fades out of the measurement. Only
      // one unbroken stretch is used, since joining stretches would add phase jumps and false
      // crossings.
      if (head.segPos > 2 * m.fadeSamples_ && head.segPos + 2 * m.fadeSamples_ < head.segLength) {
        inside.push_back(l);
      } else {
        if (inside.size() > best.size()) best = inside;
        inside.clear();
      }
    }
    // The loop may end in the middle of a stretch, which has not been compared with best yet.
    if (inside.size() > best.size()) best = inside;
    ASSERT_GT(best.size(), static_cast<std::size_t>(0.2 * rate));
    EXPECT_NEAR(PitchHz(best, rate), 1000.0, 5.0);
  }
}

TEST(LoopsModeCopies, ConversionRoundsSegmentsDropsTailsAndClearsTheGrid) {
  kadrune_test::ScopedFlushDenormals ftz;
  const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, 3);
  ASSERT_TRUE(m);
  LoopsMode::Head& h0 = m->heads_[0];
  h0.segLength = 3;
  h0.segPos = 3;  // 4.5 rounds to 5, which is kept one short of the new length
  LoopsMode::Head& h1 = m->heads_[1];
  h1.tailActive = true;
  h1.tailCountdown = 30;
  h1.holdL = 0.5;
  m->retrigCountdown_[3] = 17;
  m->gridLatched_ = true;
  const int divisions = m->divisionsPerSegment_;
  const std::uint32_t ticks = m->tickCount_;
  // Taken after the edits above, so it holds the exact state that the conversion starts from.
  const LoopsMode before(*m);

  // 12000 / 8000 scales sample counts by 1.5: the countdown of 30 becomes 45 even though its tail
  // is dropped.
  m->ChangeSampleRate(12000.0);
  EXPECT_EQ(m->heads_[0].segLength, 5);
  EXPECT_EQ(m->heads_[0].segPos, 4);
  EXPECT_FALSE(m->heads_[1].tailActive);
  EXPECT_EQ(m->heads_[1].tailCountdown, 45);
  EXPECT_EQ(m->heads_[1].holdL, 0.5);
  EXPECT_EQ(m->fadeSamples_, 60);
  // The counter is truncated to a whole sample, whereas the anchor targets below are rounded to
  // the nearest one.
  EXPECT_EQ(m->sampleCounter_, static_cast<std::uint64_t>(static_cast<double>(before.sampleCounter_) * 1.5));
  for (std::size_t h = 0; h < 6; ++h) {
    EXPECT_EQ(m->heads_[h].anchorTarget, std::lround(before.heads_[h].anchorTarget * 1.5));
    EXPECT_EQ(m->heads_[h].speed.target, before.heads_[h].speed.target);
    EXPECT_EQ(m->heads_[h].lfoPhase, before.heads_[h].lfoPhase);
    EXPECT_EQ(m->heads_[h].speed.tau, 0.02);
  }
  // The latch and the countdown of 17 were set beforehand so that clearing them can be seen. The
  // division and tick counts must survive unscaled.
  EXPECT_FALSE(m->gridLatched_);
  EXPECT_FALSE(m->grid_.hostRunning);
  EXPECT_EQ(m->grid_.tickOffset, -1);
  EXPECT_EQ(m->retrigCountdown_[3], -1);
  EXPECT_EQ(m->lastSamplesPerDivision_, 0);
  EXPECT_EQ(m->divisionsPerSegment_, divisions);
  EXPECT_EQ(m->tickCount_, ticks);

  // The converted loop is a complete looper at the new rate: its blob carries
  // the new rate and loads back.
  const std::unique_ptr<LoopsMode> plain = MakeFrozenLooper(8000.0, 1);
  ASSERT_TRUE(plain);
  plain->ChangeSampleRate(11025.0);
  const std::vector<std::uint8_t> blob = plain->SaveFrozen();
  // The expected size is computed from the rate alone, so a ring left at its old length would show
  // here.
  EXPECT_EQ(blob.size(), LoopsMode::FrozenBlobSize(11025.0));
  const std::unique_ptr<LoopsMode> back = LoopsMode::LoadFrozen(blob.data(), blob.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sampleRate_, 11025.0);
}

}  // namespace
