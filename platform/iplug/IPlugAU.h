#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AUStandIn.h"
#include "IPlugAPIBase.h"
#include "IPlugProcessor.h"

namespace iplug {

// The Audio Unit (version 2) wrapper of the stand-in component interface
// (AUStandIn.h): it answers the host's methods and properties and drives the
// plug-in's parameter, state, preset, reset and render callbacks.
class IPlugAU : public IPlugAPIBase, public IPlugProcessor {
 public:
  IPlugAU(const InstanceInfo& info, const Config& config);
  ~IPlugAU() override;

  void InformHostOfParamChange(int paramIdx, double normalizedValue) override;
  // Clears a preset name the host set and tells the listeners that the preset changed.
  void InformHostOfPresetChange() override;

  const char* GetCocoaViewFactoryClassName() const { return mViewFactoryClassName.c_str(); }
  void SetComponentInstance(void* componentInstance) { mComponentInstance = componentInstance; }
  void* GetComponentInstance() const { return mComponentInstance; }
  bool IsInitialized() const { return mInitialized; }
  bool IsBypassed() const { return mBypassed; }

  // The component methods, one per selector; each returns a status.
  KAUStatus AUInitialize();
  KAUStatus AUUninitialize();
  KAUStatus AUGetPropertyInfo(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, std::uint32_t* outDataSize,
                              std::uint8_t* outWritable);
  KAUStatus AUGetProperty(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, void* outData,
                          std::uint32_t* ioDataSize);
  KAUStatus AUSetProperty(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, const void* data,
                          std::uint32_t dataSize);
  KAUStatus AUGetParameter(std::uint32_t param, std::uint32_t scope, std::uint32_t elem, double* outValue);
  KAUStatus AUSetParameter(std::uint32_t param, std::uint32_t scope, std::uint32_t elem, double value,
                           std::uint32_t bufferOffset);
  KAUStatus AUReset(std::uint32_t scope, std::uint32_t elem);
  KAUStatus AUAddPropertyListener(std::uint32_t prop, KAUPropertyListenerProc proc, void* userData);
  KAUStatus AURemovePropertyListener(std::uint32_t prop, KAUPropertyListenerProc proc, void* userData);
  KAUStatus AURender(std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp, std::uint32_t outputBus,
                     std::uint32_t frames, KAUBufferList* ioData);
  KAUStatus AUAddRenderNotify(KAURenderProc proc, void* refCon);
  KAUStatus AURemoveRenderNotify(KAURenderProc proc, void* refCon);
  KAUStatus AUScheduleParameters(const KAUParameterEvent* events, std::uint32_t count);

  // The classic component entry: open creates the plug-in on the heap through
  // MakePlug, close destroys it, lookup hands out methods whose self is the
  // storage (the plug-in object).
  static KAUStatus IPlugAUEntry(KAUComponentParameters* params, void* storage);

  // The method of a selector, for a self that is the plug-in object itself.
  static KAUMethod LookupDirect(std::int16_t selector);

 private:
  struct Listener {
    std::uint32_t prop;
    KAUPropertyListenerProc proc;
    void* userData;
  };
  struct RenderNotify {
    KAURenderProc proc;
    void* refCon;
  };

  void NotifyListeners(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem);
  KAUStatus SaveClassInfo(KAUClassInfo& info);
  KAUStatus RestoreClassInfo(const KAUClassInfo& info);
  void SizeInputBuffers();
  std::string CurrentPresetName() const;

  std::string mViewFactoryClassName;
  void* mComponentInstance = nullptr;
  bool mInitialized = false;
  bool mBypassed = false;
  std::uint32_t mMaxFramesPerSlice = 1156;
  std::uint32_t mInputChannels = 2;
  std::uint32_t mOutputChannels = 2;
  KAURenderCallback mInputCallback{nullptr, nullptr};
  KAUHostCallbacks mHostCallbacks{nullptr, nullptr};
  std::vector<Listener> mListeners;
  std::vector<RenderNotify> mRenderNotify;
  std::vector<double> mInputScratch;  // two channels of mMaxFramesPerSlice
  std::vector<double> mSilence;
  std::string mExplicitPresetName;
  bool mHasExplicitPresetName = false;
  // Storage behind the pointers that properties hand out.
  IByteChunk mSavedState;
  std::string mSavedName;
  std::vector<KAUPreset> mPresetList;
  std::string mPresentPresetName;
  std::vector<const char*> mValueStrings;
  double mSampleTime = 0.0;
};

}  // namespace iplug

// Defined by the plug-in: constructs it in memory when given, else on the heap.
iplug::IPlugAU* MakePlug(void* memory);
