#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_search(Registry&) {}

}  // namespace nembrel::commands
