// The registry of every command. Each family registers its own commands.
#include "nembrel_lib/commands/health/health.h"
#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands {

const Registry& all_commands() {
  static const Registry registry = [] {
    Registry r;
    register_health(r);
    return r;
  }();
  return registry;
}

}  // namespace nembrel::commands
