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

}  // namespace kadrune_test
