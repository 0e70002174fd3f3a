#pragma once

#include <cstdint>

#include "AudioFile.h"

namespace kadrune_cli {

// An 8-second stereo phrase made in code (kick, snare, hats and a chord at the
// given tempo), so a render needs no input file. Made a block at a time like
// any other input.
class DemoPhrase final : public kadrune_platform::FrameSource {
 public:
  DemoPhrase(double sampleRate, double bpm);
  std::size_t Read(double* left, double* right, std::size_t frames) override;
  std::int64_t ExpectedFrames() const override { return frames_; }

 private:
  double sampleRate_;
  double beat_;
  std::int64_t frames_;
  std::int64_t next_ = 0;
  std::uint32_t noise_ = 0x1234567u;
};

// The whole phrase at once.
kadrune_platform::StereoAudio MakeDemoPhrase(double sampleRate, double bpm);

}  // namespace kadrune_cli
