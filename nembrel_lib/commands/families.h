// One registration function per command family; all_commands() calls each once.
#pragma once

#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/commands/rows.h"

namespace nembrel::commands {

// Each function adds its family's commands to `registry` with Registry::add; register_health adds
// only db_health, and register_projects adds six project commands.
void register_research_lines(Registry& registry);
void register_projects(Registry& registry);
void register_experiments(Registry& registry);
void register_notes(Registry& registry);
void register_search(Registry& registry);
void register_dashboard(Registry& registry);
void register_health(Registry& registry);
void register_datasets(Registry& registry);
void register_visualizations(Registry& registry);
void register_code_runner(Registry& registry);
void register_backup(Registry& registry);
void register_connections(Registry& registry);
// register_migration goes through connections::remote_command instead of command<>, with no Access
// given, for its single upload command.
void register_migration(Registry& registry);
void register_server_setup(Registry& registry);

}  // namespace nembrel::commands
