#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_research_lines(Registry&) {}

}  // namespace nembrel::commands
