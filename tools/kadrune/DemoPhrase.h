#pragma once

#include "AudioFile.h"

namespace kadrune_cli {

// An 8-second stereo phrase made in code (kick, snare, hats and a chord at the
// given tempo), so a render needs no input file.
kadrune_platform::StereoAudio MakeDemoPhrase(double sampleRate, double bpm);

}  // namespace kadrune_cli
