/*
 * Turns the words of a command line into checked options, file names and numbers, and writes the
 * messages that explain a refusal. ReadCommandWords sorts raw words by the caller's option table
 * without interpreting the values; the readers for tempo, block size, tail, start beat and
 * parameter settings then parse a value's text through the one strict number reader, ReadNumber.
 * Checks that return an optional string give nullopt for success and otherwise the message to
 * show. The number readers set their output only after the checks pass, so a default already there
 * survives a refusal.
 */
#include "RenderCommandLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace kadrune_platform {

namespace {

// A plain decimal number: an optional sign, digits with an optional point and
// an optional exponent, nothing before or after it. strtod would also take
// white space, hexadecimal, "inf" and the locale's decimal sign.
std::optional<double> ReadNumber(const std::string& text) {
  // The scan below settles the grammar before from_chars converts anything; `digits` moves `i`
  // past a run of digits and returns its length, so 0 means there was none.
  std::size_t i = 0;
  const auto digits = [&text, &i] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t numberStart = i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  // Counts digits on both sides of the point, so "5." and ".5" pass while "", "+" and "." do not.
  // It also guarantees that text[0] exists for the sign test at the end.
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  // Anything left over refuses the whole text: "0x10" stops at the x, "12 " at the space.
  if (i != text.size()) return std::nullopt;
  double value = 0.0;
  // Starts after the sign, so "-2.5" is converted as 2.5 and negated on return. A value too large
  // for a double, such as "1e999", fails here rather than becoming infinity.
  const char* first = text.data() + numberStart;
  const char* last = text.data() + text.size();
  // from_chars takes no plus sign: the sign is applied here.
  if (std::from_chars(first, last, value, std::chars_format::general).ec != std::errc() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return text[0] == '-' ? -value : value;
}

}  // namespace

// Keeps six significant digits, so 0.5 gives "0.5" but 1234567 gives "1.23457e+06": fit for
// messages, not for passing a value on exactly.
std::string FormatNumber(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", value);
  return buf;
}

std::string QuotedList(std::span<const std::string> names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += '"' + name + '"';
  }
  return list;
}

bool CommandWords::Has(const std::string& name) const {
  return std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
}

// Null means the option was not given; an option that takes no value yields a pointer to an empty
// string. For a repeated option this is the first value, and Values has them all in order. The
// pointer refers into `options`, so adding an option may invalidate it.
const std::string* CommandWords::Value(const std::string& name) const {
  for (const auto& [option, value] : options) {
    if (option == name) return &value;
  }
  return nullptr;
}

std::vector<std::string> CommandWords::Values(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : options) {
    if (option == name) values.push_back(value);
  }
  return values;
}

std::optional<std::string> ReadCommandWords(const std::vector<std::string>& words, std::span<const OptionSpec> specs,
                                            CommandWords& out) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Help does not end the scan, so a bad word after it is still reported.
    if (word == "--help" || word == "-h") {
      out.help = true;
      continue;
    }
    // Words with a single dash, such as "-" or "-x", count as file names; "-h" was taken above.
    if (word.size() < 2 || word[0] != '-' || word[1] != '-') {
      out.files.push_back(word);
      continue;
    }
    const auto spec = std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return word == s.name; });
    if (spec == specs.end()) return "unknown option '" + word + "'";
    if (!spec->repeatable && out.Has(word)) return word + " is given twice; give it once";
    if (!spec->takesValue) {
      out.options.emplace_back(word, std::string());
      continue;
    }
    if (i + 1 >= words.size()) return word + " needs a value";
    // An unset shell variable gives an empty word: never take it for a missing option.
    if (words[i + 1].empty() && !spec->mayBeEmpty) return word + " is given an empty value; give " + spec->valueName;
    // The pre-increment consumes the value, so the loop never examines it as a word of its own: a
    // value may begin with dashes, as in an option followed by "--help".
    out.options.emplace_back(word, words[++i]);
  }
  return std::nullopt;
}

std::optional<std::string> CheckFileNames(const std::vector<std::string>& files,
                                          std::span<const char* const> roles) {
  // Stops at the shorter list: missing files and files beyond the roles are not reported here.
  for (std::size_t i = 0; i < files.size() && i < roles.size(); ++i) {
    if (files[i].empty()) return std::string(roles[i]) + " is given as an empty name; give a file name";
  }
  return std::nullopt;
}

std::optional<std::string> ReadTempo(const std::string& text, double& bpm) {
  const std::optional<double> v = ReadNumber(text);
  if (!v || *v < kSlowestTempo || *v > kFastestTempo) {
    return "tempo '" + text + "' must be a number from " + FormatNumber(kSlowestTempo) + " to " +
           FormatNumber(kFastestTempo) + " BPM";
  }
  bpm = *v;
  return std::nullopt;
}

std::optional<std::string> ReadBlockSize(const std::string& text, int& frames) {
  const std::optional<double> v = ReadNumber(text);
  // The range is tested before the conversion to int, which would be undefined for a value int
  // cannot hold. The test is on the value and not the spelling, so "64.0" and "1e2" pass as 64 and
  // 100.
  if (!v || *v < 1.0 || *v != std::floor(*v) || *v > kLargestBlock) {
    return "block size '" + text + "' must be a whole number from 1 to " + std::to_string(kLargestBlock);
  }
  frames = static_cast<int>(*v);
  return std::nullopt;
}

std::optional<std::string> ReadTailSeconds(const std::string& text, double& seconds) {
  const std::optional<double> v = ReadNumber(text);
  if (!v || *v < 0.0 || *v > kLongestTailSeconds) {
    return "tail '" + text + "' must be a number of seconds from 0 to " + FormatNumber(kLongestTailSeconds);
  }
  seconds = *v;
  return std::nullopt;
}

std::optional<std::string> ReadStartBeat(const std::string& text, double& beat) {
  const std::optional<double> v = ReadNumber(text);
  if (!v || *v < 0.0) return "start beat '" + text + "' must be a number of 0 or more";
  beat = *v;
  return std::nullopt;
}

std::optional<std::string> SplitSetting(const std::string& text, std::string& name, std::string& value) {
  // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c". An empty
  // name or value passes this step.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return "--set takes NAME=VALUE, got '" + text + "'";
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return std::nullopt;
}

std::optional<std::string> CheckSampleRate(double rate) {
  // Written as a test for acceptance so that NaN, which fails both comparisons, is refused.
  if (rate >= kLowestSampleRate && rate <= kHighestSampleRate) return std::nullopt;
  char text[48];
  // Fifteen digits keep a rate just outside the limit recognisable: 768000.5 would lose its
  // fraction in FormatNumber.
  std::snprintf(text, sizeof text, "%.15g", rate);
  return std::string("sample rate ") + text + " Hz is not supported: the rate must be from 1 Hz to 768 kHz";
}

std::optional<std::string> ResolveSetting(std::span<const ParameterEntry> parameters, const std::string& name,
                                          const std::string& valueText, std::size_t& index, double& value) {
  const auto it =
      std::find_if(parameters.begin(), parameters.end(), [&](const ParameterEntry& p) { return p.name == name; });
  if (it == parameters.end()) {
    std::vector<std::string> names;
    for (const ParameterEntry& p : parameters) names.push_back(p.name);
    return "unknown parameter \"" + name + "\"; valid names: " + QuotedList(names);
  }
  // Set as soon as the name is found, so `index` can change even when the value is then refused.
  index = static_cast<std::size_t>(it - parameters.begin());
  // Labels are tried before numbers, so a label that looks like a number wins. Labels count up
  // from the minimum in steps of one: with a minimum of 2, the third label gives 4.
  const auto label = std::find(it->labels.begin(), it->labels.end(), valueText);
  if (label != it->labels.end()) {
    value = it->min + static_cast<double>(label - it->labels.begin());
    return std::nullopt;
  }
  const std::optional<double> number = ReadNumber(valueText);
  if (!number) {
    if (it->labels.empty()) return "value '" + valueText + "' for \"" + name + "\" is not a number";
    std::string choices;
    for (const std::string& l : it->labels) choices += (choices.empty() ? "" : ", ") + l;
    return "value '" + valueText + "' for \"" + name + "\" is neither a number nor one of " + choices;
  }
  if (*number < it->min || *number > it->max) {
    return "value " + valueText + " for \"" + name + "\" is outside its range " + FormatNumber(it->min) + " to " +
           FormatNumber(it->max);
  }
  // The effect would round it to a step the user did not ask for.
  if (it->stepped && *number != std::floor(*number)) {
    std::string choices = "a whole number from " + FormatNumber(it->min) + " to " + FormatNumber(it->max);
    for (std::size_t i = 0; i < it->labels.size(); ++i) choices += (i == 0 ? " or one of " : ", ") + it->labels[i];
    return "value " + valueText + " for \"" + name + "\" lies between its steps; give " + choices;
  }
  value = *number;
  return std::nullopt;
}

std::string DescribeParameter(const ParameterEntry& p) {
  std::string text = FormatNumber(p.min) + " to " + FormatNumber(p.max);
  if (p.stepped) text += " in whole steps";
  text += ", default " + FormatNumber(p.def);
  const double offset = p.def - p.min;
  // The default gets a label only if it falls exactly on one; the bounds are checked before the
  // offset becomes an index. With range 0 to 2, whole steps, default 1 and labels Off, Low, High,
  // the text is "0 to 2 in whole steps, default 1 (Low): 0 Off, 1 Low, 2 High".
  if (!p.labels.empty() && offset >= 0.0 && offset < static_cast<double>(p.labels.size()) &&
      offset == std::floor(offset)) {
    text += " (" + p.labels[static_cast<std::size_t>(offset)] + ")";
  }
  for (std::size_t i = 0; i < p.labels.size(); ++i) {
    text += (i == 0 ? ": " : ", ") + FormatNumber(p.min + static_cast<double>(i)) + " " + p.labels[i];
  }
  return text;
}

// Passes on the exit code of `run`, or turns an exception into a message and kExitFailure. The
// bad_alloc handler must come before the one for std::exception, its base class, which would
// otherwise catch it first.
int RunReportingExceptions(const char* program, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: internal error: %s\n", program, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: internal error\n", program);
  }
  return kExitFailure;
}

}  // namespace kadrune_platform
