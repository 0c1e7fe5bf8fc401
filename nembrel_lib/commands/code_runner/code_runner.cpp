#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_code_runner(Registry&) {}

}  // namespace nembrel::commands
