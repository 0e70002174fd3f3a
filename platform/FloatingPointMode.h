#pragma once

#include <xmmintrin.h>

namespace kadrune_platform {

// Flush-to-zero and denormals-are-zero for the scope, as set around every
// render call; the chain's bit-exact output depends on it.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }
  ~ScopedFlushDenormals() { _mm_setcsr(saved_); }
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned saved_;
};

}  // namespace kadrune_platform
