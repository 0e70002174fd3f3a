#include "WsolaShifter.h"
#include "EngineMath.h"

#include <algorithm>
#include <cmath>

namespace vrindles {

namespace {

// The setting of the player's window-length control that converges on w samples.
float SizeForWindow(int32_t w) {
  return emath::Log2(static_cast<float>(w) / 4096.0f) / 5.0f + 1.0f;
}

}  // namespace

WsolaShifter::WsolaShifter()
    : bits_(kSourceWords + kDestinationWords, 0u),
      table_(static_cast<size_t>(wsola::Correlator::TableSize(kSourceWords)), 0u) {
  correlator_.Init(bits_.data(), bits_.data() + kSourceWords);
  correlator_.AttachTable(table_.data(), kSourceWords);
  player_.Reset(&correlator_);
  params_.size = SizeForWindow(window_);
}

WsolaShifter::WsolaShifter(const WsolaShifter& other)
    : buffer_(other.buffer_),
      correlator_(other.correlator_),
      player_(other.player_),
      params_(other.params_),
      bits_(other.bits_),
      table_(other.table_),
      sampleRate_(other.sampleRate_),
      inputPos_(other.inputPos_),
      delay_(other.delay_),
      ratio_(other.ratio_),
      ringSize_(other.ringSize_),
      window_(other.window_),
      searchCandidates_(other.searchCandidates_),
      ratioSet_(other.ratioSet_),
      latency_(other.latency_) {
  std::copy(&other.scratch_[0][0], &other.scratch_[0][0] + 2 * kSubChunk, &scratch_[0][0]);
  RebindInternals();
}

WsolaShifter& WsolaShifter::operator=(const WsolaShifter& other) {
  if (this == &other) return *this;
  buffer_ = other.buffer_;
  correlator_ = other.correlator_;
  player_ = other.player_;
  params_ = other.params_;
  bits_ = other.bits_;
  table_ = other.table_;
  std::copy(&other.scratch_[0][0], &other.scratch_[0][0] + 2 * kSubChunk, &scratch_[0][0]);
  sampleRate_ = other.sampleRate_;
  inputPos_ = other.inputPos_;
  delay_ = other.delay_;
  ratio_ = other.ratio_;
  ringSize_ = other.ringSize_;
  headBase_ = 0;
  window_ = other.window_;
  searchCandidates_ = other.searchCandidates_;
  ratioSet_ = other.ratioSet_;
  latency_ = other.latency_;
  RebindInternals();
  return *this;
}

void WsolaShifter::RebindInternals() {
  correlator_.Rebind(bits_.data(), bits_.data() + kSourceWords);
  correlator_.AttachTable(table_.data(), kSourceWords);
  player_.Rebind(&correlator_);
}

void WsolaShifter::Init(double sampleRate, const float* ring, int ringSize) {
  sampleRate_ = sampleRate > 0.0 ? sampleRate : 48000.0;
  ringSize_ = ringSize;
  headBase_ = 0;
  bits_.assign(kSourceWords + kDestinationWords, 0u);
  buffer_.samples_ = ring;
  buffer_.size_ = ringSize;
  buffer_.writeHead_ = 0;
  correlator_.Init(bits_.data(), bits_.data() + kSourceWords);
  player_.Reset(&correlator_);
  inputPos_ = 0.0;
  delay_ = 0.0;

  long cap = 4096;
  if (ringSize >= 1) cap = std::clamp(static_cast<long>(static_cast<unsigned>(ringSize) / 8u), 128L, 4096L);
  // Held inside a range that cannot change the result, so an absurd rate
  // cannot overflow the rounding.
  const double wanted = std::min(sampleRate_ * 2048.0 / 48000.0, 8192.0);
  const long w = std::min(std::max(128L, std::lround(wanted)), cap);
  window_ = static_cast<int32_t>(w);
  params_.size = SizeForWindow(window_);

  UpdateSearchAndLatency();
  if (!(ratio_ == 1.0 && ratioSet_)) {
    ratio_ = 1.0;
    ratioSet_ = true;
    params_.pitch = 0.0f;
    UpdateSearchAndLatency();
  }
}

void WsolaShifter::Reset() {
  std::fill(bits_.begin(), bits_.end(), 0u);
  correlator_.Init(bits_.data(), bits_.data() + kSourceWords);
  ResetPlayer();
}

// Leaves the correlator alone: a restart places its first window from the
// correlator's last result.
void WsolaShifter::ResetPlayer() {
  player_.Reset(&correlator_);
  params_.size = SizeForWindow(window_);
}

void WsolaShifter::SetRatio(double ratio) {
  if (ratioSet_ && ratio_ == ratio) return;
  ratio_ = ratio;
  ratioSet_ = true;
  params_.pitch = static_cast<float>(12.0 * emath::Log2(ratio));
  UpdateSearchAndLatency();
}

void WsolaShifter::UpdateSearchAndLatency() {
  const double rho = ratio_;
  const double w = static_cast<double>(window_);
  const double span = (1.0 - 1.0 / (2.0 * rho)) * w;
  if (span > 0.0) {
    searchCandidates_ =
        static_cast<int32_t>(span / (std::max(rho, 1.25) * std::clamp(w / 2048.0, 1.0, 2.0)));
  } else {
    searchCandidates_ = 0;
  }
  latency_ = w / rho + 1.5 * w;
}

void WsolaShifter::SetWriteHead(int frameOffset) {
  const double ws = static_cast<double>(player_.window_size());
  const double rho = ratio_;
  const double half = 0.5 * static_cast<double>(searchCandidates_) * std::max(rho, 1.25) *
                      std::clamp(static_cast<double>(window_) / 2048.0, 1.0, 2.0);
  double h = inputPos_ + static_cast<double>(frameOffset) - delay_ + 1.5 * ws + ws / rho - half;
  // A position the owner has not made finite must not become an undefined conversion.
  if (!std::isfinite(h)) h = 0.0;
  // 64 bits: a 32-bit head overflows after hours of running time.
  const int64_t head = RoundHalfAway(h);
  // The truncated remainder lifted by one or two ring lengths is the floored
  // remainder plus one length. Consecutive calls land in the same stretch of
  // one ring length, so its start is kept instead of dividing every time.
  const int64_t size = ringSize_;
  if (!(head >= headBase_ && head - headBase_ < size)) {
    const int64_t r = head % size;
    headBase_ = head - (r >= 0 ? r : r + size);
  }
  buffer_.writeHead_ = static_cast<int32_t>(head - headBase_ + size);
}

// std::llround for the values SetWriteHead forms, without the library call:
// below 2^52 the fraction h - trunc(h) is exact, so the comparison with one
// half is too.
int64_t WsolaShifter::RoundHalfAway(double h) {
  if (!(std::fabs(h) < 4503599627370496.0)) return std::llround(h);
  int64_t n = static_cast<int64_t>(h);
  const double f = h - static_cast<double>(n);
  if (f >= 0.5) {
    ++n;
  } else if (f <= -0.5) {
    --n;
  }
  return n;
}

void WsolaShifter::Process(float* out, int frames) {
  if (ringSize_ < 1) {
    if (frames > 0) std::fill(out, out + frames, 0.0f);
    return;
  }
  for (int j = 0; j < frames; j += kSubChunk) {
    const int len = std::min(kSubChunk, frames - j);
    SetWriteHead(j);
    player_.LoadCorrelator(&buffer_);
    SearchStep();
    player_.Play(&buffer_, params_, &scratch_[0][0], static_cast<size_t>(len));
    for (int t = 0; t < len; ++t) out[j + t] = scratch_[t][0];
  }
}

// One call's share of the search: at most limit / 4 + 16 candidates, never
// past candidate limit.
void WsolaShifter::SearchStep() {
  const int32_t limit = searchCandidates_;
  if (limit <= 0 || correlator_.done()) return;
  const int32_t budget = limit / 4 + 16;
  const int32_t room = limit - correlator_.candidate();
  if (room <= 0) return;
  correlator_.EvaluateCandidates(room < budget ? room : budget);
}

void WsolaShifter::Restart() {
  if (ringSize_ <= 0) return;
  ResetPlayer();
  SetWriteHead(0);
  float discard[2];
  player_.Play(&buffer_, params_, discard, 1);
  player_.LoadCorrelator(&buffer_);
  for (int round = 0; round < 8 && !correlator_.done(); ++round) {
    SearchStep();
  }
  ResetPlayer();
}

}  // namespace vrindles
