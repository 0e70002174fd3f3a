#pragma once

#include <string>
#include <vector>

namespace kadrune_platform {

// Planar stereo audio; a mono file is read into both channels.
struct StereoAudio {
  double sampleRate = 0.0;
  std::vector<float> left;
  std::vector<float> right;
};

// Returns an empty string on success, else a one-line reason.
std::string ReadAudioFile(const std::string& path, StereoAudio& out);

// Writes a 32-bit float WAV beside the target and renames it into place, so an
// existing file is replaced only by a finished one.
std::string WriteWavFloat(const std::string& path, const StereoAudio& audio);

}  // namespace kadrune_platform
