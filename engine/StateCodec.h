#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DspPrimitives.h"
#include "LoopsMode.h"
#include "Repitch.h"

namespace vrindles {

// Little-endian field encoder for the frozen-loop blob, written byte by byte
// so a blob reads the same on every machine. Non-finite numbers throw
// std::runtime_error("nonfinite state").
class StateWriter {
 public:
  explicit StateWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void operator()(std::uint32_t v);
  void operator()(std::int32_t v);
  void operator()(std::uint64_t v);
  void operator()(bool v);
  void operator()(double v);
  void operator()(float v);
  void operator()(const std::vector<float>& v);
  // A float vector with every sample brought within [-bound, bound]; a NaN
  // still throws.
  void Samples(const std::vector<float>& v, float bound);
  void operator()(const std::array<std::int32_t, 6>& v);
  void operator()(const SmoothedValue& s);
  // A looper head's 408-byte record.
  void operator()(const LoopsMode::Head& h);
  // A pitch shifter's record: its first twelve members, ring included.
  void operator()(const Repitch& r);

  template <typename First, typename Second, typename... Rest>
  void operator()(const First& first, const Second& second, const Rest&... rest) {
    (*this)(first);
    (*this)(second, rest...);
  }

 private:
  void Bytes(std::uint64_t v, int count);
  std::vector<std::uint8_t>& out_;
};

// The matching decoder over a byte span. Throws std::runtime_error with
// "truncated state", "nonfinite state", "invalid bool" or
// "invalid vector length"; a float vector must already have its expected size.
class StateReader {
 public:
  StateReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  void operator()(std::uint32_t& v);
  void operator()(std::int32_t& v);
  void operator()(std::uint64_t& v);
  void operator()(bool& v);
  void operator()(double& v);
  void operator()(float& v);
  void operator()(std::vector<float>& v);
  void operator()(std::array<std::int32_t, 6>& v);
  void operator()(SmoothedValue& s);
  void operator()(LoopsMode::Head& h);
  // The shifter's ring must already have the size the record is expected to hold.
  void operator()(Repitch& r);

  template <typename First, typename Second, typename... Rest>
  void operator()(First& first, Second& second, Rest&... rest) {
    (*this)(first);
    (*this)(second, rest...);
  }

  std::size_t Position() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }

 private:
  std::uint64_t Bytes(int count);
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace vrindles
