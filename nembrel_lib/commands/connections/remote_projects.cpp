// Projects of a collaboration server and their activity feed.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {
namespace {

struct RemoteCreateProjectInput {
  std::string connection_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> research_line_id;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteCreateProjectInput::connection_id),
                 field("name", &RemoteCreateProjectInput::name),
                 field("description", &RemoteCreateProjectInput::description),
                 field("researchLineId", &RemoteCreateProjectInput::research_line_id)};
};

}  // namespace

void register_remote_projects(Registry& registry) {
  registry.add(remote_command<ConnectionIdArg>(
      "connections_remote_projects", [](Call& call, const ConnectionIdArg& args) {
        return remote_call(call, args.connection_id, "GET", "/api/projects");
      }));

  // `researchLineId` places the project in a server research line: the sidebar lists a
  // server's projects under their line, so a project created without one would never show.
  using Create = Input<RemoteCreateProjectInput>;
  registry.add(remote_command<Create>(
      "connections_remote_create_project", [](Call& call, const Create& args) {
        const auto& in = args.input;
        return remote_call(call, in.connection_id, "POST", "/api/projects",
                           json::object{{"name", in.name},
                                        {"description", text_or_null(in.description)},
                                        {"researchLineId", text_or_null(in.research_line_id)}});
      }));

  using Activity = Input<RemoteProjectInput>;
  registry.add(
      remote_command<Activity>("connections_remote_activity", [](Call& call, const Activity& args) {
        const auto& in = args.input;
        return remote_call(call, in.connection_id, "GET",
                           "/api/projects/" + remote::path_segment(in.project_id) + "/activity");
      }));
}

}  // namespace nembrel::commands::connections
