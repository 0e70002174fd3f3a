// The plug-in as a host meets it: the built library loaded through its
// exported entry by the host stand-in, driven the way hosts drive effects,
// from several threads at once. Every render call must come out finite, free
// of subnormals and bounded, without a heap allocation on the render thread;
// states must save and load to the same bytes; the editor must survive being
// opened, clicked and closed while audio runs.
//
// The sanitizer builds play a fifth of the audio; every rate, block size,
// input kind and preset stays. ThreadSanitizer runs the cases with threads of
// their own (PluginValidationThreads).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AllocCounter.h"
#include "FactoryPresets.h"
#include "HostSession.h"
#include "Params.h"
#include "PluginHost.h"
#include "PluginTestSupport.h"

#ifndef KADRUNE_SANITIZED_BUILD
#define KADRUNE_SANITIZED_BUILD 0
#endif

namespace {

using kadrune_host::EditorWindow;
using kadrune_host::HostedUnit;
using kadrune_host::PluginLibrary;
using kadrune_host::SavedState;

constexpr double kRates[] = {44100.0, 48000.0, 88200.0, 96000.0, 192000.0};
constexpr int kRandomBlocks = 0;  // block sizes drawn from 1 to 1024
constexpr int kBlockKinds[] = {1, 32, 64, 512, 1024, kRandomBlocks};
constexpr std::uint32_t kMaxFrames = 1024;
// As in the engine's validation: full-scale input never takes a legitimate
// output near this, and runaway feedback passes it at once.
constexpr double kOutputBound = 64.0;

// Seconds of audio for a plain build; the sanitizer builds run a fifth.
double Seconds(double plain) { return KADRUNE_SANITIZED_BUILD ? plain / 5.0 : plain; }

enum class Input { kSilence, kNoise };

// What the render calls of one thread came out with.
struct RenderLog {
  std::atomic<long> calls{0};
  std::atomic<long> failedCalls{0};
  std::atomic<long> allocations{0};
  std::atomic<long> nonFinite{0};
  std::atomic<long> subnormal{0};
  std::atomic<long> overBound{0};
  std::atomic<long> audible{0};

  void Expect(const std::string& where) const {
    EXPECT_GT(calls.load(), 0) << where;
    EXPECT_EQ(failedCalls.load(), 0) << where << ": render calls refused";
    EXPECT_EQ(allocations.load(), 0) << where << ": heap allocations on the render thread";
    EXPECT_EQ(nonFinite.load(), 0) << where << ": samples not finite";
    EXPECT_EQ(subnormal.load(), 0) << where << ": subnormal samples";
    EXPECT_EQ(overBound.load(), 0) << where << ": samples beyond " << kOutputBound;
  }
};

// One host's render thread: input, output buffers and the running position.
class Renderer {
 public:
  Renderer(HostedUnit& unit, std::uint64_t seed) : unit_(unit), noise_(static_cast<std::uint32_t>(seed | 1u)) {
    for (auto* v : {&inL_, &inR_, &outL_, &outR_}) v->assign(kMaxFrames, 0.0);
  }

  // One render call of `frames`, counted and checked.
  void Render(int frames, Input input, RenderLog& log) {
    const auto n = static_cast<std::size_t>(frames);
    for (std::size_t i = 0; i < n; ++i) {
      inL_[i] = input == Input::kNoise ? Noise() : 0.0;
      inR_[i] = input == Input::kNoise ? Noise() : 0.0;
    }
    HostedUnit::TimeInfo time;
    time.beat = beat_;
    time.tempo = 120.0;
    KAUStatus status = kKAUNoErr;
    std::size_t allocations = 0;
    {
      kadrune_test::ScopedAllocCounter counter;
      status = unit_.Render(inL_.data(), inR_.data(), outL_.data(), outR_.data(), static_cast<std::uint32_t>(frames),
                            time);
      allocations = counter.Count();
    }
    beat_ += frames * 2.0 / rate_;
    log.calls.fetch_add(1, std::memory_order_relaxed);
    if (status != kKAUNoErr) log.failedCalls.fetch_add(1, std::memory_order_relaxed);
    if (allocations != 0) log.allocations.fetch_add(static_cast<long>(allocations), std::memory_order_relaxed);
    for (const std::vector<double>* out : {&outL_, &outR_}) {
      for (std::size_t i = 0; i < n; ++i) {
        const double x = (*out)[i];
        if (!std::isfinite(x)) {
          log.nonFinite.fetch_add(1, std::memory_order_relaxed);
        } else if (x != 0.0 && std::fabs(x) < std::numeric_limits<float>::min()) {
          log.subnormal.fetch_add(1, std::memory_order_relaxed);
        } else if (std::fabs(x) > kOutputBound) {
          log.overBound.fetch_add(1, std::memory_order_relaxed);
        } else if (std::fabs(x) > 1e-4) {
          log.audible.fetch_add(1, std::memory_order_relaxed);
        }
      }
    }
  }

  // Renders about `seconds` of audio in blocks of `block` frames (or random sizes).
  void Play(double seconds, int block, Input input, RenderLog& log, std::mt19937& rng) {
    long left = static_cast<long>(seconds * rate_);
    while (left > 0) {
      const int n = block == kRandomBlocks ? std::uniform_int_distribution<int>(1, kMaxFrames)(rng) : block;
      Render(n, input, log);
      left -= n;
    }
  }

  void SetRate(double rate) { rate_ = rate; }

 private:
  double Noise() {
    noise_ ^= noise_ << 13;
    noise_ ^= noise_ >> 17;
    noise_ ^= noise_ << 5;
    return static_cast<double>(noise_) / 2147483648.0 - 1.0;
  }

  HostedUnit& unit_;
  std::uint32_t noise_;
  double beat_ = 0.0;
  double rate_ = 48000.0;
  std::vector<double> inL_, inR_, outL_, outR_;
};

class PluginValidation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = PluginLibrary::Load(kadrune_host::DefaultPluginPath(), "Vrindles", error);
    ASSERT_TRUE(library_) << error;
  }

  // A unit as a host sets it up: formats, initialisation, reset.
  std::unique_ptr<HostedUnit> OpenUnit(double rate, std::uint32_t maxFrames = kMaxFrames) {
    std::string error;
    std::unique_ptr<HostedUnit> unit = HostedUnit::Open(*library_, HostedUnit::Route::kFactory, error);
    EXPECT_TRUE(unit) << error;
    if (!unit) return unit;
    EXPECT_EQ(unit->SetSampleRate(rate), kKAUNoErr);
    EXPECT_EQ(unit->SetChannels(2, 2), kKAUNoErr);
    EXPECT_EQ(unit->SetMaximumFrames(maxFrames), kKAUNoErr);
    EXPECT_EQ(unit->Initialize(), kKAUNoErr);
    EXPECT_EQ(unit->Reset(), kKAUNoErr);
    return unit;
  }

  static SavedState Save(const HostedUnit& unit) {
    SavedState state;
    EXPECT_EQ(unit.SaveState(state), kKAUNoErr);
    EXPECT_TRUE(state.hasData);
    return state;
  }

  // A saved state is 348 bytes and the frozen-loop blob it carries.
  static bool CarriesALoop(const SavedState& state) { return state.data.size() > 348; }

  // "LOOPS - 01 Micro Loops" on noise until "Loop Freeze" holds a loop that
  // "Save Frozen Audio" saves.
  static SavedState CaptureFrozenLoop(HostedUnit& unit, Renderer& renderer, double rate) {
    RenderLog log;
    std::mt19937 rng(7);
    EXPECT_EQ(unit.RecallPreset(25), kKAUNoErr);
    EXPECT_EQ(unit.SetParameter(vrindles::kMode, 2), kKAUNoErr);
    EXPECT_EQ(unit.SetParameter(vrindles::kSaveFrozenAudio, 1), kKAUNoErr);
    renderer.SetRate(rate);
    renderer.Play(1.6, 512, Input::kNoise, log, rng);
    EXPECT_EQ(unit.SetParameter(vrindles::kLoopFreeze, 1), kKAUNoErr);
    renderer.Play(0.05, 512, Input::kNoise, log, rng);
    log.Expect("capturing a loop");
    return Save(unit);
  }

  // The editor reads and writes its scale file below HOME.
  kadrune_test::ScopedHome home_;
  std::unique_ptr<PluginLibrary> library_;
};

// The allocation count would prove nothing if the library's own calls of
// operator new did not reach the test's counting one.
TEST_F(PluginValidation, TheAllocationCountSeesThePlugInsOwn) {
  std::unique_ptr<HostedUnit> unit = OpenUnit(48000.0);
  ASSERT_TRUE(unit);
  KAUClassInfo info{};
  std::uint32_t size = sizeof info;
  kadrune_test::ScopedAllocCounter counter;
  ASSERT_EQ(unit->GetPropertyRaw(kKAUPropertyClassInfo, kKAUScopeGlobal, 0, &info, &size), kKAUNoErr);
  EXPECT_GT(counter.Count(), 0u) << "a state save builds its chunk on the heap";
}

// ---- processing ----

class PluginValidationRates : public PluginValidation, public ::testing::WithParamInterface<double> {};

TEST_P(PluginValidationRates, EveryBlockSizeWithSilenceAndNoiseStaysClean) {
  const double rate = GetParam();
  std::mt19937 rng(static_cast<std::uint32_t>(rate));
  int session = 0;
  for (int block : kBlockKinds) {
    // The host announces the largest block it will send, then sends it.
    const std::uint32_t maxFrames = block == kRandomBlocks ? kMaxFrames : static_cast<std::uint32_t>(block);
    std::unique_ptr<HostedUnit> unit = OpenUnit(rate, maxFrames);
    ASSERT_TRUE(unit);
    Renderer renderer(*unit, static_cast<std::uint64_t>(rate) + static_cast<std::uint64_t>(block));
    renderer.SetRate(rate);
    for (Input input : {Input::kSilence, Input::kNoise}) {
      // Each session plays another factory preset, so every mode takes its turn.
      const int preset = (session * 7 + static_cast<int>(rate / 1000.0)) % NumFactoryPresets();
      ++session;
      ASSERT_EQ(unit->RecallPreset(preset), kKAUNoErr);
      RenderLog log;
      renderer.Play(Seconds(0.4), block, input, log, rng);
      log.Expect("rate " + std::to_string(rate) + ", block " + std::to_string(block) + ", " +
                 (input == Input::kNoise ? "noise" : "silence") + ", preset " + FactoryPresetAt(preset)->name);
      if (input == Input::kNoise) {
        EXPECT_GT(log.audible.load(), 0) << "block " << block;
      }
    }
  }
}

// ---- state ----

// A quarter of the factory presets at one rate: the loop states are tens of
// megabytes at the high rates, so the quarters run side by side.
constexpr int kPresetShards = 4;
class PluginValidationStates : public PluginValidation,
                               public ::testing::WithParamInterface<std::tuple<double, int>> {};

TEST_P(PluginValidationStates, SaveLoadSaveGivesTheSameBytesForEveryPreset) {
  const double rate = std::get<0>(GetParam());
  const int shard = std::get<1>(GetParam());
  const int presets = NumFactoryPresets();
  const int first = shard * presets / kPresetShards;
  const int last = (shard + 1) * presets / kPresetShards;
  std::unique_ptr<HostedUnit> unit = OpenUnit(rate);
  ASSERT_TRUE(unit);
  Renderer renderer(*unit, 31);
  renderer.SetRate(rate);
  std::mt19937 rng(1);
  RenderLog log;
  for (int p = first; p < last; ++p) {
    ASSERT_EQ(unit->RecallPreset(p), kKAUNoErr);
    renderer.Play(4 * 512 / rate, 512, Input::kNoise, log, rng);
    const SavedState saved = Save(*unit);
    ASSERT_EQ(unit->RestoreState(saved), kKAUNoErr) << FactoryPresetAt(p)->name;
    const SavedState again = Save(*unit);
    EXPECT_EQ(again.name, saved.name);
    EXPECT_TRUE(again.data == saved.data) << FactoryPresetAt(p)->name;
  }

  // With a loop frozen at this rate. A recall leaves the playing loop alone
  // until the next block, so with "Loop Freeze" and "Save Frozen Audio" set
  // again at once every preset's state carries it.
  const SavedState looped = CaptureFrozenLoop(*unit, renderer, rate);
  ASSERT_TRUE(CarriesALoop(looped)) << "no loop was frozen";
  for (int p = first; p < last; ++p) {
    ASSERT_EQ(unit->RecallPreset(p), kKAUNoErr);
    ASSERT_EQ(unit->SetParameter(vrindles::kLoopFreeze, 1), kKAUNoErr);
    ASSERT_EQ(unit->SetParameter(vrindles::kSaveFrozenAudio, 1), kKAUNoErr);
    renderer.Play(512 / rate, 512, Input::kSilence, log, rng);
    const SavedState saved = Save(*unit);
    ASSERT_TRUE(CarriesALoop(saved)) << FactoryPresetAt(p)->name << ": the loop was lost";
    ASSERT_EQ(unit->RestoreState(saved), kKAUNoErr) << FactoryPresetAt(p)->name;
    const SavedState again = Save(*unit);
    EXPECT_EQ(again.name, saved.name);
    EXPECT_TRUE(again.data == saved.data) << FactoryPresetAt(p)->name;
  }
  log.Expect("rate " + std::to_string(rate));
}

INSTANTIATE_TEST_SUITE_P(RatesAndPresets, PluginValidationStates,
                         ::testing::Combine(::testing::ValuesIn(kRates), ::testing::Range(0, kPresetShards)),
                         [](const ::testing::TestParamInfo<std::tuple<double, int>>& param) {
                           const int shard = std::get<1>(param.param);
                           const int presets = NumFactoryPresets();
                           return std::to_string(static_cast<int>(std::get<0>(param.param))) + "_presets_" +
                                  std::to_string(shard * presets / kPresetShards) + "_to_" +
                                  std::to_string((shard + 1) * presets / kPresetShards - 1);
                         });

INSTANTIATE_TEST_SUITE_P(Rates, PluginValidationRates, ::testing::ValuesIn(kRates),
                         [](const ::testing::TestParamInfo<double>& rate) {
                           return std::to_string(static_cast<int>(rate.param));
                         });

TEST_F(PluginValidation, AStateLoadedAtAnotherRatePlaysItsLoop) {
  const double pairs[][2] = {{44100.0, 96000.0}, {192000.0, 48000.0}, {48000.0, 88200.0}};
  for (const auto& pair : pairs) {
    const double from = pair[0];
    const double to = pair[1];
    SavedState looped;
    {
      std::unique_ptr<HostedUnit> source = OpenUnit(from);
      ASSERT_TRUE(source);
      Renderer renderer(*source, 41);
      looped = CaptureFrozenLoop(*source, renderer, from);
      ASSERT_TRUE(CarriesALoop(looped));
    }
    std::unique_ptr<HostedUnit> target = OpenUnit(to);
    ASSERT_TRUE(target);
    ASSERT_EQ(target->RestoreState(looped), kKAUNoErr);
    Renderer renderer(*target, 43);
    renderer.SetRate(to);
    RenderLog log;
    std::mt19937 rng(2);
    renderer.Play(Seconds(0.5), 512, Input::kSilence, log, rng);
    const std::string where = std::to_string(from) + " Hz loaded at " + std::to_string(to) + " Hz";
    log.Expect(where);
    EXPECT_GT(log.audible.load(), 0) << where << ": the loop is silent";
    // Saved again, the loop is at the rate it now plays at.
    const SavedState again = Save(*target);
    ASSERT_GE(again.data.size(), 348u + 16u) << where;
    double savedRate = 0.0;
    std::memcpy(&savedRate, again.data.data() + 348 + 8, sizeof savedRate);
    EXPECT_EQ(savedRate, to) << where;
  }
}

// ---- threads ----

// The cases with threads of their own; they also run under ThreadSanitizer,
// which finds nothing in the single-threaded ones above.
class PluginValidationThreads : public PluginValidation {};

// A value a host may send: anywhere in the range, its ends, past them, or not a number.
double AutomationValue(std::mt19937& rng, const kadrune_host::ParameterInfo& p) {
  const double span = p.max - p.min;
  switch (rng() % 10u) {
    case 0: return p.min;
    case 1: return p.max;
    case 2: return p.min - span;
    case 3: return p.max + span;
    case 4: return (rng() % 2u) != 0 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
    case 5: return std::numeric_limits<double>::quiet_NaN();
    default: return std::uniform_real_distribution<double>(p.min, p.max)(rng);
  }
}

TEST_F(PluginValidationThreads, AutomationFromAnotherThreadIn32FrameSubBlocks) {
  for (double rate : {44100.0, 96000.0}) {
    std::unique_ptr<HostedUnit> unit = OpenUnit(rate);
    ASSERT_TRUE(unit);
    const std::vector<kadrune_host::ParameterInfo> params = unit->Parameters();
    ASSERT_EQ(params.size(), static_cast<std::size_t>(vrindles::kNumParams));
    Renderer renderer(*unit, 51);
    renderer.SetRate(rate);
    RenderLog log;
    std::atomic<bool> done{false};
    std::atomic<long> automated{0};

    // Host automation on a thread of its own...
    std::thread automation([&] {
      std::mt19937 rng(3);
      while (!done.load()) {
        const kadrune_host::ParameterInfo& p = params[rng() % params.size()];
        unit->SetParameter(p.id, AutomationValue(rng, p));
        automated.fetch_add(1);
        if (automated.load() % 16 == 0) std::this_thread::yield();
      }
    });
    // ...while the render thread splits every 512-frame host block into
    // 32-frame calls, with scheduled parameter events before each.
    std::thread render([&] {
      std::mt19937 rng(5);
      std::vector<KAUParameterEvent> events(4);
      const long blocks = static_cast<long>(Seconds(1.0) * rate / 512.0);
      for (long b = 0; b < blocks; ++b) {
        for (int offset = 0; offset < 512; offset += 32) {
          for (KAUParameterEvent& e : events) {
            const kadrune_host::ParameterInfo& p = params[rng() % params.size()];
            e = KAUParameterEvent{p.id, kKAUScopeGlobal, 0, static_cast<std::uint32_t>(offset), AutomationValue(rng, p)};
          }
          unit->ScheduleParameters(events);
          renderer.Render(32, Input::kNoise, log);
        }
      }
      done.store(true);
    });
    render.join();
    automation.join();
    const std::string where = "automation at " + std::to_string(rate) + " Hz";
    log.Expect(where);
    EXPECT_GT(automated.load(), 0);

    // Whatever arrived, every value is one of its parameter's, and the state keeps them.
    for (const kadrune_host::ParameterInfo& p : params) {
      const double v = unit->GetParameter(p.id);
      EXPECT_TRUE(std::isfinite(v) && v >= p.min && v <= p.max) << p.name << " = " << v;
    }
    const SavedState first = Save(*unit);
    ASSERT_EQ(unit->RestoreState(first), kKAUNoErr) << where;
    EXPECT_TRUE(Save(*unit).data == first.data) << where;
  }
}

TEST_F(PluginValidationThreads, EveryFactoryPresetRecalledWhileProcessing) {
  std::unique_ptr<HostedUnit> unit = OpenUnit(48000.0);
  ASSERT_TRUE(unit);
  Renderer renderer(*unit, 61);
  RenderLog log;
  std::atomic<bool> done{false};
  std::atomic<long> rendered{0};
  std::thread render([&] {
    while (!done.load()) {
      renderer.Render(256, Input::kNoise, log);
      rendered.fetch_add(1);
    }
  });
  for (int p = 0; p < NumFactoryPresets(); ++p) {
    ASSERT_EQ(unit->RecallPreset(p), kKAUNoErr);
    const FactoryPresetRow* row = FactoryPresetAt(p);
    for (int i = 0; i < vrindles::kNumParams; ++i) {
      EXPECT_EQ(unit->GetParameter(static_cast<std::uint32_t>(i)), row->values[static_cast<std::size_t>(i)])
          << row->name << ", parameter " << i;
    }
    std::string name;
    EXPECT_EQ(unit->PresentPreset(name).presetNumber, p);
    EXPECT_EQ(name, row->name);
    // A few blocks of each preset before the next.
    const long until = rendered.load() + 8;
    while (rendered.load() < until) std::this_thread::yield();
  }
  done.store(true);
  render.join();
  log.Expect("preset recalls");
}

TEST_F(PluginValidationThreads, ResetsAndRateChangesWhileAnotherThreadSavesAndLoadsStates) {
  std::unique_ptr<HostedUnit> unit = OpenUnit(48000.0);
  ASSERT_TRUE(unit);
  Renderer renderer(*unit, 71);
  const SavedState looped = CaptureFrozenLoop(*unit, renderer, 48000.0);
  ASSERT_TRUE(CarriesALoop(looped));
  ASSERT_EQ(unit->RecallPreset(12), kKAUNoErr);
  const SavedState plain = Save(*unit);

  RenderLog log;
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::thread render([&] {
    while (!done.load()) renderer.Render(128, Input::kNoise, log);
  });
  // Every rate in turn (a few under the sanitizers), each followed by resets.
  std::vector<double> rates(std::begin(kRates), std::end(kRates));
  if (KADRUNE_SANITIZED_BUILD) rates = {96000.0, 44100.0, 48000.0};
  std::atomic<bool> resetting{true};
  std::thread resets([&] {
    for (int round = 0; round < (KADRUNE_SANITIZED_BUILD ? 1 : 2); ++round) {
      for (double rate : rates) {
        for (const KAUStatus s : {unit->SetSampleRate(rate), unit->Reset(), unit->Reset()}) {
          if (s != kKAUNoErr) refused.fetch_add(1);
        }
      }
    }
    resetting.store(false);
  });
  std::atomic<int> stateOps{0};
  std::thread states([&] {
    for (int k = 0; resetting.load() || k < 4; ++k) {
      if (unit->RestoreState(k % 2 == 0 ? looped : plain) != kKAUNoErr) refused.fetch_add(1);
      SavedState saved;
      if (unit->SaveState(saved) != kKAUNoErr || !saved.hasData) refused.fetch_add(1);
      stateOps.fetch_add(1);
    }
  });
  resets.join();
  states.join();
  done.store(true);
  render.join();
  log.Expect("resets and state loads");
  EXPECT_EQ(refused.load(), 0);
  EXPECT_GE(stateOps.load(), 4);

  // Once everything is quiet, the state still goes round unchanged.
  const SavedState first = Save(*unit);
  ASSERT_EQ(unit->RestoreState(first), kKAUNoErr);
  EXPECT_TRUE(Save(*unit).data == first.data);
}

// One gesture of the user's mouse somewhere over the editor.
void Gesture(EditorWindow& window, std::mt19937& rng, double width, double height) {
  std::uniform_real_distribution<double> x(0.0, width);
  std::uniform_real_distribution<double> y(0.0, height);
  KAUNativeMouseEvent e{kKAUMouseDown, x(rng), y(rng), 0.0, 0.0, 1, 0};
  const std::uint32_t mods[] = {0, 0, 0, kKAUModShift, kKAUModCommand, kKAUModOption};
  e.modifiers = mods[rng() % std::size(mods)];
  switch (rng() % 5u) {
    case 0:  // a click
      window.Mouse(e);
      e.kind = kKAUMouseUp;
      window.Mouse(e);
      break;
    case 1:  // a drag, up, down or across
    case 2: {
      window.Mouse(e);
      e.kind = kKAUMouseDragged;
      const double dx = std::uniform_real_distribution<double>(-6.0, 6.0)(rng);
      const double dy = std::uniform_real_distribution<double>(-6.0, 6.0)(rng);
      for (int step = 0; step < 12; ++step) {
        e.x += dx;
        e.y += dy;
        e.deltaX = dx;
        e.deltaY = dy;
        window.Mouse(e);
      }
      e.kind = kKAUMouseUp;
      window.Mouse(e);
      break;
    }
    case 3:  // a double click
      window.Mouse(e);
      e.kind = kKAUMouseUp;
      window.Mouse(e);
      e.kind = kKAUMouseDown;
      e.clickCount = 2;
      window.Mouse(e);
      e.kind = kKAUMouseUp;
      window.Mouse(e);
      break;
    default:  // the wheel, or the right button
      if (rng() % 2u == 0) {
        e.kind = kKAUScrollWheel;
        e.deltaY = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
        window.Mouse(e);
      } else {
        e.kind = kKAURightMouseDown;
        window.Mouse(e);
        e.kind = kKAUMouseUp;
        window.Mouse(e);
      }
      break;
  }
}

TEST_F(PluginValidationThreads, EditorOpenedDrivenByTheMouseAndClosedWhileProcessing) {
  std::unique_ptr<HostedUnit> unit = OpenUnit(48000.0);
  ASSERT_TRUE(unit);
  const std::vector<kadrune_host::ParameterInfo> params = unit->Parameters();
  unit->ListenTo(kKAUPropertyParameterChanged);
  Renderer renderer(*unit, 81);
  RenderLog log;
  std::atomic<bool> done{false};
  std::thread render([&] {
    while (!done.load()) renderer.Render(256, Input::kNoise, log);
  });
  std::thread automation([&] {
    std::mt19937 rng(13);
    while (!done.load()) {
      const kadrune_host::ParameterInfo& p = params[rng() % params.size()];
      unit->SetParameter(p.id, AutomationValue(rng, p));
      std::this_thread::yield();
    }
  });

  std::mt19937 rng(17);
  const int gestures = KADRUNE_SANITIZED_BUILD ? 40 : 200;
  for (int opening = 0; opening < 4; ++opening) {
    void* view = unit->OpenEditor();
    ASSERT_NE(view, nullptr);
    {
      EditorWindow window(view, opening % 2 == 0 ? 1.0 : 2.0);
      EXPECT_TRUE(window.FrameTimerRunning());
      for (int g = 0; g < gestures; ++g) {
        Gesture(window, rng, 460.0, 640.0);
        if (g % 10 == 0) {
          window.RunMainLoop(0.02);
          EXPECT_EQ(unit->RunIdleTimer(), kKAUNoErr);
        }
      }
    }
    unit->CloseEditor(view);
  }
  done.store(true);
  render.join();
  automation.join();
  log.Expect("editor");
  // The editor's controls told the host about their changes.
  int changes = 0;
  for (const auto& note : unit->TakeNotifications()) changes += note.first == kKAUPropertyParameterChanged ? 1 : 0;
  EXPECT_GT(changes, 0);
}

}  // namespace
