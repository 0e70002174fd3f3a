/*
 * Replaces the global operator new and delete with versions built on malloc and free, so that a
 * test can count requests or make them fail. The new operators go through CountedAlloc, which
 * counts the request, asks Refuse about it and only then allocates. The two scope classes hold no
 * data: they set and clear thread-local variables, so a second object of the same class on one
 * thread resets the first one's state and disarms it when destroyed.
 */
#include "AllocCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local bool g_armed = false;
thread_local std::size_t g_count = 0;

// The out-of-memory rule of the current thread.
thread_local bool g_failing = false;
thread_local bool g_exactSize = false;
thread_local bool g_failOnce = false;
thread_local std::size_t g_failBytes = 0;
thread_local std::size_t g_grantsLeft = 0;
thread_local std::size_t g_refused = 0;

// Spends the skip count before looking at the size. With Nth(2), requests 0 and 1 use up the two
// grants, request 2 is refused, and g_failing goes off so that request 3 gets through.
bool Refuse(std::size_t size) {
  if (!g_failing) return false;
  if (g_grantsLeft > 0) {
    --g_grantsLeft;
    return false;
  }
  if (g_exactSize ? size != g_failBytes : size < g_failBytes) return false;
  if (g_failOnce) g_failing = false;
  return true;
}

void* CountedAlloc(std::size_t size, std::size_t align) {
  // Counted before the refusal, so a request that throws is in Count() too.
  if (g_armed) ++g_count;
  if (Refuse(size)) {
    ++g_refused;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would be taken for running out of memory below.
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 163 /
  // 64 * 64 = 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                             : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return CountedAlloc(size, 0); }
void* operator new[](std::size_t size) { return CountedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlloc(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace kadrune_test {
ScopedAllocCounter::ScopedAllocCounter() {
  g_count = 0;
  g_armed = true;
}
ScopedAllocCounter::~ScopedAllocCounter() { g_armed = false; }
std::size_t ScopedAllocCounter::Count() const { return g_count; }

ScopedAllocFailure::ScopedAllocFailure(Rule rule, std::size_t bytes, std::size_t skip) {
  g_exactSize = rule == Rule::kExactly;
  g_failOnce = rule == Rule::kNth;
  g_failBytes = bytes;
  g_grantsLeft = skip;
  g_refused = 0;
  g_failing = true;
}
ScopedAllocFailure::ScopedAllocFailure(std::size_t bytes) : ScopedAllocFailure(Rule::kExactly, bytes, 0) {}
ScopedAllocFailure ScopedAllocFailure::AtLeast(std::size_t minBytes) {
  return ScopedAllocFailure(Rule::kAtLeast, minBytes, 0);
}
ScopedAllocFailure ScopedAllocFailure::Nth(std::size_t n) { return ScopedAllocFailure(Rule::kNth, 0, n); }
ScopedAllocFailure::~ScopedAllocFailure() { g_failing = false; }
std::size_t ScopedAllocFailure::Refused() const { return g_refused; }
}  // namespace kadrune_test
