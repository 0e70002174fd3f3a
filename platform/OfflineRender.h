#pragma once

// An offline bounce as a host renders one: the input read, processed and
// written a block at a time, the beat position of each block taken from its
// frame count, and after the input the effect's tail, fed with silence until
// it has died away.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "AudioFile.h"
#include "RenderCommandLine.h"

namespace kadrune_platform {

// The level below which the tail counts as silence (-90 dBFS), and how long it
// must stay there after the longest wait for a delayed copy.
inline constexpr double kTailSilenceLevel = 3.1622776601683795e-05;
inline constexpr double kTailSilenceSeconds = 1.0;

struct OfflineRenderSettings {
  double sampleRate = 48000.0;
  int blockSize = kDefaultBlock;
  double tempo = kDefaultTempo;
  double startBeat = 0.0;
  // The longest tail; 0 keeps the output as long as the input.
  double tailSeconds = kDefaultTailSeconds;
  // The longest the effect's settings let a delayed copy of a sound come
  // after it: the tail's silence must last this long beyond its quiet second.
  double copyDelaySeconds = 0.0;
};

// One block through the effect: `frames` frames in and out, the first of them
// at the beat position `beat`. Returns an empty string, else why it failed.
using BlockProcessor = std::function<std::string(const double* inL, const double* inR, double* outL, double* outR,
                                                 std::size_t frames, double beat)>;

struct OfflineRenderResult {
  std::int64_t inputFrames = 0;
  std::int64_t tailFrames = 0;
};

// The position in beats of frame `frame`: computed afresh for every block, so
// it never drifts however many blocks came before.
double BeatAtFrame(double startBeat, std::int64_t frame, double tempo, double sampleRate);

// Shows how far a render has come on a terminal, once it has run a while.
class ProgressLine {
 public:
  // Shows nothing unless standard error is a terminal.
  explicit ProgressLine(std::string program);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Input(std::int64_t done, std::int64_t expected);
  void Tail(double seconds);
  // Clears the line before the command prints its result.
  void Finish();

 private:
  bool Due();
  std::string program_;
  bool enabled_ = false;
  bool shown_ = false;
  double started_ = 0.0;
  double lastShown_ = 0.0;
};

// Renders everything `source` holds through `process` into `sink`, then the
// tail. Holds four blocks of frames whatever the length of the input.
std::string RenderOffline(FrameSource& source, FrameSink& sink, const OfflineRenderSettings& settings,
                          const BlockProcessor& process, OfflineRenderResult& result, ProgressLine* progress = nullptr);

// The most frames RenderOffline writes for an input of `inputFrames` (-1: not
// known, and neither is the answer) with a tail of at most `tailSeconds`, so
// that the file's format can be chosen before the first frame.
std::int64_t MostOutputFrames(std::int64_t inputFrames, double tailSeconds, double sampleRate);

}  // namespace kadrune_platform
