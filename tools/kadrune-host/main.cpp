/*
 * Passes the arguments after the program name to RunHostCommand and exits with its result.
 */
#include <string>
#include <vector>

#include "HostSession.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kadrune_host::RunHostCommand(args);
}
