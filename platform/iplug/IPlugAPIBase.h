#pragma once

#include <atomic>
#include <memory>

#include "IPluginBase.h"

namespace iplug {

// The part of the framework that talks to a plug-in API: host notifications,
// the host-to-editor parameter queue and the main-thread idle timer.
class IPlugAPIBase : public IPluginBase {
 public:
  explicit IPlugAPIBase(const Config& config);
  ~IPlugAPIBase() override;

  // Editor changes: store, inform the host, OnParamChange (kUI), OnParamChangeUI.
  void SendParameterValueFromUI(int paramIdx, double normalizedValue) override;
  void BeginInformHostOfParamChangeFromUI(int paramIdx) override { BeginInformHostOfParamChange(paramIdx); }
  void EndInformHostOfParamChangeFromUI(int paramIdx) override { EndInformHostOfParamChange(paramIdx); }

  // Stores a normalised value and calls OnParamChange with the editor source.
  void SetParameterValue(int paramIdx, double normalizedValue);

  // Host automation on whatever thread the host uses: store, OnParamChange
  // (kHost), and queue the change for the editor (delivered by the idle timer).
  void SendParameterValueFromAPI(int paramIdx, double value, bool normalized);

  // Overridden by the API wrapper.
  virtual void InformHostOfParamChange(int paramIdx, double normalizedValue);
  virtual void BeginInformHostOfParamChange(int paramIdx) { (void)paramIdx; }
  virtual void EndInformHostOfParamChange(int paramIdx) { (void)paramIdx; }
  virtual void InformHostOfPresetChange() {}

  // Main thread, every 20 ms.
  virtual void OnIdle() {}

  // One tick of the framework's 20 ms main-thread timer: every queued host
  // change reaches the editor's controls and OnParamChangeUI (kHost), then OnIdle.
  void RunIdleTimer();

 private:
  // One flag per parameter: the editor needs the latest value, not every step,
  // and any thread may set a flag without locking or running out of room.
  std::unique_ptr<std::atomic<bool>[]> mParamChangedForUI;
};

}  // namespace iplug
