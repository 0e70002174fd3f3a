#pragma once

#include <array>
#include <cstdint>

#include "DspPrimitives.h"

namespace vrindles {

// Wow and flutter of one channel: a short delay swung by three slow and two
// fast sine LFOs, read back with six-point Lagrange interpolation.
class TapeMotion {
 public:
  static constexpr int kLfoCount = 5;
  using Phases = std::array<double, kLfoCount>;

  // Where a read lands and its interpolation weights: everything that hangs
  // on the delay alone, so two lines written in step can share it.
  struct ReadPoint {
    std::uint32_t index = 0;
    double f = 0.0;
    double d = 0.0;
    double w[6] = {};
  };

  struct DelayLine {
    static constexpr std::uint32_t kSize = 8192;
    static constexpr std::uint32_t kMask = kSize - 1;
    // Longest delay whose six taps all lie within the last kSize samples
    // written; beyond it the read would wrap onto newer audio.
    static constexpr double kMaxDelay = static_cast<double>(kSize - 4);

    std::array<float, kSize> data{};
    std::uint32_t writeIndex = 0;

    void Clear();
    // Keeps the recent past while the wow is off, so it can resume smoothly.
    void Write(float input) {
      data[writeIndex] = input;
      writeIndex = (writeIndex + 1) & kMask;
    }
    // Writes the input and returns the sample delaySamples behind it.
    float ProcessLagrange6(float input, double delaySamples);
    // The read point delaySamples behind the sample about to be written.
    static ReadPoint Locate(std::uint32_t writeIndex, double delaySamples);
    // ProcessLagrange6 with the read point already located.
    float ProcessAt(float input, const ReadPoint& at);
  };

  void Init(double sampleRate);
  void Reset();

  // The depth is both the setting and the target of its 30 ms smoother.
  void SetDepth(double depth) {
    depth_ = depth;
    depthSmooth_.target = depth;
  }
  void SetChaosPush(double push) { chaosPush_ = push; }
  // Both the phases a reset restores and the phases running now.
  void SetStartPhases(const Phases& phases) {
    lfoStartPhase_ = phases;
    lfoPhase_ = phases;
  }

  void Process(float* buffer, int frames);
  // One frame through two channels. While both run in step (same depth, push,
  // phases and write position, as the tape-wear stage keeps them) the swing
  // and the read point are formed once; otherwise each runs on its own.
  static void ProcessPair(TapeMotion& a, TapeMotion& b, float& xa, float& xb);
  // ProcessPair for each of n frames.
  static void ProcessPairRun(TapeMotion& a, TapeMotion& b, float* xa, float* xb, int n);

  // Combined LFO swing in [-1, 1] for the given phases and slow push.
  static double Modulation(const Phases& phases, double chaosPush);
  // Delay in samples for a depth and swing: 6 ms +- 2.5 ms scaled by the depth,
  // limited to 12 ms and to what the ring can hold.
  static double DelaySamples(double depth, double modulation, double sampleRate);

  double SampleRate() const { return sampleRate_; }
  double Depth() const { return depth_; }
  double ChaosPush() const { return chaosPush_; }
  double SmoothedDepth() const { return depthSmooth_.current; }
  const Phases& LfoPhases() const { return lfoPhase_; }
  const Phases& LfoStartPhases() const { return lfoStartPhase_; }
  const DelayLine& Line() const { return line_; }

 private:
  void RestartState();
  void AdvancePhases();
  bool InStepWith(const TapeMotion& o) const;
  // One frame of two lines known to be in step.
  static void StepPair(TapeMotion& a, TapeMotion& b, float& xa, float& xb);
  static constexpr int kRun = 64;
  bool AtRest() const;
  static void RunAtRest(TapeMotion& a, TapeMotion& b, float* xa, float* xb, int n);

  double sampleRate_ = 48000.0;
  double depth_ = 0.0;
  double chaosPush_ = 0.0;
  SmoothedValue depthSmooth_;
  DelayLine line_;
  Phases lfoPhase_{};
  Phases lfoStartPhase_{};
  // Per-sample phase steps for the current rate, so the loop does no division.
  Phases lfoStep_{};
};

}  // namespace vrindles
