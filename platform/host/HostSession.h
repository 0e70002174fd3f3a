#pragma once

// Whole host sessions on top of HostedUnit: audio files in and out, state
// files, presets by name, and the kadrune-host command.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "PluginHost.h"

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
  std::vector<std::pair<std::string, std::string>> settings;  // parameter name, plain value
  std::string saveState;  // where the state chunk goes after the render
  double tempo = 120.0;
  double startBeat = 0.0;
  bool hostTime = true;
  int blockSize = 512;
  std::string snapshot;  // editor: a PNG of the editor as its window shows it
};

// The default library path (the one the build made), or empty.
std::string DefaultPluginPath();

// Returns an empty string on success, else a one-line reason.
std::string ReadHostAudio(const std::string& path, HostAudio& out);
std::string WriteHostAudio(const std::string& path, const HostAudio& audio);
// Reads a whole file of at most maxBytes.
std::string ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes);
// Writes beside the target with ".writing" appended, then renames into place.
std::string WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Applies the options' preset, state file and settings to an initialised unit.
std::string ApplySessionSettings(HostedUnit& unit, const SessionOptions& options);

// Renders the audio block by block through the unit, with a running beat
// position advancing at the tempo. The unit must be initialised and reset.
std::string RenderThroughUnit(HostedUnit& unit, const HostAudio& input, const SessionOptions& options,
                              HostAudio& output);

// Load, open, set up, initialise, apply settings, reset, render, save state.
std::string RunRenderSession(const std::string& inPath, const std::string& outPath, const SessionOptions& options);

// The kadrune-host command; returns the exit code.
int RunHostCommand(const std::vector<std::string>& args);

}  // namespace kadrune_host
