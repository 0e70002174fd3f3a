#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AudioFile.h"
#include "Params.h"

namespace kadrune_cli {

struct RenderOptions {
  std::string input;  // empty: the built-in phrase
  std::string output;
  std::vector<std::pair<vrindles::WParam, double>> settings;
  double bpm = 120.0;
  int blockSize = 512;
};

// Parses the words after "render". Returns an error line, or nothing when the
// options are complete.
std::optional<std::string> ParseRenderArgs(const std::vector<std::string>& args, RenderOptions& options);

// Plays the audio through a fresh engine block by block, as a host would:
// parameters and tempo before every block, a running beat position, and
// flush-to-zero set around each call. progress(fraction) is called now and then.
kadrune_platform::StereoAudio RenderThroughEngine(const kadrune_platform::StereoAudio& input,
                                                  const RenderOptions& options, void (*progress)(double) = nullptr);

// The whole command; returns the process exit code and prints its messages.
int RunRenderCommand(const std::vector<std::string>& args);

}  // namespace kadrune_cli
