#pragma once

namespace wsola {

// The controls the sample player reads on every Play.
struct Parameters {
  // Window-length control: the window length moves toward 4096 * 2^(5 * (size - 1)).
  float size = 1.0f;
  // Target pitch in semitones.
  float pitch = 0.0f;
};

}  // namespace wsola
