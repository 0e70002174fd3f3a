/*
 * Runs the two render commands inside the test process, in forked children and as separate
 * programs, and checks their exit codes, messages and files. RunRender gives both the same words,
 * and RunCaptured wraps it to keep the code and both output streams in an Outcome. Inputs come
 * from Tone or Pluck, written through libsndfile, or by hand with FloatWavHeader where the header
 * must disagree with the data or the bytes go through a FIFO. RenderFolder gives a test its own
 * folder, and comparing its Entries before and after a run shows what was changed or left behind.
 * Renders are read back with ReadWav and measured by length, Peak and Rms.
 */
#include "RenderCommand.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "AudioFile.h"
#include "DemoPhrase.h"
#include "HostSession.h"
#include "OutputFile.h"
#include "Params.h"
#include "TempFolder.h"

// Both render commands, run as a user runs them: the same files, the same
// words, the same answers.

using kadrune_cli::ParseRenderArgs;
using kadrune_cli::RenderOptions;

namespace {

// Picks the entry point in RunRender. Tests loop over both values where the two commands must
// behave alike, and name one where an option or a rule belongs to that command.
enum class Command { kKadrune, kHost };
constexpr Command kBothCommands[] = {Command::kKadrune, Command::kHost};

const char* NameOf(Command c) { return c == Command::kKadrune ? "kadrune" : "kadrune-host"; }

// The words after "render".
int RunRender(Command c, std::vector<std::string> words) {
  // This entry point takes the words as they are, while the host's also serves "info" and "editor"
  // and so needs "render" in front. The words are passed by value, so the insertion leaves the
  // caller's vector alone.
  if (c == Command::kKadrune) return kadrune_cli::RunRenderCommand(words);
  words.insert(words.begin(), "render");
  return kadrune_host::RunHostCommand(words);
}

// What one run left behind. The code starts at -1, a value no test expects, so an Outcome that was
// never filled in cannot pass for a success.
struct Outcome {
  int code = -1;
  std::string err;
  std::string out;
  // The first line of standard error without the program's name.
  std::string Message() const {
    // Without a line break, find gives npos and substr then takes the whole text, so a single
    // unended line works too.
    const std::string line = err.substr(0, err.find('\n'));
    const std::size_t colon = line.find(": ");
    // Cuts at the first ": " and skips its two characters, so "kadrune: tail '5x': bad" would give
    // "tail '5x': bad", with the later colon kept. This lets the messages of two programs with
    // different names be compared word for word.
    return colon == std::string::npos ? line : line.substr(colon + 2);
  }
};

// GoogleTest allows one capture of a stream at a time, so both are collected before returning and
// calls must not be nested. The capture holds for the whole process; the tests that fork use a
// pipe or /dev/null for the child's messages instead.
Outcome RunCaptured(Command c, const std::vector<std::string>& words) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome o;
  o.code = RunRender(c, words);
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

// A 220 Hz sine at a steady level. The length is cut to whole frames: 0.5 s at 48000 gives 24000
// frames, which is 110 full cycles. Tests rely on these counts when they check the length of a
// render.
std::vector<float> Tone(double seconds, double amplitude = 0.4, int rate = 48000) {
  std::vector<float> v(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * 220.0 * static_cast<double>(i) / rate));
  }
  return v;
}

// A 0.3 s plucked note: a sine that dies away quickly.
std::vector<float> Pluck(int rate = 48000) {
  // At 48 kHz this is 14400 frames. The decay reaches 0.5 * exp(-4.5), about 0.0056, at the end,
  // so the note is quiet by then but still well above the -90 dB limit that counts as silence
  // here.
  std::vector<float> v(static_cast<std::size_t>(0.3 * rate));
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    v[i] = static_cast<float>(0.5 * std::sin(6.283185307179586 * 220.0 * t) * std::exp(-15.0 * t));
  }
  return v;
}

// Takes the first vector by value and appends to that copy, so shared word lists such as `dry` or
// `wet` stay as they were. When the second argument is a braced list, T is deduced from the first
// one alone, so the first must be a real vector.
template <typename T>
std::vector<T> Concat(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Writes the same samples to each channel, as float. The ASSERT inside leaves this function and
// not the test that called it, so a failed open is recorded while the test goes on.
void WriteWav(const std::string& path, const std::vector<float>& mono, int rate = 48000, int channels = 2) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<float> data(mono.size() * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    // Interleaves by frame: in a stereo file, frame 2 of the second channel lands at index 2 * 2 +
    // 1 = 5.
    for (int c = 0; c < channels; ++c) data[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = mono[i];
  }
  // Counts frames, not single samples, so the number is the mono length whatever the channel
  // count.
  sf_writef_float(f, data.data(), static_cast<sf_count_t>(mono.size()));
  sf_close(f);
}

// The 44-byte header of a stereo float WAV announcing `frames` frames.
std::string FloatWavHeader(std::uint32_t frames, std::uint32_t rate = 48000) {
  // Writes the low byte first, as RIFF wants it, whatever the machine's own order: 48000 is 0xBB80
  // and becomes 80 BB 00 00.
  auto u32 = [](std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
  };
  auto u16 = [](std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  // A frame is two channels of 4 bytes. 96000 frames announce 768000 bytes. The product is 32 bits
  // wide, so 2^29 frames would wrap round to 0.
  const std::uint32_t bytes = frames * 8;
  // The 36 is what follows the RIFF size field before the samples: 4 for "WAVE", 8 + 16 for the
  // format chunk and 8 for the data chunk's head. Format 3 is IEEE float, and the two 8s are the
  // bytes of one frame. The header is not checked against any data, so a test can announce more
  // than it delivers.
  return "RIFF" + u32(36 + bytes) + "WAVEfmt " + u32(16) + u16(3) + u16(2) + u32(rate) + u32(rate * 8) + u16(8) +
         u16(32) + "data" + u32(bytes);
}

// The sample bytes to put after FloatWavHeader, with each mono sample on both sides. They are
// copied in the machine's own order, which matches the header on a little-endian machine. Half a
// second at 48 kHz is 24000 frames, or 192000 bytes.
std::string StereoFloatFrames(const std::vector<float>& mono) {
  std::string bytes(mono.size() * 8, '\0');
  for (std::size_t i = 0; i < mono.size(); ++i) {
    std::memcpy(&bytes[i * 8], &mono[i], 4);
    std::memcpy(&bytes[i * 8 + 4], &mono[i], 4);
  }
  return bytes;
}

// Reads the raw bytes. A file that cannot be opened gives an empty string, just like an empty
// file, so callers that compare two results check first that the render succeeded.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the file or cuts an existing one to nothing first. The stream is a temporary, so the
// text is flushed and the file closed by the end of the statement, before a command can look at
// it.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct Stereo {
  std::vector<float> left, right;
  int rate = 0;
};

// An empty string from ReadAudioFile means success. A failed read is recorded without stopping the
// test, so callers still have to check the length before they index into the result.
Stereo ReadWav(const std::string& path) {
  Stereo s;
  kadrune_platform::StereoAudio audio;
  EXPECT_EQ(kadrune_platform::ReadAudioFile(path, audio), "") << path;
  s.left = audio.left;
  s.right = audio.right;
  s.rate = static_cast<int>(audio.sampleRate);
  return s;
}

// The largest magnitude on either side in the frames from `from` up to but not including `to`, cut
// off at the end of the data. A window past the end gives 0, which would pass a silence check, so
// callers first make sure of the length; that also keeps `end - 48000` from wrapping below zero.
double Peak(const Stereo& s, std::size_t from, std::size_t to) {
  double peak = 0.0;
  for (std::size_t i = from; i < to && i < s.left.size(); ++i) {
    peak = std::max({peak, std::fabs(static_cast<double>(s.left[i])), std::fabs(static_cast<double>(s.right[i]))});
  }
  return peak;
}

// One level for both sides together: the squares of left and right are summed and divided by twice
// the frames, so a constant 0.5 on both sides gives 0.5. An empty window gives 0 and not a
// division by zero.
double Rms(const Stereo& s, std::size_t from, std::size_t to) {
  double sum = 0.0;
  std::size_t n = 0;
  for (std::size_t i = from; i < to && i < s.left.size(); ++i, ++n) {
    sum += static_cast<double>(s.left[i]) * s.left[i] + static_cast<double>(s.right[i]) * s.right[i];
  }
  return n == 0 ? 0.0 : std::sqrt(sum / static_cast<double>(2 * n));
}

// 10^(-90/20), the peak level below which the tests here take the output as silent.
constexpr double kMinus90dB = 3.1622776601683795e-05;

// GoogleTest makes a new fixture object for each test, so each starts in an empty folder of its
// own, and the TempFolder member removes it when the test ends.
class RenderFolder : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works with an empty folder
  // path.
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // "@name" in the words stands for a file in the folder.
  std::vector<std::string> Words(std::vector<std::string> words) const {
    // "@song.wav" becomes the folder's path plus "/song.wav". An empty word is passed on
    // unchanged, because several cases test exactly that.
    for (std::string& w : words) {
      if (!w.empty() && w[0] == '@') w = Path(w.substr(1));
    }
    return words;
  }
  // Every entry of the folder, hidden ones too: its kind and its bytes or target.
  std::map<std::string, std::string> Entries() const {
    std::map<std::string, std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      struct stat st {};
      // lstat looks at the entry itself, so a link that was replaced by a file with the same bytes
      // still shows as a change. The kind is settled before anything is read: opening a FIFO to
      // read it would block until somebody writes.
      lstat(e.path().c_str(), &st);
      if (S_ISREG(st.st_mode)) {
        entries[name] = "file:" + Slurp(e.path().string());
      } else if (S_ISLNK(st.st_mode)) {
        entries[name] = "link:" + std::filesystem::read_symlink(e.path()).string();
      } else if (S_ISFIFO(st.st_mode)) {
        entries[name] = "fifo";
      } else if (S_ISCHR(st.st_mode)) {
        entries[name] = "device";
      } else if (S_ISDIR(st.st_mode)) {
        entries[name] = "folder";
      } else {
        entries[name] = "other";
      }
    }
    return entries;
  }
  kadrune_test::TempFolder folder_{"kadrune-render"};
  // Members are initialised in the order they are declared, so `folder_` must stay above this line
  // for the path to exist.
  std::string dir_ = folder_.Dir();
};

// ---- Parsing -----------------------------------------------------------------

TEST(RenderArgs, AcceptsNamesValuesTempoAndBlock) {
  // ParseRenderArgs returns an optional error message, so false means the words were accepted.
  // Names and values may hold spaces and be split at "=", and the settings keep the order in which
  // they were given.
  RenderOptions o;
  EXPECT_FALSE(ParseRenderArgs({"in.wav", "out.wav", "--set", "Sync Division=7", "--set", "MIX=1", "--tempo", "98.5",
                                "--block", "64"},
                               o));
  EXPECT_EQ(o.input, "in.wav");
  EXPECT_EQ(o.output, "out.wav");
  ASSERT_EQ(o.settings.size(), 2u);
  EXPECT_EQ(o.settings[0].first, vrindles::kSyncDivision);
  EXPECT_EQ(o.settings[0].second, 7.0);
  EXPECT_EQ(o.bpm, 98.5);
  EXPECT_EQ(o.blockSize, 64);
  RenderOptions demo;
  EXPECT_FALSE(ParseRenderArgs({"out.wav"}, demo));
  EXPECT_TRUE(demo.input.empty());
}

// A label stands for the number of its step, so MODE=TREM stores 0 and Sync Division=1/8 stores 2,
// while a plain number such as MODE=1 is still taken.
TEST(RenderArgs, SteppedParametersTakeTheLabelsAHostShows) {
  const struct {
    const char* setting;
    vrindles::WParam param;
    double value;
  } cases[] = {
      {"MODE=TREM", vrindles::kMode, 0},
      {"MODE=LOOPS", vrindles::kMode, 2},
      {"MODE=1", vrindles::kMode, 1},
      {"Sync=ON", vrindles::kSync, 1},
      {"Sync=OFF", vrindles::kSync, 0},
      {"Drive Voice=FUZZ", vrindles::kDriveVoice, 1},
      {"Sync Division=1/8", vrindles::kSyncDivision, 2},
      {"Sync Division=1/2T", vrindles::kSyncDivision, 15},
      {"Loop Octave Dir=DOWN", vrindles::kLoopOctaveDir, 2},
      {"Repeat Engine=OFF", vrindles::kRepeatEngine, 0},
      {"Loop Freeze=ON", vrindles::kLoopFreeze, 1},
  };
  for (const auto& c : cases) {
    RenderOptions o;
    const auto err = ParseRenderArgs({"out.wav", "--set", c.setting}, o);
    // The streamed text is evaluated only when the check fails, so `*err` is read only when there
    // is an error to read.
    ASSERT_FALSE(err) << c.setting << ": " << *err;
    ASSERT_EQ(o.settings.size(), 1u);
    EXPECT_EQ(o.settings[0].first, c.param) << c.setting;
    EXPECT_EQ(o.settings[0].second, c.value) << c.setting;
  }
}

TEST(RenderArgs, RejectsBadInputWithAClearLine) {
  // Each row pairs words that must be refused with a piece of the message, so a refusal for a
  // different reason fails the test as well.
  struct Case {
    std::vector<std::string> args;
    std::string mentions;
  } cases[] = {
      {{"out.wav", "--set", "MIXX=1"}, "valid names: \"DRIVE\""},
      {{"out.wav", "--set", "MIX=loud"}, "not a number"},
      {{"out.wav", "--set", "Level=13"}, "range -12 to 12"},
      {{"out.wav", "--set", "MIX"}, "NAME=VALUE"},
      {{"out.wav", "--set", "MODE=JAZZ"}, "neither a number nor one of TREM, REPEAT, LOOPS"},
      {{"out.wav", "--set", "Sync=YES"}, "one of OFF, ON"},
      {{"out.wav", "--block", "0"}, "block size"},
      {{"out.wav", "--block", "2.5"}, "block size"},
      {{"out.wav", "--tempo", "nan"}, "tempo"},
      {{"out.wav", "--tempo"}, "needs a value"},
      {{"out.wav", "--tempo", "90", "--tempo", "100"}, "given twice"},
      {{"out.wav", "--tail", "-1"}, "tail"},
      {{"out.wav", "--tail", "3600.0001"}, "from 0 to 3600"},
      {{"in.wav", "out.wav", "--demo"}, "takes no IN"},
      {{}, "missing OUT.wav"},
      {{"a", "b", "c"}, "too many"},
      {{"out.wav", "--loud"}, "unknown option"},
  };
  for (const Case& c : cases) {
    RenderOptions o;
    const auto err = ParseRenderArgs(c.args, o);
    // Has to be fatal: the next line reads through `err`, which must hold a message.
    ASSERT_TRUE(err.has_value()) << c.mentions;
    EXPECT_NE(err->find(c.mentions), std::string::npos) << *err;
  }
}

TEST(RenderArgs, NumbersArePlainDecimals) {
  // Signs, a bare leading or trailing point and exponents are accepted; hexadecimal, blanks, "inf"
  // and a decimal comma are not. Two rows are about size and not spelling: 3600.0001 is just over
  // the longest tail, and 1e999 is too large for a double.
  const struct {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"out.wav", "--tail", "3600"}, true},
      {{"out.wav", "--tail", "3600.0001"}, false},
      {{"out.wav", "--tail", "0"}, true},
      {{"out.wav", "--tail", "1e1"}, true},
      {{"out.wav", "--tail", "+5"}, true},
      {{"out.wav", "--tail", ".5"}, true},
      {{"out.wav", "--tail", "0x10"}, false},
      {{"out.wav", "--tail", " 5"}, false},
      {{"out.wav", "--tail", "5 "}, false},
      {{"out.wav", "--tail", "inf"}, false},
      {{"out.wav", "--tail", "5."}, true},
      {{"out.wav", "--tail", "."}, false},
      {{"out.wav", "--tail", "1e"}, false},
      {{"out.wav", "--tail", "--5"}, false},
      {{"out.wav", "--tempo", "0x60"}, false},
      {{"out.wav", "--tempo", "1e999"}, false},
      {{"out.wav", "--block", " 64"}, false},
      {{"out.wav", "--set", "MIX=0x1"}, false},
      {{"out.wav", "--set", "Level= 1"}, false},
      {{"out.wav", "--set", "Level=-1.5"}, true},
      {{"out.wav", "--set", "Level=1,5"}, false},
  };
  for (const auto& c : cases) {
    RenderOptions o;
    const auto err = ParseRenderArgs(c.args, o);
    // Prints the second and third word of the row, so each row needs at least three.
    EXPECT_EQ(!err.has_value(), c.accepted) << c.args[1] << " '" << c.args[2] << "'" << (err ? ": " + *err : "");
  }
  // Being accepted is not enough at the upper end: the largest tail must also be stored as exactly
  // 3600.
  RenderOptions longest;
  ASSERT_FALSE(ParseRenderArgs({"out.wav", "--tail", "3600"}, longest));
  EXPECT_EQ(longest.tailSeconds, 3600.0);
}

// The engine rounds a stepped value, so 1.5 would be LOOPS: only its steps are taken.
TEST(RenderArgs, SteppedParametersTakeOnlyTheirSteps) {
  // 2.0 is accepted because it is the whole step 2 written another way, and MACRO=0.5 because that
  // parameter is continuous. The refused values lie inside their ranges, so it is the step rule
  // that turns them away, as the check on the message confirms.
  const struct {
    const char* setting;
    bool accepted;
  } cases[] = {
      {"MODE=1.5", false},          {"MODE=2", true},         {"MODE=2.0", true},
      {"Repeat Count=2.5", false},  {"Repeat Count=3", true}, {"Legacy Echo Repeats=3.5", false},
      {"Loop Voices=1.01", false},  {"Chaos Seed=7.5", false}, {"Sync Division=4.5", false},
      {"Sync=0.7", false},          {"Drive Voice=0.5", false}, {"MACRO=0.5", true},
  };
  for (const auto& c : cases) {
    RenderOptions o;
    const auto err = ParseRenderArgs({"out.wav", "--set", c.setting}, o);
    EXPECT_EQ(!err.has_value(), c.accepted) << c.setting << (err ? ": " + *err : "");
    if (err) {
      EXPECT_NE(err->find("between its steps"), std::string::npos) << *err;
    }
  }
}

// ---- The user's files ----------------------------------------------------------

TEST(RenderCommand, FailedRenderKeepsTheExistingOutput) {
  const std::string out = testing::TempDir() + "kadrune_keep.wav";
  { std::ofstream(out) << "precious"; }
  // The input does not exist, so the render fails, and the old content of OUT must still be there
  // afterwards.
  EXPECT_NE(kadrune_cli::RunRenderCommand({testing::TempDir() + "does-not-exist.wav", out}), 0);
  std::ifstream in(out);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "precious");
  std::remove(out.c_str());
}

TEST(RenderCommand, RendersAMonoFileToStereoFloat) {
  const std::string in = testing::TempDir() + "kadrune_mono_in.wav";
  const std::string out = testing::TempDir() + "kadrune_mono_out.wav";
  kadrune_platform::StereoAudio mono = kadrune_cli::MakeDemoPhrase(22050.0, 120.0);
  // 4410 frames are 0.2 s at 22050 Hz. The right side is then set to the same samples, so one
  // vector serves as the expected result for both output sides.
  mono.left.resize(4410);
  mono.right = mono.left;
  ASSERT_EQ(kadrune_platform::WriteWavFloat(in, mono), "");
  // A block of 7 makes the render run in many small steps: the 4410 input frames are 630 blocks.
  // Any sample lost or repeated between blocks would show in the exact comparison below.
  ASSERT_EQ(kadrune_cli::RunRenderCommand({in, out, "--set", "MIX=0", "--set", "DRIVE=0", "--block", "7"}), 0);
  kadrune_platform::StereoAudio result;
  ASSERT_EQ(kadrune_platform::ReadAudioFile(out, result), "");
  EXPECT_EQ(result.sampleRate, 22050.0);
  // MIX 0 with no drive is the input itself, on both sides, then a second of
  // silence that ends the tail.
  ASSERT_EQ(result.left.size(), 4410u + 22050u);
  EXPECT_EQ(std::vector<float>(result.left.begin(), result.left.begin() + 4410), mono.left);
  EXPECT_EQ(std::vector<float>(result.right.begin(), result.right.begin() + 4410), mono.left);
  // Counts exact zeros: all 22050 added frames must be 0, not merely quiet.
  EXPECT_EQ(std::count(result.left.begin() + 4410, result.left.end(), 0.0f), 22050);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

// Each case: files made in a fresh folder, the words, the exit code, and the
// entries that must be exactly as they were. Every other entry must be as it
// was too, apart from an OUT the render made: no temporary file is left.
struct FileCase {
  // One row of the table that NeverDestroysTheUsersFiles runs. The words use the "@name" form,
  // because the folder's path is not known when the table is built. `hostOnly` marks rows with the
  // state options, which are tried with kadrune-host alone.
  const char* what;
  std::function<bool(const std::string& dir)> setup;  // false: this system cannot make the case
  std::vector<std::string> words;
  int code;
  std::vector<std::string> untouched;
  bool hostOnly = false;
};

// The table is built by value on each call. The setups are stored in it and run after this
// function has returned, which is why the lambdas capture each other by copy and not by reference.
std::vector<FileCase> FileCases() {
  auto song = [](const std::string& dir) {
    WriteWav(dir + "/song.wav", Tone(0.1));
    return true;
  };
  // Runs the song setup first and the row's own after it, so "song.wav" already exists when a row
  // makes a link to it. The second part is skipped if the first fails.
  auto with = [song](std::function<bool(const std::string&)> more) {
    return [song, more](const std::string& dir) { return song(dir) && more(dir); };
  };
  auto precious = [](const std::string& dir) {
    WriteText(dir + "/out.wav", "precious");
    return true;
  };
  return {
      {"a forgotten OUT", song, {"@song.wav"}, 2, {"song.wav"}},
      {"OUT named as IN", song, {"@song.wav", "@song.wav"}, 1, {"song.wav"}},
      {"OUT a hard link to IN",
       with([](const std::string& d) { return link((d + "/song.wav").c_str(), (d + "/linked.wav").c_str()) == 0; }),
       {"@song.wav", "@linked.wav"}, 1, {"song.wav", "linked.wav"}},
      {"IN a symbolic link to OUT", with([precious](const std::string& d) {
         // The link's target is a bare name, which is resolved from the link's own folder. IN and
         // OUT are then one file under two names, and opening OUT for writing would destroy the
         // input.
         return precious(d) && symlink("out.wav", (d + "/in.wav").c_str()) == 0;
       }),
       {"@in.wav", "@out.wav"}, 1, {"out.wav", "in.wav"}},
      {"OUT a symbolic link", with([](const std::string& d) {
         // Covers both ways to go wrong: writing through the link would change victim.txt, and
         // replacing the link with a regular file would change the kind that Entries records for
         // link.wav.
         WriteText(d + "/victim.txt", "keep me");
         return symlink("victim.txt", (d + "/link.wav").c_str()) == 0;
       }),
       {"@song.wav", "@link.wav"}, 1, {"link.wav", "victim.txt"}},
      {"OUT a FIFO", with([](const std::string& d) { return mkfifo((d + "/pipe.wav").c_str(), 0644) == 0; }),
       {"@song.wav", "@pipe.wav"}, 1, {"pipe.wav"}},
      // A null device of our own: nothing can reach the system's.
      {"OUT a device", with([](const std::string& d) {
         // Making a device node usually needs root. For an ordinary user mknod fails, the setup
         // returns false, and the case is reported as skipped.
         return mknod((d + "/null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       }),
       {"@song.wav", "@null.wav"}, 1, {"null.wav"}},
      {"OUT a folder", with([](const std::string& d) { return mkdir((d + "/folder.wav").c_str(), 0755) == 0; }),
       {"@song.wav", "@folder.wav"}, 1, {"folder.wav"}},
      {"OUT in a missing folder", song, {"@song.wav", "@missing/out.wav"}, 1, {"song.wav"}},
      {"the state to save is OUT", with(precious), {"@song.wav", "@out.wav", "--save-state", "@out.wav"}, 1,
       {"out.wav"}, true},
      {"the state to save is IN", song, {"@song.wav", "@out.wav", "--save-state", "@song.wav"}, 1, {"song.wav"}, true},
      {"the state to load is OUT", with(precious), {"@song.wav", "@out.wav", "--load-state", "@out.wav"}, 1,
       {"out.wav"}, true},
      {"IN that is not audio", with([](const std::string& d) {
         WriteText(d + "/notes.txt", "shopping list");
         return true;
       }),
       {"@notes.txt", "@out.wav"}, 1, {"notes.txt"}},
      {"a late failure", song, {"@song.wav", "@out.wav", "--set", "MIXX=1"}, 2, {"song.wav"}},
      {"the user's own OUT.writing", with([](const std::string& d) {
         // A file with this neighbouring name belongs to the user. The render has to succeed and
         // must neither overwrite it nor clean it up.
         WriteText(d + "/out.wav.writing", "my notes");
         return true;
       }),
       {"@song.wav", "@out.wav"}, 0, {"out.wav.writing", "song.wav"}},
      {"a link planted at OUT.writing", with([](const std::string& d) {
         // If the render opened this name for its own use, it would write through the link into
         // victim.txt. It has to succeed and leave both the link and its target alone.
         WriteText(d + "/victim.txt", "keep me");
         return symlink("victim.txt", (d + "/out.wav.writing").c_str()) == 0;
       }),
       {"@song.wav", "@out.wav"}, 0, {"out.wav.writing", "victim.txt"}},
  };
}

TEST_F(RenderFolder, NeverDestroysTheUsersFiles) {
  for (const Command command : kBothCommands) {
    for (const FileCase& c : FileCases()) {
      if (c.hostOnly && command != Command::kHost) continue;
      SCOPED_TRACE(std::string(NameOf(command)) + ": " + c.what);
      // Each case starts from an empty folder under the same path. Leftovers from the case before
      // would make link, mkfifo and mkdir fail because the name is already taken.
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      if (!c.setup(dir_)) {
        // errno is still the one set by the setup's failing call, so nothing that could change it
        // may be put between the two.
        std::printf("%s: %s cannot be set up here (%s); skipped\n", NameOf(command), c.what, std::strerror(errno));
        continue;
      }
      const auto before = Entries();
      const Outcome o = RunCaptured(command, Words(c.words));
      EXPECT_EQ(o.code, c.code) << o.err;
      auto after = Entries();
      for (const std::string& name : c.untouched) {
        // Makes sure the row names a file that its setup really made. It also protects the `at`
        // below, which throws for an unknown name.
        ASSERT_TRUE(before.count(name)) << name;
        EXPECT_EQ(after[name], before.at(name)) << name << " changed";
      }
      // The rows that succeed start without an out.wav. Once the new one is seen to begin with the
      // bytes "RIFF" and is dropped from the listing, what remains must equal the listing from
      // before. For a failed render nothing is dropped, so an OUT left behind counts as a change.
      if (c.code == 0) {
        ASSERT_TRUE(after.count("out.wav")) << "the render made no OUT";
        // rfind with position 0 looks only at the very start, so this is a test for a prefix.
        EXPECT_EQ(after["out.wav"].rfind("file:RIFF", 0), 0u);
        after.erase("out.wav");
      }
      EXPECT_EQ(after, before) << "the folder holds other files than before";
      if (c.code != 0) {
        EXPECT_FALSE(o.Message().empty());
      }
    }
  }
}

// A child process starts with the signals a process normally has (a test run
// in the background of a script inherits SIGINT and SIGQUIT ignored), and
// dumps no core for SIGQUIT.
void DefaultSignals() {
  // Ignored signals stay ignored across fork, and the streaming test ignores SIGPIPE in the
  // parent, so the child has to set its own again. With the defaults back, a signal ends the child
  // unless the command itself deals with it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) std::signal(sig, SIG_DFL);
  const struct rlimit noCore {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

// The size of the largest regular file in `folder` that process `pid` has
// open, by its descriptors: an unnamed file shows there and nowhere else.
long long OpenFileSize(pid_t pid, const std::string& folder) {
  // -1 means no such file was found, which is not the same as a file that is open but still empty,
  // size 0. The error code keeps a process that has already gone from throwing here; there is then
  // nothing to list.
  long long largest = -1;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    // /proc shows each descriptor as a link to what it has open. For an unnamed file the text
    // still starts with the folder, which is enough to tell that it lies there.
    const std::string target = std::filesystem::read_symlink(e.path(), linkError).string();
    struct stat st {};
    // stat follows the /proc link to the open file itself, so it works without a name in the
    // folder. The check for a regular file leaves out the FIFO, which the child has open in the
    // same folder.
    if (!linkError && target.rfind(folder + "/", 0) == 0 && stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      largest = std::max(largest, static_cast<long long>(st.st_size));
    }
  }
  return largest;
}

// The render runs in a child fed through a FIFO, so the test decides when the
// input arrives: the output must grow while the input is still coming, and a
// kill, SIGKILL too, must take the unfinished file with it and leave OUT as it was.
TEST_F(RenderFolder, StreamsIntoAFileThatAKillRemoves) {
  // If the child dies early, writing to the FIFO would raise SIGPIPE and end the whole test
  // program. Ignored, it becomes a failed write that the ASSERT reports. The old handling is put
  // back at the end.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  for (const Command command : kBothCommands) {
    // SIGKILL cannot be caught, so no cleaning up in a handler can help there: the unfinished file
    // has to vanish with the process.
    for (const int sig : {SIGTERM, SIGKILL, SIGQUIT}) {
      SCOPED_TRACE(std::string(NameOf(command)) + ", " + strsignal(sig));
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
      WriteText(Path("out.wav"), "precious");
      ASSERT_EQ(mkfifo(Path("in.wav").c_str(), 0644), 0);
      const auto before = Entries();
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        DefaultSignals();
        // _exit ends the child at once, without the parent's exit handlers or its buffered output.
        // Returning instead would let the child go on running the remaining tests as a second test
        // program.
        _exit(RunRender(command, {Path("in.wav"), Path("out.wav")}));
      }
      // Opening a FIFO for writing blocks until somebody opens it for reading, so past this line
      // the child has reached its input.
      const int fifo = open(Path("in.wav").c_str(), O_WRONLY);
      ASSERT_GE(fifo, 0);
      // Announces 60 s, while only two seconds are ever sent. The render is therefore still
      // waiting for input when the signal comes.
      const std::string header = FloatWavHeader(48000 * 60);
      ASSERT_EQ(write(fifo, header.data(), header.size()), static_cast<ssize_t>(header.size()));
      // The size of the file the render writes in the folder once it reaches `bytes`, or -1.
      auto waitForGrowth = [&](long long bytes) -> long long {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
          if (const long long size = OpenFileSize(child, dir_); size >= bytes) return size;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
      };
      const std::string second = StereoFloatFrames(Tone(1.0));
      // One second is 384000 bytes, more than a pipe usually holds, so this write finishes only as
      // the child reads.
      ASSERT_EQ(write(fifo, second.data(), second.size()), static_cast<ssize_t>(second.size()));
      // Waits for 40000 of the 48000 frames sent, which leaves 8000 frames that may still be in
      // buffers. The second wait asks for 88000 of 96000 and leaves the same room.
      const long long first = waitForGrowth(40000 * 8);
      EXPECT_GT(first, 0) << "nothing was written while the input was still coming";
      ASSERT_EQ(write(fifo, second.data(), second.size()), static_cast<ssize_t>(second.size()));
      EXPECT_GT(waitForGrowth(88000 * 8), first) << "the output did not grow with the input";
      kill(child, sig);
      int status = 0;
      // The child must be gone before the folder is looked at, as its open files are released when
      // it ends.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // The FIFO stays open until the child is dead. Closed earlier, it would give the render an
      // end of input, and it might finish normally and write OUT.
      close(fifo);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_EQ(Entries(), before) << "the killed render left a file behind or touched OUT";
    }
  }
  std::signal(SIGPIPE, previous);
}

// A file-size limit (ulimit -f) and a standard error that is a closed pipe
// would each end the render by a signal with its file left behind: the first
// is a write error the command reports, the second costs only the warning.
TEST_F(RenderFolder, AFileSizeLimitOrAClosedPipeEndsNoRender) {
  const std::vector<float> half = Tone(0.5);
  WriteText(Path("cut.wav"), FloatWavHeader(96000) + StereoFloatFrames(half));  // warns: it ends early
  for (const Command command : kBothCommands) {
    SCOPED_TRACE(NameOf(command));
    for (const bool limited : {true, false}) {
      std::filesystem::remove(Path("out.wav"));
      WriteText(Path("out.wav"), "precious");
      const auto before = Entries();
      int errPipe[2];
      ASSERT_EQ(pipe(errPipe), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        DefaultSignals();
        if (limited) {
          // The output is 24000 frames of 8 bytes, 192000 bytes in all, so a limit of 65536 is
          // passed after about 8192 frames, in the middle of writing.
          const struct rlimit limit {65536, 65536};
          // A code of its own, so that a failed setup is not mistaken for the exit code 1 that the
          // test expects from the command.
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
          dup2(errPipe[1], STDERR_FILENO);
        } else {
          close(errPipe[0]);  // nobody reads the warning
          dup2(errPipe[1], STDERR_FILENO);
        }
        close(errPipe[1]);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        _exit(RunRender(command, {Path("cut.wav"), Path("out.wav"), "--tail", "0"}));
      }
      // The read loop ends when the last writing end of the pipe is closed. The parent's own copy
      // has to go first, or the loop would wait forever.
      close(errPipe[1]);
      std::string err;
      char buf[4096];
      // Reads to the end before waitpid: a child that fills the pipe would block, and a parent
      // already waiting for it would never empty the pipe.
      for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
      close(errPipe[0]);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "the render died of " << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "?");
      if (limited) {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(err.find("cannot write '" + Path("out.wav") + "'"), std::string::npos) << err;
        // The reason given must be the system's own text for a file that is too large, so the user
        // can tell it from a full disk or a missing right.
        EXPECT_NE(err.find(std::strerror(EFBIG)), std::string::npos) << err;
        EXPECT_EQ(Entries(), before) << "the render left a file behind or touched OUT";
      } else {
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadWav(Path("out.wav")).left.size(), 24000u);
        auto after = Entries();
        after.erase("out.wav");
        auto others = before;
        // OUT was replaced by the new render, so it is taken out of both listings and the rest
        // must match.
        others.erase("out.wav");
        EXPECT_EQ(after, others);
      }
    }
  }
}

// kadrune-host writes OUT before the state file; when the state file cannot
// follow, the message says that OUT was written. The state file's name is
// taken by a link while the render waits for its input.
TEST_F(RenderFolder, AStateFileThatCannotFollowOutIsReportedExactly) {
  const std::vector<float> tone = Tone(0.2);
  const std::string input = FloatWavHeader(static_cast<std::uint32_t>(tone.size())) + StereoFloatFrames(tone);
  WriteText(Path("out.wav"), "precious");
  WriteText(Path("victim.txt"), "keep me");
  ASSERT_EQ(mkfifo(Path("in.wav").c_str(), 0644), 0);
  std::atomic<bool> finished{false};
  std::thread feeder([&] {
    // Opens once the command reads, which is after it made both files; gives
    // up when the command has finished without reading.
    int fifo = -1;
    while (fifo < 0 && !finished.load()) {
      // Opened without blocking, a FIFO with no reader fails at once. The loop can then look at
      // `finished`, where a blocking open would hang the thread if the command stopped before
      // reading.
      fifo = open(Path("in.wav").c_str(), O_WRONLY | O_NONBLOCK);
      if (fifo < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (fifo < 0) return;
    // Back to blocking writes: the input is 9600 frames, 76844 bytes with its header, more than
    // the 64 KiB a Linux pipe usually holds, so a non-blocking write could stop halfway.
    fcntl(fifo, F_SETFL, 0);
    // Made before the first byte is sent. The render cannot finish without its input, so the link
    // is in place before the state file's turn comes.
    symlink("victim.txt", Path("state.bin").c_str());
    if (write(fifo, input.data(), input.size()) != static_cast<ssize_t>(input.size())) ADD_FAILURE() << "short write";
    close(fifo);
  });
  const Outcome o = RunCaptured(Command::kHost, {Path("in.wav"), Path("out.wav"), "--save-state", Path("state.bin")});
  // Set before the join, because a feeder that never found a reader leaves its loop only through
  // this flag.
  finished.store(true);
  feeder.join();
  // The exit code is 1 although OUT was written, so a script learns that the job is incomplete,
  // and the message says which half is missing.
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.Message(), "wrote '" + Path("out.wav") + "', but not the state file: '" + Path("state.bin") +
                             "' changed while rendering, so it is left as it is");
  EXPECT_GT(ReadWav(Path("out.wav")).left.size(), tone.size()) << "OUT is the render with its tail";
  EXPECT_EQ(Slurp(Path("victim.txt")), "keep me");
}

#if defined(KADRUNE_COMMAND) && defined(KADRUNE_HOST_COMMAND) && !defined(KADRUNE_SANITIZED_BUILD)
// Out of memory, the commands' programs say so and exit 1, where the
// exception used to end them with "terminate called" and their temporary file
// left behind. kadrune runs out in the engine's rings at 768 kHz, kadrune-host
// reading a state file of 255 MB (the plug-in keeps its own failures to itself).
// The address-space limit does not work under the sanitizers' shadow memory.
TEST_F(RenderFolder, OutOfMemoryIsReportedAndLeavesNothing) {
  WriteWav(Path("fast.wav"), Tone(0.05, 0.4, 768000), 768000);
  WriteWav(Path("slow.wav"), Tone(0.1, 0.4, 8000), 8000);
  {
    // In a folder of its own, so that a failure's listing of the folder's
    // files does not print its 255 MB.
    std::filesystem::create_directory(Path("state"));
    std::ofstream(Path("state/big.state")) << "";
    std::filesystem::resize_file(Path("state/big.state"), 255u << 20);  // sparse: no disk is used
  }
  WriteText(Path("out.wav"), "precious");
  const struct {
    const char* program;
    std::vector<std::string> words;
  } cases[] = {
      {KADRUNE_COMMAND, {"render", Path("fast.wav"), Path("out.wav")}},
      {KADRUNE_HOST_COMMAND, {"render", Path("slow.wav"), Path("out.wav"), "--load-state", Path("state/big.state")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto before = Entries();
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DefaultSignals();
      dup2(errPipe[1], STDERR_FILENO);
      close(errPipe[0]);
      close(errPipe[1]);
      // Far less than the engine needs at 768 kHz or the state file takes,
      // far more than either command needs otherwise (80 MB).
      const struct rlimit limit {160u << 20, 160u << 20};
      // The limit is set in the child and survives execv, so it holds for the program under test
      // and not for the test itself. 160 MiB is below the 255 MiB of the state file.
      setrlimit(RLIMIT_AS, &limit);
      std::vector<char*> argv;
      // execv wants pointers to non-const characters but does not change the strings. The list has
      // to end with a null pointer, added after the words.
      argv.push_back(const_cast<char*>(c.program));
      for (const std::string& w : c.words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      execv(c.program, argv.data());
      // Reached only when execv failed. The code 127 cannot be mistaken for the expected 1.
      _exit(127);
    }
    close(errPipe[1]);
    std::string err;
    char buf[4096];
    for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
    close(errPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status << "\n" << err;
    EXPECT_NE(err.find(": out of memory"), std::string::npos) << err;
    EXPECT_EQ(Entries(), before) << "the render left a file behind or touched OUT";
  }
}
#endif

// A missing folder is found before the input is even opened: IN is a FIFO
// nobody writes, which would hold a command that reads first forever.
TEST_F(RenderFolder, ReportsAMissingFolderBeforeRendering) {
  ASSERT_EQ(mkfifo(Path("in.wav").c_str(), 0644), 0);
  for (const Command command : kBothCommands) {
    SCOPED_TRACE(NameOf(command));
    // Run in a child, since a command that did open the FIFO would hang, and the test could not
    // stop it from inside its own process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      _exit(RunRender(command, {Path("in.wav"), Path("missing/out.wav")}));
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, waitpid gives 0 while the child still runs, so the loop ends when the child
    // does or after 30 s.
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      kill(child, SIGKILL);
      // After the kill the child is still collected, so no dead process is left for the next
      // round.
      waitpid(child, &status, 0);
      ADD_FAILURE() << "the command waited for its input instead of reporting the missing folder";
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  }
}

// ---- One set of answers for both commands --------------------------------------

TEST_F(RenderFolder, BothCommandsRefuseTheSameWordsAlike) {
  WriteWav(Path("song.wav"), Tone(0.1));
  WriteWav(Path("three.wav"), Tone(0.1), 48000, 3);
  WriteText(Path("notes.txt"), "shopping list");
  // The rate of 1 MHz lies above the accepted range. The header announces 1000 frames while 48
  // follow, but the expected answer is about the rate.
  WriteText(Path("megahertz.wav"), FloatWavHeader(1000, 1000000) + StereoFloatFrames(Tone(0.001)));
  // `sameMessage` is false where the two programs may word things differently; the exit code and
  // the phrase must match even there. Code 2 stands for words that are wrong, code 1 for files
  // that cannot be used. The block size 1048577 is 2^20 + 1.
  const struct {
    std::vector<std::string> words;
    int code;
    const char* mentions;
    bool sameMessage;
  } cases[] = {
      {{}, 2, "missing", false},
      {{"@song.wav"}, 2, "missing OUT.wav", false},
      {{"@song.wav", "@o.wav", "@x.wav"}, 2, "too many file names", true},
      {{"@song.wav", "@o.wav", "--tempo", "10"}, 2, "from 20 to 999", true},
      {{"@song.wav", "@o.wav", "--tempo", "1000"}, 2, "from 20 to 999", true},
      {{"@song.wav", "@o.wav", "--tempo", "0.001"}, 2, "from 20 to 999", true},
      {{"@song.wav", "@o.wav", "--tempo", "fast"}, 2, "tempo 'fast'", true},
      {{"@song.wav", "@o.wav", "--tempo"}, 2, "needs a value", true},
      {{"@song.wav", "@o.wav", "--tempo", "90", "--tempo", "100"}, 2, "given twice", true},
      {{"@song.wav", "@o.wav", "--block", "0"}, 2, "block size", true},
      {{"@song.wav", "@o.wav", "--block", "2.5"}, 2, "block size", true},
      {{"@song.wav", "@o.wav", "--block", "1048577"}, 2, "block size", true},
      {{"@song.wav", "@o.wav", "--tail", "-1"}, 2, "tail", true},
      {{"@song.wav", "@o.wav", "--tail", "3601"}, 2, "tail", true},
      {{"@song.wav", "@o.wav", "--tail", "3600.0001"}, 2, "from 0 to 3600", true},
      {{"@song.wav", "@o.wav", "--tail", "0x10"}, 2, "tail '0x10'", true},
      {{"@song.wav", "@o.wav", "--tail", " 5"}, 2, "tail ' 5'", true},
      {{"@song.wav", "@o.wav", "--tempo", "0x60"}, 2, "tempo '0x60'", true},
      {{"@song.wav", "@o.wav", "--set", "MODE=1.5"}, 2, "between its steps", true},
      {{"@song.wav", "@o.wav", "--set", "Repeat Count=2.5"}, 2, "between its steps", true},
      {{"@song.wav", "@o.wav", "--set", "MIX=0x1"}, 2, "not a number", true},
      {{"", "@o.wav"}, 2, "IN is given as an empty name", true},
      {{"@song.wav", ""}, 2, "OUT.wav is given as an empty name", true},
      {{"@song.wav", "@o.wav", "--tail", ""}, 2, "--tail is given an empty value", true},
      // The names are checked before any file is: a missing IN is not the first mistake.
      {{"@missing.wav", "@o.wav", "--set", "FOO=1"}, 2, "unknown parameter \"FOO\"", true},
      {{"@missing.wav", "@o.wav", "--set", "MODE=1.5"}, 2, "between its steps", true},
      {{"@notes.txt", "@missing/o.wav", "--set", "Sync=YES"}, 2, "one of OFF, ON", true},
      {{"@song.wav", "@o.wav", "--set", "MIX"}, 2, "NAME=VALUE", true},
      {{"@song.wav", "@o.wav", "--set", "MIXX=1"}, 2, "valid names: \"DRIVE\", \"MODE\"", true},
      {{"@song.wav", "@o.wav", "--set", "MIX=loud"}, 2, "not a number", true},
      {{"@song.wav", "@o.wav", "--set", "Level=13"}, 2, "range -12 to 12", true},
      {{"@song.wav", "@o.wav", "--set", "MODE=JAZZ"}, 2, "TREM, REPEAT, LOOPS", true},
      {{"@song.wav", "@o.wav", "--set", "Drive Voice=CLEAN"}, 2, "OD, FUZZ", true},
      {{"@song.wav", "@o.wav", "--bogus"}, 2, "unknown option '--bogus'", true},
      {{"@missing.wav", "@o.wav"}, 1, "cannot read", true},
      {{"@notes.txt", "@o.wav"}, 1, "not an audio file", true},
      {{"@three.wav", "@o.wav"}, 1, "only mono and stereo", true},
      {{"@megahertz.wav", "@o.wav"}, 1, "from 1 Hz to 768 kHz", true},
      {{"--help"}, 0, "", false},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> words = Words(c.words);
    const Outcome a = RunCaptured(Command::kKadrune, words);
    const Outcome b = RunCaptured(Command::kHost, words);
    std::string trace;
    // Shows the words in their short "@name" form, which is easier to find in the table than the
    // full paths.
    for (const std::string& w : c.words) trace += "'" + w + "' ";
    EXPECT_EQ(a.code, c.code) << trace << "\n" << a.err;
    EXPECT_EQ(b.code, c.code) << trace << "\n" << b.err;
    EXPECT_NE(a.err.find(c.mentions), std::string::npos) << a.err;
    EXPECT_NE(b.err.find(c.mentions), std::string::npos) << b.err;
    if (c.sameMessage) {
      EXPECT_EQ(a.Message(), b.Message());
    }
    // Help that was asked for goes to standard output. After a mistake in the words, the usage
    // text goes to standard error, so it never mixes with real output.
    if (c.code == 0) {
      EXPECT_NE(a.out.find("usage:"), std::string::npos);
      EXPECT_NE(b.out.find("usage:"), std::string::npos);
    }
    if (c.code == 2) {
      EXPECT_NE(a.err.find("usage:"), std::string::npos) << trace << "\n" << a.err;
      EXPECT_NE(b.err.find("usage:"), std::string::npos) << trace << "\n" << b.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("o.wav")));
  }
  // RunCaptured puts "render" first for the host, so its help without a subcommand needs this
  // direct call.
  EXPECT_EQ(kadrune_host::RunHostCommand({"--help"}), 0);
}

TEST_F(RenderFolder, InputThatIsNotAudioIsCalledSo) {
  WriteText(Path("notes.wav"), "shopping list");
  WriteText(Path("empty.wav"), "");
  // A complete header that announces 48000 frames with not one behind it: this is recognised as
  // audio, but there is nothing to render.
  WriteText(Path("header.wav"), FloatWavHeader(48000));
  std::string zeroRate = FloatWavHeader(4800, 0) + StereoFloatFrames(Tone(0.1));
  WriteText(Path("zero-rate.wav"), zeroRate);
  // As an unsigned field, -48000 is stored as 4294919296. The expected message shows it read back
  // as a signed number.
  WriteText(Path("negative-rate.wav"), FloatWavHeader(4800, static_cast<std::uint32_t>(-48000)) +
                                           StereoFloatFrames(Tone(0.1)));
  std::filesystem::create_directory(Path("folder.wav"));
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"notes.wav", "is not an audio file"},
      {"empty.wav", "is not an audio file"},
      {"header.wav", "holds no audio"},
      {"zero-rate.wav", "is not audio that can be read: its header gives a sample rate of 0 Hz"},
      {"negative-rate.wav", "is not audio that can be read: its header gives a negative sample rate (-48000 Hz)"},
      {"folder.wav", "is a folder, not an audio file"},
  };
  for (const Command command : kBothCommands) {
    for (const auto& c : cases) {
      const Outcome o = RunCaptured(command, {Path(c.file), Path("out.wav")});
      EXPECT_EQ(o.code, 1) << NameOf(command) << " " << c.file;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << NameOf(command) << " " << o.err;
      // The library's own wording about its structures and internals must not reach the user in
      // place of a plain explanation.
      EXPECT_EQ(o.err.find("SF_INFO"), std::string::npos) << o.err;
      EXPECT_EQ(o.err.find("unimplemented"), std::string::npos) << o.err;
      EXPECT_FALSE(std::filesystem::exists(Path("out.wav")));
    }
  }
}

TEST_F(RenderFolder, ATruncatedInputIsRenderedWithAWarning) {
  // The header announces two seconds; half a second is there.
  const std::vector<float> half = Tone(0.5);
  WriteText(Path("cut.wav"), FloatWavHeader(96000) + StereoFloatFrames(half));
  for (const Command command : kBothCommands) {
    const Outcome o = RunCaptured(command, {Path("cut.wav"), Path("out.wav"), "--tail", "0"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_NE(o.err.find("warning: '" + Path("cut.wav") + "' ends after 24000 of the 96000 frames"), std::string::npos)
        << NameOf(command) << ": " << o.err;
    // The length follows the 24000 frames that are really there, not the 96000 announced. With
    // --tail 0 nothing is added after them.
    EXPECT_EQ(ReadWav(Path("out.wav")).left.size(), 24000u);
  }
}

TEST_F(RenderFolder, EqualRendersGiveEqualBytes) {
  WriteWav(Path("song.wav"), Tone(0.25));
  for (const Command command : kBothCommands) {
    ASSERT_EQ(RunCaptured(command, {Path("song.wav"), Path("a.wav")}).code, 0);
    ASSERT_EQ(RunCaptured(command, {Path("song.wav"), Path("b.wav")}).code, 0);
    const std::string a = Slurp(Path("a.wav"));
    EXPECT_EQ(a, Slurp(Path("b.wav"))) << NameOf(command);
    // A PEAK chunk carries the time of writing, so renders a second apart differ.
    EXPECT_EQ(a.find("PEAK"), std::string::npos) << NameOf(command) << ": the file carries a PEAK chunk";
  }
}

// The bytes of a plain float WAV of `s`, as libsndfile writes one without a
// PEAK chunk: what every render wrote before RF64.
std::string PlainWavBytes(const std::string& path, const Stereo& s) {
  SF_INFO info{};
  info.samplerate = s.rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // Empty bytes cannot equal the render, which the caller has already found to be longer than 16
  // bytes, so a failed open here fails the comparison.
  if (f == nullptr) return {};
  // Has to come before the first samples are written, as libsndfile settles the header's chunks
  // then.
  sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < s.left.size(); ++i) {
    interleaved.push_back(s.left[i]);
    interleaved.push_back(s.right[i]);
  }
  sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(s.left.size()));
  sf_close(f);
  return Slurp(path);
}

// A render that may outgrow the 4 GiB of a WAV is written as RF64: at
// 192 kHz an hour's tail is 5.5 GB. Ending small, it is a WAV after all, in
// libsndfile's form of that (a JUNK chunk holds the room for the RF64
// sizes). Every other render stays the plain WAV it always was, to the byte.
TEST_F(RenderFolder, ARenderThatMayOutgrowWavIsWrittenAsRf64) {
  WriteWav(Path("song.wav"), Tone(0.1, 0.4, 192000), 192000);
  for (const Command command : kBothCommands) {
    SCOPED_TRACE(NameOf(command));
    // The form is chosen from the largest size possible, not the size reached. At 192 kHz and 8
    // bytes a frame, 3600 s are about 5.5 GB, beyond what a WAV's 32-bit sizes can hold; 30 s are
    // about 46 MB.
    const struct {
      const char* tail;
      bool rf64;
    } cases[] = {{"3600", true}, {"0", false}, {"30", false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("--tail ") + c.tail);
      ASSERT_EQ(RunCaptured(command, {Path("song.wav"), Path("out.wav"), "--tail", c.tail}).code, 0);
      const std::string bytes = Slurp(Path("out.wav"));
      ASSERT_GT(bytes.size(), 16u);
      EXPECT_EQ(bytes.substr(0, 4), "RIFF");
      EXPECT_EQ(bytes.substr(8, 4), "WAVE");
      const Stereo out = ReadWav(Path("out.wav"));
      EXPECT_GE(out.left.size(), 19200u);
      if (c.rf64) {
        // Bytes 12 to 15 name the first chunk after "WAVE", where a plain WAV has its format
        // chunk.
        EXPECT_EQ(bytes.substr(12, 4), "JUNK") << "not written as RF64";
      } else {
        // The expected bytes are built from the samples just read back, so this pins the header
        // and the layout of the file and says nothing about the sound.
        EXPECT_EQ(bytes, PlainWavBytes(Path("plain.wav"), out)) << "not the plain WAV of before";
      }
    }
  }
}

// ---- The tail ------------------------------------------------------------------

TEST_F(RenderFolder, TheTailRunsUntilTheOutputHasBeenSilentForASecond) {
  const std::vector<float> loud = Tone(0.5);
  WriteWav(Path("ends-loud.wav"), loud);
  WriteWav(Path("ends-quiet.wav"), Concat(loud, std::vector<float>(72000, 0.0f)));
  WriteWav(Path("pluck.wav"), Pluck());
  const std::vector<std::string> dry = {"--set", "MIX=0", "--set", "DRIVE=0"};
  const std::vector<std::string> hiss = {"--set", "WEAR=1", "--set", "Dirt Trim Noise=1"};
  const std::vector<std::string> frozen = {"--set", "MODE=LOOPS", "--set", "Loop Freeze=ON"};
  // `inputFrames` and `tailFrames` must add up to the exact length. For example, the quiet ending
  // is 24000 loud frames and 72000 of silence, 96000 in all, and still gets 48000 more; --tail 2.5
  // gives 120000. `endsLoud` marks the tails that stop at a limit instead of at silence.
  const struct {
    const char* what;
    const char* file;
    std::vector<std::string> words;
    std::size_t inputFrames;
    std::size_t tailFrames;
    bool endsLoud;
  } cases[] = {
      {"a dry render of a loud ending gets one silent second", "ends-loud.wav", dry, 24000, 48000, false},
      // Silence inside the input is no proof that nothing follows it.
      {"an input that ends in silence still gets a silent second after it", "ends-quiet.wav", dry, 96000, 48000,
       false},
      {"--tail at its largest, 3600, ends on the silent second", "ends-loud.wav", Concat(dry, {"--tail", "3600"}),
       24000, 48000, false},
      {"--tail 0 keeps the input's length", "ends-loud.wav", Concat(dry, {"--tail", "0"}), 24000, 0, true},
      {"a hiss that never ends stops at --tail", "ends-loud.wav", Concat(hiss, {"--tail", "2.5"}), 24000, 120000, true},
      {"a frozen loop stops at 30 s", "pluck.wav", frozen, 14400, 30 * 48000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = {Path(c.file), Path("out.wav")};
    words.insert(words.end(), c.words.begin(), c.words.end());
    ASSERT_EQ(RunCaptured(Command::kKadrune, words).code, 0);
    const Stereo out = ReadWav(Path("out.wav"));
    // Fatal, because the windows below are counted back from the end and would wrap round in a
    // file that is too short.
    ASSERT_EQ(out.left.size(), c.inputFrames + c.tailFrames);
    const std::size_t end = out.left.size();
    if (c.endsLoud) {
      // A limit cuts the sound off, so the last 0.1 s must still be audible. A tail that ended by
      // itself has a whole quiet second there instead.
      EXPECT_GT(Peak(out, end - 4800, end), 1e-3);
    } else {
      EXPECT_LT(Peak(out, end - 48000, end), kMinus90dB);
    }
  }
}

// Through the plug-in: a plucked note's echoes are heard out, where the input's
// length alone cuts them off mid-sound.
TEST_F(RenderFolder, AnEchoDecaysToSilenceInTheTail) {
  WriteWav(Path("pluck.wav"), Pluck());
  const std::string preset = "REPEAT - 06 Low Slung Echo";
  ASSERT_EQ(RunCaptured(Command::kHost, {Path("pluck.wav"), Path("cut.wav"), "--preset", preset, "--tail", "0"}).code, 0);
  const Stereo cut = ReadWav(Path("cut.wav"));
  ASSERT_EQ(cut.left.size(), 14400u);
  // The last 2400 frames are 50 ms, where the dry pluck itself has almost died away.
  EXPECT_GT(Rms(cut, 14400 - 2400, 14400), 0.02) << "the echo is still sounding when the input ends";

  ASSERT_EQ(RunCaptured(Command::kHost, {Path("pluck.wav"), Path("out.wav"), "--preset", preset}).code, 0);
  const Stereo out = ReadWav(Path("out.wav"));
  ASSERT_GT(out.left.size(), 14400u + 48000u);
  EXPECT_LT(out.left.size(), 14400u + 30u * 48000u) << "the echo died away before the limit";
  // The choice of tail must not touch what comes before it: the first 14400 frames are the same
  // samples in both renders.
  EXPECT_EQ(std::vector<float>(out.left.begin(), out.left.begin() + 14400), cut.left);
  EXPECT_GT(Rms(out, 14400, 14400 + 24000), 0.01) << "the echoes after the input are in the file";
  const std::size_t end = out.left.size();
  EXPECT_LT(Peak(out, end - 48000, end), kMinus90dB) << "the file ends on a silent second";
  EXPECT_LT(Rms(out, end - 2400, end), 1e-6);
}

// A copy that comes more than a second after the input is still the effect's
// sound: the quiet second is counted from the end of the input, and only after
// the longest wait the settings allow for a delayed copy.
TEST_F(RenderFolder, TheTailWaitsForTheLatestCopyTheSettingsAllow) {
  WriteWav(Path("pluck.wav"), Pluck());
  // MIX=1 keeps the dry pluck from hiding a missing copy.
  const std::vector<std::string> wet = {"--set", "MODE=REPEAT", "--set", "MACRO=1", "--set", "MIX=1"};
  const struct {
    const char* what;
    std::vector<std::string> words;
    double copyEvery;  // seconds between the copies
    int copies;
  } cases[] = {
      {"the legacy echo's four heads", Concat(wet, {"--set", "Repeat Engine=OFF"}), 1.2, 4},
      {"the beat repeat's four repeats", wet, 1.2, 4},
      {"one head synced to a whole note at 100 BPM",
       Concat(wet, {"--set", "Repeat Engine=OFF", "--set", "Legacy Echo Repeats=1", "--set", "Sync=ON", "--set",
                    "Sync Division=1/1", "--tempo", "100"}),
       1.2, 1},
  };
  for (const Command command : kBothCommands) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(NameOf(command)) + ": " + c.what);
      std::vector<std::string> words = {Path("pluck.wav"), Path("out.wav")};
      words.insert(words.end(), c.words.begin(), c.words.end());
      const Outcome o = RunCaptured(command, words);
      ASSERT_EQ(o.code, 0) << o.err;
      const Stereo out = ReadWav(Path("out.wav"));
      // The longest wait for a copy: four copies 1.2 s apart make 4.8 s, and the single head 1.2
      // s.
      const double wait = c.copyEvery * c.copies;
      const auto frames = [](double seconds) { return static_cast<std::size_t>(seconds * 48000.0); };
      // Every copy is in the file, the last one too.
      EXPECT_GT(Peak(out, frames(c.copyEvery), frames(c.copyEvery + 0.3)), 0.05) << "the first copy is missing";
      EXPECT_GT(Peak(out, frames(wait), frames(wait + 0.3)), 1e-3) << "the last copy is missing";
      // After the last copy, the output stays silent for the whole wait and a second.
      ASSERT_GE(out.left.size(), frames(wait + 0.3 + wait + 1.0));
      // With four copies the last one ends at 4.8 + 0.3 s, and 4.8 + 1 s of quiet follow, 10.9 s
      // in all. The file may be up to 0.2 s longer for the sound to die away, but not shorter.
      EXPECT_LT(out.left.size(), frames(wait + 0.3 + wait + 1.0 + 0.2));
      const std::size_t end = out.left.size();
      EXPECT_LT(Peak(out, end - frames(wait + 1.0), end), kMinus90dB);
    }
  }
}

// An empty word where a name belongs (an unset shell variable) is refused, not
// taken for a name that was left out.
TEST_F(RenderFolder, EmptyNamesAreRefused) {
  WriteWav(Path("song.wav"), Tone(0.1));
  const struct {
    std::vector<std::string> words;
    const char* says;
  } cases[] = {
      {{"render", "@song.wav", "@o.wav", "--save-state", ""}, "--save-state is given an empty value"},
      {{"render", "@song.wav", "@o.wav", "--load-state", ""}, "--load-state is given an empty value"},
      {{"render", "@song.wav", "@o.wav", "--plugin", ""}, "--plugin is given an empty value"},
      {{"render", "@song.wav", "@o.wav", "--preset", ""}, "--preset is given an empty value"},
      {{"render", "", "@o.wav"}, "IN is given as an empty name"},
      {{"render", "@song.wav", ""}, "OUT.wav is given as an empty name"},
      {{"info", "--plugin", ""}, "--plugin is given an empty value"},
      {{"editor", "--snapshot", ""}, "--snapshot is given an empty value"},
  };
  for (const auto& c : cases) {
    // Captured by hand and not through RunCaptured, because some rows test "info" and "editor",
    // and RunCaptured would put "render" before them.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = kadrune_host::RunHostCommand(Words(c.words));
    // Fetched only to end the capture, so that the next round can start a new one.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2) << c.says << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("usage:"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(Path("o.wav"))) << c.says;
  }
  // No name is the way to save a state without a preset's name.
  EXPECT_EQ(RunCaptured(Command::kHost, {Path("song.wav"), Path("o.wav"), "--state-name", ""}).code, 0);
  // The built-in phrase is rendered only into an OUT named alone.
  const Outcome phrase = RunCaptured(Command::kKadrune, {"", Path("new.wav")});
  EXPECT_EQ(phrase.code, 2) << phrase.err;
  EXPECT_FALSE(std::filesystem::exists(Path("new.wav")));
}

// A plug-in named without a folder is the file of that name here, as for
// every other file name, not a library somewhere on the loader's search path.
TEST_F(RenderFolder, APlugInNameWithoutAFolderIsAFileHere) {
  std::filesystem::copy_file(kadrune_host::DefaultPluginPath(), Path("Copy.so"));
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is changed only around the two calls
  // and put back before the checks, and before the fixture removes the folder.
  std::filesystem::current_path(dir_);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int found = kadrune_host::RunHostCommand({"info", "--plugin", "Copy.so"});
  const std::string out = testing::internal::GetCapturedStdout();
  // Drops the first run's messages and starts afresh, so `err` holds only what the run with the
  // missing file says.
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const int missing = kadrune_host::RunHostCommand({"info", "--plugin", "Missing.so"});
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(previous);
  EXPECT_EQ(found, 0);
  EXPECT_NE(out.find("component aufx"), std::string::npos) << out;
  EXPECT_EQ(missing, 1);
  // The "./" shows that the bare name was turned into a path in this folder, which keeps the
  // loader from searching its own places for it.
  EXPECT_NE(err.find("'./Missing.so'"), std::string::npos) << err;
}

// The plug-in reads a file without the format tag as an old chunk of 27 or 29
// values, whatever the file holds; the command says so, and does not call the
// bytes after those values a damaged loop.
TEST_F(RenderFolder, AStateWithoutTheFormatTagIsLoadedWithAWarning) {
  WriteWav(Path("song.wav"), Tone(0.1));
  std::string text;
  while (text.size() < 1000) text += "Kadrune is a stereo multi-mode audio effect. ";
  // 29 values of 8 bytes take 232 of the 1000 bytes, which leaves the 768 that the warning below
  // must name.
  text.resize(1000);
  WriteText(Path("notes.txt"), text);
  // 216 bytes are exactly 27 values of 8 bytes, the shorter of the two old lengths.
  WriteText(Path("short.txt"), text.substr(0, 216));
  std::string old;
  for (int i = 0; i < 29; ++i) {
    const double v = vrindles::kSpecs[static_cast<std::size_t>(i)].def;
    // Appends the raw bytes of each double, so the file is exactly 232 bytes: 29 default values
    // and nothing after them.
    old.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  WriteText(Path("old.state"), old);
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"notes.txt", "read as an old chunk of 29 values without the tag, with \"Repeat Engine\" OFF and the later "
                    "parameters at their defaults; the 768 bytes after them were ignored"},
      {"short.txt", "read as an old chunk of 27 values without the tag"},
      {"old.state", "read as an old chunk of 29 values without the tag"},
  };
  for (const auto& c : cases) {
    const Outcome o = RunCaptured(Command::kHost, {Path("song.wav"), Path("out.wav"), "--load-state", Path(c.file)});
    EXPECT_EQ(o.code, 0) << c.file << ": " << o.err;
    EXPECT_NE(o.err.find("warning: '" + Path(c.file) + "' has no state format tag"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("frozen loop"), std::string::npos) << o.err;
  }
  // With nothing after the 29 values, the warning must not speak of ignored bytes.
  EXPECT_EQ(RunCaptured(Command::kHost, {Path("song.wav"), Path("out.wav"), "--load-state", Path("old.state")})
                .err.find("bytes after them"),
            std::string::npos);
}

// IN and OUT are one file only when both the device and the inode agree: the
// roots of two file systems often share an inode number.
TEST(RenderFiles, EqualInodesOnTwoFileSystemsAreTwoFiles) {
  const char* candidates[] = {"/", "/proc", "/sys", "/dev", "/dev/shm", "/dev/pts", "/run", "/tmp", "/sys/fs/cgroup"};
  // Keeps, for each inode number, the first path that had it and that path's device. A later path
  // with the same number on the same device is no match and does not replace the first.
  std::map<ino_t, std::pair<std::string, dev_t>> seen;
  std::pair<std::string, std::string> pair;
  for (const char* path : candidates) {
    struct stat st {};
    // Paths that do not exist on this system are passed over.
    if (stat(path, &st) != 0) continue;
    const auto it = seen.find(st.st_ino);
    if (it != seen.end() && it->second.second != st.st_dev) {
      pair = {it->second.first, path};
      break;
    }
    seen.emplace(st.st_ino, std::make_pair(std::string(path), st.st_dev));
  }
  // Without such a pair there is nothing to test, so the test is marked as skipped and not as
  // passed.
  if (pair.first.empty()) GTEST_SKIP() << "no two file systems here share an inode number at their roots";
  EXPECT_EQ(kadrune_platform::CheckDistinctFiles({{"IN", pair.first}, {"OUT", pair.second}}), "")
      << pair.first << " and " << pair.second;
  // The opposite check: the added "/." spells the same folder differently, so comparing names
  // alone would miss that IN and OUT are one.
  EXPECT_NE(kadrune_platform::CheckDistinctFiles({{"IN", pair.first}, {"OUT", pair.first + "/."}}), "");
}

}  // namespace
