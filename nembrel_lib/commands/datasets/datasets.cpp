#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_datasets(Registry&) {}

}  // namespace nembrel::commands
