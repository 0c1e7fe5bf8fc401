#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_projects(Registry&) {}

}  // namespace nembrel::commands
