#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ChaosBus.h"
#include "Dirt.h"
#include "Drive.h"
#include "DspPrimitives.h"
#include "EchoMode.h"
#include "LoopsMode.h"
#include "ModeProcessor.h"
#include "Params.h"
#include "RepeatMode.h"
#include "TempoGrid.h"
#include "TremMode.h"

namespace vrindles {

// Who may touch the checkpoint looper: the audio thread publishing or
// exchanging (writing), a state save copying it (reading), or nobody.
enum CheckpointState : std::uint32_t {
  kCheckpointEmpty = 0,
  kCheckpointReady = 1,
  kCheckpointReading = 2,
  kCheckpointWriting = 3,
};

// The outcome of a frozen-loop save: a blob, nothing to save, or a failure
// (so a caller can keep its last good blob instead of dropping the loop).
struct FrozenSaveResult {
  std::vector<std::uint8_t> blob;
  bool failed = false;
};

// The whole signal processor: input gate, drive, the cross-faded modes, tape
// wear and the dry/wet mix. Every stage behaves as if the chain ran one frame
// at a time; the block is worked stage by stage (gate and drive over the
// whole block, then the modes and the tape stage in runs of frames, then the
// mix), since no stage feeds an earlier one within a frame.
class VrindlesEngine {
 public:
  VrindlesEngine();
  ~VrindlesEngine();
  VrindlesEngine(const VrindlesEngine&) = delete;
  VrindlesEngine& operator=(const VrindlesEngine&) = delete;

  // Allocates. On failure the exception propagates and the engine renders
  // silence until a later Init succeeds.
  void Init(double sampleRate, int maxBlockSize);
  void Reset();
  void EnsureCapacity(int frames);

  void SetParam(WParam index, double value);
  void SetTempo(double bpm) { bpm_ = bpm; }
  void SetHostBeatPosition(double quarterNotes);

  void Process(const float* inL, const float* inR, float* outL, float* outR, int frames);
  // The chain for frames frames under the grids as they stand (Process
  // expresses them frame by frame before it runs the chain).
  void ProcessSample(const float* inL, const float* inR, float* outL, float* outR, int frames);
  void ApplyInputGate(float* left, float* right, int frames);

  static double ClampBpm(double bpm) { return vrindles::ClampBpm(bpm); }
  static int ModeIndexFromParam(double value);
  static double Clamp01(double x) { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }
  static double ExpMap(double t, double lo, double hi);
  static double Smoothstep01(double t);

  static double EffectiveSeconds(double plainSeconds, bool sync, int division, double bpm) {
    return vrindles::EffectiveSeconds(plainSeconds, sync, division, bpm);
  }
  static int EffectiveDivisionIndex(int mode, int division) { return vrindles::EffectiveDivisionIndex(mode, division); }
  static int RepeatDivisionIndex(int division, double bpm) { return vrindles::RepeatDivisionIndex(division, bpm); }

  double ComputeEffectiveTremPeriodSeconds(double macro, bool sync, int division) const;
  double ComputeEffectiveEchoSeconds(double macro, bool sync, int division) const;
  double ComputeEffectiveLoopSeconds(double macro, bool sync, int division) const;
  // The longest a delayed copy of a sound can come after it under the
  // settings as they stand (parameters and tempo): the farthest repeat of the
  // beat repeat or head of the legacy echo, or the longest a looper head can
  // still replay it; 0 for the tremolo. A render waits at least this long
  // after the input before it calls the tail silent.
  double LongestCopyDelaySeconds() const;
  // The same for parameter values and a tempo given here; touches no engine state.
  static double LongestCopyDelaySeconds(std::span<const double, kNumParams> params, double bpm);
  // The time "MACRO" stands for, for the editor's readout; touches no engine state.
  static double MacroSecondsForDisplay(int mode, double macro, bool sync, int division, double bpm, double sampleRate,
                                       bool repeatEngine);

  // Frozen-loop hand-over; host threads, under the owner's state lock.
  FrozenSaveResult SaveFrozenState();
  bool RestoreFrozenState(const std::uint8_t* data, std::size_t size, double currentSampleRate);
  void CancelPendingRestore();
  bool HasPendingRestore() const;

  // Read by the owner after every block, for the editor's indicators.
  bool LoopCaptured() const;
  bool RepeatHolding() const;
  int RepeatHeldLength() const;

  double Param(WParam index) const { return params_[index]; }
  double SampleRate() const { return sampleRate_; }
  int MaxBlock() const { return maxBlock_; }
  const ChaosBus& Bus() const { return bus_; }
  const GridInfo& TremGrid() const { return tremGrid_; }
  const GridInfo& ModeGrid() const { return modeGrid_; }

 private:
  friend struct VrindlesEngineProbe;  // white-box access for the grid and routing tests

  // A grid as built for the block, with the boundary walk used to re-express
  // it frame by frame. Each boundary's frame comes from its own beat position,
  // so rounding never drifts a tick out of (or into) the block.
  struct GridTrack {
    GridInfo block;
    // A running grid's frames sit on the beat clock: frame i of the block is
    // at clockBeat + (clockFrame + i) * beatsPerSample.
    bool clocked = false;
    double clockBeat = 0.0;
    double clockFrame = 0.0;
    double startBeat = 0.0;
    double firstBoundary = 0.0;
    int boundaryCount = 0;  // boundaries inside the block
    int nextIndex = 0;      // next boundary to announce
    int nextFrame = -1;
  };

  bool on(WParam p) const { return params_[p] > 0.5; }
  int rounded(WParam p) const { return static_cast<int>(RoundHalfAway(params_[p])); }
  void Reseed(std::uint32_t seed);
  void RouteParamsPerBlock();
  void RouteMacros();
  GridInfo BuildGrid(int frames, int divisionIndex, int which, bool sync, bool positionFresh);
  void ComputeGrid(int frames);
  void ExpressGridForFrame(GridTrack& track, GridInfo& grid, int frame, int frames);
  static double FramePhase(const GridTrack& track, int frame);
  void FollowHostPosition(bool fresh);
  void DetectModeSwitch();
  // The chain over frames [0, n) of the scratch buffers, whose per-frame
  // grids are already in the grid arrays.
  void RunChain(const float* inL, const float* inR, float* outL, float* outR, int n);
  void ExpressGrids(int first, int n, int frames);
  void HoldGrids(int n);
  GridInfo ModeGridAt(int i);
  const double* Phases(int which, int n);
  void ProcessModesBlended(int n);
  int SegmentEnd(int start, int n);
  void ClassifyFrame(int i);
  void ClassifyBlock(int n);
  void ProcessModeRun(int s, int len);
  void FeedEchoes(int s, int len);
  void RecordIntoIdleLooper(int s, int len);
  void ProcessLegacyEchoRun(int s, int len);
  void MixAndLevel(float* outL, float* outR, int frames);
  void AdoptStagedLooper();
  // With the loop free to record, empties the checkpoint so that no save can
  // begin during the block; returns whether a save was already reading, in
  // which case the block must hold the loop frozen whatever the save does next.
  bool InvalidateCheckpoint();
  void PublishFrozenCheckpoint(int frames);
  void WaitOutAdoption() const;
  void DestroyRetired();
  void DestroyStagedAndRetired();

  double sampleRate_ = 48000.0;
  std::int32_t maxBlock_ = 512;
  double bpm_ = 120.0;
  SmoothedValue levelGain_;
  SmoothedValue mix_;
  SmoothedValue repeatEngineBlend_;
  std::array<double, kNumParams> params_{};
  double hostBeatPos_ = 0.0;
  bool hostBeatValid_ = false;
  double lastHostBeatPos_;
  std::array<double, 2> lastTick_{0.0, 0.0};
  std::array<bool, 2> tickPrimed_{false, false};
  // The beat clock: the host position it was last set from, the frames played
  // since, and the beats per frame it counts them in (0 while it is unset).
  // The grids place every frame on it, so a frame's beat does not depend on
  // where the host's blocks begin (FollowHostPosition).
  double clockBeat_ = 0.0;
  double clockFrames_ = 0.0;
  double clockBeatsPerSample_ = 0.0;
  // The beat of the block's first frame on the clock.
  double blockBeat_ = 0.0;
  GridInfo tremGrid_;
  GridInfo modeGrid_;
  ChaosBus bus_{1};
  Drive driveStage_;
  Dirt dirtStage_;
  TremMode trem_;
  RepeatMode repeat_;
  EchoMode echoMid_;
  EchoMode echoL_;
  EchoMode echoR_;
  SmoothedValue preserveStereoBlend_;
  std::uint32_t walkCounter_ = 0;
  LoopsMode loops_;
  std::unique_ptr<LoopsMode> checkpoint_;
  std::atomic<std::uint32_t> checkpointState_{kCheckpointEmpty};
  bool saveReadingAtBlockStart_ = false;  // audio thread only
  std::atomic<LoopsMode*> pendingRestore_{nullptr};
  std::atomic<LoopsMode*> retiredLoops_{nullptr};
  // Set by the audio thread while it exchanges the live looper, so the host
  // side can wait out an adoption before it drains the retired slot.
  std::atomic<bool> adopting_{false};
  std::uint32_t samplesSinceCheckpoint_ = 0;
  bool snapLoopsPending_ = false;
  std::array<ModeProcessor*, 3> modes_{};
  std::array<SmoothedValue, 3> modeWeight_{};
  std::int32_t currentMode_ = 0;
  bool primed_ = false;
  std::int32_t lastChaosSeed_ = 0;
  double gateEnv_ = 0.0;
  double gateAttack_ = 1.0;
  double gateRelease_ = 1.0;
  std::vector<float> wetL_, wetR_, dryL_, dryR_, accL_, accR_, modeL_, modeR_;
  std::array<std::vector<float>, 3> weight_;
  // Copies the REPEAT blend hands to the repeat processor and the per-side
  // echoes, frame by frame.
  std::vector<float> repeatL_, repeatR_, sideA1_, sideA2_, sideC1_, sideC2_;
  // Per frame of the block: the repeat-engine and preserve-stereo blends,
  // and which branch each mode takes (a run of frames shares all of them).
  std::vector<double> repeatBlend_, stereoBlend_;
  std::vector<std::uint8_t> frameClass_;
  // Per frame of the block: the grids' phases and tick offsets.
  std::vector<double> tremPhase_, modePhase_;
  std::vector<std::int32_t> tremTick_, modeTick_;
  bool firstFrameJumped_[2] = {false, false};
  // The grids' phases are formed for the whole piece only when a stage reads
  // them; phaseFirst_ is the piece's first frame in the block.
  bool phasesReady_[2] = {false, false};
  int phaseFirst_[2] = {0, 0};
  int pieceFrames_ = 0;
  // Frames of the block whose class is final (stereo blend stepped).
  int classified_ = 0;

  std::array<GridTrack, 2> gridTrack_{};
  // Frames every scratch buffer holds (they are always resized together).
  std::size_t capacity_ = 0;
  // The "MODE" value DetectModeSwitch last acted on.
  double modeParamSeen_ = 0.0;
  // False from the start of an Init until it has completed: a failed
  // allocation leaves the engine rendering silence, never half-sized buffers.
  bool ready_ = false;
};

}  // namespace vrindles
