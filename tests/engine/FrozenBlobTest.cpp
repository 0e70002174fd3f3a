#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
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

constexpr double kTwo48 = 281474976710656.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes a value into a named field, encoded as the field's kind.
void Set(Blob& blob, const FrozenBlobLayout& layout, const std::string& name, double value) {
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
      blob[f.offset] = static_cast<std::uint8_t>(value);
      break;
  }
}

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
  std::unique_ptr<LoopsMode> looper = MakeFrozenLooper(8000.0, 1);
  FrozenBlobLayout layout{8000.0};
  Blob blob = looper ? looper->SaveFrozen() : Blob{};
  int owner = looper ? looper->repitchHead_ : -1;
  int plain = -1;  // a playing head that does not own the pair

  RepitchedLoop() {
    for (int h = 0; h < 6 && looper; ++h) {
      const LoopsMode::Head& head = looper->heads_[static_cast<std::size_t>(h)];
      if (!head.silent && h != owner) plain = h;
    }
  }
};

const RepitchedLoop& Base() {
  static const RepitchedLoop base;
  return base;
}

TEST(FrozenBlobLayoutTable, OffsetsAndSizesFollowTheFormat) {
  const struct {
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
  EXPECT_EQ(p, 24 + 8 * l.n);
  EXPECT_EQ(l.Field("chaos_").offset - p, 30u);
  EXPECT_EQ(l.Field("widthSmooth_.current").offset - p, 234u);
  EXPECT_EQ(l.Field("head[0].randOctave").offset - p, 266u);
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

TEST(FrozenBlob, OnlyAFrozenLoopIsSaved) {
  LoopDriverSettings s;
  s.freeze = false;
  LoopDriver driver(8000.0, s);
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
    for (const LoopsMode::Head& head : back->heads_) {
      EXPECT_EQ(head.speedTarget, head.speed.target);
      EXPECT_EQ(head.levelBase, head.level.target);
      EXPECT_EQ(head.panBase, head.pan.target);
    }
  }
}

// A loop saved by one looper and loaded into another plays on exactly as the
// first one does. At "CHAOS" 0 the anchor values equal the smoother targets
// they are restored from, and nothing of the LFOs is pending.
TEST(FrozenBlob, LoadedLoopContinuesBitForBit) {
  kadrune_test::ScopedFlushDenormals ftz;
  const LoopDriverSettings s = kadrune_test::SeedSettings(0);
  LoopDriver a(8000.0, s);
  while (!a.looper().Captured()) a.Run(1);
  a.Run(3000);
  const Blob blob = a.looper().SaveFrozen();
  std::unique_ptr<LoopsMode> loaded = LoopsMode::LoadFrozen(blob.data(), blob.size());
  ASSERT_TRUE(loaded);

  // The loop holds more than forward heads at full level in the centre.
  bool varied = false;
  for (const LoopsMode::Head& head : a.looper().heads_) {
    varied = varied || head.speedTarget != 1.0 || head.panBase != 0.0 || head.levelBase != 1.0;
  }
  ASSERT_TRUE(varied);

  // A copy that forgets the anchor values, as the format alone would leave it.
  std::unique_ptr<LoopsMode> forgetful = std::make_unique<LoopsMode>(*loaded);
  for (LoopsMode::Head& head : forgetful->heads_) {
    head.speedTarget = 1.0;
    head.levelBase = 1.0;
    head.panBase = 0.0;
  }

  LoopDriver b(std::move(loaded), s);
  LoopDriver c(std::move(forgetful), s);
  std::uint32_t noise = 99;
  std::size_t differences = 0;
  for (int i = 0; i < 24000; ++i) {
    const float inL = static_cast<float>(static_cast<double>(vrindles::NextXorshift(noise)) / 4294967296.0 - 0.5);
    const float inR = -inL;
    float al = inL, ar = inR, bl = inL, br = inR, cl = inL, cr = inR;
    a.Step(al, ar);
    b.Step(bl, br);
    c.Step(cl, cr);
    ASSERT_EQ(std::memcmp(&al, &bl, sizeof al), 0) << i;
    ASSERT_EQ(std::memcmp(&ar, &br, sizeof ar), 0) << i;
    differences += (al != cl || ar != cr) ? 1 : 0;
  }
  EXPECT_EQ(b.looper().SaveFrozen(), a.looper().SaveFrozen());
  // Without the restored anchor values the loop audibly changes.
  EXPECT_GT(differences, 1000u);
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
  const int maxSeg = static_cast<int>(16.0 * 8000.0) + 16;

  using Edit = std::function<void(Blob&)>;
  const auto set = [&](const std::string& field, double v) -> Edit {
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

// The size is checked against the declared rate before anything is built.
TEST(FrozenBlob, AShortBlobClaimingAHighRateAllocatesNothing) {
  Blob header(16);
  PutLE<std::uint32_t>(header, 0, LoopsMode::kFrozenTag);
  PutLE<std::uint32_t>(header, 4, 1);
  PutLE<double>(header, 8, 192000.0);
  kadrune_test::ScopedAllocCounter counter;
  EXPECT_EQ(LoopsMode::LoadFrozen(header.data(), header.size()), nullptr);
  EXPECT_EQ(LoopsMode::LoadFrozen(header.data(), 134217729), nullptr);  // larger than any blob
  EXPECT_EQ(LoopsMode::LoadFrozen(nullptr, 0), nullptr);
  EXPECT_EQ(counter.Count(), 0u);
}

}  // namespace
