#pragma once

#include <array>
#include <cstdint>

#include "ChaosBus.h"
#include "DspPrimitives.h"
#include "ModeProcessor.h"
#include "TempoGrid.h"

namespace vrindles {

// The TREM processor: multiplies the signal by an LFO gain whose wave morphs
// sine -> triangle -> plucked pulse -> soft square with "SHAPE". With "CHAOS"
// it also wanders in rate and depth, adds a small pitch vibrato through a short
// delay, and draws per-cycle events (faster wave, soft cycle, hold, flicker).
// Under sync it is pulled gently toward the host's beat. Allocates nothing.
class TremMode : public ModeProcessor {
 public:
  // Vibrato depth never exceeds 1.2 ms, so 4096 samples cover every sample
  // rate up to about 3.4 MHz (768 kHz needs 922).
  static constexpr std::uint32_t kRingSize = 4096;
  static constexpr double kMaxVibratoMs = 1.2;

  struct DelayRing {
    std::array<float, kRingSize> data{};
    std::uint32_t writeIndex = 0;
  };

  TremMode() = default;
  ~TremMode() override = default;
  TremMode(const TremMode&) = default;
  TremMode& operator=(const TremMode&) = default;

  void Init(double sampleRate, int maxBlockSize) override;
  void Reset() override;
  void SetMacros(double macro, double shape) override;
  void Process(float* left, float* right, int frames, ChaosBus& bus) override;
  // Exactly what frames calls of one frame each do, the grid of frame i
  // having hostRunning and phase gridPhase[i] (the engine's chain).
  void ProcessEachFrame(float* left, float* right, int frames, ChaosBus& bus, bool hostRunning,
                        const double* gridPhase);
  // The argument is a rate in Hz, not a time; non-positive means 0.5 Hz.
  void SetTimePlain(double rateHz) override;
  void SetGrid(const GridInfo& grid) override;

  // Written by the routing once per block: depth is clamped to [0, 1]; the
  // stereo offset of the right channel is taken in radians as given.
  void SetDepth(double depth);
  void SetStereoPhase(double radians);

  // Brings the rate, depth and shape smoothers onto their settings at once.
  // The engine calls it on its first frame after a reset, after routing, so
  // the tremolo does not glide in from the constructed defaults.
  void SnapParams();

  // The LFO wave in [-1, 1] at a phase in radians for a shape in [0, 1].
  double Envelope(double phase, double shape) const;

  // Read-only views for the owner and for tests.
  double SampleRate() const { return sampleRate_; }
  double Phase() const { return phase_; }
  double Rate() const { return rate_; }
  double Depth() const { return depth_; }
  double Shape() const { return shape_; }
  double StereoPhase() const { return stereoPhase_; }
  double PulseRise() const { return pulseRise_; }
  double SoftKnee() const { return softKnee_; }
  std::int32_t Multiplier() const { return multiplier_; }
  std::int32_t HoldRemaining() const { return holdRemaining_; }
  std::int32_t FlickerRemaining() const { return flickerRemaining_; }
  bool Seeded() const { return seeded_; }
  bool SoftCycle() const { return softCycle_; }
  double DepthScale() const { return depthScale_; }
  std::uint32_t PrivateState() const { return rng_; }
  const SmoothedValue& RateSmoother() const { return rateSmooth_; }
  const SmoothedValue& DepthSmoother() const { return depthSmooth_; }
  const SmoothedValue& ShapeSmoother() const { return shapeSmooth_; }
  const SmoothedValue& VibratoSmoother() const { return vibratoSmooth_; }

 private:
  // What one call takes from the bus, and what follows from it alone.
  struct CallInputs {
    double c = 0.0;   // "CHAOS" limited to 0..1
    double a = 0.0;   // rate modulation
    double b = 0.0;   // depth modulation
    double pM = 0.0;  // chance of a multiplier draw
    double pF = 0.0;  // chance of a depth flicker
    double mixTarget = 0.0;
    double fadeStep = 0.0;
  };

  CallInputs BeginCall(ChaosBus& bus);
  double StepControls(const CallInputs& in, double dt, double& depth);
  double PhaseStep(double rate, double frames, bool hostRunning, double gridPhase) const;
  void Sample(float& left, float& right, const CallInputs& in, double rate, double depth, double inc);
  double EnvelopeFrom(double phase, double sine, double shape) const;
  double NextUniform();
  void DrawCycleEvents(double pM, double pF, double c, double cycleLength);
  double ChannelGain(double phi, double sinPhi, double shape, double depth) const;

  double sampleRate_ = 48000.0;
  double phase_ = 0.0;
  std::int32_t multiplier_ = 1;
  std::int32_t prevMultiplier_ = 1;
  double multiplierFade_ = 1.0;
  double multiplierMix_ = 0.0;
  GridInfo grid_{};
  std::uint32_t rng_ = 1;
  std::uint32_t seedEpoch_ = 0;
  bool seeded_ = false;
  bool cycleStart_ = false;
  bool softCycle_ = false;
  std::int32_t holdRemaining_ = 0;
  std::int32_t flickerRemaining_ = 0;
  std::uint32_t flickerSamples_ = 0;
  double flickerLevel_ = 1.0;
  double flickerLevelSmooth_ = 1.0;
  double flickerActiveSmooth_ = 0.0;
  double depthScale_ = 1.0;
  double coef5ms_ = 1.0;
  double coef1ms_ = 1.0;
  double rate_ = 4.0;
  double depth_ = 1.0;
  double shape_ = 0.0;
  double pulseRise_ = 0.0;
  double pulseRiseRate_ = -1.0;
  double softKnee_ = 0.0;
  double softKneeRate_ = -1.0;
  double stereoPhase_ = 0.0;
  SmoothedValue rateSmooth_{};
  SmoothedValue depthSmooth_{};
  SmoothedValue shapeSmooth_{};
  SmoothedValue vibratoSmooth_{};
  DelayRing ringL_{};
  DelayRing ringR_{};
};

}  // namespace vrindles
