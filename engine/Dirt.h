#pragma once

#include <cstdint>

#include "ChaosBus.h"
#include "DspPrimitives.h"
#include "TapeHeadEQ.h"
#include "TapeMag.h"
#include "TapeMotion.h"

namespace vrindles {

// The tape-wear stage: "WEAR" spreads over wow and flutter, saturation, head
// loss, hiss, dropouts and crush, each starting at its own point of the range.
// With "WEAR" back at 0 it fades out and then passes audio untouched.
class Dirt {
 public:
  static constexpr double kCrushSrLo = 8000.0;

  // What one set of smoothed controls asks of each kind of wear.
  struct Amounts {
    double wow;         // aW, TapeMotion depth
    double saturation;  // aM, TapeMag amount
    double bandwidth;   // aB, TapeHeadEQ amount
    double noise;       // aN
    double crush;       // aC
    double hiss;        // h, hiss level
    double dropChance;  // pD, chance of a dropout per draw
    double bitMix;      // b, share of the mu-law coded sample
    double rateCrush;   // s, 0 = full rate, 1 = kCrushSrLo
  };

  Dirt() = default;

  void Init(double sampleRate);
  void Reset();

  // Once per block from the routing: each value is both the setting and the
  // target of its 20 ms smoother.
  void SetSettings(double wear, double trimWow, double trimBandwidth, double trimNoise, double trimCrush);

  void Process(float* left, float* right, int frames, ChaosBus& bus);
  // Exactly what frames calls of one frame each do (the engine's chain).
  void ProcessEachFrame(float* left, float* right, int frames, ChaosBus& bus);
  // The next Process derives the private stream (a draw from the bus).
  bool NeedsStream(const ChaosBus& bus) const { return !seeded_ || seedEpoch_ != bus.epoch; }

  static Amounts ComputeAmounts(double wear, double trimWow, double trimBandwidth, double trimNoise, double trimCrush);
  // 8-bit G.711 mu-law code of a 16-bit sample.
  static std::uint8_t MuLawEncode(std::int16_t sample);
  // A sample in full-scale units through 8-bit mu-law and back.
  static double MuLawPass(double y);
  // Level of a dropout at position pos of len samples: raised-cosine edges of
  // 5 ms (half the length each when shorter) around a floor of 0.05.
  static double DropoutGain(std::int32_t pos, std::int32_t len, double sampleRate);

  double SampleRate() const { return sampleRate_; }
  bool IsIdle() const { return idle_; }
  double BypassMix() const { return bypassMix_; }
  double SmoothedWear() const { return wearSmooth_.current; }
  bool DropActive() const { return dropActive_; }
  std::int32_t DropLength() const { return dropLen_; }
  double HeldL() const { return heldL_; }
  double HeldR() const { return heldR_; }
  bool Seeded() const { return seeded_; }
  std::uint32_t SeedEpoch() const { return seedEpoch_; }
  std::uint32_t Rng() const { return rng_; }
  const TapeMotion& MotionL() const { return motionL_; }
  const TapeMotion& MotionR() const { return motionR_; }
  const TapeMag& MagL() const { return magL_; }
  const TapeMag& MagR() const { return magR_; }
  const TapeHeadEQ& HeadL() const { return headL_; }
  const TapeHeadEQ& HeadR() const { return headR_; }

 private:
  // What a call fixes for all of its frames.
  struct CallValues {
    double w = 0.0;
    double holdStep = 1.0;
    double bypassTarget = 1.0;
  };
  static constexpr int kPass = 64;

  void DeriveStream(ChaosBus& bus);
  CallValues BeginCall(int frames, ChaosBus& bus);
  bool StepBypass(const CallValues& v);
  // The crush phase, the noise filters and the envelope follower start again
  // from rest: after a reset, and when the stage wakes from idle.
  void ClearCrushAndNoise();
  void FinishFrame(const CallValues& v, double xL, double xR, float yL, float yR, float& outL, float& outR);
  // No smoother moves and the stream is derived: a one-frame call would set
  // the models up as the last one did.
  bool ControlsSettled(const ChaosBus& bus) const;
  double DrawUnit() { return static_cast<double>(NextXorshift(rng_)) * 0x1p-32; }
  double DrawWhite() { return static_cast<double>(NextXorshift(rng_)) * 0x1p-31 - 1.0; }

  // The amounts and crush step for the last set of smoothed controls; the
  // controls sit still most of the time, so they are formed only on a move.
  struct AmountsMemo {
    bool valid = false;
    double w = 0.0;
    double wow = 0.0;
    double bandwidth = 0.0;
    double noise = 0.0;
    double crush = 0.0;
    Amounts amounts{};
    double holdStep = 1.0;
  };

  double sampleRate_ = 48000.0;
  double frameDt_ = 1.0 / 48000.0;
  AmountsMemo memo_{};
  double wear_ = 0.0;
  double trimWow_ = 0.0;
  double trimBandwidth_ = 0.0;
  double trimNoise_ = 0.0;
  double trimCrush_ = 0.0;
  SmoothedValue wearSmooth_;
  SmoothedValue wowSmooth_;
  SmoothedValue bandwidthSmooth_;
  SmoothedValue noiseSmooth_;
  SmoothedValue crushSmooth_;
  double bypassMix_ = 1.0;
  double bypassCoef_ = 1.0;
  bool idle_ = false;
  double duckDb_ = 1.0;
  double duckGain_ = 1.0;
  TapeMotion motionL_;
  TapeMotion motionR_;
  TapeMag magL_;
  TapeMag magR_;
  TapeHeadEQ headL_;
  TapeHeadEQ headR_;
  double crushPhase_ = 0.0;
  double heldL_ = 0.0;
  double heldR_ = 0.0;
  double noisePrevL_ = 0.0;
  double noiseHpL_ = 0.0;
  double noisePrevR_ = 0.0;
  double noiseHpR_ = 0.0;
  double noiseLpL_ = 0.0;
  double noiseLpR_ = 0.0;
  double follower_ = 0.0;
  double followerAttack_ = 1.0;
  double followerRelease_ = 1.0;
  double noiseHpPole_ = 0.0;
  double noiseLpPole_ = 0.0;
  bool dropActive_ = false;
  std::int32_t dropPos_ = 0;
  std::int32_t dropLen_ = 0;
  std::int32_t dropCountdown_ = 0;
  std::int32_t dropInterval_ = 1;
  bool seeded_ = false;
  std::uint32_t seedEpoch_ = 0;
  std::uint32_t rng_ = 1;
  // The tape models' run of frames.
  float passL_[kPass] = {};
  float passR_[kPass] = {};
};

}  // namespace vrindles
