#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vrindles {

// Two-grain pitch shifter over a short mono input ring.
//
// One fixed latency of 0.06 s governs it: at ratio 1 it is a plain delay of
// exactly that length, and at any other ratio each grain (re)starts that far
// behind the newest input sample. Two Hann grains half a period apart sum to a
// flat window. Returning to ratio 1 fades the grains out against the plain
// delay on an equal-power curve; leaving ratio 1 needs no fade because idle
// grains stay parked on the delay position.
//
// The data members are public on purpose: the owners prime the ring directly,
// the frozen-loop codec reads and writes the first twelve members in
// declaration order, and the looper copies the pair member by member. Keep the
// declaration order as it is.
//
// Owners call Init once per sample rate, Reset to restart, SetRatio whenever
// the ratio may have changed, and Process one sample at a time.
class Repitch {
 public:
  static constexpr double kLatencySeconds = 0.06;
  static constexpr double kRingSeconds = 0.4;
  static constexpr double kJitterSeconds = 0.003;
  static constexpr double kUnityTolerance = 1e-9;
  static constexpr double kMaxRatio = 16.0;
  static constexpr std::uint32_t kSeed = 0x5F1D2C3Bu;

  Repitch() = default;
  ~Repitch() = default;
  Repitch(const Repitch&) = default;
  Repitch& operator=(const Repitch&) = default;
  Repitch(Repitch&&) noexcept = default;
  Repitch& operator=(Repitch&&) noexcept = default;

  // Sizes the ring for the rate (a rate that is not positive counts as 48000)
  // and restarts. The ratio and the fade state are kept. Allocates.
  void Init(double sampleRate);

  // Restarts on the existing ring: silent for the first latency, grains parked
  // behind the start. Allocates nothing.
  void Reset();

  // A ratio within 1e-9 of 1 is the plain delay; arriving there from another
  // ratio starts the equal-power fade, anything else drops a running fade.
  void SetRatio(double ratio);

  // Grain length in seconds for a ratio magnitude.
  static double GrainSeconds(double a);

  // One output sample per input sample; in and out may alias. Nothing happens
  // for frames <= 0. Allocates nothing.
  void Process(const float* in, float* out, int frames);

  // Process for a single sample. The plain delay whose read stays above the
  // last ring start runs here, inline, the same arithmetic as Process without
  // the per-call checks; everything else goes through Process.
  float ProcessOne(float in) {
    if (std::fabs(ratio_ - 1.0) < kUnityTolerance && xfadeLeft_ <= 0 && size_ > 0 && readBaseSize_ == size_ &&
        static_cast<int>(buffer_.size()) >= size_) {
      const double written = written_ + 1.0;
      const double x = written - 1.0 - latency_;
      const double y = x - readBase_;
      if (y >= 0.0 && y < static_cast<double>(size_)) {
        minHeadroom_ = std::min(minHeadroom_, latency_);
        float* const ring = buffer_.data();
        ring[writeIndex_] = in;
        if (++writeIndex_ >= size_) writeIndex_ = 0;
        written_ = written;
        grainPos_[0] = grainPos_[1] = x;
        grainPhase_[0] = 0.0;
        grainPhase_[1] = 0.5;
        int i = static_cast<int>(y);
        if (i > size_ - 1) i = size_ - 1;
        int j = i + 1;
        if (j == size_) j = 0;
        const double f = y - static_cast<double>(i);
        return static_cast<float>(static_cast<double>(ring[i]) * (1.0 - f) + static_cast<double>(ring[j]) * f);
      }
    }
    float out = 0.0f;
    Process(&in, &out, 1);
    return out;
  }

  // The plain delay's next outputs, made ahead of their inputs: its read
  // lies a latency behind the newest sample, so for fewer samples than the
  // latency it reads only samples already held. Writes up to count outputs,
  // those Process would give, and returns how many: none unless the plain
  // delay runs with no fade on a whole number of samples (the reads then step
  // one sample at a time, exactly), fewer where a read would leave the ring
  // start it has. Changes nothing; PushPlain then records the inputs.
  int PeekPlain(float* out, int count) const;
  // Records count inputs as Process does for the plain delay whose outputs
  // PeekPlain made. Nothing happens for count <= 0.
  void PushPlain(const float* in, int count);

  // One output sample of the two grains at the given rate and grain length,
  // advancing them.
  double GrainSample(double rate, double grainLength);

  // Writes samples straight into the ring (advancing and wrapping the write
  // index, one count per sample) and parks both grains on the first of them.
  // Used by the owners to fill the shifter with recent audio after a restart.
  // Nothing happens for count <= 0. Allocates nothing.
  void Prime(const float* samples, int count);

  // Range check for a shifter decoded from a saved state.
  bool ValidState() const;

  // Resamples the ring and rescales every count to a new rate. Allocates; run
  // off the audio thread. A rate equal to the current one, or one that is not
  // a positive finite number, changes nothing.
  void ChangeSampleRate(double newRate);

  // Linearly interpolated ring read at a (fractional) sample number, wrapped
  // into the ring. Returns 0 for an empty ring.
  double ReadRing(double position) const;

  bool IsBypassed() const;

 private:
  void ResetState(bool clearTail);

 public:

  // --- saved state (frozen-loop record, in this order) ---
  double sampleRate_ = 48000.0;
  double ratio_ = 1.0;
  std::vector<float> buffer_;
  int size_ = 0;
  int writeIndex_ = 0;
  double written_ = 0.0;
  double grainLength_ = 2400.0;
  std::uint32_t rng_ = kSeed;
  double latency_ = 2880.0;
  double minHeadroom_ = 1e30;
  double grainPos_[2] = {0.0, 0.0};
  double grainPhase_[2] = {0.0, 0.5};
  // --- not saved ---
  int xfadeLeft_ = 0;
  int xfadeLength_ = 0;
  double prevRatio_ = 1.0;
  double prevGrainLength_ = 2400.0;
  // The last multiple of the ring length (readBaseSize_) at or below the
  // plain delay's read.
  double readBase_ = 0.0;
  int readBaseSize_ = 0;
};

}  // namespace vrindles
