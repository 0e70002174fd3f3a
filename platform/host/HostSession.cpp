/*
 * Runs the three commands of a small plug-in host: rendering a sound file through the plug-in,
 * listing what the plug-in offers, and opening its editor for a moment. RunHostCommand reads the
 * words into SessionOptions and hands them to RenderSession, RunInfo or RunEditor, each of which
 * opens the library and unit through OpenUnit. Helpers return a string, empty for success, or a
 * CommandError whose exit code Report turns into the process result and the message on stderr. A
 * render applies preset, state chunk and settings in that order, so a later source overrides an
 * earlier one. Output goes into ReplacementFile objects that are committed after the render and
 * the saved state are complete.
 */
#include "HostSession.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "AudioFile.h"
#include "OfflineRender.h"
#include "OutputFile.h"
#include "ParamLabels.h"
#include "VrindlesEngine.h"

namespace kadrune_host {

namespace {

using kadrune_platform::CommandError;
using kadrune_platform::kExitFailure;
using kadrune_platform::kExitSuccess;
using kadrune_platform::kExitUsage;

// 0x10000000 is 268435456 bytes, twice kMaxBlobBytes. A chunk whose loop is somewhat over the
// plug-in's limit can therefore still be read and described by InspectStateFile, instead of being
// turned away as too large a file.
constexpr std::size_t kMaxStateFileBytes = 0x10000000;  // far above any chunk the plug-in writes

// Goes to stderr after a usage error and to stdout, followed by kOptionHelp, when help is asked
// for.
constexpr const char* kUsage =
    "usage: kadrune-host render IN OUT.wav [OPTIONS]\n"
    "       kadrune-host info [--plugin PATH] [--entry]\n"
    "       kadrune-host editor [--plugin PATH] [--entry] [--snapshot OUT.png]";

// The ranges and defaults in this text are typed by hand. A change to the limits in
// RenderCommandLine.h, such as kFastestTempo or kLargestBlock, has to be repeated here.
constexpr const char* kOptionHelp =
    "render plays IN (any audio file libsndfile reads, mono or stereo) through the plug-in into\n"
    "OUT.wav, a 32-bit float WAV at the input's sample rate (RF64 when it could pass 4 GiB),\n"
    "followed by the effect's tail; OUT and the state file are replaced only when the render has\n"
    "finished. info lists the component, its parameters with their ranges and labels, and its\n"
    "factory presets. editor opens the editor in a window for half a second.\n"
    "\n"
    "render options:\n"
    "  --set \"NAME=VALUE\"  a parameter by its name, as a plain value or a label (\"MODE=LOOPS\",\n"
    "                      \"Sync=ON\"); may be given more than once\n"
    "  --preset NAME       recall a factory preset first\n"
    "  --load-state FILE   restore a saved state chunk after the preset\n"
    "  --state-name NAME   the preset name saved with that state (its preset is recalled first)\n"
    "  --save-state FILE   save the state chunk after the render\n"
    "  --tempo BPM         the host tempo, 20 to 999 (default 120)\n"
    "  --start-beat BEATS  the beat position of the first frame, 0 or more (default 0)\n"
    "  --no-host-time      give the plug-in no tempo or beat position\n"
    "  --block N           frames per render call, 1 to 1048576 (default 512)\n"
    "  --tail SECONDS      the longest tail after the input, 0 to 3600 (default 30); it ends once\n"
    "                      the output has stayed below -90 dBFS since IN ended for a second more\n"
    "                      than the longest the settings let an echo or repeat come late;\n"
    "                      0: as long as IN\n"
    "editor options:\n"
    "  --snapshot OUT.png  write a picture of the editor as its window shows it\n"
    "every command:\n"
    "  --plugin PATH       the plug-in library (default: the one the build made)\n"
    "  --entry             open the component through its classic entry, not its factory\n"
    "  --help              this text";

constexpr kadrune_platform::OptionSpec kPluginOption{"--plugin", true, false, "a file name"};
constexpr kadrune_platform::OptionSpec kEntryOption{"--entry", false, false};
// The array size must equal the number of rows. Too many rows fail to compile, but a size larger
// than the rows adds entries with a null name. "--set" is the one repeatable option; a second
// "--tempo", for example, is a usage error.
constexpr std::array<kadrune_platform::OptionSpec, 12> kRenderOptions{{
    {"--set", true, true, "NAME=VALUE"},
    {"--tempo", true, false, "a number of BPM"},
    {"--block", true, false, "a number of frames"},
    {"--tail", true, false, "a number of seconds"},
    kPluginOption,
    kEntryOption,
    {"--preset", true, false, "a preset's name"},
    {"--load-state", true, false, "a file name"},
    // An empty name is a state saved without one.
    {"--state-name", true, false, "a preset's name", true},
    {"--save-state", true, false, "a file name"},
    {"--start-beat", true, false, "a number of beats"},
    {"--no-host-time", false, false},
}};
constexpr std::array<kadrune_platform::OptionSpec, 2> kInfoOptions{{kPluginOption, kEntryOption}};
constexpr std::array<kadrune_platform::OptionSpec, 3> kEditorOptions{
    {kPluginOption, kEntryOption, {"--snapshot", true, false, "a file name"}}};
// The roles of the two file names by position, so that an empty second name is reported as
// "OUT.wav".
constexpr std::array<const char*, 2> kInAndOut{"IN", "OUT.wav"};

std::string StatusText(KAUStatus status) { return "status " + std::to_string(status); }

// Failure gives exit code 1 and UsageError gives 2. The choice also decides the output, because
// Report adds the usage text for code 2 alone.
CommandError Failure(std::string message) { return {kExitFailure, std::move(message)}; }
CommandError UsageError(std::string message) { return {kExitUsage, std::move(message)}; }

// A warning does not touch the exit code: the command goes on and can still succeed.
void Warn(const std::string& message) { std::fprintf(stderr, "kadrune-host: warning: %s\n", message.c_str()); }

// Keeps a unit together with the library it was opened from. The struct can be neither copied nor
// moved, since its members are unique pointers and it declares a destructor, so OpenUnit fills one
// that the caller owns.
struct OpenedUnit {
  std::unique_ptr<PluginLibrary> library;
  std::unique_ptr<HostedUnit> unit;
  ~OpenedUnit() {
    unit.reset();  // the unit's code lives in the library
    library.reset();
  }
};

// Returns an empty string on success, and only then may a caller dereference opened.unit. After a
// failure the library may be loaded with no unit; the destructor copes with that, as resetting an
// empty pointer does nothing.
std::string OpenUnit(const SessionOptions& options, OpenedUnit& opened) {
  std::string path = options.pluginPath.empty() ? DefaultPluginPath() : options.pluginPath;
  if (path.empty()) return "no plug-in library given (--plugin PATH)";
  // The loader searches the library path for a name without a slash; the
  // user means the file of that name here.
  if (path.find('/') == std::string::npos) path = "./" + path;
  std::string error;
  opened.library = PluginLibrary::Load(path, options.componentName, error);
  if (!opened.library) return error;
  // The unit is opened from the library object that `opened` already owns, so the two stay alive
  // together however the caller leaves.
  opened.unit = HostedUnit::Open(*opened.library,
                                 options.useEntry ? HostedUnit::Route::kEntry : HostedUnit::Route::kFactory, error);
  if (!opened.unit) return error;
  return {};
}

// ---- The state chunk as the plug-in reads it --------------------------------
//
// The host only sees that a restore failed; these rules repeat the plug-in's
// reader so that the user learns why. They must follow the plug-in's format.

constexpr std::size_t kMinChunkBytes = 216;
// 27 values of 8 bytes make 216, the same as kMinChunkBytes: the shortest file that is looked into
// is exactly an old chunk of 27 values.
constexpr std::size_t kOldShortChunkBytes = 27 * 8;
// With the 8 bytes of tag and count, the smallest tagged chunk takes 8 + 35 * 8 = 288 bytes.
constexpr std::uint32_t kMinTaggedCount = 35;
constexpr std::uint32_t kMaxBlobBytes = 134217728;

// The parameter type accepts only an array of five characters, so a tag literal of another length
// does not compile. The first character lands in the top byte: "KDR2" gives 0x4B445232. The casts
// to unsigned char keep a negative char from filling the upper bits.
constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3]));
}
constexpr std::uint32_t kTagParams = FourCC("KDR2");
constexpr std::uint32_t kTagFrozen = FourCC("KDS1");

// Reads the lowest byte first, so the tag "KDR2" stands in the file as the bytes "2RDK". The
// function does not check the range: the caller must know that at + 4 is within the size. Each
// byte is widened before its shift, so the top one is not shifted into an int's sign bit.
std::uint32_t ReadU32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

// Returns the parameter's id, not its place in the vector, or -1 when no parameter has that name.
// InspectStateFile also uses the id as the position of the value in a chunk, so ids have to follow
// the chunk's order.
int ParameterIndex(const std::vector<ParameterInfo>& parameters, const char* name) {
  for (const ParameterInfo& p : parameters) {
    if (p.name == name) return static_cast<int>(p.id);
  }
  return -1;
}

// Names a chunk value for a message. A position that no parameter's id matches is counted from one
// for the reader: index 40 becomes "number 41".
std::string ValueName(const std::vector<ParameterInfo>& parameters, std::size_t index) {
  for (const ParameterInfo& p : parameters) {
    if (p.id == index) return "\"" + p.name + "\"";
  }
  return "number " + std::to_string(index + 1);
}

// Whether the frozen-loop section of a saved chunk holds a loop.
bool ChunkHoldsLoop(const std::vector<std::uint8_t>& bytes, const std::vector<ParameterInfo>& parameters) {
  const StateFileReport report = InspectStateFile(bytes, parameters);
  // Damage to the loop does not count as a refusal of the chunk, so loopDamage has to be tested as
  // well as refusal.
  return report.refusal.empty() && report.carriesLoop && report.loopDamage.empty();
}

// Whether the plug-in took the loop of the chunk it just loaded: the loop it
// would save now, asked for with "Save Frozen Audio" on for the moment.
bool PlugInHoldsLoadedLoop(HostedUnit& unit, const std::vector<ParameterInfo>& parameters) {
  const int save = ParameterIndex(parameters, "Save Frozen Audio");
  // Without such a parameter the 1.0 stands for "already on", and nothing is switched or put back.
  const double previous = save >= 0 ? unit.GetParameter(static_cast<std::uint32_t>(save)) : 1.0;
  // Written as !(previous > 0.5) rather than previous <= 0.5, so that a value that is not a number
  // counts as off.
  if (save >= 0 && !(previous > 0.5)) unit.SetParameter(static_cast<std::uint32_t>(save), 1.0);
  SavedState saved;
  const bool ok = unit.SaveState(saved) == kKAUNoErr && saved.hasData;
  // The old value is put back whether or not the save worked, and before the result is judged, so
  // this question leaves the user's setting as it was.
  if (save >= 0 && !(previous > 0.5)) unit.SetParameter(static_cast<std::uint32_t>(save), previous);
  return ok && ChunkHoldsLoop(saved.data, parameters);
}

// Loads the chunk and explains the outcome. It returns an error if the file cannot be read or the
// plug-in refuses it; a damaged loop or an untagged chunk gives a warning, and the load still
// counts as done.
std::string LoadStateFile(HostedUnit& unit, const SessionOptions& options) {
  SavedState state;
  if (std::string err = ReadFileBytes(options.loadState, state.data, kMaxStateFileBytes); !err.empty()) return err;
  const std::vector<ParameterInfo> parameters = unit.Parameters();
  // The report is made before the restore but does not decide it. RestoreState has the last word,
  // and report.refusal serves to explain a failure that the plug-in has already returned.
  const StateFileReport report = InspectStateFile(state.data, parameters);
  // The file holds nothing but the data chunk, as RenderSession writes it. The identity that goes
  // with a state is therefore filled in from the opened component, and the name comes from
  // "--state-name".
  const KAUComponentDescription desc = unit.Description();
  state.version = static_cast<std::int32_t>(desc.version);
  state.type = desc.componentType;
  state.subtype = desc.componentSubType;
  state.manufacturer = desc.componentManufacturer;
  state.name = options.stateName;
  state.hasData = true;
  if (const KAUStatus s = unit.RestoreState(state); s != kKAUNoErr) {
    const std::string why = report.refusal.empty() ? "the plug-in did not accept it (" + StatusText(s) + ")" : report.refusal;
    return "the state in '" + options.loadState + "' was refused: " + why;
  }
  // An untagged file of 300 bytes, for instance, is read as 29 values in 232 bytes. Unless the
  // rest forms a well-framed section, the warning adds that 68 bytes were ignored.
  if (report.untaggedValues > 0) {
    std::string what = "'" + options.loadState + "' has no state format tag: it was read as an old chunk of " +
                       std::to_string(report.untaggedValues) + " values without the tag, with \"Repeat Engine\" OFF" +
                       " and the later parameters at their defaults";
    if (report.ignoredBytes > 0) {
      what += "; the " + std::to_string(report.ignoredBytes) + " bytes after them were ignored";
    }
    Warn(what);
  }
  // Damage seen in the file itself is reported first. Otherwise the plug-in is asked, which costs
  // a complete save, and only when the chunk's "Loop Freeze" value is on. The two branches exclude
  // each other, so one loop gives at most one warning.
  if (report.carriesLoop && !report.loopDamage.empty()) {
    Warn("the frozen loop in '" + options.loadState + "' is damaged (" + report.loopDamage +
         ") and was not loaded; its parameters were");
  } else if (report.carriesLoop && report.loopFreeze && !PlugInHoldsLoadedLoop(unit, parameters)) {
    Warn("the frozen loop in '" + options.loadState +
         "' is damaged (the plug-in refused its audio) and was not loaded; its parameters were");
  }
  return {};
}

// The longest wait for a delayed copy under the values the plug-in holds now,
// by the effect's own timing; the plug-in itself reports only an endless tail.
double LongestCopyDelaySeconds(const HostedUnit& unit, const SessionOptions& options) {
  const std::vector<ParameterInfo> parameters = unit.Parameters();
  std::array<double, vrindles::kNumParams> values{};
  // `values` follows the order of kSpecs while the plug-in is asked by id, so the two are matched
  // by name. A parameter the plug-in does not offer counts with its default.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int id = ParameterIndex(parameters, vrindles::kSpecs[i].name);
    values[i] = id >= 0 ? unit.GetParameter(static_cast<std::uint32_t>(id)) : vrindles::kSpecs[i].def;
  }
  // With "--no-host-time" the render passes no tempo to the plug-in, so the delay is worked out at
  // the default 120 BPM and a "--tempo" on the same command line has no influence on it.
  return vrindles::VrindlesEngine::LongestCopyDelaySeconds(
      values, options.hostTime ? options.tempo : kadrune_platform::kDefaultTempo);
}

}  // namespace

// The build may set the path through a macro. Without it the result is empty, and OpenUnit then
// asks for "--plugin".
std::string DefaultPluginPath() {
#ifdef KADRUNE_PLUGIN_LIBRARY
  return KADRUNE_PLUGIN_LIBRARY;
#else
  return {};
#endif
}

// Reads a whole file into memory. `out` is overwritten from the start, and on a read error it
// keeps the frames that came before it, so the returned string must be checked first.
std::string ReadHostAudio(const std::string& path, HostAudio& out) {
  kadrune_platform::AudioReader reader;
  if (std::string err = reader.Open(path); !err.empty()) return err;
  out.sampleRate = reader.SampleRate();
  out.channels = reader.Channels();
  out.left.clear();
  out.right.clear();
  constexpr std::size_t kBlock = 4096;
  std::vector<double> l(kBlock), r(kBlock);
  for (;;) {
    const std::size_t n = reader.Read(l.data(), r.data(), kBlock);
    out.left.insert(out.left.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(n));
    out.right.insert(out.right.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(n));
    // A short count means the end or an error, and reader.Error() afterwards tells which. 10000
    // frames arrive as 4096, 4096 and 1808; 8192 frames need a third call that returns 0.
    if (n < kBlock) break;
  }
  return reader.Error();
}

// Reads a regular file completely or returns an error line. `bytes` is left alone until the file
// has passed the checks, but after a failure during reading it has its full size and is only
// partly filled.
std::string ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the regular-file test
  // below then refuses it. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "cannot read '" + path + "': " + std::strerror(errno);
  struct stat st {};
  std::string err;
  // The test uses the open descriptor and not the path, so it describes the very file that is
  // read, even if the name is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    err = "cannot read '" + path + "': " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    err = "'" + path + "' is not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    // The limit comes before the resize, so a huge file does not lead to a huge allocation.
    err = "'" + path + "' is too large";
  } else {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      // A signal may interrupt a read before any byte has arrived; that is no failure, and the
      // same read is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A result of 0 before the expected size means that the file has shrunk since fstat, and
        // errno says nothing useful then.
        err = "cannot read '" + path + "': " + (n < 0 ? std::strerror(errno) : "it ended early");
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  return err;
}

std::string WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return kadrune_platform::WriteFileReplacing(path, bytes);
}

// Gives one entry for each parameter in the same order. ResolveSessionSettings and RunInfo depend
// on this, since they use an index into the entries as an index into the parameters.
std::vector<kadrune_platform::ParameterEntry> SessionParameters(const std::vector<ParameterInfo>& parameters) {
  std::vector<kadrune_platform::ParameterEntry> entries;
  for (const ParameterInfo& p : parameters) {
    kadrune_platform::ParameterEntry entry{p.name, p.min, p.max, p.def, p.stepped, p.valueStrings};
    if (entry.labels.empty() && p.stepped) {
      for (int i = 0; i < vrindles::kNumParams; ++i) {
        if (p.name != vrindles::kSpecs[static_cast<std::size_t>(i)].name) continue;
        const auto names = vrindles::ParameterLabels(i);
        // Label i stands for min + i, so the names are taken only if there is exactly one for each
        // step: a range of 0 to 2 needs three. With any other count the entry stays without
        // labels.
        if (!names.empty() && static_cast<double>(names.size()) == p.max - p.min + 1.0) {
          for (const char* name : names) entry.labels.emplace_back(name);
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Walks a chunk from front to back: an optional 8-byte head of tag and count, the values as
// doubles, then an optional section of tag, version, length and loop data. A set `refusal` means
// the parameters cannot be read and ends the walk; a set `loopDamage` concerns the section alone
// and leaves the parameters valid.
StateFileReport InspectStateFile(const std::vector<std::uint8_t>& bytes, const std::vector<ParameterInfo>& parameters) {
  StateFileReport report;
  const std::size_t size = bytes.size();
  // This test also makes the reads at offsets 0 and 4 below valid.
  if (size < kMinChunkBytes) {
    report.refusal = "it is too short: " + std::to_string(size) + " bytes, where a state holds at least " +
                     std::to_string(kMinChunkBytes);
    return report;
  }
  std::size_t valuesStart = 0;
  std::uint64_t count = 0;
  if (ReadU32(bytes, 0) == kTagParams) {
    valuesStart = 8;
    count = ReadU32(bytes, 4);
    if (count < kMinTaggedCount) {
      report.refusal = "it gives the wrong count of parameter values: " + std::to_string(count) +
                       ", where at least " + std::to_string(kMinTaggedCount) + " are needed";
      return report;
    }
    // `count` is 64 bits wide, so 8 * count cannot overflow for any 32-bit count in a file. In a
    // file of 300 bytes a count of 40 needs 320 of the 292 bytes after the head, and the message
    // says that 36 fit.
    if (8 * count > size - valuesStart) {
      report.refusal = "it gives the wrong count of parameter values: " + std::to_string(count) +
                       ", but only " + std::to_string((size - valuesStart) / 8) + " fit in the file";
      return report;
    }
  } else {
    // Older chunks carry no tag and no count; so does any file that is not a
    // state at all, which the plug-in reads the same way.
    count = size == kOldShortChunkBytes ? 27 : 29;
    report.untaggedValues = static_cast<int>(count);
  }
  std::vector<double> values;
  // Values beyond the parameters known here are neither read nor checked, yet they still count
  // towards `pos` below, so a chunk with more values keeps its section in the right place.
  for (std::uint64_t i = 0; i < count && i < static_cast<std::uint64_t>(vrindles::kNumParams); ++i) {
    const std::size_t at = valuesStart + 8 * static_cast<std::size_t>(i);
    // Only an untagged chunk can end up here, as a tagged count has already been held against the
    // size. For an untagged file of 220 bytes the message says that 29 are needed and 27 are
    // there.
    if (at + 8 > size) {
      report.refusal = "it ends inside its parameter values: " + std::to_string(count) + " are needed, " +
                       std::to_string((size - valuesStart) / 8) + " are there";
      return report;
    }
    double v = 0.0;
    // Copying the bytes is the well-defined way to get a double out of a byte buffer; reading
    // through a cast pointer would break the aliasing rules.
    std::memcpy(&v, bytes.data() + at, sizeof v);
    if (!std::isfinite(v)) {
      report.refusal = "the value of " + ValueName(parameters, static_cast<std::size_t>(i)) + " is " +
                       (std::isnan(v) ? "not a number" : "infinite");
      return report;
    }
    values.push_back(v);
  }
  const int freeze = ParameterIndex(parameters, "Loop Freeze");
  // The id is compared with the number of values actually read, so a parameter that an old,
  // shorter chunk lacks counts as off instead of being read past the end.
  report.loopFreeze = freeze >= 0 && static_cast<std::size_t>(freeze) < values.size() &&
                      values[static_cast<std::size_t>(freeze)] > 0.5;
  // For a tagged chunk of 35 values this is 8 + 280 = 288. A chunk that ends right here has no
  // loop section, and the report is complete.
  const std::size_t pos = valuesStart + 8 * static_cast<std::size_t>(count);
  if (pos >= size) return report;
  // The section's head takes 12 bytes, and its length must cover precisely what follows. With pos
  // at 288 in a file of 400 bytes, the length has to be 100. The size test stands first because it
  // makes the read at pos + 8 valid.
  const bool framed = pos + 12 <= size && ReadU32(bytes, pos + 8) == size - (pos + 12);
  const std::uint32_t n = pos + 12 <= size ? ReadU32(bytes, pos + 8) : 0;
  if (framed && n == 0) return report;  // a section with no loop
  if (!framed && report.untaggedValues > 0) {
    // Old chunks ended with their values; what follows is no loop but
    // bytes the plug-in skips.
    report.ignoredBytes = size - pos;
    return report;
  }
  report.carriesLoop = true;
  // The order matters: `framed` guarantees that the 12 bytes of the head exist, which the reads at
  // pos and pos + 4 need. The first fault found is the one reported.
  if (!framed) {
    report.loopDamage = "its section gives a length that does not match the bytes after it";
  } else if (ReadU32(bytes, pos) != kTagFrozen) {
    report.loopDamage = "its section has no frozen-loop tag";
  } else if (ReadU32(bytes, pos + 4) != 1) {
    report.loopDamage = "its section has version " + std::to_string(ReadU32(bytes, pos + 4)) + ", not 1";
  } else if (n > kMaxBlobBytes) {
    report.loopDamage = "its loop is larger than any the plug-in keeps";
  }
  return report;
}

namespace {

// An unknown preset is a mistake in the command's words, hence exit code 2, and the message lists
// the names that would have worked.
CommandError UnknownPreset(const HostedUnit& unit, const std::string& name) {
  return UsageError("no factory preset is named \"" + name +
                    "\"; valid names: " + kadrune_platform::QuotedList(unit.FactoryPresets()));
}

// The --set words against the plug-in's parameters: each one's parameter (an
// index into `parameters`) and plain value, or a usage error.
CommandError ResolveSessionSettings(const std::vector<ParameterInfo>& parameters, const SessionOptions& options,
                                    std::vector<std::pair<std::size_t, double>>& resolved) {
  const std::vector<kadrune_platform::ParameterEntry> entries = SessionParameters(parameters);
  // Settings stay in the order of the command line. A name given twice is resolved twice, and the
  // later value wins when they are applied.
  for (const auto& [name, valueText] : options.settings) {
    std::size_t index = 0;
    double value = 0.0;
    if (auto err = kadrune_platform::ResolveSetting(entries, name, valueText, index, value)) return UsageError(*err);
    // The index is a place in `parameters`, not an id; ApplySessionSettings looks up the id
    // through it.
    resolved.emplace_back(index, value);
  }
  // A default CommandError carries kExitFailure, so success has to be spelled out.
  return {kExitSuccess, {}};
}

// The words that name the plug-in's presets and parameters, checked against it.
CommandError CheckSessionWords(const HostedUnit& unit, const SessionOptions& options) {
  // This is a trial run that changes nothing in the unit. The resolved values are dropped, and
  // ApplySessionSettings works them out again when it sets them.
  if (!options.preset.empty() && unit.FindPreset(options.preset) < 0) return UnknownPreset(unit, options.preset);
  std::vector<std::pair<std::size_t, double>> resolved;
  return ResolveSessionSettings(unit.Parameters(), options, resolved);
}

}  // namespace

// Applies the preset, then the state file, then each "--set". Another order would let the preset
// or the state wipe out what the user set explicitly. It stops at the first failure, with the
// earlier steps still in effect.
CommandError ApplySessionSettings(HostedUnit& unit, const SessionOptions& options) {
  if (!options.preset.empty()) {
    const int number = unit.FindPreset(options.preset);
    if (number < 0) return UnknownPreset(unit, options.preset);
    if (const KAUStatus s = unit.RecallPreset(number); s != kKAUNoErr) {
      return Failure("the preset \"" + options.preset + "\" did not load (" + StatusText(s) + ")");
    }
  }
  if (!options.loadState.empty()) {
    if (std::string err = LoadStateFile(unit, options); !err.empty()) return Failure(err);
  }
  // Asked for after the preset and the state are in, so the settings are resolved against the
  // parameters as the plug-in reports them at that point.
  const std::vector<ParameterInfo> params = unit.Parameters();
  std::vector<std::pair<std::size_t, double>> resolved;
  // All settings are resolved before the first is set, so one bad word does not leave half of them
  // applied.
  if (CommandError err = ResolveSessionSettings(params, options, resolved); err.exitCode != kExitSuccess) return err;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    const auto [index, value] = resolved[i];
    if (const KAUStatus s = unit.SetParameter(params[index].id, value); s != kKAUNoErr) {
      // `resolved` has one element for each setting in the same order, so the same i finds the
      // name the user typed.
      return Failure("\"" + options.settings[i].first + "\" was refused (" + StatusText(s) + ")");
    }
  }
  return {kExitSuccess, {}};
}

// Does one complete render. Every early return comes before the first Commit until both outputs
// are complete, so a failed render replaces neither file.
CommandError RenderSession(const std::string& inPath, const std::string& outPath, const SessionOptions& options) {
  // Every word is checked before a file is looked at, as kadrune render does;
  // the parameter and preset names are the plug-in's, so it is opened first.
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return Failure(err);
  HostedUnit& unit = *opened.unit;
  if (CommandError err = CheckSessionWords(unit, options); err.exitCode != kExitSuccess) return err;
  if (std::string err = kadrune_platform::CheckDistinctFiles({{"IN", inPath},
                                                              {"OUT", outPath},
                                                              {"the state file to load", options.loadState},
                                                              {"the state file to save", options.saveState}});
      !err.empty()) {
    return Failure(err);
  }
  // The files to write are checked, and made, before anything is read or rendered.
  kadrune_platform::ReplacementFile out;
  if (std::string err = out.Create(outPath); !err.empty()) return Failure(err);
  kadrune_platform::ReplacementFile stateOut;
  if (!options.saveState.empty()) {
    if (std::string err = stateOut.Create(options.saveState); !err.empty()) return Failure(err);
  }
  kadrune_platform::AudioReader reader;
  if (std::string err = reader.Open(inPath); !err.empty()) return Failure(err);
  if (auto err = kadrune_platform::CheckSampleRate(reader.SampleRate())) return Failure("'" + inPath + "': " + *err);

  // Rate, layout and block size are handed over before Initialize. The output has two channels
  // even for mono input, matching the two output buffers that `process` passes on.
  if (KAUStatus s = unit.SetSampleRate(reader.SampleRate()); s != kKAUNoErr) {
    return Failure("sample rate refused (" + StatusText(s) + ")");
  }
  if (KAUStatus s = unit.SetChannels(static_cast<std::uint32_t>(reader.Channels()), 2); s != kKAUNoErr) {
    return Failure("channel layout refused (" + StatusText(s) + ")");
  }
  if (KAUStatus s = unit.SetMaximumFrames(static_cast<std::uint32_t>(options.blockSize)); s != kKAUNoErr) {
    return Failure("block size refused (" + StatusText(s) + ")");
  }
  if (KAUStatus s = unit.Initialize(); s != kKAUNoErr) return Failure("initialisation failed (" + StatusText(s) + ")");
  if (CommandError err = ApplySessionSettings(unit, options); err.exitCode != kExitSuccess) return err;
  if (KAUStatus s = unit.Reset(); s != kKAUNoErr) return Failure("reset failed (" + StatusText(s) + ")");

  kadrune_platform::WavFloatWriter writer;
  // The length is not known yet, because the tail ends by level, so the writer gets an upper bound
  // to choose between WAV and RF64 before the first frame is written.
  const std::int64_t mostFrames =
      kadrune_platform::MostOutputFrames(reader.ExpectedFrames(), options.tailSeconds, reader.SampleRate());
  if (std::string err = writer.Open(out.Descriptor(), reader.SampleRate(), outPath, mostFrames); !err.empty()) {
    return Failure(err);
  }
  std::int64_t rendered = 0;
  // Called for each block; an empty string means success. The lambda holds references to locals of
  // this function and must not be kept beyond it.
  const kadrune_platform::BlockProcessor process = [&](const double* l, const double* r, double* ol, double* orr,
                                                       std::size_t n, double beat) {
    HostedUnit::TimeInfo time;
    time.hasTime = options.hostTime;
    time.tempo = options.tempo;
    time.beat = beat;
    const KAUStatus s = unit.Render(l, r, ol, orr, static_cast<std::uint32_t>(n), time);
    // `rendered` still counts the blocks before this one, so the message gives the first frame of
    // the failing block: 1024 if the third block of 512 fails.
    if (s != kKAUNoErr) return "render failed at frame " + std::to_string(rendered) + " (" + StatusText(s) + ")";
    rendered += static_cast<std::int64_t>(n);
    // Both returns of the lambda must have the same type for it to be deduced, so a plain "" would
    // not compile here.
    return std::string();
  };
  kadrune_platform::OfflineRenderSettings settings;
  settings.sampleRate = reader.SampleRate();
  settings.blockSize = options.blockSize;
  settings.tempo = options.tempo;
  settings.startBeat = options.startBeat;
  settings.tailSeconds = options.tailSeconds;
  // Reads the values the plug-in holds, so it must come after ApplySessionSettings. A delay worked
  // out from earlier values could end the tail before a late echo is heard.
  settings.copyDelaySeconds = LongestCopyDelaySeconds(unit, options);
  kadrune_platform::OfflineRenderResult result;
  kadrune_platform::ProgressLine progress("kadrune-host");
  if (std::string err = kadrune_platform::RenderOffline(reader, writer, settings, process, result, &progress);
      !err.empty()) {
    return Failure(err);
  }
  progress.Finish();
  // Checked by the frames really read, not by the header, and before any Commit, so an existing
  // OUT is kept.
  if (result.inputFrames == 0) return Failure("'" + inPath + "' holds no audio: not one frame could be read");
  // A truncated input is still worth rendering, so it gives a warning and no failure: for example
  // 30000 frames read where the header announces 48000.
  if (reader.ExpectedFrames() > result.inputFrames) {
    Warn("'" + inPath + "' ends after " + std::to_string(result.inputFrames) + " of the " +
         std::to_string(reader.ExpectedFrames()) + " frames its header announces; the " +
         std::to_string(result.inputFrames) + " frames read were rendered");
  }
  // The writer is closed before Commit, so an error in finishing the file is noticed while the old
  // OUT is still in place.
  if (std::string err = writer.Close(); !err.empty()) return Failure(err);
  if (!options.saveState.empty()) {
    SavedState state;
    // Taken after the last block, so the chunk describes the plug-in as the render left it, not as
    // the settings began it. A good status without data counts as a failure too.
    if (KAUStatus s = unit.SaveState(state); s != kKAUNoErr || !state.hasData) {
      return Failure("the state could not be saved");
    }
    if (std::string err = stateOut.WriteAll(state.data); !err.empty()) return Failure(err);
  }
  // Both files are complete before either replaces anything; when the second
  // cannot follow the first, the message says which one was written.
  const bool savesState = !options.saveState.empty();
  if (std::string err = out.Commit(); !err.empty()) {
    return Failure(savesState ? err + "; the state file '" + options.saveState + "' was not written" : err);
  }
  if (savesState) {
    if (std::string err = stateOut.Commit(); !err.empty()) {
      // Committed() separates two cases: the state file was put in place and a later step failed,
      // or it was not replaced at all. The message must not deny a file that is there.
      return Failure("wrote '" + outPath + "'" + (stateOut.Committed() ? "; " : ", but not the state file: ") + err);
    }
  }
  unit.Uninitialize();
  return {kExitSuccess, {}};
}

// For callers that need only the message: empty means success, and the difference between usage
// error and failure is lost.
std::string RunRenderSession(const std::string& inPath, const std::string& outPath, const SessionOptions& options) {
  return RenderSession(inPath, outPath, options).message;
}

namespace {

// A mistake in the words is followed by the usage, as in kadrune render.
int Report(const CommandError& error) {
  // Success prints nothing, so a caller can pass any CommandError through here and return the
  // result.
  if (error.exitCode == kExitSuccess) return kExitSuccess;
  std::fprintf(stderr, "kadrune-host: %s\n", error.message.c_str());
  if (error.exitCode == kExitUsage) std::fprintf(stderr, "%s\n", kUsage);
  return error.exitCode;
}

// Lists the component without calling Initialize; an opened unit is enough for the queries made
// here.
int RunInfo(const SessionOptions& options) {
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return Report(Failure(err));
  HostedUnit& unit = *opened.unit;
  const KAUComponentDescription d = unit.Description();
  // The reverse of FourCC: the top byte becomes the first character, so 0x4B445232 prints as
  // "KDR2".
  auto code = [](std::uint32_t v) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    return s;
  };
  // The version is packed as 16, 8 and 8 bits: 0x00010203 prints as 1.2.3.
  std::printf("component %s %s %s version %u.%u.%u\n", code(d.componentType).c_str(), code(d.componentSubType).c_str(),
              code(d.componentManufacturer).c_str(), d.version >> 16, (d.version >> 8) & 0xFF, d.version & 0xFF);
  std::printf("latency %g s, tail %g s\n", unit.LatencySeconds(), unit.TailSeconds());
  const std::vector<ParameterInfo> params = unit.Parameters();
  const std::vector<kadrune_platform::ParameterEntry> entries = SessionParameters(params);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Prints the parameter's id, whereas the presets below are numbered by their place in the
    // list.
    std::printf("param %2u \"%s\" %s\n", params[i].id, entries[i].name.c_str(),
                kadrune_platform::DescribeParameter(entries[i]).c_str());
  }
  const std::vector<std::string> presets = unit.FactoryPresets();
  for (std::size_t i = 0; i < presets.size(); ++i) std::printf("preset %2zu \"%s\"\n", i, presets[i].c_str());
  return kExitSuccess;
}

int RunEditor(const SessionOptions& options) {
  // The picture's file is checked, and made, before the editor opens.
  kadrune_platform::ReplacementFile snapshot;
  if (!options.snapshot.empty()) {
    if (std::string err = snapshot.Create(options.snapshot); !err.empty()) return Report(Failure(err));
  }
  OpenedUnit opened;
  if (std::string err = OpenUnit(options, opened); !err.empty()) return Report(Failure(err));
  HostedUnit& unit = *opened.unit;
  if (KAUStatus s = unit.Initialize(); s != kKAUNoErr) {
    return Report(Failure("initialisation failed (" + StatusText(s) + ")"));
  }
  void* view = unit.OpenEditor();
  if (view == nullptr) return Report(Failure("the plug-in gave no editor view"));
  bool timerRan = false;
  bool timerStopped = false;
  std::uint64_t ticks = 0;
  std::string snapshotError;
  {
    // A window shows the view for half a second of the run loop, with the
    // plug-in's idle timer every 20 ms as a host's run loop would give.
    EditorWindow window(view);
    // 25 rounds of 0.02 s make the half second.
    for (int i = 0; i < 25; ++i) {
      window.RunMainLoop(0.02);
      unit.RunIdleTimer();
    }
    // The timer and the tick count are read before Close, because afterwards the timer is expected
    // to have stopped.
    timerRan = window.FrameTimerRunning();
    ticks = window.RenderTicks();
    // An error is kept for later instead of returned here, so that the window and the editor are
    // first closed in the normal way.
    if (!options.snapshot.empty()) snapshotError = window.Snapshot(snapshot);
    window.Close();
    timerStopped = !window.FrameTimerRunning();
  }
  // The window is destroyed at the end of the block above, so the view is no longer shown when the
  // plug-in takes it back.
  unit.CloseEditor(view);
  // The findings are judged only after everything is closed. Any of them returns before the Commit
  // below, so a failed run does not replace an existing picture.
  if (!timerRan || ticks == 0) return Report(Failure("the editor view ran no frame timer in its window"));
  if (!timerStopped) return Report(Failure("the editor view kept its frame timer out of its window"));
  if (!snapshotError.empty()) return Report(Failure(snapshotError));
  if (!options.snapshot.empty()) {
    if (std::string err = snapshot.Commit(); !err.empty()) return Report(Failure(err));
  }
  std::printf("editor opened in a window: frame timer ran %llu frames; closed\n", static_cast<unsigned long long>(ticks));
  if (!options.snapshot.empty()) std::printf("%s\n", options.snapshot.c_str());
  return kExitSuccess;
}

// The options' words into SessionOptions; an error line for a bad value.
std::optional<std::string> ReadSessionOptions(const kadrune_platform::CommandWords& words, SessionOptions& options) {
  options.useEntry = words.Has("--entry");
  options.hostTime = !words.Has("--no-host-time");
  // An option that was not given leaves the default in SessionOptions. Asking for one that belongs
  // to another command does no harm: ReadCommandWords has refused it, so Value returns null.
  if (const std::string* v = words.Value("--plugin")) options.pluginPath = *v;
  if (const std::string* v = words.Value("--preset")) options.preset = *v;
  if (const std::string* v = words.Value("--load-state")) options.loadState = *v;
  if (const std::string* v = words.Value("--state-name")) options.stateName = *v;
  if (const std::string* v = words.Value("--save-state")) options.saveState = *v;
  if (const std::string* v = words.Value("--snapshot")) options.snapshot = *v;
  if (const std::string* v = words.Value("--tempo")) {
    if (auto err = kadrune_platform::ReadTempo(*v, options.tempo)) return err;
  }
  if (const std::string* v = words.Value("--block")) {
    if (auto err = kadrune_platform::ReadBlockSize(*v, options.blockSize)) return err;
  }
  if (const std::string* v = words.Value("--tail")) {
    if (auto err = kadrune_platform::ReadTailSeconds(*v, options.tailSeconds)) return err;
  }
  if (const std::string* v = words.Value("--start-beat")) {
    if (auto err = kadrune_platform::ReadStartBeat(*v, options.startBeat)) return err;
  }
  // Only the split into name and value happens here. Whether the name exists and the value fits is
  // decided once the plug-in is open.
  for (const std::string& setting : words.Values("--set")) {
    std::string name;
    std::string value;
    if (auto err = kadrune_platform::SplitSetting(setting, name, value)) return err;
    options.settings.emplace_back(name, value);
  }
  return std::nullopt;
}

}  // namespace

// Takes the words after the program's name and returns the exit code. Everything that can be
// judged without the plug-in is checked here, before any library is loaded.
int RunHostCommand(const std::vector<std::string>& args) {
  if (args.empty()) return Report(UsageError("missing command"));
  const std::string& command = args.front();
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s\n\n%s\n", kUsage, kOptionHelp);
    return kExitSuccess;
  }
  // A span lets one variable refer to tables of different lengths. The tables are constants of the
  // file, so the view stays valid.
  std::span<const kadrune_platform::OptionSpec> specs;
  if (command == "render") {
    specs = kRenderOptions;
  } else if (command == "info") {
    specs = kInfoOptions;
  } else if (command == "editor") {
    specs = kEditorOptions;
  } else {
    return Report(UsageError("unknown command '" + command + "'"));
  }
  kadrune_platform::CommandWords words;
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (auto err = kadrune_platform::ReadCommandWords(rest, specs, words)) return Report(UsageError(*err));
  // Comes before the values and file names are checked, so "render --tempo abc --help" shows the
  // help instead of complaining about the tempo.
  if (words.help) {
    std::printf("%s\n\n%s\n", kUsage, kOptionHelp);
    return kExitSuccess;
  }
  SessionOptions options;
  if (auto err = ReadSessionOptions(words, options)) return Report(UsageError(*err));
  if (command == "info") {
    if (!words.files.empty()) return Report(UsageError("info takes no file names"));
    return RunInfo(options);
  }
  if (command == "editor") {
    if (!words.files.empty()) return Report(UsageError("editor takes no file names"));
    return RunEditor(options);
  }
  if (words.files.empty()) return Report(UsageError("missing IN and OUT.wav"));
  if (words.files.size() == 1) return Report(UsageError("missing OUT.wav"));
  if (words.files.size() > 2) return Report(UsageError("too many file names"));
  // Each file is paired with the role at its position, so the count must already be known to be
  // two.
  if (auto err = kadrune_platform::CheckFileNames(words.files, kInAndOut)) return Report(UsageError(*err));
  // The path goes to stdout after a successful render only, while errors and warnings go to
  // stderr, so a script can use the output directly.
  if (int code = Report(RenderSession(words.files[0], words.files[1], options)); code != kExitSuccess) return code;
  std::printf("%s\n", words.files[1].c_str());
  return kExitSuccess;
}

}  // namespace kadrune_host
