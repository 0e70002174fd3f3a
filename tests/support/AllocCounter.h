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

// Runs the current thread out of memory while alive: global operator new
// throws std::bad_alloc for every request the rule refuses. Other threads
// and malloc are untouched.
class ScopedAllocFailure {
 public:
  // Refuses every request of at least minBytes.
  static ScopedAllocFailure AtLeast(std::size_t minBytes);
  // Grants the next `granted` requests, then refuses every one after them.
  static ScopedAllocFailure After(std::size_t granted);
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
  // Requests refused so far.
  std::size_t Refused() const;

 private:
  ScopedAllocFailure(std::size_t minBytes, std::size_t granted);
};

}  // namespace kadrune_test
