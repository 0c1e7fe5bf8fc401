#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_dashboard(Registry&) {}

}  // namespace nembrel::commands
