#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_backup(Registry&) {}

}  // namespace nembrel::commands
