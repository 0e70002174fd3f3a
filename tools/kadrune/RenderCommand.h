#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Params.h"
#include "RenderCommandLine.h"

namespace kadrune_cli {

struct RenderOptions {
  std::string input;  // empty: the built-in phrase
  std::string output;
  bool demo = false;  // --demo: the built-in phrase was asked for by name
  std::vector<std::pair<vrindles::WParam, double>> settings;
  double bpm = kadrune_platform::kDefaultTempo;
  int blockSize = kadrune_platform::kDefaultBlock;
  double tailSeconds = kadrune_platform::kDefaultTailSeconds;
  bool help = false;
};

// The engine's parameters as the command offers them, with the labels of the
// stepped ones.
std::vector<kadrune_platform::ParameterEntry> EngineParameters();

// Parses the words after "render". Returns an error line, or nothing when the
// options are complete.
std::optional<std::string> ParseRenderArgs(const std::vector<std::string>& args, RenderOptions& options);

// "kadrune render ..." (the words after "render"); returns the exit code and
// prints its messages.
int RunRenderCommand(const std::vector<std::string>& args);

// The whole command line after the program name.
int RunKadruneCommand(const std::vector<std::string>& args);

}  // namespace kadrune_cli
