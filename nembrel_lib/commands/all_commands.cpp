// The registry of every command. Each family registers its own commands.
#include "nembrel_lib/commands/families.h"

namespace nembrel::commands {

// Attachments with their versions, and tags on experiments.
void register_attachments(Registry& registry);
void register_tags(Registry& registry);
// The interface's settings, shared by the window and browser mode.
void register_settings(Registry& registry);

const Registry& all_commands() {
  static const Registry registry = [] {
    Registry r;
    register_research_lines(r);
    register_projects(r);
    register_experiments(r);
    register_notes(r);
    register_search(r);
    register_dashboard(r);
    register_health(r);
    register_datasets(r);
    register_visualizations(r);
    register_code_runner(r);
    register_backup(r);
    register_connections(r);
    register_migration(r);
    register_server_setup(r);
    register_attachments(r);
    register_tags(r);
    register_settings(r);
    return r;
  }();
  return registry;
}

}  // namespace nembrel::commands
