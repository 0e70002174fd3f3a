#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ModeProcessor.h"

namespace vrindles {

// The REPEAT processor of the repeat engine: a long stereo history played back
// as up to 64 slice-spaced repeats, each with its own playback ratio, a hold
// that loops the last slice, a saturating feedback loop one slice long and a
// correlation-compensated cross-fade whenever the slice length changes.
//
// Every ring is addressed by the running count of samples written since Reset:
// sample n lives at n modulo the ring length, and a position below 0, not yet
// written, or already overwritten reads as silence.
class RepeatMode : public ModeProcessor {
 public:
  static constexpr int kMaxRepeats = 64;

  RepeatMode() = default;
  ~RepeatMode() override;

  void Init(double sampleRate, int maxBlockSize) override;
  void Reset() override;
  void SetMacros(double macro, double shape) override;
  void Process(float* left, float* right, int frames, ChaosBus& bus) override;
  void SetTimePlain(double seconds) override;
  // Slices are timed from the slice length alone, never locked to the host grid.
  void SetGrid(const GridInfo& grid) override;

  // Records while the mode is faded out, so the history is current when it returns.
  void Capture(const float* left, const float* right, int frames);

  // For the plug-in's repeat indicator: lit while holding with a held slice.
  bool holding() const { return holding_; }
  int heldLength() const { return heldLength_; }

  // Readers. They see the timing members as they stand, which lets the
  // cross-fade's old-timing pass reuse them unchanged.
  double AnchoredRead448(const std::vector<float>& ring, double p, double r, double a) const;
  double EventRead(const std::vector<float>& ring, double p, int k) const;
  double ReadHeld(int channel) const;
  double HeldAt(int channel, double x) const;
  double ViewCorrelation609(double window) const;

  // Linear read of a ring at a fractional sample number; see the class comment.
  // Feedback rings also read silence before the last Capture mark, since
  // Capture advances the count without writing them.
  float RingRead(const std::vector<float>& ring, double p) const;
  // The same rule for any ring that has seen `written` samples, with silence
  // also below `floor`.
  static float ReadRing(const std::vector<float>& ring, std::uint64_t written, double p, double floor);

  // Written by the engine's routing once per block.
  double sliceSeconds_ = 0.25;
  double shape_ = 0.28;
  double decayTarget_ = 0.85;
  double feedbackTarget_ = 0.0;
  bool gapless_ = false;
  int repeatCount_ = 4;
  bool holdRequested_ = false;
  bool preserveStereo_ = false;

 private:
  friend struct RepeatModeTestPeer;

  static constexpr int kRatioValues = 13;
  static constexpr double kDefaultSliceSeconds = 0.25;

  // Fade factors of one (ratio, anchor) pair, shared by every repeat and both
  // channels within a frame.
  struct AnchorFade {
    enum Kind : std::uint8_t { kSilent, kFixed, kGapless };
    Kind kind = kSilent;
    double a = 0.0;      // anchor phase
    double off = 0.0;    // (a - pre) * r + pre
    double gain = 0.0;   // fixed gain, or the gapless gain before its tail ramp
    double arg = 0.0;    // gapless: smallest argument of the two fixed ramps
    double tailDen = 0.0;  // gapless: (r - 1) * E
  };

  // One timing (slice length, phase, anchor) as the readers see it in a frame.
  struct FrameTiming {
    double S = 0.0;
    double ph = 0.0;
    double anchor = 0.0;
    double pre = 0.0;
    double gaplessE = 0.0;
    double dip = 1.0;
    std::uint32_t ready = 0;  // bit (2 * ratio + slot) set once computed this frame
    std::array<AnchorFade, 2 * kRatioValues> fades{};
  };

  struct StereoSample {
    double l = 0.0;
    double r = 0.0;
  };

  // A ring read is single precision by rule; keeping the pair in floats also
  // stops the vectoriser from carrying it on in double.
  struct StereoFloat {
    float l = 0.0f;
    float r = 0.0f;
  };

  // Per-frame values every read of the frame shares, whatever the timing.
  struct FrameShared {
    std::uint64_t w = 0;
    double wd = 0.0;
    bool anchorFading = false;  // a pitched read still blends in the previous anchor
    double anchorSin = 0.0;
    double anchorCos = 1.0;
    double redrawMix = 1.0;  // m of the 5 ms ratio cross-fade after a redraw
    double markD = 0.0;      // captureMark_, below which feedback reads are silent
  };

  // Quantities of one timing pass that the output combines.
  struct PassResult {
    StereoSample sum;
    StereoSample first;
    StereoSample held;
    StereoSample fb;
  };

  void Redraw(ChaosBus& bus);
  void StartLengthXfade(double n);
  // One more sample of the held slice; callers test heldCopied_ < heldLength_
  // first, so that a complete snapshot costs no call.
  void CopyHeldSample();

  template <bool kReference>
  void ProcessFrame(float& left, float& right, ChaosBus& bus);

  // Straight per-channel use of the readers above; the reference for the fast pass.
  PassResult ReferencePass();
  // Shares every fade, dip and index between repeats and channels.
  PassResult FastPass(FrameTiming& t);

  void PrepareTiming(FrameTiming& t) const;
  const AnchorFade& FadeFor(FrameTiming& t, int ratioIndex, int slot) const;
  template <bool kFeedback>
  StereoSample PitchedStereo(const AnchorFade& f, double p) const;
  template <bool kFeedback>
  StereoSample AnchoredStereo(FrameTiming& t, int ratioIndex, int slot, double p, bool onset) const;
  template <bool kFeedback>
  StereoSample EventStereo(FrameTiming& t, double p, int k, bool onset) const;
  StereoSample ReadHeldStereo(const FrameTiming& t) const;
  StereoSample HeldAtStereo(double x) const;
  template <bool kFeedback>
  StereoFloat RingReadStereo(double p) const;
  void RebuildRatioGroups();
  double OnsetDip(double ph, double S) const;

  std::vector<float> historyL_, historyR_;
  std::vector<float> heldL_, heldR_;
  std::vector<float> feedbackL_, feedbackR_;
  std::array<double, kMaxRepeats> tapGain_{};
  std::array<double, kMaxRepeats> repeatRatio_{};
  std::array<double, kMaxRepeats> prevRepeatRatio_{};
  std::uint64_t writeCount_ = 0;
  std::uint64_t captureMark_ = 0;
  double sampleRate_ = 48000.0;
  double sliceSamples_ = 12000.0;
  double slicePhase_ = 0.0;
  double decay_ = 0.85;
  double feedback_ = 0.0;
  double heldStart_ = 0.0;
  double holdMix_ = 0.0;
  double stereoWidth_ = 0.0;
  std::array<double, 2> fbLowpass_{};
  double smoothCoef_ = 0.0;
  double rampStep_ = 0.0;
  double fbLowpassCoef_ = 0.0;
  double anchor_ = 0.0;
  double prevAnchor_ = 0.0;
  double fastPower_ = 0.0;
  double slowPower_ = 0.0;
  double fastCoef_ = 0.0;
  double slowCoef_ = 0.0;
  int sinceOnset_ = 1000000;
  int onsetHoldoff_ = 0;
  double oldSliceSamples_ = 12000.0;
  double oldSlicePhase_ = 0.0;
  double oldAnchor_ = 0.0;
  int lengthXfade_ = -1;
  double xfadeCorrelation_ = 0.0;
  std::uint64_t onsetHistory_ = 0;
  bool readOnset_ = false;
  bool onsetInSlice_ = false;
  bool heldOnset_ = false;
  int heldLength_ = 0;
  int heldCopied_ = 0;
  int sinceRedraw_ = 0;
  bool holding_ = false;
  bool primed_ = false;

  // Index bookkeeping beside the counts above: the ratio of each repeat as an
  // index into the table of reachable ratios, and the ring slots of sample W.
  std::array<std::uint8_t, kMaxRepeats> ratioIndex_{};
  std::array<std::uint8_t, kMaxRepeats> prevRatioIndex_{};
  // Repeats listed by ratio (ascending k), rebuilt at every redraw.
  std::array<std::array<std::uint8_t, kMaxRepeats>, kRatioValues> groupMembers_{};
  std::array<std::uint8_t, kRatioValues> groupSize_{};
  // The ratios some repeat plays, ascending.
  std::array<std::uint8_t, kRatioValues> usedGroups_{};
  int usedGroupCount_ = 0;
  int activeLimit_ = 0;  // one past the last repeat with a gain above 0
  // The repeat count every tap gain has reached its target for, or kUnsettled
  // while a gain still ramps (or was set behind the ramp's back).
  static constexpr int kUnsettled = INT_MIN;
  int settledCount_ = kUnsettled;
  std::array<StereoSample, kMaxRepeats> tapValue_{};
  std::size_t historyWriteIndex_ = 0;
  std::size_t feedbackWriteIndex_ = 0;
  FrameShared shared_;
  FrameTiming newTiming_;
  FrameTiming oldTiming_;
};

}  // namespace vrindles
