#pragma once

namespace wsola {

// lut_pitch_ratio_high[i] = 2^((i - 128) / 12), lut_pitch_ratio_low[i] = 2^(i / 3072),
// for i in 0..255; the 257th entry is a 0 guard that no lookup reaches.
extern const float lut_pitch_ratio_high[257];
extern const float lut_pitch_ratio_low[257];

// Ratio of a pitch in semitones, from the two tables. Covers [-128, 128);
// values outside (and NaN) are held at the nearest covered pitch.
float SemitonesToRatio(float semitones);
// The same lookup on x = semitones + 128 as the caller already formed it.
float TableRatio(float x);

}  // namespace wsola
