/*
 * Guards calls to the editor delegate and converts parameter values between plain and normalised
 * form. The calls taking a delegate do nothing, or give null, when it is missing or the index is
 * negative; the value helpers expect a parameter that has already been found.
 */
#include "DelegateLink.h"

#include <algorithm>
#include <cmath>

#include "IGEditorDelegate.h"
#include "IParam.h"

namespace iplug {
namespace igraphics {
namespace detail {

const IParam* ParamOf(IGEditorDelegate* dlg, int paramIdx) {
  if (dlg == nullptr || paramIdx < 0) return nullptr;
  return static_cast<const IGEditorDelegate*>(dlg)->GetParam(paramIdx);
}

void SendParameterValueFromUI(IGEditorDelegate* dlg, int paramIdx, double normalized) {
  if (dlg == nullptr || paramIdx < 0 || paramIdx >= dlg->NParams()) return;
  dlg->SendParameterValueFromUI(paramIdx, normalized);
}

void BeginParamGesture(IGEditorDelegate* dlg, int paramIdx) {
  if (dlg == nullptr || paramIdx < 0 || paramIdx >= dlg->NParams()) return;
  dlg->BeginInformHostOfParamChangeFromUI(paramIdx);
}

void EndParamGesture(IGEditorDelegate* dlg, int paramIdx) {
  if (dlg == nullptr || paramIdx < 0 || paramIdx >= dlg->NParams()) return;
  dlg->EndInformHostOfParamChangeFromUI(paramIdx);
}

double DefaultNormalized(const IParam& param) { return std::clamp(param.GetDefault(true), 0.0, 1.0); }

double ConstrainNormalized(const IParam& param, double normalized) {
  return std::clamp(param.ToNormalized(param.Constrain(param.FromNormalized(normalized))), 0.0, 1.0);
}

bool IsStepped(const IParam& param) { return param.GetStepped() && param.GetStep() > 0.0; }

// Steps in plain units, then converts back, so the normalised distance follows the parameter's own
// scale. On a linear 0 to 10 range with step 1, 0.5 becomes 5, then 6, then 0.6. A direction of
// zero steps down.
double StepNormalized(const IParam& param, double normalized, int direction) {
  const double plain = param.FromNormalized(normalized);
  const double next = plain + (direction > 0 ? param.GetStep() : -param.GetStep());
  return std::clamp(param.ToNormalized(param.Constrain(next)), 0.0, 1.0);
}

}  // namespace detail
}  // namespace igraphics
}  // namespace iplug
