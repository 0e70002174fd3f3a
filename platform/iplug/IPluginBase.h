#pragma once

#include <string>
#include <vector>

#include "IByteChunk.h"
#include "IGEditorDelegate.h"
#include "IPlugStructs.h"

namespace iplug {

// A preset slot: a name and a state chunk, filled once.
struct IPreset {
  bool mInitialized = false;
  std::string mName;
  IByteChunk mChunk;
};

// The plug-in's identity, its parameter callbacks, its state and its presets.
class IPluginBase : public IGEditorDelegate {
 public:
  IPluginBase(const Config& config);
  ~IPluginBase() override;

  const char* GetPluginName() const { return mPluginName.c_str(); }
  const char* GetProductName() const { return mProductName.c_str(); }
  const char* GetMfrName() const { return mMfrName.c_str(); }
  int GetPluginVersion() const { return mVersion; }
  std::uint32_t GetUniqueID() const { return mUniqueID; }
  std::uint32_t GetMfrID() const { return mMfrID; }
  int GetPluginType() const { return mPluginType; }
  bool DoesStateChunks() const { return mStateChunks; }
  bool HasUI() const { return mHasUI; }
  int GetEditorWidth() const { return mEditorWidth; }
  int GetEditorHeight() const { return mEditorHeight; }
  bool GetHostResizeEnabled() const { return mHostResize; }
  void GetEditorSizeLimits(int& minW, int& maxW, int& minH, int& maxH) const;
  const char* GetBundleID() const { return mBundleID.c_str(); }
  const char* GetAppGroupID() const { return mAppGroupID.c_str(); }

  // Any thread the host or editor changes a parameter on.
  virtual void OnParamChange(int paramIdx) { (void)paramIdx; }
  // The framework's form; calls the one-argument OnParamChange.
  virtual void OnParamChange(int paramIdx, EParamSource source, int sampleOffset = -1);
  // Both change callbacks for every parameter, as at host initialisation.
  void OnParamReset(EParamSource source);

  // The state as a host, a preset or a file keeps it. The defaults write and
  // read every plain value in index order.
  virtual bool SerializeState(IByteChunk& chunk) const;
  // Returns the position after what was read, or a value below 1 on rejection.
  virtual int UnserializeState(const IByteChunk& chunk, int startPos);
  bool SerializeParams(IByteChunk& chunk) const;
  int UnserializeParams(const IByteChunk& chunk, int startPos);

  // After a state restore or preset recall: every parameter's value to the editor.
  virtual void OnRestoreState();

  int NPresets() const { return static_cast<int>(mPresets.size()); }
  // Fills the first slot not filled yet; false when every slot is full.
  bool MakePresetFromChunk(const char* name, const IByteChunk& chunk);
  // Applies the preset's chunk with UnserializeState; on success it becomes
  // the current preset and the editor is sent every value.
  bool RestorePreset(int idx);
  bool RestorePreset(const char* name);
  // Empty out of range.
  const char* GetPresetName(int idx) const;
  const IByteChunk* GetPresetChunk(int idx) const;
  int GetCurrentPresetIdx() const { return mCurrentPresetIdx; }
  // Drops slots that were never filled (the component factory's last step).
  void PruneUninitializedPresets();

 protected:
  void SetCurrentPresetIdx(int idx) { mCurrentPresetIdx = idx; }

 private:
  std::string mPluginName;
  std::string mProductName;
  std::string mMfrName;
  int mVersion = 0;
  std::uint32_t mUniqueID = 0;
  std::uint32_t mMfrID = 0;
  int mPluginType = kEffect;
  bool mStateChunks = false;
  bool mHasUI = false;
  int mEditorWidth = 0;
  int mEditorHeight = 0;
  int mMinWidth = 0, mMaxWidth = 0, mMinHeight = 0, mMaxHeight = 0;
  bool mHostResize = false;
  std::string mBundleID;
  std::string mAppGroupID;
  std::vector<IPreset> mPresets;
  int mCurrentPresetIdx = 0;
};

}  // namespace iplug
