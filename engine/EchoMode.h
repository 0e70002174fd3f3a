#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ModeProcessor.h"
#include "Repitch.h"
#include "WsolaShifter.h"

namespace vrindles {

struct EchoModeTestAccess;

// The legacy multi-head tape echo that REPEAT uses when "Repeat Engine" is off.
//
// A mono mix of the two inputs goes into a long ring; up to eight heads read it
// k + 1 echo periods back. Nothing is fed back into the ring: the decaying chain
// of repeats is a set of independent taps on the dry input, each weighted by
// feedback^(k + 1), darkened by its own one-pole low-pass, soft-saturated and
// panned alternately. A pitch interval moves each head's read position at the
// interval's speed and sets it back once per period behind a 10 ms equal-power
// fade; with "Sync" on, long enough heads cross-fade to a WSOLA shifter
// instead. Every head ends in a Repitch (a 0.06 s delay unless a chaos octave
// event runs), and the ring read is made that much earlier to compensate.
//
// Everything but the WSOLA shifters runs frame by frame, the block preparation
// (the smoothers, the period, the intervals, the read distances, the
// shifters' ratios and decisions) included, so the period glides every frame
// while "MACRO" moves. The shifters make their output in chunks of kChunk
// frames on a grid of the frames recorded since the reset, whatever the
// caller's block: once per chunk, at its first frame. A chunk may span calls,
// so the output does not depend on how the caller cuts the stream. Process
// replaces the two buffers with the wet signal; Feed records without playing
// while the echo is routed out, and the next Process catches up (snaps
// smoothers, primes the Repitch heads from the ring, staggers the shifters
// back in), starting a chunk that runs to the next grid line.
//
// Holds pointers into its own ring (the shifters read it in place), so it is
// neither copyable nor movable.
class EchoMode : public ModeProcessor {
 public:
  static constexpr int kHeads = 8;
  static constexpr int kWsolaChunk = 256;
  // Frames per chunk of the shifters: their output for a chunk is made
  // at its start and stays inside the 256 frames their delay keeps on
  // recorded audio.
  static constexpr int kChunk = 64;
  static constexpr double kRingSeconds = 13.748;
  static constexpr double kFadeSeconds = 0.01;
  static constexpr double kRepitchLatencySeconds = 0.06;

  struct Station {
    double start;
    double end;
    double ratio;
  };
  // Interval plateaus of "SHAPE": octave down, unison, slight detune, fifth up,
  // octave up, joined by straight ramps.
  static constexpr std::array<Station, 5> kStations{{
      {0.0, 0.15, 0.5},
      {0.2, 0.35, 1.0},
      {0.4, 0.55, 1.005},
      {0.6, 0.75, 1.5},
      {0.8, 1.0, 2.0},
  }};

  // Low-pass coefficients are exp(c_k / rate). These are -2*pi*7020*0.78^k for
  // the first six heads and -2*pi*1800 for the last two, kept as the exact
  // doubles the voicing was tuned with (evaluating the formula differs in the
  // last bit for some heads).
  static constexpr std::array<double, kHeads> kLowpassConstants{
      -44107.96085640069,  -34404.20946799254,  -26835.28338503418,  -20931.52104032667,
      -16326.586411454799, -12734.737400934744, -11309.733552923255, -11309.733552923255};

  EchoMode() = default;
  ~EchoMode() override = default;
  EchoMode(const EchoMode&) = delete;
  EchoMode& operator=(const EchoMode&) = delete;
  EchoMode(EchoMode&&) = delete;
  EchoMode& operator=(EchoMode&&) = delete;

  // Sizes every buffer for the rate (the block size is unused) and resets.
  // Allocates; never on the audio thread.
  void Init(double sampleRate, int maxBlockSize) override;
  // Silence and the start state; the settings and the level stream are kept.
  void Reset() override;
  // Period from "MACRO" (0.05 s to 1.2 s) and interval from "SHAPE".
  void SetMacros(double macro, double shape) override;
  // Processes the block in place: input in, wet echo out.
  void Process(float* left, float* right, int frames, ChaosBus& bus) override;
  // Period in seconds; a value that is not a positive finite number sets 0.05.
  void SetTimePlain(double seconds) override;
  void SetGrid(const GridInfo& grid) override;
  // The grid of each frame of the next Process call: the call's grid with,
  // for frame i, the tick offset tick[i] (0 on a division boundary) and the
  // phase phase[i]. Without it every frame of a call has the grid's phase and
  // the call's first frame alone its tick offset.
  void SetGridFrames(const std::int32_t* tick, const double* phase) {
    frameTick_ = tick;
    framePhase_ = phase;
  }

  // Brings the three smoothers onto their targets (first frame after the
  // engine's Reset).
  void SnapParams();
  static double IntervalFromShape(double shape);
  // Records the mean of a and b without playing.
  void Feed(const float* a, const float* b, int frames);

  // Routing helpers for the settings below.
  void SetFeedback(double feedback) {
    feedback_ = feedback;
    feedbackSmooth_.target = feedback;
  }
  void SetRepeats(std::int32_t repeats) { repeats_ = repeats; }
  // Returns time_, shape_, feedback_, repeats_ and grid_ to their constructed
  // values (the engine's Reset does this before Init).
  void ResetSettings();

 private:
  friend struct EchoModeTestAccess;

  // The block preparation's values for the frame, shared by the frame and
  // head steps.
  struct BlockValues {
    double amount = 0.0;   // bus amount as given
    double chaos = 0.0;    // bus amount limited to 0..1
    double period = 0.0;   // T, seconds
    double periodSamples = 0.0;  // D
    std::int32_t periodFrames = 1;  // Dn
    double drive = 1.0;
    bool restartAllowed = false;
    std::array<double, kHeads> ratio{};  // r_k
    std::array<double, kHeads> extra{};  // extra_k
    std::array<double, kHeads> headDelay{};  // hd_k, the ring read's delay at rest
  };
  // What the block preparation last worked from: the smoothed time, interval
  // and feedback, the bus amount and its period drift, which heads run an
  // octave event, and the grid's flags.
  struct PreparedFor {
    double time = 0.0;
    double interval = 0.0;
    double feedback = 0.0;
    double amount = 0.0;
    double chaos2 = 0.0;
    std::uint32_t octaves = 0;
    bool hostRunning = false;
    bool sync = false;
    bool valid = false;
    bool operator==(const PreparedFor&) const = default;
  };

  void ResetState(bool clearRing);
  float ReadRing(double position) const;
  float ReadRingNear(double position) const;
  // The ring between sample i and the next one (sample 0 after the last), f of
  // the way.
  float ReadBetween(std::int32_t i, double f) const;
  void PrepareFrame(ChaosBus& bus, BlockValues& bv);
  // What the preparation would work from now, with the smoothers as they
  // stand and the given octave events.
  PreparedFor PreparationInputs(const ChaosBus& bus, std::uint32_t octaves) const;
  bool PreparationStands(const ChaosBus& bus) const;
  // The heads running an octave event, one bit each.
  std::uint32_t OctaveHeads() const { return octaveHeads_; }
  // The grid countdown at a frame with the given tick offset and phase.
  void FollowGrid(std::int32_t tick, double phase);
  void StepFrame(float& left, float& right, int i, const BlockValues& bv);
  void PrimeHeads(const BlockValues& bv);
  void RunShifterChunk(int i, int len, const BlockValues& bv);
  void PeekPlainOutputs(int len);
  void PushPlainInputs();
  void StepHead(int k, double n, double wow, bool tick, const BlockValues& bv, int i, double& accL, double& accR);

  // Chaos events.
  void DeriveEventStreams(const ChaosBus& bus);
  double StepGlobalEvents(const BlockValues& bv);
  bool ClickSample(double& value);
  double StepHeadEvents(int k, double base, const BlockValues& bv);
  void DrawHeadEvents(int k, double base, const BlockValues& bv);
  void StepLevel(int k, const BlockValues& bv);
  void DrawLevel(int k, const BlockValues& bv);
  double GhostTap(int k, double n, double wow, const BlockValues& bv);

  bool fedWhileIdle_ = false;
  std::uint32_t levelRng_ = 1;
  std::vector<float> preroll_;
  std::array<std::int32_t, kHeads> levelCountdown_{};
  std::array<double, kHeads> levelNow_{};
  std::array<double, kHeads> levelTarget_{};
  double sampleRate_ = 48000.0;
  // Rate-derived constants, formed in Init exactly as the per-frame code
  // would form them.
  double frameSeconds_ = 1.0 / 48000.0;
  double fadeFrames_ = kFadeSeconds * 48000.0;
  double fadeStep_ = 1.0 / (kFadeSeconds * 48000.0);
  double repitchLatency_ = kRepitchLatencySeconds * 48000.0;
  std::int32_t repitchLatencyFrames_ = 2880;
  double levelStep_ = 0.5 / (0.005 * 48000.0);
  // The latch fade's gains for each whole frame into it, Sin and Cos of
  // t * pi/2 with t = frame / fadeFrames_ formed as the fade forms it: a
  // table lookup in place of two evaluations per head and frame.
  std::vector<double> fadeIn_;
  std::vector<double> fadeOut_;
  std::vector<float> ring_;
  std::int32_t ringSize_ = 0;
  std::int32_t writeIndex_ = 0;
  double written_ = 0.0;
  std::array<Repitch, kHeads> repitch_{};
  // A head's Repitch outputs made at the start of a chunk while it runs its
  // plain delay, and the inputs taken for them, recorded at the end of each
  // call: one tight loop per chunk in place of a delay step per frame.
  std::array<std::array<float, kChunk>, kHeads> plainOut_{};
  std::array<std::array<float, kChunk>, kHeads> plainIn_{};
  std::array<std::int32_t, kHeads> plainReady_{};
  std::array<std::int32_t, kHeads> plainUsed_{};
  std::array<std::int32_t, kHeads> plainPushed_{};
  std::array<WsolaShifter, kHeads> shifter_{};
  std::array<std::array<float, kWsolaChunk>, kHeads> wsolaOut_{};
  std::array<double, kHeads> wsolaMix_{};
  std::array<double, kHeads> gain_{};
  bool gainsPrimed_ = false;
  std::array<bool, kHeads> wsolaActive_{};
  std::array<std::int32_t, kHeads> wsolaWarmup_{};
  std::array<std::int32_t, kHeads> wsolaHold_{};
  std::array<bool, kHeads> useWsola_{};
  std::array<double, kHeads> headDelayBase_{};
  double blockStart_ = 0.0;
  std::array<double, kHeads> lowpassCoef_{};
  std::array<double, kHeads> lowpass_{};
  std::array<double, kHeads> repeatDecay_{};
  std::array<double, kHeads> ghostDecay_{};
  double decayFor_ = 0.0;
  bool decayValid_ = false;
  std::array<double, 2> panLeft_{};
  std::array<double, 2> panRight_{};
  std::uint32_t eventRng_ = 1;
  std::uint32_t seededEpoch_ = 0;
  bool seeded_ = false;
  std::array<std::int32_t, kHeads> headEventCountdown_{};
  std::array<bool, kHeads> reverse_{};
  std::array<double, kHeads> reverseLength_{};
  std::array<double, kHeads> reversePos_{};
  std::array<bool, kHeads> rush_{};
  std::array<double, kHeads> rushLength_{};
  std::array<double, kHeads> rushPos_{};
  std::array<double, kHeads> targetDelay_{};
  std::array<double, kHeads> prevDelay_{};
  std::array<double, kHeads> xfadePos_{};
  std::int32_t periodCountdown_ = 0;
  bool targetsPrimed_ = false;
  std::int32_t gridCountdown_ = -1;
  std::array<std::int32_t, kHeads> octaveLeft_{};
  // Bit k set while octaveLeft_[k] > 0, kept with it.
  std::uint32_t octaveHeads_ = 0;
  std::array<std::int32_t, kHeads> muteLeft_{};
  std::array<double, kHeads> duck_{};
  std::array<std::int32_t, kHeads> ghostLeft_{};
  std::array<double, kHeads> ghost_{};
  std::int32_t eventCountdown_ = 0;
  std::int32_t dropoutLeft_ = 0;
  std::int32_t clickPos_ = -1;
  double dropoutGain_ = 1.0;
  std::int32_t wowLeft_ = 0;
  std::int32_t wowLength_ = 0;
  double wowDepth_ = 0.0;
  double duckCoef_ = 1.0;
  double dropoutCoef_ = 1.0;
  // The block values of the frame and what they were made from.
  BlockValues prepared_{};
  PreparedFor preparedFor_{};
  // The chunk in progress: frames left and frames done.
  std::int32_t chunkLeft_ = 0;
  // Frames per chunk: kChunk, or 1 for a check that runs every frame as a
  // chunk of its own.
  std::int32_t chunkFrames_ = kChunk;
  // The multiple of the ring length at or below the newest sample number.
  double readBase_ = 0.0;
  std::int32_t chunkPos_ = 0;
  const std::int32_t* frameTick_ = nullptr;
  const double* framePhase_ = nullptr;

 public:
  // Settings, written by the engine's routing; Reset leaves them alone.
  double time_ = 0.25;
  double shape_ = 0.0;
  double feedback_ = 0.5;
  std::int32_t repeats_ = 4;
  GridInfo grid_{};
  SmoothedValue timeSmooth_{};
  SmoothedValue intervalSmooth_{};
  SmoothedValue feedbackSmooth_{};
};

// ReadRing for a position near the newest sample: its place in the ring
// from the ring start below the newest sample (or the one before), which is
// the exact remainder ReadRing's fmod gives. Further positions take ReadRing.
inline float EchoMode::ReadRingNear(double position) const {
  const double size = static_cast<double>(ringSize_);
  double y = position - readBase_;
  if (y < 0.0) y += size;
  if (!(y >= 0.0 && y < size)) return ReadRing(position);
  std::int32_t i = static_cast<std::int32_t>(y);
  if (i > ringSize_ - 1) i = ringSize_ - 1;
  return ReadBetween(i, y - static_cast<double>(i));
}

inline float EchoMode::ReadBetween(std::int32_t i, double f) const {
  std::int32_t j = i + 1;
  if (j == ringSize_) j = 0;
  const double a = static_cast<double>(ring_[static_cast<std::size_t>(i)]);
  const double b = static_cast<double>(ring_[static_cast<std::size_t>(j)]);
  return static_cast<float>(a * (1.0 - f) + b * f);
}

}  // namespace vrindles
