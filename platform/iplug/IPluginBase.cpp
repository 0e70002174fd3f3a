/*
 * Keeps a plug-in's identity, moves its parameter values in and out of byte chunks, and stores
 * presets as such chunks. A recall runs from RestorePreset through the virtual UnserializeState to
 * the parameters, then OnRestoreState sends the values to an open editor. A subclass that
 * overrides the state pair therefore changes the preset format too.
 */
#include "IPluginBase.h"

#include <cstring>

namespace iplug {

IPluginBase::IPluginBase(const Config& config)
    : IGEditorDelegate(config.nParams),
      mPluginName(config.pluginName),
      mProductName(config.productName),
      mMfrName(config.mfrName),
      mVersion(config.vendorVersion),
      mUniqueID(config.uniqueID),
      mMfrID(config.mfrID),
      mPluginType(config.plugType),
      mStateChunks(config.plugDoesChunks),
      mHasUI(config.plugHasUI),
      mEditorWidth(config.plugWidth),
      mEditorHeight(config.plugHeight),
      mMinWidth(config.plugMinWidth),
      mMaxWidth(config.plugMaxWidth),
      mMinHeight(config.plugMinHeight),
      mMaxHeight(config.plugMaxHeight),
      mHostResize(config.plugHostResize),
      mBundleID(config.bundleID),
      mAppGroupID(config.appGroupID) {
  // A negative count becomes 0, since the cast would otherwise turn it into a huge size.
  mPresets.resize(static_cast<std::size_t>(config.nPresets > 0 ? config.nPresets : 0));
}

IPluginBase::~IPluginBase() = default;

void IPluginBase::GetEditorSizeLimits(int& minW, int& maxW, int& minH, int& maxH) const {
  minW = mMinWidth;
  maxW = mMaxWidth;
  minH = mMinHeight;
  maxH = mMaxHeight;
}

void IPluginBase::OnParamChange(int paramIdx, EParamSource source, int sampleOffset) {
  (void)source;
  (void)sampleOffset;
  // Virtual, so an override of the one-argument form hears framework changes without seeing their
  // source or offset.
  OnParamChange(paramIdx);
}

// Values stay as they are; this only announces the current ones to both callbacks.
void IPluginBase::OnParamReset(EParamSource source) {
  for (int i = 0; i < NParams(); ++i) {
    OnParamChange(i, source, -1);
    OnParamChangeUI(i, source);
  }
}

// The chunk gets bare doubles with no count or names, so index order is the format and reordering
// parameters would misread saved states. On failure, values already written remain in the chunk.
bool IPluginBase::SerializeParams(IByteChunk& chunk) const {
  for (int i = 0; i < NParams(); ++i) {
    const double v = GetParam(i)->Value();
    if (chunk.Put(&v) == 0) return false;
  }
  return true;
}

int IPluginBase::UnserializeParams(const IByteChunk& chunk, int startPos) {
  int pos = startPos;
  // Values are staged here so that a chunk that ends early returns 0 with no parameter changed.
  std::vector<double> values(static_cast<std::size_t>(NParams()));
  for (int i = 0; i < NParams(); ++i) {
    pos = chunk.Get(&values[static_cast<std::size_t>(i)], pos);
    if (pos < 0) return 0;
  }
  for (int i = 0; i < NParams(); ++i) {
    GetParam(i)->Set(values[static_cast<std::size_t>(i)]);
    OnParamChange(i, kPresetRecall, -1);
    OnParamChangeUI(i, kPresetRecall);
  }
  return pos;
}

bool IPluginBase::SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }

int IPluginBase::UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }

void IPluginBase::OnRestoreState() {
  if (GetUI() == nullptr) return;
  for (int i = 0; i < NParams(); ++i) SendParameterValueFromDelegate(i, GetParam(i)->GetNormalized(), true);
}

bool IPluginBase::MakePresetFromChunk(const char* name, const IByteChunk& chunk) {
  for (IPreset& preset : mPresets) {
    if (preset.mInitialized) continue;
    preset.mInitialized = true;
    preset.mName = name != nullptr ? name : "";
    preset.mChunk.Clear();
    // PutChunk follows a Clear so the slot holds this state alone.
    preset.mChunk.PutChunk(&chunk);
    return true;
  }
  return false;
}

bool IPluginBase::RestorePreset(int idx) {
  if (idx < 0 || idx >= NPresets()) return false;
  const IPreset& preset = mPresets[static_cast<std::size_t>(idx)];
  if (!preset.mInitialized) return false;
  if (UnserializeState(preset.mChunk, 0) < 1) return false;
  // Reached only after a successful read, so a rejected chunk keeps the previous index.
  mCurrentPresetIdx = idx;
  OnRestoreState();
  return true;
}

bool IPluginBase::RestorePreset(const char* name) {
  if (name == nullptr) return false;
  for (int i = 0; i < NPresets(); ++i) {
    // The first match decides, even if its restore fails.
    if (mPresets[static_cast<std::size_t>(i)].mName == name) return RestorePreset(i);
  }
  return false;
}

const char* IPluginBase::GetPresetName(int idx) const {
  if (idx < 0 || idx >= NPresets()) return "";
  return mPresets[static_cast<std::size_t>(idx)].mName.c_str();
}

const IByteChunk* IPluginBase::GetPresetChunk(int idx) const {
  if (idx < 0 || idx >= NPresets()) return nullptr;
  // A slot not filled yet still gives a non-null pointer.
  return &mPresets[static_cast<std::size_t>(idx)].mChunk;
}

void IPluginBase::PruneUninitializedPresets() {
  // Slots fill from the front and are never emptied, so this trims the tail and filled presets
  // keep their indices.
  std::erase_if(mPresets, [](const IPreset& preset) { return !preset.mInitialized; });
  if (mCurrentPresetIdx >= NPresets()) mCurrentPresetIdx = 0;
}

}  // namespace iplug
