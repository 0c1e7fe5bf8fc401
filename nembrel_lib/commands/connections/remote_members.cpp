// Members of a server project.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {
namespace {

// Input of the role change: the project id and the user id both go into the path, and only the
// role goes into the body.
struct RemoteUpdateMemberRoleInput {
  std::string connection_id;
  std::string project_id;
  std::string user_id;
  std::string role;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteUpdateMemberRoleInput::connection_id),
                 field("projectId", &RemoteUpdateMemberRoleInput::project_id),
                 field("userId", &RemoteUpdateMemberRoleInput::user_id),
                 field("role", &RemoteUpdateMemberRoleInput::role)};
};

// Owner traits for add_member_command. kKey names the input field that holds the owner id.
// kCollection is the path the members URL is built on, which gives /api/projects/{id}/members.
struct ProjectOwner {
  static constexpr std::string_view kKey = "projectId";
  static constexpr std::string_view kCollection = "/api/projects";
};

}  // namespace

void register_remote_members(Registry& registry) {
  using List = Input<RemoteProjectInput>;
  registry.add(remote_command<List>("connections_remote_members", [](Call& call, const List& args) {
    const auto& in = args.input;
    return remote_call(call, in.connection_id, "GET",
                       "/api/projects/" + remote::path_segment(in.project_id) + "/members");
  }));

  // The shared member-add template POSTs username, password, displayName and role, and sends the
  // optional ones as null when they are not given.
  registry.add(add_member_command<ProjectOwner>("connections_remote_add_member"));

  using Role = Input<RemoteUpdateMemberRoleInput>;
  registry.add(remote_command<Role>(
      "connections_remote_update_member_role", [](Call& call, const Role& args) {
        const auto& in = args.input;
        // A PATCH whose body carries only the new role.
        return remote_call(call, in.connection_id, "PATCH",
                           "/api/projects/" + remote::path_segment(in.project_id) + "/members/" +
                               remote::path_segment(in.user_id),
                           json::object{{"role", in.role}});
      }));
}

}  // namespace nembrel::commands::connections
