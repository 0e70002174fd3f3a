#include "Vrindles.h"

#include <sched.h>

#include <cmath>

#include "FactoryPresets.h"
#include "FloatingPointMode.h"
#include "ParamLabels.h"

using iplug::IParam;
using vrindles::kNumParams;
using vrindles::kSpecs;
using vrindles::WParam;

namespace {

iplug::Config MakeConfig() {
  iplug::Config c;
  c.nParams = kNumParams;
  c.nPresets = 48;
  c.channelIOStr = "1-2 2-2";
  c.pluginName = "Kadrune";
  c.productName = "Kadrune";
  c.mfrName = "Quellary";
  c.vendorVersion = 0x10003;
  c.uniqueID = iplug::FourCC("Vrdl");
  c.mfrID = iplug::FourCC("Qlry");
  c.latency = 0;
  c.plugDoesMidiIn = false;
  c.plugDoesMidiOut = false;
  c.plugDoesMPE = false;
  c.plugDoesChunks = true;
  c.plugType = iplug::kEffect;
  c.plugHasUI = true;
  c.plugWidth = 460;
  c.plugHeight = 640;
  c.plugMinWidth = 153;
  c.plugMaxWidth = 1380;
  c.plugMinHeight = 213;
  c.plugMaxHeight = 1920;
  c.plugHostResize = true;
  c.bundleID = "com.quellary.audiounit.kadrune";
  c.appGroupID = "group.com.quellary.kadrune";
  return c;
}

// How each parameter object is made from its table row.
enum class ParamKind { kContinuous, kInteger, kOnOff, kList, kCurvedCount };

constexpr ParamKind KindOf(int i) {
  if (vrindles::ParameterLabels(i).data() == vrindles::kOffOnLabels.data()) return ParamKind::kOnOff;
  if (!vrindles::IsStepped(i)) return ParamKind::kContinuous;
  switch (i) {
    case vrindles::kDriveVoice:
    case vrindles::kLoopOctaveDir: return ParamKind::kList;
    case vrindles::kRepeatCount: return ParamKind::kCurvedCount;
    default: return ParamKind::kInteger;
  }
}

// Releases the busy flag however the guarded section is left.
struct BusyRelease {
  std::atomic<std::int32_t>& flag;
  ~BusyRelease() { flag.store(0, std::memory_order_release); }
};

void WriteSilence(iplug::sample** outputs, int nFrames) {
  if (outputs == nullptr) return;
  for (int c = 0; c < 2; ++c) {
    if (outputs[c] == nullptr) continue;
    for (int s = 0; s < nFrames; ++s) outputs[c][s] = 0.0;
  }
}

}  // namespace

Vrindles::Vrindles(const iplug::InstanceInfo& info) : iplug::IPlugAU(info, MakeConfig()) {
  // The wrapper reports the largest tail as an endless one.
  SetTailSize(2147483647);
  CreateParameters();
  RegisterFactoryPresets();
  InstallEditorHooks();
}

Vrindles::~Vrindles() {
  // Close an open editor while the plug-in is still whole: its controls hold
  // pointers into this object. The surface goes even when a step of the close
  // fails, and nothing may leave a destructor.
  try {
    CloseWindow();
  } catch (...) {
  }
}

void Vrindles::CreateParameters() {
  for (int i = 0; i < kNumParams; ++i) {
    const vrindles::WParamSpec& spec = kSpecs[static_cast<std::size_t>(i)];
    mParamCache[static_cast<std::size_t>(i)].store(spec.def, std::memory_order_relaxed);
    IParam* param = GetParam(i);
    switch (KindOf(i)) {
      case ParamKind::kContinuous: param->InitDouble(spec.name, spec.def, spec.min, spec.max, 0.001); break;
      case ParamKind::kInteger:
        param->InitInt(spec.name, static_cast<int>(spec.def), static_cast<int>(spec.min), static_cast<int>(spec.max));
        break;
      case ParamKind::kOnOff: param->InitBool(spec.name, spec.def > 0.5, "", 0, "", vrindles::kOffOnLabels[0], vrindles::kOffOnLabels[1]); break;
      case ParamKind::kList:
        if (i == vrindles::kDriveVoice) {
          param->InitEnum(spec.name, static_cast<int>(spec.def), {vrindles::kDriveVoiceLabels[0], vrindles::kDriveVoiceLabels[1]});
        } else {
          param->InitEnum(spec.name, 0, {vrindles::kOctaveDirLabels[0], vrindles::kOctaveDirLabels[1], vrindles::kOctaveDirLabels[2]});
        }
        break;
      case ParamKind::kCurvedCount:
        param->InitDouble(spec.name, 4, 1, 64, 1.0, "", IParam::kFlagStepped, "", IParam::ShapePowCurve(2.0));
        break;
    }
  }
}

void Vrindles::OnParamChange(int paramIdx) {
  if (paramIdx < 0 || paramIdx >= kNumParams) return;
  mParamCache[static_cast<std::size_t>(paramIdx)].store(GetParam(paramIdx)->Value(), std::memory_order_relaxed);
}

void Vrindles::OnParamChangeUI(int paramIdx, iplug::EParamSource source) {
  (void)source;
  if (paramIdx < 0 || paramIdx >= kNumParams) return;
  mParamCache[static_cast<std::size_t>(paramIdx)].store(GetParam(paramIdx)->Value(), std::memory_order_relaxed);
}

double Vrindles::GetMacroDisplaySeconds() const {
  auto cache = [this](WParam p) { return mParamCache[p].load(std::memory_order_relaxed); };
  return vrindles::VrindlesEngine::MacroSecondsForDisplay(
      static_cast<int>(std::round(cache(vrindles::kMode))), cache(vrindles::kMacro), cache(vrindles::kSync) > 0.5,
      static_cast<int>(std::round(cache(vrindles::kSyncDivision))), mHostTempo.load(std::memory_order_relaxed),
      mLastSampleRate.load(std::memory_order_relaxed), cache(vrindles::kRepeatEngine) > 0.5);
}

std::vector<std::uint8_t> Vrindles::PendingFrozenBlob() const {
  std::lock_guard<std::recursive_mutex> lock(mStateMutex);
  return mPendingFrozen;
}

void Vrindles::ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) {
  const int frames = nFrames < 0 ? 0 : nFrames;
  std::int32_t idle = 0;
  const bool owned = mAudioBusy.compare_exchange_strong(idle, 1, std::memory_order_acquire, std::memory_order_relaxed);
  const kadrune_platform::ScopedFlushDenormals ftz;
  const double tempo = GetTempo();
  if (!owned) {
    // A reset holds the engine: keep the editor's tempo current, play silence.
    mHostTempo.store(tempo, std::memory_order_relaxed);
    WriteSilence(outputs, frames);
    return;
  }
  const BusyRelease release{mAudioBusy};

  for (int i = 0; i < kNumParams; ++i) {
    mEngine.SetParam(static_cast<WParam>(i), mParamCache[static_cast<std::size_t>(i)].load(std::memory_order_relaxed));
  }
  mEngine.SetTempo(tempo);
  mHostTempo.store(tempo, std::memory_order_relaxed);
  const double position = GetPPQPos();
  if (position >= 0.0) mEngine.SetHostBeatPosition(position);

  // A missing input buffer plays as no block at all rather than a crash.
  if (mInBufL.size() < static_cast<std::size_t>(frames) ||
      (frames > 0 && (inputs == nullptr || inputs[0] == nullptr || outputs == nullptr || outputs[0] == nullptr ||
                      outputs[1] == nullptr))) {
    WriteSilence(outputs, frames);
    return;
  }

  if (frames > 0) {
    // A single connected input feeds both engine inputs.
    const bool stereoIn = NChannelsConnected(iplug::kInput) >= 2 && inputs[1] != nullptr;
    const iplug::sample* inL = inputs[0];
    const iplug::sample* inR = stereoIn ? inputs[1] : inputs[0];
    for (int s = 0; s < frames; ++s) {
      mInBufL[static_cast<std::size_t>(s)] = static_cast<float>(inL[s]);
      mInBufR[static_cast<std::size_t>(s)] = static_cast<float>(inR[s]);
    }
  }

  mEngine.Process(mInBufL.data(), mInBufR.data(), mOutBufL.data(), mOutBufR.data(), frames);

  mFrozenIndicator.store(mEngine.LoopCaptured(), std::memory_order_relaxed);
  mRepeatActiveIndicator.store(mEngine.RepeatHolding() && mEngine.RepeatHeldLength() > 0, std::memory_order_relaxed);
  mProcessedSinceReset.store(true, std::memory_order_relaxed);

  for (int s = 0; s < frames; ++s) {
    outputs[0][s] = static_cast<double>(mOutBufL[static_cast<std::size_t>(s)]);
    outputs[1][s] = static_cast<double>(mOutBufR[static_cast<std::size_t>(s)]);
  }
}

void Vrindles::OnReset() {
  std::lock_guard<std::recursive_mutex> lock(mStateMutex);
  for (;;) {
    std::int32_t idle = 0;
    if (mAudioBusy.compare_exchange_weak(idle, 2, std::memory_order_acquire, std::memory_order_relaxed)) break;
    sched_yield();
  }
  const BusyRelease release{mAudioBusy};

  if (mParamCache[vrindles::kLoopFreeze].load(std::memory_order_relaxed) <= 0.5) {
    mPendingFrozen.clear();
  } else if (mEngine.HasPendingRestore()) {
    // A loaded loop no block has taken yet is the current one, even when a
    // block ran while it was being staged: keep its blob for the new engine.
  } else if (mProcessedSinceReset.load(std::memory_order_relaxed)) {
    vrindles::FrozenSaveResult saved = mEngine.SaveFrozenState();
    if (saved.failed) {
      // The playing loop could not be copied. An older blob is another loop:
      // putting it back would play something the user no longer hears.
      mPendingFrozen.clear();
    } else if (!saved.blob.empty()) {
      mPendingFrozen = std::move(saved.blob);
    }
  }

  const double sampleRate = GetSampleRate();
  // The engine counts a block size of 0 or less as 512; the scratch buffers
  // follow it so that they are never sized from a negative count.
  const int blockSize = GetBlockSize() > 0 ? GetBlockSize() : 512;
  mEngine.Init(sampleRate, blockSize);
  // An invalid host rate runs the engine at its fallback; the editor's
  // readout must use the rate the engine runs at, not the raw value.
  const double engineRate = mEngine.SampleRate();
  if (!mPendingFrozen.empty()) {
    mEngine.RestoreFrozenState(mPendingFrozen.data(), mPendingFrozen.size(), engineRate);
  }

  mProcessedSinceReset.store(false, std::memory_order_relaxed);
  mLastSampleRate.store(engineRate, std::memory_order_relaxed);
  mFrozenIndicator.store(false, std::memory_order_relaxed);
  for (int i = 0; i < kNumParams; ++i) {
    mParamCache[static_cast<std::size_t>(i)].store(GetParam(i)->Value(), std::memory_order_relaxed);
  }
  const std::size_t n = static_cast<std::size_t>(blockSize);
  mInBufL.assign(n, 0.0f);
  mInBufR.assign(n, 0.0f);
  mOutBufL.assign(n, 0.0f);
  mOutBufR.assign(n, 0.0f);
}
