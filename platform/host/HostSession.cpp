#include "HostSession.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "AudioFile.h"

namespace kadrune_host {

namespace {

constexpr std::size_t kMaxStateFileBytes = 0x10000000;  // far above any chunk the plug-in writes

constexpr const char* kUsage =
    "usage: kadrune-host render IN OUT.wav [--plugin PATH] [--entry] [--preset NAME] [--load-state FILE]\n"
    "                          [--state-name NAME] [--set \"NAME=VALUE\"]... [--save-state FILE]\n"
    "                          [--tempo BPM] [--start-beat BEATS] [--no-host-time] [--block N]\n"
    "       kadrune-host info [--plugin PATH] [--entry]\n"
    "       kadrune-host editor [--plugin PATH] [--entry] [--snapshot OUT.png]";

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::string StatusText(KAUStatus status) { return "status " + std::to_string(status); }

struct OpenedUnit {
  std::unique_ptr<PluginLibrary> library;
  std::unique_ptr<HostedUnit> unit;
  ~OpenedUnit() {
    unit.reset();  // the unit's code lives in the library
    library.reset();
  }
};

std::string OpenUnit(const SessionOptions& options, OpenedUnit& opened) {
  const std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  if (path.empty()) return "no plug-in library given (--plugin PATH)";
  std::string error;
  opened.library = PluginLibrary::Load(path, options.componentName, error);
  if (!opened.library) return error;
  opened.unit = HostedUnit::Open(*opened.library,
                                 options.useEntry ? HostedUnit::Route::kEntry : HostedUnit::Route::kFactory, error);
  if (!opened.unit) return error;
  return {};
}

}  // namespace

std::string DefaultPluginPath() {
#ifdef KADRUNE_PLUGIN_LIBRARY
  return KADRUNE_PLUGIN_LIBRARY;
#else
  return {};
#endif
}

std::string ReadHostAudio(const std::string& path, HostAudio& out) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return "cannot read '" + path + "': " + sf_strerror(nullptr);
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    return "'" + path + "' has " + std::to_string(info.channels) + " channels; only mono and stereo are accepted";
  }
  if (info.samplerate < 1 || info.frames < 0) {
    sf_close(file);
    return "'" + path + "' has no usable sample rate";
  }
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<double> interleaved(static_cast<std::size_t>(info.frames) * channels);
  const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got < 0) return "cannot read '" + path + "'";
  const auto frames = static_cast<std::size_t>(got);
  out.sampleRate = info.samplerate;
  out.channels = info.channels;
  out.left.resize(frames);
  out.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out.left[i] = interleaved[i * channels];
    out.right[i] = channels == 2 ? interleaved[i * 2 + 1] : out.left[i];
  }
  return {};
}

std::string WriteHostAudio(const std::string& path, const HostAudio& audio) {
  kadrune_platform::StereoAudio stereo;
  stereo.sampleRate = audio.sampleRate;
  stereo.left.resize(audio.left.size());
  stereo.right.resize(audio.right.size());
  std::transform(audio.left.begin(), audio.left.end(), stereo.left.begin(), [](double v) { return static_cast<float>(v); });
  std::transform(audio.right.begin(), audio.right.end(), stereo.right.begin(),
                 [](double v) { return static_cast<float>(v); });
  return kadrune_platform::WriteWavFloat(path, stereo);
}

std::string ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return "cannot open '" + path + "'";
  const std::streamoff size = in.tellg();
  if (size < 0) return "cannot read '" + path + "'";
  if (static_cast<std::uint64_t>(size) > maxBytes) return "'" + path + "' is too large";
  in.seekg(0);
  bytes.resize(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return "cannot read '" + path + "'";
  return {};
}

std::string WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const std::string temp = path + ".writing";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return "cannot write '" + temp + "'";
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      out.close();
      std::remove(temp.c_str());
      return "cannot write '" + temp + "'";
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return "cannot replace '" + path + "'";
  }
  return {};
}

std::string ApplySessionSettings(HostedUnit& unit, const SessionOptions& options) {
  if (!options.preset.empty()) {
    const int number = unit.FindPreset(options.preset);
    if (number < 0) return "no factory preset is named \"" + options.preset + "\"";
    if (const KAUStatus s = unit.RecallPreset(number); s != kKAUNoErr) {
      return "the preset \"" + options.preset + "\" did not load (" + StatusText(s) + ")";
    }
  }
  if (!options.loadState.empty()) {
    SavedState state;
    if (std::string err = ReadFileBytes(options.loadState, state.data, kMaxStateFileBytes); !err.empty()) return err;
    const KAUComponentDescription desc = unit.Description();
    state.version = static_cast<std::int32_t>(desc.version);
    state.type = desc.componentType;
    state.subtype = desc.componentSubType;
    state.manufacturer = desc.componentManufacturer;
    state.name = options.stateName;
    state.hasData = true;
    if (const KAUStatus s = unit.RestoreState(state); s != kKAUNoErr) {
      return "the state in '" + options.loadState + "' was refused (" + StatusText(s) + ")";
    }
  }
  if (!options.settings.empty()) {
    const std::vector<ParameterInfo> params = unit.Parameters();
    for (const auto& [name, valueText] : options.settings) {
      const auto it = std::find_if(params.begin(), params.end(), [&](const ParameterInfo& p) { return p.name == name; });
      if (it == params.end()) return "unknown parameter \"" + name + "\"";
      std::optional<double> value = ParseNumber(valueText);
      if (!value) {
        // A list or on/off parameter also takes one of its texts.
        const auto text = std::find(it->valueStrings.begin(), it->valueStrings.end(), valueText);
        if (text != it->valueStrings.end()) value = it->min + static_cast<double>(text - it->valueStrings.begin());
      }
      if (!value) return "value '" + valueText + "' for \"" + name + "\" is not a number";
      if (*value < it->min || *value > it->max) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g", it->min, it->max);
        return "value " + valueText + " for \"" + name + "\" is outside its range " + range;
      }
      if (const KAUStatus s = unit.SetParameter(it->id, *value); s != kKAUNoErr) {
        return "\"" + name + "\" was refused (" + StatusText(s) + ")";
      }
    }
  }
  return {};
}

std::string RenderThroughUnit(HostedUnit& unit, const HostAudio& input, const SessionOptions& options,
                              HostAudio& output) {
  const std::size_t frames = input.left.size();
  output.sampleRate = input.sampleRate;
  output.channels = 2;
  output.left.assign(frames, 0.0);
  output.right.assign(frames, 0.0);
  const auto block = static_cast<std::size_t>(options.blockSize);
  const double beatsPerFrame = options.tempo / 60.0 / input.sampleRate;
  for (std::size_t start = 0; start < frames; start += block) {
    const std::size_t n = std::min(block, frames - start);
    HostedUnit::TimeInfo time;
    time.hasTime = options.hostTime;
    time.tempo = options.tempo;
    // Each block's position from its own frame count, so it never drifts.
    time.beat = options.startBeat + static_cast<double>(start) * beatsPerFrame;
    const KAUStatus s = unit.Render(input.left.data() + start, input.right.data() + start, output.left.data() + start,
                                    output.right.data() + start, static_cast<std::uint32_t>(n), time);
    if (s != kKAUNoErr) return "render failed at frame " + std::to_string(start) + " (" + StatusText(s) + ")";
  }
  return {};
}

std::string RunRenderSession(const std::string& inPath, const std::string& outPath, const SessionOptions& options) {
  HostAudio input;
  if (std::string err = ReadHostAudio(inPath, input); !err.empty()) return err;
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return err;
  HostedUnit& unit = *opened.unit;
  if (KAUStatus s = unit.SetSampleRate(input.sampleRate); s != kKAUNoErr) return "sample rate refused (" + StatusText(s) + ")";
  if (KAUStatus s = unit.SetChannels(static_cast<std::uint32_t>(input.channels), 2); s != kKAUNoErr) {
    return "channel layout refused (" + StatusText(s) + ")";
  }
  if (KAUStatus s = unit.SetMaximumFrames(static_cast<std::uint32_t>(options.blockSize)); s != kKAUNoErr) {
    return "block size refused (" + StatusText(s) + ")";
  }
  if (KAUStatus s = unit.Initialize(); s != kKAUNoErr) return "initialisation failed (" + StatusText(s) + ")";
  if (std::string err = ApplySessionSettings(unit, options); !err.empty()) return err;
  if (KAUStatus s = unit.Reset(); s != kKAUNoErr) return "reset failed (" + StatusText(s) + ")";
  HostAudio output;
  if (std::string err = RenderThroughUnit(unit, input, options, output); !err.empty()) return err;
  if (std::string err = WriteHostAudio(outPath, output); !err.empty()) return err;
  if (!options.saveState.empty()) {
    SavedState state;
    if (KAUStatus s = unit.SaveState(state); s != kKAUNoErr || !state.hasData) return "the state could not be saved";
    if (std::string err = WriteFileBytes(options.saveState, state.data); !err.empty()) return err;
  }
  unit.Uninitialize();
  return {};
}

namespace {

int Fail(const std::string& message, bool usage = false) {
  std::fprintf(stderr, "kadrune-host: %s\n", message.c_str());
  if (usage) std::fprintf(stderr, "%s\n", kUsage);
  return usage ? 2 : 1;
}

int RunInfo(const SessionOptions& options) {
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return Fail(err);
  HostedUnit& unit = *opened.unit;
  const KAUComponentDescription d = unit.Description();
  auto code = [](std::uint32_t v) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
  };
  std::printf("component %s %s %s version %u.%u.%u\n", code(d.componentType).c_str(), code(d.componentSubType).c_str(),
              code(d.componentManufacturer).c_str(), d.version >> 16, (d.version >> 8) & 0xFF, d.version & 0xFF);
  std::printf("latency %g s, tail %g s\n", unit.LatencySeconds(), unit.TailSeconds());
  for (const ParameterInfo& p : unit.Parameters()) {
    std::printf("param %2u \"%s\" %g..%g default %g%s", p.id, p.name.c_str(), p.min, p.max, p.def,
                p.stepped ? " stepped" : "");
    for (const std::string& text : p.valueStrings) std::printf(" [%s]", text.c_str());
    std::printf("\n");
  }
  const std::vector<std::string> presets = unit.FactoryPresets();
  for (std::size_t i = 0; i < presets.size(); ++i) std::printf("preset %2zu \"%s\"\n", i, presets[i].c_str());
  return 0;
}

int RunEditor(const SessionOptions& options) {
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return Fail(err);
  HostedUnit& unit = *opened.unit;
  if (KAUStatus s = unit.Initialize(); s != kKAUNoErr) return Fail("initialisation failed (" + StatusText(s) + ")");
  void* view = unit.OpenEditor();
  if (view == nullptr) return Fail("the plug-in gave no editor view");
  bool timerRan = false;
  bool timerStopped = false;
  std::uint64_t ticks = 0;
  bool snapshotOk = true;
  {
    // A window shows the view for half a second of the run loop, with the
    // plug-in's idle timer every 20 ms as a host's run loop would give.
    EditorWindow window(view);
    for (int i = 0; i < 25; ++i) {
      window.RunMainLoop(0.02);
      unit.RunIdleTimer();
    }
    timerRan = window.FrameTimerRunning();
    ticks = window.RenderTicks();
    if (!options.snapshot.empty()) snapshotOk = window.Snapshot(options.snapshot);
    window.Close();
    timerStopped = !window.FrameTimerRunning();
  }
  unit.CloseEditor(view);
  if (!timerRan || ticks == 0) return Fail("the editor view ran no frame timer in its window");
  if (!timerStopped) return Fail("the editor view kept its frame timer out of its window");
  if (!snapshotOk) return Fail("cannot write '" + options.snapshot + "'");
  std::printf("editor opened in a window: frame timer ran %llu frames; closed\n", static_cast<unsigned long long>(ticks));
  if (!options.snapshot.empty()) std::printf("%s\n", options.snapshot.c_str());
  return 0;
}

}  // namespace

int RunHostCommand(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("missing command", true);
  const std::string command = args.front();
  SessionOptions options;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--entry") {
      options.useEntry = true;
    } else if (a == "--no-host-time") {
      options.hostTime = false;
    } else if (a == "--plugin" || a == "--preset" || a == "--load-state" || a == "--state-name" ||
               a == "--save-state" || a == "--set" || a == "--tempo" || a == "--start-beat" || a == "--block" ||
               a == "--snapshot") {
      if (!hasValue) return Fail(a + " needs a value", true);
      const std::string& v = args[++i];
      if (a == "--plugin") {
        options.pluginPath = v;
      } else if (a == "--preset") {
        options.preset = v;
      } else if (a == "--load-state") {
        options.loadState = v;
      } else if (a == "--state-name") {
        options.stateName = v;
      } else if (a == "--save-state") {
        options.saveState = v;
      } else if (a == "--snapshot") {
        options.snapshot = v;
      } else if (a == "--set") {
        const std::size_t eq = v.find('=');
        if (eq == std::string::npos) return Fail("--set takes NAME=VALUE, got '" + v + "'", true);
        options.settings.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      } else if (a == "--tempo") {
        const std::optional<double> bpm = ParseNumber(v);
        if (!bpm || *bpm <= 0.0 || *bpm > 999.0) return Fail("tempo '" + v + "' must be a number above 0 up to 999", true);
        options.tempo = *bpm;
      } else if (a == "--start-beat") {
        const std::optional<double> beat = ParseNumber(v);
        if (!beat || *beat < 0.0) return Fail("start beat '" + v + "' must be a number of 0 or more", true);
        options.startBeat = *beat;
      } else {
        const std::optional<double> n = ParseNumber(v);
        if (!n || *n < 1.0 || *n != std::floor(*n) || *n > 1048576.0) {
          return Fail("block size '" + v + "' must be a whole number from 1 to 1048576", true);
        }
        options.blockSize = static_cast<int>(*n);
      }
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return Fail("unknown option '" + a + "'", true);
    } else {
      positional.push_back(a);
    }
  }
  if (command == "info") {
    if (!positional.empty()) return Fail("info takes no file names", true);
    return RunInfo(options);
  }
  if (command == "editor") {
    if (!positional.empty()) return Fail("editor takes no file names", true);
    return RunEditor(options);
  }
  if (command != "render") return Fail("unknown command '" + command + "'", true);
  if (positional.size() != 2) return Fail("render takes IN and OUT.wav", true);
  if (std::string err = RunRenderSession(positional[0], positional[1], options); !err.empty()) return Fail(err);
  std::printf("%s\n", positional[1].c_str());
  return 0;
}

}  // namespace kadrune_host
