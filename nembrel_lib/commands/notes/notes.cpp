#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_notes(Registry&) {}

}  // namespace nembrel::commands
