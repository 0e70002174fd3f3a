#pragma once

// What a fuzz harness does when one of its checks fails: says which check,
// then stops the process the way a sanitizer report does, so libFuzzer keeps
// the input and the replay test fails on it.

#include <cstdio>
#include <cstdlib>

namespace kadrune_fuzz {

[[noreturn]] inline void CheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kadrune_fuzz

#define KADRUNE_FUZZ_CHECK(condition)                                                     \
  do {                                                                                    \
    if (!(condition)) ::kadrune_fuzz::CheckFailed(#condition, __FILE__, __LINE__);        \
  } while (false)
