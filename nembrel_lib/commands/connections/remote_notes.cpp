// Notes of a server experiment.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {
namespace {

// Input of the notes listing: the connection, and the server experiment whose notes are listed.
struct RemoteExperimentInput {
  std::string connection_id;
  std::string experiment_id;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteExperimentInput::connection_id),
                 field("experimentId", &RemoteExperimentInput::experiment_id)};
};

// Input of note creation. `body` is not optional here, so it goes into the request as given and is
// never turned into null.
struct RemoteCreateNoteInput {
  std::string connection_id;
  std::string experiment_id;
  std::string body;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteCreateNoteInput::connection_id),
                 field("experimentId", &RemoteCreateNoteInput::experiment_id),
                 field("body", &RemoteCreateNoteInput::body)};
};

}  // namespace

void register_remote_notes(Registry& registry) {
  using List = Input<RemoteExperimentInput>;
  registry.add(remote_command<List>("connections_remote_notes", [](Call& call, const List& args) {
    const auto& in = args.input;
    // Lists through GET on the experiment's notes collection. Whatever JSON the server sends back
    // is returned unchanged.
    return remote_call(call, in.connection_id, "GET",
                       "/api/experiments/" + remote::path_segment(in.experiment_id) + "/notes");
  }));

  using Create = Input<RemoteCreateNoteInput>;
  registry.add(
      remote_command<Create>("connections_remote_create_note", [](Call& call, const Create& args) {
        const auto& in = args.input;
        // Creating a note uses the same URL as listing, with POST and a body that holds only the
        // note's text.
        return remote_call(call, in.connection_id, "POST",
                           "/api/experiments/" + remote::path_segment(in.experiment_id) + "/notes",
                           json::object{{"body", in.body}});
      }));
}

}  // namespace nembrel::commands::connections
