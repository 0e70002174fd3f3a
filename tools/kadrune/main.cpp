#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "RenderCommand.h"

int main(int argc, char** argv) {
  // An exception that left main would end the process without unwinding, so
  // without the removal of an unfinished file and without a word of why.
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kadrune_cli::RunKadruneCommand(args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "kadrune: out of memory\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kadrune: internal error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "kadrune: internal error\n");
  }
  return kadrune_platform::kExitFailure;
}
