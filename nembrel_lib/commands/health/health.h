// db_health: the store is open, and how many migrations it has applied.
#pragma once

#include "nembrel_lib/commands/registry.h"

namespace nembrel::commands {

void register_health(Registry& registry);

}  // namespace nembrel::commands
