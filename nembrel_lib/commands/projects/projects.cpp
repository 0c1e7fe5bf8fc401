// Projects: the level under research lines, holding experiments and everything below them.
#include "nembrel_lib/commands/families.h"
#include "nembrel_lib/util/time.h"
#include "nembrel_lib/util/uuid.h"

namespace nembrel::commands {
namespace {

// name and researchLineId are required strings while description may be absent or null, so every
// project is created inside a line.
struct ProjectCreateInput {
  std::string name;
  std::optional<std::string> description;
  std::string research_line_id;
  static constexpr auto fields =
      std::tuple{field("name", &ProjectCreateInput::name),
                 field("description", &ProjectCreateInput::description),
                 field("researchLineId", &ProjectCreateInput::research_line_id)};
};

// There is no research line field here, so an update cannot move a project to another line.
struct ProjectUpdateInput {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  static constexpr auto fields =
      std::tuple{field("id", &ProjectUpdateInput::id), field("name", &ProjectUpdateInput::name),
                 field("description", &ProjectUpdateInput::description)};
};

// Most recently touched projects come first: project_update and experiment_create both set
// updated_at, so either one brings a project to the top.
Result<json::value> project_list(Call& call, const NoArgs&) {
  return NEMBREL_TRY(db::query_all(call.db(), "SELECT * FROM project ORDER BY updated_at DESC"));
}

Result<json::value> project_list_by_research_line(Call& call, const ResearchLineIdArg& args) {
  return NEMBREL_TRY(db::query_all(
      call.db(), "SELECT * FROM project WHERE research_line_id = ?1 ORDER BY updated_at DESC",
      {args.research_line_id}));
}

Result<json::value> project_get(Call& call, const IdArg& args) {
  return row_or_null(call.db(), Table::Project, args.id);
}

Result<json::value> project_create(Call& call, const Input<ProjectCreateInput>& args) {
  const auto& in = args.input;
  const std::string id = new_uuid();
  // ?5 is bound once to a single now() value, so a new project's created_at and updated_at are
  // equal.
  NEMBREL_TRY(db::execute(call.db(),
                          "INSERT INTO project (id, name, description, research_line_id, "
                          "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                          {id, in.name, in.description, in.research_line_id, now()}));
  // The reply is the row as read back from the store after the insert, not the input echoed back.
  return read_back(call.db(), Table::Project, id);
}

// Replaces name and description; an omitted description clears the stored one. The research
// line of a project never changes.
Result<json::value> project_update(Call& call, const Input<ProjectUpdateInput>& args) {
  const auto& in = args.input;
  // updated_at takes now(), so an update moves the project to the head of both list commands.
  NEMBREL_TRY(db::execute(
      call.db(), "UPDATE project SET name = ?1, description = ?2, updated_at = ?3 WHERE id = ?4",
      {in.name, in.description, now(), in.id}));
  return read_back(call.db(), Table::Project, in.id);
}

// Experiments and everything under them, full-text rows included, go with the project.
Result<json::value> project_delete(Call& call, const IdArg& args) {
  // The reply is ok whether or not a row matched, since nothing checks how many rows were deleted.
  NEMBREL_TRY(db::execute(call.db(), "DELETE FROM project WHERE id = ?1", {args.id}));
  return ok_reply();
}

}  // namespace

void register_projects(Registry& registry) {
  // The list and get commands are registered as Access::Read and the others as Access::Write; the
  // template argument of command<> is the record the call's arguments are read as.
  registry.add(command<NoArgs>("project_list", Access::Read, project_list));
  registry.add(command<ResearchLineIdArg>("project_list_by_research_line", Access::Read,
                                          project_list_by_research_line));
  registry.add(command<IdArg>("project_get", Access::Read, project_get));
  registry.add(command<Input<ProjectCreateInput>>("project_create", Access::Write, project_create));
  registry.add(command<Input<ProjectUpdateInput>>("project_update", Access::Write, project_update));
  registry.add(command<IdArg>("project_delete", Access::Write, project_delete));
}

}  // namespace nembrel::commands
