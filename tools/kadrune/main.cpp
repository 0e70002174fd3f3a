/*
 * Passes the words after the program name to RunKadruneCommand, inside a wrapper that reports
 * exceptions.
 */
#include <string>
#include <vector>

#include "RenderCommand.h"
#include "RenderCommandLine.h"

int main(int argc, char** argv) {
  return kadrune_platform::RunReportingExceptions("kadrune", [&] {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kadrune_cli::RunKadruneCommand(args);
  });
}
