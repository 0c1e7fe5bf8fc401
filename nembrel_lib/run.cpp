#include "nembrel_lib/run.h"

#include <iostream>
#include <string_view>

#include "nembrel_lib/host/stdio_host.h"

namespace nembrel {
namespace {

constexpr const char* kUsage =
    "nembrel 0.0.1: a research notebook\n"
    "\n"
    "usage:\n"
    "  nembrel                       open the desktop window\n"
    "  nembrel serve [--port N]      serve the interface on 127.0.0.1 for a browser\n"
    "  nembrel call COMMAND [ARGS]   run one command (ARGS: a JSON object, default {})\n"
    "  nembrel stdio                 run commands given as JSON lines on stdin\n";

}  // namespace

int run(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "call") {
    if (argc < 3 || argc > 4) {
      std::cerr << kUsage;
      return 2;
    }
    return host::run_call(argv[2], argc == 4 ? argv[3] : "{}");
  }
  if (mode == "stdio") return host::run_stdio(std::cin, std::cout);
  if (mode == "--version") {
    std::cout << "nembrel 0.0.1\n";
    return 0;
  }
  if (mode == "--help" || mode == "-h") {
    std::cout << kUsage;
    return 0;
  }
  std::cerr << kUsage;
  return 2;
}

}  // namespace nembrel
