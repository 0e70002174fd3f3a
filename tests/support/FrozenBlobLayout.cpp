/*
 * Computes where each fixed field of a frozen-loop blob lies, and makes frozen loopers to test
 * with. The layout constructor walks the format in order with a Builder, whose running offset
 * gives each field its place and, at the end, the blob's size. LoopDriver joins a looper to a
 * chaos bus: Route writes settings into them, Step runs one frame, and StepOwn and Run supply a
 * deterministic input. MakeFrozenLooper drives such a looper until it has captured a loop and
 * reached its variant's state, then hands it over.
 */
#include "FrozenBlobLayout.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ChaosBus.h"
#include "TempoGrid.h"

namespace kadrune_test {

using vrindles::LoopsMode;

std::size_t BlobKindBytes(BlobKind kind) {
  switch (kind) {
    case BlobKind::kU32:
    case BlobKind::kI32:
      return 4;
    case BlobKind::kU64:
    case BlobKind::kF64:
      return 8;
    case BlobKind::kBool:
      return 1;
  }
  return 0;
}

namespace {

// The order of the Add calls is the format: leaving one out shifts every later field. Fields are
// packed without padding, so an offset need not be a multiple of the field's size.
struct Builder {
  FrozenBlobLayout& layout;
  std::size_t at = 0;

  void Add(const std::string& name, BlobKind kind) {
    layout.fields.push_back({name, at, kind});
    at += BlobKindBytes(kind);
  }
  void Smoother(const std::string& name) {
    for (const char* part : {".current", ".target", ".coef", ".tau"}) Add(name + part, BlobKind::kF64);
  }
  void F64s(const std::string& name, int count) {
    for (int i = 0; i < count; ++i) Add(name + "[" + std::to_string(i) + "]", BlobKind::kF64);
  }
  // A float vector: the count field, then the samples.
  void Floats(const std::string& name, std::size_t count) {
    // Only the count gets a named field; the samples just move the offset. Ten samples take 4 + 40
    // = 44 bytes in all.
    Add(name + ".count", BlobKind::kU32);
    at += 4 * count;
  }
};

// A head's record takes 408 bytes, so head h begins at heads + 408 * h.
void AddHead(Builder& b, int h) {
  const std::string p = "head[" + std::to_string(h) + "].";
  for (const char* f : {"randOctave", "randReverse", "randReach", "randLevel", "randPan"}) b.Add(p + f, BlobKind::kF64);
  b.Add(p + "rng", BlobKind::kU32);
  b.Add(p + "segLength", BlobKind::kI32);
  b.Add(p + "segPos", BlobKind::kI32);
  for (const char* f : {"readPos", "loopStart", "loopLength"}) b.Add(p + f, BlobKind::kF64);
  b.Add(p + "anchorTarget", BlobKind::kI32);
  b.Add(p + "anchorSample", BlobKind::kU64);
  for (const char* f : {"reversed", "silent", "anchored", "repitched"}) b.Add(p + f, BlobKind::kBool);
  b.Smoother(p + "speed");
  b.Smoother(p + "level");
  b.Smoother(p + "pan");
  for (const char* f : {"speedNow", "levelNow", "panNow"}) b.Add(p + f, BlobKind::kF64);
  b.F64s(p + "lfoPhase", 5);
  b.F64s(p + "lfoRate", 5);
  b.F64s(p + "lfoValue", 5);
  for (const char* f : {"coverage", "coveragePeak", "shapeAtPeak", "levelComp", "rateMagnitude", "lastOutL",
                        "lastOutR", "holdL", "holdR"}) {
    b.Add(p + f, BlobKind::kF64);
  }
  b.Add(p + "tailCountdown", BlobKind::kI32);
}

// The record takes 96 + 4 * m bytes. PairSample relies on the first 20: two doubles and the sample
// count.
void AddRepitch(Builder& b, int r, std::size_t m) {
  const std::string p = "repitch[" + std::to_string(r) + "].";
  b.Add(p + "sampleRate_", BlobKind::kF64);
  b.Add(p + "ratio_", BlobKind::kF64);
  b.Floats(p + "buffer_", m);
  b.Add(p + "size_", BlobKind::kI32);
  b.Add(p + "writeIndex_", BlobKind::kI32);
  b.Add(p + "written_", BlobKind::kF64);
  b.Add(p + "grainLength_", BlobKind::kF64);
  b.Add(p + "rng_", BlobKind::kU32);
  b.Add(p + "latency_", BlobKind::kF64);
  b.Add(p + "minHeadroom_", BlobKind::kF64);
  b.F64s(p + "grainPos_", 2);
  b.F64s(p + "grainPhase_", 2);
}

}  // namespace

FrozenBlobLayout::FrozenBlobLayout(double sampleRate) {
  // The product is cut to a whole number before the 2 is added: at 48 kHz n is 2496002 and m is
  // 19202.
  n = static_cast<std::size_t>(static_cast<int>(52.0 * sampleRate) + 2);
  m = static_cast<std::size_t>(static_cast<int>(0.4 * sampleRate) + 2);
  Builder b{*this};
  b.Add("tag", BlobKind::kU32);
  b.Add("version", BlobKind::kU32);
  b.Add("sampleRate_", BlobKind::kF64);
  b.Floats("ringL_", n);
  b.Floats("ringR_", n);
  playback = b.at;
  b.Add("writeIndex_", BlobKind::kI32);
  b.Add("written_", BlobKind::kF64);
  b.Add("captured_", BlobKind::kBool);
  b.Add("loopSeconds_", BlobKind::kF64);
  b.Add("shape_", BlobKind::kF64);
  b.Add("freezeRequested_", BlobKind::kBool);
  b.Add("chaos_", BlobKind::kF64);
  b.Add("fadeSamples_", BlobKind::kI32);
  b.Smoother("shapeSmooth_");
  for (const char* f : {"octavesTarget_", "reverseTarget_", "reachTarget_", "widthTarget_", "octaves_", "reverse_",
                        "reach_", "width_"}) {
    b.Add(f, BlobKind::kF64);
  }
  for (const char* f : {"octavesSmooth_", "reverseSmooth_", "reachSmooth_", "widthSmooth_"}) b.Smoother(f);
  heads = b.at;
  for (int h = 0; h < 6; ++h) AddHead(b, h);
  b.Add("sampleCounter_", BlobKind::kU64);
  b.Add("divisionsPerSegment_", BlobKind::kI32);
  b.Add("tickCount_", BlobKind::kU32);
  b.Add("gridLatched_", BlobKind::kBool);
  for (int i = 0; i < 6; ++i) b.Add("retrigCountdown_[" + std::to_string(i) + "]", BlobKind::kI32);
  b.Add("lastSamplesPerDivision_", BlobKind::kI32);
  b.Add("seeded_", BlobKind::kBool);
  b.Add("seedEpoch_", BlobKind::kU32);
  b.Add("anchorCount_", BlobKind::kU32);
  b.Add("minLag_", BlobKind::kF64);
  b.Add("maxLag_", BlobKind::kF64);
  for (int r = 0; r < 2; ++r) {
    pair[r] = b.at;
    AddRepitch(b, r, m);
  }
  b.Add("repitchHead_", BlobKind::kI32);
  b.Add("statReverseFlips_", BlobKind::kU32);
  b.Add("statSpeedHalvings_", BlobKind::kU32);
  b.Add("statRepitchStarts_", BlobKind::kU32);
  b.Add("headsStale_", BlobKind::kBool);
  total = b.at;
}

const BlobField& FrozenBlobLayout::Field(std::string_view name) const {
  for (const BlobField& f : fields) {
    if (f.name == name) return f;
  }
  std::fprintf(stderr, "no blob field named %.*s\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::size_t FrozenBlobLayout::RingSample(int channel, std::size_t index) const {
  // Tag, version, sample rate and the left count fill bytes 0 to 19; the right samples follow the
  // left ones and their own count, at 24 + 4 * n. A change to the fields ahead of the rings must
  // be made in these constants too. The index must be below n.
  return (channel == 0 ? 20 : 24 + 4 * n) + 4 * index;
}

std::size_t FrozenBlobLayout::PairSample(int member, std::size_t index) const {
  return pair[member] + 20 + 4 * index;
}

// --- driver ---

LoopDriver::LoopDriver(double sampleRate, const LoopDriverSettings& settings, std::uint32_t chaosSeed)
    : looper_(std::make_unique<LoopsMode>()) {
  looper_->Init(sampleRate, 512);
  bus_.Reseed(vrindles::BusSeedFromParam(static_cast<std::int32_t>(chaosSeed)));
  Route(settings);
  // Follows Route, so that the routed targets are already in place.
  looper_->SnapParams();
}

LoopDriver::LoopDriver(std::unique_ptr<LoopsMode> looper, const LoopDriverSettings& settings,
                       std::uint32_t chaosSeed)
    : looper_(std::move(looper)) {
  // Init and SnapParams are not called here, so the looper goes on from the state it arrives with.
  // The driver's frame count starts at 0, and the grid with it.
  bus_.Reseed(vrindles::BusSeedFromParam(static_cast<std::int32_t>(chaosSeed)));
  Route(settings);
}

// Writes the looper's members directly, giving the four motion amounts twice: as the plain target
// and as the smoother's. gridDivision only lands in settings_, where Step reads it.
void LoopDriver::Route(const LoopDriverSettings& s) {
  settings_ = s;
  LoopsMode& m = *looper_;
  bus_.amount = s.chaos;
  m.voices_ = s.voices;
  m.motionRate_ = s.motionRate;
  m.lfoMotion_ = s.lfoMotion;
  m.octaveDir_ = s.octaveDir;
  m.monoTarget_ = s.mono ? 1.0 : 0.0;
  m.octavesTarget_ = m.octavesSmooth_.target = s.octaves;
  m.reverseTarget_ = m.reverseSmooth_.target = s.reverse;
  m.reachTarget_ = m.reachSmooth_.target = s.reach;
  m.widthTarget_ = m.widthSmooth_.target = s.width;
  m.freezeRequested_ = s.freeze;
  m.SetMacros(s.macro, s.shape);
}

void LoopDriver::Step(float& left, float& right) {
  vrindles::GridInfo grid;
  if (settings_.gridDivision > 0) {
    grid.sync = true;
    grid.hostRunning = true;
    grid.samplesPerDivision = settings_.gridDivision;
    // 0 marks the frame on which a division starts, -1 the others. With a division of 12000 the
    // ticks fall on frames 0, 12000 and 24000.
    grid.tickOffset = frame_ % static_cast<std::uint64_t>(settings_.gridDivision) == 0 ? 0 : -1;
  }
  looper_->SetGrid(grid);
  looper_->Process(&left, &right, 1, bus_);
  ++frame_;
}

void LoopDriver::StepOwn(float& left, float& right) {
  if (sineHz > 0.0) {
    const double phase = 6.283185307179586 * sineHz * static_cast<double>(frame_) / looper_->sampleRate_;
    left = static_cast<float>(0.5 * std::sin(phase));
    right = static_cast<float>(0.5 * std::cos(phase));
  } else {
    // The swell follows the frame count, not time: one cycle is about 6283 frames at any sample
    // rate.
    const double swell = 0.5 + 0.5 * std::sin(static_cast<double>(frame_) * 1e-3);
    left = static_cast<float>((static_cast<double>(vrindles::NextXorshift(noise_)) / 4294967296.0 - 0.5) * swell);
    right = static_cast<float>((static_cast<double>(vrindles::NextXorshift(noise_)) / 4294967296.0 - 0.5) * swell);
  }
  Step(left, right);
}

// Appends left and right in turn, so out grows by 2 * frames and keeps what it held.
void LoopDriver::Run(int frames, std::vector<float>* out) {
  for (int i = 0; i < frames; ++i) {
    float l = 0.0f;
    float r = 0.0f;
    StepOwn(l, r);
    if (out != nullptr) {
      out->push_back(l);
      out->push_back(r);
    }
  }
}

// --- seed loops ---

LoopDriverSettings SeedSettings(int variant) {
  // gridDivision stays 0 here because it depends on the sample rate; MakeFrozenLooper fills it in
  // for variants 2 and 3.
  LoopDriverSettings s;
  switch (variant) {
    case 1:
      s.chaos = 1.0;
      s.macro = 0.15;
      break;
    case 2:
      s.lfoMotion = true;
      s.octaveDir = 2;
      s.mono = true;
      s.chaos = 0.6;
      s.macro = 0.5;
      s.reach = 0.7;
      break;
    case 3:
      s.chaos = 1.0;
      s.shape = 1.0;
      break;
    default:
      break;
  }
  return s;
}

std::unique_ptr<LoopsMode> MakeFrozenLooper(double sampleRate, int variant) {
  LoopDriverSettings s = SeedSettings(variant);
  if (variant == 2) s.gridDivision = static_cast<int>(sampleRate / 4.0);
  if (variant == 3) s.gridDivision = static_cast<int>(sampleRate / 8.0);
  LoopDriver driver(sampleRate, s);
  // One minute of frames bounds both waits below, which share a counter; the 0.1 s settling run is
  // not counted. Going past it gives null.
  const int limit = static_cast<int>(60.0 * sampleRate);
  int frames = 0;
  while (!driver.looper().Captured()) {
    driver.Run(1);
    if (++frames > limit) return nullptr;
  }
  // Settle into the frozen loop, then stop where the variant has what it shows.
  driver.Run(static_cast<int>(0.1 * sampleRate));
  if (variant == 3) {
    // A new division cuts the segments made for the old one short.
    s.gridDivision = static_cast<int>(sampleRate / 6.0);
    // At 48 kHz the division goes from 6000 to 8000 samples, and Step uses it from the next frame
    // on.
    driver.Route(s);
  }
  // Variants 0 and 2 are ready at once. The other two wait for a passing state, so the looper is
  // checked after every single frame and released as soon as it shows.
  const auto ready = [&]() {
    const LoopsMode& m = driver.looper();
    if (variant == 1) return m.repitchHead_ >= 0;
    if (variant == 3) {
      for (const LoopsMode::Head& h : m.heads_) {
        if (h.tailCountdown > 0) return true;
      }
      return false;
    }
    return true;
  };
  while (!ready()) {
    driver.Run(1);
    if (++frames > limit) return nullptr;
  }
  return driver.Release();
}

}  // namespace kadrune_test
