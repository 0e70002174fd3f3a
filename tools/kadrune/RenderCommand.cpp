/*
 * Turns a command line into one offline render. The words become RenderOptions, an audio file or
 * the built-in phrase supplies frames, the engine processes them block by block, and a float WAV
 * writer takes the result. The writer works on the descriptor of a replacement file, which takes
 * OUT's name only in the Commit near the end, so a return before that leaves an existing OUT as it
 * was. Mistakes in the words and failures of the work return different exit codes.
 */
#include "RenderCommand.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>

#include "AudioFile.h"
#include "DemoPhrase.h"
#include "FloatingPointMode.h"
#include "OfflineRender.h"
#include "OutputFile.h"
#include "ParamLabels.h"
#include "VrindlesEngine.h"

namespace kadrune_cli {

namespace {

using kadrune_platform::kExitFailure;
using kadrune_platform::kExitSuccess;
using kadrune_platform::kExitUsage;

// Applies only without IN; otherwise the rate comes from the input file, and nothing here
// resamples.
constexpr double kDemoSampleRate = 48000.0;

constexpr const char* kUsage =
    "usage: kadrune render IN OUT.wav [OPTIONS]\n"
    "       kadrune render [--demo] OUT.wav [OPTIONS]";

constexpr const char* kOptionHelp =
    "Plays IN (any audio file libsndfile reads, mono or stereo) through the effect into OUT.wav,\n"
    "a 32-bit float WAV at the input's sample rate (RF64 when it could pass 4 GiB), followed by\n"
    "the effect's tail. Without IN it renders a built-in 8-second phrase. OUT is replaced only\n"
    "by a finished render.\n"
    "\n"
    "options:\n"
    "  --set \"NAME=VALUE\"  a parameter by its name, as a plain value or a label (\"MODE=LOOPS\",\n"
    "                      \"Sync=ON\"); may be given more than once\n"
    "  --tempo BPM         the host tempo, 20 to 999 (default 120)\n"
    "  --block N           frames per render call, 1 to 1048576 (default 512)\n"
    "  --tail SECONDS      the longest tail after the input, 0 to 3600 (default 30); it ends once\n"
    "                      the output has stayed below -90 dBFS since IN ended for a second more\n"
    "                      than the longest the settings let an echo or repeat come late;\n"
    "                      0: as long as IN\n"
    "  --demo              render the built-in phrase, also into an OUT that exists\n"
    "  --help              this text";

// The first flag marks an option that takes a value, the second one that may be repeated. --help
// needs no entry, since it comes back as words.help.
constexpr std::array<kadrune_platform::OptionSpec, 5> kRenderOptions{{
    {"--set", true, true, "NAME=VALUE"},
    {"--tempo", true, false, "a number of BPM"},
    {"--block", true, false, "a number of frames"},
    {"--tail", true, false, "a number of seconds"},
    {"--demo", false, false},
}};

// Matched by position with the file words, so a single word is paired with OUT.wav and not with
// IN.
constexpr std::array<const char*, 2> kInAndOut{"IN", "OUT.wav"};
constexpr std::array<const char*, 1> kOutOnly{"OUT.wav"};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "kadrune: %s\n%s\n", message.c_str(), kUsage);
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::fprintf(stderr, "kadrune: %s\n", message.c_str());
  return kExitFailure;
}

// lstat does not follow links, so a link whose target is gone still counts as existing. An lstat
// that fails for another reason, such as a folder that may not be searched, counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Entry i must describe parameter i: ParseRenderArgs casts an entry's index straight back to a
// WParam, so skipping or sorting entries would set the wrong parameters.
std::vector<kadrune_platform::ParameterEntry> EngineParameters() {
  std::vector<kadrune_platform::ParameterEntry> entries;
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const vrindles::WParamSpec& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    kadrune_platform::ParameterEntry entry{spec.name, spec.min, spec.max, spec.def, false, {}};
    for (const char* label : vrindles::ParameterLabels(i)) entry.labels.emplace_back(label);
    entry.stepped = vrindles::IsStepped(i);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Fills options as it goes and appends to options.settings, so it needs a fresh object, and after
// an error the contents are only partly set.
std::optional<std::string> ParseRenderArgs(const std::vector<std::string>& args, RenderOptions& options) {
  kadrune_platform::CommandWords words;
  if (auto err = kadrune_platform::ReadCommandWords(args, kRenderOptions, words)) return err;
  options.help = words.help;
  // Help wins before values and file names are looked at, so "render --help" works without OUT and
  // leaves output empty.
  if (words.help) return std::nullopt;
  if (const std::string* v = words.Value("--tempo")) {
    if (auto err = kadrune_platform::ReadTempo(*v, options.bpm)) return err;
  }
  if (const std::string* v = words.Value("--block")) {
    if (auto err = kadrune_platform::ReadBlockSize(*v, options.blockSize)) return err;
  }
  if (const std::string* v = words.Value("--tail")) {
    if (auto err = kadrune_platform::ReadTailSeconds(*v, options.tailSeconds)) return err;
  }
  // Settings are split here but resolved last: a malformed NAME=VALUE is reported before a file
  // name mistake, an unknown name after it.
  std::vector<std::pair<std::string, std::string>> settings;
  for (const std::string& setting : words.Values("--set")) {
    std::string name;
    std::string valueText;
    if (auto err = kadrune_platform::SplitSetting(setting, name, valueText)) return err;
    settings.emplace_back(std::move(name), std::move(valueText));
  }
  options.demo = words.Has("--demo");
  if (words.files.empty()) return "missing OUT.wav";
  if (words.files.size() > 2) return "too many file names";
  // The two arrays differ in type, so one branch is made a span explicitly and the other converts
  // to it.
  if (auto err = kadrune_platform::CheckFileNames(
          words.files, words.files.size() == 2 ? std::span<const char* const>(kInAndOut) : kOutOnly)) {
    return err;
  }
  if (options.demo && words.files.size() == 2) return "--demo renders the built-in phrase and takes no IN";
  // The names come last, in the same order as kadrune-host checks them once
  // it has the plug-in's parameters.
  const std::vector<kadrune_platform::ParameterEntry> parameters = EngineParameters();
  // A name given twice stays twice, in command-line order, so the later value is also the later
  // SetParam call.
  for (const auto& [name, valueText] : settings) {
    std::size_t index = 0;
    double value = 0.0;
    if (auto err = kadrune_platform::ResolveSetting(parameters, name, valueText, index, value)) return err;
    options.settings.emplace_back(static_cast<vrindles::WParam>(index), value);
  }
  // OUT is the last word: "a.wav b.wav" reads a.wav and writes b.wav, while "b.wav" alone leaves
  // input empty, which selects the phrase.
  options.output = words.files.back();
  options.input = words.files.size() == 2 ? words.files.front() : std::string();
  return std::nullopt;
}

int RunRenderCommand(const std::vector<std::string>& args) {
  RenderOptions options;
  if (auto err = ParseRenderArgs(args, options)) return UsageError(*err);
  if (options.help) {
    std::printf("%s\n\n%s\n", kUsage, kOptionHelp);
    return kExitSuccess;
  }
  // One file name that exists is a recording whose OUT was forgotten, not a
  // place for the phrase.
  if (options.input.empty() && !options.demo && Exists(options.output)) {
    return UsageError("missing OUT.wav: '" + options.output +
                      "' exists, so it is not replaced by the built-in phrase; give IN and OUT, or add --demo to "
                      "render the phrase into it");
  }
  // Comes before Create, so a clash between IN and OUT ends the command before a replacement is
  // prepared.
  if (std::string err = kadrune_platform::CheckDistinctFiles({{"IN", options.input}, {"OUT", options.output}});
      !err.empty()) {
    return Failure(err);
  }
  // OUT's folder and kind are checked before anything is read or rendered.
  kadrune_platform::ReplacementFile out;
  if (std::string err = out.Create(options.output); !err.empty()) return Failure(err);

  std::unique_ptr<kadrune_platform::FrameSource> source;
  double sampleRate = kDemoSampleRate;
  if (options.input.empty()) {
    source = std::make_unique<DemoPhrase>(kDemoSampleRate, options.bpm);
  } else {
    auto reader = std::make_unique<kadrune_platform::AudioReader>();
    if (std::string err = reader->Open(options.input); !err.empty()) return Failure(err);
    // Read before the move below, which leaves reader null.
    sampleRate = reader->SampleRate();
    source = std::move(reader);
  }
  if (auto err = kadrune_platform::CheckSampleRate(sampleRate)) return Failure("'" + options.input + "': " + *err);

  kadrune_platform::WavFloatWriter writer;
  // The bound is needed before the first sample, because Open has to settle on WAV or RF64. A
  // two-channel float frame takes 8 bytes, so 4 GiB is reached after 536,870,912 frames, about 3.1
  // hours at 48 kHz.
  const std::int64_t mostFrames =
      kadrune_platform::MostOutputFrames(source->ExpectedFrames(), options.tailSeconds, sampleRate);
  if (std::string err = writer.Open(out.Descriptor(), sampleRate, options.output, mostFrames); !err.empty()) {
    return Failure(err);
  }

  // The engine holds tens of megabytes of rings: keep it off the stack.
  auto engine = std::make_unique<vrindles::VrindlesEngine>();
  engine->Init(sampleRate, options.blockSize);
  const auto block = static_cast<std::size_t>(options.blockSize);
  std::vector<float> inL(block), inR(block), outL(block), outR(block);
  // The renderer works in double and the engine in float, so each block is converted both ways
  // through buffers allocated once. They hold blockSize frames, so n must not exceed that; a
  // shorter block uses only their start. Everything is captured by reference and must outlive
  // RenderOffline.
  const kadrune_platform::BlockProcessor process = [&](const double* l, const double* r, double* ol, double* orr,
                                                       std::size_t n, double beat) {
    for (std::size_t i = 0; i < n; ++i) {
      inL[i] = static_cast<float>(l[i]);
      inR[i] = static_cast<float>(r[i]);
    }
    {
      // Parameters, tempo and position before every block, as a host gives them.
      kadrune_platform::ScopedFlushDenormals ftz;
      // The inner braces limit denormal flushing to the engine calls; the conversions around them
      // run in the usual floating-point mode.
      for (const auto& [param, value] : options.settings) engine->SetParam(param, value);
      engine->SetTempo(options.bpm);
      engine->SetHostBeatPosition(beat);
      engine->Process(inL.data(), inR.data(), outL.data(), outR.data(), static_cast<int>(n));
    }
    for (std::size_t i = 0; i < n; ++i) {
      ol[i] = outL[i];
      orr[i] = outR[i];
    }
    // An empty string means success, as with the other calls here that return an error text.
    return std::string();
  };

  kadrune_platform::OfflineRenderSettings settings;
  settings.sampleRate = sampleRate;
  settings.blockSize = options.blockSize;
  settings.tempo = options.bpm;
  settings.tailSeconds = options.tailSeconds;
  // The settings never change during the render: what the engine holds
  // before the first block is what it plays with.
  for (const auto& [param, value] : options.settings) engine->SetParam(param, value);
  engine->SetTempo(options.bpm);
  // Asked only after the parameters and tempo are set, since the answer depends on them. The tail
  // ends after this delay plus one second of quiet: a delay of 2 s needs 3 s below -90 dBFS.
  settings.copyDelaySeconds = engine->LongestCopyDelaySeconds();
  kadrune_platform::OfflineRenderResult result;
  kadrune_platform::ProgressLine progress("kadrune");
  if (std::string err = kadrune_platform::RenderOffline(*source, writer, settings, process, result, &progress);
      !err.empty()) {
    return Failure(err);
  }
  progress.Finish();
  // Returns before Commit, so an input without frames does not replace OUT.
  if (result.inputFrames == 0) return Failure("'" + options.input + "' holds no audio: not one frame could be read");
  const std::int64_t expected = source->ExpectedFrames();
  // A short input is only a warning: with 48000 frames announced and 47000 read, those 47000 are
  // kept and the exit code is still success.
  if (expected > result.inputFrames) {
    std::fprintf(stderr, "kadrune: warning: '%s' ends after %lld of the %lld frames its header announces; the %lld "
                 "frames read were rendered\n",
                 options.input.c_str(), static_cast<long long>(result.inputFrames), static_cast<long long>(expected),
                 static_cast<long long>(result.inputFrames));
  }
  // Close must succeed before Commit, or a file whose writing failed at the last step could take
  // OUT's name.
  if (std::string err = writer.Close(); !err.empty()) return Failure(err);
  if (std::string err = out.Commit(); !err.empty()) return Failure(err);
  // Standard output gets the path only once OUT is in place; warnings and errors go to stderr.
  std::printf("%s\n", options.output.c_str());
  return kExitSuccess;
}

// Help is recognised here only as the first word; after "render" the option parser handles it.
int RunKadruneCommand(const std::vector<std::string>& args) {
  if (!args.empty() && (args.front() == "--help" || args.front() == "-h" || args.front() == "help")) {
    std::printf("%s\n\n%s\n", kUsage, kOptionHelp);
    return kExitSuccess;
  }
  if (args.empty()) return UsageError("missing command");
  if (args.front() != "render") return UsageError("unknown command '" + args.front() + "'");
  // args is not empty at this point, so begin() + 1 is valid; "render" alone passes on an empty
  // list.
  return RunRenderCommand(std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace kadrune_cli
