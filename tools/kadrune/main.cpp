/*
 * Copies the words after argv[0] into strings; the command's result becomes the exit code.
 */
#include <string>
#include <vector>

#include "RenderCommand.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kadrune_cli::RunKadruneCommand(args);
}
