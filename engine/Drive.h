#pragma once

#include <cstdint>

#include "DspPrimitives.h"

namespace vrindles {

// The distortion stage between the input gate and the modes: an overdrive
// ("OD") and a gated octave fuzz ("FUZZ"), both run at four times the sample
// rate through two cascaded half-band stages, then a 10 Hz DC blocker.
//
// The engine's routing writes drive_, driveSmooth_.target and voice_ before
// every block; the engine's reset writes sampleRate_ and calls Reset.
class Drive {
 public:
  // Everything that depends on the smoothed drive x.
  struct Coeffs {
    double odGain = 0.0;
    double odLevel = 0.0;
    double fuzzGain = 0.0;
    double fuzzLevel = 0.0;
    double octaveMix = 0.0;
    double openBias = 0.0;
    double fuzzTonePole = 0.0;
    double chokeBias = 0.0;
    double gateOpen = 0.0;
    double gateClosed = 0.0;
    double lowDriveFade = 0.0;
    double odTonePole = 0.0;
  };

  // N taps kept twice (at pos and pos + N) so that N consecutive values read
  // without wrapping. After Push, Tap(k) is the sample k steps back.
  template <std::int32_t N>
  struct History {
    static_assert(N >= 1 && 2 * N <= 32);
    double data[32] = {};
    std::int32_t pos = 0;

    void Push(double x) {
      pos = pos == 0 ? N - 1 : pos - 1;
      data[pos] = x;
      data[pos + N] = x;
    }
    double Tap(std::int32_t k) const { return data[pos + k]; }
    // A pure N-sample delay: the oldest value is read before it is pushed out,
    // so the result is x[n - N] and never the sample just written.
    double PushDelayed(double x) {
      const double late = data[pos + N - 1];
      Push(x);
      return late;
    }
  };

  struct ChannelState {
    History<12> up1;
    History<12> down1;
    History<6> down1Delay;
    History<6> up2;
    History<6> down2;
    History<3> down2Delay;
    History<1> align;
    double bandLow = 0.0;
    double bandHigh = 0.0;
    double odTone = 0.0;
    double fuzzHp1 = 0.0;
    double fuzzHp2 = 0.0;
    double fuzzTone = 0.0;
    double clipPrev = 0.0;
    double rectPrev = 0.0;
    double env = 0.0;
    double peak = 0.0;
    double dcIn = 0.0;
    double dcOut = 0.0;
  };

  // Both channels' values side by side: one vector operation does on each
  // lane exactly the IEEE operation the scalar code does on that channel.
  using Lanes = double __attribute__((vector_size(16)));

  // The sample histories of Process, both channels side by side: the last
  // inputs of each filter stage of the up- and down-sampling chain, oldest
  // first. They carry the chain from one run of frames to the next.
  struct PairHistories {
    Lanes in[11] = {};   // base-rate input, for the first interpolator
    Lanes up[5] = {};    // double-rate signal, for the second interpolator
    Lanes downA[5] = {}; // first quadruple-rate phase, for the first decimator
    Lanes downB[3] = {}; // second quadruple-rate phase, read 3 samples late
    Lanes lastB[12] = {};  // second double-rate phase, for the last decimator
    Lanes lastA[6] = {};   // first double-rate phase, read 6 samples late
  };

  // Make-up gain (dB) at the drive amounts of kLevelAt, per voice.
  static constexpr int kLevelPoints = 11;
  static constexpr double kLevelAt[kLevelPoints] = {0.0, 0.02, 0.04, 0.08, 0.15, 0.25, 0.35, 0.5, 0.65, 0.8, 1.0};
  static constexpr double kOdMakeupDb[kLevelPoints] = {-3.3, -4.16, -5.0, -6.17, -6.96, -6.6,
                                                       -5.8, -4.33, -3.05, -1.93, -0.69};
  static constexpr double kFzMakeupDb[kLevelPoints] = {1.0,  0.34, 0.45, 0.32, 0.17, 0.17,
                                                       0.23, 0.42, 0.7,  1.03, 2.55};

  // The engine's reset sets the rate this way (or writes sampleRate_) and
  // then calls Reset; a rate that is not above 0 counts as 48000.
  void SetSampleRate(double rate) { sampleRate_ = rate > 0.0 ? rate : 48000.0; }
  void Reset();
  void Process(float* left, float* right, int frames);
  // Exactly what frames calls of one frame each do (the engine's chain).
  void ProcessEachFrame(float* left, float* right, int frames);

  // Multiplies the make-up gains into odLevel and fuzzLevel (which must have
  // just been written) and sets lowDriveFade.
  void ApplyLevel459(Coeffs& coeffs, double drive) const;

  double ProcessSample(double input, ChannelState& state, const Coeffs& coeffs, double dcPole, double voiceMix,
                       bool fuzzOn) const;

  static double FuzzCoreAdaa(double input, ChannelState& state, const Coeffs& coeffs, double hp1Pole, double hp2Pole,
                             double choke);

  Coeffs coeffs_{};
  double coeffsDrive_ = -1.0;
  double sampleRate_ = 48000.0;
  double drive_ = 0.0;
  std::int32_t voice_ = 0;
  SmoothedValue driveSmooth_{};
  double bypassMix_ = 0.0;
  double bypassCoef_ = 0.0;
  double voiceMix_ = 0.0;
  double voiceCoef_ = 0.0;
  double bandLowPole_ = 0.0;
  double bandHighPole_ = 0.0;
  double fuzzHp1Pole_ = 0.0;
  double fuzzHp2Pole_ = 0.0;
  double envCoef_ = 0.0;
  double peakCoef_ = 0.0;
  bool idle_ = false;
  bool fuzzStale_ = false;
  ChannelState left_{};
  ChannelState right_{};
  PairHistories pairHistories_{};

 private:
  double VoiceKernel(double v, ChannelState& state, const Coeffs& coeffs, double voiceMix, bool fuzzOn, double gate,
                     double choke) const;
  void ClearChannels();
  // Both Process forms: the smoothed drive is stepped once per chunk of up
  // to chunk frames.
  void Run(float* left, float* right, int frames, int chunk);
  // n frames, whose control values start at c0 in the pass's arrays,
  // through the oversampled voices: both channels in step, with the same
  // arithmetic per channel as ProcessSample.
  void RunChain(float* left, float* right, int c0, int n);
  void TrackLevels(const Lanes* in, int frames);
  void FuzzLevels(const Lanes* in, int frames, Lanes* gate, Lanes* bias);

  double dcPole_ = 0.0;
  double dcPoleRate_ = 0.0;

  // Frames the chain takes in one pass, and its working streams: each holds
  // the stage's history in front of the pass's samples.
  static constexpr int kPass = 64;
  struct Work {
    double drive[kPass];
    double voiceMix[kPass];
    double bypassMix[kPass];
    bool idle[kPass];
    Lanes in[11 + kPass];
    Lanes up[5 + 2 * kPass];
    Lanes quad[4 * kPass];
    Lanes downA[5 + 2 * kPass];
    Lanes downB[3 + 2 * kPass];
    Lanes lastB[12 + kPass];
    Lanes lastA[6 + kPass];
    Lanes out[kPass];
    Lanes gate[kPass];      // the fuzz frames' expander gains
    Lanes bias[kPass];      // and fuzz biases
    Lanes fuzz[4 * kPass];  // the fuzz samples, ahead of the mix
  };
  Work work_{};
};

}  // namespace vrindles
