#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_experiments(Registry&) {}

}  // namespace nembrel::commands
