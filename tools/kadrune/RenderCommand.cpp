#include "RenderCommand.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DemoPhrase.h"
#include "FloatingPointMode.h"
#include "VrindlesEngine.h"

namespace kadrune_cli {

namespace {

constexpr const char* kUsage =
    "usage: kadrune render [IN] OUT.wav [--set \"NAME=VALUE\"]... [--tempo BPM] [--block N]";

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string FormatNumber(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string ParameterList() {
  std::string list;
  for (const vrindles::WParamSpec& spec : vrindles::kSpecs) {
    if (!list.empty()) list += ", ";
    list += '"';
    list += spec.name;
    list += '"';
  }
  return list;
}

std::optional<std::string> ParseSetting(const std::string& text, RenderOptions& options) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return "--set takes NAME=VALUE, got '" + text + "'";
  const std::string name = text.substr(0, eq);
  const std::string valueText = text.substr(eq + 1);
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const vrindles::WParamSpec& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    if (name != spec.name) continue;
    const std::optional<double> value = ParseNumber(valueText);
    if (!value) return "value '" + valueText + "' for \"" + name + "\" is not a number";
    if (*value < spec.min || *value > spec.max) {
      return "value " + valueText + " for \"" + name + "\" is outside its range " + FormatNumber(spec.min) +
             " to " + FormatNumber(spec.max);
    }
    options.settings.emplace_back(static_cast<vrindles::WParam>(i), *value);
    return std::nullopt;
  }
  return "unknown parameter \"" + name + "\"; valid names: " + ParameterList();
}

void PrintProgress(double fraction) {
  std::fprintf(stderr, "\rrendering %3d%%", static_cast<int>(fraction * 100.0));
  std::fflush(stderr);
}

}  // namespace

std::optional<std::string> ParseRenderArgs(const std::vector<std::string>& args, RenderOptions& options) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--set" || a == "--tempo" || a == "--block") {
      if (!hasValue) return a + " needs a value";
      const std::string& v = args[++i];
      if (a == "--set") {
        if (auto err = ParseSetting(v, options)) return err;
      } else if (a == "--tempo") {
        const std::optional<double> bpm = ParseNumber(v);
        if (!bpm || *bpm < 20.0 || *bpm > 999.0) return "tempo '" + v + "' must be a number from 20 to 999";
        options.bpm = *bpm;
      } else {
        const std::optional<double> n = ParseNumber(v);
        if (!n || *n < 1.0 || *n != std::floor(*n) || *n > 1048576.0) {
          return "block size '" + v + "' must be a whole number from 1 to 1048576";
        }
        options.blockSize = static_cast<int>(*n);
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return "unknown option '" + a + "'";
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return "missing OUT.wav";
  if (positional.size() > 2) return "too many file names";
  options.output = positional.back();
  options.input = positional.size() == 2 ? positional.front() : std::string();
  return std::nullopt;
}

kadrune_platform::StereoAudio RenderThroughEngine(const kadrune_platform::StereoAudio& input,
                                                  const RenderOptions& options, void (*progress)(double)) {
  kadrune_platform::StereoAudio out;
  out.sampleRate = input.sampleRate;
  const std::size_t frames = input.left.size();
  out.left.assign(frames, 0.0f);
  out.right.assign(frames, 0.0f);
  // The engine holds tens of megabytes of rings: keep it off the stack.
  auto engine = std::make_unique<vrindles::VrindlesEngine>();
  engine->Init(input.sampleRate, options.blockSize);
  const double beatsPerFrame = options.bpm / 60.0 / input.sampleRate;
  double beat = 0.0;
  auto lastReport = std::chrono::steady_clock::now();
  for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(options.blockSize)) {
    const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.blockSize), frames - start));
    {
      kadrune_platform::ScopedFlushDenormals ftz;
      for (const auto& [param, value] : options.settings) engine->SetParam(param, value);
      engine->SetTempo(options.bpm);
      engine->SetHostBeatPosition(beat);
      engine->Process(input.left.data() + start, input.right.data() + start, out.left.data() + start,
                      out.right.data() + start, n);
    }
    beat += n * beatsPerFrame;
    if (progress != nullptr) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport > std::chrono::milliseconds(250)) {
        lastReport = now;
        progress(static_cast<double>(start + static_cast<std::size_t>(n)) / static_cast<double>(frames));
      }
    }
  }
  return out;
}

int RunRenderCommand(const std::vector<std::string>& args) {
  RenderOptions options;
  if (auto err = ParseRenderArgs(args, options)) {
    std::fprintf(stderr, "kadrune: %s\n%s\n", err->c_str(), kUsage);
    return 2;
  }
  kadrune_platform::StereoAudio input;
  if (options.input.empty()) {
    input = MakeDemoPhrase(48000.0, options.bpm);
  } else if (std::string err = kadrune_platform::ReadAudioFile(options.input, input); !err.empty()) {
    std::fprintf(stderr, "kadrune: %s\n", err.c_str());
    return 1;
  }
  if (!(input.sampleRate >= 1.0 && input.sampleRate <= 768000.0)) {
    std::fprintf(stderr, "kadrune: sample rate %g is not supported (1 to 768000 Hz)\n", input.sampleRate);
    return 1;
  }
  // Show progress only on a terminal, and only once a render has run a while.
  const bool tty = isatty(STDERR_FILENO) != 0;
  const auto started = std::chrono::steady_clock::now();
  static std::chrono::steady_clock::time_point progressStart;
  progressStart = started;
  auto report = +[](double fraction) {
    if (std::chrono::steady_clock::now() - progressStart > std::chrono::seconds(2)) PrintProgress(fraction);
  };
  const kadrune_platform::StereoAudio out = RenderThroughEngine(input, options, tty ? report : nullptr);
  if (tty && std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) std::fprintf(stderr, "\r\033[K");
  if (std::string err = kadrune_platform::WriteWavFloat(options.output, out); !err.empty()) {
    std::fprintf(stderr, "kadrune: %s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", options.output.c_str());
  return 0;
}

}  // namespace kadrune_cli
