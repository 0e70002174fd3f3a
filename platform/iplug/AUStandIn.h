#pragma once

// The component interface our host stand-in speaks to a plug-in library: a
// small Audio Unit-like C ABI. A library exports a factory (returning a
// component record whose interface opens, closes and looks up methods), a
// classic entry point, and a view factory named by the cocoa-UI property.
// Parameter values cross it as plain values in double precision.

#include <cstdint>

extern "C" {

typedef std::int32_t KAUStatus;

enum : KAUStatus {
  kKAUNoErr = 0,
  kKAUErrParam = -50,
  kKAUErrUnimplemented = -4,
  kKAUErrInvalidProperty = -10879,
  kKAUErrInvalidParameter = -10878,
  kKAUErrInvalidElement = -10877,
  kKAUErrNoConnection = -10876,
  kKAUErrFailedInitialization = -10875,
  kKAUErrTooManyFramesToProcess = -10874,
  kKAUErrInvalidFile = -10871,
  kKAUErrFormatNotSupported = -10868,
  kKAUErrUninitialized = -10867,
  kKAUErrInvalidScope = -10866,
  kKAUErrPropertyNotWritable = -10865,
  kKAUErrCannotDoInCurrentContext = -10863,
  kKAUErrInvalidPropertyValue = -10851,
};

// Method selectors answered by the component's lookup function.
enum : std::int16_t {
  kKAUInitializeSelect = 1,
  kKAUUninitializeSelect = 2,
  kKAUGetPropertyInfoSelect = 3,
  kKAUGetPropertySelect = 4,
  kKAUSetPropertySelect = 5,
  kKAUGetParameterSelect = 6,
  kKAUSetParameterSelect = 7,
  kKAUResetSelect = 9,
  kKAUAddPropertyListenerSelect = 10,
  kKAURemovePropertyListenerSelect = 11,
  kKAURenderSelect = 14,
  kKAUAddRenderNotifySelect = 15,
  kKAURemoveRenderNotifySelect = 16,
  kKAUScheduleParametersSelect = 17,
};

enum : std::uint32_t { kKAUScopeGlobal = 0, kKAUScopeInput = 1, kKAUScopeOutput = 2 };

// Property identifiers, their data types and directions.
enum : std::uint32_t {
  kKAUPropertyClassInfo = 0,             // KAUClassInfo; get = save, set = restore
  kKAUPropertySampleRate = 2,            // double; set
  kKAUPropertyParameterList = 3,         // uint32_t ids[]; get
  kKAUPropertyParameterInfo = 4,         // KAUParameterInfo, element = parameter id; get
  kKAUPropertyStreamFormat = 8,          // KAUStreamFormat, scope input or output; get, set
  kKAUPropertyLatency = 12,              // double seconds; get
  kKAUPropertySupportedNumChannels = 13, // KAUChannelInfo[]; get
  kKAUPropertyMaximumFramesPerSlice = 14,// uint32_t; get, set
  kKAUPropertyParameterValueStrings = 16,// KAUStringList, element = parameter id; get
  kKAUPropertyTailTime = 20,             // double seconds (infinity for an endless tail); get
  kKAUPropertyBypassEffect = 21,         // uint32_t; get, set
  kKAUPropertySetRenderCallback = 23,    // KAURenderCallback, scope input; set
  kKAUPropertyFactoryPresets = 24,       // KAUPresetList; get
  kKAUPropertyHostCallbacks = 27,        // KAUHostCallbacks; set
  kKAUPropertyCocoaUI = 31,              // KAUCocoaViewInfo; get
  kKAUPropertyPresentPreset = 36,        // KAUPreset; get, set
  kKAUPropertyComponentDescription = 60, // KAUComponentDescription; get
  kKAUPropertyParameterChanged = 61,     // notification only, element = parameter id
  kKAUPropertyPlugInObject = 0x1a45ffe9, // private: void* of the plug-in object; get
  kKAUPropertyRunIdleTimer = 0x1a45fff0, // stand-in of the plug-in's main-thread timer: one tick; set, no data
};

// Render action flags.
enum : std::uint32_t { kKAURenderPreRender = 1u << 2, kKAURenderPostRender = 1u << 3 };

struct KAUTimeStamp {
  double sampleTime;
};

// Planar double buffers; buffers[i] holds frames samples.
struct KAUBufferList {
  std::uint32_t numberBuffers;
  double* buffers[2];
};

typedef KAUStatus (*KAURenderProc)(void* refCon, std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp,
                                   std::uint32_t bus, std::uint32_t frames, KAUBufferList* ioData);

struct KAURenderCallback {
  KAURenderProc inputProc;
  void* inputProcRefCon;
};

// Beat position in quarter notes and tempo in BPM of the current render call;
// a non-zero status means the host has none.
typedef KAUStatus (*KAUBeatAndTempoProc)(void* hostUserData, double* outCurrentBeat, double* outCurrentTempo);

struct KAUHostCallbacks {
  void* hostUserData;
  KAUBeatAndTempoProc beatAndTempoProc;
};

struct KAUStreamFormat {
  double sampleRate;
  std::uint32_t channelsPerFrame;
};

struct KAUChannelInfo {
  std::int16_t inChannels;
  std::int16_t outChannels;
};

struct KAUParameterInfo {
  char name[64];
  double minValue;
  double maxValue;
  double defaultValue;
  std::uint32_t flags;  // kKAUParameterFlag...
  std::uint32_t valueStrings;  // number of value strings (list and on/off parameters)
};

enum : std::uint32_t {
  kKAUParameterFlagIsReadable = 1u << 30,
  kKAUParameterFlagIsWritable = 1u << 31,
  kKAUParameterFlagCanRamp = 1u << 25,
  kKAUParameterFlagIsStepped = 1u << 0,
};

struct KAUStringList {
  std::uint32_t count;
  const char* const* strings;  // owned by the unit, valid until the next call of the same property
};

struct KAUPreset {
  std::int32_t presetNumber;  // negative for a user preset named by the host
  const char* presetName;     // on get: owned by the unit, valid until the next call
};

struct KAUPresetList {
  std::uint32_t count;
  const KAUPreset* presets;  // owned by the unit
};

// The saved state, as a host keeps it in a project.
struct KAUClassInfo {
  std::int32_t version;
  std::uint32_t type;
  std::uint32_t subtype;
  std::uint32_t manufacturer;
  const char* name;
  const std::uint8_t* data;  // on get: owned by the unit, valid until the next get
  std::uint32_t dataSize;
};

struct KAUCocoaViewInfo {
  const char* viewFactoryClassName;  // the name of the exported KAUViewFactory symbol
};

struct KAUComponentDescription {
  std::uint32_t componentType;  // 'aufx' for an effect
  std::uint32_t componentSubType;
  std::uint32_t componentManufacturer;
  std::uint32_t version;
};

typedef void (*KAUPropertyListenerProc)(void* userData, void* unit, std::uint32_t propertyID, std::uint32_t scope,
                                        std::uint32_t element);

struct KAUParameterEvent {
  std::uint32_t parameter;
  std::uint32_t scope;
  std::uint32_t element;
  std::uint32_t bufferOffset;
  double value;
};

// Method signatures; the lookup function returns one of these as KAUMethod,
// and the caller converts it back to the signature of its selector.
typedef void (*KAUMethod)(void);
typedef KAUStatus (*KAUInitializeProc)(void* self);
typedef KAUStatus (*KAUUninitializeProc)(void* self);
typedef KAUStatus (*KAUGetPropertyInfoProc)(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                            std::uint32_t* outDataSize, std::uint8_t* outWritable);
typedef KAUStatus (*KAUGetPropertyProc)(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                        void* outData, std::uint32_t* ioDataSize);
typedef KAUStatus (*KAUSetPropertyProc)(void* self, std::uint32_t prop, std::uint32_t scope, std::uint32_t elem,
                                        const void* data, std::uint32_t dataSize);
typedef KAUStatus (*KAUGetParameterProc)(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                         double* outValue);
typedef KAUStatus (*KAUSetParameterProc)(void* self, std::uint32_t param, std::uint32_t scope, std::uint32_t elem,
                                         double value, std::uint32_t bufferOffset);
typedef KAUStatus (*KAUResetProc)(void* self, std::uint32_t scope, std::uint32_t elem);
typedef KAUStatus (*KAUAddPropertyListenerProc)(void* self, std::uint32_t prop, KAUPropertyListenerProc proc,
                                                void* userData);
typedef KAUStatus (*KAURemovePropertyListenerProc)(void* self, std::uint32_t prop, KAUPropertyListenerProc proc,
                                                   void* userData);
typedef KAUStatus (*KAURenderMethodProc)(void* self, std::uint32_t* ioActionFlags, const KAUTimeStamp* timeStamp,
                                         std::uint32_t outputBus, std::uint32_t frames, KAUBufferList* ioData);
typedef KAUStatus (*KAUAddRenderNotifyProc)(void* self, KAURenderProc proc, void* refCon);
typedef KAUStatus (*KAURemoveRenderNotifyProc)(void* self, KAURenderProc proc, void* refCon);
typedef KAUStatus (*KAUScheduleParametersProc)(void* self, const KAUParameterEvent* events, std::uint32_t count);

// The first words of a component record, as the factory returns it.
struct KAUComponentInterface {
  KAUStatus (*Open)(void* self, void* componentInstance);
  KAUStatus (*Close)(void* self);
  KAUMethod (*Lookup)(std::int16_t selector);
  void* reserved;
};

// The exported factory: `KAUComponentInterface* <Name>_Factory(void)`; the
// record it returns is opened, used and closed through its interface.
typedef KAUComponentInterface* (*KAUFactoryProc)(void);

// The classic entry point: `KAUStatus <Name>_Entry(KAUComponentParameters*, void* storage)`.
// Open creates an instance and writes it to *instanceResult; Close destroys
// storage; Lookup writes the method of `selector` to *methodResult, to be
// called with the storage as self.
enum : std::int16_t { kKAUComponentOpenSelect = -1, kKAUComponentCloseSelect = -2, kKAUComponentLookupSelect = -3 };
struct KAUComponentParameters {
  std::int16_t what;
  std::int16_t selector;    // for lookup
  void* componentInstance;  // for open
  void** instanceResult;    // open: the new instance (the storage of later calls)
  KAUMethod* methodResult;  // lookup: the method, or null for an unknown selector
};
typedef KAUStatus (*KAUEntryProc)(KAUComponentParameters* params, void* storage);

// What the window system lets a host do with an editor view (the NSView side
// of AppKit): place it in a window or take it out, turn the main run loop that
// fires the view's timers, read back what the view shows, and stand in for the
// user's mouse over it. A view factory returns a KAUNativeView*.
struct KAUNativeWindow {
  double backingScale;  // device pixels per point
  double originX;       // the view's top-left corner on the screen
  double originY;
};

// A mouse event as the window system hands it to the view under the pointer
// (NSEvent's mouseDown, mouseUp, mouseDragged, rightMouseDown, scrollWheel).
enum : std::uint32_t {
  kKAUMouseDown = 0,
  kKAUMouseUp = 1,
  kKAUMouseDragged = 2,
  kKAURightMouseDown = 3,
  kKAUScrollWheel = 4,
};
enum : std::uint32_t { kKAUModShift = 1u << 0, kKAUModControl = 1u << 1, kKAUModOption = 1u << 2, kKAUModCommand = 1u << 3 };

struct KAUNativeMouseEvent {
  std::uint32_t kind;
  double x;            // in the view's points, from its top-left corner
  double y;
  double deltaX;       // dragged: the pointer's move since the last event
  double deltaY;       // dragged: likewise; scroll wheel: the wheel's turn
  std::int32_t clickCount;
  std::uint32_t modifiers;  // kKAUMod...
};

// Takes the next piece of a stream of bytes; returns 0 when it cannot.
typedef int (*KAUWriteProc)(void* context, const unsigned char* data, unsigned int length);

struct KAUNativeView {
  std::uint32_t version;  // 0
  void* object;           // the framework's own view object
  // window null: the view leaves its window.
  void (*moveToWindow)(KAUNativeView* view, const KAUNativeWindow* window);
  // Moves the main run loop on by so many seconds, firing the timers that fall due.
  void (*runMainLoop)(KAUNativeView* view, double seconds);
  int (*hasFrameTimer)(const KAUNativeView* view);
  // Frames the view was asked to render so far.
  std::uint64_t (*renderTicks)(const KAUNativeView* view);
  // The view's current picture as PNG bytes, handed to `write` piece by piece
  // (it returns 0 when it cannot take them); 0 on failure. The host owns the
  // file the bytes go to.
  int (*writeSnapshotPNG)(const KAUNativeView* view, KAUWriteProc write, void* context);
  // Delivers a mouse event to a view in a window, on the main thread.
  void (*mouseEvent)(KAUNativeView* view, const KAUNativeMouseEvent* event);
};

// The exported view factory named by kKAUPropertyCocoaUI. The view, a
// KAUNativeView, belongs to the unit; closing it hands it back.
struct KAUViewFactory {
  std::uint32_t interfaceVersion;
  const char* (*description)(void);
  void* (*uiViewForAudioUnit)(void* unitSelf, KAUGetPropertyProc getProperty, double preferredWidth,
                              double preferredHeight);
  void (*closeView)(void* unitSelf, KAUGetPropertyProc getProperty, void* view);
};

}  // extern "C"
