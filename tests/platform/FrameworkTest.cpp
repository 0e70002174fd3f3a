/*
 * Checks the framework's parameters, byte buffer, channel-layout parsing and plug-in base without
 * a host or a window. The first three are tested on bare objects. The base is driven through
 * RecordingPlug, whose overrides append to vectors, so a test reads back which callbacks ran, in
 * what order and from which source. Host changes reach the editor callback only when RunIdleTimer
 * runs, so a test has to call it between sending and checking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "IByteChunk.h"
#include "IPlugAPIBase.h"
#include "IParam.h"
#include "IPlugProcessor.h"

namespace {

using iplug::IByteChunk;
using iplug::IParam;

TEST(IParamTest, KindsStepsAndShapes) {
  IParam d;
  d.InitDouble("d", 0.25, -1.0, 3.0, 0.001);
  EXPECT_FALSE(d.GetStepped());
  d.Set(0.12345);
  EXPECT_EQ(d.Value(), 0.12345);  // continuous values are not snapped to the step
  d.Set(7.0);
  EXPECT_EQ(d.Value(), 3.0);
  // NaN falls back to the default, 0.25, not to an end of the range.
  d.Set(std::nan(""));
  EXPECT_EQ(d.Value(), 0.25);
  // The range is 4 wide from -1, so 1.0 lies (1 + 1) / 4 = 0.5 along it, and 0.75 leads back to -1
  // + 3 = 2. Normalized input below 0 is clamped to the minimum.
  EXPECT_EQ(d.ToNormalized(1.0), 0.5);
  EXPECT_EQ(d.FromNormalized(0.75), 2.0);
  EXPECT_EQ(d.FromNormalized(-3.0), -1.0);

  IParam i;
  i.InitInt("i", 4, 0, 15);
  EXPECT_TRUE(i.GetStepped());
  i.Set(2.5);
  EXPECT_EQ(i.Value(), 3.0);  // halves away from zero
  i.Set(-0.4);
  EXPECT_EQ(i.Value(), 0.0);
  EXPECT_EQ(i.FromNormalized(0.5), 8.0);  // 7.5 rounds up

  IParam b;
  b.InitBool("b", true, "", 0, "", "OFF", "ON");
  EXPECT_EQ(b.Value(), 1.0);
  EXPECT_EQ(b.Type(), IParam::kTypeBool);
  std::string text;
  b.GetDisplay(text);
  EXPECT_EQ(text, "ON");
  // A bool rounds like other stepped values: 0.49 is nearer to 0, so it reads as off.
  b.Set(0.49);
  EXPECT_FALSE(b.Bool());
  double v = -1;
  EXPECT_TRUE(b.MapDisplayText("ON", &v));
  EXPECT_EQ(v, 1.0);

  IParam e;
  e.InitEnum("e", 1, {"A", "B", "C"});
  EXPECT_EQ(e.GetMax(), 2.0);
  EXPECT_EQ(e.NDisplayTexts(), 3);
  EXPECT_STREQ(e.GetDisplayTextAtIdx(2), "C");
  EXPECT_EQ(e.GetNormalized(), 0.5);

  IParam p;
  p.InitDouble("p", 4, 1, 64, 1.0, "", IParam::kFlagStepped, "", IParam::ShapePowCurve(2.0));
  EXPECT_EQ(p.FromNormalized(0.0), 1.0);
  EXPECT_EQ(p.FromNormalized(1.0), 64.0);
  EXPECT_EQ(p.FromNormalized(0.5), 17.0);  // 1 + 0.25 * 63 = 16.75
  // The curve and its inverse may leave tiny errors; snapping to the step of 1 removes them, so
  // exact equality can be asked for.
  for (double plain = 1; plain <= 64; ++plain) EXPECT_EQ(p.FromNormalized(p.ToNormalized(plain)), plain);
}

TEST(IByteChunkTest, AppendsAndReadsInsideBoundsOnly) {
  IByteChunk c;
  const std::int32_t a = -5;
  const double x = 2.5;
  // Put returns the new size: 4, then 4 + 8 = 12. The string adds a 4-byte length before its 2
  // characters, giving 18. Get returns the next read position, which is where the following read
  // starts.
  EXPECT_EQ(c.Put(&a), 4);
  EXPECT_EQ(c.Put(&x), 12);
  EXPECT_EQ(c.PutStr("hi"), 18);
  std::int32_t ra = 0;
  double rx = 0;
  std::string s;
  EXPECT_EQ(c.Get(&ra, 0), 4);
  EXPECT_EQ(c.Get(&rx, 4), 12);
  EXPECT_EQ(c.GetStr(s, 12), 18);
  EXPECT_EQ(ra, -5);
  EXPECT_EQ(rx, 2.5);
  EXPECT_EQ(s, "hi");
  // 11 + 8 = 19 runs past the 18 bytes held. The start at the largest int has to fail as well,
  // although adding the value's size to it would overflow.
  EXPECT_EQ(c.Get(&rx, 11), -1);
  EXPECT_EQ(c.Get(&rx, -1), -1);
  EXPECT_EQ(c.Get(&ra, 18), -1);
  EXPECT_EQ(c.Get(&ra, std::numeric_limits<int>::max()), -1);
  // A string length that points past the end.
  IByteChunk bad;
  const std::int32_t huge = 1 << 30;
  bad.Put(&huge);
  EXPECT_EQ(bad.GetStr(s, 0), -1);
  // Growth past the limit empties the buffer.
  IByteChunk limited;
  limited.SetMaxSize(10);
  EXPECT_EQ(limited.Put(&x), 8);
  EXPECT_EQ(limited.Put(&x), 0);
  EXPECT_EQ(limited.Size(), 0);
}

TEST(IPlugProcessorTest, ChannelConfigurations) {
  const auto ios = iplug::IPlugProcessor::ParseChannelIO("1-2 2-2");
  ASSERT_EQ(ios.size(), 2u);
  EXPECT_EQ(ios[0].nIn, 1);
  EXPECT_EQ(ios[1].nIn, 2);
  EXPECT_TRUE(iplug::IPlugProcessor::ParseChannelIO("").empty());
  // Pairs that do not parse, and 9-9, are dropped one by one, and the double space adds no empty
  // entry. That leaves 0-2 and 2-2 in their written order.
  const auto mixed = iplug::IPlugProcessor::ParseChannelIO("x-2 2-y 0-2  2-2 9-9");
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].nIn, 0);
  EXPECT_EQ(mixed[1].nOut, 2);
}

// A plug-in base that records its callbacks.
class RecordingPlug : public iplug::IPlugAPIBase {
 public:
  static iplug::Config MakeConfig() {
    iplug::Config c;
    c.nParams = 3;
    c.nPresets = 2;
    return c;
  }
  RecordingPlug() : iplug::IPlugAPIBase(MakeConfig()) {
    for (int i = 0; i < 3; ++i) GetParam(i)->InitDouble("p", 0.0, 0.0, 10.0, 0.001);
  }
  void OnParamChange(int idx) override { changes.push_back(idx); }
  void OnParamChangeUI(int idx, iplug::EParamSource source) override { uiChanges.emplace_back(idx, source); }
  void OnIdle() override { ++idles; }
  void InformHostOfParamChange(int idx, double) override { informed.push_back(idx); }
  std::vector<int> changes;
  std::vector<std::pair<int, iplug::EParamSource>> uiChanges;
  std::vector<int> informed;
  int idles = 0;
};

TEST(IPlugAPIBaseTest, HostChangesReachTheEditorOnTheIdleTimer) {
  RecordingPlug plug;
  plug.SendParameterValueFromAPI(1, 4.0, false);
  plug.SendParameterValueFromAPI(1, 6.0, false);
  // The last argument marks the value as normalized: 0.5 of 0..10 is stored as 5.
  plug.SendParameterValueFromAPI(2, 0.5, true);
  plug.SendParameterValueFromAPI(7, 1.0, false);  // ignored
  EXPECT_EQ(plug.changes, (std::vector<int>{1, 1, 2}));
  EXPECT_TRUE(plug.uiChanges.empty());
  EXPECT_EQ(plug.GetParam(2)->Value(), 5.0);
  plug.RunIdleTimer();
  // Each changed parameter once, with its latest value, then OnIdle.
  ASSERT_EQ(plug.uiChanges.size(), 2u);
  EXPECT_EQ(plug.uiChanges[0], std::make_pair(1, iplug::kHost));
  EXPECT_EQ(plug.uiChanges[1], std::make_pair(2, iplug::kHost));
  EXPECT_EQ(plug.idles, 1);
  plug.RunIdleTimer();
  EXPECT_EQ(plug.uiChanges.size(), 2u);
  // What came from the host is not reported back to it.
  EXPECT_TRUE(plug.informed.empty());
}

TEST(IPlugAPIBaseTest, EditorChangesStoreInformAndCallBothCallbacks) {
  RecordingPlug plug;
  plug.SendParameterValueFromUI(0, 0.3);
  EXPECT_EQ(plug.GetParam(0)->Value(), 3.0);
  EXPECT_EQ(plug.informed, (std::vector<int>{0}));
  EXPECT_EQ(plug.changes, (std::vector<int>{0}));
  ASSERT_EQ(plug.uiChanges.size(), 1u);
  EXPECT_EQ(plug.uiChanges[0].second, iplug::kUI);
  plug.SendParameterValueFromUI(3, 0.3);  // out of range: nothing
  EXPECT_EQ(plug.changes.size(), 1u);
}

TEST(IPluginBaseTest, PresetSlotsFillOnceAndUnfilledOnesArePruned) {
  RecordingPlug plug;
  ASSERT_EQ(plug.NPresets(), 2);
  IByteChunk chunk;
  // One double per parameter, in index order, so parameter 2 recalls as 3.0.
  for (double v : {1.0, 2.0, 3.0}) chunk.Put(&v);
  EXPECT_TRUE(plug.MakePresetFromChunk("one", chunk));
  EXPECT_FALSE(plug.RestorePreset(1));  // never filled
  plug.PruneUninitializedPresets();
  ASSERT_EQ(plug.NPresets(), 1);
  EXPECT_STREQ(plug.GetPresetName(0), "one");
  EXPECT_FALSE(plug.MakePresetFromChunk("two", chunk));  // no free slot left
  ASSERT_TRUE(plug.RestorePreset("one"));
  EXPECT_EQ(plug.GetParam(2)->Value(), 3.0);
  // Exactly one entry per parameter also shows that the failed restore above called nothing.
  ASSERT_EQ(plug.uiChanges.size(), 3u);
  EXPECT_EQ(plug.uiChanges[0].second, iplug::kPresetRecall);
}

}  // namespace
