// Upload of a local project to a collaboration server: the project, its experiments and their
// notes, re-created one request at a time. A one-way copy; nothing local changes and nothing is
// undone when a request fails part-way.
#include "nembrel_lib/commands/connections/connection_store.h"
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

// Holds the DbState lock for the whole upload, network included, as the upload reads the
// store between requests and must see one consistent project.
Result<json::value> upload_project(AppContext& ctx, const Fields& in) {
  auto db = NEMBREL_TRY(ctx.db.lock());
  auto access =
      NEMBREL_TRY(connections::get_connection(*db, ctx.credentials, in.text("connectionId")));
  auto fetch = [&](const std::string& method, const std::string& path, json::object body) {
    return remote::remote_fetch(access.url, access.token, path, method,
                                json::value(std::move(body)));
  };

  auto project = NEMBREL_TRY(
      db::query_one(*db, "SELECT * FROM project WHERE id = ?1", {in.text("projectId")}));
  if (!project) return fail(messages::kLocalProjectNotFound);
  // `researchLineId` names the server line to put the project in; without one the server
  // keeps it outside every line, where the sidebar would not show it.
  auto created = NEMBREL_TRY(fetch("POST", "/api/projects",
                                   {{"name", column(*project, "name")},
                                    {"description", column(*project, "description")},
                                    {"researchLineId", in.value("researchLineId")}}));
  std::string remote_project_id = id_of(created);

  auto experiments = NEMBREL_TRY(
      db::query_all(*db, "SELECT * FROM experiment WHERE project_id = ?1", {in.text("projectId")}));
  int64_t note_count = 0;
  for (const auto& value : experiments) {
    const auto& row = value.as_object();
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
    auto notes = NEMBREL_TRY(db::query_all(*db, "SELECT * FROM note WHERE experiment_id = ?1",
                                           {std::string(row.at("id").as_string())}));
    for (const auto& note : notes) {
      NEMBREL_TRY(fetch("POST", "/api/experiments/" + remote::path_segment(remote_id) + "/notes",
                        {{"body", column(note.as_object(), "body")}}));
      ++note_count;
    }
  }
  return json::object{{"experimentCount", static_cast<int64_t>(experiments.size())},
                      {"note", messages::kUploadNote},
                      {"noteCount", note_count},
                      {"remoteProjectId", remote_project_id}};
}

}  // namespace

void register_migration(Registry& registry) {
  registry.add(
      {"migration_upload_project",
       {{"input",
         Kind::Object,
         {{"connectionId", Kind::Text},
          {"projectId", Kind::Text},
          {"researchLineId", Kind::OptionalText}}}},
       [](AppContext& ctx, const Args& args) { return upload_project(ctx, args.input()); }});
}

}  // namespace nembrel::commands
