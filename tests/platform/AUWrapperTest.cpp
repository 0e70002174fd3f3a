/*
 * Drives the plug-in the way an Audio Unit host does: open a component record, fetch procs by
 * selector, set properties, initialise, reset, render and close. Unit holds one record and also
 * plays the host, since its own address is the context for the input and host callbacks, so a test
 * steers audio, tempo and beat by changing its fields. Results are checked from both ends, through
 * properties and status codes and directly on the plug-in object. Formats have to be set before
 * initialisation, and a reset has to follow it before blocks carry sound. The last test makes
 * memory requests fail while the editor opens and closes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "IPlugAUFactory.h"
#include "Vrindles.h"

namespace {

// One component record from the factory, used in-process through its methods.
class Unit {
 public:
  Unit() {
    iface = iplug::IPlugAUFactory<Vrindles>::Factory();
    // Expectations here are EXPECT, because the ASSERT macros return from the function and cannot
    // be used in a constructor.
    EXPECT_EQ(iface->Open(iface, this), kKAUNoErr);
    // Lookup returns one generic proc type, so the compiler cannot check these casts: each must
    // name the signature that belongs to its selector.
    get = reinterpret_cast<KAUGetPropertyProc>(iface->Lookup(kKAUGetPropertySelect));
    set = reinterpret_cast<KAUSetPropertyProc>(iface->Lookup(kKAUSetPropertySelect));
    init = reinterpret_cast<KAUInitializeProc>(iface->Lookup(kKAUInitializeSelect));
    render = reinterpret_cast<KAURenderMethodProc>(iface->Lookup(kKAURenderSelect));
    reset = reinterpret_cast<KAUResetProc>(iface->Lookup(kKAUResetSelect));
    setParam = reinterpret_cast<KAUSetParameterProc>(iface->Lookup(kKAUSetParameterSelect));
    void* object = nullptr;
    std::uint32_t size = sizeof object;
    EXPECT_EQ(get(iface, kKAUPropertyPlugInObject, kKAUScopeGlobal, 0, &object, &size), kKAUNoErr);
    // The untyped pointer is read as IPlugAU first and only then cast down to Vrindles. Going
    // straight from void* to Vrindles would skip any offset between the two types.
    plug = static_cast<Vrindles*>(static_cast<iplug::IPlugAU*>(object));
    const KAURenderCallback input{&Pull, this};
    set(iface, kKAUPropertySetRenderCallback, kKAUScopeInput, 0, &input, sizeof input);
  }
  // Close is the whole teardown, even for a unit that was initialised; no test makes an
  // uninitialise call first.
  ~Unit() { iface->Close(iface); }
  // A copy would close the same record a second time, and the callbacks would still carry the
  // address of the first object.
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  // The size passed on is that of T, so the argument must have exactly the property's type:
  // 44100.0 sends 8 bytes, 44100.0f would send 4.
  template <class T>
  KAUStatus Set(std::uint32_t prop, const T& value, std::uint32_t scope = kKAUScopeGlobal) {
    return set(iface, prop, scope, 0, &value, sizeof value);
  }
  // The value starts zeroed, so a failed read records a test failure and returns zeros rather than
  // leftover memory.
  template <class T>
  T Get(std::uint32_t prop, std::uint32_t scope = kKAUScopeGlobal, std::uint32_t elem = 0) {
    T value{};
    std::uint32_t size = sizeof value;
    EXPECT_EQ(get(iface, prop, scope, elem, &value, &size), kKAUNoErr);
    return value;
  }
  // Call this before init: once the unit is initialised, a stream format change is refused. Only
  // the input format is set here; the output one stays as the unit has it.
  void Setup(std::uint32_t inputs, std::uint32_t maxFrames, double rate = 48000.0) {
    EXPECT_EQ(Set(kKAUPropertySampleRate, rate), kKAUNoErr);
    EXPECT_EQ(Set(kKAUPropertyStreamFormat, KAUStreamFormat{rate, inputs}, kKAUScopeInput), kKAUNoErr);
    EXPECT_EQ(Set(kKAUPropertyMaximumFramesPerSlice, maxFrames), kKAUNoErr);
  }
  KAUStatus Render(std::uint32_t frames) {
    // The 9.0 fill makes an unwritten buffer visible, as it can pass neither for silence nor for
    // the bypassed input of 0.25 and -0.25.
    outL.assign(frames, 9.0);
    outR.assign(frames, 9.0);
    KAUBufferList out{2, {outL.data(), outR.data()}};
    std::uint32_t flags = 0;
    const KAUTimeStamp ts{0.0};
    return render(iface, &flags, &ts, 0, frames, &out);
  }
  static KAUStatus Pull(void* refCon, std::uint32_t*, const KAUTimeStamp*, std::uint32_t, std::uint32_t frames,
                        KAUBufferList* io) {
    auto* u = static_cast<Unit*>(refCon);
    for (std::uint32_t c = 0; c < io->numberBuffers; ++c) {
      // The second channel is the first one negated, so swapped or duplicated channels show up in
      // the output.
      for (std::uint32_t s = 0; s < frames; ++s) io->buffers[c][s] = u->inputValue * (c == 0 ? 1.0 : -1.0);
    }
    return kKAUNoErr;
  }
  static KAUStatus Time(void* userData, double* beat, double* tempo) {
    // Beat and tempo are read at the moment of the call, so a test can change them between two
    // blocks.
    auto* u = static_cast<Unit*>(userData);
    *beat = u->beat;
    *tempo = u->tempo;
    return kKAUNoErr;
  }

  KAUComponentInterface* iface = nullptr;
  KAUGetPropertyProc get = nullptr;
  KAUSetPropertyProc set = nullptr;
  KAUInitializeProc init = nullptr;
  KAURenderMethodProc render = nullptr;
  KAUResetProc reset = nullptr;
  KAUSetParameterProc setParam = nullptr;
  Vrindles* plug = nullptr;
  std::vector<double> outL, outR;
  // 0.25 has an exact binary form, which lets the bypass check compare samples with plain
  // equality.
  double inputValue = 0.25;
  double beat = 0.0;
  double tempo = 120.0;
};

TEST(AUWrapper, RecordHoldsThePlugInAndAnswersTheSelectors) {
  Unit u;
  const auto storage = static_cast<unsigned char*>(iplug::IPlugAUFactory<Vrindles>::Storage(u.iface));
  // The plug-in object must sit at the very start of the record's storage, with no offset.
  EXPECT_EQ(static_cast<void*>(u.plug), static_cast<void*>(storage));
  EXPECT_EQ(u.iface->reserved, nullptr);
  for (std::int16_t s : {kKAUInitializeSelect, kKAUUninitializeSelect, kKAUGetPropertyInfoSelect,
                         kKAUGetPropertySelect, kKAUSetPropertySelect, kKAUGetParameterSelect,
                         kKAUSetParameterSelect, kKAUResetSelect, kKAUAddPropertyListenerSelect,
                         kKAURemovePropertyListenerSelect, kKAURenderSelect, kKAUAddRenderNotifySelect,
                         kKAURemoveRenderNotifySelect, kKAUScheduleParametersSelect}) {
    EXPECT_NE(u.iface->Lookup(s), nullptr) << s;
  }
  EXPECT_EQ(u.iface->Lookup(0x0101), nullptr);  // no MIDI selectors
  const auto desc = u.Get<KAUComponentDescription>(kKAUPropertyComponentDescription);
  EXPECT_EQ(desc.componentType, iplug::FourCC("aufx"));
  EXPECT_EQ(desc.componentSubType, iplug::FourCC("Vrdl"));
  EXPECT_EQ(desc.componentManufacturer, iplug::FourCC("Qlry"));
  EXPECT_EQ(desc.version, 0x10003u);
  EXPECT_TRUE(std::isinf(u.Get<double>(kKAUPropertyTailTime)));
  EXPECT_EQ(u.Get<double>(kKAUPropertyLatency), 0.0);
  EXPECT_EQ(u.Get<KAUPresetList>(kKAUPropertyFactoryPresets).count, 48u);
  EXPECT_STREQ(u.Get<KAUCocoaViewInfo>(kKAUPropertyCocoaUI).viewFactoryClassName, "Vrindles_View");
  // For this property the element argument carries the parameter index.
  const auto info = u.Get<KAUParameterInfo>(kKAUPropertyParameterInfo, kKAUScopeGlobal, vrindles::kLevel);
  EXPECT_STREQ(info.name, "Level");
  EXPECT_EQ(info.minValue, -12.0);
}

TEST(AUWrapper, InitialisationAnnouncesEveryParameterAndRenderFollowsTheFormats) {
  kadrune_test::ScopedFlushDenormals ftz;
  Unit u;
  EXPECT_EQ(u.Render(64), kKAUErrUninitialized);
  EXPECT_EQ(u.Set(kKAUPropertyStreamFormat, KAUStreamFormat{48000.0, 3}, kKAUScopeInput), kKAUErrFormatNotSupported);
  u.Setup(1, 128);
  u.plug->GetParam(vrindles::kMix)->Set(0.7);  // no callback yet
  ASSERT_EQ(u.init(u.iface), kKAUNoErr);
  // Setting the parameter directly left the cache behind; initialisation is what brings 0.7 into
  // it. The same double is passed along, so equality is exact.
  EXPECT_EQ(u.plug->mParamCache[vrindles::kMix].load(), 0.7);
  EXPECT_EQ(u.plug->NChannelsConnected(iplug::kInput), 1);
  EXPECT_EQ(u.Set(kKAUPropertyStreamFormat, KAUStreamFormat{48000.0, 2}, kKAUScopeInput),
            kKAUErrCannotDoInCurrentContext);
  // Initialisation does not reset: until then every block is silent.
  ASSERT_EQ(u.Render(128), kKAUNoErr);
  for (double v : u.outL) ASSERT_EQ(v, 0.0);
  ASSERT_EQ(u.reset(u.iface, kKAUScopeGlobal, 0), kKAUNoErr);
  ASSERT_EQ(u.Render(128), kKAUNoErr);
  EXPECT_NE(u.outL[100], 0.0);
  // The limit itself, 128 frames, rendered above; 129 is the first size to be refused.
  EXPECT_EQ(u.Render(129), kKAUErrTooManyFramesToProcess);
  // Without host callbacks: tempo 120 and no position.
  EXPECT_EQ(u.plug->GetTempo(), 120.0);
  // A negative position stands for "none", since 0.0 would be a real place at the start of the
  // song.
  EXPECT_LT(u.plug->GetPPQPos(), 0.0);
  const KAUHostCallbacks host{&u, &Unit::Time};
  ASSERT_EQ(u.Set(kKAUPropertyHostCallbacks, host), kKAUNoErr);
  // Both values differ from the fallbacks, tempo 120 and a negative position, so the checks pass
  // only if the render asked the host callback.
  u.tempo = 91.0;
  u.beat = 12.5;
  ASSERT_EQ(u.Render(128), kKAUNoErr);
  EXPECT_EQ(u.plug->mHostTempo.load(), 91.0);
  EXPECT_EQ(u.plug->GetPPQPos(), 12.5);
}

TEST(AUWrapper, RateAndBypassChangesReset) {
  kadrune_test::ScopedFlushDenormals ftz;
  Unit u;
  u.Setup(2, 64);
  ASSERT_EQ(u.init(u.iface), kKAUNoErr);
  u.reset(u.iface, kKAUScopeGlobal, 0);
  u.Render(64);
  // The flag serves as the reset detector: a rendered block raises it, and finding it lowered
  // after a property change shows that the change reset the plug-in.
  ASSERT_TRUE(u.plug->ProcessedSinceReset());
  ASSERT_EQ(u.Set(kKAUPropertySampleRate, 44100.0), kKAUNoErr);
  EXPECT_FALSE(u.plug->ProcessedSinceReset());
  EXPECT_EQ(u.plug->mLastSampleRate.load(), 44100.0);
  u.Render(64);
  ASSERT_EQ(u.Set(kKAUPropertyBypassEffect, std::uint32_t{1}), kKAUNoErr);
  EXPECT_FALSE(u.plug->ProcessedSinceReset());
  ASSERT_EQ(u.Render(64), kKAUNoErr);
  EXPECT_EQ(u.outL[10], 0.25);  // bypassed: the input
  EXPECT_EQ(u.outR[10], -0.25);
  // A bypassed block leaves the flag down, so the input was passed on without the plug-in
  // processing it.
  EXPECT_FALSE(u.plug->ProcessedSinceReset());
  EXPECT_EQ(u.Set(kKAUPropertySampleRate, -1.0), kKAUErrInvalidPropertyValue);
}

TEST(AUWrapper, StateSaveNamesThePresetAndRestoreAppliesTheNamedPresetFirst) {
  Unit u;
  const std::uint64_t g0 = u.plug->mStateGeneration.load();
  ASSERT_EQ(u.Set(kKAUPropertyPresentPreset, KAUPreset{26, nullptr}), kKAUNoErr);
  EXPECT_EQ(u.plug->mStateGeneration.load(), g0 + 1);
  auto info = u.Get<KAUClassInfo>(kKAUPropertyClassInfo);
  EXPECT_STREQ(info.name, "LOOPS - 02 Drunk Accompany");
  EXPECT_EQ(info.version, 0x10003);
  // In the state chunk layout this is 8 bytes of tag and count, 41 values of 8 bytes, and 12 bytes
  // for a frozen-loop section with no loop: 8 + 328 + 12 = 348.
  ASSERT_EQ(info.dataSize, 348u);
  // The test keeps its own copy of the bytes, so the restores below do not depend on how long the
  // first unit's buffer stays valid.
  std::vector<std::uint8_t> data(info.data, info.data + info.dataSize);

  Unit other;
  other.plug->SendParameterValueFromAPI(vrindles::kMix, 0.01, false);
  KAUClassInfo restore = info;
  restore.data = data.data();
  const std::uint64_t g1 = other.plug->mStateGeneration.load();
  ASSERT_EQ(other.Set(kKAUPropertyClassInfo, restore), kKAUNoErr);
  EXPECT_EQ(other.plug->mStateGeneration.load(), g1 + 2);  // the preset, then the data
  EXPECT_EQ(other.plug->GetCurrentPresetIdx(), 26);
  EXPECT_EQ(other.plug->GetParam(vrindles::kLevel)->Value(), -0.908);

  // Bad data fails the restore (the named preset has already been applied).
  std::vector<std::uint8_t> shortData(data.begin(), data.begin() + 100);
  restore.data = shortData.data();
  restore.dataSize = 100;
  restore.name = "TREM - 01 Quarter Sine";
  EXPECT_EQ(other.Set(kKAUPropertyClassInfo, restore), kKAUErrInvalidPropertyValue);
  // The index was 26 before this call, so 0 can only come from the preset named in the refused
  // restore.
  EXPECT_EQ(other.plug->GetCurrentPresetIdx(), 0);
  // Another component's state is refused outright.
  restore.subtype = iplug::FourCC("Othr");
  EXPECT_EQ(other.Set(kKAUPropertyClassInfo, restore), kKAUErrInvalidPropertyValue);

  // A name that is no factory preset is kept for the next save until the
  // editor reports a preset change.
  restore = info;
  // Copying info back also brought back its data pointer, so it is aimed at the test's own bytes
  // again.
  restore.data = data.data();
  restore.name = "My Song Setting";
  ASSERT_EQ(other.Set(kKAUPropertyClassInfo, restore), kKAUNoErr);
  EXPECT_STREQ(other.Get<KAUClassInfo>(kKAUPropertyClassInfo).name, "My Song Setting");
  // -1 reports that the present state is no factory preset.
  EXPECT_EQ(other.Get<KAUPreset>(kKAUPropertyPresentPreset).presetNumber, -1);
  other.plug->InformHostOfPresetChange();
  // The unknown name never moved the current index from 0, so once it is dropped the name of
  // preset 0 comes back.
  EXPECT_STREQ(other.Get<KAUClassInfo>(kKAUPropertyClassInfo).name, "TREM - 01 Quarter Sine");
  // There are 48 factory presets, numbered 0 to 47, so 48 is the first invalid number.
  EXPECT_EQ(other.Set(kKAUPropertyPresentPreset, KAUPreset{48, nullptr}), kKAUErrInvalidPropertyValue);
}

TEST(AUWrapper, RenderAllocatesNothingAfterReset) {
  kadrune_test::ScopedFlushDenormals ftz;
  Unit u;
  u.Setup(2, 512);
  const KAUHostCallbacks host{&u, &Unit::Time};
  u.Set(kKAUPropertyHostCallbacks, host);
  ASSERT_EQ(u.init(u.iface), kKAUNoErr);
  u.reset(u.iface, kKAUScopeGlobal, 0);
  // Buffers are made before counting starts, and the loop calls the render proc directly, because
  // Unit::Render sizes its vectors and could allocate inside the counted region.
  std::vector<double> outL(512), outR(512);
  KAUBufferList out{2, {outL.data(), outR.data()}};
  kadrune_test::ScopedAllocCounter counter;
  for (int k = 0; k < 50; ++k) {
    // k % 3 takes the mode through 0, 1 and 2 again and again, so switching modes is held to the
    // same rule as rendering.
    u.setParam(u.iface, vrindles::kMode, kKAUScopeGlobal, 0, k % 3, 0);
    u.beat += 0.5;
    std::uint32_t flags = 0;
    const KAUTimeStamp ts{k * 512.0};
    ASSERT_EQ(u.render(u.iface, &flags, &ts, 0, 512, &out), kKAUNoErr);
  }
  EXPECT_EQ(counter.Count(), 0u);
}

// HOME in a fresh folder, so the editor reads no scale file of the user's.
class TempHome {
 public:
  TempHome() {
    // The old value is copied at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("HOME")) mOld = old;
    // This must be a writable array: mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kadrune-au-home-XXXXXX";
    if (mkdtemp(pattern) != nullptr) mDir = pattern;
    setenv("HOME", mDir.c_str(), 1);
  }
  ~TempHome() {
    setenv("HOME", mOld.c_str(), 1);
    std::error_code ec;
    // If no folder was made, mDir is empty and nothing is removed. The error_code overload reports
    // a failed removal without throwing out of the destructor.
    if (!mDir.empty()) std::filesystem::remove_all(mDir, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

 private:
  std::string mOld;
  std::string mDir;
};

// Memory running out anywhere on the way to the editor reaches the host as
// no view, never as an exception, and leaves the unit without an editor; a
// close that runs out of memory still closes. Afterwards the editor opens.
TEST(AUWrapper, ViewFactoryAnswersOutOfMemoryWithNoView) {
  // Declared before the unit so that it is destroyed after it: HOME stays redirected until the
  // unit has closed.
  TempHome home;
  Unit u;
  const auto open = [&u] { return iplug::IPlugAUViewForUnit(u.iface, u.get); };
  const auto close = [&u](void* view) { iplug::IPlugAUCloseViewForUnit(u.iface, u.get, view); };
  std::size_t total = 0;
  {
    void* view = nullptr;
    {
      kadrune_test::ScopedAllocCounter counter;
      view = open();
      // A successful open is counted first; its number of requests gives the range of positions at
      // which later opens are made to fail.
      total = counter.Count();
    }
    ASSERT_NE(view, nullptr);
    close(view);
  }
  // More than 20 requests keep the first ten and the last ten apart, and keep total - 10 below
  // from wrapping around, as it is unsigned.
  ASSERT_GT(total, 20u);

  // One failing request at a time: the first ones, the last ones and a spread
  // between; then every request failing.
  struct Failure {
    std::size_t n;
    bool everyRequest;
  };
  std::vector<Failure> failures;
  for (std::size_t n = 0; n < 10; ++n) failures.push_back({n, false});
  // With a total of 240 this gives requests 10, 20 and so on up to 230.
  for (std::size_t k = 1; k < 24; ++k) failures.push_back({total * k / 24, false});
  for (std::size_t n = total - 10; n < total; ++n) failures.push_back({n, false});
  failures.push_back({0, true});
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.everyRequest ? std::string("every request") : "request " + std::to_string(f.n));
    void* view = nullptr;
    std::size_t refused = 0;
    bool threw = false;
    try {
      // The failure object lives only inside the try block, so memory is available again before
      // the assertions run; the refused count has to be read while it still exists.
      auto oom = f.everyRequest ? kadrune_test::ScopedAllocFailure::AtLeast(0)
                                : kadrune_test::ScopedAllocFailure::Nth(f.n);
      view = open();
      refused = oom.Refused();
    } catch (...) {
      threw = true;
    }
    ASSERT_FALSE(threw);
    if (refused == 0) {
      // This open needed fewer requests than the first one did.
      close(view);
      continue;
    }
    EXPECT_EQ(view, nullptr);
    // Neither a half-built editor nor a stale view may remain, and the next round relies on that
    // to start from a closed editor.
    EXPECT_EQ(u.plug->GetUI(), nullptr);
    EXPECT_EQ(u.plug->GetEditorView(), nullptr);
  }

  for (const bool everyRequest : {false, true}) {
    SCOPED_TRACE(everyRequest ? "close, every request failing" : "close, its first request failing");
    // The view is opened with memory available, so only the close meets the failing requests.
    void* view = open();
    ASSERT_NE(view, nullptr);
    bool threw = false;
    try {
      auto oom = everyRequest ? kadrune_test::ScopedAllocFailure::AtLeast(0) : kadrune_test::ScopedAllocFailure::Nth(0);
      close(view);
    } catch (...) {
      threw = true;
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(u.plug->GetUI(), nullptr);
    EXPECT_EQ(u.plug->GetEditorView(), nullptr);
  }

  // One ordinary open and close on the same unit shows that none of the failures above left it
  // unable to make an editor.
  void* view = open();
  ASSERT_NE(view, nullptr);
  EXPECT_NE(u.plug->GetUI(), nullptr);
  EXPECT_EQ(u.plug->GetEditorView(), view);
  close(view);
  EXPECT_EQ(u.plug->GetUI(), nullptr);
}

}  // namespace
