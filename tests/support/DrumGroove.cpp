/*
 * Synthesises a repeatable stereo drum pattern as test input. Render first fills two noise beds
 * for the whole length from one seeded generator, then walks the eighths and adds each hit's kick,
 * snare and hat into the output. Hits read the beds at their absolute frame, so overlapping snares
 * share one continuous noise. A shorter render equals the start of a longer one with the same
 * settings.
 */
#include "DrumGroove.h"

#include <algorithm>
#include <cmath>

namespace kadrune_test {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Rises over 2 ms on a half cosine.
double Attack(double t) { return t < 0.002 ? 0.5 - 0.5 * std::cos(kPi * t / 0.002) : 1.0; }

}  // namespace

void DrumGroove::Render(int frames, std::vector<float>& left, std::vector<float>& right) const {
  const std::size_t n = static_cast<std::size_t>(std::max(0, frames));
  left.assign(n, 0.0f);
  right.assign(n, 0.0f);
  if (n == 0) return;

  // Two noise beds: one low-passed twice at 2.5 kHz for the snares, one
  // band-passed around 7 kHz for the hats.
  std::vector<double> snareNoise(n), hatNoise(n);
  // A xorshift state of zero would stay zero forever, so seed 0 gets another start.
  std::uint32_t x = seed != 0 ? seed : 0x9E3779B9u;
  const auto white = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<double>(x) * 2.3283064365386963e-10 * 2.0 - 1.0;
  };
  const double aSnare = 1.0 - std::exp(-kTwoPi * 2500.0 / sampleRate);
  const double aHat = 1.0 - std::exp(-kTwoPi * 7000.0 / sampleRate);
  double s1 = 0.0, s2 = 0.0, h1 = 0.0, h2 = 0.0, hp = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    s1 += aSnare * (white() - s1);
    s2 += aSnare * (s1 - s2);
    snareNoise[i] = s2;
    h1 += aHat * (white() - h1);
    h2 += aHat * (h1 - h2);
    hatNoise[i] = h2 - hp;
    hp += 0.35 * (h2 - hp);
  }

  static constexpr bool kKick[16] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
  static constexpr bool kSnare[16] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1};
  // An eighth lasts 30 / bpm seconds: 12000 samples at 120 bpm and 48 kHz.
  const double samplesPerEighth = 30.0 / bpm * sampleRate;
  for (int step = 0; static_cast<double>(step) * samplesPerEighth < static_cast<double>(n); ++step) {
    const std::size_t start = static_cast<std::size_t>(std::lround(static_cast<double>(step) * samplesPerEighth));
    // A position of n - 0.4 passes the loop test but rounds to n, where no frame is left.
    if (start >= n) break;
    const std::size_t length = std::min(n - start, static_cast<std::size_t>(1.5 * sampleRate));
    const int s = step % 16;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      const double t = static_cast<double>(i) / sampleRate;
      double l = 0.0;
      double r = 0.0;
      if (kKick[s]) {
        // The pitch falls from 155 Hz towards 45 Hz, so the phase is summed frame by frame;
        // multiplying the current frequency by t would give a different sweep.
        phase += kTwoPi * (45.0 + 110.0 * std::exp(-t / 0.03)) / sampleRate;
        const double kick = 0.8 * Attack(t) * std::exp(-t / 0.25) * std::sin(phase);
        l += kick;
        r += kick;
      }
      if (kSnare[s]) {
        const double snare = Attack(t) * (0.6 * std::exp(-t / 0.12) * snareNoise[start + i] +
                                          0.3 * std::exp(-t / 0.07) * std::sin(kTwoPi * 185.0 * t));
        l += snare;
        r += snare;
      }
      if (t < 0.3) {
        const double hat = 0.03 * Attack(t) * std::exp(-t / 0.03) * hatNoise[start + i];
        l += 0.7 * hat;
        r += hat;
      }
      left[start + i] += static_cast<float>(l);
      right[start + i] += static_cast<float>(r);
    }
  }
}

}  // namespace kadrune_test
