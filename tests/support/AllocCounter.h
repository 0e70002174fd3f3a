#pragma once

#include <cstddef>

namespace kadrune_test {

// Counts global operator new calls made by the current thread while armed.
// Linking this object replaces the global allocation functions of the test.
class ScopedAllocCounter {
 public:
  ScopedAllocCounter();
  ~ScopedAllocCounter();
  ScopedAllocCounter(const ScopedAllocCounter&) = delete;
  ScopedAllocCounter& operator=(const ScopedAllocCounter&) = delete;
  std::size_t Count() const;
};

// While alive, operator new on the current thread refuses every request of
// exactly `bytes` bytes with std::bad_alloc, as when memory runs out for one
// large buffer (a frozen loop's copy, say) while small ones still succeed.
class ScopedAllocFailure {
 public:
  explicit ScopedAllocFailure(std::size_t bytes);
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
  // Requests refused so far.
  std::size_t Refused() const;
};

}  // namespace kadrune_test
