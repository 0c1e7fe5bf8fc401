// Research lines of a collaboration server and their members.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {
namespace {

// Input of connections_remote_create_research_line; `fields` pairs each camelCase JSON key with
// its member.
struct RemoteCreateResearchLineInput {
  std::string connection_id;
  std::string name;
  // May be absent; the request body then carries whatever text_or_null gives for an empty
  // optional.
  std::optional<std::string> description;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteCreateResearchLineInput::connection_id),
                 field("name", &RemoteCreateResearchLineInput::name),
                 field("description", &RemoteCreateResearchLineInput::description)};
};

// Names one research line on one connection, for the members listing.
struct RemoteResearchLineInput {
  std::string connection_id;
  std::string research_line_id;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteResearchLineInput::connection_id),
                 field("researchLineId", &RemoteResearchLineInput::research_line_id)};
};

// The key and collection path that add_member_command is given for research lines.
struct ResearchLineOwner {
  static constexpr std::string_view kKey = "researchLineId";
  static constexpr std::string_view kCollection = "/api/research-lines";
};

}  // namespace

void register_remote_research_lines(Registry& registry) {
  registry.add(remote_command<ConnectionIdArg>(
      "connections_remote_research_lines", [](Call& call, const ConnectionIdArg& args) {
        // Lists the whole collection with no body; the connection id only picks the server and is
        // not sent.
        return remote_call(call, args.connection_id, "GET", "/api/research-lines");
      }));

  using Create = Input<RemoteCreateResearchLineInput>;
  registry.add(remote_command<Create>(
      "connections_remote_create_research_line", [](Call& call, const Create& args) {
        const auto& in = args.input;
        // The body holds only name and description; connection_id picks the server.
        return remote_call(
            call, in.connection_id, "POST", "/api/research-lines",
            json::object{{"name", in.name}, {"description", text_or_null(in.description)}});
      }));

  using Members = Input<RemoteResearchLineInput>;
  registry.add(remote_command<Members>(
      "connections_remote_research_line_members", [](Call& call, const Members& args) {
        const auto& in = args.input;
        // The id passes through remote::path_segment before it is placed between the collection
        // path and "/members".
        return remote_call(
            call, in.connection_id, "GET",
            "/api/research-lines/" + remote::path_segment(in.research_line_id) + "/members");
      }));

  // Adding a member reuses the shared add_member_command, parameterised by ResearchLineOwner.
  registry.add(
      add_member_command<ResearchLineOwner>("connections_remote_add_research_line_member"));
}

}  // namespace nembrel::commands::connections
