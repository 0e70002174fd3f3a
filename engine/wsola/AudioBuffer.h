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

}  // namespace wsola
