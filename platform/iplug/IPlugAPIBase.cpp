/*
 * Routes parameter changes between the editor, the host and the plug-in. Editor changes are
 * handled in one call, while host changes only raise a flag for each parameter that RunIdleTimer
 * later turns into control updates.
 */
#include "IPlugAPIBase.h"

namespace iplug {

IPlugAPIBase::IPlugAPIBase(const Config& config)
    : IPluginBase(config),
      mParamChangedForUI(std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(NParams()))) {}

IPlugAPIBase::~IPlugAPIBase() = default;

void IPlugAPIBase::SetParameterValue(int paramIdx, double normalizedValue) {
  IParam* param = GetParam(paramIdx);
  if (param == nullptr) return;
  param->SetNormalized(normalizedValue);
  OnParamChange(paramIdx, kUI, -1);
}

void IPlugAPIBase::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  IParam* param = GetParam(paramIdx);
  if (param == nullptr) return;
  param->SetNormalized(normalizedValue);
  // The host is told the value read back after constraining: on a stepped range of 0 to 10 with
  // step 1, 0.52 is reported as 0.5.
  InformHostOfParamChange(paramIdx, param->GetNormalized());
  OnParamChange(paramIdx, kUI, -1);
  IEditorDelegate::SendParameterValueFromUI(paramIdx, normalizedValue);
}

void IPlugAPIBase::SendParameterValueFromAPI(int paramIdx, double value, bool normalized) {
  IParam* param = GetParam(paramIdx);
  if (param == nullptr) return;
  if (normalized) {
    param->SetNormalized(value);
  } else {
    param->Set(value);
  }
  OnParamChange(paramIdx, kHost, -1);
  // Raised after the store, with release order, so the tick that takes the flag also sees the new
  // value.
  mParamChangedForUI[static_cast<std::size_t>(paramIdx)].store(true, std::memory_order_release);
}

void IPlugAPIBase::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  (void)paramIdx;
  (void)normalizedValue;
}

void IPlugAPIBase::RunIdleTimer() {
  for (int i = 0; i < NParams(); ++i) {
    // The flag is cleared before the controls are updated, so a change that arrives meanwhile
    // raises it again for the next tick.
    if (!mParamChangedForUI[static_cast<std::size_t>(i)].exchange(false, std::memory_order_acq_rel)) continue;
    UpdateControlsForParam(i);
    OnParamChangeUI(i, kHost);
  }
  OnIdle();
}

}  // namespace iplug
