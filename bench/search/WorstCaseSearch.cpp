// Searches the parameter space for the engine's slowest setting: random
// settings (each parameter at its minimum, its maximum or anywhere between),
// one second of the built-in phrase each after half a second of warm-up, CPU
// time of the audio thread; the slowest are timed again, and the slowest of
// all is then refined one parameter at a time (each tried at its minimum and
// maximum, a change kept when it is slower by a clear margin). The refined
// setting and the ten slowest random ones are printed as settings to keep in
// WorstCase.h; the named worst case is timed alongside for comparison.
//
//   kadrune_worst_case_search [--count N] [--seed S]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DemoPhrase.h"
#include "DspPrimitives.h"
#include "FloatingPointMode.h"
#include "Params.h"
#include "VrindlesEngine.h"
#include "WorstCase.h"

namespace {

using kadrune_bench::Settings;
using vrindles::WParam;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// CPU seconds for one second of audio through a fresh engine.
double TimeOnce(const Settings& settings, const kadrune_platform::StereoAudio& phrase) {
  auto engine = std::make_unique<vrindles::VrindlesEngine>();
  engine->Init(kRate, kBlock);
  std::vector<float> outL(kBlock), outR(kBlock);
  const std::size_t warmup = static_cast<std::size_t>(0.5 * kRate);
  const std::size_t total = warmup + static_cast<std::size_t>(kRate);
  kadrune_platform::ScopedFlushDenormals ftz;
  double beat = 0.0, spent = 0.0;
  for (std::size_t s = 0; s < total; s += kBlock) {
    const int n = static_cast<int>(std::min<std::size_t>(kBlock, total - s));
    for (const auto& [p, v] : settings) engine->SetParam(p, v);
    engine->SetTempo(120.0);
    engine->SetHostBeatPosition(beat);
    const double start = ThreadSeconds();
    engine->Process(phrase.left.data() + s, phrase.right.data() + s, outL.data(), outR.data(), n);
    if (s >= warmup) spent += ThreadSeconds() - start;
    beat += n * 120.0 / 60.0 / kRate;
  }
  return spent;
}

// The least of three: other work on the machine only ever adds time.
double TimeBest(const Settings& settings, const kadrune_platform::StereoAudio& phrase) {
  double t = TimeOnce(settings, phrase);
  for (int i = 0; i < 2; ++i) t = std::min(t, TimeOnce(settings, phrase));
  return t;
}

// Every parameter, with the given ones changed.
Settings Complete(const Settings& given) {
  Settings s;
  for (int i = 0; i < vrindles::kNumParams; ++i) s.emplace_back(static_cast<WParam>(i), vrindles::kSpecs[static_cast<std::size_t>(i)].def);
  for (const auto& [p, v] : given) s[static_cast<std::size_t>(p)].second = v;
  return s;
}

Settings RandomSetting(std::uint32_t& rng) {
  auto unit = [&rng] { return static_cast<double>(vrindles::NextXorshift(rng)) * 0x1p-32; };
  Settings s;
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const vrindles::WParamSpec& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    const double pick = unit();
    double v = pick < 0.25 ? spec.min : pick < 0.5 ? spec.max : spec.min + (spec.max - spec.min) * unit();
    // Whole-numbered parameters (the stepped ones and the switches) take whole values.
    if (spec.max - spec.min >= 1.0 && spec.min == static_cast<int>(spec.min) && i != vrindles::kLevel &&
        i != vrindles::kTremStereoPhase && i != vrindles::kLoopBuffer) {
      v = vrindles::RoundHalfAway(v);
    }
    s.emplace_back(static_cast<WParam>(i), v);
  }
  return s;
}

void Print(const Settings& s, double seconds) {
  std::printf("%.4f s per second of audio (%.1fx real time):\n  {", seconds, 1.0 / seconds);
  bool first = true;
  for (const auto& [p, v] : s) {
    if (v == vrindles::kSpecs[p].def) continue;
    std::printf("%s{\"%s\", %.6g}", first ? "" : ", ", vrindles::kSpecs[p].name, v);
    first = false;
  }
  std::printf("}\n");
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000;
  std::uint32_t seed = 2024;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--count") count = std::max(1, std::atoi(argv[i + 1]));
    if (a == "--seed") seed = vrindles::NonZeroSeed(static_cast<std::uint32_t>(std::atoll(argv[i + 1])));
  }
  kadrune_platform::StereoAudio phrase = kadrune_cli::MakeDemoPhrase(kRate, 120.0);

  struct Candidate {
    Settings settings;
    double seconds;
  };
  std::vector<Candidate> all;
  std::uint32_t rng = seed;
  for (int i = 0; i < count; ++i) {
    Settings s = RandomSetting(rng);
    const double t = TimeOnce(s, phrase);
    all.push_back({std::move(s), t});
    if (i % 50 == 49) std::fprintf(stderr, "\r%d of %d settings", i + 1, count);
  }
  std::fprintf(stderr, "\n");
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.seconds > b.seconds; });
  all.resize(std::min<std::size_t>(all.size(), 20));
  // The first timing of each is one noisy sample on a shared machine: the
  // slowest twenty are timed again and ranked by their best of three.
  for (Candidate& c : all) c.seconds = TimeBest(c.settings, phrase);
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.seconds > b.seconds; });

  // Refinement starts from the slower of the search's best and the named case.
  Candidate best = all.front();
  const Settings named = Complete(kadrune_bench::WorstCaseSettings());
  const double namedSeconds = TimeBest(named, phrase);
  if (namedSeconds > best.seconds) best = {named, namedSeconds};
  for (int i = 0; i < vrindles::kNumParams; ++i) {
    const vrindles::WParamSpec& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    for (double v : {spec.min, spec.max}) {
      if (best.settings[static_cast<std::size_t>(i)].second == v) continue;
      Candidate trial = best;
      trial.settings[static_cast<std::size_t>(i)].second = v;
      trial.seconds = TimeBest(trial.settings, phrase);
      if (trial.seconds > 1.03 * best.seconds) best = trial;
    }
  }
  std::fprintf(stderr, "refined\n");

  std::printf("Named worst case \"%s\": ", kadrune_bench::kWorstCaseName);
  Print(named, namedSeconds);
  std::printf("\nThe slowest random setting refined one parameter at a time: ");
  Print(best.settings, best.seconds);
  std::printf("\nSlowest of %d random settings (seed %u):\n", count, seed);
  for (std::size_t i = 0; i < std::min<std::size_t>(all.size(), 10); ++i) Print(all[i].settings, all[i].seconds);
  return 0;
}
