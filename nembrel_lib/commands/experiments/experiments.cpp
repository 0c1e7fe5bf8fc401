// Experiments: the unit of work inside a project. Creating one touches the project's
// updated_at; the full-text row follows the record by itself (db/search_index.h).
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

struct ExperimentCreateInput {
  std::string project_id;
  std::string title;
  std::optional<std::string> hypothesis;
  std::optional<std::string> planned_date;
  static constexpr auto fields =
      std::tuple{field("projectId", &ExperimentCreateInput::project_id),
                 field("title", &ExperimentCreateInput::title),
                 field("hypothesis", &ExperimentCreateInput::hypothesis),
                 field("plannedDate", &ExperimentCreateInput::planned_date)};
};

struct ExperimentUpdateInput {
  std::string id;
  std::string title;
  std::optional<std::string> hypothesis;
  std::string status;
  std::optional<std::string> planned_date;
  static constexpr auto fields = std::tuple{
      field("id", &ExperimentUpdateInput::id), field("title", &ExperimentUpdateInput::title),
      field("hypothesis", &ExperimentUpdateInput::hypothesis),
      field("status", &ExperimentUpdateInput::status),
      field("plannedDate", &ExperimentUpdateInput::planned_date)};
};

Result<json::value> experiment_list(Call& call, const ProjectIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM experiment WHERE project_id = ?1 ORDER BY updated_at DESC",
      {args.project_id}));
}

Result<json::value> experiment_get(Call& call, const IdArg& args) {
  return row_or_null(call.db(), Table::Experiment, args.id);
}

// Inserts the experiment as 'pianificato' and stamps the project with the same time.
Result<json::value> experiment_create(Call& call, const Input<ExperimentCreateInput>& args) {
  const auto& in = args.input;
  const std::string id = new_uuid();
  const std::string at = now();
  NEMBREL_TRY(db::execute(call.db(),
                          "INSERT INTO experiment (id, project_id, title, hypothesis, status, "
                          "planned_date, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, 'pianificato', ?5, ?6, ?6)",
                          {id, in.project_id, in.title, in.hypothesis, in.planned_date, at}));
  NEMBREL_TRY(db::execute(call.db(), "UPDATE project SET updated_at = ?1 WHERE id = ?2",
                          {at, in.project_id}));
  return read_back(call.db(), Table::Experiment, id);
}

// Replaces every editable column: an omitted hypothesis or planned date clears it. A status
// outside the four values is refused by the store. The project's updated_at is left alone.
Result<json::value> experiment_update(Call& call, const Input<ExperimentUpdateInput>& args) {
  const auto& in = args.input;
  NEMBREL_TRY(db::execute(call.db(),
                          "UPDATE experiment SET title = ?1, hypothesis = ?2, status = ?3, "
                          "planned_date = ?4, updated_at = ?5 WHERE id = ?6",
                          {in.title, in.hypothesis, in.status, in.planned_date, now(), in.id}));
  return read_back(call.db(), Table::Experiment, in.id);
}

// Notes, revisions, datasets, versions and visualizations go by cascade.
Result<json::value> experiment_delete(Call& call, const IdArg& args) {
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM experiment WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

void register_experiments(Registry& registry) {
  registry.add(command<ProjectIdArg>("experiment_list", Access::Read, experiment_list));
  registry.add(command<IdArg>("experiment_get", Access::Read, experiment_get));
  registry.add(
      command<Input<ExperimentCreateInput>>("experiment_create", Access::Write, experiment_create));
  registry.add(
      command<Input<ExperimentUpdateInput>>("experiment_update", Access::Write, experiment_update));
  registry.add(command<IdArg>("experiment_delete", Access::Write, experiment_delete));
}

}  // namespace nembrel::commands
