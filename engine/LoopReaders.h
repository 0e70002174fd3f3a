#pragma once

#include <vector>

// Reading the looper's recording rings at fractional written-sample
// coordinates: linear interpolation, and a polyphase windowed-sinc low-pass for
// heads that read two or four times faster than the recording, so that they do
// not alias. The LoopsMode members that wrap these (ReadRingAA and friends)
// live in LoopReaders.cpp as well.
namespace vrindles {

// Polyphase low-pass for a decimation factor D: 65 rows (fractional offsets
// p / 64, the last row only for blending) of 16 * D taps each.
struct LoopAAKernel {
  int half = 0;  // 8 * D: taps on each side of the read position
  std::vector<double> taps;
};

inline constexpr int kLoopAAPhases = 64;
// Widest kernel the looper builds (D = 4); the fast reads blend rows into a
// stack buffer of this size.
inline constexpr int kLoopAAMaxTaps = 64;

// Modified Bessel function of the first kind, order 0, as its 40-term series.
double LoopBesselI0(double y);

// Kaiser-windowed (beta 5) sinc with a cut-off of 0.45 / D of the sample rate,
// each row normalised to unit sum.
LoopAAKernel BuildLoopAAKernel(int decimation);

// The written-sample coordinate system of one recording: coordinate x lies at
// ring index x - written + writeIndex (plus the ring size when negative).
struct LoopRingFrame {
  int size = 0;
  int writeIndex = 0;
  double written = 0.0;

  double IndexOf(double coordinate) const {
    double p = coordinate - written + static_cast<double>(writeIndex);
    if (p < 0.0) p += static_cast<double>(size);
    return p;
  }
};

// Linear interpolation between the two ring samples around the coordinate,
// computed in double and stored as float. A position a hair below index 0 can
// round to the ring size after the wrap; the index is clamped so that it still
// reads the sample at index 0.
float LoopReadLinear(const float* ring, const LoopRingFrame& frame, double coordinate);
// Inline: every playing head calls it once a sample.
inline void LoopReadLinearStereo(const float* ringL, const float* ringR, const LoopRingFrame& frame,
                                 double coordinate, float& outL, float& outR) {
  const double p = frame.IndexOf(coordinate);
  int i0 = static_cast<int>(p);
  double f = p - static_cast<double>(i0);
  if (i0 > frame.size - 1) {
    i0 = frame.size - 1;
    f = p - static_cast<double>(i0);
  } else if (i0 < 0) {
    i0 = 0;
    f = 0.0;
  }
  if (f > 1.0) f = 1.0;
  const int i1 = i0 + 1 >= frame.size ? 0 : i0 + 1;
  const double g = 1.0 - f;
  outL = static_cast<float>(ringL[i0] * g + ringL[i1] * f);
  outR = static_cast<float>(ringR[i0] * g + ringR[i1] * f);
}

// Filtered read. Tap k weights ring position i + 1 - half + k (i the integer
// part); distances behind the write index are kept within 1 .. size - 1, so a
// read never touches the slot about to be written nor goes past the newest
// sample. A kernel with half < 1 reads as 0.
float LoopReadAA(const float* ring, const LoopRingFrame& frame, double coordinate, const LoopAAKernel& kernel);
// Both channels at once: the two kernel rows are blended once and shared, and
// the taps run over at most two contiguous stretches of the ring. Gives
// exactly the values of two LoopReadAA calls.
void LoopReadAAStereo(const float* ringL, const float* ringR, const LoopRingFrame& frame, double coordinate,
                      const LoopAAKernel& kernel, float& outL, float& outR);

}  // namespace vrindles
