#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ChaosBus.h"
#include "DspPrimitives.h"
#include "LoopReaders.h"
#include "ModeProcessor.h"
#include "Repitch.h"
#include "TempoGrid.h"

namespace vrindles {

// The LOOPS micro-looper: two 52-second recording rings and six playback heads
// that keep choosing segments of the recorded past and play them at 1/8 to 4
// times the speed, forwards or backwards, with faded edges, their own level and
// pan and slow random motion. "Loop Freeze" stops the recording once every head
// has found audio.
//
// The data members are public on purpose: the engine routes its parameters
// straight into them once per block, records into the rings itself while LOOPS
// is faded out, and the frozen-loop codec and the looper copies walk them in
// declaration order. Keep that order.
//
// Owner call order: Init (allocates), then per frame SetGrid, and per block the
// routed inputs, SetMacros, SetTimePlain, then Process. SnapParams on the first
// frame after a reset and after a restored loop was swapped in.
class LoopsMode : public ModeProcessor {
 public:
  using AAKernel = LoopAAKernel;

  static constexpr int kHeads = 6;
  static constexpr int kLfos = 5;
  static constexpr int kFadeTableSize = 2048;
  static constexpr int kBalanceSize = 1025;
  static constexpr double kRingSeconds = 52.0;

  // The longest after a sound was recorded that a head can still play it,
  // for segments of `loopSeconds`: the farthest an anchor reaches behind the
  // newest sample, and one segment to play what it found. With "Loop LFO
  // Motion" an anchor may reach anywhere in the ring.
  static double LongestReplaySeconds(double loopSeconds, bool lfoMotion);

  // Head h is heard when voiceRank_[h] < voices_.
  static constexpr std::array<int, kHeads> voiceRank_{4, 2, 0, 1, 3, 5};
  static constexpr std::array<double, 2> kRepitchRatios{2.0, 0.5};

  struct Head {
    double randOctave = 0.0;
    double randReverse = 0.0;
    double randReach = 0.0;
    double randLevel = 0.0;
    double randPan = 0.0;
    std::uint32_t rng = 1;
    int segLength = 0;  // 0: anchors at its next sample
    int segPos = 0;
    double readPos = 0.0;  // written-sample coordinate
    double loopStart = 0.0;
    double loopLength = 0.0;  // 0: no wrap range
    int anchorTarget = 0;     // distance behind the newest sample
    std::uint64_t anchorSample = 0;
    bool reversed = false;
    bool silent = false;
    bool anchored = false;
    bool repitched = false;
    SmoothedValue speed;
    SmoothedValue level;
    SmoothedValue pan;
    double speedNow = 1.0;
    double levelNow = 1.0;
    double panNow = 0.0;
    std::array<double, kLfos> lfoPhase{};
    std::array<double, kLfos> lfoRate{};
    std::array<double, kLfos> lfoValue{};
    std::array<bool, kLfos> lfoStale{};
    double speedTarget = 1.0;
    double levelBase = 1.0;
    double panBase = 0.0;
    double coverage = 1.0;
    double coveragePeak = 0.0;
    double shapeAtPeak = 0.0;
    double levelComp = 1.0;
    double lastOutL = 0.0;
    double lastOutR = 0.0;
    double holdL = 0.0;
    double holdR = 0.0;
    int tailCountdown = 0;
    bool tailActive = false;
    bool tailReversed = false;
    double tailReadPos = 0.0;
    double tailLoopStart = 0.0;
    double tailLoopLength = 0.0;
    double tailSpeed = 0.0;
    double tailLevel = 0.0;
    double tailPan = 0.0;
    double tailLevelComp = 0.0;
    int tailSegPos = 0;
    int tailSegLength = 0;
    int tailKernel = 0;  // 0 linear, 2 or 4
    double rateMagnitude = 1.0;  // bound of |speed|; picks the read kernel
  };

  LoopsMode() = default;
  ~LoopsMode() override = default;
  LoopsMode(const LoopsMode&) = default;
  LoopsMode& operator=(const LoopsMode&) = default;
  LoopsMode(LoopsMode&&) noexcept = default;
  LoopsMode& operator=(LoopsMode&&) noexcept = default;

  // Exchanges two loopers by moves: no allocation and no copying of audio, so
  // the audio thread may swap a restored loop in.
  friend void swap(LoopsMode& a, LoopsMode& b) noexcept {
    LoopsMode held(std::move(a));
    a = std::move(b);
    b = std::move(held);
  }

  // Allocates the rings, tables, pitch-shifter pair and scratch, then resets.
  void Init(double sampleRate, int maxBlockSize) override;
  // Init for a copy that holds playback state only: everything but the rings,
  // which stay empty (a checkpoint never carries audio).
  void InitWithoutRings(double sampleRate, int maxBlockSize);
  // Empty recording, unseeded heads. Allocates nothing.
  void Reset() override;
  void SetMacros(double macro, double shape) override;
  // In place: the mode input in, the looper's wet signal out.
  void Process(float* left, float* right, int frames, ChaosBus& bus) override;
  void SetTimePlain(double seconds) override;
  void SetGrid(const GridInfo& grid) override;

  // Brings the shape and Loop smoothers onto their targets.
  void SnapParams();

  // Settings fields (the routed inputs and the grid copy) back to their
  // constructed values, for the engine's reset.
  void ResetSettings();

  bool Captured() const { return captured_; }

  // --- Frozen-loop blob (LoopsModeState.cpp) ---
  // "KDF1", the first character in the most significant byte.
  static constexpr std::uint32_t kFrozenTag = 0x4B444631u;
  static constexpr std::uint32_t kFrozenVersion = 1;
  static constexpr std::size_t kMaxFrozenBytes = 134217728;  // 128 MiB
  static constexpr double kMinFrozenRate = 8000.0;
  static constexpr double kMaxFrozenRate = 192000.0;

  // Bytes of a blob written at this rate: both rings, both shifter rings and
  // 3017 bytes of fixed fields.
  static std::size_t FrozenBlobSize(double sampleRate);

  // The frozen loop as a portable blob; empty when no loop is captured. Audio
  // levels beyond what LoadFrozen accepts (ring and shifter samples, head
  // outputs) are saved at those bounds, so every loop saved loads again.
  // Throws std::runtime_error("nonfinite state") when any other number is not
  // finite, or a sample is not a number. Allocates: host threads only.
  std::vector<std::uint8_t> SaveFrozen() const;

  // A new looper holding the blob's loop at the blob's rate, or null when the
  // blob is damaged or out of range in any way. Never throws. Allocates (tens
  // of megabytes): host threads only.
  static std::unique_ptr<LoopsMode> LoadFrozen(const std::uint8_t* data, std::size_t size) noexcept;

  // Every bound a loaded loop must meet so that playing it stays inside the
  // rings, finite and bounded in level.
  bool ValidFrozenState() const;

  // --- Copies and rate conversion (LoopsModeCopies.cpp) ---
  // Everything but the rings and the per-instance members; the shifter pair
  // only while a head owns it. Allocates nothing when both loopers were
  // initialised at the same rate.
  void CopyPlaybackFrom(const LoopsMode& source);

  // Converts this looper, rings and every count and position, to another
  // rate. Allocates a looper's worth of memory: host threads only. A rate
  // equal to the current one, or one outside 8000 to 192000 Hz, changes
  // nothing.
  void ChangeSampleRate(double newRate);

  // Seeding and anchoring of the heads.
  void EnsureSeeded(ChaosBus& bus);
  void Anchor(int h, double shape);

  // Ring reading, edge fades, tails and pan (LoopReaders.cpp).
  static AAKernel BuildAAKernel(int decimation);
  static const AAKernel& AAKernelFor(int decimation);
  float ReadRingAA(const std::vector<float>& ring, double pos, const AAKernel& kernel) const;
  float ReadRingLinear(const std::vector<float>& ring, double pos) const;
  // Both rings at once through kernel 2 or 4, or linearly for kernel 0.
  void ReadRings(double pos, int kernel, float& outL, float& outR) const {
    if (kernel != 0) {
      ReadRingsAA(pos, kernel, outL, outR);
    } else {
      LoopReadLinearStereo(ringL_.data(), ringR_.data(), Frame(), pos, outL, outR);
    }
  }
  void ReadRingsAA(double pos, int kernel, float& outL, float& outR) const;
  // Inline for the plain middle of a segment, where the gain is 1 once the
  // table matches the fade; everything else goes through the table.
  double FadeGainCached(int pos, int length, int fade) {
    if (fade > 0 && fade <= kFadeTableSize && fadeTableLength_ == fade && pos >= fade && length - 1 - pos >= fade) {
      return 1.0;
    }
    return FadeGainSlow(pos, length, fade);
  }
  double FadeGainSlow(int pos, int length, int fade);
  void TailSample(Head& head, double& outL, double& outR);
  void BuildBalanceTable();
  // Constant-power gains for a pan of -1 (left) to 1 (right); (1, 1) at 0.
  void PanGains(double pan, double& gL, double& gR) const {
    PanGainsFrom(balanceL_.data(), balanceR_.data(), pan, gL, gR);
  }
  static void PanGainsFrom(const double* bl, const double* br, double pan, double& gL, double& gR) {
    if (pan == 0.0) {
      gL = gR = 1.0;
      return;
    }
    const double x = pan < -1.0 ? 0.0 : ((pan < 1.0 ? pan : 1.0) + 1.0) * 512.0;
    int k = static_cast<int>(x);
    if (k > kBalanceSize - 2) k = kBalanceSize - 2;
    const double f = x - static_cast<double>(k);
    const std::size_t i = static_cast<std::size_t>(k);
    gL = bl[i] + f * (bl[i + 1] - bl[i]);
    gR = br[i] + f * (br[i + 1] - br[i]);
  }

  // Kernel a head reading at this rate bound uses: 4, 2 or 0 (linear).
  static int KernelForRate(double rateMagnitude) {
    return rateMagnitude >= 3.999 ? 4 : (rateMagnitude >= 1.999 ? 2 : 0);
  }
  // Wraps a position once into [start, start + length] the way a head moves.
  static void FoldIntoLoop(double& pos, bool reversed, double loopStart, double loopLength) {
    if (!(loopLength > 0.0)) return;
    const double end = loopStart + loopLength;
    if (!reversed) {
      if (pos >= end) {
        pos -= loopLength;
      } else if (pos < loopStart) {
        pos += loopLength;
      }
    } else {
      if (pos <= loopStart) {
        pos += loopLength;
      } else if (pos > end) {
        pos -= loopLength;
      }
    }
  }
  // The rising quarter-sine sin(m * (pi/2) / (fade + 1)).
  static double FadeCurve(int m, int fade);

  LoopRingFrame Frame() const {
    LoopRingFrame frame;
    frame.size = ringSize_;
    frame.writeIndex = writeIndex_;
    frame.written = written_;
    return frame;
  }

  // --- state, in this order ---
  bool headsStale_ = false;
  double sampleRate_ = 48000.0;
  std::vector<float> ringL_;
  std::vector<float> ringR_;
  int ringSize_ = 0;
  int writeIndex_ = 0;
  double written_ = 0.0;
  bool captured_ = false;
  double loopSeconds_ = 0.25;
  bool lfoMotion_ = false;
  double headSmoothTime_ = 0.0;
  bool headSmoothTimeValid_ = false;
  bool chaosWasZero_ = false;
  double outputGain_ = 1.0;
  double outputGainSumSq_ = 0.0;
  bool outputGainValid_ = false;
  std::array<double, kFadeTableSize> fadeTable_{};
  int fadeTableLength_ = 0;
  double monoTarget_ = 0.0;
  double mono_ = 0.0;
  double shape_ = 0.0;
  bool freezeRequested_ = false;
  double motionRate_ = 1.0;
  double chaos_ = 0.0;
  int fadeSamples_ = 0;
  SmoothedValue shapeSmooth_;
  double octavesTarget_ = 1.0;
  double reverseTarget_ = 1.0;
  double reachTarget_ = 1.0;
  double widthTarget_ = 1.0;
  double octaves_ = 1.0;
  double reverse_ = 1.0;
  double reach_ = 1.0;
  double width_ = 1.0;
  int octaveDir_ = 0;  // 0 both, 1 up only, 2 down only
  SmoothedValue octavesSmooth_;
  SmoothedValue reverseSmooth_;
  SmoothedValue reachSmooth_;
  SmoothedValue widthSmooth_;
  std::array<Head, kHeads> heads_{};
  int voices_ = 6;
  std::array<double, kHeads> voiceGain_{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  GridInfo grid_{};
  std::uint64_t sampleCounter_ = 0;
  int divisionsPerSegment_ = 1;
  std::uint32_t tickCount_ = 0;
  bool gridLatched_ = false;
  std::array<std::int32_t, kHeads> retrigCountdown_{-1, -1, -1, -1, -1, -1};
  int lastSamplesPerDivision_ = 0;
  bool seeded_ = false;
  std::uint32_t seedEpoch_ = 0;
  std::uint32_t anchorCount_ = 0;
  double minLag_ = 1e300;
  double maxLag_ = 0.0;
  std::vector<double> balanceL_;
  std::vector<double> balanceR_;
  std::array<Repitch, 2> repitch_{};
  std::vector<float> preroll_;
  int repitchHead_ = -1;
  std::uint32_t statReverseFlips_ = 0;
  std::uint32_t statSpeedHalvings_ = 0;
  std::uint32_t statRepitchStarts_ = 0;
  std::uint32_t statRepitchDown_ = 0;

 private:
  // Reset but for the rings: Init's freshly assigned rings are already
  // zero, and a second clear of some 20 MB would double its start-up cost.
  void ResetPlayback();
  // Everything Init sets up but the rings and the playback reset.
  void InitAllButRings(double sampleRate);

  // llround(16 x rate): the longest segment and grid division the looper
  // takes. The engine hands the grid over every frame; the rounding is kept
  // for the rate it was made for.
  long long MaxSegmentSamples() {
    if (maxSegmentRate_ != sampleRate_) {
      maxSegmentSamples_ = std::llround(16.0 * sampleRate_);
      maxSegmentRate_ = sampleRate_;
    }
    return maxSegmentSamples_;
  }
  double maxSegmentRate_ = 0.0;
  long long maxSegmentSamples_ = 0;
  // Grid divisions a synced segment spans, at least two fade lengths: kept
  // for the division length and fade it was made for.
  int DivisionsPerSyncedSegment(int samplesPerDivision) {
    if (samplesPerDivision != dpsDivision_ || fadeSamples_ != dpsFade_) {
      const double need =
          static_cast<double>(std::max(1, 2 * fadeSamples_)) / static_cast<double>(samplesPerDivision);
      dpsValue_ = std::max(1, static_cast<int>(std::ceil(need)));
      dpsDivision_ = samplesPerDivision;
      dpsFade_ = fadeSamples_;
    }
    return dpsValue_;
  }
  int dpsDivision_ = 0;
  int dpsFade_ = 0;
  int dpsValue_ = 1;
  // The voice count every voice gain has reached its target for, or
  // kVoiceGainsMoving while one still slews (or was set without a slew).
  static constexpr int kVoiceGainsMoving = INT_MIN;
  int voiceGainsSettledFor_ = kVoiceGainsMoving;

  // What every head reads alike within one frame.
  struct FrameView {
    LoopRingFrame ring;
    const float* ringL = nullptr;
    const float* ringR = nullptr;
    const double* balanceL = nullptr;
    const double* balanceR = nullptr;
    double written = 0.0;
    double upper = 0.0;  // the newest coordinate a head may stand on
    double mono = 0.0;
    int fade = 0;
    bool fadeTableReady = false;  // the table holds the gains of this fade length
  };
  FrameView MakeFrameView() const {
    FrameView v;
    v.ring = Frame();
    v.ringL = ringL_.data();
    v.ringR = ringR_.data();
    v.balanceL = balanceL_.data();
    v.balanceR = balanceR_.data();
    v.written = written_;
    v.upper = written_ > 1.0 ? written_ - 1.0 : 0.0;
    v.mono = mono_;
    v.fade = fadeSamples_;
    v.fadeTableReady = fadeSamples_ > 0 && fadeSamples_ <= kFadeTableSize && fadeTableLength_ == fadeSamples_;
    return v;
  }
  // One sample of a head that is not silent: its read, level, pan and tail
  // into (oL, oR), then the step of its read position.
  void PlayHead(Head& head, const FrameView& view, double& oL, double& oR);

  void MonoBlend(double& L, double& R) const {
    const double m = (L + R) * 0.5;
    L += (m - L) * mono_;
    R += (m - R) * mono_;
  }
  void PrimeRepitch(Head& head);
  double LfoValue(Head& head, int j);
};

}  // namespace vrindles
