#include "DemoPhrase.h"

#include <cmath>
#include <cstdint>

namespace kadrune_cli {

namespace {
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSeconds = 8.0;

struct Noise {
  std::uint32_t state = 0x1234567u;
  double Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  }
};
}  // namespace

kadrune_platform::StereoAudio MakeDemoPhrase(double sampleRate, double bpm) {
  kadrune_platform::StereoAudio audio;
  audio.sampleRate = sampleRate;
  const std::size_t frames = static_cast<std::size_t>(kSeconds * sampleRate);
  audio.left.assign(frames, 0.0f);
  audio.right.assign(frames, 0.0f);
  const double beat = 60.0 / bpm;
  // A minor seventh, voiced low to high and spread across the field.
  const double chord[4] = {110.0, 130.81, 164.81, 196.0};
  const double pan[4] = {0.3, 0.7, 0.4, 0.6};
  Noise noise;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double beats = t / beat;
    const double inBeat = (beats - std::floor(beats)) * beat;
    const int beatIndex = static_cast<int>(std::floor(beats));
    const double inEighth = std::fmod(t, beat / 2.0);
    double l = 0.0;
    double r = 0.0;
    // Kick on every beat: a falling sine with a fast decay.
    const double kickPhase = kTwoPi * (50.0 * inBeat + 60.0 * (1.0 - std::exp(-inBeat * 30.0)) / 30.0);
    const double kick = std::sin(kickPhase) * std::exp(-inBeat * 9.0) * 0.7;
    l += kick;
    r += kick;
    // Snare on beats two and four.
    const double n = noise.Next();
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
    const double bar = std::fmod(t, beat * 4.0) / (beat * 4.0);
    const double swell = 0.08 * std::sin(3.141592653589793 * bar);
    for (int v = 0; v < 4; ++v) {
      const double phase = std::fmod(chord[v] * t, 1.0);
      const double tone = (std::sin(kTwoPi * phase) + 0.3 * std::sin(2.0 * kTwoPi * phase)) * swell;
      l += tone * (1.0 - pan[v]);
      r += tone * pan[v];
    }
    audio.left[i] = static_cast<float>(l);
    audio.right[i] = static_cast<float>(r);
  }
  return audio;
}

}  // namespace kadrune_cli
