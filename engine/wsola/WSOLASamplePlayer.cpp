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
    // their signs taken together. The lanes hold the bits last first, so the
    // sign mask is the next four bits of the word as it stands.
    const __m128 scale = _mm_set1_ps(1.5258789e-05f);
    const __m128 zero = _mm_setzero_ps();
    if (step == 0x20000) {
      // Every second sample at fraction zero (an octave up): eight bits from
      // sixteen consecutive samples, split into even and odd ones.
      const __m128 t = _mm_mul_ps(zero, scale);
      auto signs = [&](const float* p) {
        const __m128 lo = _mm_loadu_ps(p);
        const __m128 hi = _mm_loadu_ps(p + 4);
        const __m128 x0 = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(0, 2, 0, 2));
        const __m128 x1 = _mm_shuffle_ps(hi, lo, _MM_SHUFFLE(1, 3, 1, 3));
        const __m128 v = _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), t));
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(v, zero)));
      };
      while (((q + 7 * step) >> 16) < length) {
        const float* p = samples + (q >> 16);
        word = (word << 8) | (signs(p) << 4) | signs(p + 8);
        bits += 8;
        q += 8 * step;
        if (bits == 32) {
          words[stored++] = word;
          word = 0;
          bits = 0;
        }
      }
    }
    const __m128i steps = _mm_setr_epi32(3 * step, 2 * step, step, 0);
    const __m128i fraction = _mm_set1_epi32(0xFFFF);
    while (((q + 3 * step) >> 16) < length) {
      const int32_t q1 = q + step;
      const int32_t q2 = q1 + step;
      const int32_t q3 = q2 + step;
      // Each load brings a read's two samples.
      const __m128 r0 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + (q >> 16))));
      const __m128 r1 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + (q1 >> 16))));
      const __m128 r2 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + (q2 >> 16))));
      const __m128 r3 = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + (q3 >> 16))));
      const __m128 early = _mm_movelh_ps(r0, r1);
      const __m128 late = _mm_movelh_ps(r2, r3);
      const __m128 x0 = _mm_shuffle_ps(late, early, _MM_SHUFFLE(0, 2, 0, 2));
      const __m128 x1 = _mm_shuffle_ps(late, early, _MM_SHUFFLE(1, 3, 1, 3));
      const __m128i f = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(q), steps), fraction);
      const __m128 t = _mm_mul_ps(_mm_cvtepi32_ps(f), scale);
      const __m128 v = _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), t));
      word = (word << 4) | static_cast<uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(v, zero)));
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

#if defined(__SSE2__)
// Four frames' 4-point Hermite reads of one window, each of the four reads
// at its own phase, times the window's weights: Next's arithmetic side by
// side.
inline __m128 WeightedHermite(const float* s, int32_t p0, int32_t p1, int32_t p2, int32_t p3, __m128i phase,
                              __m128 weight) {
  __m128 x0 = _mm_loadu_ps(s + (p0 >> 16));
  __m128 x1 = _mm_loadu_ps(s + (p1 >> 16));
  __m128 x2 = _mm_loadu_ps(s + (p2 >> 16));
  __m128 x3 = _mm_loadu_ps(s + (p3 >> 16));
  _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
  const __m128 t =
      _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(phase, _mm_set1_epi32(0xFFFF))), _mm_set1_ps(1.5258789e-05f));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 c = _mm_mul_ps(_mm_sub_ps(x2, x0), half);
  const __m128 v = _mm_sub_ps(x1, x2);
  const __m128 wv = _mm_add_ps(v, c);
  const __m128 a = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x3, x1), half), _mm_add_ps(v, wv));
  const __m128 b = _mm_add_ps(wv, a);
  const __m128 h = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(a, t), b), t), c), t), x1);
  return _mm_mul_ps(h, weight);
}

// A window's next weighted samples for up to four frames, read four at a time:
// the same single-precision operations as Window::Next, side by side. Only
// stretches that Next would play without an event qualify: no frame ends the
// window, none crosses the half the player watches (a window not yet
// regenerated), and every read lies inside the ring. The window is stepped
// only on success, and then left as that many Next calls leave it.
struct FourFrames {
  __m128 value;
  int32_t phase;
  bool half;
};

inline bool NextFour(const FloatBuffer* buffer, const Window& w, int32_t frames, FourFrames& r) {
  const int32_t inc = w.increment_;
  const int64_t lastPhase = static_cast<int64_t>(w.phase_) + 3 * static_cast<int64_t>(inc);
  if (inc <= 0 || lastPhase > 0x7FFFFFFF - static_cast<int64_t>(inc)) return false;
  const int32_t p0 = w.phase_;
  const int32_t p1 = p0 + inc;
  const int32_t p2 = p1 + inc;
  const int32_t p3 = p2 + inc;
  const int32_t first = w.offset_ + (p0 >> 16);
  if (first < 0 || w.offset_ + (p3 >> 16) >= buffer->size_ - 3) return false;
  const __m128i phase = _mm_setr_epi32(p0, p1, p2, p3);
  const __m128 e = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(phase, 16)), _mm_set1_ps(w.scale_));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  if (_mm_movemask_ps(_mm_cmpge_ps(e, w.regenerated_ ? two : one)) != 0) return false;
  const __m128 past = _mm_cmpge_ps(e, one);
  const __m128 weight = _mm_or_ps(_mm_and_ps(past, _mm_sub_ps(two, e)), _mm_andnot_ps(past, e));

  r.value = WeightedHermite(buffer->samples_ + w.offset_, p0, p1, p2, p3, phase, weight);
  r.phase = p0 + frames * inc;
  r.half = ((_mm_movemask_ps(past) >> (frames - 1)) & 1) != 0;
  return true;
}

// Frames from now on that Next would play w without an event (the window
// ending, or passing the half the player watches before it is regenerated)
// and with every read inside the ring; 0 where that cannot be told cheaply.
inline int64_t QuietFrames(const FloatBuffer* buffer, const Window& w) {
  const int64_t inc = w.increment_;
  const float scale = w.scale_;
  if (inc <= 0 || !(scale >= 1e-6f && scale <= 1.0f) || w.phase_ < 0 || w.offset_ < 0) return 0;
  // The least whole position whose weight reaches the limit, found as Next
  // forms the weight.
  const float limit = w.regenerated_ ? 2.0f : 1.0f;
  int64_t whole = static_cast<int64_t>(limit / scale);
  while (whole > 0 && static_cast<float>(whole - 1) * scale >= limit) --whole;
  while (static_cast<float>(whole) * scale < limit) ++whole;
  int64_t end = whole * 65536;
  end = std::min(end, (static_cast<int64_t>(buffer->size_) - 3 - w.offset_) * 65536);
  // The phase stays a 32-bit number.
  end = std::min(end, static_cast<int64_t>(0x7FFFFFFF) - inc + 1);
  const int64_t phase = w.phase_;
  return end > phase ? (end - phase - 1) / inc + 1 : 0;
}

// One window's weighted samples for four frames, with nothing to check: the
// run has been found quiet beforehand. Next's arithmetic side by side.
inline __m128 QuietFour(const float* s, int32_t p, int32_t inc, __m128i lanes, __m128 scale) {
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128i phase = _mm_add_epi32(_mm_set1_epi32(p), lanes);
  const __m128 e = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(phase, 16)), scale);
  const __m128 past = _mm_cmpge_ps(e, one);
  const __m128 weight = _mm_or_ps(_mm_and_ps(past, _mm_sub_ps(two, e)), _mm_andnot_ps(past, e));
  return WeightedHermite(s, p, p + inc, p + 2 * inc, p + 3 * inc, phase, weight);
}

// Plays quads * 4 frames known to be quiet for every running window (at
// least one runs) and leaves the windows as Next would.
void PlayQuiet(const FloatBuffer* buffer, Window& w0, Window& w1, float* out, int64_t quads) {
  const bool run0 = !w0.done_;
  const bool run1 = !w1.done_;
  const float* s0 = buffer->samples_ + w0.offset_;
  const float* s1 = buffer->samples_ + w1.offset_;
  const int32_t inc0 = w0.increment_;
  const int32_t inc1 = w1.increment_;
  const __m128i lanes0 = _mm_setr_epi32(0, inc0, 2 * inc0, 3 * inc0);
  const __m128i lanes1 = _mm_setr_epi32(0, inc1, 2 * inc1, 3 * inc1);
  const __m128 scale0 = _mm_set1_ps(w0.scale_);
  const __m128 scale1 = _mm_set1_ps(w1.scale_);
  int32_t p0 = w0.phase_;
  int32_t p1 = w1.phase_;
  for (int64_t k = 0; k < quads; ++k) {
    __m128 o = _mm_setzero_ps();
    if (run0) {
      o = _mm_add_ps(o, QuietFour(s0, p0, inc0, lanes0, scale0));
      p0 += 4 * inc0;
    }
    if (run1) {
      o = _mm_add_ps(o, QuietFour(s1, p1, inc1, lanes1, scale1));
      p1 += 4 * inc1;
    }
    _mm_storeu_ps(out + 8 * k, _mm_unpacklo_ps(o, o));
    _mm_storeu_ps(out + 8 * k + 4, _mm_unpackhi_ps(o, o));
  }
  // The flags as the last Next leaves them: from the position before its step.
  if (run0) {
    w0.phase_ = p0;
    w0.half_ = static_cast<float>((p0 - inc0) >> 16) * w0.scale_ >= 1.0f;
  }
  if (run1) {
    w1.phase_ = p1;
    w1.half_ = static_cast<float>((p1 - inc1) >> 16) * w1.scale_ >= 1.0f;
  }
}
#endif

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
  size_t f = 0;
#if defined(__SSE2__)
  // The frames up to the first window event are played in one stretch with
  // the checks made once, not per frame.
  if ((!w0.done_ || !w1.done_) && frames >= 4) {
    int64_t quiet = static_cast<int64_t>(frames);
    if (!w0.done_) quiet = std::min(quiet, QuietFrames(buffer, w0));
    if (!w1.done_) quiet = std::min(quiet, QuietFrames(buffer, w1));
    if (quiet >= 4) {
      PlayQuiet(buffer, w0, w1, out, quiet / 4);
      f = static_cast<size_t>(quiet / 4 * 4);
    }
  }
#endif
  for (; f < frames; ++f) {
#if defined(__SSE2__)
    // Runs of frames without a window event take four frames at a time; a
    // frame with an event, or one the four-wide step cannot take, takes the
    // frame-by-frame path below.
    if (!w0.done_ || !w1.done_) {
      const int32_t n = frames - f < 4 ? static_cast<int32_t>(frames - f) : 4;
      FourFrames r0{_mm_setzero_ps(), 0, false};
      FourFrames r1{_mm_setzero_ps(), 0, false};
      if ((w0.done_ || NextFour(buffer, w0, n, r0)) && (w1.done_ || NextFour(buffer, w1, n, r1))) {
        __m128 o = _mm_setzero_ps();
        if (!w0.done_) {
          o = _mm_add_ps(o, r0.value);
          w0.phase_ = r0.phase;
          w0.half_ = r0.half;
        }
        if (!w1.done_) {
          o = _mm_add_ps(o, r1.value);
          w1.phase_ = r1.phase;
          w1.half_ = r1.half;
        }
        if (n == 4) {
          _mm_storeu_ps(out + 2 * f, _mm_unpacklo_ps(o, o));
          _mm_storeu_ps(out + 2 * f + 4, _mm_unpackhi_ps(o, o));
        } else {
          alignas(16) float pairs[8];
          _mm_store_ps(pairs, _mm_unpacklo_ps(o, o));
          _mm_store_ps(pairs + 4, _mm_unpackhi_ps(o, o));
          std::copy(pairs, pairs + 2 * n, out + 2 * f);
        }
        f += static_cast<size_t>(n) - 1;
        continue;
      }
    }
#endif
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
