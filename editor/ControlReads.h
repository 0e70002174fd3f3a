#pragma once

// How the editor's switches, labels and selectors read the plug-in's
// parameters: plain values straight from the delegate's parameter objects,
// which the host may change from another thread (the objects store their
// values atomically, so a read is at most one change old).

#include "IControl.h"
#include "IGEditorDelegate.h"
#include "IParam.h"
#include "Params.h"

namespace ControlReads {

// The plain value of a parameter of the control's delegate. Without a
// delegate (a control not attached yet) the parameter's default stands in.
inline double Plain(const iplug::igraphics::IControl& control, int paramIdx) {
  if (const iplug::IGEditorDelegate* dlg = control.GetDelegate()) {
    if (const iplug::IParam* param = dlg->GetParam(paramIdx)) return param->Value();
  }
  if (paramIdx >= 0 && paramIdx < vrindles::kNumParams) return vrindles::kSpecs[static_cast<std::size_t>(paramIdx)].def;
  return 0.0;
}

// "MODE" with the fraction dropped: 0 TREM, 1 REPEAT, 2 LOOPS.
inline int Mode(const iplug::igraphics::IControl& control) {
  return static_cast<int>(Plain(control, vrindles::kMode));
}

// The editor counts the repeat engine as selected from 0.5 up, stored whole
// values included.
inline bool RepeatEngine(const iplug::igraphics::IControl& control) {
  return Plain(control, vrindles::kRepeatEngine) >= 0.5;
}

// A plain value as the kit normalises it: stepped parameters take the nearest
// step, then the range clamp, the parameter's shape and a clamp to 0..1.
inline double Normalized(const iplug::IParam& param, double plain) {
  const double n = param.ToNormalized(param.Constrain(plain));
  return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}

}  // namespace ControlReads
