#pragma once

#include <cstdint>

namespace wsola {

// Sample formats a buffer view can carry; the value is the sample's size in bytes.
enum Resolution : int {
  RESOLUTION_32BIT_FLOAT = 4,
};

template <Resolution R>
class AudioBuffer;

// A view of a ring owned elsewhere. The owner sets the three fields directly;
// every read wraps its index into [0, size_), so callers may address the ring
// with unreduced positions (the write head sits between size_ and 2 * size_).
template <>
class AudioBuffer<RESOLUTION_32BIT_FLOAT> {
 public:
  const float* samples_ = nullptr;
  int32_t size_ = 0;
  int32_t writeHead_ = 0;

  // Four-point third-order Hermite between the samples at index + 1 and
  // index + 2; fraction is 0.16 fixed point.
  float ReadHermite(int index, uint16_t fraction) const;
  // Straight line between the samples at index and index + 1: one sample
  // earlier than ReadHermite for the same arguments.
  float ReadLinear(int index, uint16_t fraction) const;

  // Truncated-division remainder, lifted into range for negative indices.
  int32_t Wrap(int64_t index) const {
    const int64_t size = size_;
    if (index >= size) return static_cast<int32_t>(index % size);
    if (index < 0) {
      const int64_t r = index % size;
      return static_cast<int32_t>(r == 0 ? 0 : r + size);
    }
    return static_cast<int32_t>(index);
  }
};

using FloatBuffer = AudioBuffer<RESOLUTION_32BIT_FLOAT>;

// Inline: the player and the pattern builder read several samples per frame.
inline float AudioBuffer<RESOLUTION_32BIT_FLOAT>::ReadHermite(int index, uint16_t fraction) const {
  float x0, x1, x2, x3;
  if (index >= 0 && index < size_ - 3) {
    const float* p = samples_ + index;
    x0 = p[0];
    x1 = p[1];
    x2 = p[2];
    x3 = p[3];
  } else {
    const int64_t i = index;
    x0 = samples_[Wrap(i)];
    x1 = samples_[Wrap(i + 1)];
    x2 = samples_[Wrap(i + 2)];
    x3 = samples_[Wrap(i + 3)];
  }
  const float t = static_cast<float>(fraction) * 1.5258789e-05f;
  const float c = (x2 - x0) * 0.5f;
  const float v = x1 - x2;
  const float w = v + c;
  const float a = (x3 - x1) * 0.5f + (v + w);
  const float b = w + a;
  return ((a * t - b) * t + c) * t + x1;
}

inline float AudioBuffer<RESOLUTION_32BIT_FLOAT>::ReadLinear(int index, uint16_t fraction) const {
  float x0, x1;
  if (index >= 0 && index < size_ - 1) {
    x0 = samples_[index];
    x1 = samples_[index + 1];
  } else {
    const int64_t i = index;
    x0 = samples_[Wrap(i)];
    x1 = samples_[Wrap(i + 1)];
  }
  const float t = static_cast<float>(fraction) * 1.5258789e-05f;
  return x0 + (x1 - x0) * t;
}


}  // namespace wsola
