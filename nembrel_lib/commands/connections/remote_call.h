// The shared step of every remote workspace command: look the connection up, then make one
// call of the server's API and hand its JSON back unchanged. The store is read in a short phase
// before the request; nothing is held while the server answers. Remote commands run on the
// network lane (registry.h), one at a time among themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "nembrel_lib/commands/registry.h"
#include "nembrel_lib/commands/rows.h"
#include "nembrel_lib/remote/remote.h"

namespace nembrel::commands::connections {

Result<json::value> remote_call(Call& call, std::string_view connection_id, std::string_view method,
                                const std::string& path,
                                const std::optional<json::value>& body = std::nullopt);

// An optional text as a body value: the string, or null when it was not given.
json::value text_or_null(const std::optional<std::string>& text);

// The input of the commands that name one project of a server.
struct RemoteProjectInput {
  std::string connection_id;
  std::string project_id;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteProjectInput::connection_id),
                 field("projectId", &RemoteProjectInput::project_id)};
};

// Every remote command is phased and runs on the network lane.
template <Record A, typename F>
Command remote_command(std::string_view name, F f, Writes writes = Writes::No) {
  return command<A>(name, Access::Phased, std::move(f), {.writes = writes, .lane = Lane::Network});
}

// Adding a member to a project or a research line: the same fields and body for both; only
// the owner's key and the API collection differ.
template <typename Owner>
struct MemberAddInput {
  std::string connection_id;
  std::string owner_id;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> display_name;
  std::string role;
  static constexpr auto fields = std::tuple{field("connectionId", &MemberAddInput::connection_id),
                                            field(Owner::kKey, &MemberAddInput::owner_id),
                                            field("username", &MemberAddInput::username),
                                            field("password", &MemberAddInput::password),
                                            field("displayName", &MemberAddInput::display_name),
                                            field("role", &MemberAddInput::role)};
};

template <typename Owner>
Command add_member_command(std::string_view name) {
  using In = Input<MemberAddInput<Owner>>;
  return remote_command<In>(name, [](Call& call, const In& args) {
    const auto& in = args.input;
    return remote_call(
        call, in.connection_id, "POST",
        std::string(Owner::kCollection) + "/" + remote::path_segment(in.owner_id) + "/members",
        json::object{{"username", in.username},
                     {"password", text_or_null(in.password)},
                     {"displayName", text_or_null(in.display_name)},
                     {"role", in.role}});
  });
}

void register_remote_research_lines(Registry& registry);
void register_remote_projects(Registry& registry);
void register_remote_experiments(Registry& registry);
void register_remote_notes(Registry& registry);
void register_remote_members(Registry& registry);
void register_subscriptions(Registry& registry);

}  // namespace nembrel::commands::connections
