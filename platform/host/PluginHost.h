#pragma once

// The host stand-in: loads a plug-in library, opens its component through the
// exported factory (or the classic entry point), and drives it the way an
// Audio Unit host does: stream formats, initialisation, parameters, reset,
// render calls with tempo and beat position, state save and restore, factory
// presets and the editor view.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AUStandIn.h"
#include "OutputFile.h"

namespace kadrune_host {

// A loaded plug-in library; unloaded when destroyed (after its units).
class PluginLibrary {
 public:
  // name is the component's entry prefix, e.g. "Vrindles" for Vrindles_Factory.
  static std::unique_ptr<PluginLibrary> Load(const std::string& path, const std::string& name, std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  KAUFactoryProc Factory() const { return mFactory; }
  KAUEntryProc Entry() const { return mEntry; }
  // A symbol of the library, or null.
  void* Symbol(const char* name) const;

 private:
  PluginLibrary() = default;
  void* mHandle = nullptr;
  KAUFactoryProc mFactory = nullptr;
  KAUEntryProc mEntry = nullptr;
};

struct ParameterInfo {
  std::uint32_t id = 0;
  std::string name;
  double min = 0.0;
  double max = 1.0;
  double def = 0.0;
  bool stepped = false;
  std::vector<std::string> valueStrings;
};

// The saved state as the host keeps it in a project.
struct SavedState {
  std::int32_t version = 0;
  std::uint32_t type = 0, subtype = 0, manufacturer = 0;
  std::string name;
  std::vector<std::uint8_t> data;
  bool hasData = false;
};

// One opened component instance.
class HostedUnit {
 public:
  enum class Route { kFactory, kEntry };

  static std::unique_ptr<HostedUnit> Open(const PluginLibrary& library, Route route, std::string& error);
  ~HostedUnit();
  HostedUnit(const HostedUnit&) = delete;
  HostedUnit& operator=(const HostedUnit&) = delete;

  // Before Initialize.
  KAUStatus SetSampleRate(double sampleRate);
  KAUStatus SetChannels(std::uint32_t inputs, std::uint32_t outputs);
  KAUStatus SetMaximumFrames(std::uint32_t frames);
  KAUStatus Initialize();
  KAUStatus Uninitialize();
  KAUStatus Reset();
  KAUStatus SetBypass(bool bypass);

  KAUComponentDescription Description() const;
  std::vector<ParameterInfo> Parameters() const;
  KAUStatus SetParameter(std::uint32_t id, double value);
  double GetParameter(std::uint32_t id) const;
  KAUStatus ScheduleParameters(const std::vector<KAUParameterEvent>& events);
  double TailSeconds() const;
  double LatencySeconds() const;

  std::vector<std::string> FactoryPresets() const;
  KAUStatus RecallPreset(int number);
  // -1 when no factory preset has the name.
  int FindPreset(const std::string& name) const;
  KAUPreset PresentPreset(std::string& nameOut) const;

  KAUStatus SaveState(SavedState& state) const;
  KAUStatus RestoreState(const SavedState& state);

  // One render call. The input pointers are read for `frames` samples (the
  // second only with two input channels); beat < 0 or !hasTime gives the
  // plug-in no host time.
  struct TimeInfo {
    bool hasTime = true;
    double beat = 0.0;
    double tempo = 120.0;
  };
  KAUStatus Render(const double* inL, const double* inR, double* outL, double* outR, std::uint32_t frames,
                   const TimeInfo& time);

  // The plug-in's main-thread timer (20 ms in a real host's run loop).
  KAUStatus RunIdleTimer();

  // The editor through the view factory named by the unit; null when none.
  void* OpenEditor(double preferredWidth = 0.0, double preferredHeight = 0.0);
  void CloseEditor(void* view);

  // Property notifications the unit sent, in order: (property, element).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> TakeNotifications();
  void ListenTo(std::uint32_t propertyID);

  void* Self() const { return mSelf; }
  KAUGetPropertyProc GetPropertyMethod() const { return mGetProperty; }
  KAUStatus GetPropertyRaw(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, void* data,
                           std::uint32_t* size) const;
  KAUStatus SetPropertyRaw(std::uint32_t prop, std::uint32_t scope, std::uint32_t elem, const void* data,
                           std::uint32_t size);

 private:
  HostedUnit() = default;
  bool BindMethods(std::string& error);
  KAUMethod LookupSelector(std::int16_t selector) const;

  static KAUStatus InputProc(void* refCon, std::uint32_t* flags, const KAUTimeStamp* ts, std::uint32_t bus,
                             std::uint32_t frames, KAUBufferList* io);
  static KAUStatus BeatAndTempoProc(void* userData, double* beat, double* tempo);
  static void ListenerProc(void* userData, void* unit, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem);

  const PluginLibrary* mLibrary = nullptr;
  Route mRoute = Route::kFactory;
  KAUComponentInterface* mInterface = nullptr;
  void* mSelf = nullptr;
  KAUInitializeProc mInitialize = nullptr;
  KAUUninitializeProc mUninitialize = nullptr;
  KAUGetPropertyProc mGetProperty = nullptr;
  KAUSetPropertyProc mSetProperty = nullptr;
  KAUGetParameterProc mGetParameter = nullptr;
  KAUSetParameterProc mSetParameter = nullptr;
  KAUResetProc mReset = nullptr;
  KAUAddPropertyListenerProc mAddListener = nullptr;
  KAURemovePropertyListenerProc mRemoveListener = nullptr;
  KAURenderMethodProc mRender = nullptr;
  KAUScheduleParametersProc mSchedule = nullptr;
  std::vector<std::uint32_t> mListening;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> mNotifications;
  std::uint32_t mInputChannels = 2;
  // The current render call's input and time, read by the callbacks.
  const double* mPullL = nullptr;
  const double* mPullR = nullptr;
  TimeInfo mTime;
  double mSampleTime = 0.0;
};

// A host window showing an editor view (the KAUNativeView a view factory
// returns): placing the view in it starts the view's frame timer, and the
// host's main run loop turns while it is open. Destroying it takes the view
// out of the window, which stops the timer.
class EditorWindow {
 public:
  EditorWindow(void* view, double backingScale = 1.0, double originX = 0.0, double originY = 0.0);
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  // Takes the view out of the window (also done by the destructor).
  void Close();
  void RunMainLoop(double seconds);
  bool FrameTimerRunning() const;
  std::uint64_t RenderTicks() const;
  // Writes the view's picture as a PNG into `out`, which the caller commits.
  // Returns an empty string on success, else a one-line reason.
  std::string Snapshot(kadrune_platform::ReplacementFile& out) const;
  // The same into a file that replaces `pngPath` only once it is complete.
  std::string Snapshot(const std::string& pngPath) const;
  // The user's mouse over the view (ignored while the view is out of the window).
  void Mouse(const KAUNativeMouseEvent& event);

 private:
  KAUNativeView* mView = nullptr;
  bool mShown = false;
};

}  // namespace kadrune_host
