/*
 * Forwards the command line to RunHostCommand.
 */
#include <string>
#include <vector>

#include "HostSession.h"
#include "RenderCommandLine.h"

int main(int argc, char** argv) {
  return kadrune_platform::RunReportingExceptions("kadrune-host", [&] {
    // Skips argv[0], so an argc of 3 gives two strings.
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kadrune_host::RunHostCommand(args);
  });
}
