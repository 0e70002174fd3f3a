#pragma once

// Every place where the kit reaches the framework's editor delegate and its
// parameter objects goes through these few functions.

namespace iplug {
class IParam;
class IGEditorDelegate;
}  // namespace iplug

namespace iplug {
namespace igraphics {
namespace detail {

// The delegate's parameter object, or null (no delegate, index out of range).
const IParam* ParamOf(IGEditorDelegate* dlg, int paramIdx);
// Stores a normalised value from the editor and informs the host.
void SendParameterValueFromUI(IGEditorDelegate* dlg, int paramIdx, double normalized);
// The host's gesture brackets around a press on a control.
void BeginParamGesture(IGEditorDelegate* dlg, int paramIdx);
void EndParamGesture(IGEditorDelegate* dlg, int paramIdx);

// The parameter's default as a normalised value.
double DefaultNormalized(const IParam& param);
// A normalised value moved to the nearest value the parameter can take
// (stepped parameters snap to their steps), clamped to 0..1.
double ConstrainNormalized(const IParam& param, double normalized);
// True for a stepped parameter with a positive step.
bool IsStepped(const IParam& param);
// One step up (direction > 0) or down from a normalised value, as a clamped
// normalised value.
double StepNormalized(const IParam& param, double normalized, int direction);

}  // namespace detail
}  // namespace igraphics
}  // namespace iplug
