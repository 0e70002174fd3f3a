#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

// Pieces shared by the golden-render tests, which pin the exact output bits
// of a stage so that speed work can prove it changed nothing.
namespace kadrune_test {

// FNV-1a over the bit patterns of output samples. The offset basis is a
// parameter because recorded hashes were made with two different bases.
class SampleHash {
 public:
  static constexpr std::uint64_t kStandardBasis = 14695981039346656037ull;
  static constexpr std::uint64_t kShortBasis = 1469598103934665603ull;

  explicit SampleHash(std::uint64_t basis = kStandardBasis) : hash_(basis) {}
  void Add(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) {
      hash_ ^= (bits >> (8 * b)) & 0xFFu;
      hash_ *= 1099511628211ull;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_;
};

// A plain xorshift32 source for test material and random schedules.
struct TestRng {
  std::uint32_t s;
  explicit TestRng(std::uint32_t seed) : s(seed) {}
  std::uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  double Unit() { return static_cast<double>(Next()) * 0x1p-32; }
  double White() { return 2.0 * Unit() - 1.0; }
};

// Stereo material without library maths: tones, noise, clicks, silence, a
// chirp and a loud stretch, changing every 0.2 s, left and right different.
class ToneNoiseMaterial {
 public:
  explicit ToneNoiseMaterial(double rate) : rate_(rate), increment_(220.0 / rate) {}

  void Next(float& left, float& right) {
    const int segment = (frame_ / static_cast<int>(0.2 * rate_)) % 7;
    ++frame_;
    x_ ^= x_ << 13;
    x_ ^= x_ >> 17;
    x_ ^= x_ << 5;
    const float noise = static_cast<float>(static_cast<double>(x_) * 2.3283064365386963e-10 - 0.5);
    phase_ += increment_;
    if (phase_ >= 1.0) phase_ -= 1.0;
    // Triangle in -1..1.
    const float tri = static_cast<float>(phase_ < 0.5 ? 4.0 * phase_ - 1.0 : 3.0 - 4.0 * phase_);
    switch (segment) {
      case 0:
        increment_ = 220.0 / rate_;
        left = 0.4f * tri;
        right = 0.3f * tri + 0.05f * noise;
        break;
      case 1:
        left = 0.5f * noise;
        right = -0.4f * noise;
        break;
      case 2:
        left = (frame_ % 1777) < 3 ? 0.9f : 0.0f;
        right = (frame_ % 2333) < 2 ? -0.8f : 0.0f;
        break;
      case 3:
        left = 0.0f;
        right = 0.0f;
        break;
      case 4:
        increment_ = std::min(0.2, increment_ * 1.00003 + 1e-7);
        left = 0.35f * tri;
        right = 0.35f * tri * (noise > 0.0f ? 1.0f : 0.5f);
        break;
      case 5:
        increment_ = 97.0 / rate_;
        left = 0.95f * tri + 0.3f * noise;
        right = 0.9f * tri;
        break;
      default:
        increment_ = 1320.0 / rate_;
        left = 0.2f * tri + 0.2f * noise;
        right = 0.0f;
        break;
    }
  }

 private:
  double rate_;
  int frame_ = 0;
  std::uint32_t x_ = 0x1234567u;
  double phase_ = 0.0;
  double increment_;
};

}  // namespace kadrune_test
