// The engine with its own maths against the same engine with the standard
// library's (the reference build, linked into this program under the
// namespace vrindles_ref): every mode and a set of factory presets, rendered
// alike, must agree. Without "CHAOS" the two stay within -110 dBFS of each
// other, sample for sample. With "CHAOS" above 0 a value within rounding of a
// threshold may send a random decision the other way, so there they must
// agree in level (within 0.1 dB in every third-octave band that carries
// sound) and in the timing of what happens (the 10 ms levels within 1 dB),
// unless they too agree sample for sample.
//
// KADRUNE_PRINT_COMPARISON=1 prints each case's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ComparisonRender.h"
#include "DrumGroove.h"
#include "FactoryPresets.h"
#include "Params.h"

namespace {

using namespace vrindles;

constexpr double kRate = 48000.0;
constexpr double kBpm = 120.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kPeakLimitDb = -110.0;
constexpr double kBandLimitDb = 0.1;
constexpr double kEnvelopeLimitDb = 1.0;

struct Stereo {
  std::vector<float> left, right;
};

// The drum groove with a soft chord under it, so that every mode has both
// attacks and sustained tone to work on.
Stereo Material(int frames) {
  Stereo m;
  kadrune_test::DrumGroove groove;
  groove.sampleRate = kRate;
  groove.bpm = kBpm;
  groove.Render(frames, m.left, m.right);
  const double notes[] = {220.0, 277.18, 329.63};
  for (int i = 0; i < frames; ++i) {
    double chord = 0.0;
    for (double f : notes) chord += std::sin(2.0 * kPi * f * i / kRate);
    const auto k = static_cast<std::size_t>(i);
    m.left[k] += static_cast<float>(0.08 * chord);
    m.right[k] += static_cast<float>(0.07 * chord);
  }
  return m;
}

double Db(double x) { return 20.0 * std::log10(std::max(x, 1e-300)); }

double PeakDifference(const kadrune_compare::Render& a, const kadrune_compare::Render& b) {
  double peak = 0.0;
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(a.left[i]) - b.left[i]));
    peak = std::max(peak, std::fabs(static_cast<double>(a.right[i]) - b.right[i]));
  }
  return peak;
}

// Energy of the mono sum in third-octave bands (centres 1000 * 10^(k/10) Hz,
// 25 Hz to 20 kHz), from one Hann-windowed transform of the whole render.
std::vector<double> BandEnergies(const kadrune_compare::Render& r) {
  std::size_t n = 1;
  while (n < r.left.size()) n *= 2;
  std::vector<std::complex<double>> x(n);
  for (std::size_t i = 0; i < r.left.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(r.left.size()));
    x[i] = w * (static_cast<double>(r.left[i]) + r.right[i]);
  }
  // Iterative radix-2 transform.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = x[i + k];
        const std::complex<double> v = x[i + k + len / 2] * w;
        x[i + k] = u + v;
        x[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  std::vector<double> bands;
  for (int k = -16; k <= 13; ++k) {
    const double centre = 1000.0 * std::pow(10.0, k / 10.0);
    const double lo = centre * std::pow(10.0, -0.05);
    const double hi = centre * std::pow(10.0, 0.05);
    double e = 0.0;
    for (std::size_t bin = 1; bin < n / 2; ++bin) {
      const double f = static_cast<double>(bin) * kRate / static_cast<double>(n);
      if (f >= lo && f < hi) e += std::norm(x[bin]);
    }
    bands.push_back(e);
  }
  return bands;
}

// The largest level difference over the bands within 80 dB of the loudest.
double WorstBandDifference(const kadrune_compare::Render& a, const kadrune_compare::Render& b) {
  const std::vector<double> ea = BandEnergies(a);
  const std::vector<double> eb = BandEnergies(b);
  const double loudest = std::max(*std::max_element(ea.begin(), ea.end()), 1e-300);
  double worst = 0.0;
  for (std::size_t i = 0; i < ea.size(); ++i) {
    if (ea[i] < loudest * 1e-8) continue;
    worst = std::max(worst, std::fabs(10.0 * std::log10(std::max(eb[i], 1e-300) / ea[i])));
  }
  return worst;
}

// The largest difference of the 10 ms levels where the reference is above
// -60 dBFS: an event drawn at another time, or not at all, shows here.
double WorstEnvelopeDifference(const kadrune_compare::Render& a, const kadrune_compare::Render& b) {
  const std::size_t w = static_cast<std::size_t>(0.01 * kRate);
  double worst = 0.0;
  for (std::size_t s = 0; s + w <= a.left.size(); s += w) {
    double ea = 0.0;
    double eb = 0.0;
    for (std::size_t i = s; i < s + w; ++i) {
      ea += static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i];
      eb += static_cast<double>(b.left[i]) * b.left[i] + static_cast<double>(b.right[i]) * b.right[i];
    }
    const double la = 10.0 * std::log10(std::max(ea / (2.0 * static_cast<double>(w)), 1e-300));
    const double lb = 10.0 * std::log10(std::max(eb / (2.0 * static_cast<double>(w)), 1e-300));
    if (la > -60.0) worst = std::max(worst, std::fabs(la - lb));
  }
  return worst;
}

struct Case {
  std::string name;
  std::vector<std::pair<int, double>> params;
  double seconds;
};

std::vector<std::pair<int, double>> PresetParams(const char* prefix, int number) {
  for (int i = 0; i < NumFactoryPresets(); ++i) {
    const FactoryPresetRow* row = FactoryPresetAt(i);
    const std::string name = row->name;
    char tag[32];
    std::snprintf(tag, sizeof tag, "%s - %02d ", prefix, number);
    if (name.rfind(tag, 0) != 0) continue;
    std::vector<std::pair<int, double>> p;
    for (int k = 0; k < kNumParams; ++k) p.emplace_back(k, row->values[static_cast<std::size_t>(k)]);
    return p;
  }
  ADD_FAILURE() << "no preset " << prefix << " " << number;
  return {};
}

std::string PresetName(const char* prefix, int number) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %02d", prefix, number);
  return text;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  const std::pair<const char*, std::vector<std::pair<int, double>>> modes[] = {
      {"TREM", {{kMode, 0}}},
      {"REPEAT", {{kMode, 1}}},
      {"legacy echo", {{kMode, 1}, {kRepeatEngine, 0}}},
      {"LOOPS", {{kMode, 2}}},
      // The echo's shifters: synced heads an octave up, one echo per side.
      {"legacy echo shifted",
       {{kMode, 1}, {kRepeatEngine, 0}, {kSync, 1}, {kSyncDivision, 4}, {kShape, 1}, {kEchoPreserveStereo, 1},
        {kLegacyEchoRepeats, 8}}},
      {"FUZZ and WEAR 1", {{kMode, 0}, {kDrive, 1}, {kDriveVoice, 1}, {kWear, 1}}},
  };
  for (const auto& [name, params] : modes) {
    for (double chaos : {0.0, 1.0}) {
      Case c{std::string(name) + (chaos > 0.0 ? ", CHAOS 1" : ", CHAOS 0"), params, 4.0};
      c.params.emplace_back(kChaos, chaos);
      cases.push_back(c);
    }
  }
  const std::pair<const char*, int> presets[] = {
      {"TREM", 3},   {"TREM", 9},   {"REPEAT", 2}, {"REPEAT", 6},  {"REPEAT", 9},   {"REPEAT", 13},
      {"LOOPS", 2},  {"LOOPS", 5},  {"LOOPS", 9},  {"LOOPS", 14},  {"FUZZ TREM", 2}, {"FUZZ TREM", 7},
  };
  for (const auto& [prefix, number] : presets) cases.push_back({PresetName(prefix, number), PresetParams(prefix, number), 4.0});
  return cases;
}

double ChaosOf(const Case& c) {
  double chaos = kSpecs[kChaos].def;
  for (const auto& [p, v] : c.params) {
    if (p == kChaos) chaos = v;
  }
  return chaos;
}

// The level and timing measures see what they are there to see: a level
// 0.2 dB off in every band and every 10 ms, and a 20 ms dip in one place.
TEST(EngineReference, MeasuresSeeLevelAndTiming) {
  const Stereo in = Material(static_cast<int>(2.0 * kRate));
  kadrune_compare::Render a{in.left, in.right};
  kadrune_compare::Render louder = a;
  kadrune_compare::Render dipped = a;
  const float gain = static_cast<float>(std::pow(10.0, 0.2 / 20.0));
  for (float& x : louder.left) x *= gain;
  for (float& x : louder.right) x *= gain;
  for (std::size_t i = 30000; i < 30960; ++i) {
    dipped.left[i] *= 0.05f;
    dipped.right[i] *= 0.05f;
  }
  EXPECT_NEAR(WorstBandDifference(a, louder), 0.2, 0.01);
  EXPECT_NEAR(WorstEnvelopeDifference(a, louder), 0.2, 0.01);
  EXPECT_GT(WorstEnvelopeDifference(a, dipped), 10.0);
  EXPECT_EQ(WorstBandDifference(a, a), 0.0);
  EXPECT_LT(Db(PeakDifference(a, a)), -300.0);
}

TEST(EngineReference, OwnMathsAgreeWithTheStandardLibrary) {
  const bool print = std::getenv("KADRUNE_PRINT_COMPARISON") != nullptr;
  const int most = static_cast<int>(4.0 * kRate);
  const Stereo in = Material(most);
  for (const Case& c : Cases()) {
    kadrune_compare::Job job;
    job.sampleRate = kRate;
    job.bpm = kBpm;
    job.params = c.params;
    job.inL = in.left.data();
    job.inR = in.right.data();
    job.frames = static_cast<int>(c.seconds * kRate);
    const kadrune_compare::Render fast = vrindles::RenderForComparison(job);
    const kadrune_compare::Render reference = vrindles_ref::RenderForComparison(job);
    const double peakDb = Db(PeakDifference(fast, reference));
    const bool chaos = ChaosOf(c) > 0.0;
    const double bandDb = WorstBandDifference(reference, fast);
    const double envelopeDb = WorstEnvelopeDifference(reference, fast);
    if (print) {
      std::printf("%-34s CHAOS %.2f  peak difference %7.1f dBFS  worst band %.4f dB  worst 10 ms level %.4f dB\n",
                  c.name.c_str(), ChaosOf(c), peakDb, bandDb, envelopeDb);
    }
    if (!chaos || peakDb <= kPeakLimitDb) {
      EXPECT_LE(peakDb, kPeakLimitDb) << c.name;
      continue;
    }
    EXPECT_LE(bandDb, kBandLimitDb) << c.name << " (peak difference " << peakDb << " dBFS)";
    EXPECT_LE(envelopeDb, kEnvelopeLimitDb) << c.name << " (peak difference " << peakDb << " dBFS)";
  }
}

}  // namespace
