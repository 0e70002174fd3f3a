/*
 * Turns a fractional position in a recording into a sample, by blending two neighbours or by
 * running a low-pass kernel over the ring. The filtered path splits the position into a distance
 * behind the write index, a kernel row and a blend weight, then sums the weighted taps. The
 * LoopsMode members pass their rings and frame to these free functions; they also shape segment
 * fades, fill the pan table and fade out a segment that a retrigger cut short.
 */
#include "LoopReaders.h"

#include <cmath>
#include <cstddef>

#include "EngineMath.h"
#include "LoopsMode.h"

namespace vrindles {

namespace {

constexpr double kPi = 3.141592653589793;

// Integer part, ring-relative offset and blended weights of one filtered read.
struct AAPlan {
  int base = 0;   // distance of the integer sample behind the write index
  int phase = 0;  // kernel row
  double frac = 0.0;
};

// Ring index 12.3 gives i = 12 and f = 0.3 * 64 = 19.2, hence row 19 blended with 0.2 of row 20.
AAPlan PlanAA(const LoopRingFrame& frame, double coordinate) {
  const double p = frame.IndexOf(coordinate);
  int i = static_cast<int>(p);
  // A coordinate a hair below index 0 rounds to the ring size after the wrap;
  // it is the sample at index 0, at distance size when the write index is 0.
  if (i >= frame.size) i -= frame.size;
  double f = (p - static_cast<double>(static_cast<int>(p))) * static_cast<double>(kLoopAAPhases);
  if (!(f >= 0.0)) f = 0.0;  // only a coordinate more than a ring behind lands below 0
  AAPlan plan;
  plan.base = frame.writeIndex - i;
  // Slots at or past the write index belong to the previous lap: with size 100 and writeIndex 10,
  // index 95 gives -85, then distance 15.
  if (plan.base <= 0) plan.base += frame.size;
  plan.phase = static_cast<int>(f);
  // The readers also fetch row phase + 1, so phase must stop at 63.
  if (plan.phase > kLoopAAPhases - 1) plan.phase = kLoopAAPhases - 1;
  plan.frac = f - static_cast<double>(plan.phase);
  return plan;
}

// Taps beyond either end repeat the end sample. The callers ensure a size of at least 2; one added
// turn is enough because distance stays below size.
inline int ClampedTapIndex(const LoopRingFrame& frame, int distance) {
  if (distance < 1) distance = 1;
  if (distance > frame.size - 1) distance = frame.size - 1;
  int index = frame.writeIndex - distance;
  if (index < 0) index += frame.size;
  return index;
}

}  // namespace

// Each term is the previous one times (h / k) squared, so no factorial is formed. For y = 2 the
// terms run 1, 1, 0.25, 0.0278, nearing 2.2796.
double LoopBesselI0(double y) {
  const double h = y / 2.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 40; ++k) {
    const double r = h / static_cast<double>(k);
    term *= r * r;
    sum += term;
  }
  return sum;
}

LoopAAKernel BuildLoopAAKernel(int decimation) {
  LoopAAKernel kernel;
  kernel.half = 8 * decimation;
  const int n = 16 * decimation;
  if (n <= 0) {
    // The readers test half before touching taps, so 0 marks an empty kernel.
    kernel.half = 0;
    return kernel;
  }
  kernel.taps.assign(static_cast<std::size_t>(kLoopAAPhases + 1) * static_cast<std::size_t>(n), 0.0);
  const double b = 0.9 / static_cast<double>(decimation);
  const double i0Beta = LoopBesselI0(5.0);
  for (int p = 0; p <= kLoopAAPhases; ++p) {
    double* row = kernel.taps.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(n);
    double sum = 0.0;
    for (int t = 0; t < n; ++t) {
      // Signed distance of tap t from the read position. For D = 2 and p = 0 it runs from -15 to
      // 16, with zero at tap 15. The literal 64 has to equal kLoopAAPhases.
      const double x = static_cast<double>(t + 1 - kernel.half) - static_cast<double>(p) / 64.0;
      const double s = b * x;
      const double sinc = std::fabs(s) < 1e-12 ? 1.0 : emath::Sin(kPi * s) / (kPi * s);
      const double r = x / static_cast<double>(kernel.half);
      const double r2 = r * r;
      const double w = r2 < 1.0 ? LoopBesselI0(5.0 * std::sqrt(1.0 - r2)) / i0Beta : 0.0;
      row[t] = sinc * b * w;
      sum += row[t];
    }
    // Equal row sums keep a steady input at one level whatever the fractional offset, blended rows
    // included.
    for (int t = 0; t < n; ++t) row[t] /= sum;
  }
  return kernel;
}

float LoopReadLinear(const float* ring, const LoopRingFrame& frame, double coordinate) {
  const double p = frame.IndexOf(coordinate);
  int i0 = static_cast<int>(p);
  double f = p - static_cast<double>(i0);
  // With size 100, p = 100.0 becomes i0 = 99 and f = 1, which puts all the weight on i1 = 0.
  if (i0 > frame.size - 1) {
    i0 = frame.size - 1;
    f = p - static_cast<double>(i0);
  } else if (i0 < 0) {
    i0 = 0;
    f = 0.0;
  }
  if (f > 1.0) f = 1.0;
  const int i1 = i0 + 1 >= frame.size ? 0 : i0 + 1;
  return static_cast<float>(ring[i0] * (1.0 - f) + ring[i1] * f);
}

float LoopReadAA(const float* ring, const LoopRingFrame& frame, double coordinate, const LoopAAKernel& kernel) {
  if (kernel.half < 1 || frame.size < 2) return 0.0f;
  const AAPlan plan = PlanAA(frame, coordinate);
  const int n = 2 * kernel.half;
  const double* r0 = kernel.taps.data() + static_cast<std::size_t>(plan.phase) * static_cast<std::size_t>(n);
  const double* r1 = r0 + n;
  const double keep = 1.0 - plan.frac;
  double acc = 0.0;
  for (int k = 0; k < n; ++k) {
    // Tap 0 is the oldest; tap half - 1 falls on the integer sample at distance base.
    const int index = ClampedTapIndex(frame, plan.base + kernel.half - 1 - k);
    acc += ring[index] * (r0[k] * keep + r1[k] * plan.frac);
  }
  return static_cast<float>(acc);
}

void LoopReadAAStereo(const float* ringL, const float* ringR, const LoopRingFrame& frame, double coordinate,
                      const LoopAAKernel& kernel, float& outL, float& outR) {
  if (kernel.half < 1 || frame.size < 2) {
    outL = outR = 0.0f;
    return;
  }
  const int n = 2 * kernel.half;
  // The stack buffer w holds kLoopAAMaxTaps weights, so a wider kernel takes the unbuffered mono
  // reads.
  if (n > kLoopAAMaxTaps) {
    outL = LoopReadAA(ringL, frame, coordinate, kernel);
    outR = LoopReadAA(ringR, frame, coordinate, kernel);
    return;
  }
  const AAPlan plan = PlanAA(frame, coordinate);
  const double* r0 = kernel.taps.data() + static_cast<std::size_t>(plan.phase) * static_cast<std::size_t>(n);
  const double* r1 = r0 + n;
  const double keep = 1.0 - plan.frac;
  double w[kLoopAAMaxTaps];
  for (int k = 0; k < n; ++k) w[k] = r0[k] * keep + r1[k] * plan.frac;

  double accL = 0.0;
  double accR = 0.0;
  const int farthest = plan.base + kernel.half - 1;  // distance of tap 0
  const int nearest = plan.base - kernel.half;       // distance of tap n - 1
  if (nearest >= 1 && farthest <= frame.size - 1) {
    // No tap is clamped: the taps are consecutive ring slots, wrapping at most once.
    int start = frame.writeIndex - farthest;
    if (start < 0) start += frame.size;
    // Taps left before the ring's end: size 100, start 90 and 32 taps give 10 here and 22 from
    // slot 0.
    const int first = frame.size - start < n ? frame.size - start : n;
    const float* aL = ringL + start;
    const float* aR = ringR + start;
    for (int k = 0; k < first; ++k) {
      accL += aL[k] * w[k];
      accR += aR[k] * w[k];
    }
    for (int k = first; k < n; ++k) {
      accL += ringL[k - first] * w[k];
      accR += ringR[k - first] * w[k];
    }
  } else {
    // Same tap order as LoopReadAA, so the sums round alike.
    for (int k = 0; k < n; ++k) {
      const int index = ClampedTapIndex(frame, farthest - k);
      accL += ringL[index] * w[k];
      accR += ringR[index] * w[k];
    }
  }
  outL = static_cast<float>(accL);
  outR = static_cast<float>(accR);
}

// --- LoopsMode members that read the rings, fade the segments and pan ---

LoopsMode::AAKernel LoopsMode::BuildAAKernel(int decimation) { return BuildLoopAAKernel(decimation); }

const LoopsMode::AAKernel& LoopsMode::AAKernelFor(int decimation) {
  // Function-local statics: built once, in this order, under the language's
  // thread-safe initialisation; Init asks for them so audio never builds them.
  static const AAKernel k2 = BuildAAKernel(2);
  static const AAKernel k4 = BuildAAKernel(4);
  // Anything under 4 gets the D = 2 kernel; PlayHead rules out kernel 0 beforehand.
  return decimation < 4 ? k2 : k4;
}

float LoopsMode::ReadRingAA(const std::vector<float>& ring, double pos, const AAKernel& kernel) const {
  // InitWithoutRings leaves the rings empty while ringSize_ stays set.
  if (static_cast<int>(ring.size()) < ringSize_) return 0.0f;
  return LoopReadAA(ring.data(), Frame(), pos, kernel);
}

float LoopsMode::ReadRingLinear(const std::vector<float>& ring, double pos) const {
  // LoopReadLinear has no size check of its own and would index slot -1 at size 0.
  if (ringSize_ < 1 || static_cast<int>(ring.size()) < ringSize_) return 0.0f;
  return LoopReadLinear(ring.data(), Frame(), pos);
}

// Checks no ring sizes; Process returns early on short rings before a head can play.
void LoopsMode::ReadRingsAA(double pos, int kernel, float& outL, float& outR) const {
  LoopReadAAStereo(ringL_.data(), ringR_.data(), Frame(), pos, AAKernelFor(kernel), outL, outR);
}

// Quarter sine that leaves out 0 and 1: fade = 3 gives 0.383, 0.707, 0.924 for m = 1 to 3.
double LoopsMode::FadeCurve(int m, int fade) {
  return emath::Sin(static_cast<double>(m) * (kPi / 2.0) / static_cast<double>(fade + 1));
}

double LoopsMode::FadeGainSlow(int pos, int length, int fade) {
  if (fade <= 0) return 1.0;
  if (fade > kFadeTableSize) {
    if (pos < fade) return FadeCurve(pos + 1, fade);
    if (length - 1 - pos < fade) return FadeCurve(length - pos, fade);
    return 1.0;
  }
  // The table serves one fade length at a time and is refilled when that length changes.
  if (fadeTableLength_ != fade) {
    for (int k = 0; k < fade; ++k) fadeTable_[static_cast<std::size_t>(k)] = FadeCurve(k + 1, fade);
    fadeTableLength_ = fade;
  }
  if (pos < fade) return pos < 0 ? FadeCurve(pos + 1, fade) : fadeTable_[static_cast<std::size_t>(pos)];
  // Samples left after this one, so the fade-out mirrors the fade-in: with length 10 and fade 3,
  // pos 9 reads entry 0.
  const int e = length - 1 - pos;
  if (e >= fade) return 1.0;
  if (e >= 0) return fadeTable_[static_cast<std::size_t>(e)];
  return FadeCurve(length - pos, fade);
}

void LoopsMode::BuildBalanceTable() {
  balanceL_.assign(static_cast<std::size_t>(kBalanceSize), 0.0);
  balanceR_.assign(static_cast<std::size_t>(kBalanceSize), 0.0);
  for (int i = 0; i < kBalanceSize; ++i) {
    const std::size_t s = static_cast<std::size_t>(i);
    // Set exactly, since the rounded products below might miss 1 at the centre.
    if (i == 512) {
      balanceL_[s] = 1.0;
      balanceR_[s] = 1.0;
      continue;
    }
    const double p = static_cast<double>(i) / 512.0 - 1.0;
    const double a = (p + 1.0) * kPi / 4.0;
    balanceL_[s] = 1.4142135623730951 * emath::Cos(a);
    balanceR_[s] = 1.4142135623730951 * emath::Sin(a);
  }
}

// Adds to outL and outR, which may already hold the head's new segment. Process fills the tail
// fields at a retrigger, before Anchor overwrites the head.
void LoopsMode::TailSample(Head& head, double& outL, double& outR) {
  const int fadeLen = fadeSamples_ > 1 ? fadeSamples_ : 1;
  const int tc = head.tailCountdown;
  if (head.tailSegPos < head.tailSegLength && head.tailLoopLength > 0.0) {
    float readL = 0.0f;
    float readR = 0.0f;
    ReadRings(head.tailReadPos, head.tailKernel, readL, readR);
    double L = readL;
    double R = readR;
    if (mono_ > 0.0) MonoBlend(L, R);
    // The length argument keeps the position a full fade from the end, so only the fade-in acts
    // and w falls towards 0. With 240 samples, w starts near 0.9935.
    const double w = 1.0 - FadeGainCached(fadeLen - tc, 2 * fadeLen - tc + 1, fadeSamples_);
    const double g = w * FadeGainCached(head.tailSegPos, head.tailSegLength, fadeSamples_) * head.tailLevel *
                     head.tailLevelComp;
    double gL = 1.0;
    double gR = 1.0;
    PanGains(head.tailPan, gL, gR);
    outL += L * g * gL;
    outR += R * g * gR;

    head.tailReadPos += head.tailSpeed;
    FoldIntoLoop(head.tailReadPos, head.tailReversed, head.tailLoopStart, head.tailLoopLength);
    const double upper = written_ > 1.0 ? written_ - 1.0 : 0.0;
    if (head.tailReadPos > upper) head.tailReadPos = upper;
    // Recording overwrites old slots while the tail plays. With ringSize_ 100 and written_ 250,
    // the tail stays within 152 to 249.
    const double oldest = written_ - static_cast<double>(ringSize_ - 2);
    const double lower = oldest > 0.0 ? oldest : 0.0;
    if (head.tailReadPos < lower) head.tailReadPos = lower;
    head.tailSegPos += 1;
  }
  // Counts down even when nothing sounded, so the tail ends on time.
  head.tailCountdown = tc - 1;
  if (tc <= 1) {
    head.tailCountdown = 0;
    head.tailActive = false;
  }
}

}  // namespace vrindles
