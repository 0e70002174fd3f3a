#pragma once

#include <cstddef>
#include <cstdint>

#include "AudioBuffer.h"
#include "Correlator.h"
#include "Parameters.h"
#include "Window.h"

namespace wsola {

// Plays a ring through two overlapping triangular windows read at the pitch
// ratio; each new window is placed where the correlator found its start to
// match best the stretch the running window is about to play.
class WSOLASamplePlayer {
 public:
  void Reset(Correlator* correlator);
  // out receives frames interleaved pairs of equal left and right values.
  void Play(const FloatBuffer* buffer, const Parameters& parameters, float* out, size_t frames);
  // Loads a new search once a window has been scheduled since the last load.
  void LoadCorrelator(const FloatBuffer* buffer);
  void ScheduleAlignedWindow(const FloatBuffer* buffer, Window* window);
  // Uses another correlator in the same state (an owner that was copied).
  void Rebind(Correlator* correlator) { correlator_ = correlator; }

  int32_t window_size() const { return windowSize_; }
  float pitch_ratio() const { return pitchRatio_; }
  float smoothed_pitch() const { return smoothedPitch_; }
  bool correlator_loaded() const { return correlatorLoaded_; }
  int32_t search_source() const { return searchSource_; }
  int32_t search_target() const { return searchTarget_; }
  const Window& window(int i) const { return windows_[i]; }

 private:
  Correlator* correlator_ = nullptr;
  Window windows_[2];
  int32_t windowSize_ = 2048;
  float pitch_ = 0.0f;
  float smoothedPitch_ = 0.0f;
  float size_ = 1.0f;
  float pitchRatio_ = 1.0f;
  bool correlatorLoaded_ = true;
  int32_t searchSource_ = 0;
  int32_t searchTarget_ = 0;
};

}  // namespace wsola
