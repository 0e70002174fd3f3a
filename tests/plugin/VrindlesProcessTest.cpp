/*
 * Calls the plug-in object directly and compares what comes out, and what reached the engine, with
 * exact values. Parameter values go from the parameter objects to mParamCache through the change
 * callbacks or a reset, and ProcessBlock hands them to the engine along with the host's tempo and
 * position. The tests follow that path stage by stage: fixed configuration, parameter objects,
 * cache, blocks before and after a reset, and lastly the time readout for the editor. Each test
 * makes its own instances, so no plug-in state carries over between them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "PluginTestSupport.h"

namespace vrindles {
// White-box reads of what the plug-in pushed into the engine.
struct VrindlesEngineProbe {
  static double Bpm(const VrindlesEngine& e) { return e.bpm_; }
  static double HostBeat(const VrindlesEngine& e) { return e.hostBeatPos_; }
  static bool HostBeatValid(const VrindlesEngine& e) { return e.hostBeatValid_; }
};
}  // namespace vrindles

namespace {

using kadrune_test::Block;
using kadrune_test::NewPlug;
using kadrune_test::Prepare;
using kadrune_test::SetTime;
using vrindles::VrindlesEngineProbe;

// Pins the values a host reads from a fresh instance, before any format or reset has been set.
// Changing one in the plug-in means changing it here too.
TEST(VrindlesConfig, DescribesTheComponent) {
  auto plug = NewPlug();
  EXPECT_STREQ(plug->GetPluginName(), "Kadrune");
  EXPECT_STREQ(plug->GetMfrName(), "Quellary");
  EXPECT_EQ(plug->GetPluginVersion(), 0x10003);
  EXPECT_EQ(plug->GetUniqueID(), iplug::FourCC("Vrdl"));
  EXPECT_EQ(plug->GetMfrID(), iplug::FourCC("Qlry"));
  EXPECT_EQ(plug->NParams(), 41);
  EXPECT_EQ(plug->NPresets(), 48);
  EXPECT_TRUE(plug->DoesStateChunks());
  EXPECT_EQ(plug->GetLatency(), 0);
  // The largest 32-bit signed integer.
  EXPECT_EQ(plug->GetTailSize(), 2147483647);
  EXPECT_TRUE(plug->LegalIO(1, 2));
  EXPECT_TRUE(plug->LegalIO(2, 2));
  // Input may be mono or stereo, but a mono output is refused.
  EXPECT_FALSE(plug->LegalIO(2, 1));
  EXPECT_EQ(plug->GetEditorWidth(), 460);
  EXPECT_EQ(plug->GetEditorHeight(), 640);
  int minW = 0, maxW = 0, minH = 0, maxH = 0;
  plug->GetEditorSizeLimits(minW, maxW, minH, maxH);
  // The limits are a third and three times the default 460 by 640 size, with fractions dropped:
  // 460 / 3 gives 153 and 640 / 3 gives 213.
  EXPECT_EQ(minW, 153);
  EXPECT_EQ(maxW, 1380);
  EXPECT_EQ(minH, 213);
  EXPECT_EQ(maxH, 1920);
  EXPECT_STREQ(plug->GetCocoaViewFactoryClassName(), "Vrindles_View");
}

// Checks that the parameter objects built by the constructor agree with kSpecs, first by kind and
// then field by field. No reset is done, so defaults must already be in place both in the objects
// and in the cache.
TEST(VrindlesParams, ObjectsFollowTheTableRows) {
  auto plug = NewPlug();
  struct Expect {
    int index;
    iplug::IParam::EParamType type;
    bool stepped;
  };
  // One row of each kind.
  const Expect rows[] = {
      {vrindles::kDrive, iplug::IParam::kTypeDouble, false},
      {vrindles::kMode, iplug::IParam::kTypeInt, true},
      {vrindles::kChaosSeed, iplug::IParam::kTypeInt, true},
      {vrindles::kLoopVoices, iplug::IParam::kTypeInt, true},
      {vrindles::kSync, iplug::IParam::kTypeBool, true},
      {vrindles::kRepeatEngine, iplug::IParam::kTypeBool, true},
      {vrindles::kDriveVoice, iplug::IParam::kTypeEnum, true},
      {vrindles::kLoopOctaveDir, iplug::IParam::kTypeEnum, true},
      {vrindles::kRepeatCount, iplug::IParam::kTypeDouble, true},
      {vrindles::kLevel, iplug::IParam::kTypeDouble, false},
  };
  // Type and stepping are checked apart because they are independent: kRepeatCount is a double
  // that still moves in steps, while kDrive and kLevel are doubles that do not.
  for (const Expect& e : rows) {
    const iplug::IParam* p = plug->GetParam(e.index);
    SCOPED_TRACE(p->GetName());
    EXPECT_EQ(p->Type(), e.type);
    EXPECT_EQ(p->GetStepped(), e.stepped);
  }
  for (int i = 0; i < 41; ++i) {
    const iplug::IParam* p = plug->GetParam(i);
    const auto& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    // Names the row in any failure below, which would otherwise show only the values.
    SCOPED_TRACE(spec.name);
    EXPECT_STREQ(p->GetName(), spec.name);
    EXPECT_EQ(p->GetMin(), spec.min);
    EXPECT_EQ(p->GetMax(), spec.max);
    EXPECT_EQ(p->GetDefault(), spec.def);
    EXPECT_EQ(p->Value(), spec.def);
    // The audio side reads the cache, so it has to match the defaults before any callback has run.
    EXPECT_EQ(plug->mParamCache[static_cast<std::size_t>(i)].load(), spec.def);
    EXPECT_STREQ(p->GetLabel(), "");
  }
  EXPECT_STREQ(plug->GetParam(vrindles::kSync)->GetDisplayText(1.0), "ON");
  EXPECT_STREQ(plug->GetParam(vrindles::kSync)->GetDisplayText(0.0), "OFF");
  EXPECT_STREQ(plug->GetParam(vrindles::kDriveVoice)->GetDisplayText(1.0), "FUZZ");
  EXPECT_STREQ(plug->GetParam(vrindles::kLoopOctaveDir)->GetDisplayText(2.0), "DOWN");
  // The repeat count's travel is squared: halfway is a quarter of the range.
  const iplug::IParam* count = plug->GetParam(vrindles::kRepeatCount);
  // 0.5 squared is 0.25, and 1 + 0.25 * 63 is 16.75. The parameter is stepped, so the result is
  // rounded to 17.
  EXPECT_EQ(count->FromNormalized(0.5), std::round(1.0 + 0.25 * 63.0));
  // The way back does not round its input: (16.75 - 1) / 63 is 0.25, whose square root is 0.5. The
  // tolerance covers the root's rounding error.
  EXPECT_NEAR(count->ToNormalized(16.75), 0.5, 1e-12);
  // Continuous parameters keep any value in range.
  plug->GetParam(vrindles::kMix)->Set(0.123456789);
  // Exact equality, so even slight quantising of the value would fail.
  EXPECT_EQ(plug->GetParam(vrindles::kMix)->Value(), 0.123456789);
}

// Set changes just the parameter object; the callback that follows copies the value into the
// cache. Both callback forms are tried, as are indices on either side of the valid 0 to 40.
TEST(VrindlesParams, ChangeCallbacksCopyPlainValuesAndIgnoreBadIndices) {
  auto plug = NewPlug();
  plug->GetParam(vrindles::kMix)->Set(0.8);
  plug->OnParamChange(vrindles::kMix);
  EXPECT_EQ(plug->mParamCache[vrindles::kMix].load(), 0.8);
  plug->GetParam(vrindles::kLevel)->Set(-3.0);
  plug->OnParamChangeUI(vrindles::kLevel, iplug::kUI);
  EXPECT_EQ(plug->mParamCache[vrindles::kLevel].load(), -3.0);
  // A snapshot of the whole cache, so a stray write by a bad index shows up in whichever slot it
  // lands.
  std::array<double, 41> before{};
  for (int i = 0; i < 41; ++i) before[static_cast<std::size_t>(i)] = plug->mParamCache[static_cast<std::size_t>(i)];
  // 41 is one past the last parameter, the nearest index that has to be refused.
  plug->OnParamChange(41);
  plug->OnParamChange(-1);
  plug->OnParamChangeUI(41, iplug::kHost);
  plug->OnParamChangeUI(-1, iplug::kHost);
  for (int i = 0; i < 41; ++i) EXPECT_EQ(plug->mParamCache[static_cast<std::size_t>(i)].load(), before[static_cast<std::size_t>(i)]);
  // Host automation reaches the cache through the framework's path.
  plug->SendParameterValueFromAPI(vrindles::kMode, 1.6, false);
  // The value was sent as a plain one, not normalised, and kMode is an integer parameter, so 1.6
  // is rounded to 2.
  EXPECT_EQ(plug->mParamCache[vrindles::kMode].load(), 2.0);
}

// A host may call ProcessBlock before OnReset. The block must then be overwritten with zeros
// despite its 0.25 input, yet tempo, position and parameters must still get through to the engine.
TEST(VrindlesProcess, BeforeAnyResetEveryBlockIsSilentButValuesStillReachTheEngine) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  plug->SetChannelConnections(iplug::kInput, 2);
  plug->SendParameterValueFromAPI(vrindles::kMix, 0.9, false);
  SetTime(*plug, 97.0, 3.0);
  Block b(64, 0.25);
  b.Run(*plug, 64);
  EXPECT_TRUE(b.OutputSilent());
  EXPECT_EQ(plug->mHostTempo.load(), 97.0);
  EXPECT_EQ(VrindlesEngineProbe::Bpm(plug->Engine()), 97.0);
  EXPECT_EQ(plug->Engine().Param(vrindles::kMix), 0.9);
  EXPECT_EQ(VrindlesEngineProbe::HostBeat(plug->Engine()), 3.0);
  // The silent path does not count as processing, unlike a block that runs after a reset.
  EXPECT_FALSE(plug->ProcessedSinceReset());
  EXPECT_EQ(plug->AudioBusyState(), 0);
}

// A refused position leaves the engine's last one standing. Each bad value therefore follows a
// good 5.5, which must still be there afterwards. No reset is needed, since the position is passed
// on even when the block is silent.
TEST(VrindlesProcess, HostPositionIsPassedOnlyWhenZeroOrMore) {
  auto plug = NewPlug();
  Block b(16);
  SetTime(*plug, 120.0, 5.5);
  b.Run(*plug, 16);
  ASSERT_EQ(VrindlesEngineProbe::HostBeat(plug->Engine()), 5.5);
  SetTime(*plug, 120.0, -1.0);
  b.Run(*plug, 16);
  EXPECT_EQ(VrindlesEngineProbe::HostBeat(plug->Engine()), 5.5);
  // NaN fails every ordered comparison, so a test for zero or more turns it away just as it does
  // -1.
  SetTime(*plug, 120.0, std::nan(""));
  b.Run(*plug, 16);
  EXPECT_EQ(VrindlesEngineProbe::HostBeat(plug->Engine()), 5.5);
  // Zero is the lowest position accepted, and it replaces the 5.5.
  SetTime(*plug, 120.0, 0.0);
  b.Run(*plug, 16);
  EXPECT_EQ(VrindlesEngineProbe::HostBeat(plug->Engine()), 0.0);
  // The tempo goes to the engine and the editor unclamped.
  SetTime(*plug, 5000.0, -1.0);
  // The position is refused here but the tempo is not: the two are passed on independently.
  b.Run(*plug, 16);
  EXPECT_EQ(plug->mHostTempo.load(), 5000.0);
  EXPECT_EQ(VrindlesEngineProbe::Bpm(plug->Engine()), 5000.0);
}

// Follows one instance through two resets: the first takes the host's 300 frames, the second falls
// back to a default size. The blocks in between probe the limit set by the first.
TEST(VrindlesProcess, ResetSizesTheScratchAndRefreshesTheCache) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  plug->GetParam(vrindles::kWear)->Set(0.75);  // stored without a callback
  Prepare(*plug, 44100.0, 300);
  EXPECT_EQ(plug->ScratchFrames(), 300u);
  EXPECT_EQ(plug->mLastSampleRate.load(), 44100.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kWear].load(), 0.75);
  EXPECT_EQ(plug->Engine().SampleRate(), 44100.0);
  EXPECT_EQ(plug->Engine().MaxBlock(), 300);
  EXPECT_EQ(plug->AudioBusyState(), 0);

  // Exactly the announced size, the longest block that is still rendered.
  Block b(300, 0.25);
  b.Run(*plug, 300);
  EXPECT_FALSE(b.OutputSilent());
  EXPECT_TRUE(plug->ProcessedSinceReset());
  // A block longer than announced gets silence and leaves the engine alone.
  Block longer(301, 0.25);
  longer.Run(*plug, 301);
  EXPECT_TRUE(longer.OutputSilent());
  EXPECT_EQ(plug->AudioBusyState(), 0);
  // A block size the host left at 0 counts as 512.
  plug->SetBlockSize(0);
  plug->OnReset();
  EXPECT_EQ(plug->ScratchFrames(), 512u);
  // The 300-frame block had set this flag, so the reset must have cleared it.
  EXPECT_FALSE(plug->ProcessedSinceReset());
}

// With no frames there is no output to look at, so the flag is what shows that the block took the
// normal path. Both indicators must stay off.
TEST(VrindlesProcess, EmptyBlockStillCountsAsProcessed) {
  auto plug = NewPlug();
  Prepare(*plug);
  Block b(0);
  b.Run(*plug, 0);
  EXPECT_TRUE(plug->ProcessedSinceReset());
  EXPECT_FALSE(plug->mFrozenIndicator.load());
  EXPECT_FALSE(plug->mRepeatActiveIndicator.load());
}

// Compares a mono instance with a stereo one given the same signal on both sides. Their outputs
// must match exactly, sample by sample.
TEST(VrindlesProcess, MonoInputFeedsBothEngineInputs) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto mono = NewPlug();
  auto stereo = NewPlug();
  Prepare(*mono, 48000.0, 128, 1);
  Prepare(*stereo, 48000.0, 128, 2);
  // Twenty blocks in a row, so that a difference held in the engine's state has time to reach the
  // output.
  for (int k = 0; k < 20; ++k) {
    Block a(128), s(128);
    kadrune_test::FillTone(a.inL, 220.0, 48000.0, static_cast<std::size_t>(k) * 128);
    a.inR.assign(128, 0.9);  // not connected: must not be read
    s.inL = a.inL;
    s.inR = a.inL;
    // Half a beat per block runs far ahead of the audio, as 128 frames at 120 BPM last about 0.005
    // beats. That does no harm here, because both instances get the same position.
    SetTime(*mono, 120.0, k * 0.5);
    SetTime(*stereo, 120.0, k * 0.5);
    a.Run(*mono, 128);
    s.Run(*stereo, 128);
    ASSERT_EQ(a.outL, s.outL) << "block " << k;
    ASSERT_EQ(a.outR, s.outR) << "block " << k;
  }
}

// Chaos is turned up to 0.9 so that whatever it varies has to be repeatable. A random source
// shared between instances, or seeded differently in each, would make the outputs drift apart.
TEST(VrindlesProcess, TwoInstancesFedAlikeGiveIdenticalOutput) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto a = NewPlug();
  auto b = NewPlug();
  for (auto* p : {a.get(), b.get()}) {
    Prepare(*p, 48000.0, 256);
    p->SendParameterValueFromAPI(vrindles::kChaos, 0.9, false);
    p->SendParameterValueFromAPI(vrindles::kMode, 2, false);
  }
  double beat = 0.0;
  for (int k = 0; k < 40; ++k) {
    Block x(256), y(256);
    kadrune_test::FillTone(x.inL, 110.0, 48000.0, static_cast<std::size_t>(k) * 256);
    // The right channel gets another pitch, so mixed-up channels would not go unnoticed within an
    // instance pair.
    kadrune_test::FillTone(x.inR, 165.0, 48000.0, static_cast<std::size_t>(k) * 256);
    y.inL = x.inL;
    y.inR = x.inR;
    SetTime(*a, 128.0, beat);
    SetTime(*b, 128.0, beat);
    x.Run(*a, 256);
    y.Run(*b, 256);
    ASSERT_EQ(x.outL, y.outL);
    ASSERT_EQ(x.outR, y.outR);
    // Beats in one block: 256 frames at 48000 Hz and 128 BPM come to about 0.0114.
    beat += 256 * 128.0 / 60.0 / 48000.0;
  }
}

// Heap use on the audio thread can stall it, so rendering must get by with what the reset set
// aside. Each mode is counted separately, and the same instance is kept throughout so that mode
// changes are covered.
TEST(VrindlesProcess, AllocatesNothingAfterReset) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  Prepare(*plug, 48000.0, 512);
  Block b(512);
  kadrune_test::FillTone(b.inL, 330.0, 48000.0);
  kadrune_test::FillTone(b.inR, 440.0, 48000.0);
  const int modes[] = {0, 1, 2};
  double beat = 0.0;
  for (int mode : modes) {
    plug->SendParameterValueFromAPI(vrindles::kMode, mode, false);
    plug->SendParameterValueFromAPI(vrindles::kSync, 1, false);
    plug->SendParameterValueFromAPI(vrindles::kChaos, 1.0, false);
    // Counting starts after the parameter calls, so their allocations are left out. The engine
    // first meets the new mode inside the loop, where they do count.
    kadrune_test::ScopedAllocCounter counter;
    for (int k = 0; k < 30; ++k) {
      SetTime(*plug, 140.0, beat);
      // Every third block is full length and the rest are 97 frames, so changing block sizes are
      // covered without passing the announced 512.
      b.Run(*plug, k % 3 == 0 ? 512 : 97);
      beat += 0.25;
    }
    EXPECT_EQ(counter.Count(), 0u) << "mode " << mode;
  }
}

// The expected value comes from the engine's own formula, called with the values set here, so the
// test checks which inputs the readout uses rather than the formula itself.
TEST(VrindlesProcess, MacroDisplaySecondsComeFromTheCacheTempoAndRate) {
  auto plug = NewPlug();
  Prepare(*plug, 44100.0, 64);
  plug->SendParameterValueFromAPI(vrindles::kMode, 1, false);
  plug->SendParameterValueFromAPI(vrindles::kMacro, 0.37, false);
  plug->SendParameterValueFromAPI(vrindles::kSync, 1, false);
  plug->SendParameterValueFromAPI(vrindles::kSyncDivision, 6, false);
  SetTime(*plug, 133.0, -1.0);
  Block b(64);
  // The block is needed because ProcessBlock is what publishes the host tempo that the readout
  // uses.
  b.Run(*plug, 64);
  EXPECT_EQ(plug->GetMacroDisplaySeconds(),
            vrindles::VrindlesEngine::MacroSecondsForDisplay(1, 0.37, true, 6, 133.0, 44100.0, true));
}

// A host rate the engine cannot run at makes it run at 48 kHz; the rate
// published for the editor, and with it the readout, follows the engine.
TEST(VrindlesProcess, AnInvalidHostRatePublishesTheRateTheEngineRunsAt) {
  // The legacy echo's shortest time depends on the rate: a 1/64 at 999 BPM is
  // held at four samples plus the shifters' latency.
  auto readout = [](double hostRate) {
    // A new instance for each rate, so a valid rate from an earlier call cannot linger and hide a
    // failure.
    auto plug = NewPlug();
    plug->SendParameterValueFromAPI(vrindles::kMode, 1, false);
    plug->SendParameterValueFromAPI(vrindles::kRepeatEngine, 0, false);
    plug->SendParameterValueFromAPI(vrindles::kSync, 1, false);
    plug->SendParameterValueFromAPI(vrindles::kSyncDivision, 11, false);
    Prepare(*plug, hostRate, 64);
    SetTime(*plug, 999.0, -1.0);
    Block b(64);
    b.Run(*plug, 64);
    EXPECT_EQ(plug->mLastSampleRate.load(), plug->Engine().SampleRate());
    return std::make_pair(plug->mLastSampleRate.load(), plug->GetMacroDisplaySeconds());
  };
  const auto [rate48k, seconds48k] = readout(48000.0);
  ASSERT_EQ(rate48k, 48000.0);
  // Not a number, zero, negative, infinite and finite but too high: each has to end up at 48000.
  for (double hostRate : {std::nan(""), 0.0, -44100.0, HUGE_VAL, 1e7}) {
    SCOPED_TRACE(hostRate);
    const auto [rate, seconds] = readout(hostRate);
    EXPECT_EQ(rate, 48000.0);
    EXPECT_EQ(seconds, seconds48k);
  }
  // Shows that the readout does depend on the rate at these settings. If it did not, the equal
  // seconds in the loop would prove nothing.
  EXPECT_NE(readout(44100.0).second, seconds48k);
}

}  // namespace
