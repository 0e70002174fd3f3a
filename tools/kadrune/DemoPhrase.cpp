#include "DemoPhrase.h"

#include <cmath>

namespace kadrune_cli {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSeconds = 8.0;
// A minor seventh, voiced low to high and spread across the field.
constexpr double kChord[4] = {110.0, 130.81, 164.81, 196.0};
constexpr double kPan[4] = {0.3, 0.7, 0.4, 0.6};
}  // namespace

DemoPhrase::DemoPhrase(double sampleRate, double bpm)
    : sampleRate_(sampleRate), beat_(60.0 / bpm), frames_(static_cast<std::int64_t>(kSeconds * sampleRate)) {}

std::size_t DemoPhrase::Read(double* left, double* right, std::size_t frames) {
  std::size_t made = 0;
  for (; made < frames && next_ < frames_; ++made, ++next_) {
    const double t = static_cast<double>(next_) / sampleRate_;
    const double beats = t / beat_;
    const double inBeat = (beats - std::floor(beats)) * beat_;
    const int beatIndex = static_cast<int>(std::floor(beats));
    const double inEighth = std::fmod(t, beat_ / 2.0);
    double l = 0.0;
    double r = 0.0;
    // Kick on every beat: a falling sine with a fast decay.
    const double kickPhase = kTwoPi * (50.0 * inBeat + 60.0 * (1.0 - std::exp(-inBeat * 30.0)) / 30.0);
    const double kick = std::sin(kickPhase) * std::exp(-inBeat * 9.0) * 0.7;
    l += kick;
    r += kick;
    // Snare on beats two and four.
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    const double n = static_cast<double>(noise_) / 2147483648.0 - 1.0;
    if (beatIndex % 2 == 1) {
      const double snare = (n * 0.5 + std::sin(kTwoPi * 190.0 * inBeat) * 0.3) * std::exp(-inBeat * 18.0) * 0.5;
      l += snare * 0.9;
      r += snare;
    }
    // Hats on the eighths, a little to the right.
    const double hat = n * std::exp(-inEighth * 80.0) * 0.12;
    l += hat * 0.7;
    r += hat;
    // The chord swells over each bar.
    const double bar = std::fmod(t, beat_ * 4.0) / (beat_ * 4.0);
    const double swell = 0.08 * std::sin(3.141592653589793 * bar);
    for (int v = 0; v < 4; ++v) {
      const double phase = std::fmod(kChord[v] * t, 1.0);
      const double tone = (std::sin(kTwoPi * phase) + 0.3 * std::sin(2.0 * kTwoPi * phase)) * swell;
      l += tone * (1.0 - kPan[v]);
      r += tone * kPan[v];
    }
    // The phrase is float audio, as a file of it would be.
    left[made] = static_cast<float>(l);
    right[made] = static_cast<float>(r);
  }
  return made;
}

kadrune_platform::StereoAudio MakeDemoPhrase(double sampleRate, double bpm) {
  DemoPhrase phrase(sampleRate, bpm);
  kadrune_platform::StereoAudio audio;
  audio.sampleRate = sampleRate;
  const auto frames = static_cast<std::size_t>(phrase.ExpectedFrames());
  std::vector<double> l(frames), r(frames);
  phrase.Read(l.data(), r.data(), frames);
  audio.left.assign(l.begin(), l.end());
  audio.right.assign(r.begin(), r.end());
  return audio;
}

}  // namespace kadrune_cli
