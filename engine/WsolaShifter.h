#pragma once

#include <cstdint>
#include <vector>

#include "wsola/AudioBuffer.h"
#include "wsola/Correlator.h"
#include "wsola/Parameters.h"
#include "wsola/WSOLASamplePlayer.h"

namespace vrindles {

// Shifts the pitch of one echo head without the periodic jumps of a moving
// read head. Owns no audio: it reads the owner's ring in place and moves the
// view's write head itself so that the player's "present" stays delay_
// samples behind the owner's newest input.
//
// Owner's call order:
//   Init(rate, ring, size) once per ring binding (ratio becomes 1), Reset()
//   with the owner's reset; per block SetRatio(r); per chunk of up to 256
//   frames set inputPos_ (sample number recorded next) and delay_, then
//   Restart() when the shifter (re)starts, then Process(out, frames).
//   latency_ and window_ are read-only for the owner.
class WsolaShifter {
 public:
  WsolaShifter();
  // Copies keep their own pattern storage; they still read the same ring until
  // Init binds them to another.
  WsolaShifter(const WsolaShifter& other);
  WsolaShifter& operator=(const WsolaShifter& other);
  ~WsolaShifter() = default;

  void Init(double sampleRate, const float* ring, int ringSize);
  void Reset();
  void SetRatio(double ratio);
  void Restart();
  void Process(float* out, int frames);

  // Accessor forms of the public fields below.
  void SetInputPos(double inputPos) { inputPos_ = inputPos; }
  void SetDelay(double delay) { delay_ = delay; }
  double latency() const { return latency_; }
  int32_t window() const { return window_; }
  double ratio() const { return ratio_; }
  int32_t search_candidates() const { return searchCandidates_; }
  const wsola::FloatBuffer& buffer() const { return buffer_; }
  const wsola::WSOLASamplePlayer& player() const { return player_; }
  const wsola::Parameters& params() const { return params_; }

 private:
  static constexpr int kSubChunk = 32;
  static constexpr int kSourceWords = 130;
  static constexpr int kDestinationWords = 260;

  void UpdateSearchAndLatency();
  void SearchStep();
  void SetWriteHead(int frameOffset);
  static int64_t RoundHalfAway(double h);
  void ResetPlayer();
  void RebindInternals();

  wsola::FloatBuffer buffer_;
  wsola::Correlator correlator_;
  wsola::WSOLASamplePlayer player_;
  wsola::Parameters params_;
  std::vector<uint32_t> bits_;
  std::vector<uint64_t> table_;
  float scratch_[kSubChunk][2] = {};
  double sampleRate_ = 48000.0;

 public:
  // Set by the owner before each Restart and Process.
  double inputPos_ = 0.0;  // sample number the owner records next, at the chunk start
  double delay_ = 0.0;     // distance in samples behind inputPos_ at which to play

 private:
  double ratio_ = 1.0;
  int32_t ringSize_ = 0;
  // Start (a multiple of the ring length) of the stretch the last write head fell in.
  int64_t headBase_ = 0;

 public:
  // Read by the owner.
  int32_t window_ = 2048;  // window length W

 private:
  int32_t searchCandidates_ = 0;
  bool ratioSet_ = false;

 public:
  // Read by the owner: W / ratio + 1.5 W, the least delay the shifter needs.
  double latency_ = 0.0;
};

}  // namespace vrindles
