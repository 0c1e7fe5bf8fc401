#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_migration(Registry&) {}

}  // namespace nembrel::commands
