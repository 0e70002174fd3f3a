/*
 * Owns the parameter objects and supplies the default behaviour of the calls between editor and
 * plug-in. Both send methods here ignore the value and just run the virtual OnParamChangeUI, each
 * with its own source.
 */
#include "IEditorDelegate.h"

namespace iplug {

IEditorDelegate::IEditorDelegate(int nParams) {
  // A negative count would become a huge size_t, so it reserves 0 and the loop adds nothing.
  mParams.reserve(static_cast<std::size_t>(nParams > 0 ? nParams : 0));
  for (int i = 0; i < nParams; ++i) mParams.push_back(std::make_unique<IParam>());
}

IEditorDelegate::~IEditorDelegate() = default;

IParam* IEditorDelegate::GetParam(int paramIdx) {
  return paramIdx >= 0 && paramIdx < NParams() ? mParams[static_cast<std::size_t>(paramIdx)].get() : nullptr;
}

const IParam* IEditorDelegate::GetParam(int paramIdx) const {
  return paramIdx >= 0 && paramIdx < NParams() ? mParams[static_cast<std::size_t>(paramIdx)].get() : nullptr;
}

void IEditorDelegate::OnParamChangeUI(int paramIdx, EParamSource source) {
  (void)paramIdx;
  (void)source;
}

void IEditorDelegate::SendParameterValueFromUI(int paramIdx, double normalizedValue) {
  (void)normalizedValue;
  OnParamChangeUI(paramIdx, kUI);
}

void IEditorDelegate::BeginInformHostOfParamChangeFromUI(int paramIdx) { (void)paramIdx; }
void IEditorDelegate::EndInformHostOfParamChangeFromUI(int paramIdx) { (void)paramIdx; }

void IEditorDelegate::SendParameterValueFromDelegate(int paramIdx, double value, bool normalized) {
  (void)value;
  (void)normalized;
  // IGEditorDelegate's override calls this last, so the hook runs after its controls' update
  // function.
  OnParamChangeUI(paramIdx, kDelegate);
}

}  // namespace iplug
