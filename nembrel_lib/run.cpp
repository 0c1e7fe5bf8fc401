#include "nembrel_lib/run.h"

#include <charconv>
#include <iostream>
#include <optional>
#include <string_view>

#include "nembrel_lib/hosts/desktop.h"
#include "nembrel_lib/hosts/stdio_host.h"
#include "nembrel_lib/hosts/web_host.h"

namespace nembrel {
namespace {

constexpr const char* kUsage =
    "nembrel 0.0.1: a research notebook\n"
    "\n"
    "usage:\n"
    "  nembrel                       open the desktop window\n"
    "  nembrel serve [--port N]      serve the interface on 127.0.0.1 for a browser\n"
    "  nembrel call COMMAND [ARGS]   run one command (ARGS: a JSON object, default {})\n"
    "  nembrel call --list           print every command with its argument shapes as JSON\n"
    "  nembrel stdio                 run commands given as JSON lines on stdin\n";

std::optional<host::ServeOptions> parse_serve_options(int argc, char** argv) {
  host::ServeOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string_view value;
    if (arg == "--port" && i + 1 < argc) {
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return std::nullopt;
    }
    unsigned port = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc() || end != value.data() + value.size() || port > 65535)
      return std::nullopt;
    options.port = static_cast<uint16_t>(port);
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (argc == 1) return host::run_desktop();
  if (mode == "call") {
    if (argc < 3 || argc > 4) {
      std::cerr << kUsage;
      return 2;
    }
    return host::run_call(argv[2], argc == 4 ? argv[3] : "{}");
  }
  if (mode == "stdio") return host::run_stdio(std::cin, std::cout);
  if (mode == "serve") {
    auto options = parse_serve_options(argc, argv);
    if (!options) {
      std::cerr << kUsage;
      return 2;
    }
    return host::run_serve(*options);
  }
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
