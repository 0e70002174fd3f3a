/*
 * Interpolates a ring at fractional positions, skipping the wrap when every sample needed lies
 * inside it.
 */
#include "AudioBuffer.h"

namespace wsola {

float AudioBuffer<RESOLUTION_32BIT_FLOAT>::ReadHermite(int index, uint16_t fraction) const {
  float x0, x1, x2, x3;
  if (index >= 0 && index < size_ - 3) {
    const float* p = samples_ + index;
    x0 = p[0];
    x1 = p[1];
    x2 = p[2];
    x3 = p[3];
  } else {
    // Widened first, so adding 3 to an index near the int limit cannot overflow.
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
  // At t = 0 this is x1; t = 1 would give x1 - v, which is x2.
  return ((a * t - b) * t + c) * t + x1;
}

float AudioBuffer<RESOLUTION_32BIT_FLOAT>::ReadLinear(int index, uint16_t fraction) const {
  float x0, x1;
  // With size_ 8, index 6 reads 6 and 7 directly, while index 7 wraps its second sample to 0.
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
