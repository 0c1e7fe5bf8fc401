// Experiments of a server project.
#include "nembrel_lib/commands/connections/remote_call.h"

namespace nembrel::commands::connections {
namespace {

// Input of connections_remote_create_experiment: the connection, the server project to create the
// experiment in, and its title. A hypothesis that is not given is sent as null.
struct RemoteCreateExperimentInput {
  std::string connection_id;
  std::string project_id;
  std::string title;
  std::optional<std::string> hypothesis;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteCreateExperimentInput::connection_id),
                 field("projectId", &RemoteCreateExperimentInput::project_id),
                 field("title", &RemoteCreateExperimentInput::title),
                 field("hypothesis", &RemoteCreateExperimentInput::hypothesis)};
};

// Input of connections_remote_update_experiment. `id` is the server experiment's id and goes into
// the path; the other four fields make the body. A hypothesis or plannedDate that is not given is
// sent as null, not left out.
struct RemoteUpdateExperimentInput {
  std::string connection_id;
  std::string id;
  std::string title;
  std::optional<std::string> hypothesis;
  std::string status;
  std::optional<std::string> planned_date;
  static constexpr auto fields =
      std::tuple{field("connectionId", &RemoteUpdateExperimentInput::connection_id),
                 field("id", &RemoteUpdateExperimentInput::id),
                 field("title", &RemoteUpdateExperimentInput::title),
                 field("hypothesis", &RemoteUpdateExperimentInput::hypothesis),
                 field("status", &RemoteUpdateExperimentInput::status),
                 field("plannedDate", &RemoteUpdateExperimentInput::planned_date)};
};

}  // namespace

// Registers the list, create and update commands. Each goes through remote_command, so each runs
// phased on the network lane and returns the server's reply as it came back.
void register_remote_experiments(Registry& registry) {
  using List = Input<RemoteProjectInput>;
  registry.add(
      remote_command<List>("connections_remote_experiments", [](Call& call, const List& args) {
        const auto& in = args.input;
        // Every id goes through remote::path_segment before it is joined into the path. Listing
        // uses the same URL as creation and differs only by method and body.
        return remote_call(call, in.connection_id, "GET",
                           "/api/projects/" + remote::path_segment(in.project_id) + "/experiments");
      }));

  using Create = Input<RemoteCreateExperimentInput>;
  registry.add(remote_command<Create>(
      "connections_remote_create_experiment", [](Call& call, const Create& args) {
        const auto& in = args.input;
        // The POST body holds only title and hypothesis.
        return remote_call(
            call, in.connection_id, "POST",
            "/api/projects/" + remote::path_segment(in.project_id) + "/experiments",
            json::object{{"title", in.title}, {"hypothesis", text_or_null(in.hypothesis)}});
      }));

  // Always sends all four fields: the server treats the PATCH as a full replacement.
  using Update = Input<RemoteUpdateExperimentInput>;
  registry.add(remote_command<Update>(
      "connections_remote_update_experiment", [](Call& call, const Update& args) {
        const auto& in = args.input;
        // Addresses the experiment by its own id under /api/experiments, not under its project, so
        // the update needs no project id.
        return remote_call(call, in.connection_id, "PATCH",
                           "/api/experiments/" + remote::path_segment(in.id),
                           json::object{{"title", in.title},
                                        {"hypothesis", text_or_null(in.hypothesis)},
                                        {"status", in.status},
                                        {"plannedDate", text_or_null(in.planned_date)}});
      }));
}

}  // namespace nembrel::commands::connections
