/*
 * Drives whole plug-in instances through save, load, reset and preset recall, and checks the bytes
 * written, the values applied and which frozen loop survives. Chunk builders make tagged and
 * untagged states by hand, while the capture helpers play a tone through the engine to get a real
 * loop. The loop tests turn on three pieces of state: the blob kept for the next reset, the
 * restore staged in the engine, and the flag that audio has run. A block with frames takes the
 * staged loop, so the order of load, block, save and reset decides which loop is expected.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "PluginTestSupport.h"

namespace vrindles {
// White-box access to the checkpoint a save copies from.
struct VrindlesEngineProbe {
  // The plug-in only hands out its engine as const here, so the cast is what lets a test write
  // into the checkpoint. The result is a reference to the live object, not a copy: a value changed
  // through it is what the next save or reset meets.
  static LoopsMode& Checkpoint(const Vrindles& plug) {
    return *const_cast<VrindlesEngine&>(plug.Engine()).checkpoint_;
  }
};
}  // namespace vrindles

namespace {

using iplug::IByteChunk;
using kadrune_test::ChunkWriter;
using kadrune_test::kTagKDR2;
using kadrune_test::kTagKDS1;
using kadrune_test::NewPlug;

// Get returns a negative position when the read would run past the end; the test then records a
// failure and the helper returns 0. EXPECT is used because the ASSERT macros can't return from a
// function that yields a value.
std::uint32_t U32At(const IByteChunk& c, int pos) {
  std::uint32_t v = 0;
  EXPECT_GE(c.Get(&v, pos), 0);
  return v;
}

double F64At(const IByteChunk& c, int pos) {
  double v = 0.0;
  EXPECT_GE(c.Get(&v, pos), 0);
  return v;
}

// A tagged chunk with the given count and values (defaults for the rest),
// optionally followed by a frozen-loop section.
ChunkWriter Tagged(std::uint32_t count, const std::function<double(int)>& value = nullptr) {
  // The result ends right after the values, at 8 + 8 * count bytes, so 336 for a count of 41.
  // Tests that need a loop section append its tag, version, length and blob themselves.
  ChunkWriter w;
  w.U32(kTagKDR2).U32(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const int idx = static_cast<int>(i);
    // The bound keeps counts above 41 from reading past the known specs; such extra entries are
    // written as 0 unless the caller supplies a value.
    w.F64(value ? value(idx) : (idx < 41 ? vrindles::kSpecs[i].def : 0.0));
  }
  return w;
}

// The older layout is bare doubles with neither tag nor count, so its size alone tells how many
// values it holds: 27 values make 216 bytes. The count must not exceed the number of specs, since
// nothing here checks it.
ChunkWriter Untagged(int count) {
  ChunkWriter w;
  for (int i = 0; i < count; ++i) w.F64(vrindles::kSpecs[static_cast<std::size_t>(i)].def);
  return w;
}

// Copies the values out so that a whole instance can be compared with one equality check before
// and after a load.
std::array<double, 41> Values(const Vrindles& plug) {
  std::array<double, 41> v{};
  for (int i = 0; i < 41; ++i) v[static_cast<std::size_t>(i)] = plug.GetParam(i)->Value();
  return v;
}

// Both repeat switches are turned on first, so the zeros expected at indices 32 and 33 show that a
// save writes them as off whatever their current value is.
TEST(VrindlesState, FreshInstanceWritesTheDefaults) {
  auto plug = NewPlug();
  plug->SendParameterValueFromAPI(vrindles::kRepeatHold, 1, false);
  plug->SendParameterValueFromAPI(vrindles::kRepeatLatch, 1, false);
  IByteChunk chunk;
  ASSERT_TRUE(plug->SerializeState(chunk));
  // 4 bytes of tag, 4 of count, 41 * 8 = 328 of values and a 12-byte loop header add up to 348.
  // Other tests here use 348 as the offset where a loop's bytes begin.
  ASSERT_EQ(chunk.Size(), 348);
  // The tag is a 32-bit number stored low byte first, so its letters appear reversed in the
  // buffer.
  EXPECT_EQ(std::memcmp(chunk.GetData(), "2RDK", 4), 0);
  EXPECT_EQ(U32At(chunk, 4), 41u);
  for (int i = 0; i < 41; ++i) {
    const double expected = (i == 32 || i == 33) ? 0.0 : vrindles::kSpecs[static_cast<std::size_t>(i)].def;
    // Value i sits at 8 + 8 * i. The last one, i = 40, starts at 328 and ends at 336, where the
    // loop section's tag follows.
    EXPECT_EQ(F64At(chunk, 8 + 8 * i), expected) << i;
  }
  EXPECT_EQ(std::memcmp(chunk.GetData() + 336, "1SDK", 4), 0);
  EXPECT_EQ(U32At(chunk, 340), 1u);
  // With no loop to save the section is still written, as version 1 with length 0, so the size
  // stays the same for each state without a loop.
  EXPECT_EQ(U32At(chunk, 344), 0u);
}

TEST(VrindlesState, AppendsAfterWhatTheChunkHolds) {
  auto plug = NewPlug();
  ChunkWriter w;
  w.U32(0xDEADBEEF);
  ASSERT_TRUE(plug->SerializeState(w.chunk));
  // The 4 bytes already present plus the 348 of a state without a loop. Every offset inside the
  // state moves up by 4, which is why its tag is looked for at 4.
  EXPECT_EQ(w.chunk.Size(), 352);
  EXPECT_EQ(U32At(w.chunk, 0), 0xDEADBEEFu);
  EXPECT_EQ(U32At(w.chunk, 4), kTagKDR2);
}

TEST(VrindlesState, SaveFailsWhenTheBufferCannotGrow) {
  auto plug = NewPlug();
  // The limits stop the write at different depths, from before the first byte to 347, one byte
  // short of a complete state. A partly written state must be reported as a failure too.
  for (int limit : {0, 4, 100, 347}) {
    IByteChunk chunk;
    chunk.SetMaxSize(limit);
    EXPECT_FALSE(plug->SerializeState(chunk)) << limit;
  }
}

TEST(VrindlesState, FreezeWithoutSaveFrozenAudioWritesAnEmptySection) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  kadrune_test::Prepare(*plug);
  plug->SendParameterValueFromAPI(vrindles::kMode, 2, false);
  plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
  plug->SendParameterValueFromAPI(vrindles::kSaveFrozenAudio, 0, false);
  kadrune_test::Block b(256, 0.3);
  // Audio runs with freeze on so that the empty section comes from the save option being off, not
  // from an engine that has had no input.
  for (int k = 0; k < 20; ++k) b.Run(*plug, 256);
  IByteChunk chunk;
  ASSERT_TRUE(plug->SerializeState(chunk));
  EXPECT_EQ(chunk.Size(), 348);
  EXPECT_EQ(U32At(chunk, 344), 0u);
}

TEST(VrindlesState, RoundTripCarriesEveryValueButTheMomentaryRepeats) {
  auto source = NewPlug();
  for (int i = 0; i < 41; ++i) {
    // Takes a point 70 percent up each range: a span of -12 to 12 gives -12 + 24 * 0.7 = 4.8.
    // Stepped parameters may round this, so the expected values are later read back from the
    // source rather than computed again.
    const auto& spec = vrindles::kSpecs[static_cast<std::size_t>(i)];
    // Somewhere inside the range, away from the default.
    source->SendParameterValueFromAPI(i, spec.min + (spec.max - spec.min) * 0.7, false);
  }
  IByteChunk chunk;
  ASSERT_TRUE(source->SerializeState(chunk));
  auto target = NewPlug();
  const std::uint64_t generation = target->mStateGeneration.load();
  ASSERT_EQ(target->UnserializeState(chunk, 0), chunk.Size());
  // An accepted load raises the generation by exactly one, however many values it changes; a
  // rejected load leaves it alone.
  EXPECT_EQ(target->mStateGeneration.load(), generation + 1);
  for (int i = 0; i < 41; ++i) {
    const double expected = (i == 32 || i == 33) ? 0.0 : source->GetParam(i)->Value();
    EXPECT_EQ(target->GetParam(i)->Value(), expected) << vrindles::kSpecs[static_cast<std::size_t>(i)].name;
    // The cached copy has to follow the parameter itself, so a load that updated only one of the
    // two would fail here.
    EXPECT_EQ(target->mParamCache[static_cast<std::size_t>(i)].load(), expected);
  }
  // And the same bytes come back out.
  IByteChunk again;
  ASSERT_TRUE(target->SerializeState(again));
  EXPECT_TRUE(again.IsEqual(chunk));
}

TEST(VrindlesState, ReadsAtAnOffsetAndIgnoresUnframedTrailingBytes) {
  auto source = NewPlug();
  IByteChunk plain;
  ASSERT_TRUE(source->SerializeState(plain));
  auto plug = NewPlug();
  EXPECT_EQ(plug->UnserializeState(plain, 0), 348);

  ChunkWriter offset;
  offset.U32(0x01020304);
  ASSERT_TRUE(source->SerializeState(offset.chunk));
  // The return value is the position after the state, not the number of bytes read: start 4 plus
  // 348 gives 352.
  EXPECT_EQ(plug->UnserializeState(offset.chunk, 4), 352);

  // More bytes after the section break its framing: all of the buffer is consumed.
  offset.U32(0).U32(0);
  EXPECT_EQ(plug->UnserializeState(offset.chunk, 4), 360);

  // A tagged chunk without a section ends at 336, and five more bytes are too few for a 12-byte
  // section header. The values are still accepted and the tail is consumed, giving 341.
  ChunkWriter five = Tagged(41);
  five.Bytes({1, 2, 3, 4, 5});
  EXPECT_EQ(plug->UnserializeState(five.chunk, 0), 336 + 5);
}

TEST(VrindlesState, RejectedChunksChangeNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<IByteChunk()> make;
    int start;
  };
  // Each entry sits near a limit that an accepted chunk meets. 215 bytes is one less than 27
  // doubles, and a count of 34 is one below the 35 accepted elsewhere. The count of 0 is padded to
  // 308 bytes so that size is not the reason for refusal. 0x20000000 * 8 is 2^32, which becomes 0
  // in 32 bits and would pass a careless length check. The infinity sits in the last value, so
  // checking must finish before anything is applied.
  const std::vector<Case> cases = {
      {"215 bytes", [] { IByteChunk c = Untagged(27).chunk; c.Resize(215); return c; }, 0},
      {"empty", [] { return IByteChunk(); }, 0},
      {"negative start", [] { return Tagged(41).chunk; }, -1},
      {"start leaves fewer than 216 bytes", [] { return Tagged(41).chunk; }, 133},
      {"start past the end", [] { return Tagged(41).chunk; }, 400},
      {"count 34", [] { return Tagged(34).chunk; }, 0},
      {"count 0", [] { return Tagged(0, nullptr).Bytes(std::vector<std::uint8_t>(300, 0)).chunk; }, 0},
      {"count runs past the end", [] { ChunkWriter w = Tagged(41); IByteChunk c = w.chunk; c.Resize(8 + 8 * 40); return c; }, 0},
      {"count 0xFFFFFFFF", [] { ChunkWriter w = Tagged(41); std::uint32_t c = 0xFFFFFFFFu; std::memcpy(w.chunk.GetData() + 4, &c, 4); return w.chunk; }, 0},
      {"count 0x20000000 (8 x count wraps in 32 bits)", [] { ChunkWriter w = Tagged(41); std::uint32_t c = 0x20000000u; std::memcpy(w.chunk.GetData() + 4, &c, 4); return w.chunk; }, 0},
      {"NaN value", [nan] { return Tagged(41, [nan](int i) { return i == 5 ? nan : 0.5; }).chunk; }, 0},
      {"infinite value", [inf] { return Tagged(41, [inf](int i) { return i == 40 ? -inf : 0.0; }).chunk; }, 0},
      {"NaN in an old chunk", [nan] { ChunkWriter w = Untagged(27); std::memcpy(w.chunk.GetData() + 8 * 26, &nan, 8); return w.chunk; }, 0},
      {"old chunk of 220 bytes", [] { ChunkWriter w = Untagged(27); w.U32(0); return w.chunk; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own instance, so one that wrongly applied values cannot disturb the cases
    // after it.
    auto plug = NewPlug();
    plug->SendParameterValueFromAPI(vrindles::kMix, 0.61, false);
    plug->SendParameterValueFromAPI(vrindles::kRepeatEngine, 0, false);
    const auto before = Values(*plug);
    const std::uint64_t generation = plug->mStateGeneration.load();
    EXPECT_EQ(plug->UnserializeState(c.make(), c.start), 0);
    EXPECT_EQ(Values(*plug), before);
    EXPECT_EQ(plug->mParamCache[vrindles::kMix].load(), 0.61);
    // Loading is all or nothing: parameters, cache and generation must all be as they were before
    // the refused call.
    EXPECT_EQ(plug->mStateGeneration.load(), generation);
  }
}

TEST(VrindlesState, OldChunksReadTheirValuesAndSelectTheLegacyEcho) {
  auto plug = NewPlug();
  // 27 values: everything from "Loop Freeze" on keeps its default.
  ChunkWriter w27;
  for (int i = 0; i < 27; ++i) w27.F64(i == vrindles::kMix ? 0.33 : vrindles::kSpecs[static_cast<std::size_t>(i)].def);
  ASSERT_EQ(plug->UnserializeState(w27.chunk, 0), 216);
  EXPECT_EQ(plug->GetParam(vrindles::kMix)->Value(), 0.33);
  // An old chunk has no slot for this parameter, so the load itself sets it to 0 instead of
  // leaving it or using the default as it does for other absent values.
  EXPECT_EQ(plug->GetParam(vrindles::kRepeatEngine)->Value(), 0.0);
  EXPECT_EQ(plug->GetParam(vrindles::kRepeatCount)->Value(), 4.0);

  // 29 values: "Repeat Count" (index 29 is the 30th) stays default, index 28 is read.
  ChunkWriter w29;
  for (int i = 0; i < 29; ++i) w29.F64(i == vrindles::kSaveFrozenAudio ? 0.0 : vrindles::kSpecs[static_cast<std::size_t>(i)].def);
  // Switched back to 1 because the load above left it at 0; otherwise the check after the 29-value
  // load would pass without that load doing anything.
  plug->SendParameterValueFromAPI(vrindles::kRepeatEngine, 1, false);
  ASSERT_EQ(plug->UnserializeState(w29.chunk, 0), 232);
  EXPECT_EQ(plug->GetParam(vrindles::kSaveFrozenAudio)->Value(), 0.0);
  EXPECT_EQ(plug->GetParam(vrindles::kRepeatEngine)->Value(), 0.0);
  // Longer old chunks read 29 values and treat the rest as trailing bytes.
  ChunkWriter longer = w29;
  longer.Bytes(std::vector<std::uint8_t>(40, 0xAB));
  // 29 values take 232 bytes and the 40 extra ones bring the end to 272. The tail is consumed but
  // not read as values.
  EXPECT_EQ(plug->UnserializeState(longer.chunk, 0), 272);
}

TEST(VrindlesState, CountsOtherThan41) {
  auto plug = NewPlug();
  // Moved before the load because a shorter chunk must put the parameters it lacks back to their
  // defaults, not leave them at whatever the instance held.
  plug->SendParameterValueFromAPI(vrindles::kLoopVoices, 2, false);
  plug->SendParameterValueFromAPI(vrindles::kLoopOctaveDir, 2, false);
  ChunkWriter c35 = Tagged(35, [](int i) { return i == 0 ? 0.9 : vrindles::kSpecs[static_cast<std::size_t>(i)].def; });
  c35.U32(kTagKDS1).I32(1).I32(0);
  ASSERT_EQ(c35.chunk.Size(), 8 + 35 * 8 + 12);
  ASSERT_EQ(plug->UnserializeState(c35.chunk, 0), c35.chunk.Size());
  EXPECT_EQ(plug->GetParam(vrindles::kDrive)->Value(), 0.9);
  for (int i = 35; i < 41; ++i) EXPECT_EQ(plug->GetParam(i)->Value(), vrindles::kSpecs[static_cast<std::size_t>(i)].def) << i;

  // Four values beyond the known ones are skipped unread, even NaN.
  ChunkWriter c45 = Tagged(45, [](int i) { return i >= 41 ? std::nan("") : (i == 6 ? 0.2 : 0.0); });
  // The section is found by the stored count, not by 41: it starts at 8 + 45 * 8 = 368 and ends at
  // 380. NaN is accepted in the four extra slots, although it rejects the chunk when it stands in
  // a known one.
  c45.U32(kTagKDS1).I32(1).I32(0);
  ASSERT_EQ(plug->UnserializeState(c45.chunk, 0), 8 + 360 + 12);
  EXPECT_EQ(plug->GetParam(vrindles::kMix)->Value(), 0.2);
}

TEST(VrindlesState, ValuesAreClampedAndSteppedOnesRounded) {
  auto plug = NewPlug();
  struct Case {
    int index;
    double stored;
    double applied;
  };
  // Halves go up: 10.5 becomes 11 and 98.5 becomes 99, where rounding to even would give 10 and
  // 98. Out-of-range values stop at the nearest limit, and a continuous one such as the mix passes
  // through without change. The momentary repeats are accepted as 1 on load, even though a save
  // writes them as 0.
  const Case cases[] = {
      {vrindles::kMode, 1.5, 2.0},         {vrindles::kMode, 1.4, 1.0},          {vrindles::kMode, -7.0, 0.0},
      {vrindles::kLevel, 20.0, 12.0},      {vrindles::kLevel, -12.5, -12.0},     {vrindles::kMix, 0.1234567, 0.1234567},
      {vrindles::kRepeatCount, 10.5, 11.0}, {vrindles::kChaosSeed, 98.5, 99.0},  {vrindles::kSync, 0.5, 1.0},
      {vrindles::kSync, 0.49, 0.0},        {vrindles::kRepeatHold, 1.0, 1.0},    {vrindles::kRepeatLatch, 1.0, 1.0},
      {vrindles::kDriveVoice, 7.0, 1.0},   {vrindles::kLoopVoices, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    // One value differs from the defaults in each chunk, and every load overwrites all 41, so the
    // instance can be shared between cases.
    ChunkWriter w = Tagged(41, [&](int i) { return i == c.index ? c.stored : vrindles::kSpecs[static_cast<std::size_t>(i)].def; });
    ASSERT_GT(plug->UnserializeState(w.chunk, 0), 0);
    EXPECT_EQ(plug->GetParam(c.index)->Value(), c.applied) << vrindles::kSpecs[static_cast<std::size_t>(c.index)].name << " " << c.stored;
    EXPECT_EQ(plug->mParamCache[static_cast<std::size_t>(c.index)].load(), c.applied);
  }
}

TEST(VrindlesState, FrozenSectionFaultsNeverRejectTheChunk) {
  struct Case {
    const char* what;
    std::uint32_t tag;
    std::int32_t version;
    std::vector<std::uint8_t> blob;
    double loopFreeze;
  };
  const std::vector<std::uint8_t> junk(64, 0x5A);
  // Each row spoils one thing about an otherwise well-framed section. Framing still holds, so the
  // whole chunk is consumed: 336 + 12 + 64 = 412 bytes with the junk blob, 348 with the empty one.
  const Case cases[] = {
      {"version 2", kTagKDS1, 2, junk, 1.0},
      {"wrong tag", kTagKDR2, 1, junk, 1.0},
      {"length 0", kTagKDS1, 1, {}, 1.0},
      {"freeze off", kTagKDS1, 1, junk, 0.0},
      {"blob the engine refuses", kTagKDS1, 1, junk, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plug = NewPlug();
    ChunkWriter w = Tagged(41, [&](int i) { return i == vrindles::kLoopFreeze ? c.loopFreeze : vrindles::kSpecs[static_cast<std::size_t>(i)].def; });
    w.U32(c.tag).I32(c.version).I32(static_cast<std::int32_t>(c.blob.size())).Bytes(c.blob);
    const std::uint64_t generation = plug->mStateGeneration.load();
    EXPECT_EQ(plug->UnserializeState(w.chunk, 0), w.chunk.Size());
    // A loop that cannot be used must leave neither a kept blob nor a staged restore, or a later
    // reset or block would try it again. The parameters load as usual, including freeze itself.
    EXPECT_TRUE(plug->PendingFrozenBlob().empty());
    EXPECT_FALSE(plug->Engine().HasPendingRestore());
    EXPECT_EQ(plug->GetParam(vrindles::kLoopFreeze)->Value(), c.loopFreeze);
    EXPECT_EQ(plug->mStateGeneration.load(), generation + 1);
  }
}

TEST(VrindlesState, AcceptedLoadClearsTheProcessedFlag) {
  kadrune_test::ScopedFlushDenormals ftz;
  auto plug = NewPlug();
  kadrune_test::Prepare(*plug);
  kadrune_test::Block b(64, 0.1);
  b.Run(*plug, 64);
  ASSERT_TRUE(plug->ProcessedSinceReset());
  EXPECT_EQ(plug->UnserializeState(Tagged(34).chunk, 0), 0);  // rejected: the flag stays
  EXPECT_TRUE(plug->ProcessedSinceReset());
  ASSERT_GT(plug->UnserializeState(Tagged(41).chunk, 0), 0);
  // Clearing the flag marks the loaded state as newer than anything played, which matters to a
  // save or reset that comes before the next block.
  EXPECT_FALSE(plug->ProcessedSinceReset());
}

// A real frozen loop, when the engine can make one: LOOPS, freeze, some audio.
std::vector<std::uint8_t> CaptureFrozenBlob(Vrindles& plug, double toneHz = 220.0) {
  kadrune_test::ScopedFlushDenormals ftz;
  kadrune_test::Prepare(plug, 48000.0, 512);
  plug.SendParameterValueFromAPI(vrindles::kMode, 2, false);
  kadrune_test::Block b(512);
  for (int k = 0; k < 200; ++k) {
    kadrune_test::FillTone(b.inL, toneHz, 48000.0, static_cast<std::size_t>(k) * 512);
    b.inR = b.inL;
    // By now 150 * 512 = 76800 frames, or 1.6 seconds at 48 kHz, have gone in, so there is
    // material to freeze. The 50 blocks left run with freeze on.
    if (k == 150) plug.SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
    b.Run(plug, 512);
  }
  iplug::IByteChunk chunk;
  // A size of 348 or less means that the section holds no loop. The empty result leaves it to the
  // caller to skip or fail.
  if (!plug.SerializeState(chunk) || chunk.Size() <= 348) return {};
  return std::vector<std::uint8_t>(chunk.GetData() + 348, chunk.GetData() + chunk.Size());
}

TEST(VrindlesState, FrozenLoopTravelsWithTheState) {
  auto source = NewPlug();
  const std::vector<std::uint8_t> blob = CaptureFrozenBlob(*source);
  if (blob.empty()) GTEST_SKIP() << "the engine does not save frozen loops yet";
  iplug::IByteChunk chunk;
  ASSERT_TRUE(source->SerializeState(chunk));

  auto target = NewPlug();
  kadrune_test::Prepare(*target);
  ASSERT_EQ(target->UnserializeState(chunk, 0), chunk.Size());
  // The loaded bytes are kept as they came, before any block has run, so a save or reset at this
  // point has something exact to use.
  EXPECT_EQ(target->PendingFrozenBlob(), blob);
  // Saved again before any audio: the loaded loop, not an empty one.
  iplug::IByteChunk again;
  ASSERT_TRUE(target->SerializeState(again));
  EXPECT_TRUE(again.IsEqual(chunk));
  // A reset re-applies the same bytes, and again before any audio.
  target->OnReset();
  EXPECT_EQ(target->PendingFrozenBlob(), blob);
  target->OnReset();
  EXPECT_EQ(target->PendingFrozenBlob(), blob);
  // Freeze off at a reset drops it.
  target->SendParameterValueFromAPI(vrindles::kLoopFreeze, 0, false);
  target->OnReset();
  EXPECT_TRUE(target->PendingFrozenBlob().empty());
}

TEST(VrindlesState, ASaveRightAfterALoadKeepsTheLoadedLoop) {
  auto source = NewPlug();
  const std::vector<std::uint8_t> loaded = CaptureFrozenBlob(*source, 220.0);
  ASSERT_FALSE(loaded.empty());
  iplug::IByteChunk chunk;
  ASSERT_TRUE(source->SerializeState(chunk));
  // The target plays a frozen loop of its own when the state arrives.
  auto target = NewPlug();
  const std::vector<std::uint8_t> playing = CaptureFrozenBlob(*target, 330.0);
  ASSERT_FALSE(playing.empty());
  // If both tones froze to the same bytes, the final comparison could not tell which loop had been
  // saved.
  ASSERT_NE(playing, loaded);
  ASSERT_EQ(target->UnserializeState(chunk, 0), chunk.Size());
  // Saved before the next block: the loop just loaded, not the one playing.
  iplug::IByteChunk again;
  ASSERT_TRUE(target->SerializeState(again));
  EXPECT_TRUE(again.IsEqual(chunk));
}

// The loop part of a chunk that carries one.
std::vector<std::uint8_t> BlobOf(const iplug::IByteChunk& chunk, int start = 0) {
  // Start is where the state begins in the chunk, for a state saved behind other data. The fixed
  // 348 holds only for states that carry 41 values.
  const int at = start + 348;
  if (chunk.Size() <= at) return {};
  return std::vector<std::uint8_t>(chunk.GetData() + at, chunk.GetData() + chunk.Size());
}

// Plays blocks of a tone, continuing from the given frame; returns the frame after.
std::size_t PlayTone(Vrindles& plug, int blocks, double toneHz, std::size_t frame = 0) {
  kadrune_test::ScopedFlushDenormals ftz;
  kadrune_test::Block b(512);
  // The frame count moves on with each block so that the tone keeps its phase across blocks.
  // Passing the returned frame to the next call carries that over between calls as well.
  for (int k = 0; k < blocks; ++k, frame += 512) {
    kadrune_test::FillTone(b.inL, toneHz, 48000.0, frame);
    b.inR = b.inL;
    b.Run(plug, 512);
  }
  return frame;
}

// A chunk holding a loop frozen from a 220 Hz tone, and that loop's blob.
struct LoadedLoop {
  iplug::IByteChunk chunk;
  std::vector<std::uint8_t> blob;
};
LoadedLoop MakeLoadedLoop() {
  LoadedLoop loaded;
  auto source = NewPlug();
  // The blob comes from a save inside the capture, and the chunk from a second save below. No
  // audio runs between the two, so both describe the same loop.
  loaded.blob = CaptureFrozenBlob(*source, 220.0);
  EXPECT_FALSE(loaded.blob.empty());
  EXPECT_TRUE(source->SerializeState(loaded.chunk));
  return loaded;
}

TEST(VrindlesState, ASaveThatCannotCopyThePlayingLoopFailsAndWritesNothing) {
  const LoadedLoop older = MakeLoadedLoop();
  enum class Fault { kOutOfMemory, kStateTheWriterRefuses };
  struct Case {
    const char* what;
    bool olderLoopKept;  // the blob of a loop loaded earlier is still kept for the next reset
    Fault fault;
  };
  const Case cases[] = {
      {"loop captured live, out of memory", false, Fault::kOutOfMemory},
      {"loop captured live, state the writer refuses", false, Fault::kStateTheWriterRefuses},
      {"older loaded loop kept, out of memory", true, Fault::kOutOfMemory},
      {"older loaded loop kept, state the writer refuses", true, Fault::kStateTheWriterRefuses},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto plug = NewPlug();
    if (c.olderLoopKept) {
      kadrune_test::Prepare(*plug, 48000.0, 512);
      ASSERT_EQ(plug->UnserializeState(older.chunk, 0), older.chunk.Size());
      std::size_t frame = PlayTone(*plug, 20, 330.0);
      // The loaded loop is let go and a new one frozen from what plays now.
      plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 0, false);
      // 100 blocks are 51200 frames, a little over a second at 48 kHz, which gives the new loop
      // 330 Hz input to freeze instead of the 220 Hz loop that was loaded.
      frame = PlayTone(*plug, 100, 330.0, frame);
      plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
      PlayTone(*plug, 20, 330.0, frame);
      // This is the trap being set: the kept blob is still the older loop while a newer one plays.
      // A save that fell back on the blob would succeed with the wrong audio.
      ASSERT_EQ(plug->PendingFrozenBlob(), older.blob);
    } else {
      ASSERT_FALSE(CaptureFrozenBlob(*plug, 330.0).empty());
      ASSERT_TRUE(plug->PendingFrozenBlob().empty());
    }
    ASSERT_TRUE(plug->Engine().LoopCaptured());

    ChunkWriter w;
    // Four bytes go in ahead of the state so that the size check below can show a failed save
    // leaving earlier content in place and adding nothing.
    w.U32(0xDEADBEEF);
    bool saved = true;
    std::size_t refused = 0;
    try {
      if (c.fault == Fault::kOutOfMemory) {
        // The loop's rings run to megabytes; the parameters need a few hundred bytes.
        const auto oom = kadrune_test::ScopedAllocFailure::AtLeast(1 << 20);
        saved = plug->SerializeState(w.chunk);
        // Read while the failure scope is still alive. A count of zero would mean that no large
        // allocation was attempted and the save failed for some other reason.
        refused = oom.Refused();
      } else {
        // NaN makes the copied loop state one that the writer turns down, so the failure comes
        // after memory has been obtained rather than from the lack of it.
        vrindles::VrindlesEngineProbe::Checkpoint(*plug).loopSeconds_ = std::nan("");
        saved = plug->SerializeState(w.chunk);
        // No allocation is refused on this path; the count is set by hand so that the shared check
        // below holds for both faults.
        refused = 1;
      }
    } catch (...) {
      // Running out of memory has to come back as false. An exception leaving the save would reach
      // the host that called it.
      ADD_FAILURE() << "the save threw";
    }
    EXPECT_GT(refused, 0u);
    EXPECT_FALSE(saved);
    EXPECT_EQ(w.chunk.Size(), 4);

    // Once the copy works again, the save writes the loop that plays.
    PlayTone(*plug, 1, 330.0);
    // The block just played matters for the NaN case, as it has to replace the spoiled checkpoint.
    // In the memory case the failure scope has already ended.
    iplug::IByteChunk again;
    ASSERT_TRUE(plug->SerializeState(again));
    const std::vector<std::uint8_t> playing = BlobOf(again);
    EXPECT_FALSE(playing.empty());
    EXPECT_NE(playing, older.blob);
  }
}

// A reset that cannot copy the playing loop loses it rather than putting an
// older loop back in its place.
TEST(VrindlesState, AResetThatCannotCopyThePlayingLoopNeverRestagesAnOlderOne) {
  const LoadedLoop older = MakeLoadedLoop();
  auto plug = NewPlug();
  kadrune_test::Prepare(*plug, 48000.0, 512);
  ASSERT_EQ(plug->UnserializeState(older.chunk, 0), older.chunk.Size());
  std::size_t frame = PlayTone(*plug, 20, 330.0);
  plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 0, false);
  frame = PlayTone(*plug, 100, 330.0, frame);
  plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 1, false);
  PlayTone(*plug, 20, 330.0, frame);
  // Without the older blob still being kept, the reset below would have nothing wrong to restage
  // and the test would prove nothing.
  ASSERT_EQ(plug->PendingFrozenBlob(), older.blob);
  ASSERT_TRUE(plug->Engine().LoopCaptured());

  vrindles::VrindlesEngineProbe::Checkpoint(*plug).loopSeconds_ = std::nan("");
  plug->OnReset();
  EXPECT_TRUE(plug->PendingFrozenBlob().empty());
  EXPECT_FALSE(plug->Engine().HasPendingRestore());
  PlayTone(*plug, 1, 330.0);
  // A staged loop only shows in the engine once a block has taken it, so one block is played
  // before checking that no loop came back.
  EXPECT_FALSE(plug->Engine().LoopCaptured());
}

// A render call that takes no loop (no frames, or a block already past its
// start when the state landed) still counts as audio; the reset after it must
// not put the old live loop back over the loop just loaded.
TEST(VrindlesState, AResetKeepsALoadedLoopNoBlockHasTakenYet) {
  const LoadedLoop loaded = MakeLoadedLoop();
  auto plug = NewPlug();
  ASSERT_FALSE(CaptureFrozenBlob(*plug, 330.0).empty());
  ASSERT_EQ(plug->UnserializeState(loaded.chunk, 0), loaded.chunk.Size());
  kadrune_test::Block empty(0);
  // Zero frames set the processed flag without taking the staged loop, which gives in one thread
  // the same state as a load landing in the middle of a block.
  empty.Run(*plug, 0);
  ASSERT_TRUE(plug->ProcessedSinceReset());
  // Flag and staged restore are now both set. A reset that looked at the flag alone would carry
  // over the live 330 Hz loop.
  ASSERT_TRUE(plug->Engine().HasPendingRestore());
  plug->OnReset();
  EXPECT_EQ(plug->PendingFrozenBlob(), loaded.blob);
  iplug::IByteChunk again;
  ASSERT_TRUE(plug->SerializeState(again));
  EXPECT_TRUE(again.IsEqual(loaded.chunk));
  // The loop that plays from the next block is the loaded one.
  PlayTone(*plug, 1, 330.0);
  EXPECT_FALSE(plug->Engine().HasPendingRestore());
  EXPECT_TRUE(plug->Engine().LoopCaptured());
}

// A factory preset recalled while a loaded loop waits for the audio thread
// drops that loop: what plays is what the preset alone would play. A host
// restore that recalls the preset first and then applies the saved data
// brings the loop back.
TEST(VrindlesState, PresetRecallDropsALoopStillStaged) {
  const LoadedLoop loaded = MakeLoadedLoop();
  const char* preset = "LOOPS - 02 Drunk Accompany";
  // The reference recalls the same preset but has not loaded a loop, so its output is what the
  // preset alone should sound like.
  auto reference = NewPlug();
  kadrune_test::Prepare(*reference, 48000.0, 512);
  ASSERT_TRUE(reference->RestorePreset(preset));

  auto plug = NewPlug();
  kadrune_test::Prepare(*plug, 48000.0, 512);
  ASSERT_EQ(plug->UnserializeState(loaded.chunk, 0), loaded.chunk.Size());
  ASSERT_TRUE(plug->Engine().HasPendingRestore());
  ASSERT_TRUE(plug->RestorePreset(preset));
  EXPECT_TRUE(plug->PendingFrozenBlob().empty());

  kadrune_test::ScopedFlushDenormals ftz;
  kadrune_test::Block a(512), b(512);
  for (int k = 0; k < 40; ++k) {
    kadrune_test::FillTone(a.inL, 330.0, 48000.0, static_cast<std::size_t>(k) * 512);
    a.inR = a.inL;
    b.inL = a.inL;
    b.inR = a.inL;
    a.Run(*plug, 512);
    b.Run(*reference, 512);
    // The samples are compared exactly, since both instances get identical input and settings; any
    // trace of the dropped loop would show as a difference. ASSERT stops at the first block that
    // differs.
    ASSERT_EQ(a.outL, b.outL) << "block " << k;
    ASSERT_EQ(a.outR, b.outR) << "block " << k;
  }
  EXPECT_FALSE(plug->Engine().LoopCaptured());

  // Here the load comes after the recall, and the later action wins: the loop is staged again and
  // the next block takes it.
  ASSERT_TRUE(plug->RestorePreset(preset));
  ASSERT_EQ(plug->UnserializeState(loaded.chunk, 0), loaded.chunk.Size());
  PlayTone(*plug, 1, 330.0);
  EXPECT_TRUE(plug->Engine().LoopCaptured());
}

TEST(VrindlesState, ResetWithFreezeOffDropsThePendingLoop) {
  auto plug = NewPlug();
  kadrune_test::Prepare(*plug);
  plug->SendParameterValueFromAPI(vrindles::kLoopFreeze, 0, false);
  plug->OnReset();
  EXPECT_TRUE(plug->PendingFrozenBlob().empty());
}

}  // namespace
