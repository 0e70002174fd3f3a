/*
 * Runs RenderOffline from a generated source through a small effect into a sink, and checks where
 * the render ends, which beat each block is given, how much is allocated and how a failure comes
 * back. Once the input has run out the effect is still called, so late echoes come out as the
 * tail. Sources, sinks and echoes keep state from block to block, so a render needs fresh ones. An
 * empty string means success, both from an effect and from the render.
 */
#include "OfflineRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "AllocCounter.h"

namespace {

using kadrune_platform::BlockProcessor;
using kadrune_platform::FrameSink;
using kadrune_platform::FrameSource;
using kadrune_platform::OfflineRenderResult;
using kadrune_platform::OfflineRenderSettings;
using kadrune_platform::RenderOffline;

// `frames` frames of a 0.5 square wave whose last `quietTail` frames are silent.
class SquareSource final : public FrameSource {
 public:
  SquareSource(std::int64_t frames, std::int64_t quietTail = 0) : frames_(frames), quietTail_(quietTail) {}
  std::size_t Read(double* l, double* r, std::size_t n) override {
    std::size_t made = 0;
    // A short read marks the end: the loop stops at frames_ even when n asks for more, and a
    // further call returns 0.
    for (; made < n && next_ < frames_; ++made, ++next_) {
      // The sign flips every 50 frames, so frames 0 to 49 are 0.5 and 50 to 99 are -0.5. With
      // 60000 frames and a quiet tail of 47999, the zeros begin at frame 12001.
      l[made] = next_ >= frames_ - quietTail_ ? 0.0 : ((next_ / 50) % 2 == 0 ? 0.5 : -0.5);
      r[made] = -l[made];
    }
    // Notes what was asked for, not what was made, so an oversized request shows even when the
    // source is nearly empty.
    largestRequest = std::max(largestRequest, n);
    return made;
  }
  std::int64_t ExpectedFrames() const override { return frames_; }
  std::size_t largestRequest = 0;

 private:
  std::int64_t frames_, quietTail_, next_ = 0;
};

class CollectingSink final : public FrameSink {
 public:
  // With `keep` false only the counters grow. A long render then costs no memory here, and the
  // sink's vectors add nothing to an allocation count.
  explicit CollectingSink(bool keep = true) : keep_(keep) {}
  std::string Write(const double* l, const double* r, std::size_t n) override {
    if (keep_) {
      left.insert(left.end(), l, l + n);
      right.insert(right.end(), r, r + n);
    }
    frames += static_cast<std::int64_t>(n);
    largestWrite = std::max(largestWrite, n);
    return {};
  }
  std::vector<double> left, right;
  std::int64_t frames = 0;
  std::size_t largestWrite = 0;

 private:
  bool keep_;
};

BlockProcessor Identity() {
  return [](const double* l, const double* r, double* ol, double* orr, std::size_t n, double) {
    std::copy(l, l + n, ol);
    std::copy(r, r + n, orr);
    return std::string();
  };
}

// An echo: the input once more after `delay` frames, at half level.
BlockProcessor Echo(std::size_t delay) {
  // The history lasts from one call to the next, and a delay may span many blocks. It sits behind
  // a pointer because a lambda that is not mutable cannot change what it captured by value.
  auto history = std::make_shared<std::vector<double>>();
  return [history, delay](const double* l, const double*, double* ol, double* orr, std::size_t n, double) {
    for (std::size_t i = 0; i < n; ++i) {
      history->push_back(l[i]);
      // The current frame is already in the history, hence the -1. With a delay of 10000, the
      // first copy comes when the size is 10001 and reads index 0.
      const double late = history->size() > delay ? (*history)[history->size() - 1 - delay] : 0.0;
      ol[i] = l[i] + 0.5 * late;
      orr[i] = ol[i];
    }
    return std::string();
  };
}

// Only the copy, as at full MIX: nothing while the input plays.
BlockProcessor WetEcho(std::size_t delay) {
  auto history = std::make_shared<std::vector<double>>();
  return [history, delay](const double* l, const double*, double* ol, double* orr, std::size_t n, double) {
    for (std::size_t i = 0; i < n; ++i) {
      history->push_back(l[i]);
      // Silent until the history is longer than the delay. At 120000 that outlasts a 60000-frame
      // input, so the copy lies wholly in the tail.
      ol[i] = orr[i] = history->size() > delay ? 0.5 * (*history)[history->size() - 1 - delay] : 0.0;
    }
    return std::string();
  };
}

// A hiss that never ends: -60 dBFS whatever comes in.
BlockProcessor Hiss() {
  return [](const double* l, const double*, double* ol, double* orr, std::size_t n, double) {
    for (std::size_t i = 0; i < n; ++i) ol[i] = orr[i] = l[i] + 0.001;
    return std::string();
  };
}

OfflineRenderSettings At48k(int block, double tailSeconds = 30.0, double copyDelaySeconds = 0.0) {
  OfflineRenderSettings s;
  s.sampleRate = 48000.0;
  s.blockSize = block;
  s.tailSeconds = tailSeconds;
  s.copyDelaySeconds = copyDelaySeconds;
  return s;
}

TEST(OfflineRender, TheTailEndsAfterASilentSecondOrAtItsLimit) {
  const struct {
    const char* what;
    // A factory and not a processor: each block size gets an effect with an empty history, or the
    // echo of the previous render would leak into the next.
    std::function<BlockProcessor()> effect;
    std::int64_t quietTail;
    double limit;
    std::int64_t tail;
    // Lengthens the silence that ends the tail: 2.5 s makes it 48000 + 120000 = 168000 frames. The
    // wet copy starts 60000 frames into the tail, which is more than a plain second, so without
    // this the render would stop before it.
    double copyDelay = 0.0;
  } cases[] = {
      {"a dry signal that ends loud", Identity, 0, 30.0, 48000},
      // The quiet second is counted from the end of the input: silence inside
      // it may only be the wait for a copy.
      {"a dry signal that ends in a silent second", Identity, 48000, 30.0, 48000},
      {"a dry signal one frame short of a silent second", Identity, 47999, 30.0, 48000},
      {"a wet echo 2.5 s late, waited for", [] { return WetEcho(120000); }, 0, 30.0, 60000 + 60000 + 168000, 2.5},
      {"a wet echo 2.5 s late, its wait cut at the limit", [] { return WetEcho(120000); }, 0, 4.0, 192000, 2.5},
      {"the wait counts from the last sound", [] { return Echo(10000); }, 0, 30.0, 10000 + 48000 + 24000, 0.5},
      {"an echo 10000 frames late", [] { return Echo(10000); }, 0, 30.0, 10000 + 48000},
      {"an echo cut at the limit", [] { return Echo(10000); }, 0, 0.1, 4800},
      {"a hiss that never ends", Hiss, 0, 2.0, 96000},
      {"no tail asked for", Hiss, 0, 0.0, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> first;
    // The tail ends on the same frame whatever the block size.
    for (int block : {1, 7, 512, 4096}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block));
      SquareSource source(60000, c.quietTail);
      CollectingSink sink;
      OfflineRenderResult result;
      ASSERT_EQ(RenderOffline(source, sink, At48k(block, c.limit, c.copyDelay), c.effect(), result), "");
      EXPECT_EQ(result.inputFrames, 60000);
      EXPECT_EQ(result.tailFrames, c.tail);
      ASSERT_EQ(sink.frames, 60000 + c.tail);
      // The render with one-frame blocks is the reference, and the larger blocks must match it
      // sample for sample.
      if (first.empty()) first = sink.left;
      EXPECT_EQ(sink.left, first);
    }
  }
}

// The position of every block comes from its first frame's number, so blocks
// of any size agree at the frames they share; adding up each block's length
// instead drifts by rounding.
TEST(OfflineRender, BeatPositionsComeFromTheFrameCount) {
  OfflineRenderSettings settings;
  settings.sampleRate = 44100.0;
  settings.tempo = 97.0;
  settings.startBeat = 3.25;
  // Without a tail, the recorded frames are just the four seconds of input.
  settings.tailSeconds = 0.0;
  std::map<int, std::map<std::int64_t, double>> beats;  // block size -> first frame -> beat
  for (int block : {1, 7, 96, 4096}) {
    settings.blockSize = block;
    SquareSource source(44100 * 4);
    CollectingSink sink(false);
    std::int64_t frame = 0;
    const BlockProcessor record = [&](const double*, const double*, double* ol, double* orr, std::size_t n,
                                      double beat) {
      beats[block][frame] = beat;
      frame += static_cast<std::int64_t>(n);
      std::fill(ol, ol + n, 0.0);
      std::fill(orr, orr + n, 0.0);
      return std::string();
    };
    OfflineRenderResult result;
    ASSERT_EQ(RenderOffline(source, sink, settings, record, result), "");
  }
  double accumulated = settings.startBeat;
  bool drifted = false;
  for (const auto& [frame, beat] : beats[1]) {
    // Exact equality, so the expected value has to be worked out in this order of operations.
    // Frame 44100 is one second in: 3.25 + 97 / 60, about beat 4.867.
    EXPECT_EQ(beat, 3.25 + static_cast<double>(frame) * 97.0 / 60.0 / 44100.0) << frame;
    for (int block : {7, 96, 4096}) {
      // One-frame blocks give a beat for every frame, but a larger block only for its first.
      // Frames 0, 96 and 192 start blocks of 96; at() throws if such a block is absent.
      if (frame % block == 0) {
        EXPECT_EQ(beats[block].at(frame), beat) << "block " << block << ", frame " << frame;
      }
    }
    // Compared before the next step is added, so the sum stands for the same frame as `beat`.
    drifted = drifted || accumulated != beat;
    accumulated += 97.0 / 60.0 / 44100.0;
  }
  EXPECT_TRUE(drifted) << "a running sum would have done as well here";
}

// Memory stays flat: the render holds its four blocks whatever the length, so
// ten minutes allocate exactly what ten seconds do, and nothing reads or
// writes more than a block at a time.
TEST(OfflineRender, HoldsAFewBlocksWhateverTheLength) {
  std::size_t allocations[2] = {};
  const std::int64_t lengths[2] = {48000 * 10, 48000 * 600};
  for (int i = 0; i < 2; ++i) {
    SquareSource source(lengths[i]);
    CollectingSink sink(false);
    OfflineRenderResult result;
    // Built before the counter starts, like the source and the sink, so that only the render's own
    // allocations are counted.
    const BlockProcessor effect = Identity();
    {
      kadrune_test::ScopedAllocCounter counter;
      ASSERT_EQ(RenderOffline(source, sink, At48k(512), effect, result), "");
      allocations[i] = counter.Count();
    }
    EXPECT_EQ(result.inputFrames, lengths[i]);
    EXPECT_EQ(source.largestRequest, 512u);
    EXPECT_EQ(sink.largestWrite, 512u);
  }
  EXPECT_EQ(allocations[1], allocations[0]);
  EXPECT_LE(allocations[0], 4u);
}

// The third block fails, so the sink has the first two, 2 * 512 = 1024 frames, and nothing of the
// failed one. The effect's message comes back unchanged.
TEST(OfflineRender, AFailingBlockStopsTheRender) {
  SquareSource source(48000);
  CollectingSink sink;
  OfflineRenderResult result;
  int calls = 0;
  const BlockProcessor failing = [&](const double*, const double*, double*, double*, std::size_t, double) {
    return ++calls == 3 ? std::string("render failed at frame 1024") : std::string();
  };
  EXPECT_EQ(RenderOffline(source, sink, At48k(512), failing, result), "render failed at frame 1024");
  EXPECT_EQ(sink.frames, 1024);
}

}  // namespace
