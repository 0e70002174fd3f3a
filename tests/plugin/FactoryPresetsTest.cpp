/*
 * Checks the 48 factory presets at three stages: the table rows, the chunks a plug registers from
 * them, and the parameters after a recall. The later stages use the rows as their reference, so a
 * wrong number in the table can be caught only by the range, category and spot checks of the
 * earlier tests. Values are compared as exact doubles throughout, with no tolerance. Rows and
 * parameters share one index, from 0 to 40.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <cctype>

#include "FactoryPresets.h"
#include "PluginTestSupport.h"

namespace {

using kadrune_test::NewPlug;

TEST(FactoryPresets, TableShapeAndLookupClamp) {
  ASSERT_EQ(NumFactoryPresets(), 48);
  EXPECT_STREQ(FactoryPresetAt(-1)->name, "TREM - 01 Quarter Sine");
  // Compares pointers: an index out of range yields the very same row as the nearest valid one, so
  // -1000 gives row 0 and 1 << 30 gives row 47.
  EXPECT_EQ(FactoryPresetAt(-1000), FactoryPresetAt(0));
  EXPECT_STREQ(FactoryPresetAt(48)->name, "FUZZ TREM - 08 Free Throb");
  EXPECT_EQ(FactoryPresetAt(1 << 30), FactoryPresetAt(47));
}

// "CATEGORY - NN Title": the category and the number, or false.
bool SplitName(const std::string& name, std::string& category, int& number) {
  const std::size_t dash = name.find(" - ");
  // Needs seven characters from the dash on: three for " - ", two digits, a space and at least one
  // of title. In "TREM - 01 Quarter Sine" the separator starts at 4, the digits are at 7 and 8,
  // and the space is at 9.
  if (dash == std::string::npos || name.size() < dash + 7) return false;
  category = name.substr(0, dash);
  const char d0 = name[dash + 3], d1 = name[dash + 4];
  // The cast matters because isdigit is undefined for negative char values.
  if (!std::isdigit(static_cast<unsigned char>(d0)) || !std::isdigit(static_cast<unsigned char>(d1))) return false;
  if (name[dash + 5] != ' ') return false;
  number = (d0 - '0') * 10 + (d1 - '0');
  return category == "TREM" || category == "REPEAT" || category == "LOOPS" || category == "FUZZ TREM";
}

TEST(FactoryPresets, NamesCategoriesAndFixedValues) {
  std::map<std::string, int> counts;
  std::vector<std::string> order;
  for (int i = 0; i < NumFactoryPresets(); ++i) {
    const FactoryPresetRow& row = *FactoryPresetAt(i);
    SCOPED_TRACE(row.name);
    std::string category;
    int number = 0;
    ASSERT_TRUE(SplitName(row.name, category, number));
    // Adds a name only when the category changes, so a category split into two runs would be
    // listed twice and fail the order check below.
    if (order.empty() || order.back() != category) order.push_back(category);
    // A new map entry starts at 0, so the first preset of a category must be number 1; gaps and
    // repeats fail.
    EXPECT_EQ(number, ++counts[category]);  // numbered from 01 within the category
    const auto& v = row.values;
    // TREM and FUZZ TREM both use mode 0; the drive voice below sets the latter apart.
    const double mode = category == "REPEAT" ? 1 : category == "LOOPS" ? 2 : 0;
    EXPECT_EQ(v[vrindles::kMode], mode);
    if (category == "FUZZ TREM") {
      EXPECT_EQ(v[vrindles::kDriveVoice], 1);
    }
    EXPECT_EQ(v[vrindles::kLoopFreeze], 0);
    EXPECT_EQ(v[vrindles::kRepeatHold], 0);
    EXPECT_EQ(v[vrindles::kRepeatLatch], 0);
    EXPECT_EQ(v[vrindles::kLoopOctaveDir], 0);
    EXPECT_EQ(v[vrindles::kRepeatEngine], 1);
    for (int p = 0; p < 41; ++p) {
      const auto& spec = vrindles::kSpecs[static_cast<std::size_t>(p)];
      EXPECT_GE(v[static_cast<std::size_t>(p)], spec.min) << spec.name;
      EXPECT_LE(v[static_cast<std::size_t>(p)], spec.max) << spec.name;
    }
  }
  // With the counts below this fixes the layout: TREM at 0 to 9, REPEAT at 10 to 24, LOOPS at 25
  // to 39 and FUZZ TREM at 40 to 47. Inserting a row shifts the indexes used in the other tests.
  EXPECT_EQ(order, (std::vector<std::string>{"TREM", "REPEAT", "LOOPS", "FUZZ TREM"}));
  EXPECT_EQ(counts["TREM"], 10);
  EXPECT_EQ(counts["REPEAT"], 15);
  EXPECT_EQ(counts["LOOPS"], 15);
  EXPECT_EQ(counts["FUZZ TREM"], 8);
}

TEST(FactoryPresets, RowsHoldTheirBaselinesAndOverrides) {
  // Baseline B with one override.
  const auto& r1 = FactoryPresetAt(1)->values;
  EXPECT_EQ(r1[vrindles::kTremStereoPhase], 60);
  // The table must hold this rounded decimal; a computed 1.0 / 3 would not compare equal.
  EXPECT_EQ(r1[vrindles::kShape], 0.3333);
  EXPECT_EQ(r1[vrindles::kSyncDivision], 3);
  EXPECT_EQ(r1[vrindles::kLegacyEchoFeedback], 0.45);
  EXPECT_EQ(r1[vrindles::kLoopMonoVoices], 1);
  // Baseline A.
  const auto& r10 = FactoryPresetAt(10)->values;
  EXPECT_STREQ(FactoryPresetAt(10)->name, "REPEAT - 01 Half Note Pulse");
  EXPECT_EQ(r10[vrindles::kTremStereoPhase], 127);
  EXPECT_EQ(r10[vrindles::kDirtTrimWow], 0.2667);  // the row's own value over the baseline's
  EXPECT_EQ(r10[vrindles::kDirtTrimBandwidth], 0.9211);
  EXPECT_EQ(r10[vrindles::kRepeatDecay], 0.4722);
  EXPECT_EQ(r10[vrindles::kRepeatCount], 16);
  EXPECT_EQ(r10[vrindles::kLoopVoices], 3);
  EXPECT_EQ(r10[vrindles::kSaveFrozenAudio], 0);
  EXPECT_EQ(r10[vrindles::kChaos], 0.8056);
  // Level and the row's named values.
  const auto& r24 = FactoryPresetAt(24)->values;
  EXPECT_EQ(r24[vrindles::kLevel], 5.939);
  EXPECT_EQ(r24[vrindles::kInputGate], 0.45);
  EXPECT_EQ(r24[vrindles::kEchoPreserveStereo], 0);
  EXPECT_EQ(FactoryPresetAt(46)->values[vrindles::kChaosSeed], 17);
  EXPECT_EQ(FactoryPresetAt(28)->values[vrindles::kLoopVoices], 6);
}

TEST(FactoryPresets, RegisteredChunksAre348BytesWithoutABlob) {
  auto plug = NewPlug();
  ASSERT_EQ(plug->NPresets(), 48);
  for (int i = 0; i < 48; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(plug->GetPresetName(i), FactoryPresetAt(i)->name);
    const iplug::IByteChunk* chunk = plug->GetPresetChunk(i);
    ASSERT_NE(chunk, nullptr);
    // A 4-byte tag and 4-byte count, 41 doubles of 8 bytes (328) up to offset 336, then a tag, a
    // version and a length of 4 bytes each: 336 + 12 = 348.
    ASSERT_EQ(chunk->Size(), 348);
    EXPECT_EQ(std::memcmp(chunk->GetData(), "2RDK", 4), 0);
    std::int32_t count = 0;
    chunk->Get(&count, 4);
    EXPECT_EQ(count, 41);
    for (int p = 0; p < 41; ++p) {
      double v = 0;
      // Values start after the 8-byte header, so the last one, p = 40, is at 328 and ends where
      // the second tag begins.
      chunk->Get(&v, 8 + 8 * p);
      EXPECT_EQ(v, FactoryPresetAt(i)->values[static_cast<std::size_t>(p)]);
    }
    EXPECT_EQ(std::memcmp(chunk->GetData() + 336, "1SDK", 4), 0);
    // length starts at -1 so that a read that stored nothing cannot pass for the expected 0.
    std::int32_t version = 0, length = -1;
    chunk->Get(&version, 340);
    chunk->Get(&length, 344);
    EXPECT_EQ(version, 1);
    EXPECT_EQ(length, 0);
  }
  // Unlike FactoryPresetAt, the plug does not clamp: an index out of range gives an empty name.
  EXPECT_STREQ(plug->GetPresetName(48), "");
  EXPECT_STREQ(plug->GetPresetName(-1), "");
}

TEST(FactoryPresets, RecallAppliesTheRowAndCancelsAFrozenLoop) {
  auto plug = NewPlug();
  kadrune_test::Prepare(*plug);
  // Set once, so the first recall is the one that has to cancel a freeze; later passes check that
  // it stays off.
  plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
  for (int i = 0; i < 48; ++i) {
    const std::uint64_t generation = plug->mStateGeneration.load();
    ASSERT_TRUE(plug->RestorePreset(i)) << i;
    EXPECT_EQ(plug->GetCurrentPresetIdx(), i);
    // Each recall must raise the generation by exactly one, even though it sets 41 parameters.
    EXPECT_EQ(plug->mStateGeneration.load(), generation + 1);
    EXPECT_EQ(plug->GetParam(vrindles::kLoopFreeze)->Value(), 0.0);
    EXPECT_TRUE(plug->PendingFrozenBlob().empty());
    EXPECT_FALSE(plug->Engine().HasPendingRestore());
    for (int p = 0; p < 41; ++p) {
      EXPECT_EQ(plug->GetParam(p)->Value(), FactoryPresetAt(i)->values[static_cast<std::size_t>(p)]) << i << " " << p;
    }
  }
  // Recall by name must find the same row as by index: LOOPS starts at 25, so its number 02 is 26.
  ASSERT_TRUE(plug->RestorePreset("LOOPS - 02 Drunk Accompany"));
  EXPECT_EQ(plug->GetCurrentPresetIdx(), 26);
  EXPECT_EQ(plug->mParamCache[vrindles::kMode].load(), 2.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kSync].load(), 0.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kDriveVoice].load(), 1.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kLoopVoices].load(), 1.0);
  EXPECT_EQ(plug->mParamCache[vrindles::kLevel].load(), -0.908);
  EXPECT_FALSE(plug->RestorePreset(48));
  EXPECT_FALSE(plug->RestorePreset("no such preset"));
  // The two refused recalls must leave the current preset index as it was.
  EXPECT_EQ(plug->GetCurrentPresetIdx(), 26);
}

}  // namespace
