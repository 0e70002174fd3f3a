#include "WSOLASamplePlayer.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "PitchRatioTables.h"

namespace wsola {

namespace {

// Sign pattern of the ring stretch at start, length samples long, sampled every
// step (16.16) with linear reads. Returns the number of bits stored, a multiple
// of 32; an unfinished last word is padded with zero bits on the right.
uint32_t BuildPattern(const FloatBuffer* buffer, int32_t start, int32_t length, int32_t step,
                      uint32_t* words) {
  uint32_t stored = 0;
  uint32_t word = 0;
  int bits = 0;
  int32_t q = 0;
  // Where the whole stretch and the sample after it lie inside the ring (the
  // start taken to its place in the ring, as every read wraps it), the reads
  // go straight to the samples; ReadLinear's arithmetic either way.
  const int32_t first = start >= 0 && buffer->size_ > 0 ? start % buffer->size_ : -1;
  if (first >= 0 && step > 0 && static_cast<int64_t>(first) + length + 1 < buffer->size_) {
    const float* samples = buffer->samples_ + first;
#if defined(__SSE2__)
    // Four bits at a time: the same single-precision reads side by side, and
    // their signs taken together.
    const __m128 scale = _mm_set1_ps(1.5258789e-05f);
    const __m128 zero = _mm_setzero_ps();
    static constexpr uint32_t kReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    while (((q + 3 * step) >> 16) < length && bits <= 28) {
      const int32_t q1 = q + step;
      const int32_t q2 = q1 + step;
      const int32_t q3 = q2 + step;
      const float* p0 = samples + (q >> 16);
      const float* p1 = samples + (q1 >> 16);
      const float* p2 = samples + (q2 >> 16);
      const float* p3 = samples + (q3 >> 16);
      const __m128 x0 = _mm_setr_ps(p0[0], p1[0], p2[0], p3[0]);
      const __m128 x1 = _mm_setr_ps(p0[1], p1[1], p2[1], p3[1]);
      const __m128i f = _mm_setr_epi32(q & 0xFFFF, q1 & 0xFFFF, q2 & 0xFFFF, q3 & 0xFFFF);
      const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(f), scale);
      const __m128 v = _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), t));
      word = (word << 4) | kReversed[_mm_movemask_ps(_mm_cmpgt_ps(v, zero))];
      bits += 4;
      q = q3 + step;
      if (bits == 32) {
        words[stored++] = word;
        word = 0;
        bits = 0;
      }
    }
#endif
    for (; (q >> 16) < length; q += step) {
      const float* p = samples + (q >> 16);
      const float t = static_cast<float>(static_cast<uint16_t>(q & 0xFFFF)) * 1.5258789e-05f;
      const float v = p[0] + (p[1] - p[0]) * t;
      word = 2u * word + (v > 0.0f ? 1u : 0u);
      if (++bits == 32) {
        words[stored++] = word;
        word = 0;
        bits = 0;
      }
    }
  } else {
    for (; (q >> 16) < length; q += step) {
      const float v = buffer->ReadLinear(start + (q >> 16), static_cast<uint16_t>(q & 0xFFFF));
      word = 2u * word + (v > 0.0f ? 1u : 0u);
      if (++bits == 32) {
        words[stored++] = word;
        word = 0;
        bits = 0;
      }
    }
  }
  if (bits > 0) words[stored++] = word << (32 - bits);
  return stored * 32u;
}

int32_t RaiseNonNegative(int32_t position, int32_t size) {
  if (position >= 0) return position;
  const int32_t r = position % size;
  return r < 0 ? r + size : r;
}

}  // namespace

void WSOLASamplePlayer::Reset(Correlator* correlator) {
  correlator_ = correlator;
  for (Window& w : windows_) {
    w.done_ = true;
    w.half_ = false;
    w.regenerated_ = false;
  }
  windowSize_ = 2048;
  pitch_ = 0.0f;
  smoothedPitch_ = 0.0f;
  pitchRatio_ = 1.0f;
  correlatorLoaded_ = true;
  searchSource_ = 0;
  searchTarget_ = 0;
}

void WSOLASamplePlayer::LoadCorrelator(const FloatBuffer* buffer) {
  if (correlatorLoaded_) return;
  const int32_t ws = windowSize_;
  const float spread = std::clamp(static_cast<float>(ws) / 2048.0f, 1.0f, 2.0f);
  const int32_t stride =
      static_cast<int32_t>(std::max(1.25f, pitchRatio_) * (spread * 65536.0f));
  const int32_t size = buffer->size_;

  const int32_t src = RaiseNonNegative(searchSource_, size);
  const uint32_t nbits = BuildPattern(buffer, src, ws, stride, correlator_->source());

  const int32_t dst = RaiseNonNegative(searchTarget_ - ws, size);
  BuildPattern(buffer, dst, 2 * ws, stride, correlator_->destination());

  correlator_->StartSearch(static_cast<int>(nbits), (searchTarget_ - ws) + (ws >> 1), stride);
  correlatorLoaded_ = true;
}

void WSOLASamplePlayer::ScheduleAlignedWindow(const FloatBuffer* buffer, Window* window) {
  int32_t ws = windowSize_;
  const int32_t m = correlator_->BestMatch();
  correlatorLoaded_ = false;

  window->offset_ = buffer->Wrap(static_cast<int64_t>(m) - ws / 2);
  // The ratio in use before this scheduling moves the pitch: a window always
  // plays at the ratio its search was made for.
  window->increment_ = static_cast<int32_t>(pitchRatio_ * 65536.0f);
  window->phase_ = 0;
  window->done_ = false;
  window->regenerated_ = false;
  window->scale_ = 2.0f / static_cast<float>(ws);

  const float d = pitch_ - smoothedPitch_;
  const float sign = d < 0.0f ? -1.0f : 1.0f;
  smoothedPitch_ += std::min(12.0f, std::fabs(d)) * sign;
  pitchRatio_ = SemitonesToRatio(smoothedPitch_);

  const float x = (size_ - 1.0f) * 60.0f + 128.0f;
  const int32_t target = static_cast<int32_t>(TableRatio(x) * 4096.0f);
  if (std::abs(target - ws) >= 65) {
    ws = ws + ((target - ws) >> 5);
    ws = (ws / 4) * 4;
    windowSize_ = ws;
  }

  searchSource_ = m;
  searchTarget_ = buffer->writeHead_ - ws;
}

void WSOLASamplePlayer::Play(const FloatBuffer* buffer, const Parameters& parameters, float* out,
                             size_t frames) {
  pitch_ = parameters.pitch;
  size_ = parameters.size;
  if (windows_[0].done_ && windows_[1].done_) {
    windows_[1].regenerated_ = true;
    ScheduleAlignedWindow(buffer, &windows_[0]);
  }
  Window& w0 = windows_[0];
  Window& w1 = windows_[1];
  for (size_t f = 0; f < frames; ++f) {
    float o = 0.0f;
    if (!w0.done_) o += w0.Next(buffer);
    if (!w1.done_) o += w1.Next(buffer);
    if (w0.half_ && !w0.regenerated_) {
      w0.regenerated_ = true;
      ScheduleAlignedWindow(buffer, &w1);
      if (!w1.done_) o += w1.Next(buffer);
    }
    if (w1.half_ && !w1.regenerated_) {
      w1.regenerated_ = true;
      ScheduleAlignedWindow(buffer, &w0);
      if (!w0.done_) o += w0.Next(buffer);
    }
    out[2 * f] = o;
    out[2 * f + 1] = o;
  }
}

}  // namespace wsola
