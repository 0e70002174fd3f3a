#include "OfflineRender.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace kadrune_platform {

namespace {

// The most frames of tail a render gives, as both RenderOffline and the
// choice of the output's format count them.
std::int64_t TailLimitFrames(double tailSeconds, double sampleRate) {
  return static_cast<std::int64_t>(std::llround(tailSeconds * sampleRate));
}

// A steady clock keeps the intervals right when the system time is changed during a render.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr double kProgressDelaySeconds = 2.0;
constexpr double kProgressIntervalSeconds = 0.25;

}  // namespace

// At 120 beats per minute and 48000 Hz, frame 24000 lies 24000 * 120 / 60 / 48000 = 1 beat after
// the start.
double BeatAtFrame(double startBeat, std::int64_t frame, double tempo, double sampleRate) {
  return startBeat + static_cast<double>(frame) * tempo / 60.0 / sampleRate;
}

ProgressLine::ProgressLine(std::string program)
    : program_(std::move(program)), enabled_(isatty(STDERR_FILENO) != 0), started_(Now()) {}

ProgressLine::~ProgressLine() { Finish(); }

// A true result also restarts the interval, so the caller is expected to print whenever it gets
// one.
bool ProgressLine::Due() {
  if (!enabled_) return false;
  const double now = Now();
  if (now - started_ < kProgressDelaySeconds || now - lastShown_ < kProgressIntervalSeconds) return false;
  lastShown_ = now;
  return true;
}

void ProgressLine::Input(std::int64_t done, std::int64_t expected) {
  if (!Due()) return;
  if (expected > 0) {
    // Capped because a source can deliver more frames than it announced.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / expected));
    // The carriage return overwrites the previous text, and the escape sequence erases what a
    // longer one left behind.
    std::fprintf(stderr, "\r%s: rendering %3d%%\033[K", program_.c_str(), percent);
  } else {
    std::fprintf(stderr, "\r%s: rendering, %lld frames\033[K", program_.c_str(), static_cast<long long>(done));
  }
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Tail(double seconds) {
  if (!Due()) return;
  std::fprintf(stderr, "\r%s: rendering the tail, %.1f s\033[K", program_.c_str(), seconds);
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::Finish() {
  // Makes repeated calls harmless: RenderOffline calls this on success and the destructor calls it
  // again.
  if (!shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
}

std::string RenderOffline(FrameSource& source, FrameSink& sink, const OfflineRenderSettings& settings,
                          const BlockProcessor& process, OfflineRenderResult& result, ProgressLine* progress) {
  result = {};
  const auto block = static_cast<std::size_t>(settings.blockSize);
  std::vector<double> inL(block, 0.0), inR(block, 0.0), outL(block, 0.0), outR(block, 0.0);
  const std::int64_t expected = source.ExpectedFrames();
  // A quiet stretch no longer than the longest wait for a delayed copy
  // proves nothing: the copy may still come, so the quiet second starts after it.
  const auto silenceFrames = static_cast<std::int64_t>(
      std::llround((kTailSilenceSeconds + std::max(0.0, settings.copyDelaySeconds)) * settings.sampleRate));
  const std::int64_t tailLimit = TailLimitFrames(settings.tailSeconds, settings.sampleRate);
  std::int64_t frame = 0;

  for (;;) {
    const std::size_t n = source.Read(inL.data(), inR.data(), block);
    if (n > 0) {
      const double beat = BeatAtFrame(settings.startBeat, frame, settings.tempo, settings.sampleRate);
      if (std::string err = process(inL.data(), inR.data(), outL.data(), outR.data(), n, beat); !err.empty()) {
        return err;
      }
      if (std::string err = sink.Write(outL.data(), outR.data(), n); !err.empty()) return err;
      frame += static_cast<std::int64_t>(n);
      result.inputFrames = frame;
      if (progress != nullptr) progress->Input(frame, expected);
    }
    if (n < block) break;
  }
  if (std::string err = source.Error(); !err.empty()) return err;
  // Nothing came in, so nothing rings on; the command says why.
  if (frame == 0) return {};

  std::fill(inL.begin(), inL.end(), 0.0);
  std::fill(inR.begin(), inR.end(), 0.0);
  // Frames since the output was last at or above the silence level, counted
  // from the end of the input: while the input plays, silence only means that
  // its copies have not come yet.
  std::int64_t quiet = 0;
  while (result.tailFrames < tailLimit && quiet < silenceFrames) {
    const double beat = BeatAtFrame(settings.startBeat, frame, settings.tempo, settings.sampleRate);
    if (std::string err = process(inL.data(), inR.data(), outL.data(), outR.data(), block, beat); !err.empty()) {
      return err;
    }
    // The tail ends on the frame where it has been silent long enough or
    // reaches its limit, whatever the block size.
    std::size_t keep = 0;
    while (keep < block && result.tailFrames < tailLimit && quiet < silenceFrames) {
      const bool loud = std::fabs(outL[keep]) >= kTailSilenceLevel || std::fabs(outR[keep]) >= kTailSilenceLevel;
      quiet = loud ? 0 : quiet + 1;
      ++keep;
      ++result.tailFrames;
    }
    if (std::string err = sink.Write(outL.data(), outR.data(), keep); !err.empty()) return err;
    frame += static_cast<std::int64_t>(block);
    if (progress != nullptr) progress->Tail(static_cast<double>(result.tailFrames) / settings.sampleRate);
  }
  if (progress != nullptr) progress->Finish();
  return {};
}

std::int64_t MostOutputFrames(std::int64_t inputFrames, double tailSeconds, double sampleRate) {
  if (inputFrames < 0) return -1;
  return inputFrames + TailLimitFrames(tailSeconds, sampleRate);
}

}  // namespace kadrune_platform
