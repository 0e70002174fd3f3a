#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "IPlugAU.h"
#include "Params.h"
#include "VrindlesEngine.h"

// The plug-in: moves values between the host, the editor and the engine.
class Vrindles final : public iplug::IPlugAU {
 public:
  using IGraphics = iplug::igraphics::IGraphics;

  explicit Vrindles(const iplug::InstanceInfo& info);
  ~Vrindles() override;

  void OnUIClose() override;
  using iplug::IPluginBase::OnParamChange;
  void OnParamChange(int paramIdx) override;
  void OnParamChangeUI(int paramIdx, iplug::EParamSource source) override;
  bool SerializeState(iplug::IByteChunk& chunk) const override;
  int UnserializeState(const iplug::IByteChunk& chunk, int startPos) override;
  void OnIdle() override;
  void OnReset() override;
  void ProcessBlock(iplug::sample** inputs, iplug::sample** outputs, int nFrames) override;

  // The seconds "MACRO" stands for, for the editor's readout.
  double GetMacroDisplaySeconds() const;

  // The idle timer's scale bookkeeping: stores the scale in the scale file
  // when it moved more than 0.001 from the last stored one.
  void StoreEditorScaleIfChanged(float scale);

  // Editor scale last read from or written to the scale file (main thread).
  float mLastSavedUIScale = 1.0f;
  // State chunks accepted by UnserializeState.
  std::atomic<std::uint64_t> mStateGeneration{0};
  // Preset bar bookkeeping, owned by the editor's preset bar (main thread).
  std::string mRememberedPresetName;
  std::array<double, vrindles::kNumParams> mRememberedValues{};
  std::uint64_t mRememberedGeneration = 0;
  bool mHasRememberedPreset = false;

 private:
  void CreateParameters();
  void RegisterFactoryPresets();
  void InstallEditorHooks();

  // Saving a frozen loop reads the engine's hand-over state from a const
  // SerializeState, hence mutable.
  mutable vrindles::VrindlesEngine mEngine;
  mutable std::recursive_mutex mStateMutex;
  std::vector<std::uint8_t> mPendingFrozen;
  // Written by the render thread, read by state saves on host threads.
  std::atomic<bool> mProcessedSinceReset{false};
  std::atomic<std::int32_t> mAudioBusy{0};

 public:
  // Plain values, written by the change callbacks and OnReset, read by the
  // render thread without a lock. Relaxed atomics compile to plain aligned
  // loads and stores; a stale value only delays a change by one block.
  std::array<std::atomic<double>, vrindles::kNumParams> mParamCache{};
  // Published for the editor by the render thread.
  std::atomic<double> mHostTempo{120.0};
  std::atomic<double> mLastSampleRate{48000.0};
  std::atomic<bool> mFrozenIndicator{false};
  std::atomic<bool> mRepeatActiveIndicator{false};

 private:
  std::vector<float> mInBufL, mInBufR, mOutBufL, mOutBufR;

 public:
  // Main thread only: the editor shows the back panel.
  bool mShowBackPanel = false;

  // For tests and tools.
  std::int32_t AudioBusyState() const { return mAudioBusy.load(); }
  std::vector<std::uint8_t> PendingFrozenBlob() const;
  bool ProcessedSinceReset() const { return mProcessedSinceReset.load(); }
  std::size_t ScratchFrames() const { return mInBufL.size(); }
  const vrindles::VrindlesEngine& Engine() const { return mEngine; }
};

namespace Kadrune {

// "$HOME/Library/Application Support/Quellary/Kadrune/ui-scale.txt"; an unset
// HOME gives an empty prefix.
std::string DesktopUIScalePath();
// The stored editor scale, 1.0 when there is none, clamped to 0.75..2.0.
float LoadDesktopUIScale();
// Writes the scale clamped to 0.75..2.0; every failure is silent.
void SaveDesktopUIScale(float scale);

}  // namespace Kadrune
