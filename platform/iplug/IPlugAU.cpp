/*
 * Implements the Audio Unit style interface of a plug-in: properties, parameters, state, listeners
 * and rendering, each answered with a status code. A host sets formats and the slice size first,
 * then calls AUInitialize, which checks the channel pair and sizes the buffers that AURender
 * relies on. AURender pulls input through the host's callback, fills the time info and runs
 * ProcessBlock or the bypass copy. Several property answers carry pointers into member storage,
 * which a later request for the same property overwrites.
 */
#include "IPlugAU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "IPlugAUFactory.h"

namespace iplug {

namespace {

// Component type codes reported both in the saved class info and in the component description.
constexpr std::uint32_t kTypeEffect = FourCC("aufx");
constexpr std::uint32_t kTypeInstrument = FourCC("aumu");
constexpr std::uint32_t kTypeMIDIEffect = FourCC("aumi");

// Shared size protocol for property reads. A null outData is a size query: only *ioDataSize is
// written. Otherwise the caller's size must be at least sizeof(T), and it is then set to the
// number of bytes really written, so a 16-byte buffer for a double comes back as 8.
template <class T>
KAUStatus WriteOut(const T& value, void* outData, std::uint32_t* ioDataSize) {
  if (ioDataSize == nullptr) return kKAUErrParam;
  if (outData == nullptr) {
    *ioDataSize = sizeof(T);
    return kKAUNoErr;
  }
  if (*ioDataSize < sizeof(T)) return kKAUErrParam;
  std::memcpy(outData, &value, sizeof(T));
  *ioDataSize = sizeof(T);
  return kKAUNoErr;
}

// Accepts data longer than T and ignores the rest; shorter or null data leaves out untouched.
// Copying with memcpy means the host's pointer needs no particular alignment.
template <class T>
bool ReadIn(const void* data, std::uint32_t dataSize, T& out) {
  if (data == nullptr || dataSize < sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  return true;
}

// The pointer must have been made from an IPlugAU*. The class has more than one base, and a cast
// from void* makes no address adjustment, so a void* taken from a base pointer could point at the
// wrong place.
IPlugAU* FromSelf(void* self) { return static_cast<IPlugAU*>(self); }

}  // namespace

IPlugAU::IPlugAU(const InstanceInfo& info, const Config& config)
    : IPlugAPIBase(config),
      IPlugProcessor(config),
      mViewFactoryClassName(info.mCocoaViewFactoryClassName != nullptr ? info.mCocoaViewFactoryClassName : "") {
  // Start from the largest channel counts; the host can lower them through the stream format
  // property before it initialises.
  mInputChannels = static_cast<std::uint32_t>(MaxNChannels(kInput));
  mOutputChannels = static_cast<std::uint32_t>(MaxNChannels(kOutput));
}

IPlugAU::~IPlugAU() = default;

void IPlugAU::NotifyListeners(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem) {
  // Copied: a listener may add or remove listeners while it runs.
  const std::vector<Listener> listeners = mListeners;
  for (const Listener& l : listeners) {
    // Only the property is compared, so a listener hears of it for every scope and element. A
    // listener added during this walk is first called at the next notification, because the walk
    // uses the copy.
    if (l.prop == prop) l.proc(l.userData, this, prop, scope, elem);
  }
}

void IPlugAU::InformHostOfParamChange(int paramIdx, double normalizedValue) {
  (void)normalizedValue;
  NotifyListeners(kKAUPropertyParameterChanged, kKAUScopeGlobal, static_cast<std::uint32_t>(paramIdx));
}

void IPlugAU::InformHostOfPresetChange() {
  // Moving to another preset drops a name the host gave earlier, before listeners are told, so one
  // that reads the present preset from its callback gets the new preset's name.
  mHasExplicitPresetName = false;
  mExplicitPresetName.clear();
  NotifyListeners(kKAUPropertyPresentPreset, kKAUScopeGlobal, 0);
}

std::string IPlugAU::CurrentPresetName() const {
  if (mHasExplicitPresetName) return mExplicitPresetName;
  return GetPresetName(GetCurrentPresetIdx());
}

void IPlugAU::SizeInputBuffers() {
  // One block holds the channels one after another, each mMaxFramesPerSlice samples long; AURender
  // computes its channel pointers from the same layout. With 4096 frames, the second channel
  // starts at sample 4096.
  mInputScratch.assign(static_cast<std::size_t>(mMaxFramesPerSlice) * kMaxChannels, 0.0);
  mSilence.assign(mMaxFramesPerSlice, 0.0);
}

KAUStatus IPlugAU::AUInitialize() {
  // Input and output counts are accepted one at a time by the stream format property, so the pair
  // is first checked here. With configurations 1-1 and 2-2, for instance, a host can set 1 in and
  // 2 out, and only this test sees the combination.
  if (!LegalIO(static_cast<int>(mInputChannels), static_cast<int>(mOutputChannels))) {
    return kKAUErrFormatNotSupported;
  }
  SetChannelConnections(kInput, static_cast<int>(mInputChannels));
  SetChannelConnections(kOutput, static_cast<int>(mOutputChannels));
  SetBlockSize(static_cast<int>(mMaxFramesPerSlice));
  SizeInputBuffers();
  OnParamReset(kReset);
  // Set last, after the channels, block size and buffers are in place, since AURender takes this
  // flag as proof that they are.
  mInitialized = true;
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUUninitialize() {
  // Buffers and connections stay as they are; the flag alone stops rendering and allows channel
  // counts to change again.
  mInitialized = false;
  return kKAUNoErr;
}

// Reports size and writability without producing the value. The sizes have to agree with what
// AUGetProperty writes, and the writable flags with the cases AUSetProperty accepts, so a new
// property needs an entry in all three switches. Either output pointer may be null.
KAUStatus IPlugAU::AUGetPropertyInfo(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                     std::uint32_t* outDataSize, std::uint8_t* outWritable) {
  std::uint32_t size = 0;
  bool writable = false;
  switch (prop) {
    case kKAUPropertyClassInfo: size = sizeof(KAUClassInfo); writable = true; break;
    case kKAUPropertySampleRate: size = sizeof(double); writable = true; break;
    // The list properties have no fixed size: five parameters need 5 * 4 = 20 bytes.
    case kKAUPropertyParameterList: size = static_cast<std::uint32_t>(NParams()) * sizeof(std::uint32_t); break;
    case kKAUPropertyParameterInfo:
      if (GetParam(static_cast<int>(elem)) == nullptr) return kKAUErrInvalidParameter;
      size = sizeof(KAUParameterInfo);
      break;
    case kKAUPropertyParameterValueStrings: {
      const IParam* param = GetParam(static_cast<int>(elem));
      if (param == nullptr) return kKAUErrInvalidParameter;
      // A parameter without display texts has no such property at all, which tells the host to
      // show numbers. AUGetProperty gives the same answer.
      if (param->NDisplayTexts() == 0) return kKAUErrInvalidProperty;
      size = sizeof(KAUStringList);
      break;
    }
    case kKAUPropertyStreamFormat:
      if (scope != kKAUScopeInput && scope != kKAUScopeOutput) return kKAUErrInvalidScope;
      size = sizeof(KAUStreamFormat);
      writable = true;
      break;
    case kKAUPropertyLatency: size = sizeof(double); break;
    case kKAUPropertySupportedNumChannels:
      size = static_cast<std::uint32_t>(GetIOConfigs().size()) * sizeof(KAUChannelInfo);
      break;
    case kKAUPropertyMaximumFramesPerSlice: size = sizeof(std::uint32_t); writable = true; break;
    case kKAUPropertyTailTime: size = sizeof(double); break;
    case kKAUPropertyBypassEffect: size = sizeof(std::uint32_t); writable = true; break;
    case kKAUPropertySetRenderCallback: size = sizeof(KAURenderCallback); writable = true; break;
    case kKAUPropertyFactoryPresets: size = sizeof(KAUPresetList); break;
    case kKAUPropertyHostCallbacks: size = sizeof(KAUHostCallbacks); writable = true; break;
    case kKAUPropertyCocoaUI:
      if (!HasUI() || mViewFactoryClassName.empty()) return kKAUErrInvalidProperty;
      size = sizeof(KAUCocoaViewInfo);
      break;
    case kKAUPropertyPresentPreset: size = sizeof(KAUPreset); writable = true; break;
    case kKAUPropertyComponentDescription: size = sizeof(KAUComponentDescription); break;
    case kKAUPropertyPlugInObject: size = sizeof(void*); break;
    // A pure trigger: it carries no data, and setting it runs one idle tick.
    case kKAUPropertyRunIdleTimer: size = 0; writable = true; break;
    default: return kKAUErrInvalidProperty;
  }
  if (outDataSize != nullptr) *outDataSize = size;
  if (outWritable != nullptr) *outWritable = writable ? 1 : 0;
  return kKAUNoErr;
}

KAUStatus IPlugAU::SaveClassInfo(KAUClassInfo& info) {
  IByteChunk chunk;
  const bool saved = SerializeState(chunk);
  // The record handed out holds raw pointers, so the bytes and the name are kept in members that
  // outlive this call. The next save replaces them, and pointers from the earlier record must not
  // be used after that.
  mSavedState.Clear();
  if (saved) mSavedState.PutChunk(&chunk);
  mSavedName = CurrentPresetName();
  const KAUComponentDescription desc = {GetPluginType() == kInstrument  ? kTypeInstrument
                                        : GetPluginType() == kMIDIEffect ? kTypeMIDIEffect
                                                                          : kTypeEffect,
                                        GetUniqueID(), GetMfrID(), static_cast<std::uint32_t>(GetPluginVersion())};
  info.version = GetPluginVersion();
  info.type = desc.componentType;
  info.subtype = desc.componentSubType;
  info.manufacturer = desc.componentManufacturer;
  info.name = mSavedName.c_str();
  // A failed save stores no data; the rest of the record still describes the unit.
  info.data = saved ? mSavedState.GetData() : nullptr;
  info.dataSize = saved ? static_cast<std::uint32_t>(mSavedState.Size()) : 0;
  return kKAUNoErr;
}

KAUStatus IPlugAU::RestoreClassInfo(const KAUClassInfo& info) {
  // State is accepted only from the same plug-in and manufacturer; the check comes before anything
  // is changed.
  if (info.subtype != GetUniqueID() || info.manufacturer != GetMfrID()) return kKAUErrInvalidPropertyValue;
  // The size is passed on as an int below, so a larger one would turn negative in the cast.
  if (info.dataSize > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return kKAUErrInvalidPropertyValue;
  // A saved name equal to a preset's name selects that preset. When names repeat, the lowest index
  // wins.
  int matchedPreset = -1;
  if (info.name != nullptr) {
    for (int i = 0; i < NPresets(); ++i) {
      if (std::strcmp(GetPresetName(i), info.name) == 0) {
        matchedPreset = i;
        break;
      }
    }
  }
  // The preset goes first and the saved data is applied over it. The other way round, the preset's
  // values would replace the ones the user saved.
  if (matchedPreset >= 0) RestorePreset(matchedPreset);
  IByteChunk chunk;
  if (info.data != nullptr && info.dataSize > 0) {
    if (chunk.PutBytes(info.data, static_cast<int>(info.dataSize)) == 0) return kKAUErrInvalidPropertyValue;
  }
  if (UnserializeState(chunk, 0) < 1) return kKAUErrInvalidPropertyValue;
  // A name that matches no preset is kept as an explicit name, so the host reads back what it
  // stored. A matched, null or empty name clears it, and the name then comes from the current
  // preset.
  if (matchedPreset < 0 && info.name != nullptr && info.name[0] != '\0') {
    mExplicitPresetName = info.name;
    mHasExplicitPresetName = true;
  } else {
    mHasExplicitPresetName = false;
    mExplicitPresetName.clear();
  }
  OnRestoreState();
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUGetProperty(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, void* outData,
                                 std::uint32_t* ioDataSize) {
  switch (prop) {
    case kKAUPropertyClassInfo: {
      KAUClassInfo info{};
      // Serialising is skipped for a size query, which needs only the size of the record.
      if (outData != nullptr) {
        if (const KAUStatus status = SaveClassInfo(info); status != kKAUNoErr) return status;
      }
      return WriteOut(info, outData, ioDataSize);
    }
    case kKAUPropertySampleRate: return WriteOut(GetSampleRate(), outData, ioDataSize);
    case kKAUPropertyParameterList: {
      if (ioDataSize == nullptr) return kKAUErrParam;
      const std::uint32_t size = static_cast<std::uint32_t>(NParams()) * sizeof(std::uint32_t);
      if (outData != nullptr) {
        // The whole list must fit; nothing is written to a buffer that is too small. The ids are
        // simply the indexes 0 to NParams() - 1.
        if (*ioDataSize < size) return kKAUErrParam;
        auto* ids = static_cast<std::uint32_t*>(outData);
        for (int i = 0; i < NParams(); ++i) ids[i] = static_cast<std::uint32_t>(i);
      }
      *ioDataSize = size;
      return kKAUNoErr;
    }
    case kKAUPropertyParameterInfo: {
      const IParam* param = GetParam(static_cast<int>(elem));
      if (param == nullptr) return kKAUErrInvalidParameter;
      KAUParameterInfo info{};
      std::snprintf(info.name, sizeof info.name, "%s", param->GetNameForHost());
      info.minValue = param->GetMin();
      info.maxValue = param->GetMax();
      info.defaultValue = param->GetDefault();
      // Stepped parameters are marked as such; the others are offered as able to ramp.
      info.flags = kKAUParameterFlagIsReadable | kKAUParameterFlagIsWritable |
                   (param->GetStepped() ? kKAUParameterFlagIsStepped : kKAUParameterFlagCanRamp);
      info.valueStrings = static_cast<std::uint32_t>(param->NDisplayTexts());
      return WriteOut(info, outData, ioDataSize);
    }
    case kKAUPropertyParameterValueStrings: {
      const IParam* param = GetParam(static_cast<int>(elem));
      if (param == nullptr) return kKAUErrInvalidParameter;
      if (param->NDisplayTexts() == 0) return kKAUErrInvalidProperty;
      // The array of text pointers lives in a member because the host receives only its address
      // and count. Asking for another parameter's texts rebuilds it and ends the use of the
      // previous list.
      mValueStrings.clear();
      for (int i = 0; i < param->NDisplayTexts(); ++i) mValueStrings.push_back(param->GetDisplayTextAtIdx(i));
      const KAUStringList list{static_cast<std::uint32_t>(mValueStrings.size()), mValueStrings.data()};
      return WriteOut(list, outData, ioDataSize);
    }
    case kKAUPropertyStreamFormat: {
      if (scope != kKAUScopeInput && scope != kKAUScopeOutput) return kKAUErrInvalidScope;
      const KAUStreamFormat format{GetSampleRate(), scope == kKAUScopeInput ? mInputChannels : mOutputChannels};
      return WriteOut(format, outData, ioDataSize);
    }
    // Latency is kept in samples but reported in seconds: 480 samples at 48000 Hz give 0.01.
    case kKAUPropertyLatency: return WriteOut(static_cast<double>(GetLatency()) / GetSampleRate(), outData, ioDataSize);
    case kKAUPropertySupportedNumChannels: {
      if (ioDataSize == nullptr) return kKAUErrParam;
      const auto& ios = GetIOConfigs();
      const std::uint32_t size = static_cast<std::uint32_t>(ios.size()) * sizeof(KAUChannelInfo);
      if (outData != nullptr) {
        if (*ioDataSize < size) return kKAUErrParam;
        auto* infos = static_cast<KAUChannelInfo*>(outData);
        // One entry for each configuration, in the plug-in's own order; a null outData skips this
        // and returns just the size.
        for (std::size_t i = 0; i < ios.size(); ++i) {
          infos[i] = {static_cast<std::int16_t>(ios[i].nIn), static_cast<std::int16_t>(ios[i].nOut)};
        }
      }
      *ioDataSize = size;
      return kKAUNoErr;
    }
    case kKAUPropertyMaximumFramesPerSlice: return WriteOut(mMaxFramesPerSlice, outData, ioDataSize);
    case kKAUPropertyTailTime: {
      // The largest tail counts as endless.
      const double tail = GetTailSize() >= std::numeric_limits<std::int32_t>::max()
                              ? std::numeric_limits<double>::infinity()
                              : static_cast<double>(GetTailSize()) / GetSampleRate();
      return WriteOut(tail, outData, ioDataSize);
    }
    case kKAUPropertyBypassEffect: return WriteOut(static_cast<std::uint32_t>(mBypassed ? 1 : 0), outData, ioDataSize);
    case kKAUPropertyFactoryPresets: {
      mPresetList.clear();
      // The list number doubles as the preset index, and setting the present preset uses that same
      // number.
      for (int i = 0; i < NPresets(); ++i) mPresetList.push_back({i, GetPresetName(i)});
      const KAUPresetList list{static_cast<std::uint32_t>(mPresetList.size()), mPresetList.data()};
      return WriteOut(list, outData, ioDataSize);
    }
    case kKAUPropertyCocoaUI: {
      if (!HasUI() || mViewFactoryClassName.empty()) return kKAUErrInvalidProperty;
      return WriteOut(KAUCocoaViewInfo{mViewFactoryClassName.c_str()}, outData, ioDataSize);
    }
    case kKAUPropertyPresentPreset: {
      mPresentPresetName = CurrentPresetName();
      // Number -1 marks a name that belongs to no factory preset. The string is held in a member
      // so that the pointer stays good after the return.
      const KAUPreset preset{mHasExplicitPresetName ? -1 : GetCurrentPresetIdx(), mPresentPresetName.c_str()};
      return WriteOut(preset, outData, ioDataSize);
    }
    case kKAUPropertyComponentDescription: {
      const KAUComponentDescription desc{GetPluginType() == kInstrument  ? kTypeInstrument
                                         : GetPluginType() == kMIDIEffect ? kTypeMIDIEffect
                                                                           : kTypeEffect,
                                         GetUniqueID(), GetMfrID(), static_cast<std::uint32_t>(GetPluginVersion())};
      return WriteOut(desc, outData, ioDataSize);
    }
    case kKAUPropertyPlugInObject: return WriteOut(static_cast<void*>(this), outData, ioDataSize);
    default: return kKAUErrInvalidProperty;
  }
}

KAUStatus IPlugAU::AUSetProperty(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, const void* data,
                                 std::uint32_t dataSize) {
  (void)elem;
  switch (prop) {
    case kKAUPropertyClassInfo: {
      KAUClassInfo info{};
      if (!ReadIn(data, dataSize, info)) return kKAUErrParam;
      return RestoreClassInfo(info);
    }
    case kKAUPropertySampleRate: {
      double rate = 0.0;
      if (!ReadIn(data, dataSize, rate)) return kKAUErrParam;
      // Written as a negated comparison so that NaN is refused along with zero and negative rates;
      // isfinite then rules out infinity.
      if (!(rate > 0.0) || !std::isfinite(rate)) return kKAUErrInvalidPropertyValue;
      const bool changed = rate != GetSampleRate();
      SetSampleRate(rate);
      // The plug-in is reset only when the rate really changes on an initialised unit; setting the
      // same rate again does not disturb it.
      if (changed && mInitialized) OnReset();
      return kKAUNoErr;
    }
    case kKAUPropertyStreamFormat: {
      if (scope != kKAUScopeInput && scope != kKAUScopeOutput) return kKAUErrInvalidScope;
      KAUStreamFormat format{};
      if (!ReadIn(data, dataSize, format)) return kKAUErrParam;
      if (!(format.sampleRate > 0.0) || !std::isfinite(format.sampleRate)) return kKAUErrFormatNotSupported;
      const std::uint32_t current = scope == kKAUScopeInput ? mInputChannels : mOutputChannels;
      if (format.channelsPerFrame != current) {
        // Channel connections are made in AUInitialize, so a running unit cannot change its count;
        // the host has to uninitialise first. A format with the current count is still let
        // through, so the rate can change at any time.
        if (mInitialized) return kKAUErrCannotDoInCurrentContext;
        bool supported = false;
        for (const IOConfig& io : GetIOConfigs()) {
          const int n = scope == kKAUScopeInput ? io.nIn : io.nOut;
          // One configuration with this count on this side is enough here; the other side may be
          // set later.
          if (n == static_cast<int>(format.channelsPerFrame)) supported = true;
        }
        if (!supported) return kKAUErrFormatNotSupported;
        (scope == kKAUScopeInput ? mInputChannels : mOutputChannels) = format.channelsPerFrame;
      }
      const bool rateChanged = format.sampleRate != GetSampleRate();
      SetSampleRate(format.sampleRate);
      if (rateChanged && mInitialized) OnReset();
      return kKAUNoErr;
    }
    case kKAUPropertyMaximumFramesPerSlice: {
      std::uint32_t frames = 0;
      if (!ReadIn(data, dataSize, frames)) return kKAUErrParam;
      // Zero would leave no room to render, and the upper limit of 1048576 frames bounds the
      // memory taken by the scratch buffers.
      if (frames == 0 || frames > (1u << 20)) return kKAUErrInvalidPropertyValue;
      mMaxFramesPerSlice = frames;
      SetBlockSize(static_cast<int>(frames));
      // Before initialisation the new size is only remembered, because AUInitialize allocates.
      // Afterwards the buffers must grow at once, since AURender checks its frame count against
      // the new limit.
      if (mInitialized) SizeInputBuffers();
      return kKAUNoErr;
    }
    case kKAUPropertyBypassEffect: {
      std::uint32_t bypass = 0;
      if (!ReadIn(data, dataSize, bypass)) return kKAUErrParam;
      const bool on = bypass != 0;
      // Setting the state it already has does nothing; a real change resets an initialised
      // plug-in, so old tails do not carry over the switch.
      if (on != mBypassed) {
        mBypassed = on;
        if (mInitialized) OnReset();
      }
      return kKAUNoErr;
    }
    case kKAUPropertySetRenderCallback: {
      KAURenderCallback callback{};
      if (!ReadIn(data, dataSize, callback)) return kKAUErrParam;
      mInputCallback = callback;
      return kKAUNoErr;
    }
    case kKAUPropertyHostCallbacks: {
      KAUHostCallbacks callbacks{};
      if (!ReadIn(data, dataSize, callbacks)) return kKAUErrParam;
      mHostCallbacks = callbacks;
      return kKAUNoErr;
    }
    case kKAUPropertyPresentPreset: {
      KAUPreset preset{};
      if (!ReadIn(data, dataSize, preset)) return kKAUErrParam;
      if (preset.presetNumber >= 0) {
        // A preset that cannot be restored leaves the explicit name as it was.
        if (!RestorePreset(preset.presetNumber)) return kKAUErrInvalidPropertyValue;
        mHasExplicitPresetName = false;
        mExplicitPresetName.clear();
        return kKAUNoErr;
      }
      // A negative number only names the current settings; no parameter value changes.
      mExplicitPresetName = preset.presetName != nullptr ? preset.presetName : "";
      mHasExplicitPresetName = true;
      return kKAUNoErr;
    }
    case kKAUPropertyRunIdleTimer:
      RunIdleTimer();
      return kKAUNoErr;
    // Known but read-only properties get their own error, which lets a host tell them from
    // properties that do not exist.
    case kKAUPropertyParameterList:
    case kKAUPropertyParameterInfo:
    case kKAUPropertyParameterValueStrings:
    case kKAUPropertyLatency:
    case kKAUPropertySupportedNumChannels:
    case kKAUPropertyTailTime:
    case kKAUPropertyFactoryPresets:
    case kKAUPropertyCocoaUI:
    case kKAUPropertyComponentDescription:
    case kKAUPropertyPlugInObject: return kKAUErrPropertyNotWritable;
    default: return kKAUErrInvalidProperty;
  }
}

KAUStatus IPlugAU::AUGetParameter(std::uint32_t param, std::uint32_t scope, std::uint32_t elem, double* outValue) {
  (void)elem;
  if (scope != kKAUScopeGlobal) return kKAUErrInvalidScope;
  const IParam* p = GetParam(static_cast<int>(param));
  if (p == nullptr) return kKAUErrInvalidParameter;
  if (outValue == nullptr) return kKAUErrParam;
  *outValue = p->Value();
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUSetParameter(std::uint32_t param, std::uint32_t scope, std::uint32_t elem, double value,
                                  std::uint32_t bufferOffset) {
  (void)elem;
  (void)bufferOffset;
  if (scope != kKAUScopeGlobal) return kKAUErrInvalidScope;
  if (GetParam(static_cast<int>(param)) == nullptr) return kKAUErrInvalidParameter;
  // The value is plain, not normalised, hence false. It is constrained and stored, OnParamChange
  // runs on the calling thread, and the editor follows at the next idle tick.
  SendParameterValueFromAPI(static_cast<int>(param), value, false);
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUReset(std::uint32_t scope, std::uint32_t elem) {
  (void)scope;
  (void)elem;
  OnReset();
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUAddPropertyListener(std::uint32_t prop, KAUPropertyListenerProc proc, void* userData) {
  if (proc == nullptr) return kKAUErrParam;
  // Registering the same listener twice makes it run twice; the removal below erases every
  // matching entry in one call.
  mListeners.push_back({prop, proc, userData});
  return kKAUNoErr;
}

KAUStatus IPlugAU::AURemovePropertyListener(std::uint32_t prop, KAUPropertyListenerProc proc, void* userData) {
  std::erase_if(mListeners,
                [&](const Listener& l) { return l.prop == prop && l.proc == proc && l.userData == userData; });
  // Removing a listener that was not registered also succeeds.
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUAddRenderNotify(KAURenderProc proc, void* refCon) {
  if (proc == nullptr) return kKAUErrParam;
  mRenderNotify.push_back({proc, refCon});
  return kKAUNoErr;
}

KAUStatus IPlugAU::AURemoveRenderNotify(KAURenderProc proc, void* refCon) {
  std::erase_if(mRenderNotify, [&](const RenderNotify& n) { return n.proc == proc && n.refCon == refCon; });
  return kKAUNoErr;
}

KAUStatus IPlugAU::AUScheduleParameters(const KAUParameterEvent* events, std::uint32_t count) {
  if (events == nullptr && count > 0) return kKAUErrParam;
  for (std::uint32_t i = 0; i < count; ++i) {
    const KAUParameterEvent& e = events[i];
    // Events are applied in array order. The first one that fails ends the call, and those before
    // it stay applied.
    if (const KAUStatus status = AUSetParameter(e.parameter, e.scope, e.element, e.value, e.bufferOffset);
        status != kKAUNoErr) {
      return status;
    }
  }
  return kKAUNoErr;
}

KAUStatus IPlugAU::AURender(std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp, std::uint32_t outputBus,
                            std::uint32_t frames, KAUBufferList* ioData) {
  if (!mInitialized) return kKAUErrUninitialized;
  if (outputBus != 0) return kKAUErrInvalidElement;
  // The scratch and silence buffers hold mMaxFramesPerSlice samples for each channel, so a longer
  // slice would run past their end.
  if (frames > mMaxFramesPerSlice) return kKAUErrTooManyFramesToProcess;
  if (ioData == nullptr || ioData->numberBuffers < mOutputChannels) return kKAUErrParam;
  for (std::uint32_t c = 0; c < mOutputChannels; ++c) {
    if (ioData->buffers[c] == nullptr) return kKAUErrParam;
  }
  std::uint32_t flags = ioActionFlags != nullptr ? *ioActionFlags : 0;
  // Without a time stamp, rendering goes on from where the last slice ended.
  const KAUTimeStamp stamp = timeStamp != nullptr ? *timeStamp : KAUTimeStamp{mSampleTime};

  for (const RenderNotify& n : mRenderNotify) {
    // Each callback gets its own copy of the flags, so what one writes there reaches neither the
    // next callback nor the host.
    std::uint32_t pre = flags | kKAURenderPreRender;
    n.proc(n.refCon, &pre, &stamp, outputBus, frames, ioData);
  }

  // The first two inputs start out as silence, so a plug-in without inputs, or with only one,
  // still has zeroed samples to read there.
  sample* inputs[kMaxChannels] = {mSilence.data(), mSilence.data()};
  if (mInputChannels > 0) {
    if (mInputCallback.inputProc == nullptr) return kKAUErrNoConnection;
    KAUBufferList input{mInputChannels, {mInputScratch.data(), mInputScratch.data() + mMaxFramesPerSlice}};
    std::uint32_t pullFlags = 0;
    if (const KAUStatus status = mInputCallback.inputProc(mInputCallback.inputProcRefCon, &pullFlags, &stamp, 0,
                                                          frames, &input);
        status != kKAUNoErr) {
      return status;
    }
    for (std::uint32_t c = 0; c < mInputChannels && c < kMaxChannels; ++c) {
      // The callback may replace the buffer pointers with its own memory, so they are read back
      // from the list; a null one is taken as silence.
      inputs[c] = input.buffers[c] != nullptr ? input.buffers[c] : mSilence.data();
    }
  }

  ITimeInfo time;
  time.mSamplePos = stamp.sampleTime;
  if (mHostCallbacks.beatAndTempoProc != nullptr) {
    double beat = -1.0;
    double tempo = 120.0;
    // The time info keeps its own defaults for beat and tempo unless the host's callback reports
    // success.
    if (mHostCallbacks.beatAndTempoProc(mHostCallbacks.hostUserData, &beat, &tempo) == kKAUNoErr) {
      time.mPPQPos = beat;
      time.mTempo = tempo;
      time.mTransportIsRunning = true;
    }
  }
  SetTimeInfo(time);

  if (mBypassed) {
    const int nFrames = static_cast<int>(frames);
    for (std::uint32_t c = 0; c < mOutputChannels; ++c) {
      // Outputs beyond the last input repeat that input: with one input and two outputs, both
      // outputs carry input 0. With no inputs, the source is the silence buffer.
      const sample* in = inputs[mInputChannels > 0 ? std::min(c, mInputChannels - 1) : 0];
      std::copy(in, in + nFrames, ioData->buffers[c]);
    }
  } else {
    ProcessBlock(inputs, ioData->buffers, static_cast<int>(frames));
  }
  // Remembered for a later call without a time stamp: a slice of 512 frames at position 1024 makes
  // the next one start at 1536.
  mSampleTime = stamp.sampleTime + frames;

  for (const RenderNotify& n : mRenderNotify) {
    std::uint32_t post = flags | kKAURenderPostRender;
    n.proc(n.refCon, &post, &stamp, outputBus, frames, ioData);
  }
  if (ioActionFlags != nullptr) *ioActionFlags = flags;
  return kKAUNoErr;
}

// Binds the method table to FromSelf, so the self pointer given to a looked-up method has to
// satisfy the rule stated there.
KAUMethod IPlugAU::LookupDirect(std::int16_t selector) { return AUMethodTable<&FromSelf>::Lookup(selector); }

}  // namespace iplug
