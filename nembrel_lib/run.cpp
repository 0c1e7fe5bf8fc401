/*
 * Dispatches the command line to one of the hosts: the desktop window, the local browser server, a
 * single command call, or a command loop over standard input and output. run() looks only at
 * argv[1] to choose the mode; each mode checks its own remaining arguments and returns the host's
 * exit status unchanged. Usage mistakes print a one-line reason and the short usage to stderr and
 * return 2, the status the help text lists for usage errors.
 */
#include "nembrel_lib/run.h"

#include <charconv>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/hosts/desktop.h"
#include "nembrel_lib/hosts/stdio_host.h"
#include "nembrel_lib/hosts/web_host.h"

#ifndef NEMBREL_VERSION
#error "NEMBREL_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace nembrel {
namespace {

constexpr std::string_view kVersion = NEMBREL_VERSION;

constexpr const char* kShortUsage =
    "usage: nembrel [window]\n"
    "       nembrel serve [--port N]\n"
    "       nembrel call COMMAND [ARGS | -]\n"
    "       nembrel call --list\n"
    "       nembrel stdio\n"
    "Try 'nembrel --help' for more.\n";

// Printed to stdout with exit status 0 for --help, -h or help. The paths, variables and exit codes
// it lists are description only; none of them is read in this file.
constexpr const char* kHelp =
    "nembrel: a research notebook for research lines, projects, experiments, notes, datasets,\n"
    "charts and analysis scripts, kept in one encrypted database.\n"
    "\n"
    "Usage:\n"
    "  nembrel [window]             open the desktop window (the default); a second launch\n"
    "                               brings the open window forward\n"
    "  nembrel serve [--port N]     serve the same interface to a browser on 127.0.0.1 and print\n"
    "                               the address to open (it carries a one-time access token);\n"
    "                               without --port a free port is chosen\n"
    "  nembrel call COMMAND [ARGS]  run one command and print its JSON reply; ARGS is a JSON\n"
    "                               object (default {}), or - to read it from standard input;\n"
    "                               code_run waits for the script to end and adds its `status`;\n"
    "                               Ctrl-C stops the script, as Interrompi does\n"
    "  nembrel call --list          print every command with its argument shapes, as JSON\n"
    "  nembrel stdio                run commands given as JSON lines on standard input, one\n"
    "                               reply per line: {\"id\":1,\"cmd\":\"db_health\",\"args\":{}}\n"
    "  nembrel --help | --version\n"
    "\n"
    "Where data and keys live:\n"
    "  $XDG_DATA_HOME/com.tarvane.nembrel/ (default ~/.local/share/com.tarvane.nembrel/)\n"
    "      nembrel.sqlite, the encrypted database, and nembrel-logs/, the script run logs\n"
    "  the desktop keyring (Secret Service), service com.tarvane.nembrel, account db-key\n"
    "      the database key; keep a copy of it with every copy of the database, since the\n"
    "      database cannot be opened without it. Server access tokens are kept there too,\n"
    "      under com.tarvane.nembrel.connections\n"
    "  $XDG_CONFIG_HOME/com.tarvane.nembrel/ (default ~/.config/com.tarvane.nembrel/)\n"
    "      the window's size and position; credentials.json with NEMBREL_KEYRING=file\n"
    "\n"
    "Environment:\n"
    "  NEMBREL_KEYRING=file    keep the database key in credentials.json (mode 0600) instead\n"
    "                          of the keyring, for machines without one; weaker: anyone who\n"
    "                          can read your files can read the key\n"
    "  NEMBREL_SERVER_ENTRY    the collaboration server script that the server wizard starts\n"
    "                          with node (default dist-server/index.js)\n"
    "  NEMBREL_DEVTOOLS=1      allow the web inspector in the window\n"
    "  XDG_DATA_HOME, XDG_CONFIG_HOME   move the folders above\n"
    "  DISPLAY, WAYLAND_DISPLAY         the display the window opens on\n"
    "\n"
    "Exit status: 0 success, 1 a command failed (or the script code_run ran did), 2 usage\n"
    "error or no display, 101 start-up failure (for example a locked keyring or a key that\n"
    "does not open the database), 130 code_run stopped by Ctrl-C.\n";

// Always returns 2, so every usage path can be written as return usage_error(...).
int usage_error(std::string_view what) {
  std::cerr << "nembrel: " << what << '\n' << kShortUsage;
  return 2;
}

// Scans from argv[2], and each argument must give a port as "--port N" or "--port=N"; anything
// else, including a final "--port" with no value, rejects the whole command. Repeats are allowed
// and the last wins, so "--port 8080 --port=0" gives 0. from_chars must consume the whole value,
// so "80x", "-1" and an empty value fail, and 65536 fails the range check.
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

int run_call_command(int argc, char** argv) {
  // argv is "nembrel call COMMAND [ARGS]", so argc must be 3 or 4; --list must stand alone and
  // passes empty arguments.
  if (argc < 3 || argc > 4) return usage_error("call takes a command name and at most one ARGS");
  const std::string_view command = argv[2];
  if (command == "--list") {
    if (argc != 3) return usage_error("call --list takes nothing more");
    return host::run_call(command, "");
  }
  // Any other leading dash is rejected, so a mistyped option is never run as a command name.
  if (command.starts_with("-")) return usage_error("unknown option '" + std::string(command) + "'");
  // With "-" as ARGS, standard input is read to EOF without parsing, and the host receives that
  // text the same way it receives a literal argument or the "{}" default.
  if (argc == 4 && std::string_view(argv[3]) == "-") {
    // Arguments too large or too awkward to quote on a command line come from a pipe.
    const std::string args{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    return host::run_call(command, args);
  }
  return host::run_call(command, argc == 4 ? argv[3] : "{}");
}

}  // namespace

int run(int argc, char** argv) {
  // No arguments at all opens the window, the same as "window".
  if (argc == 1) return host::run_desktop();
  const std::string_view mode = argv[1];
  if (mode == "--help" || mode == "-h" || mode == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (mode == "--version") {
    std::cout << "nembrel " << kVersion << '\n';
    return 0;
  }
  if (mode == "window") {
    if (argc != 2) return usage_error("window takes no arguments");
    return host::run_desktop();
  }
  if (mode == "call") return run_call_command(argc, argv);
  if (mode == "stdio") {
    if (argc != 2) return usage_error("stdio takes no arguments");
    return host::run_stdio(std::cin, std::cout);
  }
  if (mode == "serve") {
    auto options = parse_serve_options(argc, argv);
    if (!options) return usage_error("serve takes only --port N, with N from 0 to 65535");
    return host::run_serve(*options);
  }
  // Reached only after every known mode is ruled out: a leading dash is reported as an option,
  // anything else as a subcommand.
  if (mode.starts_with("-")) return usage_error("unknown option '" + std::string(mode) + "'");
  return usage_error("unknown subcommand '" + std::string(mode) + "'");
}

}  // namespace nembrel
