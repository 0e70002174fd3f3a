#pragma once

#include <cstdint>

#include "AudioBuffer.h"

namespace wsola {

// One triangular grain read from the ring at a fixed 16.16 step.
class Window {
 public:
  // The window's next weighted sample; updates done_ and half_ from the
  // position before the step.
  float Next(const FloatBuffer* buffer) {
    const int32_t whole = phase_ >> 16;
    float e = static_cast<float>(whole) * scale_;
    done_ = e >= 2.0f;
    half_ = e >= 1.0f;
    if (e >= 1.0f) e = 2.0f - e;
    const float value =
        buffer->ReadHermite(offset_ + whole, static_cast<uint16_t>(phase_ & 0xFFFF)) * e;
    phase_ += increment_;
    return value;
  }

  int32_t offset_ = 0;     // ring index of the first sample, in [0, L)
  int32_t phase_ = 0;      // 16.16 position inside the window
  int32_t increment_ = 0;  // 16.16 step per output frame
  float scale_ = 0.0f;     // 2 / window length
  bool done_ = true;
  bool half_ = false;
  bool regenerated_ = false;
};

}  // namespace wsola
