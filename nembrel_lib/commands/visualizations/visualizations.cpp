#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

void register_visualizations(Registry&) {}

}  // namespace nembrel::commands
