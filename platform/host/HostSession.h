#pragma once

// Whole host sessions on top of HostedUnit: audio files in and out, state
// files, presets by name, and the kadrune-host command.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PluginHost.h"
#include "RenderCommandLine.h"

namespace kadrune_host {

// Planar audio that remembers whether the file was mono.
struct HostAudio {
  double sampleRate = 48000.0;
  int channels = 2;
  std::vector<double> left;
  std::vector<double> right;  // a copy of left for mono audio
};

struct SessionOptions {
  std::string pluginPath;  // empty: the library built beside the host
  std::string componentName = "Vrindles";
  bool useEntry = false;  // open through the classic entry instead of the factory
  std::string preset;     // factory preset recalled after initialisation
  std::string loadState;  // a state chunk file restored after the preset
  std::string stateName;  // the preset name restored with it
  std::vector<std::pair<std::string, std::string>> settings;  // parameter name, value as given
  std::string saveState;  // where the state chunk goes after the render
  double tempo = kadrune_platform::kDefaultTempo;
  double startBeat = 0.0;
  bool hostTime = true;
  int blockSize = kadrune_platform::kDefaultBlock;
  double tailSeconds = kadrune_platform::kDefaultTailSeconds;  // 0: the output is as long as the input
  std::string snapshot;  // editor: a PNG of the editor as its window shows it
};

// The default library path (the one the build made), or empty.
std::string DefaultPluginPath();

// A whole audio file. Returns an empty string on success, else a one-line reason.
std::string ReadHostAudio(const std::string& path, HostAudio& out);
// Reads a whole regular file of at most maxBytes.
std::string ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes);
// Writes a file that replaces `path` only once it is complete.
std::string WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The unit's parameters as the commands offer them. The texts are the ones the
// plug-in gives; a stepped parameter that has none ("MODE", "Sync Division")
// takes the names its values have in the effect, when they fit its range.
std::vector<kadrune_platform::ParameterEntry> SessionParameters(const std::vector<ParameterInfo>& parameters);

// What a state chunk file holds, read the way the plug-in reads it, so that a
// refusal or a lost loop can be told in words.
struct StateFileReport {
  std::string refusal;  // why the plug-in refuses the chunk; empty when its parameters are sound
  bool carriesLoop = false;
  std::string loopDamage;  // why the frozen-loop section cannot be used, or empty
  bool loopFreeze = false;  // the chunk's "Loop Freeze" is on, so its loop is meant to play
  int untaggedValues = 0;   // 27 or 29 when the chunk has no format tag and was read as an old one
  std::size_t ignoredBytes = 0;  // bytes after an old chunk's values, which the plug-in skips
};
StateFileReport InspectStateFile(const std::vector<std::uint8_t>& bytes, const std::vector<ParameterInfo>& parameters);

// Applies the options' preset, state file and settings to an initialised
// unit. Warnings (a frozen loop that did not load) go to standard error.
kadrune_platform::CommandError ApplySessionSettings(HostedUnit& unit, const SessionOptions& options);

// Loads and opens the unit and checks the preset and parameter names against
// it (a usage error), then checks the files, sets up and initialises the unit,
// applies the settings, resets it, renders IN into OUT block by block with its
// tail, and saves the state. The exit code is 0 on success.
kadrune_platform::CommandError RenderSession(const std::string& inPath, const std::string& outPath,
                                             const SessionOptions& options);
// The same, giving only the message (empty on success).
std::string RunRenderSession(const std::string& inPath, const std::string& outPath, const SessionOptions& options);

// The kadrune-host command; returns the exit code.
int RunHostCommand(const std::vector<std::string>& args);

}  // namespace kadrune_host
