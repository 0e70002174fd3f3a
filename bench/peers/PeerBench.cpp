// Times Kadrune's renders against peer plug-ins a producer would use instead
// (Calf's LV2 plug-ins, run offline with lv2file), in one run on one machine:
// every job renders the same 60 s of stereo 48 kHz, each is run several times
// in interleaved rounds, and the median whole-process CPU time (user + system
// of the child, file reading and writing included) of each job is compared.
//
//   kadrune_peer_bench --kadrune build/tools/kadrune [--work DIR] [--repeats N]
//                      [--compare OTHER-KADRUNE]
//
// With --compare, a second build of Kadrune (the reference build, or the
// code before a change) is timed in the same rounds and its ratios printed
// beside the first one's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "DemoPhrase.h"
#include "Params.h"
#include "WorstCase.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Command = std::vector<std::string>;

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr const char* kCalf = "http://calf.sourceforge.net/plugins/";

// Runs a command with its output discarded; returns the child's user plus
// system CPU seconds, or nothing when it could not run or failed.
std::optional<double> RunTimed(const Command& cmd) {
  std::vector<char*> argv;
  for (const std::string& a : cmd) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One timed job: its commands run one after another and their CPU times add
// up (a chain of plug-ins is one lv2file process per plug-in).
struct Job {
  std::string name;
  std::vector<Command> commands;
  std::vector<double> times;
};

// Exactly the input's length, as lv2file renders the peers: without
// "--tail 0" the render would run on after the input while the output stays
// above -90 dBFS, up to 30 s more with the tape stage's hiss.
Command KadruneRender(const std::string& kadrune, const std::string& in, const std::string& out,
                      const kadrune_bench::Settings& settings) {
  Command cmd = {kadrune, "render", in, out, "--tempo", "120", "--tail", "0"};
  for (const auto& [param, value] : settings) {
    char text[160];
    std::snprintf(text, sizeof text, "%s=%.17g", vrindles::kSpecs[param].name, value);
    cmd.push_back("--set");
    cmd.push_back(text);
  }
  return cmd;
}

Command PeerRender(const std::string& plugin, const std::string& in, const std::string& out) {
  return {"lv2file", "--ignore-clipping", "-i", in, "-o", out, std::string(kCalf) + plugin};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string CpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown CPU";
}

double LoadAverage() {
  double load = 0.0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kadrune_peer_bench --kadrune PATH [--work DIR] [--repeats N] [--seconds S] [--compare PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kadrune, compare, work = "build/bench-peers";
  int repeats = 5;
  double seconds = 60.0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    if (a == "--kadrune") {
      kadrune = argv[++i];
    } else if (a == "--compare") {
      compare = argv[++i];
    } else if (a == "--work") {
      work = argv[++i];
    } else if (a == "--repeats") {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--seconds") {
      seconds = std::max(1.0, std::atof(argv[++i]));
    } else {
      return Usage();
    }
  }
  if (kadrune.empty()) return Usage();
  kadrune = fs::absolute(kadrune).string();
  if (!compare.empty()) compare = fs::absolute(compare).string();
  fs::create_directories(work);

  // The built-in phrase (drums and a chord at the tempo), repeated.
  const kadrune_platform::StereoAudio phrase = kadrune_cli::MakeDemoPhrase(kRate, kTempo);
  kadrune_platform::StereoAudio input;
  input.sampleRate = kRate;
  const std::size_t frames = static_cast<std::size_t>(seconds * kRate);
  for (std::size_t i = 0; i < frames; ++i) {
    input.left.push_back(phrase.left[i % phrase.left.size()]);
    input.right.push_back(phrase.right[i % phrase.right.size()]);
  }
  const std::string in = (fs::path(work) / "input.wav").string();
  if (const std::string err = kadrune_platform::WriteWavFloat(in, input); !err.empty()) {
    std::fprintf(stderr, "kadrune_peer_bench: %s\n", err.c_str());
    return 1;
  }
  auto out = [&work](const std::string& name) { return (fs::path(work) / (name + ".wav")).string(); };

  using namespace vrindles;
  const kadrune_bench::Settings quietTrem = {{kMode, 0}, {kTremDepth, 0}, {kChaos, 0}};
  auto with = [](kadrune_bench::Settings s, std::initializer_list<std::pair<WParam, double>> more) {
    s.insert(s.end(), more.begin(), more.end());
    return s;
  };
  struct KadruneJob {
    std::string name;
    kadrune_bench::Settings settings;
  };
  const std::vector<KadruneJob> kadruneJobs = {
      {"TREM, defaults", {{kMode, 0}}},
      {"REPEAT, defaults", {{kMode, 1}}},
      {"legacy echo, defaults", {{kMode, 1}, {kRepeatEngine, 0}}},
      {"LOOPS, defaults", {{kMode, 2}}},
      // The tremolo at depth 0 without chaos passes the signal through, so
      // only the drive stage (or the tape stage) does work.
      {"drive OD only", with(quietTrem, {{kWear, 0}})},
      {"\"WEAR\" 1 only", with(quietTrem, {{kDrive, 0}, {kWear, 1}})},
      {kadrune_bench::kWorstCaseName, kadrune_bench::WorstCaseSettings()},
  };
  const std::string kCompared = " [compared build]";
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < kadruneJobs.size(); ++i) {
    char tagText[32];
    std::snprintf(tagText, sizeof tagText, "k%zu", i);
    const std::string tag = tagText;
    jobs.push_back({kadruneJobs[i].name, {KadruneRender(kadrune, in, out(tag), kadruneJobs[i].settings)}, {}});
    if (!compare.empty()) {
      jobs.push_back({kadruneJobs[i].name + kCompared,
                      {KadruneRender(compare, in, out(tag + "-compared"), kadruneJobs[i].settings)},
                      {}});
    }
  }
  const std::vector<Job> peers = {
      {"Calf Pulsator", {PeerRender("Pulsator", in, out("p-pulsator"))}, {}},
      {"Calf Vintage Delay", {PeerRender("VintageDelay", in, out("p-vintage"))}, {}},
      {"Calf Reverse Delay", {PeerRender("ReverseDelay", in, out("p-reverse"))}, {}},
      {"Calf Saturator", {PeerRender("Saturator", in, out("p-saturator"))}, {}},
      {"Calf Tape Simulator", {PeerRender("TapeSimulator", in, out("p-tape"))}, {}},
      {"chain Saturator → Tape Simulator → Pulsator",
       {PeerRender("Saturator", in, out("c-1")), PeerRender("TapeSimulator", out("c-1"), out("c-2")),
        PeerRender("Pulsator", out("c-2"), out("c-3"))},
       {}},
  };
  jobs.insert(jobs.end(), peers.begin(), peers.end());

  const double loadBefore = LoadAverage();
  for (int round = 0; round < repeats; ++round) {
    std::fprintf(stderr, "\rround %d of %d", round + 1, repeats);
    std::fflush(stderr);
    for (Job& job : jobs) {
      double total = 0.0;
      for (const Command& cmd : job.commands) {
        const std::optional<double> t = RunTimed(cmd);
        if (!t) {
          std::fprintf(stderr, "\nkadrune_peer_bench: '%s' failed\n", cmd.front().c_str());
          return 1;
        }
        total += *t;
      }
      job.times.push_back(total);
    }
  }
  std::fprintf(stderr, "\n");

  std::map<std::string, double> median;
  std::printf("Machine: %s, %u hardware threads, load average %.1f before and %.1f after\n", CpuModel().c_str(),
              std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN))), loadBefore, LoadAverage());
  std::printf("Input: %.0f s of stereo %.0f kHz; medians of %d runs of whole-process CPU time (user + system)\n\n",
              seconds, kRate / 1000.0, repeats);
  std::printf("| job | CPU s (median) | min | max |\n|---|---|---|---|\n");
  for (const Job& job : jobs) {
    median[job.name] = Median(job.times);
    std::printf("| %s | %.3f | %.3f | %.3f |\n", job.name.c_str(), median[job.name],
                *std::min_element(job.times.begin(), job.times.end()),
                *std::max_element(job.times.begin(), job.times.end()));
  }

  struct Row {
    const char* kadrune;
    const char* peer;
    double goal;  // 0: no goal
  };
  const std::string chain = "chain Saturator → Tape Simulator → Pulsator";
  const std::vector<Row> rows = {
      {"TREM, defaults", "Calf Pulsator", 0.0},
      {"TREM, defaults", chain.c_str(), 0.4},
      {"REPEAT, defaults", "Calf Vintage Delay", 0.0},
      {"REPEAT, defaults", chain.c_str(), 1.0},
      {"legacy echo, defaults", "Calf Vintage Delay", 0.0},
      {"legacy echo, defaults", chain.c_str(), 1.0},
      {"LOOPS, defaults", "Calf Reverse Delay", 0.0},
      {"LOOPS, defaults", chain.c_str(), 1.0},
      {"drive OD only", "Calf Saturator", 1.0},
      {"\"WEAR\" 1 only", "Calf Tape Simulator", 0.8},
      {kadrune_bench::kWorstCaseName, chain.c_str(), 2.0},
  };
  std::printf("\n| Kadrune | peer | CPU ratio (Kadrune / peer) | goal |%s\n|---|---|---|---|%s\n",
              compare.empty() ? "" : " compared build's ratio |", compare.empty() ? "" : "---|");
  int missed = 0;
  for (const Row& row : rows) {
    const double ratio = median[row.kadrune] / std::max(1e-9, median[row.peer]);
    char goal[32] = "";
    if (row.goal > 0.0) {
      const bool met = ratio <= row.goal;
      missed += met ? 0 : 1;
      std::snprintf(goal, sizeof goal, "≤ %.1f %s", row.goal, met ? "met" : "missed");
    }
    std::printf("| %s | %s | %.2f | %s |", row.kadrune, row.peer, ratio, goal);
    if (!compare.empty()) {
      std::printf(" %.2f |", median[std::string(row.kadrune) + kCompared] / std::max(1e-9, median[row.peer]));
    }
    std::printf("\n");
  }
  const double worstRealtime = seconds / std::max(1e-9, median[kadrune_bench::kWorstCaseName]);
  std::printf("\nThe worst case renders at %.1f× real time; %d of the goals missed.\n", worstRealtime, missed);
  return 0;
}
