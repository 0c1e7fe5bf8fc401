#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_connections(Registry&) {}

}  // namespace nembrel::commands
