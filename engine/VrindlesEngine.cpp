#include "VrindlesEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sched.h>
#include <vector>

namespace vrindles {

namespace {
// No host offers more, and the fixed-size rings downstream are sized for it.
constexpr double kMaxSampleRate = 768000.0;

double LevelGainFromDb(double db) { return std::pow(10.0, db / 20.0); }

// Free-running macro maps; each base is the double quotient hi / lo.
double FreeTremRate(double m) { return VrindlesEngine::ExpMap(m, 0.5, 12.0); }
double FreeRepeatSlice(double m) { return VrindlesEngine::ExpMap(m, 0.01, 1.2); }
double FreeEchoSeconds(double m) { return VrindlesEngine::ExpMap(m, 0.05, 1.2); }
double FreeLoopSeconds(double m) { return VrindlesEngine::ExpMap(m, 0.01, 16.0); }

// 0.05 * 24 in double precision: one unit in the last place above 1.2.
constexpr double kEchoMaxSeconds = 1.2000000000000002;

double DivisionSeconds(int index, double bpm) {
  return kSyncBeatsTable[static_cast<std::size_t>(std::clamp(index, 0, 15))] * 60.0 / ClampBpm(bpm);
}

double LimitEchoSeconds(double t) { return t < 0.01 ? 0.01 : std::min(t, kEchoMaxSeconds); }
double LimitLoopSeconds(double t) { return t < 0.01 ? 0.01 : std::min(t, 16.0); }

double EchoSecondsAt(double macro, bool sync, int division, double bpm) {
  return LimitEchoSeconds(sync ? DivisionSeconds(division, bpm) : FreeEchoSeconds(VrindlesEngine::Clamp01(macro)));
}

double RepeatSliceAt(double macro, bool sync, int division, double bpm) {
  return sync ? DivisionSeconds(VrindlesEngine::RepeatDivisionIndex(division, bpm), bpm) : FreeRepeatSlice(macro);
}

double LoopSecondsAt(double macro, bool sync, int division, double bpm) {
  return LimitLoopSeconds(sync ? DivisionSeconds(division, bpm) : FreeLoopSeconds(VrindlesEngine::Clamp01(macro)));
}

int Rounded(double value) { return static_cast<int>(RoundHalfAway(value)); }
int EchoRepeatsFrom(double value) { return std::clamp(Rounded(value), 1, 8); }
int RepeatCountFrom(double value) { return std::clamp(Rounded(value), 1, 64); }

}  // namespace

VrindlesEngine::VrindlesEngine() : lastHostBeatPos_(std::numeric_limits<double>::quiet_NaN()) {
  for (int i = 0; i < kNumParams; ++i) params_[static_cast<std::size_t>(i)] = kSpecs[static_cast<std::size_t>(i)].def;
  modes_ = {&trem_, &echoMid_, &loops_};
}

VrindlesEngine::~VrindlesEngine() { DestroyStagedAndRetired(); }

void VrindlesEngine::DestroyStagedAndRetired() {
  delete pendingRestore_.exchange(nullptr);
  delete retiredLoops_.exchange(nullptr);
}

int VrindlesEngine::ModeIndexFromParam(double value) {
  const double k = RoundHalfAway(value);
  if (!(k > 0.0)) return kTrem;
  return k >= 2.0 ? kLoops : static_cast<int>(k);
}

double VrindlesEngine::ExpMap(double t, double lo, double hi) {
  const double ratio = hi / lo;
  return lo * std::pow(ratio, Clamp01(t));
}

double VrindlesEngine::Smoothstep01(double t) {
  const double u = Clamp01(t);
  return u * u * (3.0 - 2.0 * u);
}

void VrindlesEngine::SetParam(WParam index, double value) {
  if (static_cast<std::uint32_t>(index) >= static_cast<std::uint32_t>(kNumParams)) return;
  if (!std::isfinite(value)) return;
  const WParamSpec& spec = kSpecs[index];
  params_[index] = std::min(spec.max, std::max(spec.min, value));
}

void VrindlesEngine::SetHostBeatPosition(double quarterNotes) {
  // The position is the host's word: a non-finite one is as if none arrived.
  if (!std::isfinite(quarterNotes)) return;
  hostBeatPos_ = quarterNotes;
  hostBeatValid_ = true;
}

void VrindlesEngine::Init(double sampleRate, int maxBlockSize) {
  ready_ = false;
  sampleRate_ = (sampleRate > 0.0 && std::isfinite(sampleRate) && sampleRate <= kMaxSampleRate) ? sampleRate : 48000.0;
  maxBlock_ = maxBlockSize > 0 ? maxBlockSize : 512;
  EnsureCapacity(maxBlock_);
  levelGain_.SetTimeConstant(0.02, sampleRate_);
  mix_.SetTimeConstant(0.01, sampleRate_);
  gateAttack_ = 1.0 - std::exp(-1.0 / (0.005 * sampleRate_));
  gateRelease_ = 1.0 - std::exp(-1.0 / (0.05 * sampleRate_));
  Reset();
  ready_ = true;
}

void VrindlesEngine::Reset() {
  DestroyStagedAndRetired();
  driveStage_ = Drive{};
  dirtStage_ = Dirt{};
  trem_ = TremMode{};
  for (EchoMode* echo : {&echoMid_, &echoL_, &echoR_}) echo->ResetSettings();
  loops_.ResetSettings();
  walkCounter_ = 0;
  preserveStereoBlend_.SetTimeConstant(0.02, sampleRate_);
  preserveStereoBlend_.current = 0.0;
  driveStage_.SetSampleRate(sampleRate_);
  driveStage_.Reset();
  dirtStage_.Init(sampleRate_);
  trem_.Init(sampleRate_, maxBlock_);
  repeatEngineBlend_.SetTimeConstant(0.02, sampleRate_);
  repeatEngineBlend_.current = 1.0;
  repeat_.Init(sampleRate_, maxBlock_);
  echoMid_.Init(sampleRate_, maxBlock_);
  echoL_.Init(sampleRate_, maxBlock_);
  echoR_.Init(sampleRate_, maxBlock_);
  loops_.Init(sampleRate_, maxBlock_);
  // The checkpoint holds playback state only; it never carries audio, so it
  // holds no rings at all (some 20 MB per engine at 48 kHz).
  auto checkpoint = std::make_unique<LoopsMode>();
  checkpoint->InitWithoutRings(sampleRate_, maxBlock_);
  checkpoint_ = std::move(checkpoint);
  checkpointState_.store(kCheckpointEmpty);
  samplesSinceCheckpoint_ = 0;
  snapLoopsPending_ = false;
  for (SmoothedValue& w : modeWeight_) {
    w.current = 0.0;
    w.target = 0.0;
    w.SetTimeConstant(0.03, sampleRate_);
    w.stepValid = false;
  }
  currentMode_ = 0;
  primed_ = false;
  gateEnv_ = 0.0;
  hostBeatValid_ = false;
  lastHostBeatPos_ = std::numeric_limits<double>::quiet_NaN();
  lastTick_ = {0.0, 0.0};
  tickPrimed_ = {false, false};
  clockBeat_ = 0.0;
  clockFrames_ = 0.0;
  clockBeatsPerSample_ = 0.0;
  blockBeat_ = 0.0;
  tremGrid_ = GridInfo{};
  modeGrid_ = GridInfo{};
  gridTrack_ = {};
  const double gain = LevelGainFromDb(params_[kLevel]);
  levelGain_.current = gain;
  levelGain_.target = gain;
  Reseed(BusSeedFromParam(rounded(kChaosSeed)));
}

void VrindlesEngine::Reseed(std::uint32_t seed) {
  bus_.Reseed(seed);
  lastChaosSeed_ = rounded(kChaosSeed);
}

void VrindlesEngine::EnsureCapacity(int frames) {
  const std::size_t n = static_cast<std::size_t>(std::max(frames, 0));
  std::vector<float>* buffers[] = {&wetL_,    &wetR_,    &dryL_,    &dryR_,    &accL_,     &accR_,
                                   &modeL_,   &modeR_,   &weight_[0], &weight_[1], &weight_[2], &repeatL_,
                                   &repeatR_, &sideA1_,  &sideA2_,  &sideC1_,  &sideC2_};
  bool enough = true;
  for (const std::vector<float>* b : buffers) enough = enough && b->size() >= n;
  if (enough) return;
  capacity_ = 0;
  for (std::vector<float>* b : buffers) b->resize(n, 0.0f);
  for (std::vector<double>* b : {&repeatBlend_, &stereoBlend_, &tremPhase_, &modePhase_}) b->resize(n, 0.0);
  for (std::vector<std::int32_t>* b : {&tremTick_, &modeTick_}) b->resize(n, -1);
  frameClass_.resize(n, 0u);
  capacity_ = n;
}

void VrindlesEngine::RouteParamsPerBlock() {
  const int seed = rounded(kChaosSeed);
  if (seed != lastChaosSeed_) Reseed(BusSeedFromParam(seed));
  bus_.amount = params_[kChaos];
  driveStage_.drive_ = Clamp01(params_[kDrive]);
  driveStage_.driveSmooth_.target = driveStage_.drive_;
  driveStage_.voice_ = rounded(kDriveVoice) > 0 ? 1 : 0;
  trem_.SetStereoPhase(params_[kTremStereoPhase] * 3.141592653589793 / 180.0);
  trem_.SetDepth(Clamp01(params_[kTremDepth]));
  dirtStage_.SetSettings(Clamp01(params_[kWear]), Clamp01(params_[kDirtTrimWow]), Clamp01(params_[kDirtTrimBandwidth]),
                         Clamp01(params_[kDirtTrimNoise]), Clamp01(params_[kDirtTrimCrush]));
  repeatEngineBlend_.target = on(kRepeatEngine) ? 1.0 : 0.0;
  loops_.voices_ = std::clamp(rounded(kLoopVoices), 1, 6);
  repeat_.repeatCount_ = RepeatCountFrom(params_[kRepeatCount]);
  repeat_.decayTarget_ = Clamp01(params_[kRepeatDecay]);
  repeat_.feedbackTarget_ = std::clamp(params_[kRepeatFeedback], 0.0, 0.95);
  repeat_.gapless_ = on(kRepeatGapless);
  repeat_.holdRequested_ = on(kRepeatHold) || on(kRepeatLatch);
  repeat_.preserveStereo_ = on(kEchoPreserveStereo);
  const double feedback = std::clamp(params_[kLegacyEchoFeedback], 0.0, 0.9);
  const std::int32_t repeats = EchoRepeatsFrom(params_[kLegacyEchoRepeats]);
  for (EchoMode* echo : {&echoMid_, &echoL_, &echoR_}) {
    echo->SetFeedback(feedback);
    echo->SetRepeats(repeats);
  }
  preserveStereoBlend_.target = on(kEchoPreserveStereo) ? 1.0 : 0.0;
  const double t = Clamp01(params_[kLoopMotionRate]);
  loops_.motionRate_ = t <= 0.5 ? std::pow(2.0, 4.0 * t - 2.0) : std::pow(2.0, 6.0 * t - 3.0);
  loops_.lfoMotion_ = on(kLoopLFOMotion);
  loops_.octaveDir_ = std::clamp(rounded(kLoopOctaveDir), 0, 2);
  loops_.monoTarget_ = on(kLoopMonoVoices) ? 1.0 : 0.0;
  loops_.octavesTarget_ = Clamp01(params_[kLoopOctaves]);
  loops_.reverseTarget_ = Clamp01(params_[kLoopReverse]);
  loops_.reachTarget_ = Clamp01(params_[kLoopReach]);
  loops_.widthTarget_ = Clamp01(params_[kLoopWidth]);
  loops_.octavesSmooth_.target = loops_.octavesTarget_;
  loops_.reverseSmooth_.target = loops_.reverseTarget_;
  loops_.reachSmooth_.target = loops_.reachTarget_;
  loops_.widthSmooth_.target = loops_.widthTarget_;
  loops_.freezeRequested_ = on(kLoopFreeze) || saveReadingAtBlockStart_;
  levelGain_.target = LevelGainFromDb(params_[kLevel]);
}

void VrindlesEngine::RouteMacros() {
  const double m = Clamp01(params_[kMacro]);
  const double s = Clamp01(params_[kShape]);
  const bool sync = on(kSync);
  const int d = rounded(kSyncDivision);
  trem_.SetMacros(m, s);
  trem_.SetTimePlain(1.0 / ComputeEffectiveTremPeriodSeconds(m, sync, d));
  repeat_.SetMacros(m, s);
  repeat_.SetTimePlain(RepeatSliceAt(m, sync, d, bpm_));
  const double echoSeconds = ComputeEffectiveEchoSeconds(m, sync, d);
  for (EchoMode* echo : {&echoMid_, &echoL_, &echoR_}) {
    echo->SetMacros(m, s);
    echo->SetTimePlain(echoSeconds);
  }
  loops_.SetMacros(m, s);
  loops_.SetTimePlain(ComputeEffectiveLoopSeconds(m, sync, d));
}

double VrindlesEngine::ComputeEffectiveTremPeriodSeconds(double macro, bool sync, int division) const {
  if (sync) return DivisionSeconds(EffectiveDivisionIndex(0, division), bpm_);
  const double rate = FreeTremRate(Clamp01(macro));
  return rate > 0.0 ? 1.0 / rate : 2.0;
}

double VrindlesEngine::ComputeEffectiveEchoSeconds(double macro, bool sync, int division) const {
  return EchoSecondsAt(macro, sync, division, bpm_);
}

double VrindlesEngine::LongestCopyDelaySeconds() const { return LongestCopyDelaySeconds(params_, bpm_); }

double VrindlesEngine::LongestCopyDelaySeconds(std::span<const double, kNumParams> params, double bpm) {
  const double m = Clamp01(params[kMacro]);
  const bool sync = params[kSync] > 0.5;
  const int d = Rounded(params[kSyncDivision]);
  switch (ModeIndexFromParam(params[kMode])) {
    case kRepeat:
      // Repeat k sounds k + 1 slices late; echo head k, k + 1 periods late,
      // and a head that shifts the pitch by r reads up to |r - 1| periods later.
      if (params[kRepeatEngine] > 0.5) return RepeatCountFrom(params[kRepeatCount]) * RepeatSliceAt(m, sync, d, bpm);
      return (EchoRepeatsFrom(params[kLegacyEchoRepeats]) +
              std::fabs(EchoMode::IntervalFromShape(Clamp01(params[kShape])) - 1.0)) *
             EchoSecondsAt(m, sync, d, bpm);
    case kLoops:
      return LoopsMode::LongestReplaySeconds(LoopSecondsAt(m, sync, d, bpm), params[kLoopLFOMotion] > 0.5);
    default: return 0.0;
  }
}

double VrindlesEngine::ComputeEffectiveLoopSeconds(double macro, bool sync, int division) const {
  return LoopSecondsAt(macro, sync, division, bpm_);
}

double VrindlesEngine::MacroSecondsForDisplay(int mode, double macro, bool sync, int division, double bpm,
                                              double sampleRate, bool repeatEngine) {
  const double r = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
  const int e = EffectiveDivisionIndex(mode, division);
  const double m = Clamp01(macro);
  const double S = DivisionSeconds(e, bpm);
  if (mode == 0) return sync ? S : 1.0 / FreeTremRate(m);
  if (mode == 1 && repeatEngine) {
    const double x = sync ? DivisionSeconds(RepeatDivisionIndex(division, bpm), bpm) : FreeRepeatSlice(m);
    return x < 0.001 ? 0.001 : std::min(x, 1.2);
  }
  if (mode == 1) {
    const double t = sync ? S : FreeEchoSeconds(m);
    return std::max(std::min(t, kEchoMaxSeconds), 4.0 / r + 0.06);
  }
  const double t = sync ? S : FreeLoopSeconds(m);
  if (sync) {
    // A synced loop is at least two looper fades long, in whole divisions.
    const double f = 2.0 * RoundHalfAway(0.005 * r) / r;
    if (f > t) return t * std::ceil(f / t);
  }
  return LimitLoopSeconds(t);
}

GridInfo VrindlesEngine::BuildGrid(int frames, int d, int w, bool sync, bool fresh) {
  GridInfo g;
  g.sync = sync;
  const double B = kSyncBeatsTable[static_cast<std::size_t>(d)];
  const double b = ClampBpm(bpm_) / 60.0 / sampleRate_;
  g.beatsPerDivision = B;
  g.beatsPerSample = b;
  const double perDivision = RoundHalfAway(B / b);
  g.samplesPerDivision = perDivision < 2.0 ? 1 : static_cast<std::int32_t>(std::min(perDivision, 2147483647.0));
  GridTrack& track = gridTrack_[static_cast<std::size_t>(w)];
  track.boundaryCount = 0;
  track.nextIndex = 0;
  track.nextFrame = -1;
  track.clocked = false;
  if (!(sync && fresh)) return g;
  const double last = lastHostBeatPos_;
  const double host = hostBeatPos_;
  // The first position after a reset runs the grid at once: the first block
  // is as long as the host's buffer, so waiting for a second position would
  // make the output depend on the buffer size. A position that then stays put
  // stops the grid from the next block on.
  if (host == last) return g;
  g.hostRunning = true;
  g.jumpedBack = last > host;
  if (g.jumpedBack) tickPrimed_[static_cast<std::size_t>(w)] = false;
  track.clocked = true;
  track.clockBeat = clockBeat_;
  track.clockFrame = clockFrames_;
  track.block = g;
  g.phase = FramePhase(track, 0);
  // Boundaries are found from the clock's beat of the block's first frame,
  // the beat its phases count from.
  const double p = blockBeat_;
  // A block owns the boundaries whose nearest frame is one of its own, frames
  // -0.5 up to (not including) frames - 0.5 from its first, halves going to
  // the later frame; so each boundary lands on the same frame however the
  // host cuts the stream. The block's start reaches 1e-9 of a division
  // further back than the previous block's end, so rounding between the two
  // sums never loses a boundary; one seen by both is announced once.
  double next = B * std::ceil((p - 0.5 * b) / B - 1e-9);
  if (tickPrimed_[static_cast<std::size_t>(w)] && std::fabs(next - lastTick_[static_cast<std::size_t>(w)]) < 1e-9) next += B;
  const double end = p + (frames - 0.5) * b;
  if (!(end > next)) return g;
  const double first = std::floor((next - p) / b + 0.5);
  g.tickOffset = first < 0.0 ? 0 : (first >= frames ? frames - 1 : static_cast<std::int32_t>(first));
  // The last boundary before the block's end, found arithmetically: stepping
  // t += B never ends once the position is so large that t + B == t.
  double extra = std::ceil((end - next) / B) - 1.0;
  extra = std::clamp(extra, 0.0, static_cast<double>(frames));
  while (extra > 0.0 && !(end > next + extra * B)) extra -= 1.0;
  lastTick_[static_cast<std::size_t>(w)] = next + extra * B;
  tickPrimed_[static_cast<std::size_t>(w)] = true;
  track.startBeat = p;
  track.firstBoundary = next;
  track.boundaryCount = static_cast<int>(extra) + 1;
  track.nextFrame = g.tickOffset;
  return g;
}

// A host reports one position per block, each rounded its own way: a beat
// formed from the block's position plus the frames into it rounds otherwise
// than the position the host gives for that frame when its block starts
// there, and the tremolo's pull, once locked, carries every such ulp into the
// output. So the beats of the frames come from one clock that counts frames
// from a reported position, and a later position that agrees with the clock
// to within a thousandth of a frame (every rounding of a position, however
// long the session) leaves it running. A position that disagrees, a jump, a
// new tempo or rate, or a reset sets the clock anew.
void VrindlesEngine::FollowHostPosition(bool fresh) {
  const double b = ClampBpm(bpm_) / 60.0 / sampleRate_;
  if (b != clockBeatsPerSample_) clockBeatsPerSample_ = 0.0;
  if (fresh) {
    const double p = hostBeatPos_;
    const double onClock = clockBeat_ + clockFrames_ * b;
    if (!(clockBeatsPerSample_ > 0.0 && std::fabs(p - onClock) <= 1e-3 * b)) {
      clockBeat_ = p;
      clockFrames_ = 0.0;
      clockBeatsPerSample_ = b;
    }
    blockBeat_ = clockBeat_ + clockFrames_ * b;
  }
}

void VrindlesEngine::ComputeGrid(int frames) {
  const bool sync = on(kSync);
  const int d = rounded(kSyncDivision);
  const bool fresh = hostBeatValid_;
  hostBeatValid_ = false;
  FollowHostPosition(fresh);
  tremGrid_ = BuildGrid(frames, EffectiveDivisionIndex(0, d), 0, sync, fresh);
  modeGrid_ = BuildGrid(frames, std::clamp(d, 0, 15), 1, sync, fresh);
  if (clockBeatsPerSample_ > 0.0) clockFrames_ += static_cast<double>(frames);
  if (fresh) lastHostBeatPos_ = hostBeatPos_;
  gridTrack_[0].block = tremGrid_;
  gridTrack_[1].block = modeGrid_;
}

// The phase inside the division at frame i of the block. A running grid
// takes it from the frame's beat on the clock, so a frame has the same phase
// whichever block it falls in; a grid without the host counts from phase 0
// at the block's start.
double VrindlesEngine::FramePhase(const GridTrack& track, int i) {
  const GridInfo& base = track.block;
  const double B = base.beatsPerDivision > 0.0 ? base.beatsPerDivision : 1.0;
  if (track.clocked) {
    const double q = (track.clockBeat + (track.clockFrame + i) * base.beatsPerSample) / B;
    return q - std::floor(q);
  }
  const double x = base.phase + i * base.beatsPerSample / B;
  return x - std::trunc(x);
}

void VrindlesEngine::ExpressGridForFrame(GridTrack& track, GridInfo& grid, int i, int frames) {
  const GridInfo& base = track.block;
  grid.phase = FramePhase(track, i);
  grid.jumpedBack = i == 0 ? base.jumpedBack : false;
  grid.tickOffset = -1;
  if (track.nextIndex < track.boundaryCount && i == track.nextFrame) {
    grid.tickOffset = 0;
    ++track.nextIndex;
    if (track.nextIndex < track.boundaryCount) {
      const double beat = track.firstBoundary + track.nextIndex * base.beatsPerDivision;
      const double frame = RoundHalfAway((beat - track.startBeat) / base.beatsPerSample);
      // Never behind the frame just announced, never past the block.
      track.nextFrame = static_cast<int>(std::clamp(frame, static_cast<double>(i + 1), static_cast<double>(frames - 1)));
      if (track.nextFrame <= i) track.nextIndex = track.boundaryCount;
    }
  }
}

void VrindlesEngine::Process(const float* inL, const float* inR, float* outL, float* outR, int frames) {
  if (frames < 1) return;
  if (!ready_) {
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);
    return;
  }
  AdoptStagedLooper();
  // Decided once, here: a save that ends during the block leaves the
  // checkpoint ready, and a later save could then begin while the block
  // records if the block looked at the state again.
  saveReadingAtBlockStart_ = InvalidateCheckpoint();
  RouteParamsPerBlock();
  RouteMacros();
  if (snapLoopsPending_) {
    // A restored loop keeps the random state it was saved with.
    loops_.seedEpoch_ = bus_.epoch;
    loops_.SnapParams();
    snapLoopsPending_ = false;
  }
  ComputeGrid(frames);
  // A block longer than the scratch buffers runs in pieces; every frame's
  // grid still comes from the block's own walk of the boundaries.
  const int piece = static_cast<int>(capacity_);
  for (int first = 0; first < frames; first += piece) {
    const int n = std::min(piece, frames - first);
    ExpressGrids(first, n, frames);
    RunChain(inL + first, inR + first, outL + first, outR + first, n);
  }
  PublishFrozenCheckpoint(frames);
}

void VrindlesEngine::ExpressGrids(int first, int n, int frames) {
  GridInfo* grids[2] = {&tremGrid_, &modeGrid_};
  double* phases[2] = {tremPhase_.data(), modePhase_.data()};
  std::int32_t* ticks[2] = {tremTick_.data(), modeTick_.data()};
  for (int w = 0; w < 2; ++w) {
    GridTrack& track = gridTrack_[static_cast<std::size_t>(w)];
    const GridInfo& base = track.block;
    // As ExpressGridForFrame forms it, frame by frame.
    double* phase = phases[w];
    std::int32_t* tick = ticks[w];
    std::fill_n(tick, n, -1);
    // Only the last frame's phase for now; the rest when a stage asks.
    phase[n - 1] = FramePhase(track, first + n - 1);
    phaseFirst_[w] = first;
    phasesReady_[w] = n == 1;
    // The boundaries of the block that fall on these frames.
    for (int i = 0; i < n && track.nextIndex < track.boundaryCount; ++i) {
      if (first + i != track.nextFrame) continue;
      GridInfo g;
      ExpressGridForFrame(track, g, first + i, frames);
      tick[i] = g.tickOffset;
    }
    GridInfo& grid = *grids[w];
    grid.phase = phase[n - 1];
    grid.tickOffset = tick[n - 1];
    grid.jumpedBack = first + n - 1 == 0 ? base.jumpedBack : false;
    firstFrameJumped_[w] = first == 0 ? base.jumpedBack : false;
  }
}

// The phases of every frame of the piece, as ExpressGridForFrame forms them.
const double* VrindlesEngine::Phases(int w, int n) {
  std::vector<double>& phase = w == 0 ? tremPhase_ : modePhase_;
  if (!phasesReady_[w]) {
    const GridTrack& track = gridTrack_[static_cast<std::size_t>(w)];
    const int first = phaseFirst_[w];
    for (int i = 0; i < n - 1; ++i) phase[static_cast<std::size_t>(i)] = FramePhase(track, first + i);
    phasesReady_[w] = true;
  }
  return phase.data();
}

// Every frame of the run sees the grids as they stand.
void VrindlesEngine::HoldGrids(int n) {
  for (int i = 0; i < n; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    tremPhase_[k] = tremGrid_.phase;
    tremTick_[k] = tremGrid_.tickOffset;
    modePhase_[k] = modeGrid_.phase;
    modeTick_[k] = modeGrid_.tickOffset;
  }
  firstFrameJumped_[0] = tremGrid_.jumpedBack;
  firstFrameJumped_[1] = modeGrid_.jumpedBack;
  phasesReady_[0] = phasesReady_[1] = true;
}

GridInfo VrindlesEngine::ModeGridAt(int i) {
  GridInfo g = modeGrid_;
  g.phase = Phases(1, pieceFrames_)[i];
  g.tickOffset = modeTick_[static_cast<std::size_t>(i)];
  g.jumpedBack = i == 0 ? firstFrameJumped_[1] : false;
  return g;
}

void VrindlesEngine::DetectModeSwitch() {
  // Once primed, the same stored value always finds its mode in force.
  if (primed_ && params_[kMode] == modeParamSeen_) return;
  modeParamSeen_ = params_[kMode];
  const int mode = ModeIndexFromParam(params_[kMode]);
  const double k = RoundHalfAway(params_[kMode]);
  const double targets[3] = {k <= 0.0 ? 1.0 : 0.0, k == 1.0 ? 1.0 : 0.0, k >= 2.0 ? 1.0 : 0.0};
  if (!primed_) {
    currentMode_ = mode;
    for (int m = 0; m < 3; ++m) {
      modeWeight_[static_cast<std::size_t>(m)].target = targets[m];
      modeWeight_[static_cast<std::size_t>(m)].Snap();
    }
  } else if (mode != currentMode_) {
    currentMode_ = mode;
    for (int m = 0; m < 3; ++m) modeWeight_[static_cast<std::size_t>(m)].target = targets[m];
  }
}

void VrindlesEngine::ProcessSample(const float* inL, const float* inR, float* outL, float* outR, int n) {
  if (n < 1) return;
  if (static_cast<std::size_t>(n) > capacity_) EnsureCapacity(n);
  HoldGrids(n);
  RunChain(inL, inR, outL, outR, n);
}

namespace {

// What a frame of the mode blend does, packed so that a run of frames that
// all do the same can be found by comparing one byte.
constexpr std::uint8_t kActiveBit[3] = {1u, 2u, 4u};
constexpr int kRepeatBlendShift = 3;  // 0: legacy echo alone, 1: a fade, 2: the repeat processor alone
constexpr int kStereoBlendShift = 5;  // 0: mid echo alone, 1: a fade, 2: the per-side echoes alone

inline std::uint8_t BlendClass(double v) { return v == 0.0 ? 0u : (v == 1.0 ? 2u : 1u); }
inline std::uint8_t RepeatClass(std::uint8_t c) { return static_cast<std::uint8_t>((c >> kRepeatBlendShift) & 3u); }
inline std::uint8_t StereoClass(std::uint8_t c) { return static_cast<std::uint8_t>((c >> kStereoBlendShift) & 3u); }

}  // namespace

// The per-frame chain, stage by stage. Within a frame no stage feeds an
// earlier one, so each stage can take the whole run; the stages that share
// the chaos bus's generator (the walk steps, the tremolo's and the tape
// stage's stream derivations, the repeat processor's draws) are cut into runs
// that keep the draws in the order the frame-by-frame chain makes them.
void VrindlesEngine::RunChain(const float* inL, const float* inR, float* outL, float* outR, int n) {
  pieceFrames_ = n;
  const bool wasPrimed = primed_;
  // "MODE" is fixed for the block, so only a block's first frame can act.
  DetectModeSwitch();
  primed_ = true;
  mix_.target = Clamp01(params_[kMix]);
  if (!wasPrimed) {
    repeatEngineBlend_.current = on(kRepeatEngine) ? 1.0 : 0.0;
    preserveStereoBlend_.current = on(kEchoPreserveStereo) ? 1.0 : 0.0;
    mix_.current = Clamp01(params_[kMix]);
    levelGain_.current = levelGain_.target;
    // Every stage starts at its routed settings: none fades in from the
    // values it was constructed with.
    loops_.SnapParams();
    for (EchoMode* echo : {&echoMid_, &echoL_, &echoR_}) echo->SnapParams();
    trem_.SnapParams();
    driveStage_.Reset();
    dirtStage_.Reset();
  }
  float* wetL = wetL_.data();
  float* wetR = wetR_.data();
  for (int i = 0; i < n; ++i) {
    // A non-finite sample from upstream would otherwise stick in the gate's
    // envelope and every filter state after it.
    wetL[i] = std::isfinite(inL[i]) ? inL[i] : 0.0f;
    wetR[i] = std::isfinite(inR[i]) ? inR[i] : 0.0f;
  }
  ApplyInputGate(wetL, wetR, n);
  driveStage_.ProcessEachFrame(wetL, wetR, n);
  std::copy_n(wetL, n, dryL_.data());
  std::copy_n(wetR, n, dryR_.data());
  ProcessModesBlended(n);
  MixAndLevel(outL, outR, n);
  trem_.SetGrid(tremGrid_);
  repeat_.SetGrid(modeGrid_);
  echoMid_.SetGrid(modeGrid_);
  echoL_.SetGrid(modeGrid_);
  echoR_.SetGrid(modeGrid_);
  loops_.SetGrid(modeGrid_);
}

void VrindlesEngine::ProcessModesBlended(int n) {
  // The weights and the repeat-engine blend move frame by frame whatever the
  // modes do, so they are formed for the whole block first.
  bool steady = true;
  for (int m = 0; m < 3; ++m) {
    SmoothedValue& weight = modeWeight_[static_cast<std::size_t>(m)];
    float* w = weight_[static_cast<std::size_t>(m)].data();
    // A weight its step leaves where it is stays there for the block.
    if (weight.current + (weight.target - weight.current) * weight.coef == weight.current &&
        !(std::fabs(weight.current) < 1e-9 && weight.current != 0.0)) {
      std::fill_n(w, n, static_cast<float>(weight.current));
      continue;
    }
    steady = false;
    for (int i = 0; i < n; ++i) {
      double v = weight.Next();
      if (std::fabs(v) < 1e-9) {
        v = 0.0;
        weight.current = 0.0;
      }
      w[i] = static_cast<float>(v);
    }
  }
  const double b0 = repeatEngineBlend_.current;
  if (steady && (b0 == 0.0 || b0 == 1.0) && repeatEngineBlend_.target == b0) {
    // Weights and blend at rest: one class for every frame.
    std::fill_n(repeatBlend_.data(), n, b0);
    std::uint8_t c = static_cast<std::uint8_t>(BlendClass(b0) << kRepeatBlendShift);
    for (int m = 0; m < 3; ++m) {
      if (static_cast<double>(weight_[static_cast<std::size_t>(m)][0]) > 1e-4) c |= kActiveBit[m];
    }
    std::fill_n(frameClass_.data(), n, c);
  } else {
    ClassifyBlock(n);
  }
  // The preserve-stereo blend moves only on frames that run the legacy echo:
  // each frame's is stepped once, in frame order, as the runs reach it.
  classified_ = 0;
  for (int s = 0; s < n;) {
    const int e = SegmentEnd(s, n);
    ProcessModeRun(s, e - s);
    s = e;
  }
}

// Each frame's repeat-engine blend and the branch each mode takes.
void VrindlesEngine::ClassifyBlock(int n) {
  for (int i = 0; i < n; ++i) {
    double b = repeatEngineBlend_.Next();
    if (!(b >= 1e-6)) {
      b = 0.0;
      repeatEngineBlend_.current = 0.0;
    } else if (b > 0.999999) {
      b = 1.0;
      repeatEngineBlend_.current = 1.0;
    }
    repeatBlend_[static_cast<std::size_t>(i)] = b;
    std::uint8_t c = static_cast<std::uint8_t>(BlendClass(b) << kRepeatBlendShift);
    for (int m = 0; m < 3; ++m) {
      if (static_cast<double>(weight_[static_cast<std::size_t>(m)][static_cast<std::size_t>(i)]) > 1e-4) c |= kActiveBit[m];
    }
    frameClass_[static_cast<std::size_t>(i)] = c;
  }
}

void VrindlesEngine::ClassifyFrame(int i) {
  if (i < classified_) return;
  classified_ = i + 1;
  const std::size_t k = static_cast<std::size_t>(i);
  const std::uint8_t c = frameClass_[k];
  if ((c & kActiveBit[kRepeat]) == 0 || RepeatClass(c) == 2) return;
  double p = preserveStereoBlend_.Next();
  const double t = on(kEchoPreserveStereo) ? 1.0 : 0.0;
  if (std::fabs(p - t) < 1e-6) {
    p = t;
    preserveStereoBlend_.current = t;
  }
  stereoBlend_[k] = p;
  frameClass_[k] = static_cast<std::uint8_t>(c | (BlendClass(p) << kStereoBlendShift));
}

// The end of the run of frames from s that share one branch of every mode,
// with no chaos walk step after its first frame.
int VrindlesEngine::SegmentEnd(int s, int n) {
  const std::uint32_t walk = static_cast<std::uint32_t>(ChaosBus::kWalkInterval);
  const std::uint32_t sinceWalk = walkCounter_ % walk;
  int limit = std::min(n, s + static_cast<int>(walk - sinceWalk));
  // The tape stage derives its stream on the first frame it sees after a
  // reseed; that frame runs alone, so the draw keeps its place behind the
  // modes' draws of the same frame and ahead of the next frame's.
  if (dirtStage_.NeedsStream(bus_)) limit = s + 1;
  ClassifyFrame(s);
  const std::uint8_t c = frameClass_[static_cast<std::size_t>(s)];
  int e = s + 1;
  for (; e < limit; ++e) {
    ClassifyFrame(e);
    if (frameClass_[static_cast<std::size_t>(e)] != c) break;
  }
  return e;
}

void VrindlesEngine::ProcessModeRun(int s, int len) {
  if (walkCounter_ % static_cast<std::uint32_t>(ChaosBus::kWalkInterval) == 0u) bus_.StepWalks(sampleRate_);
  walkCounter_ += static_cast<std::uint32_t>(len);
  const std::uint8_t c = frameClass_[static_cast<std::size_t>(s)];
  float* accL = accL_.data() + s;
  float* accR = accR_.data() + s;
  std::fill_n(accL, len, 0.0f);
  std::fill_n(accR, len, 0.0f);
  float* wetL = wetL_.data() + s;
  float* wetR = wetR_.data() + s;
  float* modeL = modeL_.data() + s;
  float* modeR = modeR_.data() + s;
  for (int m = 0; m < 3; ++m) {
    if ((c & kActiveBit[m]) == 0) {
      if (m == kRepeat) {
        repeat_.Capture(wetL, wetR, len);
        FeedEchoes(s, len);
      } else if (m == kLoops) {
        RecordIntoIdleLooper(s, len);
      }
      continue;
    }
    std::copy_n(wetL, len, modeL);
    std::copy_n(wetR, len, modeR);
    if (m == kTrem) {
      trem_.ProcessEachFrame(modeL, modeR, len, bus_, tremGrid_.hostRunning, Phases(0, pieceFrames_) + s);
    } else if (m == kLoops) {
      for (int i = 0; i < len; ++i) {
        loops_.SetGrid(ModeGridAt(s + i));
        loops_.Process(modeL + i, modeR + i, 1, bus_);
      }
    } else if (RepeatClass(c) == 2) {
      repeat_.Process(modeL, modeR, len, bus_);
      FeedEchoes(s, len);
    } else {
      ProcessLegacyEchoRun(s, len);
    }
    const float* w = weight_[static_cast<std::size_t>(m)].data() + s;
    for (int i = 0; i < len; ++i) {
      accL[i] = accL[i] + w[i] * modeL[i];
      accR[i] = accR[i] + w[i] * modeR[i];
    }
  }
  std::copy_n(accL, len, wetL);
  std::copy_n(accR, len, wetR);
  dirtStage_.ProcessEachFrame(wetL, wetR, len, bus_);
}

void VrindlesEngine::FeedEchoes(int s, int len) {
  const float* wetL = wetL_.data() + s;
  const float* wetR = wetR_.data() + s;
  echoMid_.Feed(wetL, wetR, len);
  echoL_.Feed(wetL, wetL, len);
  echoR_.Feed(wetR, wetR, len);
}

// A faded-out looper keeps filling its ring, unless it holds a frozen loop.
void VrindlesEngine::RecordIntoIdleLooper(int s, int len) {
  if (loops_.freezeRequested_ && loops_.captured_) return;
  loops_.captured_ = false;
  const float* wetL = wetL_.data() + s;
  const float* wetR = wetR_.data() + s;
  float* ringL = loops_.ringL_.data();
  float* ringR = loops_.ringR_.data();
  const int size = loops_.ringSize_;
  int at = loops_.writeIndex_;
  for (int i = 0; i < len;) {
    // Up to the ring's end in one stretch.
    const int stretch = std::min(len - i, size - at);
    std::copy_n(wetL + i, stretch, ringL + at);
    std::copy_n(wetR + i, stretch, ringR + at);
    i += stretch;
    at += stretch;
    if (at >= size) at = 0;
  }
  loops_.writeIndex_ = at;
  loops_.written_ = loops_.written_ + static_cast<double>(len);
  loops_.headsStale_ = true;
}

// REPEAT with the legacy echo in play: the echo alone (b = 0) or faded
// against the repeat processor, and the mid echo faded against the per-side pair.
void VrindlesEngine::ProcessLegacyEchoRun(int s, int len) {
  const std::uint8_t c = frameClass_[static_cast<std::size_t>(s)];
  const std::uint8_t bClass = RepeatClass(c);
  const std::uint8_t pClass = StereoClass(c);
  const float* wetL = wetL_.data() + s;
  const float* wetR = wetR_.data() + s;
  float* modeL = modeL_.data() + s;
  float* modeR = modeR_.data() + s;
  float* pL = repeatL_.data() + s;
  float* pR = repeatR_.data() + s;
  std::copy_n(wetL, len, pL);
  std::copy_n(wetR, len, pR);
  if (bClass == 0) {
    repeat_.Capture(wetL, wetR, len);
  } else {
    repeat_.Process(pL, pR, len, bus_);
  }
  auto runEcho = [this, s, len](EchoMode& echo, float* l, float* r) {
    echo.SetGrid(ModeGridAt(s));
    echo.SetGridFrames(modeTick_.data() + s, Phases(1, pieceFrames_) + s);
    echo.Process(l, r, len, bus_);
  };
  if (pClass != 2) {
    runEcho(echoMid_, modeL, modeR);
  } else {
    echoMid_.Feed(wetL, wetR, len);
    std::fill_n(modeL, len, 0.0f);
    std::fill_n(modeR, len, 0.0f);
  }
  if (pClass == 0) {
    echoL_.Feed(wetL, wetL, len);
    echoR_.Feed(wetR, wetR, len);
  } else {
    float* a1 = sideA1_.data() + s;
    float* a2 = sideA2_.data() + s;
    float* c1 = sideC1_.data() + s;
    float* c2 = sideC2_.data() + s;
    std::copy_n(wetL, len, a1);
    std::copy_n(wetL, len, a2);
    std::copy_n(wetR, len, c1);
    std::copy_n(wetR, len, c2);
    runEcho(echoL_, a1, a2);
    runEcho(echoR_, c1, c2);
    const double* p = stereoBlend_.data() + s;
    for (int i = 0; i < len; ++i) {
      const float sideL = a1[i] + a2[i];
      const float sideR = c1[i] + c2[i];
      modeL[i] = static_cast<float>(modeL[i] * (1.0 - p[i]) + sideL * p[i] * 0.5);
      modeR[i] = static_cast<float>(modeR[i] * (1.0 - p[i]) + sideR * p[i] * 0.5);
    }
  }
  const double* b = repeatBlend_.data() + s;
  for (int i = 0; i < len; ++i) {
    modeL[i] = static_cast<float>(modeL[i] * (1.0 - b[i]) + pL[i] * b[i]);
    modeR[i] = static_cast<float>(modeR[i] * (1.0 - b[i]) + pR[i] * b[i]);
  }
}

void VrindlesEngine::ApplyInputGate(float* left, float* right, int n) {
  const double g = params_[kInputGate];
  double e = gateEnv_;
  if (!(g > 0.0)) {
    // The envelope runs; the gain is 1.
    for (int i = 0; i < n; ++i) {
      const double level =
          (std::fabs(static_cast<double>(left[i])) + std::fabs(static_cast<double>(right[i]))) * 0.5;
      e = e + (level - e) * (level > e ? gateAttack_ : gateRelease_);
      if (e < 1e-20) e = 0.0;
    }
    gateEnv_ = e;
    return;
  }
  for (int i = 0; i < n; ++i) {
    const double level = (std::fabs(static_cast<double>(left[i])) + std::fabs(static_cast<double>(right[i]))) * 0.5;
    e = e + (level - e) * (level > e ? gateAttack_ : gateRelease_);
    if (e < 1e-20) e = 0.0;
    double gain = 1.0;
    if (g > 0.0) {
      const double x = (e - 0.1 * g) / (0.05 * g);
      // A threshold so small that 0.05 * g underflows gives 0/0: the gate is
      // then shut at or below its threshold and open above it.
      gain = std::isnan(x) ? (e > 0.1 * g ? 1.0 : 0.0) : Smoothstep01(x);
    }
    left[i] = static_cast<float>(left[i] * gain);
    right[i] = static_cast<float>(right[i] * gain);
  }
  gateEnv_ = e;
}

void VrindlesEngine::MixAndLevel(float* outL, float* outR, int n) {
  // "Level" is fixed for the block, so the routed target is this call's gain.
  const double G = levelGain_.target;
  const double M = Clamp01(params_[kMix]);
  double gain = levelGain_.current;
  double mix = mix_.current;
  if (gain == G && levelGain_.target == G && mix == M && mix_.target == M) {
    // Both at rest: each frame's step would leave them where they are.
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const float wl = static_cast<float>(wetL_[k] * G);
      const float wr = static_cast<float>(wetR_[k] * G);
      outL[i] = static_cast<float>(dryL_[k] * (1.0 - M) + wl * M);
      outR[i] = static_cast<float>(dryR_[k] * (1.0 - M) + wr * M);
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    gain = gain + (levelGain_.target - gain) * levelGain_.coef;
    mix = mix + (mix_.target - mix) * mix_.coef;
    if (std::fabs(gain - G) < 1e-9) gain = G;
    if (std::fabs(mix - M) < 1e-9) mix = M;
    const std::size_t k = static_cast<std::size_t>(i);
    const float wl = static_cast<float>(wetL_[k] * gain);
    const float wr = static_cast<float>(wetR_[k] * gain);
    outL[i] = static_cast<float>(dryL_[k] * (1.0 - mix) + wl * mix);
    outR[i] = static_cast<float>(dryR_[k] * (1.0 - mix) + wr * mix);
  }
  levelGain_.current = gain;
  mix_.current = mix;
}

}  // namespace vrindles

namespace vrindles {

// ---- Frozen-loop hand-over -------------------------------------------------

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<LoopsMode*>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void VrindlesEngine::AdoptStagedLooper() {
  if (pendingRestore_.load() == nullptr || retiredLoops_.load() != nullptr) return;
  std::uint32_t expected = kCheckpointReady;
  checkpointState_.compare_exchange_strong(expected, kCheckpointEmpty);
  expected = kCheckpointEmpty;
  if (!checkpointState_.compare_exchange_strong(expected, kCheckpointWriting)) return;  // a save is reading
  // Announced before the staged looper is taken, so a host call that stages or
  // drains meanwhile waits until the old looper is parked (never stranded).
  adopting_.store(true);
  if (LoopsMode* staged = pendingRestore_.exchange(nullptr)) {
    swap(loops_, *staged);
    snapLoopsPending_ = true;
    retiredLoops_.store(staged);
  }
  adopting_.store(false);
  checkpointState_.store(kCheckpointEmpty, std::memory_order_release);
}

bool VrindlesEngine::InvalidateCheckpoint() {
  if (loops_.captured_ && !(params_[kLoopFreeze] < 0.5)) return false;
  std::uint32_t expected = kCheckpointReady;
  if (checkpointState_.compare_exchange_strong(expected, kCheckpointEmpty)) return false;
  return expected == kCheckpointReading;
}

void VrindlesEngine::PublishFrozenCheckpoint(int frames) {
  samplesSinceCheckpoint_ += static_cast<std::uint32_t>(frames);
  if (samplesSinceCheckpoint_ < 128u && checkpointState_.load() != kCheckpointEmpty) return;
  if (loops_.captured_ && checkpoint_) {
    std::uint32_t s = checkpointState_.load();
    if ((s == kCheckpointEmpty || s == kCheckpointReady) && checkpointState_.compare_exchange_strong(s, kCheckpointWriting)) {
      checkpoint_->CopyPlaybackFrom(loops_);
      checkpointState_.store(kCheckpointReady, std::memory_order_release);
    }
  }
  samplesSinceCheckpoint_ = 0;
}

void VrindlesEngine::WaitOutAdoption() const {
  while (adopting_.load()) sched_yield();
}

void VrindlesEngine::DestroyRetired() {
  WaitOutAdoption();
  delete retiredLoops_.exchange(nullptr);
}

FrozenSaveResult VrindlesEngine::SaveFrozenState() {
  for (;;) {
    std::uint32_t expected = kCheckpointReady;
    if (checkpointState_.compare_exchange_strong(expected, kCheckpointReading)) break;
    if (expected != kCheckpointWriting) return {};  // no captured, frozen loop
    sched_yield();
  }
  FrozenSaveResult result;
  try {
    // While the state reads "reading", the live loop is held frozen and its
    // rings do not change, so they can be copied from here.
    LoopsMode copy(*checkpoint_);
    copy.ringL_ = loops_.ringL_;
    copy.ringR_ = loops_.ringR_;
    checkpointState_.store(kCheckpointReady, std::memory_order_release);
    result.blob = copy.SaveFrozen();
  } catch (...) {
    checkpointState_.store(kCheckpointReady, std::memory_order_release);
    result.blob.clear();
    result.failed = true;
  }
  return result;
}

bool VrindlesEngine::RestoreFrozenState(const std::uint8_t* data, std::size_t size, double /*currentSampleRate*/) {
  // The looper must run at the engine's own rate: a loop converted to the
  // caller's idea of the rate could play at the wrong speed or allocate on the
  // audio thread when copied into the checkpoint.
  const double rate = sampleRate_;
  std::unique_ptr<LoopsMode> staged;
  try {
    if (size != 0) {
      if (data == nullptr || !(rate >= 8000.0 && rate <= 192000.0)) return false;
      staged = LoopsMode::LoadFrozen(data, size);
      if (!staged) return false;
      staged->ChangeSampleRate(rate);
    } else {
      staged = std::make_unique<LoopsMode>();
      staged->Init(rate, maxBlock_);
    }
  } catch (...) {
    return false;
  }
  delete pendingRestore_.exchange(staged.release());
  DestroyRetired();
  return true;
}

void VrindlesEngine::CancelPendingRestore() {
  delete pendingRestore_.exchange(nullptr);
  DestroyRetired();
}

bool VrindlesEngine::HasPendingRestore() const { return pendingRestore_.load() != nullptr; }

bool VrindlesEngine::LoopCaptured() const { return loops_.Captured(); }
bool VrindlesEngine::RepeatHolding() const { return repeat_.holding(); }
int VrindlesEngine::RepeatHeldLength() const { return repeat_.heldLength(); }

}  // namespace vrindles
