/*
 * Loads a plug-in library, opens one component instance from it and drives that instance through
 * method pointers fetched once at opening. Two routes lead to the instance, an interface from the
 * factory or the classic entry call, and after binding they share the same calls. Settings,
 * parameters, presets and state mostly travel as property reads and writes addressed by scope and
 * element. During a render the unit calls back into the host object for its input and its beat and
 * tempo, so that object holds the block's pointers and time while the call runs. The editor window
 * works separately, on the view pointer the unit's view factory returned.
 */
#include "PluginHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kadrune_host {

// Either export is enough to load; whether the one a given route needs is present is checked in
// HostedUnit::Open. RTLD_NOW makes unresolved functions fail here, with a message, and not at a
// later call.
std::unique_ptr<PluginLibrary> PluginLibrary::Load(const std::string& path, const std::string& name,
                                                   std::string& error) {
  // RTLD_LOCAL: the library's symbols stay its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, and appending a null char pointer to a string is undefined, hence
    // the fallback text.
    const char* why = dlerror();
    error = "cannot load '" + path + "': " + (why != nullptr ? why : "unknown error");
    return nullptr;
  }
  std::unique_ptr<PluginLibrary> library(new PluginLibrary());
  // From here the object owns the handle, so the early return below for missing exports also
  // unloads the library through the destructor.
  library->mHandle = handle;
  const std::string factoryName = name + "_Factory";
  const std::string entryName = name + "_Entry";
  library->mFactory = reinterpret_cast<KAUFactoryProc>(dlsym(handle, factoryName.c_str()));
  library->mEntry = reinterpret_cast<KAUEntryProc>(dlsym(handle, entryName.c_str()));
  if (library->mFactory == nullptr && library->mEntry == nullptr) {
    error = "'" + path + "' exports neither " + factoryName + " nor " + entryName;
    return nullptr;
  }
  return library;
}

PluginLibrary::~PluginLibrary() {
  if (mHandle != nullptr) dlclose(mHandle);
}

// The null check matters because some systems define RTLD_DEFAULT as a null handle, and dlsym
// would then search the whole process and not this library.
void* PluginLibrary::Symbol(const char* name) const { return mHandle != nullptr ? dlsym(mHandle, name) : nullptr; }

// Asks the opened instance for the method behind a selector. On the entry route the question is
// itself a component call: the plug-in writes the answer through the last field of the parameter
// block. mSelf must be set first, since that call is addressed to it.
KAUMethod HostedUnit::LookupSelector(std::int16_t selector) const {
  if (mRoute == Route::kFactory) return mInterface->Lookup(selector);
  KAUMethod method = nullptr;
  KAUComponentParameters params{kKAUComponentLookupSelect, selector, nullptr, nullptr, &method};
  if (mLibrary->Entry()(&params, mSelf) != kKAUNoErr) return nullptr;
  return method;
}

// All eleven methods must be found. That lets the other members call these pointers without null
// checks. The casts give each generic method pointer its real signature, so a selector and its
// type have to be changed together.
bool HostedUnit::BindMethods(std::string& error) {
  mInitialize = reinterpret_cast<KAUInitializeProc>(LookupSelector(kKAUInitializeSelect));
  mUninitialize = reinterpret_cast<KAUUninitializeProc>(LookupSelector(kKAUUninitializeSelect));
  mGetProperty = reinterpret_cast<KAUGetPropertyProc>(LookupSelector(kKAUGetPropertySelect));
  mSetProperty = reinterpret_cast<KAUSetPropertyProc>(LookupSelector(kKAUSetPropertySelect));
  mGetParameter = reinterpret_cast<KAUGetParameterProc>(LookupSelector(kKAUGetParameterSelect));
  mSetParameter = reinterpret_cast<KAUSetParameterProc>(LookupSelector(kKAUSetParameterSelect));
  mReset = reinterpret_cast<KAUResetProc>(LookupSelector(kKAUResetSelect));
  mAddListener = reinterpret_cast<KAUAddPropertyListenerProc>(LookupSelector(kKAUAddPropertyListenerSelect));
  mRemoveListener = reinterpret_cast<KAURemovePropertyListenerProc>(LookupSelector(kKAURemovePropertyListenerSelect));
  mRender = reinterpret_cast<KAURenderMethodProc>(LookupSelector(kKAURenderSelect));
  mSchedule = reinterpret_cast<KAUScheduleParametersProc>(LookupSelector(kKAUScheduleParametersSelect));
  if (mInitialize == nullptr || mUninitialize == nullptr || mGetProperty == nullptr || mSetProperty == nullptr ||
      mGetParameter == nullptr || mSetParameter == nullptr || mReset == nullptr || mAddListener == nullptr ||
      mRemoveListener == nullptr || mRender == nullptr || mSchedule == nullptr) {
    error = "the component does not answer every method";
    return false;
  }
  return true;
}

// mSelf is set only once the component has opened, and the destructor uses it to decide whether
// there is anything to close. The unit lives on the heap and cannot be copied, so its address
// stays good as the context pointer handed to the callbacks.
std::unique_ptr<HostedUnit> HostedUnit::Open(const PluginLibrary& library, Route route, std::string& error) {
  std::unique_ptr<HostedUnit> unit(new HostedUnit());
  unit->mLibrary = &library;
  unit->mRoute = route;
  if (route == Route::kFactory) {
    if (library.Factory() == nullptr) {
      error = "the library has no component factory";
      return nullptr;
    }
    unit->mInterface = library.Factory()();
    if (unit->mInterface == nullptr) {
      error = "the component factory returned nothing";
      return nullptr;
    }
    if (const KAUStatus status = unit->mInterface->Open(unit->mInterface, unit.get()); status != kKAUNoErr) {
      // mSelf is still null on this path, so the destructor would not close the interface; it has
      // to be done here.
      unit->mInterface->Close(unit->mInterface);
      unit->mInterface = nullptr;
      error = "the component did not open (status " + std::to_string(status) + ")";
      return nullptr;
    }
    unit->mSelf = unit->mInterface;
  } else {
    if (library.Entry() == nullptr) {
      error = "the library has no component entry";
      return nullptr;
    }
    void* instance = nullptr;
    KAUComponentParameters params{kKAUComponentOpenSelect, 0, unit.get(), &instance, nullptr};
    if (const KAUStatus status = library.Entry()(&params, nullptr); status != kKAUNoErr || instance == nullptr) {
      error = "the component did not open (status " + std::to_string(status) + ")";
      return nullptr;
    }
    unit->mSelf = instance;
  }
  // If binding fails, mSelf is already set, so dropping the unit closes the component again.
  if (!unit->BindMethods(error)) return nullptr;
  // Both callbacks are registered before the caller receives the unit, so input and host time are
  // connected before it can initialise or render.
  const KAURenderCallback input{&InputProc, unit.get()};
  unit->SetPropertyRaw(kKAUPropertySetRenderCallback, kKAUScopeInput, 0, &input, sizeof input);
  const KAUHostCallbacks host{unit.get(), &BeatAndTempoProc};
  unit->SetPropertyRaw(kKAUPropertyHostCallbacks, kKAUScopeGlobal, 0, &host, sizeof host);
  return unit;
}

// Listeners go first, while the instance is still open, because they were registered with this
// object's address. The check on mRemoveListener covers a unit whose binding failed. The library
// must still be loaded here, as both ways of closing run its code.
HostedUnit::~HostedUnit() {
  if (mSelf == nullptr) return;
  if (mRemoveListener != nullptr) {
    for (std::uint32_t prop : mListening) mRemoveListener(mSelf, prop, &ListenerProc, this);
  }
  if (mRoute == Route::kFactory) {
    mInterface->Close(mInterface);
  } else {
    KAUComponentParameters params{kKAUComponentCloseSelect, 0, nullptr, nullptr, nullptr};
    mLibrary->Entry()(&params, mSelf);
  }
}

KAUStatus HostedUnit::GetPropertyRaw(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, void* data,
                                     std::uint32_t* size) const {
  return mGetProperty(mSelf, prop, scope, elem, data, size);
}

KAUStatus HostedUnit::SetPropertyRaw(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, const void* data,
                                     std::uint32_t size) {
  return mSetProperty(mSelf, prop, scope, elem, data, size);
}

KAUStatus HostedUnit::SetSampleRate(double sampleRate) {
  return SetPropertyRaw(kKAUPropertySampleRate, kKAUScopeGlobal, 0, &sampleRate, sizeof sampleRate);
}

// A stream format carries a rate as well as a channel count, so the unit's current rate is read
// and put back in both formats. A rate chosen with SetSampleRate should therefore be set before
// this call.
KAUStatus HostedUnit::SetChannels(std::uint32_t inputs, std::uint32_t outputs) {
  double rate = 0.0;
  std::uint32_t size = sizeof rate;
  if (const KAUStatus s = GetPropertyRaw(kKAUPropertySampleRate, kKAUScopeGlobal, 0, &rate, &size); s != kKAUNoErr) {
    return s;
  }
  const KAUStreamFormat in{rate, inputs};
  const KAUStreamFormat out{rate, outputs};
  if (const KAUStatus s = SetPropertyRaw(kKAUPropertyStreamFormat, kKAUScopeInput, 0, &in, sizeof in);
      s != kKAUNoErr) {
    return s;
  }
  // Recorded once the input side is accepted, even if the output format is then refused. Render
  // uses it to decide whether the right input is passed on.
  mInputChannels = inputs;
  return SetPropertyRaw(kKAUPropertyStreamFormat, kKAUScopeOutput, 0, &out, sizeof out);
}

KAUStatus HostedUnit::SetMaximumFrames(std::uint32_t frames) {
  return SetPropertyRaw(kKAUPropertyMaximumFramesPerSlice, kKAUScopeGlobal, 0, &frames, sizeof frames);
}

KAUStatus HostedUnit::Initialize() { return mInitialize(mSelf); }
KAUStatus HostedUnit::Uninitialize() { return mUninitialize(mSelf); }
KAUStatus HostedUnit::Reset() { return mReset(mSelf, kKAUScopeGlobal, 0); }

KAUStatus HostedUnit::SetBypass(bool bypass) {
  const std::uint32_t v = bypass ? 1 : 0;
  return SetPropertyRaw(kKAUPropertyBypassEffect, kKAUScopeGlobal, 0, &v, sizeof v);
}

KAUComponentDescription HostedUnit::Description() const {
  KAUComponentDescription desc{};
  std::uint32_t size = sizeof desc;
  GetPropertyRaw(kKAUPropertyComponentDescription, kKAUScopeGlobal, 0, &desc, &size);
  return desc;
}

// The list is read in two calls: the first, with no buffer, gives the size in bytes, and the
// second fills the ids. A size of 108, for example, makes room for 27 ids. A parameter whose info
// cannot be read is left out, so callers should use the id field and not the position in the
// result.
std::vector<ParameterInfo> HostedUnit::Parameters() const {
  std::vector<ParameterInfo> params;
  std::uint32_t size = 0;
  if (GetPropertyRaw(kKAUPropertyParameterList, kKAUScopeGlobal, 0, nullptr, &size) != kKAUNoErr) return params;
  std::vector<std::uint32_t> ids(size / sizeof(std::uint32_t));
  if (GetPropertyRaw(kKAUPropertyParameterList, kKAUScopeGlobal, 0, ids.data(), &size) != kKAUNoErr) return params;
  for (std::uint32_t id : ids) {
    KAUParameterInfo info{};
    std::uint32_t infoSize = sizeof info;
    if (GetPropertyRaw(kKAUPropertyParameterInfo, kKAUScopeGlobal, id, &info, &infoSize) != kKAUNoErr) continue;
    ParameterInfo p;
    p.id = id;
    // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
    // still read correctly.
    p.name.assign(info.name, strnlen(info.name, sizeof info.name));
    p.min = info.minValue;
    p.max = info.maxValue;
    p.def = info.defaultValue;
    p.stepped = (info.flags & kKAUParameterFlagIsStepped) != 0;
    if (info.valueStrings > 0) {
      KAUStringList list{};
      std::uint32_t listSize = sizeof list;
      // If the texts cannot be fetched, the parameter is kept with an empty valueStrings.
      if (GetPropertyRaw(kKAUPropertyParameterValueStrings, kKAUScopeGlobal, id, &list, &listSize) == kKAUNoErr) {
        for (std::uint32_t i = 0; i < list.count; ++i) p.valueStrings.emplace_back(list.strings[i]);
      }
    }
    params.push_back(std::move(p));
  }
  return params;
}

KAUStatus HostedUnit::SetParameter(std::uint32_t id, double value) {
  return mSetParameter(mSelf, id, kKAUScopeGlobal, 0, value, 0);
}

double HostedUnit::GetParameter(std::uint32_t id) const {
  // The result stays NaN when the unit writes no value, which keeps a failed read apart from a
  // real 0.
  double v = std::numeric_limits<double>::quiet_NaN();
  mGetParameter(mSelf, id, kKAUScopeGlobal, 0, &v);
  return v;
}

KAUStatus HostedUnit::ScheduleParameters(const std::vector<KAUParameterEvent>& events) {
  return mSchedule(mSelf, events.data(), static_cast<std::uint32_t>(events.size()));
}

// Gives 0 if the unit does not answer, so a caller cannot tell that from a unit that reports no
// tail.
double HostedUnit::TailSeconds() const {
  double v = 0.0;
  std::uint32_t size = sizeof v;
  GetPropertyRaw(kKAUPropertyTailTime, kKAUScopeGlobal, 0, &v, &size);
  return v;
}

double HostedUnit::LatencySeconds() const {
  double v = 0.0;
  std::uint32_t size = sizeof v;
  GetPropertyRaw(kKAUPropertyLatency, kKAUScopeGlobal, 0, &v, &size);
  return v;
}

std::vector<std::string> HostedUnit::FactoryPresets() const {
  std::vector<std::string> names;
  KAUPresetList list{};
  std::uint32_t size = sizeof list;
  if (GetPropertyRaw(kKAUPropertyFactoryPresets, kKAUScopeGlobal, 0, &list, &size) != kKAUNoErr) return names;
  for (std::uint32_t i = 0; i < list.count; ++i) names.emplace_back(list.presets[i].presetName);
  return names;
}

// The match is exact, including case. With duplicate names the first one wins, and the result is
// the position in the list.
int HostedUnit::FindPreset(const std::string& name) const {
  const std::vector<std::string> names = FactoryPresets();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

KAUStatus HostedUnit::RecallPreset(int number) {
  const KAUPreset preset{number, nullptr};
  return SetPropertyRaw(kKAUPropertyPresentPreset, kKAUScopeGlobal, 0, &preset, sizeof preset);
}

KAUPreset HostedUnit::PresentPreset(std::string& nameOut) const {
  // The number -1 and an empty name are what the caller gets if the unit does not answer.
  KAUPreset preset{-1, nullptr};
  std::uint32_t size = sizeof preset;
  GetPropertyRaw(kKAUPropertyPresentPreset, kKAUScopeGlobal, 0, &preset, &size);
  nameOut = preset.presetName != nullptr ? preset.presetName : "";
  return preset;
}

// Copies the text and bytes into the SavedState, so it does not depend on the unit's pointers
// afterwards. On failure the state is left as it was.
KAUStatus HostedUnit::SaveState(SavedState& state) const {
  KAUClassInfo info{};
  std::uint32_t size = sizeof info;
  if (const KAUStatus s = GetPropertyRaw(kKAUPropertyClassInfo, kKAUScopeGlobal, 0, &info, &size); s != kKAUNoErr) {
    return s;
  }
  state.version = info.version;
  state.type = info.type;
  state.subtype = info.subtype;
  state.manufacturer = info.manufacturer;
  state.name = info.name != nullptr ? info.name : "";
  // An empty vector looks the same for a null pointer and for a block of zero bytes; this flag
  // keeps them apart.
  state.hasData = info.data != nullptr;
  state.data.assign(info.data, info.data + (info.data != nullptr ? info.dataSize : 0));
  return kKAUNoErr;
}

KAUStatus HostedUnit::RestoreState(const SavedState& state) {
  // The size field has 32 bits. Without this check a block of 4294967296 bytes would be passed on
  // as size 0.
  if (state.data.size() > std::numeric_limits<std::uint32_t>::max()) return kKAUErrInvalidPropertyValue;
  // The name and data pointers borrow from the caller's state, which must stay unchanged during
  // the call.
  const KAUClassInfo info{state.version,
                          state.type,
                          state.subtype,
                          state.manufacturer,
                          state.name.c_str(),
                          state.hasData ? state.data.data() : nullptr,
                          static_cast<std::uint32_t>(state.hasData ? state.data.size() : 0)};
  return SetPropertyRaw(kKAUPropertyClassInfo, kKAUScopeGlobal, 0, &info, sizeof info);
}

// The unit calls this to fetch input while Render is running. Each call copies from the start of
// the block, so a second pull in the same render gets the same samples again. A missing source is
// filled with silence, and buffers past the second are left untouched.
KAUStatus HostedUnit::InputProc(void* refCon, std::uint32_t* flags, const KAUTimeStamp* ts, std::uint32_t bus,
                                std::uint32_t frames, KAUBufferList* io) {
  (void)flags;
  (void)ts;
  (void)bus;
  auto* unit = static_cast<HostedUnit*>(refCon);
  if (io == nullptr) return kKAUErrParam;
  for (std::uint32_t c = 0; c < io->numberBuffers && c < 2; ++c) {
    const double* src = c == 0 ? unit->mPullL : unit->mPullR;
    if (io->buffers[c] == nullptr) continue;
    if (src == nullptr) {
      std::fill(io->buffers[c], io->buffers[c] + frames, 0.0);
    } else {
      std::copy(src, src + frames, io->buffers[c]);
    }
  }
  return kKAUNoErr;
}

// Returns an error and writes nothing when the block has no host time. The unit may pass null for
// a value it does not want.
KAUStatus HostedUnit::BeatAndTempoProc(void* userData, double* beat, double* tempo) {
  const auto* unit = static_cast<const HostedUnit*>(userData);
  if (!unit->mTime.hasTime) return kKAUErrCannotDoInCurrentContext;
  if (beat != nullptr) *beat = unit->mTime.beat;
  if (tempo != nullptr) *tempo = unit->mTime.tempo;
  return kKAUNoErr;
}

// Input and time are parked in members first, because mRender calls back for them before it
// returns.
KAUStatus HostedUnit::Render(const double* inL, const double* inR, double* outL, double* outR,
                             std::uint32_t frames, const TimeInfo& time) {
  mPullL = inL;
  // With one input channel the right pointer is dropped, so a unit that still asks for a second
  // buffer gets zeros.
  mPullR = mInputChannels >= 2 ? inR : nullptr;
  mTime = time;
  KAUBufferList out{2, {outL, outR}};
  std::uint32_t flags = 0;
  const KAUTimeStamp stamp{mSampleTime};
  const KAUStatus status = mRender(mSelf, &flags, &stamp, 0, frames, &out);
  // The position advances even when the render fails, and Reset does not rewind it. Three calls of
  // 512 frames are stamped 0, 512 and 1024.
  mSampleTime += frames;
  // The caller's buffers are only lent for this call; clearing the pointers makes a later pull
  // read silence and not stale memory.
  mPullL = mPullR = nullptr;
  return status;
}

KAUStatus HostedUnit::RunIdleTimer() { return SetPropertyRaw(kKAUPropertyRunIdleTimer, kKAUScopeGlobal, 0, nullptr, 0); }

// The unit names its view factory, and that name is looked up as a symbol in the same library.
// Null comes back if any step is missing. The returned view belongs with CloseEditor, which finds
// the factory afresh and keeps no record of open views.
void* HostedUnit::OpenEditor(double preferredWidth, double preferredHeight) {
  KAUCocoaViewInfo info{};
  std::uint32_t size = sizeof info;
  if (GetPropertyRaw(kKAUPropertyCocoaUI, kKAUScopeGlobal, 0, &info, &size) != kKAUNoErr ||
      info.viewFactoryClassName == nullptr) {
    return nullptr;
  }
  const auto* factory = static_cast<const KAUViewFactory*>(mLibrary->Symbol(info.viewFactoryClassName));
  if (factory == nullptr || factory->uiViewForAudioUnit == nullptr) return nullptr;
  return factory->uiViewForAudioUnit(mSelf, mGetProperty, preferredWidth, preferredHeight);
}

void HostedUnit::CloseEditor(void* view) {
  KAUCocoaViewInfo info{};
  std::uint32_t size = sizeof info;
  if (GetPropertyRaw(kKAUPropertyCocoaUI, kKAUScopeGlobal, 0, &info, &size) != kKAUNoErr ||
      info.viewFactoryClassName == nullptr) {
    return;
  }
  const auto* factory = static_cast<const KAUViewFactory*>(mLibrary->Symbol(info.viewFactoryClassName));
  if (factory != nullptr && factory->closeView != nullptr) factory->closeView(mSelf, mGetProperty, view);
}

// Only queues the property and element; nothing is handled until TakeNotifications collects them.
void HostedUnit::ListenerProc(void* userData, void* unit, std::uint32_t prop, std::uint32_t scope,
                              std::uint32_t elem) {
  (void)unit;
  (void)scope;
  static_cast<HostedUnit*>(userData)->mNotifications.emplace_back(prop, elem);
}

// A repeated request is ignored and a refused one is not recorded, so the destructor removes each
// registration exactly once.
void HostedUnit::ListenTo(std::uint32_t propertyID) {
  if (std::find(mListening.begin(), mListening.end(), propertyID) != mListening.end()) return;
  if (mAddListener(mSelf, propertyID, &ListenerProc, this) == kKAUNoErr) mListening.push_back(propertyID);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> HostedUnit::TakeNotifications() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> taken;
  // Swapping hands over the queue and leaves it empty, so each notification is delivered once.
  taken.swap(mNotifications);
  return taken;
}

// The view is not owned. It must stay valid until Close or the destructor has run, because both
// may still call it. A null view gives a window that does nothing.
EditorWindow::EditorWindow(void* view, double backingScale, double originX, double originY)
    : mView(static_cast<KAUNativeView*>(view)) {
  if (mView == nullptr || mView->moveToWindow == nullptr) return;
  const KAUNativeWindow window{backingScale, originX, originY};
  mView->moveToWindow(mView, &window);
  mShown = true;
}

EditorWindow::~EditorWindow() { Close(); }

void EditorWindow::Close() {
  if (!mShown) return;
  // Cleared before the call, so a second Close, such as the destructor's after an explicit one,
  // does nothing.
  mShown = false;
  mView->moveToWindow(mView, nullptr);
}

// Depends only on the view and not on mShown, so the loop can still be run after Close, for
// instance to see that the timer has stopped.
void EditorWindow::RunMainLoop(double seconds) {
  if (mView != nullptr && mView->runMainLoop != nullptr) mView->runMainLoop(mView, seconds);
}

bool EditorWindow::FrameTimerRunning() const {
  return mView != nullptr && mView->hasFrameTimer != nullptr && mView->hasFrameTimer(mView) != 0;
}

std::uint64_t EditorWindow::RenderTicks() const {
  return mView != nullptr && mView->renderTicks != nullptr ? mView->renderTicks(mView) : 0;
}

void EditorWindow::Mouse(const KAUNativeMouseEvent& event) {
  if (mShown && mView->mouseEvent != nullptr) mView->mouseEvent(mView, &event);
}

namespace {
struct SnapshotSink {
  kadrune_platform::ReplacementFile* out;
  std::string error;
};

// Receives the PNG piece by piece. It returns 1 while writing succeeds and 0 from the first
// failure on; the first reason is kept and later pieces are not written.
int WriteSnapshotPiece(void* context, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<SnapshotSink*>(context);
  if (sink->error.empty()) sink->error = sink->out->WriteAll(data, length);
  return sink->error.empty() ? 1 : 0;
}
}  // namespace

std::string EditorWindow::Snapshot(kadrune_platform::ReplacementFile& out) const {
  const std::string cannot = "cannot write '" + out.Path() + "': ";
  if (mView == nullptr || mView->writeSnapshotPNG == nullptr) return cannot + "the editor view gives no picture";
  SnapshotSink sink{&out, {}};
  const bool made = mView->writeSnapshotPNG(mView, &WriteSnapshotPiece, &sink) != 0;
  // A write error is reported ahead of the general message, since it tells the actual cause.
  if (!sink.error.empty()) return sink.error;
  return made ? std::string() : cannot + "the editor view could not make its picture";
}

std::string EditorWindow::Snapshot(const std::string& pngPath) const {
  kadrune_platform::ReplacementFile out;
  if (std::string err = out.Create(pngPath); !err.empty()) return err;
  // A failed picture returns before Commit, so an existing file at pngPath is not replaced by a
  // partial one.
  if (std::string err = Snapshot(out); !err.empty()) return err;
  return out.Commit();
}

}  // namespace kadrune_host
