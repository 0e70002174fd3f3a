/*
 * Repeats recent input by summing delayed reads of a history ring, each repeat one slice length
 * deeper than the one before, with its own gain and a playback ratio redrawn at slice boundaries.
 * ProcessFrame updates the state, reads all repeats, the held slice and the feedback ring, mixes
 * them, and then writes the new sample, so reads see only what was recorded before the frame.
 * FastPass and ReferencePass are two ways to do the reading, and changes to one must be mirrored
 * in the other. When the slice length changes, the old and new timings are both read for 40 ms and
 * cross-faded. Capture records without producing output. Init must come first because it allocates
 * the rings.
 */
#include "RepeatMode.h"
#include "EngineMath.h"

#include <algorithm>
#include <climits>
#include <cmath>

// The per-repeat reads sit in the innermost loop; a call each costs more than the read.
#if defined(__GNUC__) || defined(__clang__)
#define KADRUNE_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KADRUNE_ALWAYS_INLINE inline
#endif

namespace vrindles {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = kPi / 2.0;
constexpr double kFourPi = 4.0 * kPi;
// SetTimePlain caps the slice here and Init sizes the rings from it. SetMacros repeats the number
// as its upper end, so change them together.
constexpr double kMaxSliceSeconds = 1.2;
constexpr double kMinSliceSeconds = 0.001;
// Start value for the "samples since" counters. It lies far beyond the 5 ms and 20 ms fades (240
// and 960 samples at 48 kHz), so after a reset no fade counts as running.
constexpr int kCounterStart = 1000000;

// Playback bases chosen by "SHAPE", and the octave factors 2^offset for
// offsets -2..2. Every product is exact, so equal ratios compare equal.
constexpr std::array<double, 5> kBases{0.5, 1.0, 1.5, 2.0, 4.0};
// The 25 products give 13 distinct ratios: 0.5 * 4, 1 * 2, 2 * 1 and 4 * 0.5 all give 2 and share
// one entry of kRatioTable.
constexpr std::array<double, 5> kOctaves{0.25, 0.5, 1.0, 2.0, 4.0};

// Every ratio a redraw can produce, each once; fades are cached per entry.
constexpr std::array<double, 13> kRatioTable{0.125, 0.25, 0.375, 0.5, 0.75, 1.0, 1.5,
                                             2.0,   3.0,  4.0,   6.0, 8.0,  16.0};

// Exact comparison is sound here because the products carry no rounding. A ratio missing from the
// table gives 0xFF.
constexpr std::uint8_t RatioTableIndex(double r) {
  for (std::size_t i = 0; i < kRatioTable.size(); ++i) {
    if (kRatioTable[i] == r) return static_cast<std::uint8_t>(i);
  }
  return 0xFF;
}

// The code is base * 5 + offset + 2, and Redraw builds it the same way. Base 2 (1.5) with offset
// +1 is code 13, ratio 3.0, table index 8.
constexpr std::array<std::uint8_t, 25> MakeCodeToIndex() {
  std::array<std::uint8_t, 25> out{};
  for (std::size_t b = 0; b < kBases.size(); ++b) {
    for (std::size_t o = 0; o < kOctaves.size(); ++o) out[b * 5 + o] = RatioTableIndex(kBases[b] * kOctaves[o]);
  }
  return out;
}

constexpr std::array<std::uint8_t, 25> kCodeToIndex = MakeCodeToIndex();
constexpr std::uint8_t kUnityIndex = RatioTableIndex(1.0);
// These checks cover unity and the two extreme products, 0.125 and 16. After a change to kBases,
// compare the products in between with kRatioTable too: an index of 0xFF would run past the table
// in FadeFor.
static_assert(kUnityIndex != 0xFF);
static_assert(kCodeToIndex[0] != 0xFF && kCodeToIndex[24] != 0xFF);

// Raised cosine ramp: 0 up to 0, 1 from 1 on. Monotonic, so the smallest of
// several ramps is the ramp of the smallest argument.
inline double Rc(double d) {
  if (d <= 0.0) return 0.0;
  if (d >= 1.0) return 1.0;
  return 0.5 - 0.5 * emath::Cos(kPi * d);
}

// Lands exactly on the target and does not overshoot it. ProcessFrame relies on this when it
// compares a gain with its target to see whether the ramp is done.
inline double RampToward(double x, double target, double step) {
  if (x < target) return std::min(target, x + step);
  return std::max(target, x - step);
}

inline int SaturatingIncrement(int x) { return x < INT_MAX ? x + 1 : x; }

// Samples ahead of a read whose cache line is requested early: a few lines,
// so even a repeat at 16 times speed asks several frames in advance.
constexpr std::int64_t kPrefetchAhead = 96;

inline void Prefetch(const float* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, 0, 3);
#else
  (void)p;
#endif
}

// k must stay below 64, since a wider shift is undefined.
inline bool Bit(std::uint64_t bits, int k) { return ((bits >> k) & 1u) != 0; }

// Soft limit above unit magnitude; stays below 2.
inline double SoftLimit(double y) {
  // Value and slope both match the straight line at magnitude 1, so there is no corner. An input
  // of 2.0 gives 1 + tanh(1), about 1.76.
  if (std::fabs(y) > 1.0) return std::copysign(1.0 + emath::Tanh(std::fabs(y) - 1.0), y);
  return y;
}

}  // namespace

RepeatMode::~RepeatMode() = default;

void RepeatMode::Init(double sampleRate, int /*maxBlockSize*/) {
  sampleRate_ = sampleRate;
  // Per-sample coefficients for one-pole smoothers, derived from time constants so that speeds do
  // not depend on the rate. Here 10 ms at 48 kHz gives 1 - exp(-1/480), about 0.0021. rampStep_
  // below is linear instead: a full 0 to 1 move takes 5 ms.
  smoothCoef_ = 1.0 - emath::Exp(-1.0 / (0.01 * sampleRate));
  rampStep_ = 1.0 / (0.005 * sampleRate);
  fbLowpassCoef_ = 1.0 - emath::Exp(-50265.48245743669 / sampleRate);
  fastCoef_ = 1.0 - emath::Exp(-1.0 / (0.005 * sampleRate));
  slowCoef_ = 1.0 - emath::Exp(-1.0 / (0.05 * sampleRate));

  const double longestSlice = kMaxSliceSeconds * sampleRate;
  // Room for 65 of the longest slices, 3744000 samples at 48 kHz plus a margin. The extra depth
  // matters because a slowed repeat drifts behind its plain position: at ratio 0.125 it ends up
  // almost 0.875 of a slice further back.
  const auto historySize = static_cast<std::size_t>(std::ceil(65.0 * longestSlice)) + 8;
  const auto heldSize = static_cast<std::size_t>(std::ceil(longestSlice)) + 8;
  // Feedback is read one slice back, and a slow ratio can take that read nearly one slice further,
  // hence two slices.
  const auto feedbackSize = 2 * static_cast<std::size_t>(std::ceil(longestSlice)) + 16;
  historyL_.assign(historySize, 0.0f);
  historyR_.assign(historySize, 0.0f);
  heldL_.assign(heldSize, 0.0f);
  heldR_.assign(heldSize, 0.0f);
  feedbackL_.assign(feedbackSize, 0.0f);
  feedbackR_.assign(feedbackSize, 0.0f);
  Reset();
}

// Returns to the state before the first sample but keeps the settings. The history ring is not
// cleared: with writeCount_ at 0, its old samples lie at or past the count and read as silence
// until they are recorded over.
void RepeatMode::Reset() {
  std::fill(heldL_.begin(), heldL_.end(), 0.0f);
  std::fill(heldR_.begin(), heldR_.end(), 0.0f);
  std::fill(feedbackL_.begin(), feedbackL_.end(), 0.0f);
  std::fill(feedbackR_.begin(), feedbackR_.end(), 0.0f);
  slicePhase_ = 0.0;
  heldLength_ = 0;
  heldCopied_ = 0;
  holding_ = false;
  // Makes the next ProcessFrame adopt the current settings without smoothing and draw the first
  // ratios.
  primed_ = false;
  writeCount_ = 0;
  captureMark_ = 0;
  historyWriteIndex_ = 0;
  feedbackWriteIndex_ = 0;
  heldStart_ = 0.0;
  holdMix_ = 0.0;
  sliceSamples_ = sliceSeconds_ * sampleRate_;
  decay_ = decayTarget_;
  feedback_ = feedbackTarget_;
  stereoWidth_ = preserveStereo_ ? 1.0 : 0.0;
  tapGain_.fill(0.0);
  settledCount_ = kUnsettled;
  repeatRatio_.fill(1.0);
  prevRepeatRatio_.fill(1.0);
  ratioIndex_.fill(kUnityIndex);
  prevRatioIndex_.fill(kUnityIndex);
  // Must follow the fill of ratioIndex_, from which the groups are built.
  RebuildRatioGroups();
  activeLimit_ = 0;
  sinceRedraw_ = kCounterStart;
  anchor_ = 0.0;
  prevAnchor_ = 0.0;
  sinceOnset_ = kCounterStart;
  onsetHoldoff_ = 0;
  fastPower_ = 0.0;
  slowPower_ = 0.0;
  oldSliceSamples_ = sliceSamples_;
  oldSlicePhase_ = 0.0;
  oldAnchor_ = 0.0;
  lengthXfade_ = -1;
  onsetHistory_ = 0;
  onsetInSlice_ = false;
  heldOnset_ = false;
  fbLowpass_ = {0.0, 0.0};
}

void RepeatMode::SetTimePlain(double seconds) {
  // A non-finite time would reach a ring index through the slice length.
  if (!std::isfinite(seconds)) {
    sliceSeconds_ = kDefaultSliceSeconds;
  } else if (seconds < kMinSliceSeconds) {
    sliceSeconds_ = kMinSliceSeconds;
  } else {
    sliceSeconds_ = std::min(seconds, kMaxSliceSeconds);
  }
}

// Maps the macro exponentially, 0.01 * 120^m seconds: 0 gives 10 ms, 0.5 about 110 ms and 1 gives
// 1.2 s. It overwrites the slice length, so between this and SetTimePlain the later call wins.
void RepeatMode::SetMacros(double macro, double shape) {
  const double m = std::clamp(macro, 0.0, 1.0);
  constexpr double lo = 0.01;
  constexpr double hi = 1.2;
  SetTimePlain(lo * emath::Pow(hi / lo, m));
  shape_ = std::clamp(shape, 0.0, 1.0);
}

// The slice length comes from SetTimePlain alone; the grid has no effect here.
void RepeatMode::SetGrid(const GridInfo& /*grid*/) {}

// ---------------------------------------------------------------------------
// Ring reads

float RepeatMode::ReadRing(const std::vector<float>& ring, std::uint64_t written, double p, double floor) {
  // Positions are absolute sample counts, not slots. Anything below the floor, or at or past the
  // write count, reads as silence. The floor must not be negative, because the position is cast to
  // an unsigned type below.
  if (p < floor || p >= static_cast<double>(written)) return 0.0f;
  const double fi = std::floor(p);
  const auto i = static_cast<std::uint64_t>(fi);
  const std::uint64_t size = ring.size();
  // The sample in the slot to be written next already counts as gone. With 8 slots and 10 samples
  // written, samples 3 to 9 can be read and sample 2 cannot.
  if (size + i <= written) return 0.0f;
  // The newest sample has no successor yet, so it is blended with itself.
  const std::uint64_t j = i + 1 < written ? i + 1 : i;
  const double a = ring[static_cast<std::size_t>(i % size)];
  const double b = ring[static_cast<std::size_t>(j % size)];
  return static_cast<float>(a + (b - a) * (p - fi));
}

// Recognizes the feedback rings by address, so it must be given the member itself and not a copy.
// Their reads stop at captureMark_, because Capture moves past feedback slots without filling
// them.
float RepeatMode::RingRead(const std::vector<float>& ring, double p) const {
  const bool feedbackRing = &ring == &feedbackL_ || &ring == &feedbackR_;
  return ReadRing(ring, writeCount_, p, feedbackRing ? static_cast<double>(captureMark_) : 0.0);
}

// Dips the gain between 70% and 95% of the slice. The sine squared makes half a turn there, so the
// gain starts and ends at 1 and falls to 0.1 at 82.5%.
double RepeatMode::OnsetDip(double ph, double S) const {
  const double x = ph / S;
  if (0.7 < x && x < 0.95) {
    const double s = emath::Sin((x - 0.7) * kFourPi);
    return 1.0 - 0.9 * (s * s);
  }
  return 1.0;
}

// ---------------------------------------------------------------------------
// Readers, written straight from their rules. Process uses the shared forms
// further down, which give the same values.

double RepeatMode::AnchoredRead448(const std::vector<float>& ring, double p, double r, double a) const {
  // Reads a repeat at ratio r, pivoting where the anchor age a equals pre: there q equals the
  // plain position p, and from there q moves r samples per frame. With S = 4800 at 48 kHz, pre is
  // 480; for r = 2 and a = 1000, off is 1520 and q is p + 520.
  const double S = sliceSamples_;
  const double sr = sampleRate_;
  if (r == 1.0) {
    const double D = readOnset_ ? OnsetDip(slicePhase_, S) : 1.0;
    return static_cast<double>(RingRead(ring, p)) * D;
  }
  const double pre = std::min(0.5 * S, 0.01 * sr);
  const double off = (a - pre) * r + pre;
  const double q = p - a + off;
  if (r > 1.0 && gapless_) {
    const double E = std::max(1.0, std::min(0.25 * S, 0.012 * sr));
    const double W = static_cast<double>(writeCount_);
    // A fast read gains r - 1 samples per frame on the write head. Dividing the remaining distance
    // by (r - 1) * E makes the third ramp last E frames and reach 0 at the newest sample.
    const double g = std::min({Rc(a / std::min(pre, E)), Rc((S - a) / E), Rc((W - 1.0 - q) / ((r - 1.0) * E))});
    return g * static_cast<double>(RingRead(ring, q));
  }
  if (off >= S) return 0.0;
  // A fast repeat uses up its slice early and is silent for the rest. With S = 4800, pre = 480 and
  // r = 2 it ends at age 2640, so the fade-out is placed before that point and not at the slice
  // end.
  const double end = r > 1.0 ? (S - pre) / r + pre : S;
  const double E = std::max(1.0, std::min(0.25 * end, 0.012 * sr));
  const double g = std::min(Rc(a / std::min(pre, E)), Rc((end - a) / E));
  return g * static_cast<double>(RingRead(ring, q));
}

double RepeatMode::EventRead(const std::vector<float>& ring, double p, int k) const {
  // Layers two fades on the anchored read: a 20 ms equal-power one from the previous anchor to the
  // current one, and a 5 ms linear one from the previous ratio to the current one. Unity ratio
  // does not depend on the anchor and skips the first.
  const double sr = sampleRate_;
  const auto ks = static_cast<std::size_t>(k);
  const double r = repeatRatio_[ks];
  const bool fading = static_cast<double>(sinceOnset_) < 0.02 * sr;
  const double theta = Rc(static_cast<double>(sinceOnset_) / (0.02 * sr)) * kHalfPi;
  double v = AnchoredRead448(ring, p, r, anchor_);
  if (r != 1.0 && fading) v = emath::Sin(theta) * v + emath::Cos(theta) * AnchoredRead448(ring, p, r, prevAnchor_);
  const double m = std::min(1.0, static_cast<double>(sinceRedraw_) / (0.005 * sr));
  const double rp = prevRepeatRatio_[ks];
  if (m >= 1.0 || rp == r) return v;
  double vp = AnchoredRead448(ring, p, rp, anchor_);
  if (rp != 1.0 && fading) vp = emath::Sin(theta) * vp + emath::Cos(theta) * AnchoredRead448(ring, p, rp, prevAnchor_);
  return m * v + (1.0 - m) * vp;
}

double RepeatMode::HeldAt(int channel, double x) const {
  // Needs heldLength_ above 0, because the position is wrapped by it. Both passes test that before
  // reading the held slice.
  const int Lh = heldLength_;
  double y = emath::Fmod(x, static_cast<double>(Lh));
  if (y < 0.0) y += static_cast<double>(Lh);
  const int i = static_cast<int>(y);
  const int j = (i + 1) % Lh;
  const std::vector<float>& held = channel == 0 ? heldL_ : heldR_;
  const std::vector<float>& history = channel == 0 ? historyL_ : historyR_;
  auto sample = [&](int n) -> double {
    // The held copy grows by one sample per frame. Until it is complete, the remainder is still
    // read from the history ring.
    if (n < heldCopied_) return held[static_cast<std::size_t>(n)];
    return RingRead(history, heldStart_ + static_cast<double>(n));
  };
  const double si = sample(i);
  const double sj = sample(j);
  return si + (sj - si) * (y - static_cast<double>(i));
}

double RepeatMode::ReadHeld(int channel) const {
  // Loops the held slice against the current slice length. A shorter slice plays just the end of
  // the recording: Lh = 4800 and S = 2400 start at sample 2400. A longer one stretches it: S =
  // 9600 advances half a sample per frame.
  const double S = sliceSamples_;
  const double ph = slicePhase_;
  const double sr = sampleRate_;
  const double Lh = static_cast<double>(heldLength_);
  const double L = std::min(S, Lh);
  const double pos = L * ph / S;
  auto part = [&](double r) -> double {
    const double q = r * pos;
    if (q >= L) return 0.0;
    const double end = std::min(S / r, S);
    const double E = std::max(1.0, std::min(0.25 * end, 0.012 * sr));
    double v = HeldAt(channel, Lh - L + q) * Rc(std::min(end - ph, ph) / E);
    if (r == 1.0) v *= readOnset_ ? OnsetDip(ph, S) : 1.0;
    return v;
  };
  const double a = part(repeatRatio_[0]);
  const double b = part(prevRepeatRatio_[0]);
  const double m = std::min(1.0, static_cast<double>(sinceRedraw_) / (0.005 * sr));
  const double E2 = std::max(1.0, std::min(0.25 * S, 0.012 * sr));
  return (m * a + (1.0 - m) * b) * Rc(std::min(S - ph, ph) / E2);
}

double RepeatMode::ViewCorrelation609(double window) const {
  // Estimates how alike the old and new delays sound, from 0 to 1, for the gain law of the length
  // cross-fade. It samples every fourth frame of both channels. The window stays one sample short
  // of the shorter slice so that reads remain behind the write head.
  const double n = sliceSamples_;
  const double o = oldSliceSamples_;
  const double N = std::min(std::min(o, n) - 1.0, window);
  if (!(N > 0.0)) return 0.0;
  const double W = static_cast<double>(writeCount_);
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;
  for (double j = 0.0; j < N; j += 4.0) {
    for (int c = 0; c < 2; ++c) {
      const std::vector<float>& ring = c == 0 ? historyL_ : historyR_;
      const double x = RingRead(ring, W - n + j);
      const double y = RingRead(ring, W - o + j);
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
  }
  if (xx > 1e-12 && yy > 1e-12) return std::clamp(xy / std::sqrt(xx * yy), 0.0, 1.0);
  // Near silence there is nothing to compare, and 0 makes the cross-fade an equal-power one.
  return 0.0;
}

// ---------------------------------------------------------------------------
// Shared forms of the readers for Process: both channels at once, with every
// fade that depends only on the ratio and the anchor made once per frame, and
// the repeats visited ratio by ratio so that their branches agree.

template <bool kFeedback>
KADRUNE_ALWAYS_INLINE RepeatMode::StereoFloat RepeatMode::RingReadStereo(double p) const {
  // Needs shared_ filled for this frame and must give the same result as RingRead, including the
  // rounding to float.
  const double floor = kFeedback ? shared_.markD : 0.0;
  if (p < floor || p >= shared_.wd) return {};
  // p is not negative here, so truncation is the floor.
  const auto i = static_cast<std::int64_t>(p);
  const std::vector<float>& ringL = kFeedback ? feedbackL_ : historyL_;
  const std::vector<float>& ringR = kFeedback ? feedbackR_ : historyR_;
  const auto size = static_cast<std::int64_t>(ringL.size());
  const std::int64_t back = static_cast<std::int64_t>(shared_.w) - i;  // at least 1
  if (back >= size) return {};  // overwritten
  // The slot of i follows from the write slot without a division.
  std::int64_t ii = static_cast<std::int64_t>(kFeedback ? feedbackWriteIndex_ : historyWriteIndex_) - back;
  // One addition is enough since back is below size. With 8 slots, write slot 2 and back 5, the
  // result is -3 + 8 = 5. This requires the write slots to advance in step with writeCount_.
  if (ii < 0) ii += size;
  std::int64_t jj = ii;
  if (back > 1) jj = ii + 1 == size ? 0 : ii + 1;
  // Each repeat walks its own stretch of a ring far larger than the caches,
  // more streams than the hardware prefetcher follows: fetch ahead by hand.
  if (ii + kPrefetchAhead < size) {
    Prefetch(ringL.data() + ii + kPrefetchAhead);
    Prefetch(ringR.data() + ii + kPrefetchAhead);
  }
  const double frac = p - static_cast<double>(i);
  const double aL = ringL[static_cast<std::size_t>(ii)];
  const double bL = ringL[static_cast<std::size_t>(jj)];
  const double aR = ringR[static_cast<std::size_t>(ii)];
  const double bR = ringR[static_cast<std::size_t>(jj)];
  return {static_cast<float>(aL + (bL - aL) * frac), static_cast<float>(aR + (bR - aR) * frac)};
}

// Call after S, ph and anchor are set. Clearing ready discards the fades of the previous frame,
// whose anchors have since moved.
void RepeatMode::PrepareTiming(FrameTiming& t) const {
  const double sr = sampleRate_;
  t.pre = std::min(0.5 * t.S, 0.01 * sr);
  t.gaplessE = std::max(1.0, std::min(0.25 * t.S, 0.012 * sr));
  t.dip = OnsetDip(t.ph, t.S);
  t.ready = 0;
}

// Computes a fade on first use and caches it for the frame. Slot 0 uses the timing's own anchor
// and slot 1 the previous anchor. Two slots for 13 ratios need 26 bits of ready; index 8 with slot
// 1 is bit 17.
const RepeatMode::AnchorFade& RepeatMode::FadeFor(FrameTiming& t, int ratioIndex, int slot) const {
  const int entry = 2 * ratioIndex + slot;
  AnchorFade& f = t.fades[static_cast<std::size_t>(entry)];
  const std::uint32_t bit = 1u << entry;
  if ((t.ready & bit) != 0) return f;
  t.ready |= bit;
  const double S = t.S;
  const double sr = sampleRate_;
  const double r = kRatioTable[static_cast<std::size_t>(ratioIndex)];
  const double a = slot == 0 ? t.anchor : prevAnchor_;
  const double pre = t.pre;
  f.a = a;
  f.off = (a - pre) * r + pre;
  if (r > 1.0 && gapless_) {
    const double E = t.gaplessE;
    f.kind = AnchorFade::kGapless;
    // Takes the minimum before the cosine, which gives the same value as the minimum of two ramps
    // at the cost of one.
    f.arg = std::min(a / std::min(pre, E), (S - a) / E);
    f.gain = Rc(f.arg);
    f.tailDen = (r - 1.0) * E;
    return f;
  }
  if (f.off >= S) {
    // Gain and arg keep stale values here, so callers must look at kind first.
    f.kind = AnchorFade::kSilent;
    return f;
  }
  const double end = r > 1.0 ? (S - pre) / r + pre : S;
  const double E = std::max(1.0, std::min(0.25 * end, 0.012 * sr));
  f.kind = AnchorFade::kFixed;
  f.gain = Rc(std::min(a / std::min(pre, E), (end - a) / E));
  return f;
}

template <bool kFeedback>
KADRUNE_ALWAYS_INLINE RepeatMode::StereoSample RepeatMode::PitchedStereo(const AnchorFade& f, double p) const {
  if (f.kind == AnchorFade::kSilent) return {};
  const double q = p - f.a + f.off;
  double g = f.gain;
  if (f.kind == AnchorFade::kGapless) {
    // The tail ramp keeps the read off the newest recorded sample; the
    // smallest of the three ramps is the ramp of the smallest argument.
    const double tail = (shared_.wd - 1.0 - q) / f.tailDen;
    if (tail < f.arg) g = Rc(tail);
  }
  const StereoFloat v = RingReadStereo<kFeedback>(q);
  return {g * static_cast<double>(v.l), g * static_cast<double>(v.r)};
}

// Unity repeats bypass the anchor fades and take the onset dip; other ratios do the reverse.
template <bool kFeedback>
RepeatMode::StereoSample RepeatMode::AnchoredStereo(FrameTiming& t, int ratioIndex, int slot, double p,
                                                    bool onset) const {
  if (ratioIndex == kUnityIndex) {
    const StereoFloat x = RingReadStereo<kFeedback>(p);
    const double d = onset ? t.dip : 1.0;
    return {static_cast<double>(x.l) * d, static_cast<double>(x.r) * d};
  }
  return PitchedStereo<kFeedback>(FadeFor(t, ratioIndex, slot), p);
}

template <bool kFeedback>
RepeatMode::StereoSample RepeatMode::EventStereo(FrameTiming& t, double p, int k, bool onset) const {
  // Stereo counterpart of EventRead, with the same order of fades. The fade weights come from
  // shared_, since they are equal for all repeats of a frame.
  const auto ks = static_cast<std::size_t>(k);
  const int ri = ratioIndex_[ks];
  StereoSample v = AnchoredStereo<kFeedback>(t, ri, 0, p, onset);
  if (ri != kUnityIndex && shared_.anchorFading) {
    const StereoSample w = AnchoredStereo<kFeedback>(t, ri, 1, p, onset);
    v.l = shared_.anchorSin * v.l + shared_.anchorCos * w.l;
    v.r = shared_.anchorSin * v.r + shared_.anchorCos * w.r;
  }
  const double m = shared_.redrawMix;
  if (m >= 1.0 || prevRepeatRatio_[ks] == repeatRatio_[ks]) return v;
  const int rpi = prevRatioIndex_[ks];
  StereoSample vp = AnchoredStereo<kFeedback>(t, rpi, 0, p, onset);
  if (rpi != kUnityIndex && shared_.anchorFading) {
    const StereoSample w = AnchoredStereo<kFeedback>(t, rpi, 1, p, onset);
    vp.l = shared_.anchorSin * vp.l + shared_.anchorCos * w.l;
    vp.r = shared_.anchorSin * vp.r + shared_.anchorCos * w.r;
  }
  return {m * v.l + (1.0 - m) * vp.l, m * v.r + (1.0 - m) * vp.r};
}

RepeatMode::StereoSample RepeatMode::HeldAtStereo(double x) const {
  const int Lh = heldLength_;
  double y = emath::Fmod(x, static_cast<double>(Lh));
  if (y < 0.0) y += static_cast<double>(Lh);
  const int i = static_cast<int>(y);
  const int j = (i + 1) % Lh;
  auto sample = [&](int n) -> StereoSample {
    if (n < heldCopied_) return {heldL_[static_cast<std::size_t>(n)], heldR_[static_cast<std::size_t>(n)]};
    const StereoFloat v = RingReadStereo<false>(heldStart_ + static_cast<double>(n));
    return {v.l, v.r};
  };
  const StereoSample si = sample(i);
  const StereoSample sj = sample(j);
  const double frac = y - static_cast<double>(i);
  return {si.l + (sj.l - si.l) * frac, si.r + (sj.r - si.r) * frac};
}

RepeatMode::StereoSample RepeatMode::ReadHeldStereo(const FrameTiming& t) const {
  // Follows ReadHeld step by step. The onset flag is taken from heldOnset_ directly, and gaplessE
  // is the same expression as E2 there.
  const double S = t.S;
  const double ph = t.ph;
  const double sr = sampleRate_;
  const double Lh = static_cast<double>(heldLength_);
  const double L = std::min(S, Lh);
  const double pos = L * ph / S;
  auto part = [&](double r) -> StereoSample {
    const double q = r * pos;
    if (q >= L) return {};
    const double end = std::min(S / r, S);
    const double E = std::max(1.0, std::min(0.25 * end, 0.012 * sr));
    const StereoSample h = HeldAtStereo(Lh - L + q);
    const double ramp = Rc(std::min(end - ph, ph) / E);
    StereoSample v{h.l * ramp, h.r * ramp};
    if (r == 1.0) {
      const double D = heldOnset_ ? t.dip : 1.0;
      v.l *= D;
      v.r *= D;
    }
    return v;
  };
  const StereoSample a = part(repeatRatio_[0]);
  const StereoSample b = part(prevRepeatRatio_[0]);
  const double m = shared_.redrawMix;
  const double edge = Rc(std::min(S - ph, ph) / t.gaplessE);
  return {(m * a.l + (1.0 - m) * b.l) * edge, (m * a.r + (1.0 - m) * b.r) * edge};
}

// Must run after each change of ratioIndex_. Repeats enter their group in rising order, which lets
// FastPass leave a group at the first member beyond the limit.
void RepeatMode::RebuildRatioGroups() {
  groupSize_.fill(0);
  for (int k = 0; k < kMaxRepeats; ++k) {
    const std::size_t g = ratioIndex_[static_cast<std::size_t>(k)];
    groupMembers_[g][groupSize_[g]++] = static_cast<std::uint8_t>(k);
  }
  usedGroupCount_ = 0;
  for (int ri = 0; ri < kRatioValues; ++ri) {
    if (groupSize_[static_cast<std::size_t>(ri)] > 0) {
      usedGroups_[static_cast<std::size_t>(usedGroupCount_++)] = static_cast<std::uint8_t>(ri);
    }
  }
}

RepeatMode::PassResult RepeatMode::FastPass(FrameTiming& t) {
  const double S = t.S;
  const double W = shared_.wd;
  const int limit = activeLimit_;
  const std::uint64_t onsets = onsetHistory_;
  // Repeat 0 starts one slice behind the write position, repeat 1 two slices, and so on.
  auto position = [W, S](int k) { return W - static_cast<double>(k + 1) * S; };
  auto active = [this, limit](int k) { return k < limit && tapGain_[static_cast<std::size_t>(k)] > 0.0; };

  if (shared_.redrawMix >= 1.0) {
    // No ratio cross-fade: every repeat of a ratio shares one fade per anchor.
    for (int u = 0; u < usedGroupCount_; ++u) {
      const int ri = usedGroups_[static_cast<std::size_t>(u)];
      const auto& members = groupMembers_[static_cast<std::size_t>(ri)];
      const int n = groupSize_[static_cast<std::size_t>(ri)];
      // The first member is the smallest, so none of this group is sounding.
      if (members[0] >= limit) continue;
      if (ri == kUnityIndex) {
        for (int j = 0; j < n; ++j) {
          const int k = members[static_cast<std::size_t>(j)];
          if (k >= limit) break;
          if (!active(k)) continue;
          const StereoFloat x = RingReadStereo<false>(position(k));
          const double d = Bit(onsets, k) ? t.dip : 1.0;
          tapValue_[static_cast<std::size_t>(k)] = {static_cast<double>(x.l) * d, static_cast<double>(x.r) * d};
        }
        continue;
      }
      const AnchorFade& f0 = FadeFor(t, ri, 0);
      if (!shared_.anchorFading) {
        if (f0.kind == AnchorFade::kFixed) {
          // The common case, kept free of per-repeat branches on the fade.
          const double g = f0.gain;
          const double shift = f0.off;
          const double a = f0.a;
          for (int j = 0; j < n; ++j) {
            const int k = members[static_cast<std::size_t>(j)];
            if (k >= limit) break;
            if (!active(k)) continue;
            const StereoFloat v = RingReadStereo<false>(position(k) - a + shift);
            tapValue_[static_cast<std::size_t>(k)] = {g * static_cast<double>(v.l), g * static_cast<double>(v.r)};
          }
        } else {
          for (int j = 0; j < n; ++j) {
            const int k = members[static_cast<std::size_t>(j)];
            if (k >= limit) break;
            if (!active(k)) continue;
            tapValue_[static_cast<std::size_t>(k)] = PitchedStereo<false>(f0, position(k));
          }
        }
        continue;
      }
      // An onset moved the anchor less than 20 ms ago, so each repeat is read under both anchors
      // and blended with equal power.
      const AnchorFade& f1 = FadeFor(t, ri, 1);
      const double sn = shared_.anchorSin;
      const double cs = shared_.anchorCos;
      for (int j = 0; j < n; ++j) {
        const int k = members[static_cast<std::size_t>(j)];
        if (k >= limit) break;
        if (!active(k)) continue;
        const double p = position(k);
        const StereoSample v = PitchedStereo<false>(f0, p);
        const StereoSample w = PitchedStereo<false>(f1, p);
        tapValue_[static_cast<std::size_t>(k)] = {sn * v.l + cs * w.l, sn * v.r + cs * w.r};
      }
    }
  } else {
    // While ratios are cross-fading, repeats of one group may come from different old ratios, so
    // each is handled by itself.
    for (int k = 0; k < limit; ++k) {
      if (!active(k)) continue;
      tapValue_[static_cast<std::size_t>(k)] = EventStereo<false>(t, position(k), k, Bit(onsets, k));
    }
  }

  PassResult out;
  double weight = 1.0;
  // Sums in repeat order instead of group order, so that rounding matches ReferencePass. The
  // weight decays across silent repeats too, which keeps a repeat's level tied to its depth.
  for (int k = 0; k < limit; ++k) {
    const double gain = tapGain_[static_cast<std::size_t>(k)];
    if (gain > 0.0) {
      const StereoSample& a = tapValue_[static_cast<std::size_t>(k)];
      const double wg = weight * gain;
      out.sum.l += wg * a.l;
      out.sum.r += wg * a.r;
    }
    weight *= decay_;
  }
  if (active(0)) out.first = tapValue_[0];
  if (heldLength_ > 0) out.held = ReadHeldStereo(t);
  // Feedback opens once 1.5 slices have been processed since the last capture. With captureMark_
  // at 10000 and S = 4800, that is from writeCount_ 17200 on.
  if (shared_.markD <= W - 1.5 * S) out.fb = EventStereo<true>(t, W - S, 0, Bit(onsets, 0));
  return out;
}

RepeatMode::PassResult RepeatMode::ReferencePass() {
  PassResult out;
  const double S = sliceSamples_;
  const double W = static_cast<double>(writeCount_);
  double weight = 1.0;
  for (int k = 0; k < kMaxRepeats; ++k) {
    const double gain = tapGain_[static_cast<std::size_t>(k)];
    if (gain > 0.0) {
      // Hidden argument to the readers below: it decides whether they apply the onset dip, so it
      // must be set before each group of reads.
      readOnset_ = Bit(onsetHistory_, k);
      const double p = W - static_cast<double>(k + 1) * S;
      const double aL = EventRead(historyL_, p, k);
      const double aR = EventRead(historyR_, p, k);
      out.sum.l += weight * gain * aL;
      out.sum.r += weight * gain * aR;
      if (k == 0) out.first = {aL, aR};
    }
    weight *= decay_;
  }
  const bool fbOpen = static_cast<double>(captureMark_) <= W - 1.5 * S;
  for (int c = 0; c < 2; ++c) {
    readOnset_ = heldOnset_;
    const double held = heldLength_ > 0 ? ReadHeld(c) : 0.0;
    readOnset_ = Bit(onsetHistory_, 0);
    const double fb = fbOpen ? EventRead(c == 0 ? feedbackL_ : feedbackR_, W - S, 0) : 0.0;
    (c == 0 ? out.held.l : out.held.r) = held;
    (c == 0 ? out.fb.l : out.fb.r) = fb;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Process

void RepeatMode::Redraw(ChaosBus& bus) {
  // Saves the old ratios for the 5 ms fade before drawing new ones. "SHAPE" picks the base and the
  // chaos amount sets the odds of an octave jump: at 0.2, a repeat jumps with probability 0.16.
  prevRepeatRatio_ = repeatRatio_;
  prevRatioIndex_ = ratioIndex_;
  const double c = bus.amount;
  const int base = shape_ < 0.16 ? 0 : shape_ < 0.4 ? 1 : shape_ < 0.64 ? 2 : shape_ < 0.88 ? 3 : 4;
  for (std::size_t k = 0; k < kMaxRepeats; ++k) {
    // Both numbers are drawn even when no jump follows, so the shared generator advances equally
    // far whatever the chaos amount is.
    const std::uint32_t x1 = Xorshift32(bus.state);
    const std::uint32_t x2 = Xorshift32(x1);
    bus.state = x2;
    int offset = 0;
    if (static_cast<double>(x1) / 4294967296.0 < 0.8 * c) {
      offset = (x2 & 1u) != 0 ? 1 : -1;
      // Two further bits of the second draw turn one jump in four into two octaves, once chaos is
      // above 0.75.
      if ((x2 & 6u) == 0 && c > 0.75) offset *= 2;
    }
    const auto code = static_cast<std::size_t>(base * 5 + offset + 2);
    repeatRatio_[k] = kBases[static_cast<std::size_t>(base)] * kOctaves[static_cast<std::size_t>(offset + 2)];
    ratioIndex_[k] = kCodeToIndex[code];
  }
  RebuildRatioGroups();
  sinceRedraw_ = 0;
}

void RepeatMode::StartLengthXfade(double n) {
  // Keeps the old timing alive for the fade and scales the positions to the same fraction of the
  // new slice: going from 4800 to 9600 samples moves phase 1200 to 2400. Called only when no
  // length fade is running, since a second call would drop the old timing midway.
  oldSliceSamples_ = sliceSamples_;
  oldSlicePhase_ = slicePhase_;
  sliceSamples_ = n;
  const double q = n / oldSliceSamples_;
  oldAnchor_ = anchor_;
  slicePhase_ *= q;
  anchor_ *= q;
  prevAnchor_ *= q;
  // Rounding can push a scaled position onto the slice length, which is outside its range.
  if (slicePhase_ >= n) slicePhase_ = 0.0;
  if (anchor_ >= n) anchor_ = 0.0;
  if (prevAnchor_ >= n) prevAnchor_ = 0.0;
  lengthXfade_ = 0;
  // Comes last because it compares the delays of both lengths.
  xfadeCorrelation_ = ViewCorrelation609(0.04 * sampleRate_);
}

void RepeatMode::CopyHeldSample() {
  // Spreads the copy over heldLength_ frames instead of doing it at once. Source and write
  // position both advance one sample per frame, so the source stays the same distance behind.
  // Callers copy before recording their input.
  if (heldCopied_ >= heldLength_) return;
  const double pos = heldStart_ + static_cast<double>(heldCopied_);
  const auto n = static_cast<std::size_t>(heldCopied_);
  heldL_[n] = ReadRing(historyL_, writeCount_, pos, 0.0);
  heldR_[n] = ReadRing(historyR_, writeCount_, pos, 0.0);
  heldCopied_ += 1;
}

// Handles one sample in place. The parameter chooses the pass that reads; state updates and mixing
// are common to both.
template <bool kReference>
void RepeatMode::ProcessFrame(float& left, float& right, ChaosBus& bus) {
  const float inL = left;
  const float inR = right;

  if (!primed_) {
    sliceSamples_ = sliceSeconds_ * sampleRate_;
    decay_ = decayTarget_;
    feedback_ = feedbackTarget_;
    stereoWidth_ = preserveStereo_ ? 1.0 : 0.0;
    primed_ = true;
    for (int k = 0; k < kMaxRepeats; ++k) tapGain_[static_cast<std::size_t>(k)] = k < repeatCount_ ? 1.0 : 0.0;
    // activeLimit_ may still be 0 at this point; marking the gains unsettled makes the block below
    // recompute it in this same frame.
    settledCount_ = kUnsettled;
    Redraw(bus);
  }

  if (holdRequested_ && !holding_) {
    // Runs once, on the frame where hold turns on, and marks the slice just recorded as the held
    // one. The phase restarts so that it plays from its beginning.
    heldLength_ = std::max(1, static_cast<int>(std::lround(sliceSamples_)));
    // Signed: early in the recording the slice starts before sample 0.
    heldStart_ = static_cast<double>(writeCount_) - static_cast<double>(heldLength_);
    heldCopied_ = 0;
    slicePhase_ = 0.0;
    Redraw(bus);
    oldSlicePhase_ = 0.0;
    // The held span may cover parts of both the running slice and the last finished one, so an
    // onset in either counts.
    heldOnset_ = onsetInSlice_ || Bit(onsetHistory_, 0);
  }
  holding_ = holdRequested_;

  holdMix_ = RampToward(holdMix_, holdRequested_ ? 1.0 : 0.0, rampStep_);

  if (lengthXfade_ < 0) {
    const double n = sliceSeconds_ * sampleRate_;
    // Differences up to half a sample are ignored. A change that arrives during a fade waits until
    // the fade has ended.
    if (std::fabs(n - sliceSamples_) > 0.5) StartLengthXfade(n);
  }

  {
    const double p = (static_cast<double>(inL) * static_cast<double>(inL) +
                      static_cast<double>(inR) * static_cast<double>(inR)) / 2.0;
    fastPower_ += (p - fastPower_) * fastCoef_;
    // The background level is taken before this sample enters it, so an attack does not raise its
    // own threshold.
    const double s0 = slowPower_;
    slowPower_ += (p - slowPower_) * slowCoef_;
    if (onsetHoldoff_ > 0) {
      onsetHoldoff_ -= 1;
    } else if (fastPower_ >= 9e-6 && fastPower_ >= (1.6 * 1.6) * s0 + 1e-12) {
      // Further onsets are ignored for 60 ms, 2880 samples at 48 kHz.
      onsetHoldoff_ = static_cast<int>(0.06 * sampleRate_);
      onsetInSlice_ = true;
      if (!holdRequested_) {
        prevAnchor_ = anchor_;
        sinceOnset_ = 0;
        // Starts the anchor at the pivot of the pitched reads instead of 0: the read coincides
        // with the plain position and its fade-in is already complete. The old timing gets the
        // same anchor in case a length fade is running.
        anchor_ = oldAnchor_ = std::min(0.5 * sliceSamples_, 0.01 * sampleRate_);
      }
    }
  }

  decay_ += (decayTarget_ - decay_) * smoothCoef_;
  feedback_ += (feedbackTarget_ - feedback_) * smoothCoef_;
  stereoWidth_ += ((preserveStereo_ ? 1.0 : 0.0) - stereoWidth_) * smoothCoef_;
  if (std::fabs(feedback_) < 1e-12) feedback_ = 0.0;

  if (heldCopied_ < heldLength_) CopyHeldSample();

  // Once every gain sits on its target the ramp leaves them unchanged; it
  // only needs to run again when the count moves.
  if (settledCount_ != repeatCount_) {
    int limit = 0;
    bool moving = false;
    for (int k = 0; k < kMaxRepeats; ++k) {
      double& g = tapGain_[static_cast<std::size_t>(k)];
      const double target = k < repeatCount_ ? 1.0 : 0.0;
      g = RampToward(g, target, rampStep_);
      moving = moving || g != target;
      // Covers repeats that are fading out as well. When the count drops from 8 to 4, the limit
      // stays 8 for about 5 ms and then becomes 4.
      if (g > 0.0) limit = k + 1;
    }
    activeLimit_ = limit;
    settledCount_ = moving ? kUnsettled : repeatCount_;
  }

  const double sr = sampleRate_;
  // Must be filled before either timing is read. Nothing in it depends on the slice length, so the
  // old and new timings can share it.
  shared_.w = writeCount_;
  shared_.wd = static_cast<double>(writeCount_);
  shared_.anchorFading = static_cast<double>(sinceOnset_) < 0.02 * sr;
  if (shared_.anchorFading) {
    const double theta = Rc(static_cast<double>(sinceOnset_) / (0.02 * sr)) * kHalfPi;
    shared_.anchorSin = emath::Sin(theta);
    shared_.anchorCos = emath::Cos(theta);
  }
  shared_.redrawMix = std::min(1.0, static_cast<double>(sinceRedraw_) / (0.005 * sr));
  shared_.markD = static_cast<double>(captureMark_);

  PassResult cur;
  if constexpr (kReference) {
    cur = ReferencePass();
  } else {
    newTiming_.S = sliceSamples_;
    newTiming_.ph = slicePhase_;
    newTiming_.anchor = anchor_;
    PrepareTiming(newTiming_);
    cur = FastPass(newTiming_);
  }

  if (lengthXfade_ >= 0) {
    // The divisor is one less than the fade length so that the last frame reaches 1. At 48 kHz the
    // counter runs from 0 to 1919 and is divided by 1919.
    const double t = std::min(1.0, static_cast<double>(lengthXfade_) / std::max(1.0, 0.04 * sr - 1.0));
    double angle;
    if (t <= 0.0) {
      angle = 0.0;
    } else if (t >= 1.0) {
      angle = kHalfPi;
    } else {
      angle = (0.5 - 0.5 * emath::Cos(kPi * t)) * kHalfPi;
    }
    const double s = emath::Sin(angle);
    const double rho = xfadeCorrelation_;
    // Keeps s*s + g*g + 2*rho*s*g at 1, so the level holds for partly similar signals.
    // Uncorrelated views (rho = 0) give the cosine, identical ones (rho = 1) give 1 - s.
    const double g = std::sqrt(std::max(0.0, 1.0 - s * s * (1.0 - rho * rho))) - rho * s;

    PassResult old;
    if constexpr (kReference) {
      // The reference readers take their timing from the members, so the old values are swapped in
      // and must be swapped back before anything below uses them.
      std::swap(sliceSamples_, oldSliceSamples_);
      std::swap(slicePhase_, oldSlicePhase_);
      std::swap(anchor_, oldAnchor_);
      old = ReferencePass();
      std::swap(sliceSamples_, oldSliceSamples_);
      std::swap(slicePhase_, oldSlicePhase_);
      std::swap(anchor_, oldAnchor_);
    } else {
      oldTiming_.S = oldSliceSamples_;
      oldTiming_.ph = oldSlicePhase_;
      oldTiming_.anchor = oldAnchor_;
      PrepareTiming(oldTiming_);
      old = FastPass(oldTiming_);
    }
    auto mix = [s, g](StereoSample& a, const StereoSample& b) {
      a.l = s * a.l + g * b.l;
      a.r = s * a.r + g * b.r;
    };
    mix(cur.sum, old.sum);
    mix(cur.first, old.first);
    mix(cur.held, old.held);
    mix(cur.fb, old.fb);
  }
  readOnset_ = Bit(onsetHistory_, 0);

  const double h = holdMix_;
  auto channel = [&](int c, double sum, double first, double held, double fb, float input) -> double {
    // The first repeat or the held slice enters the feedback path, not the whole sum. tanh bounds
    // the loop before the lowpass, whose output is stored for reading about one slice later.
    const double fbIn = (1.0 - h) * first + h * held + fb * feedback_;
    double& lp = fbLowpass_[static_cast<std::size_t>(c)];
    lp += (emath::Tanh(fbIn) - lp) * fbLowpassCoef_;
    if (std::fabs(lp) < 1e-20) lp = 0.0;
    (c == 0 ? feedbackL_ : feedbackR_)[feedbackWriteIndex_] = static_cast<float>(lp);
    // Both rings are written after all of this frame's reads. History receives the dry input, so
    // repeats do not record themselves there.
    const double y = SoftLimit((1.0 - h) * sum + h * held + fb * feedback_);
    (c == 0 ? historyL_ : historyR_)[historyWriteIndex_] = input;
    return y;
  };
  const double yL = channel(0, cur.sum.l, cur.first.l, cur.held.l, cur.fb.l, inL);
  const double yR = channel(1, cur.sum.r, cur.first.r, cur.held.r, cur.fb.r, inR);

  const double mid = (yL + yR) / 2.0;
  // Width 0 puts the middle signal on both sides, and 1 leaves the channels unchanged.
  left = static_cast<float>(mid + (yL - mid) * stereoWidth_);
  right = static_cast<float>(mid + (yR - mid) * stereoWidth_);

  // The count and both write slots must move together, since RingReadStereo finds its slots from
  // their relation.
  writeCount_ += 1;
  if (++historyWriteIndex_ == historyL_.size()) historyWriteIndex_ = 0;
  if (++feedbackWriteIndex_ == feedbackL_.size()) feedbackWriteIndex_ = 0;
  sinceRedraw_ = SaturatingIncrement(sinceRedraw_);
  slicePhase_ += 1.0;
  if (slicePhase_ >= sliceSamples_) {
    // Subtracting keeps the fraction: a slice of 4800.5 samples wraps at phase 4801 to 0.5, so no
    // drift builds up.
    slicePhase_ -= sliceSamples_;
    Redraw(bus);
    // Bit 0 now describes the slice just finished, the one repeat 0 plays next. Older flags move
    // up one bit along with their repeats.
    onsetHistory_ = (onsetHistory_ << 1) | (onsetInSlice_ ? 1u : 0u);
    onsetInSlice_ = false;
  }

  anchor_ += 1.0;
  prevAnchor_ += 1.0;
  // Saturates: a count that wrapped would leave the anchor fade running for good.
  sinceOnset_ = SaturatingIncrement(sinceOnset_);
  // The anchors wrap with the slice, so pitched repeats restart once per slice, offset by the time
  // of the last onset.
  if (anchor_ >= sliceSamples_) anchor_ -= sliceSamples_;
  if (prevAnchor_ >= sliceSamples_) prevAnchor_ -= sliceSamples_;

  if (lengthXfade_ >= 0) {
    oldSlicePhase_ += 1.0;
    if (oldSlicePhase_ >= oldSliceSamples_) oldSlicePhase_ -= oldSliceSamples_;
    oldAnchor_ += 1.0;
    if (oldAnchor_ >= oldSliceSamples_) oldAnchor_ -= oldSliceSamples_;
    lengthXfade_ += 1;
    if (static_cast<double>(lengthXfade_) >= 0.04 * sampleRate_) lengthXfade_ = -1;
  }
}

template void RepeatMode::ProcessFrame<false>(float&, float&, ChaosBus&);
template void RepeatMode::ProcessFrame<true>(float&, float&, ChaosBus&);

void RepeatMode::Process(float* left, float* right, int frames, ChaosBus& bus) {
  // Before Init the history ring is empty and the buffers are left untouched.
  if (frames <= 0 || historyL_.empty()) return;
  for (int i = 0; i < frames; ++i) ProcessFrame<false>(left[i], right[i], bus);
}

// Keeps history and a requested hold up to date without making output. The slice phase otherwise
// stands still, and smoothed values are not advanced.
void RepeatMode::Capture(const float* left, const float* right, int frames) {
  if (frames <= 0 || historyL_.empty()) return;
  if (holdRequested_ && !holding_) {
    // Takes the length from the setting, because sliceSamples_ is brought up to date only in
    // ProcessFrame.
    heldLength_ = std::max(1, static_cast<int>(std::lround(sliceSeconds_ * sampleRate_)));
    heldStart_ = static_cast<double>(writeCount_) - static_cast<double>(heldLength_);
    heldCopied_ = 0;
    slicePhase_ = 0.0;
  }
  holding_ = holdRequested_;
  holdMix_ = holding_ ? 1.0 : 0.0;
  for (int i = 0; i < frames; ++i) {
    if (heldCopied_ < heldLength_) CopyHeldSample();
    historyL_[historyWriteIndex_] = left[i];
    historyR_[historyWriteIndex_] = right[i];
    writeCount_ += 1;
    if (++historyWriteIndex_ == historyL_.size()) historyWriteIndex_ = 0;
    // The feedback slot advances unwritten, purely to stay aligned with writeCount_. Setting
    // captureMark_ below then bars reads of the skipped stretch.
    if (++feedbackWriteIndex_ == feedbackL_.size()) feedbackWriteIndex_ = 0;
  }
  captureMark_ = writeCount_;
  // Feedback starts again from silence, so the filter must not carry over a level from before the
  // capture.
  fbLowpass_ = {0.0, 0.0};
}

}  // namespace vrindles
