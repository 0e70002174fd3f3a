/*
 * Checks the byte format in which LoopsMode stores a frozen loop, from field offsets up to the
 * sound of a reloaded loop. Loopers from MakeFrozenLooper are saved with SaveFrozen, their bytes
 * are inspected or altered by field name through FrozenBlobLayout, and the result goes back
 * through LoadFrozen. Later tests step reloaded loopers with LoopDriver and compare them with an
 * uninterrupted one or hold them to position and level limits. Several tests share one saved loop,
 * which they copy before changing it. Most expected numbers hold only for the 8000 Hz layout those
 * tests use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocCounter.h"
#include "FpEnv.h"
#include "FrozenBlobLayout.h"
#include "LoopsMode.h"
#include "StateCodec.h"

namespace {

using kadrune_test::BlobKind;
using kadrune_test::FrozenBlobLayout;
using kadrune_test::GetLE;
using kadrune_test::LoopDriver;
using kadrune_test::LoopDriverSettings;
using kadrune_test::MakeFrozenLooper;
using kadrune_test::PutLE;
using vrindles::LoopsMode;

using Blob = std::vector<std::uint8_t>;

// 2 to the 48th. A double holds whole numbers exactly up to 2 to the 53rd, so kTwo48 + 1 is a
// distinct value and the rows that test just past this limit really do step over it.
constexpr double kTwo48 = 281474976710656.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes a value into a named field, encoded as the field's kind.
void Set(Blob& blob, const FrozenBlobLayout& layout, const std::string& name, double value) {
  // The value has to fit the field's kind once its fraction is cut off, because converting an
  // out-of-range double to an integer is undefined: -1 is fine for a kI32 field but not for a kU32
  // or kU64 one.
  const kadrune_test::BlobField& f = layout.Field(name);
  switch (f.kind) {
    case BlobKind::kF64:
      PutLE<double>(blob, f.offset, value);
      break;
    case BlobKind::kI32:
      PutLE<std::int32_t>(blob, f.offset, static_cast<std::int32_t>(value));
      break;
    case BlobKind::kU32:
      PutLE<std::uint32_t>(blob, f.offset, static_cast<std::uint32_t>(value));
      break;
    case BlobKind::kU64:
      PutLE<std::uint64_t>(blob, f.offset, static_cast<std::uint64_t>(value));
      break;
    case BlobKind::kBool:
      // Stored as a raw byte and not reduced to 0 or 1, which is what lets a test put a 2 into a
      // bool field.
      blob[f.offset] = static_cast<std::uint8_t>(value);
      break;
  }
}

// Brings every kind back as a double so that one comparison serves all fields. 32-bit integers
// convert exactly, and a kU64 value does so up to 2 to the 53rd. A bool field returns its raw
// byte, so a stored 2 reads as 2.
double Get(const Blob& blob, const FrozenBlobLayout& layout, const std::string& name) {
  const kadrune_test::BlobField& f = layout.Field(name);
  switch (f.kind) {
    case BlobKind::kF64:
      return GetLE<double>(blob, f.offset);
    case BlobKind::kI32:
      return GetLE<std::int32_t>(blob, f.offset);
    case BlobKind::kU32:
      return GetLE<std::uint32_t>(blob, f.offset);
    case BlobKind::kU64:
      return static_cast<double>(GetLE<std::uint64_t>(blob, f.offset));
    case BlobKind::kBool:
      return blob[f.offset];
  }
  return 0.0;
}

std::string H(int h, const char* field) { return "head[" + std::to_string(h) + "]." + field; }

bool Loads(const Blob& blob) { return LoopsMode::LoadFrozen(blob.data(), blob.size()) != nullptr; }

// The 8 kHz loop most tests start from: saved while a head plays through the
// pitch-shifter pair, so every kind of head is in it.
struct RepitchedLoop {
  // Members are initialised in the order they are declared, and blob and owner read looper, so
  // looper has to stay first. If no looper could be made, blob is empty and owner is -1; tests
  // assert on looper before they use the rest.
  std::unique_ptr<LoopsMode> looper = MakeFrozenLooper(8000.0, 1);
  FrozenBlobLayout layout{8000.0};
  Blob blob = looper ? looper->SaveFrozen() : Blob{};
  int owner = looper ? looper->repitchHead_ : -1;
  int plain = -1;  // a playing head that does not own the pair

  RepitchedLoop() {
    // There is no early exit, so plain ends as the highest index that qualifies. With heads 1, 3
    // and 4 sounding and 3 owning the pair, it is 4. It stays -1 when no head qualifies, so users
    // of it check for that first.
    for (int h = 0; h < 6 && looper; ++h) {
      const LoopsMode::Head& head = looper->heads_[static_cast<std::size_t>(h)];
      if (!head.silent && h != owner) plain = h;
    }
  }
};

const RepitchedLoop& Base() {
  // Built on the first call and then shared by the tests in this program. It is const, so a test
  // that wants to alter the looper or the bytes works on its own copy.
  static const RepitchedLoop base;
  return base;
}

TEST(FrozenBlobLayoutTable, OffsetsAndSizesFollowTheFormat) {
  const struct {
    // Each ring sample is a 4-byte float and there are two rings of n and two of m, which gives 8n
    // + 8m on top of 3017 fixed bytes. At 48000 Hz n + m is 2515204, and 3017 + 8 * 2515204 =
    // 20124649.
    double rate;
    std::size_t bytes;
  } sizes[] = {{48000.0, 20124649}, {96000.0, 40246249}, {192000.0, 80489449}};
  for (const auto& s : sizes) {
    const FrozenBlobLayout layout(s.rate);
    EXPECT_EQ(layout.total, s.bytes);
    EXPECT_EQ(LoopsMode::FrozenBlobSize(s.rate), s.bytes);
    EXPECT_EQ(layout.total, 3017 + 8 * layout.n + 8 * layout.m);
  }
  const FrozenBlobLayout l(48000.0);
  const std::size_t p = l.playback;
  const std::size_t m4 = 4 * l.m;
  // Playback state follows a 16-byte header (tag, version, rate), two 4-byte ring counts and the
  // two rings: 16 + 8 + 8n.
  EXPECT_EQ(p, 24 + 8 * l.n);
  EXPECT_EQ(l.Field("chaos_").offset - p, 30u);
  EXPECT_EQ(l.Field("widthSmooth_.current").offset - p, 234u);
  EXPECT_EQ(l.Field("head[0].randOctave").offset - p, 266u);
  // The offsets below interlock, so a field added or resized shifts the ones after it. Six head
  // records of 408 bytes starting at 266 end at 2714, where sampleCounter_ begins. Two shifter
  // records of 96 + 4m bytes starting at 2784 end at 2976 + 8m, where repitchHead_ sits.
  // headsStale_ is the last byte, at 2992 + 8m, and 24 + 2993 gives the 3017 fixed bytes.
  EXPECT_EQ(l.Field("head[1].randOctave").offset - l.Field("head[0].randOctave").offset, 408u);
  EXPECT_EQ(l.Field("head[0].speed.current").offset - l.heads, 92u);
  EXPECT_EQ(l.Field("head[0].lfoValue[0]").offset - l.heads, 292u);
  EXPECT_EQ(l.Field("head[0].rateMagnitude").offset - l.heads, 364u);
  EXPECT_EQ(l.Field("head[0].tailCountdown").offset - l.heads, 404u);
  EXPECT_EQ(l.Field("sampleCounter_").offset - p, 2714u);
  EXPECT_EQ(l.Field("retrigCountdown_[0]").offset - p, 2731u);
  EXPECT_EQ(l.Field("maxLag_").offset - p, 2776u);
  EXPECT_EQ(l.pair[0] - p, 2784u);
  EXPECT_EQ(l.pair[1] - p, 2880 + m4);
  EXPECT_EQ(l.Field("repitch[1].size_").offset - l.pair[1], 20 + m4);
  EXPECT_EQ(l.Field("repitch[1].grainPhase_[1]").offset - l.pair[1], 88 + m4);
  EXPECT_EQ(l.Field("repitchHead_").offset - p, 2976 + 2 * m4);
  EXPECT_EQ(l.Field("headsStale_").offset - p, 2992 + 2 * m4);
}

TEST(FrozenBlobLayoutTable, HeadAndShifterRecordsRoundTrip) {
  // The values are exact in binary, such as -0.25 and 0.125, so the round trip can be compared
  // with plain equality. They also differ from one another, so two fields swapped between writer
  // and reader would show up.
  LoopsMode::Head head;
  head.randPan = -0.25;
  head.rng = 0xDEADBEEFu;
  head.segPos = -3;
  head.anchorSample = std::uint64_t{1} << 40;
  head.anchored = true;
  head.speed.target = -2.0;
  head.lfoRate[4] = 0.75;
  head.rateMagnitude = 4.0;
  head.holdR = -1.5;
  head.tailCountdown = 17;
  vrindles::Repitch shifter;
  shifter.Init(8000.0);
  shifter.buffer_[3] = 0.5f;
  shifter.grainPhase_[1] = 0.125;

  Blob bytes;
  vrindles::StateWriter w(bytes);
  w(head);
  ASSERT_EQ(bytes.size(), 408u);
  w(shifter);
  ASSERT_EQ(bytes.size(), 408u + 96 + 4 * shifter.buffer_.size());
  // rateMagnitude sits ahead of the four output values.
  EXPECT_EQ(GetLE<double>(bytes, 364), 4.0);
  // rateMagnitude takes bytes 364 to 371, the four output doubles start at 372, 380, 388 and 396,
  // and holdR is the last of them. tailCountdown then fills 404 to 407 and closes the record.
  EXPECT_EQ(GetLE<double>(bytes, 396), -1.5);

  LoopsMode::Head back;
  vrindles::Repitch again;
  // The receiving shifter must be initialised at the rate of the saved one before it is read into,
  // because the reader expects the ring to have the same length already and throws otherwise, as
  // the 8010 Hz shifter below shows.
  again.Init(8000.0);
  vrindles::StateReader r(bytes.data(), bytes.size());
  r(back, again);
  EXPECT_EQ(r.Remaining(), 0u);
  EXPECT_EQ(back.randPan, -0.25);
  EXPECT_EQ(back.rng, 0xDEADBEEFu);
  EXPECT_EQ(back.segPos, -3);
  EXPECT_EQ(back.anchorSample, std::uint64_t{1} << 40);
  EXPECT_TRUE(back.anchored);
  EXPECT_EQ(back.speed.target, -2.0);
  EXPECT_EQ(back.lfoRate[4], 0.75);
  EXPECT_EQ(back.rateMagnitude, 4.0);
  EXPECT_EQ(back.tailCountdown, 17);
  EXPECT_EQ(again.buffer_, shifter.buffer_);
  EXPECT_EQ(again.grainPhase_[1], 0.125);
  EXPECT_EQ(again.size_, shifter.size_);
  // A shifter ring of another length is refused.
  vrindles::Repitch other;
  other.Init(8010.0);
  // Skips the 408-byte head record so that this reader starts exactly at the shifter record; the
  // exception then comes from the ring length and not from misaligned bytes.
  vrindles::StateReader r2(bytes.data() + 408, bytes.size() - 408);
  EXPECT_THROW(r2(other), std::runtime_error);
}

TEST(FrozenBlob, OnlyAFrozenLoopIsSaved) {
  LoopDriverSettings s;
  s.freeze = false;
  LoopDriver driver(8000.0, s);
  // The looper has played 4000 samples here, so the empty result comes from the loop not being
  // frozen and not from a looper that never ran. An empty vector, not an exception, is how
  // SaveFrozen reports that there is nothing to save.
  driver.Run(4000);
  EXPECT_TRUE(driver.looper().SaveFrozen().empty());
  // Every seed loop, as the looper left it, meets the loader's bounds.
  for (int v = 0; v < kadrune_test::kSeedVariants; ++v) {
    const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, v);
    ASSERT_TRUE(m) << v;
    EXPECT_TRUE(m->ValidFrozenState()) << v;
  }
}

TEST(FrozenBlob, RoundTripAtThreeRatesWithARepitchedHead) {
  kadrune_test::ScopedFlushDenormals ftz;
  for (const double rate : {8000.0, 44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(rate, 1);
    ASSERT_TRUE(m);
    ASSERT_GE(m->repitchHead_, 0);
    const Blob blob = m->SaveFrozen();
    const FrozenBlobLayout layout(rate);
    ASSERT_EQ(blob.size(), layout.total);
    ASSERT_EQ(blob.size(), 3017 + 8 * static_cast<std::size_t>(m->ringSize_) + 8 * m->repitch_[0].buffer_.size());
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "1FDK");

    // The fields sit where the format puts them.
    EXPECT_EQ(Get(blob, layout, "sampleRate_"), rate);
    EXPECT_EQ(Get(blob, layout, "writeIndex_"), m->writeIndex_);
    EXPECT_EQ(Get(blob, layout, "written_"), m->written_);
    EXPECT_EQ(Get(blob, layout, "fadeSamples_"), m->fadeSamples_);
    EXPECT_EQ(Get(blob, layout, "sampleCounter_"), static_cast<double>(m->sampleCounter_));
    EXPECT_EQ(Get(blob, layout, "repitchHead_"), m->repitchHead_);
    EXPECT_EQ(Get(blob, layout, "headsStale_"), m->headsStale_ ? 1.0 : 0.0);
    EXPECT_EQ(Get(blob, layout, "anchorCount_"), m->anchorCount_);
    for (int h = 0; h < 6; ++h) {
      const LoopsMode::Head& head = m->heads_[static_cast<std::size_t>(h)];
      EXPECT_EQ(Get(blob, layout, H(h, "segLength")), head.segLength);
      EXPECT_EQ(Get(blob, layout, H(h, "readPos")), head.readPos);
      EXPECT_EQ(Get(blob, layout, H(h, "speed.target")), head.speed.target);
      EXPECT_EQ(Get(blob, layout, H(h, "repitched")), head.repitched ? 1.0 : 0.0);
      EXPECT_EQ(Get(blob, layout, H(h, "lfoValue[4]")), head.lfoValue[4]);
      EXPECT_EQ(Get(blob, layout, H(h, "rateMagnitude")), head.rateMagnitude);
      EXPECT_EQ(Get(blob, layout, H(h, "holdR")), head.holdR);
      EXPECT_EQ(Get(blob, layout, H(h, "tailCountdown")), head.tailCountdown);
    }
    EXPECT_EQ(Get(blob, layout, "repitch[1].written_"), m->repitch_[1].written_);
    EXPECT_EQ(Get(blob, layout, "repitch[1].grainPhase_[1]"), m->repitch_[1].grainPhase_[1]);
    EXPECT_EQ(Get(blob, layout, "repitch[0].ratio_"), m->repitch_[0].ratio_);
    // writeIndex_ is the slot the next sample would go to, so the newest sample lies one slot
    // before it. Adding ringSize_ first keeps the remainder from going negative: with writeIndex_
    // 0 the result is the last slot, ringSize_ - 1.
    const std::size_t newest = static_cast<std::size_t>((m->writeIndex_ + m->ringSize_ - 1) % m->ringSize_);
    EXPECT_EQ(GetLE<float>(blob, layout.RingSample(1, newest)), m->ringR_[newest]);
    EXPECT_EQ(GetLE<float>(blob, layout.PairSample(0, 17)), m->repitch_[0].buffer_[17]);

    // Load, then save again: the same bytes.
    const std::unique_ptr<LoopsMode> back = LoopsMode::LoadFrozen(blob.data(), blob.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->SaveFrozen(), blob);
    EXPECT_EQ(back->sampleRate_, rate);
    EXPECT_EQ(back->ringL_, m->ringL_);
    EXPECT_EQ(back->repitch_[1].buffer_, m->repitch_[1].buffer_);
    // The anchor values come back from the saved targets: the block update
    // turns them into those targets again.
    for (const LoopsMode::Head& head : back->heads_) {
      // Speed has no slow motion added to it, so its target comes back exactly. Level and pan are
      // recovered by undoing arithmetic, hence the 1e-12 margin. At chaos 1, a levelBase of 0.8
      // with lfoValue[2] at 1 gives 1.05 * 0.8 = 0.84, and a panBase of 0.1 with lfoValue[3] at
      // 0.4 gives 0.1 + 0.2 = 0.3. The clamps must match those of the block update, or targets at
      // the edges would differ.
      EXPECT_EQ(head.speedTarget, head.speed.target);
      EXPECT_NEAR(std::clamp((1.0 + 0.05 * back->chaos_ * head.lfoValue[2]) * head.levelBase, 0.0, 1.0),
                  head.level.target, 1e-12);
      EXPECT_NEAR(std::clamp(head.panBase + 0.5 * back->chaos_ * head.lfoValue[3], -1.0, 1.0), head.pan.target,
                  1e-12);
    }
  }
}

// A loop saved by one looper and loaded into another plays on as the first
// one does, with the chaos motion off and at full chaos: the anchor values the
// format leaves out are recovered from the smoother targets, less the slow
// motion the block update adds to them again. Where "SHAPE" has moved since
// the heads anchored, the recovery cannot tell the anchors' own values, and
// the loop continues to within rounding instead of bit for bit.
TEST(FrozenBlob, LoadedLoopContinuesAsItWas) {
  kadrune_test::ScopedFlushDenormals ftz;
  const struct {
    double chaos;
    double shapeAtSave;  // "SHAPE" moved to this just before the save; < 0 leaves it
  } rows[] = {{0.0, -1.0}, {1.0, -1.0}, {1.0, 0.3}};
  // Three loopers run side by side for each row: a is never interrupted, b is a's saved and
  // reloaded state, and c is a copy of b with its anchor values wiped. b has to follow a, and c
  // has to stray from it, which proves that the comparison is able to notice lost anchor values.
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "chaos " << row.chaos << ", shape " << row.shapeAtSave);
    LoopDriverSettings s = kadrune_test::SeedSettings(0);
    s.chaos = row.chaos;
    LoopDriver a(8000.0, s);
    while (!a.looper().Captured()) a.Run(1);
    // Moves well past the moment of capture, which the loop above finds to the exact sample by
    // stepping one at a time, so the save happens in the middle of playback and not at the start
    // of the loop.
    a.Run(3000);
    const bool exact = row.shapeAtSave < 0.0;
    if (!exact) {
      // The new value goes into s as well as to a, because b and c are later built from s and must
      // be driven by the same settings. The 400 samples give the shape smoother time to leave its
      // old value before the save.
      s.shape = row.shapeAtSave;
      a.Route(s);
      a.Run(400);
    }
    const Blob blob = a.looper().SaveFrozen();
    std::unique_ptr<LoopsMode> loaded = LoopsMode::LoadFrozen(blob.data(), blob.size());
    ASSERT_TRUE(loaded);
    if (!exact) {
      // Some head anchored under the old shape, so its values cannot be told.
      bool guessed = false;
      for (const LoopsMode::Head& head : loaded->heads_) {
        // A head anchored under the present shape has levelBase = 1 - 0.75 * randLevel * shape;
        // randLevel 0.4 and shape 0.5 give 0.85. At least one head has to break this relation,
        // otherwise the row would not exercise the inexact case it stands for.
        guessed = guessed || head.levelBase != 1.0 - 0.75 * head.randLevel * loaded->shapeSmooth_.current;
      }
      EXPECT_TRUE(guessed);
    }

    // The loop holds more than forward heads at full level in the centre, and
    // at full chaos the slow motion has moved every level and pan target.
    bool varied = false;
    for (const LoopsMode::Head& head : a.looper().heads_) {
      varied = varied || head.speedTarget != 1.0 || head.panBase != 0.0 || head.levelBase != 1.0;
      if (row.chaos > 0.0) {
        EXPECT_NE(head.level.target, head.levelBase);
        EXPECT_NE(head.pan.target, head.panBase);
      }
    }
    ASSERT_TRUE(varied);

    // A copy that forgets the anchor values, as the format alone would leave it.
    std::unique_ptr<LoopsMode> forgetful = std::make_unique<LoopsMode>(*loaded);
    for (LoopsMode::Head& head : forgetful->heads_) {
      head.speedTarget = 1.0;
      head.levelBase = 1.0;
      head.panBase = 0.0;
    }

    // Moving leaves loaded empty, so the forgetful copy has to be made before this line.
    LoopDriver b(std::move(loaded), s);
    LoopDriver c(std::move(forgetful), s);
    std::uint32_t noise = 99;
    std::size_t differences = 0;
    double worst = 0.0;
    for (int i = 0; i < 24000; ++i) {
      // The draw is scaled from 32 bits to the span from -0.5 to 0.5, so a draw of 2147483648
      // gives 0. The seed must not be zero, since a xorshift generator never leaves zero. Step
      // works on its arguments in place, which is why each looper gets its own pair of variables
      // holding the same input.
      const float inL = static_cast<float>(static_cast<double>(vrindles::NextXorshift(noise)) / 4294967296.0 - 0.5);
      const float inR = -inL;
      float al = inL, ar = inR, bl = inL, br = inR, cl = inL, cr = inR;
      a.Step(al, ar);
      b.Step(bl, br);
      c.Step(cl, cr);
      if (exact) {
        // Compares the bit patterns, which is stricter than ==: a zero of the other sign would
        // also count as a difference. The test stops at the first mismatch and prints its frame.
        ASSERT_EQ(std::memcmp(&al, &bl, sizeof al), 0) << i;
        ASSERT_EQ(std::memcmp(&ar, &br, sizeof ar), 0) << i;
      }
      worst = std::max({worst, std::fabs(static_cast<double>(al) - bl), std::fabs(static_cast<double>(ar) - br)});
      differences += (al != cl || ar != cr) ? 1 : 0;
      if (i == 0) {
        // The first block's targets are the uninterrupted loop's.
        for (std::size_t h = 0; h < 6; ++h) {
          EXPECT_NEAR(b.looper().heads_[h].level.target, a.looper().heads_[h].level.target, 1e-12) << h;
          EXPECT_NEAR(b.looper().heads_[h].pan.target, a.looper().heads_[h].pan.target, 1e-12) << h;
        }
      }
    }
    EXPECT_LT(worst, 1e-6);
    if (exact) {
      // After 24000 further frames the complete saved state must agree too, which catches a field
      // that has drifted apart without having reached the output yet.
      EXPECT_EQ(b.looper().SaveFrozen(), a.looper().SaveFrozen());
    }
    // Without the restored anchor values the loop audibly changes.
    EXPECT_GT(differences, 1000u);
  }
}

// Every row damages one thing; the loader refuses it. Where a row has a
// neighbouring value that is still in range, that one loads.
TEST(FrozenBlob, RejectsEveryDamagedOrOutOfRangeBlob) {
  const RepitchedLoop& base = Base();
  ASSERT_TRUE(base.looper);
  ASSERT_GE(base.owner, 0);
  ASSERT_GE(base.plain, 0);
  ASSERT_TRUE(Loads(base.blob));
  const FrozenBlobLayout& L = base.layout;
  const LoopsMode& m = *base.looper;
  const int hp = base.plain;
  const int hr = base.owner;
  const LoopsMode::Head& P = m.heads_[static_cast<std::size_t>(hp)];
  const double n = static_cast<double>(L.n);
  const double mm = static_cast<double>(L.m);
  // The longest accepted segment is 16 seconds plus 16 samples, which is 128016 at 8000 Hz; 128017
  // is refused. The number belongs to this rate and would have to change with the base loop.
  const int maxSeg = static_cast<int>(16.0 * 8000.0) + 16;

  using Edit = std::function<void(Blob&)>;
  const auto set = [&](const std::string& field, double v) -> Edit {
    // The lambda runs long after this call has returned, so the field name is captured by value:
    // the parameter is bound to a temporary string made from the literal, and a reference to it
    // would dangle. The layout may be captured by reference because it lives in the static base
    // loop.
    return [&L, field, v](Blob& b) { Set(b, L, field, v); };
  };
  const auto sample = [&](std::size_t offset, float v) -> Edit {
    return [offset, v](Blob& b) { PutLE<float>(b, offset, v); };
  };
  const auto resize = [](std::size_t size) -> Edit { return [size](Blob& b) { b.resize(size); }; };
  struct Row {
    const char* what;
    Edit bad;
    Edit good;
  };
  // An empty third entry means that no nearby value is tried, and the loop below skips that step.
  // Limits that depend on the loop are computed from the saved head and looper: readPos must lie
  // between written_ - N (or 0 if that is negative) and written_ - 1, and a wrap range may end at
  // written_ + 1 but not at written_ + 1.5. Rows edit a single thing, so a refusal can be traced
  // to the one rule named in the row.
  const Row rows[] = {
      // Framing.
      {"tag byte 0", [](Blob& b) { b[0] ^= 0x20; }, {}},
      {"tag byte 3", [](Blob& b) { b[3] ^= 0x01; }, {}},
      {"version 2", set("version", 2), set("version", 1)},
      {"rate just below 8000", set("sampleRate_", 7999.999), {}},
      {"rate NaN", set("sampleRate_", kNaN), {}},
      {"rate above 192000", set("sampleRate_", 192000.001), {}},
      {"a rate the size does not match", set("sampleRate_", 8001.0), {}},
      {"left ring count N - 1", set("ringL_.count", n - 1), {}},
      {"right ring count N + 1", set("ringR_.count", n + 1), {}},
      {"ring count 0xFFFFFFFF", set("ringL_.count", 4294967295.0), {}},
      {"shifter ring count M - 1", set("repitch[0].buffer_.count", mm - 1), {}},
      {"empty", resize(0), {}},
      {"three bytes", resize(3), {}},
      {"tag only", resize(4), {}},
      {"half a rate", resize(12), {}},
      {"header only", resize(16), {}},
      {"half the blob", resize(L.total / 2), {}},
      {"one byte short", resize(L.total - 1), {}},
      {"one byte extra", resize(L.total + 1), {}},
      // Bools.
      {"captured_ 2", set("captured_", 2), {}},
      {"head reversed 2", set(H(hp, "reversed"), 2), {}},
      {"gridLatched_ 2", set("gridLatched_", 2), {}},
      {"headsStale_ 2", set("headsStale_", 2), set("headsStale_", 1)},
      {"captured_ 0", set("captured_", 0), {}},
      {"freezeRequested_ 0", set("freezeRequested_", 0), {}},
      // Looper counts and settings.
      {"writeIndex_ N", set("writeIndex_", n), set("writeIndex_", n - 1)},
      {"writeIndex_ -1", set("writeIndex_", -1), set("writeIndex_", 0)},
      {"written_ -1", set("written_", -1), {}},
      {"fadeSamples_ 0", set("fadeSamples_", 0), {}},
      {"fadeSamples_ above the rate", set("fadeSamples_", 8001), set("fadeSamples_", 8000)},
      {"loopSeconds_ below 0.01", set("loopSeconds_", 0.0099), set("loopSeconds_", 0.01)},
      {"loopSeconds_ above 16", set("loopSeconds_", 16.01), set("loopSeconds_", 16.0)},
      {"repitchHead_ 6", set("repitchHead_", 6), {}},
      {"shapeSmooth_ tau 0", set("shapeSmooth_.tau", 0.0), set("shapeSmooth_.tau", 60.0)},
      {"shapeSmooth_ tau above 60", set("shapeSmooth_.tau", 60.01), {}},
      {"reachSmooth_ coef above 1", set("reachSmooth_.coef", 1.01), set("reachSmooth_.coef", 1.0)},
      {"octavesSmooth_ above 1", set("octavesSmooth_.current", 1.01), set("octavesSmooth_.current", -1.0)},
      {"shape_ above 1", set("shape_", 1.5), set("shape_", 1.0)},
      {"octavesTarget_ below 0", set("octavesTarget_", -0.1), set("octavesTarget_", 0.0)},
      {"sampleCounter_ above 2^48", set("sampleCounter_", kTwo48 + 1), set("sampleCounter_", kTwo48)},
      {"divisionsPerSegment_ 0", set("divisionsPerSegment_", 0), set("divisionsPerSegment_", 1)},
      {"retrigCountdown_ -2", set("retrigCountdown_[2]", -2), set("retrigCountdown_[2]", 0)},
      // A head.
      {"segLength 0", set(H(hp, "segLength"), 0), {}},
      {"segLength above 16 s", set(H(hp, "segLength"), maxSeg + 1), set(H(hp, "segLength"), maxSeg)},
      {"segPos -1", set(H(hp, "segPos"), -1), set(H(hp, "segPos"), 0)},
      {"segPos past segLength", set(H(hp, "segPos"), P.segLength + 1), set(H(hp, "segPos"), P.segLength)},
      {"rng 0", set(H(hp, "rng"), 0), set(H(hp, "rng"), 1)},
      {"randOctave 1", set(H(hp, "randOctave"), 1.0), set(H(hp, "randOctave"), -1.0)},
      {"randReverse below 0", set(H(hp, "randReverse"), -0.01), set(H(hp, "randReverse"), 0.0)},
      {"randLevel 1", set(H(hp, "randLevel"), 1.0), set(H(hp, "randLevel"), 0.999)},
      {"randPan 1", set(H(hp, "randPan"), 1.0), {}},
      {"lfoPhase 1", set(H(hp, "lfoPhase[2]"), 1.0), set(H(hp, "lfoPhase[2]"), 0.999)},
      {"lfoRate below 0", set(H(hp, "lfoRate[4]"), -0.1), set(H(hp, "lfoRate[4]"), 0.0)},
      {"lfoValue above 1", set(H(hp, "lfoValue[1]"), 1.5), set(H(hp, "lfoValue[1]"), -1.0)},
      {"levelComp below 0.5", set(H(hp, "levelComp"), 0.4999), set(H(hp, "levelComp"), 0.5)},
      {"levelComp above 1", set(H(hp, "levelComp"), 1.001), set(H(hp, "levelComp"), 1.0)},
      {"coverage above 1", set(H(hp, "coverage"), 1.5), set(H(hp, "coverage"), 0.0)},
      {"coveragePeak below 0", set(H(hp, "coveragePeak"), -0.1), set(H(hp, "coveragePeak"), 1.0)},
      {"level above 1", set(H(hp, "level.current"), 1.01), set(H(hp, "level.current"), 1.0)},
      {"pan target below -1", set(H(hp, "pan.target"), -1.01), set(H(hp, "pan.target"), -1.0)},
      {"speed target past the rate bound", set(H(hp, "speed.target"), P.rateMagnitude * 1.01),
       set(H(hp, "speed.target"), -P.rateMagnitude)},
      {"speed past the rate bound", set(H(hp, "speed.current"), -P.rateMagnitude * 1.01),
       set(H(hp, "speed.current"), P.rateMagnitude)},
      {"rateMagnitude 0", set(H(hp, "rateMagnitude"), 0.0), {}},
      {"rateMagnitude above 16", set(H(hp, "rateMagnitude"), 16.5), set(H(hp, "rateMagnitude"), 16.0)},
      {"no wrap range on a playing head", set(H(hp, "loopLength"), 0.0), {}},
      {"wrap range shorter than a step", set(H(hp, "loopLength"), std::max(1.0, P.rateMagnitude) * 0.99),
       set(H(hp, "loopLength"), std::max(1.0, P.rateMagnitude))},
      {"readPos at the unwritten sample", set(H(hp, "readPos"), m.written_), set(H(hp, "readPos"), m.written_ - 1)},
      {"readPos before the ring", set(H(hp, "readPos"), std::max(0.0, m.written_ - n) - 0.5),
       set(H(hp, "readPos"), std::max(0.0, m.written_ - n))},
      {"loopStart below 0", set(H(hp, "loopStart"), -1.0), {}},
      {"wrap range past the newest sample", set(H(hp, "loopStart"), m.written_ + 1.5 - P.loopLength),
       set(H(hp, "loopStart"), m.written_ + 1.0 - P.loopLength)},
      {"tailCountdown past the fade", set(H(hp, "tailCountdown"), m.fadeSamples_ + 1),
       set(H(hp, "tailCountdown"), m.fadeSamples_)},
      {"tailCountdown -1", set(H(hp, "tailCountdown"), -1), {}},
      {"lastOutL above 64", set(H(hp, "lastOutL"), 64.5), set(H(hp, "lastOutL"), 64.0)},
      {"holdR below -64", set(H(hp, "holdR"), -64.5), set(H(hp, "holdR"), -64.0)},
      {"anchorSample above 2^48", set(H(hp, "anchorSample"), kTwo48 + 1), set(H(hp, "anchorSample"), kTwo48)},
      {"anchorTarget -1", set(H(hp, "anchorTarget"), -1), set(H(hp, "anchorTarget"), 0)},
      {"a second head on the pair", set(H(hp, "repitched"), 1), {}},
      {"the owner off the pair", set(H(hr, "repitched"), 0), {}},
      {"NaN position", set(H(hp, "readPos"), kNaN), {}},
      // Rings.
      {"ring sample 64.5", sample(L.RingSample(0, 1000), 64.5f), sample(L.RingSample(0, 1000), 64.0f)},
      {"last right sample -64.5", sample(L.RingSample(1, L.n - 1), -64.5f), sample(L.RingSample(1, L.n - 1), -64.0f)},
      {"ring sample NaN", sample(L.RingSample(1, 5), std::numeric_limits<float>::quiet_NaN()), {}},
      {"ring sample infinite", sample(L.RingSample(0, 5), std::numeric_limits<float>::infinity()), {}},
      // The pitch-shifter pair.
      {"pair at another rate", set("repitch[1].sampleRate_", 44100.0), {}},
      {"pair size_ M + 1", set("repitch[0].size_", mm + 1), {}},
      {"pair writeIndex_ M", set("repitch[0].writeIndex_", mm), set("repitch[0].writeIndex_", mm - 1)},
      {"pair written_ -1", set("repitch[1].written_", -1.0), {}},
      {"pair written_ above 2^48", set("repitch[1].written_", kTwo48 + 1), {}},
      {"pair ratio 0", set("repitch[0].ratio_", 0.0), {}},
      {"pair ratio above 16", set("repitch[0].ratio_", 16.5), set("repitch[0].ratio_", 16.0)},
      {"pair ratio negative", set("repitch[1].ratio_", -2.0), {}},
      {"grain length below 1", set("repitch[0].grainLength_", 0.5), set("repitch[0].grainLength_", 1.0)},
      {"grain phase 1", set("repitch[1].grainPhase_[0]", 1.0), set("repitch[1].grainPhase_[0]", 0.9999)},
      {"grain phase below 0", set("repitch[1].grainPhase_[1]", -0.1), set("repitch[1].grainPhase_[1]", 0.0)},
      {"latency 0", set("repitch[0].latency_", 0.0), {}},
      {"latency beyond the ring", set("repitch[0].latency_", mm + 1), set("repitch[0].latency_", mm)},
      {"grain far ahead", set("repitch[1].grainPos_[1]", m.repitch_[1].written_ + 2 * mm), {}},
      {"headroom beyond any rate change", set("repitch[0].minHeadroom_", 1e33), {}},
      {"pair sample 128.5", sample(L.PairSample(1, 3), 128.5f), sample(L.PairSample(1, 3), 128.0f)},
  };

  Blob work = base.blob;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each edit starts from fresh bytes; without this copy the damage of one row would make the
    // following ones fail for the wrong reason. Assigning to the same vector also lets its storage
    // be reused for blobs of this size.
    work = base.blob;
    row.bad(work);
    EXPECT_FALSE(Loads(work));
    if (row.good) {
      work = base.blob;
      row.good(work);
      EXPECT_TRUE(Loads(work));
    }
  }
  EXPECT_TRUE(Loads(base.blob));
}

// Why a playing head's wrap range must cover its fastest step: a head wraps
// once per sample, so one that steps further than its range walks out of it,
// and out of the ring, until it anchors again up to 16 seconds later. The
// loader refuses such a head ("wrap range shorter than a step" above).
TEST(FrozenBlob, AWrapRangeShorterThanAStepWalksOutOfTheRing) {
  kadrune_test::ScopedFlushDenormals ftz;
  const RepitchedLoop& base = Base();
  ASSERT_TRUE(base.looper);
  auto m = std::make_unique<LoopsMode>(*base.looper);
  // Has to come before the positions below and before oldest, since they are derived from it. With
  // written_ at 4N the oldest sample still held is 3N, so leaving the ring means falling below 3N
  // and not below zero.
  m->written_ = 4.0 * static_cast<double>(m->ringSize_);  // a ring that has wrapped
  LoopsMode::Head& h = m->heads_[static_cast<std::size_t>(base.plain)];
  h.rateMagnitude = 16.0;
  // Current value, target and anchor target are all set, so the head moves at full speed from the
  // first sample instead of gliding there. Each sample goes 16 back and the wrap returns at most
  // 1, a net loss of about 15, or some 600000 samples over the 40000 frames run below. The segment
  // of 128000 keeps the head from anchoring again in that time.
  h.speed.current = h.speed.target = h.speedTarget = -16.0;
  h.reversed = true;
  h.loopLength = 1.0;  // what a bound of 1 alone would admit
  h.loopStart = h.readPos = m->written_ - 1000.0;
  h.segLength = 128000;
  h.segPos = 0;
  // Read before the looper is handed to the driver, because m is null after the move.
  const double oldest = std::max(0.0, m->written_ - static_cast<double>(m->ringSize_));
  LoopDriver d(std::move(m), kadrune_test::SeedSettings(0));
  d.Run(40000);
  EXPECT_LT(d.looper().heads_[static_cast<std::size_t>(base.plain)].readPos, oldest);
}

// A loop recorded far too hot (a source upstream gone wild) is saved within
// the bounds the loader checks, so it loads again instead of being lost when
// the project opens; everything within the bounds is saved as it plays.
TEST(FrozenBlob, ALoopTooHotForTheLoaderIsSavedWithinItsBounds) {
  const RepitchedLoop& base = Base();
  ASSERT_TRUE(base.looper);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    std::function<void(LoopsMode&)> heat;
  } rows[] = {
      {"rings 60 dB hotter",
       [](LoopsMode& m) {
         for (float& x : m.ringL_) x *= 1000.0f;
         for (float& x : m.ringR_) x *= -1000.0f;
       }},
      {"an infinite ring sample", [inf](LoopsMode& m) { m.ringR_[17] = inf; }},
      {"pitch-shifter rings 60 dB hotter",
       [](LoopsMode& m) {
         for (vrindles::Repitch& p : m.repitch_) {
           for (float& x : p.buffer_) x *= 1000.0f;
         }
       }},
      // A hard-panned head gains up to 3 dB over the samples it reads.
      {"head outputs above the sample bound",
       [](LoopsMode& m) {
         for (LoopsMode::Head& h : m.heads_) {
           h.lastOutL = 70.0;
           h.lastOutR = -90.5;
           h.holdL = -64.25;
           h.holdR = 1e9;
         }
       }},
  };
  // Recomputes what the save should have written: 70 becomes 64, -90.5 becomes -64 and infinity
  // becomes the bound itself. Ring samples and head outputs use 64, the shifter rings 128. Both
  // bounds are exact as floats, so the checks below can use plain equality.
  const auto clamped = [](double x, double bound) { return std::min(bound, std::max(-bound, x)); };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Heats a copy, since the base looper is shared with other tests. The copy also remains
    // available afterwards as the source of the expected values.
    LoopsMode hot(*base.looper);
    row.heat(hot);
    const Blob blob = hot.SaveFrozen();
    const std::unique_ptr<LoopsMode> back = LoopsMode::LoadFrozen(blob.data(), blob.size());
    ASSERT_TRUE(back);
    for (std::size_t i = 0; i < hot.ringL_.size(); ++i) {
      ASSERT_EQ(back->ringL_[i], clamped(hot.ringL_[i], 64.0)) << i;
      ASSERT_EQ(back->ringR_[i], clamped(hot.ringR_[i], 64.0)) << i;
    }
    for (std::size_t p = 0; p < 2; ++p) {
      for (std::size_t i = 0; i < hot.repitch_[p].buffer_.size(); ++i) {
        ASSERT_EQ(back->repitch_[p].buffer_[i], clamped(hot.repitch_[p].buffer_[i], 128.0)) << i;
      }
    }
    for (std::size_t h = 0; h < 6; ++h) {
      EXPECT_EQ(back->heads_[h].lastOutL, clamped(hot.heads_[h].lastOutL, 64.0));
      EXPECT_EQ(back->heads_[h].lastOutR, clamped(hot.heads_[h].lastOutR, 64.0));
      EXPECT_EQ(back->heads_[h].holdL, clamped(hot.heads_[h].holdL, 64.0));
      EXPECT_EQ(back->heads_[h].holdR, clamped(hot.heads_[h].holdR, 64.0));
    }
  }
  // A loop in its bounds is saved bit for bit; a sample that is not a number
  // still fails the save rather than being guessed at.
  const Blob same = LoopsMode(*base.looper).SaveFrozen();
  // Saving a copy and getting the base's bytes also shows that copying a looper keeps everything
  // the format stores, which the other tests rely on when they copy it.
  EXPECT_EQ(same, base.blob);
  LoopsMode broken(*base.looper);
  // Infinity has a nearest bound and is clamped above, but a NaN has none, so the save throws.
  broken.ringL_[3] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_THROW(broken.SaveFrozen(), std::runtime_error);
}

// The size is checked against the declared rate before anything is built.
TEST(FrozenBlob, AShortBlobClaimingAHighRateAllocatesNothing) {
  // Sixteen bytes hold just the tag, the version and a rate of 192000, which would call for a blob
  // of 80489449 bytes. The vector is created before the counter starts, so only allocations made
  // by the three load calls are counted.
  Blob header(16);
  PutLE<std::uint32_t>(header, 0, LoopsMode::kFrozenTag);
  PutLE<std::uint32_t>(header, 4, 1);
  PutLE<double>(header, 8, 192000.0);
  kadrune_test::ScopedAllocCounter counter;
  EXPECT_EQ(LoopsMode::LoadFrozen(header.data(), header.size()), nullptr);
  // The buffer still holds 16 bytes, so the stated length is untrue and the loader has to turn it
  // down before it reads past the header. The number is 128 MiB plus one byte.
  EXPECT_EQ(LoopsMode::LoadFrozen(header.data(), 134217729), nullptr);  // larger than any blob
  EXPECT_EQ(LoopsMode::LoadFrozen(nullptr, 0), nullptr);
  EXPECT_EQ(counter.Count(), 0u);
}


// --- Loops that pass every check, however odd, play safely ---

// A looper ring holds at most 64; a filtered read can overshoot that by the
// taps' magnitude sum (under 1.7), the shifter pair adds its two windows over
// a ring of at most 128, the pan gain is at most sqrt(2), and a hold or a tail
// adds one more read. Six heads of some 520 each, normalised by 1/sqrt(6),
// stay well inside this.
constexpr float kLevelBound = 2048.0f;

// Totals carried across many PlayChecked calls: frames grows by each run that finishes, and peak
// keeps the largest magnitude seen on either channel.
struct PlayReport {
  int frames = 0;
  float peak = 0.0f;
};

// Plays a loaded loop with chaos, optionally a grid, checking every frame that
// the output is finite and bounded and that every head reads what the ring holds.
void PlayChecked(std::unique_ptr<LoopsMode> looper, int frames, std::uint32_t flavour, const std::string& what,
                 PlayReport& report) {
  // Each low bit of flavour switches one setting, so a single number names a combination. Flavour
  // 0 means chaos 0.3 and no grid, 3 means full chaos with a grid of 700, and 6 means chaos 0.3
  // with the grid and lfoMotion.
  LoopDriverSettings s;
  s.chaos = (flavour & 1u) != 0 ? 1.0 : 0.3;
  s.gridDivision = (flavour & 2u) != 0 ? 700 : 0;
  s.lfoMotion = (flavour & 4u) != 0;
  s.mono = (flavour & 8u) != 0;
  s.macro = (flavour & 16u) != 0 ? 0.05 : 0.6;
  LoopDriver d(std::move(looper), s, flavour);
  // Refers to the looper now owned by d, so it must not outlive d. The caller's pointer has been
  // moved from, and a caller that wants the loop again has to load it anew.
  const LoopsMode& m = d.looper();
  const double ring = static_cast<double>(m.ringSize_);
  for (int i = 0; i < frames; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    d.StepOwn(l, r);
    // A failed ASSERT leaves only this function, not the test that called it, and the run is then
    // missing from report.frames. Callers that should stop as well have to ask HasFatalFailure.
    ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << what << " frame " << i;
    // Six heads of 520 divided by the square root of 6 come to about 1274, so the limit leaves
    // room without letting a runaway output through.
    ASSERT_LE(std::fabs(l), kLevelBound) << what << " frame " << i;
    ASSERT_LE(std::fabs(r), kLevelBound) << what << " frame " << i;
    report.peak = std::max({report.peak, std::fabs(l), std::fabs(r)});
    // Recomputed on each frame from the live written_. A young recording of 300 samples allows
    // positions 0 to 299; once more than a ring has been written, the lower limit follows at
    // written_ - ring.
    const double oldest = std::max(0.0, m.written_ - ring);
    const double newest = std::max(0.0, m.written_ - 1.0);
    for (const LoopsMode::Head& head : m.heads_) {
      // Seventeen digits print a double in full. Positions can be near 2 to the 48th here, where
      // the default precision would hide the small step by which a head missed the limit.
      ASSERT_GE(head.readPos, oldest) << what << " frame " << i << " h " << (&head - &m.heads_[0]) << std::setprecision(17) << " pos " << head.readPos << " oldest " << oldest << " start " << head.loopStart << " len " << head.loopLength << " spd " << head.speedNow << " seg " << head.segPos << "/" << head.segLength;
      ASSERT_LE(head.readPos, newest) << what << " frame " << i;
    }
  }
  report.frames += frames;
}

// Extreme values that every check still admits, all at once.
void Extremes(Blob& b, const FrozenBlobLayout& L, int style) {
  // Style 0 keeps the length of the recording that was saved, 1 pretends that 300 samples were
  // written, and 2 puts the counters at their upper limit. The rest of the function is common to
  // all three.
  const double n = static_cast<double>(L.n);
  double written = Get(b, L, "written_");
  if (style == 1) {
    // A young recording.
    written = 300.0;
    Set(b, L, "written_", written);
    Set(b, L, "writeIndex_", 300);
  } else if (style == 2) {
    // The longest run the counters admit.
    written = kTwo48;
    // Near 2 to the 48th a double still resolves a sixteenth of a sample or finer, so fractional
    // read positions survive, though coarsely.
    Set(b, L, "written_", written);
    Set(b, L, "sampleCounter_", kTwo48);
    for (int r = 0; r < 2; ++r) {
      const std::string p = "repitch[" + std::to_string(r) + "].";
      Set(b, L, p + "written_", kTwo48);
      // One grain lies two shifter rings behind the write position and the other one ring ahead.
      // The loader admits both, while two rings ahead is refused in the table of damaged blobs.
      Set(b, L, p + "grainPos_[0]", kTwo48 - 2.0 * static_cast<double>(L.m));
      Set(b, L, p + "grainPos_[1]", kTwo48 + static_cast<double>(L.m));
    }
  }
  // Worked out after the style has settled written, so the head positions set below are inside the
  // ring as the loader will see it.
  const double oldest = std::max(0.0, written - n);
  const double newest = std::max(0.0, written - 1.0);
  for (std::size_t i = 0; i < L.n; ++i) {
    // Full-scale samples that flip sign at each slot on the left and every second slot on the
    // right, so that reads between samples meet neighbours of opposite sign at the bound.
    PutLE<float>(b, L.RingSample(0, i), (i & 1) != 0 ? 64.0f : -64.0f);
    PutLE<float>(b, L.RingSample(1, i), (i & 2) != 0 ? 64.0f : -64.0f);
  }
  for (int r = 0; r < 2; ++r) {
    for (std::size_t i = 0; i < L.m; ++i) PutLE<float>(b, L.PairSample(r, i), (i & 1) != 0 ? 128.0f : -128.0f);
    const std::string p = "repitch[" + std::to_string(r) + "].";
    Set(b, L, p + "ratio_", 16.0);
    Set(b, L, p + "grainLength_", 1.0);
    Set(b, L, p + "latency_", static_cast<double>(L.m));
    Set(b, L, p + "grainPhase_[0]", 0.0);
    Set(b, L, p + "grainPhase_[1]", 0.0);
  }
  const double fade = Get(b, L, "fadeSamples_");
  for (int h = 0; h < 6; ++h) {
    const bool reversed = h % 3 == 0;
    Set(b, L, H(h, "rateMagnitude"), 16.0);
    Set(b, L, H(h, "speed.current"), reversed ? -16.0 : 16.0);
    Set(b, L, H(h, "speed.target"), reversed ? -16.0 : 16.0);
    Set(b, L, H(h, "reversed"), reversed ? 1 : 0);
    Set(b, L, H(h, "silent"), 0);
    // Equal to the step of 16, the shortest wrap range the loader takes at this speed.
    Set(b, L, H(h, "loopLength"), 16.0);
    // Heads 1 and 4 wrap over the newest 16 samples, the others over the oldest 16. Heads 2 and 5
    // are then placed at the newest sample, far from their own range, so the first wrap has to
    // cope with a head that starts outside it. With 300 samples written, head 1 wraps over 284 to
    // 300 and head 2 starts at 299 with a range of 0 to 16.
    Set(b, L, H(h, "loopStart"), h % 3 == 1 ? newest + 1.0 - 16.0 : oldest);
    Set(b, L, H(h, "readPos"), h % 3 == 0 ? oldest : newest);
    Set(b, L, H(h, "segLength"), static_cast<double>(static_cast<int>(16.0 * 8000.0) + 16));
    Set(b, L, H(h, "segPos"), 0);
    Set(b, L, H(h, "level.current"), 1.0);
    Set(b, L, H(h, "level.target"), 1.0);
    Set(b, L, H(h, "pan.current"), h % 2 == 0 ? 1.0 : -1.0);
    Set(b, L, H(h, "levelComp"), 1.0);
    Set(b, L, H(h, "holdL"), 64.0);
    Set(b, L, H(h, "holdR"), -64.0);
    Set(b, L, H(h, "tailCountdown"), fade);
    if (style == 2) Set(b, L, H(h, "anchorSample"), kTwo48);
  }
}

// Random damage to the fixed fields: values near the saved ones and at the
// edges of every range. What the loader accepts must play safely.
double Interesting(std::uint32_t& rng, BlobKind kind, double now, double n) {
  // Two numbers are drawn on every call, even for a bool that needs one bit, so the amount of
  // randomness used does not depend on the field's kind.
  const std::uint32_t pick = vrindles::NextXorshift(rng);
  const double u = static_cast<double>(vrindles::NextXorshift(rng)) / 4294967296.0;
  if (kind == BlobKind::kBool) return static_cast<double>(pick & 1u);
  const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.999999, 16.0, -16.0, 64.0, 1e-300, n, n - 1.0,
                           kTwo48, 2147483647.0, -2147483648.0, now + 1.0, now - 1.0, now * (1.0 + 1e-9),
                           now * (1.0 - 1e-9), now * 2.0, now * 0.5, 4.0 * u - 2.0, u * n};
  double v = values[pick % (sizeof values / sizeof values[0])];
  // Brings the value into the range of the field's kind so that the cast in Set is defined: for
  // unsigned kinds -16 becomes 16 and 0.5 becomes 0, and 2 to the 48th is cut to 2147483647 for a
  // kI32 and to 4294967295 for a kU32. Doubles pass through unchanged.
  if (kind == BlobKind::kU32 || kind == BlobKind::kU64) v = std::fabs(std::trunc(v));
  if (kind == BlobKind::kI32) v = std::clamp(std::trunc(v), -2147483648.0, 2147483647.0);
  if (kind == BlobKind::kU32) v = std::min(v, 4294967295.0);
  return v;
}

TEST(FrozenBlob, AcceptedHostileLoopsPlayInsideTheRingsAndBounded) {
  kadrune_test::ScopedFlushDenormals ftz;
  const FrozenBlobLayout L(8000.0);
  std::vector<Blob> bases;
  for (int v = 0; v < kadrune_test::kSeedVariants; ++v) {
    const std::unique_ptr<LoopsMode> m = MakeFrozenLooper(8000.0, v);
    ASSERT_TRUE(m) << v;
    bases.push_back(m->SaveFrozen());
  }
  PlayReport report;

  // The extremes, played long enough that a head walking out of its wrap
  // range at 15 samples per sample would have left the ring.
  for (int style = 0; style < 3; ++style) {
    Blob b = bases[static_cast<std::size_t>(style) % bases.size()];
    Extremes(b, L, style);
    std::unique_ptr<LoopsMode> m = LoopsMode::LoadFrozen(b.data(), b.size());
    ASSERT_TRUE(m) << style;
    PlayChecked(std::move(m), style == 0 ? 40000 : 12000, static_cast<std::uint32_t>(style) * 3u, "extremes",
                report);
    // The first run consumed the looper, so the same bytes are loaded again and converted to 11025
    // Hz before playing, which puts the extreme state through the rate conversion as well.
    m = LoopsMode::LoadFrozen(b.data(), b.size());
    m->ChangeSampleRate(11025.0);
    PlayChecked(std::move(m), 8000, 1u, "extremes converted", report);
  }

  // Random damage to the playback state.
  std::vector<const kadrune_test::BlobField*> fields;
  for (const kadrune_test::BlobField& f : L.fields) {
    // Leaves out the header and the stored ring counts, since changing those gets a blob refused
    // for its framing and would waste attempts. The pointers refer into L.fields, so L has to stay
    // alive and unchanged while they are used.
    if (f.offset >= L.playback && f.name.find(".count") == std::string::npos) fields.push_back(&f);
  }
  // A fixed seed repeats the same attempts on each run. Accepted blobs draw one more number for
  // their flavour, however, so changing a bound in the loader shifts the attempts that come after
  // the first affected one.
  std::uint32_t rng = 2024;
  int accepted = 0;
  for (int attempt = 0; attempt < 180; ++attempt) {
    Blob b = bases[static_cast<std::size_t>(attempt) % bases.size()];
    const int edits = 1 + static_cast<int>(vrindles::NextXorshift(rng) % 3u);
    std::string what = "attempt " + std::to_string(attempt) + ":";
    for (int e = 0; e < edits; ++e) {
      const kadrune_test::BlobField& f = *fields[vrindles::NextXorshift(rng) % fields.size()];
      // The present value is read back from b, so when the same field is picked twice the second
      // edit builds on the first.
      const double v = Interesting(rng, f.kind, Get(b, L, f.name), static_cast<double>(L.n));
      Set(b, L, f.name, v);
      what += " " + f.name + "=" + std::to_string(v);
    }
    std::unique_ptr<LoopsMode> m = LoopsMode::LoadFrozen(b.data(), b.size());
    if (!m) continue;
    ++accepted;
    // An accepted loop must save to the very bytes it came from, meaning that the loader may not
    // quietly correct a value. This has to precede the rate change below, which alters the state.
    EXPECT_EQ(m->SaveFrozen(), b) << what;
    // Every eighth accepted loop is converted first, alternating between 8001 Hz (the 8th, the
    // 24th) and 22050 Hz (the 16th, the 32nd).
    if (accepted % 8 == 0) m->ChangeSampleRate(accepted % 16 == 0 ? 22050.0 : 8001.0);
    PlayChecked(std::move(m), 1000, vrindles::NextXorshift(rng), what, report);
    // Ends the test after a fatal failure inside PlayChecked, so the first bad attempt is the one
    // reported.
    if (HasFatalFailure()) return;
  }
  // At least 46 of the 180 attempts have to load; if the loader refused nearly all of them, the
  // playback checks above would pass without having tested much.
  EXPECT_GT(accepted, 45);
  EXPECT_GT(report.peak, 64.0f);  // the extremes do reach past one ring sample
}

}  // namespace
