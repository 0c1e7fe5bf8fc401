#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_server_setup(Registry&) {}

}  // namespace nembrel::commands
