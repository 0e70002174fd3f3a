/*
 * Converts division indices and tempo into seconds or a usable index, limiting tempo to 20..999
 * BPM before dividing by it.
 */
#include "TempoGrid.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

double ClampBpm(double bpm) {
  if (!std::isfinite(bpm)) return 120.0;
  if (bpm < 20.0) return 20.0;
  if (bpm > 999.0) return 999.0;
  return bpm;
}

double EffectiveSeconds(double plainSeconds, bool sync, int division, double bpm) {
  if (!sync) return plainSeconds;
  return kSyncBeatsTable[static_cast<std::size_t>(std::clamp(division, 0, 15))] * 60.0 / ClampBpm(bpm);
}

int EffectiveDivisionIndex(int mode, int division) {
  const int c = std::clamp(division, 0, 15);
  if (division > 10) return c;
  // Mode 0 reverses the straight divisions: 0 gives 8, 8 gives 0, and 9 and 10 also give 0.
  if (mode == 0) return c <= 8 ? 8 - c : 0;
  return c;
}

int RepeatDivisionIndex(int division, double bpm) {
  const double tempo = ClampBpm(bpm);
  auto seconds = [tempo](int k) { return kSyncBeatsTable[static_cast<std::size_t>(k)] * 60.0 / tempo; };
  if (division == 11) return 11;
  int k = division;
  if (division >= 12 && division <= 15) {
    if (seconds(division) <= 1.2) return division;
    // At 60 BPM index 15 lasts 1.33 s, so it becomes 4, which lasts 1 s.
    k = kTripletFallback[static_cast<std::size_t>(division - 12)];
  }
  k = std::clamp(k, 0, 10);
  // Entries 0..10 ascend, so stepping down stops at the longest that fits.
  while (seconds(k) > 1.2) {
    if (k == 0) return 11;
    --k;
  }
  return k;
}

}  // namespace vrindles
