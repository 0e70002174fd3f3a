#include <cstdio>
#include <string>
#include <vector>

#include "RenderCommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args.front() != "render") {
    std::fprintf(stderr, "usage: kadrune render [IN] OUT.wav [--set \"NAME=VALUE\"]... [--tempo BPM] [--block N]\n");
    return 2;
  }
  args.erase(args.begin());
  return kadrune_cli::RunRenderCommand(args);
}
