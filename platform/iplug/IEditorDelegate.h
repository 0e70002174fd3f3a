#pragma once

#include <memory>
#include <vector>

#include "IParam.h"
#include "IPlugConstants.h"

namespace iplug {

// What an editor sees of a plug-in: its parameters and the calls by which
// values travel between the editor and the plug-in.
class IEditorDelegate {
 public:
  explicit IEditorDelegate(int nParams);
  virtual ~IEditorDelegate();
  IEditorDelegate(const IEditorDelegate&) = delete;
  IEditorDelegate& operator=(const IEditorDelegate&) = delete;

  // Null when the index is out of range.
  IParam* GetParam(int paramIdx);
  const IParam* GetParam(int paramIdx) const;
  int NParams() const { return static_cast<int>(mParams.size()); }

  virtual void OnUIOpen() {}
  virtual void OnUIClose() {}
  // Main thread, after an editor change or a queued host change.
  virtual void OnParamChangeUI(int paramIdx, EParamSource source = kUnknown);

  // Editor to plug-in: stores the normalised value, informs the host and runs
  // OnParamChange and then OnParamChangeUI.
  virtual void SendParameterValueFromUI(int paramIdx, double normalizedValue);
  // Brackets a gesture (a drag) for the host's automation recording.
  virtual void BeginInformHostOfParamChangeFromUI(int paramIdx);
  virtual void EndInformHostOfParamChangeFromUI(int paramIdx);

  // Plug-in to editor: the controls linked to the parameter take the value,
  // then OnParamChangeUI runs with the delegate source.
  virtual void SendParameterValueFromDelegate(int paramIdx, double value, bool normalized);

 protected:
  std::vector<std::unique_ptr<IParam>> mParams;
};

}  // namespace iplug
