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
// throws std::bad_alloc for the requests the rule refuses. Other threads and
// malloc are untouched.
class ScopedAllocFailure {
 public:
  // Refuses every request of exactly `bytes` bytes, as when memory runs out
  // for one large buffer (a frozen loop's copy, say) while small ones still
  // succeed.
  explicit ScopedAllocFailure(std::size_t bytes);
  // Refuses every request of at least minBytes.
  static ScopedAllocFailure AtLeast(std::size_t minBytes);
  // Refuses only the request with this number (0 is the first one made in
  // the scope) and grants all others, so the code that recovers can allocate.
  static ScopedAllocFailure Nth(std::size_t n);
  ~ScopedAllocFailure();
  ScopedAllocFailure(const ScopedAllocFailure&) = delete;
  ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
  // Requests refused so far.
  std::size_t Refused() const;

 private:
  enum class Rule { kExactly, kAtLeast, kNth };
  ScopedAllocFailure(Rule rule, std::size_t bytes, std::size_t skip);
};

}  // namespace kadrune_test
