// Upload of a local project to a collaboration server: the project, its experiments and their
// notes, re-created one request at a time. A one-way copy; nothing local changes and nothing is
// undone when a request fails part-way.
#include "nembrel_lib/commands/connections/connection_store.h"
#include "nembrel_lib/commands/connections/remote_call.h"
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/remote/remote.h"
#include "nembrel_lib/util/messages.h"

namespace nembrel::commands {
namespace {

json::value column(const json::object& row, std::string_view key) {
  const auto* v = row.if_contains(key);
  return v ? *v : json::value();
}

std::string id_of(const json::value& answer) {
  if (answer.is_object()) {
    if (const auto* id = answer.as_object().if_contains("id"); id && id->is_string())
      return std::string(id->as_string());
  }
  return std::string();
}

struct UploadInput {
  std::string connection_id;
  std::string project_id;
  std::optional<std::string> research_line_id;
  static constexpr auto fields =
      std::tuple{field("connectionId", &UploadInput::connection_id),
                 field("projectId", &UploadInput::project_id),
                 field("researchLineId", &UploadInput::research_line_id)};
};

// What is uploaded, read in one phase so that the upload sends one consistent project.
struct LocalProject {
  json::object project;
  json::array experiments;
  std::vector<json::array> notes;  // by experiment, in the order of `experiments`
};

Result<std::optional<LocalProject>> read_local_project(db::Connection& conn,
                                                       const std::string& project_id) {
  auto project = NEMBREL_TRY(find_row(conn, Table::Project, project_id));
  if (!project) return std::optional<LocalProject>();
  LocalProject local{std::move(*project), {}, {}};
  local.experiments = NEMBREL_TRY(
      db::query_all(conn, "SELECT * FROM experiment WHERE project_id = ?1", {project_id}));
  for (const auto& value : local.experiments) {
    local.notes.push_back(NEMBREL_TRY(
        db::query_all(conn, "SELECT * FROM note WHERE experiment_id = ?1", {id_of(value)})));
  }
  return std::optional<LocalProject>(std::move(local));
}

// The store is read once, before the first request, and is free while the server answers.
Result<json::value> upload_project(Call& call, const Input<UploadInput>& args) {
  const auto& in = args.input;
  auto access = NEMBREL_TRY(connections::get_connection(call, in.connection_id));
  auto local = NEMBREL_TRY(
      call.read([&](db::Connection& conn) { return read_local_project(conn, in.project_id); }));
  if (!local) return fail(ErrorKind::NotFound, messages::kLocalProjectNotFound);
  auto fetch = [&](const std::string& method, const std::string& path, json::object body) {
    return remote::remote_fetch(access.url, access.token, path, method,
                                json::value(std::move(body)));
  };

  // `researchLineId` names the server line to put the project in; without one the server
  // keeps it outside every line, where the sidebar would not show it.
  auto created =
      NEMBREL_TRY(fetch("POST", "/api/projects",
                        {{"name", column(local->project, "name")},
                         {"description", column(local->project, "description")},
                         {"researchLineId", connections::text_or_null(in.research_line_id)}}));
  std::string remote_project_id = id_of(created);

  int64_t note_count = 0;
  for (size_t i = 0; i < local->experiments.size(); ++i) {
    const auto& row = local->experiments[i].as_object();
    json::value title = column(row, "title").is_string() ? column(row, "title") : json::value("");
    json::value hypothesis = column(row, "hypothesis");
    auto remote_experiment = NEMBREL_TRY(
        fetch("POST", "/api/projects/" + remote::path_segment(remote_project_id) + "/experiments",
              {{"title", title}, {"hypothesis", hypothesis}}));
    std::string remote_id = id_of(remote_experiment);
    const auto status = column(row, "status");
    if (!(status.is_string() && status.as_string() == "pianificato")) {
      NEMBREL_TRY(fetch("PATCH", "/api/experiments/" + remote::path_segment(remote_id),
                        {{"title", title},
                         {"hypothesis", hypothesis},
                         {"status", status},
                         {"plannedDate", column(row, "planned_date")}}));
    }
    for (const auto& note : local->notes[i]) {
      NEMBREL_TRY(fetch("POST", "/api/experiments/" + remote::path_segment(remote_id) + "/notes",
                        {{"body", column(note.as_object(), "body")}}));
      ++note_count;
    }
  }
  return json::object{{"experimentCount", static_cast<int64_t>(local->experiments.size())},
                      {"note", messages::kUploadNote},
                      {"noteCount", note_count},
                      {"remoteProjectId", remote_project_id}};
}

}  // namespace

void register_migration(Registry& registry) {
  registry.add(
      connections::remote_command<Input<UploadInput>>("migration_upload_project", upload_project));
}

}  // namespace nembrel::commands
