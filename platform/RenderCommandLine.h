#pragma once

// What the two render commands (kadrune and kadrune-host) share on their
// command lines: the way words are read, the limits, the parameter settings
// and every message about them, so both refuse the same things the same way.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kadrune_platform {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the command was understood but could not be done
inline constexpr int kExitUsage = 2;    // the words of the command were wrong

inline constexpr double kLowestSampleRate = 1.0;
inline constexpr double kHighestSampleRate = 768000.0;
inline constexpr double kSlowestTempo = 20.0;
inline constexpr double kFastestTempo = 999.0;
inline constexpr double kDefaultTempo = 120.0;
inline constexpr int kLargestBlock = 1048576;
inline constexpr int kDefaultBlock = 512;
inline constexpr double kDefaultTailSeconds = 30.0;
inline constexpr double kLongestTailSeconds = 3600.0;

// A failed step: its message and the exit code it gives.
struct CommandError {
  int exitCode = kExitFailure;
  std::string message;
};

// An option a command accepts. A flag takes no value; only a repeatable
// option may be given more than once. An empty value is refused unless the
// option may take one; `valueName` says what the value should be.
struct OptionSpec {
  const char* name;
  bool takesValue;
  bool repeatable;
  const char* valueName = "a value";
  bool mayBeEmpty = false;
};

struct CommandWords {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> options;  // in order given; a flag has ""
  bool help = false;

  bool Has(const std::string& name) const;
  // The value of a single option, or null.
  const std::string* Value(const std::string& name) const;
  std::vector<std::string> Values(const std::string& name) const;
};

// Splits words into options and file names. "--help" or "-h" anywhere asks
// for the usage. Returns an error line for an unknown option, a missing value
// or a single option given twice.
std::optional<std::string> ReadCommandWords(const std::vector<std::string>& words, std::span<const OptionSpec> specs,
                                            CommandWords& out);

// Refuses an empty file name (an unset shell variable), naming its role:
// roles[i] is what files[i] stands for ("IN", "OUT.wav").
std::optional<std::string> CheckFileNames(const std::vector<std::string>& files, std::span<const char* const> roles);

// The checks of the values both commands take; each returns an error line.
// Numbers are plain decimals ("5", "-2.5", "1e3"): no white space, no
// hexadecimal, no "inf".
std::optional<std::string> ReadTempo(const std::string& text, double& bpm);
std::optional<std::string> ReadBlockSize(const std::string& text, int& frames);
std::optional<std::string> ReadTailSeconds(const std::string& text, double& seconds);
std::optional<std::string> ReadStartBeat(const std::string& text, double& beat);
std::optional<std::string> SplitSetting(const std::string& text, std::string& name, std::string& value);
// The sample rate of an input, checked once it is open.
std::optional<std::string> CheckSampleRate(double rate);

// One parameter as a command offers it: labels[i] stands for min + i.
struct ParameterEntry {
  std::string name;
  double min = 0.0;
  double max = 1.0;
  double def = 0.0;
  bool stepped = false;
  std::vector<std::string> labels;
};

// A setting "NAME=VALUE" against the parameters: the entry's index and the
// plain value (a number in range, a whole one for a stepped parameter, or one
// of the labels), else a line that says what is wrong (an unknown name lists
// the valid names).
std::optional<std::string> ResolveSetting(std::span<const ParameterEntry> parameters, const std::string& name,
                                          const std::string& valueText, std::size_t& index, double& value);

// "0 to 2 in whole steps, default 0 (TREM): 0 TREM, 1 REPEAT, 2 LOOPS"
std::string DescribeParameter(const ParameterEntry& parameter);

// "\"A\", \"B\", \"C\"", for messages that list names.
std::string QuotedList(std::span<const std::string> names);

std::string FormatNumber(double value);

// Runs a command's main work. An exception that left main would end the
// process without unwinding, so without the removal of an unfinished file and
// without a word of why: it is reported as "PROGRAM: out of memory" or
// "PROGRAM: internal error: ..." and the command fails.
int RunReportingExceptions(const char* program, const std::function<int()>& run);

}  // namespace kadrune_platform
